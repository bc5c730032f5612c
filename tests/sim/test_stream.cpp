// Streaming through libuvc: negotiation, frames, stills.
#include "jpeg_check.h"
#include "uvc_client.h"

#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace scansim {
namespace {

using namespace std::chrono_literals;
using test::Camera;
using test::Got;
using test::inspect_jpeg;
using test::Stream;

std::optional<int> width_of(const Got& g) {
  auto info = inspect_jpeg(g.bytes.data(), g.bytes.size(), false);
  return info ? std::optional(info->width) : std::nullopt;
}

TEST(Negotiation, ProbeCommitGivesMjpegAtEachRate) {
  Scanner scanner;
  scanner.plug();
  Camera cam = Camera::open(0x04fc, 0x1101);
  const struct {
    int w, h, fps;
    int result;
    std::uint32_t interval;
    int frame;
  } cases[] = {
      {1536, 1152, 0, 0, 333333, 1}, {1536, 1152, 30, 0, 333333, 1}, {1536, 1152, 20, 0, 500000, 1},
      {1536, 1152, 15, 0, 666666, 1}, {3264, 2448, 0, 0, 333333, 2},  {1280, 720, 0, UVC_ERROR_INVALID_MODE, 0, 0},
      {1536, 1152, 25, UVC_ERROR_INVALID_MODE, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.fps);
    uvc_stream_ctrl_t ctrl{};
    ASSERT_EQ(uvc_get_stream_ctrl_format_size(cam.devh.get(), &ctrl, UVC_FRAME_FORMAT_MJPEG, c.w, c.h, c.fps),
              c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(ctrl.bFormatIndex, 1);
    EXPECT_EQ(ctrl.bFrameIndex, c.frame);
    EXPECT_EQ(ctrl.dwFrameInterval, c.interval);
    EXPECT_GT(ctrl.dwMaxPayloadTransferSize, 1024u);
    EXPECT_EQ(ctrl.dwClockFrequency, 48000000u);
  }
}

// What the device sent, in order: each frame's counter and when it was due.
class SentLog {
 public:
  explicit SentLog(Scanner& scanner) : scanner_(scanner) {
    scanner_.on_frame([this](const SentFrame& f) {
      std::lock_guard l(mu_);
      sent_.push_back({f.counter, f.due});
    });
  }
  ~SentLog() { scanner_.on_frame(nullptr); }
  struct Entry {
    std::uint32_t counter;
    std::chrono::steady_clock::time_point due;
  };
  std::vector<Entry> entries() {
    std::lock_guard l(mu_);
    return sent_;
  }

 private:
  Scanner& scanner_;
  std::mutex mu_;
  std::vector<Entry> sent_;
};

// Ninety frames at 30 fps: the device numbers them without a gap and never
// schedules two closer than the frame interval; the client gets them in order,
// each whole, 1536 wide, byte for byte what the device sent.
TEST(Streaming, FramesInOrderAtTheFrameInterval) {
  Scanner scanner;
  SentLog log(scanner);
  scanner.plug();
  Camera cam = Camera::open(0x04fc, 0x1101);
  Stream s(cam);
  ASSERT_EQ(s.negotiated, 0);
  ASSERT_EQ(s.started, 0);
  ASSERT_TRUE(s.wait_count(90, 120s));
  s.stop();
  const std::vector<Got> frames = s.frames();
  std::optional<std::uint32_t> previous;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(frames[i].counter);
    if (previous) {
      ASSERT_GT(*frames[i].counter, *previous);
    }
    previous = frames[i].counter;
    EXPECT_EQ(frames[i].width, 1536);
    EXPECT_EQ(frames[i].height, 1152);
    auto info = inspect_jpeg(frames[i].bytes.data(), frames[i].bytes.size(), true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 1536);
    EXPECT_EQ(info->height, 1152);
  }
  const auto sent = log.entries();
  ASSERT_GE(sent.size(), frames.size());
  for (std::size_t i = 1; i < sent.size(); ++i) {
    SCOPED_TRACE(sent[i].counter);
    ASSERT_EQ(sent[i].counter, sent[i - 1].counter + 1);
    EXPECT_GE(sent[i].due - sent[i - 1].due, 33333us);
  }
  // What the client got is byte for byte what the device sent.
  const std::vector<SentFrame> kept = scanner.last_frames();
  ASSERT_FALSE(kept.empty());
  for (const SentFrame& f : kept) {
    for (const Got& g : frames)
      if (g.counter == f.counter) {
        EXPECT_EQ(g.bytes, f.jpeg) << f.counter;
      }
  }
}

// Take photo: the next frame the device sends is the original at the still
// size, the frame after it the 1536-wide laser image, both as large as
// pending_file_size says; what the client gets of them is byte for byte what
// was sent (libuvc keeps only the newest frame, so a client slowed down by a
// sanitizer may miss one of them).
TEST(Stills, TakePhotoSendsOriginalThenLaser) {
  for (bool hardware : {false, true}) {
    SCOPED_TRACE(hardware ? "button" : "take photo");
    std::mutex mu;
    std::vector<SentFrame> stills;
    Config cfg;
    cfg.still_width = 2048;
    cfg.still_height = 1536;
    Scanner scanner(cfg);
    scanner.on_frame([&](const SentFrame& f) {
      if (f.kind != "original" && f.kind != "laser") return;
      std::lock_guard l(mu);
      stills.push_back(f);
    });
    scanner.plug();
    Camera cam = Camera::open(0x04fc, 0x1101);
    Stream s(cam);
    ASSERT_EQ(s.started, 0);
    ASSERT_TRUE(s.wait_count(3, 60s));
    if (hardware) {
      scanner.press_button();  // not armed: nothing happens
      ASSERT_TRUE(s.wait_count(8, 60s));
      ASSERT_EQ(cam.set(1, 0x14, test::frame5(0x10, 0x9E, 0x01)), 5);
      scanner.press_button();
    } else {
      ASSERT_EQ(cam.set(1, 0x0A, test::frame5(0x10, 0xA9, 0x00)), 5);
    }
    // Both sent, and the client got a frame after them.
    ASSERT_TRUE(s.wait(60s, [&](const std::vector<Got>& f) {
      std::lock_guard l(mu);
      return stills.size() >= 2 && !f.empty() && f.back().counter && *f.back().counter > stills[1].counter;
    }));
    std::vector<std::uint8_t> sizes;
    ASSERT_EQ(cam.get(1, 0x0B, sizes, 255), 255);
    s.stop();
    scanner.on_frame(nullptr);

    ASSERT_EQ(stills.size(), 2u);
    const SentFrame& original = stills[0];
    const SentFrame& laser = stills[1];
    EXPECT_EQ(original.kind, "original");
    EXPECT_EQ(laser.kind, "laser");
    EXPECT_EQ(laser.counter, original.counter + 1);
    auto o = inspect_jpeg(original.jpeg.data(), original.jpeg.size(), true);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->width, 2048);
    EXPECT_EQ(o->height, 1536);
    auto la = inspect_jpeg(laser.jpeg.data(), laser.jpeg.size(), true);
    ASSERT_TRUE(la);
    EXPECT_EQ(la->width, 1536);
    auto le32 = [&](int at) {
      return static_cast<std::size_t>(sizes[at] | (sizes[at + 1] << 8) | (sizes[at + 2] << 16) | (sizes[at + 3] << 24));
    };
    EXPECT_EQ(le32(0), original.jpeg.size());
    EXPECT_EQ(le32(4), laser.jpeg.size());
    EXPECT_NE(original.jpeg, laser.jpeg);

    std::size_t received = 0;
    for (const Got& g : s.frames()) {
      EXPECT_EQ(g.width, 1536);  // the negotiated size stays
      for (const SentFrame* sent : {&original, &laser})
        if (g.counter == sent->counter) {
          ++received;
          EXPECT_EQ(g.bytes, sent->jpeg) << sent->kind;
        }
      if (width_of(g) == 2048) {
        EXPECT_EQ(g.counter, original.counter);
      }
    }
    EXPECT_GE(received, 1u) << "the client got neither still frame";
    const Record rec = scanner.record();
    EXPECT_EQ(rec.stills_sent, 1u);
    EXPECT_EQ(rec.button_presses, hardware ? 2u : 0u);
  }
}

}  // namespace
}  // namespace scansim

namespace scansim {
namespace {

// The device paces at the negotiated interval unless told a rate: the frames
// it sends are never due closer than that interval.
TEST(Pacing, NegotiatedIntervalOrConfiguredRate) {
  const struct {
    int negotiate, configured;
    std::chrono::microseconds interval;
  } cases[] = {{15, 0, 66666us}, {20, 0, 50000us}, {30, 10, 100000us}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.negotiate << "/" << c.configured);
    Config cfg;
    cfg.fps = c.configured;
    Scanner scanner(cfg);
    SentLog log(scanner);
    scanner.plug();
    Camera cam = Camera::open(0x04fc, 0x1101);
    Stream s(cam, 1536, 1152, c.negotiate);
    ASSERT_EQ(s.started, 0);
    ASSERT_TRUE(s.wait_count(10, 60s));
    s.stop();
    const auto sent = log.entries();
    ASSERT_GE(sent.size(), 10u);
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].due - sent[i - 1].due, c.interval) << sent[i].counter;
  }
}

}  // namespace
}  // namespace scansim
