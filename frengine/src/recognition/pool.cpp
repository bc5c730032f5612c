#include "recognition/pool.h"

#include "cache/folder.h"
#include "object.h"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace frengine::recognition {
namespace {

// Recognisers starting at the same time. Two at a time, a page's
// recognisers are ready about as soon as when all start together, and the
// threads waiting for their turn help prepare the page meanwhile; one at a
// time, the last are ready long after the page is.
constexpr int kStartingAtOnce = 2;

std::vector<int> AffinityCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

}  // namespace

int UsableCores() { return std::max(1, static_cast<int>(AffinityCpus().size())); }

int RecogniserLimit() {
  int limit = UsableCores();
  if (const char* cap = std::getenv("FRENGINE_THREADS"); cap != nullptr && *cap != '\0') {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(cap, &end, 10);
    if (errno == 0 && end != cap && *end == '\0' && value > 0) limit = static_cast<int>(std::min<long>(limit, value));
  }
  return limit;
}

CoreClaims::CoreClaims(int wanted) {
  if (wanted <= 0) return;
  const std::string base = cache::EngineFolder();
  if (base.empty() || !cache::MakeFolder(base + "/cores")) return;
  usable_ = ::access((base + "/cores").c_str(), W_OK) == 0;
  for (int cpu : AffinityCpus()) {
    if (Count() >= wanted) break;
    const std::string file = base + "/cores/cpu" + std::to_string(cpu);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) files_.push_back(fd);
    else ::close(fd);
  }
}

void CoreClaims::KeepAtMost(int count) {
  while (Count() > std::max(1, count)) {
    ::close(files_.back());  // closing ends the lock
    files_.pop_back();
  }
}

CoreClaims::~CoreClaims() {
  for (int fd : files_) ::close(fd);  // closing ends the lock
}

Outcome Outcome::Of(HRESULT code) { return Outcome{code, SUCCEEDED(code) ? std::wstring() : LastErrorDescription()}; }

HRESULT Outcome::Report() const {
  if (SUCCEEDED(code)) return code;
  return Fail(code, description);
}

RecogniserPool::RecogniserPool(int size, Starter start)
    : size_(std::max(1, size)), start_(std::move(start)), limit_(size_) {
  for (int i = 0; i < size_; ++i) slots_.push_back(std::make_unique<Slot>());
  if (size_ == 1) return;
  for (auto& slot : slots_) threads_.emplace_back([this, s = slot.get()] { Serve(*s); });
}

RecogniserPool::~RecogniserPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void RecogniserPool::Limit(int recognisers) {
  {
    std::lock_guard lock(mutex_);
    limit_ = std::clamp(recognisers, 1, size_);
  }
  work_.notify_all();  // a raised limit lets a waiting thread start
}

void RecogniserPool::Start(Slot& slot) {
  if (slot.tried) return;
  slot.tried = true;
  slot.started = Outcome::Of(start_(slot.api));
  if (FAILED(slot.started.code)) slot.api.reset();
}

void RecogniserPool::Serve(Slot& slot) {
  // Tesseract's OpenMP teams would spin up threads of their own on top of
  // the pool's: each recogniser thread keeps its parallel regions to itself.
  omp_set_max_active_levels(0);
  std::unique_lock lock(mutex_);
  for (;;) {
    // Work that needs no recogniser is what the page waits for: it comes
    // before starting one.
    const auto canRun = [&] { return !queue_.empty() && (!queue_.front().needsRecogniser || slot.tried); };
    // Before any recognition is asked for, every recogniser starts; after,
    // only as many as the waiting jobs need.
    const auto needed = [&] {
      return started_ + starting_ < limit_ &&
             (!asked_ || queuedReadings_ > static_cast<std::size_t>(started_ + starting_));
    };
    const auto canStart = [&] { return !closing_ && !slot.tried && starting_ < kStartingAtOnce && needed(); };
    work_.wait(lock, [&] { return closing_ || canRun() || canStart(); });
    if (canRun()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      if (task.needsRecogniser) --queuedReadings_;
      lock.unlock();
      task.run(&slot);
      lock.lock();
      if (--pending_ == 0) done_.notify_all();
    } else if (canStart()) {
      ++starting_;
      lock.unlock();
      Start(slot);
      lock.lock();
      --starting_;
      ++started_;
      work_.notify_all();
    } else {
      // Closing: every job has ended. Each thread takes its own recogniser
      // down, so that the pool's recognisers end side by side.
      lock.unlock();
      slot.api.reset();
      return;
    }
  }
}

void RecogniserPool::Dispatch(std::vector<Task> tasks) {
  std::unique_lock lock(mutex_);
  pending_ += tasks.size();
  for (auto& task : tasks) {
    if (task.needsRecogniser) {
      ++queuedReadings_;
      asked_ = true;
    }
    queue_.push_back(std::move(task));
  }
  work_.notify_all();
  for (;;) {
    if (pending_ == 0) return;
    if (queue_.empty() || queue_.front().needsRecogniser) {
      done_.wait(lock);
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task.run(nullptr);
    lock.lock();
    if (--pending_ == 0) return;
  }
}

HRESULT RecogniserPool::Recognise(std::size_t count, const RecognitionJob& job) {
  std::vector<Outcome> outcomes(count);
  auto run = [&](std::size_t i, Slot& slot) {
    Start(slot);
    outcomes[i] = slot.api ? Outcome::Of(job(i, *slot.api)) : slot.started;
  };
  if (threads_.empty()) {
    for (std::size_t i = 0; i < count; ++i) run(i, *slots_.front());
  } else {
    std::vector<Task> tasks;
    for (std::size_t i = 0; i < count; ++i) tasks.push_back({[&run, i](Slot* slot) { run(i, *slot); }, true});
    Dispatch(std::move(tasks));
  }
  for (const Outcome& outcome : outcomes)
    if (FAILED(outcome.code)) return outcome.Report();
  return S_OK;
}

void RecogniserPool::Run(std::size_t count, const Job& job) {
  if (threads_.empty()) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::vector<Task> tasks;
  for (std::size_t i = 0; i < count; ++i) tasks.push_back({[&job, i](Slot*) { job(i); }, false});
  Dispatch(std::move(tasks));
}

}  // namespace frengine::recognition
