// The frame observer's lifetime: replacing or removing it returns only once
// no call of it is running, so a test may destroy what it refers to right
// after; an observer may replace itself from inside its call.

#include "uvc_client.h"

#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using scansim::Scanner;
using scansim::SentFrame;
using scansim::test::Camera;
using scansim::test::Stream;

namespace {

// An observer call the test holds inside until it lets it go.
struct HeldCall {
  std::mutex m;
  std::condition_variable cv;
  bool hold = true, inside = false, release = false;
  std::atomic<int> calls{0};

  void operator()(const SentFrame&) {
    ++calls;
    std::unique_lock l(m);
    if (!hold) return;
    hold = false;
    inside = true;
    cv.notify_all();
    cv.wait_for(l, 60s, [&] { return release; });
    inside = false;
  }
  bool wait_inside() {
    std::unique_lock l(m);
    return cv.wait_for(l, 60s, [&] { return inside; });
  }
  void let_go() {
    {
      std::lock_guard l(m);
      release = true;
    }
    cv.notify_all();
  }
};

}  // namespace

TEST(FrameObserver, RemovalWaitsForTheCallUnderWay) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced by another observer" : "removed");
    auto held = std::make_unique<HeldCall>();
    Scanner scanner;
    scanner.on_frame([h = held.get()](const SentFrame& f) { (*h)(f); });
    scanner.plug();
    Camera cam = Camera::open(0x04fc, 0x1101);
    Stream s(cam);
    ASSERT_EQ(s.started, 0);
    ASSERT_TRUE(held->wait_inside());

    std::atomic<bool> returned{false};
    std::atomic<int> new_calls{0};
    std::thread remover([&] {
      if (replace) {
        scanner.on_frame([&](const SentFrame&) { ++new_calls; });
      } else {
        scanner.on_frame(nullptr);
      }
      returned = true;
    });
    // While the call is held, the removal must not return (a window only a
    // wrong answer falls into; a slow machine just makes it pass later).
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(returned) << "on_frame returned while the observer was still being called";
    const int calls_before = held->calls;
    held->let_go();
    remover.join();
    EXPECT_TRUE(returned);
    // From here on the old observer is never called again: destroy what it uses.
    held.reset();
    const std::uint64_t sent = scanner.record().frames_sent;
    ASSERT_TRUE(scanner.wait_frames(sent + 3, 60s));
    if (replace) {
      EXPECT_GE(new_calls.load(), 2);
    }
    EXPECT_EQ(calls_before, 1);
    s.stop();
    scanner.on_frame(nullptr);
  }
}

// An observer that takes itself off from inside its call does not wait for
// itself.
TEST(FrameObserver, ObserverRemovesItself) {
  Scanner scanner;
  std::atomic<int> calls{0};
  scanner.on_frame([&](const SentFrame&) {
    ++calls;
    scanner.on_frame(nullptr);
  });
  scanner.plug();
  Camera cam = Camera::open(0x04fc, 0x1101);
  Stream s(cam);
  ASSERT_EQ(s.started, 0);
  ASSERT_TRUE(scanner.wait_frames(4, 60s));
  EXPECT_EQ(calls.load(), 1);
  s.stop();
}
