// Format 8: an Office Open XML word-processing document: one paragraph per
// recognised paragraph with its font size, the page size from the image's
// size and resolution, a page break between pages.
#include "export/page_extent.h"
#include "export/ooxml_parts.h"
#include "export/writers.h"
#include "export/xml_output.h"
#include "export/zip_package.h"

#include <cmath>

namespace frengine::exporting {
namespace {

constexpr const char* kWordMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

void Run(XmlOutput& xml, const layout::Paragraph& paragraph) {
  xml.Start("w:r");
  xml.Start("w:rPr");
  xml.Start("w:sz");
  xml.Attribute("w:val", static_cast<long>(std::lround(ParagraphFontSize(paragraph) * 2)));
  xml.End();
  xml.End();
  bool first = true;
  for (const layout::Line& line : paragraph.lines) {
    const std::string text = layout::LineText(line);
    if (text.empty()) continue;
    if (!first) {
      xml.Start("w:br");
      xml.End();
    }
    first = false;
    xml.Start("w:t");
    xml.Attribute("xml:space", "preserve");
    xml.Text(text);
    xml.End();
  }
  xml.End();
}

std::string DocumentPart(const layout::Document& document) {
  XmlOutput xml;
  xml.Start("w:document");
  xml.Attribute("xmlns:w", kWordMain);
  xml.Start("w:body");
  bool firstPage = true;
  for (const layout::Page& page : document.pages) {
    if (!firstPage) {
      xml.Start("w:p");
      xml.Start("w:r");
      xml.Start("w:br");
      xml.Attribute("w:type", "page");
      xml.End();
      xml.End();
      xml.End();
    }
    firstPage = false;
    for (const layout::Paragraph* paragraph : Paragraphs(page)) {
      xml.Start("w:p");
      Run(xml, *paragraph);
      xml.End();
    }
  }
  xml.Start("w:sectPr");
  if (!document.pages.empty() && document.pages.front().xResolution > 0) {
    const layout::Page& page = document.pages.front();
    xml.Start("w:pgSz");
    const PageExtent extent = FitPage(page, kWordProcessorMaxInches);
    xml.Attribute("w:w", std::lround(extent.width * 1440.0));
    xml.Attribute("w:h", std::lround(extent.height * 1440.0));
    xml.End();
  }
  xml.Start("w:pgMar");
  for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"}) xml.Attribute(side, 1134L);
  xml.Attribute("w:header", 0L);
  xml.Attribute("w:footer", 0L);
  xml.Attribute("w:gutter", 0L);
  xml.End();
  xml.End();
  std::string out;
  return xml.Finish(out) ? out : "";
}

}  // namespace

std::string WriteDocx(const Source& source, const std::string& file) {
  const std::string types = ContentTypesPart(
      {{"rels", kRelationshipsType}, {"xml", "application/xml"}},
      {{"/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"}});
  const std::string relationships =
      RelationshipsPart({{"rId1", std::string(kOfficeRelationships) + "/officeDocument", "word/document.xml"}});
  const std::string document = DocumentPart(source.layout);
  if (types.empty() || relationships.empty() || document.empty()) return "the XML writer failed";
  ZipPackage zip(file);
  zip.Add("[Content_Types].xml", types);
  zip.Add("_rels/.rels", relationships);
  zip.Add("word/document.xml", document);
  return zip.Close() ? "" : zip.Error();
}

}  // namespace frengine::exporting
