/*
 * Small calculations on the layout model: joining boxes, following a baseline, converting pixels
 * to points and rebuilding a line's text. Nothing here keeps state. Vertical baselines and missing
 * resolutions are caught before they can cause a division by zero.
 */
#include "layout/page_layout.h"

#include <algorithm>
#include <cmath>

namespace frengine::layout {

Box Union(const Box& a, const Box& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return Box{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
             std::max(a.bottom, b.bottom)};
}

double Baseline::YAt(double x) const {
  if (x2 == x1) return y1;
  // From (0,100) to (200,110), x = 50 gives 102.5; an x beyond the ends extrapolates.
  return y1 + (y2 - y1) * (x - x1) / static_cast<double>(x2 - x1);
}

const char* BlockKindName(BlockKind kind) {
  switch (kind) {
    case BlockKind::Text: return "text";
    case BlockKind::Heading: return "heading";
    case BlockKind::Caption: return "caption";
    case BlockKind::Table: return "table";
    case BlockKind::Equation: return "equation";
    case BlockKind::Vertical: return "vertical";
    case BlockKind::Image: return "image";
    case BlockKind::Separator: return "separator";
    case BlockKind::Other: return "other";
  }
  return "other";
}

bool HoldsText(BlockKind kind) {
  // Other counts as text, so words in blocks of unknown kind are kept.
  return kind != BlockKind::Image && kind != BlockKind::Separator;
}

double Page::WidthPoints() const { return width * 72.0 / std::max(1, xResolution); }
double Page::HeightPoints() const { return height * 72.0 / std::max(1, yResolution); }

std::string LineText(const Line& line) {
  if (!line.text.empty()) return line.text;
  std::string text;
  for (const Word& word : line.words) {
    if (word.text.empty()) continue;
    if (!text.empty()) text += ' ';
    text += word.text;
  }
  return text;
}

float FontSizeFromHeight(double pixels, int resolution) {
  if (pixels <= 0 || resolution <= 0) return 0;
  // Doubling before rounding gives half points: 43 pixels at 300 dpi are 10.32 points, which
  // becomes 10.5.
  return static_cast<float>(std::round(pixels * 72.0 / resolution * 2.0) / 2.0);
}

}  // namespace frengine::layout
