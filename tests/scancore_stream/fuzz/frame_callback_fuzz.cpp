// Fuzz target: arbitrary bytes as stream frames through the frame callback.
//
// The input is cut at every "FRM|" into up to eight frames, which one fresh
// preview object receives in order (so the pairing states are reached too);
// then the host's copies run and the object is destroyed. Built with
// -fsanitize=fuzzer this is a libFuzzer target; otherwise replay_main.cpp
// drives it.
#include "jpeg_fixture.h"
#include "vexa_camera_preview.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned char kSeparator[] = {'F', 'R', 'M', '|'};
constexpr std::size_t kMaxFrames = 8;

std::vector<std::pair<const std::uint8_t*, std::size_t>> split_frames(const std::uint8_t* data,
                                                                      std::size_t size) {
  std::vector<std::pair<const std::uint8_t*, std::size_t>> frames;
  std::size_t start = 0;
  for (std::size_t i = 0; i + sizeof kSeparator <= size && frames.size() + 1 < kMaxFrames; ++i) {
    if (std::memcmp(data + i, kSeparator, sizeof kSeparator) == 0) {
      frames.emplace_back(data + start, i - start);
      start = i + sizeof kSeparator;
      i = start - 1;
    }
  }
  frames.emplace_back(data + start, size - start);
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  VEXA_Camera_Preview preview(nullptr);
  preview.is_running = true;
  std::uint32_t sequence = 0;
  for (auto [bytes, length] : split_frames(data, size)) {
    // libuvc hands out a buffer it owns; a private copy lets the sanitizers
    // see any read beyond the frame's bytes.
    std::vector<std::uint8_t> copy(bytes, bytes + length);
    uvc_frame_t frame = scancore_test::stream_frame(copy, sequence++);
    VEXA_Camera_Preview::uvc_preview_frame_callback(&frame, &preview);
  }

  std::vector<char> buffer(size + 16);
  preview.get_preview2buffer(buffer.data(), buffer.size());
  for (;;) {
    unsigned long original = 0;
    unsigned long laser = 0;
    preview.get_catched_size(original, laser);
    if (original == 0 && laser == 0) {
      break;
    }
    std::vector<char> a(original);
    std::vector<char> b(laser);
    preview.get_catched_data(a.data(), b.data());
  }
  return 0;
}
