// The preview stream, captures and unplugging, against the virtual scanner
// through the real libusb and libuvc.
#include "cls_decl_export.h"
#include "jpeg_fixture.h"
#include "stream_fixture.h"
#include "vexa_camera_preview.h"

#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using scancore_test::ByteVector;
using scancore_test::count_of;
using scancore_test::counter_of;
using scancore_test::finishes_within;
using scancore_test::FrameLog;
using scancore_test::HostFrame;
using scancore_test::is_laser_image_of;
using scancore_test::jpeg_width;
using scancore_test::LibuvcHandle;
using scancore_test::OpenedScanner;
using scancore_test::OpenScanner;
using scancore_test::wait_until;

namespace {

scansim::Config slow_scanner(int fps = 5) {
  scansim::Config cfg;
  cfg.fps = fps;
  cfg.laser_size = 300;
  return cfg;
}


HostFrame fetch(VEXA_Camera_Preview& preview, std::size_t length) {
  HostFrame f;
  f.buffer.assign(length, 0xAA);
  f.result = preview.get_preview2buffer(reinterpret_cast<char*>(f.buffer.data()), length);
  if (f.result == 0) {
    f.counter = counter_of(f.buffer);
  }
  return f;
}

}  // namespace

// ---------------------------------------------------------------------------
// The preview object on a handle opened with libuvc

TEST(PreviewStream, GetframeFollowsTheStreamFromStartToStop) {
  scansim::Scanner scanner(slow_scanner());
  FrameLog sent(scanner);
  scanner.plug();
  LibuvcHandle uvc(scanner.config().vid, scanner.config().pid);
  ASSERT_TRUE(uvc.ok());

  VEXA_Camera_Preview preview(uvc.handle());
  EXPECT_EQ(preview.set_preview_width_height_fps_mode_bandwidth(1536, 1152, 20, 30, 1, 10.0f), 0);
  EXPECT_EQ(fetch(preview, 1 << 20).result, -1) << "before start_preview";

  testing::internal::CaptureStderr();
  EXPECT_EQ(preview.start_preview(), 0);
  EXPECT_EQ(fetch(preview, 1 << 20).result, -2) << "negotiating, no frame yet";
  EXPECT_EQ(preview.start_preview(), 0) << "a second start starts nothing";
  preview.wait_stream_thread();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "| pthread_create\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "| do_preview\n"), 1u) << log;
  // Starting the stream drops what arrived before it was started; wait again.
  ASSERT_TRUE(wait_until([&] { return fetch(preview, 1 << 20).result == 0; }, 60s));

  // Each round takes a fresh frame and checks it against what the scanner
  // sent; a round that a newer frame overtook is repeated.
  bool checked = false;
  for (int round = 0; round < 5 && !checked; ++round) {
    HostFrame big = fetch(preview, 1 << 20);
    ASSERT_EQ(big.result, 0);
    ASSERT_TRUE(big.counter.has_value()) << "every scanner frame carries its counter";
    const ByteVector jpeg = sent.bytes_of(*big.counter);
    ASSERT_FALSE(jpeg.empty());
    const std::size_t n = jpeg.size();

    HostFrame exact = fetch(preview, n);
    HostFrame shorter = fetch(preview, n - 1);
    HostFrame again = fetch(preview, n);
    HostFrame big_again = fetch(preview, 1 << 20);
    if (exact.counter != big.counter || again.counter != big.counter ||
        big_again.counter != big.counter) {
      continue;  // a new frame arrived in between
    }
    EXPECT_EQ(ByteVector(big.buffer.begin(), big.buffer.begin() + static_cast<long>(n)), jpeg);
    EXPECT_EQ(jpeg_width(jpeg), 1536);
    EXPECT_TRUE(std::all_of(big.buffer.begin() + static_cast<long>(n), big.buffer.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << "bytes after the JPEG are zero";
    EXPECT_EQ(exact.result, 0);
    EXPECT_EQ(exact.buffer, jpeg) << "a buffer of exactly data_bytes";
    EXPECT_EQ(shorter.result, -3);
    EXPECT_EQ(std::count(shorter.buffer.begin(), shorter.buffer.end(), 0xAA),
              static_cast<long>(n - 1))
        << "-3 writes nothing";
    EXPECT_EQ(again.buffer, jpeg) << "the frame stays held after -3";
    EXPECT_EQ(big_again.buffer, big.buffer) << "no new frame: identical bytes";
    checked = true;
  }
  EXPECT_TRUE(checked) << "frames kept overtaking the checks";

  EXPECT_TRUE(preview.close_device_handle());
  uvc.forget_handle();
  EXPECT_EQ(preview.stop_preview(), 0);
  EXPECT_EQ(fetch(preview, 1 << 20).result, -1) << "after stop_preview";
  EXPECT_EQ(preview.m_pLastFrame, nullptr);
}

TEST(PreviewStream, NegotiationFailureKeepsTheHostWaiting) {
  scansim::Scanner scanner(slow_scanner());
  scanner.plug();
  LibuvcHandle uvc(scanner.config().vid, scanner.config().pid);
  ASSERT_TRUE(uvc.ok());
  VEXA_Camera_Preview preview(uvc.handle());

  testing::internal::CaptureStderr();
  const int trial = preview.set_preview_width_height_fps_mode_bandwidth(1280, 720, 20, 30, 1, 10.0f);
  EXPECT_EQ(preview.start_preview(), 0);
  preview.wait_stream_thread();
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(trial, UVC_ERROR_INVALID_MODE);
  EXPECT_EQ(preview.request_width, 1280);
  EXPECT_EQ(preview.request_height, 720);
  EXPECT_EQ(preview.request_max_fps, 30);
  EXPECT_NE(log.find("uvc_get_stream_ctrl_format_size"), std::string::npos) << log;
  EXPECT_NE(log.find("| ERROR   | vexa_camera_preview.cpp | preview_stream_thread:"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("| could not negotiate with camera, uvc error code:-51\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("do_preview"), std::string::npos) << "no stream was started";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(fetch(preview, 1 << 20).result, -2);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(scanner.record().frames_sent, 0u);
  EXPECT_TRUE(preview.close_device_handle());
  uvc.forget_handle();
  preview.stop_preview();
  EXPECT_EQ(fetch(preview, 1 << 20).result, -1);
}

TEST(PreviewStream, FrameDescriptorLookupFollowsTheControlsIndices) {
  scansim::Scanner scanner(slow_scanner());
  scanner.plug();
  LibuvcHandle uvc(scanner.config().vid, scanner.config().pid);
  ASSERT_TRUE(uvc.ok());
  uvc_stream_ctrl_t ctrl{};
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(uvc.handle(), &ctrl, UVC_FRAME_FORMAT_MJPEG, 1536,
                                            1152, 0),
            UVC_SUCCESS);

  struct Case {
    const char* name;
    int format_index_delta;
    int frame_index;  // -1: as negotiated
    uvc_error_t result;
    int width, height;
  };
  const Case cases[] = {
      {"negotiated preview", 0, -1, UVC_SUCCESS, 1536, 1152},
      {"the still frame of the same format", 0, 2, UVC_SUCCESS, scanner.config().still_width,
       scanner.config().still_height},
      {"no such frame", 0, 9, UVC_ERROR_INVALID_PARAM, 0, 0},
      {"no such format", 5, -1, UVC_ERROR_INVALID_PARAM, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uvc_stream_ctrl_t probe = ctrl;
    probe.bFormatIndex = static_cast<uint8_t>(ctrl.bFormatIndex + c.format_index_delta);
    if (c.frame_index >= 0) {
      probe.bFrameIndex = static_cast<uint8_t>(c.frame_index);
    }
    uvc_frame_desc_t* desc = reinterpret_cast<uvc_frame_desc_t*>(&probe);  // must be overwritten
    EXPECT_EQ(uvc_get_frame_desc(uvc.handle(), &probe, &desc), c.result);
    if (c.result == UVC_SUCCESS) {
      ASSERT_NE(desc, nullptr);
      EXPECT_EQ(desc->bFrameIndex, probe.bFrameIndex);
      EXPECT_EQ(desc->parent->bFormatIndex, probe.bFormatIndex);
      EXPECT_EQ(desc->wWidth, c.width);
      EXPECT_EQ(desc->wHeight, c.height);
    } else {
      EXPECT_EQ(desc, nullptr);
    }
  }
}

// ---------------------------------------------------------------------------
// Captures through the exported entry points

// One capture on a scanner with the given firmware: one pair, byte-exact, and
// `confirmations` file-validate commands with success.
void capture_one_pair(const char* firmware, std::size_t confirmations) {
  {
    scansim::Config cfg = slow_scanner();
    cfg.firmware = firmware;
    scansim::Scanner scanner(cfg);
    FrameLog sent(scanner);
    scanner.plug();
    OpenScanner host(scanner);
    ASSERT_EQ(host.open_result(), 0);
    ASSERT_TRUE(wait_until([&] { return host.frame().result == 0; }, 60s));

    // An empty queue leaves the host's values and buffers alone.
    unsigned long src = 77;
    unsigned long laser = 88;
    getstillsize(src, laser);
    EXPECT_EQ(src, 77u);
    EXPECT_EQ(laser, 88u);
    ByteVector a(16, 0xA1);
    ByteVector b(16, 0xB2);
    getstilldata(reinterpret_cast<char*>(a.data()), reinterpret_cast<char*>(b.data()));
    EXPECT_EQ(a, ByteVector(16, 0xA1));
    EXPECT_EQ(b, ByteVector(16, 0xB2));

    // A still that libuvc skipped (its callback thread slowed down by a
    // sanitizer on a loaded machine) is taken again; the record then holds
    // only the capture whose pair arrived.
    std::size_t attempts = 0;
    src = laser = 0;
    while (src == 0 && attempts < 3) {
      ++attempts;
      scanner.clear_record();
      EXPECT_EQ(capture(), 0);
      wait_until([&] { getstillsize(src, laser); return src != 0; }, 20s);
    }
    ASSERT_NE(src, 0u) << "no pair after " << attempts << " captures";
    const HostFrame latest = host.frame();  // right after the pair was queued
    ByteVector original(src, 0xEE);
    ByteVector laser_image(laser, 0xEE);
    getstilldata(reinterpret_cast<char*>(original.data()),
                 reinterpret_cast<char*>(laser_image.data()));

    const auto stills = sent.of_kind("original");
    ASSERT_EQ(stills.size(), attempts);
    EXPECT_EQ(original, stills.back().jpeg) << "the original, byte for byte";
    EXPECT_EQ(jpeg_width(original), cfg.still_width);
    EXPECT_TRUE(is_laser_image_of(sent, stills.back().counter, laser_image));
    if (latest.counter == counter_of(laser_image)) {
      EXPECT_EQ(ByteVector(latest.buffer.begin(), latest.buffer.begin() + static_cast<long>(laser)),
                laser_image)
          << "the laser image is also the latest preview frame";
    }

    // The queue is empty again.
    src = laser = 5;
    getstillsize(src, laser);
    EXPECT_EQ(src, 5u);

    // Let a confirmation sent on the callback thread land in the record.
    wait_until([&] { return scanner.record().confirmations.size() >= confirmations; }, 60s);
    std::this_thread::sleep_for(100ms);
    const auto record = scanner.record();
    EXPECT_EQ(record.confirmations.size(), confirmations);
    for (const auto& conf : record.confirmations) {
      EXPECT_TRUE(conf.success);
    }
  }
}

// The process-wide USB device list belongs to the first scanner a process
// plugs, so every test that opens through opencam runs in a process of its own
// (see CMakeLists.txt).
TEST(Capture, NormalScannerGivesOnePairAndOneConfirmation) { capture_one_pair("1.0.7", 1); }
TEST(Capture, HvScannerGivesOnePairAndNoConfirmation) { capture_one_pair("1HV.0.7", 0); }

TEST(Capture, TwoCapturesGiveTwoPairsInOrder) {
  OpenedScanner s(slow_scanner(10));
  ASSERT_EQ(s.host.open_result(), 0);
  ASSERT_TRUE(s.frames_flow());
  FrameLog& sent = s.sent;

  // The second capture follows once the first pair is queued (a slow
  // callback thread would otherwise see libuvc drop frames). A capture whose
  // still libuvc skipped all the same (a sanitizer on a loaded machine) is
  // taken again; the pair that arrives is then that of the newest original.
  auto originals_sent = [&] { return sent.of_kind("original").size(); };
  auto fetch_pair = [&](std::size_t index) {
    const auto stills = sent.of_kind("original");
    ASSERT_LT(index, stills.size());
    unsigned long src = 0;
    unsigned long laser = 0;
    getstillsize(src, laser);
    ASSERT_EQ(src, stills[index].jpeg.size());
    ByteVector original(src);
    ByteVector laser_image(laser);
    getstilldata(reinterpret_cast<char*>(original.data()),
                 reinterpret_cast<char*>(laser_image.data()));
    EXPECT_EQ(original, stills[index].jpeg);
    EXPECT_TRUE(is_laser_image_of(sent, stills[index].counter, laser_image));
  };
  auto pair_queued = [&](std::chrono::seconds limit) {
    return wait_until([&] {
      unsigned long src = 0;
      unsigned long laser = 0;
      getstillsize(src, laser);
      return src != 0;
    }, limit);
  };

  bool first = false;
  for (int attempt = 0; attempt < 3 && !first; ++attempt) {
    EXPECT_EQ(capture(), 0);
    first = pair_queued(20s);
  }
  ASSERT_TRUE(first) << "no first pair";
  const std::size_t first_index = originals_sent() - 1;

  // The second capture while the first pair waits in the queue.
  std::size_t before = originals_sent();
  EXPECT_EQ(capture(), 0);
  ASSERT_TRUE(wait_until([&] { return originals_sent() > before; }, 60s));
  {
    SCOPED_TRACE("first pair");
    fetch_pair(first_index);
  }
  bool second = pair_queued(20s);
  for (int attempt = 1; attempt < 3 && !second; ++attempt) {
    before = originals_sent();
    EXPECT_EQ(capture(), 0);
    ASSERT_TRUE(wait_until([&] { return originals_sent() > before; }, 60s));
    second = pair_queued(20s);
  }
  ASSERT_TRUE(second) << "no second pair";
  {
    SCOPED_TRACE("second pair");
    fetch_pair(originals_sent() - 1);
  }
  unsigned long src = 3;
  unsigned long laser = 4;
  getstillsize(src, laser);
  EXPECT_EQ(src, 3u) << "no third pair";
}

// ---------------------------------------------------------------------------
// Host calls while frames and captures arrive (run under ThreadSanitizer too)

TEST(StreamThreads, HostPollsWhileFramesAndCapturesArrive) {
  OpenedScanner s(slow_scanner(30));
  ASSERT_EQ(s.host.open_result(), 0);
  const scansim::Scanner& scanner = s.scanner;
  const FrameLog& sent = s.sent;
  const OpenScanner& host = s.host;

  // Captures keep coming while the host polls; a capture whose original
  // libuvc skipped (a callback thread slowed down by a sanitizer) is repeated.
  constexpr int kPairs = 3;
  std::atomic<int> pairs{0};
  std::atomic<bool> stop{false};
  std::thread trigger([&] {
    for (int attempt = 0; attempt < 3 * kPairs && pairs < kPairs && !stop; ++attempt) {
      const int before = pairs;
      capture();
      wait_until([&] { return pairs > before || stop; }, 3s);
      std::this_thread::sleep_for(100ms);
    }
  });
  int frames = 0;
  int damaged = 0;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (pairs < kPairs && std::chrono::steady_clock::now() < until) {
    HostFrame f = host.frame();
    if (f.result == 0) {
      ++frames;
      const ByteVector jpeg = f.counter ? sent.bytes_of(*f.counter) : ByteVector{};
      if (jpeg.empty() || !std::equal(jpeg.begin(), jpeg.end(), f.buffer.begin())) {
        ++damaged;
      }
    }
    unsigned long src = 0;
    unsigned long laser = 0;
    getstillsize(src, laser);
    if (src != 0) {
      ByteVector original(src);
      ByteVector laser_image(laser);
      getstilldata(reinterpret_cast<char*>(original.data()),
                   reinterpret_cast<char*>(laser_image.data()));
      EXPECT_EQ(jpeg_width(original), scanner.config().still_width);
      EXPECT_EQ(jpeg_width(laser_image), 1536);
      ++pairs;
    }
    std::this_thread::sleep_for(5ms);
  }
  stop = true;
  trigger.join();
  EXPECT_EQ(pairs.load(), kPairs);
  EXPECT_GT(frames, 0);
  EXPECT_EQ(damaged, 0) << "frames that differ from what the scanner sent";
}

TEST(StreamThreads, ClosingWhileTheStreamThreadStartsIsSafe) {
  scansim::Scanner scanner(slow_scanner(30));
  scanner.plug();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    OpenScanner host(scanner);
    ASSERT_EQ(host.open_result(), 0);
    // freedevice follows at once, while the stream thread negotiates.
  }
  OpenScanner host(scanner);
  ASSERT_EQ(host.open_result(), 0);
  EXPECT_TRUE(wait_until([&] { return host.frame().result == 0; }, 60s));
}
