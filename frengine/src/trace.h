// A record of the steps of one recognition task: what ran, from when to when
// and on which thread, written to a file for whoever studies the engine's
// timing. Off unless the setting FRENGINE_TRACE names that file.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace frengine {

class Trace {
 public:
  using Clock = std::chrono::steady_clock;

  /** A trace written to the file FRENGINE_TRACE names; null when it is not set. */
  static std::shared_ptr<Trace> FromSetting();

  /** A trace written to \p file; times count from now, and the calling
   *  thread is the "caller". */
  explicit Trace(std::string file);

  /** Records one step that ran on the calling thread from \p start to \p end. */
  void Add(std::string step, Clock::time_point start, Clock::time_point end);

  /** Writes every step recorded so far to the file (replacing what it held),
   *  in the order they started, with the time the first region's reading
   *  started. Fails silently: a trace never fails a task. */
  void Write() const;

 private:
  struct Step {
    std::string name;
    double start, end;  // milliseconds since the trace began
    long thread;        // the kernel's thread id
  };

  const std::string file_;
  const Clock::time_point origin_;
  const long caller_;
  mutable std::mutex mutex_;
  std::vector<Step> steps_;
};

/** One step of a trace, from its construction to its end; nothing when the trace is null. */
class TraceStep {
 public:
  TraceStep(Trace* trace, std::string name)
      : trace_(trace), name_(trace != nullptr ? std::move(name) : std::string()), start_(Trace::Clock::now()) {}
  ~TraceStep() { End(); }
  TraceStep(const TraceStep&) = delete;
  TraceStep& operator=(const TraceStep&) = delete;

  /** Ends the step now rather than at its destruction. */
  void End() {
    if (trace_ != nullptr) trace_->Add(std::move(name_), start_, Trace::Clock::now());
    trace_ = nullptr;
  }

 private:
  Trace* trace_;
  std::string name_;
  Trace::Clock::time_point start_;
};

}  // namespace frengine
