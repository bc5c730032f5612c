#include "vexa_stream_rate.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint32_t kIntervalsPerSecond = 10000000;  // frame intervals count 100 ns
constexpr std::uint32_t kFastestRate = 1000;             // no camera streams faster

// True when libuvc accepts \p rate for the continuous range of \p frame: the
// interval it makes of the rate lies inside the range on one of its steps.
bool in_range(const uvc_frame_desc_t& frame, std::uint32_t rate)
{
  const std::uint32_t interval = kIntervalsPerSecond / rate;
  if (interval < frame.dwMinFrameInterval || interval > frame.dwMaxFrameInterval) {
    return false;
  }
  const std::uint32_t offset = interval - frame.dwMinFrameInterval;
  return offset == 0 || (frame.dwFrameIntervalStep != 0 && offset % frame.dwFrameIntervalStep == 0);
}

}  // namespace

// libuvc matches an MJPEG stream on the format's GUID, whose first four
// bytes an MJPEG format descriptor carries as "MJPG"; frame-based formats
// may carry the same.
bool vexa_is_mjpeg_format(const uvc_format_desc_t& format)
{
  return format.bDescriptorSubtype == UVC_VS_FORMAT_MJPEG ||
         (format.bDescriptorSubtype == UVC_VS_FORMAT_FRAME_BASED &&
          std::memcmp(format.guidFormat, "MJPG", 4) == 0);
}

int vexa_stream_rate(uvc_device_handle_t* devh, int width, int height, bool& found)
{
  found = true;
  if (devh == nullptr) {
    return 0;
  }
  // The frame libuvc would take: the first of that size in an MJPEG format,
  // in the order of the descriptors.
  for (const uvc_format_desc_t* format = uvc_get_format_descs(devh); format != nullptr;
       format = format->next) {
    if (!vexa_is_mjpeg_format(*format)) {
      continue;
    }
    for (const uvc_frame_desc_t* frame = format->frame_descs; frame != nullptr; frame = frame->next) {
      if (frame->wWidth != width || frame->wHeight != height) {
        continue;
      }
      if (frame->intervals != nullptr) {
        return 0;
      }
      std::uint32_t fastest = kFastestRate;
      if (frame->dwMinFrameInterval != 0 && kIntervalsPerSecond / frame->dwMinFrameInterval < fastest) {
        fastest = kIntervalsPerSecond / frame->dwMinFrameInterval;
      }
      for (std::uint32_t rate = fastest; rate > 0; --rate) {
        if (in_range(*frame, rate)) {
          return static_cast<int>(rate);
        }
      }
      found = false;
      return 0;
    }
  }
  return 0;
}
