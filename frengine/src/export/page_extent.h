// The size a format gives a page: the image's size at its resolution, made
// smaller where that would exceed what the format's readers accept.
#pragma once

#include "layout/page_layout.h"

namespace frengine::exporting {

/** Longest page side Word accepts (22 inches): DOCX, RTF, and ODT, which
 *  people open in Word as well. */
constexpr double kWordProcessorMaxInches = 22.0;
/** Longest page side of PDF readers (14400 units, 200 inches). */
constexpr double kPdfMaxInches = 200.0;

/** A page's width and height in inches. */
struct PageExtent {
  double width = 0;
  double height = 0;
  /** Inches per pixel across and down. */
  double xScale = 0;
  double yScale = 0;
};

/**
 * The size of \p page at its resolution, scaled down as a whole (its
 * proportions kept) so that neither side exceeds \p maxInches; all zero
 * when the page has no resolution.
 */
inline PageExtent FitPage(const layout::Page& page, double maxInches) {
  if (page.xResolution <= 0 || page.yResolution <= 0) return {};
  PageExtent extent{page.width / double(page.xResolution), page.height / double(page.yResolution),
                    1.0 / page.xResolution, 1.0 / page.yResolution};
  const double longer = extent.width > extent.height ? extent.width : extent.height;
  if (longer > maxInches) {
    const double shrink = maxInches / longer;
    extent.width *= shrink;
    extent.height *= shrink;
    extent.xScale *= shrink;
    extent.yScale *= shrink;
  }
  return extent;
}

}  // namespace frengine::exporting
