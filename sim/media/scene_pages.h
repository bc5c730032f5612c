// The pages a scene shows: drawn flat, at the page's own size, before the
// scene puts them on the desk.
#pragma once

#include <scansim/scene.h>

#include "cairo_page.h"

#include <string>

namespace scansim::detail {

/** Which part of the content a page holds: all of it, or one side of an open book. */
enum class PagePart { whole, left, right };

/**
 * The page at \a width x \a height: \a image scaled to fit on white when it
 * is not null, otherwise \a part of \a content, set to fill the page.
 */
Surface draw_scene_page(int width, int height, PageContent content, PagePart part, cairo_surface_t* image);

/** The text draw_scene_page() sets for \a content and \a part. */
std::string scene_page_text(PageContent content, PagePart part);

}  // namespace scansim::detail
