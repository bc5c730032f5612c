// The kept layouts of recognised images: the stored form, and the cache in
// the user's cache folder as the engine uses it.
#include "cache/layout_codec.h"
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace enginetest {
namespace {

namespace fs = std::filesystem;
using frengine::cache::Decode;
using frengine::cache::Encode;
using frengine::cache::Record;
namespace layout = frengine::layout;

// Sets the fields away from plain defaults, with differing numbers in most places, so that a field
// lost or swapped in the stored form shows up in a comparison. The text mixes quotes, an ampersand
// and multi-byte characters, two words carry an empty language, and the image block has no
// paragraphs, which covers empty strings and empty lists as well.
Record SampleRecord() {
  Record record;
  record.smoothed = true;
  record.layout.languages = {"eng", "deu"};
  layout::Page page;
  page.width = 2480;
  page.height = 3508;
  page.xResolution = page.yResolution = 300;
  layout::Line line;
  line.box = {10, 20, 400, 60};
  line.baseline = {10, 55, 400, 57};
  line.confidence = 91.5f;
  line.fontSize = 11;
  line.text = "Grüße, \"Welt\" & 中文";
  line.words = {{"Grüße,", {10, 20, 150, 60}, 95.25f, "deu", true, false},
                {"\"Welt\"", {160, 20, 300, 60}, 88, "deu", false, true},
                {"&", {310, 20, 330, 60}, 40, "", false, false},
                {"中文", {340, 20, 400, 60}, 70, "", false, false}};
  layout::Paragraph paragraph{{10, 20, 400, 60}, 90, {line, line}};
  page.blocks.push_back({layout::BlockKind::Heading, {5, 15, 410, 70}, 90, {paragraph}});
  page.blocks.push_back({layout::BlockKind::Image, {0, 100, 800, 900}, 0, {}});
  page.blocks.push_back({layout::BlockKind::Table, {0, 1000, 800, 1100}, 77, {paragraph}});
  record.layout.pages = {page};
  return record;
}

TEST(LayoutRecord, RoundTripKeepsEverything) {
  const Record record = SampleRecord();
  const auto back = Decode(Encode(record));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->layout, record.layout);
  EXPECT_EQ(back->smoothed, record.smoothed);
  // A default record has to come back as a present but empty one: an empty layout is a valid
  // result and must stay distinct from a failed read, which gives no value.
  const Record empty;
  const auto none = Decode(Encode(empty));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->layout, empty.layout);
}

TEST(LayoutRecord, DamagedRecordsReadAsNothing) {
  const std::string bytes = Encode(SampleRecord());
  // Cut short anywhere, or a byte changed anywhere: never a record.
  for (std::size_t size = 0; size < bytes.size(); size += 7)
    EXPECT_FALSE(Decode(bytes.substr(0, size)).has_value()) << "cut at " << size;
  for (std::size_t at = 0; at < bytes.size(); at += 5) {
    std::string changed = bytes;
    // Flipping a single bit guarantees that the byte differs from the original whatever its value,
    // so no step of the loop tests an unchanged record by chance.
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    EXPECT_FALSE(Decode(changed).has_value()) << "changed at " << at;
  }
  // Extra bytes after a complete record make it unreadable too; the decoder may not stop at the
  // end of what it understands and ignore the rest.
  EXPECT_FALSE(Decode(bytes + "x").has_value());
  EXPECT_FALSE(Decode("").has_value());
}

// Lists the kept records below the given cache folder. The order is whatever the directory
// iteration yields, so callers take the first entry only after checking that there is exactly one.
std::vector<fs::path> Records(const std::string& cache) {
  std::vector<fs::path> records;
  const fs::path folder = fs::path(cache) / "frengine" / "layouts";
  // Iterating a folder that doesn't exist would throw. Returning an empty list lets a test ask for
  // records even when nothing was ever stored.
  if (!fs::exists(folder)) return records;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".layout") records.push_back(entry.path());
  return records;
}

/** A record whose only text is \p text. */
std::string PlantedRecord(const std::string& text, int width, int height) {
  Record record;
  record.layout.languages = {"eng"};
  layout::Page page;
  page.width = width;
  page.height = height;
  page.xResolution = page.yResolution = 150;
  layout::Line line;
  line.box = {10, 10, 200, 40};
  // The text goes into the words alone and the line's own text stays unset, so a result that shows
  // it was built from the words.
  line.words = {{text, {10, 10, 200, 40}, 99, "eng", false, false}};
  page.blocks.push_back({layout::BlockKind::Text, {10, 10, 200, 40}, 99, {{{10, 10, 200, 40}, 99, {line}}}});
  record.layout.pages = {page};
  return Encode(record);
}

void SetAge(const fs::path& file, int secondsAgo) {
  timeval times[2];
  ::gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= secondsAgo;
  // The first entry is the access time and the second the modification time. Both get the same
  // age, so the file looks equally old by either.
  times[1] = times[0];
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

// The page is rendered once for the suite, since the tests only read it. The cache folder is made
// per test, named after the test, and put in XDG_CACHE_HOME before the test body creates its
// engine, so records of one test can't answer another's recognition.
class KeptLayouts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pages_ = ScratchDir("kept-pages");
    RenderPage("camera", std::string(FRENGINE_TEST_DATA) + "/page-en.txt", pages_ + "/camera.jpg");
  }
  void SetUp() override {
    cache_ = ScratchDir(std::string("kept-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    home_ = std::make_unique<Setting>("XDG_CACHE_HOME", cache_);
  }
  void TearDown() override { home_.reset(); }

  std::string Text(IEngine* engine, const std::string& image, const std::wstring& languages = L"English",
                   bool camera = true) {
    const std::string out = cache_ + "/result.txt";
    // Without this, a recognition that fails to write would hand back the text of the previous
    // call and could pass as a correct result.
    fs::remove(out);
    const RunResult run = Recognise(engine, languages, image, out, FEF_TextUnicodeDefaults, camera);
    EXPECT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
    return ReadFile(out);
  }

  static inline std::string pages_;
  std::string cache_;
  std::unique_ptr<Setting> home_;
};

TEST_F(KeptLayouts, SecondRecognitionOfTheSameImageUsesTheKeptLayout) {
  EngineSession session;
  const std::string image = pages_ + "/camera.jpg";
  const std::string first = Text(session.engine(), image);
  auto records = Records(cache_);
  ASSERT_EQ(records.size(), 1u);
  // The kept layout, not a new recognition, gives the second result.
  { std::ofstream(records[0], std::ios::binary | std::ios::trunc) << PlantedRecord("kept", 1240, 1754); }
  EXPECT_EQ(Text(session.engine(), image), "kept\n\n");
  // The same image read in other languages or settings, or another image,
  // is recognised anew and kept apart.
  EXPECT_EQ(Text(session.engine(), image, L"English,German"), Text(session.engine(), image, L"English,German"));
  EXPECT_NE(Text(session.engine(), image, L"English,German"), "kept\n\n");
  EXPECT_NE(Text(session.engine(), image, L"English", false), "kept\n\n");
  const std::string copy = cache_ + "/changed.jpg";
  fs::copy_file(image, copy);
  std::ofstream(copy, std::ios::binary | std::ios::app) << '\0';  // one byte more: another file
  // The added byte lies after the end of the JPEG data, so the picture and its text are the same,
  // yet the file counts as a different image.
  EXPECT_EQ(Text(session.engine(), copy), first);
  // One record each for English, for English with German, for English with the camera setting off,
  // and for the changed copy: four in all. The repeated calls add none.
  EXPECT_EQ(Records(cache_).size(), 4u);
}

/** The skew ImageMagick finds in the picture at \p path, in degrees. */
double Skew(const std::string& path) {
  const auto [status, angle] =
      RunShell(std::string(FRENGINE_TEST_CONVERT) + " " + Quote(path) + " -deskew 40% -format '%[deskew:angle]' info:");
  // Text without a number converts to 0, which would read as a perfectly straight page; the status
  // check is what tells a failed command apart.
  EXPECT_EQ(status, 0) << angle;
  return std::atof(angle.c_str());
}

TEST_F(KeptLayouts, PdfOfAKeptLayoutShowsThePageWithItsText) {
  EngineSession session;
  const std::string image = pages_ + "/camera.jpg";
  const std::string fresh = cache_ + "/fresh.pdf", kept = cache_ + "/kept.pdf";
  RunResult run = Recognise(session.engine(), L"English", image, fresh, FEF_PDF);
  ASSERT_EQ(run.hr, S_OK) << Utf8(run.error);
  ASSERT_EQ(Records(cache_).size(), 1u);
  const std::string text = Text(session.engine(), image);
  run = Recognise(session.engine(), L"English", image, kept, FEF_PDF);
  ASSERT_EQ(run.hr, S_OK) << Utf8(run.error);
  EXPECT_EQ(ReadFile(kept), ReadFile(fresh)) << "the kept layout gives the PDF of a fresh recognition";

  const auto [status, read] = RunShell(std::string(FRENGINE_TEST_PDFTOTEXT) + " " + Quote(kept) + " - 2>/dev/null");
  EXPECT_EQ(status, 0);
  EXPECT_LE(CharacterErrorRate(text, read), 0.02) << read;
  // The photograph is embedded as the scanner sent it, and shown turned
  // straight under its words.
  const auto [extracted, list] =
      RunShell(std::string(FRENGINE_TEST_PDFIMAGES) + " -j " + Quote(kept) + " " + Quote(cache_ + "/picture"));
  ASSERT_EQ(extracted, 0) << list;
  // With -j, pdfimages writes JPEG data out as it is stored, so equal bytes show that the
  // photograph was not encoded again.
  EXPECT_EQ(ReadFile(cache_ + "/picture-000.jpg"), ReadFile(image));
  const auto [rendered, out] = RunShell(std::string(FRENGINE_TEST_PDFTOPPM) + " -r 100 -gray -singlefile " +
                                        Quote(kept) + " " + Quote(cache_ + "/shown"));
  ASSERT_EQ(rendered, 0) << out;
  const double tilt = Skew(image), shown = Skew(cache_ + "/shown.pgm");
  // Guards the next check: with a page photographed straight, a small angle in the PDF would prove
  // nothing about the turning.
  EXPECT_GT(std::abs(tilt), 0.3) << "the test page is photographed at a slant";
  EXPECT_LT(std::abs(shown), 0.15) << "the page is shown at " << shown << " degrees, the photograph is at " << tilt;
}

TEST_F(KeptLayouts, WritersThatShowThePageShowTheSamePageFromAKeptLayout) {
  EngineSession session;
  const std::string image = pages_ + "/camera.jpg";
  for (const FileExportFormatEnum format : {FEF_PPTX, FEF_XPS}) {
    SCOPED_TRACE(static_cast<int>(format));
    // Each format has to start without a record, or the second one would take its "fresh" output
    // from the layout kept by the first.
    fs::remove_all(fs::path(cache_) / "frengine");
    const std::string fresh = cache_ + "/fresh.out", kept = cache_ + "/kept.out";
    ASSERT_EQ(Recognise(session.engine(), L"English", image, fresh, format).hr, S_OK);
    ASSERT_EQ(Records(cache_).size(), 1u);
    ASSERT_EQ(Recognise(session.engine(), L"English", image, kept, format).hr, S_OK);
    // Both are packages whose members carry the time they were written:
    // their contents are compared.
    const auto contents = [](const std::string& package) {
      const auto [status, bytes] = RunShell(std::string(FRENGINE_TEST_UNZIP) + " -p " + Quote(package));
      EXPECT_EQ(status, 0);
      return bytes;
    };
    const std::string fromKept = contents(kept);
    // Two empty outputs would also be equal, so a minimum size is required before the comparison
    // counts.
    EXPECT_GT(fromKept.size(), 10000u);
    EXPECT_TRUE(fromKept == contents(fresh)) << "the page is straightened again to the same pixels";
  }
}

TEST_F(KeptLayouts, DamagedRecordIsRecognisedAnewAndReplaced) {
  EngineSession session;
  const std::string image = pages_ + "/camera.jpg";
  const std::string first = Text(session.engine(), image);
  auto records = Records(cache_);
  ASSERT_EQ(records.size(), 1u);
  fs::resize_file(records[0], fs::file_size(records[0]) / 2);
  EXPECT_EQ(Text(session.engine(), image), first);
  records = Records(cache_);
  ASSERT_EQ(records.size(), 1u);
  // The shortened file could not be decoded, so a readable record here means that it was replaced
  // and not merely passed over.
  EXPECT_TRUE(Decode(ReadFile(records[0])).has_value());
}

TEST_F(KeptLayouts, FolderStaysWithinItsBoundDroppingTheLeastRecentlyUsed) {
  Setting bound("FRENGINE_CACHE_MB", "1");
  const fs::path folder = fs::path(cache_) / "frengine" / "layouts";
  fs::create_directories(folder);
  const std::string filler(400 * 1024, 'x');
  // Three records of 400 KiB, last used 300, 200 and 100 seconds ago.
  for (int i = 0; i < 3; ++i) {
    const fs::path file = folder / (std::string(64, static_cast<char>('a' + i)) + ".layout");
    std::ofstream(file, std::ios::binary) << filler;
    // The stream above is a temporary, closed at the end of its statement. Setting the age before
    // the data is written out would let the write renew the modification time.
    SetAge(file, 300 - 100 * i);
  }
  EngineSession session;
  Text(session.engine(), pages_ + "/camera.jpg");
  EXPECT_FALSE(fs::exists(folder / (std::string(64, 'a') + ".layout")));
  EXPECT_TRUE(fs::exists(folder / (std::string(64, 'b') + ".layout")));
  EXPECT_TRUE(fs::exists(folder / (std::string(64, 'c') + ".layout")));
  // The fillers take 1200 KiB against a bound of 1024. Dropping the oldest leaves 800 KiB, which
  // has room for a new record of up to 224 KiB, so two fillers and the new record remain.
  EXPECT_EQ(Records(cache_).size(), 3u);
  std::uintmax_t total = 0;
  for (const auto& record : Records(cache_)) total += fs::file_size(record);
  EXPECT_LE(total, 1024u * 1024u);
}

TEST_F(KeptLayouts, ZeroBoundKeepsNothing) {
  Setting off("FRENGINE_CACHE_MB", "0");
  EngineSession session;
  const std::string image = pages_ + "/camera.jpg";
  EXPECT_EQ(Text(session.engine(), image), Text(session.engine(), image));
  EXPECT_TRUE(Records(cache_).empty());
}

TEST_F(KeptLayouts, EnginesReadingTheSameImageAtOnceAgree) {
  // Two recognitions of one image at the same time: the second waits for the
  // first one's record; both give the same text and one record is kept.
  EngineSession session;
  const std::string image = pages_ + "/camera.jpg";
  std::string results[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      // Each thread writes a file of its own; the fixture's Text helper uses one fixed result
      // file, which the two would overwrite for each other.
      const std::string out = cache_ + "/at-once-" + std::to_string(i) + ".txt";
      const RunResult run = Recognise(session.engine(), L"English", image, out, FEF_TextUnicodeDefaults);
      // Each thread fills only its own element, so no lock is needed, and a failed run leaves it
      // empty. Checking that the first is not empty and that both are equal therefore covers
      // failure of either.
      if (run.hr == S_OK) results[i] = ReadFile(out);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(results[0].empty());
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(Records(cache_).size(), 1u);
}

}  // namespace
}  // namespace enginetest
