// Squaring a page: the perspective correction of its quad to a rectangle.
#include "lept_bridge.h"
#include "pageimage/pageimage.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace pageimage {
namespace {

float Distance(const cv::Point2f& a, const cv::Point2f& b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool IsFrame(const Quad& corners, const cv::Size& size) {
  const float w = static_cast<float>(size.width - 1), h = static_cast<float>(size.height - 1);
  const Quad frame{cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)};
  for (int i = 0; i < 4; ++i)
    if (Distance(corners[i], frame[i]) > 0.01f) return false;
  return true;
}

}  // namespace

cv::Matx33d SquareTransform(const Quad& corners, cv::Size& size) {
  // The page's sides as the photo shows them; the longer of each opposite
  // pair is the one nearer the camera, seen at the photo's own resolution.
  const float width = std::max(Distance(corners[0], corners[1]), Distance(corners[3], corners[2]));
  const float height = std::max(Distance(corners[0], corners[3]), Distance(corners[1], corners[2]));
  size = cv::Size(std::max(1, static_cast<int>(std::lround(width)) + 1), std::max(1, static_cast<int>(std::lround(height)) + 1));
  const cv::Point2f from[4] = {corners[0], corners[1], corners[2], corners[3]};
  const float right = static_cast<float>(size.width - 1), bottom = static_cast<float>(size.height - 1);
  const cv::Point2f to[4] = {{0, 0}, {right, 0}, {right, bottom}, {0, bottom}};
  return cv::Matx33d(cv::getPerspectiveTransform(from, to));
}

cv::Mat SquarePage(const cv::Mat& image, const Quad& corners) {
  detail::CheckImage(image, "SquarePage");
  if (IsFrame(corners, image.size())) return image.clone();
  cv::Size size;
  const cv::Matx33d transform = SquareTransform(corners, size);
  cv::Mat out;
  cv::warpPerspective(image, out, transform, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

}  // namespace pageimage
