#include "exporters.h"

#include "languages.h"
#include "object.h"
#include "export/searchable_pdf.h"
#include "text.h"

#include <tesseract/baseapi.h>

#include <algorithm>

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

std::wstring BaseName(const std::wstring& path) {
  const auto slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

/** Of the file names \p path can stand for, the first whose folder exists. */
std::string ResultFileName(const std::wstring& path) {
  const std::vector<std::string> candidates = PathCandidates(path.c_str());
  for (const auto& candidate : candidates) {
    const auto slash = candidate.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : candidate.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return candidate;
  }
  return candidates.front();
}

/** Writes \p content to the result file, replacing what was there. */
HRESULT WriteResultFile(const std::wstring& path, const std::string& content) {
  const std::string file = ResultFileName(path);
  auto failure = [&path](HRESULT code, int error) {
    return Fail(code, L"Cannot write the result file \"" + path + L"\": " + FromUtf8(std::strerror(error)));
  };
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return failure(E_ACCESSDENIED, errno);
  struct stat st {};
  const bool regular = ::fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode);
  const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
  int error = errno;
  const bool closed = std::fclose(out) == 0;
  if (written) error = errno;
  if (written && closed) return S_OK;
  if (regular) std::remove(file.c_str());  // no half-written result is left behind
  return failure(E_FAIL, error);
}

std::string TrimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

/** An XHTML page (also well-formed XML) with one paragraph per recognised paragraph. */
std::string HtmlPage(const layout::Document& document, const std::wstring& imagePath) {
  std::ostringstream html;
  html << "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
       << "<meta charset=\"utf-8\"/>\n<title>" << XmlEscape(ToUtf8(BaseName(imagePath))) << "</title>\n"
       << "</head>\n<body>\n";
  for (const auto& page : document.pages)
    for (const auto& block : page.blocks)
      for (const auto& paragraph : block.paragraphs) {
        html << "<p>";
        bool firstLine = true;
        for (const auto& line : paragraph.lines) {
          const std::string text = TrimLineEnd(layout::LineText(line));
          if (text.empty()) continue;
          html << (firstLine ? "" : "<br/>\n") << XmlEscape(text);
          firstLine = false;
        }
        html << "</p>\n";
      }
  html << "</body>\n</html>\n";
  return html.str();
}

/** The position attributes of \p box as ALTO writes them. */
std::string AltoBox(const layout::Box& box) {
  return "HPOS=\"" + std::to_string(box.left) + "\" VPOS=\"" + std::to_string(box.top) + "\" WIDTH=\"" +
         std::to_string(box.Width()) + "\" HEIGHT=\"" + std::to_string(box.Height()) + "\"";
}

std::string WordConfidence(float confidence) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", confidence / 100.0);
  return text;
}

/** An ALTO v3 document of the pages. */
std::string AltoDocument(const layout::Document& document, const std::wstring& imagePath) {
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
       << "\t\t</OCRProcessing>\n\t</Description>\n\t<Layout>\n";
  int blockId = 0, lineId = 0, wordId = 0;
  for (std::size_t p = 0; p < document.pages.size(); ++p) {
    const layout::Page& page = document.pages[p];
    const layout::Box whole{0, 0, page.width, page.height};
    alto << "\t\t<Page WIDTH=\"" << page.width << "\" HEIGHT=\"" << page.height << "\" PHYSICAL_IMG_NR=\"" << p
         << "\" ID=\"page_" << p << "\">\n"
         << "\t\t\t<PrintSpace " << AltoBox(whole) << ">\n";
    for (const auto& block : page.blocks) {
      const std::string id = "block_" + std::to_string(blockId++);
      if (block.kind == layout::BlockKind::Image) {
        alto << "\t\t\t\t<Illustration ID=\"" << id << "\" " << AltoBox(block.box) << "/>\n";
        continue;
      }
      if (block.paragraphs.empty()) {
        alto << "\t\t\t\t<GraphicalElement ID=\"" << id << "\" " << AltoBox(block.box) << "/>\n";
        continue;
      }
      alto << "\t\t\t\t<TextBlock ID=\"" << id << "\" " << AltoBox(block.box) << ">\n";
      for (const auto& paragraph : block.paragraphs)
        for (const auto& line : paragraph.lines) {
          alto << "\t\t\t\t\t<TextLine ID=\"line_" << lineId++ << "\" " << AltoBox(line.box) << ">\n";
          for (std::size_t w = 0; w < line.words.size(); ++w) {
            const layout::Word& word = line.words[w];
            if (w > 0) {
              const layout::Word& before = line.words[w - 1];
              alto << "\t\t\t\t\t\t<SP WIDTH=\"" << std::max(0, word.box.left - before.box.right) << "\" VPOS=\""
                   << word.box.top << "\" HPOS=\"" << before.box.right << "\"/>\n";
            }
            alto << "\t\t\t\t\t\t<String ID=\"string_" << wordId++ << "\" " << AltoBox(word.box) << " WC=\""
                 << WordConfidence(word.confidence) << "\" CONTENT=\"" << XmlEscape(word.text) << "\"/>\n";
          }
          alto << "\t\t\t\t\t</TextLine>\n";
        }
      alto << "\t\t\t\t</TextBlock>\n";
    }
    alto << "\t\t\t</PrintSpace>\n\t\t</Page>\n";
  }
  alto << "\t</Layout>\n</alto>\n";
  return alto.str();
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

std::string PlainText(const layout::Document& document) {
  std::string text;
  for (const auto& page : document.pages)
    for (const auto& block : page.blocks)
      for (const auto& paragraph : block.paragraphs) {
        for (const auto& line : paragraph.lines) text += layout::LineText(line) + "\n";
        text += "\n";
      }
  return text;
}

HRESULT ExportRecognised(const ExportSource& source, const std::wstring& path, int format) {
  std::string content;
  switch (format) {
    case FEF_TextVersion10Defaults:
    case FEF_TextUnicodeDefaults:
      content = PlainText(source.layout);
      break;
    case FEF_HTMLVersion10Defaults:
    case FEF_HTMLUnicodeDefaults:
      content = HtmlPage(source.layout, source.imagePath);
      break;
    case FEF_ALTO:
      content = AltoDocument(source.layout, source.imagePath);
      break;
    case FEF_PDF:
      if (const HRESULT hr = exporting::SearchablePdf(source, content); FAILED(hr)) return hr;
      break;
    default:
      return Fail(E_INVALIDARG, "Export format " + std::to_string(format) + " is not supported");
  }
  return WriteResultFile(path, content);
}

}  // namespace frengine
