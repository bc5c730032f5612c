// Decoding of image files in memory into Leptonica images.
#pragma once

#include <leptonica/allheaders.h>

#include <cstddef>

namespace frengine {

/**
 * Decodes the image file held in \p bytes (every format Leptonica reads, and
 * run-length compressed BMP, which it does not) into a new image, or null
 * when the bytes are no image that can be read.
 *
 * The codec libraries report damaged files on standard error with no way to
 * turn that off; while a file is decoded here, their reports are discarded,
 * since the caller hears of the failure as a result with a description.
 */
Pix* DecodeImage(const unsigned char* bytes, std::size_t size);

/**
 * The image of a BMP file whose pixels are run-length compressed (4 or 8
 * bits per pixel), as an 8-bit image with its colour map; null when \p bytes
 * hold no such file or a damaged one.
 */
Pix* DecodeRunLengthBmp(const unsigned char* bytes, std::size_t size);

}  // namespace frengine
