// A small libusb/libuvc client for the scanner's tests: RAII owners and the
// extension-unit requests the way a host sends them.
#pragma once

#include <libusb.h>
#include <libuvc/libuvc.h>

#include <cstdint>
#include <cstring>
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

  /// Handle, then device, then context: uvc_exit would close a handle itself.
  void close() {
    devh.reset();
    dev.reset();
    ctx.reset();
  }
  ~Camera() { close(); }
  Camera() = default;
  Camera(Camera&&) = default;
  Camera& operator=(Camera&& o) noexcept {
    close();
    ctx = std::move(o.ctx);
    dev = std::move(o.dev);
    devh = std::move(o.devh);
    return *this;
  }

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

  /// The firmware version text the vendor unit `unit` answers to the
  /// version request (0x07 0x10, 64 bytes on selector 0x1D); throws with the
  /// byte count or libusb code of a transfer that falls short.
  std::string firmware_version(std::uint8_t unit) {
    std::vector<std::uint8_t> request(64, 0);
    request[0] = 0x07;
    request[1] = 0x10;
    if (const int r = set(unit, 0x1D, request); r != 64)
      throw std::runtime_error("version request: " + std::to_string(r));
    std::vector<std::uint8_t> reply;
    if (const int r = get(unit, 0x1D, reply, 64); r != 64)
      throw std::runtime_error("version reply: " + std::to_string(r));
    const char* text = reinterpret_cast<const char*>(reply.data()) + 2;  // after the reply's two header bytes
    const void* end = std::memchr(text, '\0', 62);
    return std::string(text, end ? static_cast<const char*>(end) : text + 62);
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

#include <scansim/media.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace scansim::test {

/// One frame as the libuvc client received it.
struct Got {
  std::vector<std::uint8_t> bytes;
  int width = 0, height = 0;   // negotiated size, as libuvc reports it
  std::optional<std::uint32_t> counter;
  std::chrono::steady_clock::time_point at;
};

/// A running stream (MJPEG at 1536x1152 unless told) whose frames are collected.
class Stream {
 public:
  explicit Stream(Camera& cam, int width = 1536, int height = 1152, int fps = 0,
                  uvc_frame_format format = UVC_FRAME_FORMAT_MJPEG)
      : cam_(cam) {
    negotiated = uvc_get_stream_ctrl_format_size(cam.devh.get(), &ctrl, format, width, height, fps);
    if (negotiated == 0) started = uvc_start_streaming(cam.devh.get(), &ctrl, &Stream::callback, this, 0);
  }
  ~Stream() { stop(); }

  void stop() {
    if (negotiated == 0 && started == 0 && !stopped_) uvc_stop_streaming(cam_.devh.get());
    stopped_ = true;
  }

  /// Waits until `pred(frames)` holds or the timeout passes.
  bool wait(std::chrono::milliseconds timeout, const std::function<bool(const std::vector<Got>&)>& pred) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return pred(frames_); });
  }
  bool wait_count(std::size_t n, std::chrono::milliseconds timeout) {
    return wait(timeout, [n](const std::vector<Got>& f) { return f.size() >= n; });
  }
  std::vector<Got> frames() {
    std::lock_guard l(mu_);
    return frames_;
  }
  /// Drops the frame bytes as they come (long runs keep only counters).
  void keep_bytes(bool keep) {
    std::lock_guard l(mu_);
    keep_ = keep;
  }

  uvc_stream_ctrl_t ctrl{};
  int negotiated = -1;
  int started = -1;

 private:
  static void callback(uvc_frame_t* f, void* self) {
    auto* s = static_cast<Stream*>(self);
    Got g;
    g.at = std::chrono::steady_clock::now();
    const auto* p = static_cast<const std::uint8_t*>(f->data);
    g.counter = frame_counter(p, f->data_bytes);
    g.width = static_cast<int>(f->width);
    g.height = static_cast<int>(f->height);
    std::lock_guard l(s->mu_);
    if (s->keep_) g.bytes.assign(p, p + f->data_bytes);
    s->frames_.push_back(std::move(g));
    s->cv_.notify_all();
  }

  Camera& cam_;
  bool stopped_ = false;
  bool keep_ = true;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Got> frames_;
};

}  // namespace scansim::test
