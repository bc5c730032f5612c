/*
 * scancore SANE backend: the device list, read from udev.
 */
#include "scancore-devices.h"

#include "scancore-debug.h"

#include <libudev.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace scancore_sane {

namespace {

// Turns udev's view of the USB bus into the scanner list and into the C array that SANE frontends
// read. find_devices walks the USB devices, reads their ids, keeps the claimed ones and sorts
// them; device_present runs the same scan for a single id. DeviceList::update takes over such a
// result and builds records that point into the strings it holds. The deleter here releases each
// udev handle when its UdevPtr goes out of scope.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::optional<std::uint16_t> hex_attribute(udev_device* device, const char* name)
{
  const char* text = udev_device_get_sysattr_value(device, name);
  if (!text)
    return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 16);
  // With no digit to read, strtoul leaves `end` at `text`, which tells unreadable text from a real
  // 0. A value over 0xFFFF is refused rather than cut to 16 bits.
  if (end == text || value > 0xFFFF)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string text_attribute(udev_device* device, const char* name, const std::string& fallback)
{
  const char* text = udev_device_get_sysattr_value(device, name);
  std::string value = text ? text : "";
  // Text made up only of newlines and spaces ends up empty and so takes the fallback as well.
  while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
    value.pop_back();
  return value.empty() ? fallback : value;
}

std::string hex_pair(UsbId id)
{
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", id.vendor, id.product);
  return text;
}

}  // namespace

std::string device_name(UsbId id)
{
  return hex_pair(id);
}

std::optional<UsbId> parse_device_name(const std::string& name)
{
  if (name.size() != 9 || name[4] != ':')
    return std::nullopt;
  const std::string vendor = name.substr(0, 4);
  const std::string product = name.substr(5, 4);
  UsbId id;
  for (const auto& [text, out] : {std::pair{&vendor, &id.vendor}, std::pair{&product, &id.product}}) {
    // strtoul alone would also take a sign, leading blanks or a 0x prefix. Four plain hex digits
    // always fit 16 bits.
    if (!std::all_of(text->begin(), text->end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    *out = static_cast<std::uint16_t>(std::strtoul(text->c_str(), nullptr, 16));
  }
  return id;
}

std::vector<FoundDevice> find_devices(const std::vector<UsbId>& claimed)
{
  std::vector<FoundDevice> found;
  UdevPtr<udev> context(udev_new());
  if (!context) {
    debug(1, "udev is not available: no devices");
    return found;
  }
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate)
    return found;
  udev_enumerate_add_match_subsystem(enumerate.get(), "usb");
  // The usb subsystem also lists the interfaces of each device; this match leaves the devices
  // themselves.
  udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "usb_device");
  if (udev_enumerate_scan_devices(enumerate.get()) < 0) {
    debug(1, "udev could not list the USB devices");
    return found;
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
  {
    UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!device)
      continue;
    const auto vendor = hex_attribute(device.get(), "idVendor");
    const auto product = hex_attribute(device.get(), "idProduct");
    if (!vendor || !product)
      continue;
    const UsbId id{*vendor, *product};
    if (std::find(claimed.begin(), claimed.end(), id) == claimed.end())
      continue;
    // The name is built from the ids alone, so a second unit of the same model could not be told
    // apart.
    if (std::any_of(found.begin(), found.end(), [&](const FoundDevice& f) { return f.id == id; }))
      continue;
    found.push_back({id, device_name(id), text_attribute(device.get(), "manufacturer", "USB " + hex_pair(id)),
                     text_attribute(device.get(), "product", "Document camera")});
    debug(3, "found %s: %s %s", found.back().name.c_str(), found.back().vendor.c_str(),
          found.back().model.c_str());
  }
  std::sort(found.begin(), found.end(), [&](const FoundDevice& a, const FoundDevice& b) {
    return std::find(claimed.begin(), claimed.end(), a.id) < std::find(claimed.begin(), claimed.end(), b.id);
  });
  return found;
}

bool device_present(UsbId id)
{
  return !find_devices({id}).empty();
}

const SANE_Device** DeviceList::update(std::vector<FoundDevice> found)
{
  m_found = std::move(found);
  m_records.clear();
  m_pointers.clear();
  m_records.reserve(m_found.size());
  // Records borrow the strings in m_found, and m_pointers the addresses of records. Each vector is
  // therefore complete before the next one refers to it; growing an earlier one later could leave
  // dangling pointers.
  for (const FoundDevice& f : m_found)
    m_records.push_back({f.name.c_str(), f.vendor.c_str(), f.model.c_str(), kDeviceType});
  for (const SANE_Device& record : m_records)
    m_pointers.push_back(&record);
  m_pointers.push_back(nullptr);
  return m_pointers.data();
}

}  // namespace scancore_sane
