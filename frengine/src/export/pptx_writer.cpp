// Format 10: an Office Open XML presentation: one slide per page in the
// page's size, the page image as the slide's background with the
// recognised text painted out of it, and a text box over each recognised
// line (over each cell of a table), its text set in a size that fills the
// line's height and fits its width, so the slide looks like the page and
// its text can be edited.
#include "export/ooxml_parts.h"
#include "export/page_extent.h"
#include "export/paint_out.h"
#include "export/slide_text.h"
#include "export/writers.h"
#include "export/xml_output.h"
#include "export/zip_package.h"

#include <algorithm>
#include <cmath>
#include <memory>

#ifndef FRENGINE_XPS_FONT
// Must be the file of the font that kTypeface names: text sizes are fitted with the widths
// measured here, and a reader sets the text in the named font. WritePptx writes nothing when it
// cannot be read.
#define FRENGINE_XPS_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif
#ifndef FRENGINE_PDF_CJK_FONT
#define FRENGINE_PDF_CJK_FONT ""
#endif

namespace frengine::exporting {
namespace {

constexpr const char* kDrawing = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kPresentation = "http://schemas.openxmlformats.org/presentationml/2006/main";
// Ends in a dot; WritePptx appends the kind of part, such as "slide+xml".
constexpr const char* kPresentationTypes = "application/vnd.openxmlformats-officedocument.presentationml.";
// An inch is 914400 EMU and 72 points, so a point is 914400 / 72 = 12700.
constexpr double kEmuPerPoint = 12700;
/** The fonts the text boxes name, and the files they are measured in. */
constexpr const char* kTypeface = "DejaVu Sans";
// Named only for texts whose fallback flag is set, and only for their East Asian characters
// (a:ea).
constexpr const char* kFallbackTypeface = "Droid Sans Fallback";
/** Slide sides PowerPoint accepts: 1 to 56 inches. */
constexpr double kSlideMinInches = 1.0;
constexpr double kSlideMaxInches = 56.0;

// Declares the prefixes that the element names in this file are written with. Call it straight
// after starting a root element, while that element can still take attributes.
void Namespaces(XmlOutput& xml) {
  xml.Attribute("xmlns:a", kDrawing);
  xml.Attribute("xmlns:r", kOfficeRelationships);
  xml.Attribute("xmlns:p", kPresentation);
}

/** A shape tree, opened with the empty group shape that every one starts with. */
void ShapeTreeStart(XmlOutput& xml) {
  // Leaves p:spTree open, so that the caller can add shapes and then close it.
  xml.Start("p:spTree");
  xml.Start("p:nvGrpSpPr");
  xml.Start("p:cNvPr");
  // The group takes id 1, which is why Slide numbers its text boxes from 2: shape ids must differ
  // within a slide.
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
  // Two elements stay open, p:cSld and p:spTree, so a caller ends twice. Slide does not use this,
  // since its background has to come between the two.
  xml.Start("p:cSld");
  ShapeTreeStart(xml);
}

// Turns a failed Finish into an empty string, which WritePptx looks for in its parts before it
// writes the package. Callers may leave their last elements open and rely on Finish to close them.
std::string Finished(XmlOutput& xml) {
  std::string out;
  return xml.Finish(out) ? out : "";
}

// The one slide master, with no shapes of its own. The order of its children (common data, colour
// map, layout list) is fixed by the schema.
std::string Master() {
  XmlOutput xml;
  xml.Start("p:sldMaster");
  Namespaces(xml);
  TreeStart(xml);
  xml.End();
  xml.End();
  xml.Start("p:clrMap");
  // Maps the colour names slides use to the entries of the theme's colour scheme: background 1 is
  // the theme's light 1, text 1 its dark 1. The schema requires all twelve.
  const char* map[][2] = {{"bg1", "lt1"},         {"tx1", "dk1"},        {"bg2", "lt2"},      {"tx2", "dk2"},
                          {"accent1", "accent1"}, {"accent2", "accent2"}, {"accent3", "accent3"}, {"accent4", "accent4"},
                          {"accent5", "accent5"}, {"accent6", "accent6"}, {"hlink", "hlink"},  {"folHlink", "folHlink"}};
  for (const auto& entry : map) xml.Attribute(entry[0], entry[1]);
  xml.End();
  xml.Start("p:sldLayoutIdLst");
  xml.Start("p:sldLayoutId");
  // Master and layout ids share one number range that starts at 2147483648 and must not repeat.
  // The presentation gives the master 2147483648, so the layout takes the next.
  xml.Attribute("id", 2147483649L);
  // Resolved by the master's own relationships part, where WritePptx makes rId1 the layout and
  // rId2 the theme.
  xml.Attribute("r:id", "rId1");
  return Finished(xml);
}

// The one layout, which each slide refers to. It is empty and takes its colour map from the
// master, so nothing but a slide's own content shows.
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

// Takes \p rgb as six hexadecimal digits without a leading "#".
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
  // The schema fixes both the set of twelve colours and their order.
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
      // The same name as kTypeface, written out here; change both together.
      xml.Attribute("typeface", std::string(script) == "a:latin" ? "DejaVu Sans" : "");
      xml.End();
    }
    xml.End();
  }
  xml.End();
  xml.Start("a:fmtScheme");
  xml.Attribute("name", "Page");
  // The schema wants at least three entries in each of the four style lists, for subtle, moderate
  // and intense, so the same plain entry is repeated.
  xml.Start("a:fillStyleLst");
  for (int i = 0; i < 3; ++i) SolidColour(xml, "FFFFFF");
  xml.End();
  xml.Start("a:lnStyleLst");
  for (int i = 0; i < 3; ++i) {
    xml.Start("a:ln");
    // In EMU: 6350 / 12700 is half a point.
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

/** The page image with its recognised words painted out, its rules kept. */
PixPtr Background(Pix* image, const layout::Page& page) {
  // The words return as text boxes above the picture; left in it, they would show twice. The
  // result can be null, which WritePptx reports as a failure.
  return PaintedOut(image, TextAreas(page), RuleBoxes(page));
}

// An exact distance in hundredths of a point, so 1200 is 12 points, whatever the font's own line
// height is.
void Spacing(XmlOutput& xml, const char* element, long hundredths) {
  xml.Start(element);
  xml.Start("a:spcPts");
  xml.Attribute("val", hundredths);
  xml.End();
  xml.End();
}

/**
 * A text box at \p text's place: no insets, no wrapping, no fitting by the
 * reader (the size is fitted already), so that every reader sets the text
 * where the page shows it.
 */
void TextBox(XmlOutput& xml, const SlideText& text, int id, const std::string& language) {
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
  // Position and size go out unchanged, so SlideText has to hold them in EMU, the unit of the
  // slide size that SlideTexts is given.
  xml.Attribute("x", text.x);
  xml.Attribute("y", text.y);
  xml.End();
  xml.Start("a:ext");
  xml.Attribute("cx", text.width);
  xml.Attribute("cy", text.height);
  xml.End();
  xml.End();
  xml.Start("a:prstGeom");
  xml.Attribute("prst", "rect");
  xml.Start("a:avLst");
  xml.End();
  xml.End();
  // Without a fill the page picture shows through the box.
  xml.Start("a:noFill");
  xml.End();
  xml.End();
  xml.Start("p:txBody");
  xml.Start("a:bodyPr");
  xml.Attribute("wrap", "none");
  // Insets have to be written even though they are zero: left out, they default to 0.1 inch at the
  // sides and 0.05 inch above and below.
  for (const char* inset : {"lIns", "tIns", "rIns", "bIns"}) xml.Attribute(inset, 0);
  // The text stands in the middle of its box, which is as tall as its
  // lines and the same room above and below them.
  xml.Attribute("anchor", "ctr");
  xml.Attribute("rtlCol", "0");
  xml.Start("a:noAutofit");
  xml.End();
  xml.End();
  xml.Start("a:lstStyle");
  xml.End();
  // Each line is a paragraph of its own. With wrapping off, a line breaks only where it did on the
  // page, even if a reader's font runs wider.
  for (const std::string& line : text.lines) {
    xml.Start("a:p");
    xml.Start("a:pPr");
    xml.Attribute("marL", 0);
    xml.Attribute("indent", 0);
    xml.Attribute("algn", "l");
    // Lines as far apart as on the page, or as the font's lines.
    Spacing(xml, "a:lnSpc", text.pitch);
    // No space around the paragraphs, so the pitch alone sets the distance between lines.
    Spacing(xml, "a:spcBef", 0);
    Spacing(xml, "a:spcAft", 0);
    xml.Start("a:buNone");
    xml.End();
    xml.End();
    xml.Start("a:r");
    xml.Start("a:rPr");
    xml.Attribute("lang", language);
    // Also in hundredths of a point: 1050 is 10.5 points.
    xml.Attribute("sz", text.size);
    xml.Attribute("spc", 0);
    xml.Attribute("dirty", "0");
    xml.Start("a:latin");
    xml.Attribute("typeface", kTypeface);
    xml.End();
    if (text.fallback) {
      xml.Start("a:ea");
      xml.Attribute("typeface", kFallbackTypeface);
      xml.End();
    }
    xml.End();
    xml.Element("a:t", line);
    xml.End();
    xml.End();
  }
  xml.End();
  xml.End();
}

// \p background must agree with the slide's relationships: when true, the slide embeds rId2, which
// WritePptx adds only for a page with a picture.
std::string Slide(const std::vector<SlideText>& texts, bool background, const std::string& language) {
  XmlOutput xml;
  xml.Start("p:sld");
  Namespaces(xml);
  // Opened by hand because p:bg must stand before the shape tree.
  xml.Start("p:cSld");
  if (background) {
    xml.Start("p:bg");
    xml.Start("p:bgPr");
    xml.Start("a:blipFill");
    xml.Start("a:blip");
    xml.Attribute("r:embed", "rId2");
    xml.End();
    // Stretches the picture over the whole slide, even where the page's proportions differ from
    // the first page's.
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
  // The first id after the group shape's 1.
  int id = 2;
  for (const SlideText& text : texts) TextBox(xml, text, id++, language);
  // Closes the shape tree, then the common data; the colour map override is a sibling of the
  // latter.
  xml.End();
  xml.End();
  xml.Start("p:clrMapOvr");
  xml.Start("a:masterClrMapping");
  return Finished(xml);
}

/** The slide's width and height in EMU: \p page's size at its resolution
 *  (72 dpi where it has none), made smaller as a whole where a side would
 *  pass PowerPoint's largest; a side below its smallest is raised to it. */
std::pair<long, long> SlideSize(const layout::Page& page) {
  layout::Page sized = page;
  // Replaced as a whole, resolution included: 595 by 842 pixels at 72 dpi is an A4 page.
  // WritePptx's blank page of size 0 gets its size here.
  if (sized.width <= 0 || sized.height <= 0) sized = layout::Page{595, 842, 72, 72, {}};
  // One missing resolution resets both, so 300 by 0 becomes 72 by 72.
  if (sized.xResolution <= 0 || sized.yResolution <= 0) sized.xResolution = sized.yResolution = 72;
  const PageExtent extent = FitPage(sized, kSlideMaxInches);
  const auto side = [](double inches) {
    // Inches to points to EMU: 8.5 inches are 612 points or 7772400 EMU, and a side of 0.5 inch is
    // raised to 1 inch, 914400 EMU.
    return std::lround(std::clamp(inches, kSlideMinInches, kSlideMaxInches) * 72 * kEmuPerPoint);
  };
  return {side(extent.width), side(extent.height)};
}

}  // namespace

// Collects all parts in memory, checks them, and only then makes the package. Returns "" when
// done, else the reason.
std::string WritePptx(const Source& source, const std::string& file) {
  const std::string language = LanguageTag(source.layout);
  // A presentation without pages still gets one empty slide. This vector has to live as long as
  // the reference below, which may point to it.
  const std::vector<layout::Page> blank(source.layout.pages.empty() ? 1 : 0, layout::Page{0, 0, 72, 72, {}});
  const std::vector<layout::Page>& pages = source.layout.pages.empty() ? blank : source.layout.pages;
  // Every slide of a presentation has one size: the first page's; each
  // page is stretched over it with its text.
  const auto [width, height] = SlideSize(pages.front());
  // Shared by all slides, so the fonts are set up once.
  const TextMeasure measure(FRENGINE_XPS_FONT, FRENGINE_PDF_CJK_FONT);
  if (!measure.Valid()) return std::string("cannot read the font ") + FRENGINE_XPS_FONT;

  std::vector<std::pair<std::string, std::string>> parts;
  // Names here start with "/", as content type overrides require, while the names in parts do not.
  // A part without an override would count as plain "application/xml".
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
    // rId1 and rId2 are the master and the theme, so the first page is rId3.
    const std::string id = "rId" + std::to_string(i + 3);
    presentation.Start("p:sldId");
    // Slide ids must be 256 or more: the pages get 256, 257 and so on.
    presentation.Attribute("id", static_cast<long>(256 + i));
    presentation.Attribute("r:id", id);
    presentation.End();
    presentationRelationships.push_back({id, relationType + "slide", "slides/slide" + number + ".xml"});
    overrides.emplace_back("/ppt/slides/slide" + number + ".xml", std::string(kPresentationTypes) + "slide+xml");

    // There may be fewer images than pages, or null ones; such a page becomes a slide with text
    // and no background.
    Pix* image = i < source.images.size() ? source.images[i] : nullptr;
    std::string picture, type;
    bool background = false;
    if (image != nullptr) {
      PixPtr cleared = Background(image, pages[i]);
      background = cleared && EncodeImage(cleared.get(), picture, type);
      if (!background) return "cannot encode the page image";
    }
    // Targets are relative to ppt/slides, the folder of the slide itself.
    std::vector<Relationship> slideRelationships{{"rId1", relationType + "slideLayout", "../slideLayouts/slideLayout1.xml"}};
    if (background) {
      // The type serves as the file extension, so it has to be one that the content types below
      // list.
      const std::string media = "page" + number + "." + type;
      slideRelationships.push_back({"rId2", relationType + "image", "../media/" + media});
      parts.emplace_back("ppt/media/" + media, std::move(picture));
    }
    parts.emplace_back("ppt/slides/slide" + number + ".xml",
                       Slide(SlideTexts(pages[i], width, height, measure), background, language));
    parts.emplace_back("ppt/slides/_rels/slide" + number + ".xml.rels", RelationshipsPart(slideRelationships));
  }
  // Closes the slide list; the slide size and then the notes size must follow it in this order.
  presentation.End();
  presentation.Start("p:sldSz");
  presentation.Attribute("cx", width);
  presentation.Attribute("cy", height);
  presentation.End();
  // The schema requires a notes size; it is the slide's with its sides swapped.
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
  // An empty part means that its XML could not be finished. Checking before the ZipPackage is made
  // keeps a broken package from being written.
  for (const auto& part : parts)
    if (part.second.empty()) return "the XML writer failed";
  if (types.empty()) return "the XML writer failed";
  ZipPackage zip(file);
  // Goes in first, as is customary, so that readers find the types at the start of the package.
  zip.Add("[Content_Types].xml", types);
  for (auto& part : parts) {
    // Images are compressed already.
    const bool media = part.first.rfind("ppt/media/", 0) == 0;
    zip.Add(part.first, std::move(part.second), media ? ZipPackage::Compression::Store : ZipPackage::Compression::Deflate);
  }
  // Close has the last word on whether the package was written; the results of the single Add
  // calls are not looked at.
  return zip.Close() ? "" : zip.Error();
}

}  // namespace frengine::exporting
