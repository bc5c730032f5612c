/*
 * Picks a base folder from the environment or, failing that, the user's password entry, then
 * creates the engine's folder below it one path level at a time. An empty string carries failure
 * from HomeFolder through EngineFolder to the caller.
 */
#include "cache/folder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace frengine::cache {
namespace {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                     entry->pw_dir[0] == '/')
    return entry->pw_dir;
  return "";
}

}  // namespace

bool MakeFolder(const std::string& folder) {
  if (folder.empty()) return false;
  // Each slash, and the end, closes a prefix to create: "/a/b" gives "/a", then "/a/b". Starting
  // at 1 skips the empty prefix before a leading slash.
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // mkdir reports EEXIST for a plain file too, so only this check tells a folder from a file.
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string EngineFolder() {
  std::string base;
  // As with every XDG folder setting, a relative XDG_CACHE_HOME is ignored.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') base = xdg;
  else if (const std::string home = HomeFolder(); !home.empty()) base = home + "/.cache";
  else return "";
  const std::string folder = base + "/frengine";
  return MakeFolder(folder) ? folder : "";
}

}  // namespace frengine::cache
