/*
 * Builds shell commands for external renderers and checks them with non-fatal gtest expectations,
 * so a failing tool marks the test failed while control still returns to the caller. Documents
 * become PNG pictures first. LookOf and TextOf then measure or read those pictures through further
 * commands. Paths are quoted before they enter a command line.
 */
#include "renderings.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace enginetest {
namespace {

/** Runs \p command; the test fails, naming the command and what it said, unless it succeeds. */
bool Succeeds(const std::string& command) {
  const auto [status, output] = RunShell(command + " 2>&1");
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return status == 0;
}

/** The file URL of \p path, its characters beyond the plain ones escaped. */
std::string FileUrl(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Bytes are taken unsigned so that the shifts below index kHex within 0 to 15: a space (0x20)
  // becomes %20, and a two-byte UTF-8 letter C3 A9 becomes %C3%A9.
  for (const unsigned char c : std::filesystem::absolute(path).string()) {
    if (std::isalnum(c) != 0 || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

/** The share of dark pixels in the picture ImageMagick makes of \p png with \p operations. */
double Ink(const std::string& png, const std::string& operations) {
  // After the threshold each pixel is 0 or 1, so the mean is the white share: a page with 3% black
  // pixels has mean 0.97 and gives 0.03.
  const auto [status, output] = RunShell(Quote(FRENGINE_TEST_CONVERT) + " " + Quote(png) + " " + operations +
                                         " -colorspace Gray -threshold 50% -format '%[fx:1-mean]' info: 2>&1");
  EXPECT_EQ(status, 0) << png << ": " << output;
  return std::strtod(output.c_str(), nullptr);
}

}  // namespace

bool RenderPdfPage(const std::string& pdf, const std::string& png) {
  // pdftoppm adds the extension itself with -singlefile, so "out/page.png" is passed as
  // "out/page".
  const std::string stem = png.substr(0, png.size() - std::string(".png").size());
  EXPECT_EQ(png.substr(stem.size()), ".png") << png;
  return Succeeds(Quote(FRENGINE_TEST_PDFTOPPM) + " -r " + std::to_string(kShownResolution) +
                  " -f 1 -l 1 -singlefile -png " + Quote(pdf) + " " + Quote(stem));
}

bool RenderXpsPage(const std::string& xps, const std::string& pdf, const std::string& png) {
  // A failed conversion stops here, so a PDF left by an earlier run is not rendered in its place.
  return Succeeds(Quote(FRENGINE_TEST_XPSTOPDF) + " " + Quote(xps) + " " + Quote(pdf)) && RenderPdfPage(pdf, png);
}

bool FictionBookAsHtml(const std::string& fb2, const std::string& html) {
  return Succeeds(Quote(FRENGINE_TEST_XSLTPROC) + " --nonet -o " + Quote(html) + " " + Quote(FRENGINE_TEST_FB2_XSL) +
                  " " + Quote(fb2));
}

bool Chromium::Screenshot(const std::string& file, const std::string& png) const {
  // An old picture would satisfy the existence checks below even if the browser wrote nothing.
  std::filesystem::remove(png);
  // Root (as on the build machines) runs the browser without its sandbox; a
  // browser that hangs is stopped after two minutes.
  const std::string command =
      "timeout 120 " + Quote(FRENGINE_TEST_CHROMIUM) + " --headless --disable-gpu --no-first-run" +
      " --disable-background-networking --hide-scrollbars" + (geteuid() == 0 ? " --no-sandbox" : "") +
      " " + Quote("--user-data-dir=" + profile_) + " --window-size=" + std::to_string(kShownWidth) + "," +
      std::to_string(kShownHeight) + " " + Quote("--screenshot=" + png) + " " + Quote(FileUrl(file));
  const auto [status, output] = RunShell(command + " 2>&1");
  EXPECT_EQ(status, 0) << command << "\n" << output;
  EXPECT_TRUE(std::filesystem::exists(png)) << command << "\n" << output;
  return status == 0 && std::filesystem::exists(png);
}

Look LookOf(const std::string& png) {
  Look look;
  const auto [status, output] =
      RunShell(Quote(FRENGINE_TEST_CONVERT) + " " + Quote(png) + " -format '%w %h' info: 2>&1");
  EXPECT_EQ(status, 0) << png << ": " << output;
  // On failure the ink shares stay 0, the same as for a blank page.
  if (status != 0 || std::sscanf(output.c_str(), "%d %d", &look.width, &look.height) != 2) return look;
  look.ink = Ink(png, "");
  // The crop comes before the measuring, so this is a share of the quarter's pixels, not of the
  // page's.
  look.inkTopLeft = Ink(png, "-gravity NorthWest -crop 50%x50%+0+0 +repage");
  return look;
}

std::string TextOf(const std::string& png) {
  // Standard error is dropped here, unlike in the other commands, to keep tesseract's messages out
  // of the returned text.
  const auto [status, output] =
      RunShell("OMP_THREAD_LIMIT=1 " + Quote(FRENGINE_TEST_TESSERACT) + " " + Quote(png) + " - -l eng 2>/dev/null");
  EXPECT_EQ(status, 0) << png;
  return output;
}

}  // namespace enginetest
