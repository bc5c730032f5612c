// The whole document: one searchable PDF of every page in order (joined with
// qpdf), one text file, or a ZIP of every page's result in one of the OCR
// engine's export formats.
#pragma once

#include "document.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace station {

/// A document that cannot be exported yet; what() says why, for the page.
struct NotReady : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The page PDFs in `files` joined into one PDF at `out`.
void join_pdfs(const std::vector<std::filesystem::path>& files, const std::filesystem::path& out);

/// The document's PDF at `out`; throws NotReady while a page is not recognised.
void document_pdf(const Document& doc, const std::filesystem::path& out);

/// Every page's text in order, pages separated by a form feed.
std::string document_text(const Document& doc);

/// A ZIP at `out` of every page's result in `format` (an ocrtool format
/// number, 0 to 15), made with `ocrtool` in `languages`.
void document_zip(const Document& doc, int format, const std::string& ocrtool, const std::string& languages,
                  const std::filesystem::path& out);

/// The file name extension of ocrtool's export format `format` ("" when unknown).
std::string format_extension(int format);

}  // namespace station
