/*
 * Renders a document as plain text that keeps the page's arrangement by means of blanks and empty
 * lines. For each page the typical character width and line height set the pitch of a grid; lines
 * are then grouped into rows by height and their words placed at grid columns. Pages are joined
 * with form feeds.
 */
#include "export/layout_text.h"

#include "export/source.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace frengine::exporting {
namespace {

template <typename T>
T Median(std::vector<T> values, T otherwise) {
  if (values.empty()) return otherwise;
  // Only the middle element needs its place, so a full sort is spared. An even count gives the
  // upper middle: 4, 6, 8, 10 gives 8.
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

/** A word placed on the grid. */
struct Placed {
  long column;
  const std::string* text;
};

/** Columns a text takes: one per code point. */
long Width(const std::string& text) { return static_cast<long>(CodePoints(text).size()); }

std::string PageText(const layout::Page& page) {
  std::vector<double> characterWidths;
  std::vector<int> lineHeights;
  for (const auto& block : page.blocks)
    for (const auto& paragraph : block.paragraphs)
      for (const auto& line : paragraph.lines) {
        if (!line.box.Empty()) lineHeights.push_back(line.box.Height());
        for (const auto& word : line.words)
          if (const long n = Width(word.text); n > 0 && !word.box.Empty())
            characterWidths.push_back(static_cast<double>(word.box.Width()) / static_cast<double>(n));
      }
  const double resolution = page.yResolution > 0 ? page.yResolution : 300;
  // The median keeps a few odd words from setting the pitch. Without measurable words, 300 pixels
  // per inch give columns of 25 pixels.
  const double column = std::max(1.0, Median(characterWidths, resolution / 12));
  // Lines are set about 1.2 times their letters' height apart.
  const double row = std::max(1.0, Median(lineHeights, static_cast<int>(resolution / 6)) * 1.2);

  // Lines whose middles lie within one another's height share a row.
  std::vector<const layout::Line*> lines;
  for (const auto& block : page.blocks)
    for (const auto& paragraph : block.paragraphs)
      for (const auto& line : paragraph.lines)
        if (!line.box.Empty() && !line.words.empty()) lines.push_back(&line);
  const auto middle = [](const layout::Line* line) { return (line->box.top + line->box.bottom) / 2.0; };
  std::stable_sort(lines.begin(), lines.end(),
                   [&](const layout::Line* a, const layout::Line* b) { return middle(a) < middle(b); });
  struct Row {
    layout::Box box;
    double middle;
    std::vector<Placed> words;
  };
  std::vector<Row> rows;
  for (const layout::Line* line : lines) {
    // Lines come sorted by middle and are compared with the box of the row's first line, which
    // does not grow; otherwise a slanting run of lines could merge into one row.
    if (rows.empty() || middle(line) >= rows.back().box.bottom || middle(line) < rows.back().box.top)
      rows.push_back({line->box, middle(line), {}});
    for (const auto& word : line->words)
      if (!word.text.empty()) rows.back().words.push_back({std::lround(word.box.left / column), &word.text});
  }
  std::string text;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) {
      // Rows three pitches apart leave two empty lines. The clamp turns close rows into none and
      // caps large gaps at two.
      const long blank = std::lround((rows[r].middle - rows[r - 1].middle) / row) - 1;
      text.append(static_cast<std::size_t>(std::clamp(blank, 0L, 2L)), '\n');
    }
    auto& words = rows[r].words;
    std::stable_sort(words.begin(), words.end(), [](const Placed& a, const Placed& b) { return a.column < b.column; });
    long at = 0;
    bool first = true;
    for (const Placed& word : words) {
      // A later word starts at least one blank after the one before: if that ended at column 5 and
      // this belongs at 3, it starts at 6.
      const long start = first ? std::max(0L, word.column) : std::max(word.column, at + 1);
      text.append(static_cast<std::size_t>(start - at), ' ');
      text += *word.text;
      at = start + Width(*word.text);
      first = false;
    }
    text += '\n';
  }
  return text;
}

}  // namespace

std::string LayoutText(const layout::Document& document) {
  std::string text;
  for (std::size_t p = 0; p < document.pages.size(); ++p) {
    if (p > 0) text += '\f';
    text += PageText(document.pages[p]);
  }
  return text;
}

}  // namespace frengine::exporting
