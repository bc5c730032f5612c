#include "vexa_stream_negotiation.h"

#include <cstdint>

#include <libusb-1.0/libusb.h>

#include "vexa_stream_rate.h"

/* Exported by every libuvc release (libuvc's own negotiation uses them) but
 * declared in its internal header only. */
extern "C" uvc_error_t uvc_claim_if(uvc_device_handle_t* devh, int idx);
extern "C" uvc_error_t uvc_query_stream_ctrl(uvc_device_handle_t* devh, uvc_stream_ctrl_t* ctrl,
                                             uint8_t probe, enum uvc_req_code req);

namespace {

constexpr std::uint8_t kVideoClass = 0x0E;
constexpr std::uint8_t kVideoStreaming = 0x02;
constexpr std::uint8_t kClassInterface = 0x24;  // CS_INTERFACE
constexpr std::uint8_t kInputHeader = 0x01;     // VS_INPUT_HEADER

struct Config_Descriptor {
  libusb_config_descriptor* desc = nullptr;
  explicit Config_Descriptor(uvc_device_handle_t* devh)
  {
    libusb_device_handle* usb = uvc_get_libusb_handle(devh);
    if (usb != nullptr)
      libusb_get_active_config_descriptor(libusb_get_device(usb), &desc);
  }
  ~Config_Descriptor()
  {
    if (desc != nullptr)
      libusb_free_config_descriptor(desc);
  }
  Config_Descriptor(const Config_Descriptor&) = delete;
  Config_Descriptor& operator=(const Config_Descriptor&) = delete;
};

/* The endpoint address of the interface's input header, where libuvc reads
 * it (the class descriptors in the interface's own extra bytes); 0 when
 * there is none. */
std::uint8_t input_header_endpoint(const libusb_interface_descriptor& alt)
{
  const unsigned char* p = alt.extra;
  int left = alt.extra_length;
  while (left >= 3 && p[0] >= 3 && p[0] <= left) {
    if (p[1] == kClassInterface && p[2] == kInputHeader && p[0] >= 7)
      return p[6];
    left -= p[0];
    p += p[0];
  }
  return 0;
}

/* The frame descriptor libuvc would take for the size: the first of it in an
 * MJPEG format, in the order of the descriptors. */
const uvc_frame_desc_t* mjpeg_frame(uvc_device_handle_t* devh, int width, int height)
{
  for (const uvc_format_desc_t* format = uvc_get_format_descs(devh); format != nullptr;
       format = format->next) {
    if (!vexa_is_mjpeg_format(*format))
      continue;
    for (const uvc_frame_desc_t* frame = format->frame_descs; frame != nullptr; frame = frame->next) {
      if (frame->wWidth == width && frame->wHeight == height)
        return frame;
    }
  }
  return nullptr;
}

/* The streaming interface the formats of uvc_get_format_descs belong to:
 * the first one the video-control header lists, as libuvc reads them. */
int streaming_interface(const libusb_config_descriptor& config)
{
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& itf = config.interface[i];
    if (itf.num_altsetting < 1)
      continue;
    const libusb_interface_descriptor& alt = itf.altsetting[0];
    if (alt.bInterfaceClass == kVideoClass && alt.bInterfaceSubClass == kVideoStreaming)
      return alt.bInterfaceNumber;
  }
  return -1;
}

/* Probes the range's shortest interval of \p frame, as libuvc probes an
 * interval it found itself. */
uvc_error_t probe_interval(uvc_device_handle_t* devh, uvc_stream_ctrl_t* ctrl,
                           const uvc_frame_desc_t& frame)
{
  Config_Descriptor config(devh);
  const int itf = config.desc != nullptr ? streaming_interface(*config.desc) : -1;
  if (itf < 0)
    return UVC_ERROR_INVALID_MODE;
  *ctrl = uvc_stream_ctrl_t{};
  ctrl->bInterfaceNumber = static_cast<std::uint8_t>(itf);
  uvc_claim_if(devh, itf);
  uvc_query_stream_ctrl(devh, ctrl, 1, UVC_GET_MAX);
  ctrl->bmHint = 1;  // keep the interval
  ctrl->bFormatIndex = frame.parent != nullptr ? frame.parent->bFormatIndex : 0;
  ctrl->bFrameIndex = frame.bFrameIndex;
  ctrl->dwFrameInterval = frame.dwMinFrameInterval;
  return uvc_probe_stream_ctrl(devh, ctrl);
}

}  // namespace

uvc_error_t vexa_negotiate_stream(uvc_device_handle_t* devh, uvc_stream_ctrl_t* ctrl, int width,
                                  int height)
{
  if (devh == nullptr || ctrl == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  // Rate 0 takes the camera's first frame interval; a camera whose frame
  // has a range of intervals instead is asked for the fastest rate in it,
  // since libuvc cannot take 0 there.
  bool rate_found = true;
  const int rate = vexa_stream_rate(devh, width, height, rate_found);
  if (rate_found)
    return uvc_get_stream_ctrl_format_size(devh, ctrl, UVC_FRAME_FORMAT_MJPEG, width, height, rate);
  const uvc_frame_desc_t* frame = mjpeg_frame(devh, width, height);
  return frame != nullptr ? probe_interval(devh, ctrl, *frame) : UVC_ERROR_INVALID_MODE;
}

uvc_error_t vexa_stream_endpoint_check(uvc_device_handle_t* devh, const uvc_stream_ctrl_t& ctrl)
{
  if (devh == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  Config_Descriptor config(devh);
  if (config.desc == nullptr)
    return UVC_SUCCESS;  // nothing to tell; libuvc reads the same descriptors
  for (int i = 0; i < config.desc->bNumInterfaces; ++i) {
    const libusb_interface& itf = config.desc->interface[i];
    if (itf.num_altsetting < 1 || itf.altsetting[0].bInterfaceNumber != ctrl.bInterfaceNumber)
      continue;
    if (itf.num_altsetting > 1)
      return UVC_SUCCESS;  // isochronous: libuvc looks for a fitting endpoint itself
    const libusb_interface_descriptor& alt = itf.altsetting[0];
    const std::uint8_t address = input_header_endpoint(alt);
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      if (ep.bEndpointAddress == address)
        return UVC_SUCCESS;
    }
    return UVC_ERROR_NOT_FOUND;
  }
  return UVC_SUCCESS;
}
