// Writers of the recognised page in each export format.
#pragma once

#include <FREngine.h>

#include <tesseract/baseapi.h>

#include <string>

namespace frengine {

/** True for the formats the engine writes: text, HTML, PDF and ALTO. */
bool ExportFormatSupported(int format);

/**
 * Writes the page recognised by \p api to \p path in \p format.
 * \p imagePath names the source image inside the result where the format has
 * room for it. Fails with a description when the format is not supported or
 * the file cannot be written.
 */
HRESULT ExportRecognised(tesseract::TessBaseAPI& api, const std::wstring& path, int format,
                         const std::wstring& imagePath);

/** \p text with the five XML special characters replaced by references. */
std::string XmlEscape(const std::string& text);

}  // namespace frengine
