/*
 * USB device discovery: the list of candidate scanners on the bus.
 */
#pragma once

#include <cstdint>
#include <vector>

struct libusb_device;

/* One listed device, copied from its device descriptor. */
struct USB_DEVICES_INFO {
  std::uint8_t iManufacturer;
  std::uint8_t iSerialNumber;
  std::uint16_t idProduct;
  std::uint16_t idVendor;
};

/*
 * Keeps the devices of the last successful enumeration whose device class
 * pair is EF/02 (composite device grouping its interfaces by interface
 * association, as video-class cameras are), in enumeration order, and answers
 * whether a vendor/product pair is among them.
 *
 * Works on libusb's default context, which it holds for the length of each
 * scan. Not thread-safe: the connector uses it
 * from the host's calling thread only.
 */
class VEXA_Device_Manager
{
public:
  /* mode 0 disables scanning; any other value enables it. */
  explicit VEXA_Device_Manager(int mode);
  ~VEXA_Device_Manager();

  VEXA_Device_Manager(const VEXA_Device_Manager&) = delete;
  VEXA_Device_Manager& operator=(const VEXA_Device_Manager&) = delete;

  /* Rebuilds the list. 0 on success or when scanning is disabled, else a
   * negative libusb error code: a failed initialisation keeps the previous
   * list, a failed enumeration leaves it empty. */
  int scan_devices();

  /* Appends the candidates among a null-terminated device array; always 0. */
  int find_usb_video_device(libusb_device** devices);

  /* Whether the list holds the pair; arguments outside 0..65535 never match. */
  bool has_device_by_vendor_product_id(int vendor_id, int product_id) const;

  /* Empties the list; always 0. */
  int clear();

  const std::vector<USB_DEVICES_INFO>& device_infos() const { return m_device_infos; }

private:
  int mode;
  std::vector<USB_DEVICES_INFO> m_device_infos;
};
