// USB descriptors of the virtual camera.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scansim::detail {

inline constexpr int kPreviewWidth = 1536;
inline constexpr int kPreviewHeight = 1152;
inline constexpr std::uint8_t kControlInterface = 0;
inline constexpr std::uint8_t kStreamingInterface = 1;
inline constexpr std::uint8_t kBulkEndpoint = 0x81;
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
std::vector<std::uint8_t> config_descriptor(const DeviceIdentity& id);
/// String descriptor `index` (0: language list), or empty when there is none.
std::vector<std::uint8_t> string_descriptor(std::uint8_t index, const std::vector<std::string>& strings);

/// Largest frame a frame descriptor announces, in bytes.
std::uint32_t max_frame_bytes(int width, int height);

}  // namespace scansim::detail
