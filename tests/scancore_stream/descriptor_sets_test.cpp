// Cameras whose descriptors the stream must cope with: the scanner's own set
// with one thing changed, replayed by the virtual scanner through the real
// libusb and libuvc.
//
// * A streaming interface without the bulk endpoint its input header names:
//   libuvc 0.0.6 cannot submit the first transfer and never returns from the
//   stream start; the stream must not be started, and closing must not hang.
// * A preview frame whose intervals are a continuous range that no whole
//   frame rate lands on (a single interval of 666667): the interval itself is
//   probed, and the stream runs.
// * opencam reports a stream that cannot be had at once, with the scanner
//   closed again.

#include "cls_decl_export.h"
#include "stream_fixture.h"
#include "vexa_camera_preview.h"

#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using scancore_test::ByteVector;
using scancore_test::finishes_within;
using scancore_test::kHangBound;
using scancore_test::LibuvcHandle;
using scancore_test::OpenScanner;
using scancore_test::wait_until;

namespace {

constexpr std::uint8_t kInterface = 0x04;
constexpr std::uint8_t kEndpoint = 0x05;
constexpr std::uint8_t kClassInterface = 0x24;

void put32(ByteVector& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The scanner's own bulk set, as the device answers GET_DESCRIPTOR for it.
ByteVector own_set() {
  scansim::Config cfg;
  cfg.transfer = scansim::Transfer::bulk;
  scansim::Scanner scanner(cfg);
  return scanner.config_descriptors();
}

// Where each descriptor of the set starts.
std::vector<std::size_t> offsets(const ByteVector& set) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 2 <= set.size() && set[i] >= 2; i += set[i]) at.push_back(i);
  return at;
}

// The offset of the video streaming interface's alternate setting 0.
std::size_t streaming_interface(const ByteVector& set) {
  for (std::size_t i : offsets(set))
    if (set[i + 1] == kInterface && set[i + 5] == 0x0E && set[i + 6] == 0x02 && set[i + 3] == 0) return i;
  throw std::runtime_error("no video streaming interface");
}

// The offset of the 1536 x 1152 MJPEG frame descriptor.
std::size_t preview_frame(const ByteVector& set) {
  for (std::size_t i : offsets(set))
    if (set[i + 1] == kClassInterface && set[i + 2] == 0x07 && (set[i + 5] | set[i + 6] << 8) == 1536 &&
        (set[i + 7] | set[i + 8] << 8) == 1152)
      return i;
  throw std::runtime_error("no 1536x1152 MJPEG frame");
}

// The input header names an endpoint the interface does not have.
ByteVector header_names_missing_endpoint() {
  ByteVector set = own_set();
  for (std::size_t i : offsets(set))
    if (set[i + 1] == kClassInterface && set[i + 2] == 0x01 && i > streaming_interface(set)) {
      set[i + 6] = 0x86;
      return set;
    }
  throw std::runtime_error("no input header");
}

// The streaming interface's endpoint descriptor is left out.
ByteVector streaming_endpoint_removed() {
  ByteVector set = own_set();
  const std::size_t itf = streaming_interface(set);
  for (std::size_t i : offsets(set)) {
    if (i <= itf || set[i + 1] != kEndpoint) continue;
    set.erase(set.begin() + static_cast<std::ptrdiff_t>(i), set.begin() + static_cast<std::ptrdiff_t>(i + set[i]));
    set[itf + 4] = 0;  // bNumEndpoints
    const std::size_t total = set.size();
    set[2] = static_cast<std::uint8_t>(total);
    set[3] = static_cast<std::uint8_t>(total >> 8);
    return set;
  }
  throw std::runtime_error("no streaming endpoint");
}

// The preview frame's list of three intervals replaced by a continuous range
// of the same length.
ByteVector preview_interval_range(std::uint32_t min, std::uint32_t max, std::uint32_t step) {
  ByteVector set = own_set();
  const std::size_t f = preview_frame(set);
  if (set[f + 25] != 3) throw std::runtime_error("the preview frame does not list three intervals");
  put32(set, f + 21, min);  // dwDefaultFrameInterval
  set[f + 25] = 0;
  put32(set, f + 26, min);
  put32(set, f + 30, max);
  put32(set, f + 34, step);
  return set;
}

// No frame of the preview size (1534 wide instead).
ByteVector no_preview_size() {
  ByteVector set = own_set();
  set[preview_frame(set) + 5] = static_cast<std::uint8_t>(1534 & 0xFF);
  return set;
}

struct SetCase {
  const char* name;
  std::function<ByteVector()> make;
  bool streams;
};

int frame_result(VEXA_Camera_Preview& preview) {
  std::vector<char> buffer(1 << 20);
  return preview.get_preview2buffer(buffer.data(), buffer.size());
}

}  // namespace

TEST(DescriptorSets, StreamStartsOrIsRefusedAndClosingNeverHangs) {
  const SetCase cases[] = {
      {"input header names a missing endpoint", header_names_missing_endpoint, false},
      {"streaming endpoint left out", streaming_endpoint_removed, false},
      {"one interval of 666667 as a range", [] { return preview_interval_range(666667, 666667, 0); }, true},
      {"a range no whole rate lands on", [] { return preview_interval_range(333334, 333334, 0); }, true},
      {"a range of 30 to 15 fps", [] { return preview_interval_range(333333, 666667, 166667); }, true},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    scansim::Config cfg;
    cfg.descriptors = c.make();
    scansim::Scanner scanner(cfg);
    scanner.plug();
    LibuvcHandle uvc(scanner.config().vid, scanner.config().pid);
    ASSERT_TRUE(uvc.ok());
    {
      VEXA_Camera_Preview preview(uvc.handle());
      preview.set_preview_width_height_fps_mode_bandwidth(1536, 1152, 20, 30, 1, 10.0f);
      if (c.streams) {
        EXPECT_EQ(preview.stream_offered(), 0);
      } else {
        EXPECT_EQ(preview.stream_offered(), UVC_ERROR_NOT_FOUND);
      }
      ASSERT_EQ(preview.start_preview(), 0);
      if (c.streams) {
        EXPECT_TRUE(wait_until([&] { return frame_result(preview) == 0; }, kHangBound)) << "no preview frame";
      } else {
        // Time for the stream thread to reach the start it must not make.
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(frame_result(preview), -2);
      }
      finishes_within(kHangBound, "closing the handle", [&] { preview.close_device_handle(); });
      uvc.forget_handle();
    }
  }
}

// One scanner per process (libusb's default context follows the first one):
// each of these runs alone.
class OpencamReports : public testing::Test {
protected:
  void check(ByteVector set, int expected) {
    scansim::Config cfg;
    cfg.descriptors = std::move(set);
    scansim::Scanner scanner(cfg);
    scanner.plug();
    OpenScanner host(scanner, false);
    finishes_within(kHangBound, "opencam", [&] { host.open(); });
    EXPECT_EQ(host.open_result(), expected);
    EXPECT_EQ(host.frame().result, -1) << "no preview runs after a failed opencam";
    finishes_within(kHangBound, "freedevice", [] { freedevice(); });
    EXPECT_TRUE(getUSBConnectStatus());
  }
};

TEST_F(OpencamReports, AMissingStreamingEndpoint) {
  check(streaming_endpoint_removed(), UVC_ERROR_NOT_FOUND);
}

TEST_F(OpencamReports, NoFrameOfThePreviewSize) {
  check(no_preview_size(), UVC_ERROR_INVALID_MODE);
}

TEST_F(OpencamReports, ARangeOnlyItsIntervalFits) {
  scansim::Config cfg;
  cfg.descriptors = preview_interval_range(666667, 666667, 0);
  scansim::Scanner scanner(cfg);
  scanner.plug();
  OpenScanner host(scanner);
  ASSERT_EQ(host.open_result(), 0);
  EXPECT_TRUE(wait_until([&] { return host.frame().result == 0; }, kHangBound));
}
