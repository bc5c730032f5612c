// The page cut out of a photograph: found on its desk, squared, straightened
// and evened (the page-image library) before it is read.
#pragma once

#include "pix.h"
#include "trace.h"

#include <leptonica/allheaders.h>

#include <cstddef>
#include <functional>

namespace frengine {

/**
 * The page that \p photo shows, found, squared to a rectangle, straightened
 * and with its light evened, at the photo's resolution; null when the photo
 * is the page already (no page found on a background, or the sheet fills
 * the picture), which is then read as it is. The same photo always gives
 * the same page. Grey stays grey, colour colour; the resolution is \p photo's.
 * A photo that is not cleaned is straightened by the reading, as before.
 */
PixPtr CleanedPhoto(Pix* photo);

/** Runs job(i) for every i below count, and returns when all have ended. */
using Parallel = std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;

/** The same page, its pictures converted and made in parts shared out by
 *  \p parallel, its steps recorded in \p trace when that is not null. */
PixPtr CleanedPhoto(Pix* photo, const Parallel& parallel, Trace* trace);

}  // namespace frengine
