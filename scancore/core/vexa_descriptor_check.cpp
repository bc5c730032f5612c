/*
 * Finds video streaming interfaces whose class descriptors sit behind an endpoint, and logs an
 * error for each. The report fetches the first configuration of an open device through libusb,
 * passes it to the search and frees it; the search itself needs no device, just a parsed
 * configuration.
 */
#include "vexa_descriptor_check.h"

#include <cstddef>

#include <libusb-1.0/libusb.h>
#include <libuvc/libuvc.h>

#include "vexa_diagnostics.h"

namespace {

constexpr int kClassVideo = 0x0E;
constexpr int kSubclassStreaming = 0x02;
constexpr unsigned char kCsInterface = 0x24;

/* Whether `extra` holds a class-specific interface descriptor. */
bool has_class_descriptor(const unsigned char* extra, int length)
{
  // Each descriptor starts with its length, then its type: a 13-byte one at offset 0 puts the next
  // at 13. A length below 2 ends the walk, since a zero would never advance.
  for (int at = 0; extra != nullptr && at + 1 < length && extra[at] >= 2; at += extra[at])
    if (extra[at + 1] == kCsInterface)
      return true;
  return false;
}

} // namespace

std::vector<int> vexa_streaming_interfaces_described_after_endpoint(const libusb_config_descriptor& config)
{
  std::vector<int> found;
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& itf = config.interface[i];
    if (itf.num_altsetting < 1 || itf.altsetting == nullptr)
      continue;
    const libusb_interface_descriptor& alt0 = itf.altsetting[0];
    if (alt0.bInterfaceClass != kClassVideo || alt0.bInterfaceSubClass != kSubclassStreaming)
      continue;
    // Class descriptors in the normal place are visible to libuvc, so such an interface is not
    // listed.
    if (has_class_descriptor(alt0.extra, alt0.extra_length))
      continue;
    for (int e = 0; e < alt0.bNumEndpoints && alt0.endpoint != nullptr; ++e) {
      if (has_class_descriptor(alt0.endpoint[e].extra, alt0.endpoint[e].extra_length)) {
        found.push_back(alt0.bInterfaceNumber);
        // One match is enough; going on could list the same interface twice.
        break;
      }
    }
  }
  return found;
}

int vexa_report_descriptors_after_endpoint(uvc_device_handle* devh)
{
  libusb_device_handle* usb = devh != nullptr ? uvc_get_libusb_handle(devh) : nullptr;
  if (usb == nullptr)
    return 0;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_config_descriptor(libusb_get_device(usb), 0, &config) != 0 || config == nullptr)
    return 0;
  const std::vector<int> interfaces = vexa_streaming_interfaces_described_after_endpoint(*config);
  // The vector holds plain numbers, not pointers into the configuration, so this can be freed
  // before the report.
  libusb_free_config_descriptor(config);
  for (const int number : interfaces)
    VEXA_LOG_ERROR("video streaming interface %d places its class descriptors after its endpoint descriptor, "
                   "where libuvc does not read them: libuvc sees no format on it and cannot stream from it",
                   number);
  return static_cast<int>(interfaces.size());
}
