// The emulated device: construction, teardown and the public interface.
// The device itself is made of the units listed in scanner_impl.h.

#include "scanner_impl.h"

#include <link.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace scansim {

// Checks the configuration, builds the device state and its testbed, and starts the pacing thread;
// teardown undoes this in a fixed order. The public methods are thin: those that touch changing
// state take Impl::mu and hand out copies, while the pacing thread does the streaming and wakes
// waiters through the shared condition variable.
const char* transfer_name(Transfer t) { return t == Transfer::iso ? "iso" : "bulk"; }

std::optional<Transfer> transfer_from_name(const std::string& name) {
  if (name == "bulk") return Transfer::bulk;
  if (name == "iso") return Transfer::iso;
  return std::nullopt;
}

// Loaded, not only named in LD_PRELOAD: the loader skips a preload library
// it cannot find with a warning and runs the program all the same.
bool under_preload() {
  const auto loaded = [](dl_phdr_info* info, std::size_t, void*) -> int {
    const char* name = info->dlpi_name;
    if (!name) return 0;
    const char* base = std::strrchr(name, '/');
    // Only the file name's first 19 characters count, so "/usr/lib/libumockdev-preload.so.0"
    // matches whatever its directory or suffix. A nonzero return ends the walk and becomes the
    // result of dl_iterate_phdr.
    return std::strncmp(base ? base + 1 : name, "libumockdev-preload", 19) == 0;
  };
  return dl_iterate_phdr(loaded, nullptr) != 0;
}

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
  // 0 is allowed: the pacer then uses the interval the host committed. 25 gives 40,000,000 ns per
  // frame.
  if (cfg.fps < 0 || cfg.fps > 1000) throw std::runtime_error("invalid frame rate");
  if (!under_preload())
    throw std::runtime_error("the virtual scanner needs umockdev's preload library (run under umockdev-wrapper)");
  // A document takes precedence over a single page, and turning starts at its first page.
  if (!cfg.document.empty()) cfg.page.clear();
  page_now = cfg.document.empty() ? cfg.page : cfg.document.front();
  // The small pictures are thrown away; drawing them makes a bad page throw to the caller here
  // instead of on the pacing thread.
  for (const auto& p : cfg.document) render_page(64, 48, p);
  if (!cfg.page.empty()) render_page(64, 48, cfg.page);  // a page that cannot be read fails here
  if (!cfg.descriptors.empty()) {
    set = read_descriptor_set(cfg.descriptors);
  } else {
    Transfer t = Transfer::bulk;
    if (cfg.transfer) {
      // The configuration wins over the environment; an unset or empty variable leaves bulk.
      t = *cfg.transfer;
    } else if (const char* env = std::getenv("SCANSIM_TRANSFER"); env && *env) {
      const std::optional<Transfer> named = transfer_from_name(env);
      if (!named) throw std::runtime_error(std::string("SCANSIM_TRANSFER must be bulk or iso, not '") + env + "'");
      t = *named;
    }
    set = read_descriptor_set(config_descriptor(DeviceIdentity{cfg.vid, cfg.pid, unit, cfg.still_width, cfg.still_height},
                                                t == Transfer::iso));
  }
  commit.interface_number = set.streaming.front().interface_number;
  testbed = GRef<UMockdevTestbed>(umockdev_testbed_new());
  gchar* r = umockdev_testbed_get_root_dir(testbed.get());
  root = r;
  g_free(r);
  link->impl = this;
  // Started last: the thread finds all state set up, and a throw above leaves no running thread
  // behind.
  pacing = std::thread([this] { pacer(); });
}

Scanner::Impl::~Impl() {
  unplug();
  {
    std::lock_guard l(mu);
    // Set under mu, which the pacer holds while it tests the flag, so the wake-up cannot fall
    // between its test and its wait.
    stop = true;
    cv.notify_all();
  }
  // Joined without holding mu, since the pacer must take it again to leave its loop.
  pacing.join();
  {
    std::lock_guard k(link->m);
    // Handlers hold their own shared_ptr to the link, so it can outlive this object and show them
    // a null impl.
    link->impl = nullptr;
  }
  // testbed_mu comes before mu, as everywhere; the reverse order could deadlock.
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
// A press is counted even when unplugged, but asks for a photo only when plugged in with the
// hardware trigger on. The request is a flag, so two presses before the next frame give one still.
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
  // frames_sent restarts at 0 too, so wait_frames counts from here; the kept frames and the frame
  // counter stay.
  impl_->rec = Record{};
}
std::vector<SentFrame> Scanner::last_frames() const {
  std::lock_guard l(impl_->mu);
  return {impl_->ring.begin(), impl_->ring.end()};
}
void Scanner::keep_frames(std::size_t n) {
  std::lock_guard l(impl_->mu);
  // make_frame trims to the same limit after each push; 0 keeps none.
  impl_->ring_size = n;
  while (impl_->ring.size() > n) impl_->ring.pop_front();
}
void Scanner::on_frame(std::function<void(const SentFrame&)> cb) {
  std::function<void(const SentFrame&)> old;
  std::unique_lock l(impl_->mu);
  // Swapped before the wait, so no new call of the old observer can begin. An empty `cb` removes
  // the observer.
  old = std::exchange(impl_->frame_cb, std::move(cb));
  // The observer replaced may be running on the pacing thread: wait until it
  // is out, unless it is the caller itself (an observer replacing itself).
  impl_->cv.wait(l, [&] {
    return !impl_->frame_cb_caller || *impl_->frame_cb_caller == std::this_thread::get_id();
  });
  l.unlock();
  // `old` goes here, outside the lock.
}
// Returns true at once if `n` frames have already been sent, and false if the timeout passes
// first.
bool Scanner::wait_frames(std::uint64_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock l(impl_->mu);
  return impl_->cv.wait_for(l, timeout, [&] { return impl_->rec.frames_sent >= n; });
}
const Config& Scanner::config() const { return impl_->cfg; }
std::uint8_t Scanner::unit_id() const { return impl_->unit; }
std::string Scanner::testbed_dir() const { return impl_->root; }
const std::vector<std::uint8_t>& Scanner::config_descriptors() const { return impl_->set.bytes; }
Transfer Scanner::transfer() const {
  std::lock_guard l(impl_->mu);
  const StreamingDesc* s = impl_->set.streaming_interface(impl_->commit.interface_number);
  // Falls back to the first streaming interface if the committed number is not in the set.
  if (!s) s = &impl_->set.streaming.front();
  return impl_->set.isochronous(*s) ? Transfer::iso : Transfer::bulk;
}
std::string Scanner::device_node() const {
  std::lock_guard l(impl_->mu);
  return impl_->current ? impl_->current->devnode : std::string();
}

}  // namespace scansim
