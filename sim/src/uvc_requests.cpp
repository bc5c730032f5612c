// UVC class requests: probe and commit on the streaming interface, and the
// vendor commands on the extension unit (with the faults that bend them).

#include "scanner_impl.h"

#include <cstring>

namespace scansim {

// GET_MIN and GET_MAX take the first and last entry of kIntervals, so the table has to run from
// shortest to longest, which the search in probe_set() needs as well.
void Scanner::Impl::probe_answer(std::uint8_t request, std::vector<std::uint8_t>& reply) const {
  Probe p = probe;
  switch (request) {
    case 0x82: p = Probe{}; p.interval = kIntervals[0]; break;                     // GET_MIN
    case 0x83: p = Probe{}; p.interval = kIntervals[std::size(kIntervals) - 1]; break;  // GET_MAX
    case 0x87: p = Probe{}; break;                                                  // GET_DEF
    default: break;                                                                 // GET_CUR
  }
  reply.assign(kProbeSize, 0);
  // UVC fields are little-endian, and w32 writes the low half first: 0x00061A80 goes out as 80 1A
  // 06 00.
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

// Adjusts the host's proposal to what the device offers; the host learns the result from GET_CUR.
void Scanner::Impl::probe_set(const std::uint8_t* d, std::size_t len, bool is_commit) {
  Probe p = probe;
  if (len >= 8) {
    p.hint = static_cast<std::uint16_t>(d[0] | (d[1] << 8));
    p.format = 1;
    p.frame = (d[3] == 2) ? 2 : 1;
    const std::uint32_t want = d[4] | (d[5] << 8) | (d[6] << 16) | (static_cast<std::uint32_t>(d[7]) << 24);
    // Starts from the longest interval, then takes the first one not below the wish. In a table of
    // 100, 200 and 300, a wish of 150 would give 200 and a wish of 400 would stay at 300.
    p.interval = kIntervals[std::size(kIntervals) - 1];
    for (std::uint32_t iv : kIntervals)
      if (iv >= want) { p.interval = iv; break; }
  }
  probe = p;
  if (is_commit) {
    commit = p;
    committed = true;
    // submit() starts a stream only while none is active, so stopping here lets the next bulk URB
    // start one after the new commit.
    stop_stream();
  }
}

// A false result becomes a stall in control(), which then ignores whatever is in reply.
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

// Each path leaves one record in rec.requests. The unplug, silent and stall faults are tested in
// that order before the model sees the command, so a command they catch changes no state in the
// model.
Scanner::Impl::Outcome Scanner::Impl::vendor_request(const Setup& s, const std::uint8_t* data,
                                                     std::vector<std::uint8_t>& reply, bool& stalled) {
  VendorRequest r;
  r.unit = s.index >> 8;
  r.selector = s.value >> 8;
  r.request = s.request;
  r.read = s.type & 0x80;
  r.length = s.length;
  if (!r.read) r.payload.assign(data, data + s.length);
  // Set first so that early returns stall; control() looks at it only for Outcome::done.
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
  // The limit is compared with the reads already counted: with 3, three data reads go through and
  // the fourth unplugs. The trigger is then cleared, so it does not fire again after the next
  // plug.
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
  // The parameter hides the member set of the same name, hence the explicit this.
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
    // The model has already advanced by the full length: if a first laser data read of 64 bytes is
    // cut to 10, the next one starts at byte 64 and the 54 between are skipped.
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

}  // namespace scansim
