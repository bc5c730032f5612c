// A frame whose copy cannot be had is dropped and leaves the still-pair
// assembly as it was: a pending original stays pending.
#include "jpeg_fixture.h"
#include "vexa_camera_preview.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An allocation that cannot be served returns null here instead of ending the
// process, as it does without a sanitizer.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}

using scancore_test::frame_bytes;
using scancore_test::make_jpeg;
using scancore_test::stream_frame;

namespace {

// A byte count no allocation can serve; the JPEG header at the start of the
// bytes is complete, so the header reader never looks further.
constexpr std::size_t kUnservable = std::size_t{1} << 44;

struct Frame {
  std::vector<std::uint8_t> bytes;
  uvc_frame_t record{};
};

// Tokens: O original, o original too large to copy, P preview width,
// p preview width too large to copy.
std::unique_ptr<Frame> craft(char token, int index) {
  auto f = std::make_unique<Frame>();
  const std::string tag = "frame " + std::to_string(index);
  const bool original = token == 'O' || token == 'o';
  f->bytes = make_jpeg(original ? 2448 : 1536, 16, static_cast<std::uint8_t>(index * 30), tag);
  f->record = stream_frame(f->bytes, static_cast<std::uint32_t>(index));
  if (token == 'o' || token == 'p') {
    f->record.data_bytes = kUnservable;
  }
  return f;
}

}  // namespace

TEST(StillCopyFailure, AssemblyStaysAsItWas) {
  struct Case {
    const char* name;
    const char* frames;
    std::vector<std::pair<int, int>> pairs;  // (original, laser) by frame index
    int pending;                             // pending original, -1 none
  };
  const std::vector<Case> cases = {
      {"an original that cannot be copied keeps the pending one", "OoP", {{0, 2}}, -1},
      {"a laser image that cannot be copied keeps the original pending", "Op", {}, 0},
      {"the next preview width then completes the pair", "OpP", {{0, 2}}, -1},
      {"nothing pending, nothing copied", "o", {}, -1},
      {"nothing pending after a failed copy: preview only", "oP", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Frame>> frames;
    for (int i = 0; c.frames[i] != '\0'; ++i) {
      frames.push_back(craft(c.frames[i], i));
    }
    VEXA_Camera_Preview preview(nullptr);
    preview.is_running = true;
    testing::internal::CaptureStderr();
    for (auto& f : frames) {
      VEXA_Camera_Preview::uvc_preview_frame_callback(&f->record, &preview);
    }
    testing::internal::GetCapturedStderr();

    ASSERT_EQ(preview.m_vframe_still_pair.size(), c.pairs.size());
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
      EXPECT_EQ(frame_bytes(preview.m_vframe_still_pair[i].first), frames[c.pairs[i].first]->bytes);
      EXPECT_EQ(frame_bytes(preview.m_vframe_still_pair[i].second), frames[c.pairs[i].second]->bytes);
    }
    if (c.pending < 0) {
      EXPECT_EQ(preview.m_pairHV_frame.first, nullptr);
    } else {
      ASSERT_NE(preview.m_pairHV_frame.first, nullptr);
      EXPECT_EQ(frame_bytes(preview.m_pairHV_frame.first), frames[c.pending]->bytes);
    }
    EXPECT_EQ(preview.m_pairHV_frame.second, nullptr);
  }
}
