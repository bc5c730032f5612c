/*
 * Walks the marker segments of a JPEG by their length fields and hands out byte offsets and views
 * into the caller's data, so that data must outlive a Header. The layout search and the counter
 * lookup both start from this walk; the layout search may then go on through the entropy-coded
 * data. The writing side builds its comment with the same prefix that the lookup tests for.
 */
#include "jpeg_stream.h"

#include <charconv>
#include <limits>
#include <stdexcept>

#include <scansim/media.h>

namespace scansim::detail {
namespace {

constexpr std::uint8_t kSOI = 0xd8, kEOI = 0xd9, kSOS = 0xda, kAPP0 = 0xe0, kCOM = 0xfe;
constexpr std::uint8_t kTEM = 0x01, kRST0 = 0xd0, kRST7 = 0xd7;

// These markers carry no length field; reading one would take unrelated bytes for a segment
// length.
bool standalone(std::uint8_t marker) {
  return marker == kTEM || (marker >= kRST0 && marker <= kRST7);
}

constexpr std::string_view kCounterPrefix = "scansim frame ";

}  // namespace

Header read_header(std::span<const std::uint8_t> jpeg) {
  Header header;
  if (jpeg.size() < 2 || jpeg[0] != 0xff || jpeg[1] != kSOI) return header;
  std::size_t pos = 2;
  while (pos < jpeg.size()) {
    if (jpeg[pos] != 0xff) return header;
    const std::size_t begin = pos;
    while (pos < jpeg.size() && jpeg[pos] == 0xff) ++pos;  // fill bytes
    if (pos >= jpeg.size()) return header;
    const std::uint8_t marker = jpeg[pos++];
    if (marker == 0 || marker == kSOI || marker == kEOI) return header;
    if (standalone(marker)) continue;
    if (pos + 2 > jpeg.size()) return header;
    // The big-endian length counts its own two bytes: 00 10 means 16, so 14 bytes of payload. A
    // value below 2 would make the subtraction for the payload wrap around.
    const std::size_t length = std::size_t(jpeg[pos]) << 8 | jpeg[pos + 1];
    if (length < 2 || pos + length > jpeg.size()) return header;
    header.segments.push_back(
        {marker, begin, pos + length, jpeg.subspan(pos + 2, length - 2)});
    pos += length;
    if (marker == kSOS) {
      header.complete = true;
      return header;
    }
  }
  return header;
}

StreamLayout parse_layout(std::span<const std::uint8_t> jpeg, bool with_restarts) {
  const Header header = read_header(jpeg);
  if (!header.complete) throw std::runtime_error("JPEG header is malformed");
  StreamLayout layout;
  layout.after_jfif = 2;
  // A complete header holds at least the SOS segment, so front() and back() exist, and back() is
  // SOS.
  if (header.segments.front().marker == kAPP0) layout.after_jfif = header.segments.front().end;
  layout.scan_begin = header.segments.back().end;

  if (!with_restarts) {
    if (jpeg.size() < layout.scan_begin + 2 || jpeg[jpeg.size() - 2] != 0xff ||
        jpeg[jpeg.size() - 1] != kEOI)
      throw std::runtime_error("JPEG stream does not end with EOI");
    layout.eoi = jpeg.size() - 2;
    return layout;
  }
  for (std::size_t pos = layout.scan_begin; pos + 1 < jpeg.size(); ++pos) {
    if (jpeg[pos] != 0xff) continue;
    // A 0xFF followed by another 0xFF matches no branch, so the second one is tried as the start
    // of a marker.
    const std::uint8_t next = jpeg[pos + 1];
    if (next == 0x00) {
      ++pos;  // stuffed byte
    } else if (next >= kRST0 && next <= kRST7) {
      layout.restarts.push_back(pos);
      ++pos;
    } else if (next == kEOI) {
      layout.eoi = pos;
      return layout;
    } else if (next != 0xff) {
      throw std::runtime_error("JPEG stream has more than one scan");
    }
  }
  throw std::runtime_error("JPEG stream has no EOI");
}

std::string counter_comment(std::uint32_t counter) {
  return std::string(kCounterPrefix) + std::to_string(counter);
}

void append_comment(std::vector<std::uint8_t>& out, std::string_view text) {
  // The 16-bit length field holds at most 65535, and two of those bytes are the field itself.
  if (text.size() > 65533) throw std::invalid_argument("JPEG comment too long");
  const std::size_t length = text.size() + 2;
  out.insert(out.end(), {0xff, kCOM, std::uint8_t(length >> 8), std::uint8_t(length)});
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace scansim::detail

namespace scansim {

std::optional<std::uint32_t> frame_counter(const std::uint8_t* jpeg, std::size_t size) {
  if (jpeg == nullptr) return std::nullopt;
  const detail::Header header = detail::read_header({jpeg, size});
  for (const auto& segment : header.segments) {
    if (segment.marker != detail::kCOM) continue;
    const std::string_view text(reinterpret_cast<const char*>(segment.payload.data()),
                                segment.payload.size());
    if (!text.starts_with(detail::kCounterPrefix)) continue;
    const std::string_view digits = text.substr(detail::kCounterPrefix.size());
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole rest must be one number that fits 32 bits: "12x", no digits or 4294967296 is
    // passed over and the search goes on.
    if (error == std::errc() && end == digits.data() + digits.size())
      return value;
  }
  return std::nullopt;
}

}  // namespace scansim
