// A recognised page laid out as a worksheet, for the spreadsheet formats.
#pragma once

#include "layout/page_layout.h"

#include <string>
#include <vector>

namespace frengine::exporting {

/** Rows of cells; a row may be shorter than others, an empty cell is "". */
using SheetRows = std::vector<std::vector<std::string>>;

/**
 * \p page as a worksheet: one row per text line, in reading order, its text
 * in the first cell. Where blocks stand side by side in three or more
 * columns, or a block is a table, their text is a table: each line is parted
 * into cells at gaps between words wider than one and a half line heights,
 * the cells at the same height share a row, and cells whose widths overlap
 * share a column.
 */
SheetRows SheetOf(const layout::Page& page);

}  // namespace frengine::exporting
