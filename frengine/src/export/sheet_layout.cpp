#include "export/sheet_layout.h"

#include <algorithm>

namespace frengine::exporting {
namespace {

bool OverlapVertically(const layout::Box& a, const layout::Box& b) { return a.top < b.bottom && b.top < a.bottom; }
bool OverlapHorizontally(const layout::Box& a, const layout::Box& b) {
  return a.left < b.right && b.left < a.right;
}

/** Consecutive text blocks beside one another: [first, last). */
struct Group {
  std::size_t first = 0;
  std::size_t last = 0;
};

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

/** The column of each block of \p group: blocks whose widths overlap share one, numbered left to right. */
std::vector<int> ColumnsOf(const std::vector<const layout::Block*>& blocks, const Group& group, int& count) {
  struct Column {
    int left, right;
    std::vector<std::size_t> members;
  };
  std::vector<Column> columns;
  for (std::size_t i = group.first; i < group.last; ++i) {
    const layout::Box& box = blocks[i]->box;
    Column merged{box.left, box.right, {i}};
    // Fold every column this block touches into one.
    for (auto it = columns.begin(); it != columns.end();) {
      if (OverlapHorizontally(layout::Box{it->left, 0, it->right, 1}, layout::Box{merged.left, 0, merged.right, 1})) {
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
  std::vector<int> columnOf(group.last - group.first, 0);
  for (std::size_t c = 0; c < columns.size(); ++c)
    for (std::size_t member : columns[c].members) columnOf[member - group.first] = static_cast<int>(c);
  count = static_cast<int>(columns.size());
  return columnOf;
}

void AddTable(const std::vector<const layout::Block*>& blocks, const Group& group, const std::vector<int>& columnOf,
              SheetRows& rows) {
  struct Placed {
    const layout::Line* line;
    int column;
  };
  std::vector<Placed> lines;
  for (std::size_t i = group.first; i < group.last; ++i)
    for (const layout::Paragraph& paragraph : blocks[i]->paragraphs)
      for (const layout::Line& line : paragraph.lines) lines.push_back({&line, columnOf[i - group.first]});
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Placed& a, const Placed& b) { return a.line->box.top < b.line->box.top; });
  layout::Box rowBox;
  for (const Placed& placed : lines) {
    const layout::Box& box = placed.line->box;
    const int middle = (box.top + box.bottom) / 2;
    const bool sameRow = !rowBox.Empty() && middle >= rowBox.top && middle < rowBox.bottom;
    if (!sameRow) {
      rows.emplace_back();
      rowBox = box;
    } else {
      rowBox = layout::Union(rowBox, box);
    }
    auto& row = rows.back();
    if (row.size() <= static_cast<std::size_t>(placed.column)) row.resize(placed.column + 1);
    std::string& cell = row[placed.column];
    const std::string text = layout::LineText(*placed.line);
    cell += (cell.empty() || text.empty() ? "" : " ") + text;
  }
}

}  // namespace

SheetRows SheetOf(const layout::Page& page) {
  std::vector<const layout::Block*> blocks;
  for (const layout::Block& block : page.blocks)
    if (!block.paragraphs.empty()) blocks.push_back(&block);
  SheetRows rows;
  for (const Group& group : GroupsOf(blocks)) {
    int columns = 1;
    const std::vector<int> columnOf = ColumnsOf(blocks, group, columns);
    bool table = columns >= 3;
    for (std::size_t i = group.first; i < group.last && columns >= 2; ++i)
      table = table || blocks[i]->kind == layout::BlockKind::Table;
    if (table) {
      AddTable(blocks, group, columnOf, rows);
      continue;
    }
    for (std::size_t i = group.first; i < group.last; ++i)
      for (const layout::Paragraph& paragraph : blocks[i]->paragraphs)
        for (const layout::Line& line : paragraph.lines) rows.push_back({layout::LineText(line)});
  }
  return rows;
}

}  // namespace frengine::exporting
