// Cairo owners and the drawing of the page and the laser lines.
#pragma once

#include <scansim/media.h>

#include <memory>
#include <string>

#include <cairo.h>

namespace scansim::detail {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

/** A new opaque (RGB24) image surface filled with white. \throws std::runtime_error */
Surface make_white_surface(int width, int height);
/** A drawing context on \a surface. \throws std::runtime_error */
Context make_context(cairo_surface_t* surface);

/** Copies an RGB24/ARGB32 image surface into an RgbImage (alpha dropped). */
RgbImage to_rgb(cairo_surface_t* surface);

/** The page as a surface; see render_page(). */
Surface render_page_surface(int width, int height, const std::string& page_path);

/** Draws a few bright red, gently curved laser lines across the whole surface. */
void draw_laser_lines(cairo_surface_t* surface);

}  // namespace scansim::detail
