/*
 * Makes synthetic photos whose page corners are known exactly, and measures how far a detected
 * outline lies from them. TextPage has ImageMagick typeset a page; Render warps that picture onto
 * the background from DeskPicture, applies light and noise, and returns the photo with the warped
 * corners. CornerError compares two outlines corner by corner, and OutlineError repeats it for
 * each possible starting corner. Randomness comes only from the caller's seed, so equal arguments
 * give equal photos. The typesetting program and font are macros that must be defined when this is
 * compiled.
 */
#include "scene.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace scene {

cv::Mat DeskPicture(const cv::Size& frame, Desk desk, unsigned seed) {
  cv::RNG rng(seed);
  cv::Mat out(frame, CV_8UC3);
  switch (desk) {
    case Desk::DarkCloth: {
      out.setTo(cv::Scalar(38, 34, 32));
      cv::Mat noise(frame, CV_8UC3);
      rng.fill(noise, cv::RNG::NORMAL, 0, 8);
      out += noise;
      break;
    }
    case Desk::GreyCloth: {
      out.setTo(cv::Scalar(110, 112, 115));
      cv::Mat noise(frame, CV_8UC3);
      rng.fill(noise, cv::RNG::NORMAL, 0, 10);
      out += noise;
      break;
    }
    case Desk::Wood: {
      // Brown boards with a grain that runs along them.
      for (int y = 0; y < frame.height; ++y) {
        cv::Vec3b* row = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < frame.width; ++x) {
          const double grain = std::sin(y * 0.11 + 3.0 * std::sin(x * 0.004 + y * 0.001)) * 18 +
                               std::sin(y * 0.031) * 10;
          // At zero grain base is 120, giving blue 54, green 84 and red 126; the two sines keep
          // base between 92 and 148.
          const double base = 120 + grain;
          row[x] = cv::Vec3b(cv::saturate_cast<unsigned char>(base * 0.45), cv::saturate_cast<unsigned char>(base * 0.7),
                             cv::saturate_cast<unsigned char>(base * 1.05));
        }
      }
      cv::Mat noise(frame, CV_8UC3);
      rng.fill(noise, cv::RNG::NORMAL, 0, 5);
      out += noise;
      break;
    }
  }
  return out;
}

Scene Render(const cv::Mat& page, const Setup& s) {
  cv::Mat colour;
  if (page.channels() == 1) cv::cvtColor(page, colour, cv::COLOR_GRAY2BGR);
  else colour = page;
  const double h = s.scale * s.frame.height;
  // For the default setup h is 918, and a 1240 x 1754 page gives w = 649; a tilt of 0.1 cuts the
  // far edge to about 584.
  const double w = h * page.cols / page.rows;
  // The page's corners before the turn: the far (top) edge shorter by the tilt.
  const double top = w * (1.0 - s.tilt);
  std::vector<cv::Point2f> flat{{static_cast<float>(-top / 2), static_cast<float>(-h / 2)},
                                {static_cast<float>(top / 2), static_cast<float>(-h / 2)},
                                {static_cast<float>(w / 2), static_cast<float>(h / 2)},
                                {static_cast<float>(-w / 2), static_cast<float>(h / 2)}};
  const double a = s.turn * CV_PI / 180.0;
  const cv::Point2f centre(s.frame.width / 2.0f + s.shift.x, s.frame.height / 2.0f + s.shift.y);
  Scene out;
  cv::Point2f to[4];
  // Image y points down, so a positive angle turns clockwise: at 90 degrees (x, y) becomes (-y,
  // x), and the page's top left lands at the upper right.
  for (int i = 0; i < 4; ++i) {
    const float x = flat[i].x, y = flat[i].y;
    to[i] = centre + cv::Point2f(static_cast<float>(x * std::cos(a) - y * std::sin(a)),
                                 static_cast<float>(x * std::sin(a) + y * std::cos(a)));
  }
  const float pw = static_cast<float>(page.cols - 1), ph = static_cast<float>(page.rows - 1);
  const cv::Point2f from[4] = {{0, 0}, {pw, 0}, {pw, ph}, {0, ph}};
  const cv::Mat warp = cv::getPerspectiveTransform(from, to);
  out.photo = DeskPicture(s.frame, s.desk, s.seed);
  cv::Mat warped, mask;
  cv::warpPerspective(colour, warped, warp, s.frame, cv::INTER_AREA);
  // Shows which frame pixels the page covers; warped is black outside the page, which alone could
  // not be told from ink.
  cv::warpPerspective(cv::Mat(page.size(), CV_8UC1, cv::Scalar(255)), mask, warp, s.frame, cv::INTER_AREA);
  // Blended by coverage, so the page's edge is antialiased as a photo's is.
  for (int y = 0; y < s.frame.height; ++y) {
    cv::Vec3b* p = out.photo.ptr<cv::Vec3b>(y);
    const cv::Vec3b* q = warped.ptr<cv::Vec3b>(y);
    const unsigned char* m = mask.ptr<unsigned char>(y);
    for (int x = 0; x < s.frame.width; ++x)
      for (int c = 0; c < 3; ++c) p[x][c] = static_cast<unsigned char>((q[x][c] * m[x] + p[x][c] * (255 - m[x])) / 255);
  }
  // Light from the left, falling off to the right; then sensor noise.
  cv::Mat photo;
  out.photo.convertTo(photo, CV_32FC3);
  for (int x = 0; x < s.frame.width; ++x) {
    const float gain = static_cast<float>(1.0 - s.sideLight * x / s.frame.width);
    photo.col(x) *= gain;
  }
  cv::Mat noise(s.frame, CV_32FC3);
  // Offset so the sensor noise does not repeat the stream DeskPicture drew from the same seed.
  cv::RNG rng(s.seed + 1000);
  rng.fill(noise, cv::RNG::NORMAL, 0, 3);
  photo += noise;
  photo.convertTo(out.photo, CV_8UC3);
  for (int i = 0; i < 4; ++i) out.corners[i] = to[i];
  return out;
}

cv::Mat TextPage(const std::string& text, int pointSize) {
  char folder[] = "/tmp/pageimage-test-XXXXXX";
  if (mkdtemp(folder) == nullptr) return {};
  const std::string out = std::string(folder) + "/page.png";
  const std::string size = std::to_string(pointSize);
  std::vector<std::string> args{PAGEIMAGE_TEST_CONVERT, "-size", "1240x1754", "xc:white", "-units", "PixelsPerInch",
                                "-density", "150", "-font", PAGEIMAGE_TEST_FONT, "-pointsize", size, "-fill", "black",
                                "-annotate", "+100+160", text, "-colorspace", "Gray", out};
  // Points into the strings of args, which must stay unchanged until the child has been spawned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  cv::Mat page;
  pid_t pid = 0;
  int status = 0;
  // posix_spawn does not search PATH, so the program must be given as a path. No shell is
  // involved, so the newlines in text reach it intact. A failed spawn, wait or exit status leaves
  // page empty.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 && waitpid(pid, &status, 0) == pid &&
      WIFEXITED(status) && WEXITSTATUS(status) == 0)
    page = cv::imread(out, cv::IMREAD_GRAYSCALE);
  // rmdir only removes an empty folder, so the picture goes first.
  std::remove(out.c_str());
  rmdir(folder);
  return page;
}

double CornerError(const pageimage::Quad& a, const pageimage::Quad& b) {
  double worst = 0;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, static_cast<double>(std::hypot(a[i].x - b[i].x, a[i].y - b[i].y)));
  return worst;
}

double OutlineError(const pageimage::Quad& found, const pageimage::Quad& truth) {
  double best = 1e30;
  for (int start = 0; start < 4; ++start) {
    pageimage::Quad shifted;
    // Rotates the order without reversing it, so a mirrored outline still scores badly.
    for (int i = 0; i < 4; ++i) shifted[i] = truth[(start + i) % 4];
    best = std::min(best, CornerError(found, shifted));
  }
  return best;
}

}  // namespace scene
