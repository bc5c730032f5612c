// Setting text on a page with Cairo: the pages' serif face, unhinted
// metrics, greedy word wrap and paragraphs of lines drawn down a column.
#pragma once

#include <cairo.h>

#include <span>
#include <string>
#include <vector>

namespace scansim::detail {

/** A paragraph's lines, as wrapped. */
using WrappedParagraph = std::vector<std::string>;

/** Spacing in units of the font size: baseline to baseline, and the extra gap after a paragraph. */
struct TextSpacing {
  double line, paragraph;
};

/**
 * Unhinted metrics and outlines with grey antialiasing, so that a text's
 * line breaks are the same at every scale of the page.
 */
void set_unhinted_text(cairo_t* cr);

/** Selects the pages' serif face, bold or regular, at \a size. */
void set_page_font(cairo_t* cr, bool bold, double size);

/** How far \a text advances in the current font. */
double text_width(cairo_t* cr, const std::string& text);

/** Greedy word wrap of \a paragraph, in the current font, to lines no wider than \a max_width. */
WrappedParagraph wrap(cairo_t* cr, const std::string& paragraph, double max_width);

/** The wrapped paragraphs and the height they reach. */
struct WrappedText {
  std::vector<WrappedParagraph> paragraphs;
  double height = 0;  // what stands above, plus the paragraphs with the gaps between them
};

/**
 * Wraps \a paragraphs (at least one) in the current font, of size \a font_size,
 * to \a max_width; the height counts from \a above.
 */
WrappedText wrap_paragraphs(cairo_t* cr, std::span<const std::string> paragraphs, double max_width,
                            double font_size, TextSpacing spacing, double above);

/**
 * Draws \a paragraphs in the current font and source, of size \a font_size,
 * the first baseline at \a y, each line from \a x. Returns the baseline after the last paragraph's gap.
 */
double show_paragraphs(cairo_t* cr, const std::vector<WrappedParagraph>& paragraphs, double x, double y,
                       double font_size, TextSpacing spacing);

}  // namespace scansim::detail
