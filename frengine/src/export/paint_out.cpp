/*
 * Covers recognised text in a copy of a page image with the colour of the paper around it.
 * TextAreas and RuleBoxes turn a page's layout into the boxes to paint and the boxes to keep, and
 * PaintedOut takes both. It makes two copies of the image: Paint reads colours from one, by way of
 * PaperColour, and writes to the other, area by area.
 */
#include "export/paint_out.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace frengine::exporting {
namespace {

using Colour = std::array<int, 3>;

// Boxes are half open: one from 10 to 20 holds column 10 but not column 20.
bool Inside(const std::vector<layout::Box>& boxes, int x, int y) {
  for (const layout::Box& box : boxes)
    if (x >= box.left && x < box.right && y >= box.top && y < box.bottom) return true;
  return false;
}

/** The boxes of \p kept that meet \p area. */
std::vector<layout::Box> Meeting(const std::vector<layout::Box>& kept, const layout::Box& area) {
  std::vector<layout::Box> meeting;
  for (const layout::Box& box : kept)
    if (box.left < area.right && area.left < box.right && box.top < area.bottom && area.top < box.bottom)
      meeting.push_back(box);
  return meeting;
}

/** The median of \p values (emptied on the way). */
int Median(std::vector<int>& values) {
  // Needs at least one value. The vector is only reordered, not fully sorted, and an even count
  // gives the upper of the two middle values: 10, 20, 30, 40 give 30.
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Pixels of less than 32 bits give the same value in all three channels, so the sampling code
// needs no case for grey images.
Colour At(Pix* image, int x, int y) {
  l_uint32 value = 0;
  pixGetPixel(image, x, y, &value);
  if (pixGetDepth(image) == 32) {
    l_int32 r = 0, g = 0, b = 0;
    extractRGBValues(value, &r, &g, &b);
    return {r, g, b};
  }
  const int grey = static_cast<int>(value);
  return {grey, grey, grey};
}

/**
 * The paper's colour of columns [x0, x1) around \p box in \p image: the
 * median, channel by channel, of bands above and below the box; where both
 * lie off the image, the bands left and right of it. False when no pixel
 * of either lies on the image.
 */
bool PaperColour(Pix* image, const layout::Box& box, int x0, int x1, const std::vector<layout::Box>& kept,
                 Colour& colour) {
  const int width = static_cast<int>(pixGetWidth(image)), height = static_cast<int>(pixGetHeight(image));
  // One row next to the box is skipped, and the band is a fifth of the box's height: 6 rows for a
  // box 30 high, and never fewer than 2.
  const int gap = 1, band = std::max(2, box.Height() / 5);
  std::array<std::vector<int>, 3> samples;
  const auto sample = [&](int left, int top, int right, int bottom) {
    // Clipping leaves nothing to loop over when a band lies wholly off the image.
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, width), bottom = std::min(bottom, height);
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        if (Inside(kept, x, y)) continue;
        const Colour c = At(image, x, y);
        for (std::size_t k = 0; k < 3; ++k) samples[k].push_back(c[k]);
      }
  };
  sample(x0, box.top - gap - band, x1, box.top - gap);
  sample(x0, box.bottom + gap, x1, box.bottom + gap + band);
  // The three channels grow together, so testing the first is enough. This is also reached when
  // kept boxes cover both bands. The side bands do not depend on x0 and x1.
  if (samples[0].empty()) {
    sample(box.left - gap - band, box.top, box.left - gap, box.bottom);
    sample(box.right + gap, box.top, box.right + gap + band, box.bottom);
  }
  if (samples[0].empty()) return false;
  for (std::size_t k = 0; k < 3; ++k) colour[k] = Median(samples[k]);
  return true;
}

void Paint(Pix* target, Pix* source, const layout::Box& area, const std::vector<layout::Box>& allKept) {
  const int width = static_cast<int>(pixGetWidth(target)), height = static_cast<int>(pixGetHeight(target));
  const layout::Box box{std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, width),
                        std::min(area.bottom, height)};
  if (box.Empty()) return;
  // Narrows the kept boxes down once, since they are tested for every pixel. The search reaches a
  // full height above and below so that it takes in the sampling bands: for a box 40 high they
  // reach 9 rows out.
  const std::vector<layout::Box> kept = Meeting(allKept, layout::Box{box.left, box.top - box.Height(), box.right,
                                                                     box.bottom + box.Height()});
  const int depth = pixGetDepth(target);
  // The paper's colour in stretches about two heights long, each known at
  // its middle.
  const int stretches = depth == 1 ? 0 : std::max(1, box.Width() / std::max(1, 2 * box.Height()));
  std::vector<double> middles;
  std::vector<Colour> colours;
  for (int i = 0; i < stretches; ++i) {
    const int x0 = box.left + box.Width() * i / stretches, x1 = box.left + box.Width() * (i + 1) / stretches;
    Colour colour{};
    // A stretch without samples is left out, and the blend then runs between its neighbours.
    if (!PaperColour(source, box, x0, x1, kept, colour)) continue;
    middles.push_back((x0 + x1) / 2.0);
    colours.push_back(colour);
  }
  // With no colour at all the area becomes white; the single entry also keeps the lookup below
  // within the vectors.
  if (colours.empty()) {
    colours.assign(1, Colour{255, 255, 255});
    middles.assign(1, box.left);
  }
  std::size_t next = 0;
  for (int x = box.left; x < box.right; ++x) {
    while (next < middles.size() && middles[next] <= x) ++next;
    // Left of the first middle and right of the last, the nearest colour is used unblended.
    Colour colour = colours[std::min(next, colours.size() - 1)];
    if (next > 0 && next < middles.size()) {
      // With middles at 20 and 60 and greys 200 and 220, column 30 has t = 0.25 and gets 205.
      const double t = (x - middles[next - 1]) / (middles[next] - middles[next - 1]);
      for (std::size_t k = 0; k < 3; ++k)
        colour[k] = static_cast<int>(std::lround(colours[next - 1][k] + t * (colours[next][k] - colours[next - 1][k])));
    }
    l_uint32 value = 0;
    if (depth == 32)
      composeRGBPixel(colour[0], colour[1], colour[2], &value);
    else if (depth == 8)
      value = static_cast<l_uint32>(colour[0]);
    // At 1 bit, 0 is white.
    for (int y = box.top; y < box.bottom; ++y)
      if (kept.empty() || !Inside(kept, x, y)) pixSetPixel(target, x, y, value);
  }
}

}  // namespace

std::vector<layout::Box> TextAreas(const layout::Page& page) {
  std::vector<layout::Box> areas;
  for (const layout::Block& block : page.blocks)
    for (const layout::Paragraph& paragraph : block.paragraphs)
      for (const layout::Line& line : paragraph.lines) {
        const int margin = std::max(2, line.box.Height() / 10);
        for (const layout::Word& word : line.words)
          if (!word.box.Empty())
            areas.push_back(layout::Box{word.box.left - margin, word.box.top - margin, word.box.right + margin,
                                        word.box.bottom + margin});
      }
  return areas;
}

std::vector<layout::Box> RuleBoxes(const layout::Page& page) {
  std::vector<layout::Box> rules;
  for (const layout::Block& block : page.blocks)
    if (block.kind == layout::BlockKind::Separator && !block.box.Empty()) rules.push_back(block.box);
  return rules;
}

PixPtr PaintedOut(Pix* image, const std::vector<layout::Box>& areas, const std::vector<layout::Box>& kept) {
  PixPtr source;
  if (pixGetColormap(image) != nullptr)
    source.reset(pixRemoveColormap(image, REMOVE_CMAP_BASED_ON_SRC));
  else if (const int depth = pixGetDepth(image); depth == 1 || depth == 8 || depth == 32)
    source.reset(pixCopy(nullptr, image));
  else
    source.reset(pixConvertTo32(image));
  // Resolving a colour map may leave another depth, so the depth is checked again; Paint sets
  // colours only for 1, 8 and 32 bits.
  if (source && pixGetDepth(source.get()) != 1 && pixGetDepth(source.get()) != 8 && pixGetDepth(source.get()) != 32)
    source.reset(pixConvertTo32(source.get()));
  if (!source) return source;
  // Colours are taken from the image as it was, never from a box painted
  // already.
  PixPtr target(pixCopy(nullptr, source.get()));
  if (!target) return target;
  for (const layout::Box& area : areas) Paint(target.get(), source.get(), area, kept);
  return target;
}

}  // namespace frengine::exporting
