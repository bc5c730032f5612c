// The desks the scenes' pages lie on, drawn from the seed: wooden planks
// with their grain, or a dark woven cloth with soft folds.

#include "scene_parts.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace scansim::detail {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Smooth noise in about [-1, 1]: random values on a grid of cells of about
// `cell` pixels, interpolated, summed over a few octaves.
cv::Mat smooth_noise(int width, int height, double cell, int octaves, Random& rng) {
  cv::Mat sum(height, width, CV_32F, cv::Scalar(0));
  double amplitude = 1, total = 0;
  for (int o = 0; o < octaves; ++o, cell /= 2, amplitude /= 2) {
    const int gw = std::max(2, int(std::ceil(width / cell)) + 2), gh = std::max(2, int(std::ceil(height / cell)) + 2);
    cv::Mat grid(gh, gw, CV_32F);
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) grid.at<float>(y, x) = float(rng.uniform(-1, 1));
    cv::Mat up;
    cv::resize(grid, up, cv::Size(int((gw - 1) * cell), int((gh - 1) * cell)), 0, 0, cv::INTER_CUBIC);
    sum += up(cv::Rect(0, 0, width, height)) * amplitude;
    total += amplitude;
  }
  return sum / total;
}

cv::Vec3f mix(cv::Vec3f a, cv::Vec3f b, float t) { return a + (b - a) * t; }

cv::Mat wood(int width, int height, Random& rng) {
  // Planks along a random direction, each with its own tint and grain.
  const double angle = rng.uniform(0, kPi);
  const double plank = height * rng.uniform(0.18, 0.3);
  const double ring = plank * rng.uniform(0.035, 0.06);
  const cv::Vec3f light(float(rng.uniform(150, 175)), float(rng.uniform(100, 118)), float(rng.uniform(58, 72)));
  const cv::Vec3f dark = light * float(rng.uniform(0.55, 0.65));
  float plank_tint[64], plank_shift[64];
  for (int i = 0; i < 64; ++i) plank_tint[i] = float(rng.uniform(0.85, 1.1)), plank_shift[i] = float(rng.uniform(0, 100));
  const cv::Mat warp = smooth_noise(width, height, plank * 1.5, 3, rng);
  const cv::Mat fine = smooth_noise(width, height, 6, 2, rng);
  const double ca = std::cos(angle), sa = std::sin(angle);
  cv::Mat out(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    const float* w = warp.ptr<float>(y);
    const float* f = fine.ptr<float>(y);
    cv::Vec3b* row = out.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      const double along = ca * x + sa * y, across = -sa * x + ca * y + 4.0 * width;
      const int index = int(across / plank);
      const double in_plank = across / plank - index;
      const int k = index & 63;
      // Rings: bands across the plank that the warp bends, sharpened.
      const double phase = (across + plank_shift[k] * ring + w[x] * ring * 2.5 + 0.02 * along) / ring;
      const double band = std::pow(0.5 + 0.5 * std::sin(2 * kPi * phase), 2.0);
      cv::Vec3f c = mix(light, dark, float(0.45 * band + 0.15 * f[x] + 0.1 * w[x])) * plank_tint[k];
      // The seam between planks.
      const double seam = std::min(in_plank, 1 - in_plank) * plank;
      if (seam < 3) c *= float(0.55 + 0.15 * seam);
      for (int ch = 0; ch < 3; ++ch) row[x][ch] = cv::saturate_cast<std::uint8_t>(c[ch]);
    }
  }
  return out;
}

cv::Mat cloth(int width, int height, Random& rng) {
  // A dark woven cloth: a fine weave, threads of uneven thickness, soft folds.
  const cv::Vec3f base(float(rng.uniform(32, 48)), float(rng.uniform(34, 50)), float(rng.uniform(40, 62)));
  const double period = std::max(3.0, width / 3264.0 * rng.uniform(5, 7));
  const cv::Mat folds = smooth_noise(width, height, width * 0.3, 3, rng);
  const cv::Mat threads = smooth_noise(width, height, period * 4, 1, rng);
  cv::Mat out(height, width, CV_8UC3);
  Random grain(rng.next());
  for (int y = 0; y < height; ++y) {
    const float* fo = folds.ptr<float>(y);
    const float* th = threads.ptr<float>(y);
    cv::Vec3b* row = out.ptr<cv::Vec3b>(y);
    const double wy = std::sin(2 * kPi * y / period);
    for (int x = 0; x < width; ++x) {
      const double wx = std::sin(2 * kPi * x / period);
      const double weave = 0.5 + 0.5 * ((wx * wy > 0) ? std::abs(wx) : std::abs(wy));
      const double g = double(grain.next() >> 40) / double(1 << 24) - 0.5;
      const double level = (0.8 + 0.3 * weave) * (1 + 0.25 * fo[x]) * (1 + 0.08 * th[x]) + 0.12 * g;
      for (int ch = 0; ch < 3; ++ch) row[x][ch] = cv::saturate_cast<std::uint8_t>(base[ch] * level);
    }
  }
  return out;
}

}  // namespace

cv::Mat draw_desk(DeskKind kind, int width, int height, Random& rng) {
  Random own(rng.next());  // the desk's draws do not shift the scene's
  return kind == DeskKind::wood ? wood(width, height, own) : cloth(width, height, own);
}

}  // namespace scansim::detail
