// A small host program for the scanner's parent-mode tests.
//
//   sim_client info            print image count, flag and firmware text
//   sim_client exit N          exit with status N at once
//   sim_client stream N        stream N frames, take a photo, confirm it
//   sim_client wait-unplug     poll the image count until the scanner is gone
//   sim_client read SEL LEN    one GET_CUR on unit 1, print its result
//   sim_client pending SEL LEN a GET_CUR that is expected to hang until unplug
//   sim_client laser CHUNK     download the laser file in CHUNK-byte reads
//   sim_client stream-until-stop [photo|may-hang]   stream until frames stop (taking
//                              a photo after 5 frames), then try to stop the stream;
//                              a stop that may hang is given 3 s, others a minute
//   sim_client close-after-unplug  wait for the unplug, then close the handle
//   sim_client open-close SECONDS  open and close the scanner with libusb again
//                              and again (while the test plugs and unplugs it),
//                              print how many opens worked and failed
// Modes that meet an unplug end with _Exit: closing a handle of a removed
// device is what some library versions do not survive, and only
// close-after-unplug is about that.
#include "jpeg_check.h"
#include "uvc_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <thread>

using namespace scansim::test;
using namespace std::chrono_literals;

namespace {

int info(Camera& cam) {
  std::vector<std::uint8_t> count, flag, fw;
  if (cam.get(1, 0x0A, count, 4) != 4 || cam.get(1, 0x1F, flag, 5) != 5) return 10;
  if (cam.set(1, 0x1D, padded({0x07, 0x10}, 64)) != 64 || cam.get(1, 0x1D, fw, 64) != 64) return 11;
  std::printf("count=%d flag=%02x%02x%02x%02x%02x fw=%s\n", count[0] | (count[1] << 8) | (count[2] << 16) | (count[3] << 24),
              flag[0], flag[1], flag[2], flag[3], flag[4], reinterpret_cast<const char*>(fw.data() + 2));
  return 0;
}

int stream(Camera& cam, std::size_t n) {
  Stream s(cam);
  if (s.started != 0) return 20;
  if (!s.wait_count(n, 60s)) return 21;
  // The original is the frame of another width after the photo command. A
  // still that libuvc replaced by a newer frame while this process was slow
  // (a sanitizer on a loaded machine) is taken again.
  int still_width = 0;
  bool got = false;
  for (int attempt = 0; attempt < 3 && !got; ++attempt) {
    const std::size_t from = s.frames().size();
    if (cam.set(1, 0x0A, frame5(0x10, 0xA9, 0x00)) != 5) return 22;
    got = s.wait(20s, [&](const std::vector<Got>& f) {
      for (std::size_t i = from; i < f.size(); ++i) {
        auto o = inspect_jpeg(f[i].bytes.data(), f[i].bytes.size(), false);
        if (o && o->width != 1536) {
          still_width = o->width;
          return true;
        }
      }
      return false;
    });
  }
  s.stop();
  if (!got) return 23;
  if (cam.set(1, 0x0D, frame5(0x20, 0xA9, 0x00)) != 5) return 24;
  std::printf("frames ok still %d\n", still_width);
  return 0;
}

int wait_unplug(Camera& cam) {
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < 500; ++i) {
    std::vector<std::uint8_t> count;
    if (cam.get(1, 0x0A, count, 4) < 0) {
      std::printf("unplugged\n");
      return 0;
    }
    std::this_thread::sleep_for(20ms);
  }
  return 30;
}

void line(const char* fmt, auto... args) {
  std::printf(fmt, args...);
  std::fflush(stdout);
}

[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  std::_Exit(status);
}

int read_once(Camera& cam, int sel, int len) {
  std::vector<std::uint8_t> out;
  line("rc=%d\n", cam.get(1, static_cast<std::uint8_t>(sel), out, len));
  leave(0);
}

int pending(Camera& cam, int sel, int len) {
  std::atomic<int> rc{1};
  std::thread t([&] {
    std::vector<std::uint8_t> out;
    rc = cam.get(1, static_cast<std::uint8_t>(sel), out, len);
  });
  std::this_thread::sleep_for(500ms);
  if (rc != 1) {
    line("answered rc=%d\n", rc.load());
    t.join();
    leave(1);
  }
  line("blocked\n");
  for (int i = 0; i < 6000 && rc == 1; ++i) std::this_thread::sleep_for(10ms);
  if (rc == 1) leave(2);  // still hanging; the thread goes with the process
  t.join();
  line("returned rc=%d\n", rc.load());
  leave(0);
}

int laser(Camera& cam, std::size_t chunk) {
  std::vector<std::uint8_t> out;
  cam.set(1, 0x18, padded({0x00, 0x10}, 255));
  cam.get(1, 0x18, out, 255);
  const std::size_t len = out.size() >= 2 ? out[0] + 256u * out[1] : 0;
  cam.set(1, 0x18, padded({0x00, 0x20}, 255));
  unsigned reads = 0;
  for (std::size_t left = len; left > 0;) {
    const int n = static_cast<int>(std::min(left, chunk));
    const int rc = cam.get(1, 0x18, out, n);
    if (rc != n) {
      line("laser reads=%u rc=%d\n", reads, rc);
      leave(0);
    }
    ++reads;
    left -= static_cast<std::size_t>(n);
  }
  line("laser done %zu\n", len);
  leave(0);
}

int stream_until_stop(Camera& cam, bool photo, bool may_hang) {
  auto* s = new Stream(cam);  // dies with the process: stopping may hang
  if (s->started != 0) leave(20);
  line("ready\n");
  if (photo) {
    if (!s->wait_count(5, 60s)) leave(21);
    cam.set(1, 0x0A, frame5(0x10, 0xA9, 0x00));
  }
  std::size_t seen = 0;
  for (int i = 0; i < 200; ++i) {  // until no frame came for a second
    std::this_thread::sleep_for(100ms);
    const std::size_t now = s->frames().size();
    if (now > 0 && now == seen && i % 10 == 9) break;
    if (i % 10 == 9) seen = now;
  }
  const std::vector<Got> f = s->frames();
  unsigned gaps = 0;
  for (std::size_t i = 1; i < f.size(); ++i)
    if (!f[i].counter || !f[i - 1].counter || *f[i].counter != *f[i - 1].counter + 1) ++gaps;
  line("frames=%zu gaps=%u\n", f.size(), gaps);
  std::vector<std::uint8_t> out;
  line("control rc=%d\n", cam.get(1, 0x0A, out, 4));
  std::atomic<bool> stopped{false};
  std::thread([&] {
    s->stop();
    stopped = true;
  }).detach();
  const int polls = may_hang ? 300 : 6000;
  for (int i = 0; i < polls && !stopped; ++i) std::this_thread::sleep_for(10ms);
  line(stopped ? "stop=returned\n" : "stop=hangs\n");
  leave(0);
}

int close_after_unplug(Camera cam) {
  line("ready\n");
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 3000 && cam.get(1, 0x0A, out, 4) >= 0; ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(1s);  // the removal uevent is processed by now
  line("closing\n");
  cam.close();
  line("closed\n");
  return 0;
}

}  // namespace

// libusb_open and libusb_close of the scanner in a loop. No interface is
// claimed, so closing a handle of a device that went away in between is safe
// with every libusb.
int open_close(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  unsigned opened = 0, failed = 0;
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return 20;
  while (std::chrono::steady_clock::now() < end) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != 0x04fc || d.idProduct != 0x1101) continue;
      libusb_device_handle* h = nullptr;
      if (libusb_open(list[i], &h) == 0) {
        ++opened;
        libusb_close(h);
      } else {
        ++failed;
      }
    }
    if (n >= 0) libusb_free_device_list(list, 1);
  }
  libusb_exit(ctx);
  std::printf("opened=%u failed=%u\n", opened, failed);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "exit") return argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "open-close") return open_close(argc > 2 ? std::atoi(argv[2]) : 5);
  try {
    Camera cam = Camera::open(0x04fc, 0x1101);
    if (mode == "info") return info(cam);
    if (mode == "stream") return stream(cam, argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5);
    auto arg = [&](int i) { return argc > i ? std::atoi(argv[i]) : 0; };
    if (mode == "read") return read_once(cam, arg(2), arg(3));
    if (mode == "pending") return pending(cam, arg(2), arg(3));
    if (mode == "laser") return laser(cam, static_cast<std::size_t>(arg(2)));
    if (mode == "stream-until-stop") {
      const std::string option = argc > 2 ? argv[2] : "";
      return stream_until_stop(cam, option == "photo", option == "may-hang");
    }
    if (mode == "close-after-unplug") return close_after_unplug(std::move(cam));
    if (mode == "wait-unplug") {
      const int r = wait_unplug(cam);
      std::fflush(stdout);
      std::_Exit(r);  // the handle belongs to a removed device; do not close it
    }
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    return 3;
  }
  return 2;
}
