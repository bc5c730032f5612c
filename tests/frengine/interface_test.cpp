// The engine interface as a caller sees it: table positions, reference
// counts, strings, errors and their descriptions, languages, images and
// export failures.
#include "engine_test_util.h"
#include "image_headers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace enginetest {
namespace {

namespace fs = std::filesystem;

const std::string kData = FRENGINE_TEST_DATA;

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

/** Makes a FIFO at \p path and returns \p path. */
std::string MakeFifo(const std::string& path) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  return path;
}

/** \p bytes as ocrtool hands them over: ASCII as it is, every other byte as
 *  an escape, U+DC00 + byte. */
std::wstring Escaped(const std::string& bytes) {
  std::wstring wide;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    wide += static_cast<wchar_t>(byte < 0x80 ? byte : 0xDC00 + byte);
  }
  return wide;
}

/** A small page with one line of text, rendered once. */
const std::string& TinyPage() {
  static const std::string page = [] {
    const std::string dir = ScratchDir("tiny");
    {
      std::ofstream(dir + "/tiny.txt") << "Engine table 42\n";
    }
    RenderPage("clean", dir + "/tiny.txt", dir + "/page.png");
    // Only the line itself: recognition of the small image is quick.
    const auto [status, output] = RunShell(Quote(FRENGINE_TEST_CONVERT) + " " + Quote(dir + "/page.png") +
                                           " -crop 1000x200+100+200 +repage " + Quote(dir + "/tiny.png") + " 2>&1");
    EXPECT_EQ(status, 0) << output;
    return dir + "/tiny.png";
  }();
  return page;
}

// ---- Table positions ------------------------------------------------------

TEST(TablePositions, OcrtoolFlowThroughNumberedOperations) {
  // The whole recognition flow, each operation called by its position.
  EngineSession session;
  IEngine* engine = session.engine();
  Held<IDocumentProcessingParams> documentParams;
  Held<IPageProcessingParams> pageParams;
  Held<ILanguageDatabase> database;
  Held<ITextLanguage> language;
  Held<IRecognizerParams> recognizerParams;
  Held<IFRDocument> document;
  Held<IErrorInfo> error;

  ASSERT_EQ(CallAt(engine, 30, documentParams.out()), S_OK);
  ASSERT_EQ(CallAt(documentParams.get(), 9, pageParams.out()), S_OK);
  ASSERT_EQ(CallAt(engine, 65, database.out()), S_OK);
  Bstr languages(L"English");
  ASSERT_EQ(CallAt(database.get(), 10, languages.get(), language.out()), S_OK);
  ASSERT_EQ(CallAt(pageParams.get(), 10, recognizerParams.out()), S_OK);
  ASSERT_EQ(CallAt(recognizerParams.get(), 27, language.get()), S_OK);
  ASSERT_EQ(CallAt(recognizerParams.get(), 61, VARIANT_TRUE), S_OK);
  Bstr image(Wide(TinyPage()));
  ASSERT_EQ(CallAt(engine, 68, image.get(), static_cast<IPrepareImageMode*>(nullptr), document.out()), S_OK);
  ASSERT_EQ(CallAt(document.get(), 8, documentParams.get()), S_OK);
  const std::string result = ScratchDir("positions") + "/result.txt";
  Bstr resultPath(Wide(result));
  ASSERT_EQ(CallAt(document.get(), 18, resultPath.get(), FEF_TextUnicodeDefaults, static_cast<IUnknown*>(nullptr)),
            S_OK);
  EXPECT_LE(CharacterErrorRate("Engine table 42", ReadFile(result)), 0.07) << ReadFile(result);

  // A failure, described through position 5 of IErrorInfo.
  ASSERT_LT(CallAt(document.get(), 18, resultPath.get(), static_cast<FileExportFormatEnum>(99),
                   static_cast<IUnknown*>(nullptr)),
            0);
  ASSERT_EQ(GetFREngineErrorInfo(0, error.out()), S_OK);
  Bstr description;
  ASSERT_EQ(CallAt(error.get(), 5, description.out()), S_OK);
  EXPECT_STREQ(description.get(), L"Export format 99 is not supported");
}

TEST(TablePositions, ReferenceCountingAtPositionsOneAndTwo) {
  EngineSession session;
  Held<IDocumentProcessingParams> params;
  ASSERT_EQ(session.engine()->CreateDocumentProcessingParams(params.out()), S_OK);
  const long live = FREngineTestLiveObjects();
  EXPECT_EQ(CallAt<ULONG>(params.get(), 1), 2u);
  EXPECT_EQ(CallAt<ULONG>(params.get(), 1), 3u);
  EXPECT_EQ(CallAt<ULONG>(params.get(), 2), 2u);
  EXPECT_EQ(CallAt<ULONG>(params.get(), 2), 1u);
  EXPECT_EQ(FREngineTestLiveObjects(), live);

  // A child object lives on its own references: releasing the parent first
  // leaves it usable, and both are gone once both are released.
  Held<IPageProcessingParams> page;
  ASSERT_EQ(params->get_PageProcessingParams(page.out()), S_OK);
  params.reset();
  Held<IRecognizerParams> recognizer;
  ASSERT_EQ(page->get_RecognizerParams(recognizer.out()), S_OK);
  EXPECT_EQ(recognizer->put_CameraImage(VARIANT_TRUE), S_OK);
  recognizer.reset();
  page.reset();
  EXPECT_EQ(FREngineTestLiveObjects(), live - 3);  // document, page and recognizer parameters
}

TEST(TablePositions, QueryInterfaceAtPositionZero) {
  EngineSession session;
  Held<ILanguageDatabase> database;
  ASSERT_EQ(session.engine()->CreateLanguageDatabase(database.out()), S_OK);
  struct Case {
    const IID* iid;
    HRESULT expected;
  } cases[] = {{&IID_IUnknown, S_OK}, {&IID_ILanguageDatabase, S_OK}, {&IID_IEngine, E_NOINTERFACE}};
  for (const auto& c : cases) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CallAt(database.get(), 0, c.iid, &object), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(object, database.get());
      EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 1u);
    } else {
      EXPECT_EQ(object, nullptr);
      EXPECT_NE(LastError(), L"<none>");
    }
  }
  EXPECT_EQ(database->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

/** Every position between the used ones fails with E_NOTIMPL and says which. */
TEST(TablePositions, ReservedPositionsFailWithDescription) {
  EngineSession session;
  IEngine* engine = session.engine();
  Held<IDocumentProcessingParams> documentParams;
  Held<IPageProcessingParams> pageParams;
  Held<IRecognizerParams> recognizerParams;
  Held<ILanguageDatabase> database;
  Held<ITextLanguage> language;
  Held<IFRDocument> document;
  Held<IErrorInfo> error;
  ASSERT_EQ(engine->CreateDocumentProcessingParams(documentParams.out()), S_OK);
  ASSERT_EQ(documentParams->get_PageProcessingParams(pageParams.out()), S_OK);
  ASSERT_EQ(pageParams->get_RecognizerParams(recognizerParams.out()), S_OK);
  ASSERT_EQ(engine->CreateLanguageDatabase(database.out()), S_OK);
  Bstr english(L"English");
  ASSERT_EQ(database->CreateTextLanguageFromList(english.get(), language.out()), S_OK);
  Bstr image(Wide(TinyPage()));
  ASSERT_EQ(engine->CreateFRDocumentFromImage(image.get(), nullptr, document.out()), S_OK);
  ASSERT_LT(document->Export(image.get(), static_cast<FileExportFormatEnum>(-1), nullptr), 0);
  ASSERT_EQ(GetFREngineErrorInfo(0, error.out()), S_OK);

  struct Case {
    IUnknown* object;
    const wchar_t* name;
    std::set<int> used;
    int last;
  } cases[] = {
      {engine, L"IEngine", {30, 65, 68}, 68},
      {documentParams.get(), L"IDocumentProcessingParams", {9}, 9},
      {pageParams.get(), L"IPageProcessingParams", {10}, 10},
      {recognizerParams.get(), L"IRecognizerParams", {27, 61}, 61},
      {database.get(), L"ILanguageDatabase", {10}, 10},
      {document.get(), L"IFRDocument", {8, 18}, 18},
      {error.get(), L"IErrorInfo", {5}, 5},
  };
  for (const auto& c : cases) {
    for (int position = 3; position <= c.last; ++position) {
      if (c.used.count(position) != 0) continue;
      SCOPED_TRACE(Utf8(c.name) + " position " + std::to_string(position));
      EXPECT_EQ(CallAt(c.object, position), E_NOTIMPL);
      EXPECT_EQ(LastError(), L"Operation " + std::to_wstring(position) + L" of " + c.name + L" is not implemented");
    }
  }
}

// ---- Strings --------------------------------------------------------------

TEST(Strings, AllocationCopiesAndCounts) {
  struct Case {
    const char* what;
    BSTR (*make)();
    std::wstring expected;
    std::size_t room;  // characters guaranteed zero-filled after the text
  } cases[] = {
      {"copy", [] { return FREngineAllocString(L"Seite 页"); }, L"Seite 页", 0},
      {"null copy", [] { return FREngineAllocString(nullptr); }, L"", 0},
      {"room only", [] { return FREngineAllocStringLen(nullptr, 5); }, L"", 5},
      {"prefix", [] { return FREngineAllocStringLen(L"abcdef", 3); }, L"abc", 0},
      {"empty room", [] { return FREngineAllocStringLen(nullptr, 0); }, L"", 0},
  };
  const long before = FREngineTestLiveStrings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BSTR text = c.make();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(FREngineTestLiveStrings(), before + 1);
    EXPECT_EQ(std::wstring(text), c.expected);
    for (std::size_t i = 0; i <= c.room; ++i) EXPECT_EQ(text[c.expected.size() + i], L'\0');
    if (c.room > 0) text[c.room - 1] = L'x';  // the room is writable up to n characters
    FREngineFreeString(text);
    EXPECT_EQ(FREngineTestLiveStrings(), before);
  }
  FREngineFreeString(nullptr);
  EXPECT_EQ(FREngineTestLiveStrings(), before);
}

// ---- Errors ---------------------------------------------------------------

TEST(Errors, LastErrorIsHandedOutOnceAndPerThread) {
  EngineSession session;
  Held<IErrorInfo> info;
  EXPECT_EQ(GetFREngineErrorInfo(0, info.out()), S_FALSE);
  EXPECT_FALSE(info);
  EXPECT_EQ(GetFREngineErrorInfo(0, nullptr), E_POINTER);

  Held<ILanguageDatabase> database;
  ASSERT_EQ(session.engine()->CreateLanguageDatabase(database.out()), S_OK);
  Held<ITextLanguage> language;
  Bstr klingon(L"Klingon");
  ASSERT_LT(database->CreateTextLanguageFromList(klingon.get(), language.out()), 0);

  // Another thread has no error of its own, and its failure stays its own.
  std::wstring otherBefore, otherAfter;
  std::thread other([&] {
    otherBefore = LastError();
    Held<ITextLanguage> unused;
    Bstr vulcan(L"Vulcan");
    database->CreateTextLanguageFromList(vulcan.get(), unused.out());
    otherAfter = LastError();
  });
  other.join();
  EXPECT_EQ(otherBefore, L"<none>");
  EXPECT_EQ(otherAfter, L"Unknown language \"Vulcan\"");

  EXPECT_EQ(LastError(), L"Unknown language \"Klingon\"");
  EXPECT_EQ(LastError(), L"<none>");  // handed out once
}

TEST(Errors, NullOutParametersFail) {
  EngineSession session;
  IEngine* engine = session.engine();
  Bstr english(L"English");
  Held<ILanguageDatabase> database;
  ASSERT_EQ(engine->CreateLanguageDatabase(database.out()), S_OK);
  struct Case {
    const char* what;
    HRESULT hr;
  } cases[] = {
      {"document parameters", engine->CreateDocumentProcessingParams(nullptr)},
      {"language database", engine->CreateLanguageDatabase(nullptr)},
      {"document", engine->CreateFRDocumentFromImage(english.get(), nullptr, nullptr)},
      {"language", database->CreateTextLanguageFromList(english.get(), nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.hr, E_POINTER);
  }
  EXPECT_TRUE(Contains(LastError(), L"out-parameter is null"));
}

// ---- Engine start and stop ------------------------------------------------

HRESULT Start(Held<IEngine>& engine) {
  Bstr empty(L"");
  return InitializeEngine(empty.get(), empty.get(), empty.get(), empty.get(), empty.get(), VARIANT_FALSE,
                          engine.out());
}

TEST(Lifetime, StartAndStopRules) {
  EXPECT_EQ(DeinitializeEngine(), S_FALSE);  // not running

  Held<IEngine> engine;
  ASSERT_EQ(Start(engine), S_OK);
  ASSERT_TRUE(engine);
  Held<IEngine> second;
  EXPECT_EQ(Start(second), E_UNEXPECTED);
  EXPECT_FALSE(second);
  EXPECT_EQ(LastError(), L"The engine is already initialized");

  // Stopping while the caller still holds objects reports them; a string
  // kept past the stop is no engine object and stays usable.
  BSTR kept = FREngineAllocString(L"kept");
  EXPECT_LT(DeinitializeEngine(), 0);
  EXPECT_EQ(LastError(), L"The engine was stopped while 1 object was still in use");
  engine.reset();

  ASSERT_EQ(Start(engine), S_OK);
  engine.reset();
  EXPECT_EQ(DeinitializeEngine(), S_OK) << "a string kept past the stop is no leak of the engine";
  EXPECT_STREQ(kept, L"kept");
  FREngineFreeString(kept);
  EXPECT_EQ(FREngineTestLiveObjects(), 0);
  EXPECT_EQ(FREngineTestLiveStrings(), 0);
}

TEST(Lifetime, TestSettingMakesStartAndStopFail) {
  {
    Setting fail("FRENGINE_TEST_FAIL", "InitializeEngine");
    Held<IEngine> engine;
    EXPECT_LT(Start(engine), 0);
    EXPECT_FALSE(engine);
    EXPECT_TRUE(Contains(LastError(), L"could not be started"));
  }
  {
    Held<IEngine> engine;
    ASSERT_EQ(Start(engine), S_OK);
    engine.reset();
    Setting fail("FRENGINE_TEST_FAIL", "DeinitializeEngine");
    EXPECT_LT(DeinitializeEngine(), 0);
    EXPECT_TRUE(Contains(LastError(), L"could not be stopped"));
  }
  // The failed stop still stopped the engine: it starts again.
  Held<IEngine> engine;
  ASSERT_EQ(Start(engine), S_OK);
  engine.reset();
  EXPECT_EQ(DeinitializeEngine(), S_OK);
}

// ---- Languages ------------------------------------------------------------

TEST(Languages, ListsOfNamesAndCodes) {
  EngineSession session;
  Held<ILanguageDatabase> database;
  ASSERT_EQ(session.engine()->CreateLanguageDatabase(database.out()), S_OK);
  struct Case {
    const wchar_t* list;
    const wchar_t* error;  // null: accepted
  } cases[] = {
      {L"English", nullptr},
      {L"English,German,French,Russian,ChinesePRC", nullptr},
      {L"eng,deu,fra,rus,chi_sim", nullptr},
      {L"English, deu ,English", nullptr},
      {L"eng+fra", nullptr},
      {L"english", nullptr},
      {L"", L"The language list \"\" names no language"},
      {L" , ", L"The language list \" , \" names no language"},
      {L"Klingon", L"Unknown language \"Klingon\""},
      {L"English,Klingon,Vulcan", L"Unknown language \"Klingon\""},
      {L"Русский", L"Unknown language \"Русский\""},
      {L"../tessdata/eng", L"Unknown language \"../tessdata/eng\""},
      {L"osd", L"Unknown language \"osd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.list));
    Held<ITextLanguage> language;
    Bstr list(c.list);
    const HRESULT hr = database->CreateTextLanguageFromList(list.get(), language.out());
    if (c.error == nullptr) {
      EXPECT_EQ(hr, S_OK) << Utf8(LastError());
      EXPECT_TRUE(language);
    } else {
      EXPECT_LT(hr, 0);
      EXPECT_FALSE(language);
      EXPECT_EQ(LastError(), c.error);
    }
  }
}

TEST(Languages, MissingOrBrokenLanguageDataIsNamed) {
  // A language data folder with English only, and a broken "bad" language.
  const std::string dir = ScratchDir("tessdata");
  const char* system = std::getenv("TESSDATA_PREFIX");
  const std::string source = system != nullptr && *system ? system : FRENGINE_TEST_TESSDATA;
  fs::create_symlink(source + "/eng.traineddata", dir + "/eng.traineddata");
  std::ofstream(dir + "/bad.traineddata") << "not language data";
  Setting data("TESSDATA_PREFIX", dir);

  EngineSession session;
  Held<ILanguageDatabase> database;
  ASSERT_EQ(session.engine()->CreateLanguageDatabase(database.out()), S_OK);
  Held<ITextLanguage> language;
  Bstr german(L"English,German");
  EXPECT_LT(database->CreateTextLanguageFromList(german.get(), language.out()), 0);
  EXPECT_EQ(LastError(), L"The language \"German\" is not installed (Tesseract language data \"deu\" is missing)");

  const std::string result = ScratchDir("badlang") + "/out.txt";
  const RunResult run = Recognise(session.engine(), L"eng,bad", TinyPage(), result, FEF_TextUnicodeDefaults);
  EXPECT_EQ(run.step, "recognise");
  EXPECT_LT(run.hr, 0);
  EXPECT_TRUE(Contains(run.error, L"bad")) << Utf8(run.error);
}

// ---- Images ---------------------------------------------------------------

TEST(Images, UnusableImagesFailNamingThePath) {
  const std::string dir = ScratchDir("images");
  std::ofstream(dir + "/empty.png");
  std::ofstream(dir + "/text.png") << "this is not an image\n";
  fs::create_directory(dir + "/folder.png");
  // Small files whose headers claim pages no camera or scanner makes.
  const auto write = [&dir](const std::string& name, const Bytes& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write("huge.png", PngClaiming(SmallFile(IFF_PNG), 20000, 20000));
  write("huge.jpg", JpegClaiming(SmallFile(IFF_JFIF_JPEG), 20000, 20000));
  write("huge.tif", TiffClaiming(SmallFile(IFF_TIFF), 16384, 16384));
  write("huge.bmp", RunLengthBmp(16384, 16384, {0, 1}));
  write("tall.bmp", RunLengthBmp(1, 268435456, {0, 1}));
  // Headers without a page: damaged files, not large ones.
  write("zero.png", PngClaiming(SmallFile(IFF_PNG), 0, 0));
  write("no-rows.png", PngClaiming(SmallFile(IFF_PNG), 48, 0));
  write("beyond.png", PngClaiming(SmallFile(IFF_PNG), 0x80000000u, 32));
  write("negative.bmp", BmpClaiming(SmallFile(IFF_BMP), -48, 32));
  write("zero.bmp", BmpClaiming(SmallFile(IFF_BMP), 0, 0));
  const std::wstring tooLarge = L" pixels is larger than the engine reads (160000000 pixels, sides of at most 65535)";
  struct Case {
    std::string path;
    std::wstring reason;
  } cases[] = {
      {dir + "/missing.png", L": No such file or directory"},
      {dir + "/empty.png", L" is empty"},
      {dir + "/text.png", L": not an image in a format the engine reads"},
      {dir + "/folder.png", L": not a regular file"},
      {"", L": No such file or directory"},
      // Refused before anything is read: nobody ever writes into the FIFO.
      {MakeFifo(dir + "/fifo.png"), L": not a regular file"},
      {"/dev/zero", L": not a regular file"},
      {dir + "/huge.png", L": its page of 20000 x 20000" + tooLarge},
      {dir + "/huge.jpg", L": its page of 20000 x 20000" + tooLarge},
      {dir + "/huge.tif", L": its page of 16384 x 16384" + tooLarge},
      {dir + "/huge.bmp", L": its page of 16384 x 16384" + tooLarge},
      {dir + "/tall.bmp", L": its page of 1 x 268435456" + tooLarge},
      {dir + "/zero.png", L": the image is damaged: its header gives a page of 0 x 0 pixels"},
      {dir + "/no-rows.png", L": the image is damaged: its header gives a page of 48 x 0 pixels"},
      {dir + "/beyond.png", L": the image is damaged: its header gives a page of -1 x 32 pixels"},
      {dir + "/negative.bmp", L": the image is damaged: its header gives a page of -48 x 32 pixels"},
      {dir + "/zero.bmp", L": the image is damaged: its header gives a page of 0 x 0 pixels"},
  };
  EngineSession session;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Held<IFRDocument> document;
    Bstr path(Wide(c.path));
    EXPECT_LT(session.engine()->CreateFRDocumentFromImage(path.get(), nullptr, document.out()), 0);
    EXPECT_FALSE(document);
    const std::wstring error = LastError();
    EXPECT_TRUE(Contains(error, L"\"" + Wide(c.path) + L"\"" + c.reason)) << Utf8(error);
  }
}

/** While it lives, Leptonica's pictures of \p least bytes or more cannot be
 *  allocated: the engine runs out of memory at the step that makes one. */
class PictureMemoryLimit {
 public:
  explicit PictureMemoryLimit(std::size_t least) {
    Least() = least;
    setPixMemoryManager(&Allocate, &std::free);
  }
  ~PictureMemoryLimit() { setPixMemoryManager(&std::malloc, &std::free); }
  PictureMemoryLimit(const PictureMemoryLimit&) = delete;
  PictureMemoryLimit& operator=(const PictureMemoryLimit&) = delete;

 private:
  static std::size_t& Least() {
    static std::size_t least = 0;
    return least;
  }
  static void* Allocate(std::size_t bytes) { return bytes >= Least() ? nullptr : std::malloc(bytes); }
};

/** The bytes of a \p width x \p height picture of \p depth bits in Leptonica's rows (whole 32-bit words). */
std::size_t PictureBytes(int width, int height, int depth) {
  return 4u * static_cast<std::size_t>((width * depth + 31) / 32) * static_cast<std::size_t>(height);
}

TEST(Images, APageThatCannotBePreparedSaysWhichStepFailed) {
  // Each page opens whole; then memory runs out at one step of its
  // preparation as a photograph, and the description names that step.
  const std::string dir = ScratchDir("unprepared");
  const std::string colour = dir + "/colour.png", grey = dir + "/grey.png";
  // ImageMagick writes a grey page as grey unless told the colour kind.
  for (const auto& [file, kind] : {std::pair{colour, " -type TrueColor PNG24:"}, std::pair{grey, " -type Grayscale "}}) {
    const auto [status, output] =
        RunShell(Quote(FRENGINE_TEST_CONVERT) + " " + Quote(TinyPage()) + kind + Quote(file) + " 2>&1");
    ASSERT_EQ(status, 0) << output;
  }
  PIX* picture = pixRead(TinyPage().c_str());
  ASSERT_NE(picture, nullptr);
  const int w = pixGetWidth(picture), h = pixGetHeight(picture);
  pixDestroy(&picture);
  const std::wstring size = std::to_wstring(w) + L" x " + std::to_wstring(h);
  struct Case {
    std::string image;
    std::size_t least;  // the smallest picture that cannot be allocated
    std::wstring reason;
  } cases[] = {
      {colour, PictureBytes(w, h, 8),
       L"the conversion to grey returned nothing for its " + size + L" picture: not enough memory for " +
           std::to_wstring(PictureBytes(w, h, 8)) + L" bytes"},
      {grey, PictureBytes(w, h, 1),
       L"the binarisation returned nothing for the " + size + L" page: not enough memory for " +
           std::to_wstring(PictureBytes(w, h, 1)) + L" bytes"},
  };
  EngineSession session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    Held<IDocumentProcessingParams> params;
    Held<IPageProcessingParams> page;
    Held<IRecognizerParams> recognizer;
    ASSERT_EQ(session.engine()->CreateDocumentProcessingParams(params.out()), S_OK);
    ASSERT_EQ(params->get_PageProcessingParams(page.out()), S_OK);
    ASSERT_EQ(page->get_RecognizerParams(recognizer.out()), S_OK);
    ASSERT_EQ(recognizer->put_CameraImage(VARIANT_TRUE), S_OK);
    Held<IFRDocument> document;
    Bstr path(Wide(c.image));
    ASSERT_EQ(session.engine()->CreateFRDocumentFromImage(path.get(), nullptr, document.out()), S_OK) << Utf8(LastError());
    {
      const PictureMemoryLimit limit(c.least);
      EXPECT_EQ(document->Process(params.get()), E_OUTOFMEMORY);
    }
    EXPECT_EQ(LastError(), L"Cannot prepare the image \"" + Wide(c.image) + L"\": " + c.reason);
    // With memory enough again the same document is read.
    EXPECT_EQ(document->Process(params.get()), S_OK) << Utf8(LastError());
  }
}

TEST(Images, EveryReadableKindOfImageIsRecognised) {
  const std::string dir = ScratchDir("kinds");
  struct Case {
    const char* file;
    const char* options;  // ImageMagick's, to make the kind
    const char* coder;    // ImageMagick's output coder, when the name does not say
  } cases[] = {
      {"grey.tif", "", ""},           {"grey.bmp", "-type Grayscale -compress None", ""}, {"grey.jpg", "-quality 80", ""},
      {"rgba.png", "-alpha set -channel A -evaluate set 80% +channel", "PNG32:"},
      {"bilevel.png", "-monochrome", ""}, {"palette.png", "-colors 8", "PNG8:"}, {"grey.gif", "", ""},
      // 16 bits per sample, and grey with alpha, which Leptonica itself refuses.
      {"grey16-alpha.tif", "-depth 16 -alpha set -channel A -evaluate set 90% +channel -type GrayscaleAlpha -compress LZW", ""},
      {"grey-alpha.tif", "-depth 8 -alpha set -type GrayscaleAlpha -compress LZW", ""},
      {"rgb16.tif", "-depth 16 -type TrueColor -compress Zip", ""},
      {"grey16-alpha.jp2", "-depth 16 -alpha set -type GrayscaleAlpha", ""},
      {"rgba16.jp2", "-depth 16 -alpha set -type TrueColorAlpha", ""},
      {"grey.jp2", "-depth 8 -type Grayscale", ""},
  };
  EngineSession session;
  for (const auto& c : cases) {
    const std::string image = dir + "/" + c.file;
    const auto [status, output] = RunShell(Quote(FRENGINE_TEST_CONVERT) + " " + Quote(TinyPage()) + " " + c.options +
                                           " " + Quote(c.coder + image) + " 2>&1");
    ASSERT_EQ(status, 0) << output;
    for (bool camera : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (camera ? " camera" : ""));
      const RunResult run = Recognise(session.engine(), L"English", image, dir + "/out.txt", FEF_TextUnicodeDefaults,
                                      camera);
      ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
      EXPECT_LE(CharacterErrorRate("Engine table 42", ReadFile(dir + "/out.txt")), 0.07) << ReadFile(dir + "/out.txt");
    }
  }
}

TEST(Images, WidePathsReachTheFileSystemAsTheSameBytes) {
  // ocrtool decodes arguments in the user's locale, or widens each byte on
  // its own when that fails; either way the engine finds the same file.
  const std::string dir = ScratchDir("widepaths");
  const std::string name = dir + "/扫描 页1.png";
  fs::copy_file(TinyPage(), name);
  const std::string latin1 = dir + "/Seite-\xE4.png";  // a name that is no UTF-8
  fs::copy_file(TinyPage(), latin1);
  auto bytewise = [](const std::string& bytes) {
    std::wstring wide;
    for (char c : bytes) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
  };
  struct Case {
    const char* locale;
    std::wstring path;
  } cases[] = {
      {"C.UTF-8", Wide(name)},
      {"C", Wide(name)},  // the C locale cannot encode it: UTF-8 is used
      {"C", bytewise(name)},
      {"C.UTF-8", bytewise(latin1)},
      // Bytes carried as escapes are the file name bytes themselves.
      {"C.UTF-8", Escaped(latin1)},
      {"C", Escaped(latin1)},
      {"C", Escaped(name)},
  };
  EngineSession session;
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + Utf8(c.path));
    ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
    Held<IFRDocument> document;
    Bstr path(c.path);
    EXPECT_EQ(session.engine()->CreateFRDocumentFromImage(path.get(), nullptr, document.out()), S_OK)
        << Utf8(LastError());
  }

  // Result paths the same way: the file appears under the caller's bytes.
  Held<IFRDocument> document;
  Bstr image(Wide(name));
  ASSERT_EQ(session.engine()->CreateFRDocumentFromImage(image.get(), nullptr, document.out()), S_OK);
  ASSERT_EQ(document->Process(nullptr), S_OK);
  struct ResultCase {
    const char* locale;
    std::string bytes;
    std::wstring path;
  } results[] = {
      {"C.UTF-8", dir + "/结果.txt", Wide(dir + "/结果.txt")},
      {"C", dir + "/结果-c.txt", bytewise(dir + "/结果-c.txt")},
      // Escaped bytes: exactly these bytes in every locale, never their
      // UTF-8 reading.
      {"C.UTF-8", dir + "/out\xe9.txt", Wide(dir) + Escaped("/out\xe9.txt")},
      {"C", dir + "/out\xe9-c.txt", Wide(dir) + Escaped("/out\xe9-c.txt")},
      {"C.UTF-8", dir + "/\xe7\xb5\x90-\xe9.txt", Wide(dir) + L"/\u7d50-" + Escaped("\xe9") + L".txt"},
  };
  // (Under a UTF-8 locale, bytes widened one by one give the same wide text
  // as their UTF-8 decoding when they are Latin-1 letters; a result path is
  // then written in UTF-8, the form a user of that locale types.)
  for (const auto& c : results) {
    SCOPED_TRACE(std::string(c.locale) + " " + Utf8(c.path));
    ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
    Bstr result(c.path);
    EXPECT_EQ(document->Export(result.get(), FEF_TextUnicodeDefaults, nullptr), S_OK) << Utf8(LastError());
    EXPECT_TRUE(fs::exists(c.bytes));
  }
  EXPECT_FALSE(fs::exists(dir + "/out\xc3\xa9.txt"));
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(Images, NothingReachesStandardError) {
  // Tesseract and Leptonica report problems on standard error; the engine
  // reports through its descriptions only (ocrtool's output is exact).
  const std::string dir = ScratchDir("quiet");
  std::ofstream(dir + "/text.png") << "this is not an image\n";
  const std::string blank = dir + "/blank.png";
  const auto [status, output] =
      RunShell(Quote(FRENGINE_TEST_CONVERT) + " -size 600x400 xc:white " + Quote(blank) + " 2>&1");
  ASSERT_EQ(status, 0) << output;

  const std::string captured = dir + "/stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(2);
  std::FILE* sink = std::fopen(captured.c_str(), "w");
  ::dup2(fileno(sink), 2);
  {
    EngineSession session;
    Recognise(session.engine(), L"English", dir + "/text.png", dir + "/out.txt", FEF_TextUnicodeDefaults);
    Recognise(session.engine(), L"English", blank, dir + "/blank.txt", FEF_TextUnicodeDefaults);
    Recognise(session.engine(), L"English", blank, dir + "/blank.pdf", FEF_PDF);
    Recognise(session.engine(), L"English", dir + "/missing.png", dir + "/out.txt", FEF_TextUnicodeDefaults);
  }
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(sink);
  EXPECT_EQ(ReadFile(captured), "");
  EXPECT_EQ(ReadFile(dir + "/blank.txt"), "");
}

// ---- Export ---------------------------------------------------------------

TEST(Export, UnsupportedFormatsAndUnwritablePathsFail) {
  EngineSession session;
  Held<IFRDocument> document;
  Bstr image(Wide(TinyPage()));
  ASSERT_EQ(session.engine()->CreateFRDocumentFromImage(image.get(), nullptr, document.out()), S_OK);
  const std::string dir = ScratchDir("export");
  Bstr result(Wide(dir + "/out.txt"));

  EXPECT_EQ(document->Export(result.get(), FEF_TextUnicodeDefaults, nullptr), E_UNEXPECTED);
  EXPECT_EQ(LastError(), L"Export: the document has not been recognised");
  ASSERT_EQ(document->Process(nullptr), S_OK);

  for (int format : {16, 17, 100, -1}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(document->Export(result.get(), static_cast<FileExportFormatEnum>(format), nullptr), E_INVALIDARG);
    EXPECT_EQ(LastError(), L"Export format " + std::to_wstring(format) + L" is not supported");
    EXPECT_FALSE(fs::exists(dir + "/out.txt"));
  }

  struct Case {
    std::string path;
    std::wstring reason;
  } cases[] = {
      {dir + "/no/such/folder/out.txt", L": No such file or directory"},
      {dir, L": Is a directory"},
      // Only a regular file takes a result: a device or a FIFO is refused
      // before anything is written, and a FIFO without a reader does not
      // stall the export.
      {"/dev/full", L": not a regular file"},
      {MakeFifo(dir + "/fifo"), L": not a regular file"},
  };
  for (const auto& c : cases) {
    if (c.path == "/dev/full" && !fs::exists(c.path)) continue;
    for (int format = FEF_RTF; format <= FEF_XPS; ++format) {
      SCOPED_TRACE(c.path + " format " + std::to_string(format));
      Bstr path(Wide(c.path));
      EXPECT_LT(document->Export(path.get(), static_cast<FileExportFormatEnum>(format), nullptr), 0);
      EXPECT_EQ(LastError(), L"Cannot write the result file \"" + Wide(c.path) + L"\"" + c.reason);
    }
  }
  if (fs::exists("/dev/full")) {
    EXPECT_TRUE(fs::is_character_file("/dev/full"));  // only regular files are removed
  }
  EXPECT_TRUE(fs::is_fifo(dir + "/fifo"));
}

TEST(Export, DocumentsExportInEveryFormatFromSeveralThreadsAtOnce) {
  // The writers share nothing: four recognised documents exported at once,
  // each in every format, give the same files as one alone.
  EngineSession session;
  const std::string dir = ScratchDir("export-threads");
  constexpr int kThreads = 4;
  Bstr image(Wide(TinyPage()));
  std::vector<Held<IFRDocument>> documents(kThreads);
  for (auto& document : documents) {
    ASSERT_EQ(session.engine()->CreateFRDocumentFromImage(image.get(), nullptr, document.out()), S_OK);
    ASSERT_EQ(document->Process(nullptr), S_OK) << Utf8(LastError());
  }
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int format = FEF_RTF; format <= FEF_XPS; ++format) {
        Bstr path(Wide(dir + "/" + std::to_string(t) + "-" + std::to_string(format)));
        if (FAILED(documents[t]->Export(path.get(), static_cast<FileExportFormatEnum>(format), nullptr)))
          failures[t] += std::to_string(format) + ": " + Utf8(LastError()) + "\n";
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(failures[t], "");
    for (int format = FEF_RTF; format <= FEF_XPS; ++format) {
      const std::string file = dir + "/" + std::to_string(t) + "-" + std::to_string(format);
      EXPECT_TRUE(fs::is_regular_file(file)) << file;
      // The formats without a time stamp or identifier of their own (ZIP
      // entries, compound documents and PDF carry them) are the same bytes.
      const bool plain = format == FEF_RTF || format == FEF_HTMLVersion10Defaults || format == FEF_HTMLUnicodeDefaults ||
                         format == FEF_TextVersion10Defaults || format == FEF_TextUnicodeDefaults ||
                         format == FEF_XML || format == FEF_ALTO;
      if (t > 0 && plain) {
        EXPECT_EQ(ReadFile(file), ReadFile(dir + "/0-" + std::to_string(format))) << file;
      }
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), kThreads * (FEF_XPS + 1));
}

}  // namespace
}  // namespace enginetest
