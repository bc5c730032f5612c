// The pipeline: find, square, straighten and even in one pass over the
// full-resolution picture. Everything is measured on reduced copies; the
// square and the straightening are one transform, applied once.
#include "find_page.h"
#include "lept_bridge.h"
#include "light.h"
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

/** The corners of a rectangle of \p size turned by \p turn, as a polygon. */
std::vector<cv::Point2f> TurnedSheet(const cv::Size& size, const cv::Matx33d& turn) {
  const float w = static_cast<float>(size.width - 1), h = static_cast<float>(size.height - 1);
  std::vector<cv::Point2f> sheet{{0, 0}, {w, 0}, {w, h}, {0, h}}, turned;
  cv::perspectiveTransform(sheet, turned, cv::Mat(turn));
  return turned;
}

/** What a turn brings in beyond the sheet's edges (the desk) made paper
 *  white in \p band, rows [\p top, ...) of the page: outside \p sheet. */
void WhiteOutside(cv::Mat& band, const std::vector<cv::Point2f>& sheet, int top) {
  std::vector<cv::Point> polygon;
  for (const auto& p : sheet)
    polygon.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)) - top);
  cv::Mat outside(band.size(), CV_8UC1, cv::Scalar(255));
  cv::fillConvexPoly(outside, polygon, 0);
  band.setTo(cv::Scalar::all(255), outside);
}

/** The page of \p image under \p transform (a picture of \p size), its
 *  light divided out by \p light when that is given, the desk outside
 *  \p sheet made white: made band by band, each band warped and evened
 *  while it is in cache. An identity transform reads the picture's rows. */
cv::Mat Render(const cv::Mat& image, const cv::Matx33d* transform, const cv::Size& size, const detail::LightRows* light,
               const std::vector<cv::Point2f>* sheet, const CleanOptions* parallel = nullptr) {
  cv::Mat out(size, image.type());
  const int rows = detail::BandRows(size, image.channels());
  const std::size_t bands = static_cast<std::size_t>((size.height + rows - 1) / rows);
  // Each band reads the picture and writes rows of its own.
  const auto render = [&](std::size_t i) {
    const int top = static_cast<int>(i) * rows;
    cv::Mat band = out.rowRange(top, std::min(size.height, top + rows));
    if (transform != nullptr) {
      const cv::Matx33d shift(1, 0, 0, 0, 1, -top, 0, 0, 1);
      cv::warpPerspective(image, band, shift * *transform, band.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                          cv::Scalar::all(255));
      if (sheet != nullptr) WhiteOutside(band, *sheet, top);
    } else {
      image.rowRange(top, top + band.rows).copyTo(band);
    }
    if (light != nullptr) light->Divide(band, top);
  };
  if (parallel != nullptr && parallel->parallel && bands > 1) {
    parallel->parallel(bands, render);
  } else {
    for (std::size_t i = 0; i < bands; ++i) render(i);
  }
  return out;
}

/** The light of the paper of the page \p transform makes of a picture of
 *  \p full size (a page of \p size, the desk outside \p sheet when given),
 *  measured on \p small, the picture reduced. */
cv::Mat PageLight(const cv::Mat& small, const cv::Size& full, const cv::Matx33d& transform, const cv::Size& size,
                  const std::vector<cv::Point2f>* sheet) {
  const double s = std::min(1.0, static_cast<double>(detail::LightWorkSize()) / std::max(size.width, size.height));
  const cv::Size lightSize(std::max(1, static_cast<int>(std::lround(size.width * s))),
                           std::max(1, static_cast<int>(std::lround(size.height * s))));
  const double q = static_cast<double>(small.cols) / full.width;
  const cv::Matx33d toLight = Scale(s) * transform * Scale(1.0 / q);
  std::vector<cv::Point2f> smallSheet;
  if (sheet != nullptr)
    for (const auto& p : *sheet) smallSheet.emplace_back(static_cast<float>(p.x * s), static_cast<float>(p.y * s));
  const cv::Mat page = Render(small, &toLight, lightSize, nullptr, sheet != nullptr ? &smallSheet : nullptr);
  return detail::PaperLightOf(page);
}

/** \p page cleaned as one page: the quad \p corners squared (none: the whole
 *  picture), straightened, turned upright and evened as \p options say.
 *  \p work and \p small are the picture reduced, for measuring on. */
cv::Mat CleanPage(const cv::Mat& image, const cv::Mat& work, const cv::Mat& small, const Quad* corners,
                  const CleanOptions& options, CleanResult& result) {
  cv::Size size = image.size();
  cv::Matx33d square = cv::Matx33d::eye();
  if (corners != nullptr) square = SquareTransform(*corners, size);

  double skew = 0;
  if (options.deskew) {
    // The squared page at a reduced scale, for measuring its skew.
    const double r = static_cast<double>(work.cols) / image.cols;
    const cv::Size reducedSize(std::max(1, static_cast<int>(std::lround(size.width * r))),
                               std::max(1, static_cast<int>(std::lround(size.height * r))));
    const cv::Mat grey = detail::Grey(work);
    cv::Mat flat = grey;
    if (corners != nullptr)
      cv::warpPerspective(grey, flat, Scale(r) * square * Scale(1.0 / r), reducedSize, cv::INTER_LINEAR,
                          cv::BORDER_REPLICATE);
    skew = FindSkew(flat);
    if (std::abs(skew) < kLeastSkew) skew = 0;
  }
  result.skew = skew;

  const bool reshape = corners != nullptr || skew != 0;
  const cv::Matx33d transform = Turn(size, skew) * square;
  const std::vector<cv::Point2f> sheet = TurnedSheet(size, Turn(size, skew));
  // A turn of a squared sheet brings in the desk beyond its edges.
  const std::vector<cv::Point2f>* desk = corners != nullptr && skew != 0 ? &sheet : nullptr;

  cv::Mat out;
  if (options.even) {
    const detail::LightRows light(PageLight(small, image.size(), transform, size, desk), size);
    out = Render(image, reshape ? &transform : nullptr, size, &light, desk, &options);
  } else if (reshape) {
    out = Render(image, &transform, size, nullptr, desk, &options);
  } else {
    out = image.clone();
  }
  result.reshaped = reshape;

  if (options.orient) {
    const int turns = FindOrientation(out, options.tessdata);
    if (turns > 0) {
      out = Straighten(out, 0, turns);
      result.quarterTurns = turns;
      result.reshaped = true;
    }
  }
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

/** Clean with the page found already, on \p work, the picture reduced. */
CleanResult CleanFound(const cv::Mat& image, const cv::Mat& work, const cv::Mat& small, const CleanOptions& options,
                       const PageFind& found) {
  CleanResult result;
  result.find = found;
  const Finding finding = result.find.finding;
  if (options.book && finding == Finding::FacingPages) {
    for (const Quad& page : result.find.pages) {
      CleanResult part;
      cv::Mat cleaned = CleanPage(image, work, small, &page, options, part);
      result.pages.push_back(DewarpPage(cleaned));
    }
    result.image = SideBySide(result.pages);
    result.reshaped = true;
    return result;
  }
  const bool square = finding == Finding::Page || finding == Finding::FacingPages;
  result.image = CleanPage(image, work, small, square ? &result.find.outline : nullptr, options, result);
  if (options.book) {
    // A book the search saw as one sheet: split and flattened all the same.
    for (const cv::Mat& page : SplitBook(result.image)) result.pages.push_back(DewarpPage(page));
    if (result.pages.size() == 2 || result.pages.front().size() != result.image.size()) result.reshaped = true;
    result.image = result.pages.size() == 1 ? result.pages.front() : SideBySide(result.pages);
  }
  return result;
}

}  // namespace

CleanResult Clean(const cv::Mat& image, const CleanOptions& options) {
  detail::CheckImage(image, "Clean");
  const cv::Mat work = detail::Halved(image, kWorkSize);
  FindOptions find{options.book};
  find.parallel = options.parallel;
  const cv::Mat small = detail::Halved(work, find.workSize);
  PageFind found;
  if (options.crop) found = detail::FindPageIn(small, image.size(), find);
  return CleanFound(image, work, small, options, found);
}

CleanResult Clean(const cv::Mat& image, const CleanOptions& options, const PageFind& found) {
  detail::CheckImage(image, "Clean");
  const cv::Mat work = detail::Halved(image, kWorkSize);
  return CleanFound(image, work, detail::Halved(work, FindOptions{}.workSize), options, found);
}

}  // namespace pageimage
