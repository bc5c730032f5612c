// USB devices without a scanner behind them, on umockdev's emulated bus:
// enough for libusb to enumerate them and read their descriptors. The test
// runs under umockdev's preload library.
#pragma once

#include <umockdev.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Keeps an emulated testbed together with the sysfs paths of the devices now on it. plug() turns a
// Device into a umockdev text record with its descriptors in hex, adds that to the testbed and
// then sends the "add" event. unplug() sends "remove" and takes the device out again, and the
// destructor does this for whatever is still plugged before it drops its testbed reference.
class MockBus
{
public:
  MockBus() : m_testbed(umockdev_testbed_new()) {}
  ~MockBus()
  {
    // Loops over a copy: unplug() erases from m_plugged, which would invalidate the iterators and
    // the path reference.
    for (const std::string& path : std::vector<std::string>(m_plugged))
      unplug(path);
    g_object_unref(m_testbed);
  }
  MockBus(const MockBus&) = delete;
  MockBus& operator=(const MockBus&) = delete;

  struct Device {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint8_t device_class = 0xEF;
    std::uint8_t device_subclass = 0x02;
    std::uint8_t interface_class = 0xFF; /* 0x0E: video control */
    std::uint8_t interface_subclass = 0x00;
  };

  /* Plugs a device and announces it; returns its sysfs path. */
  std::string plug(const Device& d)
  {
    // The first device gets number 2, so "1-2" and "002". Numbers are not reused after an unplug
    // or a failed add.
    const int number = ++m_count + 1;
    char name[24];
    std::snprintf(name, sizeof name, "1-%d", number);
    const std::string syspath = std::string("/sys/devices/pci0000:00/usb1/") + name;
    char devnum[16];
    std::snprintf(devnum, sizeof devnum, "%03d", number);

    std::string text;
    text += "P: /devices/pci0000:00/usb1/" + std::string(name) + "\n";
    text += "N: bus/usb/001/" + std::string(devnum) + "\n";
    text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    text += "E: DEVNAME=/dev/bus/usb/001/" + std::string(devnum) + "\n";
    text += "E: BUSNUM=001\nE: DEVNUM=" + std::string(devnum) + "\n";
    // The escaped \\n is part of the attribute's value; the plain \n ends the record's line.
    text += "A: busnum=1\\n\nA: devnum=" + std::to_string(number) + "\\n\n";
    text += "A: speed=480\\n\nA: bConfigurationValue=1\\n\n";
    text += "H: descriptors=" + hex(descriptors(d)) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed, text.c_str(), &error)) {
      std::fprintf(stderr, "mock device: %s\n", error ? error->message : "?");
      g_clear_error(&error);
      // An empty path means failure: no event was sent and nothing was recorded.
      return {};
    }
    umockdev_testbed_uevent(m_testbed, syspath.c_str(), "add");
    m_plugged.push_back(syspath);
    return syspath;
  }

  /* Announces the removal of a device and removes it. */
  void unplug(const std::string& syspath)
  {
    // Announced while the testbed still holds the device.
    umockdev_testbed_uevent(m_testbed, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, syspath.c_str());
    m_plugged.erase(std::remove(m_plugged.begin(), m_plugged.end(), syspath), m_plugged.end());
  }

private:
  static std::vector<std::uint8_t> descriptors(const Device& d)
  {
    // Two-byte fields go low byte first: vendor 0x04FC becomes FC 04. The configuration's total
    // length, 18, covers its own 9 bytes and the interface's 9, so it must grow with any added
    // descriptor.
    std::vector<std::uint8_t> out = {
      18, 1, 0x00, 0x02, d.device_class, d.device_subclass, 0x01, 64,
      std::uint8_t(d.vendor), std::uint8_t(d.vendor >> 8),
      std::uint8_t(d.product), std::uint8_t(d.product >> 8),
      0x00, 0x01, 1, 2, 3, 1,
      /* configuration with one interface and no endpoint */
      9, 2, 18, 0, 1, 1, 0, 0x80, 50,
      9, 4, 0, 0, 0, d.interface_class, d.interface_subclass, 0, 0,
    };
    return out;
  }

  static std::string hex(const std::vector<std::uint8_t>& bytes)
  {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 15]);
    }
    return out;
  }

  UMockdevTestbed* m_testbed;
  std::vector<std::string> m_plugged;
  int m_count = 0;
};
