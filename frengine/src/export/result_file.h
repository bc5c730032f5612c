// Result files written under a temporary name and renamed into place.
#pragma once

#include <FREngine.h>

#include <functional>
#include <string>
#include <vector>

namespace frengine::exporting {

/**
 * Writes the result file \p path: \p write fills a new temporary file beside
 * it (returning "" when done, else what went wrong), which replaces \p path
 * only then. On any failure no file is left and the result describes it:
 * "Cannot write the result file "…": <reason>".
 */
HRESULT WriteResult(const std::wstring& path, const std::function<std::string(const std::string& file)>& write);

/** A file written beside a result, with it: a page's picture, say. */
struct Companion {
  std::string suffix;  // its name is the result's without its extension, then this: ".page.png"
  std::string bytes;   // its content
};

/** \p name without its last extension ("scan.alto.xml": "scan.alto"); a
 *  name whose only dot leads it (".xml") is kept whole. */
std::string NameStem(const std::string& name);

/**
 * Writes the result file \p path as WriteResult above, and each of
 * \p companions beside it (in the folder \p path names), each under a
 * temporary name of the same form and renamed into place with the result.
 * On any failure none of them is left. A companion never replaces the file
 * \p keep (the image that was recognised) nor anything but a regular file.
 */
HRESULT WriteResult(const std::wstring& path, const std::function<std::string(const std::string& file)>& write,
                    const std::vector<Companion>& companions, const std::string& keep);

}  // namespace frengine::exporting
