// The picture of a page as a writer embeds it or writes it beside a result.
#pragma once

#include <leptonica/allheaders.h>

#include <string>

namespace frengine::exporting {

/**
 * True when \p image looks like a clean page rather than a photograph: most
 * of it is one grey level (the paper), where a camera's sensor grain spreads
 * the paper over many. Such a page is smaller as PNG than as JPEG, and keeps
 * its letters sharp.
 */
bool CleanPage(Pix* image);

/** \p image encoded as a page's picture: PNG (lossless) for a clean page,
 *  else as EncodeImage chooses (JPEG for a photograph); \p type receives
 *  "png" or "jpeg". */
bool EncodePage(Pix* image, std::string& bytes, std::string& type);

}  // namespace frengine::exporting
