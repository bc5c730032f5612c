// libjpeg behind small owners: in-memory encoding with the options the frame
// maker needs, and decoding of a whole image to RGB.
#pragma once

#include <scansim/media.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace scansim::detail {

/**
 * A reusable JPEG compressor. Keeping one alive avoids setting up libjpeg
 * for every frame; the output buffer's capacity is reused as well.
 */
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  /**
   * Encodes \a img into \a out (replacing its contents) as a baseline,
   * 4:2:0 JPEG with the standard Huffman tables, of \a quality (1-100),
   * with a restart marker after every \a restart_rows MCU rows (0: none) and
   * a COM segment holding \a comment after the JFIF header (empty: none).
   * \throws std::invalid_argument for a malformed image
   * \throws std::runtime_error when libjpeg fails
   */
  void encode(const RgbImage& img, std::vector<std::uint8_t>& out, int quality,
              int restart_rows = 0, std::string_view comment = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/**
 * Decodes a whole JPEG to RGB. Corrupt data is an error, not a warning.
 * \throws std::runtime_error with libjpeg's message
 */
RgbImage decode_jpeg(const std::uint8_t* data, std::size_t size);

/** Throws std::invalid_argument unless the image is non-empty and its buffer matches its size. */
void check_image(const RgbImage& img);

}  // namespace scansim::detail
