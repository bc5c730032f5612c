// Costs of the preview path against their floors, measured in the same run:
//   - the frame callback on a 1536x1152 preview frame vs a bare memcpy of its
//     bytes (goal: at most 1.5x);
//   - getframe into a 1 MiB buffer vs memset plus memcpy of the same sizes
//     (goal: at most 1.2x);
//   - heap allocations per preview frame in steady state (goal: 0).
#include "jpeg_fixture.h"
#include "vexa_camera_preview.h"

#include <benchmark/benchmark.h>

#include <atomic>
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

void BM_MemsetMemcpy(benchmark::State& state) {
  Frames frames;
  std::vector<char> host(kHostBuffer);
  for (auto _ : state) {
    std::memset(host.data(), 0, host.size());
    std::memcpy(host.data(), frames.a.data(), frames.a.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemsetMemcpy);

// Allocations per frame once the slot has its buffer.
void report_steady_state_allocations() {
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
}

}  // namespace

int main(int argc, char** argv) {
  report_steady_state_allocations();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
