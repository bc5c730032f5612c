// Cost of the virtual scanner's frames, against a full JPEG encode of the
// same picture measured in the same run.
//
//   sim_media_bench [PREVIEW_FRAMES]     (default 600)

#include <scansim/media.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

double ms_per_call(int calls, const std::function<void(int)>& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) body(i);
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
  std::size_t sink = 0;

  const double setup = ms_per_call(1, [&](int) {
    scansim::FrameSource source("", 1536, 1152, 3264, 2448);
    sink += source.preview(0).size();
  });
  scansim::FrameSource source("", 1536, 1152, 3264, 2448);
  const scansim::RgbImage page = scansim::render_page(1536, 1152, "");

  const double full = ms_per_call(std::max(10, frames / 20),
                                  [&](int) { sink += scansim::encode_jpeg(page, 80).size(); });
  const double preview = ms_per_call(frames, [&](int i) { sink += source.preview(i + 1).size(); });
  const double laser = ms_per_call(std::max(10, frames / 20),
                                   [&](int i) { sink += source.laser(i + 1).size(); });
  const double original = ms_per_call(std::max(5, frames / 60),
                                      [&](int i) { sink += source.original(i + 1).size(); });

  std::printf("frame source setup (three pictures drawn, encoded): %8.2f ms\n", setup);
  std::printf("full encode_jpeg 1536x1152 (reference):             %8.3f ms/frame\n", full);
  std::printf("preview(counter) 1536x1152:                         %8.3f ms/frame  (%.1f%% of full, %.1fx faster)\n",
              preview, 100 * preview / full, full / preview);
  std::printf("  at 30 fps that is %.2f%% of one core\n", preview * 30 / 10);
  std::printf("laser(counter) 1536x1152, new counter each call:    %8.3f ms/frame\n", laser);
  std::printf("original(counter) 3264x2448, new counter each call: %8.3f ms/frame\n", original);
  std::printf("(bytes produced: %zu)\n", sink);
  return 0;
}
