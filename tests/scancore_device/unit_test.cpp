// Pure logic of libscancore's device side: the command-unit rule, the command
// frames, reply parsing, the laser chunking and the diagnostic line form.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "log_lines.h"
#include "stderr_capture.h"
#include "uvc_ioctrl.h"
#include "vexa_camera_device.h"
#include "vexa_device_manager.h"
#include "vexa_diagnostics.h"

namespace {

// Lists the table's commands in a fixed order, so the tests can walk over them and hold each
// against its expected values. A command added to uvc_controls has to be added here too, or these
// checks pass it by.
std::vector<uvc_control_info> entries(const uvc_controls& t)
{
  return {t.image_counts, t.device_flag, t.take_photo, t.pending_file_size, t.file_validate_order,
          t.laser_S_order, t.laser_r_order, t.FwVersion, t.OpenHW_Take_Photo};
}

TEST(CommandTable, InitialValuesInTableOrder)
{
  struct Row { std::uint8_t unit, selector, size; };
  // Two selectors serve two commands each: 0x0A the image count (4 bytes) and the photo command (5
  // bytes), 0x18 both laser commands.
  const std::vector<Row> expected = {
    {1, 0x0A, 4}, {1, 0x1F, 5}, {1, 0x0A, 5}, {1, 0x0B, 255}, {1, 0x0D, 5},
    {1, 0x18, 255}, {1, 0x18, 255}, {1, 0x1D, 64}, {1, 0x14, 5},
  };
  // This reads the live table of the process, which the unit rule can change for good; the rule's
  // tests below work on copies, so this one does not depend on the order of tests.
  const auto got = entries(vexa_uvc_controls);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].unit, expected[i].unit);
    EXPECT_EQ(got[i].selector, expected[i].selector);
    EXPECT_EQ(got[i].size, expected[i].size);
  }
}

TEST(CommandUnitRule, ListedDevicesKeepUnit1OthersMoveEveryCommandTo9)
{
  struct Case { int vendor, product; bool moved; };
  // In 0x104FC the low 16 bits are 0x04FC, so a comparison after narrowing to 16 bits would
  // wrongly take it for a listed vendor.
  const Case cases[] = {
    {0x04FC, 0x1101, false}, {0x04FC, 0x6333, false}, {0x1E4F, 0x1616, false},
    {0x6333, 0x04FC, true},  /* the crossed pair names no listed device */
    {0x04FC, 0x1616, true},  {0x1E4F, 0x1101, true},  {0x1E4F, 0x6333, true},
    {0x04FC, 0x1102, true},  {0x1234, 0x5678, true},  {0, 0, true},
    {0x104FC, 0x1101, true}, /* only the exact value counts */
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product);
    uvc_controls table = vexa_default_uvc_controls;
    StderrCapture err;
    EXPECT_EQ(vexa_apply_command_unit_rule(table, c.vendor, c.product), c.moved);
    const std::string log = err.text();
    EXPECT_EQ(log.find("| set unit 0x09\n") != std::string::npos, c.moved) << log;
    const auto after = entries(table);
    const auto before = entries(vexa_default_uvc_controls);
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].unit, c.moved ? 9 : 1) << "entry " << i;
      EXPECT_EQ(after[i].selector, before[i].selector);
      EXPECT_EQ(after[i].size, before[i].size);
    }
  }
}

TEST(CommandUnitRule, NeverMovesBackToUnit1)
{
  // The second call names a listed pair, but the rule moves units only towards 9, so a table once
  // moved keeps that unit.
  uvc_controls table = vexa_default_uvc_controls;
  StderrCapture err;
  vexa_apply_command_unit_rule(table, 0x1234, 0x5678);
  vexa_apply_command_unit_rule(table, 0x04FC, 0x1101);
  for (const auto& e : entries(table))
    EXPECT_EQ(e.unit, 9);
}

TEST(CommandFrames, Bytes)
{
  using F = vexa_command_frame;
  // The inner parentheses are needed: the preprocessor would otherwise split the braced list at
  // its commas into extra macro arguments.
  EXPECT_EQ(vexa_take_photo_frame, (F{0x7A, 0x10, 0xA9, 0x00, 0xA7}));
  EXPECT_EQ(vexa_file_validate_frame(true), (F{0x7A, 0x20, 0xA9, 0x00, 0xA7}));
  EXPECT_EQ(vexa_file_validate_frame(false), (F{0x7A, 0x30, 0xA9, 0x00, 0xA7}));
  EXPECT_EQ(vexa_hw_take_photo_frame, (F{0x7A, 0x10, 0x9E, 0x01, 0xA7}));

  const auto fw = vexa_fw_version_request();
  ASSERT_EQ(fw.size(), 64u);
  EXPECT_EQ(fw[0], 0x07);
  EXPECT_EQ(fw[1], 0x10);
  for (std::size_t i = 2; i < fw.size(); ++i)
    EXPECT_EQ(fw[i], 0) << i;
}

TEST(ReplyParsing, FirmwareVersionText)
{
  struct Case { std::vector<std::uint8_t> reply; std::string text; };
  // total has to be at least 2: the first two bytes are written unchecked, and total - 2 is
  // unsigned and would wrap to a huge copy limit.
  auto with = [](std::string body, std::size_t total) {
    std::vector<std::uint8_t> r(total, 0);
    r[0] = 0xAA; r[1] = 0xBB; /* bytes 0 and 1 are not part of the text */
    std::memcpy(r.data() + 2, body.data(), std::min(body.size(), total - 2));
    return r;
  };
  std::vector<std::uint8_t> unterminated(64, 'x');
  // The explicit length 5 keeps the zero inside "V1\0HV"; built from the literal alone, the string
  // would end at "V1" and the case would not test the cut. In the unterminated reply, 64 bytes
  // less the 2 skipped leave 62.
  const Case cases[] = {
    {with("xHV1.02", 64), "xHV1.02"},
    {with("", 64), ""},
    {with("A", 64), "A"},
    {with(std::string("V1\0HV", 5), 64), "V1"},  /* ends at the first zero */
    {unterminated, std::string(62, 'x')},        /* runs to the end of the reply */
  };
  for (const Case& c : cases)
    EXPECT_EQ(vexa_parse_fw_version(c.reply.data(), c.reply.size()), c.text);
}

TEST(ReplyParsing, LittleEndianCountsAndLaserLength)
{
  const std::uint8_t three[] = {3, 0, 0, 0};
  const std::uint8_t big[] = {0x78, 0x56, 0x34, 0x12};
  const std::uint8_t minus_one[] = {0xFF, 0xFF, 0xFF, 0xFF};
  const std::uint8_t most_negative[] = {0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(vexa_read_le32(three), 3);
  EXPECT_EQ(vexa_read_le32(big), 0x12345678);
  EXPECT_EQ(vexa_read_le32(minus_one), -1);
  EXPECT_EQ(vexa_read_le32(most_negative), INT32_MIN);

  // Only two bytes make up the length: 0x88 + 0x13 * 256 = 136 + 4864 = 5000. The third byte is
  // set to show that it is left out, which puts the largest length at 65535.
  const std::uint8_t l5000[] = {0x88, 0x13, 0xFF};
  const std::uint8_t lmax[] = {0xFF, 0xFF, 0x01};
  EXPECT_EQ(vexa_laser_file_length(l5000), 5000);
  EXPECT_EQ(vexa_laser_file_length(lmax), 65535);
}

TEST(LaserChunks, LengthsPerFamily)
{
  struct Case { int length, chunk; std::vector<int> reads; };
  // The last read takes just the remainder, with no empty read after an exact multiple, and a
  // length of 0 gives no reads.
  const Case cases[] = {
    {5000, 4096, {4096, 904}},
    {5000, 1024, {1024, 1024, 1024, 1024, 904}},
    {4096, 4096, {4096}},
    {4097, 4096, {4096, 1}},
    {904, 4096, {904}},
    {1024, 1024, {1024}},
    {0, 4096, {}},
    {0, 1024, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vexa_laser_chunk_lengths(c.length, c.chunk), c.reads) << c.length << "/" << c.chunk;
  EXPECT_EQ(vexa_laser_chunk_lengths(65535, 1024).size(), 64u);
}

TEST(VendorChannel, WithoutRecordOrHandle)
{
  EXPECT_EQ(uvc_IoCtrl(nullptr, nullptr), -99);
  int data = 0;
  uvc_vexa_control_query q{1, 0x0A, VEXA_GET_CUR, 4, 1, &data};
  // For a missing handle only the sign of the result is fixed, while a missing record has its own
  // code, -99.
  EXPECT_LT(uvc_IoCtrl(nullptr, &q), 0);
}

TEST(CameraDevice, NewObjectSendsNothingAndReadsZeros)
{
  VEXA_Camera_Device device;
  EXPECT_FALSE(device.is_open());
  EXPECT_FALSE(device.IsHV_Device());
  std::uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(device.set_data_by_selector_unit_id(buffer, 5, 0x0A, 1));
  EXPECT_FALSE(device.get_data_by_selector_unit_id(buffer, 4, 0x0A, 1));
  EXPECT_FALSE(device.get_data_by_selector_unit_id(4, 0x0A, 1));
  // A failed read leaves the caller's buffer as it was; the zeros checked below are put there by
  // the methods for the single values.
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(device.vexa_device_image_counts(), 0);
  char flag[6] = "abcde";
  device.vexa_device_get_DeviceFlag(flag);
  EXPECT_EQ(std::memcmp(flag, "\0\0\0\0\0", 5), 0);
  EXPECT_EQ(flag[5], '\0');
  const file_size sizes = device.vexa_device_pending_file_size();
  EXPECT_EQ(sizes.big, 0);
  EXPECT_EQ(sizes.small, 0);
  // The version query has no zero result and throws instead, so a caller that wants to go on
  // without a version has to catch it.
  EXPECT_THROW(device.vexa_device_getFwVersion(), std::out_of_range);
  device.close_camera();
}

TEST(DeviceManager, DisabledScanningTouchesNothing)
{
  StderrCapture err;
  VEXA_Device_Manager manager(0);
  EXPECT_EQ(manager.scan_devices(), 0);
  EXPECT_TRUE(manager.device_infos().empty());
  EXPECT_FALSE(manager.has_device_by_vendor_product_id(0x04FC, 0x1101));
  EXPECT_EQ(manager.clear(), 0);
  const std::string log = err.text();
  EXPECT_NE(log.find("| Device Manager init...\n"), std::string::npos) << log;
}

TEST(DiagnosticLine, ExactForm)
{
  // tm counts years from 1900 and months from 0, so these values print as 2026-01-05.
  std::tm t{};
  t.tm_year = 2026 - 1900; t.tm_mon = 0; t.tm_mday = 5;
  t.tm_hour = 7; t.tm_min = 8; t.tm_sec = 9;
  struct Case { vexa_log_level level; std::string file, func; int line; std::string msg, expected; };
  // The file loses its directories and is padded to 15 characters, but a longer name is kept
  // whole; an empty message still leaves the blank after the last bar.
  const Case cases[] = {
    {vexa_log_level::info, "/src/scancore/core/vexa_x.cpp", "f", 7, "hello",
     "2026-01-05 07:08:09 | INFO    | vexa_x.cpp      | f:7 | hello\n"},
    {vexa_log_level::error, "core/vexa_device_manager.cpp", "scan_devices", 123, "libusb init error, code:-1",
     "2026-01-05 07:08:09 | ERROR   | vexa_device_manager.cpp | scan_devices:123 | libusb init error, code:-1\n"},
    {vexa_log_level::info, "exactly15chars_", "g", 1, "",
     "2026-01-05 07:08:09 | INFO    | exactly15chars_ | g:1 | \n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vexa_format_log_line(t, c.level, c.file, c.func, c.line, c.msg), c.expected);
}

TEST(DiagnosticLine, WrittenToStandardErrorWithLocalTime)
{
  StderrCapture err;
  const std::time_t before = std::time(nullptr);
  // The two log calls have to stay directly below this line and next to each other, since the
  // expected line numbers are counted from here.
  const int line = __LINE__ + 1;
  VEXA_LOG_INFO("value %d and %s", 42, "text");
  VEXA_LOG_ERROR("second");
  const std::time_t after = std::time(nullptr);
  const std::string log = err.text();

  ASSERT_EQ(log.back(), '\n');
  const auto text_lines = split_lines(log);
  ASSERT_EQ(text_lines.size(), 2u) << log;
  const auto first = parse_log_line(text_lines[0]);
  const auto second = parse_log_line(text_lines[1]);
  ASSERT_TRUE(first && second) << log;
  EXPECT_EQ(first->level, "INFO   ");
  EXPECT_EQ(second->level, "ERROR  ");
  EXPECT_EQ(first->source, "unit_test.cpp  ");
  EXPECT_EQ(first->function, "TestBody");
  EXPECT_EQ(first->line, line);
  EXPECT_EQ(second->line, line + 1);
  EXPECT_EQ(first->message, "value 42 and text");
  EXPECT_EQ(second->message, "second");

  std::tm stamp{};
  ASSERT_NE(strptime(first->time.c_str(), "%Y-%m-%d %H:%M:%S", &stamp), nullptr);
  // -1 lets mktime find out itself whether daylight saving time applies; with the 0 from the
  // initialiser a summer stamp could be an hour off.
  stamp.tm_isdst = -1;
  const std::time_t written = std::mktime(&stamp);
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
}

} // namespace
