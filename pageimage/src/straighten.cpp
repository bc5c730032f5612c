// The skew of the text lines, and the turn that takes it out.
#include "lept_bridge.h"
#include "pageimage/pageimage.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace pageimage {
namespace {

// The longer side of the copy the skew is measured on.
constexpr int kSkewWorkSize = 1600;
// Leptonica's confidence below which the lines are not believed.
constexpr float kMinConfidence = 2.0f;

}  // namespace

double FindSkew(const cv::Mat& page, double range, double* confidence) {
  detail::CheckImage(page, "FindSkew");
  if (confidence != nullptr) *confidence = 0;
  const cv::Mat grey = detail::Grey(detail::Reduced(page, kSkewWorkSize));
  if (grey.cols < 32 || grey.rows < 32) return 0;
  const int block = std::max(15, std::max(grey.cols, grey.rows) / 40) | 1;
  cv::Mat ink;
  cv::adaptiveThreshold(grey, ink, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, block, 15);
  detail::PixPtr binary = detail::ToBinaryPix(ink);
  float angle = 0, conf = 0;
  const int reduction = std::max(grey.cols, grey.rows) >= 1000 ? 4 : 2;
  if (pixFindSkewSweepAndSearch(binary.get(), &angle, &conf, reduction, std::min(2, reduction),
                                static_cast<float>(std::clamp(range, 1.0, 45.0)), 1.0f, 0.01f) != 0)
    return 0;
  if (conf < kMinConfidence) return 0;
  if (confidence != nullptr) *confidence = conf;
  // Leptonica's angle is the clockwise turn that levels the lines: the
  // lines themselves are turned the other way.
  return -static_cast<double>(angle);
}

cv::Mat Straighten(const cv::Mat& page, double degrees, int quarterTurns) {
  detail::CheckImage(page, "Straighten");
  cv::Mat out;
  if (std::abs(degrees) < 1e-3) {
    out = page.clone();
  } else {
    const cv::Point2f centre(static_cast<float>(page.cols - 1) / 2, static_cast<float>(page.rows - 1) / 2);
    // OpenCV's positive angle turns counter-clockwise as seen: against the skew.
    const cv::Mat turn = cv::getRotationMatrix2D(centre, degrees, 1.0);
    cv::warpAffine(page, out, turn, page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
  }
  switch (((quarterTurns % 4) + 4) % 4) {
    case 1: cv::rotate(out, out, cv::ROTATE_90_CLOCKWISE); break;
    case 2: cv::rotate(out, out, cv::ROTATE_180); break;
    case 3: cv::rotate(out, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: break;
  }
  return out;
}

}  // namespace pageimage
