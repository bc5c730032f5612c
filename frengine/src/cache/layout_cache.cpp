/*
 * Turns the inputs of a recognition into a hash and keeps each encoded record in a file named
 * after it. A digest or folder that fails becomes an empty string, which Lock, Find and Store
 * refuse, so trouble here means no caching rather than an error. Find and Store take no lock
 * themselves: a caller holds the result of Lock across Find, recognition and Store, so that a
 * second process finds the first one's record. The state shared between processes is the folder
 * itself, with file times recording last use.
 */
#include "cache/layout_cache.h"

#include "cache/folder.h"
#include "languages.h"

#include <leptonica/allheaders.h>
#include <openssl/evp.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace frengine::cache {
namespace {

// Changes whenever what the engine reads from the same image may change:
// the reading of the page, the layout model, the record's form.
constexpr char kEngineVersion[] = "FREngine 12.0.0 page-reading 1";

constexpr std::uint64_t kDefaultBoundMb = 64;
constexpr auto kLockPatience = std::chrono::seconds(60);
constexpr time_t kStaleSeconds = 3600;

// Closes its descriptor on every return path. Copying is barred because two copies would close the
// same number twice, and by then it might belong to another open file.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string Hex(const unsigned char* bytes, unsigned int size) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // High half first, so the byte 0xAF becomes "af".
  for (unsigned int i = 0; i < size; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

/** A language data file as the key sees it: its path, size and time. */
std::string DataFileStamp(const std::string& code) {
  const std::string file = TessdataDir() + "/" + code + ".traineddata";
  struct stat st {};
  // A missing file still gets a stamp, so the key changes once the file appears.
  if (::stat(file.c_str(), &st) != 0) return file + " missing";
  return file + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

bool ReadAll(int fd, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    // A signal may interrupt the read without an error in the file, so EINTR tries again. After a
    // real failure the string may hold part of the data.
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than it was given; the next round goes on from there.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The key becomes part of a file name. Insisting on 64 lower-case hex digits keeps out slashes,
// dots and the empty key of a failed digest.
bool IsKey(const std::string& key) {
  return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string ImageDigest(const std::vector<unsigned char>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return std::string();
  return Hex(digest, size);
}

std::string RecognitionKey(const RecognitionInput& input) {
  if (input.imageDigest.empty()) return std::string();
  std::string settings = std::string(kEngineVersion) + "\ntesseract " + tesseract::TessBaseAPI::Version() + "\n";
  if (char* leptonica = getLeptonicaVersion(); leptonica != nullptr) {
    settings += std::string(leptonica) + "\n";
    lept_free(leptonica);
  }
  settings += std::string("camera ") + (input.camera ? "on" : "off") + "\n";
  // Order counts: the same languages listed differently give another key.
  for (const auto& code : input.languages) settings += "language " + code + " " + DataFileStamp(code) + "\n";
  settings += "image " + input.imageDigest + "\n";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(settings.data(), settings.size(), digest, &size, EVP_sha256(), nullptr) != 1) return std::string();
  return Hex(digest, size);
}

LayoutCache LayoutCache::ForUser() {
  std::uint64_t boundMb = kDefaultBoundMb;
  if (const char* value = std::getenv("FRENGINE_CACHE_MB"); value != nullptr && *value != '\0') {
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(value, &end, 10);
    // Trailing text, as in "64MB", or an overflow leaves the default in force. strtoull would
    // accept a leading minus and wrap the number round, hence the last test.
    if (errno == 0 && end != value && *end == '\0' && value[0] != '-') boundMb = parsed;
  }
  if (boundMb == 0) return LayoutCache("", 0);
  const std::string engine = EngineFolder();
  if (engine.empty() || !MakeFolder(engine + "/layouts")) return LayoutCache("", 0);
  // Megabytes to bytes: 64 becomes 67108864. A value whose shift would lose high bits is held at
  // the largest bound instead.
  const std::uint64_t bound = boundMb > (UINT64_MAX >> 20) ? UINT64_MAX : boundMb << 20;
  return LayoutCache(engine + "/layouts", bound);
}

// The source is left with -1, so its destructor does not close the descriptor and end the lock
// taken over here.
LayoutCache::KeyLock::KeyLock(KeyLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LayoutCache::KeyLock& LayoutCache::KeyLock::operator=(KeyLock&& other) noexcept {
  // A lock held here before passes to the other object and ends when that one is destroyed.
  std::swap(fd_, other.fd_);
  return *this;
}

LayoutCache::KeyLock::~KeyLock() {
  if (fd_ >= 0) ::close(fd_);  // closing ends the lock
}

LayoutCache::KeyLock LayoutCache::Lock(const std::string& key) const {
  if (!Enabled() || !IsKey(key) || !MakeFolder(folder_ + "/locks")) return KeyLock();
  // One lock file for each of 256 groups of keys, so that lock files do not
  // pile up; two images of one group merely wait for each other.
  const std::string file = folder_ + "/locks/" + key.substr(0, 2);
  // Without O_CLOEXEC a program started meanwhile would inherit the descriptor and could keep the
  // lock after this process closed it.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return KeyLock();
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  auto pause = std::chrono::milliseconds(5);
  // A blocking flock has no time limit, so this polls, pausing 5, 10, 20, 40 and then 50
  // milliseconds each time. The steady clock keeps changes of the system time from altering the
  // wait.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return KeyLock();
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return KeyLock(fd);
}

std::optional<Record> LayoutCache::Find(const std::string& key) const {
  if (!Enabled() || !IsKey(key)) return std::nullopt;
  const std::string file = File(key);
  // The checks, the reading and the new time all use this one descriptor, so a record renamed into
  // place meanwhile cannot mix with the one being read.
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes;
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(bound_) ||
      !ReadAll(in.fd, bytes))
    return std::nullopt;
  std::optional<Record> record = Decode(bytes);
  if (!record) {
    ::unlink(file.c_str());  // damaged: made anew by the next recognition
    return std::nullopt;
  }
  ::futimens(in.fd, nullptr);  // just used: the last to go when the folder is trimmed
  return record;
}

void LayoutCache::Store(const std::string& key, const Record& record) const {
  if (!Enabled() || !IsKey(key)) return;
  const std::string bytes = Encode(record);
  if (bytes.empty() || bytes.size() > bound_) return;
  // Made in the same folder because rename replaces a file in one step only within a file system.
  // The leading dot lets Trim tell it from a finished record.
  std::string temporary = folder_ + "/." + key + ".XXXXXX";
  Fd out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (out.fd < 0) return;
  // Synced before the rename, so that a crash does not leave the final name on data that never
  // reached the disk.
  const bool written = WriteAll(out.fd, bytes) && ::fsync(out.fd) == 0;
  if (!written || ::rename(temporary.c_str(), File(key).c_str()) != 0) {
    ::unlink(temporary.c_str());
    return;
  }
  Trim();
}

// Adds up the finished records and unlinks them from the oldest time on until the total fits. With
// a bound of 100 and sizes 40, 50 and 30 from oldest to newest, the total of 120 drops to 80 after
// the first and the rest stay.
void LayoutCache::Trim() const {
  struct Entry {
    std::string path;
    std::uint64_t size;
    struct timespec used;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder_.c_str()), ::closedir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.size() > 1 && name[0] == '.' && name != "..") {
      // What an engine that died while storing left behind.
      struct stat st {};
      const std::string path = folder_ + "/" + name;
      // A younger temporary file may belong to an engine still writing it, so only those untouched
      // for over an hour go.
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime + kStaleSeconds < ::time(nullptr))
        ::unlink(path.c_str());
      continue;
    }
    // The length test comes first because the subtraction would wrap for a short name such as
    // "locks", the folder of lock files.
    if (name.size() < 7 || name.compare(name.size() - 7, 7, ".layout") != 0) continue;
    struct stat st {};
    const std::string path = folder_ + "/" + name;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back({path, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
    total += static_cast<std::uint64_t>(st.st_size);
  }
  if (total <= bound_) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
  });
  for (const Entry& entry : entries) {
    if (total <= bound_) break;
    // Another engine may have removed it first; then it counts as gone too.
    ::unlink(entry.path.c_str());
    total -= entry.size;
  }
}

}  // namespace frengine::cache
