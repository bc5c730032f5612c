// The scenes: the flat page, the sheet on the desk and the open book, put
// together from the pages, the desk, the camera's geometry and its light.
//
// The camera is a pinhole above the desk, tilted about a horizontal axis. A
// camera that only turns about its centre sees the same picture up to a
// homography, so every scene is first seen looking straight down (in
// coordinates q = (X, Y) / depth) and then taken through one 3x3 map G to
// the picture's pixels: G = fit * tilt * turn.

#include <scansim/scene.h>

#include "cairo_page.h"
#include "scene_pages.h"
#include "scene_parts.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace scansim {
namespace {

using detail::PagePart;
using detail::Random;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSheetAspect = 297.0 / 210.0;  // height over width (A4)
constexpr double kBookAspect = 1.45;            // of each of the book's pages
constexpr double kSheetDistance = 1.7;          // the camera's height over the desk, in page heights
constexpr double kBookDistance = 2.0;
constexpr int kCurveSamples = 2048;

// Every parameter of a scene, drawn from the seed in one fixed order (so
// that setting one leaves the others as they were), then set from the options.
struct Parameters {
  DeskKind desk = DeskKind::wood;
  double turn = 0, tilt = 0, tilt_axis = 0;
  detail::Lighting lighting;
  double fill = 0, offset_x = 0, offset_y = 0, blur = 0;
  double curl_angle = 0, curl_length = 0;  // the book's pages at the gutter
  cv::Vec3f cover;
};

Parameters draw_parameters(const SceneOptions& o, Random& rng) {
  Parameters p;
  const bool book = o.kind == SceneKind::book;
  p.desk = rng.uniform(0, 1) < 0.5 ? DeskKind::wood : DeskKind::cloth;
  const double turn = rng.uniform(0, 1), tilt = rng.uniform(0, 1);
  // A sheet is laid under the camera about upright, a book a little more so.
  p.turn = std::fmod(360 + (book ? 12 * turn - 6 : 30 * turn - 15), 360.0);
  p.tilt = book ? 12 * tilt : 25 * tilt;
  p.tilt_axis = rng.uniform(0, 2 * kPi);
  auto& l = p.lighting;
  l.light = rng.uniform(0.15, 0.45);
  const double shadow = rng.uniform(0.2, 0.4);
  l.shadow = rng.uniform(0, 1) < 0.6 ? shadow : 0;
  l.direction = rng.uniform(0, 2 * kPi);
  l.shadow_direction = rng.uniform(0, 2 * kPi);
  l.shadow_reach = rng.uniform(0.15, 0.35);
  l.vignette = rng.uniform(0.1, 0.2);
  l.tint[1] = rng.uniform(0.97, 0.99);
  l.tint[2] = rng.uniform(0.92, 0.96);
  p.fill = book ? rng.uniform(0.82, 0.92) : rng.uniform(0.62, 0.8);
  p.offset_x = rng.uniform(-1, 1);
  p.offset_y = rng.uniform(-1, 1);
  p.blur = rng.uniform(1.0, 1.5);
  p.curl_angle = rng.uniform(35, 55) * kPi / 180;
  p.curl_length = rng.uniform(0.07, 0.12);
  p.cover = cv::Vec3f(float(rng.uniform(60, 120)), float(rng.uniform(20, 50)), float(rng.uniform(20, 60)));
  if (rng.uniform(0, 1) < 0.5) std::swap(p.cover[0], p.cover[2]);

  if (o.desk) p.desk = *o.desk;
  if (o.turn) p.turn = *o.turn;
  if (o.tilt) p.tilt = *o.tilt;
  if (o.light) l.light = *o.light;
  if (o.shadow) l.shadow = *o.shadow;
  return p;
}

cv::Matx33d translation(double x, double y) { return {1, 0, x, 0, 1, y, 0, 0, 1}; }

// The page turned counter-clockwise as seen (y grows downwards).
cv::Matx33d turn_matrix(double degrees) {
  const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  return {c, s, 0, -s, c, 0, 0, 0, 1};
}

cv::Matx33d tilt_matrix(double degrees, double axis) {
  // Rodrigues' formula: a turn by a about the unit axis k lying in the desk.
  const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  const double kx = std::cos(axis), ky = std::sin(axis);
  return cv::Matx33d(c + (1 - c) * kx * kx, (1 - c) * kx * ky, s * ky,  //
                     (1 - c) * kx * ky, c + (1 - c) * ky * ky, -s * kx,  //
                     -s * ky, s * kx, c);
}

cv::Point2d apply(const cv::Matx33d& m, cv::Point2d p) {
  const cv::Vec3d v = m * cv::Vec3d(p.x, p.y, 1);
  return {v[0] / v[2], v[1] / v[2]};
}

// The map that puts `shape` (seen through `view`) into a width x height
// picture, filling `fill` of it, moved off centre by the offsets.
cv::Matx33d fit(const cv::Matx33d& view, const std::vector<cv::Point2d>& shape, int width, int height,
                const Parameters& p) {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const auto& s : shape) {
    const cv::Point2d q = apply(view, s);
    x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  }
  const double k = p.fill * std::min(width / (x1 - x0), height / (y1 - y0));
  const double free_x = width - k * (x1 - x0), free_y = height - k * (y1 - y0);
  const double left = free_x / 2 * (1 + 0.8 * p.offset_x), top = free_y / 2 * (1 + 0.8 * p.offset_y);
  return cv::Matx33d(k, 0, left - k * x0, 0, k, top - k * y0, 0, 0, 1) * view;
}

// The same map for OpenCV's warps, which put pixel centres at whole numbers
// (the truth puts pixel (0, 0)'s corner at 0).
cv::Matx33d centred(const cv::Matx33d& m) { return translation(-0.5, -0.5) * m * translation(0.5, 0.5); }

cv::Mat to_mat(const RgbImage& img) {
  return cv::Mat(img.height, img.width, CV_8UC3, const_cast<std::uint8_t*>(img.pixels.data())).clone();
}

RgbImage to_image(const cv::Mat& m) {
  RgbImage img;
  img.width = m.cols;
  img.height = m.rows;
  img.pixels.assign(m.data, m.data + m.total() * 3);
  return img;
}

// A page drawn for the scene, as 8-bit RGBA with full coverage.
cv::Mat page_rgba(int width, int height, const SceneOptions& o, PagePart part, cairo_surface_t* image) {
  const detail::Surface page = detail::draw_scene_page(width, height, o.content, part, image);
  cv::Mat rgb = to_mat(detail::to_rgb(page.get())), rgba;
  cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
  return rgba;
}

std::string page_text(const SceneOptions& o, PagePart part) {
  return o.page_path.empty() ? detail::scene_page_text(o.content, part) : std::string();
}

double distance(cv::Point2d a, cv::Point2d b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The side a page is drawn at: about one page pixel per picture pixel where
// the camera sees it largest.
int page_height_px(const std::array<Point, 4>& c, double aspect, int picture_height) {
  const auto pt = [&](int i) { return cv::Point2d(c[std::size_t(i)].x, c[std::size_t(i)].y); };
  const double vertical = std::max(distance(pt(0), pt(3)), distance(pt(1), pt(2)));
  const double horizontal = std::max(distance(pt(0), pt(1)), distance(pt(3), pt(2))) * aspect;
  return std::clamp(int(std::ceil(1.1 * std::max(vertical, horizontal))), 16, 2 * picture_height);
}

void finish(cv::Mat& picture, const Parameters& p, const std::vector<cv::Point2d>& corners, Random& rng) {
  detail::apply_lighting(picture, p.lighting, corners);
  detail::apply_camera(picture, p.blur * std::max(0.3, picture.cols / 3264.0), rng);
}

void note_parameters(SceneTruth& t, const Parameters& p) {
  t.desk = p.desk;
  t.turn = p.turn;
  t.tilt = p.tilt;
  t.light = p.lighting.light;
  t.shadow = p.lighting.shadow;
}

Scene flat_scene(const SceneOptions& o, int width, int height, cairo_surface_t* image) {
  Scene scene;
  scene.image = detail::to_rgb(detail::draw_scene_page(width, height, o.content, PagePart::whole, image).get());
  const double w = width, h = height;
  scene.truth.pages.push_back({{Point{0, 0}, Point{w, 0}, Point{w, h}, Point{0, h}}, page_text(o, PagePart::whole)});
  return scene;
}

Scene desk_scene(const SceneOptions& o, int width, int height, cairo_surface_t* image, Random& rng) {
  const Parameters p = draw_parameters(o, rng);
  // The sheet on the desk, one page height tall, centred under the camera.
  const double pw = 1 / kSheetAspect, ph = 1;
  const std::vector<cv::Point2d> sheet = {{-pw / 2, -ph / 2}, {pw / 2, -ph / 2}, {pw / 2, ph / 2}, {-pw / 2, ph / 2}};
  const cv::Matx33d view = tilt_matrix(p.tilt, p.tilt_axis) *
                           cv::Matx33d(1, 0, 0, 0, 1, 0, 0, 0, kSheetDistance) * turn_matrix(p.turn);
  const cv::Matx33d g = fit(view, sheet, width, height, p);

  Scene scene;
  ScenePage page;
  std::vector<cv::Point2d> corners;
  for (std::size_t i = 0; i < 4; ++i) {
    const cv::Point2d c = apply(g, sheet[i]);
    page.corners[i] = {c.x, c.y};
    corners.push_back(c);
  }
  const int page_h = page_height_px(page.corners, kSheetAspect, height);
  const int page_w = std::max(8, int(std::lround(page_h / kSheetAspect)));
  // Page pixels (corner at 0) to the desk's coordinates, then to the picture.
  const cv::Matx33d from_page =
      g * cv::Matx33d(pw / page_w, 0, -pw / 2, 0, ph / page_h, -ph / 2, 0, 0, 1);
  cv::Mat warped;
  cv::warpPerspective(page_rgba(page_w, page_h, o, PagePart::whole, image), warped, cv::Mat(centred(from_page)),
                      cv::Size(width, height), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));

  cv::Mat picture = detail::draw_desk(p.desk, width, height, rng);
  cv::Mat alpha;
  cv::extractChannel(warped, alpha, 3);
  const double away = p.lighting.direction + kPi;
  detail::contact_shadow(picture, alpha, cv::Point2d(std::cos(away), std::sin(away)) * (0.004 * width),
                         0.006 * width, 0.45);
  detail::composite(picture, warped);
  finish(picture, p, corners, rng);

  scene.image = to_image(picture);
  page.text = page_text(o, PagePart::whole);
  scene.truth.pages.push_back(std::move(page));
  note_parameters(scene.truth, p);
  return scene;
}

// The curve of a book's page: arc length s from the gutter to lateral
// distance x and height z, the page rising steeply at the gutter and
// flattening outwards; and g = x / (depth - z), where the camera looking
// straight down sees it.
struct Curve {
  std::vector<double> s, x, z, g, slope;
  double page_width = 0, distance = 0;

  Curve(double page_width_, double distance_, double angle, double length) : page_width(page_width_), distance(distance_) {
    s.resize(kCurveSamples), x.resize(kCurveSamples), z.resize(kCurveSamples), g.resize(kCurveSamples),
        slope.resize(kCurveSamples);
    const double ds = page_width / (kCurveSamples - 1);
    for (int i = 0; i < kCurveSamples; ++i) {
      const std::size_t k = std::size_t(i);
      s[k] = i * ds;
      slope[k] = angle * std::exp(-s[k] / length);
      if (i > 0) {
        const double mid = angle * std::exp(-(s[k] - ds / 2) / length);
        x[k] = x[k - 1] + std::cos(mid) * ds;
        z[k] = z[k - 1] + std::sin(mid) * ds;
      }
      g[k] = x[k] / (distance - z[k]);
    }
  }

  // Where a pixel whose view is at g0 (>= 0) lies on the page: the arc length
  // (beyond the page's edge, continued at the last slope) and the height.
  void locate(double g0, double& arc, double& height) const {
    if (g0 >= g.back()) {
      const double dg = (g.back() - g[g.size() - 2]) / (s.back() - s[s.size() - 2]);
      arc = s.back() + (g0 - g.back()) / dg;
      height = z.back();
      return;
    }
    const auto it = std::upper_bound(g.begin(), g.end(), g0);
    const std::size_t hi = std::size_t(std::max<std::ptrdiff_t>(1, it - g.begin())), lo = hi - 1;
    const double t = (g0 - g[lo]) / (g[hi] - g[lo]);
    arc = s[lo] + t * (s[hi] - s[lo]);
    height = z[lo] + t * (z[hi] - z[lo]);
  }

  double slope_at(double arc) const {
    const double i = std::clamp(arc / page_width * (kCurveSamples - 1), 0.0, double(kCurveSamples - 1));
    return slope[std::size_t(i)];
  }
};

Scene book_scene(const SceneOptions& o, int width, int height, cairo_surface_t* image, Random& rng) {
  const Parameters p = draw_parameters(o, rng);
  const double pw = 1 / kBookAspect, ph = 1, d = kBookDistance;
  const Curve curve(pw, d, p.curl_angle, p.curl_length);
  const double outer_x = curve.x.back(), outer_z = curve.z.back();
  const double margin = 0.02;
  const std::vector<cv::Point2d> cover = {{-(outer_x + margin) / d, -(ph / 2 + margin) / d},
                                          {(outer_x + margin) / d, -(ph / 2 + margin) / d},
                                          {(outer_x + margin) / d, (ph / 2 + margin) / d},
                                          {-(outer_x + margin) / d, (ph / 2 + margin) / d}};
  const cv::Matx33d g = fit(tilt_matrix(p.tilt, p.tilt_axis) * turn_matrix(p.turn), cover, width, height, p);

  // Each page's corners: seen from above, the outer edge stands higher than
  // the gutter and so looks a little farther out.
  const double top = -ph / 2 / d, bottom = ph / 2 / d, outer = outer_x / (d - outer_z);
  const double outer_top = -ph / 2 / (d - outer_z), outer_bottom = ph / 2 / (d - outer_z);
  const std::vector<cv::Point2d> left = {{-outer, outer_top}, {0, top}, {0, bottom}, {-outer, outer_bottom}};
  const std::vector<cv::Point2d> right = {{0, top}, {outer, outer_top}, {outer, outer_bottom}, {0, bottom}};
  Scene scene;
  std::vector<cv::Point2d> all;
  for (const auto* side : {&left, &right}) {
    ScenePage page;
    for (std::size_t i = 0; i < 4; ++i) {
      const cv::Point2d c = apply(g, (*side)[i]);
      page.corners[i] = {c.x, c.y};
      all.push_back(c);
    }
    scene.truth.pages.push_back(std::move(page));
  }
  scene.truth.pages[0].text = page_text(o, PagePart::left);
  scene.truth.pages[1].text = page_text(o, PagePart::right);
  const int page_h = std::max(page_height_px(scene.truth.pages[0].corners, kBookAspect, height),
                              page_height_px(scene.truth.pages[1].corners, kBookAspect, height));
  const int page_w = std::max(8, int(std::lround(page_h / kBookAspect)));

  // The spread, left page then right, and for every picture pixel the spot
  // of the spread it shows and how much light falls there.
  cv::Mat spread;
  cv::hconcat(page_rgba(page_w, page_h, o, PagePart::left, image), page_rgba(page_w, page_h, o, PagePart::right, image),
              spread);
  cv::Mat map_x(height, width, CV_32F, cv::Scalar(-100)), map_y(height, width, CV_32F, cv::Scalar(-100));
  cv::Mat shade(height, width, CV_32F, cv::Scalar(1));
  std::vector<cv::Point2f> outline;
  for (const auto& c : cover) outline.push_back(apply(g, c));
  const cv::Rect box = cv::boundingRect(outline) & cv::Rect(0, 0, width, height);
  const cv::Matx33d to_view = g.inv();
  const double light_x = std::cos(p.lighting.direction - p.turn * kPi / 180);  // along the spread
  const double beyond = 4.0 * pw / page_w;                                      // coverage fades over a few pixels
  for (int y = box.y; y < box.y + box.height; ++y) {
    float* mx = map_x.ptr<float>(y);
    float* my = map_y.ptr<float>(y);
    float* sh = shade.ptr<float>(y);
    for (int x = box.x; x < box.x + box.width; ++x) {
      const cv::Point2d q = apply(to_view, cv::Point2d(x + 0.5, y + 0.5));
      double arc = 0, z = 0;
      curve.locate(std::abs(q.x), arc, z);
      if (arc > pw + beyond) continue;
      const double across = q.y * (d - z);
      const double side = q.x < 0 ? -1 : 1;
      mx[x] = float((1 + side * arc / pw) * page_w - 0.5);
      my[x] = float((across / ph + 0.5) * page_h - 0.5);
      // Steep parts face the light less, or more when it comes from their side;
      // the gutter itself lies in its own shade.
      const double slope = curve.slope_at(arc);
      sh[x] = float((1 - 0.3 * std::sin(slope) * (1 + 0.6 * side * light_x)) * (1 - 0.35 * std::exp(-arc / 0.012)));
    }
  }
  cv::Mat pages;
  cv::remap(spread, pages, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
  for (int y = box.y; y < box.y + box.height; ++y) {
    cv::Vec4b* row = pages.ptr<cv::Vec4b>(y);
    const float* sh = shade.ptr<float>(y);
    for (int x = box.x; x < box.x + box.width; ++x)
      for (int ch = 0; ch < 3; ++ch) row[x][ch] = cv::saturate_cast<std::uint8_t>(row[x][ch] * sh[x]);
  }

  cv::Mat picture = detail::draw_desk(p.desk, width, height, rng);
  cv::Mat cover_mask(height, width, CV_8U, cv::Scalar(0));
  std::vector<cv::Point> cover_px;
  for (const auto& c : outline) cover_px.emplace_back(int(std::lround(c.x * 16)), int(std::lround(c.y * 16)));
  cv::fillConvexPoly(cover_mask, cover_px, cv::Scalar(255), cv::LINE_AA, 4);
  const double away = p.lighting.direction + kPi;
  detail::contact_shadow(picture, cover_mask, cv::Point2d(std::cos(away), std::sin(away)) * (0.005 * width),
                         0.008 * width, 0.5);
  cv::Mat cover_rgba(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cover_rgba.setTo(cv::Scalar(p.cover[0], p.cover[1], p.cover[2], 255), cover_mask);
  {
    // Coverage at the cover's anti-aliased edge, colour premultiplied.
    std::vector<cv::Mat> ch(4);
    for (int c = 0; c < 3; ++c) ch[std::size_t(c)] = cv::Mat(height, width, CV_8U, cv::Scalar(p.cover[c]));
    ch[3] = cover_mask;
    for (int c = 0; c < 3; ++c) cv::multiply(ch[std::size_t(c)], cover_mask, ch[std::size_t(c)], 1.0 / 255);
    cv::merge(ch, cover_rgba);
  }
  detail::composite(picture, cover_rgba);
  detail::composite(picture, pages);
  finish(picture, p, all, rng);

  scene.image = to_image(picture);
  scene.truth.text = scene.truth.pages[0].text.empty()
                         ? std::string()
                         : scene.truth.pages[0].text + "\n" + scene.truth.pages[1].text;
  note_parameters(scene.truth, p);
  return scene;
}

}  // namespace

Scene render_scene(const SceneOptions& o, int width, int height) {
  check_scene_options(o);
  detail::check_page_size(width, height);
  const detail::Surface image = detail::load_page_image(o.page_path);
  Random rng(0x5ce9e000ull << 32 | o.seed);
  Scene scene;
  switch (o.kind) {
    case SceneKind::flat: scene = flat_scene(o, width, height, image.get()); break;
    case SceneKind::desk: scene = desk_scene(o, width, height, image.get(), rng); break;
    case SceneKind::book: scene = book_scene(o, width, height, image.get(), rng); break;
  }
  SceneTruth& t = scene.truth;
  t.kind = o.kind;
  t.seed = o.seed;
  t.width = width;
  t.height = height;
  t.content = o.content;
  t.own_page = !o.page_path.empty();
  if (o.kind != SceneKind::book) t.text = t.pages.front().text;
  return scene;
}

}  // namespace scansim
