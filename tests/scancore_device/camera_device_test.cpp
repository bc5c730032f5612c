// The camera device object driven directly against the virtual scanner: the
// refusal of a second connection, the commands that no entry point sends on
// its own, and what a reply without data means to the request members.

#include <gtest/gtest.h>

#include <scansim/scanner.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log_lines.h"
#include "stderr_capture.h"
#include "uvc_ioctrl.h"
#include "vexa_camera_device.h"
#include "vexa_camera_preview.h"

namespace {

using scansim::Command;

// Connects a VEXA_Camera_Device to an emulated scanner and compares both sides of the talk: the
// device's return values and log, and the requests the scanner recorded. The fixture plugs the
// scanner in, connects and clears the record, so a fixture test finds only its own requests there.
// Log text is taken through a StderrCapture made before the call in question, and has_message
// wants a whole message to match, not a part. The search test does without the fixture because it
// needs a device object that has never connected.
bool has_message(const std::string& log, const std::string& m)
{
  for (const std::string& got : log_messages(log))
    if (got == m)
      return true;
  return false;
}

// The scanner is declared before the device, so the device is destroyed first and its scanner
// outlives it.
class DeviceTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_scanner = std::make_unique<scansim::Scanner>(scansim::Config{});
    m_scanner->plug();
    StderrCapture err;
    ASSERT_EQ(device.connect_by_vendor_product_id(0x04FC, 0x1101), 0) << err.text();
    // Connecting sends requests of its own, such as the firmware version read, which would
    // otherwise count in the tests.
    m_scanner->clear_record();
  }
  void TearDown() override
  {
    // Keeps the log lines of closing out of the test output.
    StderrCapture err;
    device.close_camera();
  }

  scansim::Scanner& scanner() { return *m_scanner; }

  std::unique_ptr<scansim::Scanner> m_scanner;
  VEXA_Camera_Device device;
};

TEST_F(DeviceTest, SecondConnectionOfAnOpenObjectIsRefused)
{
  StderrCapture err;
  EXPECT_EQ(device.connect_by_vendor_product_id(0x04FC, 0x1101), -6);
  const std::string log = err.text();
  EXPECT_TRUE(has_message(log, "vexa camera is already opened.")) << log;
  EXPECT_FALSE(has_message(log, "m_device_handler:0")) << "the open handle is shown: " << log;
  EXPECT_FALSE(has_message(log, "vexa_device_getFwVersion"));
  // SetUp emptied the record, so a single request from the refused call would show here.
  EXPECT_TRUE(scanner().record().requests.empty()) << "nothing goes to the scanner";
  EXPECT_TRUE(device.is_open());
}

TEST_F(DeviceTest, CommandFramesOnTheWire)
{
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas capture nothing; the device comes in
    // as the argument.
    void (*send)(VEXA_Camera_Device&);
    Command command;
    std::uint8_t selector;
    std::vector<std::uint8_t> frame;
    std::vector<bool> confirmations;  // what the scanner took the frame for
  };
  // The two validate orders share command and selector and differ only in the second byte, 0x30
  // for failure and 0x20 for success. The confirmations column shows that the scanner understood
  // which was meant; the photo commands leave none.
  const Case cases[] = {
    {"file validate, failure", [](VEXA_Camera_Device& d) { d.vexa_device_file_validate_order_status(false); },
     Command::file_validate_order, 0x0D, {0x7A, 0x30, 0xA9, 0x00, 0xA7}, {false}},
    {"file validate, success", [](VEXA_Camera_Device& d) { d.vexa_device_file_validate_order_status(true); },
     Command::file_validate_order, 0x0D, {0x7A, 0x20, 0xA9, 0x00, 0xA7}, {true}},
    {"hardware take photo", [](VEXA_Camera_Device& d) { d.OpenHW_Take_Photo(); },
     Command::OpenHW_Take_Photo, 0x14, {0x7A, 0x10, 0x9E, 0x01, 0xA7}, {}},
    {"take photo", [](VEXA_Camera_Device& d) { d.vexa_device_take_photo(); },
     Command::take_photo, 0x0A, {0x7A, 0x10, 0xA9, 0x00, 0xA7}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows use the same connection, so the record is emptied before each one.
    scanner().clear_record();
    c.send(device);
    const auto rec = scanner().record();
    ASSERT_EQ(rec.requests.size(), 1u);
    const auto& q = rec.requests[0];
    EXPECT_EQ(q.command, c.command);
    EXPECT_EQ(q.unit, 1);
    EXPECT_EQ(q.selector, c.selector);
    // 0x01 is the UVC request SET_CUR, a write; the size query further down uses 0x81, GET_CUR.
    EXPECT_EQ(q.request, 0x01);
    EXPECT_FALSE(q.read);
    EXPECT_EQ(q.length, 5);
    EXPECT_EQ(q.payload, c.frame);
    EXPECT_EQ(q.outcome, "ok");
    std::vector<bool> confirmations;
    for (const scansim::Confirmation& got : rec.confirmations)
      confirmations.push_back(got.success);
    EXPECT_EQ(confirmations, c.confirmations);
  }
}

TEST_F(DeviceTest, PendingFileSizeIsOneRead)
{
  const file_size sizes = device.vexa_device_pending_file_size();
  // No photo has been taken on this connection, so both sizes are 0.
  EXPECT_EQ(sizes.big, 0);
  EXPECT_EQ(sizes.small, 0);
  const auto rec = scanner().record();
  ASSERT_EQ(rec.requests.size(), 1u);
  const auto& q = rec.requests[0];
  EXPECT_EQ(q.command, Command::pending_file_size);
  EXPECT_EQ(q.unit, 1);
  EXPECT_EQ(q.selector, 0x0B);
  EXPECT_EQ(q.request, 0x81);
  EXPECT_TRUE(q.read);
  // One request for 255 bytes covers both sizes; they are not read one by one.
  EXPECT_EQ(q.length, 255);
}

TEST_F(DeviceTest, RepliesShorterThanAskedAreFailures)
{
  struct Case {
    std::string name;
    std::size_t delivered;
    bool success;
  };
  const Case cases[] = {
    {"whole reply", 5, true},
    {"four of five bytes", 4, false},
    {"no bytes at all", 0, false},
  };
  const uvc_control_info entry = vexa_uvc_controls.device_flag;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is not used up by one request: both reads below meet it.
    scanner().faults().short_reply(Command::device_flag, c.delivered);
    // 0xEE does not occur in the reply, so bytes that were not written can be told apart.
    std::uint8_t buffer[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(device.get_data_by_selector_unit_id(buffer, entry.size, entry.selector, entry.unit), c.success);

    // What arrived is in front; the rest keeps its earlier content.
    const std::uint8_t sent[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
    // With four bytes delivered, the buffer ends as 1, 2, 3, 4, 0xEE although the call reports
    // failure. A caller must therefore not take a changed buffer as a sign of success.
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(buffer[i], i < c.delivered ? sent[i] : 0xEE) << i;

    // The same read one level lower, where success is 0 and not true. The query's data pointer is
    // an int pointer, hence the cast, while the length is still entry.size.
    uvc_vexa_control_query query{entry.unit, entry.selector, VEXA_GET_CUR, entry.size, 1,
                                 reinterpret_cast<int*>(buffer)};
    const int rc = uvc_IoCtrl(device.device_handle(), &query);
    if (c.success)
      EXPECT_EQ(rc, 0);
    else
      EXPECT_NE(rc, 0);
  }
  scanner().faults().clear();
}

TEST_F(DeviceTest, ObjectConnectsAgainAfterCloseCamera)
{
  StderrCapture err;
  device.close_camera();
  EXPECT_FALSE(device.is_open());
  EXPECT_TRUE(scanner().record().requests.empty()) << "closing sends nothing";
  ASSERT_EQ(device.connect_by_vendor_product_id(0x04FC, 0x1101), 0);
  const std::string log = err.text();
  EXPECT_TRUE(has_message(log, "m_device_handler:0")) << log;
  EXPECT_TRUE(has_message(log, "fwversion 1.0.7")) << log;
  EXPECT_FALSE(has_message(log, "Failed to init libuvc, uvc error code:0"));
  ASSERT_NE(device.preview(), nullptr);
  // The preview holds its own copy of the handle, and a copy from before close_camera would point
  // to a closed device.
  EXPECT_EQ(device.preview()->m_device_handle, device.device_handle()) << "the preview follows the new handle";
}

TEST(DeviceSearch, MissingScannerKeepsTheContextForTheNextAttempt)
{
  // The scanner exists but is not plugged in yet, so the first search finds nothing.
  scansim::Scanner scanner{scansim::Config{}};
  VEXA_Camera_Device device;
  StderrCapture err;
  EXPECT_EQ(device.connect_by_vendor_product_id(0x04FC, 0x1101), UVC_ERROR_NO_DEVICE);
  EXPECT_FALSE(device.is_open());
  EXPECT_EQ(device.preview(), nullptr);
  const std::string first = err.text();
  // The log prints the identifiers in decimal: 0x04FC is 1276 and 0x1101 is 4353.
  EXPECT_TRUE(has_message(first, "vonder id:1276, product id:4353")) << first;
  EXPECT_TRUE(has_message(first, "could not find camera, error code: -4")) << first;
  EXPECT_NE(first.find("uvc_find_device"), std::string::npos) << "libuvc's own error line";

  scanner.plug();
  StderrCapture again;
  // The same object is used again without close_camera in between, so a failed search must leave
  // it fit for another attempt.
  EXPECT_EQ(device.connect_by_vendor_product_id(0x04FC, 0x1101), 0);
  EXPECT_TRUE(device.is_open());
  EXPECT_NE(device.preview(), nullptr);
  device.close_camera();
}

} // namespace
