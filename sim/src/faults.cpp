// The faults a test switches on and off: each one a flag the request
// handlers and the pacing thread look at.

#include "scanner_impl.h"

#include <stdexcept>

namespace scansim {

// Like the other switches here, it changes the shared state under mu, as other threads look at it.
void Scanner::Impl::stall(Command c, bool on) { std::lock_guard l(mu); set_flag(stalled, c, on); }
void Scanner::Impl::short_reply(Command c, std::optional<std::size_t> bytes) {
  std::lock_guard l(mu);
  // A limit of 0 bytes is a fault of its own; only an absent value removes the entry.
  if (bytes) shorts[c] = *bytes; else shorts.erase(c);
}
void Scanner::Impl::never_answer(Command c, bool on) { std::lock_guard l(mu); set_flag(silent, c, on); }
void Scanner::Impl::corrupt_next_frame(Corruption how) { std::lock_guard l(mu); corruption = how; }
void Scanner::Impl::odd_width_next_frame() { std::lock_guard l(mu); odd_next = true; }
// Also wakes the waiters on cv, so that a wait in progress can take the new delay into account.
void Scanner::Impl::slow_frames(std::chrono::milliseconds extra) { std::lock_guard l(mu); slow = extra; cv.notify_all(); }
void Scanner::Impl::unplug_after_frames(std::uint32_t n) { std::lock_guard l(mu); unplug_after = n; }
void Scanner::Impl::unplug_during_still() { std::lock_guard l(mu); unplug_in_still = true; }
void Scanner::Impl::unplug_during_laser(unsigned reads) { std::lock_guard l(mu); unplug_laser_reads = reads; }
void Scanner::Impl::unplug_during_control(Command c) { std::lock_guard l(mu); unplug_on.insert(c); }
void Scanner::Impl::unplug_mid_frame() { std::lock_guard l(mu); unplug_mid = true; }
// Resets the switches in one locked step. The laser file is not a switch and stays as it was set.
void Scanner::Impl::clear() {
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

void Scanner::Impl::disarm(Armed what) {
  std::lock_guard l(mu);
  switch (what) {
    case Armed::corrupt_frame: corruption.reset(); break;
    case Armed::odd_width_frame: odd_next = false; break;
    // The flag goes along with the count, as in clear(); otherwise an unplug could remain pending.
    case Armed::unplug_after_frames: unplug_after.reset(); unplug_next_tick = false; break;
    case Armed::unplug_during_still: unplug_in_still = false; break;
    case Armed::unplug_during_laser: unplug_laser_reads.reset(); break;
    case Armed::unplug_mid_frame: unplug_mid = false; break;
  }
}
void Scanner::Impl::cancel_unplug_during_control(Command c) { std::lock_guard l(mu); unplug_on.erase(c); }
void Scanner::Impl::laser_file(std::vector<std::uint8_t> bytes) {
  // Checked before the lock and the change, so a refused file leaves the old one in place. 65535
  // bytes pass, 65536 throw.
  if (bytes.size() > 65535) throw std::invalid_argument("the laser file holds at most 65535 bytes");
  std::lock_guard l(mu);
  vendor.set_laser_file(std::move(bytes));
}
void Scanner::Impl::laser_size(std::size_t n) {
  // Tested here as well, before a file of that size is built. Locking is left to laser_file.
  if (n > 65535) throw std::invalid_argument("the laser file holds at most 65535 bytes");
  laser_file(default_laser_file(n));
}

// The caller must hold mu. Switching on twice counts once, so a single off undoes it.
void Scanner::Impl::set_flag(std::set<Command>& s, Command c, bool on) {
  if (on) s.insert(c); else s.erase(c);
}

}  // namespace scansim
