/*
 * Decodes JPEGs with libjpeg for the tests, encodes grey and CMYK ones, and measures how far two
 * decoded pictures differ. decode fills a Decoded through decode_into, then narrows its baseline
 * flag by walking the header itself in has_sof0. A fatal libjpeg error during decoding goes
 * through on_error, which jumps back into decode_into and comes out as a false result with a
 * message; mere warnings are counted and decoding goes on.
 */
#include "jpeg_probe.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace media_test {
namespace {

// pub must stay first: libjpeg knows only the jpeg_error_mgr, and on_error casts that pointer back
// to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // error_exit must not return to libjpeg, so control jumps to the setjmp in decode_into.
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
  if (level < 0) ++cinfo->err->num_warnings;  // count corrupt-data warnings, print nothing
}

// Plain C-style decode: no object with a destructor lives across setjmp.
bool decode_into(const std::uint8_t* data, std::size_t size, Decoded& out) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  err.message[0] = 0;
  unsigned char* pixels = nullptr;
  if (setjmp(err.jump)) {
    out.error = err.message;
    std::free(pixels);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Counts the file's own components: a grey JPEG gives 1 here although its pixels come out as
  // RGB.
  out.components = cinfo.num_components;
  out.baseline = !cinfo.progressive_mode && !cinfo.arith_code;
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t(cinfo.output_width) * 3;
  pixels = static_cast<unsigned char*>(std::malloc(stride * cinfo.output_height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  out.width = int(cinfo.output_width);
  out.height = int(cinfo.output_height);
  out.warnings = int(err.pub.num_warnings);
  out.rgb.assign(pixels, pixels + stride * cinfo.output_height);
  std::free(pixels);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool has_sof0(const std::vector<std::uint8_t>& jpeg) {
  for (std::size_t i = 2; i + 3 < jpeg.size();) {
    if (jpeg[i] != 0xff) return false;
    const std::uint8_t marker = jpeg[i + 1];
    if (marker == 0xc0) return true;
    if (marker == 0xda) return false;
    // The length counts its own two bytes but not the marker's, so a segment of length 16 at
    // offset 2 leads to offset 20. Even a length of 0 moves on by 2, so the loop ends.
    i += 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
  }
  return false;
}

}  // namespace

Decoded decode(const std::vector<std::uint8_t>& jpeg) {
  Decoded out;
  out.ok = decode_into(jpeg.data(), jpeg.size(), out);
  // The two flags libjpeg gives do not tell baseline from extended sequential (SOF1), hence the
  // look at the marker.
  out.baseline = out.baseline && has_sof0(jpeg);
  return out;
}

std::vector<std::uint8_t> encode(int width, int height, Space space,
                                 const std::vector<std::uint8_t>& pixels) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);  // a failure here is a broken test: let libjpeg exit
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = space == Space::grey ? 1 : 4;
  cinfo.in_color_space = space == Space::grey ? JCS_GRAYSCALE : JCS_CMYK;
  // The defaults depend on in_color_space, so it has to be set first.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(width) * std::size_t(cinfo.input_components);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  // jpeg_mem_dest allocated the buffer with malloc, and jpeg_destroy_compress leaves it to the
  // caller.
  std::free(buffer);
  return out;
}

double Decoded::mean_diff(const Decoded& other, int y0, int y1, int x0, int x1) const {
  double sum = 0;
  std::size_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* a = at(x, y);
      const std::uint8_t* b = other.at(x, y);
      // n counts channels, not pixels: one channel off by 30 in a 10-pixel area gives 30 / 30 = 1.
      // An empty area gives 0.
      for (int c = 0; c < 3; ++c, ++n) sum += std::abs(int(a[c]) - int(b[c]));
    }
  return n ? sum / double(n) : 0;
}

}  // namespace media_test
