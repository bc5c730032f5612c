/*
 * scancore SANE backend: the options of an open scanner.
 */
#include "scancore-options.h"
#include "scancore-processing.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace scancore_sane {

namespace {

// Holds the settings of one open scanner and answers SANE's option calls for them. The constructor
// fills the descriptor table; set() then checks or adjusts a value, stores it and reports what the
// frontend must reload, while get() reads the settings back. Mode and source are stored as indexes
// into the lists here, so the order of entries matters: gray() and laser_image() test for index 1.
// The stored resolution is matched against the current image's list on each read, which also
// decides the decode scale. The scan area stays in millimetres until crop() turns it into pixels.
constexpr const char* kModes[] = {SANE_VALUE_SCAN_MODE_COLOR, SANE_VALUE_SCAN_MODE_GRAY, nullptr};
/* "Flatbed": what frontends look for to scan a single page (Document Scanner
 * asks for it before trying a feeder). */
constexpr const char* kSources[] = {"Flatbed", "Laser image", nullptr};
/* The photo's source under its earlier name, still accepted. */
constexpr const char* kOldOriginalSource = "Original";

/* The field of view in millimetres. */
const SANE_Range kWidthRange = {0, SANE_FIX(kNominalWidth * 25.4 / kNominalResolution), 0};
// 2448 pixels at 300 dpi make 207.264 mm, as 3264 make 276.352 mm for the width. The last member,
// 0, means that values are not tied to a step.
const SANE_Range kHeightRange = {0, SANE_FIX(kNominalHeight * 25.4 / kNominalResolution), 0};

// Gives the bytes needed for the longest entry with its terminating zero: "Laser image" makes the
// source option 12 bytes. get() relies on this size when it copies an entry out.
SANE_Int list_size(const char* const* list)
{
  std::size_t size = 0;
  for (; *list; ++list)
    size = std::max(size, std::strlen(*list) + 1);
  return static_cast<SANE_Int>(size);
}

// Case is ignored, so "gray" finds entry 1 of the modes; -1 means no match.
int list_index(const char* const* list, const char* value)
{
  for (int i = 0; list[i]; ++i)
    if (strcasecmp(list[i], value) == 0)
      return i;
  return -1;
}

// A group holds no value, hence size and capabilities of 0; get() and set() refuse its index.
SANE_Option_Descriptor group(const char* title, const char* desc)
{
  SANE_Option_Descriptor d{};
  d.name = "";
  d.title = title;
  d.desc = desc;
  d.type = SANE_TYPE_GROUP;
  d.cap = 0;
  d.size = 0;
  d.constraint_type = SANE_CONSTRAINT_NONE;
  return d;
}

// The descriptor keeps the pointer to `list`, not a copy, so the list must outlive it.
SANE_Option_Descriptor string_list(const char* name, const char* title, const char* desc, const char* const* list)
{
  SANE_Option_Descriptor d{};
  d.name = name;
  d.title = title;
  d.desc = desc;
  d.type = SANE_TYPE_STRING;
  d.unit = SANE_UNIT_NONE;
  d.size = list_size(list);
  d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
  d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
  d.constraint.string_list = list;
  return d;
}

// The range is kept by pointer too, and set() reads it back from the descriptor to clamp a
// coordinate.
SANE_Option_Descriptor coordinate(const char* name, const char* title, const char* desc, const SANE_Range* range)
{
  SANE_Option_Descriptor d{};
  d.name = name;
  d.title = title;
  d.desc = desc;
  d.type = SANE_TYPE_FIXED;
  d.unit = SANE_UNIT_MM;
  d.size = sizeof(SANE_Word);
  d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
  d.constraint_type = SANE_CONSTRAINT_RANGE;
  d.constraint.range = range;
  return d;
}

/* Fills a SANE word list with the resolutions offered for an image of
 * `native` dpi, lowest first. */
void fill_resolutions(std::array<SANE_Word, kScaleCount + 1>& list, SANE_Int native)
{
  // kScaleEighths runs from largest to smallest, so filling from the end gives rising values after
  // the count. 300 dpi gives 75, 150, 225, 300; 141 dpi gives 35, 71, 106, 141.
  list[0] = kScaleCount;
  for (int i = 0; i < kScaleCount; ++i)
    list[static_cast<std::size_t>(kScaleCount - i)] =
        static_cast<SANE_Word>(std::lround(native * kScaleEighths[i] / 8.0));
}

// Maps a position in the field to the nearest pixel boundary: half of `full` on 3264 pixels gives
// 1632.
int edge(SANE_Fixed value, SANE_Fixed full, int size)
{
  return static_cast<int>(std::lround(static_cast<double>(value) / static_cast<double>(full) * size));
}

/* The pixel span [first, last) of one axis; at least one pixel. */
void span(SANE_Fixed a, SANE_Fixed b, SANE_Fixed full, int size, int& first, int& length)
{
  // Taking the smaller and larger value lets the two corners come in either order, so set() need
  // not compare them.
  int lo = std::clamp(edge(std::min(a, b), full, size), 0, size);
  int hi = std::clamp(edge(std::max(a, b), full, size), 0, size);
  if (hi <= lo) {
    // Equal or very close edges would give an empty span. With both at the far end of 3264 pixels,
    // `lo` moves back to 3263 and the length is 1.
    lo = std::min(lo, size - 1);
    hi = lo + 1;
  }
  first = lo;
  length = hi - lo;
}

}  // namespace

Options::Options()
{
  auto& d = m_descriptors;

  d[opt_num_options].name = SANE_NAME_NUM_OPTIONS;
  d[opt_num_options].title = SANE_TITLE_NUM_OPTIONS;
  d[opt_num_options].desc = SANE_DESC_NUM_OPTIONS;
  d[opt_num_options].type = SANE_TYPE_INT;
  d[opt_num_options].unit = SANE_UNIT_NONE;
  d[opt_num_options].size = sizeof(SANE_Word);
  d[opt_num_options].cap = SANE_CAP_SOFT_DETECT;
  d[opt_num_options].constraint_type = SANE_CONSTRAINT_NONE;

  d[opt_mode_group] = group(SANE_TITLE_SCAN_MODE, "");
  d[opt_mode] = string_list(SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE, SANE_DESC_SCAN_MODE, kModes);
  d[opt_source] = string_list(SANE_NAME_SCAN_SOURCE, SANE_TITLE_SCAN_SOURCE,
                              "The camera's photo of the document, or the laser image taken with it.", kSources);

  d[opt_resolution].name = SANE_NAME_SCAN_RESOLUTION;
  d[opt_resolution].title = SANE_TITLE_SCAN_RESOLUTION;
  d[opt_resolution].desc = "The camera's own resolution of the chosen image (300 dpi for the photo, 141 dpi "
                            "for the laser image and the preview), or a downscaled one.";
  d[opt_resolution].type = SANE_TYPE_INT;
  d[opt_resolution].unit = SANE_UNIT_DPI;
  d[opt_resolution].size = sizeof(SANE_Word);
  d[opt_resolution].cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
  d[opt_resolution].constraint_type = SANE_CONSTRAINT_WORD_LIST;
  fill_resolutions(m_original_resolutions, kNominalResolution);
  fill_resolutions(m_preview_resolutions, kPreviewResolution);
  // The defaults are the photo source without preview, so this is the original image's list. The
  // pointer leads into this object, and set() redirects it when the image changes.
  d[opt_resolution].constraint.word_list = resolution_list();

  d[opt_preview].name = SANE_NAME_PREVIEW;
  d[opt_preview].title = SANE_TITLE_PREVIEW;
  d[opt_preview].desc = "Scan the camera's current preview frame instead of taking a photo.";
  d[opt_preview].type = SANE_TYPE_BOOL;
  d[opt_preview].unit = SANE_UNIT_NONE;
  d[opt_preview].size = sizeof(SANE_Word);
  d[opt_preview].cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
  d[opt_preview].constraint_type = SANE_CONSTRAINT_NONE;

  d[opt_geometry_group] = group(SANE_TITLE_GEOMETRY, "");
  d[opt_tl_x] = coordinate(SANE_NAME_SCAN_TL_X, SANE_TITLE_SCAN_TL_X, SANE_DESC_SCAN_TL_X, &kWidthRange);
  d[opt_tl_y] = coordinate(SANE_NAME_SCAN_TL_Y, SANE_TITLE_SCAN_TL_Y, SANE_DESC_SCAN_TL_Y, &kHeightRange);
  d[opt_br_x] = coordinate(SANE_NAME_SCAN_BR_X, SANE_TITLE_SCAN_BR_X, SANE_DESC_SCAN_BR_X, &kWidthRange);
  d[opt_br_y] = coordinate(SANE_NAME_SCAN_BR_Y, SANE_TITLE_SCAN_BR_Y, SANE_DESC_SCAN_BR_Y, &kHeightRange);

  d[opt_sensors_group] = group(SANE_TITLE_SENSORS, SANE_DESC_SENSORS);
  d[opt_scan_button].name = SANE_NAME_SCAN;
  d[opt_scan_button].title = SANE_TITLE_SCAN;
  d[opt_scan_button].desc = "The camera's photo button was pressed: the next scan uses the photo it took.";
  d[opt_scan_button].type = SANE_TYPE_BOOL;
  d[opt_scan_button].unit = SANE_UNIT_NONE;
  d[opt_scan_button].size = sizeof(SANE_Word);
  // Without SANE_CAP_SOFT_SELECT frontends may read the sensor but not set it.
  d[opt_scan_button].cap = SANE_CAP_SOFT_DETECT | SANE_CAP_HARD_SELECT | SANE_CAP_ADVANCED;
  d[opt_scan_button].constraint_type = SANE_CONSTRAINT_NONE;

  // The whole field is selected at first; left at zeros, the area would come out as a single
  // pixel.
  m_area = {0, 0, kWidthRange.max, kHeightRange.max};

  d[opt_processing_group] = processing_group_descriptor();
  // This loop needs the processing options to stay consecutive in OptionIndex.
  for (SANE_Int i = opt_swcrop; i <= opt_swbook; ++i)
    d[static_cast<std::size_t>(i)] = processing_descriptor(i);
  m_processing = std::make_unique<Processing>();
}

// Defined here because the unique_ptr can delete a Processing only where its full type is known;
// the header just declares it.
Options::~Options() = default;

const Processing& Options::processing() const
{
  return *m_processing;
}

// The pointer leads into this object: it ends with it, and the resolution entry can change after a
// set().
const SANE_Option_Descriptor* Options::descriptor(SANE_Int index) const
{
  if (index < 0 || index >= opt_count)
    return nullptr;
  return &m_descriptors[static_cast<std::size_t>(index)];
}

SANE_Status Options::get(SANE_Int index, void* value) const
{
  switch (index) {
  case opt_num_options:
    *static_cast<SANE_Word*>(value) = opt_count;
    return SANE_STATUS_GOOD;
  case opt_mode:
    // `value` must have room for the descriptor's size, which covers the longest entry of the
    // list.
    std::strcpy(static_cast<char*>(value), kModes[m_mode]);
    return SANE_STATUS_GOOD;
  case opt_source:
    std::strcpy(static_cast<char*>(value), kSources[m_source]);
    return SANE_STATUS_GOOD;
  case opt_resolution:
    *static_cast<SANE_Word*>(value) = resolution();
    return SANE_STATUS_GOOD;
  case opt_preview:
    *static_cast<SANE_Word*>(value) = m_preview ? SANE_TRUE : SANE_FALSE;
    return SANE_STATUS_GOOD;
  case opt_tl_x:
  case opt_tl_y:
  case opt_br_x:
  case opt_br_y:
    *static_cast<SANE_Word*>(value) = m_area[static_cast<std::size_t>(index - opt_tl_x)];
    return SANE_STATUS_GOOD;
  case opt_swcrop:
  case opt_swdeskew:
  case opt_swbook:
    return get_processing(*m_processing, index, value);
  default:
    return SANE_STATUS_INVAL;
  }
}

SANE_Status Options::set(SANE_Int index, void* value, SANE_Int* info)
{
  SANE_Int changes = 0;
  // Source and preview can change the resolution and its list as a side effect, so both are noted
  // now and compared after the switch.
  const SANE_Word* resolutions_before = resolution_list();
  const SANE_Int resolution_before = resolution();
  switch (index) {
  case opt_mode:
  case opt_source: {
    const char* const* list = index == opt_mode ? kModes : kSources;
    int chosen = list_index(list, static_cast<const char*>(value));
    if (chosen < 0 && index == opt_source && strcasecmp(static_cast<const char*>(value), kOldOriginalSource) == 0)
      chosen = 0; /* no longer than the option's size, so it can take the new name */
    if (chosen < 0)
      return SANE_STATUS_INVAL;
    int& field = index == opt_mode ? m_mode : m_source;
    if (std::strcmp(list[chosen], static_cast<const char*>(value)) != 0) {
      /* Another case or the old name, never longer: the value takes the
       * list's spelling. */
      std::strcpy(static_cast<char*>(value), list[chosen]);
      changes |= SANE_INFO_INEXACT;
    }
    if (field != chosen)
      changes |= SANE_INFO_RELOAD_PARAMS;
    field = chosen;
    break;
  }
  case opt_resolution: {
    /* The offered value nearest to the one asked for. */
    const SANE_Word asked = *static_cast<const SANE_Word*>(value);
    // resolution() matches against m_resolution, so the request is stored first and then replaced
    // by the match. With the photo, 200 becomes 225, which is also written back to the caller.
    m_resolution = asked;
    m_resolution = resolution();
    if (m_resolution != asked) {
      changes |= SANE_INFO_INEXACT;
      *static_cast<SANE_Word*>(value) = m_resolution;
    }
    break;
  }
  case opt_preview: {
    const SANE_Word word = *static_cast<const SANE_Word*>(value);
    if (word != SANE_TRUE && word != SANE_FALSE)
      return SANE_STATUS_INVAL;
    if (m_preview != (word == SANE_TRUE))
      changes |= SANE_INFO_RELOAD_PARAMS;
    m_preview = word == SANE_TRUE;
    break;
  }
  case opt_tl_x:
  case opt_tl_y:
  case opt_br_x:
  case opt_br_y: {
    const SANE_Range* range = m_descriptors[static_cast<std::size_t>(index)].constraint.range;
    const SANE_Fixed asked = *static_cast<const SANE_Fixed*>(value);
    // A position outside the field is moved to its nearest end instead of being refused: -5 mm
    // becomes 0.
    const SANE_Fixed kept = std::clamp(asked, range->min, range->max);
    if (kept != asked) {
      changes |= SANE_INFO_INEXACT;
      *static_cast<SANE_Fixed*>(value) = kept;
    }
    SANE_Fixed& field = m_area[static_cast<std::size_t>(index - opt_tl_x)];
    if (field != kept)
      changes |= SANE_INFO_RELOAD_PARAMS;
    field = kept;
    break;
  }
  case opt_swcrop:
  case opt_swdeskew:
  case opt_swbook:
    if (const SANE_Status status = set_processing(*m_processing, index, value, &changes); status != SANE_STATUS_GOOD)
      return status;
    break;
  default:
    return SANE_STATUS_INVAL; /* read-only or not an option */
  }
  /* Another image offers other resolutions. */
  if (resolution_list() != resolutions_before) {
    // Each kind of image has its own array, so comparing addresses is enough. The descriptor must
    // show the new list before the frontend is told to reload it.
    m_descriptors[opt_resolution].constraint.word_list = resolution_list();
    changes |= SANE_INFO_RELOAD_OPTIONS;
  }
  // Going from the photo at 300 dpi to the laser image puts 141 in effect. m_resolution still
  // holds 300, so going back restores it.
  if (resolution() != resolution_before) {
    changes |= SANE_INFO_RELOAD_PARAMS;
    if (index != opt_resolution)
      changes |= SANE_INFO_RELOAD_OPTIONS; /* it changed with another option */
  }
  if (info)
    *info = changes;
  return SANE_STATUS_GOOD;
}

// The condition groups as (preview or laser image), since || binds tighter than ?:.
const SANE_Word* Options::resolution_list() const
{
  return m_preview || laser_image() ? m_preview_resolutions.data() : m_original_resolutions.data();
}

int Options::resolution_index() const
{
  /* The list is lowest first; the nearest value, the higher of two as near. */
  const SANE_Word* list = resolution_list();
  // Entry 0 is the count, so values start at 1. A request of 53 lies 18 from both 35 and 71, and
  // <= lets the later 71 win. The wider type keeps extreme requests from overflowing the
  // subtraction.
  int best = 1;
  for (int i = 1; i <= list[0]; ++i)
    if (std::llabs(static_cast<long long>(list[i]) - m_resolution) <=
        std::llabs(static_cast<long long>(list[best]) - m_resolution))
      best = i;
  return best;
}

SANE_Int Options::resolution() const
{
  return resolution_list()[resolution_index()];
}

// For the photo at 150 dpi the index is 2, so kScaleEighths[2] gives 4, half size.
int Options::scale_eighths() const
{
  /* Entry i of the list (1 = lowest) is scale kScaleCount - i. */
  return kScaleEighths[kScaleCount - resolution_index()];
}

// The area counts as a fraction of the field, so it fits images of different sizes: a right edge
// at 138.176 mm falls on pixel 1632 of 3264, or 768 of 1536.
Crop Options::crop(int width, int height) const
{
  Crop c;
  span(m_area[0], m_area[2], kWidthRange.max, width, c.x, c.width);
  span(m_area[1], m_area[3], kHeightRange.max, height, c.y, c.height);
  return c;
}

void Options::expected_size(int& width, int& height) const
{
  // Preview and laser image share one size, the same test that resolution_list() makes.
  if (m_preview || laser_image()) {
    width = kPreviewWidth;
    height = kPreviewHeight;
  } else {
    width = kNominalWidth;
    height = kNominalHeight;
  }
}

}  // namespace scancore_sane
