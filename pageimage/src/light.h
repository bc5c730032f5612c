// The paper's light as a coarse map, and dividing it out of a picture one
// band of rows at a time (so the pixels are touched once, while in cache).
#pragma once

#include <opencv2/core.hpp>

namespace pageimage::detail {

/** The light of the paper of \p page (any size) as a coarse map of the
 *  same kind of picture, about 480 pixels on its longer side. */
cv::Mat PaperLightMap(const cv::Mat& page);

/** The light of the paper of \p work, a page reduced to about
 *  LightWorkSize() pixels on its longer side, as a map of that size. */
cv::Mat PaperLightOf(const cv::Mat& work);

/** The longer side of the copy the paper's light is measured on. */
int LightWorkSize();

/** A coarse light map divided out of a picture of the size given, row by
 *  row: each pixel becomes value * 255 / light there. */
class LightRows {
 public:
  LightRows(const cv::Mat& light, const cv::Size& size);
  /** \p band, rows [\p top, top + band.rows) of the picture, divided in place. */
  void Divide(cv::Mat& band, int top) const;

 private:
  cv::Size size_;
  int rows_;
  cv::Mat wide_;  // the map scaled to the picture's width
};

/** Rows per band of the banded passes: a few hundred kilobytes, kept in cache. */
int BandRows(const cv::Size& size, int channels);

}  // namespace pageimage::detail
