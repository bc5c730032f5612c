// PDF/A-2b on request (FRENGINE_PDFA=2b): XMP metadata with the PDF/A
// identification, an sRGB output intent and embedded fonts, checked by
// Apache PDFBox's Preflight validator (the strictest PDF/A validator Debian
// ships; it checks the rules of PDF/A-1b, which PDF/A-2b relaxes), by qpdf
// and by poppler's tools.
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace enginetest {
namespace {

const std::string kData = FRENGINE_TEST_DATA;

std::pair<int, std::string> Shell(const std::string& command) { return RunShell(command + " 2>&1"); }

/** What Preflight finds wrong with \p pdf, one rule per line; "" when valid. */
std::string PreflightErrors(const std::string& pdf) {
  const auto [status, output] = Shell(Quote(FRENGINE_TEST_JAVA) + " -cp " + Quote(FRENGINE_TEST_PREFLIGHT_CLASSPATH) +
                                    " org.apache.pdfbox.preflight.Validator_A1b " + Quote(pdf));
  if (status == 0) return "";
  std::istringstream lines(output);
  std::string errors;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) errors += line + "\n";
  return errors.empty() ? output : errors;
}

TEST(PdfArchive, TheSettingGivesPdfA2bThatPreflightAccepts) {
  const std::string dir = ScratchDir("pdf-archive");
  RenderPage("clean", kData + "/page-en.txt", dir + "/clean.png");
  RenderPage("camera", kData + "/page-en.txt", dir + "/camera.jpg");
  EngineSession session;
  for (const char* image : {"clean.png", "camera.jpg"}) {
    SCOPED_TRACE(image);
    const std::string pdf = dir + "/" + image + ".pdf", plain = dir + "/" + image + ".plain.pdf";
    {
      const Setting archival("FRENGINE_PDFA", "2b");
      const RunResult run = Recognise(session.engine(), L"English", dir + "/" + image, pdf, FEF_PDF);
      ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
    }
    const RunResult run = Recognise(session.engine(), L"English", dir + "/" + image, plain, FEF_PDF);
    ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);

    const std::string bytes = ReadFile(pdf);
    EXPECT_NE(bytes.find("pdfaid:part='2'"), std::string::npos);
    EXPECT_NE(bytes.find("pdfaid:conformance='B'"), std::string::npos);
    EXPECT_NE(bytes.find("/OutputIntents"), std::string::npos);
    EXPECT_EQ(ReadFile(plain).find("pdfaid:"), std::string::npos) << "only on request";
    EXPECT_EQ(Shell(Quote(FRENGINE_TEST_QPDF) + " --check " + Quote(pdf)).first, 0);
    const auto [fontStatus, fonts] = Shell(Quote(FRENGINE_TEST_PDFFONTS) + " " + Quote(pdf));
    EXPECT_NE(fonts.find("yes yes yes"), std::string::npos) << fonts;
    const auto [textStatus, text] = Shell(Quote(FRENGINE_TEST_PDFTOTEXT) + " " + Quote(pdf) + " -");
    EXPECT_LE(CharacterErrorRate(ReadFile(kData + "/page-en.txt"), text), 0.03) << text;

    // Preflight knows PDF/A-1b only: it reads a copy that says part 1 (the
    // same bytes otherwise). Of its rules, PDF/A-2b drops the CIDSet that
    // PDF/A-1 asks of every subset CID font (ISO 19005-2, 6.2.11.4.2).
    std::string partOne = bytes;
    partOne[partOne.find("pdfaid:part='2'") + 13] = '1';
    const std::string copy = pdf + ".part1.pdf";
    std::ofstream(copy, std::ios::binary) << partOne;
    std::string errors = PreflightErrors(copy);
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line.rfind("3.1.11 : ", 0), 0u) << "a PDF/A-2b rule is broken: " << line;
  }
}

TEST(PdfArchive, OtherValuesOfTheSettingGiveAPlainPdf) {
  const std::string dir = ScratchDir("pdf-archive-levels");
  RenderPage("clean", kData + "/page-en.txt", dir + "/page.png");
  EngineSession session;
  for (const char* level : {"", "1b", "3u", "yes"}) {
    SCOPED_TRACE(level);
    const Setting archival("FRENGINE_PDFA", level);
    const std::string pdf = dir + "/page-" + level + ".pdf";
    const RunResult run = Recognise(session.engine(), L"English", dir + "/page.png", pdf, FEF_PDF);
    ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
    EXPECT_EQ(ReadFile(pdf).find("pdfaid:"), std::string::npos);
  }
}

}  // namespace
}  // namespace enginetest
