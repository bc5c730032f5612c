/*
 * Measures text in ems by shaping it with HarfBuzz. FontMeasure loads one font and reads its line
 * metrics once; TextMeasure decodes UTF-8, gives each character to the main or the fallback font
 * through InMain, and adds up the runs. A font that fails to load leaves its pointer null, after
 * which it covers no character and measures every text as zero.
 */
#include "export/text_measure.h"

#include "export/harfbuzz_owners.h"
#include "export/source.h"

#include <algorithm>
#include <cstdint>

namespace frengine::exporting {
namespace {

/**
 * HarfBuzz's default language (the locale's), made once. HarfBuzz makes it
 * on first use and publishes it with atomics of its own, which the thread
 * checker cannot see; made here under the static's guard, every thread that
 * shapes later sees it made.
 */
hb_language_t DefaultLanguage() {
  static const hb_language_t language = hb_language_get_default();
  return language;
}

}  // namespace

FontMeasure::FontMeasure(const std::string& file) {
  if (file.empty()) return;
  const HbBlob blob(hb_blob_create_from_file_or_fail(file.c_str()));
  if (!blob) return;
  const HbFace face(hb_face_create(blob.get(), 0));
  const unsigned units = hb_face_get_upem(face.get());
  // HarfBuzz makes a face even from data that is no font, so the glyph count is what tells the two
  // apart.
  if (hb_face_get_glyph_count(face.get()) == 0 || units == 0) return;
  font_.reset(hb_font_create(face.get()));
  // One HarfBuzz unit becomes one font unit, so dividing by the units per em gives ems: an advance
  // of 500 in a font of 1000 units is 0.5.
  hb_font_set_scale(font_.get(), static_cast<int>(units), static_cast<int>(units));
  const double em = units;
  hb_font_extents_t extents{};
  hb_font_get_h_extents(font_.get(), &extents);
  ascent_ = extents.ascender / em;
  // HarfBuzz gives the descender as negative below the baseline; the sign is turned so that -200
  // of 1000 units becomes a depth of 0.2.
  descent_ = -extents.descender / em;
  // A font without a 'd' takes its lines' height above the baseline.
  hb_codepoint_t glyph = 0;
  hb_glyph_extents_t glyphExtents{};
  if (hb_font_get_nominal_glyph(font_.get(), 'd', &glyph) && hb_font_get_glyph_extents(font_.get(), glyph, &glyphExtents))
    ascenderHeight_ = glyphExtents.y_bearing / em;
  if (ascenderHeight_ <= 0) ascenderHeight_ = ascent_;
  // Dropping the font makes Valid() false, so a valid font has a line height above zero, by which
  // callers may divide.
  if (ascent_ <= 0 || descent_ < 0) font_.reset();
}

bool FontMeasure::Covers(char32_t c) const {
  hb_codepoint_t glyph = 0;
  return font_ && hb_font_get_nominal_glyph(font_.get(), c, &glyph) && glyph != 0;
}

TextExtent FontMeasure::Extent(const std::u32string& text) const {
  TextExtent extent;
  if (!font_ || text.empty()) return extent;
  const HbBuffer buffer(hb_buffer_create());
  const auto* codes = reinterpret_cast<const std::uint32_t*>(text.data());
  hb_buffer_add_utf32(buffer.get(), codes, static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  // Must come before the guess, which fills in only the properties still unset.
  hb_buffer_set_language(buffer.get(), DefaultLanguage());
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(font_.get(), buffer.get(), nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buffer.get(), &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
  const double em = hb_face_get_upem(hb_font_get_face(font_.get()));
  // The ink's left and right ends along the run.
  double pen = 0, left = 0, right = 0;
  bool inked = false;
  for (unsigned i = 0; i < count; ++i) {
    hb_glyph_extents_t ink{};
    if (hb_font_get_glyph_extents(font_.get(), glyphs[i].codepoint, &ink) && ink.width != 0) {
      // A glyph's extents may run in either direction from its bearing, so the smaller end is
      // taken as the left one.
      const double from = pen + positions[i].x_offset + std::min(ink.x_bearing, ink.x_bearing + ink.width);
      const double to = pen + positions[i].x_offset + std::max(ink.x_bearing, ink.x_bearing + ink.width);
      left = inked ? std::min(left, from) : from;
      right = inked ? std::max(right, to) : to;
      inked = true;
    }
    pen += positions[i].x_advance;
  }
  extent.advance = pen / em;
  if (inked) {
    extent.before = left / em;
    // With 1000 units per em, a glyph of advance 500, bearing 50 and width 400 has ink from 50 to
    // 450: 0.05 em before and 0.05 after.
    extent.after = (pen - right) / em;
  }
  return extent;
}

TextMeasure::TextMeasure(const std::string& main, const std::string& fallback) : main_(main), fallback_(fallback) {}

// A character that neither font covers stays in the main font, as does all text when there is no
// valid fallback.
bool TextMeasure::InMain(char32_t c) const { return !fallback_.Valid() || main_.Covers(c) || !fallback_.Covers(c); }

bool TextMeasure::NeedsFallback(const std::string& text) const {
  for (char32_t c : CodePoints(text))
    if (!InMain(c)) return true;
  return false;
}

TextExtent TextMeasure::Extent(const std::string& text) const {
  TextExtent extent;
  bool inked = false;
  std::u32string run;
  bool runInMain = true;
  // Each run is shaped on its own, so there is no kerning across a change of font. Runs of advance
  // 2.0 with blanks 0.1 and 0.1, then 1.0 with 0.05 and 0.08, give advance 3.0, before 0.1 and
  // after 0.08.
  const auto flush = [&] {
    const TextExtent part = (runInMain ? main_ : fallback_).Extent(run);
    if (part.Ink() > 0) {
      if (!inked) extent.before = extent.advance + part.before;
      extent.after = part.after;
      inked = true;
    } else {
      extent.after += part.advance;
    }
    extent.advance += part.advance;
    run.clear();
  };
  for (char32_t c : CodePoints(text)) {
    const bool inMain = InMain(c);
    // The run is measured before runInMain changes, because flush picks the font by it.
    if (inMain != runInMain && !run.empty()) flush();
    runInMain = inMain;
    run += c;
  }
  if (!run.empty()) flush();
  if (!inked) extent.before = extent.after = 0;
  return extent;
}

double TextMeasure::Ascent(const std::string& text) const {
  return NeedsFallback(text) ? std::max(main_.Ascent(), fallback_.Ascent()) : main_.Ascent();
}

double TextMeasure::Descent(const std::string& text) const {
  return NeedsFallback(text) ? std::max(main_.Descent(), fallback_.Descent()) : main_.Descent();
}

}  // namespace frengine::exporting
