/*
 * Tells pages that are mostly one grey level from photographs, and picks the encoding by that: PNG
 * here, or whatever EncodeImage chooses.
 */
#include "export/page_picture.h"

#include "export/source.h"
#include "pix.h"

namespace frengine::exporting {

bool CleanPage(Pix* image) {
  if (pixGetDepth(image) == 1) return true;
  // Grey pixels without a colour map are shared by a counted reference, not copied; with a map the
  // values would be indices, not greys.
  PixPtr grey(pixGetDepth(image) == 8 && pixGetColormap(image) == nullptr ? pixClone(image)
                                                                          : pixConvertTo8(image, 0));
  if (!grey) return false;
  NUMA* histogram = pixGetGrayHistogram(grey.get(), 4);
  if (histogram == nullptr) return false;
  l_float32 most = 0, all = 0;
  l_int32 at = 0;
  numaGetMax(histogram, &most, &at);
  numaGetSum(histogram, &all);
  numaDestroy(&histogram);
  // With 100 pixels sampled, 51 must share one level.
  return all > 0 && most / all > 0.5f;
}

bool EncodePage(Pix* image, std::string& bytes, std::string& type) {
  if (image == nullptr) return false;
  if (!CleanPage(image)) return EncodeImage(image, bytes, type);
  l_uint8* data = nullptr;
  size_t size = 0;
  const bool done = pixWriteMemPng(&data, &size, image, 0.0f) == 0 && data != nullptr;
  if (done) bytes.assign(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  type = "png";
  return done;
}

}  // namespace frengine::exporting
