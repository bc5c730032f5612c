// A file's first page as its reader shows it, saved as a PNG picture: PDF
// pages through poppler, XPS through libgxps and poppler, web pages, plain
// text and XML as Debian's Chromium shows them (headless, a window of an A4
// page at 96 pixels to the inch), FictionBook through a stylesheet to HTML;
// and a look at a picture, so that a blank or broken rendering shows.
#pragma once

#include <string>
#include <utility>

namespace enginetest {

/** The window of the browser renderings, and the size of the document
 *  pages rendered: an A4 page at 96 pixels to the inch. */
constexpr int kShownWidth = 794;
constexpr int kShownHeight = 1123;
/** The resolution the document pages are rendered at. */
constexpr int kShownResolution = 96;

/** Renders the first page of \p pdf as PNG \p png; false (the test failed)
 *  when poppler fails. */
bool RenderPdfPage(const std::string& pdf, const std::string& png);

/** Renders the first page of XPS document \p xps as PNG \p png, through
 *  the PDF \p pdf that libgxps makes of it. */
bool RenderXpsPage(const std::string& xps, const std::string& pdf, const std::string& png);

/** FictionBook \p fb2 as HTML \p html, as an e-book reader sets it out. */
bool FictionBookAsHtml(const std::string& fb2, const std::string& html);

/** Chromium headless in a profile folder of its own. */
class Chromium {
 public:
  explicit Chromium(std::string profile) : profile_(std::move(profile)) {}
  /** Saves what the browser shows of \p file (chosen by its extension: HTML,
   *  XHTML, text, XML) in a window of kShownWidth x kShownHeight as PNG
   *  \p png; false (the test failed) when the browser fails. */
  bool Screenshot(const std::string& file, const std::string& png) const;

 private:
  std::string profile_;
};

/** What a rendered picture shows: its size, and the share of its pixels
 *  that are dark (text, rules), overall and in its top left quarter, where
 *  a page's text begins. */
struct Look {
  int width = 0, height = 0;
  double ink = 0, inkTopLeft = 0;
};

/** The look of PNG \p png (ImageMagick reads it). */
Look LookOf(const std::string& png);

/** The text a reader of the picture \p png finds on it (the tesseract
 *  command, in English), as a person reads what the screen shows. */
std::string TextOf(const std::string& png);

}  // namespace enginetest
