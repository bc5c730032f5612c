/*
 * Runs the tesseract program as a child process and scores text against a reference. An image in
 * memory becomes a numbered PNG in a scratch folder; the file reader spawns the program on that
 * path and collects its standard output through a pipe, and the PNG is unlinked whether the
 * reading succeeds or throws. A child that cannot be started or does not exit with status 0
 * becomes a std::runtime_error. Scoring is independent of this: both texts are reduced to
 * single-spaced words and compared byte by byte.
 */
#include "tesseract_reader.h"

#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

extern char** environ;

namespace ocr_reference {
namespace {

// A folder made for one reading, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    std::string dir = (std::filesystem::temp_directory_path() / "ocr-reference-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
    if (!mkdtemp(dir.data())) throw std::runtime_error("cannot make a scratch folder for tesseract");
    path_ = dir;
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::string tesseract_read_file(const std::string& path) {
  // Close-on-exec, so that a tesseract started meanwhile by another thread
  // does not hold this pipe open.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard output does not inherit close-on-exec, so it survives the exec while
  // both original pipe ends close in the child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv = {"tesseract", path, "-", "-l", "eng"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "tesseract", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or read would never report end of file.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // The pipe is drained before waitpid; a child with more output than the pipe holds would
  // otherwise block while the parent waits for it.
  for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  close(fds[0]);
  int status = -1;
  if (rc == 0) waitpid(pid, &status, 0);
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("tesseract failed on " + path);
  return out;
}

std::string tesseract_read(const cv::Mat& image, const std::string& scratch_dir) {
  // Shared by all threads; the atomic increment gives each call in this process a different file
  // name.
  static std::atomic<unsigned> counter{0};
  const std::string path = scratch_dir + "/page-" + std::to_string(counter++) + ".png";
  if (!cv::imwrite(path, image)) throw std::runtime_error("cannot write " + path);
  try {
    std::string text = tesseract_read_file(path);
    unlink(path.c_str());
    return text;
  } catch (...) {
    unlink(path.c_str());
    throw;
  }
}

std::string tesseract_read(const cv::Mat& image) {
  const ScratchDir dir;
  return tesseract_read(image, dir.path());
}

std::string normalise(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
  // One row of the distance table is kept: after pass i, row[j] is the distance from the first i
  // bytes of a to the first j of b. For "ab" and "b" the row goes from {0, 1} to {1, 1} to {2, 1},
  // so the result is 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = diagonal + (a[i - 1] != b[j - 1]);
      // Keeps the previous row's value before it is overwritten; the next column needs it as its
      // diagonal.
      diagonal = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitution});
    }
  }
  return row[b.size()];
}

double char_error_rate(const std::string& reference, const std::string& read) {
  const std::string a = normalise(reference), b = normalise(read);
  // The divisor of at least 1 covers an empty reference. The rate can exceed 1: reference "a" read
  // as "abc" gives 2 / 1 = 2.
  return double(edit_distance(a, b)) / double(std::max<std::size_t>(1, a.size()));
}

}  // namespace ocr_reference
