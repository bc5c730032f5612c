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

/** A run of \p page's text blocks in reading order: running text, or a
 *  table with its cells laid out as SheetOf lays them out. */
struct SheetPart {
  bool table = false;
  std::vector<const layout::Block*> blocks;
  SheetRows rows;  // a table's; empty for running text
};

/** The number of cells of the widest of \p rows. */
std::size_t SheetColumns(const SheetRows& rows);

/** The text blocks of \p page as runs of text and tables, in reading order. */
std::vector<SheetPart> SheetPartsOf(const layout::Page& page);

/** A cell of a table as SheetPartsOf lays it out, with where it stands. */
struct SheetCell {
  std::size_t row = 0;
  std::size_t column = 0;
  layout::Box box;  // of all its words
  /** Its text line by line, top to bottom: each piece the words of one
   *  line of the page that fall in the cell. */
  struct Piece {
    layout::Box box;
    std::string text;
    const layout::Line* line = nullptr;  // the line the words are of
  };
  std::vector<Piece> pieces;
};

/** The cells of table \p part (none for running text), row by row, each
 *  row's left to right; a cell's text is its pieces' joined by spaces, as
 *  in \p part's rows. The pieces point into \p part's blocks. */
std::vector<SheetCell> SheetCellsOf(const SheetPart& part);

}  // namespace frengine::exporting
