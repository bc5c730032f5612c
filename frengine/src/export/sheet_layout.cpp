/*
 * Turns a recognised page into rows of spreadsheet cells by comparing the boxes of its blocks,
 * lines and words. SheetPartsOf groups blocks that stand beside one another, decides which groups
 * are tables and gathers the rest into runs of plain text. For a table, lines are cut into
 * segments, which are numbered by column and then by row before their text goes into cells.
 * SheetOf flattens the parts into one sheet, while SheetCellsOf repeats the same placement for a
 * table part to give boxes and lines too. Parts and pieces point into the page, which must outlive
 * them.
 */
#include "export/sheet_layout.h"

#include <algorithm>

namespace frengine::exporting {
namespace {

// Both comparisons are strict, so boxes that merely touch, one ending at 100 and the next starting
// at 100, do not overlap.
bool OverlapVertically(const layout::Box& a, const layout::Box& b) { return a.top < b.bottom && b.top < a.bottom; }

/** Consecutive text blocks beside one another: [first, last). */
struct Group {
  std::size_t first = 0;
  std::size_t last = 0;
};

// Each block is compared with the span of the whole group so far, not just with its predecessor.
// Blocks at heights 0-100, 50-150 and 140-200 thus form one group, although the first and third do
// not overlap.
std::vector<Group> GroupsOf(const std::vector<const layout::Block*>& blocks) {
  std::vector<Group> groups;
  layout::Box span;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (!groups.empty() && OverlapVertically(span, blocks[i]->box)) {
      groups.back().last = i + 1;
      span = layout::Union(span, blocks[i]->box);
      continue;
    }
    groups.push_back(Group{i, i + 1});
    span = blocks[i]->box;
  }
  return groups;
}

/** A cell's worth of a line: its words up to a wide gap. */
struct Segment {
  layout::Box box;
  std::string text;
  // Stays 0 until NumberColumns sets it.
  int column = 0;
  // Tells SheetCellsOf which segments were cut from the same line; null where a segment stands for
  // a whole block.
  const layout::Line* line = nullptr;
  std::size_t row = 0;
};

/** Gaps between words wider than this many line heights part cells. */
constexpr double kCellGap = 1.5;

/** The lines of \p blocks as segments, each line parted at its wide gaps. */
std::vector<Segment> SegmentsOf(const std::vector<const layout::Block*>& blocks, const Group& group) {
  std::vector<Segment> segments;
  for (std::size_t i = group.first; i < group.last; ++i)
    for (const layout::Paragraph& paragraph : blocks[i]->paragraphs)
      for (const layout::Line& line : paragraph.lines) {
        // The limit follows the line's own height: at height 20 it is 30, so a word 30 after the
        // previous one still joins its segment and one 31 after starts a new one.
        const double gap = kCellGap * line.box.Height();
        const layout::Word* previous = nullptr;
        for (const layout::Word& word : line.words) {
          if (previous == nullptr || word.box.left - previous->box.right > gap) {
            segments.push_back(Segment{word.box, word.text, 0, &line, 0});
          } else {
            segments.back().box = layout::Union(segments.back().box, word.box);
            segments.back().text += " " + word.text;
          }
          previous = &word;
        }
      }
  return segments;
}

/** Numbers the columns of \p segments left to right: segments whose widths
 *  overlap share a column. Returns the number of columns. */
int NumberColumns(std::vector<Segment>& segments) {
  struct Column {
    int left, right;
    std::vector<std::size_t> members;
  };
  std::vector<Column> columns;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // Segments 0-40 and 60-100 start as two columns; a later 30-70 touches both and leaves a
    // single column 0-100. One pass is enough, because existing columns do not overlap one another
    // and merging only adds ranges that touch.
    Column merged{segments[i].box.left, segments[i].box.right, {i}};
    // Fold every column this segment touches into one.
    for (auto it = columns.begin(); it != columns.end();) {
      if (it->left < merged.right && merged.left < it->right) {
        merged.left = std::min(merged.left, it->left);
        merged.right = std::max(merged.right, it->right);
        merged.members.insert(merged.members.end(), it->members.begin(), it->members.end());
        it = columns.erase(it);
      } else {
        ++it;
      }
    }
    columns.push_back(std::move(merged));
  }
  std::sort(columns.begin(), columns.end(), [](const Column& a, const Column& b) { return a.left < b.left; });
  // Members are indices into segments, so the vector must keep its order until the numbers are
  // written back.
  for (std::size_t c = 0; c < columns.size(); ++c)
    for (std::size_t member : columns[c].members) segments[member].column = static_cast<int>(c);
  return static_cast<int>(columns.size());
}

/** The number of columns of side-by-side blocks in \p group. */
int BlockColumns(const std::vector<const layout::Block*>& blocks, const Group& group) {
  std::vector<Segment> spans;
  for (std::size_t i = group.first; i < group.last; ++i) spans.push_back(Segment{blocks[i]->box, "", 0, nullptr, 0});
  return NumberColumns(spans);
}

/** Numbers the columns and rows of \p segments and puts them in order of
 *  their tops: segments at the same height share a row. */
void PlaceCells(std::vector<Segment>& segments) {
  // Columns come first, since the numbers travel with the segments through the sort below.
  NumberColumns(segments);
  std::stable_sort(segments.begin(), segments.end(),
                   [](const Segment& a, const Segment& b) { return a.box.top < b.box.top; });
  layout::Box rowBox;
  std::size_t rows = 0;
  for (Segment& segment : segments) {
    const layout::Box& box = segment.box;
    const int middle = (box.top + box.bottom) / 2;
    // A segment joins the row when its middle lies inside the row's box, which grows with each
    // one. With a row at 100-120, a segment at 105-125 (middle 115) joins and stretches it to
    // 100-125; one at 124-144 (middle 134) starts the next row.
    const bool sameRow = !rowBox.Empty() && middle >= rowBox.top && middle < rowBox.bottom;
    if (!sameRow) {
      ++rows;
      rowBox = box;
    } else {
      rowBox = layout::Union(rowBox, box);
    }
    segment.row = rows - 1;
  }
}

/** \p segments as rows of cells. */
void AddTable(std::vector<Segment> segments, SheetRows& rows) {
  PlaceCells(segments);
  const std::size_t first = rows.size();
  for (const Segment& segment : segments) {
    if (rows.size() <= first + segment.row) rows.resize(first + segment.row + 1);
    auto& row = rows[first + segment.row];
    // Rows grow only to their own last filled column, so they may differ in length; cells skipped
    // over stay empty.
    if (row.size() <= static_cast<std::size_t>(segment.column)) row.resize(segment.column + 1);
    std::string& cell = row[segment.column];
    cell += (cell.empty() || segment.text.empty() ? "" : " ") + segment.text;
  }
}

}  // namespace

std::size_t SheetColumns(const SheetRows& rows) {
  std::size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  return columns;
}

std::vector<SheetPart> SheetPartsOf(const layout::Page& page) {
  std::vector<const layout::Block*> blocks;
  for (const layout::Block& block : page.blocks)
    if (!block.paragraphs.empty()) blocks.push_back(&block);
  std::vector<SheetPart> parts;
  for (const Group& group : GroupsOf(blocks)) {
    // Two blocks side by side may be ordinary text in columns, so position alone makes a table
    // only from three columns on; a single block of kind Table is enough by itself.
    bool table = BlockColumns(blocks, group) >= 3;
    for (std::size_t i = group.first; i < group.last; ++i)
      table = table || blocks[i]->kind == layout::BlockKind::Table;
    // A table always opens a part of its own, and so does the text after it; consecutive text
    // groups share one part.
    if (parts.empty() || table || parts.back().table) parts.emplace_back();
    SheetPart& part = parts.back();
    part.table = table;
    part.blocks.insert(part.blocks.end(), blocks.begin() + static_cast<std::ptrdiff_t>(group.first),
                       blocks.begin() + static_cast<std::ptrdiff_t>(group.last));
    if (table) AddTable(SegmentsOf(blocks, group), part.rows);
  }
  return parts;
}

std::vector<SheetCell> SheetCellsOf(const SheetPart& part) {
  std::vector<SheetCell> cells;
  if (!part.table) return cells;
  // A table part holds exactly one group, so taking all its blocks yields the same row and column
  // numbers as in part.rows.
  std::vector<Segment> segments = SegmentsOf(part.blocks, Group{0, part.blocks.size()});
  PlaceCells(segments);
  for (const Segment& segment : segments) {
    const auto column = static_cast<std::size_t>(segment.column);
    auto cell = std::find_if(cells.begin(), cells.end(),
                             [&](const SheetCell& c) { return c.row == segment.row && c.column == column; });
    if (cell == cells.end()) cell = cells.insert(cells.end(), SheetCell{segment.row, column, {}, {}});
    cell->box = layout::Union(cell->box, segment.box);
    // Pieces of one line in one cell are one piece.
    auto piece = std::find_if(cell->pieces.begin(), cell->pieces.end(),
                              [&](const SheetCell::Piece& p) { return p.line == segment.line; });
    if (piece == cell->pieces.end()) {
      cell->pieces.push_back(SheetCell::Piece{segment.box, segment.text, segment.line});
    } else {
      piece->box = layout::Union(piece->box, segment.box);
      piece->text += (piece->text.empty() || segment.text.empty() ? "" : " ") + segment.text;
    }
  }
  for (SheetCell& cell : cells)
    std::stable_sort(cell.pieces.begin(), cell.pieces.end(),
                     [](const SheetCell::Piece& a, const SheetCell::Piece& b) { return a.box.top < b.box.top; });
  // Cells were created in order of their segments' tops, so within a row a slightly higher cell on
  // the right could come before its left neighbour.
  std::stable_sort(cells.begin(), cells.end(), [](const SheetCell& a, const SheetCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  return cells;
}

SheetRows SheetOf(const layout::Page& page) {
  SheetRows rows;
  for (const SheetPart& part : SheetPartsOf(page)) {
    if (part.table) {
      rows.insert(rows.end(), part.rows.begin(), part.rows.end());
      continue;
    }
    for (const layout::Block* block : part.blocks)
      for (const layout::Paragraph& paragraph : block->paragraphs)
        for (const layout::Line& line : paragraph.lines) rows.push_back({layout::LineText(line)});
  }
  return rows;
}

}  // namespace frengine::exporting
