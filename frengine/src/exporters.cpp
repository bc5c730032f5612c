#include "exporters.h"

#include "export/layout_text.h"
#include "export/page_picture.h"
#include "export/result_file.h"
#include "export/searchable_pdf.h"
#include "export/writers.h"
#include "object.h"
#include "text.h"

namespace frengine {
namespace {

std::wstring BaseName(const std::wstring& path) {
  const auto slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

/** True for the formats that give word boxes in pixels and name the image
 *  they are in, without showing it: the XML and ALTO. */
bool NamesItsImage(int format) { return format == FEF_XML || format == FEF_ALTO; }

/**
 * The pictures a result of \p source names, to write beside \p path: where
 * the page was straightened or cut out of the photograph, its boxes are in
 * that page, not in the image file, so the page goes with the result as
 * "RESULT.page.png" ("RESULT.page-N.png" for page N of several; ".jpg" for
 * a photograph). Their names go into \p names, one per page; none when the
 * boxes are in the image file's own pixels.
 */
HRESULT PagePictures(const ExportSource& source, const std::wstring& path, std::vector<exporting::Companion>& pictures,
                     std::vector<std::string>& names) {
  if (source.turn == 0 && !source.cleaned) return S_OK;
  const std::size_t pages = source.layout.pages.size();
  const std::string stem = exporting::NameStem(ToUtf8(BaseName(path)));
  for (std::size_t i = 0; i < pages; ++i) {
    std::string bytes, type;
    // A document of this engine is one image: every page is read from it.
    if (!exporting::EncodePage(source.page, bytes, type))
      return Fail(E_OUTOFMEMORY, L"Cannot prepare the image \"" + source.imagePath +
                                     L"\": the page's picture cannot be encoded to write beside the result");
    const std::string suffix =
        (pages == 1 ? std::string(".page") : ".page-" + std::to_string(i + 1)) + (type == "png" ? ".png" : ".jpg");
    names.push_back(stem + suffix);
    pictures.push_back({suffix, std::move(bytes)});
  }
  return S_OK;
}

}  // namespace

std::string PlainText(const layout::Document& document) {
  std::string text;
  for (const auto& page : document.pages)
    for (const auto& block : page.blocks)
      for (const auto& paragraph : block.paragraphs) {
        for (const auto& line : paragraph.lines) text += layout::LineText(line) + "\n";
        text += "\n";
      }
  return text;
}

bool ExportFormatSupported(int format) { return format >= FEF_RTF && format <= FEF_XPS; }

HRESULT ExportRecognised(const ExportSource& source, const std::wstring& path, int format) {
  std::string content;
  switch (format) {
    case FEF_TextVersion10Defaults:
      content = exporting::LayoutText(source.layout);
      break;
    case FEF_TextUnicodeDefaults:
      content = PlainText(source.layout);
      break;
    case FEF_PDF:
      if (const HRESULT hr = exporting::SearchablePdf(source, content); FAILED(hr)) return hr;
      break;
    default: {
      const exporting::Writer writer = exporting::WriterOf(format);
      if (writer == nullptr) return Fail(E_INVALIDARG, "Export format " + std::to_string(format) + " is not supported");
      exporting::Source writerSource{source.layout, {source.page}, ToUtf8(BaseName(source.imagePath)),
                                     ToUtf8(source.imagePath)};
      writerSource.turn = source.turn;
      writerSource.cleaned = source.cleaned;
      std::vector<exporting::Companion> pictures;
      if (NamesItsImage(format)) {
        if (const HRESULT hr = PagePictures(source, path, pictures, writerSource.pictures); FAILED(hr)) return hr;
      }
      return exporting::WriteResult(
          path, [&](const std::string& file) { return writer(writerSource, file); }, pictures, source.imageFile);
    }
  }
  return exporting::WriteResult(path, [&](const std::string& file) { return exporting::WriteBytes(file, content); });
}

}  // namespace frengine
