// Streaming through libuvc: negotiation, frames, stills.
#include "jpeg_check.h"
#include "uvc_client.h"

#include <scansim/scanner.h>

#include <gtest/gtest.h>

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

// Ten seconds at 30 fps: no frame lost or damaged, every frame 1536 wide.
TEST(Streaming, TenSecondsAtThirtyFps) {
  Scanner scanner;
  scanner.plug();
  Camera cam = Camera::open(0x04fc, 0x1101);
  Stream s(cam);
  ASSERT_EQ(s.negotiated, 0);
  ASSERT_EQ(s.started, 0);
  ASSERT_TRUE(s.wait_count(1, 10s));
  std::this_thread::sleep_for(10s);
  s.stop();
  const std::vector<Got> frames = s.frames();
  ASSERT_GE(frames.size(), 285u);   // 300 due; allow for start-up
  const double seconds = std::chrono::duration<double>(frames.back().at - frames.front().at).count();
  const double fps = static_cast<double>(frames.size() - 1) / seconds;
  EXPECT_GT(fps, 28.5);
  EXPECT_LT(fps, 31.5);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(frames[i].counter);
    if (i > 0) {
      ASSERT_EQ(*frames[i].counter, *frames[i - 1].counter + 1);
    }
    EXPECT_EQ(frames[i].width, 1536);
    EXPECT_EQ(frames[i].height, 1152);
    auto info = inspect_jpeg(frames[i].bytes.data(), frames[i].bytes.size(), true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 1536);
    EXPECT_EQ(info->height, 1152);
  }
  // What the client got is byte for byte what the device sent.
  const std::vector<SentFrame> sent = scanner.last_frames();
  ASSERT_FALSE(sent.empty());
  for (const SentFrame& f : sent) {
    for (const Got& g : frames)
      if (g.counter == f.counter) {
        EXPECT_EQ(g.bytes, f.jpeg) << f.counter;
      }
  }
}

// Take photo: the next frame is the original at the still size, the frame
// after it the 1536-wide laser image, both as large as pending_file_size says.
TEST(Stills, TakePhotoSendsOriginalThenLaser) {
  for (bool hardware : {false, true}) {
    SCOPED_TRACE(hardware ? "button" : "take photo");
    Config cfg;
    cfg.still_width = 2048;
    cfg.still_height = 1536;
    Scanner scanner(cfg);
    scanner.plug();
    Camera cam = Camera::open(0x04fc, 0x1101);
    Stream s(cam);
    ASSERT_EQ(s.started, 0);
    ASSERT_TRUE(s.wait_count(3, 5s));
    if (hardware) {
      scanner.press_button();  // not armed: nothing happens
      ASSERT_TRUE(s.wait_count(8, 5s));
      ASSERT_EQ(cam.set(1, 0x14, test::frame5(0x10, 0x9E, 0x01)), 5);
      scanner.press_button();
    } else {
      ASSERT_EQ(cam.set(1, 0x0A, test::frame5(0x10, 0xA9, 0x00)), 5);
    }
    ASSERT_TRUE(s.wait(5s, [](const std::vector<Got>& f) {
      for (std::size_t i = 0; i + 2 < f.size(); ++i)
        if (width_of(f[i]) == 2048) return true;
      return false;
    }));
    std::vector<std::uint8_t> sizes;
    ASSERT_EQ(cam.get(1, 0x0B, sizes, 255), 255);
    s.stop();
    const std::vector<Got> frames = s.frames();
    std::size_t originals = 0;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      if (width_of(frames[i]) != 2048) continue;
      ++originals;
      const Got& original = frames[i];
      const Got& laser = frames[i + 1];
      auto o = inspect_jpeg(original.bytes.data(), original.bytes.size(), true);
      ASSERT_TRUE(o);
      EXPECT_EQ(o->height, 1536);
      EXPECT_EQ(original.width, 1536);  // the negotiated size stays
      EXPECT_EQ(width_of(laser), 1536);
      EXPECT_EQ(*laser.counter, *original.counter + 1);
      auto le32 = [&](int at) {
        return static_cast<std::size_t>(sizes[at] | (sizes[at + 1] << 8) | (sizes[at + 2] << 16) | (sizes[at + 3] << 24));
      };
      EXPECT_EQ(le32(0), original.bytes.size());
      EXPECT_EQ(le32(4), laser.bytes.size());
      EXPECT_NE(original.bytes, laser.bytes);
    }
    EXPECT_EQ(originals, 1u);
    const Record rec = scanner.record();
    EXPECT_EQ(rec.stills_sent, 1u);
    EXPECT_EQ(rec.button_presses, hardware ? 2u : 0u);
  }
}

}  // namespace
}  // namespace scansim

namespace scansim {
namespace {

// The device paces at the negotiated interval unless told a rate.
TEST(Pacing, NegotiatedIntervalOrConfiguredRate) {
  const struct {
    int negotiate, configured;
    double expected;
  } cases[] = {{15, 0, 15.0}, {20, 0, 20.0}, {30, 10, 10.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.negotiate << "/" << c.configured);
    Config cfg;
    cfg.fps = c.configured;
    Scanner scanner(cfg);
    scanner.plug();
    Camera cam = Camera::open(0x04fc, 0x1101);
    Stream s(cam, 1536, 1152, c.negotiate);
    ASSERT_EQ(s.started, 0);
    ASSERT_TRUE(s.wait_count(1, 10s));
    std::this_thread::sleep_for(2s);
    s.stop();
    const std::vector<Got> f = s.frames();
    ASSERT_GE(f.size(), 10u);
    const double fps = static_cast<double>(f.size() - 1) / std::chrono::duration<double>(f.back().at - f.front().at).count();
    EXPECT_NEAR(fps, c.expected, c.expected * 0.1);
  }
}

}  // namespace
}  // namespace scansim
