// The pieces the scenes are made of, on OpenCV images in RGB order: the desk,
// the light, the camera's blur and noise.
#pragma once

#include <scansim/scene.h>

#include "random.h"

#include <opencv2/core.hpp>

#include <vector>

namespace scansim::detail {

/** A desk of \a kind filling a \a width x \a height 8-bit RGB picture, drawn from \a rng. */
cv::Mat draw_desk(DeskKind kind, int width, int height, Random& rng);

/** The side light and the soft shadow across a picture, drawn once from the scene's seed. */
struct Lighting {
  double light = 0, shadow = 0;  // strengths, see SceneOptions
  double direction = 0;          // radians: where the light comes from, in the picture
  double shadow_direction = 0;   // radians: the side the shadow lies on
  double shadow_reach = 0;       // how far into the pages it reaches, as a fraction of their extent
  double vignette = 0;
  double tint[3] = {1, 1, 1};
};

/**
 * Darkens \a img (8-bit RGB) by the side light, the vignette and the
 * shadow, whose edge is placed across the pages' \a corners.
 */
void apply_lighting(cv::Mat& img, const Lighting& lighting, const std::vector<cv::Point2d>& corners);

/** The camera's soft focus and sensor noise on \a img (8-bit RGB), drawn from \a rng. */
void apply_camera(cv::Mat& img, double blur_sigma, Random& rng);

/** Lays \a over (8-bit RGBA, colour premultiplied by alpha, the coverage) onto \a img (8-bit RGB). */
void composite(cv::Mat& img, const cv::Mat& over);

/** Darkens \a img under the soft shadow that \a alpha (8-bit coverage) casts, moved by \a shift. */
void contact_shadow(cv::Mat& img, const cv::Mat& alpha, cv::Point2d shift, double sigma, double depth);

}  // namespace scansim::detail
