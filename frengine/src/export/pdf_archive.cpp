#include "export/pdf_archive.h"

#include <hpdf_pdfa.h>

#include <cstdlib>
#include <strings.h>

namespace frengine::exporting {

bool ArchivalPdfRequested() {
  const char* value = std::getenv("FRENGINE_PDFA");
  return value != nullptr && ::strcasecmp(value, "2b") == 0;
}

bool MakeArchival(HPDF_Doc pdf) {
  // libharu writes the XMP metadata, the identification and the ID for
  // PDF/A-1b; the rules it keeps hold for PDF/A-2b as well.
  if (HPDF_PDFA_SetPDFAConformance(pdf, HPDF_PDFA_1B) != HPDF_OK) return false;
  HPDF_OutputIntent intent = HPDF_LoadIccProfileFromFile(pdf, FRENGINE_SRGB_PROFILE, 3);
  if (intent == nullptr) return false;
  return HPDF_PDFA_AppendOutputIntents(pdf, "sRGB IEC61966-2.1", intent) == HPDF_OK;
}

bool MarkPart2(std::string& pdf) {
  // The same length, so no offset of the file changes.
  for (const char* form : {"<pdfaid:part>1</pdfaid:part>", "pdfaid:part='1'", "pdfaid:part=\"1\""}) {
    const std::string from = form;
    const auto at = pdf.find(from);
    if (at == std::string::npos) continue;
    pdf[at + from.find('1')] = '2';
    return true;
  }
  return false;
}

}  // namespace frengine::exporting
