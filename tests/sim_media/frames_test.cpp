// The frames the virtual scanner streams, decoded as a client would decode them.

#include <scansim/media.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "jpeg_probe.h"

namespace {

using media_test::Decoded;
using media_test::decode;

// The largest counter a frame can carry, 4294967295, ten digits long.
constexpr std::uint32_t kMaxCounter = std::numeric_limits<std::uint32_t>::max();

// Wraps uncompressed pixels as a Decoded so that mean_diff and count_pixels take a rendered page
// and a decoded frame alike. Only ok, the size and the pixels are set; the other fields keep their
// defaults.
Decoded from_image(const scansim::RgbImage& img) {
  Decoded d;
  d.ok = true;
  d.width = img.width;
  d.height = img.height;
  d.rgb = img.pixels;
  return d;
}

// The green and blue limits do the work, since white paper also has red above 180.
bool is_red(const std::uint8_t* p) { return p[0] > 180 && p[1] < 100 && p[2] < 100; }
bool is_dark(const std::uint8_t* p) { return p[0] < 80 && p[1] < 80 && p[2] < 80; }

std::size_t count_pixels(const Decoded& d, int y0, int y1, int x0, int x1,
                         bool (*pred)(const std::uint8_t*)) {
  std::size_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += pred(d.at(x, y));
  return n;
}

// Checks a frame's picture and its counter together. When decoding fails, the ASSERT leaves only
// this helper, so the calling loop still goes on to its next frame; the trace names the kind and
// counter that failed.
void expect_valid_frame(const std::vector<std::uint8_t>& jpeg, int width, int height,
                        std::uint32_t counter, const std::string& what) {
  SCOPED_TRACE(what + " counter " + std::to_string(counter));
  const Decoded d = decode(jpeg);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.warnings, 0) << "libjpeg found corrupt data";
  EXPECT_TRUE(d.baseline);
  EXPECT_EQ(d.components, 3);
  EXPECT_EQ(d.width, width);
  EXPECT_EQ(d.height, height);
  EXPECT_EQ(scansim::frame_counter(jpeg.data(), jpeg.size()), counter);
}

// One source at the camera's real sizes, shared: building it renders two pages.
class DefaultFrames : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the suite's first test, and the tests then share the source.
  // No test may rely on which frames were made before it.
  static void SetUpTestSuite() { source_ = new scansim::FrameSource("", 1536, 1152, 3264, 2448); }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  static scansim::FrameSource& source() { return *source_; }
  static scansim::FrameSource* source_;
};
scansim::FrameSource* DefaultFrames::source_ = nullptr;

TEST_F(DefaultFrames, EveryKindDecodesWithItsSizeAndCounter) {
  // 9 and 10 sit on either side of a change in digit count, and the maximum needs ten digits.
  for (const std::uint32_t counter : {0u, 1u, 9u, 10u, 123456u, kMaxCounter}) {
    expect_valid_frame(source().preview(counter), 1536, 1152, counter, "preview");
    expect_valid_frame(source().laser(counter), 1536, 1152, counter, "laser");
    expect_valid_frame(source().original(counter), 3264, 2448, counter, "original");
  }
}

TEST_F(DefaultFrames, ConsecutivePreviewsDifferOnlyInTheCounterCorner) {
  const std::vector<std::uint8_t> a_bytes = source().preview(41);
  const std::vector<std::uint8_t> b_bytes = source().preview(42);
  EXPECT_NE(a_bytes, b_bytes);
  const Decoded a = decode(a_bytes), b = decode(b_bytes);
  ASSERT_TRUE(a.ok && b.ok);
  // For 1152 rows the band is 96 high. The checks below take its right quarter, columns 1152 to
  // 1535, as the counter's corner and its left quarter, columns 0 to 383, as untouched; the
  // columns between are not compared.
  const int corner_h = a.height / 12;
  // Below the corner both frames are the same picture, bit for bit.
  EXPECT_EQ(a.mean_diff(b, corner_h, a.height, 0, a.width), 0.0);
  // The counter sits in the top-right corner, not the top-left.
  EXPECT_GT(a.mean_diff(b, 0, corner_h, a.width * 3 / 4, a.width), 0.0);
  EXPECT_EQ(a.mean_diff(b, 0, corner_h, 0, a.width / 4), 0.0);
  // It is drawn visibly: a dark box on the white margin of the page.
  EXPECT_GT(count_pixels(a, 0, corner_h, a.width * 3 / 4, a.width, is_dark), 500u);
}

TEST_F(DefaultFrames, PreviewShowsTheRenderedPage) {
  const Decoded page = from_image(scansim::render_page(1536, 1152, ""));
  const Decoded frame = decode(source().preview(7));
  ASSERT_TRUE(frame.ok);
  // Text rows all the way down: a frame whose stored rows were spliced at the
  // wrong place or dropped would differ far more than JPEG loss does.
  for (int band = 1; band < 12; ++band) {
    // Band 0 holds the counter, so comparing starts with rows 96 to 191. Each band has its own
    // limit because an average over the page would hide a local difference: one band off by 20
    // among eleven would give only about 1.8.
    const int y0 = band * frame.height / 12, y1 = (band + 1) * frame.height / 12;
    EXPECT_LT(frame.mean_diff(page, y0, y1, 0, frame.width), 3.0) << "rows " << y0 << "-" << y1;
  }
  // Guards the comparison above: were the page blank, a blank frame would match it as well.
  EXPECT_GT(count_pixels(page, 0, page.height, 0, page.width, is_dark), 50000u) << "page has text";
}

TEST_F(DefaultFrames, OriginalShowsTheSamePageAtStillSize) {
  const Decoded page = from_image(scansim::render_page(3264, 2448, ""));
  const Decoded frame = decode(source().original(3));
  ASSERT_TRUE(frame.ok);
  // Rows 0 to 203 are skipped because the counter is drawn there.
  EXPECT_LT(frame.mean_diff(page, frame.height / 12, frame.height, 0, frame.width), 3.0);
}

TEST_F(DefaultFrames, LaserImageIsThePageWithRedLinesAcrossIt) {
  const Decoded preview = decode(source().preview(5));
  const Decoded laser = decode(source().laser(5));
  ASSERT_TRUE(preview.ok && laser.ok);
  // With no red in the preview, the red counted in the laser image comes from the lines. The limit
  // of 3 * 1536 = 4608 pixels equals three full rows.
  EXPECT_EQ(count_pixels(preview, 0, preview.height, 0, preview.width, is_red), 0u);
  EXPECT_GT(count_pixels(laser, 0, laser.height, 0, laser.width, is_red),
            std::size_t(3 * laser.width));
  // The lines run across the whole page: near both edges and in the middle.
  for (const int x : {laser.width / 50, laser.width / 2, laser.width - laser.width / 50})
    EXPECT_GT(count_pixels(laser, 0, laser.height, x, x + 1, is_red), 6u) << "column " << x;
  // Away from the lines it is still the page.
  std::size_t same = 0;
  // Green is compared because a red line on white paper changes it strongly while red itself
  // hardly moves. Differences up to 23 pass as JPEG loss.
  for (int y = 0; y < laser.height; ++y)
    for (int x = 0; x < laser.width; ++x)
      same += std::abs(int(laser.at(x, y)[1]) - int(preview.at(x, y)[1])) < 24;
  EXPECT_GT(double(same) / (double(laser.width) * laser.height), 0.9);
}

TEST_F(DefaultFrames, AFrameStaysTheSameForItsCounter) {
  const std::vector<std::uint8_t> first = source().original(11);
  // Frame 12 is made in between and thrown away, so that anything it leaves behind in the source
  // would show up in the second frame 11.
  source().original(12);
  EXPECT_EQ(source().original(11), first);
  EXPECT_EQ(source().preview(11), source().preview(11));
}

// Sizes that are not whole MCU rows, and pictures smaller than the counter band.
struct SizeCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  int preview_w, preview_h, still_w, still_h;
};

class FrameSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FrameSizes, EveryKindDecodesWithItsSizeAndCounter) {
  const SizeCase& c = GetParam();
  scansim::FrameSource source("", c.preview_w, c.preview_h, c.still_w, c.still_h);
  // A counter is expected even from a 1x1 frame, which has no room to show it: frame_counter reads
  // the header comment, not the drawn digits.
  for (const std::uint32_t counter : {0u, 77u, kMaxCounter}) {
    expect_valid_frame(source.preview(counter), c.preview_w, c.preview_h, counter, "preview");
    expect_valid_frame(source.laser(counter), c.preview_w, c.preview_h, counter, "laser");
    expect_valid_frame(source.original(counter), c.still_w, c.still_h, counter, "original");
  }
}

// The odd case has no size that is a multiple of 8: 101 is 12 * 8 + 5 and 37 is 4 * 8 + 5, so the
// last blocks are partly filled in both directions.
INSTANTIATE_TEST_SUITE_P(, FrameSizes,
                         ::testing::Values(SizeCase{"small", 320, 240, 640, 480},
                                           SizeCase{"odd", 101, 37, 333, 250},
                                           SizeCase{"portrait", 240, 320, 480, 640},
                                           SizeCase{"tiny", 40, 12, 9, 5},
                                           SizeCase{"one_pixel", 1, 1, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameSourceArguments, RejectsSizesThatAreNotPositive) {
  EXPECT_THROW(scansim::FrameSource("", 0, 1152, 3264, 2448), std::runtime_error);
  EXPECT_THROW(scansim::FrameSource("", 1536, 1152, 3264, -1), std::runtime_error);
}

TEST(FrameSourceArguments, ReportsAPageThatCannotBeLoaded) {
  try {
    scansim::FrameSource("no/such/page.png", 320, 240, 640, 480);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The type alone proves little, since a bad size throws std::runtime_error too; the path in
    // the message ties the failure to the page.
    EXPECT_NE(std::string(e.what()).find("no/such/page.png"), std::string::npos) << e.what();
  }
}

// frame_counter() against headers built by hand around a real encoded image.
std::vector<std::uint8_t> with_segments(const std::vector<std::vector<std::uint8_t>>& segments) {
  scansim::RgbImage img{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 200)};
  std::vector<std::uint8_t> jpeg = scansim::encode_jpeg(img, 90);
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
  // The segments go in ahead of the encoder's own headers, in the order given.
  for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

std::vector<std::uint8_t> segment(std::uint8_t marker, const std::string& payload) {
  // The length field counts its own two bytes but not the marker: "Exif" gives 4 + 2 = 6, written
  // as 00 06, high byte first. With 16 bits for it, a payload may have at most 65533 bytes.
  const std::size_t length = payload.size() + 2;
  std::string bytes{char(0xff), char(marker), char(length >> 8), char(length & 0xff)};
  bytes += payload;
  return {bytes.begin(), bytes.end()};
}

TEST(FrameCounter, ReadsOnlyAWellFormedCounterComment) {
  const auto com = [](const std::string& text) { return segment(0xfe, text); };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> jpeg;
    std::optional<std::uint32_t> expected;
  };
  // Bad input must give no value rather than a partial or wrapped one: "12x" is not 12, and
  // 4294967296, one past the largest counter, is not 0.
  const std::vector<Case> cases = {
      {"plain", with_segments({com("scansim frame 17")}), 17u},
      {"zero", with_segments({com("scansim frame 0")}), 0u},
      {"largest", with_segments({com("scansim frame 4294967295")}), kMaxCounter},
      {"after other comments and an APP segment",
       with_segments({com("hello"), segment(0xe1, "Exif"), com("scansim frame 5")}), 5u},
      {"no comment", with_segments({}), std::nullopt},
      {"other comment", with_segments({com("frame 5")}), std::nullopt},
      {"no digits", with_segments({com("scansim frame ")}), std::nullopt},
      {"trailing text", with_segments({com("scansim frame 12x")}), std::nullopt},
      {"negative", with_segments({com("scansim frame -1")}), std::nullopt},
      {"too large", with_segments({com("scansim frame 4294967296")}), std::nullopt},
      {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scansim::frame_counter(c.jpeg.data(), c.jpeg.size()), c.expected) << c.name;
}

TEST(FrameCounter, SurvivesEveryTruncationOfARealFrame) {
  scansim::FrameSource source("", 64, 48, 96, 64);
  const std::vector<std::uint8_t> frame = source.preview(99);
  const Decoded whole = decode(frame);
  ASSERT_TRUE(whole.ok);
  // Cut anywhere inside the header, the comment is either read whole or not at all.
  for (std::size_t size = 0; size < 64 && size < frame.size(); ++size) {
    // If the comment is cut after its first digit, reading what is left would give 9 instead of
    // 99.
    const auto counter = scansim::frame_counter(frame.data(), size);
    EXPECT_TRUE(!counter || *counter == 99) << "size " << size;
  }
  // Half a frame still has its header, and the counter needs nothing from the picture data behind
  // it.
  EXPECT_EQ(scansim::frame_counter(frame.data(), frame.size() / 2), 99u);
  EXPECT_EQ(scansim::frame_counter(nullptr, 0), std::nullopt);
}

}  // namespace

namespace {

// The scanner makes frames on its own worker thread while tests make theirs:
// sources on different threads share nothing but the font machinery.
TEST(FrameSourceThreads, IndependentSourcesMakeTheSameFrames) {
  constexpr int kThreads = 3, kFrames = 20;
  // One slot per thread, made before any thread starts: each thread appends only to its own
  // made[t], so no lock is needed.
  std::vector<std::vector<std::vector<std::uint8_t>>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&made, t] {
      scansim::FrameSource source("", 320, 240, 640, 480);
      for (int i = 0; i < kFrames; ++i) {
        made[t].push_back(source.preview(std::uint32_t(i)));
        made[t].push_back(source.original(std::uint32_t(i)));
      }
    });
  // The results may be read only after every join; thread 0's frames then serve as the reference
  // for the others.
  for (auto& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(made[t], made[0]) << "thread " << t;
}

}  // namespace
