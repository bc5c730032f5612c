// Plugging and unplugging: the device in the umockdev testbed, its node
// (a FIFO, see scanner_impl.h) and the deferred testbed removals.

#include "scanner_impl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace scansim {

namespace {

std::string gerror_text(GError* e) {
  std::string s = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return s;
}

}  // namespace

void Scanner::Impl::plug() {
  std::lock_guard t(testbed_mu);
  flush_removals_locked();  // an unplug by a fault may not have left the testbed yet
  Generation* g;
  {
    std::lock_guard l(mu);
    if (current) return;
    g = &generations.emplace_back();
    g->id = next_generation++;
    g->devnum = next_devnum++;
    if (next_devnum > 127) next_devnum = 2;
  }
  char node[64], sysname[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03u", g->devnum);
  std::snprintf(sysname, sizeof sysname, "1-%u", 1u);
  g->devnode = node;
  g->syspath = std::string("/sys/devices/pci0000:00/0000:00:14.0/usb1/") + sysname;

  DeviceIdentity id{cfg.vid, cfg.pid, unit, cfg.still_width, cfg.still_height};
  std::vector<std::uint8_t> desc = device_descriptor(id);
  const std::vector<std::uint8_t> conf = config_descriptor(id);
  desc.insert(desc.end(), conf.begin(), conf.end());

  GError* err = nullptr;
  g->handler = GRef<UMockdevIoctlBase>(umockdev_ioctl_base_new());
  g_signal_connect_data(g->handler.get(), "handle-ioctl", G_CALLBACK(&Impl::on_ioctl),
                        new SignalData{link, g->id}, &SignalData::destroy, GConnectFlags(0));
  g_signal_connect_data(g->handler.get(), "client-vanished", G_CALLBACK(&Impl::on_vanished),
                        new SignalData{link, g->id}, &SignalData::destroy, GConnectFlags(0));
  if (!umockdev_testbed_attach_ioctl(testbed.get(), node, g->handler.get(), &err))
    throw std::runtime_error("cannot attach the device emulation: " + gerror_text(err));

  std::ostringstream s;
  s << "P: /devices/pci0000:00/0000:00:14.0/usb1/" << sysname << "\n"
    << "N: bus/usb/001/" << (node + std::strlen("/dev/bus/usb/001/")) << "\n"
    << "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" << node << "\n"
    << "E: BUSNUM=001\nE: DEVNUM=" << (node + std::strlen("/dev/bus/usb/001/")) << "\n"
    << "E: PRODUCT=" << std::hex << cfg.vid << "/" << cfg.pid << "/100" << std::dec << "\n"
    << "A: busnum=1\\n\nA: devnum=" << g->devnum << "\\n\nA: speed=480\\n\n"
    << "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\nA: bNumInterfaces= 2\\n\n"
    << "A: idVendor=" << std::hex;
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04x\\n\nA: idProduct=%04x\\n\n", cfg.vid, cfg.pid);
  s << ids << std::dec << "A: manufacturer=" << cfg.manufacturer << "\\n\nA: product=" << cfg.product
    << "\\n\nA: serial=" << cfg.serial << "\\n\n"
    << "H: descriptors=" << hex(desc) << "\n";
  if (!umockdev_testbed_add_from_string(testbed.get(), s.str().c_str(), &err)) {
    const std::string why = gerror_text(err);
    umockdev_testbed_detach_ioctl(testbed.get(), node, nullptr);
    throw std::runtime_error("cannot add the device to the testbed: " + why);
  }

  // Replace the node file with the FIFO that tells the host when to reap.
  const std::string path = root + node;
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("cannot create the device node FIFO");
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open the device node FIFO");
  fcntl(fd, F_SETPIPE_SZ, 4096);

  {
    std::lock_guard l(mu);
    g->fifo = fd;
    g->update_fifo();
    current = g;
    vendor = VendorModel(cfg, std::vector<std::uint8_t>(vendor.laser_file()));  // power-on state
    committed = false;
    stop_stream();
    photo_requested = laser_due = false;
    ++rec.plugs;
  }
  // Announced once the node and its handler are in place.
  umockdev_testbed_uevent(testbed.get(), g->syspath.c_str(), "add");
}


void Scanner::Impl::unplug_locked() {
  if (!current) return;
  Generation& g = *current;
  g.gone = true;
  for (Urb& u : bulk) complete(g, std::move(u), -ESHUTDOWN, 0);
  bulk.clear();
  for (Urb& u : held_controls) complete(g, std::move(u), -ESHUTDOWN, 0);
  held_controls.clear();
  stop_stream();
  committed = false;
  photo_requested = laser_due = false;
  pair.reset();
  vendor.set_pending_sizes(0, 0);
  removals.emplace_back(g.syspath, g.devnode);
  current = nullptr;
  ++rec.unplugs;
  g.update_fifo();
  cv.notify_all();
}

void Scanner::Impl::remove_from_testbed(const std::string& syspath, const std::string& devnode) {
  umockdev_testbed_detach_ioctl(testbed.get(), devnode.c_str(), nullptr);
  umockdev_testbed_uevent(testbed.get(), syspath.c_str(), "remove");
  umockdev_testbed_remove_device(testbed.get(), syspath.c_str());
  unlink((root + devnode).c_str());  // the FIFO that replaced the node
}

// Holds new frames back until the host has reaped what it was sent and
// resubmitted those transfers, so that an unplug falls between frames.
void Scanner::Impl::quiesce(std::unique_lock<std::mutex>& l) {
  holding = true;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (current && (current->has_completed() || !out.empty()) && std::chrono::steady_clock::now() < limit)
    cv.wait_for(l, std::chrono::milliseconds(2));
  if (current && stream_active) cv.wait_for(l, std::chrono::milliseconds(50));
  holding = false;
}

// Every unplug's testbed work, done before the next plug can add the same
// sysfs device again: removals are taken from the queue and carried out
// under one hold of testbed_mu, which plug() holds too.
void Scanner::Impl::flush_removals() {
  std::lock_guard t(testbed_mu);
  flush_removals_locked();
}

void Scanner::Impl::flush_removals_locked() {
  std::deque<std::pair<std::string, std::string>> todo;
  {
    std::lock_guard l(mu);
    todo.swap(removals);
  }
  for (auto& [sys, node] : todo) remove_from_testbed(sys, node);
}

void Scanner::Impl::unplug() {
  {
    std::unique_lock l(mu);
    quiesce(l);
    unplug_locked();
  }
  flush_removals();
}

}  // namespace scansim
