// USB descriptors of the virtual camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scansim::detail {

inline constexpr int kPreviewWidth = 1536;
inline constexpr int kPreviewHeight = 1152;
inline constexpr std::uint8_t kControlInterface = 0;
inline constexpr std::uint8_t kStreamingInterface = 1;
inline constexpr std::uint8_t kBulkEndpoint = 0x81;    // the streaming endpoint, bulk or isochronous
inline constexpr std::uint8_t kYuy2Format = 1, kMjpegFormat = 2;
// The isochronous alternate settings 1.. of the streaming interface:
// wMaxPacketSize as sent (bits 12..11: extra transactions per microframe).
inline constexpr std::uint16_t kIsoPacketSizes[] = {128, 512, 1024, 0x0800 | 1024, 0x1000 | 1024};
inline constexpr std::uint32_t kIntervals[] = {333333, 500000, 666666};  // 30, 20, 15 fps
inline constexpr std::uint32_t kClockFrequency = 48000000;

struct DeviceIdentity {
  std::uint16_t vid = 0, pid = 0;
  std::uint8_t unit_id = 1;
  int still_width = 0, still_height = 0;
};

/// The extension unit's id for a vendor/product pair.
std::uint8_t extension_unit_for(std::uint16_t vid, std::uint16_t pid);

std::vector<std::uint8_t> device_descriptor(const DeviceIdentity& id);
/// The scanner's own configuration descriptor set: the video control
/// interface, then the streaming interface with a YUY2 and an MJPEG format,
/// moving its frames over bulk or isochronous transfers.
std::vector<std::uint8_t> config_descriptor(const DeviceIdentity& id, bool isochronous);
/// String descriptor `index` (0: language list), or empty when there is none.
std::vector<std::uint8_t> string_descriptor(std::uint8_t index, const std::vector<std::string>& strings);

/// Largest frame a frame descriptor announces, in bytes.
std::uint32_t max_frame_bytes(int width, int height);

}  // namespace scansim::detail
