// Which way up the text stands: Tesseract's orientation and script detection.
#include "lept_bridge.h"
#include "pageimage/pageimage.h"

#include <tesseract/baseapi.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace pageimage {
namespace {

// Tesseract's Debian folder of language data.
constexpr char kDebianTessdata[] = "/usr/share/tesseract-ocr/5/tessdata";
// The orientation detection's confidence below which it is not believed.
constexpr float kMinOrientationConfidence = 2.0f;
// The longer side of the copy the orientation is detected on.
constexpr int kOrientationWorkSize = 2000;

std::string Folder(const std::string& tessdata) {
  if (!tessdata.empty()) return tessdata;
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  return prefix != nullptr && *prefix != '\0' ? prefix : kDebianTessdata;
}

void QuietTesseract() {
  // Tesseract's diagnostics are a setting of the whole process, made once.
  static std::once_flag once;
  std::call_once(once, [] {
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
  });
}

}  // namespace

bool OrientationAvailable(const std::string& tessdata) {
  struct stat st {};
  return ::stat((Folder(tessdata) + "/osd.traineddata").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int FindOrientation(const cv::Mat& page, const std::string& tessdata) {
  detail::CheckImage(page, "FindOrientation");
  if (!OrientationAvailable(tessdata)) return -1;
  QuietTesseract();
  cv::Mat grey = detail::Grey(page);
  const int longer = std::max(grey.cols, grey.rows);
  if (longer > kOrientationWorkSize) {
    const double f = static_cast<double>(kOrientationWorkSize) / longer;
    cv::resize(grey, grey, cv::Size(), f, f, cv::INTER_AREA);
  }
  tesseract::TessBaseAPI api;
  if (api.Init(Folder(tessdata).c_str(), "osd", tesseract::OEM_TESSERACT_ONLY) != 0) return -1;
  api.SetPageSegMode(tesseract::PSM_OSD_ONLY);
  detail::PixPtr pix = detail::ToPix(grey);
  pixSetResolution(pix.get(), 300, 300);
  api.SetImage(pix.get());
  int degrees = 0;
  float confidence = 0, scriptConfidence = 0;
  const char* script = nullptr;
  if (!api.DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence)) return -1;
  if (confidence < kMinOrientationConfidence) return -1;
  // Tesseract names the clockwise turn the page has; turning it back the
  // other way is the rest of a whole turn.
  return ((360 - degrees) / 90) % 4;
}

}  // namespace pageimage
