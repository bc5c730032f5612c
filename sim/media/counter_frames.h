// Frames of one picture that differ only in the counter drawn in their corner.
#pragma once

#include "jpeg_codec.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace scansim::detail {

/** Draws a frame counter, light digits on a dark box, in the top-right corner of an image. */
class CounterPainter {
 public:
  /** Digits are sized for a band of \a band_height rows at the top of the image. */
  explicit CounterPainter(int band_height);
  void paint(RgbImage& img, std::uint32_t counter) const;

 private:
  int band_height_;
  int cell_w_ = 0, cell_h_ = 0;                      // one digit's cell
  std::array<std::vector<std::uint8_t>, 10> digits_;  // coverage, cell_w_ x cell_h_
};

/**
 * The JPEG frames of one picture, each with its counter drawn and in a
 * "scansim frame <N>" comment.
 *
 * The picture is encoded once with a restart marker after every MCU row. A
 * frame re-encodes only the band of rows that holds the counter and splices
 * its entropy-coded rows in front of the stored rest: every restart segment
 * is decoded on its own, so the result is the same stream a full encode
 * would give.
 */
class CounterFrames {
 public:
  /** Encodes \a picture once; only its top rows are kept for later frames. */
  CounterFrames(const RgbImage& picture, int quality);

  /** The frame for \a counter; kept until the next call with another counter. */
  const std::vector<std::uint8_t>& frame(std::uint32_t counter);

 private:
  void encode_whole(std::uint32_t counter);
  void splice(std::uint32_t counter);

  int quality_;
  int band_height_;
  CounterPainter painter_;
  JpegEncoder encoder_;

  bool spliced_ = false;            // false: the band is the whole picture
  std::vector<std::uint8_t> head_;  // SOI up to the scan data
  std::size_t comment_at_ = 0;      // where the comment goes in head_
  std::vector<std::uint8_t> tail_;  // from the restart marker after the band to EOI

  std::vector<std::uint8_t> band_rows_;  // the picture's top rows, without counter
  RgbImage band_;                         // those rows with the counter drawn
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> out_;
  std::optional<std::uint32_t> cached_;
};

/** Rows at the top of a picture of \a height that hold its counter (whole MCU rows). */
int counter_band_height(int height);

}  // namespace scansim::detail
