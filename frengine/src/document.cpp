#include "document.h"

#include "cache/layout_cache.h"
#include "cleaning.h"
#include "decoding.h"
#include "files.h"
#include "imaging.h"
#include "exporters.h"
#include "languages.h"
#include "layout/extract.h"
#include "params.h"
#include "resolution.h"
#include "recognition/pool.h"
#include "recognition/reading.h"
#include "text.h"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace frengine {
namespace {

// The pixels of page that keep one recogniser busy enough to be worth its start.
constexpr long kPixelsPerRecogniser = 500000;

// Recognisers that may start while a photograph's page is being cut out:
// as many as the pool starts at once.
constexpr int kStartingMeanwhile = 2;

// Tesseract's range of believable resolutions.
constexpr int kMinResolution = 70;
constexpr int kMaxResolution = 2400;
constexpr double kA4HeightInches = 297.0 / 25.4;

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


}  // namespace

/** A Tesseract instance with \p languages loaded, all of them. */
void SilenceTesseract() {
  // Tesseract's diagnostics would otherwise go to the caller's standard
  // error. The setting belongs to the whole process: it is made once, before
  // any recogniser starts, never by recognisers starting side by side.
  static std::once_flag once;
  std::call_once(once, [] {
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
  });
}

HRESULT StartTesseract(const std::vector<std::string>& languages, std::unique_ptr<tesseract::TessBaseAPI>& api) {
  SilenceTesseract();
  // Tesseract's reports of damaged language data would otherwise go to the
  // caller's standard error.
  QuietStandardError quiet;
  api = std::make_unique<tesseract::TessBaseAPI>();
  const std::string dataDir = TessdataDir();
  if (api->Init(dataDir.c_str(), JoinCodes(languages).c_str(), tesseract::OEM_DEFAULT) != 0)
    return Fail(E_FAIL, "Cannot load the language data of " + JoinCodes(languages) + " from " + dataDir);
  return CheckLoaded(*api, languages);
}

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
  std::vector<unsigned char> bytes;
  // The trace of a recognition starts when its image is opened.
  std::shared_ptr<Trace> trace = Trace::FromSetting();
  TraceStep reading(trace.get(), "read and decode the image file");
  if (const HRESULT hr = LoadImageFile(widePath, file, image, &bytes); FAILED(hr)) return hr;
  reading.End();
  // A camera's or a program's default says nothing of the page's size.
  // (pixSetResolution leaves a resolution of 0 alone.)
  if (!ResolutionBelievable(bytes.data(), bytes.size(), image.get())) {
    pixSetXRes(image.get(), 0);
    pixSetYRes(image.get(), 0);
  }
  TraceStep checksum(trace.get(), "checksum of the file (SHA-256)");
  std::string digest = cache::ImageDigest(bytes);
  checksum.End();
  *result = new Document(widePath, file, std::move(digest), std::move(image), std::move(trace));
  return S_OK;
}

HRESULT Document::Process(IDocumentProcessingParams* params) {
  RecognitionSettings settings;
  const RecognizerParams* recognizerParams = nullptr;
  if (params != nullptr) {
    const auto* ours = dynamic_cast<const DocumentProcessingParams*>(params);
    if (ours == nullptr) return Fail(E_INVALIDARG, "Process: the parameters were not made by this engine");
    const RecognizerParams& recognizer = ours->Page().Recognizer();
    recognizerParams = &recognizer;
    settings.camera = recognizer.CameraImage();
    if (!recognizer.Languages().empty()) settings.languages = recognizer.Languages();
  }
  recognised_ = false;
  layout_ = layout::Document{};
  page_.reset();
  cleanedImage_.reset();
  cleaned_ = false;
  const bool ownResolution = pixGetYRes(image_.get()) >= kMinResolution && pixGetYRes(image_.get()) <= kMaxResolution;
  const int resolution = SourceResolution(image_.get());
  pixSetResolution(image_.get(), resolution, resolution);
  camera_ = settings.camera;

  // The same image read the same way before: its layout is kept. An engine
  // reading the same image right now is waited for.
  Trace* const trace = trace_.get();
  TraceStep lookUp(trace, "look up a kept layout");
  const cache::LayoutCache cache = cache::LayoutCache::ForUser();
  const std::string key = cache::RecognitionKey({imageDigest_, settings.languages, settings.camera});
  const cache::LayoutCache::KeyLock lock = cache.Lock(key);
  if (std::optional<cache::Record> kept = cache.Find(key);
      kept && kept->layout.languages == settings.languages && kept->layout.pages.size() == 1 &&
      (kept->cleaned || (kept->layout.pages[0].width == pixGetWidth(image_.get()) &&
                         kept->layout.pages[0].height == pixGetHeight(image_.get()))) &&
      kept->layout.pages[0].yResolution == resolution) {
    // The page itself is made again only for a writer that shows it.
    layout_ = std::move(kept->layout);
    smoothed_ = kept->smoothed;
    turn_ = kept->turn;
    cleaned_ = kept->cleaned;
    recognised_ = true;
    lookUp.End();
    if (trace != nullptr) trace->Write();
    return S_OK;
  }
  lookUp.End();

  // One recogniser per core this engine may use and no other engine of the
  // user is using. A small picture has too little text to keep many
  // recognisers busy: one per half a million pixels at most. The pool starts
  // before the page is cut out of a photograph, so that its recognisers load
  // their languages meanwhile and its threads help with the cutting; once
  // the page's own size is known, the pool is held to what that page needs.
  SilenceTesseract();
  const auto recognisersFor = [](Pix* picture) {
    const long pixels = static_cast<long>(pixGetWidth(picture)) * pixGetHeight(picture);
    return static_cast<int>(std::clamp<long>(pixels / kPixelsPerRecogniser, 1, recognition::RecogniserLimit()));
  };
  const int limit = recognisersFor(image_.get());
  recognition::CoreClaims claims(limit > 1 ? limit : 0);
  const int size = claims.Usable() ? std::clamp(claims.Count(), 1, limit) : limit;
  // The first recogniser is the one the parameters started when their
  // languages were set, when there is one.
  recognition::RecogniserPool pool(size, [&settings, trace, recognizerParams](std::unique_ptr<tesseract::TessBaseAPI>& api) {
    if (recognizerParams != nullptr) {
      const Trace::Clock::time_point asked = Trace::Clock::now();
      if (auto early = recognizerParams->TakeEarlyRecogniser(settings.languages)) {
        if (trace != nullptr)
          trace->Add("start a recogniser (" + JoinCodes(settings.languages) + " loaded ahead, while the image was read)",
                     asked, Trace::Clock::now());
        api = std::move(early);
        return S_OK;
      }
    }
    const TraceStep step(trace, "start a recogniser (load " + JoinCodes(settings.languages) + ")");
    return StartTesseract(settings.languages, api);
  });

  // A photographed page on a desk is cut out and squared first, so that its
  // layout and reading order come from a flat page. Meanwhile no more
  // recognisers start than start at once: the page cut out may need fewer
  // than the photograph.
  if (settings.camera) {
    pool.Limit(kStartingMeanwhile);
    const TraceStep step(trace, "page cleaning (find, cut out, square, even)");
    // A failure on one of the pool's threads is thrown again here, where
    // the cleaning catches it.
    const Parallel parallel = [&pool](std::size_t count, const std::function<void(std::size_t)>& job) {
      std::mutex failed;
      std::exception_ptr failure;
      pool.Run(count, [&](std::size_t i) {
        try {
          job(i);
        } catch (...) {
          const std::lock_guard lock(failed);
          if (!failure) failure = std::current_exception();
        }
      });
      if (failure) std::rethrow_exception(failure);
    };
    cleanedImage_ = CleanedPhoto(image_.get(), parallel, trace);
    cleaned_ = cleanedImage_ != nullptr;
  }
  Pix* source = cleaned_ ? cleanedImage_.get() : image_.get();
  const int readResolution = cleaned_ && !ownResolution ? SourceResolution(source) : resolution;
  pixSetResolution(source, readResolution, readResolution);
  const recognition::ReadingOptions options{readResolution, settings.camera, imagePath_, trace};
  const int needed = cleaned_ ? std::min(size, recognisersFor(source)) : size;
  pool.Limit(needed);
  claims.KeepAtMost(needed);
  recognition::PageReading reading;
  if (const HRESULT hr = recognition::ReadPage(source, options, pool, reading); FAILED(hr)) return hr;
  layout_.languages = settings.languages;
  layout_.pages = {std::move(reading.page)};
  {
    const TraceStep step(trace, "keep the layout");
    cache.Store(key, cache::Record{layout_, reading.smoothed, reading.turn, cleaned_});
  }
  smoothed_ = reading.smoothed;
  turn_ = reading.turn;
  page_ = std::move(reading.image);
  recognised_ = true;
  if (trace != nullptr) trace->Write();
  return S_OK;
}

Pix* Document::ReadImage() {
  if (!cleaned_) return image_.get();
  if (!cleanedImage_) {
    cleanedImage_ = CleanedPhoto(image_.get());
    if (!cleanedImage_) return nullptr;
    const int resolution = layout_.pages.empty() ? pixGetYRes(image_.get()) : layout_.pages[0].yResolution;
    pixSetResolution(cleanedImage_.get(), resolution, resolution);
  }
  return cleanedImage_.get();
}

Pix* Document::Page() {
  if (!page_) {
    Pix* source = ReadImage();
    if (source == nullptr) return nullptr;
    const int resolution = pixGetYRes(source);
    page_ = recognition::ReadPageImage(source, {resolution, camera_, imagePath_}, smoothed_, turn_);
  }
  return page_.get();
}

HRESULT Document::Export(BSTR path, FileExportFormatEnum format, IUnknown* /*params*/) {
  if (!ExportFormatSupported(static_cast<int>(format)))
    return Fail(E_INVALIDARG, "Export format " + std::to_string(static_cast<int>(format)) + " is not supported");
  if (!recognised_) return Fail(E_UNEXPECTED, "Export: the document has not been recognised");
  const std::wstring target = path != nullptr ? path : L"";
  TraceStep step(trace_.get(), "export format " + std::to_string(static_cast<int>(format)));
  // The text needs no picture, and the PDF shows the image as its file has
  // it, turned as the page was; the other writers show the page itself.
  Pix* page = nullptr;
  if (format != FEF_TextVersion10Defaults && format != FEF_TextUnicodeDefaults && format != FEF_PDF) {
    page = Page();
    if (page == nullptr)
      return Fail(E_OUTOFMEMORY, L"Cannot prepare the image \"" + imagePath_ +
                                     L"\": not enough memory to make the page's picture for this format");
  }
  // A page cut out of the photograph is shown as it was read, not the photograph.
  Pix* picture = ReadImage();
  if (picture == nullptr)
    return recognition::CannotPrepare(imagePath_, "cutting the page out of the " +
                                                      recognition::SizeOf(pixGetWidth(image_.get()),
                                                                          pixGetHeight(image_.get())) +
                                                      " photo again returned nothing: " +
                                                      recognition::NoMemoryFor(pixGetWidth(image_.get()),
                                                                               pixGetHeight(image_.get()), 32));
  const ExportSource source{layout_, page,     picture, cleaned_ ? std::string() : imageFile_,
                            turn_,   imagePath_, cleaned_, imageFile_};
  const HRESULT hr = ExportRecognised(source, target, static_cast<int>(format));
  step.End();
  if (trace_) trace_->Write();
  return hr;
}

}  // namespace frengine
