/*
 * Scenes the virtual document camera photographs, with their ground truth.
 *
 *   flat  the page filling the picture, square to the camera (the scanner's
 *         page as it always was);
 *   desk  a sheet lying on a desk (wood or dark cloth), turned, seen in
 *         perspective from a tilted camera, lit from one side, with a soft
 *         shadow across it;
 *   book  an open book of two facing pages curving up from the gutter, on
 *         the desk, lit and seen the same way.
 *
 * A scene is drawn from a seed: every choice that the options leave open
 * (turn, tilt, light, desk, the page's place in the picture, blur and noise)
 * comes from it, so the same options give the same picture. The ground truth
 * says where each page's corners landed, in the picture's pixels, and what
 * text the pages hold.
 */
#pragma once

#include <scansim/media.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scansim {

enum class SceneKind { flat, desk, book };
enum class DeskKind { wood, cloth };
/** What the pages show: the built-in letters page, or a two-column article under a title. */
enum class PageContent { letters, two_column };

/** "flat", "desk", "book"; nothing for any other name. */
std::optional<SceneKind> scene_kind_from_name(const std::string& name);
const char* scene_kind_name(SceneKind kind);
/** "wood", "cloth". */
std::optional<DeskKind> desk_kind_from_name(const std::string& name);
const char* desk_kind_name(DeskKind kind);
/** "letters", "two-column". */
std::optional<PageContent> page_content_from_name(const std::string& name);
const char* page_content_name(PageContent content);

/** The exact text of the two-column page: its title, then the left column's paragraphs, then the right's. */
const std::string& two_column_page_text();

/** What to draw. Every unset parameter is drawn from the seed. */
struct SceneOptions {
  SceneKind kind = SceneKind::flat;
  std::uint32_t seed = 1;
  PageContent content = PageContent::letters;
  /** A page image (PNG or JPEG) shown on every page instead of \a content; its text is not known. */
  std::string page_path;
  std::optional<DeskKind> desk;
  /** The page's turn on the desk, degrees counter-clockwise as seen, [0, 360) (drawn: within 15 of upright). */
  std::optional<double> turn;
  /** The camera's tilt away from looking straight down, degrees, [0, 40]. */
  std::optional<double> tilt;
  /** How much darker the far side of the picture is than the lit side, [0, 0.8]. */
  std::optional<double> light;
  /** How much a soft shadow across the picture darkens it, [0, 0.6] (0: none). */
  std::optional<double> shadow;
};

/**
 * Checks the options' ranges.
 * \throws std::invalid_argument naming the parameter
 */
void check_scene_options(const SceneOptions& options);

struct Point {
  double x = 0, y = 0;
};

/** One page of a scene. */
struct ScenePage {
  /**
   * The page's corners in the picture's pixels (pixel (0, 0) covers [0, 1)
   * x [0, 1)), in the page's own order: its top-left, top-right,
   * bottom-right and bottom-left, as a reader holding the page sees them;
   * a turned page has its top-left anywhere in the picture.
   */
  std::array<Point, 4> corners;
  /** The page's text, as default_page_text() gives it: empty when not known. */
  std::string text;
};

/** The ground truth of a scene. */
struct SceneTruth {
  SceneKind kind = SceneKind::flat;
  std::uint32_t seed = 1;
  int width = 0, height = 0;
  PageContent content = PageContent::letters;
  bool own_page = false;  ///< the pages show a page image of the caller's
  // The parameters the scene was drawn with (for the flat scene all 0).
  DeskKind desk = DeskKind::wood;
  double turn = 0, tilt = 0, light = 0, shadow = 0;
  /** One page (flat, desk) or two (book: left, then right). */
  std::vector<ScenePage> pages;
  /** The text of all pages, in reading order. */
  std::string text;

  /** The truth as a JSON object (see scansim(1)). */
  std::string to_json() const;
};

struct Scene {
  RgbImage image;
  SceneTruth truth;
};

/**
 * Draws the scene at \a width x \a height.
 *
 * \throws std::invalid_argument for options out of range
 * \throws std::runtime_error for a size that is not positive or a page image
 *         that cannot be loaded (naming the file)
 */
Scene render_scene(const SceneOptions& options, int width, int height);

/**
 * Where camera_view() puts the page's corners in a \a width x \a height
 * picture, for \a seed, in ScenePage's order and pixels.
 * \throws std::runtime_error for a size that is not positive
 */
std::array<Point, 4> camera_page_corners(int width, int height, std::uint32_t seed);

}  // namespace scansim
