// Costs of the preview path against their floors, measured in the same run:
//   - the frame callback on a 1536x1152 preview frame vs a bare memcpy of its
//     bytes (goal: at most 1.5x);
//   - getframe into a 1 MiB buffer vs memcpy of the frame plus memset of the
//     rest of the buffer: the same bytes written, each once (goal: at most 1.2x);
//   - heap allocations per preview frame in steady state (goal: 0).
#include "bench_report.h"
#include "jpeg_fixture.h"
#include "vexa_camera_preview.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

// Every malloc of the process, libuvc's included, passes through here.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
static std::atomic<long> g_allocations{0};
extern "C" void* malloc(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t a, std::size_t b) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

namespace {

constexpr std::size_t kHostBuffer = 1 << 20;

const std::vector<std::uint8_t>& preview_jpeg() {
  static const auto jpeg = scancore_test::make_textured_jpeg(1536, 1152, 300 * 1024);
  return jpeg;
}

// Two preview frames of slightly different lengths, as a real stream gives.
struct Frames {
  std::vector<std::uint8_t> a = preview_jpeg();
  std::vector<std::uint8_t> b = [] {
    const auto& full = preview_jpeg();
    std::vector<std::uint8_t> v(full.begin(), full.begin() + static_cast<long>(full.size() / 2));
    v.push_back(0xFF);
    v.push_back(0xD9);
    return v;
  }();
  uvc_frame_t fa = scancore_test::stream_frame(a, 1);
  uvc_frame_t fb = scancore_test::stream_frame(b, 2);
};

// libjpeg reports nothing for these frames, and the callback logs nothing for
// preview frames, so the measurement sees no output cost.
void BM_FrameCallback(benchmark::State& state) {
  Frames frames;
  VEXA_Camera_Preview preview(nullptr);
  preview.is_running = true;
  bool odd = false;
  for (auto _ : state) {
    VEXA_Camera_Preview::uvc_preview_frame_callback(odd ? &frames.fb : &frames.fa, &preview);
    odd = !odd;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frames.a.size()));
}
BENCHMARK(BM_FrameCallback);

void BM_MemcpyOfFrame(benchmark::State& state) {
  Frames frames;
  std::vector<std::uint8_t> slot(frames.a.size() + frames.a.size() / 4);
  bool odd = false;
  for (auto _ : state) {
    const auto& src = odd ? frames.b : frames.a;
    std::memcpy(slot.data(), src.data(), src.size());
    benchmark::ClobberMemory();
    odd = !odd;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frames.a.size()));
}
BENCHMARK(BM_MemcpyOfFrame);

void BM_GetFrame(benchmark::State& state) {
  Frames frames;
  VEXA_Camera_Preview preview(nullptr);
  preview.is_running = true;
  VEXA_Camera_Preview::uvc_preview_frame_callback(&frames.fa, &preview);
  std::vector<char> host(kHostBuffer);
  for (auto _ : state) {
    benchmark::DoNotOptimize(preview.get_preview2buffer(host.data(), host.size()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GetFrame);

// What getframe must do at the least: the frame into the host's buffer, and
// zeros after it.
void BM_MemcpyMemsetRest(benchmark::State& state) {
  Frames frames;
  std::vector<char> host(kHostBuffer);
  const std::size_t frame = frames.a.size();
  for (auto _ : state) {
    std::memcpy(host.data(), frames.a.data(), frame);
    std::memset(host.data() + frame, 0, host.size() - frame);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyMemsetRest);

// Allocations per frame once the slot has its buffer.
void report_steady_state_allocations(bench::Goals& goals) {
  Frames frames;
  VEXA_Camera_Preview preview(nullptr);
  preview.is_running = true;
  for (int i = 0; i < 10; ++i) {
    VEXA_Camera_Preview::uvc_preview_frame_callback(i % 2 ? &frames.fb : &frames.fa, &preview);
  }
  constexpr int kFrames = 1000;
  const long before = g_allocations.load();
  for (int i = 0; i < kFrames; ++i) {
    VEXA_Camera_Preview::uvc_preview_frame_callback(i % 2 ? &frames.fb : &frames.fa, &preview);
  }
  const long after = g_allocations.load();
  std::printf("preview frame: %zu bytes; heap allocations per frame in steady state: %.3f\n",
              frames.a.size(), static_cast<double>(after - before) / kFrames);
  goals.Check("no heap allocation per preview frame in steady state", after == before);
}

// Seconds per call of body over calls calls.
template <typename Body>
double seconds_per_call(int calls, Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

// getframe against its floor, in rounds that take turns; medians.
void report_getframe_ratio(bench::Goals& goals) {
  Frames frames;
  VEXA_Camera_Preview preview(nullptr);
  preview.is_running = true;
  VEXA_Camera_Preview::uvc_preview_frame_callback(&frames.fa, &preview);
  std::vector<char> host(kHostBuffer), floor_host(kHostBuffer);
  const std::size_t frame = frames.a.size();
  constexpr int kRounds = 9, kCalls = 2000;
  std::vector<double> ours, floor;
  for (int r = 0; r < kRounds; ++r) {
    ours.push_back(seconds_per_call(kCalls, [&] {
      benchmark::DoNotOptimize(preview.get_preview2buffer(host.data(), host.size()));
      benchmark::ClobberMemory();
    }));
    floor.push_back(seconds_per_call(kCalls, [&] {
      std::memcpy(floor_host.data(), frames.a.data(), frame);
      std::memset(floor_host.data() + frame, 0, floor_host.size() - frame);
      benchmark::ClobberMemory();
    }));
  }
  const bench::Spread o = bench::SpreadOf(ours), f = bench::SpreadOf(floor);
  const double ratio = o.median / f.median;
  std::printf("getframe into %zu bytes (frame %zu): %s us, memcpy + memset of the rest %s us: %.2fx\n",
              kHostBuffer, frame, bench::Show(o, 1e6, 1).c_str(), bench::Show(f, 1e6, 1).c_str(), ratio);
  goals.AtMost("getframe / memcpy + memset, medians", ratio, 1.2);
}

}  // namespace

int main(int argc, char** argv) {
  bench::Goals goals;
  report_steady_state_allocations(goals);
  report_getframe_ratio(goals);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return goals.ExitStatus();
}
