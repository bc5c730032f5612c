#include "vexa_device_manager.h"

#include <libusb-1.0/libusb.h>

#include "vexa_diagnostics.h"

namespace {

constexpr std::uint8_t kMiscellaneousClass = 0xEF;
constexpr std::uint8_t kCommonSubclass = 0x02;

/* Owner of one device array from libusb_get_device_list. */
class device_list
{
public:
  device_list() { m_count = libusb_get_device_list(nullptr, &m_devices); }
  ~device_list()
  {
    if (m_devices != nullptr)
      libusb_free_device_list(m_devices, 1);
  }
  device_list(const device_list&) = delete;
  device_list& operator=(const device_list&) = delete;

  ssize_t count() const { return m_count; }
  libusb_device** devices() const { return m_devices; }

private:
  libusb_device** m_devices = nullptr;
  ssize_t m_count = 0;
};

/* One reference on libusb's default context for the length of a scan. */
class default_context_reference
{
public:
  default_context_reference() : m_result(libusb_init(nullptr)) {}
  ~default_context_reference()
  {
    if (m_result == 0)
      libusb_exit(nullptr);
  }
  default_context_reference(const default_context_reference&) = delete;
  default_context_reference& operator=(const default_context_reference&) = delete;

  int result() const { return m_result; }

private:
  int m_result;
};

} // namespace

VEXA_Device_Manager::VEXA_Device_Manager(int mode_) : mode(mode_)
{
  VEXA_LOG_INFO("Device Manager init...");
}

VEXA_Device_Manager::~VEXA_Device_Manager() = default;

int VEXA_Device_Manager::scan_devices()
{
  if (mode == 0)
    return 0;

  /* Each scan holds the default context only while it enumerates: the
   * context is released again, so the next scan sees the bus afresh rather
   * than a device cache kept up to date by hotplug events. */
  const default_context_reference usb;
  if (usb.result() < 0) {
    VEXA_LOG_ERROR("libusb init error, code:%d", usb.result());
    return usb.result();
  }

  clear();
  const device_list list;
  if (list.count() < 0) {
    VEXA_LOG_INFO("Dont find any device");
    return static_cast<int>(list.count());
  }
  find_usb_video_device(list.devices());
  return 0;
}

int VEXA_Device_Manager::find_usb_video_device(libusb_device** devices)
{
  for (libusb_device** it = devices; it != nullptr && *it != nullptr; ++it) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(*it, &desc) != 0) {
      VEXA_LOG_INFO("fail to get device descriptor");
      continue;
    }
    if (desc.bDeviceClass == kMiscellaneousClass && desc.bDeviceSubClass == kCommonSubclass)
      m_device_infos.push_back({desc.iManufacturer, desc.iSerialNumber, desc.idProduct, desc.idVendor});
  }
  return 0;
}

bool VEXA_Device_Manager::has_device_by_vendor_product_id(int vendor_id, int product_id) const
{
  for (const USB_DEVICES_INFO& info : m_device_infos)
    if (info.idVendor == vendor_id && info.idProduct == product_id)
      return true;
  return false;
}

int VEXA_Device_Manager::clear()
{
  m_device_infos.clear();
  return 0;
}
