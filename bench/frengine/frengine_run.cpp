// frengine_run [--trace] LANGUAGES FORMAT IMAGE RESULT
//
// One recognition task through the engine interface, as ocrtool runs it
// (camera setting on), without ocrtool's messages: the benchmarks' stand-in
// for the program when it is not built. Exit status 0 on success; on failure
// the engine's description goes to standard error and the status is 1.
//
// With --trace the engine traces the task (FRENGINE_TRACE, a temporary file)
// and the trace is printed on standard output: every step from opening the
// image to the export, its start and end in milliseconds and its thread.
#include <FREngine.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

template <class T>
struct Held {
  T* ptr = nullptr;
  ~Held() {
    if (ptr != nullptr) ptr->Release();
  }
};

struct Str {
  BSTR text;
  explicit Str(const std::wstring& value) : text(FREngineAllocString(value.c_str())) {}
  ~Str() { FREngineFreeString(text); }
};

std::wstring Widen(const char* text) {
  std::mbstate_t state{};
  const char* src = text;
  const std::size_t n = std::mbsrtowcs(nullptr, &src, 0, &state);
  if (n == static_cast<std::size_t>(-1)) {
    std::wstring bytes;
    for (const char* p = text; *p != '\0'; ++p) bytes += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return bytes;
  }
  std::wstring wide(n, L'\0');
  state = std::mbstate_t{};
  src = text;
  std::mbsrtowcs(wide.data(), &src, n + 1, &state);
  return wide;
}

bool Check(HRESULT hr) {
  if (hr >= 0) return true;
  Held<IErrorInfo> info;
  BSTR description = nullptr;
  if (GetFREngineErrorInfo(0, &info.ptr) == S_OK && info.ptr->GetDescription(&description) == S_OK)
    std::fprintf(stderr, "%ls\n", description);
  else
    std::fprintf(stderr, "Unknown error\n");
  FREngineFreeString(description);
  return false;
}

bool Task(IEngine* engine, const char* const* argv) {
  Held<IDocumentProcessingParams> documentParams;
  Held<IPageProcessingParams> pageParams;
  Held<ILanguageDatabase> database;
  Held<ITextLanguage> language;
  Held<IRecognizerParams> recognizerParams;
  Held<IFRDocument> document;
  Str languages(Widen(argv[1])), image(Widen(argv[3])), result(Widen(argv[4]));
  return Check(engine->CreateDocumentProcessingParams(&documentParams.ptr)) &&
         Check(documentParams.ptr->get_PageProcessingParams(&pageParams.ptr)) &&
         Check(engine->CreateLanguageDatabase(&database.ptr)) &&
         Check(database.ptr->CreateTextLanguageFromList(languages.text, &language.ptr)) &&
         Check(pageParams.ptr->get_RecognizerParams(&recognizerParams.ptr)) &&
         Check(recognizerParams.ptr->put_TextLanguage(language.ptr)) &&
         Check(recognizerParams.ptr->put_CameraImage(VARIANT_TRUE)) &&
         Check(engine->CreateFRDocumentFromImage(image.text, nullptr, &document.ptr)) &&
         Check(document.ptr->Process(documentParams.ptr)) &&
         Check(document.ptr->Export(result.text, static_cast<FileExportFormatEnum>(std::atoi(argv[2])), nullptr));
}

}  // namespace

/** A temporary file for the engine's trace, removed at the end of its scope. */
class TraceFile {
 public:
  TraceFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "frengine-trace-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) {
      ::close(fd);
      path_ = pattern;
    }
  }
  ~TraceFile() {
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  const std::string& Path() const { return path_; }
  void Print() const {
    std::ifstream in(path_);
    std::cout << in.rdbuf();
  }

 private:
  std::string path_;
};

int main(int argc, char** argv) {
  const bool trace = argc > 1 && std::string(argv[1]) == "--trace";
  if (trace) {
    --argc;
    ++argv;
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: frengine_run [--trace] LANGUAGES FORMAT IMAGE RESULT\n");
    return 2;
  }
  std::setlocale(LC_ALL, "");
  const TraceFile traceFile;
  if (trace) {
    if (traceFile.Path().empty()) {
      std::fprintf(stderr, "frengine_run: cannot make a file for the trace\n");
      return 1;
    }
    ::setenv("FRENGINE_TRACE", traceFile.Path().c_str(), 1);
  }
  bool ok;
  {
    Held<IEngine> engine;
    Str empty(L"");
    if (!Check(InitializeEngine(empty.text, empty.text, empty.text, empty.text, empty.text, VARIANT_FALSE,
                                &engine.ptr)))
      return 1;
    ok = Task(engine.ptr, argv);
  }
  const bool done = Check(DeinitializeEngine()) && ok;
  if (trace) traceFile.Print();
  return done ? 0 : 1;
}
