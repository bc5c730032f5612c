// Result files written under a temporary name and renamed into place.
#pragma once

#include <FREngine.h>

#include <functional>
#include <string>

namespace frengine::exporting {

/**
 * Writes the result file \p path: \p write fills a new temporary file beside
 * it (returning "" when done, else what went wrong), which replaces \p path
 * only then. On any failure no file is left and the result describes it:
 * "Cannot write the result file "…": <reason>".
 */
HRESULT WriteResult(const std::wstring& path, const std::function<std::string(const std::string& file)>& write);

}  // namespace frengine::exporting
