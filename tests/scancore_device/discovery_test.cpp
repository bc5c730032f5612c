// USB discovery and the connector's refusals on an emulated bus that holds
// no scanner: the device list, the presence query and the failures of opencam
// for a pair that is missing or that libuvc cannot open.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cls_decl_export.h"
#include "log_lines.h"
#include "mock_bus.h"
#include "stderr_capture.h"
#include "vexa_device_manager.h"

namespace {

bool listed(const VEXA_Device_Manager& m, int vendor, int product)
{
  return m.has_device_by_vendor_product_id(vendor, product);
}

TEST(DeviceManager, ListsCompositeDevicesOnlyInOrder)
{
  MockBus bus;
  bus.plug({0x04FC, 0x1101, 0xEF, 0x02});
  bus.plug({0x1234, 0x0001, 0x00, 0x00, 0x0E, 0x01}); /* class per interface: not listed */
  bus.plug({0x1234, 0x0002, 0xEF, 0x01});             /* other subclass */
  bus.plug({0x1234, 0x0003, 0xEF, 0x02});
  bus.plug({0x04FC, 0x1101, 0xEF, 0x02});             /* a second, identical scanner */

  StderrCapture err;
  VEXA_Device_Manager manager(1);
  ASSERT_EQ(manager.scan_devices(), 0);
  (void)err.text();

  const auto& infos = manager.device_infos();
  ASSERT_EQ(infos.size(), 3u);
  int scanners = 0;
  for (const auto& info : infos) {
    if (info.idVendor == 0x04FC && info.idProduct == 0x1101)
      ++scanners;
    EXPECT_EQ(info.iManufacturer, 1);
    EXPECT_EQ(info.iSerialNumber, 3);
  }
  EXPECT_EQ(scanners, 2);

  struct Case { int vendor, product; bool expected; };
  const Case cases[] = {
    {0x04FC, 0x1101, true}, {0x1234, 0x0003, true},
    {0x1234, 0x0001, false}, {0x1234, 0x0002, false},
    {0x1101, 0x04FC, false}, {0x04FC, 0x6333, false},
    {0x04FC + 0x10000, 0x1101, false}, {0x04FC, 0x1101 - 0x10000, false}, {-1, -1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(listed(manager, c.vendor, c.product), c.expected) << std::hex << c.vendor << ":" << c.product;
}

TEST(DeviceManager, RescanFollowsPlugAndUnplug)
{
  MockBus bus;
  StderrCapture err;
  VEXA_Device_Manager manager(1);
  ASSERT_EQ(manager.scan_devices(), 0);
  EXPECT_FALSE(listed(manager, 0x04FC, 0x6333));

  const std::string path = bus.plug({0x04FC, 0x6333});
  ASSERT_EQ(manager.scan_devices(), 0);
  EXPECT_TRUE(listed(manager, 0x04FC, 0x6333));
  EXPECT_TRUE(listed(manager, 0x04FC, 0x6333)) << "a lookup does not consume the list";

  bus.unplug(path);
  EXPECT_TRUE(listed(manager, 0x04FC, 0x6333)) << "the list changes only at a scan";
  ASSERT_EQ(manager.scan_devices(), 0);
  EXPECT_FALSE(listed(manager, 0x04FC, 0x6333));
}

} // namespace
