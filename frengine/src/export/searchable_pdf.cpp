#include "export/searchable_pdf.h"

#include "object.h"
#include "pix.h"
#include "text.h"

#include <hpdf.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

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

/** The page image in the document: its JPEG file as it is, else encoded. */
HPDF_Image PageImage(HPDF_Doc pdf, const ExportSource& source, PdfErrors& errors) {
  if (!source.pageFile.empty()) {
    const std::string bytes = FileBytes(source.pageFile);
    if (IsJpeg(bytes)) {
      HPDF_Image image = HPDF_LoadJpegImageFromMem(pdf, reinterpret_cast<const HPDF_BYTE*>(bytes.data()),
                                                   static_cast<HPDF_UINT>(bytes.size()));
      if (image != nullptr) return image;
      HPDF_ResetError(pdf);  // a JPEG libharu cannot take is encoded anew
      errors = PdfErrors{};
    }
  }
  Pix* page = source.page;
  LeptBytes encoded;
  if (pixGetDepth(page) == 1 || pixGetColormap(page) != nullptr || pixGetDepth(page) < 8) {
    if (pixWriteMemPng(&encoded.data, &encoded.size, page, 0) != 0) return nullptr;
    return HPDF_LoadPngImageFromMem(pdf, encoded.data, static_cast<HPDF_UINT>(encoded.size));
  }
  PixPtr plain(pixGetDepth(page) == 8 || pixGetDepth(page) == 32 ? pixClone(page) : pixConvertTo32(page));
  if (!plain) return nullptr;
  if (pixGetDepth(plain.get()) == 32) pixSetSpp(plain.get(), 3);
  if (pixWriteMemJpeg(&encoded.data, &encoded.size, plain.get(), kJpegQuality, 0) != 0) return nullptr;
  return HPDF_LoadJpegImageFromMem(pdf, encoded.data, static_cast<HPDF_UINT>(encoded.size));
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::wstring BaseName(const std::wstring& path) {
  const auto slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

/** The words of \p page as invisible text, each stretched over its box. */
void TextLayer(HPDF_Page pdfPage, HPDF_Font font, const layout::Page& page, double heightPt) {
  const double xScale = 72.0 / std::max(1, page.xResolution);
  const double yScale = 72.0 / std::max(1, page.yResolution);
  HPDF_Page_BeginText(pdfPage);
  HPDF_Page_SetTextRenderingMode(pdfPage, HPDF_INVISIBLE);
  for (const auto& block : page.blocks)
    for (const auto& paragraph : block.paragraphs)
      for (const auto& line : paragraph.lines) {
        const double size = std::max(1.0, line.box.Height() * yScale);
        HPDF_Page_SetFontAndSize(pdfPage, font, static_cast<HPDF_REAL>(size));
        const bool hasBaseline = line.baseline.x1 != line.baseline.x2 || line.baseline.y1 != 0;
        for (const auto& word : line.words) {
          if (word.text.empty() || word.box.Empty()) continue;
          const double natural = HPDF_Page_TextWidth(pdfPage, word.text.c_str());
          const double wanted = word.box.Width() * xScale;
          const double stretch = natural > 0 ? std::clamp(100.0 * wanted / natural, 1.0, 1000.0) : 100.0;
          HPDF_Page_SetHorizontalScalling(pdfPage, static_cast<HPDF_REAL>(stretch));
          const double baseY = hasBaseline ? line.baseline.YAt((word.box.left + word.box.right) / 2.0) : word.box.bottom;
          HPDF_Page_TextOut(pdfPage, static_cast<HPDF_REAL>(word.box.left * xScale),
                            static_cast<HPDF_REAL>(heightPt - baseY * yScale), word.text.c_str());
        }
      }
  HPDF_Page_EndText(pdfPage);
}

}  // namespace

HRESULT SearchablePdf(const ExportSource& source, std::string& bytes) {
  const std::wstring failure = L"Cannot make the PDF of \"" + source.imagePath + L"\"";
  PdfErrors errors;
  DocPtr pdf(HPDF_New(OnError, &errors));
  if (!pdf) return Fail(E_OUTOFMEMORY, failure);
  HPDF_SetCompressionMode(pdf.get(), HPDF_COMP_ALL);
  HPDF_UseUTFEncodings(pdf.get());
  HPDF_SetCurrentEncoder(pdf.get(), "UTF-8");
  const char* fontName = HPDF_LoadTTFontFromFile(pdf.get(), FRENGINE_PDF_FONT, HPDF_TRUE);
  HPDF_Font font = fontName != nullptr ? HPDF_GetFont(pdf.get(), fontName, "UTF-8") : nullptr;
  if (font == nullptr) return Fail(E_FAIL, failure + L": the font " + FromUtf8(FRENGINE_PDF_FONT) + L" cannot be used");
  const std::string title = ToUtf8(BaseName(source.imagePath));
  if (IsAscii(title)) HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_TITLE, title.c_str());
  HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_CREATOR, "FREngine");

  for (const auto& page : source.layout.pages) {
    const double widthPt = page.WidthPoints(), heightPt = page.HeightPoints();
    HPDF_Page pdfPage = HPDF_AddPage(pdf.get());
    if (pdfPage == nullptr) break;
    HPDF_Page_SetWidth(pdfPage, static_cast<HPDF_REAL>(widthPt));
    HPDF_Page_SetHeight(pdfPage, static_cast<HPDF_REAL>(heightPt));
    if (source.page != nullptr) {
      HPDF_Image image = PageImage(pdf.get(), source, errors);
      if (image == nullptr) return Fail(E_FAIL, failure + L": the page image cannot be embedded");
      HPDF_Page_DrawImage(pdfPage, image, 0, 0, static_cast<HPDF_REAL>(widthPt), static_cast<HPDF_REAL>(heightPt));
    }
    TextLayer(pdfPage, font, page, heightPt);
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
  return S_OK;
}

}  // namespace frengine::exporting
