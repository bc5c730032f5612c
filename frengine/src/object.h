// Reference counting, table positions and error reporting shared by every
// engine object.
#pragma once

#include <FREngine.h>

#include <atomic>
#include <string>
#include <utility>

namespace frengine {

/** Count of live engine objects, for the leak checks of the test suites. */
std::atomic<long>& LiveObjects();

/** Records \p message as this thread's last error and returns \p code. */
HRESULT Fail(HRESULT code, const std::wstring& message);
/** The same for a UTF-8 message. */
HRESULT Fail(HRESULT code, const std::string& message);

/** Forgets this thread's last error (used when the engine stops). */
void ClearLastError();

/** The description of this thread's last error; empty when there is none. */
std::wstring LastErrorDescription();

template <class T> constexpr const IID& IidOf();
template <> constexpr const IID& IidOf<IEngine>() { return IID_IEngine; }
template <> constexpr const IID& IidOf<IDocumentProcessingParams>() { return IID_IDocumentProcessingParams; }
template <> constexpr const IID& IidOf<IPageProcessingParams>() { return IID_IPageProcessingParams; }
template <> constexpr const IID& IidOf<IRecognizerParams>() { return IID_IRecognizerParams; }
template <> constexpr const IID& IidOf<ILanguageDatabase>() { return IID_ILanguageDatabase; }
template <> constexpr const IID& IidOf<ITextLanguage>() { return IID_ITextLanguage; }
template <> constexpr const IID& IidOf<IFRDocument>() { return IID_IFRDocument; }
template <> constexpr const IID& IidOf<IErrorInfo>() { return IID_IErrorInfo; }
template <> constexpr const IID& IidOf<IStringsCollection>() { return IID_IStringsCollection; }

template <class T> constexpr const char* NameOf();
template <> constexpr const char* NameOf<IEngine>() { return "IEngine"; }
template <> constexpr const char* NameOf<IDocumentProcessingParams>() { return "IDocumentProcessingParams"; }
template <> constexpr const char* NameOf<IPageProcessingParams>() { return "IPageProcessingParams"; }
template <> constexpr const char* NameOf<IRecognizerParams>() { return "IRecognizerParams"; }
template <> constexpr const char* NameOf<ILanguageDatabase>() { return "ILanguageDatabase"; }
template <> constexpr const char* NameOf<ITextLanguage>() { return "ITextLanguage"; }
template <> constexpr const char* NameOf<IFRDocument>() { return "IFRDocument"; }
template <> constexpr const char* NameOf<IErrorInfo>() { return "IErrorInfo"; }
template <> constexpr const char* NameOf<IStringsCollection>() { return "IStringsCollection"; }

/**
 * Implements positions 0 to 2 of \p Interface for a heap object that starts
 * with one reference (the one its creator hands out) and deletes itself at 0.
 */
template <class Interface>
class Object : public Interface {
 public:
  Object() { LiveObjects().fetch_add(1); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return Fail(E_POINTER, "QueryInterface: the out-parameter is null");
    if (iid == IID_IUnknown || iid == IidOf<Interface>()) {
      AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return Fail(E_NOINTERFACE, "The object does not offer the interface asked for");
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Object() { LiveObjects().fetch_sub(1); }

  /** The answer of every reserved position. */
  static HRESULT NotImplemented(int position) {
    return Fail(E_NOTIMPL, std::string("Operation ") + std::to_string(position) + " of " +
                               NameOf<Interface>() + " is not implemented");
  }

 private:
  std::atomic<ULONG> refs_{1};
};

/** Defines one reserved position inside an implementation (use with the
 *  FRENGINE_<INTERFACE>_RESERVED lists of the header). */
#define FRENGINE_RESERVED_IMPL(n) \
  HRESULT Reserved##n() override { return this->NotImplemented(n); }

/** An owned reference inside the engine; adopts on construction from a raw pointer. */
template <class T>
class Ref {
 public:
  Ref() = default;
  /** Takes over the reference that \p adopted carries. */
  explicit Ref(T* adopted) : ptr_(adopted) {}
  Ref(const Ref& other) : ptr_(other.ptr_) { if (ptr_) ptr_->AddRef(); }
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref& operator=(Ref other) noexcept { std::swap(ptr_, other.ptr_); return *this; }
  ~Ref() { if (ptr_) ptr_->Release(); }

  /** A new reference to \p p (adds one). */
  static Ref Share(T* p) { if (p) p->AddRef(); return Ref(p); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  /** Hands the reference to an out-parameter. */
  HRESULT HandOut(T** out) {
    *out = std::exchange(ptr_, nullptr);
    return S_OK;
  }

 private:
  T* ptr_ = nullptr;
};

/** Checks an out-parameter and clears it; fails naming \p operation when null. */
template <class T>
HRESULT PrepareOut(T** out, const char* operation) {
  if (out == nullptr) return Fail(E_POINTER, std::string(operation) + ": the out-parameter is null");
  *out = nullptr;
  return S_OK;
}

}  // namespace frengine
