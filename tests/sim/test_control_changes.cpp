// Control lines that take a fault back, and the stored laser file switched
// while the scanner is plugged, each checked through a libuvc client.
#include "jpeg_check.h"
#include "observer_off.h"
#include "uvc_client.h"

#include <scansim/control.h>
#include <scansim/media.h>
#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace scansim {
namespace {

using namespace std::chrono_literals;
using test::Camera;
using test::frame5;
using test::padded;

// The host's download: length request, length read, data request, then
// chunk-sized reads with a shorter last one. Empty when a step fails.
std::optional<std::vector<std::uint8_t>> download_laser(Camera& cam, std::size_t chunk) {
  std::vector<std::uint8_t> reply;
  if (cam.set(1, 0x18, padded({0x00, 0x10}, 255)) != 255 || cam.get(1, 0x18, reply, 255) != 255) return std::nullopt;
  const std::size_t length = reply[0] | (reply[1] << 8);
  if (cam.set(1, 0x18, padded({0x00, 0x20}, 255)) != 255) return std::nullopt;
  std::vector<std::uint8_t> file;
  for (std::size_t left = length; left > 0;) {
    const int n = static_cast<int>(std::min(left, chunk));
    if (cam.get(1, 0x18, reply, n) != n) return std::nullopt;
    file.insert(file.end(), reply.begin(), reply.end());
    left -= static_cast<std::size_t>(n);
  }
  return file;
}

TEST(ControlChanges, EveryArmedFaultCanBeTakenBack) {
  Scanner scanner;
  scanner.plug();
  const struct {
    const char* arm;
    const char* disarm;
  } cases[] = {
      {"corrupt truncated", "corrupt off"},
      {"odd-width", "odd-width off"},
      {"slow 400", "slow off"},
      {"unplug-after-frames 2", "unplug-after-frames off"},
      {"unplug-mid-frame", "unplug-mid-frame off"},
      {"unplug-during-still on", "unplug-during-still off"},
      {"unplug-during-control image_counts", "unplug-during-control image_counts off"},
      {"unplug-during-control take_photo on", "unplug-during-control take_photo off"},
      {"unplug-during-laser 0", "unplug-during-laser off"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run_control_line(scanner, c.arm), "ok") << c.arm;
    ASSERT_EQ(run_control_line(scanner, c.disarm), "ok") << c.disarm;
  }

  // A session that would meet every one of them: stream, photo, commands, laser file.
  Camera cam = Camera::open(0x04fc, 0x1101);
  test::Stream s(cam);
  ASSERT_EQ(s.started, 0);
  ASSERT_TRUE(s.wait_count(4, 60s));
  ASSERT_EQ(cam.set(1, 0x0A, frame5(0x10, 0xA9, 0x00)), 5);
  ASSERT_TRUE(s.wait_count(10, 60s));
  s.stop();
  std::vector<std::uint8_t> out;
  EXPECT_EQ(cam.get(1, 0x0A, out, 4), 4);
  const auto laser = download_laser(cam, 4096);
  ASSERT_TRUE(laser);
  EXPECT_EQ(*laser, default_laser_file(5000));
  EXPECT_TRUE(scanner.plugged());

  int originals = 0;
  for (const test::Got& g : s.frames()) {
    const auto info = test::inspect_jpeg(g.bytes.data(), g.bytes.size(), false);
    ASSERT_TRUE(info) << "frame " << g.counter.value_or(0) << " does not read";
    EXPECT_TRUE(info->width == 1536 || info->width == 3264) << info->width;
    originals += info->width == 3264;
  }
  // The scanner sent the photo once; the client may have missed it (libuvc
  // keeps only the newest frame while a slow callback runs).
  EXPECT_LE(originals, 1);
  const Record rec = scanner.record();
  EXPECT_EQ(rec.unplugs, 0u);
  EXPECT_EQ(rec.stills_sent, 1u);
  for (const SentFrame& f : scanner.last_frames()) EXPECT_TRUE(f.kind == "preview" || f.kind == "original" || f.kind == "laser") << f.kind;
}

// The client that meets the unplug runs in a process of its own: libusb
// 1.0.26 does not survive closing a handle of a removed device.
std::string client_read(const char* selector, const char* length) {
  const std::string cmd = std::string(CLIENT_BIN) + " read " + selector + " " + length;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return "popen failed";
  char line[256] = {};
  if (!fgets(line, sizeof line, p.get())) return "no output";
  std::string s = line;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// An unplug that a fault makes on the emulation's worker thread leaves its
// testbed work to the pacing thread. Here that thread is held up (in the frame
// callback) while the test plugs the scanner back in at once: the plug must
// first finish the removal, not add the same sysfs device a second time.
TEST(ControlChanges, PlugRightAfterAFaultUnplug) {
  Scanner scanner;
  scanner.plug();
  std::mutex m;
  std::condition_variable cv;
  bool hold = false, held = false, release = false;
  scanner.on_frame([&](const SentFrame&) {
    std::unique_lock l(m);
    if (!hold) return;
    hold = false;
    held = true;
    cv.notify_all();
    cv.wait_for(l, 60s, [&] { return release; });
  });
  ::test::ObserverOff observer_off(scanner);
  // A failed assertion below must not leave the pacing thread held.
  struct Release {
    std::mutex& m;
    std::condition_variable& cv;
    bool& release;
    ~Release() {
      {
        std::lock_guard l(m);
        release = true;
      }
      cv.notify_all();
    }
  } release_on_exit{m, cv, release};
  std::unique_ptr<FILE, int (*)(FILE*)> streamer(popen(CLIENT_BIN " stream-until-stop", "r"), pclose);
  ASSERT_TRUE(streamer);
  char line[256];
  ASSERT_TRUE(fgets(line, sizeof line, streamer.get()));
  ASSERT_STREQ(line, "ready\n");
  ASSERT_TRUE(scanner.wait_frames(3, 60s));
  {
    std::unique_lock l(m);
    hold = true;
    ASSERT_TRUE(cv.wait_for(l, 60s, [&] { return held; }));
  }
  scanner.faults().unplug_during_control(Command::image_counts);
  EXPECT_EQ(client_read("10", "4"), "rc=" + std::to_string(LIBUSB_ERROR_NO_DEVICE));
  EXPECT_FALSE(scanner.plugged());
  scanner.plug();  // the pacing thread is still held
  EXPECT_TRUE(scanner.plugged());
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(client_read("31", "5"), "rc=5");  // the new plug answers
  scanner.on_frame(nullptr);
}

TEST(ControlChanges, OnFormsStillArm) {
  Scanner scanner;
  scanner.plug();
  ASSERT_EQ(run_control_line(scanner, "unplug-during-control device_flag on"), "ok");
  ASSERT_EQ(run_control_line(scanner, "unplug-during-control device_flag off"), "ok");
  ASSERT_EQ(run_control_line(scanner, "unplug-during-control image_counts on"), "ok");
  EXPECT_EQ(client_read("31", "5"), "rc=5");  // the one taken back stays quiet
  EXPECT_TRUE(scanner.plugged());
  EXPECT_EQ(client_read("10", "4"), "rc=" + std::to_string(LIBUSB_ERROR_NO_DEVICE));
  EXPECT_FALSE(scanner.plugged());
  EXPECT_EQ(run_control_line(scanner, "press"), "ok");
  EXPECT_EQ(scanner.record().button_presses, 1u);
}

TEST(ControlChanges, LaserFileSizeSwitchedWhilePlugged) {
  Scanner scanner;
  scanner.plug();
  Camera cam = Camera::open(0x04fc, 0x1101);
  for (std::size_t size : {0u, 904u, 4096u, 5000u, 65535u}) {
    for (std::size_t chunk : {4096u, 1024u}) {
      SCOPED_TRACE(testing::Message() << size << " bytes in " << chunk << "-byte reads");
      ASSERT_EQ(run_control_line(scanner, "laser-size " + std::to_string(size)), "ok");
      const auto file = download_laser(cam, chunk);
      ASSERT_TRUE(file);
      EXPECT_EQ(*file, default_laser_file(size));
    }
  }
  // Also from the class, and kept over a replug.
  scanner.faults().laser_file({'a', 'b', 'c'});
  cam.close();
  scanner.replug();
  cam = Camera::open(0x04fc, 0x1101);
  EXPECT_EQ(download_laser(cam, 4096), (std::vector<std::uint8_t>{'a', 'b', 'c'}));

  EXPECT_EQ(run_control_line(scanner, "laser-size 65536"), "error the laser file holds at most 65535 bytes");
  EXPECT_EQ(run_control_line(scanner, "laser-size"), "error expected a number");
  EXPECT_THROW(scanner.faults().laser_size(65536), std::invalid_argument);
  EXPECT_EQ(download_laser(cam, 4096), (std::vector<std::uint8_t>{'a', 'b', 'c'}));  // refused sizes change nothing
}

// The odd-width frame never has a width the host takes for a preview or a
// still, whatever the still size is.
TEST(ControlChanges, OddWidthIsNeverAStillWidth) {
  for (int still : {3264, 1024}) {
    SCOPED_TRACE(still);
    Config cfg;
    cfg.still_width = still;
    cfg.still_height = still * 3 / 4;
    Scanner scanner(cfg);
    scanner.plug();
    Camera cam = Camera::open(0x04fc, 0x1101);
    test::Stream s(cam);
    ASSERT_EQ(s.started, 0);
    ASSERT_TRUE(s.wait_count(2, 60s));
    ASSERT_EQ(run_control_line(scanner, "odd-width on"), "ok");
    int odd = 0;
    ASSERT_TRUE(s.wait(60s, [&](const std::vector<test::Got>& f) {
      for (const test::Got& g : f) {
        const auto info = test::inspect_jpeg(g.bytes.data(), g.bytes.size(), false);
        if (info && info->width != 1536) odd = info->width;
      }
      return odd != 0;
    }));
    s.stop();
    EXPECT_NE(odd, still);
  }
}

}  // namespace
}  // namespace scansim
