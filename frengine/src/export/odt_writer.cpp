// Format 14: an OpenDocument text: the page's paragraphs (headings as
// headings) with their font sizes and alignment, its tables as tables, the
// page size from the image's size and resolution.
#include "export/page_extent.h"
#include "export/paragraph_flow.h"
#include "export/sheet_layout.h"
#include "export/writers.h"
#include "export/xml_output.h"
#include "export/zip_package.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>

namespace frengine::exporting {
namespace {

constexpr const char* kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* kStyle = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
constexpr const char* kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr const char* kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr const char* kFo = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
constexpr const char* kManifest = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
constexpr const char* kMimeType = "application/vnd.oasis.opendocument.text";

// These are attributes of the root element, so the call has to follow its Start directly. Styles
// and Content both use it, since each part is an XML document of its own and must declare its
// prefixes itself.
void Namespaces(XmlOutput& xml) {
  xml.Attribute("xmlns:office", kOffice);
  xml.Attribute("xmlns:style", kStyle);
  xml.Attribute("xmlns:text", kText);
  xml.Attribute("xmlns:table", kTable);
  xml.Attribute("xmlns:fo", kFo);
  xml.Attribute("office:version", "1.2");
}

// Lists the package itself as "/" and the two XML parts. A part added to the package in WriteOdt
// needs an entry here too; the mimetype entry and the manifest are not listed. Like Styles and
// Content, it returns an empty string when the XML cannot be finished.
std::string Manifest() {
  XmlOutput xml;
  xml.Start("manifest:manifest");
  xml.Attribute("xmlns:manifest", kManifest);
  xml.Attribute("manifest:version", "1.2");
  const char* entries[][2] = {{"/", kMimeType}, {"content.xml", "text/xml"}, {"styles.xml", "text/xml"}};
  for (const auto& entry : entries) {
    xml.Start("manifest:file-entry");
    xml.Attribute("manifest:full-path", entry[0]);
    if (std::string(entry[0]) == "/") xml.Attribute("manifest:version", "1.2");
    xml.Attribute("manifest:media-type", entry[1]);
    xml.End();
  }
  std::string out;
  return xml.Finish(out) ? out : "";
}


// Builds styles.xml: the named styles that Content's automatic styles inherit from, and the page
// geometry. The names "Standard" and "Heading_20_1" to "Heading_20_3" are repeated as parent names
// in Content, so rename them in both places.
std::string Styles(const layout::Document& document) {
  XmlOutput xml;
  xml.Start("office:document-styles");
  Namespaces(xml);
  // Body text with space below each paragraph; headings of three levels
  // that readers list as the document's outline.
  xml.Start("office:styles");
  xml.Start("style:style");
  xml.Attribute("style:name", "Standard");
  xml.Attribute("style:family", "paragraph");
  xml.Start("style:paragraph-properties");
  xml.Attribute("fo:margin-top", "0cm");
  xml.Attribute("fo:margin-bottom", "0.28cm");
  xml.End();
  xml.End();
  for (int level = 1; level <= 3; ++level) {
    xml.Start("style:style");
    // OpenDocument writes a space in a style's internal name as _20_, its hexadecimal code; the
    // display name holds the readable form.
    xml.Attribute("style:name", "Heading_20_" + std::to_string(level));
    xml.Attribute("style:display-name", "Heading " + std::to_string(level));
    xml.Attribute("style:family", "paragraph");
    xml.Attribute("style:parent-style-name", "Standard");
    xml.Attribute("style:next-style-name", "Standard");
    xml.Attribute("style:default-outline-level", static_cast<long>(level));
    xml.Attribute("style:class", "text");
    xml.Start("style:paragraph-properties");
    xml.Attribute("fo:margin-top", "0.42cm");
    xml.Attribute("fo:margin-bottom", "0.21cm");
    xml.Attribute("fo:keep-with-next", "always");
    xml.End();
    xml.End();
  }
  xml.End();
  xml.Start("office:automatic-styles");
  xml.Start("style:page-layout");
  xml.Attribute("style:name", "PageSize");
  xml.Start("style:page-layout-properties");
  // The first page sets the size for the whole document, as there is only one page layout. 2480 by
  // 3508 pixels at 300 dpi give 8.267in by 11.693in; a side of 30 inches is brought down to 22 and
  // the other side shrinks with it. Without pages or a horizontal resolution no size is written.
  if (!document.pages.empty() && document.pages.front().xResolution > 0) {
    const layout::Page& page = document.pages.front();
    const PageExtent extent = FitPage(page, kWordProcessorMaxInches);
    xml.Attribute("fo:page-width", Number(extent.width, 3) + "in");
    xml.Attribute("fo:page-height", Number(extent.height, 3) + "in");
  }
  for (const char* margin : {"fo:margin-top", "fo:margin-bottom", "fo:margin-left", "fo:margin-right"})
    xml.Attribute(margin, "2cm");
  xml.End();
  xml.End();
  xml.End();
  xml.Start("office:master-styles");
  xml.Start("style:master-page");
  // The master page ties the layout to the text; its layout name has to match "PageSize" above.
  xml.Attribute("style:name", "Standard");
  xml.Attribute("style:page-layout-name", "PageSize");
  xml.End();
  xml.End();
  std::string out;
  return xml.Finish(out) ? out : "";
}

/** What tells paragraphs' styles apart: size in half points, alignment,
 *  heading level. */
using StyleKey = std::tuple<long, Alignment, int>;

// Rounds to the nearest half point, so that small differences in measured size do not each make a
// style: 10.3 points become 21 half points, written as 10.5pt, while 10.2 become 20, written as
// 10.0pt.
StyleKey KeyOf(const FlowParagraph& paragraph) {
  return {static_cast<long>(paragraph.fontSize * 2 + 0.5f), paragraph.alignment, paragraph.heading};
}

/** The paragraphs of \p document's pages, page by page, each with the
 *  parts of its page. */
struct PageFlow {
  std::vector<SheetPart> parts;
  std::vector<std::vector<FlowParagraph>> paragraphs;  // of each part
};

/** \p rows as a ruled table, every row as wide as the widest. */
void Table(XmlOutput& xml, const SheetRows& rows) {
  // At least one column, so that the repeat count is never zero and a row without cells still gets
  // one.
  const std::size_t columns = std::max<std::size_t>(SheetColumns(rows), 1);
  xml.Start("table:table");
  xml.Start("table:table-column");
  xml.Attribute("table:number-columns-repeated", static_cast<long>(columns));
  xml.End();
  for (const auto& row : rows) {
    xml.Start("table:table-row");
    for (std::size_t c = 0; c < columns; ++c) {
      xml.Start("table:table-cell");
      xml.Attribute("table:style-name", "Cell");
      xml.Attribute("office:value-type", "string");
      // A row shorter than the widest is filled up with empty cells, which keeps the borders
      // complete.
      xml.Element("text:p", c < row.size() ? row[c] : "");
      xml.End();
    }
    xml.End();
  }
  xml.End();
}

// Works in two passes, because the automatic styles stand before the body in the file: the first
// turns all paragraphs into flow paragraphs and collects their styles, the second writes the
// styles and then the text. The flow paragraphs are kept in between, so both passes see the same
// keys.
std::string Content(const layout::Document& document) {
  std::vector<PageFlow> pages;
  std::map<StyleKey, std::string> styles;
  for (const layout::Page& page : document.pages) {
    const ParagraphFlow flow(page, FlowLanguage(document));
    PageFlow& each = pages.emplace_back();
    each.parts = SheetPartsOf(page);
    for (const SheetPart& part : each.parts) {
      // Added before the table test, so that a table gets an empty list and paragraphs[p] keeps
      // belonging to parts[p].
      auto& paragraphs = each.paragraphs.emplace_back();
      if (part.table) continue;
      for (const layout::Block* block : part.blocks)
        for (const layout::Paragraph& paragraph : block->paragraphs) {
          paragraphs.push_back(flow.Of(*block, paragraph));
          // A key already present keeps its first name and the new one is dropped. The map does
          // not grow then, so the names run P1, P2, P3 without gaps.
          styles.emplace(KeyOf(paragraphs.back()), "P" + std::to_string(styles.size() + 1));
        }
    }
  }
  XmlOutput xml;
  xml.Start("office:document-content");
  Namespaces(xml);
  xml.Start("office:automatic-styles");
  for (const auto& [key, name] : styles) {
    const auto& [halfPoints, alignment, heading] = key;
    xml.Start("style:style");
    xml.Attribute("style:name", name);
    xml.Attribute("style:family", "paragraph");
    xml.Attribute("style:parent-style-name", heading > 0 ? "Heading_20_" + std::to_string(heading) : "Standard");
    xml.Start("style:paragraph-properties");
    // Left and right are written as "start" and "end"; centred and justified text take the names
    // AlignmentName gives.
    xml.Attribute("fo:text-align", alignment == Alignment::Left    ? "start"
                                   : alignment == Alignment::Right ? "end"
                                                                   : AlignmentName(alignment));
    xml.End();
    xml.Start("style:text-properties");
    xml.Attribute("fo:font-size", Number(halfPoints / 2.0, 1) + "pt");
    xml.End();
    xml.End();
  }
  xml.Start("style:style");
  xml.Attribute("style:name", "Cell");
  xml.Attribute("style:family", "table-cell");
  xml.Start("style:table-cell-properties");
  xml.Attribute("fo:border", "0.5pt solid #000000");
  xml.Attribute("fo:padding", "0.05cm");
  xml.End();
  xml.End();
  xml.Start("style:style");
  xml.Attribute("style:name", "PageBreak");
  xml.Attribute("style:family", "paragraph");
  xml.Start("style:paragraph-properties");
  xml.Attribute("fo:break-before", "page");
  xml.End();
  xml.End();
  xml.End();
  xml.Start("office:body");
  xml.Start("office:text");
  bool firstPage = true;
  for (const PageFlow& page : pages) {
    // Each page after the first begins with an empty paragraph that carries the break, so the
    // break works the same whether a table or text comes next.
    if (!firstPage) {
      xml.Start("text:p");
      xml.Attribute("text:style-name", "PageBreak");
      xml.End();
    }
    firstPage = false;
    for (std::size_t p = 0; p < page.parts.size(); ++p) {
      if (page.parts[p].table) {
        Table(xml, page.parts[p].rows);
        continue;
      }
      for (const FlowParagraph& paragraph : page.paragraphs[p]) {
        xml.Start(paragraph.heading > 0 ? "text:h" : "text:p");
        // The first pass entered every paragraph's key, so this lookup finds a name; for an
        // unknown key operator[] would add an empty one.
        xml.Attribute("text:style-name", styles[KeyOf(paragraph)]);
        if (paragraph.heading > 0) xml.Attribute("text:outline-level", static_cast<long>(paragraph.heading));
        // Lines that the flow kept apart stay in one paragraph, with a line break between them but
        // none before the first or after the last.
        for (std::size_t i = 0; i < paragraph.lines.size(); ++i) {
          if (i > 0) {
            xml.Start("text:line-break");
            xml.End();
          }
          xml.Text(paragraph.lines[i]);
        }
        xml.End();
      }
    }
  }
  std::string out;
  return xml.Finish(out) ? out : "";
}

}  // namespace

std::string WriteOdt(const Source& source, const std::string& file) {
  const std::string manifest = Manifest(), styles = Styles(source.layout), content = Content(source.layout);
  // All three parts are built and checked before the package is opened, so failed XML does not
  // touch the file.
  if (manifest.empty() || styles.empty() || content.empty()) return "the XML writer failed";
  ZipPackage zip(file);
  // OpenDocument wants mimetype as the first entry and uncompressed, so that programs can tell the
  // type from the first bytes of the file. Keep this call ahead of the others.
  zip.Add("mimetype", kMimeType, ZipPackage::Compression::Store);
  zip.Add("META-INF/manifest.xml", manifest);
  zip.Add("styles.xml", styles);
  zip.Add("content.xml", content);
  return zip.Close() ? "" : zip.Error();
}

}  // namespace frengine::exporting
