/*
 * Checks pictures, shrinks them, and carries their pixels between OpenCV and Leptonica. CheckImage
 * is the gate: the other functions test only the channel count, and take whatever is not one
 * channel for 8-bit BGR. Reduced builds on Halved, and both, like Grey, may hand back the caller's
 * own pixels, so a result must be cloned before it is written to. The conversions to and from Pix
 * copy pixel by pixel, and their results share nothing with the input.
 */
#include "lept_bridge.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace pageimage::detail {

void CheckImage(const cv::Mat& image, const char* operation) {
  if (image.empty() || (image.type() != CV_8UC1 && image.type() != CV_8UC3))
    throw std::invalid_argument(std::string(operation) + ": the picture must be 8-bit grey or BGR");
}

cv::Mat Grey(const cv::Mat& image) {
  if (image.channels() == 1) return image;
  cv::Mat grey;
  cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// With longest 480, a 4000x3000 picture goes to 2000, 1000 and then 500 wide, where 500 is below
// 960 and the loop ends. An odd side loses its half pixel, so the two sides may end up with
// slightly different scales.
cv::Mat Halved(const cv::Mat& image, int longest) {
  cv::Mat out = image;
  while (std::max(out.cols, out.rows) >= 2 * longest && out.cols >= 2 && out.rows >= 2) {
    cv::Mat half;
    cv::resize(out, half, cv::Size(out.cols / 2, out.rows / 2), 0, 0, cv::INTER_AREA);
    out = half;
  }
  return out;
}

cv::Mat Reduced(const cv::Mat& image, int longest) {
  cv::Mat out = Halved(image, longest);
  const int longer = std::max(out.cols, out.rows);
  if (longer > longest) {
    const double f = static_cast<double>(longest) / longer;
    cv::Mat scaled;
    // The casts round down, so a thin strip could reach zero rows: 5000x1 at 480 gives 0.096,
    // which the maximum lifts to 1.
    cv::resize(out, scaled, cv::Size(std::max(1, static_cast<int>(out.cols * f)), std::max(1, static_cast<int>(out.rows * f))), 0,
               0, cv::INTER_AREA);
    out = scaled;
  }
  return out;
}

PixPtr ToPix(const cv::Mat& image) {
  const int w = image.cols, h = image.rows;
  if (image.channels() == 1) {
    PixPtr pix(pixCreate(w, h, 8));
    if (!pix) throw std::bad_alloc();
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < h; ++y) {
      const unsigned char* row = image.ptr<unsigned char>(y);
      l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
      // Leptonica keeps the leftmost pixel in a word's highest byte, so on a little-endian machine
      // a plain row copy would scramble the order.
      for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, row[x]);
    }
    return pix;
  }
  PixPtr pix(pixCreate(w, h, 32));
  if (!pix) throw std::bad_alloc();
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < h; ++y) {
    const cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
    l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
    // Red goes in the top byte and the lowest stays 0: BGR (10, 20, 30) becomes 0x1E140A00.
    for (int x = 0; x < w; ++x)
      line[x] = (static_cast<l_uint32>(row[x][2]) << 24) | (static_cast<l_uint32>(row[x][1]) << 16) |
                (static_cast<l_uint32>(row[x][0]) << 8);
  }
  return pix;
}

PixPtr ToBinaryPix(const cv::Mat& mask) {
  const int w = mask.cols, h = mask.rows;
  PixPtr pix(pixCreate(w, h, 1));
  if (!pix) throw std::bad_alloc();
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = mask.ptr<unsigned char>(y);
    l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
    // pixCreate clears the picture, so only ink needs writing.
    for (int x = 0; x < w; ++x)
      if (row[x] != 0) SET_DATA_BIT(line, x);
  }
  return pix;
}

cv::Mat FromPix(Pix* pix) {
  PixPtr plain;
  // A clone is another reference to the same Pix, so releasing it leaves the caller's intact.
  if (pixGetDepth(pix) == 8 && pixGetColormap(pix) == nullptr) plain.reset(pixClone(pix));
  else if (pixGetDepth(pix) == 32) plain.reset(pixClone(pix));
  else if (pixGetColormap(pix) != nullptr) plain.reset(pixRemoveColormap(pix, REMOVE_CMAP_BASED_ON_SRC));
  else plain.reset(pixConvertTo8(pix, 0));
  if (!plain) throw std::bad_alloc();
  if (pixGetDepth(plain.get()) != 8 && pixGetDepth(plain.get()) != 32) plain.reset(pixConvertTo32(plain.get()));
  if (!plain) throw std::bad_alloc();
  const int w = pixGetWidth(plain.get()), h = pixGetHeight(plain.get());
  const l_uint32* data = pixGetData(plain.get());
  const int wpl = pixGetWpl(plain.get());
  if (pixGetDepth(plain.get()) == 8) {
    cv::Mat out(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) {
      const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
      unsigned char* row = out.ptr<unsigned char>(y);
      for (int x = 0; x < w; ++x) row[x] = static_cast<unsigned char>(GET_DATA_BYTE(line, x));
    }
    return out;
  }
  cv::Mat out(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
    cv::Vec3b* row = out.ptr<cv::Vec3b>(y);
    for (int x = 0; x < w; ++x)
      row[x] = cv::Vec3b(static_cast<unsigned char>((line[x] >> 8) & 0xff),
                         static_cast<unsigned char>((line[x] >> 16) & 0xff),
                         static_cast<unsigned char>(line[x] >> 24));
  }
  return out;
}

}  // namespace pageimage::detail
