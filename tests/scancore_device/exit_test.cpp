// The process ends while libscancore holds a connection: no crash, no abort,
// no hang, and (in the sanitizer build) no leak. The scanner outlives the
// library's connector, as real hardware would.
//
//   scancore_device_exit_test open|closed|unplugged

#include <scansim/scanner.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <chrono>

#include "cls_decl_export.h"
#include "temp_dir.h"

namespace {

scansim::Scanner& the_scanner()
{
  // Constructed before the first opencam, so destroyed after the library's
  // connector at exit.
  static scansim::Scanner scanner([] {
    scansim::Config cfg;
    cfg.laser_size = 64;
    return cfg;
  }());
  return scanner;
}

TempDir& the_dir()
{
  static TempDir dir;
  return dir;
}

} // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "open" && mode != "closed" && mode != "unplugged") {
    std::fprintf(stderr, "usage: %s open|closed|unplugged\n", argv[0]);
    return 2;
  }
  the_dir();
  the_scanner().plug();
  std::string laser = the_dir().file("laser.data");
  char flag[5];
  if (opencam(0x04FC, 0x1101, flag, laser.data()) != 0) {
    std::fprintf(stderr, "opencam failed\n");
    return 1;
  }
  if (!std::filesystem::exists(laser)) {
    std::fprintf(stderr, "no laser file\n");
    return 1;
  }
  if (mode == "closed")
    freedevice();
  if (mode == "unplugged") {
    // Unplugged while the stream runs: wait for the first preview frame.
    std::vector<char> frame(4 << 20);
    for (int i = 0; i < 6000 && getframe(frame.data(), frame.size()) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    the_scanner().unplug();
  }
  return 0;
}
