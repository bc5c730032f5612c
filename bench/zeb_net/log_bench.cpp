// Lines per second of 8 threads printing to one log handle, against
// spdlog's thread-safe file sink flushing every line, measured in the same
// run on the same kind of line. Goal: a ratio of at least 1.0. Both keep
// every line whole and hand it to the file before the call returns; the
// benchmark checks libzeb's file line by line afterwards.
//
//   taskset -c 4-7 zeb_log_bench      (the cores it may use are printed)

#include "bench_report.h"
#include "zeb.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <sched.h>

#include <algorithm>
#include <cctype>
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

constexpr int kThreads = 8;
constexpr int kLinesEach = 100000;
constexpr int kRounds = 7;

// Runs print(thread, line) for every line on kThreads threads; lines/s.
double Rate(const std::function<void(int, int)>& print)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&print, t] {
            for (int n = 0; n < kLinesEach; ++n)
                print(t, n);
        });
    for (auto& thread : threads)
        thread.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return kThreads * static_cast<double>(kLinesEach) / took.count();
}

double ZebRate(const std::string& path)
{
    void* log = ZEB_Log_Create(path.c_str());
    const double rate = Rate([log](int t, int n) {
        ZEB_Log_Print(log, "worker %d wrote line %d of the benchmark", t, n);
    });
    ZEB_Log_Delete(log);
    return rate;
}

double SpdlogRate(const std::string& path)
{
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    spdlog::logger logger("bench", sink);
    logger.set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%d %H:%M:%S] %v", spdlog::pattern_time_type::local, "\r\n"));
    logger.flush_on(spdlog::level::trace);
    const double rate = Rate([&logger](int t, int n) {
        logger.info("worker {} wrote line {} of the benchmark", t, n);
    });
    return rate;
}

// Whether line (without its LF) is "[dddd-dd-dd dd:dd:dd] " followed by
// the message of thread t's line n and a CR.
bool LineOf(const std::string& line, int& t, int& n)
{
    const std::string form = "[dddd-dd-dd dd:dd:dd] ";
    if (line.size() < form.size())
        return false;
    for (size_t i = 0; i < form.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != form[i])
            return false;
    const std::string message = line.substr(form.size());
    if (std::sscanf(message.c_str(), "worker %d wrote line %d", &t, &n) != 2)
        return false;
    char expected[128];
    std::snprintf(expected, sizeof expected, "worker %d wrote line %d of the benchmark\r", t, n);
    return message == expected;
}

// Whether the log at path holds exactly the lines of one ZebRate run, each
// whole and each thread's in its own order.
bool WholeLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<int> next(kThreads, 0);
    std::string line;
    long count = 0;
    while (std::getline(in, line)) {
        int t = -1, n = -1;
        if (!LineOf(line, t, n) || t < 0 || t >= kThreads || n != next[t])
            return false;
        next[t] = n + 1;
        ++count;
    }
    return count == static_cast<long>(kThreads) * kLinesEach;
}

}  // namespace

int main()
{
    std::string dir_template = (std::filesystem::temp_directory_path() / "zeblog-XXXXXX").string();
    if (!mkdtemp(dir_template.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = dir_template;

    // Rounds alternate the two, so a change in the machine's load falls on both.
    std::vector<double> zeb_rates, reference_rates, ratios;
    for (int round = 0; round < kRounds; ++round) {
        const double reference = SpdlogRate((dir / "spdlog.log").string());
        const double zeb = ZebRate((dir / "zeb.log").string());
        reference_rates.push_back(reference);
        zeb_rates.push_back(zeb);
        ratios.push_back(zeb / reference);
    }
    const bool whole = WholeLines((dir / "zeb.log").string());
    const auto zeb_size = std::filesystem::file_size(dir / "zeb.log");
    const auto ref_size = std::filesystem::file_size(dir / "spdlog.log");
    std::filesystem::remove_all(dir);

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::printf("log, %d threads x %d lines on %d cores, medians of %d rounds (min-max)\n", kThreads,
                kLinesEach, CPU_COUNT(&cpus), kRounds);
    std::printf("  libzeb   %s lines/s  (%ju bytes)\n", bench::Show(bench::SpreadOf(zeb_rates), 1, 0).c_str(),
                static_cast<uintmax_t>(zeb_size));
    std::printf("  spdlog   %s lines/s  (%ju bytes)\n", bench::Show(bench::SpreadOf(reference_rates), 1, 0).c_str(),
                static_cast<uintmax_t>(ref_size));
    const bench::Spread ratio = bench::SpreadOf(ratios);
    std::printf("  ratio    %s\n", bench::Show(ratio, 1, 2).c_str());
    bench::Goals goals;
    goals.AtLeast("libzeb / spdlog lines per second, median", ratio.median, 1.0);
    if (!whole) {
        std::printf("  FAILED: libzeb's log does not hold every line whole and in order\n");
        return 1;
    }
    return goals.ExitStatus();
}
