// The stream: frames made at the negotiated pace by the pacing thread and
// cut into bulk payloads with the UVC payload header.

#include "scanner_impl.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace scansim {

namespace {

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

}  // namespace scansim
