// `lsusb -v` listings read into descriptor sets: the hex dumps lsusb prints
// for descriptors it does not decode or finds out of place, GUIDs of older
// lsusb versions, and listings that are wrong (values too wide for their
// field, lines missing, the listing cut short, frames too large to draw).
// The fixtures are in listings/ (its README says what each shows).
#include <scansim/scanner.h>

#include "lsusb_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace scansim {
namespace {

using test::lsusb_of;

std::string listing(const std::string& name) { return std::string(LISTINGS_DIR) + "/" + name; }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The scanner's own set (bulk), as its Scanner sends it.
std::vector<std::uint8_t> own_set() {
  Config cfg;
  cfg.transfer = Transfer::bulk;
  return Scanner(cfg).config_descriptors();
}

// `set` with the class descriptors of each video streaming interface's
// alternate setting 0 moved after its endpoint descriptor.
std::vector<std::uint8_t> class_descriptors_after_endpoint(const std::vector<std::uint8_t>& set) {
  std::vector<std::vector<std::uint8_t>> d;
  for (std::size_t i = 0; i < set.size(); i += set[i]) d.emplace_back(set.begin() + i, set.begin() + i + set[i]);
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < d.size();) {
    out.insert(out.end(), d[k].begin(), d[k].end());
    const bool streaming = d[k][1] == 0x04 && d[k][5] == 0x0E && d[k][6] == 0x02 && d[k][3] == 0;
    ++k;
    if (!streaming) continue;
    std::size_t e = k;
    while (e < d.size() && d[e][1] == 0x24) ++e;
    out.insert(out.end(), d[e].begin(), d[e].end());
    for (std::size_t c = k; c < e; ++c) out.insert(out.end(), d[c].begin(), d[c].end());
    k = e + 1;
  }
  return out;
}

// Descriptors lsusb prints (partly) as hex: a video control and a video
// streaming descriptor of subtypes it does not know (the second with its
// bytes on the subtype's line), an output terminal longer than its fields
// and a descriptor of an unknown type after an endpoint. The real lsusb
// prints them; read back, the same bytes. (Class descriptors after an
// endpoint: the fixture of ReadByteForByte.)
TEST(Listings, HexDumpsOfTheRealLsusbReadBack) {
  std::vector<std::vector<std::uint8_t>> d;
  const std::vector<std::uint8_t> own = own_set();
  for (std::size_t i = 0; i < own.size(); i += own[i]) d.emplace_back(own.begin() + i, own.begin() + i + own[i]);
  std::vector<std::uint8_t> set;
  bool video_control = false, streaming = false, after_endpoint = false;
  for (const std::vector<std::uint8_t>& x : d) {
    std::vector<std::uint8_t> y = x;
    if (x[1] == 0x04) video_control = x[5] == 0x0E && x[6] == 0x01, streaming = x[5] == 0x0E && x[6] == 0x02;
    if (video_control && x[1] == 0x24 && x[2] == 0x03) {  // output terminal: two bytes more
      y.push_back(0xAB);
      y.push_back(0xCD);
      y[0] = static_cast<std::uint8_t>(y.size());
    }
    set.insert(set.end(), y.begin(), y.end());
    if (video_control && x[1] == 0x24 && x[2] == 0x01) set.insert(set.end(), {5, 0x24, 0x20, 0x12, 0x34});
    if (streaming && x[1] == 0x05 && !after_endpoint) {
      after_endpoint = true;
      set.insert(set.end(), {4, 0x41, 0x01, 0x02});
    }
    if (streaming && x[1] == 0x24 && x[2] == 0x01) set.insert(set.end(), {6, 0x24, 0x20, 0x01, 0x02, 0x03});
  }
  set[2] = static_cast<std::uint8_t>(set.size() & 0xFF);
  set[3] = static_cast<std::uint8_t>(set.size() >> 8);
  Config cfg;
  cfg.descriptors = set;
  Scanner scanner(cfg);
  scanner.plug();
  const std::string text = lsusb_of(cfg.vid, cfg.pid);
  for (const char* dump : {"** UNRECOGNIZED:", "junk at descriptor end:", "(unknown)", "32         Invalid desc subtype:"})
    EXPECT_NE(text.find(dump), std::string::npos) << dump << "\n" << text;
  EXPECT_EQ(descriptors_from_lsusb(text), set) << text;
}

// What lsusb prints as hex, and GUIDs in either order, read as the device
// sends them.
TEST(Listings, ReadByteForByte) {
  const std::vector<std::uint8_t> own = own_set();
  const struct {
    const char* file;
    std::vector<std::uint8_t> set;
  } cases[] = {
      {"document-camera.txt", own},
      {"guids-in-byte-order.txt", own},
      {"class-descriptors-after-endpoint.txt", class_descriptors_after_endpoint(own)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::uint8_t> got;
    ASSERT_NO_THROW(got = load_descriptor_set(listing(c.file)));
    EXPECT_EQ(got, c.set);
  }
}

// The set with its class descriptors after the endpoint is replayed with
// its formats: the device serves the frames its set describes.
TEST(Listings, ClassDescriptorsAfterTheEndpointKeepTheirFormats) {
  Config cfg;
  cfg.descriptors = load_descriptor_set(listing("class-descriptors-after-endpoint.txt"));
  Scanner scanner(cfg);
  EXPECT_EQ(scanner.config_descriptors().size(), own_set().size());
  EXPECT_EQ(scanner.transfer(), Transfer::bulk);
}

// An lsusb 014 listing of the field order and its older form in byte order
// hold the same set; a GUID without the standard suffix follows the
// listing's other GUIDs.
TEST(Listings, GuidOrderFollowsTheStandardSuffix) {
  const std::string head =
      "Configuration Descriptor:\n"
      "  bLength 9\n  bDescriptorType 2\n  wTotalLength 0x0000\n  bNumInterfaces 1\n  bConfigurationValue 1\n"
      "  iConfiguration 0\n  bmAttributes 0x80\n  MaxPower 500mA\n";
  auto format = [](const char* g) {
    return std::string("  VideoStreaming Interface Descriptor:\n    bLength 27\n    bDescriptorType 36\n"
                       "    bDescriptorSubtype 4\n    bFormatIndex 1\n    bNumFrameDescriptors 1\n    guidFormat ") +
           g + "\n    bBitsPerPixel 16\n    bDefaultFrameIndex 1\n    bAspectRatioX 0\n    bAspectRatioY 0\n"
               "    bmInterlaceFlags 0x00\n    bCopyProtect 0\n";
  };
  const std::vector<std::uint8_t> yuy2 = {'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  const std::vector<std::uint8_t> other = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                           0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
  auto guid_at = [](const std::vector<std::uint8_t>& set, std::size_t format) {
    const std::size_t at = 9 + 27 * format + 5;
    return std::vector<std::uint8_t>(set.begin() + at, set.begin() + at + 16);
  };
  // lsusb 014
  const auto fields = descriptors_from_lsusb(head + format("{32595559-0000-0010-8000-00aa00389b71}") +
                                             format("{04030201-0605-0807-090a-0b0c0d0e0f10}"));
  EXPECT_EQ(guid_at(fields, 0), yuy2);
  EXPECT_EQ(guid_at(fields, 1), other);
  // before lsusb 008
  const auto bytes = descriptors_from_lsusb(head + format("{01020304-0506-0708-090a-0b0c0d0e0f10}") +
                                            format("{59555932-0000-1000-8000-00aa00389b71}"));
  EXPECT_EQ(guid_at(bytes, 0), other);
  EXPECT_EQ(guid_at(bytes, 1), yuy2);
}

// A descriptor's bitmap of more than 8 bytes (bControlSize 10), printed whole.
TEST(Listings, WideControlBitmaps) {
  const std::string text =
      "Configuration Descriptor:\n"
      "  bLength 9\n  bDescriptorType 2\n  wTotalLength 0x0000\n  bNumInterfaces 1\n  bConfigurationValue 1\n"
      "  iConfiguration 0\n  bmAttributes 0x80\n  MaxPower 500mA\n"
      "      VideoControl Interface Descriptor:\n        bLength 19\n        bDescriptorType 36\n"
      "        bDescriptorSubtype 5 (PROCESSING_UNIT)\n        bUnitID 2\n        bSourceID 1\n"
      "        wMaxMultiplier 0\n        bControlSize 10\n        bmControls 0x0a090807060504030201\n"
      "          Brightness\n        iProcessing 0 \n";
  const std::vector<std::uint8_t> want = {9, 2, 28, 0, 1, 1, 0, 0x80, 250, 19, 36, 5, 2, 1, 0, 0, 10,
                                          1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0};
  EXPECT_EQ(descriptors_from_lsusb(text), want);
}

// What a listing must not be: each mistake refused with the file and line
// and a message that shows no more than a short, printable piece of the text.
TEST(Listings, MistakesAreRefusedWithFileAndLine) {
  const std::vector<std::string> base = lines_of(read_text(listing("document-camera.txt")));
  // The line (1-based) of the first line holding `what` from line `from` on.
  auto find = [&](const std::string& what, std::size_t from = 1) {
    for (std::size_t i = from - 1; i < base.size(); ++i)
      if (base[i].find(what) != std::string::npos) return i + 1;
    ADD_FAILURE() << "the fixture has no " << what;
    return std::size_t{1};
  };
  // The line with its value (the first word after the name) replaced.
  auto with_value = [&](std::size_t n, const std::string& value) {
    std::vector<std::string> l = base;
    std::istringstream words(l[n - 1]);
    std::string name, old;
    words >> name >> old;
    const auto at = l[n - 1].find(old, l[n - 1].find(name) + name.size());
    l[n - 1].replace(at, old.size(), value);
    return joined(l);
  };
  auto without = [&](std::size_t n) {
    std::vector<std::string> l = base;
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(n - 1));
    return joined(l);
  };
  // The listing up to line n, then the status lsusb prints last.
  auto up_to = [&](std::size_t n) {
    std::vector<std::string> l(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(n));
    l.push_back("Device Status:     0x0000");
    return joined(l);
  };
  const std::size_t num_formats = find("bNumFormats");
  const std::size_t frame_index = find("bFrameIndex");
  const std::size_t config_attributes = find("bmAttributes", find("Configuration Descriptor:"));
  const std::size_t clock = find("dwClockFrequency");
  const std::size_t mjpeg_width = find("wWidth", find("FORMAT_MJPEG"));
  const std::size_t colour = find("COLORFORMAT", find("FORMAT_MJPEG"));  // the last descriptor of the set
  const std::string huge(1 << 20, '7');
  const struct {
    const char* name;
    std::string text;
    std::size_t line;  // the line the message names
    std::string says;
  } cases[] = {
      {"65536 in a byte", with_value(num_formats, "65536"), num_formats, "does not fit its 1 byte"},
      {"256 in a byte", with_value(frame_index, "256"), frame_index, "does not fit its 1 byte"},
      {"exponent", with_value(frame_index, "1e9"), frame_index, "'1e9' is not a number"},
      {"0x alone", with_value(config_attributes, "0x"), config_attributes, "'0x' is not a number"},
      {"hex too wide", with_value(config_attributes, "0x0180"), config_attributes, "does not fit its 1 byte"},
      {"frequency", with_value(clock, "fastMHz"), clock, "'fastMHz' is not a frequency"},
      {"huge token", with_value(frame_index, huge), frame_index, "is too large"},
      {"control bytes", with_value(frame_index, "1\x01\x1b[2J"), frame_index, "'1\\x01\\x1b[2J' is not a number"},
      {"no value", with_value(frame_index, ""), frame_index, "'bFrameIndex' has no value"},
      {"a line missing", without(frame_index + 1), frame_index - 3, "a line is missing"},
      {"cut short", up_to(colour - 3), colour - 3, "it is cut short"},
      {"16384 squared", with_value(mjpeg_width + 1, "16384"), mjpeg_width - 6, "each side of a frame is at most 8192"},
  };
  const std::string path = testing::TempDir() + "/listing.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    try {
      load_descriptor_set(path);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.rfind(path + ", line " + std::to_string(c.line) + ": ", 0), 0u) << m;
      EXPECT_NE(m.find(c.says), std::string::npos) << m;
      EXPECT_LT(m.size(), 200u) << m.substr(0, 200);
      for (char ch : m) EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) << m;
    }
  }
}

// A frame too large to draw is refused when the scanner is made, whatever
// way its set came; the bound is the still size's.
TEST(Listings, FramesAreBoundedAsTheStillSize) {
  std::vector<std::uint8_t> set = own_set();
  // The first MJPEG frame descriptor (subtype 7): wWidth at 5, wHeight at 7.
  std::size_t at = 0;
  for (std::size_t i = 0; i < set.size(); i += set[i])
    if (set[i + 1] == 0x24 && set[i + 2] == 0x07) {
      at = i;
      break;
    }
  ASSERT_NE(at, 0u);
  auto with_size = [&](int w, int h) {
    std::vector<std::uint8_t> s = set;
    s[at + 5] = static_cast<std::uint8_t>(w & 0xFF);
    s[at + 6] = static_cast<std::uint8_t>(w >> 8);
    s[at + 7] = static_cast<std::uint8_t>(h & 0xFF);
    s[at + 8] = static_cast<std::uint8_t>(h >> 8);
    return s;
  };
  for (const auto& [w, h] : {std::pair{16384, 16384}, {65535, 65535}, {8193, 480}, {640, 8193}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Config cfg;
    cfg.descriptors = with_size(w, h);
    try {
      Scanner scanner(cfg);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("at most 8192"), std::string::npos) << e.what();
    }
    const std::string path = testing::TempDir() + "/set.bin";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(cfg.descriptors.data()), static_cast<std::streamsize>(cfg.descriptors.size()));
    try {
      load_descriptor_set(path);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(path + ", byte " + std::to_string(at) + ": ", 0), 0u) << e.what();
    }
  }
  Config largest;
  largest.descriptors = with_size(8192, 8192);
  EXPECT_NO_THROW(Scanner{largest});
}

}  // namespace
}  // namespace scansim
