/*
 * Paints a counter on the top band of one picture and delivers each result as a complete JPEG. The
 * constructor encodes the whole picture once with restart markers and keeps the bytes before the
 * scan and those after the band. For a new counter, the clean band is restored, painted and
 * encoded alone, and its scan data goes between the two stored parts. A picture no taller than its
 * band is encoded whole instead. Buffers are reused, so a new counter overwrites the last frame.
 */
#include "counter_frames.h"

#include "cairo_page.h"
#include "jpeg_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace scansim::detail {
namespace {

constexpr int kMcuRows = 16;  // MCU height of a 4:2:0 JPEG
constexpr std::uint8_t kBox[3] = {24, 24, 24};
constexpr std::uint8_t kInk[3] = {255, 255, 255};

// Runs in the initialiser list, so a malformed picture is rejected before the painter is sized or
// pixels are copied.
int checked_band_height(const RgbImage& picture) {
  check_image(picture);
  return counter_band_height(picture.height);
}

}  // namespace

int counter_band_height(int height) {
  // A 24th of the height, rounded up to whole MCU rows: 2448 gives 102, then 112. Below 16 rows
  // the height itself is the result.
  const int wanted = std::max(kMcuRows, (height / 24 + kMcuRows - 1) / kMcuRows * kMcuRows);
  return std::min(height, wanted);
}

CounterPainter::CounterPainter(int band_height) : band_height_(band_height) {
  cell_h_ = std::max(6, int(std::lround(band_height * 0.8)));
  const double font_size = cell_h_ * 0.78;

  // Measure a digit on a scratch surface, then render each into a cell of its own.
  Surface probe(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
  Context pcr = make_context(probe.get());
  cairo_select_font_face(pcr.get(), "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(pcr.get(), font_size);
  cairo_text_extents_t ext;
  cairo_text_extents(pcr.get(), "0", &ext);
  cell_w_ = std::max(1, int(std::ceil(ext.x_advance)));
  // The bearing is negative for ink above the baseline; subtracting it puts the top of the "0" at
  // the centring margin.
  const double baseline = (cell_h_ - ext.height) / 2 - ext.y_bearing;

  for (int d = 0; d < 10; ++d) {
    Surface cell(cairo_image_surface_create(CAIRO_FORMAT_A8, cell_w_, cell_h_));
    Context cr = make_context(cell.get());
    cairo_select_font_face(cr.get(), "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr.get(), font_size);
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
    const char text[2] = {char('0' + d), 0};
    cairo_move_to(cr.get(), (cell_w_ - ext.x_advance) / 2, baseline);
    cairo_show_text(cr.get(), text);
    cairo_surface_flush(cell.get());
    const unsigned char* data = cairo_image_surface_get_data(cell.get());
    const int stride = cairo_image_surface_get_stride(cell.get());
    auto& coverage = digits_[d];
    coverage.resize(std::size_t(cell_w_) * cell_h_);
    // Cairo may pad its rows, so each is copied separately into the tightly packed layout that
    // paint() indexes.
    for (int y = 0; y < cell_h_; ++y)
      std::memcpy(coverage.data() + std::size_t(y) * cell_w_, data + std::ptrdiff_t(y) * stride,
                  std::size_t(cell_w_));
  }
}

void CounterPainter::paint(RgbImage& img, std::uint32_t counter) const {
  const std::string text = std::to_string(counter);
  const int pad = cell_h_ / 4;
  const int box_w = int(text.size()) * cell_w_ + 2 * pad;
  // Can be negative on a narrow image; the clipping below then cuts from the left, leading digits
  // first.
  const int x0 = img.width - band_height_ / 2 - box_w;
  const int y0 = (band_height_ - cell_h_) / 2;
  const std::size_t stride = std::size_t(img.width) * 3;

  const int top = std::max(0, y0), bottom = std::min(img.height, y0 + cell_h_);
  const int left = std::max(0, x0), right = std::min(img.width, x0 + box_w);
  for (int y = top; y < bottom; ++y) {
    std::uint8_t* row = img.pixels.data() + std::size_t(y) * stride;
    for (int x = left; x < right; ++x) std::memcpy(row + std::size_t(x) * 3, kBox, 3);
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto& coverage = digits_[text[i] - '0'];
    const int cx = x0 + pad + int(i) * cell_w_;
    for (int y = top; y < bottom; ++y) {
      std::uint8_t* row = img.pixels.data() + std::size_t(y) * stride;
      const std::uint8_t* cov = coverage.data() + std::size_t(y - y0) * cell_w_;
      for (int gx = std::max(0, -cx); gx < cell_w_ && cx + gx < img.width; ++gx) {
        const int a = cov[gx];
        if (a == 0) continue;
        std::uint8_t* px = row + std::size_t(cx + gx) * 3;
        // Coverage 0 would leave the box colour and 255 gives pure ink; 128 gives (24 * 127 + 255
        // * 128) / 255 = 139.
        for (int c = 0; c < 3; ++c) px[c] = std::uint8_t((kBox[c] * (255 - a) + kInk[c] * a) / 255);
      }
    }
  }
}

CounterFrames::CounterFrames(const RgbImage& picture, int quality)
    : quality_(quality), band_height_(checked_band_height(picture)), painter_(band_height_) {
  band_.width = picture.width;
  band_.height = band_height_;
  band_rows_.assign(picture.pixels.begin(),
                    picture.pixels.begin() + std::ptrdiff_t(band_height_) * picture.width * 3);
  band_.pixels = band_rows_;
  spliced_ = band_height_ < picture.height;
  if (!spliced_) return;

  encoder_.encode(picture, scratch_, quality_, 1);
  const StreamLayout layout = parse_layout(scratch_, true);
  const std::size_t band_rows = std::size_t(band_height_ / kMcuRows);
  if (layout.restarts.size() < band_rows)
    throw std::runtime_error("JPEG encoder wrote fewer restart markers than MCU rows");
  head_.assign(scratch_.begin(), scratch_.begin() + std::ptrdiff_t(layout.scan_begin));
  comment_at_ = layout.after_jfif;
  // restarts[n - 1] is the marker that ends MCU row n: a 112-row band has 7 MCU rows, so the tail
  // starts at index 6. The + 2 takes in both bytes of EOI.
  tail_.assign(scratch_.begin() + std::ptrdiff_t(layout.restarts[band_rows - 1]),
               scratch_.begin() + std::ptrdiff_t(layout.eoi + 2));
}

const std::vector<std::uint8_t>& CounterFrames::frame(std::uint32_t counter) {
  if (cached_ != counter) {
    // Cleared first, so an exception while encoding cannot leave a half-built out_ marked as the
    // old counter's frame.
    cached_.reset();
    spliced_ ? splice(counter) : encode_whole(counter);
    cached_ = counter;
  }
  return out_;
}

void CounterFrames::encode_whole(std::uint32_t counter) {
  // Starts from clean rows, since a shorter counter would not cover the wider box of the one
  // before.
  std::copy(band_rows_.begin(), band_rows_.end(), band_.pixels.begin());
  painter_.paint(band_, counter);
  encoder_.encode(band_, out_, quality_, 0, counter_comment(counter));
}

void CounterFrames::splice(std::uint32_t counter) {
  std::copy(band_rows_.begin(), band_rows_.end(), band_.pixels.begin());
  painter_.paint(band_, counter);
  // Quality and restart interval must match the constructor's encode, because decoders read this
  // data with the tables and interval in head_. The marker numbers also line up: both scans count
  // from RST0, and the band's last row ends without a marker, which the tail supplies.
  encoder_.encode(band_, scratch_, quality_, 1);
  const StreamLayout band = parse_layout(scratch_, false);

  out_.clear();
  out_.reserve(head_.size() + 32 + (band.eoi - band.scan_begin) + tail_.size());
  out_.insert(out_.end(), head_.begin(), head_.begin() + std::ptrdiff_t(comment_at_));
  append_comment(out_, counter_comment(counter));
  out_.insert(out_.end(), head_.begin() + std::ptrdiff_t(comment_at_), head_.end());
  out_.insert(out_.end(), scratch_.begin() + std::ptrdiff_t(band.scan_begin),
              scratch_.begin() + std::ptrdiff_t(band.eoi));
  out_.insert(out_.end(), tail_.begin(), tail_.end());
}

}  // namespace scansim::detail
