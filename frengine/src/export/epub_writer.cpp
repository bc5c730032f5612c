// Format 12: EPUB 3: one XHTML document per page, the language from the
// recognition languages, a navigation document listing the pages.
#include "export/paragraph_flow.h"
#include "export/writers.h"
#include "export/xhtml_paragraphs.h"
#include "export/xml_output.h"
#include "export/zip_package.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace frengine::exporting {
namespace {

constexpr const char* kXhtml = "http://www.w3.org/1999/xhtml";
constexpr const char* kOps = "http://www.idpf.org/2007/ops";

// Turns an index from 0 into a name from 1: index 0 gives page-1.xhtml. The manifest, the
// navigation links and the package entries all take their names from here, so they stay in step.
std::string PageName(std::size_t index) { return "page-" + std::to_string(index + 1) + ".xhtml"; }

std::string Container() {
  XmlOutput xml;
  xml.Start("container");
  xml.Attribute("version", "1.0");
  xml.Attribute("xmlns", "urn:oasis:names:tc:opendocument:xmlns:container");
  xml.Start("rootfiles");
  xml.Start("rootfile");
  // Readers find the book through this path, so it must equal the entry name WriteEpub() gives to
  // the result of Package().
  xml.Attribute("full-path", "EPUB/package.opf");
  xml.Attribute("media-type", "application/oebps-package+xml");
  std::string out;
  return xml.Finish(out) ? out : "";
}

// Leaves html and body open: the caller writes its content into the body, and Finish() closes the
// rest.
void XhtmlStart(XmlOutput& xml, const std::string& language, const std::string& title) {
  xml.Doctype("html");
  xml.Start("html");
  xml.Attribute("xmlns", kXhtml);
  xml.Attribute("xmlns:epub", kOps);
  xml.Attribute("lang", language);
  xml.Attribute("xml:lang", language);
  xml.Start("head");
  xml.Start("meta");
  xml.Attribute("charset", "utf-8");
  xml.End();
  xml.Element("title", title);
  xml.End();
  xml.Start("body");
}

// Takes two languages: language is the tag written into the markup, while words goes to
// XhtmlParagraphs() for working out the paragraph flow.
std::string PageDocument(const layout::Page& page, const std::string& language, const std::string& words,
                         const std::string& title) {
  XmlOutput xml;
  XhtmlStart(xml, language, title);
  XhtmlParagraphs(xml, page, words);
  std::string out;
  return xml.Finish(out) ? out : "";
}

std::string Navigation(std::size_t pages, const std::string& language, const std::string& title) {
  XmlOutput xml;
  XhtmlStart(xml, language, title);
  xml.Start("nav");
  xml.Attribute("epub:type", "toc");
  xml.Attribute("id", "toc");
  xml.Element("h1", title);
  xml.Start("ol");
  for (std::size_t i = 0; i < pages; ++i) {
    xml.Start("li");
    xml.Start("a");
    // The link is relative to nav.xhtml, which lies in the same EPUB folder as the pages, so the
    // bare name is enough.
    xml.Attribute("href", PageName(i));
    xml.Text("Page " + std::to_string(i + 1));
    xml.End();
    xml.End();
  }
  std::string out;
  return xml.Finish(out) ? out : "";
}

std::string Package(const Source& source, std::size_t pages, const std::string& title) {
  XmlOutput xml;
  xml.Start("package");
  xml.Attribute("xmlns", "http://www.idpf.org/2007/opf");
  xml.Attribute("version", "3.0");
  // Must equal the id of the dc:identifier element below, which holds the book's identifier.
  xml.Attribute("unique-identifier", "book-id");
  xml.Attribute("xml:lang", LanguageTag(source.layout));
  xml.Start("metadata");
  xml.Attribute("xmlns:dc", "http://purl.org/dc/elements/1.1/");
  xml.Start("dc:identifier");
  xml.Attribute("id", "book-id");
  // A new UUID is made on each call, so exporting the same source twice gives two different
  // identifiers.
  xml.Text("urn:uuid:" + NewUuid());
  xml.End();
  xml.Element("dc:title", title);
  for (const std::string& tag : LanguageTags(source.layout)) xml.Element("dc:language", tag);
  xml.Start("meta");
  // EPUB 3 requires this property, with the time in UTC.
  xml.Attribute("property", "dcterms:modified");
  xml.Text(UtcTimestamp());
  xml.End();
  xml.End();
  xml.Start("manifest");
  xml.Start("item");
  xml.Attribute("id", "nav");
  xml.Attribute("href", "nav.xhtml");
  xml.Attribute("media-type", "application/xhtml+xml");
  // Marks this item as the navigation document; EPUB 3 wants exactly one such item in the
  // manifest.
  xml.Attribute("properties", "nav");
  xml.End();
  for (std::size_t i = 0; i < pages; ++i) {
    xml.Start("item");
    xml.Attribute("id", "page-" + std::to_string(i + 1));
    xml.Attribute("href", PageName(i));
    xml.Attribute("media-type", "application/xhtml+xml");
    xml.End();
  }
  xml.End();
  xml.Start("spine");
  // The spine sets the reading order. Each idref must match an item id from the manifest loop
  // above; the navigation document is not listed, so reading starts at the first page.
  for (std::size_t i = 0; i < pages; ++i) {
    xml.Start("itemref");
    xml.Attribute("idref", "page-" + std::to_string(i + 1));
    xml.End();
  }
  std::string out;
  return xml.Finish(out) ? out : "";
}

}  // namespace

std::string WriteEpub(const Source& source, const std::string& file) {
  const std::string language = LanguageTag(source.layout);
  const std::string title = source.title.empty() ? "Recognised document" : source.title;
  // A book has at least one document: a blank page gives an empty one.
  const std::size_t pages = std::max<std::size_t>(1, source.layout.pages.size());
  // Names and finished texts are collected first, so that one loop can check them all before the
  // package is opened.
  std::vector<std::pair<std::string, std::string>> parts{
      {"META-INF/container.xml", Container()},
      {"EPUB/package.opf", Package(source, pages, title)},
      {"EPUB/nav.xhtml", Navigation(pages, language, title)},
  };
  // The index passes the end of the pages only when the source has none: pages is then 1, and an
  // empty Page gives page-1.xhtml without paragraphs.
  for (std::size_t i = 0; i < pages; ++i)
    parts.emplace_back("EPUB/" + PageName(i), PageDocument(i < source.layout.pages.size() ? source.layout.pages[i]
                                                                                         : layout::Page{},
                                                           language, FlowLanguage(source.layout), title));
  // A single part that could not be finished stops the export, as the manifest and the container
  // would otherwise name something unusable.
  for (const auto& part : parts)
    if (part.second.empty()) return "the XML writer failed";
  ZipPackage zip(file);
  zip.Add("mimetype", "application/epub+zip", ZipPackage::Compression::Store);  // first and stored, as readers look for it
  for (auto& part : parts) zip.Add(part.first, std::move(part.second));
  return zip.Close() ? "" : zip.Error();
}

}  // namespace frengine::exporting
