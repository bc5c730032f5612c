// Rendered camera scenes with known page corners: a page picture laid on a
// desk by a perspective warp, lit from one side, with sensor noise.
#pragma once

#include "pageimage/pageimage.h"

#include <opencv2/core.hpp>

#include <string>

namespace scene {

enum class Desk { DarkCloth, Wood, GreyCloth };

struct Setup {
  cv::Size frame{1632, 1224};     // the photo
  double turn = 0;                // degrees the page lies turned on the desk, clockwise
  double tilt = 0;                // perspective: the far edge this share shorter than the near one
  double scale = 0.75;            // the page's height as a share of the frame's
  cv::Point2f shift{0, 0};        // of the page's centre from the frame's, in pixels
  Desk desk = Desk::DarkCloth;
  double sideLight = 0.3;         // the light falls off by this share from left to right
  unsigned seed = 1;
};

struct Scene {
  cv::Mat photo;                  // BGR
  pageimage::Quad corners;        // where the page's corners are in photo
};

/** The page picture \p page (grey or BGR) photographed as \p setup says. */
Scene Render(const cv::Mat& page, const Setup& setup);

/** A desk alone, no page on it. */
cv::Mat DeskPicture(const cv::Size& frame, Desk desk, unsigned seed);

/** A text page rendered by ImageMagick with the DejaVu font: \p lines of
 *  text at 150 dpi on an A4 page (1240 x 1754), black on white, grey. */
cv::Mat TextPage(const std::string& text, int pointSize = 11);

/** The largest corner distance between \p a and \p b. */
double CornerError(const pageimage::Quad& a, const pageimage::Quad& b);

/** CornerError of \p found against \p truth whichever of truth's corners
 *  \p found starts at (a page lying turned has its top left elsewhere). */
double OutlineError(const pageimage::Quad& found, const pageimage::Quad& truth);

}  // namespace scene
