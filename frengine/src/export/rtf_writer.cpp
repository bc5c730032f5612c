// Format 0: RTF, one paragraph per recognised paragraph in reading order,
// with its font size; characters beyond ASCII as \uN with a "?" fallback.
#include "export/page_extent.h"
#include "export/writers.h"

#include <string>

namespace frengine::exporting {
namespace {

/** RTF text of \p text: control words escaped, ASCII controls dropped. */
std::string RtfText(const std::string& text) {
  std::string out;
  for (char32_t c : CodePoints(text)) {
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\line ";
    } else if (c == '\t') {
      out += "\\tab ";
    } else if (c < 0x20) {
      continue;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c <= 0xFFFF) {
      // \uN takes a signed 16-bit number.
      out += "\\u" + std::to_string(static_cast<int16_t>(static_cast<uint16_t>(c))) + "?";
    } else {
      // Beyond the basic plane: a UTF-16 surrogate pair.
      const char32_t v = c - 0x10000;
      const auto high = static_cast<uint16_t>(0xD800 + (v >> 10));
      const auto low = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
      out += "\\u" + std::to_string(static_cast<int16_t>(high)) + "?\\u" + std::to_string(static_cast<int16_t>(low)) +
             "?";
    }
  }
  return out;
}

}  // namespace

std::string WriteRtf(const Source& source, const std::string& file) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl{\\f0\\fswiss\\fcharset0 DejaVu Sans;}}\n";
  rtf += "{\\info{\\title " + RtfText(source.title) + "}}\n";
  bool firstPage = true;
  for (const layout::Page& page : source.layout.pages) {
    // Page size in twips (1/1440 inch).
    if (page.xResolution > 0 && page.yResolution > 0) {
      const PageExtent extent = FitPage(page, kWordProcessorMaxInches);
      const long width = static_cast<long>(extent.width * 1440.0);
      const long height = static_cast<long>(extent.height * 1440.0);
      rtf += (firstPage ? "\\paperw" : "\\sect\\sectd\\pgwsxn") + std::to_string(width) +
             (firstPage ? "\\paperh" : "\\pghsxn") + std::to_string(height) + "\n";
    } else if (!firstPage) {
      rtf += "\\sect\\sectd\n";
    }
    firstPage = false;
    for (const layout::Paragraph* paragraph : Paragraphs(page)) {
      const int halfPoints = static_cast<int>(ParagraphFontSize(*paragraph) * 2 + 0.5f);
      rtf += "{\\pard\\plain\\f0\\fs" + std::to_string(halfPoints) + " " + RtfText(ParagraphText(*paragraph)) +
             "\\par}\n";
    }
  }
  rtf += "}\n";
  return WriteBytes(file, rtf);
}

}  // namespace frengine::exporting
