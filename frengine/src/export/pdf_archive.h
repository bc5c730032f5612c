// PDF/A-2b, the archival form of the searchable PDF, when the engine setting
// FRENGINE_PDFA asks for it.
#pragma once

#include <hpdf.h>

#include <string>

namespace frengine::exporting {

/** True when the environment variable FRENGINE_PDFA is "2b" (in any case). */
bool ArchivalPdfRequested();

/**
 * Makes \p pdf archival before its pages are added: the XMP metadata with
 * the PDF/A identification, a document ID, and an output intent with the
 * sRGB profile of FRENGINE_SRGB_PROFILE. False when the profile cannot be
 * loaded.
 */
bool MakeArchival(HPDF_Doc pdf);

/** Marks the saved \p pdf as PDF/A-2b (libharu writes part 1); false when
 *  its metadata is not laid out as expected. */
bool MarkPart2(std::string& pdf);

}  // namespace frengine::exporting
