// Long-run figures of libscancore against the virtual scanner: the host
// process's descriptors, threads and resident memory over unplug/replug
// cycles, and over a long stretch of streaming with captures. The host runs
// under `scansim run --control PATH`, so that the figures are the host's
// alone (the emulation keeps descriptors of its own per plug):
//
//   scansim run --control S -- scancore_stream_longrun_bench S cycles [N]      (default 100)
//   scansim run --control S -- scancore_stream_longrun_bench S stream [SECONDS] (default 600)
//   scansim run --control S -- scancore_stream_longrun_bench S unanswered
//
// cycles: each cycle opens the scanner, waits for preview frames, pulls the
// cable while the stream runs, calls freedevice and plugs the scanner back in.
// The figures after the first cycle are the reference; the last line gives
// the growth from there to the end, in total and per cycle.
//
// stream: the host polls getframe 30 times a second and captures every 2
// seconds, fetching each pair; a line every 30 seconds.
//
// unanswered: for each vendor command in turn the scanner never answers it;
// how long opencam, capture and freedevice then take.

#include "cls_decl_export.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One control line to the virtual scanner; its reply.
std::string control(const std::string& path, const std::string& line) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "error socket";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string out = line + "\n";
    if (write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
      char c = 0;
      while (read(fd, &c, 1) == 1 && c != '\n') reply += c;
    }
  }
  close(fd);
  return reply;
}

std::size_t count_entries(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long v = 0;
      status >> v;
      return v;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

struct Figures {
  long fds;
  long threads;
  long rss;
};

Figures now() {
  // Descriptors and threads that a close ends may take a moment to go.
  std::this_thread::sleep_for(200ms);
  return {static_cast<long>(count_entries("/proc/self/fd")) - 1,  // the opendir's own
          static_cast<long>(count_entries("/proc/self/task")), rss_kib()};
}

void print(const char* label, long at, const Figures& f) {
  std::printf("%-8s %6ld  fds %4ld  threads %3ld  rss %7ld KiB\n", label, at, f.fds, f.threads, f.rss);
  std::fflush(stdout);
}

bool frames_flow(std::chrono::milliseconds within) {
  std::vector<char> buffer(1 << 20);
  const auto until = clock_type::now() + within;
  while (clock_type::now() < until) {
    if (getframe(buffer.data(), buffer.size()) == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// libscancore's diagnostics go to a file (LONGRUN_DIAGNOSTICS names one to
// keep), so that the figures stay readable.
void quiet_diagnostics(const std::string& dir) {
  const char* keep = std::getenv("LONGRUN_DIAGNOSTICS");
  const std::string path = keep != nullptr ? keep : dir + "/diagnostics.txt";
  if (std::freopen(path.c_str(), "w", stderr) == nullptr) std::perror("diagnostics");
}

int cycles(const std::string& socket_path, std::string laser, long n) {
  char flag[5];
  Figures first{};
  for (long i = 1; i <= n; ++i) {
    if (opencam(0x04FC, 0x1101, flag, laser.data()) != 0 || !frames_flow(20s)) {
      std::printf("cycle %ld: the scanner did not open or stream\n", i);
      return 1;
    }
    control(socket_path, "unplug");
    freedevice();
    control(socket_path, "plug");
    if (i == 1) {
      first = now();
      print("cycle", i, first);
    } else if (i % 10 == 0 || i == n) {
      print("cycle", i, now());
    }
  }
  const Figures last = now();
  std::printf("growth after cycle 1: fds %+ld, threads %+ld, rss %+ld KiB (%+.1f KiB per cycle)\n",
              last.fds - first.fds, last.threads - first.threads, last.rss - first.rss,
              n > 1 ? static_cast<double>(last.rss - first.rss) / static_cast<double>(n - 1) : 0.0);
  return 0;
}

int stream(std::string laser, long seconds) {
  char flag[5];
  if (opencam(0x04FC, 0x1101, flag, laser.data()) != 0 || !frames_flow(20s)) {
    std::printf("the scanner did not open or stream\n");
    return 1;
  }
  std::vector<char> frame(1 << 20);
  const auto start = clock_type::now();
  auto next_capture = start + 2s;
  auto next_line = start;
  long captures = 0;
  long pairs = 0;
  long frames = 0;
  while (clock_type::now() - start < std::chrono::seconds(seconds)) {
    if (getframe(frame.data(), frame.size()) == 0) ++frames;
    if (clock_type::now() >= next_capture) {
      capture();
      ++captures;
      next_capture += 2s;
    }
    unsigned long src = 0;
    unsigned long las = 0;
    getstillsize(src, las);
    if (src != 0) {
      std::vector<char> a(src);
      std::vector<char> b(las);
      getstilldata(a.data(), b.data());
      ++pairs;
    }
    if (clock_type::now() >= next_line) {
      const long at = std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() - start).count();
      print("second", at, now());
      next_line += 30s;
    }
    std::this_thread::sleep_for(33ms);
  }
  print("end", seconds, now());
  std::printf("captures %ld, pairs fetched %ld, frames copied %ld\n", captures, pairs, frames);
  freedevice();
  return pairs + 1 >= captures ? 0 : 1;
}

long ms_of(const std::function<void()>& call) {
  const auto start = clock_type::now();
  call();
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
}

int unanswered(const std::string& socket_path, std::string laser) {
  const char* commands[] = {"FwVersion", "image_counts", "laser_S_order", "laser_r_order", "device_flag",
                            "take_photo", "file_validate_order"};
  char flag[5];
  std::printf("%-22s %10s %10s %12s\n", "never answered", "opencam", "capture", "freedevice");
  for (const char* command : commands) {
    control(socket_path, "clear");
    std::filesystem::remove(laser);
    control(socket_path, std::string("never-answer ") + command + " on");
    int rc = 1;
    const long open_ms = ms_of([&] { rc = opencam(0x04FC, 0x1101, flag, laser.data()); });
    frames_flow(20s);
    const long capture_ms = ms_of([] { capture(); });
    // Give the stream the pair, so that its confirmation is under way.
    std::this_thread::sleep_for(300ms);
    const long free_ms = ms_of([] { freedevice(); });
    std::printf("%-22s %7ld ms %7ld ms %9ld ms%s\n", command, open_ms, capture_ms, free_ms,
                rc == 0 ? "" : "  (opencam failed)");
    std::fflush(stdout);
  }
  control(socket_path, "clear");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string socket_path = argc > 1 ? argv[1] : "";
  const std::string mode = argc > 2 ? argv[2] : "cycles";
  const long count = argc > 3 ? std::atol(argv[3]) : (mode == "stream" ? 600 : 100);
  if (socket_path.empty() || (mode != "cycles" && mode != "stream" && mode != "unanswered") || count <= 0) {
    std::fprintf(stderr, "usage: %s CONTROL_SOCKET cycles [N] | stream [SECONDS] | unanswered\n", argv[0]);
    return 2;
  }
  if (control(socket_path, "status").rfind("ok", 0) != 0) {
    std::fprintf(stderr, "no virtual scanner answers on %s\n", socket_path.c_str());
    return 2;
  }
  const std::string dir = std::filesystem::temp_directory_path() / ("scancore-longrun-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  quiet_diagnostics(dir);
  const std::string laser = dir + "/config.data";
  const int rc = mode == "cycles"   ? cycles(socket_path, laser, count)
                 : mode == "stream" ? stream(laser, count)
                                    : unanswered(socket_path, laser);
  std::filesystem::remove_all(dir);
  return rc;
}
