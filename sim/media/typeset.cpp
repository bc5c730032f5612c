/*
 * Breaks paragraphs into lines that fit a width, adds up their height, and draws them with cairo.
 * Measuring and drawing both use the font currently set on the context, so callers set the text
 * options and the font first. Wrapping yields plain lines of words, which the drawing step then
 * places one below the other with the same spacing factors.
 */
#include "typeset.h"

#include <iterator>
#include <sstream>

namespace scansim::detail {
namespace {

constexpr const char* kFontFamily = "DejaVu Serif";

// Stream extraction skips runs of whitespace, so single newlines inside a paragraph count as
// spaces.
std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

}  // namespace

void set_unhinted_text(cairo_t* cr) {
  cairo_font_options_t* options = cairo_font_options_create();
  // Without metric hinting, advances are not rounded to whole pixels, so line breaks depend less
  // on the font size.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options);
  // The context keeps its own copy of the options, so this one can be released.
  cairo_font_options_destroy(options);
}

void set_page_font(cairo_t* cr, bool bold, double size) {
  cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

double text_width(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text.c_str(), &ext);
  // The advance is how far the pen moves, which includes spaces that leave no ink.
  return ext.x_advance;
}

WrappedParagraph wrap(cairo_t* cr, const std::string& paragraph, double max_width) {
  WrappedParagraph lines;
  std::string line;
  for (const auto& word : split_words(paragraph)) {
    std::string candidate = line.empty() ? word : line + " " + word;
    // A word wider than max_width still gets a line of its own; words are not split.
    if (!line.empty() && text_width(cr, candidate) > max_width) {
      lines.push_back(line);
      line = word;
    } else {
      line = std::move(candidate);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

WrappedText wrap_paragraphs(cairo_t* cr, std::span<const std::string> paragraphs, double max_width,
                            double font_size, TextSpacing spacing, double above) {
  WrappedText text;
  text.height = above;
  for (const std::string& paragraph : paragraphs) {
    text.paragraphs.push_back(wrap(cr, paragraph, max_width));
    text.height += double(text.paragraphs.back().size()) * font_size * spacing.line;
  }
  // Gaps lie only between paragraphs: three of them add two gaps.
  text.height += double(paragraphs.size() - 1) * font_size * spacing.paragraph;
  return text;
}

// y is the first line's baseline. The returned y lies one paragraph gap beyond the last line's
// step, ready for text that follows.
double show_paragraphs(cairo_t* cr, const std::vector<WrappedParagraph>& paragraphs, double x, double y,
                       double font_size, TextSpacing spacing) {
  for (const auto& lines : paragraphs) {
    for (const auto& line : lines) {
      cairo_move_to(cr, x, y);
      cairo_show_text(cr, line.c_str());
      y += font_size * spacing.line;
    }
    y += font_size * spacing.paragraph;
  }
  return y;
}

}  // namespace scansim::detail
