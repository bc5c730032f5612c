// Turning the document's pages: the new page slides in over the old one for
// a few preview frames, then lies still.

#include "scanner_impl.h"

#include <stdexcept>

namespace scansim {

namespace {

// Frame `i` of `n` of a turn: the new page, moved right by what is left of
// the turn, over the old one.
RgbImage turn_picture(const RgbImage& from, const RgbImage& to, unsigned i, unsigned n) {
  RgbImage out = from;
  const int shift = static_cast<int>(static_cast<long long>(to.width) * (n - i) / (n + 1));
  const std::size_t row = static_cast<std::size_t>(to.width) * 3;
  for (int y = 0; y < to.height; ++y) {
    const std::uint8_t* src = &to.pixels[y * row];
    std::uint8_t* dst = &out.pixels[y * row];
    std::copy(src, src + (to.width - shift) * 3, dst + shift * 3);
  }
  return out;
}

}  // namespace

std::size_t Scanner::turn_page(std::optional<std::size_t> to, unsigned motion_frames) {
  Impl& d = *impl_;
  std::string from_page, to_page;
  std::size_t index = 0;
  int w = 0, h = 0;
  bool jpeg = true;
  {
    std::lock_guard l(d.mu);
    const auto& doc = d.cfg.document;
    if (doc.empty()) throw std::out_of_range("no document to turn the pages of (see --document)");
    index = to ? *to - 1 : d.page_index + 1;
    if ((to && *to == 0) || index >= doc.size())
      throw std::out_of_range("the document has " + std::to_string(doc.size()) + " pages");
    from_page = d.page_now;
    to_page = doc[index];
    w = d.shape.width > 0 ? d.shape.width : kPreviewWidth;
    h = d.shape.height > 0 ? d.shape.height : kPreviewHeight;
    jpeg = d.shape.kind == FormatKind::mjpeg;
  }
  std::deque<std::vector<std::uint8_t>> frames;
  if (jpeg && motion_frames > 0) {  // drawn here, off the pacing thread
    const RgbImage from = render_page(w, h, from_page), next = render_page(w, h, to_page);
    for (unsigned i = 0; i < motion_frames; ++i) frames.push_back(encode_jpeg(turn_picture(from, next, i, motion_frames), 75));
  }
  std::lock_guard l(d.mu);
  d.page_now = to_page;
  d.page_index = index;
  d.motion = std::move(frames);
  d.page_changed = true;
  return index + 1;
}

}  // namespace scansim
