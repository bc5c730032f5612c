/*
 * scancore SANE backend: decoding the scanner's JPEG images with TurboJPEG.
 */
#include "scancore-jpeg.h"

#include <turbojpeg.h>

#include <limits>
#include <memory>

namespace scancore_sane {

namespace {

struct DecompressorDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Decompressor = std::unique_ptr<void, DecompressorDeleter>;

/* Images larger than this many pixels are refused rather than allocated. */
constexpr long long kMaxPixels = 1LL << 28;

bool read_header(tjhandle handle, const std::vector<unsigned char>& jpeg, int& width, int& height)
{
  if (jpeg.empty() || jpeg.size() > std::numeric_limits<unsigned long>::max())
    return false;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                          &subsampling, &colorspace) != 0)
    return false;
  return width > 0 && height > 0 && static_cast<long long>(width) * height <= kMaxPixels;
}

}  // namespace

bool jpeg_size(const std::vector<unsigned char>& jpeg, int& width, int& height)
{
  Decompressor handle(tjInitDecompress());
  return handle && read_header(handle.get(), jpeg, width, height);
}

bool decode_jpeg(const std::vector<unsigned char>& jpeg, bool gray, int eighths, Image& image, std::string& error)
{
  if (eighths < 1 || eighths > 8) {
    error = "no such scale";
    return false;
  }
  Decompressor handle(tjInitDecompress());
  if (!handle) {
    error = "cannot start the JPEG decoder";
    return false;
  }
  int width = 0;
  int height = 0;
  if (!read_header(handle.get(), jpeg, width, height)) {
    error = std::string("not a readable JPEG: ") + tjGetErrorStr2(handle.get());
    return false;
  }
  /* Asked for the scaled size, TurboJPEG decodes at the largest of its
   * scaling factors that fits: M/8 itself. */
  const tjscalingfactor factor{eighths, 8};
  Image out;
  out.width = TJSCALED(width, factor);
  out.height = TJSCALED(height, factor);
  out.channels = gray ? 1 : 3;
  out.pixels.resize(out.row_bytes() * static_cast<std::size_t>(out.height));
  const int format = gray ? TJPF_GRAY : TJPF_RGB;
  if (tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), out.pixels.data(), out.width,
                    static_cast<int>(out.row_bytes()), out.height, format, 0) != 0) {
    /* Warnings too: a damaged image is not handed out as a scan. */
    error = std::string("JPEG decoding failed: ") + tjGetErrorStr2(handle.get());
    return false;
  }
  image = std::move(out);
  return true;
}

}  // namespace scancore_sane
