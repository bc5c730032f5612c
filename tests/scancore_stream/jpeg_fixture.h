// Small real JPEG images and stream frame records for the preview tests.
#pragma once

#include <libuvc/libuvc.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scancore_test {

/// A baseline greyscale JPEG of the given size, all pixels `shade`, with the
/// text `comment` in a COM segment (so that equal sizes still give distinct
/// bytes).
std::vector<std::uint8_t> make_jpeg(int width, int height, std::uint8_t shade,
                                    const std::string& comment = {});

/// A JPEG with pseudo-random texture, so that its size resembles a camera
/// picture's (about `target_bytes`, found by trying qualities).
std::vector<std::uint8_t> make_textured_jpeg(int width, int height, std::size_t target_bytes);

/// A stream frame record over `bytes`, as libuvc hands it to the callback:
/// negotiated size 1536 x 1152, MJPEG, the given sequence number.
uvc_frame_t stream_frame(std::vector<std::uint8_t>& bytes, std::uint32_t sequence = 0,
                         uvc_frame_format format = UVC_FRAME_FORMAT_MJPEG);

/// The bytes a frame record points at.
std::vector<std::uint8_t> frame_bytes(const uvc_frame_t* frame);

/// How often `needle` occurs in `haystack` (diagnostic text).
std::size_t count_of(const std::string& haystack, const std::string& needle);

}  // namespace scancore_test
