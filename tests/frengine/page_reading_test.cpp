// One page read block by block on a pool of recognisers: the same results
// whatever the pool's size, failures of the recognisers' threads reported on
// the caller's, and no thread left behind.
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace enginetest {
namespace {

const std::string kData = FRENGINE_TEST_DATA;

int Threads() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

class PageReading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchDir("reading");
    RenderPage("camera", kData + "/page-en.txt", dir_ + "/camera.jpg");
    // Noisy: read twice, as it is and smoothed.
    RenderPage("camera", kData + "/page-en.txt", dir_ + "/camera-grain.jpg", "ATTENUATE=1.5");
    RenderPage("clean", kData + "/page-de.txt", dir_ + "/german.png");
    RenderPage("clean", kData + "/page-zh.txt", dir_ + "/chinese.png", "", FRENGINE_TEST_CJK_FONT);
    const auto [status, output] = RunShell("sh " + Quote(FRENGINE_TEST_LAYOUT) + " columns " + Quote(FRENGINE_TEST_FONT) +
                                           " " + Quote(kData + "/columns-left.txt") + " " +
                                           Quote(kData + "/columns-right.txt") + " " + Quote(dir_ + "/columns.png") +
                                           " 2>&1");
    ASSERT_EQ(status, 0) << output;
  }
  void SetUp() override {
    // Every recognition really recognises, and the claims on cores are this
    // test's own, so the pool gets every core the process may use.
    cache_ = std::make_unique<Setting>("XDG_CACHE_HOME", ScratchDir("reading-cache").c_str());
    off_ = std::make_unique<Setting>("FRENGINE_CACHE_MB", "0");
  }
  void TearDown() override {
    off_.reset();
    cache_.reset();
  }

  /** The result file of \p image in \p format read with at most \p threads recognisers (null: no cap). */
  static std::string Read(IEngine* engine, const std::string& image, const std::wstring& languages, int format,
                          const char* threads) {
    Setting cap("FRENGINE_THREADS", threads);
    const std::string result = dir_ + "/result";
    std::filesystem::remove(result);
    const RunResult run = Recognise(engine, languages, image, result, format);
    EXPECT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
    return ReadFile(result);
  }

  static inline std::string dir_;
  std::unique_ptr<Setting> cache_, off_;
};

TEST_F(PageReading, SameResultsWhateverThePoolSize) {
  // The text and the ALTO document (every box of every word) come out byte
  // for byte the same from one recogniser, from three and from one per core.
  struct Case {
    const char* image;
    const wchar_t* languages;
  } cases[] = {
      {"camera.jpg", L"English"},       {"camera-grain.jpg", L"English"}, {"columns.png", L"English"},
      {"german.png", L"German"},        {"chinese.png", L"ChinesePRC"},
  };
  EngineSession session;
  for (const auto& c : cases) {
    for (int format : {FEF_TextUnicodeDefaults, FEF_ALTO}) {
      SCOPED_TRACE(std::string(c.image) + " format " + std::to_string(format));
      const std::string image = dir_ + "/" + c.image;
      const std::string one = Read(session.engine(), image, c.languages, format, "1");
      EXPECT_GT(one.size(), 80u);  // the page was read
      EXPECT_EQ(Read(session.engine(), image, c.languages, format, "3"), one);
      EXPECT_EQ(Read(session.engine(), image, c.languages, format, nullptr), one);
    }
  }
}

TEST_F(PageReading, ColumnsAreReadOneAfterTheOther) {
  // The blocks read apart are merged back in reading order: the whole left
  // column before the right one.
  EngineSession session;
  const std::string text = Read(session.engine(), dir_ + "/columns.png", L"English", FEF_TextUnicodeDefaults, nullptr);
  const std::string left = ReadFile(kData + "/columns-left.txt");
  const std::string right = ReadFile(kData + "/columns-right.txt");
  auto firstWords = [](const std::string& column) { return column.substr(0, column.find(' ', column.find(' ') + 1)); };
  auto lastWords = [](const std::string& column) {
    std::string trimmed = column.substr(0, column.find_last_not_of(" \n.") + 1);
    return trimmed.substr(trimmed.rfind(' ') + 1);
  };
  const auto leftEnd = text.find(lastWords(left));
  const auto rightStart = text.find(firstWords(right));
  ASSERT_NE(leftEnd, std::string::npos) << text;
  ASSERT_NE(rightStart, std::string::npos) << text;
  EXPECT_LT(leftEnd, rightStart) << text;
}

TEST_F(PageReading, RecognisersEndWithTheRecognition) {
  EngineSession session;
  const int before = Threads();
  Read(session.engine(), dir_ + "/camera.jpg", L"English", FEF_TextUnicodeDefaults, nullptr);
  EXPECT_EQ(Threads(), before);
}

TEST_F(PageReading, TheFirstRecogniserLoadsItsLanguagesBeforeTheImageIsOpened) {
  // Setting the languages starts a recogniser for them: the recognition
  // that follows takes it, whatever the languages were set to before; one
  // set for other languages, or parameters without languages, start their
  // own. Parameters released unused leave no thread behind.
  struct Case {
    const char* name;
    std::vector<std::wstring> languages;  // set in turn; the last one counts
    bool ahead;                           // the trace shows the recogniser loaded ahead
  } cases[] = {
      {"languages set", {L"English"}, true},
      {"set again to others", {L"German", L"English"}, true},
      {"set twice alike", {L"English", L"English"}, true},
      {"no languages (English by default)", {}, false},
  };
  EngineSession session;
  IEngine* engine = session.engine();
  const std::string plain = Read(engine, dir_ + "/camera.jpg", L"English", FEF_TextUnicodeDefaults, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trace = dir_ + "/early-trace.txt", result = dir_ + "/early.txt";
    std::filesystem::remove(trace);
    std::filesystem::remove(result);
    {
      Setting traced("FRENGINE_TRACE", trace);
      Held<IDocumentProcessingParams> params;
      Held<IPageProcessingParams> page;
      Held<IRecognizerParams> recognizer;
      Held<ILanguageDatabase> database;
      ASSERT_EQ(engine->CreateDocumentProcessingParams(params.out()), S_OK);
      ASSERT_EQ(params->get_PageProcessingParams(page.out()), S_OK);
      ASSERT_EQ(page->get_RecognizerParams(recognizer.out()), S_OK);
      ASSERT_EQ(recognizer->put_CameraImage(VARIANT_TRUE), S_OK);
      ASSERT_EQ(engine->CreateLanguageDatabase(database.out()), S_OK);
      for (const std::wstring& list : c.languages) {
        Held<ITextLanguage> language;
        Bstr names(list);
        ASSERT_EQ(database->CreateTextLanguageFromList(names.get(), language.out()), S_OK);
        ASSERT_EQ(recognizer->put_TextLanguage(language.get()), S_OK);
      }
      Held<IFRDocument> document;
      Bstr image(Wide(dir_ + "/camera.jpg")), out(Wide(result));
      ASSERT_EQ(engine->CreateFRDocumentFromImage(image.get(), nullptr, document.out()), S_OK) << Utf8(LastError());
      ASSERT_EQ(document->Process(params.get()), S_OK) << Utf8(LastError());
      ASSERT_EQ(document->Export(out.get(), FEF_TextUnicodeDefaults, nullptr), S_OK) << Utf8(LastError());
    }
    EXPECT_EQ(ReadFile(result), plain);
    const std::string steps = ReadFile(trace);
    EXPECT_EQ(steps.find("loaded ahead, while the image was read") != std::string::npos, c.ahead) << steps;
    EXPECT_NE(steps.find("region "), std::string::npos) << steps;
  }
  const int before = Threads();
  {
    Held<IDocumentProcessingParams> params;
    Held<IPageProcessingParams> page;
    Held<IRecognizerParams> recognizer;
    Held<ILanguageDatabase> database;
    Held<ITextLanguage> language;
    ASSERT_EQ(engine->CreateDocumentProcessingParams(params.out()), S_OK);
    ASSERT_EQ(params->get_PageProcessingParams(page.out()), S_OK);
    ASSERT_EQ(page->get_RecognizerParams(recognizer.out()), S_OK);
    ASSERT_EQ(engine->CreateLanguageDatabase(database.out()), S_OK);
    Bstr names(L"English");
    ASSERT_EQ(database->CreateTextLanguageFromList(names.get(), language.out()), S_OK);
    ASSERT_EQ(recognizer->put_TextLanguage(language.get()), S_OK);
  }
  EXPECT_EQ(Threads(), before) << "released unused, the parameters' recogniser ends";
}

TEST_F(PageReading, FailureOfTheRecognisersIsReportedToTheCaller) {
  // Language data that loads on no recogniser: every recogniser's thread
  // fails, and the caller hears the description, whatever the pool's size.
  const std::string data = ScratchDir("damaged-data");
  std::filesystem::copy_file(std::string(FRENGINE_TEST_TESSDATA) + "/eng.traineddata", data + "/eng.traineddata");
  std::filesystem::resize_file(data + "/eng.traineddata", 4096);
  Setting prefix("TESSDATA_PREFIX", data.c_str());
  EngineSession session;
  for (const char* threads : {"1", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(threads != nullptr ? threads : "all cores");
    Setting cap("FRENGINE_THREADS", threads);
    const RunResult run = Recognise(session.engine(), L"English", dir_ + "/camera.jpg", dir_ + "/failed.txt",
                                    FEF_TextUnicodeDefaults);
    EXPECT_LT(run.hr, 0);
    EXPECT_EQ(run.step, "recognise");
    EXPECT_NE(Utf8(run.error).find("eng"), std::string::npos) << Utf8(run.error);
  }
}

}  // namespace
}  // namespace enginetest
