// Isochronous streaming: the alternate settings, SET_INTERFACE, and URBs
// whose packet descriptors the device fills, through libusb and libuvc.
#include "jpeg_check.h"
#include "uvc_client.h"

#include <scansim/media.h>
#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace scansim {
namespace {

using namespace std::chrono_literals;
using test::Camera;
using test::Got;
using test::Stream;

constexpr int kStreamingInterface = 1;
constexpr unsigned char kEndpoint = 0x81;

Config with_transfer(Transfer t) {
  Config cfg;
  cfg.transfer = t;
  return cfg;
}

std::size_t bytes_per_interval(const libusb_endpoint_descriptor& e) {
  return (e.wMaxPacketSize & 0x7FFu) * (((e.wMaxPacketSize >> 11) & 3u) + 1u);
}

TEST(IsoDescriptors, AlternateZeroHasNoEndpointAndPacketsGrow) {
  Scanner scanner(with_transfer(Transfer::iso));
  scanner.plug();
  EXPECT_EQ(scanner.transfer(), Transfer::iso);
  libusb_context* ctx = nullptr;
  ASSERT_EQ(libusb_init(&ctx), 0);
  libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, 0x04fc, 0x1101);
  ASSERT_NE(h, nullptr);
  libusb_config_descriptor* conf = nullptr;
  ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(h), &conf), 0);
  const libusb_interface& vs = conf->interface[kStreamingInterface];
  ASSERT_EQ(vs.num_altsetting, 6);
  EXPECT_EQ(vs.altsetting[0].bNumEndpoints, 0);
  std::size_t previous = 0;
  for (int a = 1; a < vs.num_altsetting; ++a) {
    SCOPED_TRACE(a);
    EXPECT_EQ(vs.altsetting[a].bAlternateSetting, a);
    ASSERT_EQ(vs.altsetting[a].bNumEndpoints, 1);
    const libusb_endpoint_descriptor& e = vs.altsetting[a].endpoint[0];
    EXPECT_EQ(e.bEndpointAddress, kEndpoint);
    EXPECT_EQ(e.bmAttributes & 3, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS);
    EXPECT_GT(bytes_per_interval(e), previous);
    previous = bytes_per_interval(e);
  }
  EXPECT_EQ(previous, 3u * 1024u);  // high bandwidth: three transactions a microframe
  libusb_free_config_descriptor(conf);
  libusb_close(h);
  libusb_exit(ctx);
}

// A host that drives the streaming interface itself: probe and commit by
// control transfers, then isochronous transfers it reaps packet by packet.
class RawHost {
 public:
  RawHost() {
    if (libusb_init(&ctx_) != 0) throw std::runtime_error("libusb_init");
    h_ = libusb_open_device_with_vid_pid(ctx_, 0x04fc, 0x1101);
    if (!h_) throw std::runtime_error("open");
    if (libusb_claim_interface(h_, kStreamingInterface) != 0) throw std::runtime_error("claim");
  }
  ~RawHost() {
    for (auto& t : transfers_) {
      if (t->pending) libusb_cancel_transfer(t->transfer);
    }
    drain(60s);
    for (auto& t : transfers_) libusb_free_transfer(t->transfer);
    libusb_release_interface(h_, kStreamingInterface);
    libusb_close(h_);
    libusb_exit(ctx_);
  }

  /// SET_CUR on probe (selector 1) or commit (2), then GET_CUR of the probe.
  std::vector<std::uint8_t> negotiate(std::uint8_t format, std::uint8_t frame, std::uint32_t interval, bool commit) {
    std::vector<std::uint8_t> p(34, 0);
    p[0] = 1;
    p[2] = format;
    p[3] = frame;
    std::memcpy(&p[4], &interval, 4);
    if (libusb_control_transfer(h_, 0x21, 0x01, 0x0100, kStreamingInterface, p.data(), 34, 5000) != 34)
      throw std::runtime_error("probe");
    std::vector<std::uint8_t> cur(34, 0);
    if (libusb_control_transfer(h_, 0xA1, 0x81, 0x0100, kStreamingInterface, cur.data(), 34, 5000) != 34)
      throw std::runtime_error("get probe");
    if (commit && libusb_control_transfer(h_, 0x21, 0x01, 0x0200, kStreamingInterface, cur.data(), 34, 5000) != 34)
      throw std::runtime_error("commit");
    return cur;
  }

  int set_alt(int alt) { return libusb_set_interface_alt_setting(h_, kStreamingInterface, alt); }

  struct Packet {
    int status;
    unsigned length, actual;
    std::vector<std::uint8_t> bytes;
  };
  struct Done {
    libusb_transfer_status status;
    std::vector<Packet> packets;
  };

  /// Submits one isochronous transfer of `packets` packets of `size` bytes.
  int submit(int packets, unsigned size, unsigned char endpoint = kEndpoint) {
    auto t = std::make_unique<Slot>();
    t->host = this;
    t->buffer.assign(static_cast<std::size_t>(packets) * size, 0xEE);
    t->transfer = libusb_alloc_transfer(packets);
    libusb_fill_iso_transfer(t->transfer, h_, endpoint, t->buffer.data(), static_cast<int>(t->buffer.size()), packets,
                             &RawHost::on_done, t.get(), 5000);
    libusb_set_iso_packet_lengths(t->transfer, size);
    const int r = libusb_submit_transfer(t->transfer);
    if (r == 0) t->pending = true;
    transfers_.push_back(std::move(t));
    return r;
  }
  int submit_bulk(unsigned size) {
    std::vector<std::uint8_t> b(size);
    int got = 0;
    return libusb_bulk_transfer(h_, kEndpoint, b.data(), static_cast<int>(size), &got, 200);
  }
  void cancel_all() {
    for (auto& t : transfers_)
      if (t->pending) libusb_cancel_transfer(t->transfer);
  }
  /// Runs libusb's events until `pred` holds or the deadline passes.
  template <typename Pred>
  bool run_until(std::chrono::milliseconds limit, Pred pred) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      timeval tv{0, 50000};
      libusb_handle_events_timeout(ctx_, &tv);
    }
    return true;
  }
  void drain(std::chrono::milliseconds limit) {
    run_until(limit, [&] {
      return std::none_of(transfers_.begin(), transfers_.end(), [](const auto& t) { return t->pending; });
    });
  }
  bool resubmit = true;
  std::vector<Done> done;

 private:
  struct Slot {
    RawHost* host = nullptr;
    libusb_transfer* transfer = nullptr;
    std::vector<std::uint8_t> buffer;
    bool pending = false;
  };
  static void on_done(libusb_transfer* t) {
    auto* slot = static_cast<Slot*>(t->user_data);
    slot->pending = false;
    Done d;
    d.status = t->status;
    for (int i = 0; i < t->num_iso_packets; ++i) {
      const libusb_iso_packet_descriptor& pd = t->iso_packet_desc[i];
      const std::uint8_t* b = libusb_get_iso_packet_buffer_simple(t, static_cast<unsigned>(i));
      d.packets.push_back(Packet{pd.status, pd.length, pd.actual_length, std::vector<std::uint8_t>(b, b + pd.actual_length)});
    }
    slot->host->done.push_back(std::move(d));
    if (t->status == LIBUSB_TRANSFER_COMPLETED && slot->host->resubmit && libusb_submit_transfer(t) == 0) slot->pending = true;
  }

  libusb_context* ctx_ = nullptr;
  libusb_device_handle* h_ = nullptr;
  std::vector<std::unique_ptr<Slot>> transfers_;
};

std::uint32_t le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Frames put together from the packets as a host does: by FID and EOF.
struct Assembled {
  std::vector<std::vector<std::uint8_t>> frames;
  int without_eof = 0;
};

Assembled assemble(const std::vector<RawHost::Done>& done) {
  Assembled a;
  std::vector<std::uint8_t> cur;
  std::optional<int> fid;
  for (const auto& d : done)
    for (const auto& p : d.packets) {
      if (p.actual < 12) continue;
      const int f = p.bytes[1] & 1;
      if (fid && f != *fid && !cur.empty()) {
        ++a.without_eof;
        cur.clear();
      }
      fid = f;
      cur.insert(cur.end(), p.bytes.begin() + p.bytes[0], p.bytes.end());
      if ((p.bytes[1] & 0x02) && p.actual > 12) {
        a.frames.push_back(cur);
        cur.clear();
      }
    }
  return a;
}

// The packets as a kernel hands them over: each with status 0, the UVC
// header at the start of each, data packets full but the one ending a
// frame, the rest header alone; the frames they make are byte for byte
// what the device sent.
TEST(IsoTransfers, PacketsCarryHeadersAndMakeTheSentFrames) {
  Scanner scanner(with_transfer(Transfer::iso));
  scanner.keep_frames(64);
  scanner.plug();
  RawHost host;
  const std::vector<std::uint8_t> probe = host.negotiate(2, 1, 333333, true);
  EXPECT_EQ(probe[2], 2);
  EXPECT_EQ(le32(&probe[22]), 3072u);  // dwMaxPayloadTransferSize: the widest alternate setting
  ASSERT_EQ(host.set_alt(5), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(host.submit(32, 3072), 0);
  ASSERT_TRUE(host.run_until(60s, [&] { return assemble(host.done).frames.size() >= 6; }));
  host.resubmit = false;
  host.cancel_all();
  host.drain(60s);

  std::size_t data_packets = 0, eof_packets = 0, header_only = 0;
  for (const auto& d : host.done) {
    if (d.status != LIBUSB_TRANSFER_COMPLETED) continue;
    ASSERT_EQ(d.packets.size(), 32u);
    for (const auto& p : d.packets) {
      ASSERT_EQ(p.status, LIBUSB_TRANSFER_COMPLETED);
      ASSERT_EQ(p.length, 3072u);
      ASSERT_GE(p.actual, 12u);
      ASSERT_LE(p.actual, 3072u);
      ASSERT_EQ(p.bytes[0], 12);           // header length
      ASSERT_TRUE(p.bytes[1] & 0x80);      // end of header
      ASSERT_TRUE(p.bytes[1] & 0x08);      // SCR
      const bool eof = p.bytes[1] & 0x02;
      if (p.actual == 12) {
        ++header_only;
        EXPECT_FALSE(eof);
      } else if (eof) {
        ++eof_packets;
      } else {
        ++data_packets;
        EXPECT_EQ(p.actual, 3072u);  // a frame fills every packet until its last
      }
    }
  }
  EXPECT_GT(data_packets, 0u);
  EXPECT_GE(eof_packets, 6u);
  EXPECT_GT(header_only, 0u);

  const Assembled a = assemble(host.done);
  EXPECT_EQ(a.without_eof, 0);
  std::map<std::uint32_t, std::vector<std::uint8_t>> sent;
  for (const SentFrame& f : scanner.last_frames()) sent[f.counter] = f.jpeg;
  std::size_t matched = 0;
  for (const auto& f : a.frames) {
    const auto counter = frame_counter(f.data(), f.size());
    ASSERT_TRUE(counter);
    auto it = sent.find(*counter);
    if (it == sent.end()) continue;
    EXPECT_EQ(f, it->second) << *counter;
    ++matched;
  }
  EXPECT_GE(matched, 5u);
}

// What the interface refuses, as a kernel does; and transfers that end when
// the host cancels them or switches the alternate setting away.
TEST(IsoTransfers, AlternateSettingsRuleTheEndpoint) {
  Scanner scanner(with_transfer(Transfer::iso));
  scanner.plug();
  RawHost host;  // nothing committed: no frame ever comes
  EXPECT_NE(host.submit(8, 3072), 0);                          // alternate setting 0: no endpoint
  EXPECT_EQ(host.set_alt(6), LIBUSB_ERROR_NOT_FOUND);          // no such alternate setting
  ASSERT_EQ(host.set_alt(1), 0);
  EXPECT_NE(host.submit_bulk(512), 0);                         // the endpoint is isochronous
  EXPECT_NE(host.submit(8, 3072, 0x82), 0);                    // no such endpoint

  // Cancelled before any frame came: nothing was transferred.
  host.resubmit = false;
  ASSERT_EQ(host.submit(8, 128), 0);
  host.cancel_all();
  host.drain(60s);
  ASSERT_EQ(host.done.size(), 1u);
  EXPECT_EQ(host.done[0].status, LIBUSB_TRANSFER_CANCELLED);
  for (const auto& p : host.done[0].packets) EXPECT_EQ(p.actual, 0u);

  // A new alternate setting ends what waits on the old one's endpoint.
  host.done.clear();
  ASSERT_EQ(host.submit(8, 128), 0);
  ASSERT_EQ(host.set_alt(0), 0);
  ASSERT_TRUE(host.run_until(60s, [&] { return host.done.size() == 1; }));
  EXPECT_NE(host.done[0].status, LIBUSB_TRANSFER_COMPLETED);
}

// libuvc picks the alternate setting by the payload size the probe
// answers: MJPEG asks for the widest; YUY2 for what its rate needs.
TEST(IsoStream, LibuvcStreamsEachFormat) {
  const struct {
    uvc_frame_format format;
    int w, h, fps;
    std::uint32_t payload;
    std::size_t bytes;  // of an uncompressed frame
  } cases[] = {
      {UVC_FRAME_FORMAT_MJPEG, 1536, 1152, 0, 3072, 0},
      {UVC_FRAME_FORMAT_MJPEG, 640, 480, 15, 3072, 0},
      {UVC_FRAME_FORMAT_YUYV, 640, 480, 30, 3072, 640u * 480u * 2u},
      {UVC_FRAME_FORMAT_YUYV, 640, 480, 15, 2048, 640u * 480u * 2u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.fps << (c.bytes ? " YUY2" : " MJPEG"));
    Scanner scanner(with_transfer(Transfer::iso));
    scanner.keep_frames(32);
    scanner.plug();
    Camera cam = Camera::open(0x04fc, 0x1101);
    Stream s(cam, c.w, c.h, c.fps, c.format);
    ASSERT_EQ(s.negotiated, 0);
    EXPECT_EQ(s.ctrl.dwMaxPayloadTransferSize, c.payload);
    ASSERT_EQ(s.started, 0);
    ASSERT_TRUE(s.wait_count(4, 60s));
    s.stop();
    std::map<std::uint32_t, std::vector<std::uint8_t>> sent;
    std::vector<std::vector<std::uint8_t>> sent_raw;
    for (const SentFrame& f : scanner.last_frames()) {
      if (c.bytes) {
        sent_raw.push_back(f.jpeg);
      } else {
        sent[f.counter] = f.jpeg;
      }
    }
    const std::vector<Got> got = s.frames();
    for (const Got& g : got) {
      EXPECT_EQ(g.width, c.w);
      EXPECT_EQ(g.height, c.h);
      if (c.bytes) {
        EXPECT_EQ(g.bytes.size(), c.bytes);
        ASSERT_FALSE(sent_raw.empty());
        EXPECT_EQ(g.bytes, sent_raw.front());
        continue;
      }
      ASSERT_TRUE(g.counter);
      auto info = test::inspect_jpeg(g.bytes.data(), g.bytes.size(), false);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->width, c.w);
      auto it = sent.find(*g.counter);
      if (it != sent.end()) {
        EXPECT_EQ(g.bytes, it->second);
      }
    }
  }
}

// Continuous intervals: a rate on the step grid negotiates, one off it not.
TEST(IsoStream, ContinuousIntervalsNegotiateOnTheirGrid) {
  for (Transfer t : {Transfer::bulk, Transfer::iso}) {
    SCOPED_TRACE(transfer_name(t));
    Scanner scanner(with_transfer(t));
    scanner.plug();
    Camera cam = Camera::open(0x04fc, 0x1101);
    const struct {
      uvc_frame_format format;
      int w, h, fps;
      int result;
      std::uint32_t interval;
    } cases[] = {
        {UVC_FRAME_FORMAT_MJPEG, 640, 480, 30, 0, 333333},   {UVC_FRAME_FORMAT_MJPEG, 640, 480, 15, 0, 666666},
        {UVC_FRAME_FORMAT_MJPEG, 640, 480, 20, UVC_ERROR_INVALID_MODE, 0},
        {UVC_FRAME_FORMAT_YUYV, 1536, 1152, 5, 0, 2000000}, {UVC_FRAME_FORMAT_YUYV, 1536, 1152, 1, 0, 10000000},
        {UVC_FRAME_FORMAT_YUYV, 1536, 1152, 2, UVC_ERROR_INVALID_MODE, 0},
        {UVC_FRAME_FORMAT_YUYV, 640, 480, 0, 0, 333333},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.fps);
      uvc_stream_ctrl_t ctrl{};
      ASSERT_EQ(uvc_get_stream_ctrl_format_size(cam.devh.get(), &ctrl, c.format, c.w, c.h, c.fps), c.result);
      if (c.result != 0) continue;
      EXPECT_EQ(ctrl.bFormatIndex, c.format == UVC_FRAME_FORMAT_MJPEG ? 2 : 1);
      EXPECT_EQ(ctrl.dwFrameInterval, c.interval);
    }
  }
}

}  // namespace
}  // namespace scansim
