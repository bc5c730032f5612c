// sane_close from another thread while sane_start waits for the photo: the
// start returns, the handle is freed only after it did, and the scanner opens
// and scans again in the same process.
#include "sane_fixture.h"

#include <scansim/scanner.h>

#include <thread>

namespace sane_test {
namespace {

using CloseTest = SaneTest;

TEST_F(CloseTest, CloseWhileStartWaitsForThePhotoEndsTheStartFirst)
{
  Child client({CLOSE_CLIENT}, client_env(), dir() / "close.err", true);
  ASSERT_EQ(client.line(), "starting") << read_text("close.err");
  // The photo comes long after the close.
  scanner().faults().slow_frames(5000ms);
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (scanner().record().counts["take_photo"] == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(scanner().record().counts["take_photo"], 0u) << "sane_start never asked for the photo";
  client.write_line("close");
  EXPECT_EQ(client.line(), "start Operation was canceled") << read_text("close.err");

  scanner().faults().clear();
  client.write_line("again");
  const std::string whole = std::to_string(3264 * 2448 * 3);
  EXPECT_EQ(client.line(), "scan " + whole + " of " + whole + " End of file reached") << read_text("close.err");
  EXPECT_EQ(client.wait(), 0) << read_text("close.err");
}

}  // namespace
}  // namespace sane_test
