/*
 * scancore SANE backend: the options of an open scanner.
 *
 * The software processing options "swcrop", "swdeskew" and "swbook" are
 * those of scancore-processing.h.
 *
 * "mode" (Color, Gray), "source" (Original, Laser image), "resolution" (read
 * only: the camera's nominal resolution), "preview" (the current preview
 * frame instead of a photo), the scan area "tl-x", "tl-y", "br-x", "br-y" in
 * millimetres, and the photo button as the read-only sensor "scan".
 *
 * The scan area spans the camera's field of view, the same for every source:
 * the original image covers it at the nominal resolution, the laser image and
 * the preview frame at their own, lower one. An area is cut out of each image
 * as the same fraction of its width and height.
 */
#ifndef SCANCORE_SANE_OPTIONS_H
#define SCANCORE_SANE_OPTIONS_H

#include <sane/sane.h>

#include <array>
#include <memory>

namespace scancore_sane {

enum OptionIndex : SANE_Int {
  opt_num_options = 0,
  opt_mode_group,
  opt_mode,
  opt_source,
  opt_resolution,
  opt_preview,
  opt_geometry_group,
  opt_tl_x,
  opt_tl_y,
  opt_br_x,
  opt_br_y,
  opt_sensors_group,
  opt_scan_button,
  opt_processing_group,
  opt_swcrop,
  opt_swdeskew,
  opt_swbook,
  opt_count
};

/* The camera's nominal resolution, and the size of the image it takes at it. */
inline constexpr SANE_Int kNominalResolution = 300;
inline constexpr int kNominalWidth = 3264;
inline constexpr int kNominalHeight = 2448;
/* The preview frame and the laser image. */
inline constexpr int kPreviewWidth = 1536;
inline constexpr int kPreviewHeight = 1152;

/* A rectangle of an image, in pixels. */
struct Crop {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Processing; /* scancore-processing.h */

class Options
{
public:
  Options();
  ~Options();

  const SANE_Option_Descriptor* descriptor(SANE_Int index) const;

  /* SANE_ACTION_GET_VALUE of every option but the sensor. */
  SANE_Status get(SANE_Int index, void* value) const;
  /* SANE_ACTION_SET_VALUE. */
  SANE_Status set(SANE_Int index, void* value, SANE_Int* info);

  bool gray() const { return m_mode == 1; }
  bool laser_image() const { return m_source == 1; }
  bool preview() const { return m_preview; }
  /* The software processing asked for (scancore-processing.h). */
  const Processing& processing() const;

  /* The part of a `width` x `height` image that the scan area selects; at
   * least one pixel. */
  Crop crop(int width, int height) const;

  /* The size of the image a scan with these settings is expected to give,
   * before the scanner has sent it. */
  void expected_size(int& width, int& height) const;

private:
  std::array<SANE_Option_Descriptor, opt_count> m_descriptors{};
  int m_mode = 0;   /* index into the mode list */
  int m_source = 0; /* index into the source list */
  bool m_preview = false;
  std::array<SANE_Fixed, 4> m_area{}; /* tl-x, tl-y, br-x, br-y */
  std::unique_ptr<Processing> m_processing;
};

}  // namespace scancore_sane

#endif
