// Unplugging the scanner at every moment of its use: the host is neither
// crashed nor aborted nor hung, what it already has stays intact, queued pairs
// stay fetchable, and after replugging a new opencam works.
#include "cls_decl_export.h"
#include "stream_fixture.h"

#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
using scancore_test::ByteVector;
using scancore_test::finishes_within;
using scancore_test::FrameLog;
using scancore_test::HostFrame;
using scancore_test::jpeg_width;
using scancore_test::kHangBound;
using scancore_test::OpenedScanner;
using scancore_test::OpenScanner;
using scancore_test::wait_until;

namespace {

struct Moment {
  scansim::Scanner& scanner;
  FrameLog& sent;
  OpenScanner& host;
};

struct UnplugCase {
  const char* name;
  // Arms faults before opencam; empty when opencam runs on an intact scanner.
  std::function<void(scansim::Scanner&)> before_open;
  // Runs after opencam and must leave the scanner unplugged.
  std::function<void(Moment&)> unplug;
};

bool frames_flow(OpenScanner& host) {
  return wait_until([&] { return host.frame().result == 0; }, 60s);
}

void wait_unplugged(scansim::Scanner& scanner) {
  ASSERT_TRUE(wait_until([&] { return !scanner.plugged(); }, 60s)) << "the fault never fired";
}

}  // namespace

TEST(Unplug, EveryMomentLeavesTheHostWorkingAndReplugWorks) {
  const std::vector<UnplugCase> cases = {
      {"during opencam, the firmware query",
       [](scansim::Scanner& s) { s.faults().unplug_during_control(scansim::Command::FwVersion); },
       [](Moment&) {}},
      {"during opencam, the image count",
       [](scansim::Scanner& s) { s.faults().unplug_during_control(scansim::Command::image_counts); },
       [](Moment&) {}},
      {"during the laser download",
       [](scansim::Scanner& s) { s.faults().unplug_during_laser(1); },
       [](Moment&) {}},
      {"mid-stream", nullptr,
       [](Moment& m) {
         ASSERT_TRUE(frames_flow(m.host));
         m.scanner.unplug();
       }},
      {"with a frame half sent (its transfers' resubmission fails)", nullptr,
       [](Moment& m) {
         ASSERT_TRUE(frames_flow(m.host));
         m.scanner.faults().unplug_mid_frame();
         wait_unplugged(m.scanner);
       }},
      {"while the take-photo command is in flight", nullptr,
       [](Moment& m) {
         ASSERT_TRUE(frames_flow(m.host));
         m.scanner.faults().unplug_during_control(scansim::Command::take_photo);
         finishes_within(kHangBound, "capture", [] { capture(); });
         wait_unplugged(m.scanner);
       }},
  };

  // One scanner for every case: the process keeps the USB device list of the
  // first scanner it plugs.
  scansim::Config cfg;
  cfg.laser_size = 9000;
  scansim::Scanner scanner(cfg);
  FrameLog sent(scanner);
  scanner.plug();
  for (const UnplugCase& c : cases) {
    SCOPED_TRACE(c.name);
    scanner.faults().clear();
    if (!scanner.plugged()) {
      scanner.plug();
    }
    OpenScanner host(scanner, false);  // a fresh laser-file path: the download runs again
    if (c.before_open) {
      c.before_open(scanner);
      finishes_within(kHangBound, "opencam", [&] { host.open(); });
      wait_unplugged(scanner);
    } else {
      ASSERT_EQ(host.open(), 0);
    }
    Moment m{scanner, sent, host};
    c.unplug(m);
    ASSERT_FALSE(scanner.plugged());

    // Every entry point answers, with a failure or its safe result.
    HostFrame f;
    finishes_within(kHangBound, "getframe", [&] { f = host.frame(); });
    if (f.result == 0) {
      ASSERT_TRUE(f.counter.has_value());
      const ByteVector jpeg = sent.bytes_of(*f.counter);
      EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), f.buffer.begin()))
          << "the frame kept from before the unplug is intact";
    }
    unsigned long src = 11;
    unsigned long laser = 22;
    finishes_within(kHangBound, "getstillsize", [&] { getstillsize(src, laser); });
    EXPECT_EQ(src, 11u);
    finishes_within(kHangBound, "capture", [] { capture(); });
    bool connected = true;
    finishes_within(kHangBound, "getUSBConnectStatus", [&] { connected = getUSBConnectStatus(); });
    // The bus scan sees the removal once libusb has processed it.
    if (connected) {
      EXPECT_TRUE(wait_until([] { return !getUSBConnectStatus(); }, 60s));
    }
    finishes_within(kHangBound, "freedevice", [] { freedevice(); });

    // Back again.
    scanner.faults().clear();
    scanner.replug();
    int reopened = 1;
    finishes_within(kHangBound, "opencam after replug", [&] { reopened = host.open(); });
    EXPECT_EQ(reopened, 0);
    EXPECT_TRUE(frames_flow(host)) << "preview after replug";
    EXPECT_TRUE(getUSBConnectStatus());
    freedevice();
  }
}

TEST(Unplug, BetweenOriginalAndLaserImageQueuedPairsStayFetchable) {
  OpenedScanner s;
  ASSERT_EQ(s.host.open_result(), 0);
  ASSERT_TRUE(s.frames_flow());
  scansim::Scanner& scanner = s.scanner;
  const FrameLog& sent = s.sent;

  // A first pair, left in the queue (a still that libuvc skipped under a
  // loaded sanitizer run is taken again).
  unsigned long src = 0;
  unsigned long laser = 0;
  std::size_t attempts = 0;
  while (src == 0 && attempts < 3) {
    ++attempts;
    capture();
    wait_until([&] { getstillsize(src, laser); return src != 0; }, 20s);
  }
  ASSERT_NE(src, 0u);
  const auto first_originals = sent.of_kind("original");
  ASSERT_EQ(first_originals.size(), attempts);
  const std::vector<scansim::SentFrame> originals{first_originals.back()};

  // The second capture's original arrives, then the scanner is gone.
  scanner.faults().unplug_during_still();
  capture();
  wait_unplugged(scanner);
  ASSERT_TRUE(wait_until([&] { return sent.of_kind("original").size() == attempts + 1; }, 60s));

  unsigned long src2 = 0;
  unsigned long laser2 = 0;
  finishes_within(kHangBound, "getstillsize", [&] { getstillsize(src2, laser2); });
  EXPECT_EQ(src2, src) << "still the first pair";
  ByteVector original(src);
  ByteVector laser_image(laser);
  finishes_within(kHangBound, "getstilldata", [&] {
    getstilldata(reinterpret_cast<char*>(original.data()), reinterpret_cast<char*>(laser_image.data()));
  });
  EXPECT_EQ(original, originals[0].jpeg);
  EXPECT_TRUE(scancore_test::is_laser_image_of(sent, originals[0].counter, laser_image));

  unsigned long src3 = 9;
  unsigned long laser3 = 9;
  getstillsize(src3, laser3);
  EXPECT_EQ(src3, 9u) << "the original without its laser image is no pair";
  finishes_within(kHangBound, "freedevice", [] { freedevice(); });
}

TEST(Unplug, WhileTheHostCopiesFramesNothingHandedOverIsDamaged) {
  OpenedScanner s;
  ASSERT_EQ(s.host.open_result(), 0);
  ASSERT_TRUE(s.frames_flow());
  scansim::Scanner& scanner = s.scanner;
  const FrameLog& sent = s.sent;
  const OpenScanner& host = s.host;

  std::atomic<bool> stop{false};
  std::atomic<int> copies{0};
  std::atomic<int> damaged{0};
  std::thread poller([&] {
    while (!stop) {
      HostFrame f = host.frame();
      if (f.result == 0) {
        const ByteVector jpeg = f.counter ? sent.bytes_of(*f.counter) : ByteVector{};
        if (jpeg.empty() || !std::equal(jpeg.begin(), jpeg.end(), f.buffer.begin())) {
          ++damaged;
        }
        ++copies;
      }
    }
  });
  scanner.faults().unplug_after_frames(5);
  wait_unplugged(scanner);
  std::this_thread::sleep_for(200ms);
  stop = true;
  poller.join();
  EXPECT_GT(copies.load(), 0);
  EXPECT_EQ(damaged.load(), 0);
  finishes_within(kHangBound, "freedevice", [] { freedevice(); });
  EXPECT_TRUE(wait_until([] { return !getUSBConnectStatus(); }, 60s));
}
