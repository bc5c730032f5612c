// How wide a font sets a text and how tall its lines are, from the font's
// own metrics through HarfBuzz, for the writers that place editable text
// over the page image.
#pragma once

#include <hb.h>

#include <memory>
#include <string>

namespace frengine::exporting {

/** How wide a text is set, in ems: its advance, and the blank the first
 *  glyph leaves before its ink and the last one after it. */
struct TextExtent {
  double advance = 0;
  double before = 0;
  double after = 0;
  /** The width of its ink. */
  double Ink() const { return advance - before - after; }
};

/** One font file's metrics; every length in ems. */
class FontMeasure {
 public:
  /** Loads the font of \p file; Valid() is false when it cannot be read. */
  explicit FontMeasure(const std::string& file);
  bool Valid() const { return font_ != nullptr; }

  /** True when the font has a glyph for \p c. */
  bool Covers(char32_t c) const;
  /** The extent of \p text as HarfBuzz shapes it (kerning included). */
  TextExtent Extent(const std::u32string& text) const;
  /** Height above and depth below the baseline of the font's lines, as
   *  readers lay them out (both positive). */
  double Ascent() const { return ascent_; }
  double Descent() const { return descent_; }
  /** The height of the ascenders: the top of a 'd'. */
  double AscenderHeight() const { return ascenderHeight_; }

 private:
  struct FontReleaser {
    void operator()(hb_font_t* font) const { hb_font_destroy(font); }
  };
  std::unique_ptr<hb_font_t, FontReleaser> font_;
  double ascent_ = 0;
  double descent_ = 0;
  double ascenderHeight_ = 0;
};

/**
 * The fonts a text is set in: the main font, and a fallback for the
 * characters the main one lacks (Chinese, Japanese, Korean), as the
 * readers pick it.
 */
class TextMeasure {
 public:
  TextMeasure(const std::string& main, const std::string& fallback);
  bool Valid() const { return main_.Valid(); }
  const FontMeasure& Main() const { return main_; }
  /** True when some character of \p text is set in the fallback font. */
  bool NeedsFallback(const std::string& text) const;
  /** The extent of \p text: each run of characters measured in the font
   *  it is set in. */
  TextExtent Extent(const std::string& text) const;
  /** The line's height above and below the baseline: the larger of the
   *  fonts used by \p text. */
  double Ascent(const std::string& text) const;
  double Descent(const std::string& text) const;

 private:
  bool InMain(char32_t c) const;
  FontMeasure main_;
  FontMeasure fallback_;
};

}  // namespace frengine::exporting
