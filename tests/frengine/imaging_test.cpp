// The camera setting's image preparation: the Sauvola binarisation against
// Leptonica's own, and the noise estimate against known noise.
#include "imaging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <iterator>
#include <memory>
#include <random>

namespace {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

/** A grey page: light falling off across it, dark strokes, Gaussian noise. */
PixPtr SyntheticPage(int w, int h, double noise, unsigned seed) {
  PixPtr pix(pixCreate(w, h, 8));
  std::mt19937 random(seed);
  std::normal_distribution<double> grain(0.0, noise);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double light = 235.0 - 90.0 * (x + y) / (w + h);
      const bool stroke = (y % 40 > 10 && y % 40 < 16) || (x % 57 > 20 && x % 57 < 24 && y % 40 < 30);
      const double value = (stroke ? light * 0.35 : light) + grain(random);
      pixSetPixel(pix.get(), x, y, static_cast<l_uint32>(std::clamp(value, 0.0, 255.0)));
    }
  }
  return pix;
}

TEST(Sauvola, MatchesLeptonicaAwayFromTheBorder) {
  struct Case {
    int w, h, halfWindow;
    double k, noise;
  } cases[] = {
      {300, 200, 12, 0.34, 0.0}, {300, 200, 12, 0.34, 12.0}, {257, 311, 25, 0.2, 6.0}, {400, 120, 7, 0.5, 20.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " window " + std::to_string(c.halfWindow));
    PixPtr grey = SyntheticPage(c.w, c.h, c.noise, 7);
    PixPtr ours(frengine::SauvolaBinarize(grey.get(), c.halfWindow, c.k));
    ASSERT_TRUE(ours);
    ASSERT_EQ(pixGetDepth(ours.get()), 1);
    Pix *mean = nullptr, *deviation = nullptr, *threshold = nullptr, *binary = nullptr;
    ASSERT_EQ(pixSauvolaBinarize(grey.get(), c.halfWindow, static_cast<float>(c.k), 1, &mean, &deviation, &threshold,
                                 &binary),
              0);
    PixPtr theirs(binary);
    pixDestroy(&mean);
    pixDestroy(&deviation);
    pixDestroy(&threshold);

    int inner = 0, differing = 0, ink = 0;
    const int margin = c.halfWindow + 1;
    for (int y = margin; y < c.h - margin; ++y) {
      for (int x = margin; x < c.w - margin; ++x) {
        l_uint32 a = 0, b = 0;
        pixGetPixel(ours.get(), x, y, &a);
        pixGetPixel(theirs.get(), x, y, &b);
        ++inner;
        differing += a != b;
        ink += a;
      }
    }
    EXPECT_LE(differing, inner / 1000) << differing << " of " << inner;  // rounding of the threshold only
    EXPECT_GT(ink, inner / 20);                                         // the strokes are there
  }
}

TEST(Sauvola, RefusesWhatItCannotBinarise) {
  PixPtr colour(pixCreate(20, 20, 32));
  PixPtr grey(pixCreate(20, 20, 8));
  EXPECT_EQ(frengine::SauvolaBinarize(nullptr, 5, 0.34), nullptr);
  EXPECT_EQ(frengine::SauvolaBinarize(colour.get(), 5, 0.34), nullptr);
  EXPECT_EQ(frengine::SauvolaBinarize(grey.get(), 0, 0.34), nullptr);
  // A window larger than the image is cut to it.
  PixPtr tiny(frengine::SauvolaBinarize(grey.get(), 50, 0.34));
  ASSERT_TRUE(tiny);
  EXPECT_EQ(pixGetWidth(tiny.get()), 20);
}

TEST(Rotation, PartsMakeLeptonicasWholePage) {
  // A page of every grey in a pattern that shows any pixel or weight out
  // of place, turned by small and large angles both ways, in uneven parts:
  // the same as Leptonica's rotation of the whole page.
  struct Case {
    int w, h;
    float degrees;
  } cases[] = {{1241, 1754, 1.7f}, {1241, 1754, -0.35f}, {1018, 1437, 0.12f}, {640, 481, -6.9f}, {97, 33, 45.0f},
               {3, 3, 2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", " + std::to_string(c.degrees) + " degrees");
    PixPtr grey(pixCreate(c.w, c.h, 8));
    ASSERT_TRUE(grey);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) pixSetPixel(grey.get(), x, y, static_cast<l_uint32>((x * 7 + y * 13 + x * y) & 0xff));
    const float radians = c.degrees * 3.1415926535f / 180.0f;
    PixPtr theirs(pixRotate(grey.get(), radians, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
    PixPtr ours(pixCreate(c.w, c.h, 8));
    ASSERT_TRUE(theirs && ours);
    const int cuts[] = {0, 1, c.h / 3, c.h / 3 + 1, c.h - 1, c.h};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i)
      frengine::RotatedGreyRows(grey.get(), ours.get(), radians, 255, cuts[i], cuts[i + 1]);
    l_int32 same = 0;
    ASSERT_EQ(pixEqual(theirs.get(), ours.get(), &same), 0);
    EXPECT_TRUE(same);
  }
}

TEST(Luminance, PartsMakeLeptonicasWholePage) {
  // Every colour there is, on a page whose rows do not fill whole words,
  // converted in uneven parts: the same as Leptonica's one conversion.
  const int w = 4099, h = 4094;
  PixPtr colour(pixCreate(w, h, 32));
  ASSERT_TRUE(colour);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const l_uint32 i = static_cast<l_uint32>(y) * w + x;
      pixSetPixel(colour.get(), x, y, (i & 0xff) << 24 | ((i >> 8) & 0xff) << 16 | ((i >> 16) & 0xff) << 8);
    }
  PixPtr theirs(pixConvertRGBToLuminance(colour.get()));
  PixPtr ours(pixCreate(w, h, 8));
  ASSERT_TRUE(theirs && ours);
  const int cuts[] = {0, 1, 2, 1000, 1001, 3000, h - 1, h};
  for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) frengine::LuminanceRows(colour.get(), ours.get(), cuts[i], cuts[i + 1]);
  l_int32 same = 0;
  ASSERT_EQ(pixEqual(theirs.get(), ours.get(), &same), 0);
  EXPECT_TRUE(same);
}

TEST(NoiseLevel, FindsTheNoiseThatWasAdded) {
  // Shading and strokes alone measure low; added Gaussian noise measures
  // close to its standard deviation.
  for (double sigma : {0.0, 5.0, 10.0, 20.0}) {
    SCOPED_TRACE(sigma);
    PixPtr page = SyntheticPage(600, 400, sigma, 11);
    const double level = frengine::NoiseLevel(page.get());
    EXPECT_NEAR(level, sigma, 1.5 + 0.15 * sigma);
  }
  PixPtr colour(pixCreate(20, 20, 32));
  EXPECT_LT(frengine::NoiseLevel(colour.get()), 0);
  PixPtr thin(pixCreate(20, 2, 8));
  EXPECT_LT(frengine::NoiseLevel(thin.get()), 0);
}

}  // namespace
