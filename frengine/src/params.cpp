/*
 * Builds the chain of parameter objects and hands out its inner links. Each parent creates its
 * child once and returns that same child on every call, so a setting made through it is seen by
 * the parent. Setting a language also starts loading a recogniser in the background.
 */
#include "params.h"

#include "document.h"
#include "languages.h"

namespace frengine {

HRESULT RecognizerParams::put_TextLanguage(ITextLanguage* language) {
  if (language == nullptr) return Fail(E_INVALIDARG, "put_TextLanguage: the language is null");
  const auto* ours = dynamic_cast<const TextLanguage*>(language);
  if (ours == nullptr) return Fail(E_INVALIDARG, "put_TextLanguage: the language was not made by this engine");
  languages_ = ours->Codes();
  // The recognition that follows needs these languages loaded: they load
  // while its image is opened and decoded.
  early_.Begin(languages_, [codes = languages_](std::unique_ptr<tesseract::TessBaseAPI>& api) {
    // Runs on another thread, so it uses its own copy of the codes, which a later call cannot
    // change.
    return StartTesseract(codes, api);
  });
  return S_OK;
}

HRESULT RecognizerParams::put_CameraImage(VARIANT_BOOL value) {
  camera_ = value != VARIANT_FALSE;
  return S_OK;
}

PageProcessingParams::PageProcessingParams() : recognizer_(new RecognizerParams) {}

HRESULT PageProcessingParams::get_RecognizerParams(IRecognizerParams** result) {
  if (const HRESULT hr = PrepareOut(result, "get_RecognizerParams"); FAILED(hr)) return hr;
  // Share adds the caller's reference and HandOut passes it on unreleased; the parent keeps its
  // own.
  return Ref<IRecognizerParams>::Share(recognizer_.get()).HandOut(result);
}

DocumentProcessingParams::DocumentProcessingParams() : page_(new PageProcessingParams) {}

HRESULT DocumentProcessingParams::get_PageProcessingParams(IPageProcessingParams** result) {
  if (const HRESULT hr = PrepareOut(result, "get_PageProcessingParams"); FAILED(hr)) return hr;
  return Ref<IPageProcessingParams>::Share(page_.get()).HandOut(result);
}

}  // namespace frengine
