// Format 13: FictionBook 2: a description with the title and the language,
// a body with one section per page and its paragraphs.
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
    const auto paragraphs = Paragraphs(page);
    for (const layout::Paragraph* paragraph : paragraphs) {
      // A FictionBook paragraph has no line breaks: its lines run on.
      std::string text;
      for (const layout::Line& line : paragraph->lines) {
        const std::string lineText = layout::LineText(line);
        if (!lineText.empty()) text += (text.empty() ? "" : " ") + lineText;
      }
      xml.Element("p", text);
    }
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
