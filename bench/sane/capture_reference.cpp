// The reference a SANE scan is measured against: a host that takes a photo
// with libscancore's entry points the plainest way and writes the original
// image as it came (a JPEG file, which djpeg then decodes).
//
//   sane_capture_reference LASER_FILE OUT_JPEG
//
// It opens the scanner, waits for the first preview frame (the stream runs),
// captures, polls for the pair every 5 ms, writes the original and closes the
// scanner: the same steps, polling and buffers as the backend's sane_start.
#include <cls_decl_export.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kLimit = std::chrono::seconds(15);

template <typename Done>
bool poll(Done done)
{
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: sane_capture_reference LASER_FILE OUT_JPEG\n");
    return 2;
  }
  char flag[5] = {};
  if (opencam(0x04fc, 0x1101, flag, argv[1]) != 0)
    return 1;
  std::vector<char> frame(4u << 20);
  unsigned long original = 0;
  unsigned long laser = 0;
  int status = 1;
  if (poll([&] { return getframe(frame.data(), frame.size()) == 0; })) {
    capture();
    if (poll([&] {
          getstillsize(original, laser);
          return original != 0;
        })) {
      std::vector<char> original_image(original), laser_image(laser);
      getstilldata(original_image.data(), laser_image.data());
      if (std::FILE* out = std::fopen(argv[2], "wb")) {
        status = std::fwrite(original_image.data(), 1, original_image.size(), out) == original_image.size() ? 0 : 1;
        std::fclose(out);
      }
    }
  }
  freedevice();
  return status;
}
