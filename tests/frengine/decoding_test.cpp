// The engine's decoding of image files: run-length BMP records that try to
// carry the position out of the image, the page size limit read from every
// format's header, and the quieting of the codecs' own messages.
#include "decoding.h"
#include "image_headers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace enginetest {
namespace {

using frengine::DecodeImage;
using frengine::DecodeRunLengthBmp;
using frengine::PageSize;
using frengine::PageSizeAllowed;
using frengine::ReadPageSize;

// Copying is ruled out because two owners would each destroy the same image.
struct PixOwner {
  explicit PixOwner(Pix* p) : pix(p) {}
  ~PixOwner() { pixDestroy(&pix); }
  PixOwner(const PixOwner&) = delete;
  PixOwner& operator=(const PixOwner&) = delete;
  Pix* pix;
};

/** The palette index of every pixel, top row first. */
std::vector<std::vector<unsigned>> Indices(Pix* pix) {
  std::vector<std::vector<unsigned>> rows(static_cast<std::size_t>(pixGetHeight(pix)));
  for (int y = 0; y < pixGetHeight(pix); ++y)
    for (int x = 0; x < pixGetWidth(pix); ++x) {
      // The raw index is kept without looking up its colour, so the expected tables below compare
      // directly with the values in the records.
      l_uint32 index = 0;
      pixGetPixel(pix, x, y, &index);
      rows[static_cast<std::size_t>(y)].push_back(index);
    }
  return rows;
}

// Returns the record `times` times over, then the tail once. The full size is reserved first
// because the results reach tens of megabytes: 8,421,505 four-byte records are about 34 MB.
Bytes Repeated(const Bytes& record, std::size_t times, const Bytes& tail) {
  Bytes out;
  out.reserve(record.size() * times + tail.size());
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), record.begin(), record.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Enough records of 255 pixels or rows to overflow a 32-bit signed counter.
constexpr std::size_t kOverflowingRecords = 8'421'505;

// 8,421,505 records of 255 add up to 2,147,483,775, which is 128 more than a signed 32-bit counter
// holds; one record fewer would still fit. A counter that wrapped to a negative value could place
// the closing run outside the image or in the wrong spot, so each case compares all the pixels.
TEST(RunLengthBmp, CountsThatWouldOverflowNeverLeaveTheImage) {
  struct Case {
    const char* name;
    Bytes pixels;
    int bits;
    std::vector<std::vector<unsigned>> expected;  // top row first
  };
  // The image is 4 x 2. In the first case the runs fill the bottom row with 1 and the surplus is
  // dropped; 0,0 then starts the top row, where 2,2 sets two pixels. After the moves up, the run
  // of four lies above the image and draws nothing. After the moves right, 2,1 is dropped, and 0,0
  // brings the column back to 0 for the run of three.
  const Case cases[] = {
      {"one row of runs of 255 pixels, then a run on the next row",
       Repeated({255, 1}, kOverflowingRecords, {0, 0, 2, 2, 0, 1}), 8,
       {{2, 2, 0, 0}, {1, 1, 1, 1}}},
      {"moves of 255 rows up, then a run",
       Repeated({0, 2, 0, 255}, kOverflowingRecords, {4, 1, 0, 1}), 8, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"moves of 255 columns right, then a run on the next row",
       Repeated({0, 2, 255, 0}, kOverflowingRecords, {2, 1, 0, 0, 3, 2, 0, 1}), 8,
       {{2, 2, 2, 0}, {0, 0, 0, 0}}},
      {"4 bits: one row of runs of 255 pixels",
       Repeated({255, 0x12}, kOverflowingRecords, {0, 1}), 4, {{0, 0, 0, 0}, {1, 2, 1, 2}}},
      {"literal pixels past the row's end, many times",
       Repeated({0, 4, 1, 2, 1, 2}, kOverflowingRecords / 2, {0, 1}), 8, {{0, 0, 0, 0}, {1, 2, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = RunLengthBmp(4, 2, c.pixels, c.bits);
    PixOwner image(DecodeRunLengthBmp(file.data(), file.size()));
    ASSERT_NE(image.pix, nullptr);
    EXPECT_EQ(Indices(image.pix), c.expected);
  }
}

TEST(PageLimit, SidesAndPixelsAtTheLimit) {
  struct Case {
    PageSize size;
    bool allowed;
  };
  // Two limits are probed. The pixel limit is 10000 x 16000 = 160,000,000, which 12650 x 12650 =
  // 160,022,500 just passes. The side limit is 65535: with 2441 rows that makes 159,970,935
  // pixels, still allowed, while 65536 x 1 is refused for its side alone. Zero and negative sides
  // are refused as well.
  const Case cases[] = {
      {{3264, 2448}, true},             // the document camera's own picture
      {{9921, 14031}, true},            // A2 at 600 dpi
      {{10000, 16000}, true},           // exactly the pixel limit
      {{12650, 12650}, false},          // just over it
      {{65535, 2441}, true},            // the longest side
      {{65536, 1}, false},              // one pixel longer
      {{1, 65536}, false},
      {{16384, 16384}, false},
      {{20000, 20000}, false},
      {{1, 268435456}, false},
      {{0, 100}, false},
      {{100, -1}, false},
      {{1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
    EXPECT_EQ(PageSizeAllowed(c.size), c.allowed);
  }
}

TEST(PageLimit, HeadersClaimingTooLargeAPageAreRefusedUndecoded) {
  const Bytes png = SmallFile(IFF_PNG);
  const Bytes jpeg = SmallFile(IFF_JFIF_JPEG);
  const Bytes tiff = SmallFile(IFF_TIFF);
  const Bytes bmp = SmallFile(IFF_BMP);
  // One run fills the bottom row and the bitmap ends there; the other 31 rows are left unwritten.
  const Bytes rle = RunLengthBmp(48, 32, {48, 1, 0, 1});
  struct Case {
    const char* name;
    Bytes file;
    PageSize claim;
  };
  // The claiming files change the size in the header while the picture data stays that of 48 x 32,
  // so a refusal has to come from the header. A claim of 0 x 0 stands for a header from which no
  // size can be read. The BMP with a negative height must report 16384, its magnitude.
  const Case cases[] = {
      {"PNG", png, {48, 32}},
      {"PNG of 20000 x 20000", PngClaiming(png, 20000, 20000), {20000, 20000}},
      {"PNG of 1 x 268435456", PngClaiming(png, 1, 268435456), {1, 268435456}},
      {"JPEG", jpeg, {48, 32}},
      {"JPEG of 20000 x 20000", JpegClaiming(jpeg, 20000, 20000), {20000, 20000}},
      {"TIFF", tiff, {48, 32}},
      {"TIFF of 20000 x 20000", TiffClaiming(tiff, 20000, 20000), {20000, 20000}},
      // (Leptonica refuses this TIFF header itself: no size to read.)
      {"TIFF of 1 x 268435456", TiffClaiming(tiff, 1, 268435456), {0, 0}},
      {"BMP", bmp, {48, 32}},
      {"BMP of 20000 x 20000", BmpClaiming(bmp, 20000, 20000), {20000, 20000}},
      {"BMP of 16384 x -16384 (rows from the top)", BmpClaiming(bmp, 16384, -16384), {16384, 16384}},
      {"run-length BMP", rle, {48, 32}},
      {"run-length BMP of 16384 x 16384", BmpClaiming(rle, 16384, 16384), {16384, 16384}},
      {"run-length BMP of 1 x 268435456", BmpClaiming(rle, 1, 268435456), {1, 268435456}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageSize page;
    // Reading must succeed just where a size is claimed; where it fails, the two checks below
    // expect the page to be still 0 x 0.
    EXPECT_EQ(ReadPageSize(c.file.data(), c.file.size(), page), c.claim.width != 0);
    EXPECT_EQ(page.width, c.claim.width);
    EXPECT_EQ(page.height, c.claim.height);
    PixOwner image(DecodeImage(c.file.data(), c.file.size()));
    // The claim decides which outcome is expected; 0 x 0 is not an allowed size, so the unreadable
    // header also has to give no image.
    if (PageSizeAllowed(c.claim)) {
      ASSERT_NE(image.pix, nullptr);
      EXPECT_EQ(pixGetWidth(image.pix), 48);
      EXPECT_EQ(pixGetHeight(image.pix), 32);
    } else {
      EXPECT_EQ(image.pix, nullptr);
    }
  }
  PageSize page;
  const Bytes text = {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e', ' ', 'h', 'e', 'r', 'e', '\n'};
  EXPECT_FALSE(ReadPageSize(text.data(), text.size(), page));
  // Eight bytes hold just the PNG signature; the size comes after it.
  EXPECT_FALSE(ReadPageSize(png.data(), 8, page)) << "a header cut short";
}

/** Standard error's descriptor led into a file while it lives. */
class CapturedDescriptor {
 public:
  // Redirecting descriptor 2 itself, not the stderr stream, catches direct write() calls as well
  // as stdio output.
  CapturedDescriptor()
      : file_((std::filesystem::temp_directory_path() / ("fd2-" + std::to_string(::getpid()))).string()) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedDescriptor() {
    Restore();
    std::filesystem::remove(file_);
  }
  std::string Text() {
    // Ends the capture, so anything written after this call goes to the real standard error.
    Restore();
    std::ifstream in(file_);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    // Flushed while descriptor 2 still leads to the file, so buffered text is captured and does
    // not leak to the restored target.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    // Marks the capture as ended, so the destructor does nothing more after Text().
    saved_ = -1;
  }
  std::string file_;
  int saved_ = -1;
};

// The inner quiet spell ends while the outer one lasts, so "still quiet" checks that the stream
// returns only with the last of them. write() bypasses the stream and must get through at once;
// "after" shows that the stream works again. The file therefore holds just these two lines, in
// that order.
TEST(QuietStandardError, DiscardsTheStreamButKeepsTheDescriptor) {
  CapturedDescriptor captured;
  {
    frengine::QuietStandardError quiet;
    std::fputs("from a codec\n", stderr);
    {
      frengine::QuietStandardError nested;
      std::fputs("from another one\n", stderr);
    }
    std::fputs("still quiet\n", stderr);
    // What writes to the descriptor itself, as a sanitizer does, is kept.
    EXPECT_EQ(::write(STDERR_FILENO, "direct\n", 7), 7);
  }
  std::fputs("after\n", stderr);
  EXPECT_EQ(captured.Text(), "direct\nafter\n");
}

#if defined(__SANITIZE_ADDRESS__)
// EXPECT_DEATH runs the block in a child process and matches what the child writes to standard
// error. The write to bytes[4], one past the four allocated, makes AddressSanitizer report and
// abort, and the match succeeds only if that report passes through the quiet spell. Without
// AddressSanitizer there would be no report, hence the condition around the test.
TEST(QuietStandardErrorDeathTest, SanitizerReportsOfADecodingAreSeen) {
  // A fault inside a quiet spell, as one inside a codec would be.
  EXPECT_DEATH(
      {
        frengine::QuietStandardError quiet;
        char* bytes = new char[4];
        volatile std::size_t past = 4;  // not known to the compiler
        bytes[past] = 1;
        delete[] bytes;
      },
      "heap-buffer-overflow|insufficient space");
}
#endif

}  // namespace
}  // namespace enginetest
