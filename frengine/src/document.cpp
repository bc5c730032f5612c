#include "document.h"

#include "decoding.h"
#include "files.h"
#include "imaging.h"
#include "exporters.h"
#include "languages.h"
#include "layout/extract.h"
#include "params.h"
#include "text.h"

#include <omp.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace frengine {
namespace {

// Tesseract's range of believable resolutions.
constexpr int kMinResolution = 70;
constexpr int kMaxResolution = 2400;
constexpr double kA4HeightInches = 297.0 / 25.4;

// Sauvola's binarisation as Tesseract sets it up: a window a third of an
// inch wide and k = 0.34.
constexpr double kSauvolaK = 0.34;
int SauvolaHalfWindow(int resolution) { return std::max(3, resolution * 33 / 100 / 2); }

// Noise (standard deviation in grey levels) above which a photograph is
// smoothed before recognition; clean scans and ordinary photographs measure
// 0 to 2.
constexpr double kNoisy = 5.0;

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

/** Runs OpenMP regions on the calling thread alone while it lives. */
class SingleThreaded {
 public:
  SingleThreaded() : saved_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
  ~SingleThreaded() { omp_set_max_active_levels(saved_); }
  SingleThreaded(const SingleThreaded&) = delete;
  SingleThreaded& operator=(const SingleThreaded&) = delete;

 private:
  int saved_;
};

std::string JoinCodes(const std::vector<std::string>& codes) {
  std::string joined;
  for (const auto& code : codes) joined += (joined.empty() ? "" : "+") + code;
  return joined;
}

/** Fails naming the languages that were asked for but did not load. */
HRESULT CheckLoaded(tesseract::TessBaseAPI& api, const std::vector<std::string>& asked) {
  std::vector<std::string> loaded;
  api.GetLoadedLanguagesAsVector(&loaded);
  std::string missing;
  for (const auto& code : asked)
    if (std::find(loaded.begin(), loaded.end(), code) == loaded.end()) missing += (missing.empty() ? "" : ", ") + code;
  if (missing.empty() && !loaded.empty()) return S_OK;
  return Fail(E_FAIL, "Cannot load the language data of " + (missing.empty() ? JoinCodes(asked) : missing) +
                          " from " + TessdataDir());
}

/** \p image as 8-bit grey without a colour map; shared, not copied, when it is one. */
Pix* Grey(Pix* image) {
  if (pixGetDepth(image) == 8 && pixGetColormap(image) == nullptr) return pixClone(image);
  return pixConvertTo8(image, 0);
}

bool IsNoisy(Pix* image) {
  PixPtr grey(Grey(image));
  return grey && NoiseLevel(grey.get()) > kNoisy;
}

/** The grey page with a 3 x 3 median filter applied. */
Pix* Smoothed(Pix* image) {
  PixPtr grey(Grey(image));
  Pix* smoothed = grey ? pixMedianFilter(grey.get(), 3, 3) : nullptr;
  if (smoothed != nullptr) pixCopyResolution(smoothed, image);
  return smoothed;
}

/** How much text a reading found that Tesseract is sure of: the characters
 *  of its words with a confidence of 60 or more. */
long ConfidentText(tesseract::TessBaseAPI& api) {
  long characters = 0;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it || it->Empty(tesseract::RIL_WORD)) return 0;
  do {
    if (it->Confidence(tesseract::RIL_WORD) < 60) continue;
    std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
    if (word) characters += static_cast<long>(std::strlen(word.get()));
  } while (it->Next(tesseract::RIL_WORD));
  return characters;
}

/** A Tesseract instance with \p languages loaded, all of them. */
HRESULT StartTesseract(const std::vector<std::string>& languages, std::unique_ptr<tesseract::TessBaseAPI>& api) {
  // Tesseract's diagnostics would otherwise go to the caller's standard
  // error, those about damaged language data among them.
  QuietStandardError quiet;
  api = std::make_unique<tesseract::TessBaseAPI>();
  const std::vector<std::string> names{"debug_file"};
  const std::vector<std::string> values{"/dev/null"};
  const std::string dataDir = TessdataDir();
  if (api->Init(dataDir.c_str(), JoinCodes(languages).c_str(), tesseract::OEM_DEFAULT, nullptr, 0, &names, &values,
                false) != 0)
    return Fail(E_FAIL, "Cannot load the language data of " + JoinCodes(languages) + " from " + dataDir);
  return CheckLoaded(*api, languages);
}

}  // namespace

int SourceResolution(Pix* image) {
  const int own = pixGetYRes(image);
  if (own >= kMinResolution && own <= kMaxResolution) return own;
  const int longer = std::max(pixGetWidth(image), pixGetHeight(image));
  const int guess = static_cast<int>(std::lround(longer / kA4HeightInches));
  return std::clamp(guess, kMinResolution, kMaxResolution);
}

HRESULT OpenImageDocument(BSTR path, IFRDocument** result) {
  if (const HRESULT hr = PrepareOut(result, "CreateFRDocumentFromImage"); FAILED(hr)) return hr;
  const std::wstring widePath = path != nullptr ? path : L"";
  std::string file;
  PixPtr image;
  if (const HRESULT hr = LoadImageFile(widePath, file, image); FAILED(hr)) return hr;
  *result = new Document(widePath, file, std::move(image));
  return S_OK;
}

HRESULT Document::Process(IDocumentProcessingParams* params) {
  RecognitionSettings settings;
  if (params != nullptr) {
    const auto* ours = dynamic_cast<const DocumentProcessingParams*>(params);
    if (ours == nullptr) return Fail(E_INVALIDARG, "Process: the parameters were not made by this engine");
    const RecognizerParams& recognizer = ours->Page().Recognizer();
    settings.camera = recognizer.CameraImage();
    if (!recognizer.Languages().empty()) settings.languages = recognizer.Languages();
  }
  api_.reset();
  layout_ = layout::Document{};
  std::unique_ptr<tesseract::TessBaseAPI> api;
  if (const HRESULT hr = Recognise(settings, false, api); FAILED(hr)) return hr;
  // A grainy photograph may have its grain taken for text, or may lose its
  // strokes to smoothing: a noisy one is read both ways, and the reading
  // with more confident text is kept.
  if (settings.camera && IsNoisy(image_.get())) {
    std::unique_ptr<tesseract::TessBaseAPI> smoothed;
    if (const HRESULT hr = Recognise(settings, true, smoothed); FAILED(hr)) return hr;
    if (ConfidentText(*smoothed) > ConfidentText(*api)) api = std::move(smoothed);
  }
  layout_.languages = settings.languages;
  layout_.pages = {layout::ExtractPage(*api)};
  api_ = std::move(api);
  return S_OK;
}

HRESULT Document::Recognise(const RecognitionSettings& settings, bool smooth,
                            std::unique_ptr<tesseract::TessBaseAPI>& api) {
  if (const HRESULT hr = StartTesseract(settings.languages, api); FAILED(hr)) return hr;
  if (const HRESULT hr = SetPage(*api, settings.camera, smooth); FAILED(hr)) return hr;
  int status;
  {
    SingleThreaded oneThread;
    status = api->Recognize(nullptr);
  }
  if (status != 0) return Fail(E_FAIL, L"Recognition of " + Quoted(imagePath_) + L" failed");
  return S_OK;
}

HRESULT Document::SetPage(tesseract::TessBaseAPI& api, bool camera, bool smooth) {
  const int resolution = SourceResolution(image_.get());
  pixSetResolution(image_.get(), resolution, resolution);
  if (!camera) {
    api.SetInputName(imageFile_.c_str());
    api.SetImage(image_.get());
    api.SetSourceResolution(resolution);
    return S_OK;
  }
  PixPtr source(smooth ? Smoothed(image_.get()) : pixClone(image_.get()));
  // A photographed page is seldom square to the camera; straightening it
  // keeps the layout analysis from merging tilted lines into one region.
  // Layout analysis then works on the adaptive binarisation, while the words
  // are read from the straightened page itself, as Tesseract always does.
  PixPtr page(source ? pixDeskew(source.get(), 0) : nullptr);
  PixPtr grey(page ? Grey(page.get()) : nullptr);
  PixPtr binary(grey ? SauvolaBinarize(grey.get(), SauvolaHalfWindow(resolution), kSauvolaK) : nullptr);
  if (!binary) return Fail(E_OUTOFMEMORY, L"Cannot prepare the image " + Quoted(imagePath_));
  pixSetResolution(binary.get(), resolution, resolution);
  // The PDF writer copies a JPEG file as it is, unless the page was changed.
  const bool changed = pixGetData(page.get()) != pixGetData(image_.get());
  api.SetInputName(changed ? nullptr : imageFile_.c_str());
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(binary.get());
  api.SetInputImage(pixClone(page.get()));  // Tesseract takes this reference over
  api.SetSourceResolution(resolution);
  return S_OK;
}

HRESULT Document::Export(BSTR path, FileExportFormatEnum format, IUnknown* /*params*/) {
  if (!ExportFormatSupported(static_cast<int>(format)))
    return Fail(E_INVALIDARG, "Export format " + std::to_string(static_cast<int>(format)) + " is not supported");
  if (!api_) return Fail(E_UNEXPECTED, "Export: the document has not been recognised");
  const std::wstring target = path != nullptr ? path : L"";
  return ExportRecognised(*api_, layout_, target, static_cast<int>(format), imagePath_);
}

}  // namespace frengine
