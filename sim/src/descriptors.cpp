/*
 * Builds the byte strings a USB host reads from the camera: device descriptor, configuration set
 * and strings. Writer appends fields in little-endian order, and small helpers emit the
 * descriptors that recur. Lengths of single descriptors are written by hand or computed from a
 * count, and must agree with the fields that follow. Totals that span several descriptors are
 * first written as 0 and filled in by put16 once the covered part is complete, so the order of the
 * writes in config_descriptor matters.
 */
#include "descriptors.h"

#include <iterator>
#include <utility>

namespace scansim::detail {
namespace {

// Appends to a vector it does not own. u8 keeps the low 8 bits of its argument, so a value that is
// too large is cut without notice.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  Writer& u8(unsigned v) { out_.push_back(static_cast<std::uint8_t>(v)); return *this; }
  Writer& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  Writer& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }

 private:
  std::vector<std::uint8_t>& out_;
};

// Overwrites two bytes that must already exist. Callers keep positions as indices, which stay
// valid when the vector grows.
void put16(std::vector<std::uint8_t>& v, std::size_t at, std::size_t value) {
  v[at] = static_cast<std::uint8_t>(value & 0xFF);
  v[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// A frame descriptor (MJPEG or uncompressed) with discrete intervals, or a
// continuous range when `intervals` is empty.
struct Frame {
  std::uint8_t subtype, index;
  int width, height;
  std::uint32_t bytes;
  std::vector<std::uint32_t> intervals;
  std::uint32_t min_interval = 0, max_interval = 0, step = 0;
};

void frame_descriptor(Writer& w, const Frame& f) {
  // The first interval is taken as the fastest and the last as the slowest, so a list has to run
  // from short to long. Neither may be 0, as both serve as divisors.
  const std::uint32_t fastest = f.intervals.empty() ? f.min_interval : f.intervals.front();
  const std::uint32_t slowest = f.intervals.empty() ? f.max_interval : f.intervals.back();
  const auto bits = [&](std::uint32_t interval) {
    // Bits per second from an interval in 100 ns units: 640 x 480 x 2 = 614400 bytes at 333333
    // gives 147456147. The product exceeds 32 bits before the division.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(f.bytes) * 8u * 10000000u / interval);
  };
  const std::size_t len = 26 + (f.intervals.empty() ? 12 : 4 * f.intervals.size());
  w.u8(len).u8(0x24).u8(f.subtype).u8(f.index).u8(0x00)
      .u16(static_cast<unsigned>(f.width)).u16(static_cast<unsigned>(f.height))
      .u32(f.subtype == 0x07 ? bits(slowest) / 2 : bits(slowest)).u32(bits(fastest))
      .u32(f.bytes)
      .u32(fastest)
      .u8(f.intervals.size());
  if (f.intervals.empty()) {
    w.u32(f.min_interval).u32(f.max_interval).u32(f.step);
  } else {
    for (std::uint32_t iv : f.intervals) w.u32(iv);
  }
}

// Still image sizes of a format (still capture method 2: no endpoint of their own).
void still_frame_descriptor(Writer& w, const std::vector<std::pair<int, int>>& sizes) {
  // Five bytes of header, four per size and the closing pattern count: two sizes make 14.
  w.u8(6 + 4 * sizes.size()).u8(0x24).u8(0x03).u8(0).u8(sizes.size());
  for (auto [width, height] : sizes) w.u16(static_cast<unsigned>(width)).u16(static_cast<unsigned>(height));
  w.u8(0);  // no compression patterns
}

void color_matching(Writer& w) { w.u8(6).u8(0x24).u8(0x0D).u8(1).u8(1).u8(4); }

}  // namespace

std::uint8_t extension_unit_for(std::uint16_t vid, std::uint16_t pid) {
  if (vid == 0x04FC && (pid == 0x1101 || pid == 0x6333)) return 1;
  if (vid == 0x1E4F && pid == 0x1616) return 1;
  return 9;
}

// Counts two bytes a pixel, the raw YUY2 size, for MJPEG frames as well: 640 x 480 gives 614400.
std::uint32_t max_frame_bytes(int width, int height) {
  return static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 2u;
}

std::vector<std::uint8_t> device_descriptor(const DeviceIdentity& id) {
  std::vector<std::uint8_t> d;
  Writer(d).u8(18).u8(0x01).u16(0x0200)
      .u8(0xEF).u8(0x02).u8(0x01)  // interface association
      .u8(64).u16(id.vid).u16(id.pid).u16(0x0100)
      .u8(1).u8(2).u8(3).u8(1);
  return d;
}

std::vector<std::uint8_t> config_descriptor(const DeviceIdentity& id, bool isochronous) {
  constexpr std::uint8_t kCameraTerminal = 2, kOutputTerminal = 3;
  std::vector<std::uint8_t> d;
  Writer w(d);
  // The total at offset 2 stays 0 until the last step of the function.
  w.u8(9).u8(0x02).u16(0).u8(2).u8(1).u8(0).u8(0x80).u8(250);
  w.u8(8).u8(0x0B).u8(kControlInterface).u8(2).u8(0x0E).u8(0x03).u8(0x00).u8(2);  // IAD
  w.u8(9).u8(0x04).u8(kControlInterface).u8(0).u8(0).u8(0x0E).u8(0x01).u8(0x00).u8(2);

  const std::size_t vc_start = d.size();
  w.u8(13).u8(0x24).u8(0x01).u16(0x0110).u16(0).u32(kClockFrequency).u8(1).u8(kStreamingInterface);
  w.u8(18).u8(0x24).u8(0x02).u8(kCameraTerminal).u16(0x0201).u8(0).u8(0)
      .u16(0).u16(0).u16(0).u8(3).u8(0).u8(0).u8(0);
  // Vendor extension unit: one input pin, two bytes of control bits.
  static const std::uint8_t guid[16] = {0x5a, 0x8c, 0x4e, 0x21, 0x93, 0x7d, 0x4b, 0x3a,
                                        0xb1, 0x6e, 0x0f, 0x42, 0xd8, 0x55, 0x17, 0xc4};
  // The unit sits between the camera terminal (2) and the output terminal (3), which names it as
  // its source. Its id must differ from both; extension_unit_for gives 1 or 9.
  w.u8(27).u8(0x24).u8(0x06).u8(id.unit_id);
  for (std::uint8_t g : guid) w.u8(g);
  w.u8(9).u8(1).u8(kCameraTerminal).u8(2).u8(0xFF).u8(0x03).u8(0);
  w.u8(9).u8(0x24).u8(0x03).u8(kOutputTerminal).u16(0x0101).u8(0).u8(id.unit_id).u8(0);
  // The header's total covers the control descriptors from the header on: 13 + 18 + 27 + 9 = 67.
  put16(d, vc_start + 5, d.size() - vc_start);

  // With isochronous transfers, setting 0 has no endpoint and so takes no bandwidth; the host
  // picks a later setting to stream. With bulk, the endpoint belongs to setting 0.
  w.u8(9).u8(0x04).u8(kStreamingInterface).u8(0).u8(isochronous ? 0 : 1).u8(0x0E).u8(0x02).u8(0x00).u8(0);
  const std::size_t vs_start = d.size();
  w.u8(15).u8(0x24).u8(0x01).u8(2).u16(0).u8(kBulkEndpoint).u8(0).u8(kOutputTerminal)
      .u8(2).u8(1).u8(0).u8(1).u8(0).u8(0);  // still method 2, triggers supported; two formats

  // YUY2, which the host is never asked for but must look past.
  static const std::uint8_t yuy2[16] = {'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  w.u8(27).u8(0x24).u8(0x04).u8(kYuy2Format).u8(2);
  for (std::uint8_t g : yuy2) w.u8(g);
  w.u8(16).u8(1).u8(0).u8(0).u8(0).u8(0);
  frame_descriptor(w, Frame{0x05, 1, 640, 480, 640u * 480u * 2u, {333333, 666666}});
  frame_descriptor(w, Frame{0x05, 2, kPreviewWidth, kPreviewHeight,
                            static_cast<std::uint32_t>(kPreviewWidth) * kPreviewHeight * 2u, {}, 2000000, 10000000, 2000000});
  still_frame_descriptor(w, {{640, 480}});
  color_matching(w);

  w.u8(11).u8(0x24).u8(0x06).u8(kMjpegFormat).u8(3).u8(0x01).u8(1).u8(0).u8(0).u8(0).u8(0);
  const std::vector<std::uint32_t> rates(std::begin(kIntervals), std::end(kIntervals));
  frame_descriptor(w, Frame{0x07, 1, kPreviewWidth, kPreviewHeight, max_frame_bytes(kPreviewWidth, kPreviewHeight), rates});
  frame_descriptor(w, Frame{0x07, 2, id.still_width, id.still_height, max_frame_bytes(id.still_width, id.still_height), rates});
  frame_descriptor(w, Frame{0x07, 3, 640, 480, max_frame_bytes(640, 480), {}, kIntervals[0], 1000000, kIntervals[0]});
  still_frame_descriptor(w, {{id.still_width, id.still_height}, {kPreviewWidth, kPreviewHeight}});
  color_matching(w);
  // Set before the endpoints are written, as this total covers only the class-specific part, here
  // 275 bytes.
  put16(d, vs_start + 4, d.size() - vs_start);

  if (!isochronous) {
    w.u8(7).u8(0x05).u8(kBulkEndpoint).u8(0x02).u16(512).u8(0);
  } else {
    std::uint8_t alt = 1;
    // Settings 1 to 5 carry 128, 512, 1024, 2048 and 3072 bytes per microframe. They share the
    // endpoint address that the input header names.
    for (std::uint16_t size : kIsoPacketSizes) {
      w.u8(9).u8(0x04).u8(kStreamingInterface).u8(alt++).u8(1).u8(0x0E).u8(0x02).u8(0x00).u8(0);
      w.u8(7).u8(0x05).u8(kBulkEndpoint).u8(0x05).u16(size).u8(1);  // isochronous, asynchronous
    }
  }

  // The whole set: 384 bytes with bulk, 457 with the five isochronous settings of 16 bytes each.
  put16(d, 2, d.size());
  return d;
}

std::vector<std::uint8_t> string_descriptor(std::uint8_t index, const std::vector<std::string>& strings) {
  if (index == 0) return {4, 0x03, 0x09, 0x04};
  if (index > strings.size()) return {};
  const std::string& s = strings[index - 1];
  std::vector<std::uint8_t> d;
  Writer w(d);
  // The length is a single byte, so a string may have at most 126 characters (254 bytes).
  w.u8(2 + 2 * s.size()).u8(0x03);
  // Each char becomes one 16-bit unit. Without the cast, a negative char would put 0xFF in the
  // high byte.
  for (char c : s) w.u16(static_cast<unsigned char>(c));
  return d;
}

}  // namespace scansim::detail
