// The entry points of libscancore.so on an emulated bus without a scanner:
// calls outside the expected order, the refusals of opencam and the presence
// query. The library is loaded as a host loads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "cls_decl_export.h"
#include "log_lines.h"
#include "mock_bus.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "vexa_device_interface.h"

#include <libuvc/libuvc.h>

namespace {

/* A path as the C interface takes it; the text lives as long as the test. */
char* path_of(const TempDir& dir, const std::string& name)
{
  static std::vector<std::string> kept;
  kept.push_back(dir.file(name));
  return kept.back().data();
}

bool contains(const std::vector<std::string>& messages, const std::string& m)
{
  return std::find(messages.begin(), messages.end(), m) != messages.end();
}

// Runs first in its own process: no opencam has happened yet.
TEST(OutOfOrder, CallsBeforeAnyOpencamAreSafeAndQuiet)
{
  MockBus bus;
  bus.plug({0x04FC, 0x6333});
  StderrCapture err;

  EXPECT_EQ(capture(), 0);
  unsigned long src = 11, laser = 22;
  EXPECT_EQ(getstillsize(src, laser), 1);
  EXPECT_EQ(src, 11u);
  EXPECT_EQ(laser, 22u);
  char a[4] = {'a', 'b', 'c', 'd'}, b[4] = {'e', 'f', 'g', 'h'};
  EXPECT_EQ(getstilldata(a, b), 1);
  EXPECT_EQ(std::memcmp(a, "abcd", 4), 0);
  EXPECT_EQ(std::memcmp(b, "efgh", 4), 0);
  char frame[16];
  std::memset(frame, 'x', sizeof frame);
  EXPECT_EQ(getframe(frame, sizeof frame), -1);
  EXPECT_EQ(frame[0], 'x');
  freedevice();
  EXPECT_EQ(err.text(), "") << "none of these calls starts the connection";

  StderrCapture scan;
  // Answers for the library's initial identifiers, vendor 0x04FC product 0x6333.
  EXPECT_TRUE(getUSBConnectStatus());
  const auto messages = log_messages(scan.text());
  EXPECT_TRUE(contains(messages, "VEXA Camera connector is initing..."));
  EXPECT_TRUE(contains(messages, "Device Manager init..."));
}

class EntryPoints : public testing::Test
{
protected:
  MockBus bus;
  TempDir dir;
};

TEST_F(EntryPoints, OpencamRefusesAPairThatIsNotOnTheBus)
{
  bus.plug({0x04FC, 0x6333});
  std::string laser = dir.file("laser.data");
  char flag[6] = "ABCDE";
  StderrCapture err;
  EXPECT_EQ(opencam(0x04FC, 0x1101, flag, laser.data()), -1);
  const auto messages = log_messages(err.text());
  EXPECT_STREQ(flag, "ABCDE");
  EXPECT_FALSE(std::filesystem::exists(laser));
  EXPECT_TRUE(contains(messages, "vid=4fc pid=1101 connect"));
  EXPECT_TRUE(contains(messages, "VEXA Camera doesn't connect..."));
  EXPECT_TRUE(contains(messages, "connect_device -1"));
  EXPECT_FALSE(contains(messages, "vid=4fc pid=1101 has_device_by_vendor_product_id return true"));

  // The failed connection leaves no open device behind.
  EXPECT_EQ(capture(), 0);
  char frame[8];
  EXPECT_EQ(getframe(frame, sizeof frame), -1);
  freedevice();
  freedevice();
}

TEST_F(EntryPoints, ListedDeviceThatLibuvcCannotFindGivesItsError)
{
  // Listed by its class pair, but without a video interface libuvc finds no camera.
  bus.plug({0x1234, 0x5678, 0xEF, 0x02, 0xFF, 0x00});
  std::string laser = dir.file("laser.data");
  char flag[6] = "ABCDE";
  StderrCapture err;
  EXPECT_EQ(opencam(0x1234, 0x5678, flag, laser.data()), UVC_ERROR_NO_DEVICE);
  const auto messages = log_messages(err.text());
  EXPECT_STREQ(flag, "ABCDE");
  EXPECT_FALSE(std::filesystem::exists(laser));
  EXPECT_TRUE(contains(messages, "vid=1234 pid=5678 has_device_by_vendor_product_id return true"));
  EXPECT_TRUE(contains(messages, "m_device_handler:0"));
  EXPECT_TRUE(contains(messages, "vonder id:4660, product id:22136"));
  EXPECT_TRUE(contains(messages, "could not find camera, error code: -4"));
  EXPECT_TRUE(contains(messages, "connect_device -4"));

  unsigned long src = 5, l = 6;
  EXPECT_EQ(getstillsize(src, l), 1);
  EXPECT_EQ(src, 5u);
  char frame[8];
  EXPECT_EQ(getframe(frame, sizeof frame), -1);
  freedevice();
}

TEST_F(EntryPoints, CameraThatCannotBeOpenedGivesTheOpenError)
{
  // A video-streaming interface makes libuvc find the camera; without a
  // device behind the node it cannot open it.
  bus.plug({0x1234, 0x0042, 0xEF, 0x02, 0x0E, 0x02});
  char flag[6] = "ABCDE";
  StderrCapture err;
  const int rc = opencam(0x1234, 0x0042, flag, path_of(dir, "laser"));
  const std::string log = err.text();
  const auto messages = log_messages(log);
  EXPECT_LT(rc, 0);
  EXPECT_NE(rc, -1);
  EXPECT_NE(rc, UVC_ERROR_NO_DEVICE) << log;
  EXPECT_TRUE(contains(messages, "could not open camera, error code: " + std::to_string(rc))) << log;
  EXPECT_TRUE(contains(messages, "connect_device " + std::to_string(rc)));
  EXPECT_STREQ(flag, "ABCDE");
  EXPECT_TRUE(dir.entries().empty());
  EXPECT_EQ(capture(), 0);
  char frame[8];
  EXPECT_EQ(getframe(frame, sizeof frame), -1);
  freedevice();
}

TEST_F(EntryPoints, ZeroIdentifiersNameTheScanner)
{
  char flag[6] = "ABCDE";
  StderrCapture err;
  EXPECT_EQ(opencam(0, 0, flag, path_of(dir, "laser")), -1);
  const auto messages = log_messages(err.text());
  EXPECT_TRUE(contains(messages, "vid=4fc pid=6333 connect")) << err.text();
}

TEST_F(EntryPoints, PresenceFollowsTheBusAfterOpencamAndFreedevice)
{
  const std::string path = bus.plug({0x04FC, 0x1101});
  StderrCapture err;
  // Remembers the identifiers of the last opencam even when it failed.
  EXPECT_EQ(opencam(0x04FC, 0x1101, nullptr, path_of(dir, "laser")), UVC_ERROR_NO_DEVICE);
  EXPECT_TRUE(getUSBConnectStatus());
  freedevice();
  EXPECT_TRUE(getUSBConnectStatus());
  bus.unplug(path);
  EXPECT_FALSE(getUSBConnectStatus());
  const std::string again = bus.plug({0x04FC, 0x1101});
  EXPECT_TRUE(getUSBConnectStatus());
  bus.unplug(again);
  EXPECT_FALSE(getUSBConnectStatus());
}

TEST_F(EntryPoints, FactoryObjectsShareTheOneConnection)
{
  bus.plug({0x04FC, 0x1101});
  Ccls_decl_export* first = GetClass_VEXADC();
  Ccls_decl_export* second = GetClass_VEXADC();
  ASSERT_NE(first, second);
  ASSERT_NE(first, cls_videoctrl);

  StderrCapture err;
  EXPECT_EQ(first->cls_opencam(0x04FC, 0x1101, nullptr, path_of(dir, "laser")), UVC_ERROR_NO_DEVICE);
  EXPECT_EQ(second->cls_opencam(0x04FC, 0x6333, nullptr, path_of(dir, "laser")), -1);
  // The second object answers for its own identifiers, on the same bus list.
  EXPECT_FALSE(second->cls_getUSBConnectStatus());
  EXPECT_TRUE(first->cls_getUSBConnectStatus());
  second->cls_freedevice();
  EXPECT_EQ(first->cls_getframe(nullptr, 0), -1);
  const auto messages = log_messages(err.text());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "VEXA Camera connector is initing..."), 0)
      << "the connector is made once per process";
  delete static_cast<cls_decl_export*>(first);
  delete static_cast<cls_decl_export*>(second);
}

TEST(Placeholders, ListIsEmptyAndOpenDevicePrints)
{
  EXPECT_TRUE(list_vexa_devices().empty());
  testing::internal::CaptureStdout();
  open_device(3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open device...\n");
}

} // namespace
