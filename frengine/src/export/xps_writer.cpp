// Format 15: an XPS fixed document, like the searchable PDF: each page is
// the page image with the recognised words over it as glyphs in the
// embedded DejaVu Sans font (cut down to the characters used, obfuscated as
// XPS asks of embedded fonts), painted almost transparent so that the image
// shows and the text can be searched and copied.
#include "export/font_subset.h"
#include "export/ooxml_parts.h"
#include "export/page_picture.h"
#include "export/writers.h"
#include "export/xml_output.h"
#include "export/zip_package.h"
#include "pix.h"

#include <openssl/sha.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <array>
#include <cstdio>

#ifndef FRENGINE_XPS_FONT
#define FRENGINE_XPS_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif

namespace frengine::exporting {
namespace {

constexpr const char* kXps = "http://schemas.microsoft.com/xps/2005/06";
constexpr const char* kObfuscatedFontType = "application/vnd.ms-package.obfuscated-opentype";
// Alpha 1 of 255: invisible over the image, yet drawn, so that every
// reader keeps the text.
constexpr const char* kGlyphFill = "#01000000";

/** XPS units: 1/96 inch. */
double Units(double pixels, int resolution) { return resolution > 0 ? pixels * 96.0 / resolution : pixels; }

/** A Glyphs element's UnicodeString: one starting with "{" is escaped. */
std::string GlyphText(const std::string& text) { return !text.empty() && text[0] == '{' ? "{}" + text : text; }

/** The embedded font's glyphs and their advances, through FreeType. */
class FontMetrics {
 public:
  explicit FontMetrics(const std::string& font) {
    if (FT_Init_FreeType(&library_) != 0) return;
    if (FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(font.data()), static_cast<FT_Long>(font.size()),
                           0, &face_) != 0)
      face_ = nullptr;
  }
  ~FontMetrics() {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  FontMetrics(const FontMetrics&) = delete;
  FontMetrics& operator=(const FontMetrics&) = delete;
  bool Valid() const { return face_ != nullptr && face_->units_per_EM > 0; }

  /** The glyph of \p c and its advance in ems. */
  std::pair<unsigned, double> Glyph(char32_t c) const {
    const FT_UInt glyph = FT_Get_Char_Index(face_, c);
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
    return {glyph, static_cast<double>(advance) / face_->units_per_EM};
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

/**
 * The Indices of \p word's glyphs: each glyph with its advance in hundredths
 * of the em, widened or narrowed alike so that the word fills its box in the
 * image; the blank after it keeps its own width.
 */
std::string Advances(const FontMetrics& font, const layout::Word& word, double emSize, int resolution) {
  std::vector<std::pair<unsigned, double>> glyphs;
  double natural = 0;
  for (char32_t c : CodePoints(word.text)) {
    glyphs.push_back(font.Glyph(c));
    natural += glyphs.back().second;
    // A character beyond the basic plane is two code units, one glyph.
    if (c >= 0x10000) glyphs.emplace_back(glyphs.back().first, 0.0);
  }
  if (glyphs.empty() || natural <= 0 || emSize <= 0) return "";
  const double scale = std::clamp(Units(word.box.Width(), resolution) / (natural * emSize), 0.25, 4.0);
  std::string indices;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    indices += i == 0 ? "" : ";";
    indices += std::to_string(glyphs[i].first);
    indices += ",";
    indices += Number(glyphs[i].second * scale * 100, 2);
  }
  const auto blank = font.Glyph(U' ');
  return indices + ";" + std::to_string(blank.first) + "," + Number(blank.second * 100, 2);
}

/** The GUID of \p uuid ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx") as XPS
 *  keys a font with it: the first three fields' bytes from the last to the
 *  first (as a GUID is stored), the rest in order. */
std::array<unsigned char, 16> GuidKey(const std::string& uuid) {
  static constexpr int kAt[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  std::array<unsigned char, 16> key{};
  for (int i = 0; i < 16; ++i) {
    unsigned value = 0;
    std::sscanf(uuid.c_str() + kAt[i], "%2x", &value);
    key[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value);
  }
  return key;
}

/**
 * The GUID that names the font part: made from the font's bytes (SHA-256,
 * marked as a name-based UUID), so the same document gives the same
 * package, as every other format does.
 */
std::string FontGuid(const std::string& font) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(font.data()), font.size(), digest);
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  std::string guid;
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) guid += '-';
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    guid += hex;
  }
  return guid;
}

/** \p font obfuscated for the part named with \p uuid: its first 32 bytes
 *  XORed with the GUID's bytes, the last first. */
void Obfuscate(std::string& font, const std::string& uuid) {
  const std::array<unsigned char, 16> key = GuidKey(uuid);
  for (std::size_t i = 0; i < 32 && i < font.size(); ++i)
    font[i] = static_cast<char>(static_cast<unsigned char>(font[i]) ^ key[15 - i % 16]);
}

std::string PageContent(const FontMetrics& font, const std::string& fontPart, const layout::Page& page,
                        const std::string& image, const std::string& language) {
  const double width = Units(page.width, page.xResolution), height = Units(page.height, page.yResolution);
  XmlOutput xml;
  xml.Start("FixedPage");
  xml.Attribute("xmlns", kXps);
  xml.Attribute("xml:lang", language);
  xml.Attribute("Width", width, 2);
  xml.Attribute("Height", height, 2);
  if (!image.empty()) {
    const std::string size = Number(width, 2) + "," + Number(height, 2);
    xml.Start("Path");
    xml.Attribute("Data", "M 0,0 L " + Number(width, 2) + ",0 " + size + " 0," + Number(height, 2) + " Z");
    xml.Start("Path.Fill");
    xml.Start("ImageBrush");
    xml.Attribute("ImageSource", "/" + image);
    xml.Attribute("Viewbox", "0,0," + Number(width, 2) + "," + Number(height, 2));
    xml.Attribute("ViewboxUnits", "Absolute");
    xml.Attribute("Viewport", "0,0," + size);
    xml.Attribute("ViewportUnits", "Absolute");
    xml.End();
    xml.End();
    xml.End();
  }
  for (const layout::Block& block : page.blocks)
    for (const layout::Paragraph& paragraph : block.paragraphs)
      for (const layout::Line& line : paragraph.lines) {
        const double size = (line.fontSize > 0 ? line.fontSize : 11) * 96.0 / 72.0;
        for (const layout::Word& word : line.words) {
          xml.Start("Glyphs");
          xml.Attribute("FontUri", "/" + fontPart);
          xml.Attribute("FontRenderingEmSize", size, 2);
          xml.Attribute("OriginX", Units(word.box.left, page.xResolution), 2);
          xml.Attribute("OriginY", Units(line.baseline.YAt(word.box.left), page.yResolution), 2);
          xml.Attribute("Fill", kGlyphFill);
          // The blank after each word keeps the words apart in extracted
          // text; the glyphs are fitted to the word's box, so that the text
          // lies over the word in the image.
          xml.Attribute("UnicodeString", GlyphText(word.text + " "));
          if (const std::string indices = Advances(font, word, size, page.xResolution); !indices.empty())
            xml.Attribute("Indices", indices);
          xml.End();
        }
      }
  std::string out;
  return xml.Finish(out) ? out : "";
}

}  // namespace

std::string WriteXps(const Source& source, const std::string& file) {
  // The glyphs of the document's characters only; their numbers and
  // advances are read from the cut-down font itself.
  std::string font = SubsetFont(FRENGINE_XPS_FONT, DocumentCharacters(source.layout));
  if (font.empty()) return std::string("cannot read the font ") + FRENGINE_XPS_FONT;
  const FontMetrics metrics(font);
  if (!metrics.Valid()) return std::string("cannot read the font ") + FRENGINE_XPS_FONT;
  const std::string uuid = FontGuid(font);
  const std::string fontPart = "Resources/Fonts/" + uuid + ".odttf";
  const std::string language = LanguageTag(source.layout);
  const std::vector<layout::Page> blank(source.layout.pages.empty() ? 1 : 0, layout::Page{816, 1056, 96, 96, {}});
  const std::vector<layout::Page>& pages = source.layout.pages.empty() ? blank : source.layout.pages;
  std::vector<std::pair<std::string, std::string>> parts;
  XmlOutput document;
  document.Start("FixedDocument");
  document.Attribute("xmlns", kXps);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    std::string image, picture, type;
    Pix* pix = i < source.images.size() ? source.images[i] : nullptr;
    if (pix != nullptr) {
      if (!EncodePage(pix, picture, type)) return "cannot encode the page image";
      image = "Resources/page" + number + "." + type;
    }
    const std::string pagePart = "Documents/1/Pages/" + number + ".fpage";
    document.Start("PageContent");
    document.Attribute("Source", "/" + pagePart);
    document.End();
    parts.emplace_back(pagePart, PageContent(metrics, fontPart, pages[i], image, language));
    std::vector<Relationship> resources{
        {"font", "http://schemas.microsoft.com/xps/2005/06/required-resource", "/" + fontPart}};
    if (!image.empty()) {
      resources.push_back({"image", "http://schemas.microsoft.com/xps/2005/06/required-resource", "/" + image});
      parts.emplace_back(image, std::move(picture));
    }
    parts.emplace_back("Documents/1/Pages/_rels/" + number + ".fpage.rels", RelationshipsPart(resources));
  }
  std::string fixedDocument;
  if (!document.Finish(fixedDocument)) return "the XML writer failed";
  parts.emplace_back("Documents/1/FixedDocument.fdoc", std::move(fixedDocument));

  XmlOutput sequence;
  sequence.Start("FixedDocumentSequence");
  sequence.Attribute("xmlns", kXps);
  sequence.Start("DocumentReference");
  sequence.Attribute("Source", "/Documents/1/FixedDocument.fdoc");
  std::string fixedSequence;
  if (!sequence.Finish(fixedSequence)) return "the XML writer failed";
  parts.emplace_back("FixedDocumentSequence.fdseq", std::move(fixedSequence));
  parts.emplace_back("_rels/.rels", RelationshipsPart({{"sequence",
                                                        "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation",
                                                        "/FixedDocumentSequence.fdseq"}}));
  const std::string types =
      ContentTypesPart({{"rels", kRelationshipsType},
                        {"fdseq", "application/vnd.ms-package.xps-fixeddocumentsequence+xml"},
                        {"fdoc", "application/vnd.ms-package.xps-fixeddocument+xml"},
                        {"fpage", "application/vnd.ms-package.xps-fixedpage+xml"},
                        {"odttf", kObfuscatedFontType},
                        {"jpeg", "image/jpeg"},
                        {"png", "image/png"}},
                       {});
  for (const auto& part : parts)
    if (part.second.empty()) return "the XML writer failed";
  if (types.empty()) return "the XML writer failed";
  ZipPackage zip(file);
  zip.Add("[Content_Types].xml", types);
  Obfuscate(font, uuid);
  zip.Add(fontPart, std::move(font), ZipPackage::Compression::Deflate);
  for (auto& part : parts) zip.Add(part.first, std::move(part.second),
            part.first.rfind("Resources/", 0) == 0 ? ZipPackage::Compression::Store : ZipPackage::Compression::Deflate);
  return zip.Close() ? "" : zip.Error();
}

}  // namespace frengine::exporting
