// UVC class requests: probe and commit on the streaming interface, and the
// vendor commands on the extension unit (with the faults that bend them).

#include "scanner_impl.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace scansim {

namespace {

std::uint32_t le32(const std::uint8_t* d) {
  return d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
}

std::uint32_t fastest(const FrameDesc& f) {
  if (f.intervals.empty()) return f.min_interval;
  return *std::min_element(f.intervals.begin(), f.intervals.end());
}

std::uint32_t slowest(const FrameDesc& f) {
  if (f.intervals.empty()) return f.max_interval;
  return *std::max_element(f.intervals.begin(), f.intervals.end());
}

std::uint32_t default_interval(const FrameDesc& f) {
  if (f.default_interval != 0) return f.default_interval;
  return f.intervals.empty() ? f.min_interval : f.intervals.front();
}

// The interval a device settles on for a wish: the shortest it offers that
// is not shorter than the wish, else its longest; 0 asks for the default.
std::uint32_t fit_interval(const FrameDesc& f, std::uint32_t want) {
  if (want == 0) return default_interval(f);
  if (!f.intervals.empty()) {
    std::optional<std::uint32_t> best;
    for (std::uint32_t iv : f.intervals)
      if (iv >= want && (!best || iv < *best)) best = iv;
    return best.value_or(slowest(f));
  }
  if (want <= f.min_interval) return f.min_interval;
  if (want >= f.max_interval) return f.max_interval;
  if (f.step == 0) return want;
  const std::uint64_t steps = (static_cast<std::uint64_t>(want - f.min_interval) + f.step - 1) / f.step;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(f.min_interval + steps * f.step, f.max_interval));
}

const FrameDesc* frame_or_default(const FormatDesc& fmt, std::uint8_t index) {
  if (const FrameDesc* f = fmt.frame(index)) return f;
  if (const FrameDesc* f = fmt.frame(fmt.default_frame)) return f;
  return fmt.frames.empty() ? nullptr : &fmt.frames.front();
}

// The largest frame of this kind the device may send: an uncompressed one
// exactly, a compressed one as announced but never less than two bytes a
// pixel (an original image comes in the same stream).
std::uint32_t frame_bytes(const FormatDesc& fmt, const FrameDesc& f) {
  const auto pixels = static_cast<std::uint64_t>(f.width) * static_cast<std::uint64_t>(f.height);
  if (fmt.kind == FormatKind::uncompressed)
    return static_cast<std::uint32_t>(pixels * (fmt.bits_per_pixel ? fmt.bits_per_pixel : 16) / 8);
  return std::max<std::uint32_t>(f.max_bytes, static_cast<std::uint32_t>(pixels * 2));
}

}  // namespace

Scanner::Impl::Probe Scanner::Impl::default_probe(const StreamingDesc& s) const {
  Probe p;
  p.interface_number = s.interface_number;
  p.hint = 1;
  p.format = 0;
  p.frame = 0;
  p.interval = 0;
  if (s.formats.empty()) return p;
  const FormatDesc& fmt = s.formats.front();
  p.format = fmt.index;
  if (const FrameDesc* f = frame_or_default(fmt, fmt.default_frame)) {
    p.frame = f->index;
    p.interval = default_interval(*f);
  }
  return p;
}

Scanner::Impl::Probe& Scanner::Impl::probe_of(const StreamingDesc& s) {
  auto it = probes.find(s.interface_number);
  if (it == probes.end()) it = probes.emplace(s.interface_number, default_probe(s)).first;
  return it->second;
}

std::uint32_t Scanner::Impl::payload_size(const StreamingDesc& s, const FrameDesc& f, const FormatDesc& fmt,
                                          std::uint32_t interval) const {
  if (!set.isochronous(s)) return kPayloadSize;
  std::vector<std::size_t> sizes;
  for (const AltSettingDesc& a : set.alt_settings) {
    if (a.number != s.interface_number) continue;
    for (const EndpointDesc& e : a.endpoints)
      if (e.address == s.endpoint && e.isochronous()) sizes.push_back(e.bytes_per_interval());
  }
  std::sort(sizes.begin(), sizes.end());
  if (sizes.empty()) return 0;
  // Compressed frames vary in size: they ask for the widest packets. An
  // uncompressed stream asks for what its rate needs per microframe.
  if (fmt.kind != FormatKind::uncompressed || interval == 0) return static_cast<std::uint32_t>(sizes.back());
  const std::uint64_t per_second = static_cast<std::uint64_t>(frame_bytes(fmt, f)) * 10000000u / interval;
  const std::uint64_t need = (per_second + 7999) / 8000;
  for (std::size_t size : sizes)
    if (size >= need) return static_cast<std::uint32_t>(size);
  return static_cast<std::uint32_t>(sizes.back());
}

void Scanner::Impl::probe_answer(const StreamingDesc& s, std::uint8_t request, std::vector<std::uint8_t>& reply) {
  Probe p = probe_of(s);
  const FormatDesc* fmt = s.format(p.format);
  const FrameDesc* f = fmt ? frame_or_default(*fmt, p.frame) : nullptr;
  switch (request) {
    case 0x82: if (f) p.interval = fastest(*f); break;  // GET_MIN
    case 0x83: if (f) p.interval = slowest(*f); break;  // GET_MAX
    case 0x87: p = default_probe(s); break;             // GET_DEF
    default: break;                                     // GET_CUR
  }
  fmt = s.format(p.format);
  f = fmt ? frame_or_default(*fmt, p.frame) : nullptr;
  reply.assign(kProbeSize, 0);
  auto w16 = [&](std::size_t at, unsigned v) { reply[at] = v & 0xFF; reply[at + 1] = (v >> 8) & 0xFF; };
  auto w32 = [&](std::size_t at, std::uint32_t v) { w16(at, v & 0xFFFF); w16(at + 2, v >> 16); };
  w16(0, p.hint);
  reply[2] = p.format;
  reply[3] = p.frame;
  w32(4, p.interval);
  w16(12, 5000);  // wCompQuality
  if (fmt && f) {
    w32(18, frame_bytes(*fmt, *f));
    w32(22, payload_size(s, *f, *fmt, p.interval));
  }
  w32(26, set.clock_frequency ? set.clock_frequency : kClockFrequency);
  reply[30] = 0x03;  // FID and EOF
  reply[31] = 1;
  reply[32] = 1;
  reply[33] = 1;
}

void Scanner::Impl::probe_set(const StreamingDesc& s, const std::uint8_t* d, std::size_t len, bool is_commit) {
  Probe p = probe_of(s);
  if (len >= 8) {
    const FormatDesc* fmt = s.format(d[2]);
    const FrameDesc* f = fmt ? frame_or_default(*fmt, d[3]) : nullptr;
    if (fmt && f) {
      p.hint = static_cast<std::uint16_t>(d[0] | (d[1] << 8));
      p.format = fmt->index;
      p.frame = f->index;
      p.interval = fit_interval(*f, le32(d + 4));
    }
  }
  probe_of(s) = p;
  if (is_commit) {
    commit = p;
    committed = true;
    const FormatDesc* fmt = s.format(p.format);
    const FrameDesc* f = fmt ? frame_or_default(*fmt, p.frame) : nullptr;
    StreamShape sh;
    if (fmt && f) {
      sh.kind = fmt->kind;
      sh.yuy2 = fmt->yuy2();
      sh.width = f->width;
      sh.height = f->height;
      sh.raw_bytes = fmt->kind == FormatKind::uncompressed ? frame_bytes(*fmt, *f) : 0;
    }
    shape = sh;
    stop_stream();
  }
}

// Still probe and commit (method 2), and the still trigger: answered, so a
// host may set them; stills themselves come through the vendor command.
bool Scanner::Impl::still_request(const Setup& s, const std::uint8_t* data, std::vector<std::uint8_t>& reply) {
  const std::uint8_t selector = s.value >> 8;
  const StreamingDesc* sd = set.streaming_interface(s.index & 0xFF);
  if (!sd || sd->still_method < 2) return false;
  if (selector == 5) {  // VS_STILL_IMAGE_TRIGGER_CONTROL
    if (s.request == SET_CUR && !(s.type & 0x80) && s.length == 1) {
      uvc_still_trigger = data[0] != 0;
      return true;
    }
    if ((s.type & 0x80) && s.request == GET_CUR && s.length >= 1) {
      reply = {static_cast<std::uint8_t>(uvc_still_trigger ? 1 : 0)};
      return true;
    }
    return false;
  }
  StillProbe& sp = still_probes[sd->interface_number];
  if (s.request == SET_CUR && !(s.type & 0x80)) {
    if (s.length != 11) return false;
    const FormatDesc* fmt = sd->format(data[0]);
    if (!fmt || data[1] == 0 || data[1] > fmt->stills.size()) return false;
    sp = StillProbe{data[0], data[1], data[2] ? data[2] : std::uint8_t{1}};
    return true;
  }
  if (!(s.type & 0x80) || s.length < 11) return false;
  if (s.request != GET_CUR && s.request != 0x82 && s.request != 0x83 && s.request != 0x87) return false;
  StillProbe p = s.request == GET_CUR ? sp : StillProbe{};
  const FormatDesc* fmt = sd->format(p.format);
  if (!fmt) fmt = sd->formats.empty() ? nullptr : &sd->formats.front();
  reply.assign(11, 0);
  reply[0] = fmt ? fmt->index : 0;
  reply[1] = p.frame;
  reply[2] = p.compression;
  if (fmt && p.frame >= 1 && p.frame <= fmt->stills.size()) {
    const auto [w, h] = fmt->stills[p.frame - 1];
    const std::uint32_t bytes = static_cast<std::uint32_t>(w) * static_cast<std::uint32_t>(h) * 2u;
    std::memcpy(reply.data() + 3, &bytes, 4);
  }
  const std::uint32_t payload = set.isochronous(*sd) ? 3072 : kPayloadSize;
  std::memcpy(reply.data() + 7, &payload, 4);
  return true;
}

bool Scanner::Impl::streaming_request(const Setup& s, const std::uint8_t* data, std::vector<std::uint8_t>& reply) {
  const StreamingDesc* sd = set.streaming_interface(s.index & 0xFF);
  if (!sd) return false;
  const std::uint8_t selector = s.value >> 8;
  if (selector >= 3 && selector <= 5) return still_request(s, data, reply);
  if (selector != 1 && selector != 2) return false;  // probe, commit
  if (s.request == SET_CUR && !(s.type & 0x80)) {
    if (s.length != 26 && s.length != kProbeSize) return false;
    if (!sd->format(data[2])) return false;  // no such format
    probe_set(*sd, data, s.length, selector == 2);
    return true;
  }
  if (!(s.type & 0x80)) return false;
  if (s.request == GET_CUR || s.request == 0x82 || s.request == 0x83 || s.request == 0x87) {
    if (s.length < 26) return false;
    probe_answer(*sd, selector == 2 && s.request == GET_CUR ? GET_CUR : s.request, reply);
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

}  // namespace scansim
