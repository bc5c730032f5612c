#include "jpeg_fixture.h"

#include <cstdio>
#include <jpeglib.h>

#include <stdexcept>

namespace scancore_test {

std::vector<std::uint8_t> make_jpeg(int width, int height, std::uint8_t shade,
                                    const std::string& comment) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 50, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  if (!comment.empty()) {
    jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                      static_cast<unsigned>(comment.size()));
  }
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width), shade);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> result(out, out + out_size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return result;
}

uvc_frame_t stream_frame(std::vector<std::uint8_t>& bytes, std::uint32_t sequence,
                         uvc_frame_format format) {
  uvc_frame_t frame{};
  frame.data = bytes.empty() ? nullptr : bytes.data();
  frame.data_bytes = bytes.size();
  frame.width = 1536;
  frame.height = 1152;
  frame.frame_format = format;
  frame.step = 0;
  frame.sequence = sequence;
  frame.capture_time.tv_sec = 1000 + sequence;
  frame.capture_time.tv_usec = 500;
  frame.source = nullptr;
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

}  // namespace scancore_test
