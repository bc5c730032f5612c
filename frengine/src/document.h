// A document: one page image, recognised by Tesseract.
#pragma once

#include "layout/page_layout.h"
#include "object.h"
#include "pix.h"
#include "trace.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <memory>
#include <string>
#include <vector>

namespace frengine {

struct RecognitionSettings {
  bool camera = false;
  std::vector<std::string> languages{"eng"};
};

/** Sends Tesseract's diagnostics (a setting of the whole process) nowhere; once per process. */
void SilenceTesseract();

/** A Tesseract instance with \p languages loaded, all of them. */
HRESULT StartTesseract(const std::vector<std::string>& languages, std::unique_ptr<tesseract::TessBaseAPI>& api);

class Document final : public Object<IFRDocument> {
 public:
  Document(std::wstring imagePath, std::string imageFile, std::string imageDigest, PixPtr image,
           std::shared_ptr<Trace> trace = nullptr)
      : imagePath_(std::move(imagePath)),
        imageFile_(std::move(imageFile)),
        imageDigest_(std::move(imageDigest)),
        image_(std::move(image)),
        trace_(std::move(trace)) {}

  FRENGINE_IFRDOCUMENT_RESERVED(FRENGINE_RESERVED_IMPL)
  HRESULT Process(IDocumentProcessingParams* params) override;
  HRESULT Export(BSTR path, FileExportFormatEnum format, IUnknown* params) override;

 private:
  std::wstring imagePath_;  // as the caller gave it, for descriptions
  std::string imageFile_;   // its file name bytes
  std::string imageDigest_; // of the file's content, for the cache of recognised layouts
  PixPtr image_;
  std::shared_ptr<Trace> trace_;  // the steps of its recognition, when they are traced
  bool recognised_ = false;
  layout::Document layout_;  // what was recognised, once it was
  bool camera_ = false;      // read as a photograph
  bool smoothed_ = false;    // the smoothed reading of a noisy photograph was kept
  float turn_ = 0;           // the degrees the page was turned by to straighten it
  bool cleaned_ = false;     // the page was cut out of the photograph and squared (CleanedPhoto)
  PixPtr cleanedImage_;      // that page, before it was read; made when needed
  PixPtr page_;              // the page image the layout's boxes are in; made when a writer needs it

  /** page_, made from the image when it is not there yet; null when it cannot be. */
  Pix* Page();
  /** The image the page was read from: the photograph, or the page cut out
   *  of it when cleaned_; null when it cannot be made. */
  Pix* ReadImage();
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
