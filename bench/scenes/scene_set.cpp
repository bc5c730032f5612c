/*
 * Draws the benchmark's photos together with their ground truth, repeatably and on several
 * threads. draw_scenes takes one 64-bit choice seed per scene number from a single generator, then
 * its workers pass each wanted number and its seed to draw_one, which picks the parameters,
 * renders the scene and encodes the JPEG. Since the choices follow from number and seed alone, the
 * thread count and the selection in `only` don't alter them.
 */
#include "scene_set.h"

#include <scansim/media.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

namespace bench {
namespace {

struct Draw {
  std::mt19937_64 engine;
  // The top 53 random bits, as many as a double holds exactly, times 2^-53 give a fraction in [0,
  // 1).
  double uniform(double lo, double hi) { return lo + (hi - lo) * double(engine() >> 11) * 0x1.0p-53; }
};

BenchScene draw_one(int index, std::uint64_t choice_seed, int width, int height) {
  Draw d{std::mt19937_64(choice_seed)};
  BenchScene b;
  const std::uint32_t seed = std::uint32_t(d.engine());
  char detail[128];
  // One in six is the flat page, one in six a book, the rest sheets on the desk.
  const int slot = index % 6;
  if (slot == 0) {
    b.kind = "flat";
    scansim::SceneOptions o;
    // Flat scenes have only even indices, so parity can't vary their content: 0 and 12 get
    // letters, 6 and 18 two columns.
    o.content = index % 12 == 0 ? scansim::PageContent::letters : scansim::PageContent::two_column;
    const scansim::Scene scene = scansim::render_scene(o, width, height);
    b.truth = scene.truth;
    // The corners come from the same seed as the picture below; different seeds would part truth
    // and photo.
    b.truth.pages[0].corners = scansim::camera_page_corners(width, height, seed);
    b.jpeg = scansim::camera_picture(scene.image, seed);
    std::snprintf(detail, sizeof detail, "camera seed %u, %s", seed, scansim::page_content_name(o.content));
  } else {
    scansim::SceneOptions o;
    o.seed = seed;
    o.kind = slot == 5 ? scansim::SceneKind::book : scansim::SceneKind::desk;
    o.content = index % 2 ? scansim::PageContent::letters : scansim::PageContent::two_column;
    if (o.kind == scansim::SceneKind::desk) {
      o.turn = d.uniform(0, 360);
      o.tilt = d.uniform(0, 25);
    }
    o.light = d.uniform(0.1, 0.55);
    // Draws are consumed in order, so adding or moving one changes the later parameters of
    // existing seeds.
    o.shadow = d.uniform(0, 1) < 0.5 ? 0.0 : d.uniform(0.15, 0.45);
    const scansim::Scene scene = scansim::render_scene(o, width, height);
    b.kind = scansim::scene_kind_name(o.kind);
    b.truth = scene.truth;
    b.jpeg = scansim::encode_jpeg(scene.image, scansim::kCameraJpegQuality);
    std::snprintf(detail, sizeof detail, "seed %u %s, %s, turn %.0f, tilt %.1f, light %.2f, shadow %.2f", seed,
                  scansim::desk_kind_name(scene.truth.desk), scansim::page_content_name(o.content), scene.truth.turn,
                  scene.truth.tilt, scene.truth.light, scene.truth.shadow);
  }
  b.detail = detail;
  return b;
}

}  // namespace

std::vector<BenchScene> draw_scenes(int count, std::uint32_t seed, int width, int height, unsigned threads,
                                    const std::vector<int>& only) {
  std::vector<int> numbers = only;
  if (numbers.empty())
    for (int i = 0; i < count; ++i) numbers.push_back(i);
  int highest = count - 1;
  for (int n : numbers) highest = std::max(highest, n);
  std::mt19937_64 seeds(seed);
  // Seeds reach up to the highest number asked for: with count 60 and only 70, 71 are drawn and
  // scene 70 takes the last.
  std::vector<std::uint64_t> choice(static_cast<std::size_t>(highest) + 1);
  for (auto& c : choice) c = seeds();
  std::vector<BenchScene> scenes(numbers.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      // Each worker claims a position and writes only that element of the presized vector, so no
      // lock is needed.
      for (std::size_t i; (i = next++) < numbers.size();) {
        const int n = numbers[i];
        scenes[i] = draw_one(n, choice[std::size_t(n)], width, height);
        scenes[i].number = n;
      }
    });
  for (auto& t : pool) t.join();
  return scenes;
}

}  // namespace bench
