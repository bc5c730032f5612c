/*
 * Draws flat light grey pictures, encodes them as JPEG with libjpeg and marks each outgoing frame
 * with a number. The FrameSource constructor encodes three base pictures once; after that a frame
 * only needs a comment segment spliced into a copy of one of them. frame_counter searches JPEG
 * bytes for that segment and gives the number back.
 */
#include <scansim/media.h>

#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace scansim {

const std::string& default_page_text() {
  static const std::string text = "placeholder page";
  return text;
}

RgbImage render_page(int width, int height, const std::string& page_path) {
  if (!page_path.empty()) throw std::runtime_error("cannot read page " + page_path);
  RgbImage img;
  img.width = width;
  img.height = height;
  img.pixels.assign(static_cast<std::size_t>(width) * height * 3, 0xF0);
  return img;
}

std::vector<std::uint8_t> encode_jpeg(const RgbImage& img, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // With a null buffer and length 0, jpeg_mem_dest allocates the output itself and sets buf and
  // len for good only in jpeg_finish_compress. The bytes are therefore copied after that call, and
  // buf is freed here because jpeg_destroy_compress leaves it alone.
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = static_cast<JDIMENSION>(img.width);
  c.image_height = static_cast<JDIMENSION>(img.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&img.pixels[static_cast<std::size_t>(c.next_scanline) * img.width * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> out(buf, buf + len);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

std::vector<std::uint8_t> default_laser_file(std::size_t size) {
  std::vector<std::uint8_t> v(size);
  std::uint32_t x = 0x12345678;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    // The seed is fixed, so a size always yields the same bytes.
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

FrameSource::FrameSource(const std::string& page_path, int pw, int ph, int sw, int sh) {
  preview_ = encode_jpeg(render_page(pw, ph, page_path), 80);
  original_ = encode_jpeg(render_page(sw, sh, page_path), 80);
  RgbImage l = render_page(pw, ph, page_path);
  for (std::size_t i = 0; i < l.pixels.size(); i += 3 * 97) l.pixels[i] = 0xFF;
  laser_ = encode_jpeg(l, 80);
}

// Puts the segment right after the two-byte start marker. The result lives in out_, which all
// three pictures share, so the next call overwrites it.
const std::vector<std::uint8_t>& FrameSource::stamp(const std::vector<std::uint8_t>& base, std::uint32_t counter) {
  const std::string com = "scansim frame " + std::to_string(counter);
  out_.clear();
  out_.insert(out_.end(), base.begin(), base.begin() + 2);
  // The length counts its own two bytes but not the marker: "scansim frame 7" has 15 characters,
  // giving 17, stored as 00 11.
  const std::size_t seglen = com.size() + 2;
  out_.push_back(0xFF);
  out_.push_back(0xFE);
  out_.push_back(static_cast<std::uint8_t>(seglen >> 8));
  out_.push_back(static_cast<std::uint8_t>(seglen & 0xFF));
  out_.insert(out_.end(), com.begin(), com.end());
  out_.insert(out_.end(), base.begin() + 2, base.end());
  return out_;
}

const std::vector<std::uint8_t>& FrameSource::preview(std::uint32_t counter) { return stamp(preview_, counter); }
const std::vector<std::uint8_t>& FrameSource::original(std::uint32_t counter) { return stamp(original_, counter); }
const std::vector<std::uint8_t>& FrameSource::laser(std::uint32_t counter) { return stamp(laser_, counter); }

std::optional<std::uint32_t> frame_counter(const std::uint8_t* jpeg, std::size_t size) {
  static const char tag[] = "scansim frame ";
  for (std::size_t i = 0; i + 4 < size; ++i) {
    if (jpeg[i] != 0xFF || jpeg[i + 1] != 0xFE) continue;
    const std::size_t len = (static_cast<std::size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3];
    if (len < 2 || i + 2 + len > size) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(jpeg + i + 4), len - 2);
    if (s.rfind(tag, 0) != 0) continue;
    return static_cast<std::uint32_t>(std::stoul(s.substr(sizeof(tag) - 1)));
  }
  return std::nullopt;
}

}  // namespace scansim
