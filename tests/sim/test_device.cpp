// Enumeration, opening and the vendor command set, through libusb and libuvc.
#include "uvc_client.h"

#include <scansim/media.h>
#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace scansim {
namespace {

using test::Camera;
using test::frame5;
using test::padded;

// The identifiers are set to values no other test in these cases leaves to the default, so a match
// can only come from the configuration given here. The walk goes over every device libusb lists
// and checks the one that carries them.
TEST(Enumeration, LibusbListsTheConfiguredIdentity) {
  Config cfg;
  cfg.vid = 0x1234;
  cfg.pid = 0x5678;
  Scanner scanner(cfg);
  scanner.plug();

  libusb_context* ctx = nullptr;
  ASSERT_EQ(libusb_init(&ctx), 0);
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  // libusb returns a negative error code in place of a count, so this one check covers both a
  // failed listing and an empty one.
  ASSERT_GE(n, 1);
  int found = 0;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(list[i], &d), 0);
    // The list may hold other devices too; they are skipped here, and the count of matches is
    // checked after the walk.
    if (d.idVendor != 0x1234 || d.idProduct != 0x5678) continue;
    ++found;
    // Class 0xEF, subclass 0x02, protocol 0x01 is the USB triple for a device that groups its
    // interfaces with interface association descriptors, as a video function with control and
    // streaming interfaces does.
    EXPECT_EQ(d.bDeviceClass, 0xEF);
    EXPECT_EQ(d.bDeviceSubClass, 0x02);
    EXPECT_EQ(d.bDeviceProtocol, 0x01);
    EXPECT_EQ(libusb_get_device_speed(list[i]), LIBUSB_SPEED_HIGH);
    libusb_config_descriptor* conf = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(list[i], &conf), 0);
    EXPECT_EQ(conf->bNumInterfaces, 2);
    // A bulk endpoint reserves no bandwidth, so alternate setting 0 can carry it and no further
    // settings are needed.
    EXPECT_EQ(conf->interface[1].num_altsetting, 1);  // bulk streaming
    ASSERT_EQ(conf->interface[1].altsetting[0].bNumEndpoints, 1);
    // The transfer type is in the low two bits of bmAttributes; the mask drops the other bits,
    // which mean something only for other types.
    EXPECT_EQ(conf->interface[1].altsetting[0].endpoint[0].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
    libusb_free_config_descriptor(conf);
  }
  // The 1 also drops the list's reference on each device, which has to happen before the context
  // goes.
  libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  // Exactly one: 0 would mean the device was not listed, 2 that it was listed twice.
  EXPECT_EQ(found, 1);
}

TEST(Enumeration, UnpluggedScannerIsNotFoundAndReplugIsFoundAgain) {
  Scanner scanner;
  scanner.plug();
  { Camera c = Camera::open(0x04fc, 0x1101); }
  // The camera opened above is closed at the end of its block, so no handle is open when the
  // device disappears.
  scanner.unplug();
  EXPECT_THROW(Camera::open(0x04fc, 0x1101), std::runtime_error);
  scanner.plug();
  EXPECT_NO_THROW(Camera::open(0x04fc, 0x1101));
}

TEST(Open, LibuvcReadsStringsAndDescriptors) {
  Scanner scanner;
  scanner.plug();
  Camera cam = Camera::open(0x04fc, 0x1101);
  uvc_device_descriptor_t* desc = nullptr;
  ASSERT_EQ(uvc_get_device_descriptor(cam.dev.get(), &desc), UVC_SUCCESS);
  EXPECT_STREQ(desc->manufacturer, "Scan Kit");
  EXPECT_STREQ(desc->product, "Virtual Document Camera");
  EXPECT_STREQ(desc->serialNumber, "SIM0001");
  // libuvc allocated the descriptor and its strings for the caller, so they are freed here, after
  // the last comparison.
  uvc_free_device_descriptor(desc);

  const uvc_extension_unit_t* xu = uvc_get_extension_units(cam.devh.get());
  ASSERT_NE(xu, nullptr);
  EXPECT_EQ(xu->bUnitID, 1);
  EXPECT_EQ(xu->next, nullptr);

  // YUY2 first (discrete and continuous intervals), then MJPEG.
  const uvc_format_desc_t* yuy2 = uvc_get_format_descs(cam.devh.get());
  ASSERT_NE(yuy2, nullptr);
  EXPECT_EQ(yuy2->bDescriptorSubtype, UVC_VS_FORMAT_UNCOMPRESSED);
  // The format code is four characters with no terminating zero, hence the explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(yuy2->fourccFormat), 4), "YUY2");
  EXPECT_EQ(yuy2->bBitsPerPixel, 16);
  const uvc_frame_desc_t* y1 = yuy2->frame_descs;
  ASSERT_NE(y1, nullptr);
  EXPECT_EQ(y1->wWidth, 640);
  ASSERT_NE(y1->intervals, nullptr);
  // Frame intervals count units of 100 ns: 333333 is about 33.3 ms or 30 frames a second, 666666
  // is 15.
  EXPECT_EQ(y1->intervals[0], 333333u);
  EXPECT_EQ(y1->intervals[1], 666666u);
  ASSERT_NE(y1->next, nullptr);
  EXPECT_EQ(y1->next->intervals, nullptr);  // continuous
  // The range runs from 0.2 s to 1 s in steps of 0.2 s, that is from 5 frames a second down to 1.
  EXPECT_EQ(y1->next->dwMinFrameInterval, 2000000u);
  EXPECT_EQ(y1->next->dwMaxFrameInterval, 10000000u);
  EXPECT_EQ(y1->next->dwFrameIntervalStep, 2000000u);
  // YUY2 takes two bytes a pixel, so a 1536x1152 frame needs 3538944 bytes.
  EXPECT_EQ(y1->next->dwMaxVideoFrameBufferSize, 1536u * 1152u * 2u);

  const uvc_format_desc_t* fmt = yuy2->next;
  ASSERT_NE(fmt, nullptr);
  EXPECT_EQ(fmt->bDescriptorSubtype, UVC_VS_FORMAT_MJPEG);
  EXPECT_EQ(fmt->bFormatIndex, 2);
  const uvc_frame_desc_t* f1 = fmt->frame_descs;
  ASSERT_NE(f1, nullptr);
  EXPECT_EQ(f1->wWidth, 1536);
  EXPECT_EQ(f1->wHeight, 1152);
  ASSERT_NE(f1->intervals, nullptr);
  EXPECT_EQ(f1->intervals[0], 333333u);
  EXPECT_EQ(f1->intervals[1], 500000u);
  EXPECT_EQ(f1->intervals[2], 666666u);
  ASSERT_NE(f1->next, nullptr);
  EXPECT_EQ(f1->next->wWidth, 3264);
  EXPECT_EQ(f1->next->wHeight, 2448);
  ASSERT_NE(f1->next->next, nullptr);
  EXPECT_EQ(f1->next->next->wWidth, 640);
  EXPECT_EQ(f1->next->next->intervals, nullptr);  // continuous
}

// The extension unit's id follows the identifiers.
TEST(Open, ExtensionUnitIdFollowsTheIdentifiers) {
  // The pairs are crossed on purpose: 0x1616 gives unit 1 under 0x1e4f but 9 under 0x04fc, and
  // 0x1101 the other way round. Neither the vendor nor the product alone decides the unit.
  const struct {
    std::uint16_t vid, pid;
    std::uint8_t unit;
  } cases[] = {{0x04fc, 0x1101, 1}, {0x04fc, 0x6333, 1}, {0x1e4f, 0x1616, 1},
               {0x04fc, 0x1616, 9}, {0x1e4f, 0x1101, 9}, {0x1234, 0x0001, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vid << ":" << c.pid);
    Config cfg;
    cfg.vid = c.vid;
    cfg.pid = c.pid;
    Scanner scanner(cfg);
    scanner.plug();
    EXPECT_EQ(scanner.unit_id(), c.unit);
    Camera cam = Camera::open(c.vid, c.pid);
    EXPECT_EQ(uvc_get_extension_units(cam.devh.get())->bUnitID, c.unit);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(cam.get(c.unit, 0x0A, out, 4), 4);
    // The same read sent to the other id must stall, which libusb reports as LIBUSB_ERROR_PIPE; so
    // the device answers on one of the two ids, not on both.
    EXPECT_EQ(cam.get(c.unit == 1 ? 9 : 1, 0x0A, out, 4), LIBUSB_ERROR_PIPE);
  }
}

// Members are built in the order they are declared and destroyed in reverse: the scanner needs the
// finished configuration, the camera needs the plugged scanner, and the camera is closed before
// the scanner goes. Keep this order when adding members.
class Vendor : public testing::Test {
 protected:
  Config cfg = [] {
    Config c;
    c.image_count = 0x01020304;
    c.flag = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    c.firmware = "1HV.2.3";
    return c;
  }();
  Scanner scanner{cfg};
  // The comma operator plugs the scanner before the camera is opened, within the one initializer.
  Camera cam = (scanner.plug(), Camera::open(cfg.vid, cfg.pid));
  std::vector<std::uint8_t> out;
};

TEST_F(Vendor, ReadsAnswerTheConfiguredValues) {
  ASSERT_EQ(cam.get(1, 0x0A, out, 4), 4);
  // The count goes out low byte first: 0x01020304 arrives as 04 03 02 01. Four different bytes
  // make a wrong order show.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0x01}));
  ASSERT_EQ(cam.get(1, 0x1F, out, 5), 5);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 0xE5}));
  ASSERT_EQ(cam.get(1, 0x0B, out, 255), 255);
  EXPECT_EQ(out, std::vector<std::uint8_t>(255, 0));  // nothing pending yet
}

TEST_F(Vendor, FirmwareVersionNeedsTheRequestFirst) {
  EXPECT_EQ(cam.get(1, 0x1D, out, 64), LIBUSB_ERROR_PIPE);
  // The write is what makes the version readable; the same read stalled just before it.
  ASSERT_EQ(cam.set(1, 0x1D, padded({0x07, 0x10}, 64)), 64);
  ASSERT_EQ(cam.get(1, 0x1D, out, 64), 64);
  // The text starts at byte 2 and is read up to its first zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + 2)), "1HV.2.3");
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[63], 0);
}

// Wrong lengths, unknown selectors, malformed frames and wrong request codes stall.
TEST_F(Vendor, MalformedRequestsStall) {
  // Reads use len and leave data empty; writes send data and leave len at 0. The photo frames each
  // break one thing in a five-byte frame that starts with 0x7A and ends with 0xA7: the end, the
  // start or the length.
  const struct {
    const char* what;
    std::uint8_t selector;
    bool read;
    std::vector<std::uint8_t> data;
    int len;
  } cases[] = {
      {"image count of 5", 0x0A, true, {}, 5},
      {"device flag of 4", 0x1F, true, {}, 4},
      {"pending size of 8", 0x0B, true, {}, 8},
      {"unknown selector", 0x05, true, {}, 4},
      {"take photo bad end", 0x0A, false, {0x7A, 0x10, 0xA9, 0x00, 0x00}, 0},
      {"take photo bad start", 0x0A, false, {0x00, 0x10, 0xA9, 0x00, 0xA7}, 0},
      {"take photo of 4", 0x0A, false, {0x7A, 0x10, 0xA9, 0xA7}, 0},
      {"validate unknown code", 0x0D, false, frame5(0x40, 0xA9, 0x00), 0},
      {"hw photo wrong params", 0x14, false, frame5(0x10, 0xA9, 0x00), 0},
      {"laser request bad code", 0x18, false, padded({0x00, 0x30}, 255), 0},
      {"laser request short", 0x18, false, padded({0x00, 0x10}, 64), 0},
      {"version request bad", 0x1D, false, padded({0x07, 0x11}, 64), 0},
      {"laser read before request", 0x18, true, {}, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int r = c.read ? cam.get(1, c.selector, out, c.len) : cam.set(1, c.selector, c.data);
    EXPECT_EQ(r, LIBUSB_ERROR_PIPE);
  }
  const Record rec = scanner.record();
  // Stalled requests are recorded as well, one entry for each case, so a request dropped before it
  // reached the record would show here.
  ASSERT_EQ(rec.requests.size(), std::size(cases));
  for (const VendorRequest& r : rec.requests) EXPECT_EQ(r.outcome, "stall");
  // The validate case with code 0x40 stalls and must not count as a confirmation, neither a good
  // nor a failed one.
  EXPECT_TRUE(rec.confirmations.empty());
}

TEST_F(Vendor, RecordHoldsEveryRequestWithItsPayload) {
  // Code 0x20 is recorded as a success and 0x30 as a failure, in the order sent.
  ASSERT_EQ(cam.set(1, 0x0D, frame5(0x20, 0xA9, 0x00)), 5);
  ASSERT_EQ(cam.set(1, 0x0D, frame5(0x30, 0xA9, 0x00)), 5);
  ASSERT_EQ(cam.get(1, 0x1F, out, 5), 5);
  const Record rec = scanner.record();
  ASSERT_EQ(rec.requests.size(), 3u);
  EXPECT_EQ(rec.requests[0].unit, 1);
  EXPECT_EQ(rec.requests[0].selector, 0x0D);
  // 0x01 is SET_CUR, the UVC request that writes a control.
  EXPECT_EQ(rec.requests[0].request, 0x01);
  EXPECT_FALSE(rec.requests[0].read);
  EXPECT_EQ(rec.requests[0].length, 5);
  EXPECT_EQ(rec.requests[0].payload, frame5(0x20, 0xA9, 0x00));
  // For a read the payload is what the device answered, here the configured flag.
  EXPECT_EQ(rec.requests[2].payload, (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 0xE5}));
  EXPECT_TRUE(rec.requests[2].read);
  ASSERT_EQ(rec.confirmations.size(), 2u);
  EXPECT_TRUE(rec.confirmations[0].success);
  EXPECT_FALSE(rec.confirmations[1].success);
  EXPECT_EQ(rec.counts.at("file_validate_order"), 2u);
  EXPECT_EQ(rec.counts.at("device_flag"), 1u);
  const std::string json = rec.to_json();
  EXPECT_NE(json.find("\"payload\": \"7a20a900a7\""), std::string::npos) << json;
  EXPECT_NE(json.find("{\"success\": false}"), std::string::npos) << json;
}

// Laser file of each length, downloaded the way the host does (HV: 1024-byte
// chunks, others 4096), arrives byte-exact.
TEST(Laser, DownloadOfEachLengthIsByteExact) {
  // The sizes cover no data at all, less than either chunk, an exact multiple of both, a file with
  // a remainder, and the largest length two bytes can hold.
  for (std::size_t size : {std::size_t{0}, std::size_t{904}, std::size_t{4096}, std::size_t{5000}, std::size_t{65535}}) {
    for (std::size_t chunk : {std::size_t{1024}, std::size_t{4096}}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " chunk " << chunk);
      Config cfg;
      cfg.laser_size = size;
      Scanner scanner(cfg);
      scanner.plug();
      Camera cam = Camera::open(0x04fc, 0x1101);
      std::vector<std::uint8_t> out;
      ASSERT_EQ(cam.set(1, 0x18, padded({0x00, 0x10}, 255)), 255);
      ASSERT_EQ(cam.get(1, 0x18, out, 255), 255);
      // The length comes low byte first: for 5000 the bytes are 0x88 and 0x13, 136 + 256 * 19.
      const std::size_t len = out[0] + 256u * out[1];
      EXPECT_EQ(len, size);
      // 0x10 asked for the length; 0x20 switches the same selector to the file's bytes, so the
      // reads below return data.
      ASSERT_EQ(cam.set(1, 0x18, padded({0x00, 0x20}, 255)), 255);
      std::vector<std::uint8_t> file;
      for (std::size_t left = len; left > 0;) {
        // The last read asks for just what is left: 5000 bytes in chunks of 1024 are four full
        // reads and one of 904. With size 0 the loop does not run.
        const int n = static_cast<int>(std::min(left, chunk));
        ASSERT_EQ(cam.get(1, 0x18, out, n), n);
        file.insert(file.end(), out.begin(), out.end());
        left -= static_cast<std::size_t>(n);
      }
      EXPECT_EQ(file, default_laser_file(size));
      if (size == 5000 && chunk == 4096) {
        ASSERT_EQ(cam.set(1, 0x18, padded({0x00, 0x20}, 255)), 255);  // starts over
        ASSERT_EQ(cam.get(1, 0x18, out, 3000), 3000);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), file.begin()));
        ASSERT_EQ(cam.get(1, 0x18, out, 3000), 2000);  // only the remainder is left
        EXPECT_TRUE(std::equal(out.begin(), out.end(), file.begin() + 3000));
      }
    }
  }
}

TEST(Laser, ConfiguredFileIsServedAsIs) {
  Config cfg;
  // The zero byte in the middle shows that the file is handled by its length, not as text.
  cfg.laser_file = std::vector<std::uint8_t>{'l', 'a', 's', 'e', 'r', 0, 1, 2, 3};
  Scanner scanner(cfg);
  scanner.plug();
  Camera cam = Camera::open(0x04fc, 0x1101);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(cam.set(1, 0x18, padded({0x00, 0x10}, 255)), 255);
  ASSERT_EQ(cam.get(1, 0x18, out, 255), 255);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[1], 0);
  ASSERT_EQ(cam.set(1, 0x18, padded({0x00, 0x20}, 255)), 255);
  ASSERT_EQ(cam.get(1, 0x18, out, 4), 4);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{'l', 'a', 's', 'e'}));
  // The second read goes on where the first stopped, at byte 4, without a new request.
  ASSERT_EQ(cam.get(1, 0x18, out, 5), 5);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{'r', 0, 1, 2, 3}));
}

TEST(Config, RejectsWhatTheDeviceCannotBe) {
  Config big;
  // One more than the two-byte length in the laser reply can express.
  big.laser_size = 65536;
  EXPECT_THROW(Scanner{big}, std::runtime_error);
  Config same_width;
  // 1536 is already the width of the first MJPEG frame the default scanner describes.
  same_width.still_width = 1536;
  EXPECT_THROW(Scanner{same_width}, std::runtime_error);
}

}  // namespace
}  // namespace scansim

namespace scansim {
namespace {

TEST(Lifetime, TestbedDirectoryGoesWithTheScanner) {
  // The path is kept outside the block so that it can still be checked once the scanner is
  // destroyed.
  std::string dir;
  {
    Scanner scanner;
    scanner.plug();
    dir = scanner.testbed_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(access(dir.c_str(), F_OK), 0);
    Camera cam = Camera::open(0x04fc, 0x1101);  // closed before the scanner goes
  }
  EXPECT_NE(access(dir.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace scansim
