// Stand-in pictures until the page renderer lands: flat JPEGs that carry the
// frame counter in a COM segment, with the same interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scansim {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

const std::string& default_page_text();
RgbImage render_page(int width, int height, const std::string& page_path);
std::vector<std::uint8_t> encode_jpeg(const RgbImage& img, int quality);
std::vector<std::uint8_t> default_laser_file(std::size_t size);

class FrameSource {
 public:
  FrameSource(const std::string& page_path, int preview_w, int preview_h, int still_w, int still_h);
  const std::vector<std::uint8_t>& preview(std::uint32_t counter);
  const std::vector<std::uint8_t>& original(std::uint32_t counter);
  const std::vector<std::uint8_t>& laser(std::uint32_t counter);

 private:
  const std::vector<std::uint8_t>& stamp(const std::vector<std::uint8_t>& base, std::uint32_t counter);
  std::vector<std::uint8_t> preview_, original_, laser_, out_;
};

std::optional<std::uint32_t> frame_counter(const std::uint8_t* jpeg, std::size_t size);

}  // namespace scansim
