// The contents of the scenes' pages: the built-in letters page, a
// two-column article under a title, and either of them split over the two
// facing pages of an open book.

#include "scene_pages.h"
#include "typeset.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace scansim {
namespace detail {
namespace {

constexpr const char* kTwoColumnTitle = "The Quiet Work of Bees";
constexpr const char* kLeftColumn[] = {
    "Early on a spring morning the first bees leave the hive long before the dew has dried. "
    "They fly straight to the fruit trees at the end of the garden, where the blossom opened "
    "only the day before, and return heavy with pale yellow pollen.",
    "A single worker visits several hundred flowers in a day. She remembers where the best "
    "ones grow and tells her sisters with a short dance on the comb, pointing the way by the "
    "angle of her steps against the sun.",
    "Nothing in the hive is wasted. Old wax is chewed and used again, and the bees that clean "
    "the cells carry every scrap of dirt outside before the queen lays her eggs.",
};
constexpr const char* kRightColumn[] = {
    "By midsummer a strong colony may hold fifty thousand bees, and the keeper adds another "
    "box on top so that they have room to store their honey. The hive hums loudly on warm "
    "evenings as the workers fan their wings to dry the nectar.",
    "In autumn the drones are driven out, the entrance is made smaller against mice, and the "
    "colony gathers in a tight ball around the queen. They keep warm by shivering, eating the "
    "honey they saved while the flowers were open.",
    "A careful keeper takes only what the bees can spare, and leaves them enough to see the "
    "winter through.",
};

// Fractions of the page, so a layout keeps its proportions at other page sizes. Top and bottom
// margins together leave 86% of the height for the text.
constexpr double kMarginX = 0.08, kMarginTop = 0.07, kMarginBottom = 0.07;  // of the page's width / height
constexpr double kColumnGap = 0.05;                                           // of the page's width
// All three are multiples of the body font size, so one number, the font size, decides the height
// of a layout.
constexpr double kTitleScale = 1.5, kLineSpacing = 1.4, kParagraphGap = 0.7;

// One page's worth of text before any measuring. The outer vector holds columns from left to
// right, each inner one that column's paragraphs from top to bottom.
struct Content {
  std::string title;  // empty: none
  std::vector<std::vector<std::string>> columns;
};

// Cuts the text at each blank line. The first non-empty part is taken as the title and left out of
// the returned list, even when the caller passes null for the title, so the text must hold at
// least one such part.
std::vector<std::string> letters_paragraphs(std::string* title) {
  // The built-in page's text: its title, then paragraphs, separated by blank lines.
  const std::string& text = default_page_text();
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\n\n", at);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(at, end - at);
    while (!part.empty() && part.back() == '\n') part.pop_back();
    if (!part.empty()) parts.push_back(part);
    // Steps over the two newlines. After the last part, end is the text's size, so this moves past
    // it and the loop stops.
    at = end + 2;
  }
  if (title) *title = parts.front();
  return {parts.begin() + 1, parts.end()};
}

// Gathers the title and a left and a right half for either content, then picks from them by part.
// The title stays with the left half, so an open book shows it once.
Content content_of(PageContent content, PagePart part) {
  Content c;
  std::vector<std::string> left, right;
  if (content == PageContent::letters) {
    const std::vector<std::string> paragraphs = letters_paragraphs(&c.title);
    // With an odd count the right half gets the extra paragraph: five split into two on the left
    // and three on the right.
    const auto half = paragraphs.begin() + std::ptrdiff_t(paragraphs.size() / 2);
    left.assign(paragraphs.begin(), half);
    right.assign(half, paragraphs.end());
  } else {
    c.title = kTwoColumnTitle;
    left.assign(std::begin(kLeftColumn), std::end(kLeftColumn));
    right.assign(std::begin(kRightColumn), std::end(kRightColumn));
  }
  switch (part) {
    case PagePart::whole:
      if (content == PageContent::letters) {
        left.insert(left.end(), right.begin(), right.end());
        c.columns = {left};
      } else {
        c.columns = {left, right};
      }
      break;
    case PagePart::left: c.columns = {left}; break;
    case PagePart::right:
      c.title.clear();
      c.columns = {right};
      break;
  }
  return c;
}

constexpr TextSpacing kSpacing{kLineSpacing, kParagraphGap};

// The measurements of one trial font size. title_fits stays true when there is no title, so such a
// page is limited by its height alone.
struct Layout {
  double font_size = 0, title_height = 0;
  std::vector<WrappedText> columns;  // each column's height counts from the top, title included
  double height = 0;                 // of the tallest column
  bool title_fits = true;
};

// Wraps and measures without drawing, so it can be run for many sizes. It changes the context's
// font and leaves the regular face at size f selected; a caller that needs another must set it
// again.
Layout lay_out(cairo_t* cr, const Content& c, double f, double column_width, double page_width) {
  Layout layout;
  layout.font_size = f;
  if (!c.title.empty()) {
    set_page_font(cr, true, f * kTitleScale);
    // The title is set on one line and not wrapped, so its width has to be checked apart from the
    // column heights.
    layout.title_fits = text_width(cr, c.title) <= page_width;
    // One title line plus one and a half paragraph gaps. At f = 10 that is 21 + 10.5 = 31.5.
    layout.title_height = f * kTitleScale * kLineSpacing + f * kParagraphGap * 1.5;
  }
  set_page_font(cr, false, f);
  for (const auto& column : c.columns) {
    // Each column starts its height at title_height, so the height compared with the page already
    // includes the title.
    layout.columns.push_back(wrap_paragraphs(cr, column, column_width, f, kSpacing, layout.title_height));
    layout.height = std::max(layout.height, layout.columns.back().height);
  }
  return layout;
}

// The page's geometry in its own units. Fitting and drawing both take it from frame_of, which
// keeps the measured column width equal to the drawn one.
struct Frame {
  double left, inner, gap, column_width, top, avail;
};

// For a 1000 x 1400 page with two columns: left 80, inner 840, gap 50, column_width (840 - 50) / 2
// = 395, top 98 and avail 1204. The content must have at least one column, as the width is divided
// by their number.
Frame frame_of(int width, int height, const Content& c) {
  Frame f;
  f.left = width * kMarginX, f.inner = width - 2 * f.left;
  f.gap = width * kColumnGap;
  const double columns = double(c.columns.size());
  f.column_width = (f.inner - f.gap * (columns - 1)) / columns;
  f.top = height * kMarginTop, f.avail = height * (1 - kMarginTop - kMarginBottom);
  return f;
}

// The largest font whose layout of `c` fits the page.
double fitting_font(cairo_t* cr, int width, int height, const Content& c) {
  const Frame fr = frame_of(width, height, c);
  // Bisection: lo moves only to sizes that were laid out and fitted, hi to those that did not. For
  // a height of 1600 the range starts at 2 to 200 and the first trial is 101. If no trial fits,
  // the result is the starting 2.
  double lo = 2, hi = height / 8.0;
  for (int i = 0; i < 30; ++i) {
    const double mid = (lo + hi) / 2;
    const Layout l = lay_out(cr, c, mid, fr.column_width, fr.inner);
    (l.height <= fr.avail && l.title_fits ? lo : hi) = mid;
  }
  return lo;
}

// Repeats the layout at the chosen size and draws from it, so line breaks match those found while
// fitting as long as the context's text options are the same.
void draw_content(cairo_t* cr, int width, int height, const Content& c, double font_size) {
  set_unhinted_text(cr);
  const Frame fr = frame_of(width, height, c);
  const double left = fr.left, inner = fr.inner, gap = fr.gap, column_width = fr.column_width, top = fr.top;
  const Layout layout = lay_out(cr, c, font_size, column_width, inner);
  const double f = layout.font_size;

  cairo_set_source_rgb(cr, 0, 0, 0);
  double y0 = top;
  if (!c.title.empty()) {
    set_page_font(cr, true, f * kTitleScale);
    // Centred over several columns, but flush left above a single one, in line with its
    // paragraphs.
    const double x = c.columns.size() > 1 ? left + (inner - text_width(cr, c.title)) / 2 : left;
    cairo_move_to(cr, x, top + f * kTitleScale);
    cairo_show_text(cr, c.title.c_str());
    y0 += layout.title_height;
  }
  // Drawing the title left the bold, larger font selected, so the body font has to be set again
  // here.
  set_page_font(cr, false, f);
  for (std::size_t k = 0; k < layout.columns.size(); ++k)  // the first baseline one font size down
    show_paragraphs(cr, layout.columns[k].paragraphs, left + double(k) * (column_width + gap), y0 + f, f, kSpacing);
}

}  // namespace

// A given image takes precedence, and content and part are then ignored. The undivided letters
// page also goes to draw_page; the other cases are typeset here.
Surface draw_scene_page(int width, int height, PageContent content, PagePart part, cairo_surface_t* image) {
  if (image || (content == PageContent::letters && part == PagePart::whole)) return draw_page(width, height, image);
  Surface page = make_white_surface(width, height);
  {
    Context cr = make_context(page.get());
    // Must come before the fitting, because the widths measured there depend on these options.
    set_unhinted_text(cr.get());
    const Content c = content_of(content, part);
    double font = fitting_font(cr.get(), width, height, c);
    // The two pages of a book are set in one size, the one that fits both.
    if (part != PagePart::whole)
      font = std::min(font, fitting_font(cr.get(), width, height,
                                         content_of(content, part == PagePart::left ? PagePart::right : PagePart::left)));
    draw_content(cr.get(), width, height, c, font);
  }
  // Cairo may hold back drawing, so it is flushed before anyone reads the surface's pixels
  // directly.
  cairo_surface_flush(page.get());
  return page;
}

// Joins the title and paragraphs with blank lines and ends with one newline. Columns follow each
// other in reading order, and a right-hand page, having no title, starts directly with its first
// paragraph.
std::string scene_page_text(PageContent content, PagePart part) {
  if (content == PageContent::letters && part == PagePart::whole) return default_page_text();
  const Content c = content_of(content, part);
  std::string text = c.title;
  for (const auto& column : c.columns)
    for (const auto& paragraph : column) text += (text.empty() ? "" : "\n\n") + paragraph;
  return text + "\n";
}

}  // namespace detail

const std::string& two_column_page_text() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const std::string text = detail::scene_page_text(PageContent::two_column, detail::PagePart::whole);
  return text;
}

}  // namespace scansim
