// Fuzz target: arbitrary bytes as an image file through the engine's loading
// of a page, as a document is made from a file: the page size from the
// header, the limit, the decoding (every format Leptonica reads, run-length
// BMP included) and the removal of transparency.
#include "decoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setMsgSeverity(L_SEVERITY_NONE);  // as the engine's start does
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  frengine::PageSize page;
  const bool header = frengine::ReadPageSize(data, size, page);
  Pix* image = frengine::DecodeImage(data, size);
  if (image == nullptr) return 0;
  // Nothing is decoded unless the header allowed it first.
  if (!header || !frengine::PageSizeAllowed(page)) std::abort();
  if (!frengine::PageSizeAllowed({pixGetWidth(image), pixGetHeight(image)})) std::abort();
  if (pixGetSpp(image) == 4) {
    Pix* opaque = pixRemoveAlpha(image);
    pixDestroy(&image);
    image = opaque;
  }
  pixDestroy(&image);
  return 0;
}
