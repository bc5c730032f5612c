// export_bench [--runs N]
//
// The time each export format takes for the clean page, against the time
// the same page's recognition takes, in the same process and thread: one
// document is recognised N times and exported N times in every format, and
// the medians are compared. Pin it to a core for steady figures:
//
//   taskset -c 2 build/bench/frengine/export_bench --runs 5
//
// Every recognition recognises (the engine's kept layouts are off for the
// run). Figures are medians with the smallest and the largest value.
//
// Goal: every format under 10 % of the recognition. Exits non-zero when a
// format misses it.
#include <FREngine.h>

#include "bench_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

template <class T>
struct Held {
  T* ptr = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (ptr != nullptr) ptr->Release();
  }
};

struct Str {
  BSTR text;
  explicit Str(const std::wstring& value) : text(FREngineAllocString(value.c_str())) {}
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;
  ~Str() { FREngineFreeString(text); }
};

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool Check(HRESULT hr, const char* step) {
  if (hr >= 0) return true;
  Held<IErrorInfo> info;
  BSTR description = nullptr;
  if (GetFREngineErrorInfo(0, &info.ptr) == S_OK && info.ptr->GetDescription(&description) == S_OK)
    std::fprintf(stderr, "%s: %ls\n", step, description);
  else
    std::fprintf(stderr, "%s failed\n", step);
  FREngineFreeString(description);
  return false;
}

struct Format {
  int number;
  const char* name;
  const char* extension;
};

const Format kFormats[] = {
    {FEF_RTF, "RTF", "rtf"},   {FEF_HTMLUnicodeDefaults, "HTML", "html"}, {FEF_XLS, "XLS", "xls"},
    {FEF_PDF, "PDF", "pdf"},   {FEF_TextUnicodeDefaults, "text", "txt"},  {FEF_XML, "XML", "xml"},
    {FEF_DOCX, "DOCX", "docx"}, {FEF_XLSX, "XLSX", "xlsx"},              {FEF_PPTX, "PPTX", "pptx"},
    {FEF_ALTO, "ALTO", "alto"}, {FEF_EPUB, "EPUB", "epub"},              {FEF_FB2, "FB2", "fb2"},
    {FEF_ODT, "ODT", "odt"},   {FEF_XPS, "XPS", "xps"},
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: export_bench [--runs N]\n");
      return 2;
    }
  }
  const fs::path dir = fs::temp_directory_path() / ("export-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string page = (dir / "clean.png").string();
  const std::string render = std::string("'") + FRENGINE_BENCH_RENDER + "' clean '" + FRENGINE_BENCH_FONT + "' '" +
                             FRENGINE_BENCH_DATA + "/page-en.txt' '" + page + "'";
  if (std::system(render.c_str()) != 0) {
    std::fprintf(stderr, "cannot render the page\n");
    return 1;
  }

  // A second recognition of the same page would read back the layouts kept
  // from the first.
  ::setenv("FRENGINE_CACHE_MB", "0", 1);
  int status = 0;
  {
    Held<IEngine> engine;
    Str empty(L"");
    if (!Check(InitializeEngine(empty.text, empty.text, empty.text, empty.text, empty.text, VARIANT_FALSE,
                                &engine.ptr),
               "start"))
      return 1;
    Held<IDocumentProcessingParams> documentParams;
    Held<IPageProcessingParams> pageParams;
    Held<IRecognizerParams> recognizerParams;
    Held<IFRDocument> document;
    Str image(Wide(page));
    if (!Check(engine.ptr->CreateDocumentProcessingParams(&documentParams.ptr), "parameters") ||
        !Check(documentParams.ptr->get_PageProcessingParams(&pageParams.ptr), "parameters") ||
        !Check(pageParams.ptr->get_RecognizerParams(&recognizerParams.ptr), "parameters") ||
        !Check(recognizerParams.ptr->put_CameraImage(VARIANT_TRUE), "camera setting") ||
        !Check(engine.ptr->CreateFRDocumentFromImage(image.text, nullptr, &document.ptr), "image"))
      return 1;
    std::vector<double> recognition;
    for (int run = 0; run < runs; ++run) {
      const auto start = Clock::now();
      if (!Check(document.ptr->Process(documentParams.ptr), "recognition")) return 1;
      recognition.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const bench::Spread recognised = bench::SpreadOf(recognition);
    const double reference = recognised.median;
    std::printf("clean A4 page, 300 dpi, English, camera setting on, no kept layouts; median (min-max) of %d runs\n",
                runs);
    std::printf("recognition: %s s\n\n%-6s %-34s %8s %6s\n", bench::Show(recognised).c_str(), "format", "export s",
                "ratio", "goal");
    for (const Format& format : kFormats) {
      const std::string result = (dir / (std::string("page.") + format.extension)).string();
      Str path(Wide(result));
      std::vector<double> times;
      for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        if (!Check(document.ptr->Export(path.text, static_cast<FileExportFormatEnum>(format.number), nullptr),
                   format.name))
          return 1;
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
      const bench::Spread exported = bench::SpreadOf(times);
      const double ratio = exported.median / reference;
      const bool met = ratio < 0.10;
      if (!met) status = 1;
      std::printf("%-6s %-34s %7.1f%% %6s\n", format.name, bench::Show(exported, 1, 4).c_str(), ratio * 100,
                  met ? "met" : "MISSED");
    }
  }
  if (!Check(DeinitializeEngine(), "stop")) status = 1;
  fs::remove_all(dir);
  return status;
}
