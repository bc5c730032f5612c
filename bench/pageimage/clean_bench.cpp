// The page-image pipeline on rendered 8-megapixel desk photos drawn from a
// fixed seed: corner error, residual skew, and the time of find + square +
// straighten + even per photo on the one core the benchmark runs on
// (pin it: taskset -c N), against one full-resolution perspective warp of
// the same photo measured in the same run (the least any crop costs).
//
//   taskset -c 2 clean_bench [--scenes N] [--runs N]
//
// Exits non-zero when the median time misses the goal of 150 ms.
#include "page_text.h"
#include "scene.h"

#include "pageimage/pageimage.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Compared with the median across scenes of each scene's own median colour time, so one slow photo
// does not by itself miss the goal; exactly 150.0 still meets it.
constexpr double kGoalMs = 150.0;

// Takes its own copy because it sorts. An even count averages the two middle values, so {4, 1, 3,
// 2} gives 2.5; an empty list gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// Picks the nearest measured value without interpolating: for 20 values, q = 0.1 gives 0.1 * 19 =
// 1.9, rounded to index 2, the third smallest. q must lie in 0 to 1 or the index leaves the
// vector.
double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<std::size_t>(std::lround(q * (v.size() - 1)))];
}

// This is elapsed time, not processor time, so other work sharing the core counts too.
template <class F>
double Millis(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int scenes = 20, runs = 5;
  // Options are read in name-value pairs: an unknown name is skipped with its value, and a last
  // name without a value is ignored. Text that is not a number becomes 0 and is raised to 1, which
  // keeps the lists read below by skew.back() and min_element non-empty.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--scenes") == 0) scenes = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  cv::setNumThreads(0);  // one core: the calling thread only
  const cv::Mat text = scene::TextPage(scene::kLetterText);
  if (text.empty()) {
    std::fprintf(stderr, "clean_bench: the page could not be rendered\n");
    return 2;
  }
  cv::Mat page;
  cv::resize(text, page, cv::Size(), 2, 2, cv::INTER_CUBIC);  // 2480 x 3508: 300 dpi

  // Every scene draws from this one generator in a fixed order, so a smaller --scenes gives the
  // first scenes of a longer run. An added or reordered draw changes the scenes that follow.
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> turn(-30, 30), tilt(0, 0.25), scale(0.55, 0.9), light(0, 0.5), unit(0, 1);
  std::vector<double> cornerError, skew, cleanMs, cleanGreyMs, warpMs;
  int found = 0;
  for (int s = 0; s < scenes; ++s) {
    scene::Setup setup;
    setup.frame = {3264, 2448};
    setup.turn = turn(rng);
    setup.tilt = tilt(rng);
    setup.scale = scale(rng);
    setup.sideLight = light(rng);
    // Truncation maps a draw of 0.5 to 1.5 and then desk 1; the remainder keeps a product that
    // reaches 3 within 0 to 2.
    setup.desk = static_cast<scene::Desk>(static_cast<int>(unit(rng) * 3) % 3);
    setup.seed = static_cast<unsigned>(s + 1);
    const scene::Scene photo = scene::Render(page, setup);
    // Converted once, outside the timed calls, so the grey figure holds no colour conversion.
    cv::Mat grey;
    cv::cvtColor(photo.photo, grey, cv::COLOR_BGR2GRAY);
    const double diagonal = std::hypot(photo.photo.cols, photo.photo.rows);

    // A separate, untimed call that supplies the outline for the corner error. Scenes without a
    // page add no entry, so cornerError can be shorter than the other lists.
    const pageimage::PageFind find = pageimage::FindPage(photo.photo);
    if (find.finding == pageimage::Finding::Page) {
      ++found;
      // A percentage of the diagonal: at 3264 x 2448 that is 4080, so an error of 20.4 counts as
      // 0.5.
      cornerError.push_back(100.0 * scene::OutlineError(find.outline, photo.corners) / diagonal);
    }
    std::vector<double> clean, cleanGrey, warp;
    pageimage::CleanResult result;
    // The three measurements take turns within each run, so a passing slowdown is less likely to
    // fall on just one of them.
    for (int r = 0; r < runs; ++r) {
      clean.push_back(Millis([&] { result = pageimage::Clean(photo.photo); }));
      cleanGrey.push_back(Millis([&] { (void)pageimage::Clean(grey); }));
      cv::Size size;
      // Uses the scene's true corners, so the reference does not depend on the page being found.
      // Computing the transform is untimed, but allocating the fresh output is part of the warp's
      // time.
      const cv::Matx33d square = pageimage::SquareTransform(photo.corners, size);
      cv::Mat out;
      warp.push_back(Millis([&] { cv::warpPerspective(photo.photo, out, square, size, cv::INTER_LINEAR); }));
    }
    // Measured on the last colour run's image; the absolute value keeps left and right turns from
    // cancelling in the median.
    skew.push_back(std::abs(pageimage::FindSkew(result.image)));
    cleanMs.push_back(Median(clean));
    cleanGreyMs.push_back(Median(cleanGrey));
    warpMs.push_back(Median(warp));
    // A corner error of -1 marks a scene without a page; the finding is checked as well because
    // back() would otherwise show an earlier scene's error.
    std::printf("scene %2d: turn %6.1f tilt %.2f scale %.2f desk %d  corner error %5.2f %%  skew left %.2f  clean %6.1f ms (grey %6.1f), warp %6.1f ms\n",
                s, setup.turn, setup.tilt, setup.scale, static_cast<int>(setup.desk),
                cornerError.empty() || find.finding != pageimage::Finding::Page ? -1.0 : cornerError.back(), skew.back(),
                cleanMs.back(), cleanGreyMs.back(), warpMs.back());
  }
  const double median = Median(cleanMs), warp = Median(warpMs);
  const auto range = [](const std::vector<double>& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f-%.1f", *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return std::string(text);
  };
  // With no page found this is 0 and cornerOk holds, so the found == scenes test is what fails
  // such a run.
  const double worstCorner = cornerError.empty() ? 0.0 : *std::max_element(cornerError.begin(), cornerError.end());
  const bool cornerOk = worstCorner <= 1.0, skewOk = Median(skew) <= 0.1, timeOk = median <= kGoalMs;
  const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  std::printf("\n%d scenes, 3264 x 2448, each scene's time the median of its %d runs, one thread\n", scenes, runs);
  std::printf("page found: %d of %d (goal: every page) %s\n", found, scenes, verdict(found == scenes));
  std::printf("corner error: median %.2f %%, worst %.2f %% of the diagonal (goal: at most 1 %%) %s\n", Median(cornerError),
              worstCorner, verdict(cornerOk));
  std::printf("residual skew: median %.3f, worst %.3f degrees (goal: median at most 0.1) %s\n", Median(skew),
              *std::max_element(skew.begin(), skew.end()), verdict(skewOk));
  std::printf("find+square+straighten+even, colour: median %.1f ms (%s, p10 %.1f, p90 %.1f); grey: median %.1f ms (%s)\n",
              median, range(cleanMs).c_str(), Quantile(cleanMs, 0.1), Quantile(cleanMs, 0.9), Median(cleanGreyMs),
              range(cleanGreyMs).c_str());
  std::printf("one full-resolution perspective warp (reference): median %.1f ms (%s); pipeline / warp = %.2fx\n", warp,
              range(warpMs).c_str(), warp > 0 ? median / warp : 0.0);
  // Any one missed goal gives exit status 1, not just the time; the grey and warp times are only
  // reported.
  const bool ok = timeOk && found == scenes && skewOk && cornerOk;
  std::printf("goal: at most %.0f ms per photo: %s\n", kGoalMs, verdict(timeOk));
  std::printf("%s\n", ok ? "all goals met" : "some goals MISSED");
  return ok ? 0 : 1;
}
