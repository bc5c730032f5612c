// A configuration descriptor set read into what the device needs to answer
// for it: interfaces and their alternate settings, endpoints, the video
// control header and the video streaming interfaces with their formats,
// frames and still sizes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace scansim::detail {

struct EndpointDesc {
  std::uint8_t address = 0, attributes = 0, interval = 0;
  std::uint16_t max_packet = 0;  // wMaxPacketSize as sent: size in bits 10..0, extra transactions in 12..11

  bool isochronous() const { return (attributes & 3) == 1; }
  bool bulk() const { return (attributes & 3) == 2; }
  /// Bytes one (micro)frame carries: size times transactions.
  std::size_t bytes_per_interval() const { return (max_packet & 0x7FFu) * (((max_packet >> 11) & 3u) + 1u); }
};

struct AltSettingDesc {
  std::uint8_t number = 0, alternate = 0, cls = 0, subclass = 0;
  std::vector<EndpointDesc> endpoints;
};

struct FrameDesc {
  std::uint8_t index = 0;
  int width = 0, height = 0;
  std::uint32_t max_bytes = 0;          // dwMaxVideoFrameBufferSize (0 for frame-based formats)
  std::uint32_t default_interval = 0;
  std::vector<std::uint32_t> intervals;  // discrete; empty: continuous
  std::uint32_t min_interval = 0, max_interval = 0, step = 0;
};

enum class FormatKind : std::uint8_t { uncompressed, mjpeg, other };

struct FormatDesc {
  std::uint8_t index = 0, subtype = 0;
  FormatKind kind = FormatKind::other;
  std::array<std::uint8_t, 16> guid{};  // uncompressed and frame-based formats
  std::uint8_t bits_per_pixel = 0;
  std::uint8_t default_frame = 1;
  std::vector<FrameDesc> frames;
  std::vector<std::pair<int, int>> stills;  // still image frame sizes

  const FrameDesc* frame(std::uint8_t i) const;
  bool yuy2() const;
};

struct StreamingDesc {
  std::uint8_t interface_number = 0;
  std::uint8_t endpoint = 0;     // from the input header
  std::uint8_t still_method = 0;
  std::vector<FormatDesc> formats;

  const FormatDesc* format(std::uint8_t i) const;
};

struct DescriptorSet {
  std::vector<std::uint8_t> bytes;  // the set as sent for GET_DESCRIPTOR
  std::uint8_t interfaces = 0;      // bNumInterfaces
  std::uint8_t control_interface = 0;
  std::uint16_t uvc_version = 0;    // bcdUVC of the video control header
  std::uint32_t clock_frequency = 0;
  std::vector<AltSettingDesc> alt_settings;
  std::vector<StreamingDesc> streaming;
  std::vector<std::uint8_t> extension_units;  // unit ids, in order

  const AltSettingDesc* alt_setting(std::uint8_t interface_number, std::uint8_t alternate) const;
  const StreamingDesc* streaming_interface(std::uint8_t interface_number) const;
  /// Whether the streaming interface moves its frames over isochronous endpoints.
  bool isochronous(const StreamingDesc& s) const;
  /// The endpoint `address` of an alternate setting, if it has it.
  const EndpointDesc* endpoint(std::uint8_t interface_number, std::uint8_t alternate, std::uint8_t address) const;
};

/// A descriptor of the set that cannot be read or stood for; `at` is its
/// first byte.
class SetError : public std::runtime_error {
 public:
  SetError(std::size_t at, const std::string& why) : std::runtime_error(why), at_(at) {}
  std::size_t at() const { return at_; }

 private:
  std::size_t at_;
};

/// The largest frame a replayed set may have, each side, as the still size:
/// the frames are drawn at their size.
constexpr int kMaxFrameSide = 8192;
/// The largest uncompressed frame, in bytes (8192 x 8192 at 32 bits a pixel).
constexpr std::uint64_t kMaxRawFrameBytes = 256ull << 20;

/// Reads a configuration descriptor set (configuration descriptor first).
/// Throws SetError for a descriptor that is cut short or that the device
/// cannot stand for (a frame larger than the bounds above), and
/// std::runtime_error for a set that is cut short or has no video streaming
/// interface.
DescriptorSet read_descriptor_set(std::vector<std::uint8_t> bytes);

}  // namespace scansim::detail
