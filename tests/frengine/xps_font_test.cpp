// The XPS package's font and page pictures, read back with unzip and libgxps
// (xpstopdf, then poppler's pdffonts and pdftotext): the font is a subset of
// DejaVu Sans holding the page's characters, stored obfuscated under a GUID
// as XPS asks, and a clean page's picture is PNG, a photograph's JPEG.
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace enginetest {
namespace {

namespace fs = std::filesystem;
const std::string kData = FRENGINE_TEST_DATA;

/** The font key XPS derives from a part's GUID: the bytes of the GUID as
 *  stored (the first three fields little-endian). */
std::array<unsigned char, 16> Key(const std::string& guid) {
  const int at[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  std::array<unsigned char, 16> key{};
  for (int i = 0; i < 16; ++i) key[static_cast<std::size_t>(i)] =
      static_cast<unsigned char>(std::stoul(guid.substr(static_cast<std::size_t>(at[i]), 2), nullptr, 16));
  return key;
}

TEST(XpsFont, TheFontIsAnObfuscatedSubsetAndCleanPagesArePng) {
  const std::string dir = ScratchDir("xps-font");
  RenderPage("clean", kData + "/page-en.txt", dir + "/clean.png");
  RenderPage("camera", kData + "/page-en.txt", dir + "/camera.jpg");
  EngineSession session;
  const struct Case {
    const char* image;
    const char* picture;  // the page picture's part
  } cases[] = {{"clean.png", "Resources/page1.png"}, {"camera.jpg", "Resources/page1.jpeg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string xps = dir + "/" + c.image + ".xps";
    const RunResult run = Recognise(session.engine(), L"English", dir + "/" + c.image, xps, FEF_XPS);
    ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
    const std::string list = ShellOutput(Quote(FRENGINE_TEST_UNZIP) + " -Z1 " + Quote(xps));
    EXPECT_NE(list.find(c.picture), std::string::npos) << list;
    const std::string prefix = "Resources/Fonts/";
    const auto at = list.find(prefix);
    ASSERT_NE(at, std::string::npos) << list;
    const std::string part = list.substr(at, list.find('\n', at) - at);
    ASSERT_EQ(part.size(), prefix.size() + 36 + 6) << part;  // a GUID and ".odttf"
    EXPECT_EQ(part.substr(part.size() - 6), ".odttf");
    const std::string types =
        ShellOutput(Quote(FRENGINE_TEST_UNZIP) + " -p " + Quote(xps) + " '\\[Content_Types\\].xml'");
    EXPECT_NE(types.find("Extension=\"odttf\" ContentType=\"application/vnd.ms-package.obfuscated-opentype\""),
              std::string::npos)
        << types;

    // Undone as a reader undoes it, the part is a TrueType font, and much
    // smaller than the whole DejaVu Sans.
    std::string font = ShellOutput(Quote(FRENGINE_TEST_UNZIP) + " -p " + Quote(xps) + " " + Quote(part));
    ASSERT_GT(font.size(), 32u);
    EXPECT_NE(font.substr(0, 4), std::string("\0\1\0\0", 4)) << "stored obfuscated";
    const auto key = Key(part.substr(prefix.size(), 36));
    for (std::size_t i = 0; i < 32; ++i)
      font[i] = static_cast<char>(static_cast<unsigned char>(font[i]) ^ key[15 - i % 16]);
    EXPECT_EQ(font.substr(0, 4), std::string("\0\1\0\0", 4));
    EXPECT_LT(font.size(), fs::file_size(FRENGINE_TEST_FONT) / 20);

    // libgxps takes the font: the words come back as text in it.
    const std::string pdf = xps + ".pdf";
    ShellOutput(Quote(FRENGINE_TEST_XPSTOPDF) + " " + Quote(xps) + " " + Quote(pdf));
    const std::string fonts = ShellOutput(Quote(FRENGINE_TEST_PDFFONTS) + " " + Quote(pdf));
    EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos) << fonts;
    const std::string text = ShellOutput(Quote(FRENGINE_TEST_PDFTOTEXT) + " " + Quote(pdf) + " -");
    EXPECT_LE(CharacterErrorRate(ReadFile(kData + "/page-en.txt"), text), 0.03) << text;
  }
  // The clean page's package was 768 KB with the whole font and a JPEG
  // picture: a quarter of that at most.
  EXPECT_LE(fs::file_size(dir + "/clean.png.xps"), 768646u / 4);
}

}  // namespace
}  // namespace enginetest
