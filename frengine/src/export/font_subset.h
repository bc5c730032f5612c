// Fonts cut down to the glyphs a document uses, with HarfBuzz's subsetter.
#pragma once

#include "layout/page_layout.h"

#include <string>

namespace frengine::exporting {

/**
 * Every character of the words of \p document, sorted, each once, and the
 * blank: the characters its fonts are cut down to. The blank keeps a font
 * without words valid (libharu cannot load one without characters).
 */
std::u32string DocumentCharacters(const layout::Document& document);

/**
 * The TrueType font of \p file holding only the glyphs of \p characters
 * (and the font's .notdef glyph), without hinting instructions; its glyphs
 * are numbered anew, its character map holds those characters. "" when the
 * font cannot be read or cut down.
 */
std::string SubsetFont(const std::string& file, const std::u32string& characters);

/**
 * A font held in a file of its own while it lives: an unnamed file in the
 * temporary folder, reached through its descriptor's path, so that a
 * library that loads fonts from files (libharu) can load it and nothing is
 * left behind, however the process ends.
 */
class FontFile {
 public:
  /** Writes \p bytes; Path() is "" when that fails. */
  explicit FontFile(const std::string& bytes);
  ~FontFile();
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace frengine::exporting
