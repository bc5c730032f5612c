// Still pairs as they arrive over the wire from the virtual scanner, through
// the real libusb and libuvc: what the host gets, what the library writes
// about it, and what the scanner is told.
#include "cls_decl_export.h"
#include "jpeg_fixture.h"
#include "stream_fixture.h"

#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using scancore_test::ByteVector;
using scancore_test::count_of;
using scancore_test::finishes_within;
using scancore_test::is_laser_image_of;
using scancore_test::jpeg_width;
using scancore_test::kHangBound;
using scancore_test::OpenedScanner;
using scancore_test::wait_until;

namespace {

// The diagnostic line of the preview source with this message, without its
// time stamp and source line number; empty when there is none.
std::string line_with(const std::string& log, const std::string& message) {
  const auto at = log.find("| " + message + "\n");
  if (at == std::string::npos) {
    return {};
  }
  const auto start = log.rfind('\n', at);
  return log.substr(start == std::string::npos ? 0 : start + 1, at + message.size() + 3 - (start + 1));
}

struct WireCase {
  const char* name;
  const char* original_kind;  // how the scanner's frame log names the original
  int original_width;
  std::function<void(scansim::Scanner&, const scancore_test::FrameLog&)> trigger;
};

// A scanner at a modest frame rate with a small laser file.
scansim::Config paced_scanner(int fps) {
  scansim::Config cfg;
  cfg.fps = fps;
  cfg.laser_size = 300;
  return cfg;
}

}  // namespace

// One opened scanner for all cases: the process keeps the USB device list of
// the first scanner it plugs.
TEST(WirePairs, EachFrameOfAnotherWidthBecomesAPairWithTheNextPreviewFrame) {
  const scansim::Config cfg = paced_scanner(5);
  OpenedScanner s(cfg);
  ASSERT_EQ(s.host.open_result(), 0);
  ASSERT_TRUE(s.frames_flow());

  const std::vector<WireCase> cases = {
      {"capture", "original", cfg.still_width,
       [](scansim::Scanner&, const scancore_test::FrameLog&) { EXPECT_EQ(capture(), 0); }},
      // No capture at all: a frame of another width is an original all the
      // same, and a frame whose header cannot be read, sent between it and the
      // next preview frame, leaves it pending.
      {"odd width, then an unreadable frame", "odd-width", 1024,
       [](scansim::Scanner& scanner, const scancore_test::FrameLog& sent) {
         const std::size_t before = sent.of_kind("odd-width").size();
         scanner.faults().odd_width_next_frame();
         ASSERT_TRUE(wait_until([&] { return sent.of_kind("odd-width").size() > before; }, 60s));
         scanner.faults().corrupt_next_frame(scansim::Corruption::garbage);
       }},
  };

  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    s.scanner.clear_record();
    const std::size_t originals_before = s.sent.of_kind(c.original_kind).size();
    testing::internal::CaptureStderr();
    c.trigger(s.scanner, s.sent);
    unsigned long src = 0;
    unsigned long laser = 0;
    const bool queued = wait_until([&] { getstillsize(src, laser); return src != 0; }, 60s);
    ByteVector original(src);
    ByteVector laser_image(laser);
    getstilldata(reinterpret_cast<char*>(original.data()),
                 reinterpret_cast<char*>(laser_image.data()));
    // A confirmation sent on the callback thread lands in the record.
    wait_until([&] { return !s.scanner.record().confirmations.empty(); }, 60s);
    std::this_thread::sleep_for(300ms);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(queued) << log;

    const auto stills = s.sent.of_kind(c.original_kind);
    ASSERT_EQ(stills.size(), originals_before + 1);
    EXPECT_EQ(original, stills.back().jpeg) << "the original, byte for byte";
    EXPECT_EQ(jpeg_width(original), c.original_width);
    EXPECT_EQ(jpeg_width(laser_image), 1536);
    EXPECT_TRUE(is_laser_image_of(s.sent, stills.back().counter, laser_image));
    for (const auto& corrupt : s.sent.of_kind("corrupt")) {
      EXPECT_NE(laser_image, corrupt.jpeg) << "an unreadable frame is no laser image";
    }

    // The lines that tell of the pair, level and source as they stand.
    const std::string width_message = "frame nWidth " + std::to_string(c.original_width);
    EXPECT_EQ(count_of(log, "| " + width_message + "\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "frame nWidth"), 1u) << log;
    const std::string width_line = line_with(log, width_message);
    EXPECT_NE(width_line.find(" | INFO    | vexa_camera_preview.cpp | uvc_preview_frame_callback:"),
              std::string::npos)
        << width_line;
    const std::string sizes_message =
        "first is " + std::to_string(src) + ",second is " + std::to_string(laser);
    const std::string sizes_line = line_with(log, sizes_message);
    EXPECT_NE(sizes_line.find(" | INFO    | vexa_camera_preview.cpp | get_catched_size:"),
              std::string::npos)
        << log;

    const auto record = s.scanner.record();
    ASSERT_EQ(record.confirmations.size(), 1u) << "one confirmation per queued pair";
    EXPECT_TRUE(record.confirmations[0].success);

    unsigned long none = 9;
    unsigned long none_laser = 9;
    getstillsize(none, none_laser);
    EXPECT_EQ(none, 9u) << "the queue is empty again";
  }
}

// A host that opens again without freedevice, after the scanner was pulled
// and put back: the open device left behind by the unplug is put aside and
// the new connection streams and captures.
TEST(WireReopen, OpencamWithoutFreedeviceAfterUnplugAndReplug) {
  OpenedScanner s(paced_scanner(10));
  ASSERT_EQ(s.host.open_result(), 0);
  ASSERT_TRUE(s.frames_flow());

  s.scanner.unplug();
  int while_gone = 0;
  finishes_within(kHangBound, "opencam while unplugged", [&] { while_gone = s.host.open(); });
  EXPECT_NE(while_gone, 0) << "no scanner to open";
  bool connected = true;
  finishes_within(kHangBound, "getUSBConnectStatus", [&] { connected = getUSBConnectStatus(); });
  EXPECT_FALSE(connected);

  s.scanner.replug();
  int reopened = 1;
  finishes_within(kHangBound, "opencam after replug", [&] { reopened = s.host.open(); });
  ASSERT_EQ(reopened, 0);
  EXPECT_TRUE(s.frames_flow());
  // A still that libuvc skipped on a loaded machine is taken again.
  unsigned long src = 0;
  unsigned long laser = 0;
  for (int attempt = 0; attempt < 3 && src == 0; ++attempt) {
    EXPECT_EQ(capture(), 0);
    wait_until([&] { getstillsize(src, laser); return src != 0; }, 20s);
  }
  EXPECT_NE(src, 0u) << "no still pair after the replug";
  EXPECT_TRUE(getUSBConnectStatus());
}
