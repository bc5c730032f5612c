// The emulated device's internals, shared by the units that make it up:
// usbfs ioctls and URBs (usbfs.cpp), standard requests (standard_requests.cpp),
// UVC class and extension-unit requests (uvc_requests.cpp), frame pacing and
// streaming (streaming.cpp), testbed plug and unplug (testbed.cpp), faults
// (faults.cpp), the record (record.cpp), construction and the public
// interface (scanner.cpp).
//
// Threads: umockdev's worker thread runs every ioctl handler; the pacing
// thread makes frames and runs deferred testbed work; the caller's threads
// use the public interface. All device state is guarded by Impl::mu.
//
// The device node is a FIFO of one page that the emulator also holds open.
// libusb polls the node for POLLOUT to learn that a URB can be reaped: the
// FIFO is kept full while no client has a completed URB and drained as soon
// as one has, so the host's event thread sleeps instead of spinning.
#pragma once

#include <scansim/scanner.h>
#include <scansim/media.h>

#include "descriptor_set.h"
#include "descriptors.h"
#include "gobject_ref.h"
#include "vendor.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace scansim {

using namespace detail;

namespace detail {

inline constexpr std::uint32_t kPayloadSize = 128 * 1024;  // dwMaxPayloadTransferSize
inline constexpr std::size_t kHeaderSize = 12;
// The odd-width frame: neither the preview width nor the still width.
inline constexpr int kOddWidth = 1024, kOddHeight = 768, kOtherOddWidth = 1280, kOtherOddHeight = 960;
inline constexpr std::size_t kProbeSize = 34;

/// Lower-case hex digits of `v`.
std::string hex(const std::vector<std::uint8_t>& v);

struct Setup {
  std::uint8_t type, request;
  std::uint16_t value, index, length;
};

inline Setup parse_setup(const std::uint8_t* b) {
  return Setup{b[0], b[1], static_cast<std::uint16_t>(b[2] | (b[3] << 8)),
               static_cast<std::uint16_t>(b[4] | (b[5] << 8)), static_cast<std::uint16_t>(b[6] | (b[7] << 8))};
}

}  // namespace detail

// One URB submitted by a client, with its argument block and data buffer
// resolved into this process (umockdev writes them back on reap).
struct Urb {
  UMockdevIoctlClient* client = nullptr;
  GRef<UMockdevIoctlData> block;
  GRef<UMockdevIoctlData> buffer;

  // An isochronous URB's block holds its packet descriptors after the URB.
  usbdevfs_urb* view() const { return reinterpret_cast<usbdevfs_urb*>(block->data); }
  bool isochronous() const { return view()->type == USBDEVFS_URB_TYPE_ISO; }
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

  ~Generation();

  bool has_completed() const;
  void update_fifo();
};

// A frame on its way out over the streaming endpoint.
struct OutFrame {
  std::vector<std::uint8_t> jpeg;
  std::size_t offset = 0;
  bool fid = false;
  std::uint32_t pts = 0;
  bool started = false;
  std::uint32_t counter = 0;
};

enum class FrameKind { preview, original, laser, corrupt, odd };

// What the frames of a committed stream look like.
struct StreamShape {
  FormatKind kind = FormatKind::mjpeg;
  bool yuy2 = false;
  int width = 0, height = 0;
  std::uint32_t raw_bytes = 0;  // an uncompressed frame's size
  bool operator==(const StreamShape&) const = default;
};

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

  // Faults (faults.cpp)
  void stall(Command c, bool on) override;
  void short_reply(Command c, std::optional<std::size_t> bytes) override;
  void never_answer(Command c, bool on) override;
  void corrupt_next_frame(Corruption how) override;
  void odd_width_next_frame() override;
  void slow_frames(std::chrono::milliseconds extra) override;
  void unplug_after_frames(std::uint32_t n) override;
  void unplug_during_still() override;
  void unplug_during_laser(unsigned reads) override;
  void unplug_during_control(Command c) override;
  void unplug_mid_frame() override;
  void oversize_stills(std::size_t bytes) override;
  void clear() override;
  void disarm(Armed what) override;
  void cancel_unplug_during_control(Command c) override;
  void laser_file(std::vector<std::uint8_t> bytes) override;
  void laser_size(std::size_t n) override;

  static void set_flag(std::set<Command>& s, Command c, bool on);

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
  void make_source(const StreamShape& shape, const std::string& page);
  bool streaming() const;
  void stop_stream() {
    stream_active = false;
    out.clear();
  }
  void dispatch();
  void make_frame(std::unique_lock<std::mutex>& l, std::chrono::steady_clock::time_point due);
  // Streaming interface controls (uvc_requests.cpp)
  struct Probe;
  Probe default_probe(const StreamingDesc& s) const;
  Probe& probe_of(const StreamingDesc& s);
  void probe_answer(const StreamingDesc& s, std::uint8_t request, std::vector<std::uint8_t>& reply);
  void probe_set(const StreamingDesc& s, const std::uint8_t* data, std::size_t len, bool commit);
  std::uint32_t payload_size(const StreamingDesc& s, const FrameDesc& f, const FormatDesc& fmt,
                             std::uint32_t interval) const;
  bool still_request(const Setup& s, const std::uint8_t* data, std::vector<std::uint8_t>& reply);

  // Alternate settings (usbfs.cpp)
  bool set_alternate(Generation& g, std::uint8_t interface_number, std::uint8_t alternate);
  std::uint8_t alternate_of(std::uint8_t interface_number) const;
  bool interrupt_endpoint(std::uint8_t address) const;  // in a current alternate setting
  int stream_endpoint_check(const usbdevfs_urb& v) const;  // 0, or the errno a kernel gives
  bool fill_bulk(Urb& u);  // whether the frame that began in it ended
  bool fill_iso(Urb& u);
  std::size_t write_payload(std::uint8_t* p, std::size_t room, std::uint32_t now_us);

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
  // Nodes whose ioctl handler is still attached (testbed_mu): a removed
  // node's handler stays until the node is plugged again, so that a host that
  // opened the node just before its removal is answered ENODEV, as by a
  // kernel, rather than finding the emulation's socket gone.
  std::set<std::string> attached_nodes;

  // device state
  VendorModel vendor;
  DescriptorSet set;                    // the configuration the device answers with
  std::map<std::uint8_t, std::uint8_t> alternates;  // interface: its alternate setting (absent: 0)
  std::deque<Urb> bulk;                 // pending streaming IN URBs (bulk or isochronous), submit order
  std::deque<Urb> held_controls;        // transfers never answered: controls, status interrupts
  std::deque<OutFrame> out;
  struct Probe {
    std::uint16_t hint = 1;
    std::uint8_t format = 1, frame = 1;
    std::uint32_t interval = kIntervals[0];
    std::uint8_t interface_number = kStreamingInterface;
  };
  std::map<std::uint8_t, Probe> probes;  // per streaming interface
  Probe commit;
  StreamShape shape;                     // of the committed stream
  struct StillProbe {
    std::uint8_t format = 1, frame = 1, compression = 1;
  };
  std::map<std::uint8_t, StillProbe> still_probes;
  bool uvc_still_trigger = false;
  bool committed = false;
  bool stream_active = false;   // from the first streaming URB after a commit until the host stops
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
  std::size_t still_bytes = 0;  // oversize_stills; 0: off
  std::chrono::milliseconds slow{0};
  std::optional<std::uint32_t> unplug_after;
  std::optional<unsigned> unplug_laser_reads;

  // record
  Record rec;
  std::deque<SentFrame> ring;
  std::size_t ring_size = 8;
  std::function<void(const SentFrame&)> frame_cb;
  // The thread inside a call of the frame observer, if any (only the pacing
  // thread calls it); on_frame waits until it is out.
  std::optional<std::thread::id> frame_cb_caller;

  std::shared_ptr<Link> link = std::make_shared<Link>();
  // page turns (page_turn.cpp), under mu
  std::string page_now;                    // the page the camera looks at
  std::size_t page_index = 0;              // its place in cfg.document
  std::deque<std::vector<std::uint8_t>> motion;  // preview frames of a turn still to send
  bool page_changed = false;               // the pictures are to be made again
  std::unique_ptr<FrameSource> source;     // used by the pacing thread only, as the next three
  StreamShape source_shape;
  std::vector<std::uint8_t> raw_frame;     // an uncompressed stream's picture
  std::vector<std::uint8_t> odd_jpeg;
  bool stop = false;
  std::thread pacing;
};

}  // namespace scansim
