#include "cleaning.h"

#include <pageimage/pageimage.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>

namespace frengine {
namespace {

// Rows of a picture converted apart: a fixed count, whatever the threads.
constexpr std::size_t kStripes = 8;

/** job(y0, y1) for the rows of \p height in kStripes stripes, on \p parallel when given. */
void InStripes(int height, const Parallel& parallel, const std::function<void(int, int)>& job) {
  const auto stripe = [&](std::size_t i) {
    job(static_cast<int>(static_cast<long>(height) * static_cast<long>(i) / static_cast<long>(kStripes)),
        static_cast<int>(static_cast<long>(height) * static_cast<long>(i + 1) / static_cast<long>(kStripes)));
  };
  if (parallel) parallel(kStripes, stripe);
  else for (std::size_t i = 0; i < kStripes; ++i) stripe(i);
}

/** An 8-bit grey or 32-bit colour \p pix as CV_8UC1 or CV_8UC3 (BGR); empty for other kinds. */
cv::Mat ToMat(Pix* pix, const Parallel& parallel) {
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  const l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  if (pixGetDepth(pix) == 8 && pixGetColormap(pix) == nullptr) {
    cv::Mat out(h, w, CV_8UC1);
    InStripes(h, parallel, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
        unsigned char* row = out.ptr<unsigned char>(y);
        for (int x = 0; x < w; ++x) row[x] = static_cast<unsigned char>(GET_DATA_BYTE(line, x));
      }
    });
    return out;
  }
  if (pixGetDepth(pix) != 32) return {};
  cv::Mat out(h, w, CV_8UC3);
  InStripes(h, parallel, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
      cv::Vec3b* row = out.ptr<cv::Vec3b>(y);
      for (int x = 0; x < w; ++x)
        row[x] = cv::Vec3b(static_cast<unsigned char>((line[x] >> 8) & 0xff),
                           static_cast<unsigned char>((line[x] >> 16) & 0xff), static_cast<unsigned char>(line[x] >> 24));
    }
  });
  return out;
}

PixPtr ToPix(const cv::Mat& image, const Parallel& parallel) {
  const int w = image.cols, h = image.rows;
  PixPtr pix(pixCreate(w, h, image.channels() == 1 ? 8 : 32));
  if (!pix) return nullptr;
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  InStripes(h, parallel, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
      if (image.channels() == 1) {
        const unsigned char* row = image.ptr<unsigned char>(y);
        for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, row[x]);
      } else {
        const cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < w; ++x)
          line[x] = (static_cast<l_uint32>(row[x][2]) << 24) | (static_cast<l_uint32>(row[x][1]) << 16) |
                    (static_cast<l_uint32>(row[x][0]) << 8);
      }
    }
  });
  if (image.channels() == 3) pixSetSpp(pix.get(), 3);
  return pix;
}

}  // namespace

PixPtr CleanedPhoto(Pix* photo) { return CleanedPhoto(photo, Parallel(), nullptr); }

PixPtr CleanedPhoto(Pix* photo, const Parallel& parallel, Trace* trace) {
  if (photo == nullptr) return nullptr;
  PixPtr plain;
  if (pixGetDepth(photo) == 32 || (pixGetDepth(photo) == 8 && pixGetColormap(photo) == nullptr)) plain.reset(pixClone(photo));
  else if (pixGetColormap(photo) != nullptr) plain.reset(pixRemoveColormap(photo, REMOVE_CMAP_BASED_ON_SRC));
  else plain.reset(pixConvertTo8(photo, 0));
  if (!plain) return nullptr;
  try {
    TraceStep converting(trace, "cleaning: the photo for OpenCV (8 stripes)");
    const cv::Mat image = ToMat(plain.get(), parallel);
    converting.End();
    if (image.empty() || image.cols < 32 || image.rows < 32) return nullptr;
    // OpenCV's own threads stay off: the engine leaves no thread of its
    // own behind, and OpenCV's pool would stay. The bands of the page are
    // shared out on the caller's threads instead.
    cv::setNumThreads(0);
    // Only a page found on a background is cut out; a photo that is the
    // page already is straightened by the reading itself, as a scan is.
    TraceStep finding(trace, "cleaning: find the page");
    pageimage::FindOptions search;
    search.parallel = parallel;
    const pageimage::PageFind found = pageimage::FindPage(image, search);
    finding.End();
    if (found.finding != pageimage::Finding::Page) return nullptr;
    pageimage::CleanOptions options;  // square, straighten, even
    options.parallel = parallel;
    TraceStep cleaning(trace, "cleaning: cut out, square, straighten, even");
    const pageimage::CleanResult cleaned = pageimage::Clean(image, options, found);
    cleaning.End();
    if (!cleaned.reshaped) return nullptr;
    const TraceStep back(trace, "cleaning: the page for Leptonica (8 stripes)");
    PixPtr page = ToPix(cleaned.image, parallel);
    if (page) pixCopyResolution(page.get(), photo);
    return page;
  } catch (const std::exception&) {
    // Out of memory while cleaning: the photo is read as it is.
    return nullptr;
  }
}

}  // namespace frengine
