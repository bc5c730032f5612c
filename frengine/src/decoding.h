// Decoding of image files in memory into Leptonica images.
#pragma once

#include <leptonica/allheaders.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace frengine {

/**
 * The largest page the engine reads: 160 million pixels, neither side longer
 * than 65535. That holds a 600 dpi scan of an A2 sheet (9921 x 14031) and
 * the pictures of 150-megapixel cameras; a larger claim in a file's header
 * is refused before any pixel is decoded, so a small file cannot make the
 * engine spend minutes and gigabytes on a page no camera or scanner makes.
 */
constexpr std::int64_t kMaxPagePixels = 160'000'000;
constexpr std::int64_t kMaxPageSide = 65535;

/** Width and height of a page as an image file's header gives them. */
struct PageSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

/** True when the engine reads a page of \p size (see kMaxPagePixels). */
bool PageSizeAllowed(PageSize size);

/**
 * The page size in the header of the image file held in \p bytes, read
 * without decoding its pixels (PNG, JPEG, TIFF, BMP, GIF, WebP, PNM, JPEG
 * 2000); false when the bytes have no header of a format the engine reads.
 */
bool ReadPageSize(const unsigned char* bytes, std::size_t size, PageSize& page);

/**
 * Decodes the image file held in \p bytes (every format Leptonica reads, and
 * run-length compressed BMP, which it does not) into a new image, or null
 * when the bytes are no image that can be read or their header claims a page
 * larger than the engine reads (PageSizeAllowed).
 *
 * The codec libraries report damaged files on standard error; while a file
 * is decoded here their reports are discarded (QuietStandardError), since
 * the caller hears of the failure as a result with a description.
 * TIFF and JPEG 2000 pictures that Leptonica refuses (16 bits per sample,
 * grey with alpha) are decoded with libtiff and OpenJPEG; when such a file's
 * kind of picture cannot be read either, \p why (when given) receives what
 * is not supported.
 */
Pix* DecodeImage(const unsigned char* bytes, std::size_t size, std::string* why = nullptr);

/**
 * The image of a BMP file whose pixels are run-length compressed (4 or 8
 * bits per pixel), as an 8-bit image with its colour map; null when \p bytes
 * hold no such file, a damaged one or one whose page is too large.
 */
Pix* DecodeRunLengthBmp(const unsigned char* bytes, std::size_t size);

/**
 * Discards what the libraries under the engine (the image codecs, Leptonica,
 * Tesseract) write to the C standard error stream while at least one of
 * these lives, in any thread. Only the `stderr` stream is led elsewhere:
 * the file descriptor 2 stays as it is, so what writes to it directly (a
 * sanitizer's report, a fuzzer's output) is still seen, and so is what
 * other parts of the process write there through their own streams.
 */
class QuietStandardError {
 public:
  QuietStandardError();
  ~QuietStandardError();
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;
};

}  // namespace frengine
