/*
 * Produces greyscale JPEGs in memory through libjpeg and wraps such bytes in libuvc frame records.
 * Both image makers fill a pixel array and share one encoder; the textured one calls it repeatedly
 * until the result is small enough. The records only borrow the bytes, while the read-back helper
 * returns a copy that can be compared after the record is gone.
 */
#include "jpeg_fixture.h"

#include <cstdio>
#include <jpeglib.h>

#include <stdexcept>

namespace scancore_test {

namespace {

// Expects width * height samples, one byte each, stored row by row without padding.
std::vector<std::uint8_t> encode(int width, int height, int quality, const std::string& comment,
                                 const std::vector<JSAMPLE>& pixels) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  // Given a null buffer and size 0, libjpeg allocates the output with malloc and enlarges it as
  // needed.
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // A COM segment has to be written after jpeg_start_compress and before the first scanline.
  if (!comment.empty()) {
    jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                      static_cast<unsigned>(comment.size()));
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(pixels.data()) +
                        static_cast<std::size_t>(cinfo.next_scanline) * static_cast<std::size_t>(width)};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // Finishing flushes the last bytes and sets out and out_size, so the copy must come after it.
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> result(out, out + out_size);
  jpeg_destroy_compress(&cinfo);
  // Destroying the compressor does not release the memory destination's buffer; the caller has to.
  std::free(out);
  return result;
}

}  // namespace

std::vector<std::uint8_t> make_jpeg(int width, int height, std::uint8_t shade,
                                    const std::string& comment) {
  const std::vector<JSAMPLE> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), shade);
  return encode(width, height, 50, comment, pixels);
}

std::vector<std::uint8_t> make_textured_jpeg(int width, int height, std::size_t target_bytes) {
  std::vector<JSAMPLE> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Unsigned wraparound keeps this sequence identical on every run. The top four bits add 0 to
      // 15, so samples stay within 60-75 or 200-215 and never overflow a byte.
      state = state * 1664525u + 1013904223u;
      const int base = ((x / 64 + y / 64) % 2) ? 200 : 60;  // page-like blocks
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          static_cast<JSAMPLE>(base + static_cast<int>(state >> 28));
    }
  }
  std::vector<std::uint8_t> best;
  // Tries 95, 90 and so on down to 10. If even quality 10 exceeds the target, that last, too large
  // image is returned.
  for (int quality = 95; quality >= 10; quality -= 5) {
    best = encode(width, height, quality, "textured", pixels);
    if (best.size() <= target_bytes) {
      break;
    }
  }
  return best;
}

uvc_frame_t stream_frame(std::vector<std::uint8_t>& bytes, std::uint32_t sequence,
                         uvc_frame_format format) {
  uvc_frame_t frame{};
  // The record points into the caller's vector, which must outlive it and not be resized
  // meanwhile.
  frame.data = bytes.empty() ? nullptr : bytes.data();
  frame.data_bytes = bytes.size();
  // The size stays 1536 x 1152 whatever the JPEG holds, so a 2448-wide image differs from its
  // record.
  frame.width = 1536;
  frame.height = 1152;
  frame.frame_format = format;
  frame.step = 0;
  frame.sequence = sequence;
  frame.capture_time.tv_sec = 1000 + sequence;
  frame.capture_time.tv_usec = 500;
  frame.source = nullptr;
  // Marks the buffer as libuvc's, so uvc_free_frame must not be called on this record: it would
  // free the vector's storage.
  frame.library_owns_data = 1;
  return frame;
}

std::vector<std::uint8_t> frame_bytes(const uvc_frame_t* frame) {
  if (frame == nullptr || frame->data == nullptr) {
    return {};
  }
  const auto* p = static_cast<const std::uint8_t*>(frame->data);
  return {p, p + frame->data_bytes};
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  // Matches do not overlap: "aa" is found twice in "aaaa". The needle must not be empty, or the
  // position would not advance.
  for (auto pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace scancore_test
