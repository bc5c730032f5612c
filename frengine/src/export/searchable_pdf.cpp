#include "export/searchable_pdf.h"

#include "export/font_subset.h"
#include "export/source.h"
#include "export/page_extent.h"
#include "export/pdf_archive.h"

#include "object.h"
#include "pix.h"
#include "text.h"

#include <hpdf.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace frengine::exporting {
namespace {

// JPEG quality of a page that is not embedded as its file.
constexpr int kJpegQuality = 85;

/** Remembers libharu's first failure. */
struct PdfErrors {
  HPDF_STATUS first = HPDF_OK;
  HPDF_STATUS detail = 0;
};

void OnError(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
  auto* errors = static_cast<PdfErrors*>(data);
  if (errors->first == HPDF_OK) {
    errors->first = error;
    errors->detail = detail;
  }
}

struct DocDeleter {
  void operator()(HPDF_Doc doc) const { HPDF_Free(doc); }
};
using DocPtr = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocDeleter>;

struct LeptBytes {
  l_uint8* data = nullptr;
  std::size_t size = 0;
  ~LeptBytes() { lept_free(data); }
};

bool IsJpeg(const std::string& bytes) {
  return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

std::string FileBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

/** \p picture without loss: its packed rows, Flate-compressed in the PDF
 *  (CCITT Group 4 for black and white). */
HPDF_Image LosslessImage(HPDF_Doc pdf, Pix* picture) {
  PixPtr plain;
  if (pixGetDepth(picture) == 1 && pixGetColormap(picture) == nullptr) plain.reset(pixClone(picture));
  else if (pixGetColormap(picture) != nullptr) plain.reset(pixRemoveColormap(picture, REMOVE_CMAP_BASED_ON_SRC));
  else if (pixGetDepth(picture) == 32 || pixGetDepth(picture) == 8) plain.reset(pixClone(picture));
  else plain.reset(pixConvertTo8(picture, 0));
  if (!plain) return nullptr;
  if (pixGetDepth(plain.get()) != 1 && pixGetDepth(plain.get()) != 8 && pixGetDepth(plain.get()) != 32)
    plain.reset(pixConvertTo32(plain.get()));
  if (!plain) return nullptr;
  const int depth = pixGetDepth(plain.get());
  if (depth == 32) pixSetSpp(plain.get(), 3);
  LeptBytes raster;
  if (pixGetRasterData(plain.get(), &raster.data, &raster.size) != 0) return nullptr;
  const auto width = static_cast<HPDF_UINT>(pixGetWidth(plain.get()));
  const auto height = static_cast<HPDF_UINT>(pixGetHeight(plain.get()));
  if (depth == 1)  // Leptonica's 1 is black
    return HPDF_Image_LoadRaw1BitImageFromMem(pdf, raster.data, width, height, (width + 7) / 8, HPDF_TRUE, HPDF_TRUE);
  return HPDF_LoadRawImageFromMem(pdf, raster.data, width, height, depth == 8 ? HPDF_CS_DEVICE_GRAY : HPDF_CS_DEVICE_RGB,
                                  8);
}

/**
 * The picture in the document. A JPEG file, a photograph, is embedded as it
 * is (encoded anew as JPEG only when libharu cannot take it); any other
 * picture is kept without loss, as its file kept it.
 */
HPDF_Image PageImage(HPDF_Doc pdf, const ExportSource& source, PdfErrors& errors) {
  bool photograph = false;
  if (!source.pictureFile.empty()) {
    const std::string bytes = FileBytes(source.pictureFile);
    if (IsJpeg(bytes)) {
      photograph = true;
      HPDF_Image image = HPDF_LoadJpegImageFromMem(pdf, reinterpret_cast<const HPDF_BYTE*>(bytes.data()),
                                                   static_cast<HPDF_UINT>(bytes.size()));
      if (image != nullptr) return image;
      HPDF_ResetError(pdf);  // a JPEG libharu cannot take is encoded anew
      errors = PdfErrors{};
    }
  }
  Pix* picture = source.picture;
  if (!photograph || pixGetDepth(picture) < 8 || pixGetColormap(picture) != nullptr)
    return LosslessImage(pdf, picture);
  PixPtr plain(pixGetDepth(picture) == 8 || pixGetDepth(picture) == 32 ? pixClone(picture) : pixConvertTo32(picture));
  if (!plain) return nullptr;
  if (pixGetDepth(plain.get()) == 32) pixSetSpp(plain.get(), 3);
  LeptBytes encoded;
  if (pixWriteMemJpeg(&encoded.data, &encoded.size, plain.get(), kJpegQuality, 0) != 0) return nullptr;
  return HPDF_LoadJpegImageFromMem(pdf, encoded.data, static_cast<HPDF_UINT>(encoded.size));
}

/**
 * Draws \p image over the whole page, turned about the page's centre by
 * \p turn degrees clockwise as the page was straightened, so that it lies
 * under the words as the page they were read from did. What the turned
 * picture leaves of the page is white, as it was on the straightened page.
 */
void DrawPicture(HPDF_Page page, HPDF_Image image, double widthPt, double heightPt, float turn) {
  HPDF_Page_GSave(page);
  if (turn != 0) {
    // The page's y axis points up: a clockwise turn is a negative angle.
    const double angle = -static_cast<double>(turn) * 3.14159265358979323846 / 180.0;
    const auto c = static_cast<HPDF_REAL>(std::cos(angle)), s = static_cast<HPDF_REAL>(std::sin(angle));
    const auto cx = static_cast<HPDF_REAL>(widthPt / 2), cy = static_cast<HPDF_REAL>(heightPt / 2);
    HPDF_Page_Concat(page, 1, 0, 0, 1, cx, cy);
    HPDF_Page_Concat(page, c, s, -s, c, 0, 0);
    HPDF_Page_Concat(page, 1, 0, 0, 1, -cx, -cy);
  }
  HPDF_Page_DrawImage(page, image, 0, 0, static_cast<HPDF_REAL>(widthPt), static_cast<HPDF_REAL>(heightPt));
  HPDF_Page_GRestore(page);
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::wstring BaseName(const std::wstring& path) {
  const auto slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

/** True when \p text holds Chinese, Japanese or Korean characters (from U+2E80 on). */
bool IsEastAsian(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Three-byte sequences from E2 BA 80 (U+2E80) up, and four-byte ones.
    if (lead >= 0xF0) return true;
    if (lead >= 0xE3 || (lead == 0xE2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xBA))
      return true;
  }
  return false;
}

/** The fonts of the text layer: a general one, and one for East Asian
 *  scripts (the general one when there is none). */
struct Fonts {
  HPDF_Font general = nullptr;
  HPDF_Font eastAsian = nullptr;
  HPDF_Font For(const std::string& text) const { return IsEastAsian(text) ? eastAsian : general; }
};

HPDF_Font LoadFont(HPDF_Doc pdf, const char* file) {
  const char* name = HPDF_LoadTTFontFromFile(pdf, file, HPDF_TRUE);
  return name != nullptr ? HPDF_GetFont(pdf, name, "UTF-8") : nullptr;
}

/**
 * The font of \p file cut down to \p characters, loaded from \p held (which
 * must outlive the document), or the whole font where it cannot be cut
 * down: a PDF then holds some kilobytes of font instead of a large part of
 * the font's 700.
 */
HPDF_Font LoadSubsetFont(HPDF_Doc pdf, const char* file, const std::u32string& characters,
                         std::unique_ptr<FontFile>& held) {
  held = std::make_unique<FontFile>(SubsetFont(file, characters));
  if (!held->Path().empty())
    if (HPDF_Font font = LoadFont(pdf, held->Path().c_str())) return font;
  HPDF_ResetError(pdf);
  return LoadFont(pdf, file);
}

/** The words of \p page as invisible text, each stretched over its box. */
void TextLayer(HPDF_Page pdfPage, const Fonts& fonts, const layout::Page& page, double heightPt) {
  const PageExtent extent = FitPage(page, kPdfMaxInches);
  const double xScale = extent.xScale > 0 ? 72.0 * extent.xScale : 72.0;
  const double yScale = extent.yScale > 0 ? 72.0 * extent.yScale : 72.0;
  HPDF_Page_BeginText(pdfPage);
  HPDF_Page_SetTextRenderingMode(pdfPage, HPDF_INVISIBLE);
  for (const auto& block : page.blocks)
    for (const auto& paragraph : block.paragraphs)
      for (const auto& line : paragraph.lines) {
        // libharu takes sizes up to 300 points.
        const double size = std::clamp(line.box.Height() * yScale, 1.0, 300.0);
        const bool hasBaseline = line.baseline.x1 != line.baseline.x2 || line.baseline.y1 != 0;
        for (const auto& word : line.words) {
          if (word.text.empty() || word.box.Empty()) continue;
          HPDF_Page_SetFontAndSize(pdfPage, fonts.For(word.text), static_cast<HPDF_REAL>(size));
          const double natural = HPDF_Page_TextWidth(pdfPage, word.text.c_str());
          const double wanted = word.box.Width() * xScale;
          const double stretch = natural > 0 ? std::clamp(100.0 * wanted / natural, 10.0, 300.0) : 100.0;
          HPDF_Page_SetHorizontalScalling(pdfPage, static_cast<HPDF_REAL>(stretch));
          const double baseY = hasBaseline ? line.baseline.YAt((word.box.left + word.box.right) / 2.0) : word.box.bottom;
          HPDF_Page_TextOut(pdfPage, static_cast<HPDF_REAL>(word.box.left * xScale),
                            static_cast<HPDF_REAL>(heightPt - baseY * yScale), word.text.c_str());
        }
      }
  HPDF_Page_EndText(pdfPage);
}

/** A ToUnicode map for two-byte codes that are the characters' own UTF-16
 *  code units, as libharu's UTF-8 encoder writes them. */
std::string IdentityToUnicode() {
  std::string map =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // A range may not cross a change of the first byte: one per first byte,
  // at most 100 to a section.
  for (int first = 0; first < 256; first += 100) {
    const int count = std::min(100, 256 - first);
    map += std::to_string(count) + " beginbfrange\n";
    for (int high = first; high < first + count; ++high) {
      char line[64];
      const unsigned byte = static_cast<unsigned>(high) & 0xFFu;
      std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", byte, byte, byte);
      map += line;
    }
    map += "endbfrange\n";
  }
  return map + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

/** The cap height of the font of \p file in thousandths of the em (from its
 *  OS/2 table), with its PostScript name; 0 when it has none. */
std::pair<std::string, long> CapHeight(const char* file) {
  FT_Library library = nullptr;
  if (file[0] == '\0' || FT_Init_FreeType(&library) != 0) return {"", 0};
  std::pair<std::string, long> result{"", 0};
  FT_Face face = nullptr;
  if (FT_New_Face(library, file, 0, &face) == 0) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const char* name = FT_Get_Postscript_Name(face);
    if (os2 != nullptr && os2->version >= 2 && face->units_per_EM > 0 && name != nullptr)
      result = {name, std::lround(os2->sCapHeight * 1000.0 / face->units_per_EM)};
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return result;
}

/**
 * Mends what libharu writes amiss, by an incremental update, as the PDF
 * format provides for changes: it writes the ToUnicode map of a UTF-8 font
 * as an encoding map (a cidrange), which readers reject with a warning, and
 * leaves out the CapHeight that every font descriptor must have. Leaves
 * \p pdf as it is when it is not laid out as expected.
 */
void MendFonts(std::string& pdf) {
  const auto startxref = pdf.rfind("startxref");
  const auto trailer = pdf.rfind("trailer");
  if (startxref == std::string::npos || trailer == std::string::npos || trailer > startxref) return;
  // Objects replaced, with their new bodies.
  std::vector<std::pair<unsigned long, std::string>> objects;
  const std::string map = IdentityToUnicode();
  for (auto use = pdf.find("/ToUnicode "); use != std::string::npos && use < trailer;
       use = pdf.find("/ToUnicode ", use + 1)) {
    unsigned long object = 0;
    if (std::sscanf(pdf.c_str() + use, "/ToUnicode %lu 0 R", &object) == 1 &&
        std::none_of(objects.begin(), objects.end(), [&](const auto& o) { return o.first == object; }))
      // The line end before "endstream" is no part of the data.
      objects.emplace_back(object, "<<\n/Length " + std::to_string(map.size()) + "\n>>\nstream\n" + map +
                                       "\nendstream");
  }
  const std::pair<std::string, long> capHeights[] = {CapHeight(FRENGINE_PDF_FONT), CapHeight(FRENGINE_PDF_CJK_FONT)};
  for (auto at = pdf.find("/Type /FontDescriptor"); at != std::string::npos && at < trailer;
       at = pdf.find("/Type /FontDescriptor", at + 1)) {
    const auto open = pdf.rfind(" 0 obj", at);
    const auto close = pdf.find(">>", at);
    if (open == std::string::npos || close == std::string::npos) continue;
    auto number = open;
    while (number > 0 && std::isdigit(static_cast<unsigned char>(pdf[number - 1]))) --number;
    const unsigned long object = std::strtoul(pdf.c_str() + number, nullptr, 10);
    const auto dictionary = pdf.find("<<", open);
    if (dictionary == std::string::npos || dictionary > at) continue;
    std::string body = pdf.substr(dictionary, close - dictionary);
    if (body.find("/CapHeight") != std::string::npos) continue;
    long height = 0;
    const auto name = body.find("/FontName /");
    for (const auto& [font, value] : capHeights)
      if (name != std::string::npos && !font.empty() && body.find(font, name) != std::string::npos) height = value;
    if (height <= 0) {  // the ascent, as near as a descriptor says
      const auto ascent = body.find("/Ascent ");
      height = ascent != std::string::npos ? std::strtol(body.c_str() + ascent + 8, nullptr, 10) : 700;
    }
    objects.emplace_back(object, body + "/CapHeight " + std::to_string(height) + "\n>>");
  }
  unsigned long previous = 0;
  if (objects.empty() || std::sscanf(pdf.c_str() + startxref, "startxref %lu", &previous) != 1) return;
  const auto open = pdf.find("<<", trailer);
  const auto close = pdf.rfind(">>", startxref);
  if (open == std::string::npos || close == std::string::npos || close < open) return;
  const std::string dictionary = pdf.substr(open + 2, close - open - 2);
  if (dictionary.find("/Prev") != std::string::npos) return;

  if (pdf.back() != '\n') pdf += '\n';
  std::vector<std::size_t> offsets;
  for (const auto& [object, body] : objects) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(object) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t xrefAt = pdf.size();
  pdf += "xref\n";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    char entry[48];
    std::snprintf(entry, sizeof entry, "%010lu 00000 n \n", static_cast<unsigned long>(offsets[i]));
    pdf += std::to_string(objects[i].first) + " 1\n" + entry;
  }
  pdf += "trailer\n<<" + dictionary + "/Prev " + std::to_string(previous) + "\n>>\nstartxref\n" +
         std::to_string(xrefAt) + "\n%%EOF\n";
}

}  // namespace

HRESULT SearchablePdf(const ExportSource& source, std::string& bytes) {
  const std::wstring failure = L"Cannot make the PDF of \"" + source.imagePath + L"\"";
  // The fonts' files outlive the document that loads them.
  std::unique_ptr<FontFile> generalFile, eastAsianFile;
  const std::u32string characters = DocumentCharacters(source.layout);
  PdfErrors errors;
  DocPtr pdf(HPDF_New(OnError, &errors));
  if (!pdf) return Fail(E_OUTOFMEMORY, failure);
  HPDF_SetCompressionMode(pdf.get(), HPDF_COMP_ALL);
  HPDF_UseUTFEncodings(pdf.get());
  HPDF_SetCurrentEncoder(pdf.get(), "UTF-8");
  Fonts fonts;
  fonts.general = LoadSubsetFont(pdf.get(), FRENGINE_PDF_FONT, characters, generalFile);
  if (fonts.general == nullptr)
    return Fail(E_FAIL, failure + L": the font " + FromUtf8(FRENGINE_PDF_FONT) + L" cannot be used");
  fonts.eastAsian = fonts.general;
  bool eastAsian = false;
  for (const auto& page : source.layout.pages)
    for (const auto& block : page.blocks)
      for (const auto& paragraph : block.paragraphs)
        for (const auto& line : paragraph.lines) eastAsian = eastAsian || IsEastAsian(line.text.empty() ? layout::LineText(line) : line.text);
  if (eastAsian && FRENGINE_PDF_CJK_FONT[0] != '\0') {
    // Its glyphs give the characters their true widths for readers that
    // lay text out; a font that does not load leaves the general one.
    if (HPDF_Font font = LoadSubsetFont(pdf.get(), FRENGINE_PDF_CJK_FONT, characters, eastAsianFile))
      fonts.eastAsian = font;
    else {
      HPDF_ResetError(pdf.get());
      errors = PdfErrors{};
    }
  }
  const std::string title = ToUtf8(BaseName(source.imagePath));
  if (IsAscii(title)) HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_TITLE, title.c_str());
  HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_CREATOR, "FREngine");
  const bool archival = ArchivalPdfRequested();
  if (archival && !MakeArchival(pdf.get()))
    return Fail(E_FAIL, failure + L": the sRGB profile " + FromUtf8(FRENGINE_SRGB_PROFILE) +
                            L" for PDF/A cannot be used");

  for (const auto& page : source.layout.pages) {
    const PageExtent extent = FitPage(page, kPdfMaxInches);
    const double widthPt = extent.width > 0 ? 72.0 * extent.width : page.WidthPoints();
    const double heightPt = extent.height > 0 ? 72.0 * extent.height : page.HeightPoints();
    HPDF_Page pdfPage = HPDF_AddPage(pdf.get());
    if (pdfPage == nullptr) break;
    HPDF_Page_SetWidth(pdfPage, static_cast<HPDF_REAL>(widthPt));
    HPDF_Page_SetHeight(pdfPage, static_cast<HPDF_REAL>(heightPt));
    if (source.picture != nullptr) {
      HPDF_Image image = PageImage(pdf.get(), source, errors);
      if (image == nullptr) return Fail(E_FAIL, failure + L": the page image cannot be embedded");
      DrawPicture(pdfPage, image, widthPt, heightPt, source.turn);
    }
    TextLayer(pdfPage, fonts, page, heightPt);
  }
  if (errors.first == HPDF_OK) HPDF_SaveToStream(pdf.get());
  if (errors.first != HPDF_OK) {
    char code[48];
    std::snprintf(code, sizeof code, ": libharu error 0x%04X (%u)", static_cast<unsigned>(errors.first),
                  static_cast<unsigned>(errors.detail));
    return Fail(E_FAIL, failure + FromUtf8(code));
  }
  bytes.resize(HPDF_GetStreamSize(pdf.get()));
  HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
  HPDF_ReadFromStream(pdf.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
  bytes.resize(size);
  if (bytes.empty()) return Fail(E_FAIL, failure);
  MendFonts(bytes);
  if (archival && !MarkPart2(bytes)) return Fail(E_FAIL, failure + L": no PDF/A metadata was written");
  return S_OK;
}

}  // namespace frengine::exporting
