// Which way up the text stands: Tesseract's orientation and script detection.
#include "lept_bridge.h"
#include "pageimage/pageimage.h"

#include <tesseract/baseapi.h>

#include <opencv2/imgproc.hpp>

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace pageimage {
namespace {

// Tesseract's Debian folder of language data.
constexpr char kDebianTessdata[] = "/usr/share/tesseract-ocr/5/tessdata";
// The orientation detection's confidence below which it is not believed.
constexpr float kLeastOrientationConfidence = 2.0f;
// Reading confidence (0-100) the better way up needs, and its lead over
// the other way up, to be believed.
constexpr int kLeastReadingConfidence = 50;
constexpr int kLeastReadingLead = 10;
// The share of the page's height and of its width, about its middle, that
// is read for that.
constexpr double kReadBand = 0.3;
constexpr double kReadWidth = 0.6;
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

/** Runs Tesseract's OpenMP regions on the calling thread alone while it
 *  lives. Its teams spin at every barrier: where the other cores are busy
 *  (recognitions beside a page being cleaned), a team waits on threads that
 *  do not get a core, and one detection took minutes instead of a second. */
class SingleThreaded {
 public:
  SingleThreaded() : saved_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
  ~SingleThreaded() { omp_set_max_active_levels(saved_); }
  SingleThreaded(const SingleThreaded&) = delete;
  SingleThreaded& operator=(const SingleThreaded&) = delete;

 private:
  int saved_;
};

/** Whether the data for reading (eng.traineddata) is in \p folder. */
bool CanRead(const std::string& folder) {
  struct stat st {};
  return ::stat((folder + "/eng.traineddata").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/** Tesseract's mean word confidence (0-100) reading \p grey turned by
 *  \p turns quarter turns clockwise: a patch about its middle only. */
int ReadingConfidence(const cv::Mat& grey, int turns, const std::string& folder) {
  cv::Mat turned;
  switch (turns) {
    case 1: cv::rotate(grey, turned, cv::ROTATE_90_CLOCKWISE); break;
    case 2: cv::rotate(grey, turned, cv::ROTATE_180); break;
    case 3: cv::rotate(grey, turned, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: turned = grey; break;
  }
  const int band = std::max(1, static_cast<int>(turned.rows * kReadBand));
  const int width = std::max(1, static_cast<int>(turned.cols * kReadWidth));
  const cv::Mat middle = turned(cv::Rect((turned.cols - width) / 2, (turned.rows - band) / 2, width, band));
  const SingleThreaded alone;
  tesseract::TessBaseAPI api;
  if (api.Init(folder.c_str(), "eng") != 0) return 0;
  api.SetPageSegMode(tesseract::PSM_AUTO);
  detail::PixPtr pix = detail::ToPix(middle);
  pixSetResolution(pix.get(), 300, 300);
  api.SetImage(pix.get());
  if (api.Recognize(nullptr) != 0) return 0;
  return api.MeanTextConf();
}

/** Of the quarter turns \p candidates, the one that makes \p grey read
 *  best, or -1 when none reads well or clearly better than the rest. */
int BestRead(const cv::Mat& grey, const std::vector<int>& candidates, const std::string& folder) {
  int best = -1, bestConfidence = -1, runnerUp = -1;
  for (const int turns : candidates) {
    const int confidence = ReadingConfidence(grey, turns, folder);
    if (confidence > bestConfidence) runnerUp = bestConfidence, bestConfidence = confidence, best = turns;
    else runnerUp = std::max(runnerUp, confidence);
  }
  if (bestConfidence < kLeastReadingConfidence || bestConfidence - runnerUp < kLeastReadingLead) return -1;
  return best;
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
  const SingleThreaded alone;
  tesseract::TessBaseAPI api;
  if (api.Init(Folder(tessdata).c_str(), "osd", tesseract::OEM_TESSERACT_ONLY) != 0) return -1;
  api.SetPageSegMode(tesseract::PSM_OSD_ONLY);
  detail::PixPtr pix = detail::ToPix(grey);
  pixSetResolution(pix.get(), 300, 300);
  api.SetImage(pix.get());
  int degrees = 0;
  float confidence = 0, scriptConfidence = 0;
  const char* script = nullptr;
  const bool detected = api.DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
  // Tesseract names the clockwise turn the page has; turning it back the
  // other way is the rest of a whole turn.
  const int turns = ((360 - degrees) / 90) % 4;
  const bool sure = detected && confidence >= kLeastOrientationConfidence;
  const std::string folder = Folder(tessdata);
  if (!CanRead(folder)) return sure ? turns : -1;
  // The detection tells sideways from upright far better than upright from
  // upside down (it is sure of the wrong one now and then): the page is read
  // both ways along the axis it found (every way when it found none), and
  // the way that reads clearly better wins; the detection's own answer when
  // neither does.
  const int read = detected ? BestRead(grey, {turns, (turns + 2) % 4}, folder) : BestRead(grey, {0, 1, 2, 3}, folder);
  if (read >= 0) return read;
  return sure ? turns : -1;
}

}  // namespace pageimage
