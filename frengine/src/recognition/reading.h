// Reading one page image: preparing it, splitting it into the regions that
// are recognised on their own, recognising them on a pool of recognisers and
// merging what they read back into the page's layout, in reading order.
#pragma once

#include "layout/page_layout.h"
#include "pix.h"
#include "recognition/pool.h"
#include "trace.h"

#include <tesseract/publictypes.h>

#include <string>
#include <vector>

namespace frengine::recognition {

/** How a page is read. */
struct ReadingOptions {
  int resolution = 300;  // of the image, in dots per inch
  bool camera = false;   // prepare it as a photograph (see ReadPage)
  std::wstring name;     // the image as the caller named it, for descriptions
  Trace* trace = nullptr; // where the steps are recorded, when they are
};

/** A region of the page that one recogniser reads on its own: a block, or
 *  a group of the lines of a long block of running text. */
struct Region {
  layout::BlockKind kind = layout::BlockKind::Text;
  layout::Box box;        // the region, in page pixels
  layout::Box crop;       // what the recogniser is given: the region and a margin
  layout::Box blockBox;   // the block the region belongs to
  int block = 0;          // which block of the page (regions of one block follow each other)
  bool continues = false; // the line group follows the previous one without a paragraph break
  tesseract::PageSegMode mode = tesseract::PSM_SINGLE_BLOCK;
  bool recognise = true;  // false for pictures and ruled lines
};

/** A page made ready for reading. */
struct PreparedPage {
  PixPtr page;    // what the words are read from (straightened for a photograph)
  float turn = 0; // the degrees page is turned from the image by (0: not turned)
  PixPtr binary;  // what the layout is found on; null: Tesseract's own threshold of page
  PixPtr text;    // binary without its ruled lines: what the regions' lines are found on
  std::vector<Region> regions;  // in reading order
};

/**
 * Reads \p image. Without the camera option the page is one block for
 * Tesseract's own defaults. With it, a noisy photograph (NoiseLevel above 5)
 * is read twice, as it is and smoothed with a 3 x 3 median filter, and the
 * reading with more confident text is kept; each reading straightens the
 * page, binarises it with Sauvola's method for the layout analysis and reads
 * the words from the straightened page, block by block, in parallel.
 * The result does not depend on the size of \p pool.
 *
 * The reading kept goes to \p result.
 */
struct PageReading {
  layout::Page page;
  bool smoothed = false;  // the smoothed reading was kept
  PixPtr image;           // the page its boxes are in (straightened, smoothed)
  float turn = 0;         // the degrees image is turned from the picture by
};
HRESULT ReadPage(Pix* image, const ReadingOptions& options, RecogniserPool& pool, PageReading& result);

/** The page as the chosen reading saw it (smoothed, and turned by \p turn
 *  degrees as the reading turned it), for a writer that shows it. */
PixPtr ReadPageImage(Pix* image, const ReadingOptions& options, bool smoothed, float turn);

/** Fails with E_OUTOFMEMORY and "Cannot prepare the image "NAME": REASON". */
HRESULT CannotPrepare(const std::wstring& name, const std::string& reason);

/** "W x H", the size of a picture in a description. */
std::string SizeOf(int width, int height);

/** "not enough memory for N bytes": what a \p width x \p height picture of
 *  \p depth bits takes. */
std::string NoMemoryFor(int width, int height, int depth);

/** Characters of the words read with a confidence of 60 or more. */
long ConfidentCharacters(const layout::Page& page);

}  // namespace frengine::recognition
