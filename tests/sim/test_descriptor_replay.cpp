// Replayed descriptor sets: `lsusb -v` text and sysfs bytes read back into
// the bytes a device sends, and real cameras' sets answered through libusb
// and libuvc.
#include "jpeg_check.h"
#include "lsusb_text.h"
#include "uvc_client.h"

#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <libusb.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace scansim {
namespace {

using namespace std::chrono_literals;
using test::Camera;
using test::lsusb_of;
using test::Stream;

std::string corpus(const std::string& name) { return std::string(DESCRIPTORS_DIR) + "/" + name; }

// The scanner's own sets, printed by the real lsusb, read back byte for byte.
TEST(LsusbText, TheScannersOwnSetsComeBackByteForByte) {
  for (Transfer t : {Transfer::bulk, Transfer::iso}) {
    SCOPED_TRACE(transfer_name(t));
    Config cfg;
    cfg.transfer = t;
    Scanner scanner(cfg);
    scanner.plug();
    const std::string text = lsusb_of(cfg.vid, cfg.pid);
    ASSERT_NE(text.find("Configuration Descriptor:"), std::string::npos) << text;
    EXPECT_EQ(descriptors_from_lsusb(text), scanner.config_descriptors());
  }
}

// The corpus: each set as the listing shows it. The listings leave out the
// class-specific descriptor of the video control interrupt endpoint (five
// bytes), so those sets come out shorter than the wTotalLength printed.
struct CorpusSet {
  const char* file;
  std::size_t bytes;
  int interfaces;
  bool iso;
  int stream_alternates;                // of the first streaming interface
  std::vector<int> extension_units;     // ids, in order
  int first_format_subtype;             // what libuvc lists first
  int mjpeg_width, mjpeg_height;        // the first MJPEG frame; 0 when there is none
  int open = 0;                         // what uvc_open answers (libuvc 0.0.6 refuses UVC 1.5)
};

const std::vector<CorpusSet>& corpus_sets() {
  static const std::vector<CorpusSet> sets = {
      {"cisco-precisionhd-1f82-0004.txt", 0x195 - 5, 2, false, 1, {10}, UVC_VS_FORMAT_MJPEG, 320, 240},
      {"microsoft-lifecam-nx6000-045e-00f8.txt", 555 - 5, 4, true, 2, {}, UVC_VS_FORMAT_MJPEG, 352, 288},
      {"nxp-ir-video-1fc9-009b.txt", 0xc2, 2, true, 2, {}, UVC_VS_FORMAT_UNCOMPRESSED, 0, 0},
      {"shine-optics-integrated-camera-3277-009e.txt", 0x2d1 - 5, 3, true, 8, {4, 7}, UVC_VS_FORMAT_MJPEG, 1920, 1080,
       UVC_ERROR_NOT_SUPPORTED},
      {"rhonda-cam-1209-0001.txt", 0x1ff - 5, 3, false, 1, {10}, UVC_VS_FORMAT_FRAME_BASED, 3000, 4000},
  };
  return sets;
}

TEST(Corpus, EachSetIsAnsweredAsItsListingShows) {
  for (const CorpusSet& c : corpus_sets()) {
    SCOPED_TRACE(c.file);
    Config cfg;
    ASSERT_NO_THROW(cfg.descriptors = load_descriptor_set(corpus(c.file)));
    EXPECT_EQ(cfg.descriptors.size(), c.bytes);
    Scanner scanner(cfg);
    scanner.plug();
    EXPECT_EQ(scanner.transfer(), c.iso ? Transfer::iso : Transfer::bulk);

    // lsusb prints the replayed set as the listing printed it: read back, the same bytes.
    EXPECT_EQ(descriptors_from_lsusb(lsusb_of(cfg.vid, cfg.pid)), cfg.descriptors);

    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, cfg.vid, cfg.pid);
    ASSERT_NE(h, nullptr);
    libusb_config_descriptor* conf = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(h), &conf), 0);
    EXPECT_EQ(conf->bNumInterfaces, c.interfaces);
    EXPECT_EQ(conf->interface[1].num_altsetting, c.stream_alternates);
    libusb_free_config_descriptor(conf);
    libusb_close(h);
    libusb_exit(ctx);

    if (c.open != 0) {
      EXPECT_THROW(Camera::open(cfg.vid, cfg.pid), std::runtime_error);
      continue;
    }
    Camera cam = Camera::open(cfg.vid, cfg.pid);
    std::vector<int> units;
    for (const uvc_extension_unit_t* xu = uvc_get_extension_units(cam.devh.get()); xu; xu = xu->next)
      units.push_back(xu->bUnitID);
    EXPECT_EQ(units, c.extension_units);
    const uvc_format_desc_t* fmt = uvc_get_format_descs(cam.devh.get());
    ASSERT_NE(fmt, nullptr);
    EXPECT_EQ(fmt->bDescriptorSubtype, c.first_format_subtype);
  }
}

// Where the set has MJPEG, libuvc negotiates its first frame and gets JPEG
// frames of that size over the set's own endpoints; where it has none, the
// negotiation fails as it does with the real camera.
TEST(Corpus, StreamsTheFirstMjpegFrameOrRefuses) {
  for (const CorpusSet& c : corpus_sets()) {
    SCOPED_TRACE(c.file);
    Config cfg;
    cfg.descriptors = load_descriptor_set(corpus(c.file));
    cfg.fps = 10;  // whatever the set's intervals, the test need not wait long
    Scanner scanner(cfg);
    scanner.plug();
    if (c.open != 0) continue;  // see above
    Camera cam = Camera::open(cfg.vid, cfg.pid);
    if (c.mjpeg_width == 0) {
      uvc_stream_ctrl_t ctrl{};
      EXPECT_EQ(uvc_get_stream_ctrl_format_size(cam.devh.get(), &ctrl, UVC_FRAME_FORMAT_MJPEG, 640, 480, 0),
                UVC_ERROR_INVALID_MODE);
      continue;
    }
    Stream s(cam, c.mjpeg_width, c.mjpeg_height, 0);
    ASSERT_EQ(s.negotiated, 0);
    ASSERT_EQ(s.started, 0);
    ASSERT_TRUE(s.wait_count(2, 60s));
    s.stop();
    for (const auto& g : s.frames()) {
      auto info = test::inspect_jpeg(g.bytes.data(), g.bytes.size(), false);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->width, c.mjpeg_width);
      EXPECT_EQ(info->height, c.mjpeg_height);
    }
  }
}

// The vendor commands stay the scanner's, on its own unit, whatever the set.
TEST(Corpus, VendorCommandsStayTheScanners) {
  Config cfg;
  cfg.descriptors = load_descriptor_set(corpus("rhonda-cam-1209-0001.txt"));
  cfg.firmware = "1HV.0.7";
  Scanner scanner(cfg);
  scanner.plug();
  Camera cam = Camera::open(cfg.vid, cfg.pid);
  EXPECT_EQ(cam.firmware_version(scanner.unit_id()), "1HV.0.7");
}

// sysfs bytes: the device descriptor, then the configuration; and what
// cannot be read is refused with the reason.
TEST(DescriptorFiles, SysfsBytesAndMistakes) {
  const std::string dir = testing::TempDir();
  auto write = [&](const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string cisco = std::string(reinterpret_cast<const char*>(
      load_descriptor_set(corpus("cisco-precisionhd-1f82-0004.txt")).data()), 0x195 - 5);
  const std::string device = std::string("\x12\x01\x00\x02\xef\x02\x01\x40\x82\x1f\x04\x00\x00\x02\x01\x02\x03\x01", 18);
  const std::vector<std::uint8_t> expected(cisco.begin(), cisco.end());
  EXPECT_EQ(load_descriptor_set(write("sysfs", device + cisco + "\x09\x02")), expected);  // a second configuration follows
  EXPECT_EQ(load_descriptor_set(write("raw", cisco)), expected);

  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } bad[] = {
      {"cut", device + cisco.substr(0, 100), "cut short"},
      {"empty", "", "no \"Configuration Descriptor:\""},
      {"device only", "Device Descriptor:\n  bLength 18\n", "no \"Configuration Descriptor:\""},
      {"bad number", "Configuration Descriptor:\n  bLength 9\n  bDescriptorType 2\n  wTotalLength zz\n", "line 4"},
      {"bad guid", "Configuration Descriptor:\n  bLength 20\n  bDescriptorType 2\n  guidFormat {1234}\n", "GUID"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    try {
      load_descriptor_set(write("bad", b.bytes));
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(load_descriptor_set(dir + "/missing"), std::runtime_error);

  // A set the device cannot stand for is refused when the scanner is made.
  Config no_video;
  no_video.descriptors = {9, 2, 9, 0, 0, 1, 0, 0x80, 50};
  EXPECT_THROW(Scanner{no_video}, std::runtime_error);
}

// A GUID as lsusb prints it is three little-endian numbers and eight bytes.
TEST(LsusbText, GuidsAndFieldWidths) {
  const std::string text =
      "Configuration Descriptor:\n"
      "  bLength 9\n  bDescriptorType 2\n  wTotalLength 0\n  bNumInterfaces 1\n  bConfigurationValue 1\n"
      "  iConfiguration 0\n  bmAttributes 0x80\n    (Bus Powered)\n  MaxPower 500mA\n"
      "  VideoStreaming Interface Descriptor:\n    bLength 27\n    bDescriptorType 36\n"
      "    bDescriptorSubtype 4 (FORMAT_UNCOMPRESSED)\n    bFormatIndex 1\n    bNumFrameDescriptors 1\n"
      "    guidFormat {e436eb7b-524f-11ce-9f53-0020af0ba770}\n    bBitsPerPixel 16\n    bDefaultFrameIndex 1\n"
      "    bAspectRatioX 0\n    bAspectRatioY 0\n    bmInterlaceFlags 0x00\n      Field 1 first: No\n    bCopyProtect 0\n"
      "Device Status:     0x0001\n";
  const std::vector<std::uint8_t> want = {
      9, 2, 36, 0, 1, 1, 0, 0x80, 250,  // wTotalLength is what was read; 500 mA in 2 mA units
      27, 36, 4, 1, 1, 0x7b, 0xeb, 0x36, 0xe4, 0x4f, 0x52, 0xce, 0x11, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70,
      16, 1, 0, 0, 0, 0};
  EXPECT_EQ(descriptors_from_lsusb(text), want);
}

}  // namespace
}  // namespace scansim
