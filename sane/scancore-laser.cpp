/*
 * scancore SANE backend: where the scanner's laser file is kept.
 */
#include "scancore-laser.h"

#include "scancore-debug.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace scancore_sane {

namespace {

/* Makes `path` as a folder of the user's own unless it is one already. */
bool make_folder(const std::string& path)
{
  if (mkdir(path.c_str(), 0700) == 0)
    return true;
  struct stat st {};
  // errno is tested first because stat may overwrite it. stat follows links, so a link to a folder
  // counts as one.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string cache_folder()
{
  // A relative path is ignored. This folder is returned without being created, so if it is
  // missing, make_folder fails in path_for and the temporary folder is used.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/')
    return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    const std::string cache = std::string(home) + "/.cache";
    if (make_folder(cache))
      return cache;
  }
  return "";
}

}  // namespace

LaserFolder::~LaserFolder()
{
  if (m_temporary.empty())
    return;
  // The error_code form reports failure without throwing, which would end the program from a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_temporary, ignored);
}

std::string LaserFolder::path_for(UsbId id)
{
  char name[64];
  std::snprintf(name, sizeof name, "/laser-%04x-%04x.data", id.vendor, id.product);

  if (const std::string cache = cache_folder(); !cache.empty()) {
    const std::string folder = cache + "/scancore";
    if (make_folder(folder))
      return folder + name;
    debug(1, "cannot make %s, using a temporary folder", folder.c_str());
  }
  if (m_temporary.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/scancore-XXXXXX";
    // mkdtemp replaces the X characters in place, so `pattern` then holds the real name. After a
    // failure m_temporary stays empty and the next call tries again.
    if (!mkdtemp(pattern.data()))
      return "";
    m_temporary = pattern;
  }
  return m_temporary + name;
}

}  // namespace scancore_sane
