// The scenes: seeded, their ground truth agreeing with the picture (paper
// inside the corners, desk outside), the options' ranges, the truth's JSON.

#include <scansim/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using scansim::Point;
using scansim::SceneKind;
using scansim::SceneOptions;

// Renders scenes and checks that the ground truth returned with a picture describes its pixels.
// The main path is expect_corners_match: it takes page corners from the truth, steps a little
// inwards and outwards from them, and measures brightness there through patch and luma, expecting
// bright paper and a darker desk. Desk, book and camera pictures all go through it, while other
// tests compare renders with each other to pin down seed, options and lighting. luma clamps its
// coordinates, so a sample beyond the border repeats the nearest pixel, but the image must not be
// empty.
double luma(const scansim::RgbImage& img, double fx, double fy) {
  const int x = std::clamp(int(fx), 0, img.width - 1), y = std::clamp(int(fy), 0, img.height - 1);
  const std::uint8_t* p = &img.pixels[(std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 3];
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// Mean luma of a 5x5 patch around a point.
double patch(const scansim::RgbImage& img, Point p) {
  // Averaging 25 samples keeps a single letter stroke or a speck of texture from deciding a check.
  double sum = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) sum += luma(img, p.x + dx, p.y + dy);
  return sum / 25;
}

// A patch reaches 2 pixels from its centre, so a margin of 3 keeps all its samples in the picture
// and none is clamped to the border.
bool inside(const scansim::RgbImage& img, Point p) {
  return p.x >= 3 && p.y >= 3 && p.x < img.width - 3 && p.y < img.height - 3;
}

// Checks that each page's edges lie where the truth says: just inside every
// edge's middle and every corner is paper, just outside is desk.
void expect_corners_match(const scansim::Scene& scene, double paper, double desk) {
  const scansim::RgbImage& img = scene.image;
  // One hundredth of the diagonal: for 816x612 the diagonal is 1020, so the samples lie 10.2
  // pixels from the tested point, whatever the picture size.
  const double step = 0.01 * std::hypot(img.width, img.height);
  for (std::size_t n = 0; n < scene.truth.pages.size(); ++n) {
    SCOPED_TRACE("page " + std::to_string(n));
    const auto& c = scene.truth.pages[n].corners;
    Point centre;
    // The mean of the corners lies inside a convex page, so the way to it from any corner or edge
    // leads inwards. The sum relies on a new Point starting at 0, 0.
    for (const Point& p : c) centre.x += p.x / 4, centre.y += p.y / 4;
    for (std::size_t i = 0; i < 4; ++i) {
      // The corners run round the page, and the modulo closes the ring: the last edge goes from
      // corner 3 back to corner 0.
      const Point a = c[i], b = c[(i + 1) % 4];
      for (const Point at : {a, Point{(a.x + b.x) / 2, (a.y + b.y) / 2}}) {
        const double dx = centre.x - at.x, dy = centre.y - at.y, len = std::hypot(dx, dy);
        const Point in{at.x + dx / len * step, at.y + dy / len * step};
        const Point out{at.x - dx / len * step, at.y - dy / len * step};
        // Inside samples are taken without asking whether they are in the frame, so callers must
        // pass scenes whose pages lie in the picture.
        EXPECT_GT(patch(img, in), paper) << "inside near " << at.x << "," << at.y;
        // Between the book's pages there is no desk; outside the frame nothing.
        const bool gutter = scene.truth.pages.size() == 2 && ((n == 0 && i == 1) || (n == 1 && i == 3));
        // Edge 1 is the left page's right side and edge 3 the right page's left side. Only the
        // first corner and the middle of those edges are skipped; the gutter's other end starts
        // the next edge and is still checked.
        if (!gutter && inside(img, out)) {
          EXPECT_LT(patch(img, out), desk) << "outside near " << at.x << "," << at.y;
        }
      }
    }
  }
}

TEST(Scene, TheSeedFixesThePicture) {
  for (SceneKind kind : {SceneKind::desk, SceneKind::book}) {
    SCOPED_TRACE(scansim::scene_kind_name(kind));
    SceneOptions o;
    o.kind = kind;
    o.seed = 11;
    const scansim::Scene a = scansim::render_scene(o, 640, 480);
    EXPECT_EQ(a.image.width, 640);
    EXPECT_EQ(a.image.height, 480);
    EXPECT_TRUE(a.image.pixels == scansim::render_scene(o, 640, 480).image.pixels);
    EXPECT_EQ(a.truth.to_json(), scansim::render_scene(o, 640, 480).truth.to_json());
    o.seed = 12;
    const scansim::Scene b = scansim::render_scene(o, 640, 480);
    EXPECT_FALSE(a.image.pixels == b.image.pixels);
    // A new seed has to move the page as well, not just change the texture around it.
    EXPECT_NE(a.truth.pages[0].corners[0].x, b.truth.pages[0].corners[0].x);
  }
}

TEST(Scene, SettingOneParameterKeepsTheOthersDrawn) {
  SceneOptions o;
  o.kind = SceneKind::desk;
  o.seed = 5;
  // Nothing but kind and seed is set here, so the rest is drawn from the seed.
  const scansim::SceneTruth drawn = scansim::render_scene(o, 320, 240).truth;
  o.turn = 123.5;
  const scansim::SceneTruth turned = scansim::render_scene(o, 320, 240).truth;
  EXPECT_DOUBLE_EQ(turned.turn, 123.5);
  // Exact equality is meant: if a preset turn skipped its random draw, every value drawn after it
  // would shift.
  EXPECT_EQ(turned.tilt, drawn.tilt);
  EXPECT_EQ(turned.light, drawn.light);
  EXPECT_EQ(turned.shadow, drawn.shadow);
  EXPECT_EQ(turned.desk, drawn.desk);
}

TEST(Scene, FlatPageIsTheScannersPage) {
  SceneOptions o;
  const scansim::Scene flat = scansim::render_scene(o, 480, 360);
  EXPECT_TRUE(flat.image.pixels == scansim::render_page(480, 360, "").pixels);
  ASSERT_EQ(flat.truth.pages.size(), 1u);
  const auto& c = flat.truth.pages[0].corners;
  EXPECT_EQ(c[0].x, 0);
  EXPECT_EQ(c[0].y, 0);
  // The far corner is 480, 360 and not 479, 359: corners are positions on the outline, one past
  // the last pixel.
  EXPECT_EQ(c[2].x, 480);
  EXPECT_EQ(c[2].y, 360);
  EXPECT_EQ(flat.truth.text, scansim::default_page_text());
}

// Angles are in degrees. The cases mix upright, sideways and oblique turns with tilts up to 40; 41
// is among the values that must be refused.
struct DeskCase {
  scansim::DeskKind desk;
  double turn, tilt;
};

TEST(Scene, DeskCornersAreWhereThePageIs) {
  const DeskCase cases[] = {{scansim::DeskKind::wood, 0, 0},     {scansim::DeskKind::cloth, 90, 25},
                            {scansim::DeskKind::wood, 200, 12},  {scansim::DeskKind::cloth, 333, 20},
                            {scansim::DeskKind::wood, 45, 40}};
  std::uint32_t seed = 1;
  for (const DeskCase& dc : cases) {
    SCOPED_TRACE("turn " + std::to_string(dc.turn) + " tilt " + std::to_string(dc.tilt));
    SceneOptions o;
    o.kind = SceneKind::desk;
    // Each case gets its own seed, so whatever is not set below varies between them too.
    o.seed = seed++;
    o.desk = dc.desk;
    o.turn = dc.turn;
    o.tilt = dc.tilt;
    // Side light or a shadow could push paper below the fixed brightness limits used further down,
    // so both are switched off.
    o.light = 0;
    o.shadow = 0;
    const scansim::Scene scene = scansim::render_scene(o, 816, 612);
    ASSERT_EQ(scene.truth.pages.size(), 1u);
    // Paper must be brighter than 185 and desk darker than 160; the gap keeps a blurred mixture of
    // the two from passing as either.
    expect_corners_match(scene, 185, 160);
    // The page lies in the picture, a sheet of A4's proportions when not tilted.
    for (const Point& p : scene.truth.pages[0].corners) {
      EXPECT_GE(p.x, 0);
      EXPECT_LE(p.x, 816);
      EXPECT_GE(p.y, 0);
      EXPECT_LE(p.y, 612);
    }
    // Tilting foreshortens the page, so its proportions can be compared only in the untilted case.
    if (dc.tilt == 0) {
      const auto& c = scene.truth.pages[0].corners;
      const double w = std::hypot(c[1].x - c[0].x, c[1].y - c[0].y), h = std::hypot(c[3].x - c[0].x, c[3].y - c[0].y);
      // 297 / 210 is about 1.414, so ratios from roughly 1.404 to 1.424 pass.
      EXPECT_NEAR(h / w, 297.0 / 210.0, 0.01);
      // Turned by 0: the page's top-left is the top-left corner in the picture.
      EXPECT_LT(c[0].x, c[2].x);
      EXPECT_LT(c[0].y, c[2].y);
    }
    EXPECT_EQ(scene.truth.text, scansim::default_page_text());
  }
}

TEST(Scene, UpsideDownPageHasItsTopLeftBottomRight) {
  SceneOptions o;
  o.kind = SceneKind::desk;
  o.turn = 180;
  o.tilt = 0;
  const scansim::Scene scene = scansim::render_scene(o, 400, 300);
  const auto& c = scene.truth.pages[0].corners;
  // Corners belong to the page and not to the picture: after half a turn corner 0, the page's own
  // top-left, lies to the right of corner 2 and below it.
  EXPECT_GT(c[0].x, c[2].x);
  EXPECT_GT(c[0].y, c[2].y);
}

TEST(Scene, BookHasTwoFacingPages) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    SceneOptions o;
    o.kind = SceneKind::book;
    o.seed = seed;
    o.light = 0;
    o.shadow = 0;
    const scansim::Scene scene = scansim::render_scene(o, 816, 612);
    ASSERT_EQ(scene.truth.pages.size(), 2u);
    const auto& left = scene.truth.pages[0].corners;
    const auto& right = scene.truth.pages[1].corners;
    // They meet at the gutter: the left page's right edge is the right page's left edge.
    EXPECT_NEAR(left[1].x, right[0].x, 1e-6);
    EXPECT_NEAR(left[1].y, right[0].y, 1e-6);
    EXPECT_NEAR(left[2].x, right[3].x, 1e-6);
    EXPECT_NEAR(left[2].y, right[3].y, 1e-6);
    // One limit serves both sides here, so paper and desk need only fall on different sides of
    // 150.
    expect_corners_match(scene, 150, 150);
    EXPECT_FALSE(scene.truth.pages[0].text.empty());
    EXPECT_FALSE(scene.truth.pages[1].text.empty());
    // Reading order is the left page and then the right, with one newline between them.
    EXPECT_EQ(scene.truth.text, scene.truth.pages[0].text + "\n" + scene.truth.pages[1].text);
    // rfind with position 0 tries only the very start, so this is a starts-with test.
    EXPECT_EQ(scene.truth.text.rfind("Notes on Keeping Old Letters", 0), 0u);
  }
}

TEST(Scene, ShadowAndSideLightDarkenThePage) {
  SceneOptions o;
  o.kind = SceneKind::desk;
  o.tilt = 0;
  o.turn = 0;
  o.shadow = 0;
  o.light = 0;
  const scansim::Scene even = scansim::render_scene(o, 640, 480);
  // Kind, seed and angles stay as they were, so the two renders differ only in their lighting.
  o.light = 0.6;
  o.shadow = 0.5;
  const scansim::Scene uneven = scansim::render_scene(o, 640, 480);
  // The same page in the same place, darker over part of it.
  EXPECT_EQ(even.truth.pages[0].corners[0].x, uneven.truth.pages[0].corners[0].x);
  const auto& c = even.truth.pages[0].corners;
  double darkest = 1e9, lightest = 0;
  for (double u : {0.1, 0.5, 0.9})
    for (double v : {0.1, 0.5, 0.9}) {
      // u runs along the top edge and v down the left one. Adding the two edge vectors is exact
      // only because the page is not tilted; under perspective the points would drift.
      const Point p{c[0].x + u * (c[1].x - c[0].x) + v * (c[3].x - c[0].x),
                    c[0].y + u * (c[1].y - c[0].y) + v * (c[3].y - c[0].y)};
      // Dividing by the same spot in the evenly lit picture cancels ink and paper texture: 180
      // falling to 120 gives 0.67 on print and blank paper alike.
      const double ratio = patch(uneven.image, p) / patch(even.image, p);
      darkest = std::min(darkest, ratio);
      lightest = std::max(lightest, ratio);
    }
  EXPECT_LT(darkest, 0.75);
  // Darkening the whole page to 0.7 would satisfy the check before; the spread demands that some
  // parts darken more than others.
  EXPECT_GT(lightest - darkest, 0.15);
}

TEST(Scene, TwoColumnPageHasItsTitleFirst) {
  const std::string& text = scansim::two_column_page_text();
  EXPECT_EQ(text.rfind("The Quiet Work of Bees\n\n", 0), 0u);
  EXPECT_EQ(text.back(), '\n');
  SceneOptions o;
  o.content = scansim::PageContent::two_column;
  const scansim::Scene flat = scansim::render_scene(o, 320, 240);
  EXPECT_EQ(flat.truth.text, text);
  // The truth's text alone could change without the drawing, so the picture must differ from the
  // default page too.
  EXPECT_FALSE(flat.image.pixels == scansim::render_page(320, 240, "").pixels);
}

TEST(Scene, OptionsOutOfRangeAreRefused) {
  // Takes a function that spoils a single field and leaves the rest acceptable, so the refusal can
  // only come from that field.
  const auto refused = [](auto set) {
    SceneOptions o;
    o.kind = SceneKind::desk;
    set(o);
    EXPECT_THROW(scansim::render_scene(o, 64, 48), std::invalid_argument);
  };
  refused([](SceneOptions& o) { o.turn = 360; });
  refused([](SceneOptions& o) { o.turn = -1; });
  refused([](SceneOptions& o) { o.tilt = 41; });
  refused([](SceneOptions& o) { o.light = 0.9; });
  refused([](SceneOptions& o) { o.shadow = -0.1; });
  // NaN compares false with every bound, so a check written as below minimum or above maximum
  // would let it through.
  refused([](SceneOptions& o) { o.tilt = std::nan(""); });
  SceneOptions o;
  o.kind = SceneKind::desk;
  // Sizes fail with runtime_error and options with invalid_argument. The latter derives from
  // logic_error, so neither check can pass on the other's exception.
  EXPECT_THROW(scansim::render_scene(o, 0, 48), std::runtime_error);
  o.page_path = "/nonexistent/page.png";
  try {
    scansim::render_scene(o, 64, 48);
    ADD_FAILURE() << "no error for a missing page image";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/page.png"), std::string::npos) << e.what();
  }
}

TEST(Scene, NamesGoBothWays) {
  for (SceneKind k : {SceneKind::flat, SceneKind::desk, SceneKind::book})
    EXPECT_EQ(scansim::scene_kind_from_name(scansim::scene_kind_name(k)), k);
  // Names are matched with their case: only the lower-case form is known.
  EXPECT_FALSE(scansim::scene_kind_from_name("Desk"));
  EXPECT_EQ(scansim::desk_kind_from_name("cloth"), scansim::DeskKind::cloth);
  EXPECT_EQ(scansim::page_content_from_name("two-column"), scansim::PageContent::two_column);
  EXPECT_FALSE(scansim::page_content_from_name(""));
}

TEST(Scene, TruthAsJson) {
  SceneOptions o;
  o.kind = SceneKind::book;
  o.seed = 4;
  const scansim::SceneTruth t = scansim::render_scene(o, 320, 240).truth;
  const std::string json = t.to_json();
  EXPECT_NE(json.find("\"scene\": \"book\""), std::string::npos);
  // The comma is part of the search so that 4 cannot match the start of 42; the width below is
  // searched the same way.
  EXPECT_NE(json.find("\"seed\": 4,"), std::string::npos);
  EXPECT_NE(json.find("\"width\": 320,"), std::string::npos);
  // Texts are escaped: paragraphs are separated by "\n\n" within one line.
  EXPECT_NE(json.find("Notes on Keeping Old Letters\\n\\nPaper"), std::string::npos);
}

TEST(Scene, CameraCornersAreWhereCameraViewPutsThePage) {
  // A blank white page has no ink, so a dark sample can only mean that the corner is in the wrong
  // place.
  const scansim::RgbImage page{480, 360, std::vector<std::uint8_t>(480 * 360 * 3, 255)};
  for (std::uint32_t seed : {1u, 9u}) {
    const scansim::RgbImage view = scansim::camera_view(page, seed);
    scansim::Scene scene{view, {}};
    // The corners come from a separate call, which must get the same page size and seed as
    // camera_view to describe the same picture.
    scene.truth.pages.push_back({scansim::camera_page_corners(480, 360, seed), ""});
    expect_corners_match(scene, 150, 110);
  }
}

}  // namespace
