// Processing parameters: a document's parameters own its page parameters,
// which own the recognizer parameters.
#pragma once

#include "object.h"
#include "recognition/early_start.h"

#include <string>
#include <vector>

namespace frengine {

class RecognizerParams final : public Object<IRecognizerParams> {
 public:
  FRENGINE_IRECOGNIZERPARAMS_RESERVED(FRENGINE_RESERVED_IMPL)
  HRESULT put_TextLanguage(ITextLanguage* language) override;
  HRESULT put_CameraImage(VARIANT_BOOL value) override;

  /** Tesseract codes of the language set; empty until one is set. */
  const std::vector<std::string>& Languages() const { return languages_; }
  bool CameraImage() const { return camera_; }

  /** The recogniser started for \p languages when they were set (see
   *  EarlyRecogniser::Take): the first recognition with these parameters
   *  finds its language data loaded, or loading. */
  std::unique_ptr<tesseract::TessBaseAPI> TakeEarlyRecogniser(const std::vector<std::string>& languages) const {
    return early_.Take(languages);
  }

 private:
  std::vector<std::string> languages_;
  bool camera_ = false;
  mutable recognition::EarlyRecogniser early_;
};

class PageProcessingParams final : public Object<IPageProcessingParams> {
 public:
  PageProcessingParams();
  FRENGINE_IPAGEPROCESSINGPARAMS_RESERVED(FRENGINE_RESERVED_IMPL)
  HRESULT get_RecognizerParams(IRecognizerParams** result) override;

  const RecognizerParams& Recognizer() const { return *recognizer_.get(); }

 private:
  Ref<RecognizerParams> recognizer_;
};

class DocumentProcessingParams final : public Object<IDocumentProcessingParams> {
 public:
  DocumentProcessingParams();
  FRENGINE_IDOCUMENTPROCESSINGPARAMS_RESERVED(FRENGINE_RESERVED_IMPL)
  HRESULT get_PageProcessingParams(IPageProcessingParams** result) override;

  const PageProcessingParams& Page() const { return *page_.get(); }

 private:
  Ref<PageProcessingParams> page_;
};

}  // namespace frengine
