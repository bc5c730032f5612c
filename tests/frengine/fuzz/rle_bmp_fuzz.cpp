// Fuzz target: arbitrary bytes through the engine's own decoder of
// run-length compressed BMP files. What it decodes must be a page within the
// limit whose every pixel names a colour of its palette.
#include "decoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every page within the limit is decoded alike, but a large one costs its
  // whole size to clear and to check: the fuzzer keeps to small claims, and
  // the unit tests check the limit itself.
  frengine::PageSize claim;
  if (frengine::ReadPageSize(data, size, claim) && claim.width * claim.height > (1 << 22)) return 0;
  Pix* image = frengine::DecodeRunLengthBmp(data, size);
  if (image == nullptr) return 0;
  const int width = pixGetWidth(image);
  const int height = pixGetHeight(image);
  PIXCMAP* map = pixGetColormap(image);
  if (!frengine::PageSizeAllowed({width, height}) || pixGetDepth(image) != 8 || map == nullptr) std::abort();
  const int colours = pixcmapGetCount(map);
  const l_uint32* data32 = pixGetData(image);
  const int wordsPerLine = pixGetWpl(image);
  for (int y = 0; y < height; ++y) {
    const l_uint32* line = data32 + static_cast<std::size_t>(y) * wordsPerLine;
    for (int x = 0; x < width; ++x)
      if (static_cast<int>(GET_DATA_BYTE(line, x)) >= colours) std::abort();
  }
  pixDestroy(&image);
  return 0;
}
