// Writers of the recognised page in each export format.
#pragma once

#include "layout/page_layout.h"

#include <FREngine.h>

#include <leptonica/allheaders.h>

#include <string>

namespace frengine {

/** What the writers are given. */
struct ExportSource {
  const layout::Document& layout;
  Pix* page;               // the page image the layout's boxes are in; null when the format needs none
  Pix* picture;            // the image as its file holds it
  std::string pictureFile; // the image file picture was read from
  float turn = 0;          // page is picture turned by this many degrees, clockwise (and maybe smoothed)
  std::wstring imagePath;  // the source image as the caller named it
  bool cleaned = false;    // page is the page cut out of picture and squared
  std::string imageFile = {};  // the file the image was read from (never replaced by a result)
};

/** True for the formats the engine writes: all sixteen numbers of FileExportFormatEnum. */
bool ExportFormatSupported(int format);

/**
 * Writes \p source to \p path in \p format, every format from the layout
 * model. The file is written under a temporary name and renamed into place
 * when complete, so a failure leaves none. Fails with a description when the
 * format is not supported or the file cannot be written.
 */
HRESULT ExportRecognised(const ExportSource& source, const std::wstring& path, int format);

/** The plain text of \p document: each line on a line of its own, a blank
 *  line after each paragraph (Tesseract's own text layout). */
std::string PlainText(const layout::Document& document);

}  // namespace frengine
