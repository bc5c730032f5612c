// Whether the resolution an image file records can be believed.
#pragma once

#include <leptonica/allheaders.h>

#include <cstddef>

namespace frengine {

/**
 * False when the resolution recorded for the JPEG or PNG file in \p bytes,
 * decoded as \p image, is a program's default rather than a measure of the
 * page: 72 or 96 dpi (what cameras, phones and screen programs write) with
 * no sign of a scanner, that is with no EXIF data at all or with the EXIF
 * data of a camera (exposure time, f-number, focal length or ISO speed).
 * True for every other file and resolution.
 */
bool ResolutionBelievable(const unsigned char* bytes, std::size_t size, Pix* image);

}  // namespace frengine
