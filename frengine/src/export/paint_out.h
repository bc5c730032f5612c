// The page image with its recognised text taken out: each line's place
// painted in the colour of the paper around it, so that text laid over the
// picture is not seen twice.
#pragma once

#include "layout/page_layout.h"

#include <leptonica/allheaders.h>

#include <memory>
#include <vector>

namespace frengine::exporting {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

/**
 * A copy of \p image (1, 8 or 32 bits; a colour map is resolved, other
 * depths become 32 bits) with each of \p areas painted over, except where
 * it meets one of \p kept (the page's rules). The paint is the paper's
 * colour around the area: the median of the pixels in bands just above and
 * below it (outside \p kept), taken in stretches along the area and
 * blended from one stretch to the next, so that a page lit unevenly keeps
 * its shading; the ink of the text inside the bands does not move a median.
 * A bi-level image's areas are painted white. Null when the copy cannot be
 * made.
 */
PixPtr PaintedOut(Pix* image, const std::vector<layout::Box>& areas, const std::vector<layout::Box>& kept);

/** The areas of \p page's recognised text to paint out: each word's box
 *  grown by a tenth of its line's height (at least 2 pixels). */
std::vector<layout::Box> TextAreas(const layout::Page& page);

/** The boxes of \p page's rules (separator blocks). */
std::vector<layout::Box> RuleBoxes(const layout::Page& page);

}  // namespace frengine::exporting
