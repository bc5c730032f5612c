/*
 * Works on Leptonica images row by row: makes a page grey, turns it, measures its noise and splits
 * it into ink and paper. Conversion and rotation fill a range of rows in an image the caller has
 * made, and each output row depends on the source alone, so ranges may be done in any order. The
 * noise estimate and the binarisation check their input and answer an unusable one with -1 or
 * null. The functions share no state.
 */
#include "imaging.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <vector>

namespace frengine {

// Running sums keep the cost per pixel constant whatever the window size:
// column sums over the window's rows are updated once per row, and the
// window sum slides along each row. The comparison is squared so that no
// square root is taken per pixel.
Pix* SauvolaBinarize(Pix* grey, int halfWindow, double k) {
  if (grey == nullptr || pixGetDepth(grey) != 8 || pixGetColormap(grey) != nullptr || halfWindow < 1) return nullptr;
  const int w = pixGetWidth(grey);
  const int h = pixGetHeight(grey);
  Pix* binary = pixCreate(w, h, 1);
  if (binary == nullptr) return nullptr;
  pixCopyResolution(binary, grey);

  const l_uint32* greyData = pixGetData(grey);
  const int greyWpl = pixGetWpl(grey);
  l_uint32* binData = pixGetData(binary);
  const int binWpl = pixGetWpl(binary);
  auto at = [&](int y, int x) { return GET_DATA_BYTE(greyData + static_cast<std::size_t>(y) * greyWpl, x); };

  std::vector<std::uint64_t> colSum(w, 0), colSq(w, 0);
  // A bottom of -1 means that no row is summed yet. With halfWindow 2 in a tall enough image, row
  // 0 adds rows 0 to 2, and row 3 adds row 5 and drops row 0.
  int top = 0, bottom = -1;  // rows now summed in the columns
  const double kScaled = k / 128.0;
  for (int y = 0; y < h; ++y) {
    const int wantTop = std::max(0, y - halfWindow);
    const int wantBottom = std::min(h - 1, y + halfWindow);
    while (bottom < wantBottom) {
      ++bottom;
      for (int x = 0; x < w; ++x) {
        const std::uint64_t v = at(bottom, x);
        colSum[x] += v;
        colSq[x] += v * v;
      }
    }
    while (top < wantTop) {
      for (int x = 0; x < w; ++x) {
        const std::uint64_t v = at(top, x);
        colSum[x] -= v;
        colSq[x] -= v * v;
      }
      ++top;
    }
    const int rows = bottom - top + 1;
    std::uint64_t sum = 0, sq = 0;
    int left = 0, right = -1;
    l_uint32* line = binData + static_cast<std::size_t>(y) * binWpl;
    for (int x = 0; x < w; ++x) {
      const int wantRight = std::min(w - 1, x + halfWindow);
      const int wantLeft = std::max(0, x - halfWindow);
      while (right < wantRight) {
        ++right;
        sum += colSum[right];
        sq += colSq[right];
      }
      while (left < wantLeft) {
        sum -= colSum[left];
        sq -= colSq[left];
        ++left;
      }
      // Counts only pixels inside the image, so a window cut at the border still gives a true
      // mean.
      const double n = static_cast<double>(rows) * (right - left + 1);
      const double mean = sum / n;
      const double variance = std::max(0.0, sq / n - mean * mean);
      // ink when v < mean * (1 - k) + mean * k * sd / 128
      const double gap = at(y, x) - mean * (1.0 - k);
      // Squaring keeps the comparison true only when gap is not negative, hence the separate test.
      // With mean 200, k 0.25 and deviation 32 the threshold is 162.5: a pixel of 160 has gap 10,
      // and 100 < 156.25 makes it ink; 165 gives 225 and stays paper.
      const double slope = mean * kScaled;
      if (gap < 0 || gap * gap < slope * slope * variance) SET_DATA_BIT(line, x);
    }
  }
  return binary;
}

void RotatedGreyRows(Pix* source, Pix* turned, float radians, unsigned char fill, int y0, int y1) {
  const int w = pixGetWidth(source), h = pixGetHeight(source);
  const int xcen = w / 2, ycen = h / 2, wm2 = w - 2, hm2 = h - 2;
  // Computed as Leptonica computes them, in single precision: the same
  // source pixel and weights for every output pixel.
  const float sina = static_cast<float>(16.0 * std::sin(static_cast<double>(radians)));
  const float cosa = static_cast<float>(16.0 * std::cos(static_cast<double>(radians)));
  const l_uint32* data = pixGetData(source);
  const int wpls = pixGetWpl(source), wpld = pixGetWpl(turned);
  l_uint32* out = pixGetData(turned);
  for (int i = std::max(0, y0); i < std::min(h, y1); ++i) {
    const int ydif = ycen - i;
    l_uint32* lined = out + static_cast<std::size_t>(i) * wpld;
    for (int j = 0; j < w; ++j) {
      const int xdif = xcen - j;
      const float across = static_cast<float>(-xdif) * cosa;
      const float down = static_cast<float>(ydif) * sina;
      const float downCos = static_cast<float>(-ydif) * cosa;
      const float acrossSin = static_cast<float>(xdif) * sina;
      const int xpm = static_cast<int>(across - down);
      const int ypm = static_cast<int>(downCos + acrossSin);
      // Each output pixel is traced back to its source position in sixteenths. The shift rounds
      // down and the mask keeps a remainder from 0 to 15, also for negative offsets: -5 gives -1
      // whole pixel and 11 sixteenths.
      const int xp = xcen + (xpm >> 4), yp = ycen + (ypm >> 4);
      const int xf = xpm & 0x0f, yf = ypm & 0x0f;
      // The right and lower neighbours are read too, so the last column and row cannot be a
      // starting point.
      if (xp < 0 || yp < 0 || xp > wm2 || yp > hm2) {
        SET_DATA_BYTE(lined, j, fill);
        continue;
      }
      const l_uint32* lines = data + static_cast<std::size_t>(yp) * wpls;
      const int v00 = (16 - xf) * (16 - yf) * static_cast<int>(GET_DATA_BYTE(lines, xp));
      const int v10 = xf * (16 - yf) * static_cast<int>(GET_DATA_BYTE(lines, xp + 1));
      const int v01 = (16 - xf) * yf * static_cast<int>(GET_DATA_BYTE(lines + wpls, xp));
      const int v11 = xf * yf * static_cast<int>(GET_DATA_BYTE(lines + wpls, xp + 1));
      // The four weights add up to 256, and adding 128 rounds to the nearest level. With xf 4 and
      // yf 0, values 100 and 200 give 19200 + 12800, which comes to 125.
      SET_DATA_BYTE(lined, j, static_cast<l_uint8>((v00 + v01 + v10 + v11 + 128) / 256));
    }
  }
}

void LuminanceRows(Pix* colour, Pix* grey, int y0, int y1) {
  constexpr float kRed = 0.3f, kGreen = 0.5f, kBlue = 0.2f;
  const int w = pixGetWidth(colour);
  const int wplColour = pixGetWpl(colour), wplGrey = pixGetWpl(grey);
  // The range is not clamped here, so it must lie within both images.
  for (int y = y0; y < y1; ++y) {
    const l_uint32* from = pixGetData(colour) + static_cast<std::size_t>(y) * wplColour;
    l_uint32* to = pixGetData(grey) + static_cast<std::size_t>(y) * wplGrey;
    for (int x = 0; x < w; ++x) {
      const l_uint32 rgb = from[x];
      const float sum = kRed * static_cast<float>(rgb >> 24) + kGreen * static_cast<float>((rgb >> 16) & 0xff) +
                        kBlue * static_cast<float>((rgb >> 8) & 0xff);
      // The weights add up to 1, so the result fits a byte: 200, 100 and 50 give 60 + 50 + 10 =
      // 120.
      SET_DATA_BYTE(to, x, static_cast<int>(sum + 0.5));
    }
  }
}

double NoiseLevel(Pix* grey) {
  if (grey == nullptr || pixGetDepth(grey) != 8 || pixGetColormap(grey) != nullptr) return -1;
  const int w = pixGetWidth(grey);
  const int h = pixGetHeight(grey);
  // The mask needs a neighbour on every side; this also keeps count above zero for the division.
  if (w < 3 || h < 3) return -1;
  const l_uint32* data = pixGetData(grey);
  const int wpl = pixGetWpl(grey);
  double sum = 0;
  long count = 0;
  for (int y = 1; y < h - 1; y += 4) {
    const l_uint32* above = data + static_cast<std::size_t>(y - 1) * wpl;
    const l_uint32* line = above + wpl;
    const l_uint32* below = line + wpl;
    for (int x = 1; x < w - 1; ++x) {
      // The mask [1 -2 1; -2 4 -2; 1 -2 1] cancels smooth shading.
      const int response = GET_DATA_BYTE(above, x - 1) - 2 * GET_DATA_BYTE(above, x) + GET_DATA_BYTE(above, x + 1) -
                           2 * GET_DATA_BYTE(line, x - 1) + 4 * GET_DATA_BYTE(line, x) -
                           2 * GET_DATA_BYTE(line, x + 1) + GET_DATA_BYTE(below, x - 1) -
                           2 * GET_DATA_BYTE(below, x) + GET_DATA_BYTE(below, x + 1);
      sum += std::abs(response);
      ++count;
    }
  }
  // The squares of the mask's weights add up to 36, so independent noise of deviation s gives a
  // response of deviation 6s. The square root factor turns the mean absolute value of a normal
  // distribution into its deviation: a mean response of 12 gives about 2.5.
  return std::sqrt(M_PI / 2.0) * sum / (6.0 * count);
}

}  // namespace frengine
