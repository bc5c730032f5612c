// A host that pulls the scanner's cable at random moments.
//
// Runs under `scansim run --control PATH` and drives the virtual scanner
// through its control socket: each round opens the scanner, unplugs it at a
// moment chosen at random (inside opencam, while streaming, between capture
// and its pair, during the laser-file download, inside freedevice), with a
// fault switched on now and then, calls every entry point with the scanner
// gone, plugs it back in and checks that opencam works again. Every entry
// point call is timed; a call over the bound counts as a failure.
//
//   scancore_unplug_chaos --control PATH [--seed N] [--rounds N]
//                         [--bound-ms MS] [--dir DIR] [--state FILE]
//
// The seed is printed first; the same seed replays the same rounds (the
// moments are the same, the machine's timing is not). Exit status 0 when every
// round passed, 1 otherwise, 2 for a usage error.
//
// libuvc 0.0.6 leaves a stream stuck for good now and then (an unplug just
// after a transfer completed); once a few are, opencam refuses with -11 and
// the program has to start again. With --state the host then writes where it
// stopped (round, counts, the random generator) to FILE and exits with 4; run
// again with the same FILE it goes on from there (run-unplug-chaos.sh does).

#include "cls_decl_export.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Options {
  std::string control;
  std::uint64_t seed = 0;
  bool seed_given = false;
  int rounds = 50;
  long bound_ms = 20000;
  std::string dir;
  std::string state;  // where a host that has to start again leaves off
};

// The process's resident memory in KiB.
long rss_kib() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::size_t entries(const char* dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

// One control line to the virtual scanner, on a connection of its own.
std::string control(const std::string& path, const std::string& line) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "error socket";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "error connect";
  }
  const std::string out = line + "\n";
  if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    close(fd);
    return "error write";
  }
  std::string reply;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') reply += c;
  close(fd);
  return reply;
}

class Chaos {
 public:
  explicit Chaos(Options o) : m_opt(std::move(o)), m_rng(m_opt.seed) {
    m_laser = m_opt.dir + "/config.data";
    load_state();
  }

  int run();

 private:
  enum Moment { kInOpencam, kStreaming, kCapturePair, kLaserDownload, kInFreedevice, kMoments };

  std::string send(const std::string& line) {
    const std::string reply = control(m_opt.control, line);
    if (reply.rfind("ok", 0) != 0) fail("control '" + line + "' answered '" + reply + "'");
    return reply;
  }
  bool plugged() { return send("status").find("plugged=1") != std::string::npos; }

  // Runs an entry point call, records how long it took and fails the round
  // when that is over the bound. A call that never comes back ends the run.
  void timed(const char* what, const std::function<void()>& call);

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }
  bool chance(int percent) { return uniform(1, 100) <= percent; }

  void fail(const std::string& why) {
    ++m_failures;
    std::fprintf(stderr, "chaos: seed %llu round %d (%s): %s\n",
                 static_cast<unsigned long long>(m_opt.seed), m_round, m_moment_name, why.c_str());
  }

  int open_scanner() {
    char flag[5] = {};
    int rc = 1;
    timed("opencam", [&] { rc = opencam(0x04FC, 0x1101, flag, m_laser.data()); });
    if (rc == -11 && !m_opt.state.empty()) start_again();
    return rc;
  }
  void print_measures(const char* when) {
    std::printf("chaos: %s: %zu descriptors, %zu threads, %ld KiB resident\n", when, entries("/proc/self/fd"),
                entries("/proc/self/task"), rss_kib());
    std::fflush(stdout);
  }
  // Too many streams stuck: leaves where the run is for the next process.
  [[noreturn]] void start_again();
  void load_state();
  bool frames_arrive(milliseconds within) {
    std::vector<char> buffer(1 << 20);
    const auto until = clock_type::now() + within;
    while (clock_type::now() < until) {
      if (getframe(buffer.data(), buffer.size()) == 0) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }
  // Sends the line after a random delay on a thread of its own.
  std::thread later(int lo_ms, int hi_ms, std::string line) {
    const int delay = uniform(lo_ms, hi_ms);
    return std::thread([this, delay, line] {
      std::this_thread::sleep_for(milliseconds(delay));
      send(line);
    });
  }
  void switch_a_fault_on();
  void round(Moment m);
  void with_the_scanner_gone();

  Options m_opt;
  std::mt19937_64 m_rng;
  std::string m_laser;
  int m_round = 0;
  const char* m_moment_name = "";
  int m_failures = 0;
  int m_unplugs = 0;
  int m_restarts = 0;
  int m_first_round = 1;
  std::map<std::string, long> m_longest;  // ms per entry point
};

void Chaos::start_again() {
  std::FILE* f = std::fopen(m_opt.state.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "chaos: cannot write %s\n", m_opt.state.c_str());
    _exit(1);
  }
  std::ostringstream rng;
  rng << m_rng;
  std::fprintf(f, "%llu %d %d %d %d\n%s\n", static_cast<unsigned long long>(m_opt.seed), m_round + 1,
               m_failures, m_unplugs, m_restarts + 1, rng.str().c_str());
  for (const auto& [what, ms] : m_longest) std::fprintf(f, "%s %ld\n", what.c_str(), ms);
  std::fclose(f);
  char when[64];
  std::snprintf(when, sizeof when, "round %d, opencam refused (streams stuck), starting again", m_round);
  print_measures(when);
  _exit(4);
}

void Chaos::load_state() {
  if (m_opt.state.empty()) return;
  std::ifstream in(m_opt.state);
  unsigned long long seed = 0;
  if (!(in >> seed >> m_first_round >> m_failures >> m_unplugs >> m_restarts >> m_rng)) {
    m_first_round = 1;
    m_failures = m_unplugs = m_restarts = 0;
    m_rng.seed(m_opt.seed);
    return;
  }
  m_opt.seed = seed;
  std::string what;
  long ms = 0;
  while (in >> what >> ms) m_longest[what] = ms;
}

void Chaos::timed(const char* what, const std::function<void()>& call) {
  std::atomic<bool> done{false};
  // A watchdog: a call that is stuck for good cannot be taken back, so the
  // run ends with the seed that led there.
  std::thread watchdog([&] {
    const auto give_up = clock_type::now() + milliseconds(std::max(m_opt.bound_ms, 60000L) * 2);
    while (!done && clock_type::now() < give_up) std::this_thread::sleep_for(milliseconds(20));
    if (!done) {
      std::fprintf(stderr, "chaos: seed %llu round %d (%s): %s never returned\n",
                   static_cast<unsigned long long>(m_opt.seed), m_round, m_moment_name, what);
      std::fflush(stderr);
      _exit(1);
    }
  });
  const auto start = clock_type::now();
  call();
  const long ms = std::chrono::duration_cast<milliseconds>(clock_type::now() - start).count();
  done = true;
  watchdog.join();
  long& longest = m_longest[what];
  longest = std::max(longest, ms);
  if (ms > m_opt.bound_ms) fail(std::string(what) + " took " + std::to_string(ms) + " ms");
}

void Chaos::switch_a_fault_on() {
  static const std::array<const char*, 6> commands = {"take_photo", "file_validate_order", "FwVersion",
                                                      "image_counts", "device_flag", "laser_r_order"};
  const char* command = commands[static_cast<std::size_t>(uniform(0, commands.size() - 1))];
  switch (uniform(0, 3)) {
    case 0: send(std::string("never-answer ") + command + " on"); break;
    case 1: send(std::string("stall ") + command + " on"); break;
    case 2: send("slow " + std::to_string(uniform(10, 60))); break;
    default: send("corrupt garbage"); break;
  }
}

void Chaos::with_the_scanner_gone() {
  if (plugged()) send("unplug");
  ++m_unplugs;
  std::vector<char> frame(1 << 20);
  timed("getframe", [&] { getframe(frame.data(), frame.size()); });
  unsigned long src = 0;
  unsigned long laser = 0;
  timed("getstillsize", [&] { getstillsize(src, laser); });
  if (src != 0 && laser != 0 && src < (64u << 20) && laser < (64u << 20)) {
    std::vector<char> a(src);
    std::vector<char> b(laser);
    timed("getstilldata", [&] { getstilldata(a.data(), b.data()); });
  }
  timed("capture", [] { capture(); });
  timed("getUSBConnectStatus", [] { getUSBConnectStatus(); });
  timed("freedevice", [] { freedevice(); });
}

void Chaos::round(Moment m) {
  static const char* names[] = {"inside opencam", "while streaming", "between capture and its pair",
                                "during the laser download", "inside freedevice"};
  m_moment_name = names[m];
  std::fprintf(stderr, "chaos-round %d: %s, %zu descriptors\n", m_round, m_moment_name, entries("/proc/self/fd"));
  send("clear");
  if (!plugged()) send("plug");
  if (chance(25)) switch_a_fault_on();
  std::filesystem::remove(m_laser);

  switch (m) {
    case kInOpencam: {
      std::thread unplugger = later(0, 60, "unplug");
      open_scanner();
      unplugger.join();
      break;
    }
    case kLaserDownload:
      send("laser-size " + std::to_string(uniform(4097, 65535)));
      send("unplug-during-laser " + std::to_string(uniform(0, 8)));
      open_scanner();
      break;
    case kStreaming:
      if (open_scanner() == 0) frames_arrive(milliseconds(5000));
      std::this_thread::sleep_for(milliseconds(uniform(0, 300)));
      send(chance(30) ? "unplug-mid-frame" : "unplug");
      break;
    case kCapturePair:
      if (open_scanner() == 0) frames_arrive(milliseconds(5000));
      if (chance(50)) {
        send("unplug-during-still");
        timed("capture", [] { capture(); });
      } else {
        timed("capture", [] { capture(); });
        std::this_thread::sleep_for(milliseconds(uniform(0, 150)));
        send("unplug");
      }
      break;
    case kInFreedevice: {
      if (open_scanner() == 0) frames_arrive(milliseconds(5000));
      if (chance(50)) capture();
      std::thread unplugger = later(0, 80, "unplug");
      timed("freedevice", [] { freedevice(); });
      unplugger.join();
      break;
    }
    case kMoments: break;
  }
  // The fault may not have fired (a download shorter than its reads, a
  // stream too slow for the moment): the cable goes now at the latest.
  for (int i = 0; i < 100 && plugged() && m != kInOpencam && m != kInFreedevice; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  with_the_scanner_gone();

  // Back again: opencam works and the preview comes.
  send("clear");
  send("plug");
  if (open_scanner() != 0) {
    fail("opencam after the replug failed");
  } else if (!frames_arrive(milliseconds(20000))) {
    fail("no preview after the replug");
  }
  timed("freedevice", [] { freedevice(); });
}

int Chaos::run() {
  if (m_first_round == 1) {
    std::printf("chaos: seed %llu, %d rounds, bound %ld ms\n", static_cast<unsigned long long>(m_opt.seed),
                m_opt.rounds, m_opt.bound_ms);
    print_measures("at the start");
  } else {
    std::printf("chaos: started again at round %d\n", m_first_round);
    std::fflush(stdout);
  }
  for (m_round = m_first_round; m_round <= m_opt.rounds; ++m_round) {
    round(static_cast<Moment>(uniform(0, kMoments - 1)));
    if (m_round % 50 == 0 || m_round == m_opt.rounds) {
      const std::string when = "after round " + std::to_string(m_round);
      print_measures(when.c_str());
    }
  }
  std::printf("chaos: %d rounds, %d unplugs, %d failures, started again %d times\n", m_opt.rounds, m_unplugs,
              m_failures, m_restarts);
  for (const auto& [what, ms] : m_longest) std::printf("chaos: longest %-20s %6ld ms\n", what.c_str(), ms);
  return m_failures == 0 ? 0 : 1;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--control" && (v = value())) o.control = v;
    else if (a == "--seed" && (v = value())) { o.seed = std::strtoull(v, nullptr, 0); o.seed_given = true; }
    else if (a == "--rounds" && (v = value())) o.rounds = std::atoi(v);
    else if (a == "--bound-ms" && (v = value())) o.bound_ms = std::atol(v);
    else if (a == "--dir" && (v = value())) o.dir = v;
    else if (a == "--state" && (v = value())) o.state = v;
    else return false;
  }
  return !o.control.empty() && o.rounds > 0 && o.bound_ms > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s --control PATH [--seed N] [--rounds N] [--bound-ms MS] [--dir DIR] [--state FILE]\n",
                 argv[0]);
    return 2;
  }
  if (!o.seed_given) o.seed = std::random_device{}();
  if (o.dir.empty()) o.dir = std::filesystem::temp_directory_path().string();
  return Chaos(o).run();
}
