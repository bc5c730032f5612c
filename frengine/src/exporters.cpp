#include "exporters.h"

#include "export/layout_text.h"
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
      const exporting::Source writerSource{source.layout, {source.page}, ToUtf8(BaseName(source.imagePath)),
                                           ToUtf8(source.imagePath)};
      return exporting::WriteResult(path, [&](const std::string& file) { return writer(writerSource, file); });
    }
  }
  return exporting::WriteResult(path, [&](const std::string& file) { return exporting::WriteBytes(file, content); });
}

}  // namespace frengine
