// Every fault as a libuvc client meets it. Clients that outlive an unplug run
// as a separate program (the same emulation serves them) so that no handle of
// a removed device is closed in the test process.
#include "jpeg_check.h"
#include "observer_off.h"
#include "uvc_client.h"

#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace scansim {
namespace {

using namespace std::chrono_literals;
using test::Camera;
using test::Got;
using test::inspect_jpeg;
using test::Stream;

// The client program, started with this process's emulation environment.
class Client {
 public:
  explicit Client(std::vector<std::string> args) {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(p[1], 1);
      close(p[0]);
      close(p[1]);
      std::vector<char*> argv{const_cast<char*>(CLIENT_BIN)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(CLIENT_BIN, argv.data());
      _exit(127);
    }
    close(p[1]);
    out_ = p[0];
  }
  ~Client() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  /// The next output line, or "timeout".
  std::string line(std::chrono::milliseconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "timeout";
      pollfd pfd{out_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char b[256];
      const ssize_t n = read(out_, b, sizeof b);
      if (n <= 0) return "eof";
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }

  /// Exit status (128+N for signal N), or -1 when it did not end in time.
  int wait(std::chrono::milliseconds limit = 120s) {
    int st = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid_, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
};

TEST(Faults, StallShortReplyAndClear) {
  Scanner scanner;
  scanner.plug();
  Camera cam = Camera::open(0x04fc, 0x1101);
  std::vector<std::uint8_t> out;
  scanner.faults().stall(Command::device_flag, true);
  EXPECT_EQ(cam.get(1, 0x1F, out, 5), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(cam.get(1, 0x0A, out, 4), 4);  // other commands still answer
  scanner.faults().stall(Command::take_photo, true);
  EXPECT_EQ(cam.set(1, 0x0A, test::frame5(0x10, 0xA9, 0x00)), LIBUSB_ERROR_PIPE);
  scanner.faults().stall(Command::device_flag, false);
  EXPECT_EQ(cam.get(1, 0x1F, out, 5), 5);

  scanner.faults().short_reply(Command::pending_file_size, 8);
  EXPECT_EQ(cam.get(1, 0x0B, out, 255), 8);
  scanner.faults().short_reply(Command::image_counts, 0);
  EXPECT_EQ(cam.get(1, 0x0A, out, 4), 0);
  scanner.faults().clear();
  EXPECT_EQ(cam.get(1, 0x0A, out, 4), 4);
  EXPECT_EQ(cam.set(1, 0x0A, test::frame5(0x10, 0xA9, 0x00)), 5);
  const Record rec = scanner.record();
  ASSERT_GE(rec.requests.size(), 5u);
  EXPECT_EQ(rec.requests[0].outcome, "stall");
  EXPECT_EQ(rec.requests[1].outcome, "ok");
}

// Frames damaged on purpose: each reaches the client the way it was damaged.
// The device's own record names the damaged frame's counter.
TEST(Faults, DamagedAndOddFrames) {
  Scanner scanner;
  std::mutex mu;
  std::map<std::uint32_t, std::string> kinds;
  scanner.on_frame([&](const SentFrame& f) {
    std::lock_guard l(mu);
    kinds[f.counter] = f.kind;
  });
  ::test::ObserverOff observer_off(scanner);
  scanner.plug();
  Camera cam = Camera::open(0x04fc, 0x1101);
  Stream s(cam);
  ASSERT_EQ(s.started, 0);
  ASSERT_TRUE(s.wait_count(2, 60s));

  // Arms a fault; returns the counter of the frame it struck and the frames
  // the client got from the one before it to the one after it. A slow client
  // may miss frames (libuvc keeps only the newest): the fault is then armed
  // again, until the client got both neighbours of the struck frame.
  auto strike = [&](const std::function<void()>& arm, const char* kind) {
    std::uint32_t hit = 0;
    std::vector<Got> window;
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::uint32_t newest = 0;
      {
        std::lock_guard l(mu);
        if (!kinds.empty()) newest = kinds.rbegin()->first;
      }
      arm();
      hit = 0;
      for (int i = 0; i < 300 && !hit; ++i) {
        std::this_thread::sleep_for(10ms);
        std::lock_guard l(mu);
        for (auto it = kinds.upper_bound(newest); it != kinds.end(); ++it)
          if (it->second == kind) hit = it->first;
      }
      EXPECT_NE(hit, 0u) << kind;
      EXPECT_TRUE(s.wait(60s, [&](const std::vector<Got>& f) {
        return !f.empty() && f.back().counter && *f.back().counter > hit;
      }));
      window.clear();  // a frame without a readable counter belongs where it arrived
      std::uint32_t last = 0;
      bool before = false, after = false;
      for (const Got& g : s.frames()) {
        if (g.counter) last = *g.counter;
        if (g.counter ? (last + 1 >= hit && last <= hit + 1) : last + 1 == hit) window.push_back(g);
        before |= g.counter == hit - 1;
        after |= g.counter == hit + 1;
      }
      if (before && after) break;
    }
    return std::pair(hit, window);
  };

  auto [t, truncated] = strike([&] { scanner.faults().corrupt_next_frame(Corruption::truncated); }, "corrupt");
  std::size_t broken = 0;
  for (const Got& g : truncated) {
    if (inspect_jpeg(g.bytes.data(), g.bytes.size(), true)) continue;
    ++broken;
    EXPECT_EQ(g.counter, t);  // the comment at the start survived
  }
  EXPECT_EQ(broken, 1u);

  auto [gc, garbage] = strike([&] { scanner.faults().corrupt_next_frame(Corruption::garbage); }, "corrupt");
  std::size_t unreadable = 0;
  for (const Got& g : garbage) unreadable += !g.counter && !inspect_jpeg(g.bytes.data(), g.bytes.size(), false);
  EXPECT_EQ(unreadable, 1u);
  (void)gc;

  auto [z, zero] = strike([&] { scanner.faults().corrupt_next_frame(Corruption::zero_length); }, "corrupt");
  std::vector<std::uint32_t> counters;
  for (const Got& g : zero)
    if (g.counter) counters.push_back(*g.counter);
  EXPECT_EQ(counters, (std::vector<std::uint32_t>{z - 1, z + 1}));  // no frame reaches the client for it

  auto [o, odd] = strike([&] { scanner.faults().odd_width_next_frame(); }, "odd-width");
  std::size_t odd_frames = 0;
  for (const Got& g : odd) {
    auto info = inspect_jpeg(g.bytes.data(), g.bytes.size(), true);
    ASSERT_TRUE(info);
    EXPECT_EQ(g.width, 1536);  // negotiated size unchanged
    if (info->width == 1024) {
      ++odd_frames;
      EXPECT_EQ(g.counter, o);
    }
  }
  EXPECT_EQ(odd_frames, 1u);

  // Slow frames: the device schedules each frame 150 ms later than the
  // cadence, and the frames still reach the client whole and in order.
  scanner.on_frame(nullptr);
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> due;
  scanner.on_frame([&](const SentFrame& f) {
    std::lock_guard l(mu);
    due[f.counter] = f.due;
  });
  ::test::ObserverOff due_observer_off(scanner);
  scanner.faults().slow_frames(150ms);
  const std::size_t from = s.frames().size();
  auto sent_under_fault = [&] {
    std::lock_guard l(mu);
    return due.size() >= 6 ? std::optional(due.rbegin()->first) : std::nullopt;
  };
  std::optional<std::uint32_t> newest;
  for (int i = 0; i < 6000 && !(newest = sent_under_fault()); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(newest) << "the device sent fewer than six frames under the fault";
  EXPECT_TRUE(s.wait(60s, [&](const std::vector<Got>& got) {
    return !got.empty() && got.back().counter && *got.back().counter >= *newest;
  }));
  scanner.faults().slow_frames(0ms);
  scanner.on_frame(nullptr);
  const std::vector<Got> f = s.frames();
  std::uint32_t last = 0;
  for (std::size_t i = from; i < f.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(f[i].counter);
    EXPECT_GT(*f[i].counter, last);
    last = *f[i].counter;
    auto info = inspect_jpeg(f[i].bytes.data(), f[i].bytes.size(), true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 1536);
  }
  std::lock_guard l(mu);
  // The first two may have been scheduled before the fault was armed.
  auto it = std::next(due.begin(), 2);
  for (auto prev = it++; it != due.end(); prev = it++) {
    SCOPED_TRACE(it->first);
    EXPECT_EQ(it->first, prev->first + 1);
    EXPECT_GE(it->second - prev->second, 150ms + 33333us);
  }
}

TEST(Faults, NeverAnsweredRequestEndsWithTheUnplug) {
  Scanner scanner;
  scanner.plug();
  scanner.faults().never_answer(Command::device_flag, true);
  Client c({"pending", "31", "5"});
  ASSERT_EQ(c.line(), "blocked");
  scanner.unplug();
  EXPECT_EQ(c.line(), "returned rc=" + std::to_string(LIBUSB_ERROR_NO_DEVICE));
  EXPECT_EQ(c.wait(), 0);
  const Record rec = scanner.record();
  ASSERT_FALSE(rec.requests.empty());
  EXPECT_EQ(rec.requests.back().outcome, "pending");
}

TEST(Faults, UnplugDuringAControlTransfer) {
  Scanner scanner;
  scanner.plug();
  scanner.faults().unplug_during_control(Command::image_counts);
  Client c({"read", "10", "4"});
  EXPECT_EQ(c.line(), "rc=" + std::to_string(LIBUSB_ERROR_NO_DEVICE));
  EXPECT_EQ(c.wait(), 0);
  EXPECT_FALSE(scanner.plugged());
  EXPECT_EQ(scanner.record().unplugs, 1u);
}

TEST(Faults, UnplugDuringTheLaserDownload) {
  Config cfg;
  cfg.laser_size = 5000;
  Scanner scanner(cfg);
  scanner.plug();
  scanner.faults().unplug_during_laser(2);
  Client c({"laser", "1024"});
  EXPECT_EQ(c.line(), "laser reads=2 rc=" + std::to_string(LIBUSB_ERROR_NO_DEVICE));
  EXPECT_EQ(c.wait(), 0);
}

// Unplugs while streaming: the client sees the frames stop and the device go.
// A clean unplug (between frames) lets libuvc stop its stream.
TEST(Faults, UnplugWhileStreaming) {
  const struct {
    const char* name;
    std::function<void(Scanner&)> arm;
    std::function<void(Scanner&)> act;
  } cases[] = {
      {"at once", [](Scanner&) {}, [](Scanner& s) { s.wait_frames(5, 60s); s.unplug(); }},
      {"after frames", [](Scanner& s) { s.faults().unplug_after_frames(12); }, [](Scanner&) {}},
      {"during still", [](Scanner& s) { s.faults().unplug_during_still(); }, [](Scanner&) {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Scanner scanner;
    scanner.plug();
    tc.arm(scanner);
    const bool still = std::string(tc.name) == "during still";
    Client c(still ? std::vector<std::string>{"stream-until-stop", "photo"} : std::vector<std::string>{"stream-until-stop"});
    ASSERT_EQ(c.line(), "ready");
    tc.act(scanner);
    // The device numbers what it sends without a gap; the client may miss a
    // frame that libuvc replaced by a newer one while its callback was slow.
    const std::string frames = c.line(120s);
    unsigned got = 0, gaps = 0;
    ASSERT_EQ(std::sscanf(frames.c_str(), "frames=%u gaps=%u", &got, &gaps), 2) << frames;
    EXPECT_GE(got, 1u) << frames;
    if (std::string(tc.name) == "after frames") {
      EXPECT_EQ(scanner.record().frames_sent, 12u);
      EXPECT_LE(got, 12u) << frames;
    }
    EXPECT_EQ(c.line(), "control rc=" + std::to_string(LIBUSB_ERROR_NO_DEVICE));
    EXPECT_EQ(c.line(), "stop=returned");
    EXPECT_EQ(c.wait(), 0);
    EXPECT_FALSE(scanner.plugged());
    if (still) {
      const Record rec = scanner.record();
      EXPECT_EQ(rec.stills_sent, 1u);
      EXPECT_EQ(scanner.last_frames().back().kind, "original");
    }
  }
}

// libuvc 0.0.6: when a completed transfer's resubmission fails because the
// device has gone, uvc_stop_streaming waits forever for that transfer.
TEST(LibraryFaults, LibuvcStopHangsAfterFailedResubmission) {
  Scanner scanner;
  scanner.plug();
  Client c({"stream-until-stop", "may-hang"});
  ASSERT_EQ(c.line(), "ready");
  ASSERT_TRUE(scanner.wait_frames(5, 60s));
  scanner.faults().unplug_mid_frame();
  EXPECT_NE(c.line(30s).find("frames="), std::string::npos);
  EXPECT_EQ(c.line(), "control rc=" + std::to_string(LIBUSB_ERROR_NO_DEVICE));
  EXPECT_EQ(c.line(), "stop=hangs");
  EXPECT_EQ(c.wait(), 0);
}

// libusb 1.0.26: closing a handle after the removal uevent was processed
// aborts in usbi_mutex_destroy.
TEST(LibraryFaults, LibusbAbortsClosingAHandleOfARemovedDevice) {
  Scanner scanner;
  scanner.plug();
  Client c({"close-after-unplug"});
  ASSERT_EQ(c.line(), "ready");
  scanner.unplug();
  EXPECT_EQ(c.line(), "closing");
  EXPECT_EQ(c.wait(), 128 + SIGABRT);
}

// libuvc 0.0.6 gathers every frame in a buffer of 16 MiB and copies the
// payloads into it without a bound: a still image just below the limit
// arrives, one above it makes the host overrun the buffer (before 0.0.7).
TEST(LibraryFaults, LibuvcOverrunsItsFrameBufferWithAStillAbove16MiB) {
  Scanner scanner;
  scanner.plug();
  scanner.faults().oversize_stills((std::size_t{16} << 20) - (std::size_t{256} << 10));
  {
    Client below({"stream", "3"});
    EXPECT_EQ(below.wait(), 0);
    EXPECT_GE(scanner.record().stills_sent, 1u);
  }
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reports the overrun in libuvc's copy and ends the host;
  // without it the overrun corrupts memory with no telling what follows.
  scanner.faults().oversize_stills((std::size_t{17} << 20));
  Client above({"stream", "3"});
  EXPECT_NE(above.wait(), 0) << "the host is expected to overrun the buffer inside libuvc";
#endif
}

// A host opening the device while it is unplugged gets an error from the
// open, as from a kernel, and is never cut off by the emulation.
TEST(Faults, UnplugWhileTheHostOpensTheDevice) {
  Scanner s;
  s.plug();
  Client c({"open-close", "8"});
  std::mt19937 rng(20261218);
  const auto end = std::chrono::steady_clock::now() + 6s;
  int unplugs = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(rng)));
    s.unplug();
    ++unplugs;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 20)(rng)));
    s.plug();
  }
  const std::string result = c.line();
  EXPECT_EQ(c.wait(), 0) << "the host survived " << unplugs << " unplugs";
  EXPECT_EQ(result.rfind("opened=", 0), 0u) << result;
}

TEST(Faults, ReplugGivesANewAddressAndAWorkingDevice) {
  Scanner scanner;
  scanner.plug();
  const std::string first = scanner.device_node();
  { Camera cam = Camera::open(0x04fc, 0x1101); }
  scanner.replug();
  EXPECT_NE(scanner.device_node(), first);
  Camera cam = Camera::open(0x04fc, 0x1101);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(cam.get(1, 0x0A, out, 4), 4);
  Stream s(cam);
  EXPECT_TRUE(s.wait_count(3, 60s));
  const Record rec = scanner.record();
  EXPECT_EQ(rec.plugs, 2u);
  EXPECT_EQ(rec.unplugs, 1u);
}

}  // namespace
}  // namespace scansim
