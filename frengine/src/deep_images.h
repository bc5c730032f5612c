// Pictures Leptonica does not read itself: TIFF and JPEG 2000 files of 16
// bits per sample, or of grey with an alpha channel, decoded with libtiff
// and OpenJPEG.
#pragma once

#include <leptonica/allheaders.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace frengine {

/**
 * The picture of the TIFF file (first page) or JPEG 2000 file (JP2 or a bare
 * codestream) in \p bytes as an 8-bit grey or 32-bit colour image (with an
 * alpha channel, 4 samples per pixel, where the file has one); null when the
 * bytes are neither or cannot be decoded. Samples of more than 8 bits are
 * reduced to 8. \p why receives what is not supported when the file is one
 * of these formats but its kind of picture cannot be read ("" otherwise).
 */
Pix* DecodeDeepImage(const unsigned char* bytes, std::size_t size, std::string& why);

/**
 * The page size of the JPEG 2000 file (JP2 or a bare codestream) in \p bytes
 * from its header, through OpenJPEG, without decoding any pixel; false when
 * the bytes are no such file or its header cannot be read.
 */
bool ReadDeepPageSize(const unsigned char* bytes, std::size_t size, std::int64_t& width, std::int64_t& height);

}  // namespace frengine
