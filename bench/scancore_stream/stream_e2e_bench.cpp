// End to end through the virtual scanner: preview at 30 fps with the host
// calling getframe 30 times a second, and captures along the way.
//
//   umockdev-wrapper scancore_stream_e2e_bench [SECONDS]     (default 60)
//
// Prints the distinct frames per second the host saw, the frames the camera
// sent in that time (the span of the frame counter; goal: at least 99 % of
// 30 per second), the gaps in the frame counter (a host polling at the
// stream's own rate misses a frame now and then when its phase drifts against
// the stream's), and for each capture the time from capture() until
// getstillsize reports the pair, also in frame intervals (goal: the median at
// most 3). Exits with status 1 when a goal is missed.
#include "bench_report.h"

#include <cls_decl_export.h>
#include <scansim/scanner.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

std::optional<std::uint32_t> counter_of(const std::vector<char>& jpeg) {
  const std::string tag = "scansim frame ";
  const std::string head(jpeg.data(), std::min<std::size_t>(jpeg.size(), 256));
  const auto at = head.find(tag);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::strtoul(head.c_str() + at + tag.size(), nullptr, 10));
}

double ms_since(clock_type::time_point t) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  constexpr double kFps = 30.0;
  const auto interval = std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(1.0 / kFps));

  scansim::Config cfg;
  cfg.fps = 30;
  scansim::Scanner scanner(cfg);
  scanner.plug();

  std::string dir = (std::filesystem::temp_directory_path() / "scan-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string laser = dir + "/config.data";
  char flag[5];
  if (opencam(cfg.vid, cfg.pid, flag, laser.data()) != 0) {
    std::fprintf(stderr, "opencam failed\n");
    return 1;
  }

  std::vector<char> buffer(4 << 20);
  // Wait for the stream before measuring.
  const auto start_wait = clock_type::now();
  while (getframe(buffer.data(), buffer.size()) != 0 && ms_since(start_wait) < 5000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::map<std::uint32_t, int> seen;
  std::vector<double> latencies_ms;
  std::optional<clock_type::time_point> capture_at;
  const auto begin = clock_type::now();
  const auto end = begin + std::chrono::seconds(seconds);
  auto next_poll = begin;
  auto next_capture = begin + std::chrono::seconds(2);
  std::uint32_t still_counters = 0;
  while (clock_type::now() < end) {
    const auto now = clock_type::now();
    if (now >= next_poll) {
      if (getframe(buffer.data(), buffer.size()) == 0) {
        if (auto c = counter_of(buffer)) {
          ++seen[*c];
        }
      }
      next_poll += interval;
    }
    if (!capture_at && now >= next_capture) {
      capture();
      capture_at = clock_type::now();
    }
    if (capture_at) {
      unsigned long src = 0;
      unsigned long las = 0;
      getstillsize(src, las);
      if (src != 0) {
        latencies_ms.push_back(ms_since(*capture_at));
        std::vector<char> a(src);
        std::vector<char> b(las);
        getstilldata(a.data(), b.data());
        ++still_counters;
        capture_at.reset();
        next_capture = clock_type::now() + std::chrono::seconds(5);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double elapsed = std::chrono::duration<double>(clock_type::now() - begin).count();
  freedevice();
  std::filesystem::remove_all(dir);

  // Gaps: counters between the first and the last seen that the host never
  // saw. Still pairs take two counters each (original and laser image; the
  // laser image is a preview frame too).
  std::size_t gaps = 0;
  std::size_t gap_frames = 0;
  if (!seen.empty()) {
    std::uint32_t previous = seen.begin()->first;
    for (auto it = std::next(seen.begin()); it != seen.end(); ++it) {
      if (it->first > previous + 1) {
        ++gaps;
        gap_frames += it->first - previous - 1;
      }
      previous = it->first;
    }
  }
  const std::size_t span = seen.empty() ? 0 : seen.rbegin()->first - seen.begin()->first + 1;
  std::printf("preview for %.1f s at %.0f fps, host polling getframe %.0f times a second\n", elapsed,
              kFps, kFps);
  std::printf("distinct frames seen: %zu (%.2f per second); counter span %zu\n", seen.size(),
              static_cast<double>(seen.size()) / elapsed, span);
  std::printf("gaps: %zu, frames missed in them: %zu (of them %u originals of captures, which are no preview)\n",
              gaps, gap_frames, still_counters);
  const double frame_ms = 1000.0 / kFps;
  for (double l : latencies_ms) {
    std::printf("capture to pair: %.1f ms = %.2f frame intervals\n", l, l / frame_ms);
  }
  bench::Goals goals;
  goals.AtLeast("frames the camera sent per second / 30", static_cast<double>(span) / elapsed / kFps, 0.99);
  if (latencies_ms.empty()) {
    goals.Check("a capture gave its pair", false);
  } else {
    const bench::Spread l = bench::SpreadOf(latencies_ms);
    std::printf("capture to pair: %s ms, %zu captures\n", bench::Show(l, 1, 1).c_str(), latencies_ms.size());
    goals.AtMost("capture to pair in frame intervals, median", l.median / frame_ms, 3.0);
  }
  return goals.ExitStatus();
}
