// The stream: frames made at the negotiated pace by the pacing thread and
// cut into bulk payloads with the UVC payload header.

#include "scanner_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace scansim {

namespace {

// An uncompressed picture of the page: YUY2 (BT.601, studio range) for that
// format, mid grey of the right size for any other.
std::vector<std::uint8_t> raw_picture(const RgbImage& img, const StreamShape& sh) {
  std::vector<std::uint8_t> out(sh.raw_bytes, 0x80);
  if (!sh.yuy2) return out;
  const std::size_t pairs = std::min<std::size_t>(sh.raw_bytes / 4, img.pixels.size() / 6);
  auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::uint8_t* p = &img.pixels[6 * i];
    auto luma = [](const std::uint8_t* q) { return ((66 * q[0] + 129 * q[1] + 25 * q[2] + 128) >> 8) + 16; };
    const int r = (p[0] + p[3]) / 2, g = (p[1] + p[4]) / 2, b = (p[2] + p[5]) / 2;
    out[4 * i] = clamp(luma(p));
    out[4 * i + 1] = clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    out[4 * i + 2] = clamp(luma(p + 3));
    out[4 * i + 3] = clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  }
  return out;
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

}  // namespace

bool Scanner::Impl::streaming() const { return current && stream_active; }

// One UVC payload at `p`: the 12-byte header (FID, EOF, PTS, SCR) and as
// much of the front frame as `room` takes after it; a header alone when no
// frame is waiting. Returns the payload's length; pops a frame that ended.
std::size_t Scanner::Impl::write_payload(std::uint8_t* p, std::size_t room, std::uint32_t now_us) {
  const std::uint32_t scr = now_us * (kClockFrequency / 1000000);
  const std::uint16_t sof = static_cast<std::uint16_t>((now_us / 125) & 0x7FF);
  p[0] = kHeaderSize;
  std::memcpy(p + 6, &scr, 4);
  std::memcpy(p + 10, &sof, 2);
  if (out.empty()) {  // between frames: the last frame's FID, no data
    p[1] = static_cast<std::uint8_t>(0x80 | 0x08 | (fid ? 1 : 0));
    std::memset(p + 2, 0, 4);
    return kHeaderSize;
  }
  OutFrame& f = out.front();
  const std::size_t n = std::min(room - kHeaderSize, f.jpeg.size() - f.offset);
  const bool eof = f.offset + n == f.jpeg.size();
  p[1] = static_cast<std::uint8_t>(0x80 | 0x08 | 0x04 | (eof ? 0x02 : 0) | (f.fid ? 1 : 0));
  std::memcpy(p + 2, &f.pts, 4);
  if (n > 0) std::memcpy(p + kHeaderSize, f.jpeg.data() + f.offset, n);
  f.offset += n;
  f.started = true;
  if (eof) out.pop_front();
  return kHeaderSize + n;
}

namespace {

std::uint32_t stream_micros(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// A bulk transfer carries one payload.
bool Scanner::Impl::fill_bulk(Urb& u) {
  const std::uint32_t counter = out.front().counter;
  const std::size_t room = static_cast<std::size_t>(std::max(u.length(), 0));
  if (room < kHeaderSize) {
    u.finish(0, 0);
    return false;
  }
  const std::size_t n = write_payload(u.bytes(), room, stream_micros(stream_start));
  u.finish(0, static_cast<int>(n));
  return out.empty() || out.front().counter != counter;
}

// An isochronous transfer carries one payload in each of its packets, each
// at its own offset in the buffer, as a kernel fills them: the packet's
// actual length and status 0; packets after the last frame ended hold the
// header alone. The URB's length is the sum of the packets'.
bool Scanner::Impl::fill_iso(Urb& u) {
  const std::uint32_t counter = out.front().counter;
  usbdevfs_urb* v = u.view();
  const std::uint32_t now_us = stream_micros(stream_start);
  std::size_t offset = 0;
  int total = 0;
  for (int i = 0; i < v->number_of_packets; ++i) {
    usbdevfs_iso_packet_desc& pd = v->iso_frame_desc[i];
    const std::size_t len = pd.length;
    pd.status = 0;
    pd.actual_length = len < kHeaderSize ? 0 : static_cast<unsigned>(write_payload(u.bytes() + offset, len, now_us + 125u * i));
    total += static_cast<int>(pd.actual_length);
    offset += len;
  }
  v->start_frame = static_cast<int>((now_us / 125) & 0x3FFF);
  v->error_count = 0;
  u.finish(0, total);
  return out.empty() || out.front().counter != counter;
}

void Scanner::Impl::dispatch() {
  if (!current) return;
  Generation& g = *current;
  while (!bulk.empty() && !out.empty()) {
    const bool first_part = !out.front().started;
    Urb u = std::move(bulk.front());
    bulk.pop_front();
    const bool ended = u.isochronous() ? fill_iso(u) : fill_bulk(u);
    const int status = u.view()->status, actual = u.view()->actual_length;
    complete(g, std::move(u), status, actual);
    if (unplug_mid && first_part && !ended && (out.empty() || out.front().started)) {
      unplug_mid = false;
      unplug_locked();
      return;
    }
  }
  g.update_fifo();
  if (out.empty()) cv.notify_all();
}

namespace {

// Pads a JPEG to `size` bytes (or a few more) with comment segments right
// after its start marker; decoders skip them.
void pad_jpeg(std::vector<std::uint8_t>& jpeg, std::size_t size) {
  std::vector<std::uint8_t> padding;
  padding.reserve(size - jpeg.size() + 4);
  while (jpeg.size() + padding.size() < size) {
    const std::size_t body = std::min<std::size_t>(65533, size - jpeg.size() - padding.size());
    const std::size_t length = body + 2;  // the length field counts itself
    padding.insert(padding.end(), {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length & 0xFF)});
    padding.insert(padding.end(), length - 2, 0x20);
  }
  jpeg.insert(jpeg.begin() + 2, padding.begin(), padding.end());
}

}  // namespace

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
  const std::size_t still_size = still_bytes;
  const Corruption how = corruption.value_or(Corruption::truncated);
  if (kind == FrameKind::corrupt) corruption.reset();
  const int generation = current->id;
  const StreamShape sh = shape;
  const bool remake = page_changed;
  page_changed = false;
  const std::string page = page_now;
  std::optional<std::vector<std::uint8_t>> moving;  // a frame of a page turn
  if (kind == FrameKind::preview && !motion.empty()) {
    moving = std::move(motion.front());
    motion.pop_front();
  }

  l.unlock();
  if (remake || !source || source_shape != sh) make_source(sh, page);
  const bool raw = sh.kind == FormatKind::uncompressed;
  std::vector<std::uint8_t> jpeg;
  std::optional<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> new_pair;
  switch (kind) {
    case FrameKind::preview:
      jpeg = raw ? raw_frame : moving ? with_counter(*moving, counter) : source->preview(counter);
      break;
    case FrameKind::odd: jpeg = with_counter(odd_jpeg, counter); break;
    case FrameKind::original:
      new_pair.emplace();
      new_pair->first = source->original(counter);  // the source reuses its buffers: copy each
      if (still_size > new_pair->first.size()) pad_jpeg(new_pair->first, still_size);
      new_pair->second = source->laser(counter + 1);
      jpeg = new_pair->first;
      break;
    case FrameKind::laser: break;
    case FrameKind::corrupt:
      jpeg = raw ? raw_frame : source->preview(counter);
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

  SentFrame sent;
  sent.counter = counter;
  static const char* const names[] = {"preview", "original", "laser", "corrupt", "odd-width"};
  sent.kind = names[static_cast<int>(kind)];
  sent.jpeg = jpeg;
  sent.due = due;
  // Observers learn of the frame before any byte of it can reach the host,
  // so that whatever the host receives is already known to them.
  // An observer being replaced or removed meanwhile waits until this call
  // is over (on_frame), so whatever it refers to may go right after.
  if (frame_cb) {
    {
      std::function<void(const SentFrame&)> cb = frame_cb;
      frame_cb_caller = std::this_thread::get_id();
      l.unlock();
      cb(sent);
    }
    l.lock();
    frame_cb_caller.reset();
    cv.notify_all();
    if (!current || current->id != generation || !stream_active) return;
  }

  OutFrame f;
  f.counter = counter;
  fid = !fid;
  f.fid = fid;
  f.pts = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(due - stream_start).count() * (kClockFrequency / 1000000));
  f.jpeg = std::move(jpeg);
  out.push_back(std::move(f));
  ++rec.frames_sent;
  if (kind == FrameKind::original) ++rec.stills_sent;
  dispatch();
  cv.notify_all();

  if (unplug_after) {
    if (*unplug_after <= 1) {  // at the next tick, once the host has taken this frame
      unplug_after.reset();
      unplug_next_tick = true;
    } else {
      --*unplug_after;
    }
  }
  ring.push_back(std::move(sent));
  while (ring.size() > ring_size) ring.pop_front();
}

// The pictures are made when first needed: a scanner that never streams
// does not pay for them.
// Preview frames (and laser images) come at the negotiated size; an
// uncompressed stream sends the page's pixels in its format.
void Scanner::Impl::make_source(const StreamShape& sh, const std::string& page) {
  const int w = sh.width > 0 ? sh.width : kPreviewWidth, h = sh.height > 0 ? sh.height : kPreviewHeight;
  source = std::make_unique<FrameSource>(page, w, h, cfg.still_width, cfg.still_height);
  raw_frame.clear();
  if (sh.kind == FormatKind::uncompressed) raw_frame = raw_picture(render_page(w, h, page), sh);
  source_shape = sh;
  if (odd_jpeg.empty()) {
    const bool taken = cfg.still_width == kOddWidth;
    odd_jpeg = encode_jpeg(render_page(taken ? kOtherOddWidth : kOddWidth, taken ? kOtherOddHeight : kOddHeight, page), 75);
  }
}

namespace {

// A stream whose frames cannot be made sends none: said once on standard
// error, and the pacing thread (and with it the process) carries on.
void report_no_frames(const StreamShape& sh, const char* why) {
  std::fprintf(stderr, "scansim: cannot make the stream's %dx%d frames (%s); it sends none\n", sh.width, sh.height,
               why);
}

}  // namespace

void Scanner::Impl::pacer() {
  using clock = std::chrono::steady_clock;
  std::unique_lock l(mu);
  bool was_streaming = false;
  clock::time_point due{};
  std::optional<StreamShape> failed;  // the shape whose frames could not be made
  auto fail_shape = [&](std::optional<StreamShape> sh, const char* why) {  // unset: the committed shape
    if (!l.owns_lock()) l.lock();
    if (!sh) sh = shape;
    report_no_frames(*sh, why);
    failed = *sh;
  };
  while (!stop) {
    if (!removals.empty()) {
      l.unlock();
      flush_removals();
      l.lock();
      continue;
    }
    const bool shape_failed = failed && *failed == shape;
    if (committed && !shape_failed && (!source || source_shape != shape)) {  // prepared once a stream is negotiated, off the lock
      const StreamShape sh = shape;
      const std::string page = page_now;
      page_changed = false;
      l.unlock();
      try {
        make_source(sh, page);
      } catch (const std::exception& e) {
        fail_shape(sh, e.what());
      } catch (...) {
        fail_shape(sh, "unknown error");
      }
      if (!l.owns_lock()) l.lock();
      continue;
    }
    const bool now_streaming = streaming() && !shape_failed;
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
      try {
        make_frame(l, clock::now());
      } catch (const std::exception& e) {
        fail_shape(std::nullopt, e.what());
      }
      continue;
    }
    const auto now = clock::now();
    if (now < due) {
      cv.wait_until(l, due);
      continue;
    }
    if (out.size() < 8 && !holding) {  // a host that takes nothing misses frames
      try {
        make_frame(l, due);
      } catch (const std::exception& e) {
        fail_shape(std::nullopt, e.what());
      } catch (...) {
        fail_shape(std::nullopt, "unknown error");
      }
    }
    due += interval + slow;
    if (due + interval < now) due = now + interval;  // fell far behind: restart the cadence
  }
}

}  // namespace scansim
