// Streams that libuvc 0.0.6 leaves stuck for good (a stream whose transfers
// could not be resubmitted after the scanner went cannot be stopped) keep
// their threads; past a few, opencam refuses instead of letting every further
// one pile up.

#include "cls_decl_export.h"
#include "stream_fixture.h"
#include "vexa_handle_closer.h"

#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>

using namespace std::chrono_literals;
using scancore_test::finishes_within;
using scancore_test::kHangBound;
using scancore_test::OpenScanner;
using scancore_test::wait_until;

namespace {

std::size_t threads() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace

TEST(StuckStreams, OpencamRefusesOnceTheLimitIsReached) {
  scansim::Scanner scanner;
  scanner.plug();
  OpenScanner host(scanner, false);
  const std::size_t threads_before = threads();
  int refused = 0;
  // A mid-frame unplug leaves the stream stuck in libuvc 0.0.6 nearly every
  // time; a few more rounds than the limit are enough.
  for (int round = 0; round < 4 * VEXA_MAX_STUCK_STREAMS && refused == 0; ++round) {
    SCOPED_TRACE(round);
    if (!scanner.plugged()) scanner.replug();
    int opened = 1;
    finishes_within(kHangBound, "opencam", [&] { opened = host.open(); });
    if (opened == UVC_ERROR_NO_MEM) {
      refused = opened;
      break;
    }
    ASSERT_EQ(opened, 0);
    ASSERT_TRUE(wait_until([&] { return host.frame().result == 0; }, kHangBound));
    scanner.faults().unplug_mid_frame();
    ASSERT_TRUE(wait_until([&] { return !scanner.plugged(); }, kHangBound)) << "the fault never fired";
    finishes_within(kHangBound, "freedevice", [] { freedevice(); });
  }
  ASSERT_EQ(refused, UVC_ERROR_NO_MEM) << "opencam never refused; streams stuck: " << vexa_stuck_streams();
  EXPECT_EQ(vexa_stuck_streams(), VEXA_MAX_STUCK_STREAMS);

  // Refusing holds nothing more: the threads stay those of the stuck streams
  // (libuvc's frame thread, the stop left waiting and what is waiting for
  // it: at most three each), however often the host tries again.
  const std::size_t threads_refused = threads();
  EXPECT_LE(threads_refused, threads_before + 3 * VEXA_MAX_STUCK_STREAMS + 2);
  for (int again = 0; again < 3; ++again) {
    scanner.replug();
    int opened = 1;
    finishes_within(kHangBound, "opencam", [&] { opened = host.open(); });
    EXPECT_EQ(opened, UVC_ERROR_NO_MEM);
    EXPECT_EQ(host.frame().result, -1);
    freedevice();
  }
  EXPECT_EQ(threads(), threads_refused);
}
