/*
 * Writes and reads whole files. The writer fills a temporary file in the target's folder and
 * renames it at the end; each failing step after its creation removes it and throws.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace station {

namespace {

/// A file descriptor, closed with its owner.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives up ownership, so the destructor does not close the descriptor a second time.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view data) {
    std::string tmp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    const auto fail = [&](const char* what) {
        // Saved first, because unlink may change errno.
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error(std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(err));
    };
    // write() may take fewer bytes than asked; the loop goes on from `done`.
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        done += static_cast<std::size_t>(n);
    }
    // mkostemp makes the file with mode 0600. The flush comes before the rename, so the final name
    // never stands for unflushed data.
    if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0) fail("write");
    // Closed by hand, since the destructor would ignore an error.
    if (::close(fd.release()) != 0) fail("write");
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail("rename into");
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string s{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return s;
}

}  // namespace station
