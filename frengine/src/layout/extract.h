// The layout model of a page that Tesseract has recognised.
#pragma once

#include "layout/page_layout.h"

#include <tesseract/baseapi.h>
#include <tesseract/publictypes.h>

#include <vector>

namespace frengine::layout {

/**
 * The blocks \p api recognised, in its reading order, with their paragraphs,
 * lines and words. Boxes are in the pixels of the whole image given to \p api,
 * also when only a rectangle of it was recognised. Font sizes are estimated
 * from the line heights at \p api's source resolution.
 */
std::vector<Block> ExtractBlocks(tesseract::TessBaseAPI& api);

/** The kind of a block of Tesseract's \p type; \p unknown for a type it did not name. */
BlockKind KindOf(tesseract::PolyBlockType type, BlockKind unknown = BlockKind::Other);

/** The page \p api recognised: the image's size and resolution and its blocks. */
Page ExtractPage(tesseract::TessBaseAPI& api);

}  // namespace frengine::layout
