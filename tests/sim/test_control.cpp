// The control line protocol, each line checked by its effect on a libuvc client.
#include "jpeg_check.h"
#include "uvc_client.h"

#include <scansim/control.h>
#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <thread>

namespace scansim {
namespace {

using namespace std::chrono_literals;
using test::Camera;
using test::frame5;

// Each reply is compared whole, so rewording a parser message breaks its row here. The scanner is
// not plugged at any point, as refusing a line needs no device.
TEST(Control, MalformedLinesAreRefused) {
  Scanner scanner;
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"", "error empty line"},
      {"jump", "error unknown operation 'jump'"},
      {"stall", "error missing command name"},
      {"stall take_photos on", "error unknown command 'take_photos'"},
      {"stall take_photo maybe", "error expected on or off, got 'maybe'"},
      {"short image_counts", "error expected a number"},
      {"short image_counts -1", "error expected a number"},
      {"slow fast", "error expected a number"},
      {"corrupt", "error missing corruption kind"},
      {"unplug-after-frames", "error expected a number"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_control_line(scanner, c.line), c.reply) << c.line;
  // No camera is opened in this test, so an entry here could only come from the refused lines
  // themselves.
  EXPECT_EQ(scanner.record().requests.size(), 0u);
}

// The steps share one scanner and one camera, so their order matters: the plug has to come before
// the open, and faults last from one row to the next.
TEST(Control, LinesDriveTheDevice) {
  Scanner scanner;
  EXPECT_EQ(run_control_line(scanner, "status"), "ok plugged=0 frames=0 stills=0 requests=0");
  EXPECT_EQ(run_control_line(scanner, "plug"), "ok");
  Camera cam = Camera::open(0x04fc, 0x1101);
  std::vector<std::uint8_t> out;

  const struct {
    const char* line;
    std::uint8_t selector;
    // Zero selects the write branch below, so a read row has to ask for at least one byte.
    int len;       // read length, or 0 for a write of `data`
    std::vector<std::uint8_t> data;
    // A byte count on success, otherwise a negative libusb code; a stalled control transfer gives
    // LIBUSB_ERROR_PIPE.
    int expected;  // transfer result after the line
  } cases[] = {
      {"stall image_counts on", 0x0A, 4, {}, LIBUSB_ERROR_PIPE},
      {"stall image_counts off", 0x0A, 4, {}, 4},
      {"stall file_validate_order on", 0x0D, 0, frame5(0x20, 0xA9, 0x00), LIBUSB_ERROR_PIPE},
      {"clear", 0x0D, 0, frame5(0x20, 0xA9, 0x00), 5},
      {"short device_flag 2", 0x1F, 5, {}, 2},
      {"short device_flag off", 0x1F, 5, {}, 5},
  };
  // Every second row undoes the fault armed just before it. With "short device_flag 2" a 5-byte
  // read returns 2, and after "short device_flag off" it returns 5 again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(run_control_line(scanner, c.line), "ok");
    const int r = c.len ? cam.get(1, c.selector, out, c.len) : cam.set(1, c.selector, c.data);
    EXPECT_EQ(r, c.expected);
  }

  // The button takes a photo once the hardware trigger is on.
  test::Stream s(cam);
  ASSERT_EQ(s.started, 0);
  ASSERT_TRUE(s.wait_count(2, 60s));
  // This press comes before the trigger is switched on and must yield no still, or the count of
  // one expected below would not hold.
  ASSERT_EQ(run_control_line(scanner, "button"), "ok");
  ASSERT_EQ(cam.set(1, 0x14, frame5(0x10, 0x9E, 0x01)), 5);
  ASSERT_EQ(run_control_line(scanner, "button"), "ok");
  // The scanner's own record is the verdict: the client may miss the still
  // (libuvc keeps only the newest frame while a slow callback runs).
  bool sent = false;
  // At most 6000 polls of 10 ms, so about a minute.
  for (int i = 0; i < 6000 && !(sent = scanner.record().stills_sent == 1); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(sent) << "the second press took no photo";
  ASSERT_EQ(run_control_line(scanner, "odd-width"), "ok");
  ASSERT_EQ(run_control_line(scanner, "corrupt zero-length"), "ok");
  ASSERT_EQ(run_control_line(scanner, "slow 0"), "ok");
  s.stop();
  const std::string status = run_control_line(scanner, "status");
  // The frame count varies from run to run, so only the text before it is compared.
  EXPECT_EQ(status.rfind("ok plugged=1 frames=", 0), 0u) << status;
  // The spaces on both sides keep a count such as 10 from matching.
  EXPECT_NE(status.find(" stills=1 "), std::string::npos) << status;
  // Both presses are counted, though only the second took a photo.
  EXPECT_EQ(scanner.record().button_presses, 2u);
}

TEST(Control, HelpNamesEveryOperation) {
  const std::string help = control_help();
  // The surrounding spaces matter: a bare "plug" would also be found inside "unplug" and "replug".
  for (const char* op : {"unplug", "plug", "replug", "button", "stall", "short", "never-answer", "corrupt", "odd-width",
                         "slow", "unplug-after-frames", "unplug-during-still", "unplug-during-laser",
                         "unplug-during-control", "unplug-mid-frame", "clear", "status"})
    EXPECT_NE(help.find(std::string(" ") + op + " "), std::string::npos) << op;
}

}  // namespace
}  // namespace scansim
