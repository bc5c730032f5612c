// Format 2: an XHTML page (also well-formed XML) with the page's
// paragraphs, headings and tables.
#include "export/html_page.h"
#include "export/paragraph_flow.h"
#include "export/sheet_layout.h"
#include "export/writers.h"
#include "export/xhtml_paragraphs.h"
#include "export/xml_output.h"

namespace frengine::exporting {
namespace {

/** \p rows as a table, every row as wide as the widest. */
void XhtmlTable(XmlOutput& xml, const SheetRows& rows) {
  const std::size_t columns = SheetColumns(rows);
  xml.Start("table");
  for (const auto& row : rows) {
    xml.Start("tr");
    // Each cell on a line of its own, so that the cells' text stays apart.
    for (std::size_t c = 0; c < columns; ++c) {
      xml.Text("\n");
      xml.Element("td", c < row.size() ? row[c] : "");
    }
    xml.End();
    xml.Text("\n");
  }
  xml.End();
  xml.Text("\n");
}

void XhtmlParagraph(XmlOutput& xml, const FlowParagraph& paragraph) {
  const std::string element = paragraph.heading > 0 ? "h" + std::to_string(paragraph.heading) : "p";
  xml.Start(element.c_str());
  std::string style;
  if (paragraph.alignment != Alignment::Left) style = std::string("text-align:") + AlignmentName(paragraph.alignment);
  if (paragraph.heading > 0)
    style += (style.empty() ? "" : ";") + std::string("font-size:") + Number(paragraph.fontSize, 1) + "pt";
  if (!style.empty()) xml.Attribute("style", style);
  for (std::size_t i = 0; i < paragraph.lines.size(); ++i) {
    if (i > 0) {
      xml.Start("br");
      xml.End();
    }
    xml.Text(i > 0 ? "\n" + paragraph.lines[i] : paragraph.lines[i]);
  }
  xml.End();
  xml.Text("\n");
}

}  // namespace

void XhtmlParagraphs(XmlOutput& xml, const layout::Page& page, const std::string& language) {
  const ParagraphFlow flow(page, language);
  for (const SheetPart& part : SheetPartsOf(page)) {
    if (part.table) {
      XhtmlTable(xml, part.rows);
      continue;
    }
    for (const layout::Block* block : part.blocks)
      for (const layout::Paragraph& paragraph : block->paragraphs) XhtmlParagraph(xml, flow.Of(*block, paragraph));
  }
}

std::string WriteHtml(const Source& source, const std::string& file) {
  XmlOutput xml(false, false);
  StartHtmlPage(xml, source);
  for (const layout::Page& page : source.layout.pages) XhtmlParagraphs(xml, page, FlowLanguage(source.layout));
  return FinishHtmlPage(xml, file);
}

}  // namespace frengine::exporting
