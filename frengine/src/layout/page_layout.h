// The recognised document as the engine's own layout model: pages, blocks,
// paragraphs, lines and words with their boxes and confidences. Every export
// format is written from this model, so that a writer never talks to the
// recogniser. The model is a plain value: it can be copied, compared, merged
// from parts recognised separately and stored.
#pragma once

#include <string>
#include <vector>

namespace frengine::layout {

/** A rectangle in page pixels: left and top inclusive, right and bottom
 *  exclusive, so the width is right - left. */
struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  bool operator==(const Box&) const = default;
};

/** The smallest box holding both; an empty box counts as nothing. */
Box Union(const Box& a, const Box& b);

/** The straight line the letters of a text line stand on, in page pixels. */
struct Baseline {
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;

  bool operator==(const Baseline&) const = default;
  /** The baseline's height at \p x (the left end's when it is vertical). */
  double YAt(double x) const;
};

/** One recognised word. */
struct Word {
  std::string text;        // UTF-8
  Box box;
  float confidence = 0;    // 0 to 100
  std::string language;    // Tesseract code of the language it was read in, "" when unknown
  bool bold = false;       // as far as the recogniser can tell
  bool italic = false;

  bool operator==(const Word&) const = default;
};

/** One line of text: its words left to right (in reading order). */
struct Line {
  Box box;
  Baseline baseline;
  float confidence = 0;    // 0 to 100
  float fontSize = 0;      // points, estimated from the height of the text
  std::vector<Word> words;
  /** The line's text as the recogniser spaced it (no space between the
   *  characters of Chinese or Japanese, say); empty when not known. */
  std::string text;

  bool operator==(const Line&) const = default;
};

struct Paragraph {
  Box box;
  float confidence = 0;
  std::vector<Line> lines;

  bool operator==(const Paragraph&) const = default;
};

/** What a block of the page holds. */
enum class BlockKind {
  Text,       // running text in a column
  Heading,    // text across columns
  Caption,    // text belonging to a picture
  Table,      // a table region (its words are in its lines like any text)
  Equation,
  Vertical,   // text running vertically
  Image,      // a picture: no text
  Separator,  // a ruled line: no text
  Other,      // unknown or noise
};

/** The name of \p kind as the XML format writes it ("text", "table", ...). */
const char* BlockKindName(BlockKind kind);

/** True for the kinds that hold text. */
bool HoldsText(BlockKind kind);

struct Block {
  BlockKind kind = BlockKind::Text;
  Box box;
  float confidence = 0;
  std::vector<Paragraph> paragraphs;  // empty for pictures and separators

  bool operator==(const Block&) const = default;
};

/** One recognised page: its blocks in reading order. */
struct Page {
  int width = 0;           // pixels of the image that was recognised
  int height = 0;
  int xResolution = 0;     // dots per inch
  int yResolution = 0;
  std::vector<Block> blocks;

  bool operator==(const Page&) const = default;
  /** The page's width and height in points (1/72 inch). */
  double WidthPoints() const;
  double HeightPoints() const;
};

/** A recognised document. */
struct Document {
  std::vector<std::string> languages;  // Tesseract codes recognised with, in the order asked
  std::vector<Page> pages;

  bool operator==(const Document&) const = default;
};

/** The text of \p line: its own text when known, else its words joined by single spaces. */
std::string LineText(const Line& line);

/** Font size in points of text \p pixels high at \p resolution dpi, in half points. */
float FontSizeFromHeight(double pixels, int resolution);

}  // namespace frengine::layout
