// An identifier given as 0 stands for the scanner's vendor 0x04FC (first) and
// product 0x6333 (second): the connection opens that scanner with the
// command table on unit 1, and the presence query answers for it.

#include "scanner_fixture.h"

namespace {

using scansim::Command;

TEST_F(ScannerTest, ZeroIdentifiersOpenTheDefaultScannerAndFollowItOnTheBus)
{
  struct Case { int first, second; };
  const Case cases[] = {{0, 0}, {0, 0x6333}, {0x04FC, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "," << c.second);
    scansim::Config cfg = with_laser({}, 300);
    cfg.vid = 0x04FC;
    cfg.pid = 0x6333;
    start(cfg);
    PathArg path = laser_path("laser-" + std::to_string(c.first) + "-" + std::to_string(c.second));
    char flag[5] = {};
    StderrCapture err;
    ASSERT_EQ(opencam(c.first, c.second, flag, path.get()), 0);
    const std::string log = err.text();
    const auto messages = log_messages(log);
    EXPECT_TRUE(has_message(messages, "vid=4fc pid=6333 connect")) << log;
    EXPECT_TRUE(has_message(messages, "vonder id:1276, product id:25395")) << log;
    EXPECT_FALSE(has_message(messages, "set unit 0x09")) << "a listed scanner keeps unit 1";
    for (const auto& q : scanner().record().requests) {
      if (q.command) {
        EXPECT_EQ(q.unit, 1) << scansim::command_name(*q.command);
      }
    }
    EXPECT_EQ(read_file(path.str()), laser_bytes(scanner()));
    EXPECT_EQ(std::memcmp(flag, "\x01\x02\x03\x04\x05", 5), 0);

    EXPECT_TRUE(getUSBConnectStatus()) << "the opened scanner is on the bus";
    scanner().unplug();
    EXPECT_FALSE(getUSBConnectStatus());
    scanner().plug();
    EXPECT_TRUE(getUSBConnectStatus());
    freedevice();
    EXPECT_TRUE(getUSBConnectStatus());
  }
}

} // namespace
