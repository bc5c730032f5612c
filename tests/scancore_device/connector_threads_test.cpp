// The process-wide connector is made once, also when several threads ask for
// it first at the same moment.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log_lines.h"
#include "stderr_capture.h"
#include "vexa_camera_connector.h"

namespace {

// Sends eight threads into VEXA_Camera_Connector::instance() together and checks that they all get
// the same pointer and that the start-up messages appear once. It must be the first use of the
// connector in its process, or the messages would be missing from the capture.
TEST(Connector, FirstUseFromSeveralThreadsMakesOneConnector)
{
  constexpr int kThreads = 8;
  std::vector<VEXA_Camera_Connector*> seen(kThreads, nullptr);
  std::atomic<int> ready{0};
  StderrCapture err;
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        ++ready;
        // Holds every thread until the last has started, so that the first calls really overlap.
        while (ready.load() < kThreads)
          std::this_thread::yield();
        // Each thread writes only its own element, so no lock is needed.
        seen[i] = VEXA_Camera_Connector::instance();
      });
    for (std::thread& t : threads)
      t.join();
  }
  const auto messages = log_messages(err.text());
  ASSERT_NE(seen[0], nullptr);
  for (VEXA_Camera_Connector* c : seen)
    EXPECT_EQ(c, seen[0]);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "VEXA Camera connector is initing..."), 1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Device Manager init..."), 1);
  EXPECT_EQ(VEXA_Camera_Connector::instance(), seen[0]);
}

} // namespace
