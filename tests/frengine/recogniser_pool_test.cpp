// The pool of recognisers on its own, with recognisers that start slowly
// and are never given language data: how many start at once, and that every
// job is served whatever the size of the pool.
#include "recognition/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The library counts its live objects in its entry points, which this test
// leaves out; the error objects the pool's failures make count here.
namespace frengine {
std::atomic<long>& LiveObjects() {
  static std::atomic<long> objects{0};
  return objects;
}
}  // namespace frengine

namespace {

using frengine::recognition::RecogniserPool;

/** Counts the starts under way and the most there were at once. */
struct StartLog {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> count{0};

  RecogniserPool::Starter Starter() {
    return [this](std::unique_ptr<tesseract::TessBaseAPI>& api) {
      const int under = ++now;
      int seen = most.load();
      while (seen < under && !most.compare_exchange_weak(seen, under)) {
      }
      ++count;
      // Long enough for every thread of the pool to ask for its turn.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      api = std::make_unique<tesseract::TessBaseAPI>();
      --now;
      return S_OK;
    };
  }
};

TEST(RecogniserPool, StartsTwoAtATimeAndServesEveryJob) {
  struct Case {
    int size;
    std::size_t jobs;
  } cases[] = {{1, 5}, {2, 7}, {6, 12}, {6, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("pool of " + std::to_string(c.size) + ", " + std::to_string(c.jobs) + " jobs");
    StartLog starts;
    std::vector<int> done(c.jobs, 0);
    std::mutex mutex;
    std::set<tesseract::TessBaseAPI*> recognisers;
    {
      RecogniserPool pool(c.size, starts.Starter());
      // Work that needs no recogniser is done while they start.
      std::vector<int> prepared(8, 0);
      pool.Run(prepared.size(), [&](std::size_t i) { ++prepared[i]; });
      EXPECT_EQ(std::count(prepared.begin(), prepared.end(), 1), 8);
      const HRESULT hr = pool.Recognise(c.jobs, [&](std::size_t i, tesseract::TessBaseAPI& api) {
        ++done[i];
        std::lock_guard lock(mutex);
        recognisers.insert(&api);
        return S_OK;
      });
      EXPECT_EQ(hr, S_OK);
    }
    EXPECT_EQ(std::count(done.begin(), done.end(), 1), static_cast<long>(c.jobs)) << "every job once";
    EXPECT_LE(starts.most.load(), 2);
    EXPECT_LE(starts.count.load(), c.size) << "a recogniser starts once";
    EXPECT_LE(recognisers.size(), static_cast<std::size_t>(c.size));
    EXPECT_EQ(starts.now.load(), 0);
  }
}

TEST(RecogniserPool, ALimitedPoolStartsNoMoreAndServesEveryJob) {
  // A pool made for a large photograph, held to what the page cut out of it
  // needs while its first recognisers may be starting: no more start than
  // the limit (or than were starting when it came), and every job is served.
  // The limit raised again once the work is shared out: up to that many start.
  struct Case {
    int size, limit;
    int raised;  // the limit after the work needing no recogniser; 0: kept
    int most;    // recognisers that may have started in all
  } cases[] = {{6, 3, 0, 3}, {6, 1, 0, 2}, {6, 0, 0, 2}, {4, 9, 0, 4}, {1, 1, 0, 1}, {6, 1, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("pool of " + std::to_string(c.size) + " held to " + std::to_string(c.limit));
    StartLog starts;
    constexpr std::size_t kJobs = 12;
    std::vector<int> done(kJobs, 0);
    std::mutex mutex;
    std::set<tesseract::TessBaseAPI*> recognisers;
    // No start ends before the limit is set, however slowly this thread runs.
    std::promise<void> gate;
    const std::shared_future<void> open = gate.get_future().share();
    const RecogniserPool::Starter slow = starts.Starter();
    {
      RecogniserPool pool(c.size, [&](std::unique_ptr<tesseract::TessBaseAPI>& api) {
        open.wait();
        return slow(api);
      });
      pool.Limit(c.limit);
      gate.set_value();
      std::vector<int> prepared(8, 0);
      pool.Run(prepared.size(), [&](std::size_t i) { ++prepared[i]; });
      EXPECT_EQ(std::count(prepared.begin(), prepared.end(), 1), 8);
      if (c.raised > 0) pool.Limit(c.raised);
      EXPECT_EQ(pool.Recognise(kJobs,
                               [&](std::size_t i, tesseract::TessBaseAPI& api) {
                                 ++done[i];
                                 std::lock_guard lock(mutex);
                                 recognisers.insert(&api);
                                 return S_OK;
                               }),
                S_OK);
    }
    EXPECT_EQ(std::count(done.begin(), done.end(), 1), static_cast<long>(kJobs)) << "every job once";
    EXPECT_LE(starts.count.load(), c.most);
    EXPECT_GE(starts.count.load(), 1);
    EXPECT_LE(recognisers.size(), static_cast<std::size_t>(c.most));
  }
}

TEST(RecogniserPool, ARecogniserThatCannotStartFailsItsJobs) {
  // The only recogniser fails to start: every job fails with its failure,
  // and the pool still closes.
  for (int size : {1, 3}) {
    SCOPED_TRACE(size);
    std::atomic<int> tries{0};
    RecogniserPool pool(size, [&](std::unique_ptr<tesseract::TessBaseAPI>&) {
      ++tries;
      return E_FAIL;
    });
    std::atomic<int> ran{0};
    EXPECT_EQ(pool.Recognise(4, [&](std::size_t, tesseract::TessBaseAPI&) {
      ++ran;
      return S_OK;
    }),
              E_FAIL);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_LE(tries.load(), size);
  }
}

}  // namespace
