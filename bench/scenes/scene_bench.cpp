// The page-image library over the virtual scanner's scenes (at least 50,
// drawn from a fixed seed): how far the corners it finds are from the
// scenes' own, the skew left on the squared and straightened pages, the
// character error rate of `tesseract` on the photos as they are and on the
// cleaned pages, and the time find + square + straighten + even takes per
// 8-megapixel photo on one pinned core, beside one full-resolution
// perspective warp of the same photo on the same core (the least that
// squaring a page costs).
//
//   pageimage_scene_bench [--scenes N] [--seed S] [--core C] [--jobs J] [--pictures DIR]
//                         [--only I,J,...] [--photos DIR]
//
// --only runs just the scenes of those numbers (as numbered in the whole
// set); --photos writes each scene's photo there at full size.
//
// Goals: residual skew at most 0.1 degree (median); CER after cleaning at
// most 2 % (mean), no page read empty; at most 150 ms per photo (median).
// Exits 1 when a goal is missed.

#include "scene_set.h"
#include "tesseract_reader.h"

#include <pageimage/pageimage.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 3264, kHeight = 2448;  // 8 megapixels
constexpr double kSkewGoal = 0.1, kCerGoal = 0.02, kTimeGoalMs = 150;
constexpr int kTimedRuns = 3;  // a photo's time is the median of its runs

struct Args {
  int scenes = 60;
  std::uint32_t seed = 2112;
  int core = -1;
  unsigned jobs = 0;
  std::string pictures;
  std::string photos;
  std::vector<int> only;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: pageimage_scene_bench [--scenes N>=1] [--seed S] [--core C] [--jobs J] [--pictures DIR]\n"
               "                             [--only I,J,...] [--photos DIR]\n");
  std::exit(2);
}

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) usage();
    const char* v = argv[++i];
    if (opt == "--scenes") a.scenes = std::atoi(v);
    else if (opt == "--seed") a.seed = std::uint32_t(std::strtoul(v, nullptr, 10));
    else if (opt == "--core") a.core = std::atoi(v);
    else if (opt == "--jobs") a.jobs = unsigned(std::atoi(v));
    else if (opt == "--pictures") a.pictures = v;
    else if (opt == "--photos") a.photos = v;
    else if (opt == "--only") {
      for (const char* p = v; *p != '\0';) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p || n < 0) usage();
        a.only.push_back(int(n));
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0') usage();
      }
    } else usage();
  }
  if (a.scenes < 1) usage();
  return a;
}

std::vector<int> allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

void pin_to(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    std::perror("sched_setaffinity");
    std::exit(2);
  }
}

void pin_to(const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

struct Spread {
  double median = 0, p10 = 0, p90 = 0, min = 0, max = 0, mean = 0;
};

Spread spread(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[std::size_t(std::lround(q * double(v.size() - 1)))]; };
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  s.p10 = at(0.1), s.p90 = at(0.9), s.min = v.front(), s.max = v.back();
  for (double x : v) s.mean += x / double(v.size());
  return s;
}

cv::Mat decode(const std::vector<std::uint8_t>& jpeg) {
  return cv::imdecode(cv::Mat(1, int(jpeg.size()), CV_8U, const_cast<std::uint8_t*>(jpeg.data())), cv::IMREAD_COLOR);
}

pageimage::Quad quad(const std::array<scansim::Point, 4>& c) {
  pageimage::Quad q;
  for (std::size_t i = 0; i < 4; ++i) q[i] = cv::Point2f(float(c[i].x), float(c[i].y));
  return q;
}

double diagonal(const pageimage::Quad& q) { return std::max(cv::norm(q[0] - q[2]), cv::norm(q[1] - q[3])); }

// Which of the truth's corners the found quad starts at, and the largest
// corner distance then.
std::pair<std::size_t, double> match(const pageimage::Quad& found, const pageimage::Quad& truth) {
  std::pair<std::size_t, double> best{0, 1e300};
  for (std::size_t shift = 0; shift < 4; ++shift) {
    double worst = 0;
    for (std::size_t i = 0; i < 4; ++i) worst = std::max(worst, double(cv::norm(found[i] - truth[(i + shift) % 4])));
    if (worst < best.second) best = {shift, worst};
  }
  return best;
}

double edge_angle(const cv::Matx33d& h, cv::Point2f a, cv::Point2f b) {
  std::vector<cv::Point2f> in = {a, b}, out;
  cv::perspectiveTransform(in, out, cv::Mat(h));
  return std::atan2(out[1].y - out[0].y, out[1].x - out[0].x) * 180 / CV_PI;
}

// The skew the true page shows once squared by the found corners and turned
// by the skew Clean took out: the mean angle of its top and bottom edges,
// folded into (-45, 45].
double residual_skew(const pageimage::Quad& found, const pageimage::Quad& truth, std::size_t shift, double taken_out) {
  cv::Size size;
  const cv::Matx33d h = pageimage::SquareTransform(found, size);
  const auto t = [&](std::size_t i) { return truth[(i + shift) % 4]; };
  double a = (edge_angle(h, t(0), t(1)) + edge_angle(h, t(3), t(2))) / 2 - taken_out;
  while (a > 45) a -= 90;
  while (a <= -45) a += 90;
  return std::abs(a);
}

struct Row {
  int number = 0;
  std::string kind, detail, finding;
  double corner_pct = -1;  // -1: no page found
  double skew = -1;        // -1: not measured (books, no page)
  double cer_before = 0, cer_after = 0;
  bool empty_after = false;
  double ms = 0, warp_ms = 0;
};

const char* finding_name(pageimage::Finding f) {
  switch (f) {
    case pageimage::Finding::NoPage: return "no page";
    case pageimage::Finding::WholeImage: return "whole image";
    case pageimage::Finding::Page: return "page";
    case pageimage::Finding::FacingPages: return "facing pages";
  }
  return "?";
}

// The pages lie turned all the way round: the quality runs also turn them
// upright by quarter turns (Tesseract's orientation detection); the timed
// runs do find + square + straighten + even only.
pageimage::CleanOptions clean_options(bool book, bool orient) {
  pageimage::CleanOptions o;
  o.book = book;
  o.orient = orient;
  return o;
}

// Milliseconds of the median of `runs` calls of f.
template <typename F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return spread(times).median;
}

void save_picture(const std::string& dir, const std::string& name, const cv::Mat& img) {
  cv::Mat small;
  const double k = 640.0 / std::max(img.cols, img.rows);
  cv::resize(img, small, cv::Size(), k, k, cv::INTER_AREA);
  cv::imwrite(dir + "/" + name, small, {cv::IMWRITE_PNG_COMPRESSION, 9});
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  const std::vector<int> cores = allowed_cores();
  const int timing_core = args.core >= 0 ? args.core : cores.back();
  std::vector<int> others;
  for (int c : cores)
    if (c != timing_core) others.push_back(c);
  if (others.empty()) others = cores;
  const unsigned jobs = args.jobs ? args.jobs : unsigned(std::clamp<std::size_t>(others.size(), 1, 6));
  std::string scratch = (fs::temp_directory_path() / "scene-bench-XXXXXX").string();
  if (!mkdtemp(scratch.data())) return 2;
  setenv("OMP_THREAD_LIMIT", "1", 1);  // each tesseract on one core

  std::printf("page-image library over %d scenes of the virtual scanner (seed %u), %dx%d photos (JPEG q%d)\n",
              args.scenes, args.seed, kWidth, kHeight, scansim::kCameraJpegQuality);
  if (!pageimage::OrientationAvailable())
    std::printf("Tesseract's orientation data is not installed: turned pages stay turned\n");
  std::printf("CPU: %s; timing pinned to core %d, one OpenCV thread; drawing and tesseract on %u jobs\n",
              cpu_model().c_str(), timing_core, jobs);
  std::fflush(stdout);

  pin_to(others);
  std::vector<bench::BenchScene> scenes = bench::draw_scenes(args.scenes, args.seed, kWidth, kHeight, jobs, args.only);
  std::vector<Row> rows(scenes.size());

  // Time: find + square + straighten + even, one photo after another on one core.
  pin_to(timing_core);
  const int threads_before = cv::getNumThreads();
  cv::setNumThreads(1);
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    const cv::Mat photo = decode(scenes[i].jpeg);
    rows[i].ms = median_ms(kTimedRuns, [&] { (void)pageimage::Clean(photo, clean_options(false, false)); });
    cv::Mat warped;
    const cv::Matx33d h(1, 0.01, 3, -0.01, 1, 5, 1e-6, 1e-6, 1);  // a slight perspective
    rows[i].warp_ms = median_ms(kTimedRuns, [&] { cv::warpPerspective(photo, warped, cv::Mat(h), photo.size(), cv::INTER_LINEAR); });
  }
  cv::setNumThreads(threads_before);
  pin_to(others);

  // Quality: corners, skew and what tesseract reads, before and after.
  std::atomic<std::size_t> next{0};
  std::mutex picture_lock;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < jobs; ++t)
    pool.emplace_back([&] {
      cv::setNumThreads(1);
      for (std::size_t i; (i = next++) < scenes.size();) {
        const bench::BenchScene& s = scenes[i];
        Row& r = rows[i];
        r.number = s.number;
        r.kind = s.kind;
        r.detail = s.detail;
        const bool book = s.kind == "book";
        const cv::Mat photo = decode(s.jpeg);
        const pageimage::CleanResult clean = pageimage::Clean(photo, clean_options(book, true));
        r.finding = finding_name(clean.find.finding);
        if (clean.find.pages.size() == s.truth.pages.size()) {
          double worst = 0;
          for (std::size_t p = 0; p < s.truth.pages.size(); ++p) {
            const pageimage::Quad truth = quad(s.truth.pages[p].corners);
            const auto [shift, error] = match(clean.find.pages[p], truth);
            worst = std::max(worst, error / diagonal(truth) * 100);
            if (!book) r.skew = residual_skew(clean.find.pages[p], truth, shift, clean.skew);
          }
          r.corner_pct = worst;
        }
        const std::string photo_path = scratch + "/photo-" + std::to_string(i) + ".jpg";
        std::ofstream(photo_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(s.jpeg.data()), std::streamsize(s.jpeg.size()));
        r.cer_before = ocr_reference::char_error_rate(s.truth.text, ocr_reference::tesseract_read_file(photo_path));
        if (!args.photos.empty()) {
          fs::create_directories(args.photos);
          fs::copy_file(photo_path, args.photos + "/scene-" + std::to_string(s.number) + ".jpg",
                        fs::copy_options::overwrite_existing);
        }
        fs::remove(photo_path);
        std::string after;
        if (book && clean.pages.size() == 2) {
          after = ocr_reference::tesseract_read(clean.pages[0], scratch) + "\n" +
                  ocr_reference::tesseract_read(clean.pages[1], scratch);
        } else {
          after = ocr_reference::tesseract_read(clean.image, scratch);
        }
        r.empty_after = ocr_reference::normalise(after).empty();
        r.cer_after = ocr_reference::char_error_rate(s.truth.text, after);
        if (!args.pictures.empty() && (s.number < 6 || !args.only.empty())) {
          std::lock_guard<std::mutex> lock(picture_lock);
          fs::create_directories(args.pictures);
          save_picture(args.pictures, "scene-" + std::to_string(s.number) + "-" + s.kind + "-before.png", photo);
          save_picture(args.pictures, "scene-" + std::to_string(s.number) + "-" + s.kind + "-after.png", clean.image);
        }
      }
    });
  for (auto& t : pool) t.join();
  fs::remove_all(scratch);

  std::printf("\n%3s %-6s %-13s %8s %7s %8s %8s %8s  %s\n", "#", "scene", "found", "corner%", "skew", "CER bef", "CER aft",
              "ms", "parameters");
  std::vector<double> corner, skew, before, after, ms, ratio;
  int empty = 0, missed_pages = 0, above3_before = 0, above3_after = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    char c[16] = "-", k[16] = "-";
    if (r.corner_pct >= 0) std::snprintf(c, sizeof c, "%.2f", r.corner_pct), corner.push_back(r.corner_pct);
    else ++missed_pages;
    if (r.skew >= 0) std::snprintf(k, sizeof k, "%.3f", r.skew), skew.push_back(r.skew);
    before.push_back(r.cer_before * 100);
    after.push_back(r.cer_after * 100);
    ms.push_back(r.ms);
    ratio.push_back(r.ms / r.warp_ms);
    empty += r.empty_after;
    above3_before += r.cer_before > 0.03;
    above3_after += r.cer_after > 0.03;
    std::printf("%3d %-6s %-13s %8s %7s %7.2f%% %7.2f%% %8.1f  %s%s\n", r.number, r.kind.c_str(), r.finding.c_str(), c, k,
                r.cer_before * 100, r.cer_after * 100, r.ms, r.detail.c_str(), r.empty_after ? "  EMPTY" : "");
  }
  const Spread sc = spread(corner), sk = spread(skew), sb = spread(before), sa = spread(after), st = spread(ms),
               sr = spread(ratio);
  std::printf("\nsummary over %zu scenes (median [p10 .. p90], worst)\n", rows.size());
  std::printf("  corner error, %% of the page diagonal: %.2f [%.2f .. %.2f], worst %.2f; pages not found: %d\n", sc.median,
              sc.p10, sc.p90, sc.max, missed_pages);
  std::printf("  residual skew, degrees (%zu single pages): %.3f [%.3f .. %.3f], worst %.3f   goal median <= %.1f\n",
              skew.size(), sk.median, sk.p10, sk.p90, sk.max, kSkewGoal);
  std::printf("  tesseract CER on the photo:        mean %.2f%%, median %.2f%% [%.2f .. %.2f], worst %.2f%%, above 3%%: %d\n",
              sb.mean, sb.median, sb.p10, sb.p90, sb.max, above3_before);
  std::printf("  tesseract CER on the cleaned page: mean %.2f%%, median %.2f%% [%.2f .. %.2f], worst %.2f%%, above 3%%: %d,"
              " empty %d   goal mean <= %.0f%%, none empty\n",
              sa.mean, sa.median, sa.p10, sa.p90, sa.max, above3_after, empty, kCerGoal * 100);
  std::printf("  find+square+straighten+even, ms per photo on core %d (each the median of %d runs): %.1f [%.1f .. %.1f],"
              " %.1f-%.1f   goal median <= %.0f\n",
              timing_core, kTimedRuns, st.median, st.p10, st.p90, st.min, st.max, kTimeGoalMs);
  std::printf("  ... against one full-resolution perspective warp of the same photo: %.2fx [%.2f .. %.2f], %.2f-%.2f\n",
              sr.median, sr.p10, sr.p90, sr.min, sr.max);

  bool ok = true;
  const auto goal = [&](bool met, const char* what) {
    if (!met) std::printf("GOAL MISSED: %s\n", what), ok = false;
  };
  goal(!skew.empty() && sk.median <= kSkewGoal, "residual skew median <= 0.1 degree");
  goal(sa.mean <= kCerGoal * 100, "mean CER after cleaning <= 2 %");
  goal(empty == 0, "no cleaned page read empty");
  goal(st.median <= kTimeGoalMs, "median time per photo <= 150 ms");
  std::printf(ok ? "all goals met\n" : "");
  return ok ? 0 : 1;
}
