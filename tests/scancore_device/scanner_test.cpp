// libscancore.so against the virtual scanner, through the real libusb and
// libuvc: opening, the vendor commands on the wire, the laser file, capture,
// closing and the presence query. Every test in this program talks to a
// device that the command-unit rule leaves on unit 1.

#include "scanner_fixture.h"

#include <array>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using scansim::Command;

TEST_F(ScannerTest, OpencamOpensCopiesTheFlagAndDownloadsTheLaserFileOnce)
{
  scansim::Config cfg = with_laser({}, 5000);
  // The zero byte in the middle shows that the flag is copied by length, as a string copy would
  // stop after "FL".
  cfg.flag = {'F', 'L', 0x00, 'G', 0x7F};
  start(cfg);
  PathArg path = laser_path();
  char flag[8];
  std::memset(flag, '#', sizeof flag);
  std::string log;
  ASSERT_EQ(open(flag, path, &log), 0) << log;

  EXPECT_EQ(std::memcmp(flag, "FL\0G\x7F", 5), 0);
  EXPECT_EQ(flag[5], '#') << "no terminator is added";
  EXPECT_EQ(read_file(path.str()), laser_bytes(scanner()));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"laser.data"}) << "nothing else is left beside it";

  const auto messages = log_messages(log);
  EXPECT_TRUE(has_message(messages, "connect_device 0")) << log;
  // The message prints the flag as text, so it ends at the zero byte after "FL", while the memcmp
  // above covers all five bytes.
  EXPECT_TRUE(has_message(messages, "vexa_device_get_DeviceFlag FL")) << log;
  EXPECT_TRUE(getUSBConnectStatus());

  // The file is there now: the next opencam reads the flag but downloads nothing.
  scanner().clear_record();
  // No freedevice comes first: opencam replaces the connection that is still open, and the laser
  // file from the first call is what stops a second download.
  ASSERT_EQ(open(flag, path), 0);
  const auto rec = scanner().record();
  EXPECT_TRUE(requests_of(rec, Command::laser_S_order).empty());
  EXPECT_TRUE(requests_of(rec, Command::laser_r_order).empty());
  EXPECT_EQ(requests_of(rec, Command::device_flag).size(), 1u);
  EXPECT_EQ(read_file(path.str()), laser_bytes(scanner()));
}

TEST_F(ScannerTest, ConnectionSendsItsCommandsInOrderOnUnit1)
{
  start(with_laser({}, 904));
  PathArg path = laser_path();
  char flag[5];
  ASSERT_EQ(open(flag, path), 0);
  const auto rec = scanner().record();

  // Firmware query, image count, laser requests and data, device flag; each
  // on unit 1 with its selector and length.
  struct Expected { Command command; bool read; int length; std::vector<std::uint8_t> head; };
  // The laser download is two pairs of request and read: 0x10 in byte 1 asks for the length, which
  // comes in a 255-byte read, and 0x20 asks for the data. The list has no file_validate_order,
  // because that is sent only for an image count above 0.
  const std::vector<Expected> expected = {
    {Command::FwVersion, false, 64, {0x07, 0x10, 0x00}},
    {Command::FwVersion, true, 64, {}},
    {Command::image_counts, true, 4, {}},
    {Command::laser_S_order, false, 255, {0x00, 0x10, 0x00}},
    {Command::laser_r_order, true, 255, {}},
    {Command::laser_S_order, false, 255, {0x00, 0x20, 0x00}},
    {Command::laser_r_order, true, 904, {}},
    {Command::device_flag, true, 5, {}},
  };
  // Requests without a vendor command are dropped first, so that other control traffic does not
  // disturb the count or the indexes.
  std::vector<scansim::VendorRequest> vendor;
  for (const auto& q : rec.requests)
    if (q.command)
      vendor.push_back(q);
  ASSERT_EQ(vendor.size(), expected.size()) << rec.to_json();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(vendor[i].command, expected[i].command);
    EXPECT_EQ(vendor[i].read, expected[i].read);
    EXPECT_EQ(vendor[i].length, expected[i].length);
    EXPECT_EQ(vendor[i].unit, 1);
    // In the UVC protocol 0x81 is GET_CUR and 0x01 is SET_CUR, so the request code has to agree
    // with the direction.
    EXPECT_EQ(vendor[i].request, expected[i].read ? 0x81 : 0x01);
    EXPECT_EQ(vendor[i].outcome, "ok");
    // std::equal reads as many payload bytes as head holds, so a shorter payload has to end the
    // test here. The empty head of the read entries matches whatever arrived.
    ASSERT_GE(vendor[i].payload.size(), expected[i].head.size());
    EXPECT_TRUE(std::equal(expected[i].head.begin(), expected[i].head.end(), vendor[i].payload.begin()));
  }
  // Only the first 2 bytes of the laser requests are set; the rest is zero.
  for (const auto& q : requests_of(rec, Command::laser_S_order))
    EXPECT_TRUE(std::all_of(q.payload.begin() + 2, q.payload.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(ScannerTest, TheKnownPairsKeepUnit1)
{
  // Only listed pairs may be opened here: one other pair would move the process-wide command table
  // to unit 9 and fail the unit checks of later tests.
  for (auto [vid, pid] : {std::pair<int, int>{0x04FC, 0x1101}, {0x04FC, 0x6333}, {0x1E4F, 0x1616}}) {
    SCOPED_TRACE(testing::Message() << std::hex << vid << ":" << pid);
    scansim::Config cfg;
    cfg.vid = static_cast<std::uint16_t>(vid);
    cfg.pid = static_cast<std::uint16_t>(pid);
    start(with_laser(cfg, 10));
    // Each pair gets a laser file of its own, named by the decimal product id; with a shared one,
    // the second and third connection would find it and skip the download.
    PathArg path = laser_path(std::to_string(pid));
    char flag[5];
    std::string log;
    ASSERT_EQ(open(flag, path, &log), 0) << log;
    EXPECT_FALSE(has_message(log_messages(log), "set unit 0x09"));
    const auto rec = scanner().record();
    ASSERT_FALSE(rec.requests.empty());
    for (const auto& q : rec.requests) {
      if (q.command) {
        EXPECT_EQ(q.unit, 1);
      }
    }
    EXPECT_EQ(read_file(path.str()).size(), 10u);
    freedevice();
  }
}

TEST_F(ScannerTest, FirmwareFamilyDecidesTheHardwareTriggerAndTheChunkLength)
{
  struct Case {
    std::string firmware;
    bool hv;
    std::string fw_message;
  };
  const Case cases[] = {
    {"xHV1.2", true, "fwversion xHV1.2"},
    {"1HV", true, "fwversion 1HV"},
    {"HV1.2", false, "fwversion HV1.2"},  // "HV" at position 0 is not the family tag
    {"1.0.7", false, "fwversion 1.0.7"},
    {"A", false, "fwversion A"},
    {"", false, "fwversion failed"},       // an empty reply does not fail the connection
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware);
    scansim::Config cfg;
    cfg.firmware = c.firmware;
    start(with_laser(cfg, 5000));
    PathArg path = laser_path("laser-" + std::to_string(&c - cases));
    char flag[5];
    std::string log;
    ASSERT_EQ(open(flag, path, &log), 0) << log;
    const auto messages = log_messages(log);
    EXPECT_TRUE(has_message(messages, "vexa_device_getFwVersion"));
    EXPECT_TRUE(has_message(messages, c.fw_message)) << log;
    EXPECT_TRUE(has_message(messages, c.hv ? "current fw version is HV." : "current fw version is normal."));

    const auto rec = scanner().record();
    EXPECT_EQ(requests_of(rec, Command::OpenHW_Take_Photo).size(), c.hv ? 1u : 0u);
    if (c.hv) {
      const auto hw = requests_of(rec, Command::OpenHW_Take_Photo);
      EXPECT_EQ(hw[0].payload, (std::vector<std::uint8_t>{0x7A, 0x10, 0x9E, 0x01, 0xA7}));
    }
    // After the 255-byte length read, 5000 bytes split into 4 * 1024 + 904 for the HV family and
    // 4096 + 904 for the others.
    const std::vector<int> expected_reads =
        c.hv ? std::vector<int>{255, 1024, 1024, 1024, 1024, 904} : std::vector<int>{255, 4096, 904};
    EXPECT_EQ(laser_read_lengths(rec), expected_reads);
    EXPECT_EQ(read_file(path.str()), laser_bytes(scanner()));
    freedevice();
  }
}

TEST_F(ScannerTest, HardwareTriggerOnEveryConnectionOfAnHvScanner)
{
  scansim::Config cfg;
  cfg.firmware = "7HV";
  start(with_laser(cfg, 1));
  PathArg path = laser_path();
  char flag[5];
  // No freedevice between the rounds: each opencam makes a new connection and has to send the
  // trigger again, although the laser file is there from the first round on.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(open(flag, path), 0);
  EXPECT_EQ(requests_of(scanner().record(), Command::OpenHW_Take_Photo).size(), 3u);
}

TEST_F(ScannerTest, LaserFileLengths)
{
  struct Case { std::size_t length; std::vector<int> reads; };
  // The empty list for 65535 stands for a check of the number of reads only: 15 * 4096 + 4095
  // makes 16 data reads, plus the one for the length.
  const Case cases[] = {
    {0, {255}},
    {4096, {255, 4096}},
    {4097, {255, 4096, 1}},
    {65535, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    start(with_laser({}, c.length));
    PathArg path = laser_path("laser-" + std::to_string(c.length));
    char flag[5];
    ASSERT_EQ(open(flag, path), 0);
    // A length of 0 still has to create a file, since the second opencam below goes by its
    // existence, not by its size.
    ASSERT_TRUE(std::filesystem::exists(path.str()));
    EXPECT_EQ(read_file(path.str()), laser_bytes(scanner()));
    const auto reads = laser_read_lengths(scanner().record());
    if (!c.reads.empty())
      EXPECT_EQ(reads, c.reads);
    else
      EXPECT_EQ(reads.size(), 1u + 16u);
    freedevice();

    // A later opencam finds the file (also the empty one) and downloads nothing.
    scanner().clear_record();
    ASSERT_EQ(open(flag, path), 0);
    EXPECT_TRUE(laser_read_lengths(scanner().record()).empty());
    freedevice();
  }
}

TEST_F(ScannerTest, DefaultLaserPathIsTakenLiterally)
{
  start(with_laser({}, 100));
  // The working directory belongs to the whole process, so it is kept here and put back below. The
  // checks in between are non-fatal, because a failing ASSERT would leave the test before that.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  char flag[5];

  // Without a "~/vexa" directory below the working directory nothing can be
  // written, and the connection still succeeds.
  StderrCapture err;
  // A null path selects the default "~/vexa/config.data"; the tilde is not expanded but names a
  // directory below the working directory.
  EXPECT_EQ(opencam(0x04FC, 0x1101, flag, nullptr), 0);
  (void)err.text();
  EXPECT_TRUE(dir.entries().empty());
  // The length is asked for, but without a file no data is read.
  EXPECT_EQ(laser_read_lengths(scanner().record()), std::vector<int>{255});
  // Both laser requests go out, for the length and for the data; only the data reads are left out.
  EXPECT_EQ(requests_of(scanner().record(), Command::laser_S_order).size(), 2u);

  std::filesystem::create_directories(dir.path() / "~" / "vexa");
  StderrCapture err2;
  EXPECT_EQ(opencam(0x04FC, 0x1101, flag, nullptr), 0);
  (void)err2.text();
  std::filesystem::current_path(cwd);
  EXPECT_EQ(read_file((dir.path() / "~" / "vexa" / "config.data").string()), laser_bytes(scanner()));
}

TEST_F(ScannerTest, ImageCountDecidesTheConfirmationAtConnection)
{
  // -2 shows that the count is signed: taken as unsigned it would be a large positive number and
  // bring a confirmation.
  for (int count : {0, 3, -2}) {
    SCOPED_TRACE(count);
    scansim::Config cfg;
    cfg.image_count = count;
    start(with_laser(cfg, 1));
    PathArg path = laser_path("l" + std::to_string(count));
    char flag[5];
    ASSERT_EQ(open(flag, path), 0);
    const auto rec = scanner().record();
    const auto validates = requests_of(rec, Command::file_validate_order);
    ASSERT_EQ(validates.size(), count > 0 ? 1u : 0u);
    if (count > 0) {
      EXPECT_EQ(validates[0].payload, (std::vector<std::uint8_t>{0x7A, 0x20, 0xA9, 0x00, 0xA7}));
      ASSERT_EQ(rec.confirmations.size(), 1u);
      EXPECT_TRUE(rec.confirmations[0].success);
    }
    freedevice();
  }
}

TEST_F(ScannerTest, FailedReadsGiveTheirZeroResults)
{
  struct Case {
    std::string name;
    std::function<void(scansim::Faults&)> fault;
    std::array<std::uint8_t, 5> flag;  // what the host receives
  };
  const Case cases[] = {
    // A short read keeps the bytes that arrived; the rest stays zero.
    {"short flag", [](scansim::Faults& f) { f.short_reply(Command::device_flag, 2); }, {1, 2, 0, 0, 0}},
    {"stalled flag", [](scansim::Faults& f) { f.stall(Command::device_flag, true); }, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scansim::Config cfg = with_laser({}, 1);
    cfg.flag = {1, 2, 3, 4, 5};
    start(cfg);
    c.fault(scanner().faults());
    PathArg path = laser_path(c.name);
    // The literal fills five bytes with '#' and puts its own terminator at index 5. The zeros in
    // the first five must therefore come from the library, and the last byte must stay as it was.
    char flag[6] = "#####";
    ASSERT_EQ(open(flag, path), 0);
    EXPECT_EQ(std::memcmp(flag, c.flag.data(), 5), 0);
    EXPECT_EQ(flag[5], '\0');
    freedevice();
  }

  // A failed image-count read counts as no images: no confirmation.
  scansim::Config cfg = with_laser({}, 1);
  // A count of 5 would bring a confirmation if the read worked, so its absence below comes from
  // the stalled read.
  cfg.image_count = 5;
  start(cfg);
  scanner().faults().stall(Command::image_counts, true);
  PathArg path = laser_path("count");
  char flag[5];
  ASSERT_EQ(open(flag, path), 0);
  EXPECT_TRUE(requests_of(scanner().record(), Command::file_validate_order).empty());
}

TEST_F(ScannerTest, CaptureSendsTheTakePhotoFrame)
{
  start(with_laser({}, 1));
  PathArg path = laser_path();
  char flag[5];
  ASSERT_EQ(open(flag, path), 0);
  scanner().clear_record();
  EXPECT_EQ(capture(), 0);
  const auto photos = requests_of(scanner().record(), Command::take_photo);
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0].payload, (std::vector<std::uint8_t>{0x7A, 0x10, 0xA9, 0x00, 0xA7}));
  EXPECT_EQ(photos[0].unit, 1);
  // Selector 0x0A also serves the image count; that one is a read of 4 bytes, so the direction and
  // the length tell the two apart.
  EXPECT_EQ(photos[0].selector, 0x0A);
  EXPECT_FALSE(photos[0].read);

  // A refused command is not reported.
  scanner().faults().stall(Command::take_photo, true);
  EXPECT_EQ(capture(), 0);
  scanner().faults().clear();

  // After freedevice nothing more goes to the scanner.
  freedevice();
  scanner().clear_record();
  // capture returns 0 with no connection too, so the record, not the return value, tells whether a
  // command went out.
  EXPECT_EQ(capture(), 0);
  EXPECT_TRUE(scanner().record().requests.empty() ||
              requests_of(scanner().record(), Command::take_photo).empty());
}

TEST_F(ScannerTest, FactoryObjectsDriveTheOneConnection)
{
  start(with_laser({}, 1));
  PathArg path = laser_path();
  // The factory gives two separate objects, but they work on one shared connection: what counts is
  // whether an object has had its own opencam, and after that it follows whichever connection is
  // current.
  Ccls_decl_export* a = GetClass_VEXADC();
  Ccls_decl_export* b = GetClass_VEXADC();
  StderrCapture err;

  // Before its own opencam an object is bound to nothing: its capture sends nothing.
  ASSERT_EQ(a->cls_opencam(0x04FC, 0x1101, nullptr, path.get()), 0);
  scanner().clear_record();
  EXPECT_EQ(b->cls_capture(), 0);
  EXPECT_TRUE(requests_of(scanner().record(), Command::take_photo).empty());

  // b's opencam replaces the connection that a opened ...
  const std::size_t fds_one_connection = open_fds();
  // The descriptor count taken with a's connection open is the upper limit; if that connection
  // stayed open beside b's, the count would settle above it.
  ASSERT_EQ(b->cls_opencam(0x04FC, 0x1101, nullptr, path.get()), 0);
  EXPECT_LE(settled(open_fds, fds_one_connection), fds_one_connection);
  // ... and a now drives the connection that b opened.
  scanner().clear_record();
  EXPECT_EQ(a->cls_capture(), 0);
  EXPECT_EQ(requests_of(scanner().record(), Command::take_photo).size(), 1u);
  a->cls_freedevice();
  scanner().clear_record();
  EXPECT_EQ(b->cls_capture(), 0);
  EXPECT_TRUE(requests_of(scanner().record(), Command::take_photo).empty()) << "closed through a";
  char frame[8];
  EXPECT_EQ(b->cls_getframe(frame, sizeof frame), -1);
  (void)err.text();
  // The caller owns the factory's objects. They are cast back to cls_decl_export for the delete,
  // not deleted through the interface pointer.
  delete static_cast<cls_decl_export*>(a);
  delete static_cast<cls_decl_export*>(b);
}

TEST_F(ScannerTest, OpenedScannerDeliversPreviewFramesAndCapturedPairs)
{
  start(with_laser({}, 1));
  PathArg path = laser_path();
  char flag[5];
  ASSERT_EQ(open(flag, path), 0);
  StderrCapture err;

  std::vector<char> frame(4 << 20);
  // A value other than 0 starts the loop, which polls every 10 ms for up to 6000 * 10 ms = 60 s
  // until the stream has delivered a frame.
  int rc = -2;
  for (int i = 0; i < 6000 && rc != 0; ++i) {
    rc = getframe(frame.data(), frame.size());
    if (rc != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(rc, 0);
  // 0xFF 0xD8 is the start-of-image marker of a JPEG.
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(frame[1]), 0xD8);

  // A still that libuvc skipped (its callback thread slowed down by a
  // sanitizer on a loaded machine) is taken again.
  unsigned long original = 0, laser = 0;
  for (int attempt = 0; attempt < 3 && original == 0; ++attempt) {
    EXPECT_EQ(capture(), 0);
    for (int i = 0; i < 2000 && original == 0; ++i) {
      // The return value is 1 whether or not a pair is there; only a size above 0 shows that one
      // has arrived.
      EXPECT_EQ(getstillsize(original, laser), 1);
      if (original == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_GT(original, 0u);
  ASSERT_GT(laser, 0u);
  // getstilldata takes no buffer lengths, so both buffers need the sizes that getstillsize gave
  // for this pair.
  std::vector<char> src(original), lsr(laser);
  EXPECT_EQ(getstilldata(src.data(), lsr.data()), 1);
  EXPECT_EQ(static_cast<unsigned char>(src[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(lsr[0]), 0xFF);
  (void)err.text();
}

TEST_F(ScannerTest, TwoOpencamsInARowCloseAndReopen)
{
  start(with_laser({}, 1));
  PathArg path = laser_path();
  char flag[5];
  ASSERT_EQ(open(flag, path), 0);
  const std::size_t fds_open = open_fds();
  std::string log;
  ASSERT_EQ(open(flag, path, &log), 0);
  EXPECT_LE(settled(open_fds, fds_open), fds_open) << "the first connection's descriptors are gone";
  const auto messages = log_messages(log);
  EXPECT_TRUE(has_message(messages, "m_device_handler:0")) << "a new device object opens again";
  EXPECT_FALSE(has_message(messages, "vexa camera is already opened."));
  // Two connections with one request and one reply each make 4, as the record is not cleared
  // between them.
  EXPECT_EQ(requests_of(scanner().record(), Command::FwVersion).size(), 4u);
}

TEST_F(ScannerTest, PresenceAfterUnplugReplugAndFreedevice)
{
  start(with_laser({}, 1));
  PathArg path = laser_path();
  char flag[5];
  ASSERT_EQ(open(flag, path), 0);
  EXPECT_TRUE(getUSBConnectStatus());
  freedevice();
  // The query tells whether the scanner is attached, not whether it is open, so closing does not
  // change the answer.
  EXPECT_TRUE(getUSBConnectStatus());
  scanner().unplug();
  EXPECT_FALSE(getUSBConnectStatus());
  scanner().plug();
  EXPECT_TRUE(getUSBConnectStatus());

  ASSERT_EQ(open(flag, path), 0);
  scanner().unplug();
  EXPECT_FALSE(getUSBConnectStatus());
  scanner().plug();
  EXPECT_TRUE(getUSBConnectStatus());
  // No freedevice followed the unplug, so this opencam has to replace the dead connection itself.
  ASSERT_EQ(open(flag, path), 0) << "a new opencam after replug works";
}

TEST_F(ScannerTest, InterruptedDownloadLeavesNoFileAndIsRepeatedWhole)
{
  struct Case { std::string name; std::function<void(scansim::Scanner&)> fault; bool unplugs; };
  // A reply cut to 100 bytes still holds the length in its first two bytes, so in the second case
  // the download starts and breaks off at a data read. In the first case not even the length
  // arrives.
  const Case cases[] = {
    {"stalled laser reads", [](scansim::Scanner& s) { s.faults().stall(Command::laser_r_order, true); }, false},
    {"short data read", [](scansim::Scanner& s) { s.faults().short_reply(Command::laser_r_order, 100); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(with_laser({}, 5000));
    PathArg path = laser_path();
    c.fault(scanner());
    char flag[5];
    std::string log;
    EXPECT_EQ(open(flag, path, &log), 0) << log;
    // A partial file would do lasting harm: the next opencam takes an existing file as complete
    // and would not download again.
    EXPECT_TRUE(dir.entries().empty()) << "no file and no partial file";
    freedevice();

    scanner().faults().clear();
    if (c.unplugs)
      scanner().plug();
    scanner().clear_record();
    ASSERT_EQ(open(flag, path), 0);
    EXPECT_EQ(read_file(path.str()), laser_bytes(scanner()));
    EXPECT_EQ(laser_read_lengths(scanner().record()), (std::vector<int>{255, 4096, 904}));
    freedevice();
    // Both cases use the same path, so the file has to go before the next one can download.
    std::filesystem::remove(path.str());
  }
}

TEST_F(ScannerTest, UnplugDuringTheDownloadLeavesNoFile)
{
  start(with_laser({}, 5000));
  PathArg path = laser_path();
  scanner().faults().unplug_during_laser(1);
  char flag[5];
  EXPECT_EQ(open(flag, path), 0);
  EXPECT_TRUE(dir.entries().empty()) << "no file and no partial file";
  freedevice();

  scanner().faults().clear();
  scanner().plug();
  scanner().clear_record();
  ASSERT_EQ(open(flag, path), 0);
  EXPECT_EQ(read_file(path.str()), laser_bytes(scanner()));
  EXPECT_EQ(laser_read_lengths(scanner().record()), (std::vector<int>{255, 4096, 904}));
}

TEST_F(ScannerTest, APendingCommandEndsWithTheUnplug)
{
  start(with_laser({}, 1));
  PathArg path = laser_path();
  char flag[5];
  ASSERT_EQ(open(flag, path), 0);
  scanner().faults().never_answer(Command::take_photo, true);

  std::atomic<bool> returned{false};
  auto pending = std::async(std::launch::async, [&] {
    const int rc = capture();
    returned = true;
    return rc;
  });
  // The command waits for its answer (up to its time limit of seconds)...
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_FALSE(returned);

  // ...and the unplug ends it at once.
  scanner().unplug();
  // The destructor of a future from std::async waits for its task. Leaving the test with capture
  // still blocked would hang there, so the process is ended instead.
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the unplug did not end the pending command";
    std::abort();  // the waiting thread cannot be joined
  }
  EXPECT_EQ(pending.get(), 0);
  EXPECT_FALSE(getUSBConnectStatus());
}

TEST_F(ScannerTest, DiagnosticLinesOfAConnection)
{
  start(with_laser({}, 1));
  PathArg path = laser_path();
  char flag[5];
  std::string log;
  ASSERT_EQ(open(flag, path, &log), 0);

  std::vector<std::string> messages;
  for (const std::string& line : split_lines(log)) {
    const auto parsed = parse_log_line(line);
    if (!parsed)
      continue;  // libuvc's own lines
    SCOPED_TRACE(line);
    // Levels are padded to 7 characters and sources to at least 15, which keeps the columns
    // aligned.
    EXPECT_TRUE(parsed->level == "INFO   " || parsed->level == "ERROR  ");
    EXPECT_GE(parsed->source.size(), 15u);
    EXPECT_GT(parsed->line, 0);
    EXPECT_FALSE(parsed->function.empty());
    messages.push_back(parsed->message);
    if (parsed->message == "connect_device 0") {
      EXPECT_EQ(parsed->source, "cls_decl_export.cpp");
      EXPECT_EQ(parsed->function, "cls_opencam");
    }
    // The ids are decimal here, 1276 for 0x04FC and 4353 for 0x1101, while the "vid=" lines print
    // them in hex.
    if (parsed->message == "vonder id:1276, product id:4353") {
      EXPECT_EQ(parsed->source, "vexa_camera_device.cpp");
      EXPECT_EQ(parsed->function, "connect_by_vendor_product_id");
    }
  }
  // The device side's lines, in order (preview lines may come between them).
  const std::vector<std::string> expected = {
    "vid=4fc pid=1101 connect",
    "vid=4fc pid=1101 has_device_by_vendor_product_id return true",
    "m_device_handler:0",
    "vonder id:1276, product id:4353",
    "vexa_device_getFwVersion",
    "fwversion 1.0.7",
    "connect_device 0",
    "current fw version is normal.",
    "vexa_device_get_DeviceFlag \x01\x02\x03\x04\x05",
  };
  auto it = messages.begin();
  for (const std::string& m : expected) {
    // Each search starts at the previous match, so a message that occurs only before it counts as
    // out of order, while extra lines in between are passed over.
    it = std::find(it, messages.end(), m);
    ASSERT_NE(it, messages.end()) << "missing or out of order: " << m << "\n" << log;
  }
}

} // namespace
