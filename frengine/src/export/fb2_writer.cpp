// Format 13: FictionBook 2: a description with the title and the language,
// a body with one section per page and its paragraphs, a section titled
// with each heading.
#include "export/paragraph_flow.h"
#include "export/writers.h"
#include "export/xml_output.h"

namespace frengine::exporting {

std::string WriteFb2(const Source& source, const std::string& file) {
  XmlOutput xml(true);
  xml.Start("FictionBook");
  xml.Attribute("xmlns", "http://www.gribuser.ru/xml/fictionbook/2.0");
  xml.Attribute("xmlns:l", "http://www.w3.org/1999/xlink");
  xml.Start("description");
  xml.Start("title-info");
  xml.Element("genre", "reference");
  xml.Start("author");
  xml.Element("nickname", "unknown");
  xml.End();
  xml.Element("book-title", source.title);
  xml.Element("lang", LanguageTag(source.layout));
  xml.End();
  xml.Start("document-info");
  xml.Start("author");
  xml.Element("nickname", "unknown");
  xml.End();
  xml.Element("program-used", "FREngine");
  const std::string now = UtcTimestamp();
  xml.Start("date");
  xml.Attribute("value", now.substr(0, 10));
  xml.Text(now.substr(0, 10));
  xml.End();
  xml.Element("id", NewUuid());
  xml.Element("version", "1.0");
  xml.End();
  xml.End();
  xml.Start("body");
  for (const layout::Page& page : source.layout.pages) {
    xml.Start("section");
    // A section holds paragraphs or sections, not both: where the page has
    // headings, each begins a section titled with it, and the text before
    // the first is a section of its own.
    std::vector<FlowParagraph> paragraphs;
    const ParagraphFlow flow(page, FlowLanguage(source.layout));
    for (const layout::Block& block : page.blocks)
      for (const layout::Paragraph& paragraph : block.paragraphs) paragraphs.push_back(flow.Of(block, paragraph));
    bool headings = false;
    for (const FlowParagraph& paragraph : paragraphs) headings = headings || paragraph.heading > 0;
    bool open = false;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
      const FlowParagraph& paragraph = paragraphs[i];
      if (headings && (paragraph.heading > 0 || !open)) {
        if (open) xml.End();
        xml.Start("section");
        open = true;
        if (paragraph.heading > 0) {
          xml.Start("title");
          for (const std::string& line : paragraph.lines) xml.Element("p", line);
          xml.End();
          // A section needs a paragraph after its title.
          if (i + 1 == paragraphs.size() || paragraphs[i + 1].heading > 0) {
            xml.Start("empty-line");
            xml.End();
          }
          continue;
        }
      }
      // A FictionBook paragraph has no line breaks: the page's hard breaks
      // part paragraphs.
      for (const std::string& line : paragraph.lines) xml.Element("p", line);
    }
    if (open) xml.End();
    if (paragraphs.empty()) {
      xml.Start("empty-line");
      xml.End();
    }
    xml.End();
  }
  if (source.layout.pages.empty()) {
    xml.Start("section");
    xml.Start("empty-line");
    xml.End();
    xml.End();
  }
  std::string document;
  if (!xml.Finish(document)) return "the XML writer failed";
  return WriteBytes(file, document);
}

}  // namespace frengine::exporting
