// Writers of the recognised page in each export format.
#pragma once

#include "layout/page_layout.h"

#include <FREngine.h>

#include <tesseract/baseapi.h>

#include <string>

namespace frengine {

/** True for the formats the engine writes: all sixteen numbers of FileExportFormatEnum. */
bool ExportFormatSupported(int format);

/**
 * Writes the page recognised by \p api, whose layout is \p layout, to
 * \p path in \p format. \p imagePath names the source image inside the
 * result where the format has room for it. The file is written under a
 * temporary name and renamed into place when complete, so a failure leaves
 * none. Fails with a description when the format is not supported or the
 * file cannot be written.
 */
HRESULT ExportRecognised(tesseract::TessBaseAPI& api, const layout::Document& layout, const std::wstring& path,
                         int format, const std::wstring& imagePath);

}  // namespace frengine
