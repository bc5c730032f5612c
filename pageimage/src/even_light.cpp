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

/** The light of the paper in \p work: print taken out by a maximum over a
 *  window wider than its strokes, then smoothed. */
cv::Mat PaperLight(const cv::Mat& work) {
  const int window = std::max(5, std::max(work.cols, work.rows) / 60) | 1;
  cv::Mat light;
  cv::dilate(work, light, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(window, window)));
  cv::medianBlur(light, light, 5);
  cv::GaussianBlur(light, light, cv::Size(0, 0), window / 2.0);
  return light;
}

}  // namespace

cv::Mat EvenLight(const cv::Mat& page) {
  detail::CheckImage(page, "EvenLight");
  const int longer = std::max(page.cols, page.rows);
  const double f = std::min(1.0, static_cast<double>(kLightWorkSize) / longer);
  cv::Mat work;
  if (f < 1.0) cv::resize(page, work, cv::Size(), f, f, cv::INTER_AREA);
  else work = page;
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
