// Light and camera for the scenes: the pages laid onto the desk, a light from
// one side, a soft shadow across, the camera's soft focus and its noise.

#include "scene_parts.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace scansim::detail {

void composite(cv::Mat& img, const cv::Mat& over) {
  for (int y = 0; y < img.rows; ++y) {
    cv::Vec3b* dst = img.ptr<cv::Vec3b>(y);
    const cv::Vec4b* src = over.ptr<cv::Vec4b>(y);
    for (int x = 0; x < img.cols; ++x) {
      const int a = src[x][3];
      if (a == 0) continue;
      // The colour is premultiplied: the warps blend the edge with transparent black.
      for (int ch = 0; ch < 3; ++ch)
        dst[x][ch] = std::uint8_t(std::min(255, src[x][ch] + (dst[x][ch] * (255 - a) + 127) / 255));
    }
  }
}

void contact_shadow(cv::Mat& img, const cv::Mat& alpha, cv::Point2d shift, double sigma, double depth) {
  cv::Mat moved;
  const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, shift.x, 0, 1, shift.y);
  cv::warpAffine(alpha, moved, m, alpha.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
  cv::GaussianBlur(moved, moved, cv::Size(), sigma);
  for (int y = 0; y < img.rows; ++y) {
    cv::Vec3b* row = img.ptr<cv::Vec3b>(y);
    const std::uint8_t* s = moved.ptr<std::uint8_t>(y);
    for (int x = 0; x < img.cols; ++x) {
      if (!s[x]) continue;
      const double keep = 1 - depth * s[x] / 255.0;
      for (int ch = 0; ch < 3; ++ch) row[x][ch] = std::uint8_t(row[x][ch] * keep + 0.5);
    }
  }
}

void apply_lighting(cv::Mat& img, const Lighting& l, const std::vector<cv::Point2d>& corners) {
  const double w = img.cols, h = img.rows;
  // The light: full on the side it comes from, `light` less on the far side.
  const double lx = std::cos(l.direction), ly = std::sin(l.direction);
  // The shadow's soft edge lies across the pages, `shadow_reach` of their
  // extent in from their side towards shadow_direction.
  const double sx = std::cos(l.shadow_direction), sy = std::sin(l.shadow_direction);
  double lo = 1e300, hi = -1e300;
  for (const auto& c : corners) {
    lo = std::min(lo, c.x * sx + c.y * sy);
    hi = std::max(hi, c.x * sx + c.y * sy);
  }
  const double edge = hi - l.shadow_reach * (hi - lo);
  const double softness = std::max(2.0, 0.06 * std::hypot(w, h));
  for (int y = 0; y < img.rows; ++y) {
    cv::Vec3b* row = img.ptr<cv::Vec3b>(y);
    const double ny = 2.0 * (y + 0.5) / h - 1;
    for (int x = 0; x < img.cols; ++x) {
      const double nx = 2.0 * (x + 0.5) / w - 1;
      // Towards the light +1, away -1 (the picture's corners a little beyond).
      const double toward = std::clamp((nx * lx + ny * ly) / 1.2, -1.0, 1.0);
      double level = 1 - l.light * (0.5 - 0.5 * toward);
      level *= 1 - l.vignette * (nx * nx + ny * ny) / 2;
      if (l.shadow > 0) {
        const double d = ((x + 0.5) * sx + (y + 0.5) * sy - edge) / softness;  // > 0: in the shadow
        const double t = std::clamp(0.5 + d, 0.0, 1.0);
        level *= 1 - l.shadow * t * t * (3 - 2 * t);
      }
      for (int ch = 0; ch < 3; ++ch) row[x][ch] = std::uint8_t(std::min(255.0, row[x][ch] * level * l.tint[ch]) + 0.5);
    }
  }
}

void apply_camera(cv::Mat& img, double blur_sigma, Random& rng) {
  if (blur_sigma > 0) cv::GaussianBlur(img, img, cv::Size(), blur_sigma);
  // The sensor's noise, stronger in brighter parts: sigma^2 = read^2 + shot^2 * level.
  const double read_noise = 3.0, shot_noise = 0.38;
  Random noise(rng.next());
  double sigma_of[256];
  for (int level = 0; level < 256; ++level) sigma_of[level] = std::sqrt(read_noise * read_noise + shot_noise * shot_noise * level);
  for (int y = 0; y < img.rows; ++y) {
    std::uint8_t* p = img.ptr<std::uint8_t>(y);
    for (int x = 0; x < img.cols * 3; ++x) {
      // Sum of four uniforms: near enough to Gaussian, unit variance after scaling.
      std::uint64_t bits = noise.next();
      double g = 0;
      for (int k = 0; k < 4; ++k, bits >>= 16) g += double(bits & 0xffff) / 65536.0;
      g = (g - 2) * std::sqrt(3.0);
      p[x] = cv::saturate_cast<std::uint8_t>(p[x] + g * sigma_of[p[x]]);  // rounds to nearest
    }
  }
}

}  // namespace scansim::detail
