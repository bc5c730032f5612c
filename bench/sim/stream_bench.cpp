// Streaming through the emulation, over bulk and over isochronous transfers:
// delivered frame rate, lost frames, CPU of the emulator and of the client,
// and the latency from a frame being due to the client's callback; then the
// highest rate the emulation sustains. The isochronous rows print their CPU
// beside the bulk rows' as ratios.
//
//   stream_bench [SECONDS]        (run under umockdev-wrapper; default 60 per transfer)
//
// The emulator runs in this process, the client (libuvc) in a child process
// started from this same program, so each side's CPU time is its own.
#include "bench_report.h"
#include <scansim/media.h>
#include <scansim/scanner.h>

#include <libuvc/libuvc.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Received {
  // Held while the libuvc callback appends; client() reads the frames without it once streaming
  // has stopped.
  std::mutex mu;
  std::vector<std::pair<std::uint32_t, long long>> frames;  // counter, steady ns
};

void on_frame(uvc_frame_t* f, void* p) {
  auto* r = static_cast<Received*>(p);
  const auto counter = scansim::frame_counter(static_cast<const std::uint8_t*>(f->data), f->data_bytes);
  // Taken before the lock, so waiting for it doesn't count as latency. On Linux the steady clock
  // is shared by all processes, which lets measure() subtract the emulator's due times from these.
  const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
  std::lock_guard l(r->mu);
  // A frame without a readable counter is still kept, under counter 0.
  r->frames.emplace_back(counter.value_or(0), now);
}

// The child: streams for `seconds`, then writes "counter ns" lines to stdout
// and its own CPU seconds last.
int client(int seconds) {
  uvc_context_t* ctx = nullptr;
  uvc_device_t* dev = nullptr;
  uvc_device_handle_t* devh = nullptr;
  // Each stage that fails returns its own code (2, 3 or 4). It becomes the child's exit status,
  // and measure() ends the benchmark on anything but 0.
  if (uvc_init(&ctx, nullptr) < 0 || uvc_find_device(ctx, &dev, 0x04fc, 0x1101, nullptr) < 0 || uvc_open(dev, &devh) < 0)
    return 2;
  uvc_stream_ctrl_t ctrl{};
  if (uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_MJPEG, 1536, 1152, 0) < 0) return 3;
  Received r;
  // The baseline is read after the device is opened and the format agreed, so the client's figure
  // covers streaming and stopping but not the setup.
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  if (uvc_start_streaming(devh, &ctrl, on_frame, &r, 0) < 0) return 4;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  uvc_stop_streaming(devh);
  const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  uvc_close(devh);
  uvc_unref_device(dev);
  uvc_exit(ctx);
  // Printed only after the stream has ended and the CPU time is taken, so neither formatting nor a
  // full pipe disturbs the measurement.
  for (auto& [c, t] : r.frames) std::printf("%u %lld\n", c, t);
  std::printf("cpu %.6f\n", cpu);
  return 0;
}

struct Result {
  // The CPU fields are shares of one core, 0.15 being 15 %. The emulator's is taken over the wall
  // time of the whole child run, the client's over the streaming seconds asked for.
  double seconds = 0, fps = 0, emulator_cpu = 0, client_cpu = 0;
  std::size_t frames = 0, lost = 0, sent = 0;
  double median_ms = 0, p99_ms = 0;
};

// Runs the emulator here and the client as a child, collects the child's lines through a pipe, and
// joins them by frame counter with the due times noted by the on_frame observer. A failed client
// ends the whole program.
Result measure(scansim::Transfer transfer, bool unpaced, int seconds, const char* self) {
  scansim::Config cfg;
  cfg.unpaced = unpaced;
  cfg.transfer = transfer;
  scansim::Scanner scanner(cfg);
  std::mutex mu;
  std::map<std::uint32_t, long long> due;
  scanner.on_frame([&](const scansim::SentFrame& f) {
    std::lock_guard l(mu);
    due[f.counter] = std::chrono::duration_cast<std::chrono::nanoseconds>(f.due.time_since_epoch()).count();
  });
  // The observer goes before what it uses (on_frame waits for a call under way).
  struct ObserverOff {
    scansim::Scanner& s;
    ~ObserverOff() { s.on_frame(nullptr); }
  } observer_off{scanner};
  scanner.keep_frames(1);
  scanner.plug();

  int out[2];
  if (pipe(out) != 0) std::exit(1);
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  const auto t0 = clock_type::now();
  const pid_t pid = fork();
  // Only the forking thread exists in the child, so it goes straight on to exec, which gives the
  // client a fresh process image. _exit(127) is reached only when exec fails, and the parent then
  // sees a failed client.
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const std::string s = std::to_string(seconds);
    execl(self, self, "--client", s.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent's copy of the write end has to go, or the read loop below would never see end of
  // file.
  close(out[1]);
  std::string text;
  char buf[65536];
  // The pipe is drained before waitpid: a client blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  r.emulator_cpu = (cpu_seconds(RUSAGE_SELF) - cpu0) / r.seconds;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "client failed (%d)\n", status);
    std::exit(1);
  }
  std::vector<std::pair<std::uint32_t, long long>> got;
  double client_cpu = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t nl = text.find('\n', pos);
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind("cpu ", 0) == 0) {
      client_cpu = std::atof(line.c_str() + 4);
    } else {
      unsigned c = 0;
      long long t = 0;
      if (std::sscanf(line.c_str(), "%u %lld", &c, &t) == 2) got.emplace_back(c, t);
    }
  }
  r.frames = got.size();
  r.client_cpu = client_cpu / seconds;
  r.sent = scanner.record().frames_sent;
  if (got.size() > 1) {
    // n frames span n - 1 intervals: 1801 frames whose first and last are 60 s apart give 1800 /
    // 60 = 30 fps. With fewer than two frames the rate stays 0.
    r.fps = static_cast<double>(got.size() - 1) / (static_cast<double>(got.back().second - got.front().second) / 1e9);
    // Counters 5 and then 8 add two lost frames, 6 and 7; neighbours add none. Frames missed
    // before the first or after the last one received don't show here.
    for (std::size_t i = 1; i < got.size(); ++i) r.lost += got[i].first - got[i - 1].first - 1;
  }
  std::vector<double> lat;
  {
    // The observer is still registered at this point, so the map is read under its lock. Received
    // frames with no due time are left out of the latencies.
    std::lock_guard l(mu);
    for (auto& [c, t] : got)
      if (auto it = due.find(c); it != due.end()) lat.push_back(static_cast<double>(t - it->second) / 1e6);
  }
  std::sort(lat.begin(), lat.end());
  if (!lat.empty()) {
    r.median_ms = lat[lat.size() / 2];
    // With 200 latencies this takes sorted element 198.
    r.p99_ms = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
  }
  return r;
}

void print(const char* name, const Result& r) {
  std::printf(
      "%-9s %6.1f s  frames %6zu  sent %6zu  lost %3zu  %7.2f fps  emulator CPU %5.1f %%  client CPU %5.1f %%  "
      "latency median %6.2f ms  p99 %6.2f ms\n",
      name, r.seconds, r.frames, r.sent, r.lost, r.fps, 100 * r.emulator_cpu, 100 * r.client_cpu, r.median_ms, r.p99_ms);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because measure() starts this same program again with --client; that process must
  // stream, not start a benchmark of its own.
  if (argc >= 3 && std::strcmp(argv[1], "--client") == 0) return client(std::atoi(argv[2]));
  if (!scansim::under_preload()) {
    std::fprintf(stderr, "run under umockdev-wrapper\n");
    return 2;
  }
  // An argument that atoi reads as 0 or less becomes one second, which also keeps the division by
  // `seconds` in measure() valid.
  const int seconds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 60;
  using scansim::Transfer;
  const Result bulk = measure(Transfer::bulk, false, seconds, argv[0]);
  print("bulk", bulk);
  const Result iso = measure(Transfer::iso, false, seconds, argv[0]);
  print("iso", iso);
  std::printf("  iso / bulk: emulator CPU %.2f, client CPU %.2f\n", iso.emulator_cpu / bulk.emulator_cpu,
              iso.client_cpu / bulk.client_cpu);
  bench::Goals goals;
  for (const auto& [name, r] : {std::pair<const char*, const Result&>{"bulk", bulk}, {"iso", iso}}) {
    const std::string n = name;
    goals.AtLeast(n + " frames per second (30.0 to one decimal)", r.fps, 29.95);
    goals.Check(n + " no frame lost", r.lost == 0);
    goals.AtMost(n + " emulator CPU share", r.emulator_cpu, 0.15);
    goals.AtMost(n + " client CPU share", r.client_cpu, 0.15);
    goals.AtMost(n + " median latency, ms", r.median_ms, 10.0);
  }
  // A sixth of the paced time but at least 5 s: 60 gives 10, 12 gives 5. The unpaced runs are only
  // printed; no goal depends on them, though a failing client still ends the program with status
  // 1.
  const int short_run = std::max(5, seconds / 6);
  const Result bulk_fast = measure(Transfer::bulk, true, short_run, argv[0]);
  print("bulk max", bulk_fast);
  const Result iso_fast = measure(Transfer::iso, true, short_run, argv[0]);
  print("iso max", iso_fast);
  std::printf("  iso / bulk: %.2f of the frame rate\n", iso_fast.fps / bulk_fast.fps);
  return goals.ExitStatus();
}
