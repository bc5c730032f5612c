// Test-side JPEG decoding with plain libjpeg: what a client of the camera
// sees when it decodes a frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media_test {

struct Decoded {
  bool ok = false;
  std::string error;     // libjpeg's message when !ok
  int warnings = 0;      // corrupt-data warnings libjpeg raised
  bool baseline = false; // SOF0 and not progressive
  int components = 0;
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;

  /** Mean absolute difference over the rows [y0, y1) and columns [x0, x1) against \a other. */
  double mean_diff(const Decoded& other, int y0, int y1, int x0, int x1) const;
  const std::uint8_t* at(int x, int y) const { return rgb.data() + (std::size_t(y) * width + x) * 3; }
};

Decoded decode(const std::vector<std::uint8_t>& jpeg);

/** Colour spaces of page files other than RGB. */
enum class Space { grey, cmyk };

/**
 * Encodes \a pixels (one byte per pixel for grey; four, Adobe-inverted, for
 * CMYK as print software writes them) as a JPEG of that colour space.
 */
std::vector<std::uint8_t> encode(int width, int height, Space space,
                                 const std::vector<std::uint8_t>& pixels);

}  // namespace media_test
