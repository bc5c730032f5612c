// Where a presentation's editable text goes on a slide that shows the page
// image: a text box over each recognised line, or over each cell of a
// table, with the size its text is set in.
#pragma once

#include "export/text_measure.h"
#include "layout/page_layout.h"

#include <string>
#include <vector>

namespace frengine::exporting {

/** A text box on a slide; lengths in EMU (914400 to the inch). */
struct SlideText {
  long x = 0;
  long y = 0;
  long width = 0;
  long height = 0;
  /** Font size in hundredths of a point. */
  long size = 0;
  /** The distance from one line's baseline to the next's in hundredths of
   *  a point, from the page's baselines; 0 for a box of one line. */
  long pitch = 0;
  /** Its lines, top to bottom. */
  std::vector<std::string> lines;
  /** True when some character is set in the fallback font. */
  bool fallback = false;
};

/**
 * The text boxes of \p page on a slide \p slideWidth by \p slideHeight EMU
 * that shows the page stretched over it: one per line of running text, one
 * per table cell. Each box's text is set, in the fonts of \p measure, in
 * the size at which its ink is as wide as the words of its line on the page
 * (99.5 % of it, for the readers' rounding), but no more than 8 % larger than
 * the line's height tells (the engine's font size of the line, else its
 * ascenders' height against the font's): no text is wider than its words.
 * The box holds the text's lines with its first baseline on the line's and
 * later ones the page's baselines apart (the text stands in the box's
 * middle, with a little room above and below it), starts where the words'
 * ink starts less the font's blank before the first glyph, is half a per
 * cent wider than its text's advances, and lies inside the slide.
 */
std::vector<SlideText> SlideTexts(const layout::Page& page, long slideWidth, long slideHeight,
                                  const TextMeasure& measure);

}  // namespace frengine::exporting
