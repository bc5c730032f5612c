// scan-demo: a host program that drives the scanner through libscancore's
// entry points the way an application does.
//
//   scan-demo [--vid HEX] [--pid HEX] [--laser PATH] [--out DIR]
//
// It opens the scanner (opencam), saves one preview frame (getframe), takes a
// photo (capture, again if no pair came), waits for the still pair (getstillsize), fetches it
// (getstilldata), saves the original and the laser image as JPEG files,
// closes the scanner (freedevice) and prints what it did. Exit status 0 when
// every step worked, 1 otherwise, 2 for a usage error.
#include <cls_decl_export.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  int vid = 0x04fc;
  int pid = 0x1101;
  std::string laser = "config.data";
  std::string out = ".";
};

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: scan-demo [--vid HEX] [--pid HEX] [--laser PATH] [--out DIR]\n"
               "  --vid HEX     USB vendor id of the scanner (default 04fc)\n"
               "  --pid HEX     USB product id of the scanner (default 1101)\n"
               "  --laser PATH  where the scanner's laser file is kept (default config.data)\n"
               "  --out DIR     where preview.jpg, original.jpg and laser.jpg go (default .)\n");
}

bool parse_hex(const char* text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 16);
  if (end == text || *end != '\0' || v < 0 || v > 0xFFFF) {
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      return false;
    }
    const char* value = argv[++i];
    if (arg == "--vid") {
      if (!parse_hex(value, o.vid)) return false;
    } else if (arg == "--pid") {
      if (!parse_hex(value, o.pid)) return false;
    } else if (arg == "--laser") {
      o.laser = value;
    } else if (arg == "--out") {
      o.out = value;
    } else {
      return false;
    }
  }
  return true;
}

bool save(const std::string& path, const char* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(data, static_cast<std::streamsize>(size));
  return static_cast<bool>(file);
}

// getframe does not tell the JPEG's length; the bytes after it are zero, so
// the image ends at its last end-of-image marker.
std::size_t jpeg_length(const std::vector<char>& buffer) {
  for (std::size_t n = buffer.size(); n >= 2; --n) {
    if (static_cast<unsigned char>(buffer[n - 2]) == 0xFF &&
        static_cast<unsigned char>(buffer[n - 1]) == 0xD9) {
      return n;
    }
  }
  return 0;
}

template <typename Done>
bool poll(std::chrono::milliseconds timeout, Done done) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    usage(stderr);
    return 2;
  }

  char flag[5] = {};
  std::vector<char> laser_path(o.laser.begin(), o.laser.end());
  laser_path.push_back('\0');
  const int opened = opencam(o.vid, o.pid, flag, laser_path.data());
  std::printf("opencam %04x:%04x: %d\n", o.vid, o.pid, opened);
  if (opened != 0) {
    if (opened == -51) {
      std::printf("no stream: the scanner offers no 1536x1152 MJPEG stream\n");
    } else if (opened == -5) {
      std::printf("no stream: the scanner has no streaming endpoint\n");
    } else if (opened == -11) {
      std::printf("too many streams stuck in libuvc: restart the program\n");
    }
    return 1;
  }
  std::printf("device flag: %02x %02x %02x %02x %02x\n", flag[0] & 0xFF, flag[1] & 0xFF,
              flag[2] & 0xFF, flag[3] & 0xFF, flag[4] & 0xFF);
  std::printf("laser file: %s\n", o.laser.c_str());

  int status = 0;
  std::vector<char> frame(4 << 20);
  int got = -1;
  if (poll(std::chrono::seconds(10), [&] {
        got = getframe(frame.data(), frame.size());
        return got == 0;
      })) {
    const std::size_t n = jpeg_length(frame);
    const std::string path = o.out + "/preview.jpg";
    if (n > 0 && save(path, frame.data(), n)) {
      std::printf("preview frame: %zu bytes -> %s\n", n, path.c_str());
    } else {
      std::printf("preview frame: could not be saved to %s\n", path.c_str());
      status = 1;
    }
  } else {
    std::printf("preview frame: none within 10 s (getframe %d)\n", got);
    status = 1;
  }

  // A photo whose pair has not come within 3 s is taken again (the stream can
  // lose a frame on a loaded machine), for 10 s in all. A pair that comes late
  // from an earlier photo is taken as well.
  unsigned long original_bytes = 0;
  unsigned long laser_bytes = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool paired = false;
  while (!paired && std::chrono::steady_clock::now() < give_up) {
    std::printf("capture: %d\n", capture());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    paired = poll(std::min<std::chrono::milliseconds>(std::chrono::seconds(3), left), [&] {
      getstillsize(original_bytes, laser_bytes);
      return original_bytes != 0 && laser_bytes != 0;
    });
  }
  if (paired) {
    std::vector<char> original(original_bytes);
    std::vector<char> laser(laser_bytes);
    getstilldata(original.data(), laser.data());
    const std::string original_path = o.out + "/original.jpg";
    const std::string laser_path_out = o.out + "/laser.jpg";
    const bool saved = save(original_path, original.data(), original.size()) &&
                       save(laser_path_out, laser.data(), laser.size());
    std::printf("original image: %lu bytes -> %s\n", original_bytes, original_path.c_str());
    std::printf("laser image: %lu bytes -> %s\n", laser_bytes, laser_path_out.c_str());
    if (!saved) {
      std::printf("the images could not be saved\n");
      status = 1;
    }
  } else {
    std::printf("still pair: none within 10 s\n");
    status = 1;
  }

  std::printf("connected: %s\n", getUSBConnectStatus() ? "yes" : "no");
  freedevice();
  std::printf("freedevice: done\n");
  return status;
}
