// A SANE frontend of its own, linked with libsane, that closes the handle
// from one thread while a sane_start on another waits for the photo.
//
//   sane_close_client
//
// Opens the scanner, prints "starting" and starts a scan on a second thread;
// on the line "close" (the test sends it once the scanner was asked for the
// photo) it closes the handle, joins the thread and prints "start <status>".
// On the line "again" it opens the scanner once more, scans to the end and
// prints "scan <bytes> of <expected>". Other failures: "FAIL <what>".
#include <sane/sane.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kDevice = "scancore:04fc:1101";

bool expect_line(const std::string& wanted)
{
  std::string line;
  return std::getline(std::cin, line) && line == wanted;
}

}  // namespace

int main()
{
  SANE_Int version = 0;
  if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) {
    std::cout << "FAIL init" << std::endl;
    return 1;
  }
  SANE_Handle h = nullptr;
  SANE_Status s = sane_open(kDevice, &h);
  if (s != SANE_STATUS_GOOD) {
    std::cout << "FAIL open: " << sane_strstatus(s) << std::endl;
    return 1;
  }
  std::cout << "starting" << std::endl;
  SANE_Status started = SANE_STATUS_GOOD;
  std::thread scan([h, &started] { started = sane_start(h); });
  if (!expect_line("close")) {
    std::cout << "FAIL no close line" << std::endl;
    scan.join();
    return 1;
  }
  sane_close(h);
  scan.join();
  std::cout << "start " << sane_strstatus(started) << std::endl;

  if (!expect_line("again"))
    return 1;
  s = sane_open(kDevice, &h);
  if (s != SANE_STATUS_GOOD) {
    std::cout << "FAIL open again: " << sane_strstatus(s) << std::endl;
    return 1;
  }
  s = sane_start(h);
  SANE_Parameters p{};
  sane_get_parameters(h, &p);
  std::size_t bytes = 0;
  std::vector<SANE_Byte> chunk(1 << 16);
  for (SANE_Int n = 0; s == SANE_STATUS_GOOD; bytes += static_cast<std::size_t>(n))
    s = sane_read(h, chunk.data(), static_cast<SANE_Int>(chunk.size()), &n);
  std::cout << "scan " << bytes << " of " << static_cast<std::size_t>(p.bytes_per_line) * p.lines << " "
            << sane_strstatus(s) << std::endl;
  sane_close(h);
  sane_exit();
  return 0;
}
