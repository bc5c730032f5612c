/*
 * scancore SANE backend: software processing of the scanned photo.
 *
 * The options other backends name for it: "swcrop" (cut the page out of
 * the photo and square it), "swdeskew" (straighten what skew is left) and
 * "swbook" (two facing pages: split at the gutter, each flattened, given side
 * by side), all off by default. They work on the scan area of the image,
 * through the kit's page-image library.
 */
#ifndef SCANCORE_SANE_PROCESSING_H
#define SCANCORE_SANE_PROCESSING_H

#include "scancore-jpeg.h"
#include "scancore-options.h"

#include <sane/sane.h>

namespace scancore_sane {

struct Processing {
  bool crop = false;
  bool deskew = false;
  bool book = false;

  bool any() const { return crop || deskew || book; }
};

/* The descriptors of the processing group and its three options. */
SANE_Option_Descriptor processing_group_descriptor();
SANE_Option_Descriptor processing_descriptor(SANE_Int index);

/* SANE_ACTION_GET_VALUE / SET_VALUE of the three options. */
SANE_Status get_processing(const Processing& processing, SANE_Int index, void* value);
SANE_Status set_processing(Processing& processing, SANE_Int index, void* value, SANE_Int* changes);

/*
 * The part `crop` of `image` processed as `processing` says; the result
 * replaces `image` and `crop` becomes the whole of it. False (and the image
 * as it was) when the processing cannot be done; why in `error`.
 */
bool process_scan(Image& image, Crop& crop, const Processing& processing, std::string& error);

}  // namespace scancore_sane

#endif
