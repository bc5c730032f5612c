// Evening the light: the paper's brightness estimated at a coarse scale,
// where print is too fine to show, and divided out of every pixel.
#include "lept_bridge.h"
#include "light.h"
#include "pageimage/pageimage.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace pageimage {
namespace {

// The longer side of the copy the paper's light is estimated on: print is
// a few pixels there, light and shadow change over dozens.
constexpr int kLightWorkSize = 480;
// Paper is nearly colourless (HSV saturation below this) ...
constexpr int kMostPaperSaturation = 60;
// ... and at least this share as bright as the brightest paper near it.
constexpr double kLeastPaperShare = 0.6;

/** The light of the paper in \p work: print taken out by a maximum over a
 *  window wider than its strokes; where the page holds a picture (colour,
 *  or much darker than the paper around it) the light is carried in from
 *  the paper around it, so the picture keeps its colours. */
cv::Mat PaperLight(const cv::Mat& work) {
  const int window = std::max(5, std::max(work.cols, work.rows) / 60) | 1;
  cv::Mat light;
  cv::dilate(work, light, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(window, window)));
  cv::medianBlur(light, light, 5);

  // Paper: nearly colourless, and not far below the brightest light near it.
  cv::Mat grey = light.channels() == 1 ? light : cv::Mat();
  cv::Mat paper;
  if (light.channels() == 3) {
    cv::Mat hsv;
    cv::cvtColor(light, hsv, cv::COLOR_BGR2HSV);
    cv::Mat channels[3];
    cv::split(hsv, channels);
    grey = channels[2];
    paper = channels[1] < kMostPaperSaturation;
  } else {
    paper = cv::Mat(light.size(), CV_8UC1, cv::Scalar(255));
  }
  cv::Mat brightest;
  cv::dilate(grey, brightest, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window * 4 + 1, window * 4 + 1)));
  cv::Mat dim;
  cv::multiply(brightest, cv::Scalar::all(kLeastPaperShare), dim);
  paper &= grey >= dim;

  // Normalised convolution: the paper's light spread over what is not paper.
  cv::Mat weight, lightF, spread, spreadWeight;
  paper.convertTo(weight, CV_32F, 1.0 / 255);
  light.convertTo(lightF, CV_32F);
  const double sigma = window * 2.0;
  cv::Mat weighted;
  if (light.channels() == 3) {
    cv::Mat w3;
    cv::merge(std::vector<cv::Mat>{weight, weight, weight}, w3);
    weighted = lightF.mul(w3);
  } else {
    weighted = lightF.mul(weight);
  }
  // The spread is wide and smooth: blurred on a quarter-size copy, then
  // scaled back up, at a sixteenth of the cost of blurring at full size.
  const auto blurred = [&](const cv::Mat& in, cv::Mat& out) {
    cv::Mat small;
    cv::resize(in, small, cv::Size(std::max(1, in.cols / 4), std::max(1, in.rows / 4)), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(0, 0), sigma * small.cols / in.cols);
    cv::resize(small, out, in.size(), 0, 0, cv::INTER_LINEAR);
  };
  blurred(weighted, spread);
  blurred(weight, spreadWeight);
  cv::max(spreadWeight, 1e-3, spreadWeight);
  cv::Mat filled;
  if (light.channels() == 3) {
    cv::Mat sw3;
    cv::merge(std::vector<cv::Mat>{spreadWeight, spreadWeight, spreadWeight}, sw3);
    cv::divide(spread, sw3, filled);
  } else {
    cv::divide(spread, spreadWeight, filled);
  }
  // Paper keeps its own light; the rest takes the light carried in.
  cv::Mat result;
  filled.convertTo(result, CV_8U);
  light.copyTo(result, paper);
  // Nothing lit by the paper seen nowhere: a picture without paper stays as it is.
  if (cv::countNonZero(paper) == 0) result.setTo(cv::Scalar::all(255));
  cv::GaussianBlur(result, result, cv::Size(0, 0), window / 2.0);
  return result;
}

}  // namespace

namespace detail {

cv::Mat PaperLightMap(const cv::Mat& page) { return PaperLight(Reduced(page, kLightWorkSize)); }

int LightWorkSize() { return kLightWorkSize; }

cv::Mat PaperLightOf(const cv::Mat& work) { return PaperLight(work); }

int BandRows(const cv::Size& size, int channels) {
  constexpr int kBandBytes = 192 * 1024;
  return std::clamp(kBandBytes / std::max(1, size.width * channels), 8, std::max(8, size.height));
}

LightRows::LightRows(const cv::Mat& light, const cv::Size& size) : size_(size), rows_(light.rows) {
  // Widened once to the picture's width (pixel centres kept in place); a
  // row's light is then the mix of the two map rows about it.
  cv::resize(light, wide_, cv::Size(size.width, light.rows), 0, 0, cv::INTER_LINEAR);
  cv::max(wide_, cv::Scalar::all(1), wide_);
}

void LightRows::Divide(cv::Mat& band, int top) const {
  const double ky = static_cast<double>(rows_) / size_.height;
  cv::Mat light(1, band.cols, wide_.type());
  for (int y = 0; y < band.rows; ++y) {
    const double at = std::clamp((top + y + 0.5) * ky - 0.5, 0.0, static_cast<double>(rows_ - 1));
    const int above = static_cast<int>(at), below = std::min(rows_ - 1, above + 1);
    const double share = at - above;
    cv::addWeighted(wide_.row(above), 1.0 - share, wide_.row(below), share, 0, light);
    cv::Mat row = band.row(y);
    cv::divide(row, light, row, 255.0);
  }
}

}  // namespace detail

cv::Mat EvenLight(const cv::Mat& page) {
  detail::CheckImage(page, "EvenLight");
  const detail::LightRows light(detail::PaperLightMap(page), page.size());
  cv::Mat out = page.clone();
  light.Divide(out, 0);
  return out;
}

}  // namespace pageimage
