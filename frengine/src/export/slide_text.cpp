#include "export/slide_text.h"

#include "export/sheet_layout.h"

#include <algorithm>
#include <cmath>

namespace frengine::exporting {
namespace {

constexpr double kEmuPerPoint = 12700;
/** Text is set to fill at most this share of its words' width, so that a
 *  reader's rounding never pushes it past their end. */
constexpr double kWidthShare = 0.995;
/** How much wider than its text's advances a box is, for readers that
 *  round each glyph's place. */
constexpr double kAdvanceRoom = 1.005;
/** How much larger than the line's height tells a text may be set to
 *  fill its width. */
constexpr double kTallest = 1.08;
/** The room a box leaves above and below its text's lines, in ems: enough
 *  for readers that take a font's lines as 0.95 em above the baseline and
 *  0.35 below it (Poppler's word boxes) to find the text inside the box,
 *  however they round the font's lines.
 *  The text stands in the box's middle, so the room moves nothing. */
constexpr double kRoom = 0.2;
/** Font sizes PowerPoint accepts, in hundredths of a point. */
constexpr long kMinSize = 100;
constexpr long kMaxSize = 400000;

/** A piece of a line: the words of it that one box holds. */
struct Piece {
  const layout::Line* line;
  layout::Box box;
  std::string text;
};

/** How the page's pixels map onto the slide: EMU per pixel. */
struct Scale {
  double x = 0;
  double y = 0;
};

bool HasBaseline(const layout::Baseline& baseline) {
  return baseline.x1 != baseline.x2 || baseline.y1 != 0 || baseline.y2 != 0;
}

/** The height of \p piece's baseline on the page, in pixels, at its middle. */
double BaselineY(const Piece& piece) {
  const layout::Baseline& baseline = piece.line->baseline;
  if (!HasBaseline(baseline)) return piece.line->box.bottom;
  return baseline.YAt((piece.box.left + piece.box.right) / 2.0);
}

/**
 * The em of \p piece's line in EMU from its height on the page: the
 * engine's font size of the line (Tesseract's row height) where it has
 * one; else its ascenders' height above the baseline against the font's;
 * else its box against the font's line.
 */
double EmFromHeight(const Piece& piece, const layout::Page& page, const Scale& scale, const FontMeasure& font) {
  const layout::Line& line = *piece.line;
  if (line.fontSize > 0 && page.yResolution > 0)
    return line.fontSize * page.yResolution / 72.0 * scale.y;
  const double rise = BaselineY(piece) - line.box.top;
  if (HasBaseline(line.baseline) && rise > 0 && font.AscenderHeight() > 0)
    return rise / font.AscenderHeight() * scale.y;
  return line.box.Height() / (font.Ascent() + font.Descent()) * scale.y;
}

/**
 * The em in EMU at which the ink of \p text is as wide as \p width EMU,
 * the width of its words on the page, but no larger than \p em, the line's
 * height gives, allows: the width is the finer measure (the height is
 * known to half a point), the height keeps a line set in a narrower font
 * than the page's from growing taller than the page's.
 */
double FittedEm(double em, const TextExtent& extent, double width) {
  const double ink = extent.Ink() > 0 ? extent.Ink() : extent.advance;
  return ink > 0 ? std::min(kWidthShare * width / ink, kTallest * em) : em;
}

/** Hundredths of a point of an em of \p em EMU, rounded down so as never
 *  to grow past its fit. */
long SizeOf(double em) {
  return std::clamp(static_cast<long>(std::floor(em / kEmuPerPoint * 100)), kMinSize, kMaxSize);
}

/**
 * The box holding \p pieces (the lines of one box, top to bottom) over
 * their words: as wide as their words, its first baseline on the first
 * piece's, its lines the page's baselines apart; moved and cut to lie
 * inside the slide.
 */
SlideText BoxOf(const std::vector<Piece>& pieces, const layout::Page& page, const Scale& scale, long slideWidth,
                long slideHeight, const TextMeasure& measure) {
  SlideText text;
  layout::Box words;
  std::string all;
  for (const Piece& piece : pieces) {
    words = layout::Union(words, piece.box);
    text.lines.push_back(piece.text);
    all += piece.text;
  }
  text.fallback = measure.NeedsFallback(all);
  const double wordsWidth = std::min(words.Width() * scale.x, static_cast<double>(slideWidth));
  std::vector<TextExtent> extents;
  double em = 0;
  for (const Piece& piece : pieces) {
    extents.push_back(measure.Extent(piece.text));
    const double fitted = FittedEm(EmFromHeight(piece, page, scale, measure.Main()), extents.back(), wordsWidth);
    em = em == 0 ? fitted : std::min(em, fitted);
  }
  text.size = SizeOf(em);
  em = text.size / 100.0 * kEmuPerPoint;
  // The box starts where the ink of the first glyph stands in the image
  // less the blank the font leaves before it, and holds the lines' advances.
  double before = 0, width = wordsWidth;
  for (const TextExtent& extent : extents) {
    if (extent.Ink() <= 0) continue;
    before = std::max(before, extent.before * em);
    width = std::max(width, std::ceil(extent.advance * em * kAdvanceRoom));
  }
  const double ascent = measure.Ascent(all) * em, descent = measure.Descent(all) * em;
  // Lines a fixed pitch apart: readers give each the font's depth below
  // the baseline and the rest of the pitch above it. The page's baselines
  // give the pitch of a box of several lines; one line takes the font's.
  double pitch = ascent + descent;
  if (pieces.size() > 1) {
    const double apart = (BaselineY(pieces.back()) - BaselineY(pieces.front())) * scale.y / (pieces.size() - 1);
    if (apart > 0) pitch = apart;
  }
  text.pitch = std::max(1L, std::lround(pitch / kEmuPerPoint * 100));
  pitch = text.pitch / 100.0 * kEmuPerPoint;
  double top = BaselineY(pieces.front()) * scale.y + descent - pitch;
  double bottom = top + pitch * pieces.size();
  top -= kRoom * em;
  bottom += kRoom * em;
  text.width = std::min(std::lround(std::ceil(std::max(width, wordsWidth + before))), slideWidth);
  text.height = std::min(std::lround(bottom - top), slideHeight);
  text.x = std::clamp(std::lround(words.left * scale.x - before), 0L, slideWidth - text.width);
  text.y = std::clamp(std::lround(top), 0L, slideHeight - text.height);
  return text;
}

}  // namespace

std::vector<SlideText> SlideTexts(const layout::Page& page, long slideWidth, long slideHeight,
                                  const TextMeasure& measure) {
  std::vector<SlideText> texts;
  if (page.width <= 0 || page.height <= 0 || !measure.Valid()) return texts;
  const Scale scale{static_cast<double>(slideWidth) / page.width, static_cast<double>(slideHeight) / page.height};
  for (const SheetPart& part : SheetPartsOf(page)) {
    if (part.table) {
      for (const SheetCell& cell : SheetCellsOf(part)) {
        std::vector<Piece> pieces;
        for (const SheetCell::Piece& piece : cell.pieces)
          if (!piece.box.Empty() && !piece.text.empty()) pieces.push_back(Piece{piece.line, piece.box, piece.text});
        if (!pieces.empty()) texts.push_back(BoxOf(pieces, page, scale, slideWidth, slideHeight, measure));
      }
      continue;
    }
    for (const layout::Block* block : part.blocks)
      for (const layout::Paragraph& paragraph : block->paragraphs)
        for (const layout::Line& line : paragraph.lines) {
          const std::string lineText = layout::LineText(line);
          if (line.box.Empty() || lineText.empty()) continue;
          texts.push_back(BoxOf({Piece{&line, line.box, lineText}}, page, scale, slideWidth, slideHeight, measure));
        }
  }
  return texts;
}

}  // namespace frengine::exporting
