// The benchmark's scenes: drawn from one seed, a mix of the flat page as a
// document camera photographs it, sheets on the desk (turned all the way
// round, seen through 0 to 25 degrees of camera tilt, lit unevenly) and
// open books.
#pragma once

#include <scansim/scene.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct BenchScene {
  int number = 0;                  // its place in the whole set
  std::string kind;                // "flat", "desk" or "book"
  std::string detail;              // its parameters, for the table
  std::vector<std::uint8_t> jpeg;  // the photo, as the camera saves it
  scansim::SceneTruth truth;
};

/** \a count scenes of \a width x \a height, drawn on \a threads threads;
 *  with \a only, just the scenes of those numbers (each the same as in the
 *  whole set), in that order. */
std::vector<BenchScene> draw_scenes(int count, std::uint32_t seed, int width, int height, unsigned threads,
                                    const std::vector<int>& only = {});

}  // namespace bench
