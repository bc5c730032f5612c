// The per-thread last error and the IErrorInfo object that describes it.
#include "object.h"
#include "text.h"

namespace frengine {
namespace {

// Keeps the latest failure of the calling thread as an object that can outlive the call that
// failed. Both Fail overloads end in the wide one, which stores a new ErrorInfo over the previous
// one and returns the code it was given, so a caller can fail and return in one statement. The
// text is read back through LastErrorDescription inside the library and GetFREngineErrorInfo
// outside it.
class ErrorInfo final : public Object<IErrorInfo> {
 public:
  explicit ErrorInfo(std::wstring description) : description_(std::move(description)) {}

  FRENGINE_IERRORINFO_RESERVED(FRENGINE_RESERVED_IMPL)

  const std::wstring& Description() const { return description_; }

  HRESULT GetDescription(BSTR* description) override {
    if (description == nullptr) return Fail(E_POINTER, "GetDescription: the out-parameter is null");
    *description = MakeBstr(description_);
    return *description != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::wstring description_;
};

thread_local Ref<IErrorInfo> lastError;

}  // namespace

HRESULT Fail(HRESULT code, const std::wstring& message) {
  lastError = Ref<IErrorInfo>(new ErrorInfo(message));
  return code;
}

HRESULT Fail(HRESULT code, const std::string& message) { return Fail(code, FromUtf8(message)); }

void ClearLastError() { lastError = Ref<IErrorInfo>(); }

std::wstring LastErrorDescription() {
  if (!lastError) return L"";
  // The cast holds because Fail alone fills lastError, with an ErrorInfo each time.
  return static_cast<const ErrorInfo*>(lastError.get())->Description();
}

}  // namespace frengine

extern "C" HRESULT GetFREngineErrorInfo(unsigned long /*reserved*/, IErrorInfo** errorInfo) {
  if (errorInfo == nullptr) return E_POINTER;
  *errorInfo = nullptr;
  if (!frengine::lastError) return S_FALSE;
  return frengine::lastError.HandOut(errorInfo);
}
