// A camera whose video streaming class descriptors follow the endpoint
// descriptor of alternate setting 0: libuvc finds no format on it, and the
// camera device says why when it opens it.

#include <gtest/gtest.h>

#include <scansim/scanner.h>

#include <libuvc/libuvc.h>

#include <memory>
#include <string>
#include <vector>

#include "log_lines.h"
#include "stderr_capture.h"
#include "vexa_camera_device.h"

namespace {

// Opens emulated cameras built from descriptor listings and looks for the one log message that
// explains a missing format list. Each camera is first opened with libuvc alone, to show that the
// listing has the effect claimed for it, and then with VEXA_Camera_Device, whose log is searched
// line by line for this exact text.
const std::string kAfterEndpoint =
    "video streaming interface 1 places its class descriptors after its endpoint descriptor, where libuvc does "
    "not read them: libuvc sees no format on it and cannot stream from it";

std::string listing(const std::string& name) { return std::string(LISTINGS_DIR) + "/" + name; }

/* Whether libuvc, opening the device itself, lists any format. */
bool libuvc_sees_formats(std::uint16_t vid, std::uint16_t pid)
{
  uvc_context_t* ctx = nullptr;
  if (uvc_init(&ctx, nullptr) != UVC_SUCCESS)
    return false;
  bool formats = false;
  uvc_device_t* dev = nullptr;
  // Each release sits inside the branch that acquired the object, so a failure at any step frees
  // just what was obtained before it.
  if (uvc_find_device(ctx, &dev, vid, pid, nullptr) == UVC_SUCCESS) {
    uvc_device_handle_t* devh = nullptr;
    if (uvc_open(dev, &devh) == UVC_SUCCESS) {
      formats = uvc_get_format_descs(devh) != nullptr;
      uvc_close(devh);
    }
    uvc_unref_device(dev);
  }
  uvc_exit(ctx);
  return formats;
}

TEST(DescriptorPlace, ClassDescriptorsAfterTheEndpointAreNamedAtOpen)
{
  const struct {
    const char* file;
    bool after_endpoint;
  } cases[] = {
      {"document-camera.txt", false},
      {"class-descriptors-after-endpoint.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    scansim::Config cfg;
    cfg.descriptors = scansim::load_descriptor_set(listing(c.file));
    scansim::Scanner scanner(cfg);
    scanner.plug();
    // The helper has closed its own handle and context before the camera device connects.
    EXPECT_EQ(libuvc_sees_formats(cfg.vid, cfg.pid), !c.after_endpoint);

    VEXA_Camera_Device device;
    StderrCapture err;
    // The connection succeeds for both listings: the misplaced descriptors are reported, not
    // treated as a failure to open.
    ASSERT_EQ(device.connect_by_vendor_product_id(cfg.vid, cfg.pid), 0);
    device.close_camera();
    const std::string log = err.text();
    int named = 0;
    for (const std::string& text : split_lines(log)) {
      const auto line = parse_log_line(text);
      if (line && line->message == kAfterEndpoint) {
        ++named;
        // The level is compared with its padding, two blanks after ERROR.
        EXPECT_EQ(line->level, "ERROR  ");
      }
    }
    // Exactly one report per connection, and none for the ordinary camera.
    EXPECT_EQ(named, c.after_endpoint ? 1 : 0) << log;
  }
}

} // namespace
