// The command-unit rule on the wire. Once a connection has moved the command
// table to unit 9 it stays there for the process, so this program runs in a
// process of its own.

#include "scanner_fixture.h"

namespace {

using scansim::Command;

TEST_F(ScannerTest, OtherPairsUseUnit9ForEveryCommandAndTheTableStaysThere)
{
  // A pair the rule does not list: every command on unit 9, the firmware
  // query of the same connection included.
  scansim::Config other = with_laser({}, 5000);
  other.vid = 0x04FC;
  other.pid = 0x1102;
  other.image_count = 2;
  other.firmware = "9HV";
  start(other);
  ASSERT_EQ(scanner().unit_id(), 9);
  PathArg first = laser_path("first");
  char flag[5] = {};
  std::string log;
  ASSERT_EQ(open(flag, first, &log), 0) << log;
  auto messages = log_messages(log);
  auto set_unit = std::find(messages.begin(), messages.end(), "set unit 0x09");
  auto fw_query = std::find(messages.begin(), messages.end(), "vexa_device_getFwVersion");
  ASSERT_NE(set_unit, messages.end()) << log;
  EXPECT_LT(set_unit, fw_query) << "the rule comes before the first command";
  EXPECT_TRUE(has_message(messages, "fwversion 9HV"));

  auto rec = scanner().record();
  std::size_t vendor_requests = 0;
  for (const auto& q : rec.requests) {
    if (!q.command)
      continue;
    ++vendor_requests;
    EXPECT_EQ(q.unit, 9) << scansim::command_name(*q.command);
    EXPECT_EQ(q.outcome, "ok");
  }
  EXPECT_GE(vendor_requests, 10u);
  EXPECT_EQ(requests_of(rec, Command::OpenHW_Take_Photo).size(), 1u);
  EXPECT_EQ(requests_of(rec, Command::file_validate_order).size(), 1u);
  EXPECT_EQ(read_file(first.str()), laser_bytes(scanner()));
  EXPECT_EQ(std::memcmp(flag, "\x01\x02\x03\x04\x05", 5), 0);

  scanner().clear_record();
  EXPECT_EQ(capture(), 0);
  const auto photo = requests_of(scanner().record(), Command::take_photo);
  ASSERT_EQ(photo.size(), 1u);
  EXPECT_EQ(photo[0].unit, 9);
  freedevice();

  // A listed scanner, whose extension unit is unit 1, after that: the table
  // is not reset, so every command stalls on unit 9. The connection still
  // succeeds, with the failures' zero results.
  scansim::Config listed = with_laser({}, 5000);
  listed.image_count = 3;
  listed.firmware = "1HV";
  start(listed);
  ASSERT_EQ(scanner().unit_id(), 1);
  PathArg second = laser_path("second");
  char flag2[6] = "ABCDE";
  ASSERT_EQ(open(flag2, second, &log), 0) << log;
  messages = log_messages(log);
  EXPECT_FALSE(has_message(messages, "set unit 0x09"));
  EXPECT_TRUE(has_message(messages, "fwversion failed")) << log;
  EXPECT_TRUE(has_message(messages, "current fw version is normal."));
  EXPECT_TRUE(has_message(messages, "connect_device 0"));
  EXPECT_EQ(std::memcmp(flag2, "\0\0\0\0\0", 5), 0) << "a failed flag read gives zeros";
  EXPECT_FALSE(std::filesystem::exists(second.str())) << "a failed download leaves no file";
  EXPECT_TRUE(dir.entries() == std::vector<std::string>{"first"});

  rec = scanner().record();
  EXPECT_TRUE(requests_of(rec, Command::OpenHW_Take_Photo).empty()) << "not known as HV";
  EXPECT_TRUE(requests_of(rec, Command::file_validate_order).empty()) << "the count read gave 0";
  EXPECT_TRUE(rec.confirmations.empty());
  for (const auto& q : rec.requests) {
    EXPECT_EQ(q.unit, 9);
    EXPECT_EQ(q.outcome, "stall");
  }
}

} // namespace
