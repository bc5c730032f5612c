// Format 7: the whole layout model as XML in the engine's own schema
// (page-layout.xsd, namespace urn:frengine:page-layout:1).
#include "export/writers.h"
#include "export/xml_output.h"

namespace frengine::exporting {
namespace {

// Writes attributes only, so call it straight after the Start of the element that owns the box,
// before any child element or text: XML has no place for attributes after content.
void BoxAttributes(XmlOutput& xml, const layout::Box& box) {
  xml.Attribute("left", box.left);
  xml.Attribute("top", box.top);
  xml.Attribute("right", box.right);
  xml.Attribute("bottom", box.bottom);
}

void WriteLine(XmlOutput& xml, const layout::Line& line) {
  xml.Start("line");
  BoxAttributes(xml, line.box);
  xml.Attribute("confidence", line.confidence, 2);
  xml.Attribute("fontSize", line.fontSize, 1);
  // Both end points share one attribute as x1 y1 x2 y2 parted by spaces, such as "40 212 900 208"
  // for a line that rises four pixels to the right.
  xml.Attribute("baseline", std::to_string(line.baseline.x1) + " " + std::to_string(line.baseline.y1) + " " +
                                std::to_string(line.baseline.x2) + " " + std::to_string(line.baseline.y2));
  for (const layout::Word& word : line.words) {
    xml.Start("word");
    BoxAttributes(xml, word.box);
    xml.Attribute("confidence", word.confidence, 2);
    // Language, bold and italic are written only when set, so a reader of the XML has to take a
    // missing attribute as "not known" or "false".
    if (!word.language.empty()) xml.Attribute("language", word.language);
    if (word.bold) xml.Attribute("bold", "true");
    if (word.italic) xml.Attribute("italic", "true");
    xml.Text(word.text);
    xml.End();
  }
  xml.End();
}

}  // namespace

std::string WriteXml(const Source& source, const std::string& file) {
  XmlOutput xml(true);
  xml.Start("document");
  xml.Attribute("xmlns", "urn:frengine:page-layout:1");
  std::string languages;
  // Joins the codes with single spaces: "eng" and "deu" become "eng deu". Without codes the
  // attribute is still written, but empty.
  for (const std::string& code : source.layout.languages) languages += (languages.empty() ? "" : " ") + code;
  xml.Attribute("languages", languages);
  // The image the boxes are in: the image file, or the picture of a page
  // straightened or cut out of it, written beside the document.
  auto pictureOf = [&source](std::size_t page) {
    return page < source.pictures.size() ? source.pictures[page] : std::string();
  };
  // Only a document of one page can give its picture as the source; the title then moves to
  // "original". With several pages the source stays the title, and each page names its own picture
  // below.
  const bool named = source.layout.pages.size() == 1 && !pictureOf(0).empty();
  xml.Attribute("source", named ? pictureOf(0) : source.title);
  if (named) xml.Attribute("original", source.title);
  int number = 0;
  for (const layout::Page& page : source.layout.pages) {
    // Has to be read before number is raised below: the first page takes picture 0 but is numbered
    // 1.
    const std::string picture = pictureOf(static_cast<std::size_t>(number));
    xml.Start("page");
    xml.Attribute("number", ++number);
    xml.Attribute("width", page.width);
    xml.Attribute("height", page.height);
    xml.Attribute("xResolution", page.xResolution);
    xml.Attribute("yResolution", page.yResolution);
    if (!picture.empty()) {
      xml.Attribute("image", picture);
      if (source.turn != 0) xml.Attribute("turn", source.turn, 2);
      if (source.cleaned) xml.Attribute("cleaned", "true");
    }
    for (const layout::Block& block : page.blocks) {
      xml.Start("block");
      xml.Attribute("kind", layout::BlockKindName(block.kind));
      BoxAttributes(xml, block.box);
      xml.Attribute("confidence", block.confidence, 2);
      for (const layout::Paragraph& paragraph : block.paragraphs) {
        xml.Start("paragraph");
        BoxAttributes(xml, paragraph.box);
        xml.Attribute("confidence", paragraph.confidence, 2);
        for (const layout::Line& line : paragraph.lines) WriteLine(xml, line);
        xml.End();
      }
      xml.End();
    }
    xml.End();
  }
  std::string document;
  // The document is built in memory first, so a failure here returns before the file is written.
  if (!xml.Finish(document)) return "the XML writer failed";
  return WriteBytes(file, document);
}

}  // namespace frengine::exporting
