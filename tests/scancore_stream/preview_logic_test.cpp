// Frame classification, still-pair assembly, the latest-frame slot and the
// still queue, driven with crafted frames through the frame callback.
#include "jpeg_fixture.h"
#include "vexa_camera_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using scancore_test::frame_bytes;
using scancore_test::make_jpeg;
using scancore_test::count_of;
using scancore_test::stream_frame;

namespace {


// One crafted frame of a scenario, kept alive for the length of the test.
struct CraftedFrame {
  std::vector<std::uint8_t> bytes;
  uvc_frame_t record{};
  bool null_record = false;
};

// Frame tokens:
//   P 1536x48 preview-width JPEG    T 1536x1152 preview-width JPEG
//   O 2448x16 original              W 1024x16 original of another width
//   U 1536 JPEG of unknown format   X bytes that are no JPEG
//   Z a JPEG cut before its frame header
//   N null data                     E no bytes            0 null frame record
std::unique_ptr<CraftedFrame> craft(char token, int index) {
  auto f = std::make_unique<CraftedFrame>();
  const std::string tag = "frame " + std::to_string(index);
  // Shade and tag both depend on the index, so frames made from the same token are meant to differ
  // in their bytes, and a comparison then shows which one was kept. The longest scenario ends at
  // index 6, shade 120; from index 13 on the cast would wrap.
  const auto shade = static_cast<std::uint8_t>(index * 20);
  auto format = UVC_FRAME_FORMAT_MJPEG;
  switch (token) {
    case 'P': f->bytes = make_jpeg(1536, 48, shade, tag); break;
    case 'T': f->bytes = make_jpeg(1536, 1152, shade, tag); break;
    case 'O': f->bytes = make_jpeg(2448, 16, shade, tag); break;
    case 'W': f->bytes = make_jpeg(1024, 16, shade, tag); break;
    case 'U':
      f->bytes = make_jpeg(1536, 48, shade, tag);
      format = UVC_FRAME_FORMAT_UNKNOWN;
      break;
    case 'X': f->bytes.assign(300, 0x5A); break;
    case 'Z': f->bytes = make_jpeg(1536, 48, shade, tag); f->bytes.resize(20); break;
    case 'N': f->bytes.clear(); break;
    case 'E': f->bytes.clear(); break;
    case '0': f->null_record = true; break;
    default: ADD_FAILURE() << "unknown token " << token;
  }
  // The index doubles as the sequence number, which lets the tests tell from a stored record which
  // frame it came from.
  f->record = stream_frame(f->bytes, static_cast<std::uint32_t>(index), format);
  // Null data comes with a length of 4096, so a check of the length alone would let this frame
  // through.
  if (token == 'N') {
    f->record.data = nullptr;
    f->record.data_bytes = 4096;
  }
  // The reverse of N: the pointer is valid and only the length of zero marks the frame as empty.
  // The byte is static because the record keeps its address after this function returns.
  if (token == 'E') {
    static std::uint8_t one = 0xFF;
    f->record.data = &one;
    f->record.data_bytes = 0;
  }
  return f;
}

void feed(VEXA_Camera_Preview& preview, CraftedFrame& f) {
  VEXA_Camera_Preview::uvc_preview_frame_callback(f.null_record ? nullptr : &f.record, &preview);
}

struct PairingCase {
  const char* name;
  const char* frames;                 // tokens, one frame each
  bool running;                       // is_running while the frames arrive
  // Both numbers are positions in the frames string: for "OWP" the pair {1, 2} is the W and the P,
  // the first original having been replaced.
  std::vector<std::pair<int, int>> pairs;  // queued (original, laser) by frame index
  int pending;                        // index of the pending original, -1 none
  int latest;                         // index of the latest preview frame, -1 none
  std::size_t width_lines;            // "frame nWidth" lines written
};

}  // namespace

// Every case starts with a new preview object, feeds its tokens in order and then checks the
// queue, the pending pair, the latest frame and the log. In "OPPWP" frame 0 waits as the original,
// frame 1 completes pair {0, 1}, frame 2 finds no original and only becomes the latest preview,
// and frames 3 and 4 make the second pair, so latest is 4 and two width lines are written.
TEST(PreviewPairing, FramesDriveTheAssemblyAsTheTableSays) {
  const std::vector<PairingCase> cases = {
      {"preview frames only", "PPT", true, {}, -1, 2, 0},
      {"original then preview width", "OP", true, {{0, 1}}, -1, 1, 1},
      {"two originals in a row keep the second", "OWP", true, {{1, 2}}, -1, 2, 2},
      {"unreadable frames between original and laser", "OXZNE0P", true, {{0, 6}}, -1, 6, 1},
      {"preview width of another height is preview", "OT", true, {{0, 1}}, -1, 1, 1},
      {"an original waits for the next preview width", "OXX", true, {}, 0, -1, 1},
      {"two captures give two pairs in order", "OPPWP", true, {{0, 1}, {3, 4}}, -1, 4, 2},
      {"laser of unknown format pairs but is no preview", "POU", true, {{1, 2}}, -1, 0, 1},
      {"unknown format alone is ignored", "PU", true, {}, -1, 0, 0},
      {"nothing readable", "XZNE0", true, {}, -1, -1, 0},
      {"pairs are queued while stopped", "OP", false, {{0, 1}}, -1, -1, 1},
      {"preview after a pair does not pair again", "OPPP", true, {{0, 1}}, -1, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<CraftedFrame>> frames;
    for (int i = 0; c.frames[i] != '\0'; ++i) {
      frames.push_back(craft(c.frames[i], i));
    }
    VEXA_Camera_Preview preview(nullptr);
    // Only the latest-frame slot depends on this flag: in the case run with false the pair is
    // still queued while the slot stays empty.
    preview.is_running = c.running;

    testing::internal::CaptureStderr();
    for (auto& f : frames) {
      feed(preview, *f);
    }
    const std::string log = testing::internal::GetCapturedStderr();

    // A fatal check, because the loop below indexes both lists by the same counter and would run
    // past the end of a shorter queue.
    ASSERT_EQ(preview.m_vframe_still_pair.size(), c.pairs.size());
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
      const auto& [original, laser] = preview.m_vframe_still_pair[i];
      EXPECT_EQ(frame_bytes(original), frames[c.pairs[i].first]->bytes) << "pair " << i;
      EXPECT_EQ(frame_bytes(laser), frames[c.pairs[i].second]->bytes) << "pair " << i;
      // Records keep the stream's fields: the negotiated size, not the JPEG's.
      EXPECT_EQ(original->width, 1536u);
      EXPECT_EQ(original->height, 1152u);
      EXPECT_EQ(original->sequence, static_cast<std::uint32_t>(c.pairs[i].first));
      EXPECT_EQ(laser->sequence, static_cast<std::uint32_t>(c.pairs[i].second));
      EXPECT_NE(original->data, frames[c.pairs[i].first]->record.data) << "must be a copy";
    }
    // The first half holds an original until a laser frame arrives. Completing a pair must leave
    // it null again, or the next preview frame would pair a second time.
    if (c.pending < 0) {
      EXPECT_EQ(preview.m_pairHV_frame.first, nullptr);
    } else {
      EXPECT_EQ(frame_bytes(preview.m_pairHV_frame.first), frames[c.pending]->bytes);
    }
    EXPECT_EQ(preview.m_pairHV_frame.second, nullptr);
    if (c.latest < 0) {
      EXPECT_EQ(preview.m_pLastFrame, nullptr);
    } else {
      ASSERT_NE(preview.m_pLastFrame, nullptr);
      EXPECT_EQ(frame_bytes(preview.m_pLastFrame), frames[c.latest]->bytes);
      EXPECT_EQ(preview.m_pLastFrame->sequence, static_cast<std::uint32_t>(c.latest));
      // The expected capture time is 1000 seconds plus the index, so frame 4 must show 1004; this
      // checks that the time stamp travels with the bytes.
      EXPECT_EQ(preview.m_pLastFrame->capture_time.tv_sec, 1000 + c.latest);
    }
    EXPECT_EQ(count_of(log, "frame nWidth"), c.width_lines) << log;
  }
}

TEST(PreviewPairing, WidthLineNamesTheOriginalsWidth) {
  auto original = craft('O', 0);
  VEXA_Camera_Preview preview(nullptr);
  testing::internal::CaptureStderr();
  feed(preview, *original);
  const std::string log = testing::internal::GetCapturedStderr();
  // "YYYY-MM-DD HH:MM:SS | INFO    | <file, 15 wide> | <function>:<line> | <message>\n"
  int y, mo, d, h, mi, sec;
  ASSERT_EQ(std::sscanf(log.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec), 6)
      << log;
  // The time stamp takes 19 characters (10 for the date, a space, 8 for the time); its value is
  // not compared, only its shape above.
  const std::string rest = log.substr(19);
  // INFO is padded to seven characters, while the file name with its 23 is longer than its column
  // and appears uncut. The lead stops at the colon, so the line number that follows may change
  // freely.
  const std::string lead = " | INFO    | vexa_camera_preview.cpp | uvc_preview_frame_callback:";
  EXPECT_EQ(rest.substr(0, lead.size()), lead) << log;
  const std::string tail = " | frame nWidth 2448\n";
  // Without this check the unsigned subtraction below would wrap for a short log and substr would
  // throw.
  ASSERT_GE(rest.size(), tail.size());
  EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail) << log;
}

TEST(PreviewFrameSize, HeaderGivesTheImageSizeOrLeavesTheValues) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int width, height;  // expected; -7 means "left as it was"
  };
  auto jpeg = make_jpeg(640, 8, 1);
  auto cut_after_header = jpeg;
  cut_after_header.resize(cut_after_header.size() - 10);  // scan data cut short
  std::vector<std::uint8_t> soi_only = {0xFF, 0xD8};
  const std::vector<Case> cases = {
      {"whole JPEG", jpeg, 640, 8},
      {"scan data cut short", cut_after_header, 640, 8},
      {"start marker only", soi_only, -7, -7},
      {"no JPEG", std::vector<std::uint8_t>(64, 0), -7, -7},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = stream_frame(c.bytes);
    int w = -7;
    int h = -7;
    testing::internal::CaptureStderr();
    VEXA_Camera_Preview::GetFrameRealSize(&frame, w, h);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
}

// ---------------------------------------------------------------------------
// The latest-frame slot and the host's copy of it

class PreviewSlot : public testing::Test {
protected:
  // Calls the member function directly, without the static callback. The record is a local that
  // ends with this call, so the slot has to hold a copy of it.
  void give(std::vector<std::uint8_t>& bytes, std::uint32_t sequence = 0) {
    auto frame = stream_frame(bytes, sequence);
    preview.uvc_preview_frame_callback_inner(&frame);
  }
  int getframe(std::vector<char>& buffer) {
    return preview.get_preview2buffer(buffer.data(), buffer.size());
  }
  static std::vector<std::uint8_t> head(const std::vector<char>& buffer, std::size_t n) {
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)};
  }

  VEXA_Camera_Preview preview{nullptr};
  std::vector<std::uint8_t> first = make_jpeg(1536, 64, 10, "first");
  std::vector<std::uint8_t> second = make_jpeg(1536, 64, 200, "second");
};

// Walks through the states in order: stopped gives -1 even after a frame arrived, running without
// a frame gives -2, a held frame gives 0, and stopping returns to -1.
TEST_F(PreviewSlot, ResultsFollowTheStreamState) {
  std::vector<char> buffer(first.size() + 100, 'A');
  EXPECT_EQ(getframe(buffer), -1) << "not started";
  give(first);
  EXPECT_EQ(preview.m_pLastFrame, nullptr) << "frames are not kept while not running";
  preview.is_running = true;
  EXPECT_EQ(getframe(buffer), -2) << "running, no frame yet";
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 'A'), static_cast<long>(buffer.size()))
      << "-1 and -2 write nothing";
  give(first);
  EXPECT_EQ(getframe(buffer), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(preview.stop_preview(), 0);
  EXPECT_EQ(preview.stop_preview(), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "| clear_preview_frame\n"), 1u) << log;
  EXPECT_EQ(preview.m_pLastFrame, nullptr);
  EXPECT_EQ(getframe(buffer), -1);
}

TEST_F(PreviewSlot, CopyIsExactZeroFilledAndRepeatable) {
  preview.is_running = true;
  give(first);

  std::vector<char> exact(first.size(), 'A');
  EXPECT_EQ(getframe(exact), 0);
  EXPECT_EQ(head(exact, first.size()), first);

  // One byte less than the frame needs is already refused; the buffer of exactly the frame's
  // length above is the smallest that succeeds.
  std::vector<char> short_by_one(first.size() - 1, 'A');
  EXPECT_EQ(getframe(short_by_one), -3);
  EXPECT_EQ(std::count(short_by_one.begin(), short_by_one.end(), 'A'),
            static_cast<long>(short_by_one.size()))
      << "-3 writes nothing";
  EXPECT_EQ(preview.get_preview2buffer(nullptr, 1 << 20), -3);

  std::vector<char> large(first.size() + 4096, 'A');
  EXPECT_EQ(getframe(large), 0) << "the frame stayed held after -3";
  EXPECT_EQ(head(large, first.size()), first);
  EXPECT_TRUE(std::all_of(large.begin() + static_cast<std::ptrdiff_t>(first.size()), large.end(),
                          [](char c) { return c == 0; }));
  // Filled with another letter than the first buffer, so a byte that both calls left unwritten
  // would make the two differ.
  std::vector<char> again(large.size(), 'B');
  EXPECT_EQ(getframe(again), 0);
  EXPECT_EQ(again, large) << "no new frame: the same bytes again";
}

TEST_F(PreviewSlot, SlotReusesItsBufferAndReportsEachFrameExactly) {
  preview.is_running = true;
  auto big = make_jpeg(1536, 256, 7, "big");
  auto small = make_jpeg(1536, 16, 7, "small");
  ASSERT_GT(big.size(), small.size());

  give(big, 1);
  void* buffer_of_slot = preview.m_pLastFrame->data;
  give(small, 2);
  EXPECT_EQ(preview.m_pLastFrame->data, buffer_of_slot) << "a smaller frame reuses the buffer";
  EXPECT_EQ(preview.m_pLastFrame->data_bytes, small.size());
  EXPECT_EQ(preview.m_pLastFrame->sequence, 2u);

  // Sized for the larger frame, so leftovers of it behind the small one would have room to show
  // up.
  std::vector<char> out(big.size(), 'A');
  EXPECT_EQ(getframe(out), 0);
  EXPECT_EQ(head(out, small.size()), small);
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(small.size()), out.end(),
                          [](char c) { return c == 0; }))
      << "nothing of the larger earlier frame shows";

  auto huge = make_jpeg(1536, 1152, 99, "huge");
  give(huge, 3);
  std::vector<char> out2(huge.size(), 'A');
  EXPECT_EQ(getframe(out2), 0);
  EXPECT_EQ(head(out2, huge.size()), huge);
}

TEST_F(PreviewSlot, FramesWithoutUsableDataLeaveTheSlot) {
  preview.is_running = true;
  give(first);
  // The rejected frames are built from the bytes of second, so if one of them were stored the
  // final comparison with first would fail.
  auto unknown = stream_frame(second, 5, UVC_FRAME_FORMAT_UNKNOWN);
  auto no_data = stream_frame(second, 6);
  no_data.data = nullptr;
  auto no_bytes = stream_frame(second, 7);
  no_bytes.data_bytes = 0;
  for (uvc_frame_t* f : {&unknown, &no_data, &no_bytes, static_cast<uvc_frame_t*>(nullptr)}) {
    preview.uvc_preview_frame_callback_inner(f);
  }
  EXPECT_EQ(frame_bytes(preview.m_pLastFrame), first);
}

// ---------------------------------------------------------------------------
// The still queue

class StillQueue : public testing::Test {
protected:
  // Sends an original and then a laser frame, which queues one pair; the fixture never sets
  // is_running, as pairing does not need it. The width grows by 16 per index (2448, then 2464), so
  // the originals differ in width as well as shade.
  void capture(int index) {
    auto original = make_jpeg(2448 + index * 16, 16, static_cast<std::uint8_t>(index), "o");
    auto laser = make_jpeg(1536, 32, static_cast<std::uint8_t>(index), "l");
    originals.push_back(original);
    lasers.push_back(laser);
    auto fo = stream_frame(originals.back());
    auto fl = stream_frame(lasers.back());
    testing::internal::CaptureStderr();
    VEXA_Camera_Preview::uvc_preview_frame_callback(&fo, &preview);
    VEXA_Camera_Preview::uvc_preview_frame_callback(&fl, &preview);
    testing::internal::GetCapturedStderr();
  }

  VEXA_Camera_Preview preview{nullptr};
  std::vector<std::vector<std::uint8_t>> originals, lasers;
};

// With nothing queued the size call does not write zeros, so a host that wants to detect an empty
// queue has to preset the values itself, as the later tests do with 0.
TEST_F(StillQueue, EmptyQueueLeavesValuesAndBuffersAlone) {
  unsigned long src = 1234;
  unsigned long laser = 5678;
  testing::internal::CaptureStderr();
  preview.get_catched_size(src, laser);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(src, 1234u);
  EXPECT_EQ(laser, 5678u);
  EXPECT_EQ(log, "");
  std::vector<char> a(64, 'A');
  std::vector<char> b(64, 'B');
  preview.get_catched_data(a.data(), b.data());
  EXPECT_EQ(a, std::vector<char>(64, 'A'));
  EXPECT_EQ(b, std::vector<char>(64, 'B'));
}

// Asking for the sizes only looks at the oldest pair; fetching the data removes it. The second
// round therefore sees pair 1, and the queue ends up empty.
TEST_F(StillQueue, PairsComeOutOldestFirstWithTheReportedCounts) {
  capture(0);
  capture(1);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    unsigned long src = 0;
    unsigned long laser = 0;
    testing::internal::CaptureStderr();
    preview.get_catched_size(src, laser);
    preview.get_catched_size(src, laser);  // asking again changes nothing
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(src, originals[i].size());
    ASSERT_EQ(laser, lasers[i].size());
    EXPECT_EQ(count_of(log, "first is " + std::to_string(src) + ",second is " +
                                std::to_string(laser)),
              2u)
        << log;

    // Buffers a little longer than reported: the tail stays as it was.
    std::vector<char> a(src + 8, 'A');
    std::vector<char> b(laser + 8, 'B');
    // No lengths are passed here, so the caller must provide at least the reported counts; the
    // eight spare bytes show that the copy stops there.
    preview.get_catched_data(a.data(), b.data());
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.begin() + static_cast<long>(src)),
              originals[i]);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + static_cast<long>(laser)),
              lasers[i]);
    EXPECT_EQ(std::string(a.end() - 8, a.end()), "AAAAAAAA");
    EXPECT_EQ(std::string(b.end() - 8, b.end()), "BBBBBBBB");
  }
  EXPECT_TRUE(preview.m_vframe_still_pair.empty());
}

TEST_F(StillQueue, DestroyingThePreviewFreesEveryHeldFrame) {
  // Leak checking of the sanitizer build judges this one.
  auto owner = std::make_unique<VEXA_Camera_Preview>(nullptr);
  owner->is_running = true;
  auto o = make_jpeg(2448, 16, 1);
  auto l = make_jpeg(1536, 16, 2);
  auto fo = stream_frame(o);
  auto fl = stream_frame(l);
  testing::internal::CaptureStderr();
  // Five callbacks from two records leave two complete pairs, a third original pending and the
  // second laser frame in the latest-frame slot, so the destructor finds frames in all three
  // places.
  for (uvc_frame_t* f : {&fo, &fl, &fo, &fl, &fo}) {
    VEXA_Camera_Preview::uvc_preview_frame_callback(f, owner.get());
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(owner->m_vframe_still_pair.size(), 2u);
  EXPECT_NE(owner->m_pairHV_frame.first, nullptr);
  EXPECT_NE(owner->m_pLastFrame, nullptr);
  owner.reset();
}

// ---------------------------------------------------------------------------
// Host calls racing the callback thread (run under ThreadSanitizer too)

TEST(PreviewThreads, HostCallsWhileFramesAndStillsArrive) {
  // Shared by two threads: the stream thread below only feeds frames, while the main thread polls
  // like a host and is the only one that takes pairs out.
  VEXA_Camera_Preview preview(nullptr);
  preview.is_running = true;
  auto p1 = make_jpeg(1536, 64, 1, "p1");
  auto p2 = make_jpeg(1536, 96, 2, "p2");
  auto o = make_jpeg(2448, 16, 3, "o");
  constexpr int kCaptures = 40;
  std::atomic<bool> done{false};

  testing::internal::CaptureStderr();
  std::thread stream([&] {
    auto f1 = stream_frame(p1);
    auto f2 = stream_frame(p2);
    auto fo = stream_frame(o);
    for (int i = 0; i < kCaptures; ++i) {
      // Each round sends f2, f1, f2, f1, f2 and then an original. The first f2 of the following
      // round completes the pair of that original.
      for (int k = 0; k < 5; ++k) {
        VEXA_Camera_Preview::uvc_preview_frame_callback(k % 2 ? &f1 : &f2, &preview);
      }
      VEXA_Camera_Preview::uvc_preview_frame_callback(&fo, &preview);
    }
    // The fortieth original has no following round, so this extra preview frame completes its
    // pair; without it only 39 would be queued.
    VEXA_Camera_Preview::uvc_preview_frame_callback(&f1, &preview);
    done = true;
  });

  int pairs = 0;
  std::vector<char> frame(1 << 16);
  for (int rounds = 0; pairs < kCaptures && rounds < 2'000'000; ++rounds) {
    // Read before the queue is polled. Read afterwards, it could turn true just after an empty
    // poll, and the loop would end with the last pair still queued.
    const bool finished = done.load();
    const int r = preview.get_preview2buffer(frame.data(), frame.size());
    // -2 is normal until the first preview frame arrives; -1 belongs to a stopped preview, and -3
    // would mean the buffer is too small.
    ASSERT_TRUE(r == 0 || r == -2) << r;
    if (r == 0) {
      const bool is_p1 = std::memcmp(frame.data(), p1.data(), p1.size()) == 0;
      const bool is_p2 = std::memcmp(frame.data(), p2.data(), p2.size()) == 0;
      ASSERT_TRUE(is_p1 || is_p2) << "a torn preview frame";
    }
    unsigned long src = 0;
    unsigned long laser = 0;
    preview.get_catched_size(src, laser);
    // Two separate calls are enough here because no other thread removes pairs, so the pair whose
    // sizes were reported is still the oldest when its data is fetched.
    if (src != 0) {
      std::vector<char> a(src);
      std::vector<char> b(laser);
      preview.get_catched_data(a.data(), b.data());
      ASSERT_EQ(std::vector<std::uint8_t>(a.begin(), a.end()), o);
      ++pairs;
    }
    if (finished && src == 0) {
      break;  // every capture was queued before `done`, and none is left
    }
  }
  stream.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(pairs, kCaptures);
}
