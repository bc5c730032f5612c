// The page size of the word-processor documents and of the PDF, read back by
// LibreOffice and pdfinfo: a camera's 72 or 96 dpi is no resolution of the
// page (an A4 page comes out, not a 34 x 49 inch one), a scanner's is kept,
// and no page is larger than its readers accept.
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace enginetest {
namespace {

const std::string kData = FRENGINE_TEST_DATA;

using Bytes = std::vector<unsigned char>;

void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

/**
 * An EXIF block ("Exif\0\0" and a little-endian TIFF structure) whose first
 * directory names \p make; with \p camera, an EXIF directory with an
 * exposure time and an f-number as a camera writes them.
 */
Bytes Exif(const std::string& make, bool camera) {
  Bytes tiff = {'I', 'I', 42, 0};
  Put32(tiff, 8);
  const unsigned entries = camera ? 2 : 1;
  const std::uint32_t ifd0End = 8 + 2 + 12 * entries + 4;
  const std::uint32_t exifIfd = ifd0End + static_cast<std::uint32_t>(make.size() + 1 + (make.size() + 1) % 2);
  Put16(tiff, entries);
  Put16(tiff, 0x010F);  // Make, ASCII, at the end of the directory
  Put16(tiff, 2);
  Put32(tiff, static_cast<std::uint32_t>(make.size() + 1));
  Put32(tiff, ifd0End);
  if (camera) {
    Put16(tiff, 0x8769);  // the EXIF directory
    Put16(tiff, 4);
    Put32(tiff, 1);
    Put32(tiff, exifIfd);
  }
  Put32(tiff, 0);
  for (const char c : make) tiff.push_back(static_cast<unsigned char>(c));
  tiff.push_back(0);
  if (tiff.size() % 2) tiff.push_back(0);
  if (camera) {
    const std::uint32_t values = exifIfd + 2 + 12 * 2 + 4;
    Put16(tiff, 2);
    Put16(tiff, 0x829A);  // ExposureTime, 1/60 s
    Put16(tiff, 5);
    Put32(tiff, 1);
    Put32(tiff, values);
    Put16(tiff, 0x829D);  // FNumber, f/2.8
    Put16(tiff, 5);
    Put32(tiff, 1);
    Put32(tiff, values + 8);
    Put32(tiff, 0);
    for (std::uint32_t v : {1u, 60u, 28u, 10u}) Put32(tiff, v);
  }
  Bytes block = {'E', 'x', 'i', 'f', 0, 0};
  for (const unsigned char b : tiff) block.push_back(b);
  return block;
}

/** \p jpeg with \p exif as an APP1 segment right after its start marker. */
Bytes WithExif(const Bytes& jpeg, const Bytes& exif) {
  const std::size_t length = exif.size() + 2;
  Bytes out = {jpeg.at(0), jpeg.at(1), 0xFF, 0xE1, static_cast<unsigned char>(length >> 8),
               static_cast<unsigned char>(length & 0xFF)};
  out.reserve(jpeg.size() + length + 2);
  for (const unsigned char b : exif) out.push_back(b);
  for (std::size_t i = 2; i < jpeg.size(); ++i) out.push_back(jpeg[i]);
  return out;
}

Bytes ReadBytes(const std::string& path) {
  const std::string s = ReadFile(path);
  return Bytes(s.begin(), s.end());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

/** The size of the first page of \p pdf in points, as pdfinfo gives it. */
std::pair<double, double> PdfPageSize(const std::string& pdf) {
  const auto [status, output] = RunShell(Quote(FRENGINE_TEST_PDFINFO) + " " + Quote(pdf) + " 2>&1");
  EXPECT_EQ(status, 0) << output;
  const auto at = output.find("Page size:");
  if (at == std::string::npos) return {0, 0};
  char* end = nullptr;
  const double width = std::strtod(output.c_str() + at + 10, &end);
  const double height = std::strtod(end + 3, nullptr);  // " x "
  return {width, height};
}

TEST(PageSize, CameraResolutionsGiveAnA4PageAndNoPageExceedsItsReaders) {
  const std::string dir = ScratchDir("page-size");
  // A4 at 300 dpi, 2480 x 3508 pixels.
  const std::string page = dir + "/page.png";
  RenderPage("clean", kData + "/page-en.txt", page);
  const auto convert = [&](const std::string& options, const std::string& out) {
    const auto [status, output] = RunShell(Quote(FRENGINE_TEST_CONVERT) + " " + Quote(page) +
                                           " -strip -units PixelsPerInch " + options + " " + Quote(out) + " 2>&1");
    ASSERT_EQ(status, 0) << output;
  };
  convert("-density 72 -quality 90", dir + "/plain72.jpg");
  convert("-density 96", dir + "/plain96.png");
  convert("-density 300 -quality 90", dir + "/scan300.jpg");
  const Bytes plain = ReadBytes(dir + "/plain72.jpg");
  WriteBytes(dir + "/camera72.jpg", WithExif(plain, Exif("Phone", true)));
  WriteBytes(dir + "/scanner72.jpg", WithExif(plain, Exif("Scanner", false)));

  constexpr double kA4Width = 595.3, kA4Height = 841.9;
  // The scanner's 72 dpi is kept: 34.4 x 48.7 inches, which a PDF holds
  // and Word does not (22 inches at most).
  constexpr double kWordLonger = 22 * 72.0;
  const struct Case {
    const char* image;
    double pdfWidth, pdfHeight;    // points
    double wordWidth, wordHeight;  // points, in DOCX, ODT and RTF
  } cases[] = {
      {"plain72.jpg", kA4Width, kA4Height, kA4Width, kA4Height},
      {"camera72.jpg", kA4Width, kA4Height, kA4Width, kA4Height},
      {"plain96.png", kA4Width, kA4Height, kA4Width, kA4Height},
      {"scan300.jpg", kA4Width, kA4Height, kA4Width, kA4Height},
      {"scanner72.jpg", 2480, 3508, kWordLonger * 2480 / 3508, kWordLonger},
  };
  EngineSession session;
  std::vector<std::string> documents;
  for (const Case& c : cases) {
    const std::string base = dir + "/" + std::string(c.image).substr(0, std::string(c.image).find('.'));
    const RunResult run = RecogniseInto(session.engine(), L"English", dir + "/" + c.image,
                                        {{base + ".pdf", FEF_PDF}, {base + ".docx", FEF_DOCX},
                                         {base + "-odt.odt", FEF_ODT}, {base + "-rtf.rtf", FEF_RTF}});
    ASSERT_EQ(run.hr, S_OK) << c.image << ": " << run.step << ": " << Utf8(run.error);
    for (const char* kind : {".docx", "-odt.odt", "-rtf.rtf"}) documents.push_back(base + kind);
  }
  // One LibreOffice start for every document, in a profile of its own.
  const std::string out = dir + "/office";
  std::string command = Quote(FRENGINE_TEST_SOFFICE) + " -env:UserInstallation=file://" + out +
                        "/profile --headless --norestore --convert-to pdf --outdir " + Quote(out);
  for (const auto& document : documents) command += " " + Quote(document);
  const auto [status, output] = RunShell(command + " 2>&1");
  ASSERT_EQ(status, 0) << output;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string name = std::string(c.image).substr(0, std::string(c.image).find('.'));
    const auto [width, height] = PdfPageSize(dir + "/" + name + ".pdf");
    EXPECT_NEAR(width, c.pdfWidth, 2.0);
    EXPECT_NEAR(height, c.pdfHeight, 2.0);
    for (const char* kind : {"", "-odt", "-rtf"}) {
      SCOPED_TRACE(kind[0] == '\0' ? "docx" : kind + 1);
      const auto [w, h] = PdfPageSize(out + "/" + name + kind + ".pdf");
      EXPECT_NEAR(w, c.wordWidth, 2.0);
      EXPECT_NEAR(h, c.wordHeight, 2.0);
    }
  }
}

}  // namespace
}  // namespace enginetest
