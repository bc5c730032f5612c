// The page-image library: photographed pages made clean. Each operation works
// on its own on an 8-bit grey (CV_8UC1) or BGR (CV_8UC3) picture and never
// changes its input; Clean runs them one after the other.
//
//   FindPage     the four corners of the sheet (or of two facing pages)
//   SquarePage   the page as a rectangle of its own proportions
//   FindSkew / FindOrientation / Straighten   the text made level and upright
//   EvenLight    an unevenly lit background made white, pictures kept
//   SplitBook / DewarpPage                    two facing pages, each flattened
//
// Coordinates are pixels of the picture given, x to the right and y down;
// angles are degrees, positive clockwise as the picture is seen.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace pageimage {

/** The corners of one page: top left, top right, bottom right, bottom left. */
using Quad = std::array<cv::Point2f, 4>;

/** What FindPage saw. */
enum class Finding {
  NoPage,      // no sheet stands out from the background: nothing to crop
  WholeImage,  // the picture is the page already (cropped, or the sheet fills it)
  Page,        // one sheet lying on a background
  FacingPages  // an open book: two facing pages side by side
};

struct PageFind {
  Finding finding = Finding::NoPage;
  /** One quad for Page and WholeImage (the picture's own corners for the
   *  latter), two for FacingPages (left page, right page), none for NoPage. */
  std::vector<Quad> pages;
  /** The outline of the whole sheet or book (for FacingPages the two pages
   *  together); the picture's corners for WholeImage. */
  Quad outline{};
  /** How sure the finding is, 0 to 1: how well the found region fills its
   *  quad and stands apart from the background. */
  double confidence = 0;
};

struct FindOptions {
  /** Look for two facing pages (split at the gutter) instead of one sheet. */
  bool book = false;
  /** The longer side of the reduced copy the search works on. */
  int workSize = 800;
  /** Runs job(i) for every i below count and returns when all have ended,
   *  on whatever threads the caller has to spare: a colour picture's two
   *  searches (paper-like and colourless) are made this way. Unset: one
   *  after the other on the calling thread. The answer is the same either way. */
  std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)> parallel{};
};

/** The page of \p image. "No page" is an answer, never a guessed crop. */
PageFind FindPage(const cv::Mat& image, const FindOptions& options = {});

/**
 * The page inside \p corners warped to a rectangle of the page's own
 * proportions (from the lengths of its sides and the perspective they
 * show), at the resolution of the photo: the longer side of the result is
 * as long as the quad's longer side. Corners at the picture's own corners
 * give a copy of the picture.
 */
cv::Mat SquarePage(const cv::Mat& image, const Quad& corners);

/** The homography SquarePage applies, and the size it makes. */
cv::Matx33d SquareTransform(const Quad& corners, cv::Size& size);

/**
 * The skew of the text lines of \p page in degrees (positive: the lines
 * fall to the right, clockwise), searched within +-\p range degrees on a
 * reduced, binarised copy; 0 when there is no text to measure.
 * \p confidence, when given, receives the search's confidence (0: none).
 */
double FindSkew(const cv::Mat& page, double range = 15.0, double* confidence = nullptr);

/**
 * The quarter turns clockwise (0 to 3) that make the text of \p page
 * upright, from Tesseract's orientation detection; -1 when it cannot tell
 * (no orientation data installed, too little text, low confidence).
 * \p tessdata names the folder of osd.traineddata ("" for TESSDATA_PREFIX,
 * else Tesseract's Debian folder).
 */
int FindOrientation(const cv::Mat& page, const std::string& tessdata = "");

/** Whether FindOrientation can work (osd.traineddata is there). */
bool OrientationAvailable(const std::string& tessdata = "");

/**
 * \p page turned by \p degrees counter to its skew (so a page skewed by
 * FindSkew's answer comes out level), then by \p quarterTurns quarter
 * turns clockwise. The turned page keeps all its pixels (the canvas grows,
 * corners filled with the page's background); 0 and 0 give a copy.
 */
cv::Mat Straighten(const cv::Mat& page, double degrees, int quarterTurns = 0);

/**
 * \p page with its background flattened to white: the light of the paper
 * is estimated at a coarse scale (text and thin lines taken out) and every
 * pixel divided by it, each colour channel by the same factor, so shadows
 * and uneven light go while colour pictures keep their hues.
 */
cv::Mat EvenLight(const cv::Mat& page);

/**
 * The column of the gutter between two facing pages of the squared book
 * \p book (the darkest, least inked band near the middle), or -1 when it
 * shows none.
 */
int FindGutter(const cv::Mat& book);

/** The two pages of the squared book \p book, split at its gutter (left,
 *  right); the book whole when it shows no gutter. */
std::vector<cv::Mat> SplitBook(const cv::Mat& book);

/**
 * \p page with the curve of its text lines flattened (Leptonica's dewarp,
 * from the text lines' shape); a copy of \p page when it has too few lines
 * to model the curve.
 */
cv::Mat DewarpPage(const cv::Mat& page);

/** Which steps Clean runs. */
struct CleanOptions {
  bool crop = true;      // find the page and square it; else the whole picture is the page
  bool deskew = true;    // straighten what skew is left
  bool orient = false;   // turn by quarter turns where Tesseract's detection says so
  bool even = true;      // even the light
  bool book = false;     // two facing pages: split at the gutter and dewarp each
  std::string tessdata;  // for orient (see FindOrientation)
  /** Runs job(i) for every i below count and returns when all have ended,
   *  on whatever threads the caller has to spare: the bands of the
   *  full-size page are made this way. Unset: one after another on the
   *  calling thread. The page comes out the same either way. */
  std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)> parallel{};
};

struct CleanResult {
  /** The cleaned page; for a book, the pages side by side (left, right)
   *  when book is set, each also in pages. */
  cv::Mat image;
  std::vector<cv::Mat> pages;
  PageFind find;          // what FindPage said (NoPage when crop was off)
  double skew = 0;        // the skew taken out, degrees
  int quarterTurns = 0;   // quarter turns clockwise made
  /** True when the geometry changed (cropped, squared, turned or dewarped);
   *  false when image holds the picture's own geometry (maybe evened). */
  bool reshaped = false;
};

/**
 * find + square + straighten + even as one call. The corners and the skew
 * are found on a reduced copy and the picture is warped once, at full
 * resolution, by the square and the straightening together. A picture in
 * which no page is found, or that is the page already, keeps its size and
 * position.
 */
CleanResult Clean(const cv::Mat& image, const CleanOptions& options = {});

/** Clean with the page \p found by FindPage on \p image already (crop is
 *  then taken as on): for a caller that decides on the finding first. */
CleanResult Clean(const cv::Mat& image, const CleanOptions& options, const PageFind& found);

}  // namespace pageimage
