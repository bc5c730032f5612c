/*
 * Collects timed steps from several threads and writes them out as a table. Add appends under a
 * mutex, with times converted to milliseconds since construction; Write works on a sorted copy and
 * closes with a summary of the steps whose names start with "region ". Nothing reaches the file
 * until Write is called.
 */
#include "trace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace frengine {
namespace {

long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

/** A file closed at the end of its scope. */
struct File {
  std::FILE* f;
  ~File() {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

std::shared_ptr<Trace> Trace::FromSetting() {
  const char* file = std::getenv("FRENGINE_TRACE");
  if (file == nullptr || *file == '\0') return nullptr;
  return std::make_shared<Trace>(file);
}

// Must be constructed on the thread that is to appear as "caller", because its id is taken here.
Trace::Trace(std::string file) : file_(std::move(file)), origin_(Clock::now()), caller_(ThreadId()) {}

void Trace::Add(std::string step, Clock::time_point start, Clock::time_point end) {
  const auto ms = [this](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - origin_).count(); };
  const std::lock_guard lock(mutex_);
  // The thread id is read at this point, so a step has to be added by the thread that ran it.
  steps_.push_back({std::move(step), ms(start), ms(end), ThreadId()});
}

void Trace::Write() const {
  std::vector<Step> steps;
  {
    const std::lock_guard lock(mutex_);
    // Copying lets the sorting and file output run without holding up threads that are still
    // adding steps.
    steps = steps_;
  }
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.start < b.start; });
  // Threads are named in the order they first appear, the caller's first.
  std::map<long, std::string> names{{caller_, "caller"}};
  int next = 1;
  for (const Step& step : steps)
    if (names.find(step.thread) == names.end()) names[step.thread] = "pool-" + std::to_string(next++);
  double firstRegion = -1, regionsThreadTime = 0;
  std::set<long> readers;
  for (const Step& step : steps)
    if (step.name.rfind("region ", 0) == 0) {
      if (firstRegion < 0 || step.start < firstRegion) firstRegion = step.start;
      // Durations are summed even where they overlap: two regions of 40 ms read side by side count
      // as 80 ms.
      regionsThreadTime += step.end - step.start;
      readers.insert(step.thread);
    }
  // The File destructor closes the stream on return, which also flushes the table.
  File out{std::fopen(file_.c_str(), "w")};
  if (out.f == nullptr) return;
  std::fprintf(out.f, "%10s %10s %9s  %-8s %s\n", "start ms", "end ms", "took ms", "thread", "step");
  for (const Step& step : steps)
    std::fprintf(out.f, "%10.1f %10.1f %9.1f  %-8s %s\n", step.start, step.end, step.end - step.start,
                 names[step.thread].c_str(), step.name.c_str());
  if (firstRegion >= 0)
    std::fprintf(out.f, "first region read from %.1f ms; the regions took %.1f ms of thread time on %zu threads\n",
                 firstRegion, regionsThreadTime, readers.size());
}

}  // namespace frengine
