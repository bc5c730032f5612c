// The usbfs side of the device: ioctls as umockdev hands them over, URBs
// submitted, completed, discarded and reaped, and the node FIFO.

#include "scanner_impl.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace scansim {

Generation::~Generation() {
  if (fifo >= 0) close(fifo);
}

// The map keeps an empty queue for a client with nothing to reap, so the queues are tested, not
// the map.
bool Generation::has_completed() const {
  for (const auto& [c, q] : completed)
    if (!q.empty()) return true;
  return false;
}

// The FIFO's fill level stands in for usbfs poll readiness: full means not writable and nothing to
// reap, drained means writable and a URB is waiting. Call it with mu held after a change to the
// completed queues, or the host goes on waiting for a URB that is ready.
void Generation::update_fifo() {
  if (fifo < 0) return;
  const bool want_full = !has_completed();
  if (want_full == fifo_full) return;
  char buf[4096];
  if (want_full) {
    std::memset(buf, 'x', sizeof buf);
    // The descriptor is non-blocking, so a write that no longer fits fails and ends the loop; the
    // read loop ends the same way on an empty pipe.
    while (write(fifo, buf, sizeof buf) > 0) {
    }
  } else {
    while (read(fifo, buf, sizeof buf) > 0) {
    }
  }
  fifo_full = want_full;
}

// Signal handlers carry an id, and unplugging marks a generation as gone without erasing it, so a
// late ioctl on an old node still finds its own queues.
Generation* Scanner::Impl::generation(int id) {
  for (Generation& g : generations)
    if (g.id == id) return &g;
  return nullptr;
}

// Takes the link's mutex, then mu, and holds both to the end, so handle_ioctl(), submit() and
// control() run with mu held and must not lock it again. One FIFO update at the end covers
// whatever the request completed.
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
  // With the entry gone, complete() drops any later URB of this client.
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

// The caller takes the URB out of its pending queue first and sees to the FIFO afterwards.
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
  // Registers the client on its first ioctl and leaves an existing queue alone.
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
      // ENODATA says that no kernel driver is bound, so the host has nothing to detach.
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
    // The argument is the URB's address in the client, used as a key and not read through. Two
    // clients can use the same address, so both must match. A URB that has already completed is in
    // neither queue and gives EINVAL.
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
          // A discarded URB still has to be reaped, with -ENOENT as its status.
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
      // Queued URBs are handed out even after an unplug, as USBDEVFS_CAP_REAP_AFTER_DISCONNECT
      // promises; ENODEV comes once the queue is empty. Neither request blocks here.
      if (q.empty()) return done(-1, g.gone ? ENODEV : EAGAIN);
      // Resolved before the pop, so that a failure leaves the URB in the queue.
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
  // The first eight bytes are the setup packet, which control() parses and subtracts from the
  // length; a shorter URB ends in EINVAL.
  if (v->type == USBDEVFS_URB_TYPE_CONTROL && u.length() >= 8) {
    // The ioctl reports only that the URB was accepted; data, a stall or an unplug reaches the
    // host through a later reap.
    umockdev_ioctl_client_complete(client, 0, 0);
    return control(g, std::move(u));
  }
  if (v->type == USBDEVFS_URB_TYPE_BULK && v->endpoint == kBulkEndpoint) {
    umockdev_ioctl_client_complete(client, 0, 0);
    // A commit leaves the stream stopped; the first bulk URB after it starts the stream.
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
  // Bits 5 and 6 hold the request type. Masking with 0x7F drops the direction, so 0x21 and 0xA1
  // both match below.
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
      // Queued first so that unplug_locked() finishes it with -ESHUTDOWN like the other held URBs.
      held_controls.push_back(std::move(urb));
      unplug_locked();
      return;
    }
    ok = !stalled;
  }
  if (!ok) return complete(g, std::move(urb), -EPIPE, 0);
  std::size_t n = 0;
  if (in) {
    // The count leaves out the setup packet. A probe answer is longer than 26 bytes, but a host
    // that asks for 26 gets 26.
    n = std::min({reply.size(), room, static_cast<std::size_t>(s.length)});
    if (n > 0) std::memcpy(urb.bytes() + 8, reply.data(), n);
  } else {
    n = std::min(room, static_cast<std::size_t>(s.length));
  }
  complete(g, std::move(urb), 0, static_cast<int>(n));
}

}  // namespace scansim
