// Evening the light, the gutter of a book, and the pipeline on desk scenes.
#include "page_text.h"
#include "scene.h"

#include "pageimage/pageimage.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const cv::Mat& Page() {
  static const cv::Mat page = scene::TextPage(scene::kLetterText);
  return page;
}

/** The paper of \p page: pixels that are paper in \p clean (bright there). */
cv::Mat PaperMask(const cv::Mat& clean) { return clean > 200; }

TEST(EvenLight, ShadowAndSideLightBecomeWhitePaperAndPicturesKeepTheirColour) {
  ASSERT_FALSE(Page().empty());
  cv::Mat page;
  cv::cvtColor(Page(), page, cv::COLOR_GRAY2BGR);
  // A colour picture on the page.
  const cv::Rect picture(700, 1200, 300, 200);
  page(picture).setTo(cv::Scalar(40, 60, 200));  // red, in BGR
  // Light falling off from left to right, and a shadow over the bottom.
  cv::Mat lit;
  page.convertTo(lit, CV_32FC3);
  for (int x = 0; x < lit.cols; ++x) lit.col(x) *= 1.0 - 0.45 * x / lit.cols;
  for (int y = lit.rows * 2 / 3; y < lit.rows; ++y) lit.row(y) *= 0.7;
  lit.convertTo(lit, CV_8UC3);
  const cv::Mat even = pageimage::EvenLight(lit);
  ASSERT_EQ(even.size(), lit.size());
  ASSERT_EQ(even.type(), lit.type());

  cv::Mat paper = PaperMask(Page());
  paper(picture).setTo(0);
  cv::Mat greyBefore, greyAfter;
  cv::cvtColor(lit, greyBefore, cv::COLOR_BGR2GRAY);
  cv::cvtColor(even, greyAfter, cv::COLOR_BGR2GRAY);
  cv::Scalar meanBefore, sdBefore, meanAfter, sdAfter;
  cv::meanStdDev(greyBefore, meanBefore, sdBefore, paper);
  cv::meanStdDev(greyAfter, meanAfter, sdAfter, paper);
  EXPECT_GT(meanAfter[0], 235);
  EXPECT_LT(sdAfter[0], sdBefore[0] / 3);
  // Print stays dark.
  const cv::Mat ink = Page() < 60;
  EXPECT_LT(cv::mean(greyAfter, ink)[0], 140);
  // The picture keeps its hue: red stays the strongest channel by far.
  const cv::Scalar colour = cv::mean(even(cv::Rect(picture.x + 100, picture.y + 60, 100, 80)));
  EXPECT_GT(colour[2], 2 * colour[1]);
  EXPECT_GT(colour[2], 2 * colour[0]);
}

/** Two pages side by side with the shadow of a gutter between them. */
cv::Mat Book(int& gutter) {
  cv::Mat left = Page(), right = Page();
  cv::Mat book;
  cv::hconcat(left, right, book);
  gutter = left.cols;
  cv::Mat lit;
  book.convertTo(lit, CV_32FC1);
  for (int x = 0; x < lit.cols; ++x) {
    const double d = std::abs(x - gutter) / 40.0;
    lit.col(x) *= 1.0 - 0.45 * std::exp(-d * d);
  }
  lit.convertTo(book, CV_8UC1);
  return book;
}

TEST(Book, TheGutterIsFoundAndThePagesSplitThere) {
  ASSERT_FALSE(Page().empty());
  int gutter = 0;
  const cv::Mat book = Book(gutter);
  EXPECT_NEAR(pageimage::FindGutter(book), gutter, 0.01 * book.cols);
  const std::vector<cv::Mat> pages = pageimage::SplitBook(book);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NEAR(pages[0].cols, gutter, 0.01 * book.cols);
  EXPECT_EQ(pages[0].cols + pages[1].cols, book.cols);
}

TEST(Book, ASinglePageShowsNoGutter) {
  ASSERT_FALSE(Page().empty());
  EXPECT_EQ(pageimage::FindGutter(cv::Mat(1000, 1400, CV_8UC1, cv::Scalar(240))), -1);
  EXPECT_EQ(pageimage::SplitBook(cv::Mat(1000, 1400, CV_8UC1, cv::Scalar(240))).size(), 1u);
}

TEST(Book, FacingPagesOnADeskAreFoundAsTwo) {
  ASSERT_FALSE(Page().empty());
  int gutter = 0;
  const cv::Mat book = Book(gutter);
  scene::Setup setup;
  setup.scale = 0.6;
  setup.turn = 4;
  setup.desk = scene::Desk::Wood;
  const scene::Scene s = scene::Render(book, setup);
  const pageimage::PageFind found = pageimage::FindPage(s.photo, pageimage::FindOptions{true});
  ASSERT_EQ(found.finding, pageimage::Finding::FacingPages);
  ASSERT_EQ(found.pages.size(), 2u);
  const double diagonal = std::hypot(s.photo.cols, s.photo.rows);
  EXPECT_LE(scene::CornerError(found.outline, s.corners), 0.01 * diagonal);
  // The gutter's ends are the middles of the book's top and bottom edges.
  const cv::Point2f top = (s.corners[0] + s.corners[1]) * 0.5f, bottom = (s.corners[3] + s.corners[2]) * 0.5f;
  EXPECT_LE(std::hypot(found.pages[0][1].x - top.x, found.pages[0][1].y - top.y), 0.015 * diagonal);
  EXPECT_LE(std::hypot(found.pages[1][3].x - bottom.x, found.pages[1][3].y - bottom.y), 0.015 * diagonal);

  pageimage::CleanOptions options;
  options.book = true;
  const pageimage::CleanResult cleaned = pageimage::Clean(s.photo, options);
  ASSERT_EQ(cleaned.pages.size(), 2u);
  EXPECT_TRUE(cleaned.reshaped);
  for (const cv::Mat& page : cleaned.pages) EXPECT_NEAR(static_cast<double>(page.cols) / page.rows, 1240.0 / 1754, 0.05);
}

TEST(Clean, APageOnADeskComesOutSquareLevelAndWhite) {
  ASSERT_FALSE(Page().empty());
  scene::Setup setup;
  setup.turn = 9;
  setup.tilt = 0.1;
  setup.desk = scene::Desk::Wood;
  setup.sideLight = 0.45;
  const scene::Scene s = scene::Render(Page(), setup);
  const pageimage::CleanResult cleaned = pageimage::Clean(s.photo);
  EXPECT_EQ(cleaned.find.finding, pageimage::Finding::Page);
  EXPECT_TRUE(cleaned.reshaped);
  EXPECT_NEAR(pageimage::FindSkew(cleaned.image), 0.0, 0.15);
  // No desk left: the border of the result is paper, evened to white.
  cv::Mat grey;
  cv::cvtColor(cleaned.image, grey, cv::COLOR_BGR2GRAY);
  const int m = grey.cols / 50;
  EXPECT_GT(cv::mean(grey.rowRange(0, m))[0], 230);
  EXPECT_GT(cv::mean(grey.colRange(grey.cols - m, grey.cols))[0], 230);
  EXPECT_GT(cv::mean(grey.rowRange(grey.rows - m, grey.rows))[0], 230);
  EXPECT_GT(cv::mean(grey.colRange(0, m))[0], 230);
}

}  // namespace
