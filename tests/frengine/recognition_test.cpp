// Recognition quality and export formats, on pages rendered from known text
// and read back by independent readers (pdftotext, xmllint).
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

namespace enginetest {
namespace {

const std::string kData = FRENGINE_TEST_DATA;

// The pages are rendered once for the whole suite and shared through dir_. Tests only read them
// and write their results into scratch folders of their own, so the order of the tests does not
// matter.
class Pages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchDir("pages");
    RenderPage("clean", kData + "/page-en.txt", dir_ + "/clean.png");
    RenderPage("clean", kData + "/page-en.txt", dir_ + "/clean.jpg");
    RenderPage("camera", kData + "/page-en.txt", dir_ + "/camera.jpg");
    RenderPage("camera", kData + "/page-en.txt", dir_ + "/camera-left.jpg", "ROTATE=-2.0");
    // Grainier photographs: strong sensor noise, and speckles.
    RenderPage("camera", kData + "/page-en.txt", dir_ + "/camera-grain.jpg", "ATTENUATE=1.5");
    RenderPage("camera", kData + "/page-en.txt", dir_ + "/camera-speckle.jpg", "NOISE=Impulse ATTENUATE=0.5");
    // The camera page once more, without any resolution in the file.
    const auto [status, output] =
        RunShell(Quote(FRENGINE_TEST_CONVERT) + " " + Quote(dir_ + "/camera.jpg") + " -strip -units Undefined -density 0 " +
            Quote(dir_ + "/camera-nodpi.png") + " 2>&1");
    // A failed assertion returns from this function at once, so the pages rendered below would
    // then be absent for the tests that read them.
    ASSERT_EQ(status, 0) << output;
    RenderPage("clean", kData + "/page-de.txt", dir_ + "/german.png");
    RenderPage("clean", kData + "/page-ru.txt", dir_ + "/russian.png");
    RenderPage("clean", kData + "/page-zh.txt", dir_ + "/chinese.png", "", FRENGINE_TEST_CJK_FONT);
  }
  static std::string Image(const std::string& name) { return dir_ + "/" + name; }
  static std::string Text(const std::string& name) { return ReadFile(kData + "/" + name); }

  static inline std::string dir_;
};

// One page, how it is recognised and the known text it is measured against. Several languages go
// into one string with commas between them, and an error rate equal to maxErrorRate still passes.
struct QualityCase {
  const char* image;
  const wchar_t* languages;
  bool camera;
  const char* text;
  double maxErrorRate;
};

TEST_F(Pages, RecognisesKnownTextWithinErrorBudget) {
  const QualityCase cases[] = {
      {"clean.png", L"English", true, "page-en.txt", 0.01},
      {"clean.jpg", L"English", true, "page-en.txt", 0.01},
      {"clean.png", L"English", false, "page-en.txt", 0.01},
      {"camera.jpg", L"English", true, "page-en.txt", 0.03},
      {"camera-left.jpg", L"English", true, "page-en.txt", 0.03},
      {"camera-grain.jpg", L"English", true, "page-en.txt", 0.03},
      {"camera-speckle.jpg", L"English", true, "page-en.txt", 0.03},
      {"camera-nodpi.png", L"English", true, "page-en.txt", 0.03},
      {"german.png", L"German", true, "page-de.txt", 0.01},
      {"german.png", L"English,German", true, "page-de.txt", 0.02},
      {"russian.png", L"Russian", true, "page-ru.txt", 0.01},
      {"chinese.png", L"ChinesePRC", true, "page-zh.txt", 0.03},
  };
  // One session serves all the cases, so a language or setting left over from one recognition
  // would show up in the next one's error rate.
  EngineSession session;
  const std::string out = ScratchDir("quality");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " in " + Utf8(c.languages) + (c.camera ? " (camera)" : ""));
    const std::string result = out + "/result.txt";
    const RunResult run = Recognise(session.engine(), c.languages, Image(c.image), result, FEF_TextUnicodeDefaults,
                                    c.camera);
    // Every case writes to the same result file. Stopping here on a failure keeps the text of the
    // case before from being measured as this one's.
    ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
    const std::string text = ReadFile(result);
    const double cer = CharacterErrorRate(Text(c.text), text);
    EXPECT_LE(cer, c.maxErrorRate) << "recognised:\n" << text;
    // The suffix keeps the two clean.png runs apart in the test report, since the image name alone
    // would give both the same key.
    RecordProperty(std::string("cer_") + c.image + (c.camera ? "_camera" : ""), std::to_string(cer));
  }
}

TEST_F(Pages, CameraSettingIsNeededForCameraPages) {
  // Without the setting the photographed page loses much of its text;
  // this keeps the setting from quietly doing nothing.
  EngineSession session;
  const std::string out = ScratchDir("camera") + "/result.txt";
  const std::string reference = Text("page-en.txt");
  ASSERT_EQ(Recognise(session.engine(), L"English", Image("camera.jpg"), out, FEF_TextUnicodeDefaults, true).hr, S_OK);
  // The second recognition writes to the same path, so this result has to be read and measured
  // before that one starts.
  const double withSetting = CharacterErrorRate(reference, ReadFile(out));
  ASSERT_EQ(Recognise(session.engine(), L"English", Image("camera.jpg"), out, FEF_TextUnicodeDefaults, false).hr, S_OK);
  const double without = CharacterErrorRate(reference, ReadFile(out));
  EXPECT_LT(withSetting, without);
  RecordProperty("cer_with_setting", std::to_string(withSetting));
  RecordProperty("cer_without_setting", std::to_string(without));
}

/** Each export format read back by a reader that knows nothing of the engine. */
TEST_F(Pages, ExportFormatsReadBackByRealReaders) {
  EngineSession session;
  const std::string out = ScratchDir("formats");
  const std::string reference = Text("page-en.txt");
  // local-name() matches the body element whatever namespace the document declares, so the same
  // expression serves XHTML.
  const std::string xpathText = " --xpath \"string(//*[local-name()='body'])\" ";
  // A check passes by the exit status of its last command. "grep -qx 12" therefore demands exactly
  // twelve TextLine elements, and "grep -q image" at least one image listed in the PDF. The sed
  // command for ALTO turns each attribute into a word and a blank: CONTENT="Hello" becomes "Hello
  // ".
  struct FormatCase {
    int format;
    const char* file;
    std::string readBack;  // shell command that prints the text; "{}" is the file
    std::string check;     // shell command that must succeed on the file, if any
  } cases[] = {
      {FEF_TextUnicodeDefaults, "page6.txt", "cat {}", ""},
      {FEF_TextVersion10Defaults, "page5.txt", "cat {}", ""},
      {FEF_HTMLUnicodeDefaults, "page2.html", std::string(FRENGINE_TEST_XMLLINT) + xpathText + "{}",
       std::string(FRENGINE_TEST_XMLLINT) + " --noout {} && " + FRENGINE_TEST_XMLLINT + " --noout --html {}"},
      {FEF_HTMLVersion10Defaults, "page1.html", std::string(FRENGINE_TEST_XMLLINT) + xpathText + "{}",
       std::string(FRENGINE_TEST_XMLLINT) + " --noout {}"},
      {FEF_PDF, "page.pdf", std::string(FRENGINE_TEST_PDFTOTEXT) + " {} -",
       // Searchable: the page image is in it, the text comes on top of it.
       std::string(FRENGINE_TEST_PDFIMAGES) + " -list {} | grep -q image"},
      {FEF_ALTO, "page.xml",
       std::string(FRENGINE_TEST_XMLLINT) +
           " --xpath \"//*[local-name()='String']/@CONTENT\" {} | sed 's/ CONTENT=\"\\([^\"]*\\)\"/\\1 /g'",
       std::string(FRENGINE_TEST_XMLLINT) + " --noout {} && " + FRENGINE_TEST_XMLLINT +
           " --xpath \"count(//*[local-name()='TextLine'])\" {} | grep -qx 12"},
  };
  // Puts the quoted path in place of every "{}", as a check may name the file twice. Each search
  // begins at the front again, so a path that itself held "{}" would keep the loop going for ever.
  auto expand = [](std::string command, const std::string& file) {
    for (std::size_t at; (at = command.find("{}")) != std::string::npos;) command.replace(at, 2, Quote(file));
    return command;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    const std::string file = out + "/" + c.file;
    const RunResult run = Recognise(session.engine(), L"English", Image("clean.png"), file, c.format);
    ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
    if (!c.check.empty()) {
      const auto [status, output] = RunShell(expand(c.check, file) + " 2>&1");
      EXPECT_EQ(status, 0) << expand(c.check, file) << "\n" << output;
    }
    // Error output is left out here, unlike in the check above: a tool's warning would otherwise
    // count as wrongly recognised characters.
    const auto [status, text] = RunShell(expand(c.readBack, file));
    EXPECT_EQ(status, 0);
    EXPECT_LE(CharacterErrorRate(reference, text), 0.01) << text;
  }
}

TEST_F(Pages, BlankPageGivesEmptyButValidResults) {
  const std::string dir = ScratchDir("blank");
  const std::string blank = dir + "/blank.png";
  // 1240 x 1754 pixels at 150 per inch are 8.27 x 11.69 inches, an A4 sheet, so the page is
  // ordinary in everything but its lack of text.
  const auto [status, output] =
      RunShell(Quote(FRENGINE_TEST_CONVERT) + " -size 1240x1754 xc:white -units PixelsPerInch -density 150 " +
               Quote(blank) + " 2>&1");
  ASSERT_EQ(status, 0) << output;
  EngineSession session;
  struct Case {
    int format;
    const char* file;
    std::string check;  // must succeed and print nothing but blanks
  } cases[] = {
      {FEF_TextUnicodeDefaults, "blank.txt", "cat {}"},
      {FEF_HTMLUnicodeDefaults, "blank.html",
       std::string(FRENGINE_TEST_XMLLINT) + " --xpath \"string(//*[local-name()='body'])\" {}"},
      {FEF_ALTO, "blank.xml", std::string(FRENGINE_TEST_XMLLINT) + " --noout {}"},
      {FEF_PDF, "blank.pdf", std::string(FRENGINE_TEST_PDFTOTEXT) + " {} -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = dir + "/" + c.file;
    const RunResult run = Recognise(session.engine(), L"English", blank, file, c.format);
    ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
    std::string command = c.check;
    // One replacement is enough, as each check in this table names the file once.
    command.replace(command.find("{}"), 2, Quote(file));
    const auto [checkStatus, text] = RunShell(command + " 2>&1");
    EXPECT_EQ(checkStatus, 0) << text;
    // Line breaks and form feeds are allowed because pdftotext ends a page with a form feed even
    // when it has no text. Error output is part of the text here, so a warning from a reader fails
    // the case too.
    EXPECT_EQ(text.find_first_not_of(" \n\f"), std::string::npos) << text;
  }
}

TEST_F(Pages, PdfPageHasThePaperSize) {
  // Both with the file's own resolution and with the A4 guess for a file
  // that has none, the PDF page is an A4 sheet (595 x 842 points).
  EngineSession session;
  const std::string out = ScratchDir("pdfsize");
  for (const char* image : {"clean.png", "camera-nodpi.png"}) {
    SCOPED_TRACE(image);
    const std::string pdf = out + "/page.pdf";
    ASSERT_EQ(Recognise(session.engine(), L"English", Image(image), pdf, FEF_PDF).hr, S_OK);
    const auto [status, info] = RunShell(std::string(FRENGINE_TEST_PDFINFO) + " " + Quote(pdf));
    ASSERT_EQ(status, 0);
    double width = 0, height = 0;
    const auto at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info;
    // A blank in the format matches any run of blanks, so the padding pdfinfo puts after the label
    // does not matter. Both numbers must be read, or the zeros set above would be compared.
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &width, &height), 2) << info;
    // A PDF point is 1/72 inch, so the 6 points allowed are about 2 mm, room for rounding between
    // pixels and points.
    EXPECT_NEAR(width, 595, 6);
    EXPECT_NEAR(height, 842, 6);
  }
}

TEST_F(Pages, ResultPathMayHoldAnyCharacters) {
  // Paths with blanks, quotes, markup characters and non-ASCII letters reach
  // the file system unchanged and stay escaped inside the documents.
  EngineSession session;
  const std::string out = ScratchDir("names");
  const std::string name = out + "/Seite & <1> \"ä\" 页.png";
  std::filesystem::copy_file(Image("clean.png"), name);
  for (int format : {FEF_ALTO, FEF_HTMLUnicodeDefaults}) {
    // The result's name is built on the image's, so the special characters are in the path read
    // and in the path written. The format number keeps the two results apart.
    const std::string result = name + "." + std::to_string(format) + ".xml";
    const RunResult run = Recognise(session.engine(), L"English", name, result, format);
    ASSERT_EQ(run.hr, S_OK) << Utf8(run.error);
    // xmllint refuses a bare "&" or "<" in the text, so a name copied into the document without
    // escaping fails here. The HTML result is held to the same XML rules.
    const auto [status, output] = RunShell(std::string(FRENGINE_TEST_XMLLINT) + " --noout " + Quote(result) + " 2>&1");
    EXPECT_EQ(status, 0) << output;
  }
}

TEST_F(Pages, RecognitionUsesOneThread) {
  // Tesseract's OpenMP teams would start threads that stay; one engine keeps
  // to the calling thread, so the process has no more threads afterwards.
  auto threads = [] {
    // Linux lists each thread of the process as a folder in /proc/self/task; the test on the first
    // character leaves out "." and "..".
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
      while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
      ::closedir(dir);
    }
    return count;
  };
  EngineSession session;
  // Counted once the session is open, so threads that opening it may start are not blamed on the
  // recognition.
  const int before = threads();
  const std::string out = ScratchDir("threads") + "/result.txt";
  ASSERT_EQ(Recognise(session.engine(), L"English", Image("camera.jpg"), out, FEF_TextUnicodeDefaults).hr, S_OK);
  EXPECT_EQ(threads(), before);
}

/** An environment setting for the life of the object; the former value comes back after. */
class ScopedSetting {
 public:
  // Keeps the pointer to the name, not a copy, so the name must outlive the object, as the string
  // literals used here do. The environment belongs to the whole process, so the setting reaches
  // everything that runs in this scope.
  ScopedSetting(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedSetting() {
    // An empty old_ means the variable was not set before. It is then removed again, which is not
    // the same as setting it to an empty value.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // A copy would put the former value back a second time, perhaps in the middle of another
  // object's scope.
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(Pages, TraceListsEveryStepOfARecognitionAndChangesNothing) {
  const std::string dir = ScratchDir("trace");
  // Declared before the session, so it is destroyed after it and holds for the session's whole
  // life.
  const ScopedSetting noKeeping("FRENGINE_CACHE_MB", "0");  // every task recognises
  EngineSession session;
  ASSERT_EQ(Recognise(session.engine(), L"English", Image("camera.jpg"), dir + "/plain.txt", FEF_TextUnicodeDefaults).hr,
            S_OK);
  std::string trace;
  {
    // Set while the session is already open, so the test also requires the engine to notice the
    // setting at a later recognition. The end of the block takes it away again for the last run.
    const ScopedSetting traced("FRENGINE_TRACE", dir + "/trace.txt");
    const RunResult run = Recognise(session.engine(), L"English", Image("camera.jpg"), dir + "/traced.txt",
                                    FEF_TextUnicodeDefaults);
    ASSERT_EQ(run.hr, S_OK) << Utf8(run.error);
    trace = ReadFile(dir + "/trace.txt");
  }
  // Compared byte for byte with the run made before tracing was switched on.
  EXPECT_EQ(ReadFile(dir + "/traced.txt"), ReadFile(dir + "/plain.txt"));
  // These are beginnings or fragments of step names, looked for anywhere in the trace. Their order
  // is not tested, and numbers that depend on the page, such as how many stripes there are, stay
  // open.
  for (const char* step : {"read and decode the image file", "checksum of the file", "look up a kept layout",
                           "page cleaning", "noise estimate", "skew search", "straightening",
                           "binarisation, stripe 1 of", "ruled lines taken out", "layout analysis",
                           "start a recogniser", "region ", "merge the regions", "export format 6",
                           "first region read from"})
    EXPECT_NE(trace.find(step), std::string::npos) << "no \"" << step << "\" in the trace:\n" << trace;
  // Every step: its start, its end no earlier, its time, its thread and its name.
  std::istringstream lines(trace);
  std::string line;
  std::getline(lines, line);  // the heading
  int steps = 0;
  // The closing "first region" line has another layout than the steps, so reading stops there.
  while (std::getline(lines, line) && line.rfind("first region", 0) != 0) {
    std::istringstream fields(line);
    // A field missing from a short line keeps its -1. With a start of 5 and nothing after it, end
    // stays -1 and falls below start, so the line fails.
    double start = -1, end = -1, took = -1;
    std::string thread, name;
    fields >> start >> end >> took >> thread;
    // Takes the rest of the line, since step names contain blanks.
    std::getline(fields, name);
    EXPECT_GE(start, 0) << line;
    EXPECT_GE(end, start) << line;
    EXPECT_TRUE(thread == "caller" || thread.rfind("pool-", 0) == 0) << line;
    EXPECT_FALSE(name.empty()) << line;
    ++steps;
  }
  // The loop passes silently over a trace without steps, so the count makes sure there were lines
  // to test.
  EXPECT_GT(steps, 10) << trace;
  // Without the setting nothing is written.
  std::filesystem::remove(dir + "/trace.txt");
  // The old trace was removed just before, so a file found after this run could only have been
  // written by it.
  ASSERT_EQ(Recognise(session.engine(), L"English", Image("camera.jpg"), dir + "/again.txt", FEF_TextUnicodeDefaults).hr,
            S_OK);
  EXPECT_FALSE(std::filesystem::exists(dir + "/trace.txt"));
}

}  // namespace
}  // namespace enginetest
