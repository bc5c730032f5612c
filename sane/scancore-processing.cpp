/*
 * scancore SANE backend: software processing of the scanned photo.
 */
#include "scancore-processing.h"

#include <pageimage/pageimage.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <exception>

namespace scancore_sane {

namespace {

// Fills the fields the three switches share; `d{}` zeroes the rest. The strings are kept by
// pointer, not copied, so callers must pass text that outlives the descriptor, as the literals
// below do.
SANE_Option_Descriptor flag(const char* name, const char* title, const char* desc)
{
  SANE_Option_Descriptor d{};
  d.name = name;
  d.title = title;
  d.desc = desc;
  d.type = SANE_TYPE_BOOL;
  d.unit = SANE_UNIT_NONE;
  d.size = sizeof(SANE_Word);
  // SOFT_SELECT is what lets Scanner::control accept a set for the option; SOFT_DETECT lets a host
  // read it back.
  d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
  d.constraint_type = SANE_CONSTRAINT_NONE;
  return d;
}

// Maps an option index to the member that stores it. Null for any other index is how
// get_processing and set_processing refuse options that are not theirs.
bool* field(Processing& processing, SANE_Int index)
{
  switch (index) {
  case opt_swcrop: return &processing.crop;
  case opt_swdeskew: return &processing.deskew;
  case opt_swbook: return &processing.book;
  default: return nullptr;
  }
}

}  // namespace

SANE_Option_Descriptor processing_group_descriptor()
{
  SANE_Option_Descriptor d{};
  d.name = "";
  d.title = "Processing";
  d.desc = "Software processing of the photo: the page found, cut out, squared and straightened.";
  d.type = SANE_TYPE_GROUP;
  d.constraint_type = SANE_CONSTRAINT_NONE;
  return d;
}

// Any index other than crop and deskew gets the "swbook" descriptor, unlike field(), which gives
// null; pass only the three option indexes here.
SANE_Option_Descriptor processing_descriptor(SANE_Int index)
{
  switch (index) {
  case opt_swcrop:
    return flag("swcrop", "Software crop",
                "Find the page lying on the desk, cut it out and square it to a rectangle of its own proportions.");
  case opt_swdeskew:
    return flag("swdeskew", "Software deskew", "Straighten the text lines of the page.");
  default:
    return flag("swbook", "Book pages",
                "Two facing pages of an open book: split them at the gutter and flatten the curve of each; "
                "the pages come side by side.");
  }
}

SANE_Status get_processing(const Processing& processing, SANE_Int index, void* value)
{
  // The cast only lets the const getter share field(); nothing is written through the pointer.
  const bool* on = field(const_cast<Processing&>(processing), index);
  if (!on)
    return SANE_STATUS_INVAL;
  *static_cast<SANE_Word*>(value) = *on ? SANE_TRUE : SANE_FALSE;
  return SANE_STATUS_GOOD;
}

SANE_Status set_processing(Processing& processing, SANE_Int index, void* value, SANE_Int* changes)
{
  bool* on = field(processing, index);
  if (!on)
    return SANE_STATUS_INVAL;
  const SANE_Word word = *static_cast<const SANE_Word*>(value);
  // Checked before anything is stored, so a refused value leaves both the setting and `changes` as
  // they were.
  if (word != SANE_TRUE && word != SANE_FALSE)
    return SANE_STATUS_INVAL;
  // Cropping or splitting alters the size of the result, so the host must ask for the parameters
  // again. Setting the value already held raises no flag.
  if (*on != (word == SANE_TRUE))
    *changes |= SANE_INFO_RELOAD_PARAMS;
  *on = word == SANE_TRUE;
  return SANE_STATUS_GOOD;
}

bool process_scan(Image& image, Crop& crop, const Processing& processing, std::string& error)
{
  try {
    const int type = image.channels == 1 ? CV_8UC1 : CV_8UC3;
    // A header over the pixels of `image`, not a copy, and `part` is a view into it. `image` must
    // therefore stay in place until the result has been built. A rectangle outside the image makes
    // OpenCV throw, which ends in the handler below.
    const cv::Mat whole(image.height, image.width, type, image.pixels.data(), image.row_bytes());
    cv::Mat part = whole(cv::Rect(crop.x, crop.y, crop.width, crop.height));
    cv::Mat bgr;
    // Colour pixels are held as RGB here and handed over as BGR; gray ones need no conversion and
    // go on sharing the memory.
    if (image.channels == 3)
      cv::cvtColor(part, bgr, cv::COLOR_RGB2BGR);
    else
      bgr = part;
    pageimage::CleanOptions options;
    options.crop = processing.crop;
    options.deskew = processing.deskew;
    options.book = processing.book;
    options.even = false;
    const pageimage::CleanResult cleaned = pageimage::Clean(bgr, options);
    cv::Mat out;
    if (image.channels == 3)
      cv::cvtColor(cleaned.image, out, cv::COLOR_BGR2RGB);
    else
      out = cleaned.image;
    Image processed;
    processed.width = out.cols;
    processed.height = out.rows;
    processed.channels = image.channels;
    processed.pixels.resize(processed.row_bytes() * static_cast<std::size_t>(processed.height));
    // Copied row by row because the rows of a cv::Mat may lie further apart than their pixels
    // need, while `processed` is packed by row_bytes().
    for (int y = 0; y < out.rows; ++y)
      std::memcpy(processed.pixels.data() + processed.row_bytes() * static_cast<std::size_t>(y), out.ptr(y),
                  processed.row_bytes());
    // Replaced only after the last step that can throw, so a failure leaves `image` and `crop`
    // unchanged for the caller to go on with.
    image = std::move(processed);
    crop = Crop{0, 0, image.width, image.height};
    return true;
  } catch (const std::exception& e) {
    error = std::string("the processing failed: ") + e.what();
    return false;
  }
}

}  // namespace scancore_sane
