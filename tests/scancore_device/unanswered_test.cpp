// A scanner that stops answering vendor commands: every command has a time
// limit, after which it counts as failed; the entry point that sent it
// returns, and the commands after it in the same call are not sent. Once the
// scanner answers again, the next call works as before.

#include "scanner_fixture.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace {

using scansim::Command;
using namespace std::chrono_literals;

/* Runs the call on a thread of its own; fails and ends the process when it
 * has not returned long after any time limit (a hang cannot be taken back). */
void returns(const char* what, const std::function<void()>& call)
{
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return";
    std::_Exit(1);
  }
  done.get();
}

std::vector<scansim::VendorRequest> of(const scansim::Record& rec, Command c)
{
  std::vector<scansim::VendorRequest> out;
  for (const auto& q : rec.requests)
    if (q.command == c)
      out.push_back(q);
  return out;
}

/* Waits for the pair of the capture just made. A still that libuvc skipped
 * (its callback thread slowed down on a loaded machine) is taken again. */
bool pair_arrives(unsigned long& src, unsigned long& laser)
{
  src = 0;
  laser = 0;
  for (int attempt = 0; attempt < 4 && src == 0; ++attempt) {
    if (attempt > 0)
      capture();
    for (int i = 0; i < 1000 && src == 0; ++i) {
      getstillsize(src, laser);
      if (src == 0)
        std::this_thread::sleep_for(10ms);
    }
  }
  return src != 0;
}

TEST_F(ScannerTest, AnUnansweredCommandEndsTheCallAndSkipsTheRestOfIt)
{
  start(with_laser({}, 5000));
  PathArg path = laser_path();
  scanner().faults().never_answer(Command::FwVersion, true);

  char flag[5] = {'x', 'x', 'x', 'x', 'x'};
  std::string log;
  int rc = 1;
  returns("opencam", [&] { rc = open(flag, path, &log); });
  EXPECT_EQ(rc, 0) << "the connection itself works";
  EXPECT_NE(log.find("| vendor command 0x1d not answered within 3000 ms\n"), std::string::npos) << log;
  EXPECT_NE(log.find("| fwversion failed\n"), std::string::npos) << log;

  const scansim::Record rec = scanner().record();
  // The version request went out and was never answered; nothing after it
  // in the same call was sent.
  ASSERT_EQ(of(rec, Command::FwVersion).size(), 1u);
  EXPECT_EQ(of(rec, Command::FwVersion)[0].outcome, "pending");
  for (Command c : {Command::image_counts, Command::laser_S_order, Command::laser_r_order, Command::device_flag})
    EXPECT_TRUE(of(rec, c).empty()) << scansim::command_name(c);
  EXPECT_EQ(std::string(flag, 5), std::string(5, '\0')) << "a failed flag read gives zeros";
  EXPECT_TRUE(dir.entries().empty()) << "no laser file from a download that was never made";

  // The scanner answers again: the next call sends its commands.
  scanner().faults().never_answer(Command::FwVersion, false);
  scanner().clear_record();
  EXPECT_EQ(capture(), 0);
  ASSERT_EQ(of(scanner().record(), Command::take_photo).size(), 1u);
  EXPECT_EQ(of(scanner().record(), Command::take_photo)[0].outcome, "ok");
  unsigned long src = 0, laser = 0;
  EXPECT_TRUE(pair_arrives(src, laser));
}

TEST_F(ScannerTest, CaptureReturnsWhenTheTakePhotoCommandIsNeverAnswered)
{
  start(with_laser({}, 1));
  PathArg path = laser_path();
  char flag[5];
  ASSERT_EQ(open(flag, path), 0);
  scanner().faults().never_answer(Command::take_photo, true);
  int rc = 1;
  {
    StderrCapture err;
    returns("capture", [&] { rc = capture(); });
    EXPECT_NE(err.text().find("| vendor command 0x0a not answered within 3000 ms\n"), std::string::npos);
  }
  EXPECT_EQ(rc, 0);

  scanner().faults().never_answer(Command::take_photo, false);
  EXPECT_EQ(capture(), 0);
  unsigned long src = 0, laser = 0;
  EXPECT_TRUE(pair_arrives(src, laser)) << "the next capture works";
  std::vector<char> a(src), b(laser);
  getstilldata(a.data(), b.data());
}

TEST_F(ScannerTest, FreedeviceReturnsWhileTheStreamWaitsOnAnUnansweredConfirmation)
{
  start(with_laser({}, 1));
  PathArg path = laser_path();
  char flag[5];
  ASSERT_EQ(open(flag, path), 0);
  scanner().faults().never_answer(Command::file_validate_order, true);
  StderrCapture err;
  EXPECT_EQ(capture(), 0);
  unsigned long src = 0, laser = 0;
  ASSERT_TRUE(pair_arrives(src, laser)) << "the pair is queued before its confirmation";
  // The stream's callback thread is now inside the unanswered confirmation.
  ASSERT_TRUE(scanner().wait_frames(scanner().record().frames_sent + 1, 60s));
  returns("freedevice", [] { freedevice(); });
  (void)err.text();

  // Opening again works.
  scanner().faults().clear();
  ASSERT_EQ(open(flag, path), 0);
  EXPECT_EQ(capture(), 0);
  EXPECT_TRUE(pair_arrives(src, laser));
}

} // namespace
