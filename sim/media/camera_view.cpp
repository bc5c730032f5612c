// What a document camera makes of a flat page: the page seen a little off
// square (perspective and rotation) on a dark desk, lit unevenly, slightly out
// of focus, with sensor noise, and saved as the camera's JPEG.
//
// Every random choice comes from one generator seeded by the caller.

#include <scansim/scene.h>

#include "cairo_page.h"
#include "jpeg_codec.h"
#include "random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace scansim {
namespace {

constexpr double kPi = 3.14159265358979323846;

using detail::Random;

// A plane projective map, x' = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), y' likewise.
using Homography = std::array<double, 8>;

// The map taking each from[i] to to[i] (four points, no three in a line).
Homography homography(const std::array<double, 8>& from, const std::array<double, 8>& to) {
  double a[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    const double x = from[2 * i], y = from[2 * i + 1], u = to[2 * i], v = to[2 * i + 1];
    const double r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
    const double r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
    std::copy(r0, r0 + 9, a[2 * i]);
    std::copy(r1, r1 + 9, a[2 * i + 1]);
  }
  for (int c = 0; c < 8; ++c) {  // Gauss-Jordan with partial pivoting
    int pivot = c;
    for (int r = c + 1; r < 8; ++r)
      if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
    std::swap(a[c], a[pivot]);
    for (int r = 0; r < 8; ++r) {
      if (r == c) continue;
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
    }
  }
  Homography h;
  for (int i = 0; i < 8; ++i) h[i] = a[i][8] / a[i][i];
  return h;
}

// The desk the page lies on, as the camera sees it.
constexpr std::uint8_t kDesk[3] = {74, 68, 62};

// The page seen through the camera's geometry: the frame's corners are where
// the page's corners land, the rest is desk. Bilinear sampling keeps edges
// and strokes smooth.
// Where the page's corners land in a width x height frame (its top-left,
// top-right, bottom-right, bottom-left; pixel (0, 0) covers [0, 1)^2).
std::array<double, 8> frame_corners(double w, double h, Random& rng) {
  // The page fills most of the frame, turned by about a degree, with its far
  // (top) edge a little shorter than its near one and each corner a little off.
  const double angle = rng.sign() * rng.uniform(0.5, 1.3) * kPi / 180;
  const double fill = rng.uniform(0.93, 0.96);
  const double keystone = rng.uniform(0.012, 0.03);
  const double jitter = 0.004;
  const double half_w = w * fill / 2, half_h = h * fill / 2;
  const double corners[4][2] = {{-half_w * (1 - keystone), -half_h},
                                {half_w * (1 - keystone), -half_h},
                                {half_w, half_h},
                                {-half_w, half_h}};
  std::array<double, 8> frame_pts;
  const double c = std::cos(angle), s = std::sin(angle);
  for (int i = 0; i < 4; ++i) {
    const double x = corners[i][0] + rng.uniform(-jitter, jitter) * w;
    const double y = corners[i][1] + rng.uniform(-jitter, jitter) * h;
    frame_pts[2 * i] = w / 2 + c * x - s * y;
    frame_pts[2 * i + 1] = h / 2 + s * x + c * y;
  }
  return frame_pts;
}

RgbImage project(const RgbImage& page, Random& rng) {
  const double w = page.width, h = page.height;
  const std::array<double, 8> page_pts = {0, 0, w, 0, w, h, 0, h};
  const std::array<double, 8> frame_pts = frame_corners(w, h, rng);
  const Homography m = homography(frame_pts, page_pts);  // frame pixel -> page point

  RgbImage out;
  out.width = page.width;
  out.height = page.height;
  out.pixels.resize(page.pixels.size());
  const auto at = [&](int x, int y, int ch) -> double {
    if (x < 0 || y < 0 || x >= page.width || y >= page.height) return kDesk[ch];
    return page.pixels[(std::size_t(y) * std::size_t(page.width) + std::size_t(x)) * 3 + std::size_t(ch)];
  };
  std::uint8_t* dst = out.pixels.data();
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x, dst += 3) {
      const double fx = x + 0.5, fy = y + 0.5;
      const double d = m[6] * fx + m[7] * fy + 1;
      const double u = (m[0] * fx + m[1] * fy + m[2]) / d - 0.5;
      const double v = (m[3] * fx + m[4] * fy + m[5]) / d - 0.5;
      const double u0 = std::floor(u), v0 = std::floor(v);
      const double du = u - u0, dv = v - v0;
      const int iu = int(u0), iv = int(v0);
      const bool inside = iu >= 0 && iv >= 0 && iu + 1 < page.width && iv + 1 < page.height;
      const std::uint8_t* p =
          inside ? &page.pixels[(std::size_t(iv) * std::size_t(page.width) + std::size_t(iu)) * 3] : nullptr;
      const std::size_t row = std::size_t(page.width) * 3;
      for (int ch = 0; ch < 3; ++ch) {
        double p00, p10, p01, p11;
        if (inside) {
          p00 = p[ch], p10 = p[3 + ch], p01 = p[row + ch], p11 = p[row + 3 + ch];
        } else {
          p00 = at(iu, iv, ch), p10 = at(iu + 1, iv, ch), p01 = at(iu, iv + 1, ch), p11 = at(iu + 1, iv + 1, ch);
        }
        const double top = p00 + (p10 - p00) * du, bottom = p01 + (p11 - p01) * du;
        dst[ch] = std::uint8_t(std::lround(top + (bottom - top) * dv));
      }
    }
  }
  return out;
}

// Soft focus: a Gaussian blur of the given radius (sigma) in pixels, done
// along rows and then along columns, in place.
void blur(RgbImage& img, double sigma) {
  const int radius = std::max(1, int(std::ceil(3 * sigma)));
  std::vector<int> kernel(std::size_t(2 * radius + 1));
  {
    std::vector<double> k(kernel.size());
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += k[std::size_t(i + radius)] = std::exp(-i * i / (2 * sigma * sigma));
    for (std::size_t i = 0; i < k.size(); ++i) kernel[i] = int(std::lround(k[i] / sum * 65536));
  }
  const int w = img.width, h = img.height;
  const auto pass = [&](int count, int length, std::size_t step, std::size_t line_step) {
    std::vector<std::uint8_t> line(std::size_t(length) * 3);
    for (int n = 0; n < count; ++n) {
      std::uint8_t* base = img.pixels.data() + std::size_t(n) * line_step;
      for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 3; ++ch) line[std::size_t(i) * 3 + std::size_t(ch)] = base[std::size_t(i) * step + std::size_t(ch)];
      for (int i = 0; i < length; ++i) {
        int acc[3] = {1 << 15, 1 << 15, 1 << 15};
        for (int k = -radius; k <= radius; ++k) {
          const int j = std::clamp(i + k, 0, length - 1);
          const int weight = kernel[std::size_t(k + radius)];
          for (int ch = 0; ch < 3; ++ch) acc[ch] += weight * line[std::size_t(j) * 3 + std::size_t(ch)];
        }
        for (int ch = 0; ch < 3; ++ch)
          base[std::size_t(i) * step + std::size_t(ch)] = std::uint8_t(std::clamp(acc[ch] >> 16, 0, 255));
      }
    }
  };
  pass(h, w, 3, std::size_t(w) * 3);  // rows
  pass(w, h, std::size_t(w) * 3, 3);  // columns
}

// Uneven light: brighter towards one side, darker towards the corners, a
// little warm; then the sensor's noise, stronger in brighter parts.
void light_and_noise(RgbImage& img, Random& rng) {
  const double direction = rng.uniform(0, 2 * kPi);
  const double gradient = rng.uniform(0.16, 0.26);
  const double vignette = rng.uniform(0.24, 0.34);
  const double tint[3] = {1.0, rng.uniform(0.965, 0.985), rng.uniform(0.90, 0.94)};
  const double gx = std::cos(direction), gy = std::sin(direction);
  const double read_noise = 3.0, shot_noise = 0.38;  // sigma^2 = read^2 + shot^2 * level
  Random noise(rng.next());
  std::uint8_t* p = img.pixels.data();
  for (int y = 0; y < img.height; ++y) {
    const double ny = 2.0 * (y + 0.5) / img.height - 1;
    for (int x = 0; x < img.width; ++x, p += 3) {
      const double nx = 2.0 * (x + 0.5) / img.width - 1;
      const double light = 0.96 * (1 + gradient * 0.5 * (gx * nx + gy * ny)) * (1 - vignette * (nx * nx + ny * ny) / 2);
      std::uint64_t bits = noise.next();
      for (int ch = 0; ch < 3; ++ch) {
        const double level = p[ch] * light * tint[ch];
        // Sum of four uniforms: near enough to Gaussian, unit variance after scaling.
        double g = 0;
        for (int k = 0; k < 4; ++k, bits >>= 16) g += double(bits & 0xffff) / 65536.0;
        if (ch < 2) bits = noise.next();
        g = (g - 2) * std::sqrt(3.0);
        const double sigma = std::sqrt(read_noise * read_noise + shot_noise * shot_noise * level);
        p[ch] = std::uint8_t(std::clamp(std::lround(level + g * sigma), 0L, 255L));
      }
    }
  }
}

}  // namespace

RgbImage camera_view(const RgbImage& page, std::uint32_t seed) {
  detail::check_image(page);
  Random rng(0x5ca4517eull << 32 | seed);
  RgbImage img = project(page, rng);
  // About two pixels of blur at the camera's full 3264 width.
  blur(img, rng.uniform(1.6, 2.2) * std::max(0.25, img.width / 3264.0));
  light_and_noise(img, rng);
  return img;
}

std::array<Point, 4> camera_page_corners(int width, int height, std::uint32_t seed) {
  detail::check_page_size(width, height);
  Random rng(0x5ca4517eull << 32 | seed);  // as camera_view() draws them
  const std::array<double, 8> c = frame_corners(width, height, rng);
  return {Point{c[0], c[1]}, Point{c[2], c[3]}, Point{c[4], c[5]}, Point{c[6], c[7]}};
}

std::vector<std::uint8_t> camera_picture(const RgbImage& page, std::uint32_t seed) {
  return encode_jpeg(camera_view(page, seed), kCameraJpegQuality);
}

}  // namespace scansim
