// Format 5: plain text with the page's layout kept. Every word stands at the
// column and on the row of a character grid where the page shows it, so
// columns of text stay side by side and a table's cells stay under one
// another; format 6 is the same text in reading order, a line per line.
#pragma once

#include "layout/page_layout.h"

#include <string>

namespace frengine::exporting {

/**
 * The text of \p document laid out on a grid of characters: a column as
 * wide as the page's median character, a row as high as its median line
 * pitch; each word at the column of its left edge, at least one space after
 * the word before it on the row; more than two empty rows in a row are
 * written as two, and a form feed parts the pages. UTF-8, a line feed after
 * every row.
 */
std::string LayoutText(const layout::Document& document);

}  // namespace frengine::exporting
