/*
 * scancore SANE backend: the device list.
 *
 * A scanner is listed while a USB device with one of the claimed ids is on
 * the bus. The list is read from the system's device database (udev), which
 * also gives the manufacturer and product names the device reports; no USB
 * request is made for it.
 */
#ifndef SCANCORE_SANE_DEVICES_H
#define SCANCORE_SANE_DEVICES_H

#include "scancore-conf.h"

#include <sane/sane.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scancore_sane {

/* One scanner on the bus. */
struct FoundDevice {
  UsbId id;
  std::string name;   /* the device name, "04fc:1101" (frontends see "scancore:04fc:1101") */
  std::string vendor; /* the manufacturer the device reports, or a fallback */
  std::string model;  /* the product the device reports, or a fallback */
};

/* The SANE device type of every listed scanner. */
inline constexpr const char* kDeviceType = "still camera";

/* The device name of a scanner with `id`, "04fc:1101". */
std::string device_name(UsbId id);

/* Reads a device name back; nothing when `name` is not one of ours. */
std::optional<UsbId> parse_device_name(const std::string& name);

/* The scanners with a claimed id on the bus now, one per id, in the order of
 * `claimed`. */
std::vector<FoundDevice> find_devices(const std::vector<UsbId>& claimed);

/* Whether a USB device with `id` is on the bus now, as the system's device
 * database sees it (the moment the device is gone, before any USB library
 * has processed the removal). */
bool device_present(UsbId id);

/* The SANE_Device array handed to frontends: it stays valid until the next
 * update or the object's end. */
class DeviceList
{
public:
  /* Replaces the list; returns the null-terminated array. */
  const SANE_Device** update(std::vector<FoundDevice> found);

private:
  std::vector<FoundDevice> m_found;
  std::vector<SANE_Device> m_records;
  std::vector<const SANE_Device*> m_pointers;
};

}  // namespace scancore_sane

#endif
