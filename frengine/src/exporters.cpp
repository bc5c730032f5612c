#include "exporters.h"

#include "files.h"
#include "languages.h"
#include "object.h"
#include "text.h"

#include <tesseract/renderer.h>
#include <tesseract/resultiterator.h>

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

std::string TrimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

/** An XHTML page (also well-formed XML) with one paragraph per recognised paragraph. */
std::string HtmlPage(tesseract::TessBaseAPI& api, const std::wstring& imagePath) {
  std::ostringstream html;
  html << "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
       << "<meta charset=\"utf-8\"/>\n<title>" << XmlEscape(ToUtf8(BaseName(imagePath))) << "</title>\n"
       << "</head>\n<body>\n";
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it && !it->Empty(tesseract::RIL_PARA)) {
    do {
      html << "<p>";
      bool firstLine = true;
      do {
        const std::string line = TrimLineEnd(Owned(it->GetUTF8Text(tesseract::RIL_TEXTLINE)));
        if (!line.empty()) {
          html << (firstLine ? "" : "<br/>\n") << XmlEscape(line);
          firstLine = false;
        }
      } while (!it->IsAtFinalElement(tesseract::RIL_PARA, tesseract::RIL_TEXTLINE) &&
               it->Next(tesseract::RIL_TEXTLINE));
      html << "</p>\n";
    } while (it->Next(tesseract::RIL_PARA));
  }
  html << "</body>\n</html>\n";
  return html.str();
}

/** An ALTO v3 document of the page. */
std::string AltoDocument(tesseract::TessBaseAPI& api, const std::wstring& imagePath) {
  std::ostringstream alto;
  alto << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<alto xmlns=\"http://www.loc.gov/standards/alto/ns-v3#\" "
          "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
          "xsi:schemaLocation=\"http://www.loc.gov/standards/alto/ns-v3# "
          "http://www.loc.gov/alto/v3/alto-3-0.xsd\">\n"
       << "\t<Description>\n\t\t<MeasurementUnit>pixel</MeasurementUnit>\n"
       << "\t\t<sourceImageInformation>\n\t\t\t<fileName>" << XmlEscape(ToUtf8(imagePath))
       << "</fileName>\n\t\t</sourceImageInformation>\n"
       << "\t\t<OCRProcessing ID=\"OCR_0\">\n\t\t\t<ocrProcessingStep>\n\t\t\t\t<processingSoftware>\n"
       << "\t\t\t\t\t<softwareName>tesseract " << XmlEscape(tesseract::TessBaseAPI::Version())
       << "</softwareName>\n\t\t\t\t</processingSoftware>\n\t\t\t</ocrProcessingStep>\n"
       << "\t\t</OCRProcessing>\n\t</Description>\n\t<Layout>\n"
       << Owned(api.GetAltoText(0)) << "\t</Layout>\n</alto>\n";
  return alto.str();
}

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

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

bool ExportFormatSupported(int format) {
  switch (format) {
    case FEF_HTMLVersion10Defaults:
    case FEF_HTMLUnicodeDefaults:
    case FEF_PDF:
    case FEF_TextVersion10Defaults:
    case FEF_TextUnicodeDefaults:
    case FEF_ALTO:
      return true;
    default:
      return false;
  }
}

HRESULT ExportRecognised(tesseract::TessBaseAPI& api, const std::wstring& path, int format,
                         const std::wstring& imagePath) {
  std::string content;
  switch (format) {
    case FEF_TextVersion10Defaults:
    case FEF_TextUnicodeDefaults:
      content = PlainText(api);
      break;
    case FEF_HTMLVersion10Defaults:
    case FEF_HTMLUnicodeDefaults:
      content = HtmlPage(api, imagePath);
      break;
    case FEF_ALTO:
      content = AltoDocument(api, imagePath);
      break;
    case FEF_PDF:
      if (const HRESULT hr = PdfDocument(api, imagePath, content); FAILED(hr)) return hr;
      break;
    default:
      return Fail(E_INVALIDARG, "Export format " + std::to_string(format) + " is not supported");
  }
  return WriteResultFile(path, content);
}

}  // namespace frengine
