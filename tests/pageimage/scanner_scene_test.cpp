// The page-image library on the virtual scanner's scenes, whose ground
// truth says where the pages lie and what they say: the corners it finds,
// the text Tesseract reads from the pages it cleans, a desk with no page,
// a page that is square already.

#include <pageimage/pageimage.h>
#include <scansim/scene.h>

#include "tesseract_reader.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using ocr_reference::char_error_rate;
using ocr_reference::normalise;
using ocr_reference::tesseract_read;
using scansim::SceneKind;
using scansim::SceneOptions;

cv::Mat to_bgr(const scansim::RgbImage& img) {
  const cv::Mat rgb(img.height, img.width, CV_8UC3, const_cast<std::uint8_t*>(img.pixels.data()));
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

pageimage::Quad quad(const std::array<scansim::Point, 4>& c) {
  pageimage::Quad q;
  for (std::size_t i = 0; i < 4; ++i) q[i] = cv::Point2f(float(c[i].x), float(c[i].y));
  return q;
}

double diagonal(const pageimage::Quad& q) {
  return std::max(cv::norm(q[0] - q[2]), cv::norm(q[1] - q[3]));
}

// The largest distance between found and true corners, over the four ways
// round the found quad may start (a turned page has its top-left anywhere).
double corner_error(const pageimage::Quad& found, const pageimage::Quad& truth) {
  double best = 1e300;
  for (std::size_t shift = 0; shift < 4; ++shift) {
    double worst = 0;
    for (std::size_t i = 0; i < 4; ++i) worst = std::max(worst, double(cv::norm(found[(i + shift) % 4] - truth[i])));
    best = std::min(best, worst);
  }
  return best;
}

// A sheet on `desk`, turned and seen tilted by the given degrees; the seed
// draws the rest.
SceneOptions desk_scene(scansim::DeskKind desk, double turn, double tilt, std::uint32_t seed) {
  SceneOptions o;
  o.kind = SceneKind::desk;
  o.seed = seed;
  o.desk = desk;
  o.turn = turn;
  o.tilt = tilt;
  return o;
}

// The desk scene of `o`, 1632x1224: one page found, its corners within 1 %
// of the diagonal of where the scene put them.
void expect_sheet_found(const SceneOptions& o) {
  const scansim::Scene scene = scansim::render_scene(o, 1632, 1224);
  const pageimage::PageFind find = pageimage::FindPage(to_bgr(scene.image));
  ASSERT_EQ(find.finding, pageimage::Finding::Page);
  ASSERT_EQ(find.pages.size(), 1u);
  const pageimage::Quad truth = quad(scene.truth.pages[0].corners);
  EXPECT_LE(corner_error(find.pages[0], truth), 0.01 * diagonal(truth));
}

struct DeskCase {
  scansim::DeskKind desk;
  double turn, tilt;
  std::uint32_t seed;
};

TEST(ScannerScene, FoundCornersAreWithinOnePercentOfTheDiagonal) {
  const DeskCase cases[] = {
      {scansim::DeskKind::wood, 0, 0, 1},     {scansim::DeskKind::cloth, 12, 8, 2},  {scansim::DeskKind::wood, 95, 25, 3},
      {scansim::DeskKind::cloth, 180, 15, 4}, {scansim::DeskKind::wood, 250, 20, 5}, {scansim::DeskKind::cloth, 330, 5, 6},
  };
  for (const DeskCase& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed) + " turn " + std::to_string(c.turn) + " tilt " + std::to_string(c.tilt));
    expect_sheet_found(desk_scene(c.desk, c.turn, c.tilt, c.seed));
  }
}

struct ShadeCase {
  scansim::DeskKind desk;
  double turn, tilt, light, shadow;
  std::uint32_t seed;
};

TEST(ScannerScene, CornersInSideLightAndShadowAreWithinOnePercent) {
  // Strong light from one side and a shadow across a corner of the sheet:
  // the shaded paper is darker than the lit wood, but stays colourless.
  const ShadeCase cases[] = {
      {scansim::DeskKind::wood, 119, 8.3, 0.49, 0.41, 625314184u},
      {scansim::DeskKind::wood, 217, 7.8, 0.54, 0.43, 1083788695u},
      {scansim::DeskKind::cloth, 40, 12, 0.5, 0.45, 7u},
  };
  for (const ShadeCase& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    SceneOptions o = desk_scene(c.desk, c.turn, c.tilt, c.seed);
    o.light = c.light;
    o.shadow = c.shadow;
    expect_sheet_found(o);
  }
}

TEST(ScannerScene, BothPagesOfTheBookAreFound) {
  // Every corner within 1 % of the diagonal, the gutter's ends too: they
  // lie where the bowed top and bottom edges of the two pages meet.
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    SceneOptions o;
    o.kind = SceneKind::book;
    o.seed = seed;
    const scansim::Scene scene = scansim::render_scene(o, 1632, 1224);
    pageimage::FindOptions fo;
    fo.book = true;
    const pageimage::PageFind find = pageimage::FindPage(to_bgr(scene.image), fo);
    ASSERT_EQ(find.finding, pageimage::Finding::FacingPages);
    ASSERT_EQ(find.pages.size(), 2u);
    for (std::size_t p = 0; p < 2; ++p) {
      const pageimage::Quad truth = quad(scene.truth.pages[p].corners);
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_LE(cv::norm(find.pages[p][i] - truth[i]), 0.01 * diagonal(truth))
            << "page " << p << " corner " << i;
      }
    }
  }
}

TEST(ScannerScene, SquaredTiltedTwoColumnPageIsReadTitleFirst) {
  SceneOptions o;
  o.kind = SceneKind::desk;
  o.content = scansim::PageContent::two_column;
  o.seed = 21;
  o.tilt = 18;
  o.turn = 7;
  const scansim::Scene scene = scansim::render_scene(o, 3264, 2448);
  const pageimage::CleanResult clean = pageimage::Clean(to_bgr(scene.image));
  ASSERT_EQ(clean.find.finding, pageimage::Finding::Page);
  const std::string read = tesseract_read(clean.image);
  EXPECT_EQ(normalise(read).rfind("The Quiet Work of Bees", 0), 0u) << read;
  EXPECT_LE(char_error_rate(scene.truth.text, read), 0.01) << read;
}

TEST(ScannerScene, APageTurnedUpsideDownIsTurnedUpright) {
  if (!pageimage::OrientationAvailable()) GTEST_SKIP() << "Tesseract's orientation data is not installed";
  // Turned well past a half turn on the desk: squared, it stands on its head,
  // where the orientation detection alone is unsure.
  SceneOptions o;
  o.kind = SceneKind::desk;
  o.content = scansim::PageContent::two_column;
  o.desk = scansim::DeskKind::wood;
  o.seed = 364601070u;
  o.turn = 147;
  o.tilt = 6.9;
  o.light = 0.11;
  o.shadow = 0;
  const scansim::Scene scene = scansim::render_scene(o, 3264, 2448);
  pageimage::CleanOptions co;
  co.orient = true;
  const pageimage::CleanResult clean = pageimage::Clean(to_bgr(scene.image), co);
  ASSERT_EQ(clean.find.finding, pageimage::Finding::Page);
  const std::string read = tesseract_read(clean.image);
  EXPECT_EQ(normalise(read).rfind("The Quiet Work of Bees", 0), 0u) << read;
  EXPECT_LE(char_error_rate(scene.truth.text, read), 0.01) << read;
}

TEST(ScannerScene, CurvedBookPagesAreReadBack) {
  SceneOptions o;
  o.kind = SceneKind::book;
  o.seed = 5;
  const scansim::Scene scene = scansim::render_scene(o, 3264, 2448);
  pageimage::CleanOptions co;
  co.book = true;
  const pageimage::CleanResult clean = pageimage::Clean(to_bgr(scene.image), co);
  ASSERT_EQ(clean.find.finding, pageimage::Finding::FacingPages);
  ASSERT_EQ(clean.pages.size(), 2u);
  for (std::size_t p = 0; p < 2; ++p) {
    const std::string read = tesseract_read(clean.pages[p]);
    EXPECT_LE(char_error_rate(scene.truth.pages[p].text, read), 0.03) << "page " << p << ":\n" << read;
  }
}

TEST(ScannerScene, DeskWithoutAPageIsNoPage) {
  // The strip of desk beside the page, cut from a scene.
  SceneOptions o;
  o.kind = SceneKind::desk;
  o.seed = 2;
  o.turn = 0;
  o.tilt = 0;
  for (scansim::DeskKind desk : {scansim::DeskKind::wood, scansim::DeskKind::cloth}) {
    o.desk = desk;
    const scansim::Scene scene = scansim::render_scene(o, 1632, 1224);
    double x0 = 1e9, x1 = 0;
    for (const auto& c : scene.truth.pages[0].corners) x0 = std::min(x0, c.x), x1 = std::max(x1, c.x);
    const int margin = 20;
    const cv::Rect strip = x0 > 1632 - x1 ? cv::Rect(0, 0, int(x0) - margin, 1224)
                                          : cv::Rect(int(x1) + margin, 0, 1632 - int(x1) - margin, 1224);
    ASSERT_GE(strip.width, 250) << "the scene leaves too little desk beside the page";
    const cv::Mat alone = to_bgr(scene.image)(strip).clone();
    const pageimage::PageFind find = pageimage::FindPage(alone);
    EXPECT_EQ(find.finding, pageimage::Finding::NoPage) << scansim::desk_kind_name(desk);
    EXPECT_TRUE(find.pages.empty());
    const pageimage::CleanResult clean = pageimage::Clean(alone);
    EXPECT_EQ(clean.image.size(), alone.size());
    EXPECT_FALSE(clean.reshaped);
  }
}

TEST(ScannerScene, SquarePageIsLeftAsItIs) {
  SceneOptions o;  // the flat page, filling the picture
  const scansim::Scene scene = scansim::render_scene(o, 1632, 1224);
  const cv::Mat photo = to_bgr(scene.image);
  const pageimage::CleanResult clean = pageimage::Clean(photo);
  EXPECT_NE(clean.find.finding, pageimage::Finding::Page);
  EXPECT_FALSE(clean.reshaped);
  EXPECT_EQ(clean.image.size(), photo.size());
}

}  // namespace
