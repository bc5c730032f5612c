// The engine object and the library's entry points.
#include <FREngineTest.h>

#include "document.h"
#include "exporters.h"
#include "languages.h"
#include "object.h"
#include "params.h"
#include "text.h"

#include <leptonica/allheaders.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace frengine {

std::atomic<long>& LiveObjects() {
  static std::atomic<long> count{0};
  return count;
}

namespace {

class Engine final : public Object<IEngine> {
 public:
  FRENGINE_IENGINE_RESERVED(FRENGINE_RESERVED_IMPL)

  HRESULT CreateDocumentProcessingParams(IDocumentProcessingParams** result) override {
    if (const HRESULT hr = PrepareOut(result, "CreateDocumentProcessingParams"); FAILED(hr)) return hr;
    *result = new DocumentProcessingParams;
    return S_OK;
  }
  HRESULT CreateLanguageDatabase(ILanguageDatabase** result) override {
    if (const HRESULT hr = PrepareOut(result, "CreateLanguageDatabase"); FAILED(hr)) return hr;
    *result = new LanguageDatabase;
    return S_OK;
  }
  HRESULT CreateFRDocumentFromImage(BSTR imagePath, IPrepareImageMode* /*mode*/, IFRDocument** result) override {
    return OpenImageDocument(imagePath, result);
  }
};

// Test-only: FRENGINE_TEST_FAIL names an entry point that is to fail.
bool TestFailureRequested(const char* entryPoint) {
  const char* value = std::getenv("FRENGINE_TEST_FAIL");
  return value != nullptr && std::strcmp(value, entryPoint) == 0;
}

std::mutex stateMutex;
bool running = false;

std::string Plural(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace
}  // namespace frengine

using namespace frengine;

extern "C" {

HRESULT InitializeEngine(BSTR /*projectId*/, BSTR /*licensePath*/, BSTR /*licensePassword*/, BSTR /*dataFolder*/,
                         BSTR /*tempFolder*/, VARIANT_BOOL /*sharedCpuMode*/, IEngine** engine) {
  if (const HRESULT hr = PrepareOut(engine, "InitializeEngine"); FAILED(hr)) return hr;
  if (TestFailureRequested("InitializeEngine"))
    return Fail(E_FAIL, "The engine could not be started (test failure requested by FRENGINE_TEST_FAIL)");
  std::lock_guard lock(stateMutex);
  if (running) return Fail(E_UNEXPECTED, "The engine is already initialized");
  // Leptonica's messages would otherwise go to the caller's standard error.
  setMsgSeverity(L_SEVERITY_NONE);
  running = true;
  *engine = new Engine;
  return S_OK;
}

HRESULT DeinitializeEngine(void) {
  std::lock_guard lock(stateMutex);
  if (!running) return S_FALSE;
  running = false;
  ClearLastError();
  if (TestFailureRequested("DeinitializeEngine"))
    return Fail(E_FAIL, "The engine could not be stopped (test failure requested by FRENGINE_TEST_FAIL)");
  // Objects belong to the running engine; strings do not, and a caller may
  // keep one (a path, a description) past the engine's stop.
  const long objects = LiveObjects().load();
  if (objects != 0)
    return Fail(E_UNEXPECTED, "The engine was stopped while " + Plural(objects, "object was", "objects were") +
                                  " still in use");
  return S_OK;
}

long FREngineTestLiveObjects(void) { return LiveObjects().load(); }

}  // extern "C"
