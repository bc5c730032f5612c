// The page as a document camera sees it: seeded, on the desk, off square,
// unevenly lit, noisy, soft, and saved as a JPEG.

#include <scansim/media.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "jpeg_probe.h"

namespace {

scansim::RgbImage flat_page(int width, int height, std::uint8_t level) {
  return {width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3, level)};
}

double luma(const scansim::RgbImage& img, int x, int y) {
  const std::uint8_t* p = &img.pixels[(std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 3];
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// Mean luma of the rectangle [x0, x1) x [y0, y1).
double mean(const scansim::RgbImage& img, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += luma(img, x, y);
  return sum / ((x1 - x0) * (y1 - y0));
}

// The first and last column of row y brighter than the desk.
std::pair<int, int> page_span(const scansim::RgbImage& img, int y) {
  int first = -1, last = -1;
  for (int x = 0; x < img.width; ++x)
    if (luma(img, x, y) > 140) {
      if (first < 0) first = x;
      last = x;
    }
  return {first, last};
}

TEST(CameraView, TheSeedFixesThePicture) {
  const scansim::RgbImage page = scansim::render_page(480, 360, "");
  const scansim::RgbImage a = scansim::camera_view(page, 5);
  EXPECT_EQ(a.width, page.width);
  EXPECT_EQ(a.height, page.height);
  EXPECT_EQ(a.pixels.size(), page.pixels.size());
  EXPECT_TRUE(a.pixels == scansim::camera_view(page, 5).pixels);
  EXPECT_FALSE(a.pixels == scansim::camera_view(page, 6).pixels);
  EXPECT_FALSE(a.pixels == page.pixels);
}

TEST(CameraView, ThePageLiesOnTheDeskOffSquare) {
  const scansim::RgbImage page = flat_page(480, 360, 255);
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    const scansim::RgbImage view = scansim::camera_view(page, seed);
    // The desk shows in every corner; the page fills the middle.
    for (const auto& [x, y] : {std::pair{0, 0}, {view.width - 3, 0}, {0, view.height - 3},
                               {view.width - 3, view.height - 3}})
      EXPECT_LT(mean(view, x, y, x + 3, y + 3), 110) << "corner " << x << "," << y;
    EXPECT_GT(mean(view, 200, 150, 280, 210), 180);
    // Its edges are not parallel to the frame's: the page's span moves or
    // changes width between a row near the top and one near the bottom.
    const auto top = page_span(view, view.height / 10);
    const auto bottom = page_span(view, view.height * 9 / 10);
    ASSERT_GE(top.first, 0);
    ASSERT_GE(bottom.first, 0);
    EXPECT_GE(std::abs(top.first - bottom.first) + std::abs(top.second - bottom.second), 3);
  }
}

TEST(CameraView, LightIsUnevenAndTheSensorIsNoisy) {
  const scansim::RgbImage page = flat_page(480, 360, 230);
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const scansim::RgbImage view = scansim::camera_view(page, seed);
    // The same paper gives different brightness across the page: the darkest
    // and brightest of nine patches differ clearly.
    std::vector<double> patches;
    for (int py = 0; py < 3; ++py)
      for (int px = 0; px < 3; ++px) {
        const int x = 60 + px * 150, y = 50 + py * 110;
        patches.push_back(mean(view, x, y, x + 40, y + 40));
      }
    const auto [lo, hi] = std::minmax_element(patches.begin(), patches.end());
    EXPECT_GT(*hi - *lo, 12);
    // A small patch of the flat page is grainy, not flat.
    const double m = mean(view, 230, 170, 250, 190);
    double var = 0;
    for (int y = 170; y < 190; ++y)
      for (int x = 230; x < 250; ++x) var += (luma(view, x, y) - m) * (luma(view, x, y) - m);
    EXPECT_GT(std::sqrt(var / 400), 1.5);
  }
}

TEST(CameraView, FocusIsSoft) {
  // A page half black, half white, at half the camera's size: no edge in the
  // picture jumps from dark to light from one pixel to the next.
  scansim::RgbImage page = flat_page(1632, 1224, 255);
  for (int y = 0; y < page.height; ++y)
    std::fill_n(&page.pixels[std::size_t(y) * std::size_t(page.width) * 3], page.width / 2 * 3, 0);
  const scansim::RgbImage view = scansim::camera_view(page, 9);
  // Column profile of the middle rows, averaged to put the noise aside.
  std::vector<double> profile(std::size_t(view.width), 0);
  const int y0 = view.height / 2 - 20, y1 = view.height / 2 + 20;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < view.width; ++x) profile[std::size_t(x)] += luma(view, x, y) / (y1 - y0);
  const int mid = view.width / 2;
  const double dark = *std::min_element(profile.begin() + mid - 200, profile.begin() + mid + 200);
  const double light = *std::max_element(profile.begin() + mid - 200, profile.begin() + mid + 200);
  ASSERT_GT(light - dark, 100);
  double steepest = 0;
  for (int x = mid - 200; x < mid + 200; ++x)
    steepest = std::max(steepest, std::abs(profile[std::size_t(x) + 1] - profile[std::size_t(x)]));
  EXPECT_LT(steepest, 0.5 * (light - dark));
}

TEST(CameraView, PictureIsTheCamerasJpeg) {
  const scansim::RgbImage page = scansim::render_page(640, 480, "");
  const std::vector<std::uint8_t> jpeg = scansim::camera_picture(page, 3);
  const media_test::Decoded decoded = media_test::decode(jpeg);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, 640);
  EXPECT_EQ(decoded.height, 480);
  EXPECT_TRUE(jpeg == scansim::camera_picture(page, 3));
  EXPECT_TRUE(jpeg == scansim::encode_jpeg(scansim::camera_view(page, 3), scansim::kCameraJpegQuality));
}

TEST(CameraView, MalformedImagesAreRefused) {
  scansim::RgbImage bad{10, 10, std::vector<std::uint8_t>(10)};
  EXPECT_THROW(scansim::camera_view(bad, 1), std::invalid_argument);
  EXPECT_THROW(scansim::camera_view(scansim::RgbImage{}, 1), std::invalid_argument);
}

}  // namespace
