// A small host program for the scanner's parent-mode tests.
//
//   sim_client info            print image count, flag and firmware text
//   sim_client exit N          exit with status N at once
//   sim_client stream N        stream N frames, take a photo, confirm it
//   sim_client wait-unplug     poll the image count until the scanner is gone
#include "jpeg_check.h"
#include "uvc_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  if (!s.wait_count(n, 10s)) return 21;
  if (cam.set(1, 0x0A, frame5(0x10, 0xA9, 0x00)) != 5) return 22;
  int still_width = 0;
  const bool got = s.wait(10s, [&](const std::vector<Got>& f) {
    for (std::size_t i = n; i + 1 < f.size(); ++i) {
      auto o = inspect_jpeg(f[i].bytes.data(), f[i].bytes.size(), false);
      auto l = inspect_jpeg(f[i + 1].bytes.data(), f[i + 1].bytes.size(), false);
      if (o && l && o->width != 1536 && l->width == 1536) {
        still_width = o->width;
        return true;
      }
    }
    return false;
  });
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "exit") return argc > 2 ? std::atoi(argv[2]) : 0;
  try {
    Camera cam = Camera::open(0x04fc, 0x1101);
    if (mode == "info") return info(cam);
    if (mode == "stream") return stream(cam, argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5);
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
