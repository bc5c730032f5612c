// The skew of text lines, the turn that levels them, and which way up text stands.
#include "page_text.h"
#include "scene.h"

#include "pageimage/pageimage.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace {

// The page is drawn on the first call and kept, so the tests share one picture and must not write
// into its pixels.
const cv::Mat& Page() {
  static const cv::Mat page = scene::TextPage(scene::kLetterText, 14);
  return page;
}

/** \p page turned clockwise by \p degrees about its centre, white brought in. */
cv::Mat Turned(const cv::Mat& page, double degrees) {
  // Pixel centres lie at whole coordinates, so the middle of 5 columns is 2, not 2.5.
  const cv::Point2f centre(static_cast<float>(page.cols - 1) / 2, static_cast<float>(page.rows - 1) / 2);
  cv::Mat out;
  // OpenCV takes a positive angle as counter-clockwise, hence the minus sign. The output keeps the
  // page's size, so corners turned past the frame are cut off.
  cv::warpAffine(page, out, cv::getRotationMatrix2D(centre, -degrees, 1.0), page.size(), cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, cv::Scalar::all(255));
  return out;
}

class Skew : public testing::TestWithParam<double> {};

TEST_P(Skew, IsFoundWithinATenthOfADegreeAndTakenOut) {
  ASSERT_FALSE(Page().empty());
  const double degrees = GetParam();
  const cv::Mat skewed = Turned(Page(), degrees);
  double confidence = 0;
  const double found = pageimage::FindSkew(skewed, 15.0, &confidence);
  EXPECT_NEAR(found, degrees, 0.1);
  // At 0 degrees only the angle is checked; the confidence is left open.
  if (degrees != 0) {
    EXPECT_GT(confidence, 0);
  }
  const cv::Mat level = pageimage::Straighten(skewed, found);
  EXPECT_EQ(level.size(), skewed.size());
  EXPECT_NEAR(pageimage::FindSkew(level), 0.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Angles, Skew, testing::Values(-12.0, -3.5, -0.8, 0.0, 0.4, 2.0, 7.5));

TEST(Skew, APageWithoutTextHasNone) {
  // Starts away from 0, so the check below passes only if FindSkew writes the value itself.
  double confidence = 1;
  EXPECT_EQ(pageimage::FindSkew(cv::Mat(800, 600, CV_8UC1, cv::Scalar(250)), 15.0, &confidence), 0.0);
  EXPECT_EQ(confidence, 0.0);
}

TEST(Straighten, QuarterTurnsAreClockwise) {
  // Mat takes rows before columns, while cv::Size takes width first: 4 rows by 6 columns become
  // Size(4, 6) after a quarter turn.
  cv::Mat page(4, 6, CV_8UC1, cv::Scalar(255));
  page.at<unsigned char>(0, 0) = 0;  // the top left corner marked
  const cv::Mat once = pageimage::Straighten(page, 0, 1);
  ASSERT_EQ(once.size(), cv::Size(4, 6));
  EXPECT_EQ(once.at<unsigned char>(0, 3), 0);  // top left went to the top right
  const cv::Mat twice = pageimage::Straighten(page, 0, 2);
  // A half turn keeps 4 rows by 6 columns, so the mark lands in the last row and column.
  EXPECT_EQ(twice.at<unsigned char>(3, 5), 0);
  const cv::Mat back = pageimage::Straighten(page, 0, 3);
  EXPECT_EQ(back.at<unsigned char>(5, 0), 0);
  // Four quarter turns must equal none.
  EXPECT_EQ(cv::norm(pageimage::Straighten(page, 0, 4), page, cv::NORM_INF), 0);
}

class Orientation : public testing::TestWithParam<int> {};

TEST_P(Orientation, TheTurnBackIsFound) {
  if (!pageimage::OrientationAvailable()) GTEST_SKIP() << "Tesseract's orientation data is not installed";
  ASSERT_FALSE(Page().empty());
  const int turned = GetParam();  // quarter turns clockwise the page lies turned by
  const cv::Mat page = pageimage::Straighten(Page(), 0, turned);
  const int back = pageimage::FindOrientation(page);
  // A page turned by 1 needs 3 more to stand upright; the outer remainder makes the 4 of an
  // unturned page 0.
  EXPECT_EQ(back, (4 - turned) % 4);
  EXPECT_EQ(pageimage::Straighten(page, 0, back).size(), Page().size());
}

INSTANTIATE_TEST_SUITE_P(QuarterTurns, Orientation, testing::Values(0, 1, 2, 3));

TEST(Orientation, NoDataIsNoAnswer) {
  EXPECT_FALSE(pageimage::OrientationAvailable("/nonexistent"));
  // -1 stands apart from 0, the answer for an upright page.
  EXPECT_EQ(pageimage::FindOrientation(Page(), "/nonexistent"), -1);
}

TEST(Orientation, ABlankPageHasNoOrientation) {
  if (!pageimage::OrientationAvailable()) GTEST_SKIP() << "Tesseract's orientation data is not installed";
  EXPECT_EQ(pageimage::FindOrientation(cv::Mat(1754, 1240, CV_8UC1, cv::Scalar(255))), -1);
}

}  // namespace
