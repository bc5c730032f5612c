// Pictures handed between OpenCV and Leptonica, and an owner of Leptonica's pictures.
#pragma once

#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>

#include <memory>

namespace pageimage::detail {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

/** An 8-bit grey or BGR \p image as an 8-bit grey or 32-bit RGB Pix. */
PixPtr ToPix(const cv::Mat& image);

/** \p mask (CV_8UC1, non-zero is ink) as a 1-bit Pix. */
PixPtr ToBinaryPix(const cv::Mat& mask);

/** A grey (8-bit) or colour (32-bit) Pix as CV_8UC1 or CV_8UC3 (BGR); other depths are converted first. */
cv::Mat FromPix(Pix* pix);

/** \p image as 8-bit grey, shared when it is grey already. */
cv::Mat Grey(const cv::Mat& image);

/** \p image reduced (area averaging) until its longer side is at most
 *  \p longest: halved while that is twice too long (OpenCV's fast path),
 *  then scaled the rest; shared when it is small enough already. */
cv::Mat Reduced(const cv::Mat& image, int longest);

/** \p image halved (area averaging, OpenCV's fast path) while its longer
 *  side is at least twice \p longest; shared when that is never. */
cv::Mat Halved(const cv::Mat& image, int longest);

/** Fails with std::invalid_argument unless \p image is a non-empty CV_8UC1 or CV_8UC3 picture. */
void CheckImage(const cv::Mat& image, const char* operation);

}  // namespace pageimage::detail
