// Image preparation for photographed pages: noise estimate and adaptive
// binarisation.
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

/**
 * The standard deviation of the noise in the 8-bit grey image \p grey, in
 * grey levels, estimated from the response to a Laplacian difference mask
 * (Immerkaer's method) on every fourth row; edges of text add little to it.
 * Negative for an image it cannot measure.
 */
double NoiseLevel(Pix* grey);

}  // namespace frengine
