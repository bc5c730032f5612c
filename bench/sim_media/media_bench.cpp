// Cost of the virtual scanner's frames, against a full JPEG encode of the
// same picture measured in the same run, and the time the scanner takes to
// draw the picture it shows before it plugs in (a camera-like page, the desk
// and the book scene at the still size, as `scansim run` draws them).
//
//   sim_media_bench [PREVIEW_FRAMES] [ROUNDS]     (default 600 frames, 7 rounds)
//
// Every figure is the median of the rounds with the smallest and the largest
// value; the rounds take the cases in turn. Pin it to one core (taskset) to
// read the figures as the time of one core: OpenCV may spread parts of a scene
// over every core it is given.

#include <scansim/media.h>
#include <scansim/scene.h>

#include "bench_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sched.h>
#include <string>
#include <vector>

namespace {

double ms_per_call(int calls, const std::function<void(int)>& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) body(i);
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / calls;
}

// The picture scansim draws at start for a scene, as its JPEG.
std::size_t draw_scene(scansim::SceneKind kind, int width, int height) {
  scansim::SceneOptions options;
  options.kind = kind;
  options.seed = 1;
  const scansim::Scene scene = scansim::render_scene(options, width, height);
  return scansim::encode_jpeg(scene.image, scansim::kCameraJpegQuality).size();
}

std::size_t draw_camera_page(int width, int height) {
  const scansim::Scene scene = scansim::render_scene(scansim::SceneOptions{}, width, height);
  return scansim::camera_picture(scene.image, 1).size();
}

// "CPU 5" or "CPUs 4 5 6 7": the CPUs this process may run on.
std::string usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "unknown CPUs";
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) list += " " + std::to_string(cpu);
  return (CPU_COUNT(&set) == 1 ? "CPU" : "CPUs") + list;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  constexpr int kStillW = 3264, kStillH = 2448;
  std::size_t sink = 0;

  std::vector<double> setup, full, preview, laser, original, camera, desk, book;
  scansim::FrameSource source("", 1536, 1152, kStillW, kStillH);
  const scansim::RgbImage page = scansim::render_page(1536, 1152, "");
  std::uint32_t counter = 1;
  for (int round = 0; round < rounds; ++round) {
    setup.push_back(ms_per_call(1, [&](int) {
      scansim::FrameSource fresh("", 1536, 1152, kStillW, kStillH);
      sink += fresh.preview(0).size();
    }));
    full.push_back(ms_per_call(std::max(10, frames / 20), [&](int) { sink += scansim::encode_jpeg(page, 80).size(); }));
    preview.push_back(ms_per_call(frames, [&](int) { sink += source.preview(counter++).size(); }));
    laser.push_back(ms_per_call(std::max(10, frames / 20), [&](int) { sink += source.laser(counter++).size(); }));
    original.push_back(ms_per_call(std::max(5, frames / 60), [&](int) { sink += source.original(counter++).size(); }));
    camera.push_back(ms_per_call(1, [&](int) { sink += draw_camera_page(kStillW, kStillH); }));
    desk.push_back(ms_per_call(1, [&](int) { sink += draw_scene(scansim::SceneKind::desk, kStillW, kStillH); }));
    book.push_back(ms_per_call(1, [&](int) { sink += draw_scene(scansim::SceneKind::book, kStillW, kStillH); }));
  }

  const bench::Spread fullS = bench::SpreadOf(full), previewS = bench::SpreadOf(preview);
  std::printf("virtual scanner's pictures on %s, median (min-max) of %d rounds, ms\n", usable_cpus().c_str(), rounds);
  std::printf("frame source setup (three pictures drawn, encoded):  %s\n", bench::Show(bench::SpreadOf(setup), 1, 2).c_str());
  std::printf("full encode_jpeg 1536x1152 (reference), per frame:   %s\n", bench::Show(fullS).c_str());
  std::printf("preview(counter) 1536x1152, per frame:               %s\n", bench::Show(previewS).c_str());
  std::printf("  preview / full encode: %.1f%% (%.1fx faster); at 30 fps %.2f%% of one core\n",
              100 * previewS.median / fullS.median, fullS.median / previewS.median, previewS.median * 30 / 10);
  std::printf("laser(counter) 1536x1152, per frame:                 %s\n", bench::Show(bench::SpreadOf(laser)).c_str());
  std::printf("original(counter) %dx%d, per frame:              %s\n", kStillW, kStillH,
              bench::Show(bench::SpreadOf(original)).c_str());
  std::printf("drawn once at start, %dx%d, seed 1, with its JPEG:\n", kStillW, kStillH);
  std::printf("  camera-like page (--camera 1):                     %s\n", bench::Show(bench::SpreadOf(camera), 1, 0).c_str());
  std::printf("  desk scene (--scene desk):                         %s\n", bench::Show(bench::SpreadOf(desk), 1, 0).c_str());
  std::printf("  book scene (--scene book):                         %s\n", bench::Show(bench::SpreadOf(book), 1, 0).c_str());
  std::printf("(bytes produced: %zu)\n", sink);
  return 0;
}
