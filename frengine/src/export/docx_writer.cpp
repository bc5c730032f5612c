// Format 8: an Office Open XML word-processing document: the page's
// paragraphs (headings in heading styles) with their font sizes and
// alignment, its tables as tables, the page size from the image's size and
// resolution, a page break between pages.
#include "export/ooxml_parts.h"
#include "export/page_extent.h"
#include "export/paragraph_flow.h"
#include "export/sheet_layout.h"
#include "export/writers.h"
#include "export/xml_output.h"
#include "export/zip_package.h"

#include <algorithm>
#include <cmath>

namespace frengine::exporting {
namespace {

constexpr const char* kWordMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

constexpr long kMargin = 1134;  // twips: 2 cm

/** The word-processing alignment of \p alignment. */
const char* Justification(Alignment alignment) {
  switch (alignment) {
    case Alignment::Centre: return "center";
    case Alignment::Right: return "right";
    case Alignment::Justified: return "both";
    case Alignment::Left: break;
  }
  return "left";
}

/** \p paragraph as a paragraph of one run, its hard breaks as breaks, a
 *  heading in its heading style. */
void FlowParagraphOf(XmlOutput& xml, const FlowParagraph& paragraph) {
  // WordprocessingML fixes the order of children: w:pPr comes before the runs, and inside it
  // w:pStyle comes before w:jc.
  xml.Start("w:p");
  xml.Start("w:pPr");
  if (paragraph.heading > 0) {
    xml.Start("w:pStyle");
    // The id has to equal a w:styleId written by StylesPart(), which defines Heading1 to Heading3;
    // a heading of level 2 refers to Heading2.
    xml.Attribute("w:val", "Heading" + std::to_string(paragraph.heading));
    xml.End();
  }
  xml.Start("w:jc");
  xml.Attribute("w:val", Justification(paragraph.alignment));
  xml.End();
  xml.End();
  xml.Start("w:r");
  xml.Start("w:rPr");
  xml.Start("w:sz");
  // w:sz counts half points, so the size is doubled and rounded: 10.5 points give 21, and 11.3
  // points give 22.6 and then 23. It is set on the run because the styles name no size of their
  // own.
  xml.Attribute("w:val", static_cast<long>(std::lround(paragraph.fontSize * 2)));
  xml.End();
  xml.End();
  for (std::size_t i = 0; i < paragraph.lines.size(); ++i) {
    // Breaks go only between lines: three lines give two w:br, and the paragraph does not end in
    // an empty line.
    if (i > 0) {
      xml.Start("w:br");
      xml.End();
    }
    xml.Start("w:t");
    // Without this attribute word processors may drop blanks at the start and end of the text.
    xml.Attribute("xml:space", "preserve");
    xml.Text(paragraph.lines[i]);
    xml.End();
  }
  xml.End();
  xml.End();
}

/** The styles: body text with space after each paragraph, and headings
 *  of three levels that readers list as the document's outline. */
std::string StylesPart() {
  XmlOutput xml;
  xml.Start("w:styles");
  xml.Attribute("xmlns:w", kWordMain);
  xml.Start("w:style");
  xml.Attribute("w:type", "paragraph");
  xml.Attribute("w:default", "1");
  xml.Attribute("w:styleId", "Normal");
  xml.Start("w:name");
  xml.Attribute("w:val", "Normal");
  xml.End();
  xml.Start("w:pPr");
  xml.Start("w:spacing");
  // Spacing is in twentieths of a point, so 160 is 8 points.
  xml.Attribute("w:after", 160L);
  xml.End();
  xml.End();
  xml.End();
  for (int level = 1; level <= 3; ++level) {
    xml.Start("w:style");
    xml.Attribute("w:type", "paragraph");
    xml.Attribute("w:styleId", "Heading" + std::to_string(level));
    xml.Start("w:name");
    // Word knows its built-in heading styles by this name with the blank; paragraphs refer to the
    // w:styleId without it.
    xml.Attribute("w:val", "heading " + std::to_string(level));
    xml.End();
    xml.Start("w:basedOn");
    xml.Attribute("w:val", "Normal");
    xml.End();
    xml.Start("w:next");
    xml.Attribute("w:val", "Normal");
    xml.End();
    xml.Start("w:qFormat");
    xml.End();
    xml.Start("w:pPr");
    // Keeps a heading on the same page as the paragraph after it.
    xml.Start("w:keepNext");
    xml.End();
    xml.Start("w:spacing");
    xml.Attribute("w:before", 240L);
    xml.Attribute("w:after", 120L);
    xml.End();
    xml.Start("w:outlineLvl");
    // Outline levels count from 0, so Heading1 gets 0 and Heading3 gets 2.
    xml.Attribute("w:val", static_cast<long>(level - 1));
    xml.End();
    xml.End();
    xml.End();
  }
  std::string out;
  // w:styles is still open here, and Finish() closes it. WriteDocx() takes an empty string as
  // failure.
  return xml.Finish(out) ? out : "";
}

/** A paragraph of one run of \p text in \p halfPoints. */
void TextParagraph(XmlOutput& xml, const std::string& text, long halfPoints) {
  xml.Start("w:p");
  // Empty text still leaves a bare w:p, which table cells need, since a w:tc must hold a
  // paragraph. The size is not used then, so a caller may pass 0.
  if (!text.empty()) {
    xml.Start("w:r");
    xml.Start("w:rPr");
    xml.Start("w:sz");
    xml.Attribute("w:val", halfPoints);
    xml.End();
    xml.End();
    xml.Start("w:t");
    xml.Attribute("xml:space", "preserve");
    xml.Text(text);
    xml.End();
    xml.End();
  }
  xml.End();
}

/** \p rows as a ruled table of equal columns across \p width twips. */
void Table(XmlOutput& xml, const SheetRows& rows, long width, long halfPoints) {
  // At least one column, so that rows without cells do not make the next line divide by zero.
  const std::size_t columns = std::max<std::size_t>(SheetColumns(rows), 1);
  // The division drops the remainder, and the table's width is multiplied back from the cell's so
  // that both agree: 9638 twips in 4 columns give cells of 2409 and a table of 9636.
  const long cellWidth = width / static_cast<long>(columns);
  xml.Start("w:tbl");
  xml.Start("w:tblPr");
  xml.Start("w:tblW");
  xml.Attribute("w:w", cellWidth * static_cast<long>(columns));
  xml.Attribute("w:type", "dxa");
  xml.End();
  xml.Start("w:tblBorders");
  for (const char* side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"}) {
    xml.Start(side);
    xml.Attribute("w:val", "single");
    // Border widths count eighths of a point, so 4 is half a point.
    xml.Attribute("w:sz", 4L);
    xml.Attribute("w:space", 0L);
    xml.Attribute("w:color", "auto");
    xml.End();
  }
  xml.End();
  xml.End();
  xml.Start("w:tblGrid");
  for (std::size_t c = 0; c < columns; ++c) {
    xml.Start("w:gridCol");
    xml.Attribute("w:w", cellWidth);
    xml.End();
  }
  xml.End();
  for (const auto& row : rows) {
    xml.Start("w:tr");
    // Runs over the table's columns and not the row's own cells, so a short row is filled up with
    // empty cells and matches the grid.
    for (std::size_t c = 0; c < columns; ++c) {
      xml.Start("w:tc");
      xml.Start("w:tcPr");
      xml.Start("w:tcW");
      xml.Attribute("w:w", cellWidth);
      xml.Attribute("w:type", "dxa");
      xml.End();
      xml.End();
      TextParagraph(xml, c < row.size() ? row[c] : "", halfPoints);
      xml.End();
    }
    xml.End();
  }
  xml.End();
}

/** The width between the margins of \p page in twips; A4's when unknown. */
long TextWidth(const layout::Page& page) {
  // There are 1440 twips to an inch; 11906 twips are A4's 210 mm.
  const long width =
      page.xResolution > 0 ? std::lround(FitPage(page, kWordProcessorMaxInches).width * 1440.0) : 11906;
  // The two margins take 2268 twips, so the A4 fallback leaves 9638. The floor of one inch keeps a
  // narrow page from a tiny or negative width: 2 inches are 2880 twips, which would leave 612, and
  // give 1440.
  return std::max(width - 2 * kMargin, 1440L);
}

/** The font size of \p part's lines in half points. */
long PartHalfPoints(const SheetPart& part) {
  // Gathers the lines of all the part's paragraphs in one scratch paragraph, so that
  // ParagraphFontSize() yields a single size for the whole table.
  layout::Paragraph lines;
  for (const layout::Block* block : part.blocks)
    for (const layout::Paragraph& paragraph : block->paragraphs)
      lines.lines.insert(lines.lines.end(), paragraph.lines.begin(), paragraph.lines.end());
  return std::lround(ParagraphFontSize(lines) * 2);
}

// Writes all pages into one w:body. SheetPartsOf() splits each page into parts, which are written
// in the order it gives: tables through Table(), other parts paragraph by paragraph through
// FlowParagraphOf(). Returns an empty string when the XML cannot be finished.
std::string DocumentPart(const layout::Document& document) {
  XmlOutput xml;
  xml.Start("w:document");
  xml.Attribute("xmlns:w", kWordMain);
  xml.Start("w:body");
  bool firstPage = true;
  for (const layout::Page& page : document.pages) {
    // The break stands before each page but the first, so the document does not end in an empty
    // page.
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
    const ParagraphFlow flow(page, FlowLanguage(document));
    for (const SheetPart& part : SheetPartsOf(page)) {
      if (part.table) {
        Table(xml, part.rows, TextWidth(page), PartHalfPoints(part));
        // A table is followed by a paragraph, as Word has it.
        TextParagraph(xml, "", 0);
        continue;
      }
      for (const layout::Block* block : part.blocks)
        for (const layout::Paragraph& paragraph : block->paragraphs) FlowParagraphOf(xml, flow.Of(*block, paragraph));
    }
  }
  // The body's section properties have to be its last child. There is one section, so the first
  // page's size holds for the whole document.
  xml.Start("w:sectPr");
  // Without a page or a known resolution w:pgSz is left out, and the reader's default size
  // applies.
  if (!document.pages.empty() && document.pages.front().xResolution > 0) {
    const layout::Page& page = document.pages.front();
    xml.Start("w:pgSz");
    const PageExtent extent = FitPage(page, kWordProcessorMaxInches);
    xml.Attribute("w:w", std::lround(extent.width * 1440.0));
    xml.Attribute("w:h", std::lround(extent.height * 1440.0));
    xml.End();
  }
  xml.Start("w:pgMar");
  for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"}) xml.Attribute(side, kMargin);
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
  // Parts are typed by extension unless named in the second list. The names there start with a
  // slash but must otherwise equal the entries added to the package below.
  const std::string types = ContentTypesPart(
      {{"rels", kRelationshipsType}, {"xml", "application/xml"}},
      {{"/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"},
       {"/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"}});
  const std::string relationships =
      RelationshipsPart({{"rId1", std::string(kOfficeRelationships) + "/officeDocument", "word/document.xml"}});
  // A target is relative to the folder of the part it belongs to: styles.xml here means
  // word/styles.xml, while the package's own relationship above starts at the root.
  const std::string documentRelationships =
      RelationshipsPart({{"rId1", std::string(kOfficeRelationships) + "/styles", "styles.xml"}});
  const std::string document = DocumentPart(source.layout);
  const std::string styles = StylesPart();
  // The parts are built and checked before the package is opened on the file.
  if (types.empty() || relationships.empty() || documentRelationships.empty() || document.empty() || styles.empty())
    return "the XML writer failed";
  ZipPackage zip(file);
  zip.Add("[Content_Types].xml", types);
  zip.Add("_rels/.rels", relationships);
  zip.Add("word/document.xml", document);
  zip.Add("word/_rels/document.xml.rels", documentRelationships);
  zip.Add("word/styles.xml", styles);
  // The result is an empty string on success and a message otherwise; the outcome of the additions
  // above is read only here.
  return zip.Close() ? "" : zip.Error();
}

}  // namespace frengine::exporting
