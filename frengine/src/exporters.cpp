#include "exporters.h"

#include "export/result_file.h"
#include "export/writers.h"
#include "languages.h"
#include "object.h"
#include "text.h"

#include <tesseract/renderer.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace frengine {
namespace {

using TextPtr = std::unique_ptr<char[]>;

std::string Owned(char* text) {
  TextPtr owner(text);
  return owner ? std::string(owner.get()) : std::string();
}

std::wstring BaseName(const std::wstring& path) {
  const auto slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::string PlainText(tesseract::TessBaseAPI& api) { return Owned(api.GetUTF8Text()); }

/** A private folder for the PDF renderer, removed with everything in it. */
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/frengine-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    ::unlink((path_ + "/page.pdf").c_str());
    ::rmdir(path_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

/** The searchable PDF (page image with an invisible text layer), from Tesseract's renderer. */
HRESULT PdfDocument(tesseract::TessBaseAPI& api, const std::wstring& imagePath, std::string& pdf) {
  ScratchFolder scratch;
  if (scratch.Path().empty())
    return Fail(E_FAIL, "Cannot make a temporary folder for the PDF: " + std::string(std::strerror(errno)));
  const std::string base = scratch.Path() + "/page";
  {
    tesseract::TessPDFRenderer renderer(base.c_str(), TessdataDir().c_str(), false);
    const std::string title = ToUtf8(BaseName(imagePath));
    if (!renderer.happy() || !renderer.BeginDocument(title.c_str()) || !renderer.AddImage(&api) ||
        !renderer.EndDocument())
      return Fail(E_FAIL, L"Cannot make the PDF of \"" + imagePath + L"\"");
  }
  std::ifstream in(base + ".pdf", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  pdf = bytes.str();
  if (pdf.empty()) return Fail(E_FAIL, L"Cannot make the PDF of \"" + imagePath + L"\"");
  return S_OK;
}

}  // namespace

bool ExportFormatSupported(int format) { return format >= FEF_RTF && format <= FEF_XPS; }

HRESULT ExportRecognised(tesseract::TessBaseAPI& api, const layout::Document& layout, const std::wstring& path,
                         int format, const std::wstring& imagePath) {
  // Text and the searchable PDF come from Tesseract's own renderers; every
  // other format from the layout.
  std::string content;
  switch (format) {
    case FEF_TextVersion10Defaults:
    case FEF_TextUnicodeDefaults:
      content = PlainText(api);
      break;
    case FEF_PDF:
      if (const HRESULT hr = PdfDocument(api, imagePath, content); FAILED(hr)) return hr;
      break;
    default: {
      const exporting::Writer writer = exporting::WriterOf(format);
      if (writer == nullptr) return Fail(E_INVALIDARG, "Export format " + std::to_string(format) + " is not supported");
      const exporting::Source source{layout, {api.GetInputImage()}, ToUtf8(BaseName(imagePath)), ToUtf8(imagePath)};
      return exporting::WriteResult(path, [&](const std::string& file) { return writer(source, file); });
    }
  }
  return exporting::WriteResult(path, [&](const std::string& file) { return exporting::WriteBytes(file, content); });
}

}  // namespace frengine
