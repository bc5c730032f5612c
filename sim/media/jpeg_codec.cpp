/*
 * Wraps libjpeg for compression into a vector and decompression to packed RGB. Errors and data
 * warnings become exceptions through a shared error manager. The encoder keeps its compressor
 * between calls and sends output through a destination manager that grows the caller's vector; the
 * decoder builds a fresh decompressor each time and releases it on scope exit.
 */
#include "jpeg_codec.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include <jerror.h>
#include <jpeglib.h>

namespace scansim::detail {
namespace {

// libjpeg reports failures through its error manager; ours turns them (and
// corrupt-data warnings) into exceptions that unwind to the owner below.
[[noreturn]] void throw_jpeg_error(j_common_ptr cinfo) {
  // Only needs to live until the exception below has copied the message. libjpeg requires that
  // error_exit does not return, which the throw ensures.
  std::array<char, JMSG_LENGTH_MAX> text{};
  (*cinfo->err->format_message)(cinfo, text.data());
  throw std::runtime_error(text.data());
}

// Negative levels are warnings, after which libjpeg would carry on with patched-up data; levels
// from 0 up are trace messages and are dropped.
void emit_strict(j_common_ptr cinfo, int msg_level) {
  if (msg_level < 0) throw_jpeg_error(cinfo);  // a warning: the data is damaged
}

// Must run before the jpeg_create calls, which can already report errors. jpeg_std_error fills the
// whole table, so the overrides come after it.
void install_error_manager(jpeg_error_mgr& err) {
  jpeg_std_error(&err);
  err.error_exit = throw_jpeg_error;
  err.emit_message = emit_strict;
}

// Destination manager that writes straight into a std::vector.
struct VectorDestination {
  jpeg_destination_mgr pub{};
  std::vector<std::uint8_t>* out = nullptr;

  static VectorDestination& of(j_compress_ptr cinfo) {
    return *reinterpret_cast<VectorDestination*>(cinfo->dest);
  }
  static void init(j_compress_ptr cinfo) {
    auto& self = of(cinfo);
    // libjpeg writes through raw pointers, so the vector's size must cover the space offered.
    // Using the full capacity lets a reused buffer avoid a reallocation.
    self.out->resize(std::max<std::size_t>(self.out->capacity(), 64 * 1024));
    self.pub.next_output_byte = self.out->data();
    self.pub.free_in_buffer = self.out->size();
  }
  static boolean grow(j_compress_ptr cinfo) {
    auto& self = of(cinfo);
    // When libjpeg calls this, the whole buffer counts as used, whatever free_in_buffer says. A
    // full 65536 bytes become 131072, and writing resumes at offset 65536.
    const std::size_t used = self.out->size();
    self.out->resize(used * 2);
    self.pub.next_output_byte = self.out->data() + used;
    self.pub.free_in_buffer = self.out->size() - used;
    return TRUE;
  }
  static void term(j_compress_ptr cinfo) {
    auto& self = of(cinfo);
    // Trims the unused end: 131072 bytes with 31072 free leave a 100000-byte stream.
    self.out->resize(self.out->size() - self.pub.free_in_buffer);
  }
};

// of() casts the pub pointer back to the whole struct, which works only while pub comes first.
static_assert(offsetof(VectorDestination, pub) == 0);

// Owner of one decompressor.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  Decompressor() {
    install_error_manager(err);
    cinfo.err = &err;
    jpeg_create_decompress(&cinfo);
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  // cinfo points at err inside this same object, so a copy would refer to the original's error
  // manager.
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

}  // namespace

void check_image(const RgbImage& img) {
  if (img.width <= 0 || img.height <= 0)
    throw std::invalid_argument("image size must be positive");
  // The sign check comes first because a negative size would wrap in these casts. A 640 x 480
  // image needs 921600 bytes.
  if (img.pixels.size() != std::size_t(img.width) * std::size_t(img.height) * 3)
    throw std::invalid_argument("image pixel buffer does not match its size");
}

struct JpegEncoder::State {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  VectorDestination dest;
};

JpegEncoder::JpegEncoder() : state_(std::make_unique<State>()) {
  install_error_manager(state_->err);
  state_->cinfo.err = &state_->err;
  jpeg_create_compress(&state_->cinfo);
  state_->dest.pub.init_destination = VectorDestination::init;
  state_->dest.pub.empty_output_buffer = VectorDestination::grow;
  state_->dest.pub.term_destination = VectorDestination::term;
}

JpegEncoder::~JpegEncoder() { jpeg_destroy_compress(&state_->cinfo); }

void JpegEncoder::encode(const RgbImage& img, std::vector<std::uint8_t>& out, int quality,
                         int restart_rows, std::string_view comment) {
  check_image(img);
  jpeg_compress_struct& cinfo = state_->cinfo;
  out.clear();
  state_->dest.out = &out;
  cinfo.dest = &state_->dest.pub;
  cinfo.image_width = JDIMENSION(img.width);
  cinfo.image_height = JDIMENSION(img.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  try {
    // Reads in_color_space, so that is set above, and resets earlier parameters, so the custom
    // settings must follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    cinfo.optimize_coding = FALSE;  // standard tables: every frame of a kind shares them
    cinfo.restart_in_rows = std::max(0, restart_rows);
    // TRUE writes all tables again; a reused compressor could otherwise omit those it has already
    // sent. The comment must come after this call and before the first scanline.
    jpeg_start_compress(&cinfo, TRUE);
    if (!comment.empty())
      jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                        unsigned(comment.size()));
    const std::size_t stride = std::size_t(img.width) * 3;
    std::array<JSAMPROW, 16> rows{};
    while (cinfo.next_scanline < cinfo.image_height) {
      // The position is reread from libjpeg on each pass. An image of 40 rows is offered as 16, 16
      // and 8.
      const JDIMENSION first = cinfo.next_scanline;
      const JDIMENSION count = std::min<JDIMENSION>(rows.size(), cinfo.image_height - first);
      for (JDIMENSION i = 0; i < count; ++i)
        rows[i] = const_cast<JSAMPROW>(img.pixels.data() + (first + i) * stride);
      jpeg_write_scanlines(&cinfo, rows.data(), count);
    }
    jpeg_finish_compress(&cinfo);
  } catch (...) {
    // Returns the compressor to its idle state so the next encode can start; the partial output is
    // dropped because term() has not trimmed it.
    jpeg_abort_compress(&cinfo);
    out.clear();
    throw;
  }
}

RgbImage decode_jpeg(const std::uint8_t* data, std::size_t size) {
  if (size == 0) throw std::runtime_error("empty JPEG data");
  Decompressor d;
  jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.cinfo, TRUE);
  // libjpeg makes RGB of greyscale and YCbCr itself; CMYK (print workflows)
  // is converted below.
  const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
  const bool inverted = d.cinfo.saw_Adobe_marker;  // Adobe stores 255 for no ink
  d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&d.cinfo);
  RgbImage img;
  img.width = int(d.cinfo.output_width);
  img.height = int(d.cinfo.output_height);
  const std::size_t stride = std::size_t(img.width) * 3;
  img.pixels.resize(stride * std::size_t(img.height));
  std::vector<std::uint8_t> cmyk_row(cmyk ? std::size_t(img.width) * 4 : 0);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    std::uint8_t* out = img.pixels.data() + d.cinfo.output_scanline * stride;
    // RGB rows decode straight into the image. CMYK rows go through cmyk_row, which is empty
    // otherwise, so the loop below does nothing for RGB.
    JSAMPROW row = cmyk ? cmyk_row.data() : out;
    jpeg_read_scanlines(&d.cinfo, &row, 1);
    for (std::size_t i = 0; i < cmyk_row.size(); i += 4) {
      const auto clear = [&](std::uint8_t v) { return inverted ? v : 255 - v; };
      const int k = clear(cmyk_row[i + 3]);
      // Both values now mean light let through. Without the Adobe marker, samples 55 and K 127
      // become 200 and 128, giving 200 * 128 / 255 = 100.
      for (int c = 0; c < 3; ++c) *out++ = std::uint8_t(clear(cmyk_row[i + c]) * k / 255);
    }
  }
  // Reads on to the end of the image, so a stream cut off before EOI still raises a warning, and
  // thus an exception, here.
  jpeg_finish_decompress(&d.cinfo);
  return img;
}

}  // namespace scansim::detail

namespace scansim {

std::vector<std::uint8_t> encode_jpeg(const RgbImage& img, int quality) {
  detail::JpegEncoder encoder;
  std::vector<std::uint8_t> out;
  encoder.encode(img, out, quality);
  return out;
}

}  // namespace scansim
