// The layout model taken from real Tesseract recognitions of rendered pages:
// reading order, nesting of boxes, confidences, font sizes and the page's
// size and resolution.
#include "layout/extract.h"
#include "layout/page_layout.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <memory>
#include <string>

namespace {

using frengine::layout::Baseline;
using frengine::layout::Block;
using frengine::layout::BlockKind;
using frengine::layout::BlockKindName;
using frengine::layout::Box;
using frengine::layout::ExtractBlocks;
using frengine::layout::ExtractPage;
using frengine::layout::FontSizeFromHeight;
using frengine::layout::HoldsText;
using frengine::layout::Line;
using frengine::layout::LineText;
using frengine::layout::Page;
using frengine::layout::Paragraph;
using frengine::layout::Word;
using enginetest::Quote;
using enginetest::RunShell;

const std::string kData = FRENGINE_TEST_DATA;

// pixDestroy takes the address of a pointer and clears it. Here that is the parameter's own copy,
// which is enough because unique_ptr drops its pointer itself.
struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// The images are rendered once for the whole suite into the shared folder, while each test gets
// its own image and Tesseract instance, so settings such as a rectangle do not carry over between
// tests.
class PageLayoutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = enginetest::ScratchDir("page-layout");
    enginetest::RenderPage("clean", kData + "/page-en.txt", dir_ + "/clean.png");
    // The commands are joined with && so that a failing one stops the chain and its status reaches
    // the assertion below.
    const std::string command = "CONVERT=" + Quote(FRENGINE_TEST_CONVERT) + " " + Quote(FRENGINE_TEST_LAYOUT) +
                                " columns " + Quote(FRENGINE_TEST_FONT) + " " + Quote(kData + "/columns-left.txt") +
                                " " + Quote(kData + "/columns-right.txt") + " " + Quote(dir_ + "/columns.png") +
                                " && CONVERT=" + Quote(FRENGINE_TEST_CONVERT) + " " + Quote(FRENGINE_TEST_LAYOUT) +
                                " ruled " + Quote(FRENGINE_TEST_FONT) + " " + Quote(kData + "/table.tsv") + " " +
                                Quote(dir_ + "/ruled.png") +
                                " && " + Quote(FRENGINE_TEST_CONVERT) + " -size 1240x1754 xc:white -units " +
                                "PixelsPerInch -density 150 -colorspace Gray " + Quote(dir_ + "/blank.png");
    const auto [status, output] = RunShell(command + " 2>&1");
    ASSERT_EQ(status, 0) << output;
  }

  /** Recognises \p file with Tesseract's automatic layout analysis. */
  void Recognise(const std::string& file, const std::string& languages = "eng") {
    image_.reset(pixRead((dir_ + "/" + file).c_str()));
    ASSERT_TRUE(image_);
    // Tesseract's debug output goes to /dev/null. The variable is handed to Init rather than set
    // afterwards, so it already holds while the language data loads.
    const std::vector<std::string> names{"debug_file"};
    const std::vector<std::string> values{"/dev/null"};
    ASSERT_EQ(api_.Init(FRENGINE_TEST_TESSDATA, languages.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, &names,
                        &values, false),
              0);
    api_.SetPageSegMode(tesseract::PSM_AUTO);
    api_.SetImage(image_.get());
    // The resolution belongs to the image that is set, so this has to follow SetImage.
    api_.SetSourceResolution(pixGetYRes(image_.get()));
  }

  // Joins the lines in the order the model holds them, so comparing the result with the source
  // text checks reading order as well as characters. Blocks without paragraphs add nothing.
  static std::string PageText(const Page& page) {
    std::string text;
    for (const Block& block : page.blocks)
      for (const Paragraph& paragraph : block.paragraphs)
        for (const Line& line : paragraph.lines) text += LineText(line) + "\n";
    return text;
  }

  // Shared edges count as inside, but an empty inner box does not, so each use also checks that
  // the box has an area.
  static bool Inside(const Box& inner, const Box& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom && !inner.Empty();
  }

  static std::string dir_;
  // Declared before api_, so it is destroyed after it and the image outlives the engine that was
  // given it.
  PixPtr image_;
  tesseract::TessBaseAPI api_;
};

std::string PageLayoutTest::dir_;

TEST_F(PageLayoutTest, CleanPageGivesTheTextWithNestedBoxesConfidencesAndFontSizes) {
  Recognise("clean.png");
  ASSERT_EQ(api_.Recognize(nullptr), 0);
  const Page page = ExtractPage(api_);
  EXPECT_EQ(page.width, 2480);
  EXPECT_EQ(page.height, 3508);
  EXPECT_EQ(page.xResolution, 300);
  EXPECT_EQ(page.yResolution, 300);
  // 2480 pixels at 300 dpi are 2480 / 300 * 72 = 595.2 points.
  EXPECT_NEAR(page.WidthPoints(), 595.2, 0.1);

  EXPECT_LE(enginetest::CharacterErrorRate(enginetest::ReadFile(kData + "/page-en.txt"), PageText(page)), 0.01)
      << PageText(page);
  const Box whole{0, 0, page.width, page.height};
  int lines = 0;
  for (const Block& block : page.blocks) {
    EXPECT_TRUE(HoldsText(block.kind));
    EXPECT_TRUE(Inside(block.box, whole));
    for (const Paragraph& paragraph : block.paragraphs) {
      EXPECT_TRUE(Inside(paragraph.box, block.box));
      for (const Line& line : paragraph.lines) {
        ++lines;
        EXPECT_TRUE(Inside(line.box, paragraph.box));
        // The text was set in 11 points.
        EXPECT_GE(line.fontSize, 9.5F) << LineText(line);
        EXPECT_LE(line.fontSize, 12.5F) << LineText(line);
        EXPECT_GE(line.baseline.YAt(line.box.left), line.box.top);
        EXPECT_LE(line.baseline.YAt(line.box.left), line.box.bottom);
        EXPECT_GT(line.confidence, 50.0F);
        // Starting at the line's left edge holds the first word to the same rule as the rest: a
        // word may touch the one before it but not overlap it.
        int previousRight = line.box.left;
        for (const Word& word : line.words) {
          EXPECT_FALSE(word.text.empty());
          // Tesseract boxes a short word by its character cells, which may
          // reach a little above and below its line's box.
          const int slack = line.box.Height() / 4;
          const Box around{line.box.left, line.box.top - slack, line.box.right, line.box.bottom + slack};
          EXPECT_TRUE(Inside(word.box, around)) << word.text;
          EXPECT_GE(word.box.left, previousRight) << word.text;  // left to right
          previousRight = word.box.right;
          EXPECT_GE(word.confidence, 0.0F);
          EXPECT_LE(word.confidence, 100.0F);
          EXPECT_EQ(word.language, "eng");
        }
      }
    }
  }
  // A line split in two or merged with its neighbour might still pass the error rate, but it
  // changes this count.
  EXPECT_EQ(lines, 12);
}

TEST_F(PageLayoutTest, TwoColumnsAreTwoBlocksLeftBeforeRight) {
  Recognise("columns.png");
  ASSERT_EQ(api_.Recognize(nullptr), 0);
  const Page page = ExtractPage(api_);
  // The left column comes whole before the right one, so reading straight across both columns
  // would push the error rate far over the limit.
  const std::string expected =
      enginetest::ReadFile(kData + "/columns-left.txt") + enginetest::ReadFile(kData + "/columns-right.txt");
  EXPECT_LE(enginetest::CharacterErrorRate(expected, PageText(page)), 0.01) << PageText(page);
  ASSERT_GE(page.blocks.size(), 2U);
  EXPECT_LT(page.blocks.front().box.right, page.blocks.back().box.left);
}

TEST_F(PageLayoutTest, BoxesOfARectangleAreInPagePixels) {
  Recognise("columns.png");
  // Covers x from 1240 up to 2480. It must come after SetImage, which resets the rectangle, and
  // before Recognize.
  api_.SetRectangle(1240, 0, 1240, 3508);
  ASSERT_EQ(api_.Recognize(nullptr), 0);
  const std::vector<Block> blocks = ExtractBlocks(api_);
  ASSERT_FALSE(blocks.empty());
  // Boxes measured from the rectangle's own corner would start near 0 and fail here.
  for (const Block& block : blocks) EXPECT_GE(block.box.left, 1240);
  // ExtractBlocks gives bare blocks, so they are put in a page for PageText to read.
  Page page;
  page.blocks = blocks;
  EXPECT_LE(enginetest::CharacterErrorRate(enginetest::ReadFile(kData + "/columns-right.txt"), PageText(page)), 0.01)
      << PageText(page);
}

TEST_F(PageLayoutTest, RuledTableIsATableBlockAndItsRulesHoldNoText) {
  Recognise("ruled.png");
  ASSERT_EQ(api_.Recognize(nullptr), 0);
  const Page page = ExtractPage(api_);
  int tables = 0, separators = 0;
  for (const Block& block : page.blocks) {
    if (block.kind == BlockKind::Table) ++tables;
    // A rule is kept as a block with a real box but no paragraphs, so it adds no text to the page.
    if (block.kind == BlockKind::Separator) {
      ++separators;
      EXPECT_TRUE(block.paragraphs.empty());
      EXPECT_FALSE(block.box.Empty());
    }
  }
  EXPECT_EQ(tables, 1);
  EXPECT_GE(separators, 1);
  EXPECT_LE(enginetest::CharacterErrorRate(enginetest::ReadFile(kData + "/table.tsv"), PageText(page)), 0.01)
      << PageText(page);
}

TEST_F(PageLayoutTest, BlankPageHasNoText) {
  Recognise("blank.png");
  ASSERT_EQ(api_.Recognize(nullptr), 0);
  const Page page = ExtractPage(api_);
  EXPECT_EQ(page.width, 1240);
  EXPECT_EQ(page.xResolution, 150);
  // Blocks may still be found on a blank page; what matters is that none of them yields a line of
  // text.
  EXPECT_EQ(PageText(page), "");
}

TEST(PageLayoutModel, Helpers) {
  // Takes the smaller left and top and the larger right and bottom: min(10, 5) = 5, min(20, 25) =
  // 20, max(30, 20) = 30, max(40, 50) = 50.
  EXPECT_EQ(Union(Box{10, 20, 30, 40}, Box{5, 25, 20, 50}), (Box{5, 20, 30, 50}));
  // An empty box leaves the other unchanged on either side. Treated as a point at 0, 0 it would
  // drag the left and top edges to 0.
  EXPECT_EQ(Union(Box{}, Box{1, 2, 3, 4}), (Box{1, 2, 3, 4}));
  EXPECT_EQ(Union(Box{1, 2, 3, 4}, Box{}), (Box{1, 2, 3, 4}));
  // 300 dpi: 50 pixels are 12 points; rounded to half points.
  EXPECT_FLOAT_EQ(FontSizeFromHeight(50, 300), 12.0F);
  // 46 * 72 / 300 = 11.04, which rounds to 11; 48 pixels give 11.52, which rounds to 11.5.
  EXPECT_FLOAT_EQ(FontSizeFromHeight(46, 300), 11.0F);
  EXPECT_FLOAT_EQ(FontSizeFromHeight(48, 300), 11.5F);
  // An unknown resolution of 0 gives size 0 instead of a division by zero.
  EXPECT_FLOAT_EQ(FontSizeFromHeight(10, 0), 0.0F);
  // Halfway from x = 0 to x = 200 the height is halfway from 100 to 110.
  EXPECT_DOUBLE_EQ((Baseline{0, 100, 200, 110}).YAt(100), 105.0);
  // Both ends share one x, so there is no slope to follow and the first end's y is returned for
  // whatever x is asked.
  EXPECT_DOUBLE_EQ((Baseline{50, 100, 50, 120}).YAt(7), 100.0);
  Line line;
  // The empty word in the middle must be skipped together with its space, or the text would hold
  // two spaces.
  for (const char* text : {"one", "", "two"}) {
    Word word;
    word.text = text;
    line.words.push_back(word);
  }
  EXPECT_EQ(LineText(line), "one two");
  EXPECT_STREQ(BlockKindName(BlockKind::Table), "table");
  EXPECT_FALSE(HoldsText(BlockKind::Image));
  EXPECT_TRUE(HoldsText(BlockKind::Caption));
}

}  // namespace
