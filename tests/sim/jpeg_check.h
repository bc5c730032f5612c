// JPEG checks for the scanner's tests: header size and a full decode.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace scansim::test {

struct JpegInfo {
  int width = 0, height = 0;
};

namespace detail {
struct JumpErr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
inline void jump_out(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpErr*>(c->err)->jump, 1); }
inline void quiet(j_common_ptr) {}
}  // namespace detail

/// Reads the header and, when `decode` is set, every scanline (at 1/8 scale,
/// which still runs every entropy-coded block). Empty on any error.
inline std::optional<JpegInfo> inspect_jpeg(const std::uint8_t* data, std::size_t size, bool decode) {
  jpeg_decompress_struct c{};
  detail::JumpErr err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = detail::jump_out;
  err.pub.output_message = detail::quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return std::nullopt;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&c);
    return std::nullopt;
  }
  JpegInfo info{static_cast<int>(c.image_width), static_cast<int>(c.image_height)};
  if (decode) {
    c.scale_num = 1;
    c.scale_denom = 8;
    jpeg_start_decompress(&c);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(c.output_width) * c.output_components);
    while (c.output_scanline < c.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&c, &r, 1);
    }
    if (err.pub.num_warnings != 0) {  // corrupt data shows as warnings
      jpeg_destroy_decompress(&c);
      return std::nullopt;
    }
    jpeg_finish_decompress(&c);
  }
  jpeg_destroy_decompress(&c);
  return info;
}

}  // namespace scansim::test
