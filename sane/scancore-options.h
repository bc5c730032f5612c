/*
 * scancore SANE backend: the options of an open scanner.
 *
 * The software processing options "swcrop", "swdeskew" and "swbook" are
 * those of scancore-processing.h.
 *
 * "mode" (Color, Gray), "source" (Flatbed: the camera's photo, as frontends
 * name a scanner's only source; Laser image), "resolution" (the camera's own
 * resolution of the chosen image, or a downscaled one), "preview" (the
 * current preview frame instead of a photo), the scan area "tl-x", "tl-y",
 * "br-x", "br-y" in millimetres, and the photo button as the read-only sensor
 * "scan".
 *
 * The scan area spans the camera's field of view, the same for every source:
 * the original image covers it at the nominal resolution, the laser image and
 * the preview frame, with fewer pixels, at their own lower one (about 141
 * dpi). An area is cut out of each image as the same fraction of its width
 * and height.
 *
 * Each image offers its own resolution and the ones libjpeg's scaled decoding
 * gives exactly: 3/4, 1/2 and 1/4 of it. The resolution asked for is kept;
 * the one in effect is the offered value nearest to it, so that switching
 * the source keeps the choice as close as the new image allows.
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
/* The field of view's width in millimetres: the original image's width at
 * the nominal resolution. */
inline constexpr double kFieldWidthMm = kNominalWidth * 25.4 / kNominalResolution;
/* The resolution of the preview frame and the laser image over that field,
 * rounded to whole dpi: 141. */
inline constexpr SANE_Int kPreviewResolution =
    static_cast<SANE_Int>(kPreviewWidth * 25.4 / kFieldWidthMm + 0.5);

/* The downscaled decodes offered, in eighths of the image's size, largest
 * first: the image itself, 3/4, 1/2 and 1/4. */
inline constexpr int kScaleEighths[] = {8, 6, 4, 2};
inline constexpr int kScaleCount = 4;

/* A size of `size` pixels decoded at `eighths`/8, as libjpeg rounds it (up). */
constexpr int scaled_size(int size, int eighths)
{
  return (size * eighths + 7) / 8;
}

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
  /* The resolution descriptor points into the object. */
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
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

  /* The resolution in effect for the image the settings choose, in dpi. */
  SANE_Int resolution() const;
  /* The scale of the decode it takes, in eighths of the image's size. */
  int scale_eighths() const;

  /* The part of a `width` x `height` image that the scan area selects; at
   * least one pixel. */
  Crop crop(int width, int height) const;

  /* The size of the image a scan with these settings is expected to give,
   * before the scanner has sent it (before any downscaling). */
  void expected_size(int& width, int& height) const;

private:
  /* Which of the offered resolutions is in effect. */
  int resolution_index() const;
  /* The offered resolutions of the image the settings choose. */
  const SANE_Word* resolution_list() const;

  std::array<SANE_Option_Descriptor, opt_count> m_descriptors{};
  int m_mode = 0;   /* index into the mode list */
  int m_source = 0; /* index into the source list */
  bool m_preview = false;
  std::array<SANE_Fixed, 4> m_area{}; /* tl-x, tl-y, br-x, br-y */
  SANE_Int m_resolution = kNominalResolution; /* as asked for */
  /* SANE word lists (the count first) of the original image and of the
   * laser image and preview frame. */
  std::array<SANE_Word, kScaleCount + 1> m_original_resolutions{};
  std::array<SANE_Word, kScaleCount + 1> m_preview_resolutions{};
  std::unique_ptr<Processing> m_processing;
};

}  // namespace scancore_sane

#endif
