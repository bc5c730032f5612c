// The JPEG work the station does off the preview path, with TurboJPEG:
// lossless quarter turns of a stored page, thumbnails, and small grey
// pictures of preview frames for the motion check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace station {

/// `jpeg` turned clockwise by `quarters` quarter turns, losslessly (the
/// partial blocks at the right and bottom edge are trimmed). Throws
/// std::runtime_error for data that is not a JPEG.
std::string rotate_jpeg(std::string_view jpeg, int quarters);

/// A JPEG of `jpeg` scaled down (by a power of two) to at most `max_side`
/// pixels on its longer side.
std::string thumbnail_jpeg(std::string_view jpeg, int max_side);

struct GreyImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

/// `jpeg` decoded in grey at 1/`denominator` of its size (2, 4 or 8; empty
/// when it cannot be read).
GreyImage grey_scaled(std::string_view jpeg, int denominator);

/// `jpeg` decoded in grey at 1/8 of its size (empty when it cannot be read).
inline GreyImage small_grey(std::string_view jpeg) { return grey_scaled(jpeg, 8); }

/// A colour picture, three bytes a pixel in blue, green, red order, rows
/// one after the other.
struct ColourImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

/// `jpeg` decoded at full size (empty when it cannot be read).
ColourImage decode_bgr(std::string_view jpeg);

/// A JPEG of the BGR picture `pixels` (`stride` bytes a row). Throws
/// std::runtime_error when it cannot be made.
std::string encode_bgr(const std::uint8_t* pixels, int width, int height, std::size_t stride, int quality = 90);

/// The width and height in a JPEG's header (0, 0 when unreadable).
std::pair<int, int> jpeg_size(std::string_view jpeg);

}  // namespace station
