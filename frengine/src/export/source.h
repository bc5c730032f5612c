// What every format writer is given, and the helpers they share.
#pragma once

#include "layout/page_layout.h"

#include <FREngine.h>

#include <leptonica/allheaders.h>

#include <string>
#include <vector>

namespace frengine::exporting {

/** The recognised document as the writers see it. */
struct Source {
  const layout::Document& layout;
  /** The images that were recognised, one per page of the layout (the
   *  layout's boxes are in their pixels); a missing one is null. */
  std::vector<Pix*> images;
  std::string title;  // UTF-8: the source image's file name
  std::string path;   // UTF-8: the source image's path as the caller gave it
  /** Per page, where the page's boxes are not in the source image's own
   *  pixels (it was straightened or cut out of a photograph): the name of
   *  the picture they are in, written beside the result (a name relative
   *  to the result's folder); empty, or "" for a page, where they are. */
  std::vector<std::string> pictures = {};
  float turn = 0;        // degrees the source image was turned by, clockwise, to straighten the page
  bool cleaned = false;  // the page was cut out of the photograph and squared
};

/**
 * A writer of one format: writes \p source into the new file \p file (a
 * temporary name the caller renames into place). Returns "" when done, else
 * what went wrong.
 */
using Writer = std::string (*)(const Source& source, const std::string& file);

/** Writes \p bytes into \p file, replacing it; "" or what went wrong. */
std::string WriteBytes(const std::string& file, const std::string& bytes);

/** Code points of UTF-8 \p text (malformed bytes become U+FFFD). */
std::u32string CodePoints(const std::string& text);

/** The text of \p paragraph: its lines, one per line. */
std::string ParagraphText(const layout::Paragraph& paragraph);

/** Font size of \p paragraph in points: the median of its lines', else 11. */
float ParagraphFontSize(const layout::Paragraph& paragraph);

/** The text blocks' paragraphs of \p page, in reading order. */
std::vector<const layout::Paragraph*> Paragraphs(const layout::Page& page);

/** The first recognition language as a BCP 47 tag ("en", "de", "zh-CN"). */
std::string LanguageTag(const layout::Document& document);

/** Every recognition language as a BCP 47 tag, in order. */
std::vector<std::string> LanguageTags(const layout::Document& document);

/** A new random UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx". */
std::string NewUuid();

/** The current time in UTC as "2024-03-12T09:30:00Z". */
std::string UtcTimestamp();

/** \p image encoded for embedding: JPEG for grey and colour, PNG for
 *  black and white; \p type receives "jpeg" or "png". */
bool EncodeImage(Pix* image, std::string& bytes, std::string& type);

}  // namespace frengine::exporting
