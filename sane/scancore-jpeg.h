/*
 * scancore SANE backend: decoding the scanner's JPEG images.
 *
 * Decoding uses libjpeg-turbo's TurboJPEG interface with its default (exact)
 * settings, so the pixels are those any libjpeg decoder gives by default.
 * Gray is the image's luminance, as libjpeg's grayscale output. A smaller
 * image is libjpeg's scaled decoding (its inverse DCT at a reduced size), as
 * djpeg -scale M/8 gives it.
 */
#ifndef SCANCORE_SANE_JPEG_H
#define SCANCORE_SANE_JPEG_H

#include <cstddef>
#include <string>
#include <vector>

namespace scancore_sane {

/* A decoded image: rows of `width` pixels of `channels` bytes, top down. */
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0; /* 3 (RGB) or 1 (gray) */
  std::vector<unsigned char> pixels;

  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels); }
};

/* The size in a JPEG's header; false when it cannot be read. */
bool jpeg_size(const std::vector<unsigned char>& jpeg, int& width, int& height);

/* Decodes a JPEG to RGB or gray, at `eighths`/8 of its size (1 to 8; the
 * size rounded up). On failure gives false and why in `error`. */
bool decode_jpeg(const std::vector<unsigned char>& jpeg, bool gray, int eighths, Image& image, std::string& error);

}  // namespace scancore_sane

#endif
