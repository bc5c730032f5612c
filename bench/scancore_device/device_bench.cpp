// opencam and getUSBConnectStatus against the virtual scanner, each beside
// the same steps made with bare libusb/libuvc calls in the same run (the
// floor). Prints the median of 50 runs of each and their ratio.
//
// Run under umockdev's preload library:
//   umockdev-wrapper build/bench/scancore_device/scancore_device_bench

#include "bench_report.h"
#include <scansim/scanner.h>

#include <libusb-1.0/libusb.h>
#include <libuvc/libuvc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cls_decl_export.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int kRuns = 50;

double elapsed_ms(const std::function<void()>& step)
{
  const auto t0 = clock_type::now();
  step();
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

/* Medians of kRuns timed runs of each of two step sequences, taken in turn so
 * that both see the same conditions; each teardown runs untimed. */
std::pair<bench::Spread, bench::Spread> measure_pair(const std::function<void()>& step_a, const std::function<void()>& teardown_a,
                                       const std::function<void()>& step_b, const std::function<void()>& teardown_b)
{
  std::vector<double> a, b;
  for (int i = 0; i < kRuns; ++i) {
    a.push_back(elapsed_ms(step_a));
    teardown_a();
    b.push_back(elapsed_ms(step_b));
    teardown_b();
  }
  return {bench::SpreadOf(a), bench::SpreadOf(b)};
}

/* The bus scan with bare libusb calls. */
bool bare_scan(int vendor, int product)
{
  bool found = false;
  if (libusb_init(nullptr) != 0)
    return false;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(nullptr, &list);
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) == 0 && d.bDeviceClass == 0xEF &&
        d.bDeviceSubClass == 0x02 && d.idVendor == vendor && d.idProduct == product)
      found = true;
  }
  if (list)
    libusb_free_device_list(list, 1);
  libusb_exit(nullptr);
  return found;
}

struct BareOpen {
  uvc_context_t* ctx = nullptr;
  uvc_device_t* dev = nullptr;
  uvc_device_handle_t* devh = nullptr;
};

/* What opencam does on the wire, with bare calls: scan, open, firmware
 * query, image count, trial stream negotiation, laser-file check, flag. */
void bare_open(BareOpen& b, const std::string& laser_path)
{
  bare_scan(0x04FC, 0x1101);
  uvc_init(&b.ctx, nullptr);
  uvc_find_device(b.ctx, &b.dev, 0x04FC, 0x1101, nullptr);
  uvc_open(b.dev, &b.devh);
  unsigned char fw[64] = {0x07, 0x10};
  uvc_set_ctrl(b.devh, 1, 0x1D, fw, 64);
  uvc_get_ctrl(b.devh, 1, 0x1D, fw, 64, UVC_GET_CUR);
  unsigned char count[4] = {};
  uvc_get_ctrl(b.devh, 1, 0x0A, count, 4, UVC_GET_CUR);
  uvc_stream_ctrl_t ctrl{};
  uvc_get_stream_ctrl_format_size(b.devh, &ctrl, UVC_FRAME_FORMAT_MJPEG, 1536, 1152, 30);
  if (std::FILE* f = std::fopen(laser_path.c_str(), "rb"))
    std::fclose(f);
  unsigned char flag[5] = {};
  uvc_get_ctrl(b.devh, 1, 0x1F, flag, 5, UVC_GET_CUR);
}

void bare_close(BareOpen& b)
{
  uvc_close(b.devh);
  uvc_unref_device(b.dev);
  uvc_exit(b.ctx);
  b = {};
}

/* Silences the library's diagnostics for the measured calls. */
class QuietStderr
{
public:
  QuietStderr()
  {
    std::fflush(stderr);
    m_saved = dup(2);
    std::FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 2);
    std::fclose(null);
  }
  ~QuietStderr()
  {
    std::fflush(stderr);
    dup2(m_saved, 2);
    close(m_saved);
  }

private:
  int m_saved;
};

} // namespace

int main()
{
  scansim::Config cfg;
  cfg.laser_size = 5000;
  scansim::Scanner scanner(cfg);
  scanner.plug();

  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("scancore-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string laser = (dir / "laser.data").string();

  bench::Spread lib_open, floor_open, lib_status, floor_status;
  {
    QuietStderr quiet;
    char flag[5];
    // The first opencam makes the connector and downloads the laser file;
    // the measured ones find the file, as a host's later opens do.
    opencam(0x04FC, 0x1101, flag, laser.data());
    freedevice();

    BareOpen bare;
    std::tie(lib_open, floor_open) = measure_pair(
        [&] { opencam(0x04FC, 0x1101, flag, laser.data()); }, [] { freedevice(); },
        [&] { bare_open(bare, laser); }, [&] { bare_close(bare); });
    std::tie(lib_status, floor_status) = measure_pair(
        [] { getUSBConnectStatus(); }, [] {},
        [] { bare_scan(0x04FC, 0x1101); }, [] {});
  }
  std::filesystem::remove_all(dir);

  std::printf("median of %d runs (min-max), libscancore against the bare calls\n", kRuns);
  std::printf("  %-20s %s ms, bare %s ms: %.2fx\n", "opencam", bench::Show(lib_open).c_str(),
              bench::Show(floor_open).c_str(), lib_open.median / floor_open.median);
  std::printf("  %-20s %s ms, bare %s ms: %.2fx\n", "getUSBConnectStatus", bench::Show(lib_status).c_str(),
              bench::Show(floor_status).c_str(), lib_status.median / floor_status.median);
  bench::Goals goals;
  goals.AtMost("opencam / bare calls, medians", lib_open.median / floor_open.median, 1.2);
  goals.AtMost("getUSBConnectStatus / bare bus scan, medians", lib_status.median / floor_status.median, 1.2);
  return goals.ExitStatus();
}
