// The searchable PDF: the page image with the recognised text laid over it
// as invisible text, each word where the picture shows it.
#pragma once

#include "exporters.h"

#include <string>

namespace frengine::exporting {

/**
 * The PDF of \p source, written with libharu. The page has the size of the
 * image at its resolution and shows the picture, turned as the page was
 * straightened. A JPEG file is embedded as it is, encoded anew as JPEG
 * only where libharu cannot take it; any other picture without loss (CCITT
 * Group 4 for black and white, Flate for grey, colour and palettes). The
 * fonts are cut down to the document's characters.
 * The text is in a Unicode TrueType font with a ToUnicode map, so that
 * readers find and copy it.
 */
HRESULT SearchablePdf(const ExportSource& source, std::string& pdf);

}  // namespace frengine::exporting
