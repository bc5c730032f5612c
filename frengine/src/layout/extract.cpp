/*
 * Copies what Tesseract recognised into the layout model. One result iterator is moved through
 * nested loops for blocks, paragraphs, lines and words, and the small helpers read whatever
 * element it stands on at that moment. Blocks, paragraphs and lines are added only once their
 * contents are known, so that empty ones can be dropped or relabelled. Recognition has to come
 * first, since the iterator exists only for its results.
 */
#include "layout/extract.h"

#include <leptonica/allheaders.h>
#include <tesseract/resultiterator.h>

#include <memory>

namespace frengine::layout {
namespace {

// A failed lookup gives an empty box rather than whatever was written before the failure.
Box BoxAt(const tesseract::PageIterator& it, tesseract::PageIteratorLevel level) {
  Box box;
  if (!it.BoundingBox(level, &box.left, &box.top, &box.right, &box.bottom)) return Box{};
  return box;
}

// Tesseract allocates the text with new[] and leaves it to the caller, hence the array form of
// unique_ptr.
std::string TextAt(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
  std::unique_ptr<char[]> text(it.GetUTF8Text(level));
  return text ? std::string(text.get()) : std::string();
}

float Clamped(float confidence) { return confidence < 0 ? 0 : confidence > 100 ? 100 : confidence; }

/** The text height of the current line: Tesseract's row size (x-height plus
 *  ascenders and descenders), else the line's box. */
double LineHeight(const tesseract::ResultIterator& it, const Box& box) {
  float rowHeight = 0, descenders = 0, ascenders = 0;
  it.RowAttributes(&rowHeight, &descenders, &ascenders);
  return rowHeight > 0 ? rowHeight : box.Height();
}

Word WordAt(const tesseract::ResultIterator& it) {
  Word word;
  word.text = TextAt(it, tesseract::RIL_WORD);
  word.box = BoxAt(it, tesseract::RIL_WORD);
  word.confidence = Clamped(it.Confidence(tesseract::RIL_WORD));
  // A null here must not reach std::string, whose assignment from a null pointer is undefined.
  if (const char* language = it.WordRecognitionLanguage(); language != nullptr) word.language = language;
  bool underlined = false, monospace = false, serif = false, smallcaps = false;
  int pointsize = 0, fontId = 0;
  // The call wants all eight outputs; only bold and italic are kept, the rest are throwaway.
  it.WordFontAttributes(&word.bold, &word.italic, &underlined, &monospace, &serif, &smallcaps, &pointsize, &fontId);
  return word;
}

}  // namespace

BlockKind KindOf(tesseract::PolyBlockType type, BlockKind unknown) {
  switch (type) {
    case tesseract::PT_FLOWING_TEXT:
    case tesseract::PT_PULLOUT_TEXT:
      return BlockKind::Text;
    case tesseract::PT_HEADING_TEXT: return BlockKind::Heading;
    case tesseract::PT_CAPTION_TEXT: return BlockKind::Caption;
    case tesseract::PT_TABLE: return BlockKind::Table;
    case tesseract::PT_EQUATION:
    case tesseract::PT_INLINE_EQUATION:
      return BlockKind::Equation;
    case tesseract::PT_VERTICAL_TEXT: return BlockKind::Vertical;
    case tesseract::PT_FLOWING_IMAGE:
    case tesseract::PT_HEADING_IMAGE:
    case tesseract::PT_PULLOUT_IMAGE:
      return BlockKind::Image;
    case tesseract::PT_HORZ_LINE:
    case tesseract::PT_VERT_LINE:
      return BlockKind::Separator;
    case tesseract::PT_NOISE: return BlockKind::Other;
    // Covers PT_UNKNOWN; noise above stays Other even when the caller passes another fallback.
    default: return unknown;
  }
}


std::vector<Block> ExtractBlocks(tesseract::TessBaseAPI& api) {
  std::vector<Block> blocks;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return blocks;
  const int resolution = api.GetSourceYResolution();
  it->Begin();
  do {
    Block block;
    block.kind = KindOf(it->BlockType());
    block.box = BoxAt(*it, tesseract::RIL_BLOCK);
    if (it->Empty(tesseract::RIL_WORD)) {
      // No words: only the block's place on the page.
      if (!block.box.Empty()) {
        // A text region without words, such as an empty table, is kept as Other.
        if (HoldsText(block.kind)) block.kind = BlockKind::Other;
        blocks.push_back(std::move(block));
      }
      // In a do-while, continue jumps to the condition, so the iterator still moves to the next
      // block.
      continue;
    }
    block.confidence = Clamped(it->Confidence(tesseract::RIL_BLOCK));
    do {
      Paragraph paragraph;
      paragraph.box = BoxAt(*it, tesseract::RIL_PARA);
      paragraph.confidence = Clamped(it->Confidence(tesseract::RIL_PARA));
      do {
        Line line;
        line.box = BoxAt(*it, tesseract::RIL_TEXTLINE);
        line.confidence = Clamped(it->Confidence(tesseract::RIL_TEXTLINE));
        it->Baseline(tesseract::RIL_TEXTLINE, &line.baseline.x1, &line.baseline.y1, &line.baseline.x2,
                     &line.baseline.y2);
        line.fontSize = FontSizeFromHeight(LineHeight(*it, line.box), resolution);
        line.text = TextAt(*it, tesseract::RIL_TEXTLINE);
        while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == ' ')) line.text.pop_back();
        // The end-of-line test comes before Next, which would otherwise step into the following
        // line; the paragraph and block loops test the same way, with the iterator left on the
        // last word read.
        do {
          Word word = WordAt(*it);
          if (word.text.find_first_not_of(" \t\n") != std::string::npos) line.words.push_back(std::move(word));
        } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) &&
                 it->Next(tesseract::RIL_WORD));
        // Lines whose words were all blank are dropped, and a paragraph left without lines goes
        // with them.
        if (!line.words.empty()) paragraph.lines.push_back(std::move(line));
      } while (!it->IsAtFinalElement(tesseract::RIL_PARA, tesseract::RIL_WORD) &&
               it->Next(tesseract::RIL_TEXTLINE));
      if (!paragraph.lines.empty()) block.paragraphs.push_back(std::move(paragraph));
    } while (!it->IsAtFinalElement(tesseract::RIL_BLOCK, tesseract::RIL_WORD) && it->Next(tesseract::RIL_PARA));
    if (!HoldsText(block.kind)) {
      // A picture or a ruled line holds no text, whatever was read in it.
      block.paragraphs.clear();
      if (!block.box.Empty()) blocks.push_back(std::move(block));
    } else if (!block.paragraphs.empty()) {
      blocks.push_back(std::move(block));
    }
  } while (it->Next(tesseract::RIL_BLOCK));
  return blocks;
}

Page ExtractPage(tesseract::TessBaseAPI& api) {
  Page page;
  // The image still belongs to the API, so it is not destroyed here; without one the size stays 0.
  if (Pix* image = api.GetInputImage(); image != nullptr) {
    page.width = pixGetWidth(image);
    page.height = pixGetHeight(image);
  }
  page.xResolution = page.yResolution = api.GetSourceYResolution();
  page.blocks = ExtractBlocks(api);
  return page;
}

}  // namespace frengine::layout
