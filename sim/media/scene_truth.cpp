// The scenes' names, the ranges of their options and their ground truth as JSON.

#include <scansim/scene.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace scansim {
namespace {

// Returns the string with its surrounding quotes. Bytes from 0x20 up, other than the quote and
// backslash, pass through unchanged, so UTF-8 text stays UTF-8.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned so that bytes above 0x7f do not turn negative and fall under the control
  // character test below.
  for (const unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// Fixed to three decimals, so 12.34567 is written as 12.346 and 5 as 5.000.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// An unset option passes. With hi_open the upper bound itself is refused too, so a turn of 360
// throws while 359.9 is accepted.
void check_range(const std::optional<double>& v, double lo, double hi, bool hi_open, const char* what) {
  if (!v) return;
  // NaN compares false with both bounds, so it needs the explicit finiteness test.
  if (!std::isfinite(*v) || *v < lo || *v > hi || (hi_open && *v >= hi))
    throw std::invalid_argument(std::string(what) + " " + number(*v) + " is out of range (" + number(lo) + " to " +
                                number(hi) + (hi_open ? ", not included)" : ")"));
}

}  // namespace

// Matches against scene_kind_name, so the spelling lives in one place. The match is exact, case
// included, and an unknown name gives nullopt. A new kind has to be added to this list as well as
// to the switch.
std::optional<SceneKind> scene_kind_from_name(const std::string& name) {
  for (SceneKind k : {SceneKind::flat, SceneKind::desk, SceneKind::book})
    if (name == scene_kind_name(k)) return k;
  return std::nullopt;
}

const char* scene_kind_name(SceneKind kind) {
  switch (kind) {
    case SceneKind::flat: return "flat";
    case SceneKind::desk: return "desk";
    case SceneKind::book: return "book";
  }
  return "?";
}

std::optional<DeskKind> desk_kind_from_name(const std::string& name) {
  for (DeskKind k : {DeskKind::wood, DeskKind::cloth})
    if (name == desk_kind_name(k)) return k;
  return std::nullopt;
}

// Whatever is not wood is called cloth, so a further kind would need its own case here.
const char* desk_kind_name(DeskKind kind) { return kind == DeskKind::wood ? "wood" : "cloth"; }

std::optional<PageContent> page_content_from_name(const std::string& name) {
  for (PageContent c : {PageContent::letters, PageContent::two_column})
    if (name == page_content_name(c)) return c;
  return std::nullopt;
}

const char* page_content_name(PageContent content) {
  return content == PageContent::letters ? "letters" : "two-column";
}

// Throws std::invalid_argument for the first value out of range, in the order below; options left
// unset are skipped.
void check_scene_options(const SceneOptions& o) {
  check_range(o.turn, 0, 360, true, "turn");
  check_range(o.tilt, 0, 40, false, "tilt");
  check_range(o.light, 0, 0.8, false, "light");
  check_range(o.shadow, 0, 0.6, false, "shadow");
}

// Written by hand with a fixed key order. Text goes through json_string and measurements through
// number, which keeps quotes and newlines in page text from breaking the JSON.
std::string SceneTruth::to_json() const {
  std::string o = "{\n";
  o += "  \"scene\": " + json_string(scene_kind_name(kind)) + ",\n";
  o += "  \"seed\": " + std::to_string(seed) + ",\n";
  o += "  \"width\": " + std::to_string(width) + ",\n";
  o += "  \"height\": " + std::to_string(height) + ",\n";
  // A page made from the caller's own image has no built-in content to name, so a fixed label
  // stands in its place.
  o += "  \"content\": " + (own_page ? std::string("\"page-image\"") : json_string(page_content_name(content))) + ",\n";
  o += "  \"desk\": " + (kind == SceneKind::flat ? std::string("null") : json_string(desk_kind_name(desk))) + ",\n";
  o += "  \"turn\": " + number(turn) + ",\n";
  o += "  \"tilt\": " + number(tilt) + ",\n";
  o += "  \"light\": " + number(light) + ",\n";
  o += "  \"shadow\": " + number(shadow) + ",\n";
  o += "  \"pages\": [";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The comma goes before every entry but the first, which leaves none trailing after the last.
    o += i ? ",\n    {" : "\n    {";
    o += "\"corners\": [";
    for (std::size_t k = 0; k < 4; ++k)
      o += (k ? ", [" : "[") + number(pages[i].corners[k].x) + ", " + number(pages[i].corners[k].y) + "]";
    o += "], \"text\": " + json_string(pages[i].text) + "}";
  }
  // With no pages the bracket closes on the same line, giving an empty list.
  o += pages.empty() ? "],\n" : "\n  ],\n";
  o += "  \"text\": " + json_string(text) + "\n}\n";
  return o;
}

}  // namespace scansim
