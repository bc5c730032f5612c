// engine_bench [--program PATH] [--runs N] [--parallel N] [--keep] [--trace]
//
// With --trace it measures nothing: it prints the engine's trace of one
// recognition of each benchmark page (frengine_run --trace), on four pinned
// cores (the first four it may use; all of them when it may use fewer): every
// step with its start, end and thread.
//
// Measures the engine against the `tesseract` command on the same pages, in
// one run, and prints the ratios next to their goals:
//  - wall time of one task (PROGRAM English 6 page out.txt versus
//    tesseract page out on one thread, OMP_THREAD_LIMIT=1; tesseract with
//    its own threads is reported beside it), on all cores and on two: at
//    most 1.05x;
//  - peak memory (maximum resident set of the process) of one recogniser
//    (FRENGINE_THREADS=1): at most 1.2x; the pool's is reported beside it;
//    (both "n/a" on a page where tesseract itself misses the error budget:
//    it then skips part of the page and is faster for it)
//  - character error rate: no worse than tesseract's, and at most 1 % on a
//    clean 300 dpi page, 3 % on a camera-like 150 dpi page;
//  - N tasks at once (default 8): total wall time at most 1.2x the sum of
//    single runs divided by the cores they can use, on all cores and on two;
//  - one page on four pinned cores: at most 0.40x the time of one
//    recogniser (FRENGINE_THREADS=1) on the same cores, the same text byte
//    for byte, where the cores share nothing; beside it the floor the
//    machine sets: four one-recogniser runs at once, one per core, against
//    one alone on one core, divided by four (1/4 where the cores share
//    nothing); the goal is 0.40 x floor / 0.25 where the floor is above 1/4;
//  - N tasks at once with a pool each against N tasks of one recogniser
//    each, on four pinned cores and on all: at most 1.05x (no throughput
//    lost to the pools).
// "All cores" are the cores this benchmark may run on (its affinity mask,
// as taskset sets it), never more. The engine's kept layouts are off
// (FRENGINE_CACHE_MB=0): every run recognises.
// PROGRAM is frengine_run unless given (ocrtool takes the same arguments).
// Every time is the median of its runs, printed with the smallest and the
// largest beside it; the goals are judged on the medians.
#include "bench_report.h"
#include "text_metrics.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Measure {
  double seconds = 0;  // the median
  long maxRssKb = 0;
  bench::Spread time;
};

/** "1.234-1.456": the smallest and the largest of \p s. */
std::string Range(const bench::Spread& s) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f-%.3f", s.min, s.max);
  return text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/** Environment settings of the next runs, NAME=VALUE or NAME alone to remove it. */
std::vector<std::string> settings;

/** Starts \p argv with standard output sent to \p out and standard error to /dev/null, on \p cpus (all when empty). */
pid_t Start(const std::vector<std::string>& argv, const std::vector<int>& cpus, const char* out = "/dev/null") {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (const auto& setting : settings) {
    const auto eq = setting.find('=');
    if (eq == std::string::npos) ::unsetenv(setting.c_str());
    else ::setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
  }
  if (!cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
  }
  std::FILE* null = std::fopen("/dev/null", "w");
  std::FILE* output = std::fopen(out, "w");
  ::dup2(fileno(output), 1);
  ::dup2(fileno(null), 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

/** Waits for \p pid; fails the benchmark when it did not succeed. */
long Finish(pid_t pid, const std::string& what) {
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "engine_bench: %s failed (status %d)\n", what.c_str(), status);
    std::exit(1);
  }
  return usage.ru_maxrss;
}

Measure RunOnce(const std::vector<std::string>& argv, const std::vector<int>& cpus = {}) {
  const auto start = Clock::now();
  const pid_t pid = Start(argv, cpus);
  const long rss = Finish(pid, argv[0]);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {seconds, rss, {seconds, seconds, seconds, 1}};
}

/** Median wall time and largest peak memory over \p runs. */
Measure Repeat(const std::vector<std::string>& argv, int runs, const std::vector<int>& cpus = {}) {
  std::vector<double> times;
  Measure result;
  for (int i = 0; i < runs; ++i) {
    const Measure m = RunOnce(argv, cpus);
    times.push_back(m.seconds);
    result.maxRssKb = std::max(result.maxRssKb, m.maxRssKb);
  }
  result.time = bench::SpreadOf(times);
  result.seconds = result.time.median;
  return result;
}

/** Wall time of \p count copies of \p argv started together. */
double AllAtOnce(const std::vector<std::string>& argv, int count, const fs::path& dir, const std::vector<int>& cpus) {
  const auto start = Clock::now();
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> copy = argv;
    copy.back() = (dir / ("parallel-" + std::to_string(i) + ".txt")).string();
    pids.push_back(Start(copy, cpus));
  }
  for (pid_t pid : pids) Finish(pid, argv[0]);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/** Wall time of one copy of \p argv on each of \p cpus, one CPU each, started together. */
double OnePerCpu(const std::vector<std::string>& argv, const fs::path& dir, const std::vector<int>& cpus) {
  const auto start = Clock::now();
  std::vector<pid_t> pids;
  for (int cpu : cpus) {
    std::vector<std::string> copy = argv;
    copy.back() = (dir / ("apart-" + std::to_string(cpu) + ".txt")).string();
    pids.push_back(Start(copy, {cpu}));
  }
  for (pid_t pid : pids) Finish(pid, argv[0]);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/** Prints the engine's trace of one recognition of \p image on \p cpus. */
void PrintTrace(const std::string& program, const std::string& image, const fs::path& dir, const std::vector<int>& cpus) {
  const std::string trace = (dir / "trace.txt").string();
  Finish(Start({program, "--trace", "English", "6", image, (dir / "traced.txt").string()}, cpus, trace.c_str()),
         program + " --trace");
  std::printf("%s", ReadFile(trace).c_str());
}

const char* Verdict(bool ok) { return ok ? "ok" : "MISSED"; }

/** The CPUs this process may run on. */
std::vector<int> AffinityCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

/** Wall times of \p argv under each of two settings, runs alternating. */
std::pair<bench::Spread, bench::Spread> Alternating(const std::vector<std::string>& argv, int runs,
                                                    const std::vector<int>& cpus, const std::string& first,
                                                    const std::string& second) {
  std::vector<double> a, b;
  const std::vector<std::string> base = settings;
  for (int i = 0; i < runs; ++i) {
    settings = base;
    settings.push_back(first);
    a.push_back(RunOnce(argv, cpus).seconds);
    settings = base;
    settings.push_back(second);
    b.push_back(RunOnce(argv, cpus).seconds);
  }
  settings = base;
  return {bench::SpreadOf(a), bench::SpreadOf(b)};
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = FRENGINE_BENCH_RUN;
  int runs = 3;
  int parallel = 8;
  bool keep = false;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc) program = argv[++i];
    else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--parallel" && i + 1 < argc) parallel = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--keep") keep = true;
    else if (arg == "--trace") trace = true;
    else {
      std::fprintf(stderr, "usage: engine_bench [--program PATH] [--runs N] [--parallel N] [--keep] [--trace]\n");
      return 2;
    }
  }

  std::string pattern = (fs::temp_directory_path() / "engine-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const std::string text = std::string(FRENGINE_BENCH_DATA) + "/page-en.txt";
  const std::string reference = ReadFile(text);
  struct Page {
    const char* kind;
    const char* file;
    double budget;
  } pages[] = {{"clean", "clean.png", 0.01}, {"camera", "camera.jpg", 0.03}};
  for (const auto& page : pages)
    RunOnce({"sh", FRENGINE_BENCH_RENDER, page.kind, FRENGINE_BENCH_FONT, text, (dir / page.file).string()});

  // Every run recognises: nothing is taken from the engine's kept layouts.
  // The engines' claims on cores are the benchmark's own, apart from any
  // other engine of the user on the machine.
  settings = {"FRENGINE_CACHE_MB=0", "FRENGINE_THREADS", "XDG_CACHE_HOME=" + (dir / "cache").string()};
  if (trace) {
    const std::vector<int> usable = AffinityCpus();
    const std::vector<int> cpus(usable.begin(), usable.begin() + std::min<std::size_t>(4, usable.size()));
    for (const auto& page : pages) {
      std::printf("%s page, %zu pinned cores (CPUs", page.kind, cpus.size());
      for (int cpu : cpus) std::printf(" %d", cpu);
      std::printf("):\n");
      PrintTrace(program, (dir / page.file).string(), dir, cpus);
      std::printf("\n");
    }
    if (keep) std::printf("pages and results kept in %s\n", dir.c_str());
    else fs::remove_all(dir);
    return 0;
  }
  std::printf("program: %s\nreference: tesseract (%d runs each, median wall time; the smallest and the largest"
              " on the line below each row)\n",
              program.c_str(), runs);
  const std::vector<int> usable = AffinityCpus();
  const int cores = std::max(1, static_cast<int>(usable.size()));
  std::vector<std::vector<int>> cpuSets{{}};
  if (cores > 2) cpuSets.push_back({usable[0], usable[1]});
  bool allOk = true;
  double alone1 = 0;  // one recogniser, clean page, all cores
  for (const auto& cpus : cpuSets) {
    std::printf("\none task on %d cores\n", cpus.empty() ? cores : 2);
    std::printf("%-7s %9s %9s %9s %7s %6s   %9s %9s %6s %6s %9s   %7s %7s %6s\n", "page", "tess s", "tess-omp s",
                "ours s", "ratio", "<=1.05", "tess MiB", "one MiB", "ratio", "<=1.2", "pool MiB", "tess CER", "ours CER", "check");
    for (const auto& page : pages) {
      const std::string image = (dir / page.file).string();
      // The reference is tesseract on one thread; with its OpenMP threads it
      // is reported beside it.
      settings.push_back("OMP_THREAD_LIMIT=1");
      const Measure tess = Repeat({"tesseract", image, (dir / "tess").string()}, runs, cpus);
      settings.pop_back();
      const Measure tessOmp = Repeat({"tesseract", image, (dir / "tess-omp").string()}, runs, cpus);
      const Measure ours = Repeat({program, "English", "6", image, (dir / "ours.txt").string()}, runs, cpus);
      // Memory is compared for one recogniser; each further recogniser of
      // the pool holds its own language data, reported beside it.
      settings.push_back("FRENGINE_THREADS=1");
      const Measure single = RunOnce({program, "English", "6", image, (dir / "single.txt").string()}, cpus);
      settings.pop_back();
      const double tessCer = enginetest::CharacterErrorRate(reference, ReadFile(dir / "tess.txt"));
      const double oursCer = enginetest::CharacterErrorRate(reference, ReadFile(dir / "ours.txt"));
      const double timeRatio = ours.seconds / tess.seconds;
      const double memRatio = static_cast<double>(single.maxRssKb) / tess.maxRssKb;
      const bool cerOk = oursCer <= tessCer + 1e-9 && oursCer <= page.budget;
      // Time and memory are compared where both read the whole page: on the
      // camera page tesseract alone drops lines, which makes it faster.
      const bool comparable = tessCer <= page.budget;
      const bool timeOk = !comparable || timeRatio <= 1.05;
      const bool memOk = !comparable || memRatio <= 1.2;
      allOk = allOk && timeOk && memOk && cerOk;
      std::printf("%-7s %9.3f %9.3f %9.3f %7.3f %6s   %9.1f %9.1f %6.3f %6s %9.1f   %6.2f%% %6.2f%% %6s\n",
                  page.kind, tess.seconds, tessOmp.seconds, ours.seconds, timeRatio, comparable ? Verdict(timeOk) : "n/a",
                  tess.maxRssKb / 1024.0, single.maxRssKb / 1024.0, memRatio, comparable ? Verdict(memOk) : "n/a",
                  ours.maxRssKb / 1024.0, 100 * tessCer, 100 * oursCer, Verdict(cerOk));
      std::printf("%-7s %s s, %s s, %s s (min-max of %zu runs)\n", "", Range(tess.time).c_str(),
                  Range(tessOmp.time).c_str(), Range(ours.time).c_str(), ours.time.runs);
      if (cpus.empty() && std::strcmp(page.kind, "clean") == 0) alone1 = single.seconds;
    }
  }

  // Several tasks at once, on every core and on two.
  std::printf("\n%d tasks at once (clean page): total wall time against the sum of single runs of one recogniser"
              " / usable cores\n",
              parallel);
  std::printf("%-10s %9s %9s %9s %7s %6s\n", "cores", "single s", "bound s", "total s", "ratio", "<=1.2");
  for (const auto& cpus : cpuSets) {
    const int usable = std::min(parallel, cpus.empty() ? cores : static_cast<int>(cpus.size()));
    const std::vector<std::string> task{program, "English", "6", (dir / "clean.png").string(), ""};
    // Single runs of one recogniser each: what the tasks at once share out.
    settings.push_back("FRENGINE_THREADS=1");
    const Measure single = cpus.empty() && runs == 1
                               ? Measure{alone1, 0, {alone1, alone1, alone1, 1}}
                               : Repeat({program, "English", "6", (dir / "clean.png").string(),
                                         (dir / "ours.txt").string()}, runs, cpus);
    settings.pop_back();
    const double alone = single.seconds;
    const double bound = alone * parallel / usable;
    std::vector<double> totals;
    for (int i = 0; i < std::max(1, runs / 2); ++i) totals.push_back(AllAtOnce(task, parallel, dir, cpus));
    const bench::Spread together = bench::SpreadOf(totals);
    const double total = together.median;
    const double ratio = total / bound;
    allOk = allOk && ratio <= 1.2;
    std::printf("%-10s %9.3f %9.3f %9.3f %7.3f %6s\n", (std::to_string(cpus.empty() ? cores : 2) + " cores").c_str(),
                alone, bound, total, ratio, Verdict(ratio <= 1.2));
    std::printf("%-10s %9s %9s %9s (min-max: single %s s of %zu runs, total %s s of %zu)\n", "", "", "", "",
                Range(single.time).c_str(), single.time.runs, Range(together).c_str(), together.runs);
  }

  // One page on four pinned cores: the pool against one recogniser.
  if (cores >= 4) {
    const std::vector<int> four(usable.begin(), usable.begin() + 4);
    std::printf("\none page on 4 pinned cores (CPUs %d-%d listed: %d %d %d %d): pool against one recogniser\n",
                four.front(), four.back(), four[0], four[1], four[2], four[3]);
    std::printf("%-7s %9s %9s %7s %6s %6s   %9s %9s %7s\n", "page", "one s", "pool s", "ratio", "goal", "text",
                "alone s", "apart s", "floor");
    for (const auto& page : pages) {
      const std::string image = (dir / page.file).string();
      settings.push_back("FRENGINE_THREADS=1");
      RunOnce({program, "English", "6", image, (dir / "one.txt").string()}, four);
      settings.back() = "FRENGINE_THREADS";
      RunOnce({program, "English", "6", image, (dir / "pool.txt").string()}, four);
      settings.pop_back();
      const bool same = ReadFile(dir / "one.txt") == ReadFile(dir / "pool.txt") && !ReadFile(dir / "one.txt").empty();
      const auto [oneS, poolS] = Alternating({program, "English", "6", image, (dir / "ours.txt").string()}, runs,
                                             four, "FRENGINE_THREADS=1", "FRENGINE_THREADS");
      const double one = oneS.median, pool = poolS.median;
      const double ratio = pool / one;
      // What the machine gives work that shares nothing: one recogniser on
      // one of the four CPUs alone, against four of them at once, one per
      // CPU. A quarter of their ratio is the best any pool can reach here;
      // the goal of 0.40 is for cores that share nothing (a floor of 0.25)
      // and grows with the floor this machine sets.
      settings.push_back("FRENGINE_THREADS=1");
      const std::vector<std::string> task{program, "English", "6", image, (dir / "alone.txt").string()};
      std::vector<double> alone, apart;
      for (int i = 0; i < runs; ++i) {
        alone.push_back(RunOnce(task, {four[0]}).seconds);
        apart.push_back(OnePerCpu(task, dir, four));
      }
      settings.pop_back();
      const bench::Spread aloneSpread = bench::SpreadOf(alone), apartSpread = bench::SpreadOf(apart);
      const double aloneS = aloneSpread.median, apartS = apartSpread.median;
      const double floor = apartS / aloneS / 4;
      const double goal = 0.40 * std::max(1.0, floor / 0.25);
      allOk = allOk && same && ratio <= goal;
      std::printf("%-7s %9.3f %9.3f %7.3f %6.3f %6s   %9.3f %9.3f %7.3f  %s\n", page.kind, one, pool, ratio, goal,
                  same ? "same" : "DIFFERS", aloneS, apartS, floor, Verdict(ratio <= goal));
      std::printf("%-7s %s s, %s s %20s %s s, %s s (min-max of %d runs)\n", "", Range(oneS).c_str(),
                  Range(poolS).c_str(), "", Range(aloneSpread).c_str(), Range(apartSpread).c_str(), runs);
    }
  }

  // Several tasks at once: pools of recognisers against one recogniser each.
  std::printf("\n%d tasks at once (clean page): pools against one recogniser each\n", parallel);
  std::printf("%-10s %9s %9s %7s %6s\n", "cores", "one s", "pool s", "ratio", "<=1.05");
  std::vector<std::vector<int>> throughputSets{{}};
  if (cores > 4) throughputSets.push_back(std::vector<int>(usable.begin(), usable.begin() + 4));
  for (const auto& cpus : throughputSets) {
    const std::vector<std::string> task{program, "English", "6", (dir / "clean.png").string(), ""};
    std::vector<double> one, pool;
    const std::vector<std::string> base = settings;
    for (int i = 0; i < std::max(1, runs / 2); ++i) {
      settings = base;
      settings.push_back("FRENGINE_THREADS=1");
      one.push_back(AllAtOnce(task, parallel, dir, cpus));
      settings = base;
      pool.push_back(AllAtOnce(task, parallel, dir, cpus));
    }
    settings = base;
    const bench::Spread oneS = bench::SpreadOf(one), poolS = bench::SpreadOf(pool);
    const double a = oneS.median, b = poolS.median;
    allOk = allOk && b / a <= 1.05;
    std::printf("%-10s %9.3f %9.3f %7.3f %6s\n",
                (std::to_string(cpus.empty() ? cores : static_cast<int>(cpus.size())) + " cores").c_str(), a, b,
                b / a, Verdict(b / a <= 1.05));
    std::printf("%-10s %s s, %s s (min-max of %zu runs)\n", "", Range(oneS).c_str(), Range(poolS).c_str(), oneS.runs);
  }

  if (keep) std::printf("\npages and results kept in %s\n", dir.c_str());
  else fs::remove_all(dir);
  std::printf("\n%s\n", allOk ? "all goals met" : "some goals MISSED");
  return allOk ? 0 : 1;
}
