// Helpers of the engine tests: owners for engine objects and strings, calls
// through table positions, the ocrtool-style recognition flow, page
// rendering, external readers and the character error rate.
#pragma once

#include <FREngine.h>
#include <FREngineTest.h>

#include "text_metrics.h"

#include <string>
#include <utility>
#include <vector>

namespace enginetest {

/** Calls the operation at \p position of \p object's table. */
template <class R = HRESULT, class... A>
R CallAt(void* object, int position, A... args) {
  using Operation = R (*)(void*, A...);
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Operation>(table[position])(object, args...);
}

/** Owns one reference to an engine object. */
template <class T>
class Held {
 public:
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { reset(); }
  void reset() {
    if (ptr_ != nullptr) ptr_->Release();
    ptr_ = nullptr;
  }
  T** out() {
    reset();
    return &ptr_;
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

/** Owns one engine string. */
class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : text_(FREngineAllocString(text.c_str())) {}
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { FREngineFreeString(text_); }
  BSTR get() const { return text_; }
  BSTR* out() {
    FREngineFreeString(text_);
    text_ = nullptr;
    return &text_;
  }

 private:
  BSTR text_ = nullptr;
};

/** The description of this thread's last failure, or "<none>". */
std::wstring LastError();

/** UTF-8 from wide text, independent of the locale. */
std::string Utf8(const std::wstring& wide);

/** Starts the engine for one test and stops it again, checking nothing leaked. */
class EngineSession {
 public:
  EngineSession();
  ~EngineSession();
  IEngine* engine() const { return engine_.get(); }
  /** Releases the engine and stops it; returns DeinitializeEngine's result. */
  HRESULT Stop();

 private:
  Held<IEngine> engine_;
  bool stopped_ = false;
};

/** What one recognition run gave. */
struct RunResult {
  HRESULT hr = S_OK;
  std::wstring error;  // the description when hr failed
  std::string step;    // the step that failed
};

/**
 * The recognition flow of ocrtool on \p engine: parameters, languages,
 * the camera setting, image, recognition and export.
 */
RunResult Recognise(IEngine* engine, const std::wstring& languages, const std::string& image,
                    const std::string& result, int format, bool camera = true);

/** The same flow, recognising once and exporting into each of \p results
 *  (file, format) in turn; stops at the first failing export. */
RunResult RecogniseInto(IEngine* engine, const std::wstring& languages, const std::string& image,
                        const std::vector<std::pair<std::string, int>>& results, bool camera = true);

/** Runs a shell command; returns its exit status and standard output. */
std::pair<int, std::string> RunShell(const std::string& command);

/** What \p command (through the shell) prints on standard output and
 *  error; an exit status other than 0 fails the test. */
std::string ShellOutput(const std::string& command);

/** \p path quoted for the shell. */
std::string Quote(const std::string& path);

/** Whole file contents. */
std::string ReadFile(const std::string& path);

/** Renders \p text (a file) as a "clean" or "camera" page into \p out;
 *  \p settings are render-page.sh's variables ("ROTATE=-2 NOISE=Impulse"). */
void RenderPage(const std::string& kind, const std::string& text, const std::string& out,
                const std::string& settings = "", const std::string& font = FRENGINE_TEST_FONT);

/** A fresh folder below the test's working folder. */
std::string ScratchDir(const std::string& name);

/** An environment variable set (or, for a null value, unset) for the life
 *  of the object, and put back as it was after. */
class Setting {
 public:
  Setting(const char* name, const char* value);
  Setting(const char* name, const std::string& value) : Setting(name, value.c_str()) {}
  ~Setting();
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

}  // namespace enginetest
