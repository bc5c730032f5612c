// Format 2: an XHTML page (also well-formed XML) with one paragraph
// per recognised paragraph, its lines separated by line breaks.
#include "export/writers.h"
#include "export/xhtml_paragraphs.h"
#include "export/xml_output.h"

namespace frengine::exporting {

void XhtmlParagraphs(XmlOutput& xml, const layout::Page& page) {
  for (const layout::Paragraph* paragraph : Paragraphs(page)) {
    xml.Start("p");
    bool first = true;
    for (const layout::Line& line : paragraph->lines) {
      const std::string text = layout::LineText(line);
      if (text.empty()) continue;
      if (!first) {
        xml.Start("br");
        xml.End();
      }
      xml.Text(first ? text : "\n" + text);
      first = false;
    }
    xml.End();
    xml.Text("\n");
  }
}

std::string WriteHtml(const Source& source, const std::string& file) {
  XmlOutput xml(false, false);
  xml.Doctype("html");
  xml.Start("html");
  xml.Attribute("xmlns", "http://www.w3.org/1999/xhtml");
  xml.Attribute("lang", LanguageTag(source.layout));
  xml.Start("head");
  xml.Start("meta");
  xml.Attribute("charset", "utf-8");
  xml.End();
  xml.Element("title", source.title);
  xml.End();
  xml.Start("body");
  for (const layout::Page& page : source.layout.pages) XhtmlParagraphs(xml, page);
  std::string html;
  if (!xml.Finish(html)) return "the XML writer failed";
  return WriteBytes(file, html);
}

}  // namespace frengine::exporting
