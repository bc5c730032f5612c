// Format 10: an Office Open XML presentation: one slide per page in the
// page's proportions, the page image as the slide's background with the
// recognised text taken out of it, and a text box at each text block's
// place holding its lines, so the slide looks like the page and its text
// can be edited.
#include "export/ooxml_parts.h"
#include "export/writers.h"
#include "export/xml_output.h"
#include "export/zip_package.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace frengine::exporting {
namespace {

constexpr const char* kDrawing = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kPresentation = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr const char* kPresentationTypes = "application/vnd.openxmlformats-officedocument.presentationml.";
constexpr double kEmuPerPoint = 12700;

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

void Namespaces(XmlOutput& xml) {
  xml.Attribute("xmlns:a", kDrawing);
  xml.Attribute("xmlns:r", kOfficeRelationships);
  xml.Attribute("xmlns:p", kPresentation);
}

/** A shape tree, opened with the empty group shape that every one starts with. */
void ShapeTreeStart(XmlOutput& xml) {
  xml.Start("p:spTree");
  xml.Start("p:nvGrpSpPr");
  xml.Start("p:cNvPr");
  xml.Attribute("id", 1);
  xml.Attribute("name", "");
  xml.End();
  xml.Start("p:cNvGrpSpPr");
  xml.End();
  xml.Start("p:nvPr");
  xml.End();
  xml.End();
  xml.Start("p:grpSpPr");
  xml.End();
}

/** A slide's common data with its shape tree opened. */
void TreeStart(XmlOutput& xml) {
  xml.Start("p:cSld");
  ShapeTreeStart(xml);
}

std::string Finished(XmlOutput& xml) {
  std::string out;
  return xml.Finish(out) ? out : "";
}

std::string Master() {
  XmlOutput xml;
  xml.Start("p:sldMaster");
  Namespaces(xml);
  TreeStart(xml);
  xml.End();
  xml.End();
  xml.Start("p:clrMap");
  const char* map[][2] = {{"bg1", "lt1"},         {"tx1", "dk1"},        {"bg2", "lt2"},      {"tx2", "dk2"},
                          {"accent1", "accent1"}, {"accent2", "accent2"}, {"accent3", "accent3"}, {"accent4", "accent4"},
                          {"accent5", "accent5"}, {"accent6", "accent6"}, {"hlink", "hlink"},  {"folHlink", "folHlink"}};
  for (const auto& entry : map) xml.Attribute(entry[0], entry[1]);
  xml.End();
  xml.Start("p:sldLayoutIdLst");
  xml.Start("p:sldLayoutId");
  xml.Attribute("id", 2147483649L);
  xml.Attribute("r:id", "rId1");
  return Finished(xml);
}

std::string Layout() {
  XmlOutput xml;
  xml.Start("p:sldLayout");
  Namespaces(xml);
  xml.Attribute("preserve", "1");
  TreeStart(xml);
  xml.End();
  xml.End();
  xml.Start("p:clrMapOvr");
  xml.Start("a:masterClrMapping");
  return Finished(xml);
}

void SolidColour(XmlOutput& xml, const char* rgb) {
  xml.Start("a:solidFill");
  xml.Start("a:srgbClr");
  xml.Attribute("val", rgb);
  xml.End();
  xml.End();
}

std::string Theme() {
  XmlOutput xml;
  xml.Start("a:theme");
  xml.Attribute("xmlns:a", kDrawing);
  xml.Attribute("name", "Page");
  xml.Start("a:themeElements");
  xml.Start("a:clrScheme");
  xml.Attribute("name", "Page");
  const char* colours[][2] = {{"a:dk1", "000000"},     {"a:lt1", "FFFFFF"},     {"a:dk2", "1F1F1F"},
                              {"a:lt2", "EEEEEE"},     {"a:accent1", "4472C4"}, {"a:accent2", "ED7D31"},
                              {"a:accent3", "A5A5A5"}, {"a:accent4", "FFC000"}, {"a:accent5", "5B9BD5"},
                              {"a:accent6", "70AD47"}, {"a:hlink", "0563C1"},   {"a:folHlink", "954F72"}};
  for (const auto& colour : colours) {
    xml.Start(colour[0]);
    xml.Start("a:srgbClr");
    xml.Attribute("val", colour[1]);
    xml.End();
    xml.End();
  }
  xml.End();
  xml.Start("a:fontScheme");
  xml.Attribute("name", "Page");
  for (const char* kind : {"a:majorFont", "a:minorFont"}) {
    xml.Start(kind);
    for (const char* script : {"a:latin", "a:ea", "a:cs"}) {
      xml.Start(script);
      xml.Attribute("typeface", std::string(script) == "a:latin" ? "DejaVu Sans" : "");
      xml.End();
    }
    xml.End();
  }
  xml.End();
  xml.Start("a:fmtScheme");
  xml.Attribute("name", "Page");
  xml.Start("a:fillStyleLst");
  for (int i = 0; i < 3; ++i) SolidColour(xml, "FFFFFF");
  xml.End();
  xml.Start("a:lnStyleLst");
  for (int i = 0; i < 3; ++i) {
    xml.Start("a:ln");
    xml.Attribute("w", 6350);
    SolidColour(xml, "000000");
    xml.End();
  }
  xml.End();
  xml.Start("a:effectStyleLst");
  for (int i = 0; i < 3; ++i) {
    xml.Start("a:effectStyle");
    xml.Start("a:effectLst");
    xml.End();
    xml.End();
  }
  xml.End();
  xml.Start("a:bgFillStyleLst");
  for (int i = 0; i < 3; ++i) SolidColour(xml, "FFFFFF");
  xml.End();
  return Finished(xml);
}

/** The page image without the recognised text: its lines painted white. */
PixPtr Background(Pix* image, const layout::Page& page) {
  PixPtr copy(pixGetColormap(image) != nullptr ? pixRemoveColormap(image, REMOVE_CMAP_BASED_ON_SRC)
                                              : pixCopy(nullptr, image));
  if (!copy) return copy;
  const bool binary = pixGetDepth(copy.get()) == 1;
  for (const layout::Block& block : page.blocks)
    for (const layout::Paragraph& paragraph : block.paragraphs)
      for (const layout::Line& line : paragraph.lines) {
        const int pad = std::max(2, line.box.Height() / 8);
        BOX* box = boxCreate(line.box.left - pad, line.box.top - pad, line.box.Width() + 2 * pad,
                             line.box.Height() + 2 * pad);
        if (box == nullptr) continue;
        // All bits set is white at 8 and 32 bits; at 1 bit, white is 0.
        if (binary)
          pixClearInRect(copy.get(), box);
        else
          pixSetInRect(copy.get(), box);
        boxDestroy(&box);
      }
  return copy;
}

long Emu(double pixels, int resolution) {
  return resolution > 0 ? std::lround(pixels * 72.0 / resolution * kEmuPerPoint) : 0;
}

void TextBox(XmlOutput& xml, const layout::Block& block, const layout::Page& page, int id,
             const std::string& language) {
  xml.Start("p:sp");
  xml.Start("p:nvSpPr");
  xml.Start("p:cNvPr");
  xml.Attribute("id", id);
  xml.Attribute("name", "Text " + std::to_string(id));
  xml.End();
  xml.Start("p:cNvSpPr");
  xml.Attribute("txBox", "1");
  xml.End();
  xml.Start("p:nvPr");
  xml.End();
  xml.End();
  xml.Start("p:spPr");
  xml.Start("a:xfrm");
  xml.Start("a:off");
  xml.Attribute("x", Emu(block.box.left, page.xResolution));
  xml.Attribute("y", Emu(block.box.top, page.yResolution));
  xml.End();
  xml.Start("a:ext");
  xml.Attribute("cx", Emu(block.box.Width(), page.xResolution));
  xml.Attribute("cy", Emu(block.box.Height(), page.yResolution));
  xml.End();
  xml.End();
  xml.Start("a:prstGeom");
  xml.Attribute("prst", "rect");
  xml.Start("a:avLst");
  xml.End();
  xml.End();
  xml.Start("a:noFill");
  xml.End();
  xml.End();
  xml.Start("p:txBody");
  xml.Start("a:bodyPr");
  xml.Attribute("wrap", "none");
  for (const char* inset : {"lIns", "tIns", "rIns", "bIns"}) xml.Attribute(inset, 0);
  xml.Start("a:noAutofit");
  xml.End();
  xml.End();
  xml.Start("a:lstStyle");
  xml.End();
  for (const layout::Paragraph& paragraph : block.paragraphs)
    for (const layout::Line& line : paragraph.lines) {
      xml.Start("a:p");
      // Lines as tall as on the page.
      if (line.fontSize > 0 && page.yResolution > 0) {
        xml.Start("a:pPr");
        xml.Start("a:lnSpc");
        xml.Start("a:spcPts");
        xml.Attribute("val", std::lround(line.box.Height() * 72.0 / page.yResolution * 100 * 1.15));
        xml.End();
        xml.End();
        xml.End();
      }
      xml.Start("a:r");
      xml.Start("a:rPr");
      xml.Attribute("lang", language);
      xml.Attribute("sz", std::lround((line.fontSize > 0 ? line.fontSize : 11) * 100));
      xml.Start("a:latin");
      xml.Attribute("typeface", "DejaVu Sans");
      xml.End();
      xml.End();
      xml.Element("a:t", layout::LineText(line));
      xml.End();
      xml.End();
    }
  xml.End();
  xml.End();
}

std::string Slide(const layout::Page& page, bool background, const std::string& language) {
  XmlOutput xml;
  xml.Start("p:sld");
  Namespaces(xml);
  xml.Start("p:cSld");
  if (background) {
    xml.Start("p:bg");
    xml.Start("p:bgPr");
    xml.Start("a:blipFill");
    xml.Start("a:blip");
    xml.Attribute("r:embed", "rId2");
    xml.End();
    xml.Start("a:stretch");
    xml.Start("a:fillRect");
    xml.End();
    xml.End();
    xml.End();
    xml.Start("a:effectLst");
    xml.End();
    xml.End();
    xml.End();
  }
  ShapeTreeStart(xml);
  int id = 2;
  for (const layout::Block& block : page.blocks)
    if (!block.paragraphs.empty()) TextBox(xml, block, page, id++, language);
  xml.End();
  xml.End();
  xml.Start("p:clrMapOvr");
  xml.Start("a:masterClrMapping");
  return Finished(xml);
}

/** Slide sizes PowerPoint accepts, in EMU. */
long SlideSide(double points) { return std::clamp(std::lround(points * kEmuPerPoint), 914400L, 51206400L); }

}  // namespace

std::string WritePptx(const Source& source, const std::string& file) {
  const std::string language = LanguageTag(source.layout);
  const std::vector<layout::Page> blank(source.layout.pages.empty() ? 1 : 0, layout::Page{0, 0, 72, 72, {}});
  const std::vector<layout::Page>& pages = source.layout.pages.empty() ? blank : source.layout.pages;
  const layout::Page& first = pages.front();
  const long width = SlideSide(first.width > 0 ? first.WidthPoints() : 595.0);
  const long height = SlideSide(first.height > 0 ? first.HeightPoints() : 842.0);

  std::vector<std::pair<std::string, std::string>> parts;
  std::vector<std::pair<std::string, std::string>> overrides{
      {"/ppt/presentation.xml", std::string(kPresentationTypes) + "presentation.main+xml"},
      {"/ppt/slideMasters/slideMaster1.xml", std::string(kPresentationTypes) + "slideMaster+xml"},
      {"/ppt/slideLayouts/slideLayout1.xml", std::string(kPresentationTypes) + "slideLayout+xml"},
      {"/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"}};
  const std::string relationType = std::string(kOfficeRelationships) + "/";
  std::vector<Relationship> presentationRelationships{
      {"rId1", relationType + "slideMaster", "slideMasters/slideMaster1.xml"},
      {"rId2", relationType + "theme", "theme/theme1.xml"}};

  XmlOutput presentation;
  presentation.Start("p:presentation");
  Namespaces(presentation);
  presentation.Start("p:sldMasterIdLst");
  presentation.Start("p:sldMasterId");
  presentation.Attribute("id", 2147483648L);
  presentation.Attribute("r:id", "rId1");
  presentation.End();
  presentation.End();
  presentation.Start("p:sldIdLst");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    const std::string id = "rId" + std::to_string(i + 3);
    presentation.Start("p:sldId");
    presentation.Attribute("id", static_cast<long>(256 + i));
    presentation.Attribute("r:id", id);
    presentation.End();
    presentationRelationships.push_back({id, relationType + "slide", "slides/slide" + number + ".xml"});
    overrides.emplace_back("/ppt/slides/slide" + number + ".xml", std::string(kPresentationTypes) + "slide+xml");

    Pix* image = i < source.images.size() ? source.images[i] : nullptr;
    std::string picture, type;
    bool background = false;
    if (image != nullptr) {
      PixPtr cleared = Background(image, pages[i]);
      background = cleared && EncodeImage(cleared.get(), picture, type);
      if (!background) return "cannot encode the page image";
    }
    std::vector<Relationship> slideRelationships{{"rId1", relationType + "slideLayout", "../slideLayouts/slideLayout1.xml"}};
    if (background) {
      const std::string media = "page" + number + "." + type;
      slideRelationships.push_back({"rId2", relationType + "image", "../media/" + media});
      parts.emplace_back("ppt/media/" + media, std::move(picture));
    }
    parts.emplace_back("ppt/slides/slide" + number + ".xml", Slide(pages[i], background, language));
    parts.emplace_back("ppt/slides/_rels/slide" + number + ".xml.rels", RelationshipsPart(slideRelationships));
  }
  presentation.End();
  presentation.Start("p:sldSz");
  presentation.Attribute("cx", width);
  presentation.Attribute("cy", height);
  presentation.End();
  presentation.Start("p:notesSz");
  presentation.Attribute("cx", height);
  presentation.Attribute("cy", width);
  presentation.End();

  parts.emplace_back("ppt/presentation.xml", Finished(presentation));
  parts.emplace_back("ppt/_rels/presentation.xml.rels", RelationshipsPart(presentationRelationships));
  parts.emplace_back("ppt/slideMasters/slideMaster1.xml", Master());
  parts.emplace_back("ppt/slideMasters/_rels/slideMaster1.xml.rels",
                     RelationshipsPart({{"rId1", relationType + "slideLayout", "../slideLayouts/slideLayout1.xml"},
                                        {"rId2", relationType + "theme", "../theme/theme1.xml"}}));
  parts.emplace_back("ppt/slideLayouts/slideLayout1.xml", Layout());
  parts.emplace_back("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                     RelationshipsPart({{"rId1", relationType + "slideMaster", "../slideMasters/slideMaster1.xml"}}));
  parts.emplace_back("ppt/theme/theme1.xml", Theme());
  parts.emplace_back("_rels/.rels", RelationshipsPart({{"rId1", relationType + "officeDocument", "ppt/presentation.xml"}}));
  const std::string types = ContentTypesPart(
      {{"rels", kRelationshipsType}, {"xml", "application/xml"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}},
      overrides);
  for (const auto& part : parts)
    if (part.second.empty()) return "the XML writer failed";
  if (types.empty()) return "the XML writer failed";
  ZipPackage zip(file);
  zip.Add("[Content_Types].xml", types);
  for (auto& part : parts) {
    // Images are compressed already.
    const bool media = part.first.rfind("ppt/media/", 0) == 0;
    zip.Add(part.first, std::move(part.second), media ? ZipPackage::Compression::Store : ZipPackage::Compression::Deflate);
  }
  return zip.Close() ? "" : zip.Error();
}

}  // namespace frengine::exporting
