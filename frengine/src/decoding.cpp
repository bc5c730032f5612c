#include "decoding.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

namespace frengine {
namespace {

/**
 * Points standard error at /dev/null while at least one of these lives, in
 * any thread; the first one in saves the real stream, the last one out puts
 * it back.
 */
class QuietStandardError {
 public:
  QuietStandardError() {
    std::lock_guard lock(mutex_);
    if (users_++ != 0) return;
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0) return;  // no standard error to protect
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDERR_FILENO) < 0) {
      ::close(saved_);
      saved_ = -1;
    }
    if (null >= 0) ::close(null);
  }
  ~QuietStandardError() {
    std::lock_guard lock(mutex_);
    if (--users_ != 0 || saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  static inline std::mutex mutex_;
  static inline int users_ = 0;
  static inline int saved_ = -1;
};

std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
// Larger pictures than any page a camera takes are refused unread.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

/** Pixel indices of a run-length compressed bitmap, row 0 at the bottom. */
class RunLengthPixels {
 public:
  RunLengthPixels(int width, int height, int colours)
      : width_(width), height_(height), last_(colours - 1),
        indices_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {}

  /** Decodes \p data; false when it ends before its end-of-bitmap mark. */
  bool Decode(const unsigned char* data, std::size_t size, bool fourBits) {
    std::size_t i = 0;
    while (i + 2 <= size) {
      const unsigned count = data[i];
      const unsigned value = data[i + 1];
      i += 2;
      if (count != 0) {  // a run of one value (or, at 4 bits, of two alternating ones)
        for (unsigned k = 0; k < count; ++k) Put(fourBits ? (k % 2 == 0 ? value >> 4 : value & 0xF) : value);
        continue;
      }
      if (value == 0) {  // end of row
        x_ = 0;
        ++y_;
      } else if (value == 1) {  // end of bitmap
        return true;
      } else if (value == 2) {  // move right and up
        if (i + 2 > size) return false;
        x_ += data[i];
        y_ += data[i + 1];
        i += 2;
      } else {  // literal pixels, padded to an even number of bytes
        const std::size_t bytes = fourBits ? (value + 1) / 2 : value;
        if (i + bytes > size) return false;
        for (unsigned k = 0; k < value; ++k)
          Put(fourBits ? (k % 2 == 0 ? data[i + k / 2] >> 4 : data[i + k / 2] & 0xF) : data[i + k]);
        i += bytes + bytes % 2;
      }
    }
    return false;
  }

  unsigned At(int x, int y) const { return indices_[static_cast<std::size_t>(y) * width_ + x]; }

 private:
  void Put(unsigned index) {
    if (x_ < width_ && y_ < height_)
      indices_[static_cast<std::size_t>(y_) * width_ + x_] = static_cast<unsigned char>(std::min<unsigned>(index, last_));
    ++x_;
  }

  int width_, height_;
  unsigned last_;
  std::vector<unsigned char> indices_;
  int x_ = 0, y_ = 0;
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
  if (infoSize < 40 || kFileHeader + infoSize > size || pixelsAt >= size) return nullptr;
  if (!((compression == kRle8 && bits == 8) || (compression == kRle4 && bits == 4))) return nullptr;
  // Compressed rows always run bottom to top, so the height is positive.
  if (width <= 0 || height <= 0 || std::int64_t{width} * height > kMaxPixels) return nullptr;

  const std::size_t paletteAt = kFileHeader + infoSize;
  const std::uint32_t used = Le32(info + 32);
  const std::size_t paletteRoom = pixelsAt > paletteAt ? (pixelsAt - paletteAt) / 4 : 0;
  const std::size_t colours = std::min<std::size_t>({used != 0 ? used : 1u << bits, 1u << bits, paletteRoom});
  if (colours == 0) return nullptr;

  RunLengthPixels pixels(width, height, static_cast<int>(colours));
  if (!pixels.Decode(bytes + pixelsAt, size - pixelsAt, compression == kRle4)) return nullptr;

  PIXCMAP* map = pixcmapCreate(8);
  if (map == nullptr) return nullptr;
  for (std::size_t c = 0; c < colours; ++c) {
    const unsigned char* bgr = bytes + paletteAt + 4 * c;
    pixcmapAddColor(map, bgr[2], bgr[1], bgr[0]);
  }
  Pix* image = pixCreate(width, height, 8);
  if (image == nullptr) {
    pixcmapDestroy(&map);
    return nullptr;
  }
  pixSetColormap(image, map);
  l_uint32* data = pixGetData(image);
  const int wordsPerLine = pixGetWpl(image);
  for (int y = 0; y < height; ++y) {
    l_uint32* line = data + static_cast<std::size_t>(height - 1 - y) * wordsPerLine;
    for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, pixels.At(x, y));
  }
  const auto perInch = [](std::uint32_t perMetre) {
    return static_cast<int>(std::lround(static_cast<std::int32_t>(perMetre) * 0.0254));
  };
  pixSetResolution(image, perInch(Le32(info + 24)), perInch(Le32(info + 28)));
  return image;
}

Pix* DecodeImage(const unsigned char* bytes, std::size_t size) {
  QuietStandardError quiet;
  if (Pix* image = pixReadMem(bytes, size)) return image;
  return DecodeRunLengthBmp(bytes, size);
}

}  // namespace frengine
