// Recognisers of one page on threads of their own: a small pool of Tesseract
// instances, each on its own thread, that block while they wait for work.
#pragma once

#include <FREngine.h>

#include <tesseract/baseapi.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace frengine::recognition {

/** The CPUs this process may run on (its affinity mask), at least 1. */
int UsableCores();

/**
 * The most recognisers one page may use: UsableCores(), capped by the
 * setting FRENGINE_THREADS when it holds a positive number.
 */
int RecogniserLimit();

/**
 * Claims on CPUs, shared by the engines of one user: a lock on one file per
 * CPU of the affinity mask, in the user's cache folder. An engine takes the
 * claims that are free and runs one recogniser per claim (always at least
 * one), so that engines started together share the cores instead of each
 * starting a recogniser for every core. Claims end with the object, or with
 * the process.
 */
class CoreClaims {
 public:
  /** Claims up to \p wanted of the free CPUs. */
  explicit CoreClaims(int wanted);
  ~CoreClaims();
  CoreClaims(const CoreClaims&) = delete;
  CoreClaims& operator=(const CoreClaims&) = delete;

  /** The CPUs claimed. */
  int Count() const { return static_cast<int>(files_.size()); }
  /** False when the claims folder cannot be used: nothing is known of other engines. */
  bool Usable() const { return usable_; }
  /** Gives up every claim beyond the first \p count (at least one is kept). */
  void KeepAtMost(int count);

 private:
  std::vector<int> files_;
  bool usable_ = false;
};

/** A failure as one thread saw it, to be reported on another. */
struct Outcome {
  HRESULT code = S_OK;
  std::wstring description;

  /** \p code with this thread's description of it. */
  static Outcome Of(HRESULT code);
  /** Records the failure as the calling thread's last error; returns its code. */
  HRESULT Report() const;
};

/**
 * Recognisers on threads of their own. A pool of size 1 starts no thread: its
 * one recogniser works on the calling thread. A larger pool starts its
 * recognisers on their threads, a few at a time, so that they load their
 * language data while the caller prepares the page; a thread waiting for its
 * turn helps with work that needs no recogniser. Once the recognition jobs
 * are queued, a recogniser still to start starts only while more jobs wait
 * than recognisers are ready or starting: loading one slows the others'
 * reading, and is not worth it for the last few jobs. What a job produces depends only
 * on the job, never on which recogniser ran it: the same work gives the same
 * results whatever the size of the pool.
 */
class RecogniserPool {
 public:
  /** Makes a recogniser ready: a new Tesseract instance with its languages. */
  using Starter = std::function<HRESULT(std::unique_ptr<tesseract::TessBaseAPI>&)>;
  using RecognitionJob = std::function<HRESULT(std::size_t, tesseract::TessBaseAPI&)>;
  using Job = std::function<void(std::size_t)>;

  RecogniserPool(int size, Starter start);
  ~RecogniserPool();
  RecogniserPool(const RecogniserPool&) = delete;
  RecogniserPool& operator=(const RecogniserPool&) = delete;

  int Size() const { return size_; }

  /**
   * Starts no more than \p recognisers in all (at least one, at most the
   * pool's size) from now on: for a pool made before the page's size was
   * known, whose threads help prepare it. Recognisers started already go
   * on; the threads beyond the limit only help with work that needs no
   * recogniser. The limit may be raised again later.
   */
  void Limit(int recognisers);

  /**
   * Runs job(i, recogniser) for every i below \p count, each on one of the
   * recognisers, and returns when all have ended: S_OK, or the failure of the
   * lowest i that failed (recorded as the caller's last error). A recogniser
   * that could not be started fails its jobs with its starting failure.
   */
  HRESULT Recognise(std::size_t count, const RecognitionJob& job);

  /** Runs job(i) for every i below \p count on the pool's threads and the
   *  calling thread; returns when all have ended. */
  void Run(std::size_t count, const Job& job);

 private:
  struct Slot {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    Outcome started;
    bool tried = false;
  };
  struct Task {
    std::function<void(Slot*)> run;
    bool needsRecogniser = false;
  };

  /** Starts \p slot's recogniser unless it was tried. */
  void Start(Slot& slot);
  void Serve(Slot& slot);
  /** Queues \p tasks and waits for them, helping with those that need no recogniser. */
  void Dispatch(std::vector<Task> tasks);

  const int size_;
  Starter start_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable work_;  // a task was queued, or the pool is closing
  std::condition_variable done_;  // a task ended
  std::deque<Task> queue_;
  std::size_t pending_ = 0;       // tasks queued or running
  std::size_t queuedReadings_ = 0; // queued tasks that need a recogniser
  int starting_ = 0;              // recognisers starting
  int started_ = 0;               // recognisers whose start has ended (ready or failed)
  int limit_;                     // recognisers that may start in all
  bool asked_ = false;            // recognition jobs were queued
  bool closing_ = false;
};

}  // namespace frengine::recognition
