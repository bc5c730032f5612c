// Image files whose headers claim a page size of the test's choosing, made
// from small real files by rewriting the size fields of their headers.
#pragma once

#include <leptonica/allheaders.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace enginetest {

using Bytes = std::vector<unsigned char>;

inline void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutLe16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<unsigned char>(v);
  b.at(at + 1) = static_cast<unsigned char>(v >> 8);
}
inline void PutBe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<unsigned char>(v >> (24 - 8 * i));
}
inline std::uint16_t Le16At(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8); }
inline std::uint32_t Le32At(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
         std::uint32_t{b.at(at + 3)} << 24;
}

/** A small grey page written by Leptonica in \p format (IFF_PNG, ...). */
inline Bytes SmallFile(l_int32 format, int width = 48, int height = 32) {
  Pix* page = pixCreate(width, height, 8);
  pixSetAllArbitrary(page, 200);
  l_uint8* encoded = nullptr;
  size_t size = 0;
  const int failed = pixWriteMem(&encoded, &size, page, format);
  pixDestroy(&page);
  if (failed != 0) throw std::runtime_error("Leptonica could not write the page");
  Bytes bytes(encoded, encoded + size);
  std::free(encoded);
  return bytes;
}

/** \p png with its IHDR claiming \p width x \p height (and a right CRC). */
inline Bytes PngClaiming(Bytes png, std::uint32_t width, std::uint32_t height) {
  PutBe32(png, 16, width);
  PutBe32(png, 20, height);
  const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
  PutBe32(png, 29, crc);
  return png;
}

/** \p jpeg with its frame header claiming \p width x \p height (at most 65535). */
inline Bytes JpegClaiming(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
      jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
      jpeg[i + 6] = static_cast<unsigned char>(height);
      jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
      jpeg[i + 8] = static_cast<unsigned char>(width);
      return jpeg;
    }
  }
  throw std::runtime_error("no frame header in the JPEG file");
}

/** \p tiff (little-endian) with its first directory claiming \p width x \p height. */
inline Bytes TiffClaiming(Bytes tiff, std::uint32_t width, std::uint32_t height) {
  if (tiff.at(0) != 'I') throw std::runtime_error("not a little-endian TIFF file");
  const std::uint32_t directory = Le32At(tiff, 4);
  const unsigned entries = Le16At(tiff, directory);
  for (unsigned e = 0; e < entries; ++e) {
    const std::size_t at = directory + 2 + 12 * e;
    const unsigned tag = Le16At(tiff, at);
    if (tag != 256 && tag != 257) continue;
    PutLe16(tiff, at + 2, 4);  // LONG
    PutLe32(tiff, at + 4, 1);
    PutLe32(tiff, at + 8, tag == 256 ? width : height);
  }
  return tiff;
}

/** \p bmp (with a 40-byte information header) claiming \p width x \p height. */
inline Bytes BmpClaiming(Bytes bmp, std::int32_t width, std::int32_t height) {
  PutLe32(bmp, 18, static_cast<std::uint32_t>(width));
  PutLe32(bmp, 22, static_cast<std::uint32_t>(height));
  return bmp;
}

/**
 * A run-length compressed BMP file of \p width x \p height with a grey
 * palette of \p colours entries (colour c is grey 40 * c) and the compressed
 * pixels \p pixels; 8 or 4 bits per pixel.
 */
inline Bytes RunLengthBmp(std::int32_t width, std::int32_t height, const Bytes& pixels, int bits = 8,
                          int colours = 3) {
  Bytes b(14 + 40, 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLe32(b, 14, 40);
  PutLe32(b, 18, static_cast<std::uint32_t>(width));
  PutLe32(b, 22, static_cast<std::uint32_t>(height));
  b[26] = 1;
  b[28] = static_cast<unsigned char>(bits);
  PutLe32(b, 30, bits == 8 ? 1 : 2);
  PutLe32(b, 38, 11811);  // 300 dpi
  PutLe32(b, 42, 11811);
  PutLe32(b, 46, static_cast<std::uint32_t>(colours));
  for (int c = 0; c < colours; ++c) {
    const auto grey = static_cast<unsigned char>(40 * c);
    for (const unsigned char v : {grey, grey, grey, static_cast<unsigned char>(0)}) b.push_back(v);
  }
  PutLe32(b, 10, static_cast<std::uint32_t>(b.size()));
  b.insert(b.end(), pixels.begin(), pixels.end());
  PutLe32(b, 2, static_cast<std::uint32_t>(b.size()));
  return b;
}

}  // namespace enginetest
