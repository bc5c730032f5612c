// Image preparation for photographed pages: grey conversion, noise estimate
// and adaptive binarisation.
#pragma once

#include <leptonica/allheaders.h>

namespace frengine {

/**
 * Rows [\p y0, \p y1) of the 32-bit \p colour as their luminance in the
 * 8-bit \p grey of the same size: red, green and blue weighted 0.3, 0.5
 * and 0.2, each row exactly as Leptonica's conversion of the whole image
 * makes it, so that a page can be converted in parts.
 */
void LuminanceRows(Pix* colour, Pix* grey, int y0, int y1);

/**
 * Rows [\p y0, \p y1) of the 8-bit grey \p source (no colour map) turned
 * by \p radians about its centre, by area mapping, into \p turned of the
 * same size: each pixel a weighted mean of the four source pixels it falls
 * between (in sixteenths of a pixel), \p fill where it falls off the
 * page. Each row exactly as Leptonica's rotation of the whole image
 * (pixRotateAMGray) makes it, so that a page can be turned in parts.
 */
void RotatedGreyRows(Pix* source, Pix* turned, float radians, unsigned char fill, int y0, int y1);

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
