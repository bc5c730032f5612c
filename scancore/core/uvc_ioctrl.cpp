#include "uvc_ioctrl.h"

#include <libusb-1.0/libusb.h>

namespace {

constexpr std::uint8_t kRequestTypeGet = 0xA1; /* class, interface, device to host */
constexpr std::uint8_t kRequestTypeSet = 0x21; /* class, interface, host to device */
constexpr std::uint8_t kVideoClass = 0x0E;
constexpr std::uint8_t kVideoControlSubclass = 0x01;

/* The number of the video-control interface of the device's active
 * configuration, or -1. */
int video_control_interface(libusb_device_handle* usb)
{
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(libusb_get_device(usb), &config) != 0)
    return -1;
  int number = -1;
  for (int i = 0; i < config->bNumInterfaces && number < 0; ++i) {
    const libusb_interface& itf = config->interface[i];
    for (int a = 0; a < itf.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = itf.altsetting[a];
      if (alt.bInterfaceClass == kVideoClass && alt.bInterfaceSubClass == kVideoControlSubclass) {
        number = alt.bInterfaceNumber;
        break;
      }
    }
  }
  libusb_free_config_descriptor(config);
  return number;
}

} // namespace

int vexa_video_control_interface(uvc_device_handle_t* devh)
{
  libusb_device_handle* usb = devh != nullptr ? uvc_get_libusb_handle(devh) : nullptr;
  return usb != nullptr ? video_control_interface(usb) : -1;
}

int uvc_IoCtrl(uvc_device_handle_t* devh, uvc_vexa_control_query* p)
{
  if (p == nullptr)
    return VEXA_IOCTRL_NO_QUERY;
  if (devh == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  libusb_device_handle* usb = uvc_get_libusb_handle(devh);
  if (usb == nullptr)
    return UVC_ERROR_INVALID_PARAM;

  /* The request that libuvc's control calls make (class request to the
   * video-control interface, wValue = selector << 8, wIndex = unit << 8 |
   * interface number), but with a time limit: those calls wait without one,
   * and a scanner that never answers would hold the caller for good. */
  const int interface_number = video_control_interface(usb);
  if (interface_number < 0)
    return LIBUSB_ERROR_NOT_FOUND;
  const auto w_index = static_cast<std::uint16_t>((p->unit << 8) | interface_number);
  const int transferred = libusb_control_transfer(
      usb, p->bRead != 0 ? kRequestTypeGet : kRequestTypeSet, p->query,
      static_cast<std::uint16_t>(p->selector << 8), w_index, reinterpret_cast<unsigned char*>(p->data),
      static_cast<std::uint16_t>(p->size), VEXA_CONTROL_TIMEOUT_MS);

  if (transferred == p->size)
    return 0;
  /* A transfer that carried no bytes where some were asked for must not read
   * as success. */
  if (transferred == 0)
    return LIBUSB_ERROR_IO;
  return transferred;
}
