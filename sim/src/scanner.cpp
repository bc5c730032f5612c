// The emulated device: umockdev testbed, usbfs ioctl handling, stream pacing.
//
// Threads: umockdev's worker thread runs every ioctl handler; the pacing
// thread makes frames and runs deferred testbed work; the caller's threads
// use the public interface. All device state is guarded by Impl::mu.
//
// The device node is a FIFO of one page that the emulator also holds open.
// libusb polls the node for POLLOUT to learn that a URB can be reaped: the
// FIFO is kept full while no client has a completed URB and drained as soon
// as one has, so the host's event thread sleeps instead of spinning.

#include <scansim/scanner.h>
#include <scansim/media.h>

#include "descriptors.h"
#include "gobject_ref.h"
#include "vendor.h"

#include <umockdev.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace scansim {

using namespace detail;

namespace {

constexpr std::uint32_t kPayloadSize = 128 * 1024;  // dwMaxPayloadTransferSize
constexpr std::size_t kHeaderSize = 12;
// The odd-width frame: neither the preview width nor the still width.
constexpr int kOddWidth = 1024, kOddHeight = 768, kOtherOddWidth = 1280, kOtherOddHeight = 960;
constexpr std::size_t kProbeSize = 34;

std::string hex(const std::vector<std::uint8_t>& v) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(v.size() * 2);
  for (std::uint8_t b : v) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

std::string gerror_text(GError* e) {
  std::string s = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return s;
}

// JPEG with a "scansim frame N" comment right after SOI.
std::vector<std::uint8_t> with_counter(const std::vector<std::uint8_t>& jpeg, std::uint32_t counter) {
  const std::string com = "scansim frame " + std::to_string(counter);
  const std::size_t len = com.size() + 2;
  std::vector<std::uint8_t> out;
  out.reserve(jpeg.size() + len + 2);
  out.push_back(jpeg.at(0));
  out.push_back(jpeg.at(1));
  out.push_back(0xFF);
  out.push_back(0xFE);
  out.push_back(static_cast<std::uint8_t>(len >> 8));
  out.push_back(static_cast<std::uint8_t>(len & 0xFF));
  for (char c : com) out.push_back(static_cast<std::uint8_t>(c));
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

struct Setup {
  std::uint8_t type, request;
  std::uint16_t value, index, length;
};

Setup parse_setup(const std::uint8_t* b) {
  return Setup{b[0], b[1], static_cast<std::uint16_t>(b[2] | (b[3] << 8)),
               static_cast<std::uint16_t>(b[4] | (b[5] << 8)), static_cast<std::uint16_t>(b[6] | (b[7] << 8))};
}

}  // namespace

bool under_preload() {
  const char* p = std::getenv("LD_PRELOAD");
  return p && std::strstr(p, "libumockdev-preload") != nullptr;
}

const char* command_name(Command c) {
  switch (c) {
    case Command::image_counts: return "image_counts";
    case Command::device_flag: return "device_flag";
    case Command::take_photo: return "take_photo";
    case Command::pending_file_size: return "pending_file_size";
    case Command::file_validate_order: return "file_validate_order";
    case Command::laser_S_order: return "laser_S_order";
    case Command::laser_r_order: return "laser_r_order";
    case Command::FwVersion: return "FwVersion";
    case Command::OpenHW_Take_Photo: return "OpenHW_Take_Photo";
  }
  return "?";
}

std::optional<Command> command_from_name(const std::string& name) {
  for (int i = 0; i <= static_cast<int>(Command::OpenHW_Take_Photo); ++i) {
    const auto c = static_cast<Command>(i);
    if (name == command_name(c)) return c;
  }
  return std::nullopt;
}

std::string Record::to_json() const {
  std::ostringstream o;
  o << "{\n  \"requests\": [";
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const VendorRequest& r = requests[i];
    o << (i ? ",\n    " : "\n    ") << "{\"unit\": " << unsigned(r.unit) << ", \"selector\": " << unsigned(r.selector)
      << ", \"request\": " << unsigned(r.request) << ", \"direction\": \"" << (r.read ? "in" : "out")
      << "\", \"length\": " << r.length << ", \"command\": "
      << (r.command ? std::string("\"") + command_name(*r.command) + "\"" : std::string("null"))
      << ", \"outcome\": \"" << r.outcome << "\", \"payload\": \"" << hex(r.payload) << "\"}";
  }
  o << (requests.empty() ? "" : "\n  ") << "],\n  \"counts\": {";
  // Every command is listed, 0 for one never sent, so a reader need not
  // tell a missing name from a command that did not come.
  std::map<std::string, unsigned> all = counts;
  for (int i = 0; i <= static_cast<int>(Command::OpenHW_Take_Photo); ++i) all.try_emplace(command_name(static_cast<Command>(i)), 0);
  bool first = true;
  for (const auto& [name, n] : all) {
    o << (first ? "" : ", ") << "\"" << name << "\": " << n;
    first = false;
  }
  o << "},\n  \"confirmations\": [";
  for (std::size_t i = 0; i < confirmations.size(); ++i)
    o << (i ? ", " : "") << "{\"success\": " << (confirmations[i].success ? "true" : "false") << "}";
  o << "],\n  \"frames_sent\": " << frames_sent << ",\n  \"stills_sent\": " << stills_sent
    << ",\n  \"plugs\": " << plugs << ",\n  \"unplugs\": " << unplugs << ",\n  \"button_presses\": " << button_presses
    << "\n}\n";
  return o.str();
}

// One URB submitted by a client, with its argument block and data buffer
// resolved into this process (umockdev writes them back on reap).
struct Urb {
  UMockdevIoctlClient* client = nullptr;
  GRef<UMockdevIoctlData> block;
  GRef<UMockdevIoctlData> buffer;

  usbdevfs_urb* view() const { return reinterpret_cast<usbdevfs_urb*>(block->data); }
  std::uint8_t* bytes() const { return buffer ? buffer->data : nullptr; }
  int length() const { return buffer ? buffer->data_len : 0; }
  void finish(int status, int actual) const {
    view()->status = status;
    view()->actual_length = actual;
  }
};

// One plug of the device: its node, FIFO and clients. A generation outlives
// its unplug until its clients have gone, so they can reap what is left.
struct Generation {
  int id = 0;
  unsigned devnum = 0;
  std::string syspath, devnode;
  int fifo = -1;
  bool fifo_full = false;
  bool gone = false;
  GRef<UMockdevIoctlBase> handler;
  std::map<UMockdevIoctlClient*, std::deque<Urb>> completed;

  ~Generation() {
    if (fifo >= 0) close(fifo);
  }

  bool has_completed() const {
    for (const auto& [c, q] : completed)
      if (!q.empty()) return true;
    return false;
  }
  void update_fifo() {
    if (fifo < 0) return;
    const bool want_full = !has_completed();
    if (want_full == fifo_full) return;
    char buf[4096];
    if (want_full) {
      std::memset(buf, 'x', sizeof buf);
      while (write(fifo, buf, sizeof buf) > 0) {
      }
    } else {
      while (read(fifo, buf, sizeof buf) > 0) {
      }
    }
    fifo_full = want_full;
  }
};

// A frame on its way out over the bulk endpoint.
struct OutFrame {
  std::vector<std::uint8_t> jpeg;
  std::size_t offset = 0;
  bool fid = false;
  std::uint32_t pts = 0;
  bool started = false;
  std::uint32_t counter = 0;
};

enum class FrameKind { preview, original, laser, corrupt, odd };

// What the ioctl handlers reach the emulator through. umockdev's worker may
// still run a handler while the Scanner goes away; the link is cut first.
struct Link {
  std::mutex m;
  Scanner::Impl* impl = nullptr;
};

struct SignalData {
  std::shared_ptr<Link> link;
  int generation;
  static void destroy(gpointer p, GClosure*) { delete static_cast<SignalData*>(p); }
};

struct Scanner::Impl : Faults {
  explicit Impl(Config c);
  ~Impl() override;

  // Faults
  void stall(Command c, bool on) override { std::lock_guard l(mu); set_flag(stalled, c, on); }
  void short_reply(Command c, std::optional<std::size_t> bytes) override {
    std::lock_guard l(mu);
    if (bytes) shorts[c] = *bytes; else shorts.erase(c);
  }
  void never_answer(Command c, bool on) override { std::lock_guard l(mu); set_flag(silent, c, on); }
  void corrupt_next_frame(Corruption how) override { std::lock_guard l(mu); corruption = how; }
  void odd_width_next_frame() override { std::lock_guard l(mu); odd_next = true; }
  void slow_frames(std::chrono::milliseconds extra) override { std::lock_guard l(mu); slow = extra; cv.notify_all(); }
  void unplug_after_frames(std::uint32_t n) override { std::lock_guard l(mu); unplug_after = n; }
  void unplug_during_still() override { std::lock_guard l(mu); unplug_in_still = true; }
  void unplug_during_laser(unsigned reads) override { std::lock_guard l(mu); unplug_laser_reads = reads; }
  void unplug_during_control(Command c) override { std::lock_guard l(mu); unplug_on.insert(c); }
  void unplug_mid_frame() override { std::lock_guard l(mu); unplug_mid = true; }
  void clear() override {
    std::lock_guard l(mu);
    stalled.clear();
    silent.clear();
    shorts.clear();
    unplug_on.clear();
    corruption.reset();
    odd_next = unplug_in_still = unplug_mid = unplug_next_tick = false;
    slow = std::chrono::milliseconds(0);
    unplug_after.reset();
    unplug_laser_reads.reset();
  }

  void disarm(Armed what) override {
    std::lock_guard l(mu);
    switch (what) {
      case Armed::corrupt_frame: corruption.reset(); break;
      case Armed::odd_width_frame: odd_next = false; break;
      case Armed::unplug_after_frames: unplug_after.reset(); unplug_next_tick = false; break;
      case Armed::unplug_during_still: unplug_in_still = false; break;
      case Armed::unplug_during_laser: unplug_laser_reads.reset(); break;
      case Armed::unplug_mid_frame: unplug_mid = false; break;
    }
  }
  void cancel_unplug_during_control(Command c) override { std::lock_guard l(mu); unplug_on.erase(c); }
  void laser_file(std::vector<std::uint8_t> bytes) override {
    if (bytes.size() > 65535) throw std::invalid_argument("the laser file holds at most 65535 bytes");
    std::lock_guard l(mu);
    vendor.set_laser_file(std::move(bytes));
  }
  void laser_size(std::size_t n) override {
    if (n > 65535) throw std::invalid_argument("the laser file holds at most 65535 bytes");
    laser_file(default_laser_file(n));
  }

  static void set_flag(std::set<Command>& s, Command c, bool on) {
    if (on) s.insert(c); else s.erase(c);
  }

  // Plugging
  void plug();
  void unplug();
  void unplug_locked();           // state part; testbed work is deferred
  void quiesce(std::unique_lock<std::mutex>& l);
  void remove_from_testbed(const std::string& syspath, const std::string& devnode);  // testbed_mu held
  void flush_removals();         // takes testbed_mu, then mu for a moment
  void flush_removals_locked();  // testbed_mu held

  // ioctl handling (worker thread)
  static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data);
  static void on_vanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data);
  void handle_ioctl(Generation& g, UMockdevIoctlClient* client);
  void submit(Generation& g, UMockdevIoctlClient* client, GRef<UMockdevIoctlData> block);
  void control(Generation& g, Urb urb);
  bool standard_request(const Setup& s, std::vector<std::uint8_t>& reply);
  bool streaming_request(const Setup& s, const std::uint8_t* data, std::vector<std::uint8_t>& reply);
  enum class Outcome { done, pending, unplug };
  Outcome vendor_request(const Setup& s, const std::uint8_t* data, std::vector<std::uint8_t>& reply, bool& stalled);
  void complete(Generation& g, Urb urb, int status, int actual);
  Generation* generation(int id);

  // Stream
  void pacer();
  void make_source();
  bool streaming() const;
  void stop_stream() {
    stream_active = false;
    out.clear();
  }
  void dispatch();
  void make_frame(std::unique_lock<std::mutex>& l, std::chrono::steady_clock::time_point due);
  void probe_answer(std::uint8_t request, std::vector<std::uint8_t>& reply) const;
  void probe_set(const std::uint8_t* data, std::size_t len, bool commit);

  Config cfg;
  std::uint8_t unit = 1;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::mutex testbed_mu;   // serialises testbed changes; never taken inside mu
  GRef<UMockdevTestbed> testbed;
  std::string root;

  // plug state
  std::list<Generation> generations;
  Generation* current = nullptr;
  unsigned next_devnum = 2;
  int next_generation = 1;
  std::deque<std::pair<std::string, std::string>> removals;  // deferred testbed removals

  // device state
  VendorModel vendor;
  std::deque<Urb> bulk;                 // pending bulk IN URBs, submit order
  std::deque<Urb> held_controls;        // control transfers never answered
  std::deque<OutFrame> out;
  struct Probe {
    std::uint16_t hint = 1;
    std::uint8_t format = 1, frame = 1;
    std::uint32_t interval = kIntervals[0];
  } probe, commit;
  bool committed = false;
  bool stream_active = false;   // from the first bulk URB after a commit until the host stops
  bool holding = false;         // no new frames: an unplug waits for the host to catch up
  bool fid = false;
  std::uint32_t next_counter = 1;
  bool photo_requested = false;
  bool laser_due = false;
  std::optional<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> pair;  // prepared still pair
  std::chrono::steady_clock::time_point stream_start;

  // faults
  std::set<Command> stalled, silent, unplug_on;
  std::map<Command, std::size_t> shorts;
  std::optional<Corruption> corruption;
  bool odd_next = false, unplug_in_still = false, unplug_mid = false, unplug_next_tick = false;
  std::chrono::milliseconds slow{0};
  std::optional<std::uint32_t> unplug_after;
  std::optional<unsigned> unplug_laser_reads;

  // record
  Record rec;
  std::deque<SentFrame> ring;
  std::size_t ring_size = 8;
  std::function<void(const SentFrame&)> frame_cb;

  std::shared_ptr<Link> link = std::make_shared<Link>();
  std::unique_ptr<FrameSource> source;     // used by the pacing thread only
  std::vector<std::uint8_t> odd_jpeg;
  bool stop = false;
  std::thread pacing;
};

Scanner::Impl::Impl(Config c)
    : cfg(std::move(c)),
      unit(extension_unit_for(cfg.vid, cfg.pid)),
      vendor(cfg, cfg.laser_file ? *cfg.laser_file : default_laser_file(cfg.laser_size)) {
  if (vendor.laser_file().size() > 65535) throw std::runtime_error("the laser file holds at most 65535 bytes");
  // Beyond this the frame buffer size of the descriptors would overflow, and
  // drawing the page would take gigabytes.
  constexpr int kMaxStillSide = 8192;
  if (cfg.still_width <= 0 || cfg.still_height <= 0 || cfg.still_width > kMaxStillSide ||
      cfg.still_height > kMaxStillSide)
    throw std::runtime_error("invalid still size (each side 1 to 8192)");
  if (cfg.still_width == kPreviewWidth) throw std::runtime_error("the still width must differ from 1536");
  if (cfg.firmware.size() > 61) throw std::runtime_error("the firmware version text holds at most 61 characters");
  if (cfg.fps < 0 || cfg.fps > 1000) throw std::runtime_error("invalid frame rate");
  if (!under_preload())
    throw std::runtime_error("the virtual scanner needs umockdev's preload library (run under umockdev-wrapper)");
  if (!cfg.page.empty()) render_page(64, 48, cfg.page);  // a page that cannot be read fails here
  testbed = GRef<UMockdevTestbed>(umockdev_testbed_new());
  gchar* r = umockdev_testbed_get_root_dir(testbed.get());
  root = r;
  g_free(r);
  link->impl = this;
  pacing = std::thread([this] { pacer(); });
}

Scanner::Impl::~Impl() {
  unplug();
  {
    std::lock_guard l(mu);
    stop = true;
    cv.notify_all();
  }
  pacing.join();
  {
    std::lock_guard k(link->m);
    link->impl = nullptr;
  }
  std::lock_guard t(testbed_mu);
  std::lock_guard l(mu);
  bulk.clear();
  held_controls.clear();
  for (Generation& g : generations) {
    if (!g.gone) continue;
    g.completed.clear();
  }
  testbed = GRef<UMockdevTestbed>();  // removes the testbed directory
  generations.clear();
}

Generation* Scanner::Impl::generation(int id) {
  for (Generation& g : generations)
    if (g.id == id) return &g;
  return nullptr;
}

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

gboolean Scanner::Impl::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  auto* sig = static_cast<SignalData*>(data);
  std::lock_guard k(sig->link->m);
  if (!sig->link->impl) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  Impl& self = *sig->link->impl;
  std::lock_guard l(self.mu);
  Generation* g = self.generation(sig->generation);
  if (!g) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  self.handle_ioctl(*g, client);
  g->update_fifo();
  return TRUE;
}

void Scanner::Impl::on_vanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  auto* sig = static_cast<SignalData*>(data);
  std::lock_guard k(sig->link->m);
  if (!sig->link->impl) return;
  Impl& self = *sig->link->impl;
  std::lock_guard l(self.mu);
  Generation* g = self.generation(sig->generation);
  if (!g) return;
  g->completed.erase(client);
  auto drop = [client](std::deque<Urb>& q) {
    q.erase(std::remove_if(q.begin(), q.end(), [client](const Urb& u) { return u.client == client; }), q.end());
  };
  if (g == self.current) {
    const bool had_bulk = !self.bulk.empty();
    drop(self.bulk);
    drop(self.held_controls);
    if (had_bulk && self.bulk.empty()) self.stop_stream();
  }
  g->update_fifo();
}

void Scanner::Impl::complete(Generation& g, Urb urb, int status, int actual) {
  urb.finish(status, actual);
  auto it = g.completed.find(urb.client);
  if (it == g.completed.end()) return;  // the client has gone
  it->second.push_back(std::move(urb));
}

void Scanner::Impl::handle_ioctl(Generation& g, UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const std::size_t size = _IOC_SIZE(request);
  g.completed.try_emplace(client);
  auto done = [client](long res, int err) { umockdev_ioctl_client_complete(client, res, err); };
  auto resolve = [&]() -> GRef<UMockdevIoctlData> {
    GError* e = nullptr;
    GRef<UMockdevIoctlData> d(umockdev_ioctl_data_resolve(arg, 0, size, &e));
    if (e) g_error_free(e);
    return d;
  };

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      auto d = resolve();
      if (!d) return done(-1, EFAULT);
      const std::uint32_t caps = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION |
                                 USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                                 USBDEVFS_CAP_ZERO_PACKET;
      std::memcpy(d->data, &caps, sizeof caps);
      return done(0, 0);
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      return done(-1, g.gone ? ENODEV : ENODATA);
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
      return done(g.gone ? -1 : 0, g.gone ? ENODEV : 0);
    case USBDEVFS_SUBMITURB: {
      auto d = resolve();
      if (!d) return done(-1, EFAULT);
      return submit(g, client, std::move(d));
    }
    case USBDEVFS_DISCARDURB: {
      unsigned long addr = 0;
      std::memcpy(&addr, arg->data, sizeof addr);
      for (std::deque<Urb>* q : {&bulk, &held_controls}) {
        if (&g != current) break;
        auto it = std::find_if(q->begin(), q->end(), [&](const Urb& u) {
          return u.client == client && u.block->client_addr == addr;
        });
        if (it != q->end()) {
          Urb u = std::move(*it);
          q->erase(it);
          complete(g, std::move(u), -ENOENT, 0);
          if (q == &bulk && bulk.empty()) stop_stream();
          return done(0, 0);
        }
      }
      return done(-1, EINVAL);
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      std::deque<Urb>& q = g.completed[client];
      if (q.empty()) return done(-1, g.gone ? ENODEV : EAGAIN);
      auto d = resolve();
      if (!d) return done(-1, EFAULT);
      Urb u = std::move(q.front());
      q.pop_front();
      umockdev_ioctl_data_set_ptr(d.get(), 0, u.block.get());
      return done(0, 0);
    }
    default:
      return done(-1, g.gone ? ENODEV : ENOTTY);
  }
}

void Scanner::Impl::submit(Generation& g, UMockdevIoctlClient* client, GRef<UMockdevIoctlData> block) {
  Urb u;
  u.client = client;
  u.block = std::move(block);
  const usbdevfs_urb* v = u.view();
  if (v->buffer_length > 0) {
    GError* e = nullptr;
    u.buffer = GRef<UMockdevIoctlData>(
        umockdev_ioctl_data_resolve(u.block.get(), offsetof(usbdevfs_urb, buffer), v->buffer_length, &e));
    if (e) g_error_free(e);
    if (!u.buffer) return umockdev_ioctl_client_complete(client, -1, EFAULT);
  }
  if (g.gone || &g != current) return umockdev_ioctl_client_complete(client, -1, ENODEV);
  if (v->type == USBDEVFS_URB_TYPE_CONTROL && u.length() >= 8) {
    umockdev_ioctl_client_complete(client, 0, 0);
    return control(g, std::move(u));
  }
  if (v->type == USBDEVFS_URB_TYPE_BULK && v->endpoint == kBulkEndpoint) {
    umockdev_ioctl_client_complete(client, 0, 0);
    if (committed && !stream_active) {
      stream_active = true;
      cv.notify_all();
    }
    bulk.push_back(std::move(u));
    dispatch();
    return;
  }
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

void Scanner::Impl::control(Generation& g, Urb urb) {
  const Setup s = parse_setup(urb.bytes());
  const bool in = s.type & 0x80;
  const std::uint8_t* data = urb.bytes() + 8;
  const std::size_t room = static_cast<std::size_t>(urb.length() - 8);
  std::vector<std::uint8_t> reply;
  bool ok = false;
  if ((s.type & 0x60) == 0x00) {
    ok = standard_request(s, reply);
  } else if ((s.type & 0x7F) == 0x21 && (s.index & 0xFF) == kStreamingInterface) {
    ok = streaming_request(s, data, reply);
  } else if ((s.type & 0x7F) == 0x21 && (s.index & 0xFF) == kControlInterface) {
    bool stalled = false;
    const Outcome o = vendor_request(s, data, reply, stalled);
    if (o == Outcome::pending) {
      held_controls.push_back(std::move(urb));
      return;
    }
    if (o == Outcome::unplug) {
      held_controls.push_back(std::move(urb));
      unplug_locked();
      return;
    }
    ok = !stalled;
  }
  if (!ok) return complete(g, std::move(urb), -EPIPE, 0);
  std::size_t n = 0;
  if (in) {
    n = std::min({reply.size(), room, static_cast<std::size_t>(s.length)});
    if (n > 0) std::memcpy(urb.bytes() + 8, reply.data(), n);
  } else {
    n = std::min(room, static_cast<std::size_t>(s.length));
  }
  complete(g, std::move(urb), 0, static_cast<int>(n));
}

bool Scanner::Impl::standard_request(const Setup& s, std::vector<std::uint8_t>& reply) {
  DeviceIdentity id{cfg.vid, cfg.pid, unit, cfg.still_width, cfg.still_height};
  if (s.type == 0x80 && s.request == 0x06) {  // GET_DESCRIPTOR
    switch (s.value >> 8) {
      case 1: reply = device_descriptor(id); return true;
      case 2: reply = config_descriptor(id); return true;
      case 3: reply = string_descriptor(s.value & 0xFF, {cfg.manufacturer, cfg.product, cfg.serial}); return !reply.empty();
      default: return false;
    }
  }
  if ((s.type & 0x80) && s.request == 0x00) {  // GET_STATUS
    reply = {0, 0};
    return true;
  }
  if (s.type == 0x80 && s.request == 0x08) {  // GET_CONFIGURATION
    reply = {1};
    return true;
  }
  return false;
}

void Scanner::Impl::probe_answer(std::uint8_t request, std::vector<std::uint8_t>& reply) const {
  Probe p = probe;
  switch (request) {
    case 0x82: p = Probe{}; p.interval = kIntervals[0]; break;                     // GET_MIN
    case 0x83: p = Probe{}; p.interval = kIntervals[std::size(kIntervals) - 1]; break;  // GET_MAX
    case 0x87: p = Probe{}; break;                                                  // GET_DEF
    default: break;                                                                 // GET_CUR
  }
  reply.assign(kProbeSize, 0);
  auto w16 = [&](std::size_t at, unsigned v) { reply[at] = v & 0xFF; reply[at + 1] = (v >> 8) & 0xFF; };
  auto w32 = [&](std::size_t at, std::uint32_t v) { w16(at, v & 0xFFFF); w16(at + 2, v >> 16); };
  w16(0, p.hint);
  reply[2] = p.format;
  reply[3] = p.frame;
  w32(4, p.interval);
  w16(12, 5000);  // wCompQuality
  const bool still = p.frame == 2;
  w32(18, max_frame_bytes(still ? cfg.still_width : kPreviewWidth, still ? cfg.still_height : kPreviewHeight));
  w32(22, kPayloadSize);
  w32(26, kClockFrequency);
  reply[30] = 0x03;  // FID and EOF
  reply[31] = 1;
  reply[32] = 1;
  reply[33] = 1;
}

void Scanner::Impl::probe_set(const std::uint8_t* d, std::size_t len, bool is_commit) {
  Probe p = probe;
  if (len >= 8) {
    p.hint = static_cast<std::uint16_t>(d[0] | (d[1] << 8));
    p.format = 1;
    p.frame = (d[3] == 2) ? 2 : 1;
    const std::uint32_t want = d[4] | (d[5] << 8) | (d[6] << 16) | (static_cast<std::uint32_t>(d[7]) << 24);
    p.interval = kIntervals[std::size(kIntervals) - 1];
    for (std::uint32_t iv : kIntervals)
      if (iv >= want) { p.interval = iv; break; }
  }
  probe = p;
  if (is_commit) {
    commit = p;
    committed = true;
    stop_stream();
  }
}

bool Scanner::Impl::streaming_request(const Setup& s, const std::uint8_t* data, std::vector<std::uint8_t>& reply) {
  const std::uint8_t selector = s.value >> 8;
  if (selector != 1 && selector != 2) return false;  // probe, commit
  if (s.request == SET_CUR && !(s.type & 0x80)) {
    if (s.length != 26 && s.length != kProbeSize) return false;
    if (data[2] != 1) return false;  // the one format
    probe_set(data, s.length, selector == 2);
    return true;
  }
  if (!(s.type & 0x80)) return false;
  if (s.request == GET_CUR || s.request == 0x82 || s.request == 0x83 || s.request == 0x87) {
    probe_answer(selector == 2 && s.request == GET_CUR ? GET_CUR : s.request, reply);
    if (s.length < 26) return false;
    return true;
  }
  return false;
}

Scanner::Impl::Outcome Scanner::Impl::vendor_request(const Setup& s, const std::uint8_t* data,
                                                     std::vector<std::uint8_t>& reply, bool& stalled) {
  VendorRequest r;
  r.unit = s.index >> 8;
  r.selector = s.value >> 8;
  r.request = s.request;
  r.read = s.type & 0x80;
  r.length = s.length;
  if (!r.read) r.payload.assign(data, data + s.length);
  stalled = true;
  if (r.unit != unit || (s.value & 0xFF) != 0) {
    r.outcome = "stall";
    rec.requests.push_back(std::move(r));
    return Outcome::done;
  }
  r.command = command_for(r.selector, r.read);
  if (!r.command) {
    r.outcome = "stall";
    rec.requests.push_back(std::move(r));
    return Outcome::done;
  }
  const Command c = *r.command;
  ++rec.counts[command_name(c)];
  const bool laser_read = c == Command::laser_r_order && vendor.laser_data_mode();
  if (unplug_on.count(c) ||
      (laser_read && unplug_laser_reads && vendor.laser_data_reads() >= *unplug_laser_reads)) {
    unplug_on.erase(c);
    if (laser_read) unplug_laser_reads.reset();
    r.outcome = "unplugged";
    rec.requests.push_back(std::move(r));
    return Outcome::unplug;
  }
  if (silent.count(c)) {
    r.outcome = "pending";
    rec.requests.push_back(std::move(r));
    return Outcome::pending;
  }
  if (this->stalled.count(c)) {
    r.outcome = "stall";
    rec.requests.push_back(std::move(r));
    return Outcome::done;
  }
  VendorModel::Reply v = vendor.handle(c, s.request, r.read, s.length, {data, r.read ? 0u : s.length});
  if (v.stall) {
    r.outcome = "stall";
    rec.requests.push_back(std::move(r));
    return Outcome::done;
  }
  stalled = false;
  r.outcome = "ok";
  if (r.read) {
    auto sh = shorts.find(c);
    if (sh != shorts.end() && sh->second < v.data.size()) {
      v.data.resize(sh->second);
      r.outcome = "short";
    }
    r.payload = v.data;
    reply = std::move(v.data);
  }
  if (v.take_photo) photo_requested = true;
  if (v.confirmation) {
    rec.confirmations.push_back(Confirmation{*v.confirmation});
  }
  rec.requests.push_back(std::move(r));
  return Outcome::done;
}

// ---- stream -------------------------------------------------------------

bool Scanner::Impl::streaming() const { return current && stream_active; }

void Scanner::Impl::dispatch() {
  if (!current) return;
  Generation& g = *current;
  while (!bulk.empty() && !out.empty()) {
    OutFrame& f = out.front();
    Urb u = std::move(bulk.front());
    bulk.pop_front();
    const std::size_t room = static_cast<std::size_t>(std::max(u.length(), 0));
    if (room < kHeaderSize) {
      complete(g, std::move(u), 0, 0);
      continue;
    }
    const std::size_t n = std::min(room - kHeaderSize, f.jpeg.size() - f.offset);
    const bool eof = f.offset + n == f.jpeg.size();
    std::uint8_t* p = u.bytes();
    const auto now_us = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - stream_start).count());
    const std::uint32_t scr = now_us * (kClockFrequency / 1000000);
    p[0] = kHeaderSize;
    p[1] = static_cast<std::uint8_t>(0x80 | 0x08 | 0x04 | (eof ? 0x02 : 0) | (f.fid ? 1 : 0));
    std::memcpy(p + 2, &f.pts, 4);
    std::memcpy(p + 6, &scr, 4);
    const std::uint16_t sof = static_cast<std::uint16_t>((now_us / 125) & 0x7FF);
    std::memcpy(p + 10, &sof, 2);
    if (n > 0) std::memcpy(p + kHeaderSize, f.jpeg.data() + f.offset, n);
    f.offset += n;
    complete(g, std::move(u), 0, static_cast<int>(kHeaderSize + n));
    const bool first_part = !f.started;
    f.started = true;
    if (eof) out.pop_front();
    if (unplug_mid && first_part && !eof) {
      unplug_mid = false;
      unplug_locked();
      return;
    }
  }
  g.update_fifo();
  if (out.empty()) cv.notify_all();
}

void Scanner::Impl::make_frame(std::unique_lock<std::mutex>& l, std::chrono::steady_clock::time_point due) {
  if (unplug_next_tick) {
    unplug_next_tick = false;
    quiesce(l);
    unplug_locked();
    return;
  }
  FrameKind kind = FrameKind::preview;
  if (laser_due) {
    kind = FrameKind::laser;
    laser_due = false;
    if (unplug_in_still) {
      unplug_in_still = false;
      quiesce(l);
      unplug_locked();
      return;
    }
  } else if (photo_requested) {
    kind = FrameKind::original;
    photo_requested = false;
    laser_due = true;
  } else if (corruption) {
    kind = FrameKind::corrupt;
  } else if (odd_next) {
    kind = FrameKind::odd;
    odd_next = false;
  }
  const std::uint32_t counter = next_counter++;
  const Corruption how = corruption.value_or(Corruption::truncated);
  if (kind == FrameKind::corrupt) corruption.reset();
  const int generation = current->id;

  l.unlock();
  if (!source) make_source();
  std::vector<std::uint8_t> jpeg;
  std::optional<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> new_pair;
  switch (kind) {
    case FrameKind::preview: jpeg = source->preview(counter); break;
    case FrameKind::odd: jpeg = with_counter(odd_jpeg, counter); break;
    case FrameKind::original:
      new_pair.emplace();
      new_pair->first = source->original(counter);  // the source reuses its buffers: copy each
      new_pair->second = source->laser(counter + 1);
      jpeg = new_pair->first;
      break;
    case FrameKind::laser: break;
    case FrameKind::corrupt:
      jpeg = source->preview(counter);
      if (how == Corruption::truncated) {
        jpeg.resize(jpeg.size() / 2);
      } else if (how == Corruption::garbage) {
        std::mt19937 rng(counter);
        for (auto& b : jpeg) b = static_cast<std::uint8_t>(rng());
      } else {
        jpeg.clear();
      }
      break;
  }
  l.lock();
  if (!current || current->id != generation) return;
  if (kind == FrameKind::laser) {
    if (!pair) return;
    jpeg = pair->second;
  }
  if (new_pair) {
    vendor.set_pending_sizes(static_cast<std::int32_t>(new_pair->first.size()),
                             static_cast<std::int32_t>(new_pair->second.size()));
    pair = std::move(new_pair);
  }

  OutFrame f;
  f.counter = counter;
  fid = !fid;
  f.fid = fid;
  f.pts = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(due - stream_start).count() * (kClockFrequency / 1000000));
  f.jpeg = jpeg;
  out.push_back(std::move(f));

  SentFrame sent;
  sent.counter = counter;
  static const char* const names[] = {"preview", "original", "laser", "corrupt", "odd-width"};
  sent.kind = names[static_cast<int>(kind)];
  sent.jpeg = std::move(jpeg);
  sent.due = due;
  ++rec.frames_sent;
  if (kind == FrameKind::original) ++rec.stills_sent;
  dispatch();
  cv.notify_all();

  std::function<void(const SentFrame&)> cb = frame_cb;
  if (unplug_after) {
    if (*unplug_after <= 1) {  // at the next tick, once the host has taken this frame
      unplug_after.reset();
      unplug_next_tick = true;
    } else {
      --*unplug_after;
    }
  }
  if (cb) {
    l.unlock();
    cb(sent);
    l.lock();
  }
  ring.push_back(std::move(sent));
  while (ring.size() > ring_size) ring.pop_front();
}

// The pictures are made when first needed: a scanner that never streams
// does not pay for them.
void Scanner::Impl::make_source() {
  source = std::make_unique<FrameSource>(cfg.page, kPreviewWidth, kPreviewHeight, cfg.still_width, cfg.still_height);
  const bool taken = cfg.still_width == kOddWidth;
  odd_jpeg = encode_jpeg(render_page(taken ? kOtherOddWidth : kOddWidth, taken ? kOtherOddHeight : kOddHeight, cfg.page), 75);
}

void Scanner::Impl::pacer() {
  using clock = std::chrono::steady_clock;
  std::unique_lock l(mu);
  bool was_streaming = false;
  clock::time_point due{};
  while (!stop) {
    if (!removals.empty()) {
      l.unlock();
      flush_removals();
      l.lock();
      continue;
    }
    if (!source && committed) {  // prepared once a stream is negotiated, off the lock
      l.unlock();
      make_source();
      l.lock();
      continue;
    }
    const bool now_streaming = streaming();
    if (!now_streaming) {
      was_streaming = false;
      cv.wait_for(l, std::chrono::milliseconds(50));
      continue;
    }
    const auto interval = std::chrono::nanoseconds(
        cfg.fps > 0 ? 1000000000LL / cfg.fps : static_cast<long long>(commit.interval) * 100);
    if (!was_streaming) {
      was_streaming = true;
      stream_start = clock::now();
      due = stream_start;
    }
    if (cfg.unpaced) {
      if (!out.empty() || holding) {
        cv.wait_for(l, std::chrono::milliseconds(20));
        continue;
      }
      make_frame(l, clock::now());
      continue;
    }
    const auto now = clock::now();
    if (now < due) {
      cv.wait_until(l, due);
      continue;
    }
    if (out.size() < 8 && !holding) make_frame(l, due);  // a host that takes nothing misses frames
    due += interval + slow;
    if (due + interval < now) due = now + interval;  // fell far behind: restart the cadence
  }
}

// ---- public interface -----------------------------------------------------

Scanner::Scanner(Config cfg) : impl_(std::make_unique<Impl>(std::move(cfg))) {}
Scanner::~Scanner() = default;

void Scanner::plug() { impl_->plug(); }
void Scanner::unplug() { impl_->unplug(); }
void Scanner::replug() {
  impl_->unplug();
  impl_->plug();
}
bool Scanner::plugged() const {
  std::lock_guard l(impl_->mu);
  return impl_->current != nullptr;
}
void Scanner::press_button() {
  std::lock_guard l(impl_->mu);
  ++impl_->rec.button_presses;
  if (impl_->current && impl_->vendor.hardware_trigger()) impl_->photo_requested = true;
}
Faults& Scanner::faults() { return *impl_; }
Record Scanner::record() const {
  std::lock_guard l(impl_->mu);
  return impl_->rec;
}
void Scanner::clear_record() {
  std::lock_guard l(impl_->mu);
  impl_->rec = Record{};
}
std::vector<SentFrame> Scanner::last_frames() const {
  std::lock_guard l(impl_->mu);
  return {impl_->ring.begin(), impl_->ring.end()};
}
void Scanner::keep_frames(std::size_t n) {
  std::lock_guard l(impl_->mu);
  impl_->ring_size = n;
  while (impl_->ring.size() > n) impl_->ring.pop_front();
}
void Scanner::on_frame(std::function<void(const SentFrame&)> cb) {
  std::lock_guard l(impl_->mu);
  impl_->frame_cb = std::move(cb);
}
bool Scanner::wait_frames(std::uint64_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock l(impl_->mu);
  return impl_->cv.wait_for(l, timeout, [&] { return impl_->rec.frames_sent >= n; });
}
const Config& Scanner::config() const { return impl_->cfg; }
std::uint8_t Scanner::unit_id() const { return impl_->unit; }
std::string Scanner::testbed_dir() const { return impl_->root; }
std::string Scanner::device_node() const {
  std::lock_guard l(impl_->mu);
  return impl_->current ? impl_->current->devnode : std::string();
}

}  // namespace scansim
