// Finding and squaring the page on rendered desk scenes with known corners.
#include "page_text.h"
#include "scene.h"

#include "pageimage/pageimage.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using pageimage::Finding;

// Rendered once and shared by the tests here. It is empty when the page could not be typeset,
// which is why tests that use it assert on that first.
const cv::Mat& Page() {
  static const cv::Mat page = scene::TextPage(scene::kLetterText);
  return page;
}

double Diagonal(const cv::Size& size) { return std::hypot(size.width, size.height); }

struct Case {
  const char* name;
  scene::Setup setup;
};

// Lets GoogleTest print a failing case by name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class FindPageScenes : public testing::TestWithParam<Case> {};

// On the 1632 x 1224 frame the diagonal is 2040 pixels, so the worst corner may be 20.4 pixels
// out. OutlineError accepts any starting corner, since a page lying at 90 or 183 degrees has its
// top left elsewhere.
TEST_P(FindPageScenes, CornersWithinOnePercentOfTheDiagonal) {
  ASSERT_FALSE(Page().empty());
  const scene::Scene s = scene::Render(Page(), GetParam().setup);
  const pageimage::PageFind found = pageimage::FindPage(s.photo);
  ASSERT_EQ(found.finding, Finding::Page);
  ASSERT_EQ(found.pages.size(), 1u);
  EXPECT_GT(found.confidence, 0.5);
  const double error = scene::OutlineError(found.outline, s.corners);
  EXPECT_LE(error, 0.01 * Diagonal(s.photo.size())) << "corner error " << error << " px";
}

TEST_P(FindPageScenes, SquaredPageHasThePagesProportions) {
  ASSERT_FALSE(Page().empty());
  const scene::Setup setup = GetParam().setup;
  // Render shortens the far edge by the tilt, so only the three untilted cases go on.
  if (setup.tilt > 0) GTEST_SKIP() << "a tilted page's proportions are foreshortened";
  const scene::Scene s = scene::Render(Page(), setup);
  const pageimage::PageFind found = pageimage::FindPage(s.photo);
  ASSERT_EQ(found.finding, Finding::Page);
  const cv::Mat square = pageimage::SquarePage(s.photo, found.outline);
  const double ratio = static_cast<double>(square.cols) / square.rows;
  const double truth = static_cast<double>(Page().cols) / Page().rows;
  // The page is 1240 x 1754, a ratio of 0.707, so the result may differ by about 0.014; a page
  // squared on its side would give 1.41 and fail.
  EXPECT_NEAR(ratio, truth, 0.02 * truth);
  // At the photo's resolution: as tall as the page is in the photo.
  EXPECT_NEAR(square.rows, setup.scale * setup.frame.height, 0.02 * setup.frame.height);
}

scene::Setup With(double turn, double tilt, scene::Desk desk, double scale = 0.75, cv::Point2f shift = {0, 0},
                  double light = 0.3, unsigned seed = 1) {
  scene::Setup s;
  s.turn = turn;
  s.tilt = tilt;
  s.desk = desk;
  s.scale = scale;
  s.shift = shift;
  s.sideLight = light;
  s.seed = seed;
  return s;
}

// Each scene has its own seed, so no two share their noise. The lambda makes the names part of the
// test names, where GoogleTest accepts only letters, digits and underscores and needs them unique;
// hence "minus_25" rather than a sign.
INSTANTIATE_TEST_SUITE_P(
    Desks, FindPageScenes,
    testing::Values(Case{"straight_on_dark_cloth", With(0, 0, scene::Desk::DarkCloth)},
                    Case{"turned_12_on_wood", With(12, 0, scene::Desk::Wood, 0.7, {40, -20}, 0.3, 2)},
                    Case{"turned_minus_25_on_grey_cloth", With(-25, 0, scene::Desk::GreyCloth, 0.65, {0, 0}, 0.2, 3)},
                    Case{"tilted_on_wood", With(3, 0.18, scene::Desk::Wood, 0.8, {0, 0}, 0.4, 4)},
                    Case{"tilted_and_turned_on_dark_cloth", With(-8, 0.25, scene::Desk::DarkCloth, 0.7, {-60, 30}, 0.5, 5)},
                    Case{"small_and_off_centre", With(40, 0.05, scene::Desk::Wood, 0.45, {-300, 150}, 0.3, 6)},
                    Case{"sideways_on_grey_cloth", With(90, 0.1, scene::Desk::GreyCloth, 0.6, {0, 0}, 0.35, 7)},
                    Case{"upside_down_lit_hard_from_the_side", With(183, 0.12, scene::Desk::DarkCloth, 0.75, {0, 0}, 0.6, 8)}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(FindPage, NoPageOnAnEmptyDeskIsAnAnswer) {
  for (const scene::Desk desk : {scene::Desk::Wood, scene::Desk::DarkCloth, scene::Desk::GreyCloth}) {
    const cv::Mat photo = scene::DeskPicture({1632, 1224}, desk, 9);
    const pageimage::PageFind found = pageimage::FindPage(photo);
    EXPECT_EQ(found.finding, Finding::NoPage) << static_cast<int>(desk);
    EXPECT_TRUE(found.pages.empty());
    // And the pipeline leaves such a picture's geometry alone.
    const pageimage::CleanResult cleaned = pageimage::Clean(photo);
    EXPECT_FALSE(cleaned.reshaped);
    EXPECT_EQ(cleaned.image.size(), photo.size());
  }
}

TEST(FindPage, ACroppedSquarePageIsLeftAsItIs) {
  ASSERT_FALSE(Page().empty());
  for (const bool colour : {false, true}) {
    cv::Mat page = Page();
    // Until here page shares its pixels with the static picture. cvtColor needs three channels for
    // its output and so allocates a new buffer, leaving Page() unchanged for later tests.
    if (colour) cv::cvtColor(page, page, cv::COLOR_GRAY2BGR);
    const pageimage::PageFind found = pageimage::FindPage(page);
    EXPECT_EQ(found.finding, Finding::WholeImage);
    ASSERT_EQ(found.pages.size(), 1u);
    EXPECT_EQ(found.pages[0][0], cv::Point2f(0, 0));
    // Corners are pixel positions, not sizes: on a page 1240 wide the last column is 1239.
    EXPECT_EQ(found.pages[0][2], cv::Point2f(static_cast<float>(page.cols - 1), static_cast<float>(page.rows - 1)));
    // Squared at its own corners it is the same picture.
    const cv::Mat square = pageimage::SquarePage(page, found.outline);
    ASSERT_EQ(square.size(), page.size());
    // The infinity norm is the largest difference in any channel, so zero means identical
    // pictures.
    EXPECT_EQ(cv::norm(square, page, cv::NORM_INF), 0);
    // The pipeline neither shrinks nor shifts it; without evening the pixels stay.
    pageimage::CleanOptions plain;
    plain.even = false;
    const pageimage::CleanResult kept = pageimage::Clean(page, plain);
    EXPECT_FALSE(kept.reshaped) << "skew " << kept.skew << ", finding " << static_cast<int>(kept.find.finding);
    ASSERT_EQ(kept.image.size(), page.size());
    EXPECT_EQ(cv::norm(kept.image, page, cv::NORM_INF), 0);
    // Evened, the print stays where it was.
    const pageimage::CleanResult evened = pageimage::Clean(page);
    ASSERT_EQ(evened.image.size(), page.size());
    cv::Mat a, b;
    // reshape(1) lays the channels side by side, making a 1240-wide colour page 3720 wide, because
    // countNonZero takes a single channel. Both pictures are evened, so the masks differ only if
    // the pipeline also altered something else.
    cv::threshold(pageimage::EvenLight(page).reshape(1), a, 128, 255, cv::THRESH_BINARY_INV);
    cv::threshold(evened.image.reshape(1), b, 128, 255, cv::THRESH_BINARY_INV);
    EXPECT_EQ(cv::countNonZero(a != b), 0);
  }
}

// Covers an empty picture, a floating-point one and one with four channels.
TEST(FindPage, RefusesPicturesItCannotWorkOn) {
  EXPECT_THROW(pageimage::FindPage(cv::Mat()), std::invalid_argument);
  EXPECT_THROW(pageimage::FindPage(cv::Mat(10, 10, CV_32FC1)), std::invalid_argument);
  EXPECT_THROW(pageimage::SquarePage(cv::Mat(10, 10, CV_8UC4), pageimage::Quad{}), std::invalid_argument);
}

}  // namespace
