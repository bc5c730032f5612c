// Format 0: RTF: the page's paragraphs in reading order (headings in
// heading styles) with their font sizes and alignment, its tables as
// tables; characters beyond ASCII as \uN with a "?" fallback.
#include "export/page_extent.h"
#include "export/paragraph_flow.h"
#include "export/sheet_layout.h"
#include "export/writers.h"

#include <algorithm>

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

/** \p rows as a ruled table of equal columns across \p width twips. */
std::string Table(const SheetRows& rows, long width) {
  const std::size_t columns = std::max<std::size_t>(SheetColumns(rows), 1);
  const long cellWidth = width / static_cast<long>(columns);
  std::string row0 = "\\trowd\\trgaph108";
  for (std::size_t c = 1; c <= columns; ++c)
    row0 += "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10\\cellx" +
            std::to_string(cellWidth * static_cast<long>(c));
  std::string rtf;
  for (const auto& row : rows) {
    rtf += row0 + "\n";
    for (std::size_t c = 0; c < columns; ++c)
      rtf += "\\pard\\plain\\intbl\\f0 " + (c < row.size() ? RtfText(row[c]) : "") + "\\cell\n";
    rtf += "\\row\n";
  }
  return rtf + "\\pard\n";
}

/** \p paragraph as an RTF paragraph: space after it, its alignment, a
 *  heading in its heading style and outline level, hard breaks as \line. */
std::string Paragraph(const FlowParagraph& paragraph) {
  static const char* const kAlignments[] = {"\\ql", "\\qc", "\\qr", "\\qj"};
  const int halfPoints = static_cast<int>(paragraph.fontSize * 2 + 0.5f);
  std::string rtf = "{\\pard\\plain\\f0\\fs" + std::to_string(halfPoints);
  if (paragraph.heading > 0)
    rtf += "\\s" + std::to_string(paragraph.heading) + "\\outlinelevel" + std::to_string(paragraph.heading - 1) +
           "\\keepn\\sb240";
  rtf += kAlignments[static_cast<int>(paragraph.alignment)];
  rtf += "\\sa160 ";
  for (std::size_t i = 0; i < paragraph.lines.size(); ++i) rtf += (i > 0 ? "\\line " : "") + RtfText(paragraph.lines[i]);
  return rtf + "\\par}\n";
}

}  // namespace

std::string WriteRtf(const Source& source, const std::string& file) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl{\\f0\\fswiss\\fcharset0 DejaVu Sans;}}\n";
  rtf += "{\\stylesheet{\\s0 Normal;}{\\s1\\outlinelevel0 heading 1;}{\\s2\\outlinelevel1 heading 2;}"
         "{\\s3\\outlinelevel2 heading 3;}}\n";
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
    const long textWidth =
        (page.xResolution > 0 ? static_cast<long>(FitPage(page, kWordProcessorMaxInches).width * 1440.0) : 11906) -
        2 * 1800;  // RTF's default margins
    const ParagraphFlow flow(page, FlowLanguage(source.layout));
    for (const SheetPart& part : SheetPartsOf(page)) {
      if (part.table) {
        rtf += Table(part.rows, std::max(textWidth, 1440L));
        continue;
      }
      for (const layout::Block* block : part.blocks)
        for (const layout::Paragraph& paragraph : block->paragraphs) rtf += Paragraph(flow.Of(*block, paragraph));
    }
  }
  rtf += "}\n";
  return WriteBytes(file, rtf);
}

}  // namespace frengine::exporting
