// Adaptive binarisation for photographed pages.
#pragma once

#include <leptonica/allheaders.h>

namespace frengine {

/**
 * Sauvola's binarisation of the 8-bit grey image \p grey: a pixel is ink when
 * it is darker than mean * (1 + k * (deviation / 128 - 1)) of the square
 * window of half-width \p halfWindow around it (the window is cut at the
 * image border). Returns a new 1-bit image with the same resolution, or null.
 */
Pix* SauvolaBinarize(Pix* grey, int halfWindow, double k);

}  // namespace frengine
