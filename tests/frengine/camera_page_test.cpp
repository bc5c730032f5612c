// Photographed pages lying on a desk: the engine's camera setting cuts the
// page out, squares it and reads it as a flat page, and a page whose print
// it cannot read is not reported as read.
#include "engine_test_util.h"
#include "scene.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace enginetest {
namespace {

const std::string kData = FRENGINE_TEST_DATA;
const std::string kTitle = "Keeping a Desk in Order";

class CameraPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchDir("camera-pages");
    // A title across the top, two columns of text under it (300 dpi A4).
    const auto [status, output] = RunShell(
        Quote(FRENGINE_TEST_CONVERT) + " -size 2480x3508 xc:white -units PixelsPerInch -density 300 -font " +
        Quote(FRENGINE_TEST_FONT) + " -fill black -pointsize 20 -annotate +180+260 " + Quote(kTitle) +
        " -pointsize 11 -annotate +180+480 \"$(cat " + Quote(kData + "/columns-left.txt") + ")\" -annotate +1330+480 \"$(cat " +
        Quote(kData + "/columns-right.txt") + ")\" -colorspace Gray " + Quote(dir_ + "/flat.png") + " 2>&1");
    ASSERT_EQ(status, 0) << output;
    const cv::Mat flat = cv::imread(dir_ + "/flat.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(flat.empty());
    // Photographed as the kit's camera takes it: 3264 x 2448, tilted, turned, lit from one side.
    scene::Setup setup;
    setup.frame = {3264, 2448};
    setup.scale = 0.92;
    setup.turn = 3;
    setup.tilt = 0.12;
    setup.desk = scene::Desk::DarkCloth;
    setup.sideLight = 0.3;
    const scene::Scene tilted = scene::Render(flat, setup);
    corners_ = tilted.corners;
    ASSERT_TRUE(cv::imwrite(dir_ + "/tilted.jpg", tilted.photo, {cv::IMWRITE_JPEG_QUALITY, 90}));
    // The same page, straight and smaller on a wooden desk.
    setup.scale = 0.8;
    setup.turn = -6;
    setup.tilt = 0.05;
    setup.desk = scene::Desk::Wood;
    ASSERT_TRUE(cv::imwrite(dir_ + "/wood.jpg", scene::Render(flat, setup).photo, {cv::IMWRITE_JPEG_QUALITY, 90}));
    // A blank sheet on the desk, and one covered with marks that are no text.
    const cv::Mat blank(3508, 2480, CV_8UC1, cv::Scalar(255));
    ASSERT_TRUE(cv::imwrite(dir_ + "/blank.jpg", scene::Render(blank, setup).photo, {cv::IMWRITE_JPEG_QUALITY, 90}));
  }
  static std::string Image(const std::string& name) { return dir_ + "/" + name; }
  static std::string Expected() {
    return kTitle + "\n\n" + ReadFile(kData + "/columns-left.txt") + "\n" + ReadFile(kData + "/columns-right.txt");
  }

  static inline std::string dir_;
  static inline pageimage::Quad corners_;
};

TEST_F(CameraPages, ATiltedTwoColumnPageIsReadTitleFirstInColumnOrder) {
  EngineSession session;
  for (const char* name : {"tilted.jpg", "wood.jpg"}) {
    SCOPED_TRACE(name);
    const std::string result = Image(std::string(name) + ".txt");
    const RunResult run = Recognise(session.engine(), L"English", Image(name), result, FEF_TextUnicodeDefaults);
    ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
    const std::string text = ReadFile(result);
    EXPECT_EQ(text.substr(0, kTitle.size()), kTitle) << text;
    EXPECT_LE(CharacterErrorRate(Expected(), text), 0.01) << text;
  }
}

TEST_F(CameraPages, BoxesAreInThePixelsOfTheSquaredPage) {
  EngineSession session;
  const std::string xml = Image("tilted.xml");
  const RunResult run = Recognise(session.engine(), L"English", Image("tilted.jpg"), xml, FEF_XML);
  ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
  const std::string layout = ReadFile(xml);
  int width = 0, height = 0;
  const std::size_t pageAt = layout.find("<page number=\"1\"");
  ASSERT_NE(pageAt, std::string::npos);
  ASSERT_EQ(std::sscanf(layout.c_str() + pageAt, "<page number=\"1\" width=\"%d\" height=\"%d\"", &width, &height), 2);
  // The squared page, not the photograph: as tall as the page stood in it, in A4's proportions.
  EXPECT_LT(width, 3264);
  EXPECT_NEAR(static_cast<double>(width) / height, 2480.0 / 3508, 0.03);
  EXPECT_NEAR(height, std::hypot(corners_[3].x - corners_[0].x, corners_[3].y - corners_[0].y), 0.03 * height);
  // Every word lies on that page, and the title's first word near its top left.
  int words = 0;
  for (std::size_t at = layout.find("<word "); at != std::string::npos; at = layout.find("<word ", at + 1)) {
    int left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_EQ(std::sscanf(layout.c_str() + at, "<word left=\"%d\" top=\"%d\" right=\"%d\" bottom=\"%d\"", &left, &top,
                          &right, &bottom),
              4);
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
    EXPECT_LE(right, width);
    EXPECT_LE(bottom, height);
    if (words++ == 0) {
      const std::size_t open = layout.find('>', at) + 1;
      EXPECT_EQ(layout.substr(open, layout.find('<', open) - open), "Keeping");
      // 180, 260 of 2480 x 3508 on the flat page.
      EXPECT_NEAR(static_cast<double>(left) / width, 180.0 / 2480, 0.02);
      EXPECT_NEAR(static_cast<double>(bottom) / height, 260.0 / 3508, 0.02);
    }
  }
  EXPECT_GT(words, 60);
}

TEST_F(CameraPages, TheSearchablePdfShowsTheSquaredPageUnderItsWords) {
  EngineSession session;
  const std::string pdf = Image("tilted.pdf");
  const RunResult run = Recognise(session.engine(), L"English", Image("tilted.jpg"), pdf, FEF_PDF);
  ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
  // The embedded picture is the squared page (not the 3264 x 2448 photo).
  const auto [status, images] = RunShell(Quote(FRENGINE_TEST_PDFIMAGES) + " -list " + Quote(pdf));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(images.find(" 3264 "), std::string::npos) << images;
  // Its words are there in the same order.
  const auto [shown, text] = RunShell(Quote(FRENGINE_TEST_PDFTOTEXT) + " " + Quote(pdf) + " -");
  ASSERT_EQ(shown, 0);
  EXPECT_LE(CharacterErrorRate(Expected(), text), 0.02) << text;
}

TEST_F(CameraPages, ABlankSheetIsReadAsAnEmptyPage) {
  EngineSession session;
  const std::string result = Image("blank.txt");
  const RunResult run = Recognise(session.engine(), L"English", Image("blank.jpg"), result, FEF_TextUnicodeDefaults);
  ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
  EXPECT_EQ(ReadFile(result).find_first_not_of(" \n"), std::string::npos);
}

}  // namespace
}  // namespace enginetest
