// The engine's own files: the image a document is made from and the result
// file an export writes.
#pragma once

#include "document.h"

#include <FREngine.h>

#include <string>
#include <vector>

namespace frengine {

/**
 * Reads the image file at \p path into \p image, and sets \p file to the
 * file name bytes it was found under. Only a regular file is read; it is
 * opened without blocking and checked before anything is read, so a FIFO or
 * a device fails at once. A header claiming a page larger than the engine
 * reads is refused before any pixel is decoded. Fails with a description
 * naming \p path. \p content, when given, receives the file's bytes.
 */
HRESULT LoadImageFile(const std::wstring& path, std::string& file, PixPtr& image,
                      std::vector<unsigned char>* content = nullptr);

}  // namespace frengine
