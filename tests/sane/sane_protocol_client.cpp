// A SANE frontend of its own, linked with libsane (whose dll backend loads
// scancore), that walks the corners of the SANE protocol: opening twice,
// calls out of order, parameters before and after sane_start, non-blocking
// reads with the select descriptor, cancelling after the end, in the middle
// of a read and from another thread while sane_start waits.
//
//   sane_protocol_client OUT_RAW
//
// Prints "ok <check>" or "FAIL <check>: <detail>" per check. Before the
// cancel from another thread it prints "slow?" and waits for a line on
// standard input (the test slows the scanner down), then "clear?" likewise
// (the test speeds it up again). The last scan's pixels go to OUT_RAW.
#include <sane/sane.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const std::string& what, const std::string& detail = "")
{
  if (ok) {
    std::cout << "ok " << what << std::endl;
  } else {
    std::cout << "FAIL " << what << ": " << detail << std::endl;
    ++failures;
  }
}

std::string status_text(SANE_Status s)
{
  return sane_strstatus(s);
}

void wait_for_line(const char* prompt)
{
  std::cout << prompt << std::endl;
  std::string line;
  std::getline(std::cin, line);
}

// Reads a scan to its end in non-blocking mode, waiting on the select
// descriptor whenever no data is ready. Returns the bytes, or nothing on error.
bool read_non_blocking(SANE_Handle h, std::vector<SANE_Byte>& data, std::string& why)
{
  if (SANE_Status s = sane_set_io_mode(h, SANE_TRUE); s != SANE_STATUS_GOOD) {
    why = "set_io_mode: " + status_text(s);
    return false;
  }
  SANE_Int fd = -1;
  if (SANE_Status s = sane_get_select_fd(h, &fd); s != SANE_STATUS_GOOD) {
    why = "get_select_fd: " + status_text(s);
    return false;
  }
  std::vector<SANE_Byte> chunk(100000);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) {
      why = "the select descriptor never became readable";
      return false;
    }
    SANE_Int n = 0;
    const SANE_Status s = sane_read(h, chunk.data(), static_cast<SANE_Int>(chunk.size()), &n);
    if (s == SANE_STATUS_EOF)
      return true;
    if (s != SANE_STATUS_GOOD) {
      why = "read: " + status_text(s);
      return false;
    }
    data.insert(data.end(), chunk.begin(), chunk.begin() + n);
  }
}

bool read_blocking(SANE_Handle h, std::vector<SANE_Byte>& data, SANE_Status& end)
{
  std::vector<SANE_Byte> chunk(65536);
  for (;;) {
    SANE_Int n = 0;
    end = sane_read(h, chunk.data(), static_cast<SANE_Int>(chunk.size()), &n);
    if (end != SANE_STATUS_GOOD)
      return end == SANE_STATUS_EOF;
    data.insert(data.end(), chunk.begin(), chunk.begin() + n);
  }
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::cerr << "usage: sane_protocol_client OUT_RAW\n";
    return 2;
  }
  SANE_Int version = 0;
  check(sane_init(&version, nullptr) == SANE_STATUS_GOOD, "init");
  const SANE_Device** devices = nullptr;
  bool listed = false;
  if (sane_get_devices(&devices, SANE_FALSE) == SANE_STATUS_GOOD)
    for (const SANE_Device** d = devices; *d; ++d)
      listed = listed || std::strcmp((*d)->name, "scancore:04fc:1101") == 0;
  check(listed, "listed");

  SANE_Handle none = nullptr;
  SANE_Status s = sane_open("scancore:dead:beef", &none);
  check(s == SANE_STATUS_INVAL, "unknown device refused", status_text(s));
  SANE_Handle h = nullptr;
  s = sane_open("scancore:04fc:1101", &h);
  check(s == SANE_STATUS_GOOD, "open", status_text(s));
  if (s != SANE_STATUS_GOOD)
    return 1;
  SANE_Handle second = nullptr;
  s = sane_open("scancore:04fc:1101", &second);
  check(s == SANE_STATUS_DEVICE_BUSY, "second open is busy", status_text(s));

  SANE_Int fd = -1;
  check(sane_set_io_mode(h, SANE_TRUE) == SANE_STATUS_INVAL, "io mode before start refused");
  check(sane_get_select_fd(h, &fd) == SANE_STATUS_INVAL, "select fd before start refused");
  SANE_Byte byte = 0;
  SANE_Int n = 7;
  check(sane_read(h, &byte, 1, &n) != SANE_STATUS_GOOD && n == 0, "read before start refused");
  sane_cancel(h);  // nothing to cancel: harmless

  // A resolution that is not offered (XSane's preview asks for its own) is
  // answered with the nearest one offered.
  SANE_Word resolution = 100;
  SANE_Int resolution_info = 0;
  s = sane_control_option(h, 4, SANE_ACTION_SET_VALUE, &resolution, &resolution_info);
  check(s == SANE_STATUS_GOOD && resolution == 75 && (resolution_info & SANE_INFO_INEXACT),
        "an unoffered resolution takes the nearest offered", status_text(s) + " " + std::to_string(resolution));
  SANE_Parameters half{};
  resolution = 150;
  sane_control_option(h, 4, SANE_ACTION_SET_VALUE, &resolution, &resolution_info);
  sane_get_parameters(h, &half);
  check(half.pixels_per_line == 1632 && half.lines == 1224 && half.bytes_per_line == 1632 * 3,
        "parameters at 150 dpi before start", std::to_string(half.pixels_per_line) + "x" + std::to_string(half.lines));
  resolution = 300;
  s = sane_control_option(h, 4, SANE_ACTION_SET_VALUE, &resolution, &resolution_info);
  check(s == SANE_STATUS_GOOD && resolution == 300 && !(resolution_info & SANE_INFO_INEXACT) &&
            (resolution_info & SANE_INFO_RELOAD_PARAMS),
        "the camera's own resolution", status_text(s) + " " + std::to_string(resolution));

  SANE_Parameters before{};
  SANE_Parameters after{};
  sane_get_parameters(h, &before);
  check(before.pixels_per_line == 3264 && before.lines == 2448 && before.format == SANE_FRAME_RGB &&
            before.bytes_per_line == 3264 * 3 && before.depth == 8 && before.last_frame,
        "parameters before start",
        std::to_string(before.pixels_per_line) + "x" + std::to_string(before.lines));

  // A non-blocking scan.
  s = sane_start(h);
  check(s == SANE_STATUS_GOOD, "start", status_text(s));
  sane_get_parameters(h, &after);
  check(std::memcmp(&before, &after, sizeof before) == 0, "parameters after start are the same");
  SANE_Int info = 0;
  char gray[] = "Gray";
  s = sane_control_option(h, 2, SANE_ACTION_SET_VALUE, gray, &info);
  check(s == SANE_STATUS_DEVICE_BUSY, "options are fixed during a scan", status_text(s));
  std::vector<SANE_Byte> data;
  std::string why;
  check(read_non_blocking(h, data, why), "non-blocking read to the end", why);
  check(data.size() == static_cast<std::size_t>(after.bytes_per_line) * after.lines, "all bytes",
        std::to_string(data.size()));
  check(sane_read(h, &byte, 1, &n) == SANE_STATUS_EOF, "EOF again after the end");
  sane_cancel(h);

  // Cancelled in the middle of a read, then scanned again.
  s = sane_start(h);
  check(s == SANE_STATUS_GOOD, "start after a complete scan", status_text(s));
  std::vector<SANE_Byte> some(1000);
  s = sane_read(h, some.data(), 1000, &n);
  check(s == SANE_STATUS_GOOD && n == 1000, "read the first bytes", status_text(s));
  sane_cancel(h);
  s = sane_read(h, some.data(), 1000, &n);
  check(s == SANE_STATUS_CANCELLED && n == 0, "read after cancel is cancelled", status_text(s));

  // Cancelled from another thread while sane_start waits for the photo.
  wait_for_line("slow?");
  std::thread canceller([h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sane_cancel(h);
  });
  s = sane_start(h);
  canceller.join();
  check(s == SANE_STATUS_CANCELLED, "cancel while start waits", status_text(s));
  wait_for_line("clear?");

  s = sane_start(h);
  check(s == SANE_STATUS_GOOD, "start after a cancelled start", status_text(s));
  data.clear();
  SANE_Status end = SANE_STATUS_GOOD;
  check(read_blocking(h, data, end), "blocking read to the end", status_text(end));
  if (std::FILE* out = std::fopen(argv[1], "wb")) {
    std::fwrite(data.data(), 1, data.size(), out);
    std::fclose(out);
  }
  sane_close(h);
  sane_exit();
  std::cout << "done " << failures << std::endl;
  return failures == 0 ? 0 : 1;
}
