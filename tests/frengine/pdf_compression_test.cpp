// The searchable PDF's pictures and fonts, read back by poppler's tools and
// qpdf: clean pages keep lossless compression (Flate, CCITT Group 4 for
// black and white) and come out at most 1.2 times the size of the
// `tesseract` command's PDF of the same page; photographs stay JPEG; the
// font is a subset holding the page's characters.
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace enginetest {
namespace {

namespace fs = std::filesystem;
const std::string kData = FRENGINE_TEST_DATA;

/** The encodings ("image" for Flate, "ccitt", "jpeg") of the pictures of \p pdf. */
std::vector<std::string> PictureEncodings(const std::string& pdf) {
  std::istringstream list(ShellOutput(Quote(FRENGINE_TEST_PDFIMAGES) + " -list " + Quote(pdf)));
  std::vector<std::string> encodings;
  std::string line;
  for (int skip = 0; skip < 2 && std::getline(list, line); ++skip) {
  }
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() > 8) encodings.push_back(words[8]);
  }
  return encodings;
}

TEST(PdfCompression, CleanPagesStayLosslessAndSmallPhotographsStayJpeg) {
  const std::string dir = ScratchDir("pdf-compression");
  const std::string grey = dir + "/grey.png";
  RenderPage("clean", kData + "/page-en.txt", grey);
  ShellOutput(Quote(FRENGINE_TEST_CONVERT) + " " + Quote(grey) + " -monochrome " + Quote(dir + "/bilevel.png"));
  ShellOutput(Quote(FRENGINE_TEST_CONVERT) + " " + Quote(grey) + " -colors 4 " + Quote("PNG8:" + dir + "/palette.png"));
  RenderPage("camera", kData + "/page-en.txt", dir + "/camera.jpg");
  const struct Case {
    const char* image;
    const char* encoding;  // of the picture in the PDF
    bool againstTesseract;
  } cases[] = {
      {"grey.png", "image", true},
      {"bilevel.png", "ccitt", true},
      {"palette.png", "image", false},
      {"camera.jpg", "jpeg", false},
  };
  EngineSession session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string image = dir + "/" + c.image;
    const std::string pdf = image + ".pdf";
    const RunResult run = Recognise(session.engine(), L"English", image, pdf, FEF_PDF);
    ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
    EXPECT_EQ(PictureEncodings(pdf), std::vector<std::string>{c.encoding});
    // Every object and stream decodes.
    ShellOutput(Quote(FRENGINE_TEST_QPDF) + " --check " + Quote(pdf));
    // The font is embedded, cut down to the page's characters.
    const std::string fonts = ShellOutput(Quote(FRENGINE_TEST_PDFFONTS) + " " + Quote(pdf));
    EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("yes yes yes"), std::string::npos) << fonts;
    const std::string text = ShellOutput(Quote(FRENGINE_TEST_PDFTOTEXT) + " " + Quote(pdf) + " -");
    EXPECT_LE(CharacterErrorRate(ReadFile(kData + "/page-en.txt"), text), 0.03) << text;
    if (c.againstTesseract) {
      const std::string theirs = image + ".tesseract";
      ShellOutput("OMP_THREAD_LIMIT=1 " + Quote(FRENGINE_TEST_TESSERACT) + " " + Quote(image) + " " + Quote(theirs) +
                  " -l eng pdf");
      const auto ours = fs::file_size(pdf), reference = fs::file_size(theirs + ".pdf");
      EXPECT_LE(static_cast<double>(ours), 1.2 * static_cast<double>(reference))
          << "ours " << ours << " bytes, tesseract's " << reference;
    }
  }
}

}  // namespace
}  // namespace enginetest
