// Format 14: an OpenDocument text: one paragraph per recognised paragraph
// with its font size, the page size from the image's size and resolution.
#include "export/page_extent.h"
#include "export/writers.h"
#include "export/xml_output.h"
#include "export/zip_package.h"

#include <map>
#include <string>
#include <utility>

namespace frengine::exporting {
namespace {

constexpr const char* kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* kStyle = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
constexpr const char* kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr const char* kFo = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
constexpr const char* kManifest = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
constexpr const char* kMimeType = "application/vnd.oasis.opendocument.text";

void Namespaces(XmlOutput& xml) {
  xml.Attribute("xmlns:office", kOffice);
  xml.Attribute("xmlns:style", kStyle);
  xml.Attribute("xmlns:text", kText);
  xml.Attribute("xmlns:fo", kFo);
  xml.Attribute("office:version", "1.2");
}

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


std::string Styles(const layout::Document& document) {
  XmlOutput xml;
  xml.Start("office:document-styles");
  Namespaces(xml);
  xml.Start("office:automatic-styles");
  xml.Start("style:page-layout");
  xml.Attribute("style:name", "PageSize");
  xml.Start("style:page-layout-properties");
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
  xml.Attribute("style:name", "Standard");
  xml.Attribute("style:page-layout-name", "PageSize");
  xml.End();
  xml.End();
  std::string out;
  return xml.Finish(out) ? out : "";
}

/** The paragraph style name of each font size, in half points. */
using SizeStyles = std::map<long, std::string>;

std::string Content(const layout::Document& document) {
  SizeStyles styles;
  for (const layout::Page& page : document.pages)
    for (const layout::Paragraph* paragraph : Paragraphs(page)) {
      const long halfPoints = static_cast<long>(ParagraphFontSize(*paragraph) * 2 + 0.5f);
      std::string name = "P";
      name += std::to_string(styles.size() + 1);
      styles.emplace(halfPoints, std::move(name));
    }
  XmlOutput xml;
  xml.Start("office:document-content");
  Namespaces(xml);
  xml.Start("office:automatic-styles");
  for (const auto& [halfPoints, name] : styles) {
    xml.Start("style:style");
    xml.Attribute("style:name", name);
    xml.Attribute("style:family", "paragraph");
    xml.Start("style:text-properties");
    xml.Attribute("fo:font-size", Number(halfPoints / 2.0, 1) + "pt");
    xml.End();
    xml.End();
  }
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
  for (const layout::Page& page : document.pages) {
    if (!firstPage) {
      xml.Start("text:p");
      xml.Attribute("text:style-name", "PageBreak");
      xml.End();
    }
    firstPage = false;
    for (const layout::Paragraph* paragraph : Paragraphs(page)) {
      xml.Start("text:p");
      xml.Attribute("text:style-name", styles[static_cast<long>(ParagraphFontSize(*paragraph) * 2 + 0.5f)]);
      bool first = true;
      for (const layout::Line& line : paragraph->lines) {
        const std::string text = layout::LineText(line);
        if (text.empty()) continue;
        if (!first) {
          xml.Start("text:line-break");
          xml.End();
        }
        first = false;
        xml.Text(text);
      }
      xml.End();
    }
  }
  std::string out;
  return xml.Finish(out) ? out : "";
}

}  // namespace

std::string WriteOdt(const Source& source, const std::string& file) {
  const std::string manifest = Manifest(), styles = Styles(source.layout), content = Content(source.layout);
  if (manifest.empty() || styles.empty() || content.empty()) return "the XML writer failed";
  ZipPackage zip(file);
  zip.Add("mimetype", kMimeType, ZipPackage::Compression::Store);
  zip.Add("META-INF/manifest.xml", manifest);
  zip.Add("styles.xml", styles);
  zip.Add("content.xml", content);
  return zip.Close() ? "" : zip.Error();
}

}  // namespace frengine::exporting
