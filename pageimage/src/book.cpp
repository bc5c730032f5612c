// Two facing pages: the gutter between them, and each page's curve flattened.
#include "lept_bridge.h"
#include "pageimage/pageimage.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace pageimage {
namespace {

// The gutter is looked for in this middle share of the book's width.
constexpr double kGutterBand = 0.30;
// The shadow of a gutter is at least this much darker than the paper beside it.
constexpr double kGutterShadow = 12.0;

/** Mean of each column of \p grey over its middle rows, smoothed over \p window columns. */
std::vector<double> ColumnProfile(const cv::Mat& grey, int window) {
  const int top = grey.rows / 10, bottom = grey.rows - grey.rows / 10;
  cv::Mat rows = grey.rowRange(top, std::max(top + 1, bottom));
  cv::Mat mean;
  cv::reduce(rows, mean, 0, cv::REDUCE_AVG, CV_64F);
  cv::Mat smooth;
  cv::blur(mean, smooth, cv::Size(std::max(1, window), 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  return std::vector<double>(smooth.begin<double>(), smooth.end<double>());
}

}  // namespace

int FindGutter(const cv::Mat& book) {
  detail::CheckImage(book, "FindGutter");
  cv::Mat grey = detail::Grey(book);
  const double f = std::min(1.0, 600.0 / grey.cols);
  if (f < 1.0) cv::resize(grey, grey, cv::Size(), f, f, cv::INTER_AREA);
  if (grey.cols < 20 || grey.rows < 20) return -1;
  // The paper's light without its print: the gutter is its shadow.
  const int window = std::max(3, grey.cols / 50) | 1;
  cv::Mat paper;
  cv::dilate(grey, paper, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window)));
  const std::vector<double> light = ColumnProfile(paper, window);
  const int from = static_cast<int>(grey.cols * (0.5 - kGutterBand / 2));
  const int to = static_cast<int>(grey.cols * (0.5 + kGutterBand / 2));
  int darkest = from;
  for (int x = from; x < to; ++x)
    if (light[x] < light[darkest]) darkest = x;
  const double beside = std::min(*std::max_element(light.begin() + from, light.begin() + darkest + 1),
                                 *std::max_element(light.begin() + darkest, light.begin() + to));
  if (beside - light[darkest] >= kGutterShadow) return static_cast<int>(std::lround((darkest + 0.5) / f - 0.5));
  // No shadow (a book pressed flat): the widest blank band of columns.
  const std::vector<double> ink = ColumnProfile(grey, 1);
  int bestStart = -1, bestLength = 0;
  for (int x = from; x < to;) {
    if (light[x] - ink[x] > 4.0) {
      ++x;
      continue;
    }
    const int start = x;
    while (x < to && light[x] - ink[x] <= 4.0) ++x;
    if (x - start > bestLength) bestLength = x - start, bestStart = start;
  }
  // A blank band counts only between print on both sides of it.
  if (bestStart <= from || bestStart + bestLength >= to || bestLength < grey.cols / 50) return -1;
  return static_cast<int>(std::lround((bestStart + bestLength / 2.0 + 0.5) / f - 0.5));
}

std::vector<cv::Mat> SplitBook(const cv::Mat& book) {
  const int gutter = FindGutter(book);
  if (gutter <= 0 || gutter >= book.cols - 1) return {book.clone()};
  return {book.colRange(0, gutter).clone(), book.colRange(gutter, book.cols).clone()};
}

cv::Mat DewarpPage(const cv::Mat& page) {
  detail::CheckImage(page, "DewarpPage");
  detail::PixPtr pix = detail::ToPix(page);
  Pix* flat = nullptr;
  // Adaptive binarisation for the line model, both the vertical and the
  // horizontal disparity where the lines show them.
  if (dewarpSinglePage(pix.get(), 0, 1, 1, 0, &flat, nullptr, 0) != 0 || flat == nullptr) return page.clone();
  detail::PixPtr owned(flat);
  cv::Mat out = detail::FromPix(owned.get());
  if (out.channels() != page.channels()) cv::cvtColor(out, out, page.channels() == 1 ? cv::COLOR_BGR2GRAY : cv::COLOR_GRAY2BGR);
  return out;
}

}  // namespace pageimage
