/*
 * Draws the document page with cairo and converts it to packed RGB. A page file is recognised by
 * its first bytes, decoded into a surface and scaled onto a white page; with no file, a null
 * surface travels down the same path and selects the built-in text, set at the largest font size
 * found to fit. Cairo reports failures through status values, which are turned into exceptions
 * here. Surfaces are flushed before their pixels are accessed directly.
 */
#include "cairo_page.h"
#include "jpeg_codec.h"
#include "typeset.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace scansim {
namespace detail {
namespace {

// The built-in page: a title and four paragraphs.
constexpr const char* kTitle = "Notes on Keeping Old Letters";
constexpr const char* kParagraphs[] = {
    "Paper remembers everything that happens to it. Light fades the ink, damp air softens "
    "the fibers, and every careless fold leaves a crease that slowly turns into a tear. A "
    "letter that has survived a hundred years in a drawer can be ruined in a single summer "
    "on a sunny windowsill.",
    "The first rule is to handle each sheet as little as possible. Wash and dry your hands, "
    "clear the table, and lift the page by its edges rather than by a corner. Never use tape "
    "to mend a tear, because the glue turns yellow and stains the paper long before the tear "
    "would have spread.",
    "Store the letters flat in a plain folder made of acid free card, with no more than a few "
    "sheets in each folder. Keep the folders in a closed box on a shelf away from outside "
    "walls, where the temperature stays even through the year. A cool, dry cupboard in the "
    "middle of the house is usually better than an attic or a cellar.",
    "Finally, make a copy before you need one. A clear photograph or scan of every page lets "
    "you read, share and study the letters without touching the originals again. Write the "
    "date and a short description on the back of each folder, so that whoever opens the box "
    "next will know what it holds and why it was kept.",
};

// The page is laid out in a frame 3264 units wide whose height follows the
// image's aspect ratio, then scaled to the image: every size shows the same
// page, with the same line breaks.
constexpr double kLayoutWidth = 3264.0;
constexpr double kMarginX = 0.07, kMarginTop = 0.085, kMarginBottom = 0.06;  // of width / height
constexpr double kTitleScale = 1.3, kLineSpacing = 1.45, kParagraphGap = 0.75;

constexpr TextSpacing kSpacing{kLineSpacing, kParagraphGap};

struct Layout {
  double font_size = 0;
  WrappedText text;  // its height includes the title's
};

// Wraps the paragraphs at one font size. The title's block goes in as height already used: 1.3 *
// 1.45 + 0.75 = 2.635 font sizes, or 263.5 units at size 100.
Layout lay_out(cairo_t* cr, double font_size, double max_width) {
  // Made for each call: the pacing thread may still draw a page while the
  // process exits, after the statics are gone.
  const std::vector<std::string> paragraphs(std::begin(kParagraphs), std::end(kParagraphs));
  set_page_font(cr, false, font_size);
  const double title = font_size * kTitleScale * kLineSpacing + font_size * kParagraphGap;
  return {font_size, wrap_paragraphs(cr, paragraphs, max_width, font_size, kSpacing, title)};
}

void draw_default_page(cairo_t* cr, int width, int height) {
  // An image 1632 wide and 2200 high gives scale 0.5 and a frame 3264 x 4400; all lengths below
  // are in those frame units.
  const double scale = width / kLayoutWidth;
  const double frame_h = height / scale;
  cairo_scale(cr, scale, scale);
  set_unhinted_text(cr);

  const double left = kLayoutWidth * kMarginX;
  const double max_width = kLayoutWidth - 2 * left;
  const double top = frame_h * kMarginTop;
  const double avail_h = frame_h * (1 - kMarginTop - kMarginBottom);

  // Largest font size whose layout fits the frame.
  double lo = 4, hi = 400;
  // Bisection, relying on the height growing with the font size. lo moves only to sizes that fit,
  // and 30 halvings narrow the range of 396 units to less than a millionth. If no tried size fits,
  // lo stays at 4.
  for (int i = 0; i < 30; ++i) {
    const double mid = (lo + hi) / 2;
    (lay_out(cr, mid, max_width).text.height <= avail_h ? lo : hi) = mid;
  }
  // The loop keeps no layout, and its last try may have been too tall, so the text is wrapped once
  // more at lo.
  const Layout layout = lay_out(cr, lo, max_width);
  const double f = layout.font_size;

  cairo_set_source_rgb(cr, 0, 0, 0);
  double y = top + f * kTitleScale;  // first baseline
  set_page_font(cr, true, f * kTitleScale);
  cairo_move_to(cr, left, y);
  cairo_show_text(cr, kTitle);
  // Moves from the title's baseline to the first body baseline: the rest of the title's line
  // (0.585 f), the gap (0.75 f) and one body line (1.45 f). This matches the title height that
  // lay_out() reserved, so changing one means changing the other.
  y += f * kTitleScale * (kLineSpacing - 1) + f * kParagraphGap + f * kLineSpacing;

  set_page_font(cr, false, f);
  show_paragraphs(cr, layout.text.paragraphs, left, y, f, kSpacing);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("read error");
  return bytes;
}

// Cairo returns a surface in an error state instead of a null pointer when creation fails, so the
// status has to be asked for after each creation.
void check_surface(cairo_surface_t* surface) {
  const cairo_status_t status = cairo_surface_status(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
}

// A cursor over bytes it does not own, in the form of cairo's read callback. A request for more
// than is left copies nothing and fails, and the error then shows in the status of the surface
// being made.
struct PngReader {
  std::span<const std::uint8_t> rest;
  static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
    auto& self = *static_cast<PngReader*>(closure);
    if (length > self.rest.size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, self.rest.data(), length);
    self.rest = self.rest.subspan(length);
    return CAIRO_STATUS_SUCCESS;
  }
};

Surface surface_from_rgb(const RgbImage& img) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, img.width, img.height));
  check_surface(surface.get());
  // Cairo requires a flush before its pixels are touched directly and a mark_dirty after they are
  // changed, so that it drops anything it has cached.
  cairo_surface_flush(surface.get());
  unsigned char* base = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const std::uint8_t* src = img.pixels.data();
  for (int y = 0; y < img.height; ++y) {
    // Rows are stride bytes apart, which may exceed width * 4. The offset is computed as ptrdiff_t
    // because the product could overflow an int in a large image.
    auto* row = reinterpret_cast<std::uint32_t*>(base + std::ptrdiff_t(y) * stride);
    // Each pixel is a native-endian 32-bit word with red in bits 16-23, so shifts work on any byte
    // order: (255, 128, 0) becomes 0xffff8000.
    for (int x = 0; x < img.width; ++x, src += 3)
      row[x] = 0xff000000u | std::uint32_t(src[0]) << 16 | std::uint32_t(src[1]) << 8 | src[2];
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// Decodes a PNG or JPEG file into a surface; errors carry the reason only.
Surface load_image(const std::string& path) {
  const std::vector<std::uint8_t> bytes = read_file(path);
  static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= sizeof kPngSignature &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
    // The reader only views bytes, which outlives the call that consumes the stream. It starts at
    // the signature, since the PNG decoder expects to see it.
    PngReader reader{bytes};
    Surface surface(cairo_image_surface_create_from_png_stream(PngReader::read, &reader));
    check_surface(surface.get());
    return surface;
  }
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
    return surface_from_rgb(decode_jpeg(bytes.data(), bytes.size()));
  // An empty file fails both size tests above and gets its own message here.
  if (bytes.empty()) throw std::runtime_error("the file is empty");
  throw std::runtime_error("not a PNG or JPEG image");
}

void draw_scaled(cairo_t* cr, cairo_surface_t* image, int width, int height) {
  const int iw = cairo_image_surface_get_width(image);
  const int ih = cairo_image_surface_get_height(image);
  const double scale = std::min(double(width) / iw, double(height) / ih);
  // An image of 1000 x 500 on a page of 800 x 800 gets scale 0.8 and is drawn 800 x 400, moved
  // down by 200. The translation comes before the scaling so that the offset counts in page
  // pixels.
  cairo_translate(cr, (width - iw * scale) / 2, (height - ih * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, image, 0, 0);
  // The filter belongs to the source pattern, so it can be set only once the image has become the
  // source.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
}

}  // namespace

void check_page_size(int width, int height) {
  if (width <= 0 || height <= 0)
    throw std::runtime_error("page size " + std::to_string(width) + "x" + std::to_string(height) +
                             " is not positive");
}

Surface make_white_surface(int width, int height) {
  check_page_size(width, height);
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  check_surface(surface.get());
  Context cr = make_context(surface.get());
  // A new RGB24 surface starts out zeroed, which is black, so white has to be painted.
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  return surface;
}

Context make_context(cairo_surface_t* surface) {
  Context cr(cairo_create(surface));
  const cairo_status_t status = cairo_status(cr.get());
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
  return cr;
}

// The reverse of surface_from_rgb(): drops the unused top byte and the row padding. It reads
// 32-bit pixels, so the surface must have such a format, as those of make_white_surface() do.
RgbImage to_rgb(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  RgbImage img;
  img.width = cairo_image_surface_get_width(surface);
  img.height = cairo_image_surface_get_height(surface);
  img.pixels.resize(std::size_t(img.width) * std::size_t(img.height) * 3);
  const unsigned char* base = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::uint8_t* dst = img.pixels.data();
  for (int y = 0; y < img.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(base + std::ptrdiff_t(y) * stride);
    for (int x = 0; x < img.width; ++x) {
      const std::uint32_t p = row[x];
      *dst++ = std::uint8_t(p >> 16);
      *dst++ = std::uint8_t(p >> 8);
      *dst++ = std::uint8_t(p);
    }
  }
  return img;
}

// An empty path yields a null surface, which draw_page() takes as the request for the built-in
// page. The helpers throw the bare reason, and the path is added here once.
Surface load_page_image(const std::string& page_path) {
  if (page_path.empty()) return nullptr;
  try {
    Surface image = load_image(page_path);
    // draw_scaled() divides by both sides, so neither may be zero.
    if (cairo_image_surface_get_width(image.get()) <= 0 ||
        cairo_image_surface_get_height(image.get()) <= 0)
      throw std::runtime_error("the image has no pixels");
    return image;
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot load page image '" + page_path + "': " + e.what());
  }
}

Surface draw_page(int width, int height, cairo_surface_t* image) {
  Surface page = make_white_surface(width, height);
  Context cr = make_context(page.get());
  if (image)
    draw_scaled(cr.get(), image, width, height);
  else
    draw_default_page(cr.get(), width, height);
  cairo_surface_flush(page.get());
  return page;
}

void draw_laser_lines(cairo_surface_t* surface) {
  const double w = cairo_image_surface_get_width(surface);
  const double h = cairo_image_surface_get_height(surface);
  Context cr = make_context(surface);
  cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_BUTT);
  // The core is 5 pixels wide at a height of 1000 and the glow 15; below a height of 400 the core
  // stays at 2.
  const double core = std::max(2.0, h / 200);
  for (const double at : {0.28, 0.5, 0.72}) {
    // Both control points lie sag below the ends, so the curve dips by three quarters of it: at a
    // height of 1000 the first line runs from 280 down to 295 and back.
    const double y = h * at, sag = h * 0.02;
    cairo_move_to(cr.get(), 0, y);
    cairo_curve_to(cr.get(), w / 3, y + sag, 2 * w / 3, y + sag, w, y);
    cairo_set_source_rgba(cr.get(), 1, 0.1, 0.1, 0.35);  // glow
    cairo_set_line_width(cr.get(), core * 3);
    // Keeps the path, so that the narrower core is stroked along the same curve on top of the
    // glow.
    cairo_stroke_preserve(cr.get());
    cairo_set_source_rgb(cr.get(), 1, 0, 0);
    cairo_set_line_width(cr.get(), core);
    cairo_stroke(cr.get());
  }
  cairo_surface_flush(surface);
}

}  // namespace detail

// Built on the first call from the same constants that are drawn, so text and picture agree. Each
// paragraph follows a blank line, and one newline ends the text.
const std::string& default_page_text() {
  static const std::string text = [] {
    std::string t = detail::kTitle;
    for (const char* paragraph : detail::kParagraphs) t += std::string("\n\n") + paragraph;
    t += "\n";
    return t;
  }();
  return text;
}

RgbImage render_page(int width, int height, const std::string& page_path) {
  // Checked before loading, so a bad size is reported without reading the file.
  detail::check_page_size(width, height);
  const detail::Surface image = detail::load_page_image(page_path);
  return detail::to_rgb(detail::draw_page(width, height, image.get()).get());
}

}  // namespace scansim
