#include "export/result_file.h"

#include "export/source.h"
#include "object.h"
#include "text.h"

#include <cctype>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace frengine::exporting {
namespace {

/** Of the file names \p path can stand for, the first whose folder exists. */
std::string ResultFileName(const std::wstring& path) {
  const std::vector<std::string> candidates = PathCandidates(path.c_str());
  for (const auto& candidate : candidates) {
    const auto slash = candidate.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : candidate.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return candidate;
  }
  return candidates.front();
}

/** Creates a new empty file beside \p file with a name of its own; "" when
 *  it cannot, with errno set. The mode is the one a new file gets. */
std::string CreateTemporary(const std::string& file) {
  const auto slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.part", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    // Hidden, and short enough for the longest names.
    const std::string name = folder + "." + base.substr(0, 200) + suffix;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

// A temporary file this old was left by an engine that was ended while
// saving (a writer's longest export takes seconds).
constexpr std::time_t kStaleSeconds = 3600;

/** True for a name CreateTemporary makes: ".NAME.XXXXXXXXXXXX.part". */
bool IsTemporaryName(const char* name) {
  const std::size_t length = std::strlen(name);
  constexpr std::size_t kTail = 1 + 12 + 5;  // ".XXXXXXXXXXXX.part"
  if (name[0] != '.' || length < 1 + 1 + kTail) return false;
  const char* tail = name + length - kTail;
  if (tail[0] != '.' || std::strcmp(tail + 13, ".part") != 0) return false;
  for (int i = 1; i <= 12; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(tail[i])) || std::isupper(static_cast<unsigned char>(tail[i])))
      return false;
  return true;
}

/** Removes the engine's temporary files in the folder of \p file that are
 *  older than an hour: regular files of the user, nothing else. */
void RemoveStaleTemporaries(const std::string& file) {
  const auto slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int fd = ::dirfd(dir);
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || now - st.st_mtime < kStaleSeconds)
      continue;
    ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

/** The file that a result written to \p file replaces: a link stays a
 *  link, the file it points to is replaced. */
std::string ReplacedFile(const std::string& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(file.c_str(), nullptr); real != nullptr) {
      std::string target = real;
      std::free(real);
      return target;
    }
  }
  return file;
}

/** "" when \p file may take a result: it is a regular file or not there
 *  yet; else why not. A device or a FIFO is neither written into nor
 *  replaced. */
std::string Unreplaceable(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return "";
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "";
}

std::string BaseOf(const std::string& file) {
  const auto slash = file.find_last_of('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

}  // namespace

std::string NameStem(const std::string& name) {
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

HRESULT WriteResult(const std::wstring& path, const std::function<std::string(const std::string& file)>& write) {
  return WriteResult(path, write, {}, "");
}

HRESULT WriteResult(const std::wstring& path, const std::function<std::string(const std::string& file)>& write,
                    const std::vector<Companion>& companions, const std::string& keep) {
  auto failure = [&path](HRESULT code, const std::string& reason) {
    return Fail(code, L"Cannot write the result file \"" + path + L"\": " + FromUtf8(reason));
  };
  const std::string named = ResultFileName(path);
  const std::string file = ReplacedFile(named);
  if (const std::string reason = Unreplaceable(file); !reason.empty()) return failure(E_ACCESSDENIED, reason);

  // The companions go beside the result as it was named, where a reader of
  // the result looks for the names it gives.
  struct Target {
    std::string file;       // what it replaces
    std::string temporary;  // while it is written
    const Companion* companion;
  };
  std::vector<Target> targets;
  const auto slash = named.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : named.substr(0, slash + 1);
  const std::string stem = NameStem(BaseOf(named));
  struct stat kept {};
  const bool keeping = !keep.empty() && ::stat(keep.c_str(), &kept) == 0;
  for (const Companion& companion : companions) {
    const std::string name = folder + stem + companion.suffix;
    Target target{ReplacedFile(name), "", &companion};
    const std::string beside = "the picture \"" + BaseOf(name) + "\" beside it: ";
    if (const std::string reason = Unreplaceable(target.file); !reason.empty())
      return failure(E_ACCESSDENIED, beside + reason);
    struct stat st {};
    if (keeping && ::stat(target.file.c_str(), &st) == 0 && st.st_dev == kept.st_dev && st.st_ino == kept.st_ino)
      return failure(E_ACCESSDENIED, beside + "it is the image that was recognised");
    targets.push_back(std::move(target));
  }

  const std::string temporary = CreateTemporary(file);
  if (temporary.empty()) return failure(E_ACCESSDENIED, std::strerror(errno));
  std::string reason = write(temporary);
  for (Target& target : targets) {
    if (!reason.empty()) break;
    target.temporary = CreateTemporary(target.file);
    reason = target.temporary.empty() ? std::strerror(errno) : WriteBytes(target.temporary, target.companion->bytes);
  }
  // The companions first: a result is never there without them.
  std::vector<std::string> placed;
  for (Target& target : targets) {
    if (!reason.empty()) break;
    if (::rename(target.temporary.c_str(), target.file.c_str()) != 0) {
      reason = std::strerror(errno);
      break;
    }
    placed.push_back(target.file);
    target.temporary.clear();
  }
  if (reason.empty() && ::rename(temporary.c_str(), file.c_str()) != 0) reason = std::strerror(errno);
  if (reason.empty()) {
    RemoveStaleTemporaries(file);
    for (const Target& target : targets)
      if (target.file.substr(0, target.file.find_last_of('/') + 1) != file.substr(0, file.find_last_of('/') + 1))
        RemoveStaleTemporaries(target.file);
    return S_OK;
  }
  ::unlink(temporary.c_str());
  for (const Target& target : targets)
    if (!target.temporary.empty()) ::unlink(target.temporary.c_str());
  for (const std::string& done : placed) ::unlink(done.c_str());
  return failure(E_FAIL, reason);
}

}  // namespace frengine::exporting
