// The original image must be readable by OCR: Tesseract reads it back with a
// character error rate of at most 2 % against the page's own text.

#include <scansim/media.h>

#include "tesseract_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ocr_reference::edit_distance;
using ocr_reference::normalise;

// Has Tesseract read the frame source's original still back from a temporary file and scores the
// result against the built-in page text. The two helpers the score rests on, edit_distance and
// normalise, are first checked on short strings, so that a bad score can be told from a bad
// measure.
TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
  EXPECT_EQ(edit_distance("", ""), 0u);
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(edit_distance("abc", ""), 3u);
  EXPECT_EQ(normalise("  a\n\nb \t c\n"), "a b c");
}

TEST(Ocr, TesseractReadsTheOriginalImage) {
  scansim::FrameSource source("", 1536, 1152, 3264, 2448);
  const std::vector<std::uint8_t>& original = source.original(0);

  // mkdtemp overwrites the six X's in place, so the template must be a writable string that ends
  // in them.
  std::string dir_name = (fs::temp_directory_path() / "scansim-ocr-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_name.data()), nullptr);
  const fs::path dir = dir_name;
  const fs::path image = dir / "original.jpg";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Tesseract opens it.
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(original.data()), std::streamsize(original.size()));

  std::string text;
  std::string failure;
  try {
    text = ocr_reference::tesseract_read_file(image.string());
  } catch (const std::exception& e) {
    // Kept as text so that the folder is removed first: a failing ASSERT returns from the test at
    // once.
    failure = e.what();
  }
  fs::remove_all(dir);
  ASSERT_TRUE(failure.empty()) << failure;

  const std::string expected = normalise(scansim::default_page_text());
  const std::string read = normalise(text);
  const double cer = ocr_reference::char_error_rate(expected, read);
  RecordProperty("cer_percent", std::to_string(cer * 100));
  EXPECT_LE(cer, 0.02) << "read:\n" << read;
}

}  // namespace
