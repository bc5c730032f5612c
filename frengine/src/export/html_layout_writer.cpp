// Format 1: an XHTML page with the page's layout kept. Each page is a box of
// the page's size, each recognised line a paragraph at its place on it (CSS
// absolute positions in points) at its font size, in reading order, so a
// browser shows the text where the page has it and copies it in reading
// order. Format 2 is the same text flowing, a paragraph per paragraph.
#include "export/html_page.h"
#include "export/writers.h"
#include "export/xml_output.h"

#include <algorithm>
#include <cstdio>

namespace frengine::exporting {
namespace {

std::string Points(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1fpt", value);
  return text;
}

void PageBox(XmlOutput& xml, const layout::Page& page) {
  const double resolution = page.yResolution > 0 ? page.yResolution : 300;
  const double scale = 72.0 / resolution;  // points per pixel
  xml.Start("div");
  xml.Attribute("class", "page");
  xml.Attribute("style", "position:relative;width:" + Points(page.width * scale) + ";height:" +
                             Points(page.height * scale) + ";margin:0 auto 12pt auto;border:1px solid #ccc");
  for (const auto& block : page.blocks)
    for (const auto& paragraph : block.paragraphs)
      for (const auto& line : paragraph.lines) {
        const std::string text = layout::LineText(line);
        if (text.empty() || line.box.Empty()) continue;
        const double size = line.fontSize > 0 ? line.fontSize : std::max(1.0, line.box.Height() * scale * 0.75);
        xml.Start("p");
        xml.Attribute("class", block.kind == layout::BlockKind::Heading ? "line heading" : "line");
        xml.Attribute("style", "left:" + Points(line.box.left * scale) + ";top:" + Points(line.box.top * scale) +
                                   ";font-size:" + Points(size));
        xml.Text(text);
        xml.End();
        xml.Text("\n");
      }
  xml.End();
  xml.Text("\n");
}

}  // namespace

std::string WriteLayoutHtml(const Source& source, const std::string& file) {
  XmlOutput xml(false, false);
  StartHtmlPage(xml, source,
                ".page{font-family:'DejaVu Sans',sans-serif}"
                ".line{position:absolute;margin:0;line-height:1;white-space:pre}"
                ".heading{font-weight:bold}");
  for (const layout::Page& page : source.layout.pages) PageBox(xml, page);
  return FinishHtmlPage(xml, file);
}

}  // namespace frengine::exporting
