#include "files.h"

#include "decoding.h"
#include "object.h"
#include "text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace frengine {
namespace {

/** Closes a file descriptor it owns. */
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  /** Closes it now; false when the close reports an error (then in errno). */
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::wstring ErrnoText(int error) { return FromUtf8(std::strerror(error)); }

constexpr const wchar_t* kNotRegular = L"not a regular file";

/** Leaves blocking mode on for what follows, as a regular file ignores it anyway. */
bool Blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

/** Reads all of \p fd, \p size bytes as its status gave them, into \p bytes. */
bool ReadAll(int fd, std::size_t size, std::vector<unsigned char>& bytes) {
  bytes.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return true;
}

/** Of the file names \p path can stand for, the first that exists. */
std::string ImageFileName(const std::wstring& path) {
  const std::vector<std::string> candidates = PathCandidates(path.c_str());
  for (const auto& candidate : candidates) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
  }
  return candidates.front();
}

std::wstring Dimensions(const PageSize& page) {
  return std::to_wstring(page.width) + L" x " + std::to_wstring(page.height);
}

}  // namespace

HRESULT LoadImageFile(const std::wstring& path, std::string& file, PixPtr& image,
                      std::vector<unsigned char>* content) {
  file = ImageFileName(path);
  const auto failure = [&path](HRESULT code, const std::wstring& why) {
    return Fail(code, L"Cannot read image file " + Quoted(path) + L": " + why);
  };
  // Not blocking: a FIFO opened for reading would wait for a writer.
  Descriptor in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.Get() < 0) return Fail(E_INVALIDARG, L"Cannot open image file " + Quoted(path) + L": " + ErrnoText(errno));
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return failure(E_FAIL, ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return failure(E_INVALIDARG, kNotRegular);
  std::vector<unsigned char> bytes;
  if (!Blocking(in.Get()) || !ReadAll(in.Get(), static_cast<std::size_t>(st.st_size), bytes))
    return failure(E_FAIL, ErrnoText(errno));
  in.Close();
  if (bytes.empty()) return Fail(E_INVALIDARG, L"The image file " + Quoted(path) + L" is empty");

  PageSize page;
  if (ReadPageSize(bytes.data(), bytes.size(), page)) {
    // A header without a page is a damaged file, whatever else it holds.
    if (page.width <= 0 || page.height <= 0)
      return failure(E_INVALIDARG, L"the image is damaged: its header gives a page of " + Dimensions(page) +
                                       L" pixels");
    if (!PageSizeAllowed(page))
      return failure(E_INVALIDARG, L"its page of " + Dimensions(page) + L" pixels is larger than the engine reads (" +
                                       std::to_wstring(kMaxPagePixels) + L" pixels, sides of at most " +
                                       std::to_wstring(kMaxPageSide) + L")");
  }
  std::string unsupported;
  image.reset(DecodeImage(bytes.data(), bytes.size(), &unsupported));
  if (!image && !unsupported.empty()) return failure(E_INVALIDARG, L"not supported: " + FromUtf8(unsupported));
  if (!image || pixGetWidth(image.get()) <= 0 || pixGetHeight(image.get()) <= 0)
    return failure(E_INVALIDARG, L"not an image in a format the engine reads (JPEG, PNG, TIFF, BMP, GIF, WebP, PNM, "
                                 L"JPEG 2000), or a damaged one");
  if (pixGetSpp(image.get()) == 4) {
    // Transparent parts show the paper: white.
    PixPtr opaque(pixRemoveAlpha(image.get()));
    if (!opaque)
      return Fail(E_OUTOFMEMORY, L"Cannot prepare the image " + Quoted(path) +
                                     L": not enough memory to lay its transparent parts on white");
    image = std::move(opaque);
  }
  if (content != nullptr) *content = std::move(bytes);
  return S_OK;
}

}  // namespace frengine
