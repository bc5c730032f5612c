/*
 * Weighs a default-looking dpi value in a JPEG or PNG against the file's EXIF data. The file type
 * is told from the first bytes and the resolution is taken from the decoded image, so EXIF data is
 * parsed only when 72 or 96 dpi turns up. libexif gets a JPEG whole; for a PNG, the eXIf chunk is
 * first copied out behind an "Exif" header. EXIF data without exposure settings then speaks for
 * the value.
 */
#include "resolution.h"

#include <libexif/exif-data.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace frengine {
namespace {

struct ExifDataReleaser {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

bool IsJpeg(const unsigned char* bytes, std::size_t size) {
  return size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool IsPng(const unsigned char* bytes, std::size_t size) {
  static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= sizeof signature && std::memcmp(bytes, signature, sizeof signature) == 0;
}

/** The EXIF data of a PNG file's eXIf chunk, as an "Exif" block; empty when none. */
std::vector<unsigned char> PngExif(const unsigned char* bytes, std::size_t size) {
  // Chunks start after the 8-byte signature and take 12 bytes besides their data: length, type and
  // checksum. A 13-byte IHDR at 8 thus puts the next chunk at 8 + 12 + 13 = 33.
  std::size_t at = 8;
  while (at + 12 <= size) {
    const std::uint32_t length = std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                                 std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    const unsigned char* type = bytes + at + 4;
    // The loop condition keeps this subtraction from wrapping below zero. A length that runs past
    // the end of the file ends the search before the data is touched.
    if (length > size - at - 12) break;
    if (std::memcmp(type, "eXIf", 4) == 0) {
      std::vector<unsigned char> block = {'E', 'x', 'i', 'f', 0, 0};
      block.insert(block.end(), type + 4, type + 4 + length);
      return block;
    }
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
    at += 12 + length;
  }
  return {};
}

/** The EXIF data of the file, or null when it has none. */
std::unique_ptr<ExifData, ExifDataReleaser> ExifOf(const unsigned char* bytes, std::size_t size) {
  std::vector<unsigned char> block;
  const unsigned char* data = bytes;
  std::size_t length = size;
  if (IsPng(bytes, size)) {
    block = PngExif(bytes, size);
    if (block.empty()) return nullptr;
    data = block.data();
    length = block.size();
  }
  std::unique_ptr<ExifData, ExifDataReleaser> exif(exif_data_new());
  if (!exif) return nullptr;
  // Left on, this option makes libexif add entries the standard requires after loading, so the
  // count below would no longer reflect the file alone.
  exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(exif.get(), data, static_cast<unsigned int>(length));
  bool any = false;
  for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) any = any || (exif->ifd[ifd] && exif->ifd[ifd]->count > 0);
  return any ? std::move(exif) : nullptr;
}

/** True when \p exif records how a camera's exposure was made. */
bool FromCamera(ExifData* exif) {
  for (const ExifTag tag : {EXIF_TAG_EXPOSURE_TIME, EXIF_TAG_FNUMBER, EXIF_TAG_FOCAL_LENGTH,
                            EXIF_TAG_ISO_SPEED_RATINGS, EXIF_TAG_APERTURE_VALUE, EXIF_TAG_SHUTTER_SPEED_VALUE})
    if (exif_data_get_entry(exif, tag) != nullptr) return true;
  return false;
}

}  // namespace

bool ResolutionBelievable(const unsigned char* bytes, std::size_t size, Pix* image) {
  if (bytes == nullptr || image == nullptr || !(IsJpeg(bytes, size) || IsPng(bytes, size))) return true;
  const int x = pixGetXRes(image), y = pixGetYRes(image);
  const auto isDefault = [](int r) { return r == 72 || r == 96; };
  // One axis at 72 or 96 is enough to go on to the EXIF check.
  if (!isDefault(x) && !isDefault(y)) return true;
  const auto exif = ExifOf(bytes, size);
  return exif && !FromCamera(exif.get());
}

}  // namespace frengine
