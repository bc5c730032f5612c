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

/** \throws std::runtime_error naming the size unless both are positive */
void check_page_size(int width, int height);

/** A new opaque (RGB24) image surface filled with white. \throws std::runtime_error */
Surface make_white_surface(int width, int height);
/** A drawing context on \a surface. \throws std::runtime_error */
Context make_context(cairo_surface_t* surface);

/** Copies an RGB24/ARGB32 image surface into an RgbImage (alpha dropped). */
RgbImage to_rgb(cairo_surface_t* surface);

/**
 * The page image a file holds, decoded once for drawing at several sizes;
 * null for an empty \a page_path (the built-in page).
 * \throws std::runtime_error naming the file
 */
Surface load_page_image(const std::string& page_path);

/**
 * The page at \a width x \a height: \a image (from load_page_image) scaled
 * to fit on white, or the built-in page when it is null; see render_page().
 */
Surface draw_page(int width, int height, cairo_surface_t* image);

/** Draws a few bright red, gently curved laser lines across the whole surface. */
void draw_laser_lines(cairo_surface_t* surface);

}  // namespace scansim::detail
