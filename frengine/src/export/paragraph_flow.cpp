#include "export/paragraph_flow.h"

#include "export/source.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdlib>

namespace frengine::exporting {
namespace {

/** Lines at least this many times the body's size make a heading. */
constexpr double kHeadingRatio = 1.25;
/** A heading has at most this many lines. */
constexpr std::size_t kHeadingLines = 3;

int LineCount(const layout::Block& block) {
  std::size_t lines = 0;
  for (const layout::Paragraph& paragraph : block.paragraphs) lines += paragraph.lines.size();
  return static_cast<int>(lines);
}

/** The span \p block's lines are aligned in: its own box, or for a block
 *  of one line the blocks of several lines above or below it. */
layout::Box AlignmentSpan(const layout::Page& page, const layout::Block& block) {
  if (LineCount(block) > 1) return block.box;
  layout::Box span = block.box;
  for (const layout::Block& other : page.blocks)
    if (&other != &block && HoldsText(other.kind) && LineCount(other) > 1 && other.box.left < block.box.right &&
        block.box.left < other.box.right)
      span = layout::Union(span, other.box);
  return span;
}

int MedianHeight(const layout::Paragraph& paragraph) {
  std::vector<int> heights;
  for (const layout::Line& line : paragraph.lines) heights.push_back(line.box.Height());
  if (heights.empty()) return 0;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  return heights[heights.size() / 2];
}

Alignment AlignmentOf(const layout::Paragraph& paragraph, const layout::Box& span) {
  const std::vector<layout::Line>& lines = paragraph.lines;
  if (lines.empty()) return Alignment::Left;
  const int tolerance = std::max(MedianHeight(paragraph), 1);
  bool left = true, right = true, fullButLast = true, centred = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int l = lines[i].box.left - span.left, r = span.right - lines[i].box.right;
    left = left && l <= tolerance;
    right = right && r <= tolerance;
    if (i + 1 < lines.size()) fullButLast = fullButLast && r <= tolerance;
    centred = centred && std::abs(l - r) <= tolerance;
  }
  if (left && right) return lines.size() > 2 ? Alignment::Justified : Alignment::Left;
  if (left) return lines.size() > 2 && fullButLast ? Alignment::Justified : Alignment::Left;
  if (right) return Alignment::Right;
  if (centred) return Alignment::Centre;
  return Alignment::Left;
}

/** True for a hyphen ending a line: '-', U+2010 or a soft hyphen. */
std::size_t HyphenAtEnd(const std::string& text) {
  for (const char* hyphen : {"-", "\xE2\x80\x90", "\xC2\xAD"}) {
    const std::size_t size = std::char_traits<char>::length(hyphen);
    if (text.size() > size && text.compare(text.size() - size, size, hyphen) == 0) return size;
  }
  return 0;
}

bool IsLetter(unsigned char c) { return c >= 0x80 || std::isalpha(c); }

/** \p text without the punctuation around its letters. */
std::string Bare(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && !IsLetter(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && !IsLetter(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

/** The first word of \p text (up to a space). */
std::string FirstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

/** The last word of \p text. */
std::string LastWord(const std::string& text) {
  const std::size_t space = text.rfind(' ');
  return space == std::string::npos ? text : text.substr(space + 1);
}

}  // namespace

std::string FlowLanguage(const layout::Document& document) {
  return document.languages.empty() ? "" : document.languages.front();
}

const char* AlignmentName(Alignment alignment) {
  switch (alignment) {
    case Alignment::Centre: return "center";
    case Alignment::Right: return "right";
    case Alignment::Justified: return "justify";
    case Alignment::Left: break;
  }
  return "left";
}

ParagraphFlow::ParagraphFlow(const layout::Page& page, const std::string& language)
    : page_(page), words_(language) {
  // The body's size: the median size over the page's lines, each line once.
  std::vector<float> sizes;
  for (const layout::Block& block : page.blocks)
    for (const layout::Paragraph& paragraph : block.paragraphs)
      for (const layout::Line& line : paragraph.lines)
        if (line.fontSize > 0) sizes.push_back(line.fontSize);
  if (!sizes.empty()) {
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    bodySize_ = sizes[sizes.size() / 2];
  }
}

FlowParagraph ParagraphFlow::Of(const layout::Block& block, const layout::Paragraph& paragraph) const {
  FlowParagraph flow;
  flow.fontSize = ParagraphFontSize(paragraph);
  const layout::Box span = AlignmentSpan(page_, block);
  flow.alignment = AlignmentOf(paragraph, span);
  const std::vector<layout::Line>& lines = paragraph.lines;
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = layout::LineText(lines[i]);
    if (line.empty()) continue;
    if (text.empty()) {
      text = line;
    } else if (const std::size_t hyphen = HyphenAtEnd(text); hyphen > 0 && IsLetter(line[0])) {
      // "exam-" and "ple" read as "example" where the language knows the
      // word, else as "exam-ple" (a compound such as "well-known").
      const std::string stem = text.substr(0, text.size() - hyphen);
      const std::string joined = Bare(LastWord(stem) + FirstWord(line));
      text = (words_.Knows(joined) ? stem : stem + "-") + line;
    } else {
      text += " " + line;
    }
    // A hard line break where the next line's first word would have fitted
    // in the column after this line: the page broke the line, not the
    // width of its column.
    if (i + 1 < lines.size() && !lines[i + 1].words.empty()) {
      const layout::Box& next = lines[i + 1].words.front().box;
      const int room = span.Width() - lines[i].box.Width();
      if (room > next.Width() + lines[i].box.Height() && HyphenAtEnd(text) == 0) {
        flow.lines.push_back(std::move(text));
        text.clear();
      }
    }
  }
  if (!text.empty() || flow.lines.empty()) flow.lines.push_back(std::move(text));
  const bool larger = flow.fontSize >= kHeadingRatio * bodySize_;
  if ((block.kind == layout::BlockKind::Heading || larger) && lines.size() <= kHeadingLines) {
    const double ratio = flow.fontSize / bodySize_;
    flow.heading = ratio >= 1.75 ? 1 : ratio >= 1.35 ? 2 : 3;
  }
  return flow;
}

}  // namespace frengine::exporting
