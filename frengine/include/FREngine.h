/*
 * FREngine.h - the OCR engine interface that ocrtool is written against.
 *
 * The engine is a shared library, libFREngine.so, whose entry points carry
 * the symbol version VERSION_1.0. It hands out reference-counted objects whose
 * operations are called through their table of operations: each interface
 * below lists its operations in table order, position 0 first. Positions 0, 1
 * and 2 are QueryInterface, AddRef and Release on every interface. Reserved
 * positions keep the table layout; this engine answers them with E_NOTIMPL
 * and an error description.
 *
 * Rules every caller keeps:
 *  - An object handed back through an out-parameter carries one reference
 *    that the caller owns and gives back with Release.
 *  - Strings (BSTR) are null-terminated wide strings, made and freed only by
 *    FREngineAllocString / FREngineAllocStringLen / FREngineFreeString.
 *  - A negative HRESULT is a failure; GetFREngineErrorInfo then describes it
 *    (per thread).
 *
 * No interface has a virtual destructor: it would take table positions.
 */
#ifndef FRENGINE_H
#define FRENGINE_H

#include <stdint.h>
#include <wchar.h>

#if defined(__GNUC__)
#define FRENGINE_API __attribute__((visibility("default")))
#else
#define FRENGINE_API
#endif

/* ---- Basic types ------------------------------------------------------- */

/** Result of every call: 0 or positive is success, negative a failure. */
typedef int32_t HRESULT;
/** A reference count as AddRef and Release report it. */
typedef unsigned long ULONG;
/** Null-terminated wide string (4-byte wchar_t) owned by the engine's allocator. */
typedef wchar_t* BSTR;
/** The engine's truth value: VARIANT_TRUE (-1) or VARIANT_FALSE (0). */
typedef int16_t VARIANT_BOOL;

static_assert(sizeof(wchar_t) == 4, "engine strings are made of 4-byte wide characters");
static_assert(sizeof(HRESULT) == 4 && sizeof(VARIANT_BOOL) == 2, "result and truth value sizes");

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif
#ifndef S_FALSE
#define S_FALSE ((HRESULT)1)
#endif
#ifndef E_NOTIMPL
#define E_NOTIMPL ((HRESULT)0x80004001)
#endif
#ifndef E_NOINTERFACE
#define E_NOINTERFACE ((HRESULT)0x80004002)
#endif
#ifndef E_POINTER
#define E_POINTER ((HRESULT)0x80004003)
#endif
#ifndef E_FAIL
#define E_FAIL ((HRESULT)0x80004005)
#endif
#ifndef E_UNEXPECTED
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#endif
#ifndef E_ACCESSDENIED
#define E_ACCESSDENIED ((HRESULT)0x80070005)
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG ((HRESULT)0x80070057)
#endif

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

/** Interface identifier for QueryInterface. */
typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef const IID& REFIID;

/** Export formats, the numbers that IFRDocument::Export takes. */
enum FileExportFormatEnum : int {
  FEF_RTF = 0,
  FEF_HTMLVersion10Defaults = 1,
  FEF_HTMLUnicodeDefaults = 2,
  FEF_XLS = 3,
  FEF_PDF = 4,
  FEF_TextVersion10Defaults = 5,
  FEF_TextUnicodeDefaults = 6,
  FEF_XML = 7,
  FEF_DOCX = 8,
  FEF_XLSX = 9,
  FEF_PPTX = 10,
  FEF_ALTO = 11,
  FEF_EPUB = 12,
  FEF_FB2 = 13,
  FEF_ODT = 14,
  FEF_XPS = 15,
};

/* ---- Interfaces -------------------------------------------------------- */

/** A reserved table position: takes nothing, fails with E_NOTIMPL. It has a
 *  body, so that an implementation of an interface (a test double of a
 *  strings collection, say) defines only the operations it serves; the
 *  engine's own objects add an error description. */
#define FRENGINE_RESERVED(n) virtual HRESULT Reserved##n() { return E_NOTIMPL; }

/** Positions 0 to 2 of every interface. */
struct IUnknown {
  /** Position 0: another interface of this object, or E_NOINTERFACE. */
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  /** Position 1: adds a reference; returns the new count. */
  virtual ULONG AddRef() = 0;
  /** Position 2: gives a reference back; the object goes at 0. */
  virtual ULONG Release() = 0;
};

struct IDocumentProcessingParams;
struct IPageProcessingParams;
struct IRecognizerParams;
struct ILanguageDatabase;
struct ITextLanguage;
struct IFRDocument;
struct IErrorInfo;
struct IStringsCollection;

/** Reserved image-opening options (pass null). */
struct IPrepareImageMode : IUnknown {};

/** The engine object: factory of parameters, language databases and documents. */
struct IEngine : IUnknown {
  // Positions 3 to 29: reserved.
  FRENGINE_RESERVED(3) FRENGINE_RESERVED(4) FRENGINE_RESERVED(5) FRENGINE_RESERVED(6) FRENGINE_RESERVED(7) FRENGINE_RESERVED(8)
  FRENGINE_RESERVED(9) FRENGINE_RESERVED(10) FRENGINE_RESERVED(11) FRENGINE_RESERVED(12) FRENGINE_RESERVED(13) FRENGINE_RESERVED(14)
  FRENGINE_RESERVED(15) FRENGINE_RESERVED(16) FRENGINE_RESERVED(17) FRENGINE_RESERVED(18) FRENGINE_RESERVED(19) FRENGINE_RESERVED(20)
  FRENGINE_RESERVED(21) FRENGINE_RESERVED(22) FRENGINE_RESERVED(23) FRENGINE_RESERVED(24) FRENGINE_RESERVED(25) FRENGINE_RESERVED(26)
  FRENGINE_RESERVED(27) FRENGINE_RESERVED(28) FRENGINE_RESERVED(29)
  /** Position 30: Creates a new set of document processing parameters. */
  virtual HRESULT CreateDocumentProcessingParams(IDocumentProcessingParams** result) = 0;
  // Positions 31 to 64: reserved.
  FRENGINE_RESERVED(31) FRENGINE_RESERVED(32) FRENGINE_RESERVED(33) FRENGINE_RESERVED(34) FRENGINE_RESERVED(35) FRENGINE_RESERVED(36)
  FRENGINE_RESERVED(37) FRENGINE_RESERVED(38) FRENGINE_RESERVED(39) FRENGINE_RESERVED(40) FRENGINE_RESERVED(41) FRENGINE_RESERVED(42)
  FRENGINE_RESERVED(43) FRENGINE_RESERVED(44) FRENGINE_RESERVED(45) FRENGINE_RESERVED(46) FRENGINE_RESERVED(47) FRENGINE_RESERVED(48)
  FRENGINE_RESERVED(49) FRENGINE_RESERVED(50) FRENGINE_RESERVED(51) FRENGINE_RESERVED(52) FRENGINE_RESERVED(53) FRENGINE_RESERVED(54)
  FRENGINE_RESERVED(55) FRENGINE_RESERVED(56) FRENGINE_RESERVED(57) FRENGINE_RESERVED(58) FRENGINE_RESERVED(59) FRENGINE_RESERVED(60)
  FRENGINE_RESERVED(61) FRENGINE_RESERVED(62) FRENGINE_RESERVED(63) FRENGINE_RESERVED(64)
  /** Position 65: Creates a new language database. */
  virtual HRESULT CreateLanguageDatabase(ILanguageDatabase** result) = 0;
  // Positions 66 to 67: reserved.
  FRENGINE_RESERVED(66) FRENGINE_RESERVED(67)
  /** Position 68: Opens the image file at \p imagePath as a new one-page document.
   * \p mode is reserved and must be null. */
  virtual HRESULT CreateFRDocumentFromImage(BSTR imagePath, IPrepareImageMode* mode, IFRDocument** result) = 0;
};

/** Parameters of a whole recognition run. */
struct IDocumentProcessingParams : IUnknown {
  // Positions 3 to 8: reserved.
  FRENGINE_RESERVED(3) FRENGINE_RESERVED(4) FRENGINE_RESERVED(5) FRENGINE_RESERVED(6) FRENGINE_RESERVED(7) FRENGINE_RESERVED(8)
  /** Position 9: The page processing parameters these parameters own (one more reference). */
  virtual HRESULT get_PageProcessingParams(IPageProcessingParams** result) = 0;
};

/** Parameters that apply to each page. */
struct IPageProcessingParams : IUnknown {
  // Positions 3 to 9: reserved.
  FRENGINE_RESERVED(3) FRENGINE_RESERVED(4) FRENGINE_RESERVED(5) FRENGINE_RESERVED(6) FRENGINE_RESERVED(7) FRENGINE_RESERVED(8)
  FRENGINE_RESERVED(9)
  /** Position 10: The recognizer parameters these parameters own (one more reference). */
  virtual HRESULT get_RecognizerParams(IRecognizerParams** result) = 0;
};

/** Makes recognition languages. */
struct ILanguageDatabase : IUnknown {
  // Positions 3 to 9: reserved.
  FRENGINE_RESERVED(3) FRENGINE_RESERVED(4) FRENGINE_RESERVED(5) FRENGINE_RESERVED(6) FRENGINE_RESERVED(7) FRENGINE_RESERVED(8)
  FRENGINE_RESERVED(9)
  /** Position 10: Makes a language from a comma-separated list of language names
   * ("English,German") or Tesseract codes ("eng,deu"). Fails naming the
   * first entry that is not known or whose language data is not installed. */
  virtual HRESULT CreateTextLanguageFromList(BSTR languageList, ITextLanguage** result) = 0;
};

/** A recognition language (one or more languages combined). */
struct ITextLanguage : IUnknown {
};

/** Recognizer settings. */
struct IRecognizerParams : IUnknown {
  // Positions 3 to 26: reserved.
  FRENGINE_RESERVED(3) FRENGINE_RESERVED(4) FRENGINE_RESERVED(5) FRENGINE_RESERVED(6) FRENGINE_RESERVED(7) FRENGINE_RESERVED(8)
  FRENGINE_RESERVED(9) FRENGINE_RESERVED(10) FRENGINE_RESERVED(11) FRENGINE_RESERVED(12) FRENGINE_RESERVED(13) FRENGINE_RESERVED(14)
  FRENGINE_RESERVED(15) FRENGINE_RESERVED(16) FRENGINE_RESERVED(17) FRENGINE_RESERVED(18) FRENGINE_RESERVED(19) FRENGINE_RESERVED(20)
  FRENGINE_RESERVED(21) FRENGINE_RESERVED(22) FRENGINE_RESERVED(23) FRENGINE_RESERVED(24) FRENGINE_RESERVED(25) FRENGINE_RESERVED(26)
  /** Position 27: Sets the recognition language. */
  virtual HRESULT put_TextLanguage(ITextLanguage* language) = 0;
  // Positions 28 to 60: reserved.
  FRENGINE_RESERVED(28) FRENGINE_RESERVED(29) FRENGINE_RESERVED(30) FRENGINE_RESERVED(31) FRENGINE_RESERVED(32) FRENGINE_RESERVED(33)
  FRENGINE_RESERVED(34) FRENGINE_RESERVED(35) FRENGINE_RESERVED(36) FRENGINE_RESERVED(37) FRENGINE_RESERVED(38) FRENGINE_RESERVED(39)
  FRENGINE_RESERVED(40) FRENGINE_RESERVED(41) FRENGINE_RESERVED(42) FRENGINE_RESERVED(43) FRENGINE_RESERVED(44) FRENGINE_RESERVED(45)
  FRENGINE_RESERVED(46) FRENGINE_RESERVED(47) FRENGINE_RESERVED(48) FRENGINE_RESERVED(49) FRENGINE_RESERVED(50) FRENGINE_RESERVED(51)
  FRENGINE_RESERVED(52) FRENGINE_RESERVED(53) FRENGINE_RESERVED(54) FRENGINE_RESERVED(55) FRENGINE_RESERVED(56) FRENGINE_RESERVED(57)
  FRENGINE_RESERVED(58) FRENGINE_RESERVED(59) FRENGINE_RESERVED(60)
  /** Position 61: "Camera image": the page is a photograph (uneven light, blur,
   * grain, slight rotation). Switches on straightening, smoothing of grainy
   * photographs, adaptive (Sauvola) binarisation and automatic page
   * segmentation. Off by default. */
  virtual HRESULT put_CameraImage(VARIANT_BOOL value) = 0;
};

/** A document holding the pages to recognise. */
struct IFRDocument : IUnknown {
  // Positions 3 to 7: reserved.
  FRENGINE_RESERVED(3) FRENGINE_RESERVED(4) FRENGINE_RESERVED(5) FRENGINE_RESERVED(6) FRENGINE_RESERVED(7)
  /** Position 8: Recognises every page with \p params (null: the default parameters;
   * English when no language was set). */
  virtual HRESULT Process(IDocumentProcessingParams* params) = 0;
  // Positions 9 to 17: reserved.
  FRENGINE_RESERVED(9) FRENGINE_RESERVED(10) FRENGINE_RESERVED(11) FRENGINE_RESERVED(12) FRENGINE_RESERVED(13) FRENGINE_RESERVED(14)
  FRENGINE_RESERVED(15) FRENGINE_RESERVED(16) FRENGINE_RESERVED(17)
  /** Position 18: Writes the recognised document to \p path in \p format.
   * \p params is reserved and must be null. */
  virtual HRESULT Export(BSTR path, FileExportFormatEnum format, IUnknown* params) = 0;
};

/** Describes the last failure of an engine call (GetFREngineErrorInfo). */
struct IErrorInfo : IUnknown {
  // Positions 3 to 4: reserved.
  FRENGINE_RESERVED(3) FRENGINE_RESERVED(4)
  /** Position 5: The failure's description, a new string the caller frees. */
  virtual HRESULT GetDescription(BSTR* description) = 0;
};

/** An ordered collection of strings. */
struct IStringsCollection : IUnknown {
  // Positions 3 to 13: reserved.
  FRENGINE_RESERVED(3) FRENGINE_RESERVED(4) FRENGINE_RESERVED(5) FRENGINE_RESERVED(6) FRENGINE_RESERVED(7) FRENGINE_RESERVED(8)
  FRENGINE_RESERVED(9) FRENGINE_RESERVED(10) FRENGINE_RESERVED(11) FRENGINE_RESERVED(12) FRENGINE_RESERVED(13)
  /** Position 14: Appends a copy of \p value. */
  virtual HRESULT Add(BSTR value) = 0;
};

/* Reserved positions of each interface, for implementers:
 * FRENGINE_IENGINE_RESERVED(X) expands X(n) for every reserved position n. */
#define FRENGINE_IENGINE_RESERVED(X) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13)  \
    X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29)  \
    X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45) X(46)  \
    X(47) X(48) X(49) X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(60) X(61) X(62)  \
    X(63) X(64) X(66) X(67)
#define FRENGINE_IDOCUMENTPROCESSINGPARAMS_RESERVED(X) X(3) X(4) X(5) X(6) X(7) X(8)
#define FRENGINE_IPAGEPROCESSINGPARAMS_RESERVED(X) X(3) X(4) X(5) X(6) X(7) X(8) X(9)
#define FRENGINE_ILANGUAGEDATABASE_RESERVED(X) X(3) X(4) X(5) X(6) X(7) X(8) X(9)
#define FRENGINE_ITEXTLANGUAGE_RESERVED(X)
#define FRENGINE_IRECOGNIZERPARAMS_RESERVED(X) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12)  \
    X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(28) X(29)  \
    X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45)  \
    X(46) X(47) X(48) X(49) X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(60)
#define FRENGINE_IFRDOCUMENT_RESERVED(X) X(3) X(4) X(5) X(6) X(7) X(9) X(10) X(11) X(12) X(13)  \
    X(14) X(15) X(16) X(17)
#define FRENGINE_IERRORINFO_RESERVED(X) X(3) X(4)
#define FRENGINE_ISTRINGSCOLLECTION_RESERVED(X) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)  \
    X(12) X(13)

/** For implementers of an interface (test doubles): a reserved position
 *  that answers E_NOTIMPL, e.g. FRENGINE_ISTRINGSCOLLECTION_RESERVED(
 *  FRENGINE_RESERVED_NOT_IMPLEMENTED) inside the class. */
#define FRENGINE_RESERVED_NOT_IMPLEMENTED(n) \
  HRESULT Reserved##n() override { return E_NOTIMPL; }

/* Identifiers for QueryInterface. */
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEngine = {0x5f0c1e01, 0x6b2a, 0x4d11, {0x9a, 0x10, 0x7e, 0x45, 0x43, 0x41, 0x4d, 0x01}};
inline constexpr IID IID_IDocumentProcessingParams = {0x5f0c1e02, 0x6b2a, 0x4d11, {0x9a, 0x10, 0x7e, 0x45, 0x43, 0x41, 0x4d, 0x02}};
inline constexpr IID IID_IPageProcessingParams = {0x5f0c1e03, 0x6b2a, 0x4d11, {0x9a, 0x10, 0x7e, 0x45, 0x43, 0x41, 0x4d, 0x03}};
inline constexpr IID IID_IRecognizerParams = {0x5f0c1e04, 0x6b2a, 0x4d11, {0x9a, 0x10, 0x7e, 0x45, 0x43, 0x41, 0x4d, 0x04}};
inline constexpr IID IID_ILanguageDatabase = {0x5f0c1e05, 0x6b2a, 0x4d11, {0x9a, 0x10, 0x7e, 0x45, 0x43, 0x41, 0x4d, 0x05}};
inline constexpr IID IID_ITextLanguage = {0x5f0c1e06, 0x6b2a, 0x4d11, {0x9a, 0x10, 0x7e, 0x45, 0x43, 0x41, 0x4d, 0x06}};
inline constexpr IID IID_IFRDocument = {0x5f0c1e07, 0x6b2a, 0x4d11, {0x9a, 0x10, 0x7e, 0x45, 0x43, 0x41, 0x4d, 0x07}};
inline constexpr IID IID_IErrorInfo = {0x5f0c1e08, 0x6b2a, 0x4d11, {0x9a, 0x10, 0x7e, 0x45, 0x43, 0x41, 0x4d, 0x08}};
inline constexpr IID IID_IStringsCollection = {0x5f0c1e09, 0x6b2a, 0x4d11, {0x9a, 0x10, 0x7e, 0x45, 0x43, 0x41, 0x4d, 0x09}};

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

/* ---- Entry points (symbol version VERSION_1.0) ------------------------- */

extern "C" {

/**
 * Starts the engine and hands out the engine object.
 *
 * \param projectId, licensePath, licensePassword  licence values of an
 *        installed commercial engine; this engine needs none and ignores them
 * \param dataFolder, tempFolder  empty strings (reserved)
 * \param sharedCpuMode  VARIANT_FALSE (reserved)
 * \param engine  receives the engine object (one reference)
 *
 * Fails when the engine is already running. Test-only: with the environment
 * variable FRENGINE_TEST_FAIL=InitializeEngine this call fails with an error
 * description and hands out nothing.
 */
FRENGINE_API HRESULT InitializeEngine(BSTR projectId, BSTR licensePath, BSTR licensePassword,
                                      BSTR dataFolder, BSTR tempFolder, VARIANT_BOOL sharedCpuMode,
                                      IEngine** engine);

/**
 * Stops the engine. Fails when engine objects are still alive (they are
 * leaks of the caller); strings may outlive the engine. Test-only: with FRENGINE_TEST_FAIL=
 * DeinitializeEngine the engine stops but the call reports a failure.
 * Returns S_FALSE when the engine was not running.
 */
FRENGINE_API HRESULT DeinitializeEngine(void);

/**
 * Hands out the description of this thread's last failure and forgets it.
 * \param reserved  0
 * Returns S_OK with the object, or S_FALSE and null when there is none.
 */
FRENGINE_API HRESULT GetFREngineErrorInfo(unsigned long reserved, IErrorInfo** errorInfo);

/** A new string holding a copy of \p text (null gives an empty string). */
FRENGINE_API BSTR FREngineAllocString(const wchar_t* text);

/** A new string with room for \p length characters and a terminator; the
 *  first \p length characters of \p text are copied when it is not null,
 *  otherwise the string starts empty (all zero). */
FRENGINE_API BSTR FREngineAllocStringLen(const wchar_t* text, unsigned int length);

/** Frees a string made by the two functions above; null is ignored. */
FRENGINE_API void FREngineFreeString(wchar_t* string);

}  // extern "C"

#endif  // FRENGINE_H
