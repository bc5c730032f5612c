#include "decoding.h"

#include "deep_images.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace frengine {

// ---- Quiet standard error ---------------------------------------------------

namespace {

std::mutex quietMutex;
int quietUsers = 0;
std::FILE* savedStream = nullptr;

/** A stream that keeps nothing, opened once and kept for the process. */
std::FILE* NullStream() {
  static std::FILE* const stream = std::fopen("/dev/null", "w");
  return stream;
}

}  // namespace

// The codecs write their complaints with fprintf(stderr, ...) and offer no
// handler for all of them; the C library lets a program point `stderr` at
// another stream, which leaves descriptor 2 alone.
QuietStandardError::QuietStandardError() {
  std::lock_guard lock(quietMutex);
  if (quietUsers++ != 0) return;
  std::FILE* quiet = NullStream();
  if (quiet == nullptr) return;  // nothing to discard into: stay as we are
  std::fflush(stderr);
  savedStream = stderr;
  stderr = quiet;
}

QuietStandardError::~QuietStandardError() {
  std::lock_guard lock(quietMutex);
  if (--quietUsers != 0 || savedStream == nullptr) return;
  stderr = savedStream;
  savedStream = nullptr;
}

// ---- Page size from the header ----------------------------------------------

namespace {

std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;

/** The page of a BMP file: the information header, of any version. */
bool BmpPageSize(const unsigned char* bytes, std::size_t size, PageSize& page) {
  if (size < kFileHeader + 12) return false;
  const unsigned char* info = bytes + kFileHeader;
  const std::uint32_t infoSize = Le32(info);
  if (infoSize == 12) {  // the old core header: 16-bit sides
    page = {Le16(info + 4), Le16(info + 6)};
    return true;
  }
  if (infoSize < 40 || size < kFileHeader + 40) return false;
  // Rows run bottom to top, or top to bottom when the height is negative.
  const std::int64_t height = static_cast<std::int32_t>(Le32(info + 8));
  page = {static_cast<std::int32_t>(Le32(info + 4)), height < 0 ? -height : height};
  return true;
}

/** The page of a GIF file: its logical screen. */
bool GifPageSize(const unsigned char* bytes, std::size_t size, PageSize& page) {
  if (size < 10) return false;
  page = {Le16(bytes + 6), Le16(bytes + 8)};
  return true;
}

std::uint32_t Be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

/** The page of a PNG file: its IHDR chunk, read as it stands (a side of 0,
 *  or beyond the format's 2^31 - 1, marks a damaged file). */
bool PngPageSize(const unsigned char* bytes, std::size_t size, PageSize& page) {
  if (size < 24 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return false;
  const auto side = [](std::uint32_t value) {
    return value > 0x7FFFFFFFu ? -std::int64_t{value & 0x7FFFFFFFu} - 1 : std::int64_t{value};
  };
  page = {side(Be32(bytes + 16)), side(Be32(bytes + 20))};
  return true;
}

}  // namespace

bool PageSizeAllowed(PageSize size) {
  return size.width > 0 && size.height > 0 && size.width <= kMaxPageSide && size.height <= kMaxPageSide &&
         size.width * size.height <= kMaxPagePixels;
}

bool ReadPageSize(const unsigned char* bytes, std::size_t size, PageSize& page) {
  page = {};
  if (bytes == nullptr || size < 12) return false;
  l_int32 format = IFF_UNKNOWN;
  if (findFileFormatBuffer(bytes, &format) != 0) return false;
  switch (format) {
    case IFF_BMP:
      return BmpPageSize(bytes, size, page);
    case IFF_GIF:
      return GifPageSize(bytes, size, page);
    case IFF_PNG:
      return PngPageSize(bytes, size, page);
    case IFF_JP2:
      // Leptonica gives no size for some valid files (16 bits, grey with alpha).
      if (ReadDeepPageSize(bytes, size, page.width, page.height)) return true;
      [[fallthrough]];
    case IFF_UNKNOWN:
    case IFF_PS:
    case IFF_LPDF:
      return false;
    default: {
      // Leptonica reads these headers alone, without the pixels.
      QuietStandardError quiet;
      l_int32 width = 0, height = 0;
      if (pixReadHeaderMem(bytes, size, nullptr, &width, &height, nullptr, nullptr, nullptr) != 0) return false;
      page = {width, height};
      return true;
    }
  }
}

// ---- Run-length compressed BMP ----------------------------------------------

namespace {

/**
 * Writes the pixel indices of a run-length compressed bitmap into an 8-bit
 * image. The file's rows run bottom to top. Every record is checked against
 * the image before it is applied: pixels that would fall outside it are
 * dropped, and the position never runs past the image, so no count in the
 * file can carry it anywhere else.
 */
class RunLengthPixels {
 public:
  RunLengthPixels(Pix* image, unsigned colours)
      : data_(pixGetData(image)), wordsPerLine_(static_cast<std::size_t>(pixGetWpl(image))),
        width_(static_cast<std::uint32_t>(pixGetWidth(image))),
        height_(static_cast<std::uint32_t>(pixGetHeight(image))), last_(colours - 1) {}

  /** Decodes \p data; false when it ends before its end-of-bitmap mark. */
  bool Decode(const unsigned char* data, std::size_t size, bool fourBits) {
    std::size_t i = 0;
    while (i + 2 <= size) {
      const unsigned count = data[i];
      const unsigned value = data[i + 1];
      i += 2;
      if (count != 0) {  // a run of one value (or, at 4 bits, of two alternating ones)
        const unsigned high = fourBits ? value >> 4 : value;
        const unsigned low = fourBits ? value & 0xF : value;
        Run(count, [&](unsigned k) { return k % 2 == 0 ? high : low; });
        continue;
      }
      if (value == 0) {  // end of row
        x_ = 0;
        y_ = std::min(y_ + 1, height_);
      } else if (value == 1) {  // end of bitmap
        return true;
      } else if (value == 2) {  // move right and up
        if (i + 2 > size) return false;
        x_ = std::min(x_ + data[i], width_);
        y_ = std::min(y_ + data[i + 1], height_);
        i += 2;
      } else {  // literal pixels, padded to an even number of bytes
        const std::size_t bytes = fourBits ? (value + 1) / 2 : value;
        if (i + bytes > size) return false;
        const unsigned char* literal = data + i;
        if (fourBits)
          Run(value, [&](unsigned k) { return k % 2 == 0 ? literal[k / 2] >> 4 : literal[k / 2] & 0xF; });
        else
          Run(value, [&](unsigned k) { return unsigned{literal[k]}; });
        i += bytes + bytes % 2;
      }
    }
    return false;
  }

 private:
  /** Stores \p count pixels, the k-th of index \p index(k), from the position on. */
  template <typename Index>
  void Run(unsigned count, Index index) {
    const std::uint32_t fits = y_ < height_ ? std::min<std::uint32_t>(count, width_ - x_) : 0;
    if (fits != 0) {
      l_uint32* line = data_ + static_cast<std::size_t>(height_ - 1 - y_) * wordsPerLine_;
      for (std::uint32_t k = 0; k < fits; ++k)
        SET_DATA_BYTE(line, x_ + k, std::min<unsigned>(static_cast<unsigned>(index(k)), last_));
    }
    x_ = std::min(x_ + count, width_);  // the rest of the run lies past the row's end
  }

  l_uint32* data_;
  std::size_t wordsPerLine_;
  std::uint32_t width_, height_;
  unsigned last_;
  std::uint32_t x_ = 0, y_ = 0;  // never beyond width_ and height_
};

struct PixDestroyer {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};

}  // namespace

Pix* DecodeRunLengthBmp(const unsigned char* bytes, std::size_t size) {
  if (size < kFileHeader + 40 || bytes[0] != 'B' || bytes[1] != 'M') return nullptr;
  const unsigned char* info = bytes + kFileHeader;
  const std::uint32_t infoSize = Le32(info);
  const std::int32_t width = static_cast<std::int32_t>(Le32(info + 4));
  const std::int32_t height = static_cast<std::int32_t>(Le32(info + 8));
  const unsigned bits = Le16(info + 14);
  const std::uint32_t compression = Le32(info + 16);
  const std::uint32_t pixelsAt = Le32(bytes + 10);
  if (infoSize < 40 || infoSize > size - kFileHeader || pixelsAt >= size) return nullptr;
  if (!((compression == kRle8 && bits == 8) || (compression == kRle4 && bits == 4))) return nullptr;
  // Compressed rows always run bottom to top, so the height is positive.
  if (width <= 0 || height <= 0 || !PageSizeAllowed({width, height})) return nullptr;

  const std::size_t paletteAt = kFileHeader + infoSize;
  const std::uint32_t used = Le32(info + 32);
  const std::size_t paletteRoom = pixelsAt > paletteAt ? (pixelsAt - paletteAt) / 4 : 0;
  const std::size_t colours = std::min<std::size_t>({used != 0 ? used : 1u << bits, 1u << bits, paletteRoom});
  if (colours == 0) return nullptr;

  // The image starts as colour 0 everywhere, as pixels the file skips stay.
  std::unique_ptr<Pix, PixDestroyer> image(pixCreate(width, height, 8));
  if (!image) return nullptr;
  RunLengthPixels pixels(image.get(), static_cast<unsigned>(colours));
  if (!pixels.Decode(bytes + pixelsAt, size - pixelsAt, compression == kRle4)) return nullptr;

  PIXCMAP* map = pixcmapCreate(8);
  if (map == nullptr) return nullptr;
  for (std::size_t c = 0; c < colours; ++c) {
    const unsigned char* bgr = bytes + paletteAt + 4 * c;
    pixcmapAddColor(map, bgr[2], bgr[1], bgr[0]);
  }
  pixSetColormap(image.get(), map);
  const auto perInch = [](std::uint32_t perMetre) {
    return static_cast<int>(std::lround(static_cast<std::int32_t>(perMetre) * 0.0254));
  };
  pixSetResolution(image.get(), perInch(Le32(info + 24)), perInch(Le32(info + 28)));
  return image.release();
}

Pix* DecodeImage(const unsigned char* bytes, std::size_t size, std::string* why) {
  if (why != nullptr) why->clear();
  PageSize page;
  if (!ReadPageSize(bytes, size, page) || !PageSizeAllowed(page)) return nullptr;
  QuietStandardError quiet;
  if (Pix* image = pixReadMem(bytes, size)) return image;
  if (Pix* image = DecodeRunLengthBmp(bytes, size)) return image;
  // 16-bit samples and grey with alpha, which Leptonica refuses in these formats.
  std::string unsupported;
  Pix* image = DecodeDeepImage(bytes, size, unsupported);
  if (image != nullptr && PageSizeAllowed({pixGetWidth(image), pixGetHeight(image)})) return image;
  pixDestroy(&image);
  if (why != nullptr) *why = unsupported;
  return nullptr;
}

}  // namespace frengine
