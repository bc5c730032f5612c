// A document: one page image, recognised by Tesseract.
#pragma once

#include "layout/page_layout.h"
#include "object.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <memory>
#include <string>
#include <vector>

namespace frengine {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

struct RecognitionSettings {
  bool camera = false;
  std::vector<std::string> languages{"eng"};
};

class Document final : public Object<IFRDocument> {
 public:
  Document(std::wstring imagePath, std::string imageFile, PixPtr image)
      : imagePath_(std::move(imagePath)), imageFile_(std::move(imageFile)), image_(std::move(image)) {}

  FRENGINE_IFRDOCUMENT_RESERVED(FRENGINE_RESERVED_IMPL)
  HRESULT Process(IDocumentProcessingParams* params) override;
  HRESULT Export(BSTR path, FileExportFormatEnum format, IUnknown* params) override;

 private:
  /** One reading of the page into a new \p api; \p smooth filters it first. */
  HRESULT Recognise(const RecognitionSettings& settings, bool smooth, std::unique_ptr<tesseract::TessBaseAPI>& api);
  /** Hands the page to \p api, prepared for a photograph when \p camera. */
  HRESULT SetPage(tesseract::TessBaseAPI& api, bool camera, bool smooth);

  std::wstring imagePath_;  // as the caller gave it, for descriptions
  std::string imageFile_;   // its file name bytes
  PixPtr image_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;  // set once recognised
  layout::Document layout_;                      // what was recognised, once it was
};

/** Reads the image file at \p path into a new document. */
HRESULT OpenImageDocument(BSTR path, IFRDocument** result);

/**
 * The resolution to recognise \p image at: its own when credible, else the
 * one that makes its longer side an A4 page's height (a document camera
 * photographs whole pages).
 */
int SourceResolution(Pix* image);

}  // namespace frengine
