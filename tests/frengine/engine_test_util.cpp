/*
 * Drives the engine and outside shell tools for the tests and turns their failures into readable
 * results. A test holds one EngineSession, passes its engine to the recognition flow and gets back
 * a RunResult naming the step that failed. Shell work goes through RunShell, with paths passed
 * through Quote first. Engine objects and strings sit in scoped owners, because the session's
 * destructor expects both live counts to be zero.
 */
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace enginetest {

std::wstring LastError() {
  Held<IErrorInfo> info;
  if (GetFREngineErrorInfo(0, info.out()) != S_OK || !info) return L"<none>";
  Bstr text;
  if (FAILED(info->GetDescription(text.out())) || text.get() == nullptr) return L"<no description>";
  return text.get();
}

// Takes each wchar_t as one whole code point and picks the length by range. For U+00E9, the second
// branch gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string Utf8(const std::wstring& wide) {
  std::string out;
  for (wchar_t w : wide) {
    const auto c = static_cast<char32_t>(w);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

EngineSession::EngineSession() {
  Bstr empty(L"");
  const HRESULT hr = InitializeEngine(empty.get(), empty.get(), empty.get(), empty.get(), empty.get(),
                                      VARIANT_FALSE, engine_.out());
  // A failed start is recorded but does not end the test, so engine() may then be null.
  EXPECT_EQ(hr, S_OK) << Utf8(LastError());
}

EngineSession::~EngineSession() {
  // After an explicit Stop() the leak counts are not checked here either.
  if (stopped_) return;
  EXPECT_EQ(Stop(), S_OK) << Utf8(LastError());
  EXPECT_EQ(FREngineTestLiveObjects(), 0);
  EXPECT_EQ(FREngineTestLiveStrings(), 0);
}

HRESULT EngineSession::Stop() {
  stopped_ = true;
  // The session's own reference goes before the engine is shut down.
  engine_.reset();
  return DeinitializeEngine();
}

RunResult Recognise(IEngine* engine, const std::wstring& languages, const std::string& image,
                    const std::string& result, int format, bool camera) {
  return RecogniseInto(engine, languages, image, {{result, format}}, camera);
}

RunResult RecogniseInto(IEngine* engine, const std::wstring& languages, const std::string& image,
                        const std::vector<std::pair<std::string, int>>& results, bool camera) {
  RunResult run;
  // Records the first failure and returns true, so the caller can leave at once. The error text is
  // read here, before the owners release their objects on the way out.
  auto failed = [&](HRESULT hr, const char* step) {
    if (SUCCEEDED(hr)) return false;
    run.hr = hr;
    run.step = step;
    run.error = LastError();
    return true;
  };
  Held<IDocumentProcessingParams> documentParams;
  Held<IPageProcessingParams> pageParams;
  Held<ILanguageDatabase> database;
  Held<ITextLanguage> language;
  Held<IRecognizerParams> recognizerParams;
  Held<IFRDocument> document;
  if (failed(engine->CreateDocumentProcessingParams(documentParams.out()), "document parameters")) return run;
  if (failed(documentParams->get_PageProcessingParams(pageParams.out()), "page parameters")) return run;
  if (failed(engine->CreateLanguageDatabase(database.out()), "language database")) return run;
  {
    Bstr list(languages);
    if (failed(database->CreateTextLanguageFromList(list.get(), language.out()), "language")) return run;
  }
  if (failed(pageParams->get_RecognizerParams(recognizerParams.out()), "recognizer parameters")) return run;
  if (failed(recognizerParams->put_TextLanguage(language.get()), "set language")) return run;
  if (failed(recognizerParams->put_CameraImage(camera ? VARIANT_TRUE : VARIANT_FALSE), "camera setting"))
    return run;
  {
    Bstr path(Wide(image));
    if (failed(engine->CreateFRDocumentFromImage(path.get(), nullptr, document.out()), "load image")) return run;
  }
  // Process receives only the document parameters; the language and camera setting reach it
  // through the nested page and recognizer parameters.
  if (failed(document->Process(documentParams.get()), "recognise")) return run;
  for (const auto& [result, format] : results) {
    Bstr exportPath(Wide(result));
    if (failed(document->Export(exportPath.get(), static_cast<FileExportFormatEnum>(format), nullptr), "export"))
      break;
  }
  return run;
}

// Reads to end of file before closing, so the command can finish writing. The status is -1 when
// the pipe cannot be opened or the shell did not exit normally.
std::pair<int, std::string> RunShell(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string ShellOutput(const std::string& command) {
  const auto [status, output] = RunShell(command + " 2>&1");
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

// A single quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void RenderPage(const std::string& kind, const std::string& text, const std::string& out,
                const std::string& settings, const std::string& font) {
  // The settings stay unquoted so that the shell splits them into separate variable assignments.
  const std::string command = "CONVERT=" + Quote(FRENGINE_TEST_CONVERT) + " " + settings + " " + Quote(FRENGINE_TEST_RENDER) + " " +
                              kind + " " + Quote(font) + " " + Quote(text) + " " + Quote(out);
  const auto [status, output] = RunShell(command + " 2>&1");
  ASSERT_EQ(status, 0) << command << "\n" << output;
}

std::string ScratchDir(const std::string& name) {
  // An earlier folder of the same name is deleted with its contents, so folders in use together
  // need different names.
  const std::filesystem::path dir = std::filesystem::current_path() / ("scratch-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

Setting::Setting(const char* name, const char* value) : name_(name) {
  // The old value is copied before the change, since setenv may invalidate getenv's pointer. had_
  // tells an empty variable from an unset one.
  if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
  if (value != nullptr) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

Setting::~Setting() {
  if (had_) ::setenv(name_, saved_.c_str(), 1);
  else ::unsetenv(name_);
}

}  // namespace enginetest
