// The presentation's text boxes and painted-out page picture on layouts and
// pictures made up for the case: the pitch of a table cell of two lines
// from their baselines, boxes at the page's edges kept on the slide, text
// measured in the font's own metrics, and the paint of the painted-out
// words taken from the paper around them, the page's rules kept.
#include "export/paint_out.h"
#include "export/slide_text.h"
#include "export/source.h"
#include "export/writers.h"
#include "export/text_measure.h"
#include "layout/page_layout.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

namespace layout = frengine::layout;
using frengine::exporting::FontMeasure;
using frengine::exporting::PaintedOut;
using frengine::exporting::PixPtr;
using frengine::exporting::RuleBoxes;
using frengine::exporting::SlideText;
using frengine::exporting::SlideTexts;
using frengine::exporting::TextAreas;
using frengine::exporting::TextMeasure;

constexpr long kEmuPerPoint = 12700;
// A4 at 300 dpi, and its slide.
constexpr int kWidth = 2480, kHeight = 3508;
constexpr long kSlideWidth = 595L * kEmuPerPoint, kSlideHeight = 842L * kEmuPerPoint;

layout::Word WordAt(const std::string& text, int left, int top, int right, int bottom) {
  return layout::Word{text, {left, top, right, bottom}, 95, "eng", false, false};
}

/** A line of \p words standing on \p baseline, 11 points. */
layout::Line LineOf(std::vector<layout::Word> words, int baseline) {
  layout::Line line;
  for (const layout::Word& word : words) line.box = layout::Union(line.box, word.box);
  line.baseline = {line.box.left, baseline, line.box.right, baseline};
  line.fontSize = 11;
  line.words = std::move(words);
  return line;
}

layout::Page PageOf(layout::BlockKind kind, std::vector<layout::Line> lines) {
  layout::Block block;
  block.kind = kind;
  layout::Paragraph paragraph;
  for (const layout::Line& line : lines) paragraph.box = layout::Union(paragraph.box, line.box);
  paragraph.lines = std::move(lines);
  block.box = paragraph.box;
  block.paragraphs.push_back(std::move(paragraph));
  return layout::Page{kWidth, kHeight, 300, 300, {std::move(block)}};
}

const TextMeasure& Measure() {
  static const TextMeasure measure(FRENGINE_XPS_FONT, "");
  return measure;
}

TEST(SlideTexts, ACellOfTwoLinesKeepsThePagesPitch) {
  // A table row whose first cell is tall, so that the second cell's two
  // lines (baselines 48 pixels apart) share its row.
  const layout::Page page = PageOf(
      layout::BlockKind::Table,
      {LineOf({WordAt("Tall", 200, 300, 300, 400), WordAt("Two", 900, 300, 990, 336)}, 336),
       LineOf({WordAt("lines", 900, 348, 1010, 384)}, 384)});
  const std::vector<SlideText> texts = SlideTexts(page, kSlideWidth, kSlideHeight, Measure());
  ASSERT_EQ(texts.size(), 2U);
  EXPECT_EQ(texts[0].lines, std::vector<std::string>{"Tall"});
  EXPECT_EQ(texts[1].lines, (std::vector<std::string>{"Two", "lines"}));
  EXPECT_EQ(texts[1].pitch, std::lround(48 * 72.0 / 300 * 100));  // 11.52 points
  // The box holds both lines: from above the first baseline to below the
  // second.
  const double emuPerPixel = static_cast<double>(kSlideWidth) / kWidth;
  EXPECT_LT(texts[1].y, 300 * emuPerPixel);
  EXPECT_GT(texts[1].y + texts[1].height, 384 * emuPerPixel);
}

/** The top and bottom, in points, of \p word in pdftotext -bbox's \p html. */
std::pair<double, double> WordRows(const std::string& html, const std::string& word) {
  const std::size_t end = html.find(">" + word + "</word>");
  const std::size_t start = html.rfind("<word ", end);
  if (end == std::string::npos || start == std::string::npos) return {0, 0};
  const std::string element = html.substr(start, end - start);
  const auto number = [&](const char* name) {
    const std::size_t at = element.find(name);
    return at == std::string::npos ? 0.0 : std::strtod(element.c_str() + at + std::strlen(name), nullptr);
  };
  return {number("yMin=\""), number("yMax=\"")};
}

TEST(SlideTexts, ACellOfTwoLinesReadsBackInLibreOfficeAtThePagesPitch) {
  const layout::Document document{
      {"eng"},
      {PageOf(layout::BlockKind::Table,
              {LineOf({WordAt("Tall", 200, 300, 300, 400), WordAt("Two", 900, 300, 990, 336)}, 336),
               LineOf({WordAt("lines", 900, 348, 1010, 384)}, 384)})}};
  const std::string dir = enginetest::ScratchDir("slide-text");
  const std::string pptx = dir + "/cell.pptx";
  ASSERT_EQ(frengine::exporting::WritePptx({document, {}, "cell.png", "cell.png"}, pptx), "");
  const auto [status, output] = enginetest::RunShell(
      enginetest::Quote(FRENGINE_TEST_SOFFICE) + " -env:UserInstallation=file://" + dir + "/profile" +
      " --headless --norestore --convert-to pdf --outdir " + enginetest::Quote(dir) + " " + enginetest::Quote(pptx) +
      " 2>&1 && " + FRENGINE_TEST_PDFTOTEXT + " -bbox " + enginetest::Quote(dir + "/cell.pdf") + " " +
      enginetest::Quote(dir + "/cell.html") + " 2>&1");
  ASSERT_EQ(status, 0) << output;
  const std::string html = enginetest::ReadFile(dir + "/cell.html");
  const auto first = WordRows(html, "Two"), second = WordRows(html, "lines");
  ASSERT_GT(first.second, 0) << html;
  ASSERT_GT(second.second, 0) << html;
  // The second line 48 pixels (11.52 points) below the first, as on the
  // page; the first where the page has it (its baseline at 80.64 points,
  // a word box of the font's reaching a little below it).
  EXPECT_NEAR(second.second - first.second, 11.52, 0.3);
  EXPECT_NEAR(first.second, 336 * 72.0 / 300, 5);
  EXPECT_GT(first.second, 336 * 72.0 / 300);
}

TEST(SlideTexts, BoxesAtThePagesEdgesStayOnTheSlide) {
  struct Case {
    const char* name;
    layout::Line line;
  } cases[] = {
      {"top left corner", LineOf({WordAt("Corner", 0, 0, 140, 30)}, 30)},
      {"bottom right corner", LineOf({WordAt("Corner", kWidth - 140, kHeight - 30, kWidth, kHeight)}, kHeight)},
      {"across the page", LineOf({WordAt("Wide", 0, 1000, kWidth, 1040)}, 1040)},
      {"taller than the page",
       LineOf({WordAt("Tall", 100, 0, 400, kHeight)}, kHeight - 10)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.line.fontSize = c.line.box.Height() * 72.0f / 300;
    const std::vector<SlideText> texts =
        SlideTexts(PageOf(layout::BlockKind::Text, {c.line}), kSlideWidth, kSlideHeight, Measure());
    ASSERT_EQ(texts.size(), 1U);
    const SlideText& text = texts[0];
    EXPECT_GE(text.x, 0);
    EXPECT_GE(text.y, 0);
    EXPECT_LE(text.x + text.width, kSlideWidth);
    EXPECT_LE(text.y + text.height, kSlideHeight);
    EXPECT_GT(text.size, 0);
  }
}

TEST(SlideTexts, TextIsFittedInTheFontsOwnWidths) {
  // The same 1000 pixels of words: narrow letters are set larger than wide
  // ones, and neither beyond the words' width in DejaVu Sans's advances.
  const FontMeasure& font = Measure().Main();
  ASSERT_TRUE(font.Valid());
  long sizes[2] = {};
  int i = 0;
  for (const char* word : {"illillillillill", "WWWWWWWWWWWWWWW"}) {
    layout::Line line = LineOf({WordAt(word, 100, 100, 1100, 140)}, 140);
    line.fontSize = 200;  // far larger than fits: the width decides
    const auto texts = SlideTexts(PageOf(layout::BlockKind::Text, {line}), kSlideWidth, kSlideHeight, Measure());
    ASSERT_EQ(texts.size(), 1U);
    const double em = texts[0].size / 100.0 * kEmuPerPoint;
    const auto extent = font.Extent(frengine::exporting::CodePoints(word));
    EXPECT_LE(extent.Ink() * em, 1000 * static_cast<double>(kSlideWidth) / kWidth);
    EXPECT_GE(extent.Ink() * em, 0.95 * 1000 * static_cast<double>(kSlideWidth) / kWidth);
    EXPECT_LE(extent.advance * em, static_cast<double>(texts[0].width));
    sizes[i++] = texts[0].size;
  }
  EXPECT_GT(sizes[0], 2 * sizes[1]);
}

/** A grey, RGB or bi-level test picture. */
PixPtr Picture(int depth, int width, int height) { return PixPtr(pixCreate(width, height, depth)); }

int Grey(Pix* pix, int x, int y) {
  l_uint32 value = 0;
  pixGetPixel(pix, x, y, &value);
  if (pixGetDepth(pix) != 32) return static_cast<int>(value);
  l_int32 r = 0, g = 0, b = 0;
  extractRGBValues(value, &r, &g, &b);
  return g;
}

TEST(PaintedOut, WordsTakeThePapersShadingAndRulesStay) {
  // Paper shaded from 230 on the left to 130 on the right, a word of ink
  // and a rule across it.
  constexpr int w = 1200, h = 200;
  for (int depth : {8, 32}) {
    SCOPED_TRACE(depth);
    PixPtr pix = Picture(depth, w, h);
    ASSERT_TRUE(pix);
    const auto paper = [](int x) { return 230 - 100 * x / (w - 1); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool ink = y >= 80 && y < 120 && x >= 100 && x < 1100 && (x / 7) % 2 == 0;
        const bool rule = x >= 600 && x < 604;
        const int v = rule || ink ? 20 : paper(x);
        l_uint32 value = static_cast<l_uint32>(v);
        if (depth == 32) composeRGBPixel(v, v, v, &value);
        pixSetPixel(pix.get(), x, y, value);
      }
    layout::Line line = LineOf({WordAt("word", 100, 80, 1100, 120)}, 120);
    layout::Page page = PageOf(layout::BlockKind::Text, {line});
    page.blocks.push_back(layout::Block{layout::BlockKind::Separator, {596, 0, 608, h}, 0, {}});
    const PixPtr painted = PaintedOut(pix.get(), TextAreas(page), RuleBoxes(page));
    ASSERT_TRUE(painted);
    ASSERT_EQ(pixGetDepth(painted.get()), depth);
    for (int x = 100; x < 1100; x += 50) {
      if (x >= 596 && x < 608) continue;
      EXPECT_NEAR(Grey(painted.get(), x, 100), paper(x), 8) << "at " << x;
    }
    EXPECT_EQ(Grey(painted.get(), 601, 100), 20) << "the rule";
    EXPECT_EQ(Grey(painted.get(), 50, 100), paper(50)) << "beside the word";
  }
}

TEST(PaintedOut, BiLevelWordsBecomeWhite) {
  PixPtr pix = Picture(1, 400, 100);
  ASSERT_TRUE(pix);
  pixSetAll(pix.get());  // all black
  layout::Page page = PageOf(layout::BlockKind::Text, {LineOf({WordAt("word", 100, 40, 300, 60)}, 60)});
  const PixPtr painted = PaintedOut(pix.get(), TextAreas(page), RuleBoxes(page));
  ASSERT_TRUE(painted);
  EXPECT_EQ(Grey(painted.get(), 200, 50), 0);
  EXPECT_EQ(Grey(painted.get(), 20, 50), 1);
}

}  // namespace
