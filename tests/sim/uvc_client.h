// A small libusb/libuvc client for the scanner's tests: RAII owners and the
// extension-unit requests the way a host sends them.
#pragma once

#include <libusb.h>
#include <libuvc/libuvc.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace scansim::test {

struct UvcContextDeleter {
  void operator()(uvc_context_t* c) const { uvc_exit(c); }
};
struct UvcDeviceDeleter {
  void operator()(uvc_device_t* d) const { uvc_unref_device(d); }
};
struct UvcHandleDeleter {
  void operator()(uvc_device_handle_t* h) const { uvc_close(h); }
};
using UvcContext = std::unique_ptr<uvc_context_t, UvcContextDeleter>;
using UvcDevice = std::unique_ptr<uvc_device_t, UvcDeviceDeleter>;
using UvcHandle = std::unique_ptr<uvc_device_handle_t, UvcHandleDeleter>;

/// An open scanner: context, device and handle, closed in the right order.
struct Camera {
  UvcContext ctx;
  UvcDevice dev;
  UvcHandle devh;

  /// Finds and opens vid:pid; throws with libuvc's error code on failure.
  static Camera open(std::uint16_t vid, std::uint16_t pid) {
    Camera c;
    uvc_context_t* ctx = nullptr;
    if (int r = uvc_init(&ctx, nullptr); r < 0) throw std::runtime_error("uvc_init " + std::to_string(r));
    c.ctx.reset(ctx);
    uvc_device_t* dev = nullptr;
    if (int r = uvc_find_device(ctx, &dev, vid, pid, nullptr); r < 0)
      throw std::runtime_error("uvc_find_device " + std::to_string(r));
    c.dev.reset(dev);
    uvc_device_handle_t* h = nullptr;
    if (int r = uvc_open(dev, &h); r < 0) throw std::runtime_error("uvc_open " + std::to_string(r));
    c.devh.reset(h);
    return c;
  }

  ~Camera() {
    devh.reset();
    dev.reset();
    ctx.reset();
  }
  Camera() = default;
  Camera(Camera&&) = default;
  Camera& operator=(Camera&&) = default;

  /// GET_CUR of `len` bytes; returns the byte count or a negative libusb code.
  int get(std::uint8_t unit, std::uint8_t selector, std::vector<std::uint8_t>& out, int len) {
    out.assign(static_cast<std::size_t>(len), 0);
    const int r = uvc_get_ctrl(devh.get(), unit, selector, out.data(), len, UVC_GET_CUR);
    if (r >= 0) out.resize(static_cast<std::size_t>(r));
    return r;
  }
  int set(std::uint8_t unit, std::uint8_t selector, std::vector<std::uint8_t> data) {
    return uvc_set_ctrl(devh.get(), unit, selector, data.data(), static_cast<int>(data.size()));
  }
};

inline std::vector<std::uint8_t> frame5(std::uint8_t cmd, std::uint8_t p1, std::uint8_t p2) {
  return {0x7A, cmd, p1, p2, 0xA7};
}

inline std::vector<std::uint8_t> padded(std::vector<std::uint8_t> head, std::size_t size) {
  head.resize(size, 0);
  return head;
}

}  // namespace scansim::test
