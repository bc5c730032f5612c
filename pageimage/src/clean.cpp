// The pipeline: find, square, straighten and even in one pass over the
// full-resolution picture. Everything is measured on reduced copies; the
// square and the straightening are one transform, applied once.
#include "lept_bridge.h"
#include "pageimage/pageimage.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace pageimage {
namespace {

// The longer side of the reduced copy the skew of the squared page is measured on.
constexpr int kWorkSize = 1600;
// A skew smaller than this is left alone: turning would only blur the page.
constexpr double kLeastSkew = 0.1;

cv::Matx33d Scale(double f) { return cv::Matx33d(f, 0, 0, 0, f, 0, 0, 0, 1); }

/** The turn by \p degrees counter-clockwise about the centre of a page of \p size, as a homography. */
cv::Matx33d Turn(const cv::Size& size, double degrees) {
  const cv::Point2f centre(static_cast<float>(size.width - 1) / 2, static_cast<float>(size.height - 1) / 2);
  const cv::Mat affine = cv::getRotationMatrix2D(centre, degrees, 1.0);
  cv::Matx33d turn = cv::Matx33d::eye();
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) turn(r, c) = affine.at<double>(r, c);
  return turn;
}

/** \p page cleaned as one page: the quad \p corners squared (none: the whole
 *  picture), straightened, turned upright and evened as \p options say. */
cv::Mat CleanPage(const cv::Mat& image, const Quad* corners, const CleanOptions& options, CleanResult& result) {
  cv::Size size = image.size();
  cv::Matx33d square = cv::Matx33d::eye();
  if (corners != nullptr) square = SquareTransform(*corners, size);

  double skew = 0;
  if (options.deskew) {
    // The squared page at a reduced scale, for measuring its skew.
    const cv::Mat reduced = detail::Grey(detail::Reduced(image, kWorkSize));
    const double r = static_cast<double>(reduced.cols) / image.cols;
    cv::Mat flat;
    if (corners != nullptr) {
      const cv::Matx33d reducedSquare = Scale(r) * square * Scale(1.0 / r);
      const cv::Size reducedSize(std::max(1, static_cast<int>(std::lround(size.width * r))),
                                 std::max(1, static_cast<int>(std::lround(size.height * r))));
      cv::warpPerspective(reduced, flat, reducedSquare, reducedSize, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    } else {
      flat = reduced;
    }
    skew = FindSkew(flat);
    if (std::abs(skew) < kLeastSkew) skew = 0;
  }

  cv::Mat out;
  if (corners == nullptr && skew == 0) {
    out = image;
  } else {
    const cv::Matx33d transform = Turn(size, skew) * square;
    cv::warpPerspective(image, out, transform, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
    if (corners != nullptr && skew != 0) {
      // What the turn brings in beyond the sheet's edges is the desk: paper white instead.
      const cv::Matx33d turn = Turn(size, skew);
      const float w = static_cast<float>(size.width - 1), h = static_cast<float>(size.height - 1);
      std::vector<cv::Point2f> sheet{{0, 0}, {w, 0}, {w, h}, {0, h}}, turned;
      cv::perspectiveTransform(sheet, turned, cv::Mat(turn));
      std::vector<cv::Point> polygon;
      for (const auto& p : turned) polygon.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
      cv::Mat inside = cv::Mat::zeros(size, CV_8UC1);
      cv::fillConvexPoly(inside, polygon, 255);
      out.setTo(cv::Scalar::all(255), inside == 0);
    }
    result.reshaped = true;
  }
  result.skew = skew;

  if (options.orient) {
    const int turns = FindOrientation(out, options.tessdata);
    if (turns > 0) {
      out = Straighten(out, 0, turns);
      result.quarterTurns = turns;
      result.reshaped = true;
    }
  }
  if (options.even) out = EvenLight(out);
  else if (out.data == image.data) out = image.clone();
  return out;
}

/** Two pages side by side on a white ground, tops aligned. */
cv::Mat SideBySide(const std::vector<cv::Mat>& pages) {
  int width = 0, height = 0;
  for (const auto& p : pages) width += p.cols, height = std::max(height, p.rows);
  cv::Mat joined(height, width, pages.front().type(), cv::Scalar::all(255));
  int x = 0;
  for (const auto& p : pages) {
    p.copyTo(joined(cv::Rect(x, 0, p.cols, p.rows)));
    x += p.cols;
  }
  return joined;
}

}  // namespace

CleanResult Clean(const cv::Mat& image, const CleanOptions& options) {
  detail::CheckImage(image, "Clean");
  if (options.crop) return Clean(image, options, FindPage(image, FindOptions{options.book}));
  return Clean(image, options, PageFind{});
}

CleanResult Clean(const cv::Mat& image, const CleanOptions& options, const PageFind& found) {
  detail::CheckImage(image, "Clean");
  CleanResult result;
  result.find = found;
  const Finding finding = result.find.finding;
  if (options.book && finding == Finding::FacingPages) {
    for (const Quad& page : result.find.pages) {
      CleanResult part;
      cv::Mat cleaned = CleanPage(image, &page, options, part);
      result.pages.push_back(DewarpPage(cleaned));
    }
    result.image = SideBySide(result.pages);
    result.reshaped = true;
    return result;
  }
  const bool square = finding == Finding::Page || finding == Finding::FacingPages;
  result.image = CleanPage(image, square ? &result.find.outline : nullptr, options, result);
  if (options.book) {
    // A book the search saw as one sheet: split and flattened all the same.
    for (const cv::Mat& page : SplitBook(result.image)) result.pages.push_back(DewarpPage(page));
    if (result.pages.size() == 2 || result.pages.front().size() != result.image.size()) result.reshaped = true;
    result.image = result.pages.size() == 1 ? result.pages.front() : SideBySide(result.pages);
  }
  return result;
}

}  // namespace pageimage
