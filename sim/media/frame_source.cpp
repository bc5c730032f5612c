/*
 * Renders one page image into three independent frame streams: a preview, the same preview with
 * laser lines, and a larger still. Each stream encodes its picture up front and caches its own
 * latest frame, so asking one for a new counter leaves references from the others intact. A
 * separate generator makes repeatable filler bytes for a laser file.
 */
#include "cairo_page.h"
#include "counter_frames.h"

namespace scansim {
namespace {

constexpr int kPreviewQuality = 80;
constexpr int kOriginalQuality = 92;  // sharp text for OCR

}  // namespace

struct FrameSource::Kind : detail::CounterFrames {
  using CounterFrames::CounterFrames;
};

FrameSource::FrameSource(const std::string& page_path, int preview_w, int preview_h,
                         int still_w, int still_h) {
  detail::check_page_size(preview_w, preview_h);
  detail::check_page_size(still_w, still_h);
  const detail::Surface image = detail::load_page_image(page_path);
  const detail::Surface small = detail::draw_page(preview_w, preview_h, image.get());
  preview_ = std::make_unique<Kind>(detail::to_rgb(small.get()), kPreviewQuality);
  // Draws into the preview's surface, so the plain preview must already have been converted and
  // encoded above.
  detail::draw_laser_lines(small.get());
  laser_ = std::make_unique<Kind>(detail::to_rgb(small.get()), kPreviewQuality);
  original_ = std::make_unique<Kind>(
      detail::to_rgb(detail::draw_page(still_w, still_h, image.get()).get()), kOriginalQuality);
}

// Defaulted here, where Kind is a complete type, as unique_ptr needs to delete it.
FrameSource::~FrameSource() = default;
FrameSource::FrameSource(FrameSource&&) noexcept = default;
FrameSource& FrameSource::operator=(FrameSource&&) noexcept = default;

const std::vector<std::uint8_t>& FrameSource::preview(std::uint32_t counter) {
  return preview_->frame(counter);
}
const std::vector<std::uint8_t>& FrameSource::original(std::uint32_t counter) {
  return original_->frame(counter);
}
const std::vector<std::uint8_t>& FrameSource::laser(std::uint32_t counter) {
  return laser_->frame(counter);
}

std::vector<std::uint8_t> default_laser_file(std::size_t size) {
  // xorshift32: position-dependent bytes, so a chunk served out of order shows.
  std::vector<std::uint8_t> bytes(size);
  // Must not be zero, because xorshift maps zero to itself. The first round turns this seed into
  // 0xe124b63a, so the first byte is 0xe1.
  std::uint32_t state = 0x2545f491u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = std::uint8_t(state >> 24);
  }
  return bytes;
}

}  // namespace scansim
