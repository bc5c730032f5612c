/*
 * The pictures of the virtual scanner: the document page it looks at, the
 * JPEG frames it streams (preview, original image, laser image) and the
 * laser file it stores.
 *
 * Every frame carries its counter twice: drawn in the top-right corner, and
 * as a JPEG comment "scansim frame <N>" that frame_counter() reads back.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scansim {

/** An 8-bit RGB image, three bytes per pixel, rows top to bottom, no padding. */
struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

/**
 * The exact text of the built-in page: a title line, then paragraphs
 * separated by blank lines, plain ASCII words. OCR results are compared
 * against it.
 */
const std::string& default_page_text();

/**
 * Renders the document page at \a width x \a height.
 *
 * With an empty \a page_path the built-in page is drawn: black text on white,
 * laid out to fill the image. Otherwise the PNG or JPEG file at \a page_path
 * is scaled to fit (aspect kept, centred on white).
 *
 * \throws std::runtime_error for a size that is not positive, and naming the
 *         file when it cannot be read or decoded
 */
RgbImage render_page(int width, int height, const std::string& page_path);

/**
 * Encodes \a img as a baseline JPEG (4:2:0) of the given \a quality (1-100).
 *
 * \throws std::invalid_argument for an image whose pixel buffer does not match its size
 */
std::vector<std::uint8_t> encode_jpeg(const RgbImage& img, int quality);

/** The JPEG quality at which a document camera saves its pictures. */
inline constexpr int kCameraJpegQuality = 80;

/**
 * What a document camera sees of the flat \a page: the page a little off
 * square (slight perspective, turned by about a degree) on a dark desk,
 * unevenly lit, slightly out of focus and with sensor noise. The picture has
 * the page's size. The same \a seed gives the same picture; each seed a
 * different pose and light.
 *
 * \throws std::invalid_argument for an image whose pixel buffer does not match its size
 */
RgbImage camera_view(const RgbImage& page, std::uint32_t seed);

/** camera_view() saved as the camera does: a JPEG of kCameraJpegQuality. */
std::vector<std::uint8_t> camera_picture(const RgbImage& page, std::uint32_t seed);

/** The laser file the scanner stores: \a size deterministic, position-dependent bytes. */
std::vector<std::uint8_t> default_laser_file(std::size_t size);

/**
 * Makes every frame the camera sends.
 *
 * The page is rendered and encoded once per kind of frame at construction;
 * a frame for a counter re-encodes only the band of rows that holds the
 * counter, so preview() costs a small fraction of a full encode.
 *
 * Not thread-safe: call it from one thread at a time. The reference each
 * call returns stays valid until the next call of the same kind.
 */
class FrameSource {
 public:
  /**
   * \param page_path the page to show (empty: the built-in page)
   * \throws std::runtime_error for a size that is not positive or a page that
   *         cannot be loaded
   */
  FrameSource(const std::string& page_path, int preview_w, int preview_h, int still_w,
              int still_h);
  ~FrameSource();
  FrameSource(FrameSource&&) noexcept;
  FrameSource& operator=(FrameSource&&) noexcept;
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  /** A preview-size JPEG of the page with \a counter in its corner. */
  const std::vector<std::uint8_t>& preview(std::uint32_t counter);
  /** A still-size JPEG of the page (the original image), sharp enough for OCR. */
  const std::vector<std::uint8_t>& original(std::uint32_t counter);
  /** A preview-size JPEG of the page with bright red laser lines across it. */
  const std::vector<std::uint8_t>& laser(std::uint32_t counter);

 private:
  struct Kind;
  std::unique_ptr<Kind> preview_, original_, laser_;
};

/**
 * Reads the counter from a frame's "scansim frame <N>" comment.
 *
 * Only the marker segments before the image data are examined. Returns
 * nothing when the data is not a JPEG, has no such comment or is cut short.
 */
std::optional<std::uint32_t> frame_counter(const std::uint8_t* jpeg, std::size_t size);

}  // namespace scansim
