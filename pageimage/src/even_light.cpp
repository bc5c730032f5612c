// Evening the light: the paper's brightness estimated at a coarse scale,
// where print is too fine to show, and divided out of every pixel.
#include "lept_bridge.h"
#include "pageimage/pageimage.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdint>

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
  cv::GaussianBlur(weighted, spread, cv::Size(0, 0), sigma);
  cv::GaussianBlur(weight, spreadWeight, cv::Size(0, 0), sigma);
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

cv::Mat EvenLight(const cv::Mat& page) {
  detail::CheckImage(page, "EvenLight");
  const cv::Mat work = detail::Reduced(page, kLightWorkSize);
  cv::Mat light = PaperLight(work);
  cv::Mat full;
  cv::resize(light, full, page.size(), 0, 0, cv::INTER_LINEAR);

  // value * 255 / light, in fixed point through a table of the 256 lights.
  std::array<std::uint32_t, 256> gain{};
  for (int v = 0; v < 256; ++v) gain[v] = static_cast<std::uint32_t>((255u << 16) / static_cast<unsigned>(std::max(v, 1)));
  cv::Mat out(page.size(), page.type());
  const int values = page.cols * page.channels();
  for (int y = 0; y < page.rows; ++y) {
    const unsigned char* in = page.ptr<unsigned char>(y);
    const unsigned char* l = full.ptr<unsigned char>(y);
    unsigned char* o = out.ptr<unsigned char>(y);
    for (int i = 0; i < values; ++i) {
      const std::uint32_t v = (static_cast<std::uint32_t>(in[i]) * gain[l[i]]) >> 16;
      o[i] = static_cast<unsigned char>(std::min<std::uint32_t>(v, 255));
    }
  }
  return out;
}

}  // namespace pageimage
