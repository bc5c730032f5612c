// Lines per second of 8 threads printing to one log handle, against
// spdlog's thread-safe file sink flushing every line, measured in the same
// run on the same kind of line. Goal: a ratio of at least 1.0.

#include "zeb.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kLinesEach = 100000;
constexpr int kRounds = 3;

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

}  // namespace

int main()
{
    std::string dir_template = (std::filesystem::temp_directory_path() / "zeblog-XXXXXX").string();
    if (!mkdtemp(dir_template.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = dir_template;

    double zeb = 0, reference = 0;
    for (int round = 0; round < kRounds; ++round) {
        reference = std::max(reference, SpdlogRate((dir / "spdlog.log").string()));
        zeb = std::max(zeb, ZebRate((dir / "zeb.log").string()));
    }
    const auto zeb_size = std::filesystem::file_size(dir / "zeb.log");
    const auto ref_size = std::filesystem::file_size(dir / "spdlog.log");
    std::filesystem::remove_all(dir);

    std::printf("log, %d threads x %d lines, best of %d\n", kThreads, kLinesEach, kRounds);
    std::printf("  libzeb   %12.0f lines/s  (%ju bytes)\n", zeb, static_cast<uintmax_t>(zeb_size));
    std::printf("  spdlog   %12.0f lines/s  (%ju bytes)\n", reference,
                static_cast<uintmax_t>(ref_size));
    std::printf("  ratio    %12.2fx  (goal >= 1.00x)\n", zeb / reference);
    return 0;
}
