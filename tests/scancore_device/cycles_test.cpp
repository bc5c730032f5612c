// A thousand opencam/freedevice cycles leave the process's descriptors and
// threads where they were; memory is checked by LeakSanitizer at exit in the
// sanitizer build.

#include "scanner_fixture.h"

#include <cstdlib>

namespace {

TEST_F(ScannerTest, ThousandCyclesLeaveDescriptorsAndThreadsAsTheyWere)
{
  start(with_laser({}, 16));
  PathArg path = laser_path();
  char flag[5];
  auto cycle = [&] {
    StderrCapture err;
    const int rc = opencam(0x04FC, 0x1101, flag, path.get());
    freedevice();
    (void)err.text();
    return rc;
  };

  // The first cycles settle what lives for the whole process (the connector,
  // the laser file).
  ASSERT_EQ(cycle(), 0);
  ASSERT_EQ(cycle(), 0);
  const std::size_t fds = open_fds();
  const std::size_t tasks = threads();

  int cycles = 1000;
  if (const char* n = std::getenv("SCANCORE_CYCLES"))
    cycles = std::atoi(n);
  for (int i = 0; i < cycles; ++i)
    ASSERT_EQ(cycle(), 0) << "cycle " << i;

  EXPECT_LE(settled(open_fds, fds), fds);
  EXPECT_LE(settled(threads, tasks), tasks);
  EXPECT_TRUE(getUSBConnectStatus());
}

} // namespace
