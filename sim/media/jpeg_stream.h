// Walking the marker segments and restart markers of a baseline JPEG stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scansim::detail {

/** One marker segment of the stream's header. */
struct Segment {
  std::uint8_t marker = 0;
  std::size_t begin = 0;  ///< offset of the 0xFF of the marker
  std::size_t end = 0;    ///< offset just past the segment
  std::span<const std::uint8_t> payload;
};

/** The header's segments in order, from after SOI up to and including SOS. */
struct Header {
  std::vector<Segment> segments;
  bool complete = false;  ///< SOI seen and SOS reached, every length within the data
};

/** Reads the header of \a jpeg without throwing; stops at the first malformed byte. */
Header read_header(std::span<const std::uint8_t> jpeg);

/** Where the parts of a single-scan JPEG stream lie (byte offsets). */
struct StreamLayout {
  std::size_t after_jfif = 0;         ///< just after SOI and a JFIF APP0 if present
  std::size_t scan_begin = 0;         ///< first byte of entropy-coded data
  std::vector<std::size_t> restarts;  ///< each RSTn marker in the scan, in order
  std::size_t eoi = 0;                ///< the EOI marker
};

/**
 * Locates the parts of \a jpeg. With \a with_restarts false the scan is not
 * searched (EOI is then taken to be the last two bytes).
 * \throws std::runtime_error for a stream that is not laid out that way
 */
StreamLayout parse_layout(std::span<const std::uint8_t> jpeg, bool with_restarts);

/** The text of the comment that carries a frame's counter ("scansim frame <N>"). */
std::string counter_comment(std::uint32_t counter);

/** Appends a COM segment holding \a text (at most 65533 bytes). */
void append_comment(std::vector<std::uint8_t>& out, std::string_view text);

}  // namespace scansim::detail
