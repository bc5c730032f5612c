// The SANE backend's test frame: the virtual scanner in this process, real
// SANE clients (scanimage, python-sane) as child processes that inherit its
// emulation, a SANE configuration folder whose dll.conf names only scancore,
// and reference decodes of the frames the scanner sent.
#pragma once

#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sane_test {

using namespace std::chrono_literals;

/// Generous: only a hang misses it.
inline constexpr auto kDeadline = 120s;

/// Pixels, rows top down.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 0;  // 3 RGB, 1 gray
  std::vector<std::uint8_t> pixels;

  Picture crop(int x, int y, int w, int h) const;
};

/// The pixels libjpeg gives a JPEG by default (RGB, or its luminance), at
/// `eighths`/8 of its size (libjpeg's scaled decoding, as djpeg -scale).
Picture decode_reference(const std::vector<std::uint8_t>& jpeg, bool gray, int eighths = 8);
/// A binary PNM (P5/P6) from bytes; nothing when it is not one.
std::optional<Picture> parse_pnm(const std::vector<std::uint8_t>& bytes);
std::optional<Picture> read_png(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

/// Where a scan area edge in millimetres falls in an image `pixels` wide (or
/// high) that spans `full_pixels_at_300dpi` at the nominal 300 dpi.
int edge_pixel(double mm, int pixels, int full_pixels_at_300dpi);

/// A child process with its standard output on a pipe and its standard error
/// in a file.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::filesystem::path& stderr_file, bool stdin_pipe = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Reads until `n` bytes of standard output arrived (fewer at its end).
  std::vector<std::uint8_t> read(std::size_t n);
  /// The next line of standard output without its line feed; "eof" at its end.
  std::string line();
  /// Reads standard output to its end.
  std::vector<std::uint8_t> read_all();
  void write_line(const std::string& text);
  /// Exit status, 128+N for signal N; -1 when it did not end by the deadline.
  int wait();

 private:
  bool fill();
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::chrono::steady_clock::time_point deadline_;
};

/// `env` with each "NAME=VALUE" of `changes` set in place of NAME's old
/// value, and each bare "NAME" removed.
std::vector<std::string> with_env(std::vector<std::string> env, const std::vector<std::string>& changes);

/// The output of a finished client.
struct ClientRun {
  int status = -1;
  std::string out;
  std::string err;
};

class SaneTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// What the scanner is; the default scanner unless a test says otherwise.
  virtual scansim::Config config() const { return {}; }
  /// The scanner, plugged; frames kept for the reference decodes.
  scansim::Scanner& scanner() { return *scanner_; }
  /// The environment of the SANE clients.
  std::vector<std::string> client_env() const;
  const std::filesystem::path& dir() const { return dir_; }

  /// Runs scanimage with `args` to its end.
  ClientRun scanimage(const std::vector<std::string>& args);
  std::unique_ptr<Child> start_scanimage(const std::vector<std::string>& args, const std::string& err_name,
                                         const std::vector<std::string>& env_changes = {});
  /// Runs scanimage with `args` to its end, its environment changed by
  /// `env_changes` (see with_env).
  ClientRun scanimage_with_env(const std::vector<std::string>& args, const std::vector<std::string>& env_changes);
  /// The system's Python with python-sane, running the test client script.
  std::unique_ptr<Child> start_python(const std::vector<std::string>& args, const std::string& err_name);
  std::string read_text(const std::string& name) const;

  /// The JPEG of the last frame of `kind` ("original", "laser", "preview").
  std::vector<std::uint8_t> last_frame(const std::string& kind) const;
  /// Every kept frame of `kind`, oldest first.
  std::vector<std::vector<std::uint8_t>> frames(const std::string& kind) const;
  /// The frames a scan of `kind` can have come from: the last one, or for
  /// the preview (whichever frame was newest) every one kept.
  std::vector<std::vector<std::uint8_t>> scan_sources(const std::string& kind) const;

  /// scanimage on `device` with `options` into a PNM file in dir(); the
  /// picture it wrote, or nothing, the test failed, when scanimage fails or
  /// writes no PNM.
  std::optional<Picture> scan_pnm(const std::string& device, const std::vector<std::string>& options);

 private:
  std::unique_ptr<scansim::Scanner> scanner_;
  std::filesystem::path dir_;
};

}  // namespace sane_test
