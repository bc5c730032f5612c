// The engine's folder in the user's cache folder.
#pragma once

#include <string>

namespace frengine::cache {

/**
 * The engine's folder under the user's cache folder ($XDG_CACHE_HOME, else
 * ~/.cache), "frengine"; made with its parents (private to the user) when
 * missing. Empty when there is no such folder and none can be made.
 */
std::string EngineFolder();

/** \p folder made (private to the user) when missing; false when it cannot be. */
bool MakeFolder(const std::string& folder);

}  // namespace frengine::cache
