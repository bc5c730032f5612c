// A stream whose frames cannot be made: the scanner says so and sends
// nothing, and the process (and the scanner's other answers) carry on.
#include "uvc_client.h"

#include <scansim/media.h>
#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace scansim {
namespace {

using namespace std::chrono_literals;

// What the process writes to standard error while an object lives.
class StderrFile {
 public:
  StderrFile() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;

  std::string text() const {
    std::fflush(stderr);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// The page the scanner was made with is gone when the stream starts: the
// pacing thread cannot draw its frames.
TEST(PacingErrors, FramesThatCannotBeMadeAreReportedNotFatal) {
  const std::string page = testing::TempDir() + "/vanishing-page.jpg";
  const std::vector<std::uint8_t> jpeg = encode_jpeg(render_page(64, 48, ""), 75);
  std::ofstream(page, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                               static_cast<std::streamsize>(jpeg.size()));
  Config cfg;
  cfg.page = page;
  cfg.firmware = "1HV.0.7";
  Scanner scanner(cfg);
  ASSERT_EQ(::unlink(page.c_str()), 0);
  scanner.plug();

  StderrFile err;
  test::Camera cam = test::Camera::open(cfg.vid, cfg.pid);
  test::Stream stream(cam, 1536, 1152, 0);
  ASSERT_EQ(stream.negotiated, 0);
  ASSERT_EQ(stream.started, 0);
  const std::string said = "scansim: cannot make the stream's 1536x1152 frames (cannot load page image '" + page;
  std::string text;
  for (int i = 0; i < 6000 && text.find(said) == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    text = err.text();
  }
  EXPECT_NE(text.find(said), std::string::npos) << text;

  // Nothing was sent, and the device still answers.
  EXPECT_EQ(scanner.record().frames_sent, 0u);
  EXPECT_EQ(cam.firmware_version(scanner.unit_id()), "1HV.0.7");
  stream.stop();
}

}  // namespace
}  // namespace scansim
