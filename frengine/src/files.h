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

/**
 * Writes \p content to the result file \p path, replacing what a regular
 * file there held. Anything but a regular file (a folder, a FIFO, a device)
 * is refused without waiting for a reader; a write that fails leaves no
 * half-written file behind. Fails with a description naming \p path.
 */
HRESULT WriteResultFile(const std::wstring& path, const std::string& content);

}  // namespace frengine
