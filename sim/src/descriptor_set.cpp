/*
 * Reads the raw bytes of a configuration descriptor set into the structures that the lookups
 * further down search. A single pass steps from descriptor to descriptor by the length byte. A
 * descriptor does not name its parent, so the pass attaches it to what came before: an endpoint to
 * the latest alternate setting, a frame to the latest format of its streaming interface. The order
 * of the input therefore decides the result. Malformed input ends the pass with an exception, so a
 * caller gets a whole set or none.
 */
#include "descriptor_set.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace scansim::detail {
namespace {

constexpr std::uint8_t kYuy2Guid[16] = {'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A view of one descriptor, with offsets counted from its length byte. It borrows the vector,
// which must outlive it. The reads are not bounds-checked: need() has to cover an offset before
// u8, u16 or u32 touches it.
class Reader {
 public:
  Reader(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t len) : b_(b), at_(at), len_(len) {}
  void need(std::size_t n, const char* what) const {
    if (len_ < n)
      throw SetError(at_, std::string("descriptor set: the ") + what + " descriptor at byte " + std::to_string(at_) +
                              " is too short (bLength " + std::to_string(len_) + ", at least " + std::to_string(n) +
                              ")");
  }
  std::uint8_t u8(std::size_t o) const { return b_[at_ + o]; }
  std::uint16_t u16(std::size_t o) const { return static_cast<std::uint16_t>(u8(o) | (u8(o + 1) << 8)); }
  // Little-endian: the bytes 15 16 05 00 (hex) give 0x00051615, which is 333333, a frame interval
  // of 1/30 s in units of 100 ns.
  std::uint32_t u32(std::size_t o) const { return u16(o) | (static_cast<std::uint32_t>(u16(o + 2)) << 16); }
  std::size_t length() const { return len_; }
  std::size_t at() const { return at_; }

 private:
  const std::vector<std::uint8_t>& b_;
  std::size_t at_, len_;
};

// Reads the interval list, whose count sits at type_at. A count of 0 means a continuous range of
// minimum, maximum and step, and leaves f.intervals empty. The caller has already checked that the
// count byte is inside the descriptor.
void read_intervals(const Reader& r, std::size_t type_at, std::size_t first, FrameDesc& f) {
  const std::uint8_t n = r.u8(type_at);
  if (n == 0) {
    r.need(first + 12, "continuous frame");
    f.min_interval = r.u32(first);
    f.max_interval = r.u32(first + 4);
    f.step = r.u32(first + 8);
    return;
  }
  // The count comes from the input, so the length is checked against it before the loop: 3
  // intervals from offset 26 need 38 bytes.
  r.need(first + 4u * n, "frame");
  for (std::uint8_t k = 0; k < n; ++k) f.intervals.push_back(r.u32(first + 4u * k));
}

// The frames are drawn at their size: bounded as the still size is.
void check_frame_size(const Reader& r, const FormatDesc& fmt, const FrameDesc& f) {
  const std::string which = "frame " + std::to_string(f.index) + " of format " + std::to_string(fmt.index) + " is " +
                            std::to_string(f.width) + "x" + std::to_string(f.height);
  if (f.width > kMaxFrameSide || f.height > kMaxFrameSide)
    throw SetError(r.at(), "descriptor set: " + which + ": each side of a frame is at most " +
                               std::to_string(kMaxFrameSide));
  const std::uint64_t bits = fmt.bits_per_pixel ? fmt.bits_per_pixel : 16;
  // Widened to 64 bits because 8192 x 8192 x 32 is 2^31, one more than an int holds. That frame
  // comes to exactly 256 MiB and passes; at 40 bits it would be 320 MiB and is refused. A format
  // that states 0 bits is measured at 16.
  if (fmt.kind == FormatKind::uncompressed &&
      static_cast<std::uint64_t>(f.width) * static_cast<std::uint64_t>(f.height) * bits / 8 > kMaxRawFrameBytes)
    throw SetError(r.at(), "descriptor set: " + which + " at " + std::to_string(bits) +
                               " bits a pixel: an uncompressed frame is at most " +
                               std::to_string(kMaxRawFrameBytes >> 20) + " MiB");
}

// Reads one class-specific descriptor into s. The caller guarantees the three bytes up to the
// subtype; further fields are covered by the need() call of their own case.
void read_streaming(const Reader& r, StreamingDesc& s) {
  const std::uint8_t subtype = r.u8(2);
  switch (subtype) {
    case 0x01:  // VS_INPUT_HEADER
      r.need(13, "input header");
      s.endpoint = r.u8(6);
      s.still_method = r.u8(9);
      return;
    case 0x04:    // VS_FORMAT_UNCOMPRESSED
    case 0x10: {  // VS_FORMAT_FRAME_BASED
      r.need(27, "format");
      FormatDesc f;
      f.index = r.u8(3);
      f.subtype = subtype;
      f.kind = subtype == 0x04 ? FormatKind::uncompressed : FormatKind::other;
      for (int k = 0; k < 16; ++k) f.guid[k] = r.u8(5 + k);
      f.bits_per_pixel = r.u8(21);
      f.default_frame = r.u8(22);
      s.formats.push_back(f);
      return;
    }
    case 0x06: {  // VS_FORMAT_MJPEG
      r.need(11, "MJPEG format");
      FormatDesc f;
      f.index = r.u8(3);
      f.subtype = subtype;
      f.kind = FormatKind::mjpeg;
      f.default_frame = r.u8(5);
      s.formats.push_back(f);
      return;
    }
    case 0x05:    // VS_FRAME_UNCOMPRESSED
    case 0x07:    // VS_FRAME_MJPEG
    case 0x11: {  // VS_FRAME_FRAME_BASED
      // The frame is stored in formats.back(), so there must be a format to take it.
      if (s.formats.empty()) throw SetError(r.at(), "descriptor set: a frame descriptor before any format");
      r.need(26, "frame");
      FrameDesc f;
      f.index = r.u8(3);
      f.width = r.u16(5);
      f.height = r.u16(7);
      check_frame_size(r, s.formats.back(), f);
      // Frame-based descriptors have no buffer size field, so the default interval moves up to
      // offset 17 and max_bytes stays 0.
      if (subtype == 0x11) {
        f.default_interval = r.u32(17);
        read_intervals(r, 21, 26, f);  // dwBytesPerLine comes between
      } else {
        f.max_bytes = r.u32(17);
        f.default_interval = r.u32(21);
        read_intervals(r, 25, 26, f);
      }
      s.formats.back().frames.push_back(std::move(f));
      return;
    }
    case 0x03: {  // VS_STILL_IMAGE_FRAME
      if (s.formats.empty()) return;
      r.need(5, "still image frame");
      const std::uint8_t n = r.u8(4);
      // The first check only makes the count readable; this one covers the sizes. Two sizes need
      // 13 bytes: width and height at 5 and 7, then at 9 and 11.
      r.need(5 + 4u * n, "still image frame");
      for (std::uint8_t k = 0; k < n; ++k) s.formats.back().stills.emplace_back(r.u16(5 + 4u * k), r.u16(7 + 4u * k));
      return;
    }
    default:  // other formats (stream-based, DV, ...) and colour matching: no frames of ours
      // These formats are recorded by index only, with kind left at other. format() can then find
      // them, and still sizes that follow do not land on the format before.
      if (subtype == 0x0A || subtype == 0x0C || subtype == 0x12 || subtype == 0x13) {
        r.need(4, "format");
        FormatDesc f;
        f.index = r.u8(3);
        f.subtype = subtype;
        s.formats.push_back(f);
      }
      return;
  }
}

}  // namespace

// The first match wins if an index occurs twice. The pointer leads into the frames vector and
// holds only until that vector changes or goes away.
const FrameDesc* FormatDesc::frame(std::uint8_t i) const {
  for (const FrameDesc& f : frames)
    if (f.index == i) return &f;
  return nullptr;
}

// The kind is tested too, so a frame-based format with the same GUID does not count.
bool FormatDesc::yuy2() const {
  return kind == FormatKind::uncompressed && std::memcmp(guid.data(), kYuy2Guid, 16) == 0;
}

const FormatDesc* StreamingDesc::format(std::uint8_t i) const {
  for (const FormatDesc& f : formats)
    if (f.index == i) return &f;
  return nullptr;
}

const AltSettingDesc* DescriptorSet::alt_setting(std::uint8_t interface_number, std::uint8_t alternate) const {
  for (const AltSettingDesc& a : alt_settings)
    if (a.number == interface_number && a.alternate == alternate) return &a;
  return nullptr;
}

const StreamingDesc* DescriptorSet::streaming_interface(std::uint8_t interface_number) const {
  for (const StreamingDesc& s : streaming)
    if (s.interface_number == interface_number) return &s;
  return nullptr;
}

// Looks through the alternate settings of the interface for the endpoint named in its input
// header. One isochronous match is enough, so a setting 0 without endpoints does not hide the
// later ones.
bool DescriptorSet::isochronous(const StreamingDesc& s) const {
  for (const AltSettingDesc& a : alt_settings) {
    if (a.number != s.interface_number) continue;
    for (const EndpointDesc& e : a.endpoints)
      if (e.address == s.endpoint && e.isochronous()) return true;
  }
  return false;
}

const EndpointDesc* DescriptorSet::endpoint(std::uint8_t interface_number, std::uint8_t alternate,
                                            std::uint8_t address) const {
  const AltSettingDesc* a = alt_setting(interface_number, alternate);
  if (!a) return nullptr;
  for (const EndpointDesc& e : a->endpoints)
    if (e.address == address) return &e;
  return nullptr;
}

DescriptorSet read_descriptor_set(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < 9 || bytes[0] < 9 || bytes[1] != 0x02)
    throw std::runtime_error("descriptor set: it does not start with a configuration descriptor");
  const std::size_t total = bytes[2] | (bytes[3] << 8);
  if (total < 9 || total > bytes.size())
    throw std::runtime_error("descriptor set: wTotalLength " + std::to_string(total) + " does not match its " +
                             std::to_string(bytes.size()) + " bytes");
  // Drops what follows the stated total, so the walk and the stored copy both end there.
  bytes.resize(total);
  DescriptorSet set;
  set.interfaces = bytes[4];
  std::size_t i = 0;
  AltSettingDesc* alt = nullptr;
  while (i < bytes.size()) {
    const std::size_t len = bytes[i];
    // A length of 0 would keep the walk in place for good, and a length of 1 would leave no room
    // for the type byte read below.
    if (len < 2 || i + len > bytes.size())
      throw SetError(i, "descriptor set: the descriptor at byte " + std::to_string(i) + " runs past the end");
    const Reader r(bytes, i, len);
    const std::uint8_t type = bytes[i + 1];
    if (type == 0x04) {
      r.need(9, "interface");
      AltSettingDesc a;
      a.number = r.u8(2);
      a.alternate = r.u8(3);
      a.cls = r.u8(5);
      a.subclass = r.u8(6);
      set.alt_settings.push_back(a);
      // push_back may move the elements, so the pointer is taken anew after each one.
      alt = &set.alt_settings.back();
      if (a.cls == 0x0E && a.subclass == 0x01 && a.alternate == 0) set.control_interface = a.number;
      // An interface shows up once per alternate setting but gets a single StreamingDesc, so its
      // formats are collected in one place.
      if (a.cls == 0x0E && a.subclass == 0x02 && !set.streaming_interface(a.number)) {
        StreamingDesc s;
        s.interface_number = a.number;
        set.streaming.push_back(s);
      }
    } else if (type == 0x05 && alt) {
      r.need(7, "endpoint");
      // The values follow the member order of EndpointDesc, with the interval at offset 6 ahead of
      // the packet size at offset 4.
      alt->endpoints.push_back(EndpointDesc{r.u8(2), r.u8(3), r.u8(6), r.u16(4)});
    } else if (type == 0x24 && alt && alt->cls == 0x0E && len >= 3) {
      if (alt->subclass == 0x01) {
        if (r.u8(2) == 0x01) {  // VC_HEADER
          r.need(12, "video control header");
          set.uvc_version = r.u16(3);
          set.clock_frequency = r.u32(7);
        } else if (r.u8(2) == 0x06) {  // VC_EXTENSION_UNIT
          r.need(4, "extension unit");
          set.extension_units.push_back(r.u8(3));
        }
      } else if (alt->subclass == 0x02) {
        // Matched by interface number, since the current alternate setting may not be the one that
        // created the entry.
        for (StreamingDesc& s : set.streaming)
          if (s.interface_number == alt->number) read_streaming(r, s);
      }
    }
    i += len;
  }
  if (set.streaming.empty()) throw std::runtime_error("descriptor set: no video streaming interface");
  // Moved only after the walk, because the readers refer to this vector.
  set.bytes = std::move(bytes);
  return set;
}

}  // namespace scansim::detail
