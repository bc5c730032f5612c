#include "uvc_ioctrl.h"

#include <libusb-1.0/libusb.h>

namespace {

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

/* A host-to-device request with a request code other than SET_CUR, which
 * libuvc's control calls do not offer. */
int write_with_request(uvc_device_handle_t* devh, const uvc_vexa_control_query& q)
{
  libusb_device_handle* usb = uvc_get_libusb_handle(devh);
  const int interface_number = video_control_interface(usb);
  if (interface_number < 0)
    return LIBUSB_ERROR_NOT_FOUND;
  const auto w_index = static_cast<std::uint16_t>((q.unit << 8) | interface_number);
  return libusb_control_transfer(usb, kRequestTypeSet, q.query,
                                 static_cast<std::uint16_t>(q.selector << 8), w_index,
                                 reinterpret_cast<unsigned char*>(q.data),
                                 static_cast<std::uint16_t>(q.size), 0);
}

} // namespace

int uvc_IoCtrl(uvc_device_handle_t* devh, uvc_vexa_control_query* p)
{
  if (p == nullptr)
    return VEXA_IOCTRL_NO_QUERY;
  if (devh == nullptr)
    return UVC_ERROR_INVALID_PARAM;

  /* libuvc's control calls address exactly this request: class request to
   * the video-control interface, wValue = selector << 8, wIndex = unit << 8 |
   * interface number, timeout 0. They pass size on as wLength (its low 16
   * bits) and return the transferred count. */
  int transferred;
  if (p->bRead != 0)
    transferred = uvc_get_ctrl(devh, p->unit, p->selector, p->data, p->size,
                               static_cast<uvc_req_code>(p->query));
  else if (p->query == VEXA_SET_CUR)
    transferred = uvc_set_ctrl(devh, p->unit, p->selector, p->data, p->size);
  else
    transferred = write_with_request(devh, *p);

  if (transferred == p->size)
    return 0;
  /* A transfer that carried no bytes where some were asked for must not read
   * as success. */
  if (transferred == 0)
    return LIBUSB_ERROR_IO;
  return transferred;
}
