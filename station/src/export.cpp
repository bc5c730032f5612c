/*
 * Builds the exports of a whole document out of the results kept for each page. The PDF, text and
 * ZIP paths all take their page list from ready_pages, which throws NotReady before any output is
 * started. The PDF and the ZIP grow in a hidden ".part" file beside the target and are renamed
 * over it as the last step, so `out` changes only once the new file is complete.
 */
#include "export.h"

#include "files.h"
#include "recognizer.h"

// The current API only, without the old PointerHolder type.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace station {

namespace fs = std::filesystem;

// The position in the table is the format number: 4 gives "pdf", 5 and 6 both give "txt", and 16
// or -1 gives "". document_zip relies on the empty string to refuse an unknown format.
std::string format_extension(int format) {
    static const char* const ext[] = {"rtf",  "htm", "html", "xls",  "pdf", "txt", "txt", "xml",
                                      "docx", "xlsx", "pptx", "alto.xml", "epub", "fb2", "odt", "xps"};
    return format >= 0 && format < 16 ? ext[format] : "";
}

void join_pdfs(const std::vector<fs::path>& files, const fs::path& out) {
    QPDF joined;
    joined.emptyPDF();
    QPDFPageDocumentHelper target(joined);
    std::vector<std::unique_ptr<QPDF>> sources;  // kept until the file is written
    for (const auto& f : files) {
        auto src = std::make_unique<QPDF>();
        src->processFile(f.c_str());
        // `false` adds the page at the end, so the pages follow the order of `files`.
        for (auto& page : QPDFPageDocumentHelper(*src).getAllPages()) target.addPage(page, false);
        // Copied pages still draw their stream data from the source when the writer runs, so a
        // source freed here would break w.write().
        sources.push_back(std::move(src));
    }
    // The same folder means the same file system, which the rename below needs.
    const fs::path part = out.parent_path() / ("." + out.filename().string() + ".part");
    QPDFWriter w(joined, part.c_str());
    w.setStaticID(false);
    w.write();
    fs::rename(part, out);
}

namespace {

// Callers loop over the list that was checked, not over a second call of doc.pages(). Page numbers
// in messages count from 1.
std::vector<Page> ready_pages(const Document& doc) {
    const auto pages = doc.pages();
    if (pages.empty()) throw NotReady("the document has no pages yet");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].status != PageStatus::done)
            throw NotReady("page " + std::to_string(i + 1) + " is not recognised yet (" +
                           status_name(pages[i].status) + ")");
    }
    return pages;
}

}  // namespace

void document_pdf(const Document& doc, const fs::path& out) {
    std::vector<fs::path> files;
    for (const auto& p : ready_pages(doc)) files.push_back(doc.file(p.id, PageFile::pdf));
    join_pdfs(files, out);
}

std::string document_text(const Document& doc) {
    std::string all;
    bool first = true;
    for (const auto& p : ready_pages(doc)) {
        // The form feed stands between pages only: three pages give two of them.
        if (!first) all += "\f";
        first = false;
        // A text that cannot be read counts as empty, so the later pages keep their place among
        // the form feeds.
        all += read_whole_file(doc.file(p.id, PageFile::text)).value_or("");
    }
    return all;
}

void document_zip(const Document& doc, int format, const std::string& ocrtool, const std::string& languages,
                  const fs::path& out) {
    const std::string ext = format_extension(format);
    if (ext.empty()) throw std::invalid_argument("unknown export format " + std::to_string(format));
    const auto pages = ready_pages(doc);
    // mkdtemp replaces the six X's in the string itself, so `dir` holds the real name afterwards.
    std::string dir = (doc.folder() / ".export-XXXXXX").string();
    if (!mkdtemp(dir.data())) throw std::runtime_error("cannot make a folder for the export");
    const fs::path work = dir;
    struct RemoveTree {
        fs::path p;
        ~RemoveTree() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } cleanup{work};
    const fs::path part = out.parent_path() / ("." + out.filename().string() + ".part");
    std::error_code ec;
    fs::remove(part, ec);
    int err = 0;
    zip_t* z = zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("cannot make the ZIP file");
    std::vector<fs::path> made;
    try {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            char name[32];
            // The first page gives "page-001."; the padding keeps names in page order up to 999.
            // The longest 64-bit number needs 27 bytes with the final zero.
            std::snprintf(name, sizeof name, "page-%03zu.", i + 1);
            fs::path result = work / (std::string(name) + ext);
            // Formats 4 and 6 are already stored for each page; the others are made by ocrtool
            // from the original picture.
            if (format == 4) result = doc.file(pages[i].id, PageFile::pdf);
            else if (format == 6) result = doc.file(pages[i].id, PageFile::text);
            else {
                if (auto e = run_ocrtool(ocrtool, languages, format, doc.file(pages[i].id, PageFile::original), result))
                    throw std::runtime_error("page " + std::to_string(i + 1) + ": " + *e);
                made.push_back(result);
            }
            zip_source_t* src = zip_source_file(z, result.c_str(), 0, -1);
            // libzip takes over the source only when the add succeeds, so a failed add has to free
            // it.
            if (!src || zip_file_add(z, (std::string(name) + ext).c_str(), src, ZIP_FL_OVERWRITE) < 0) {
                if (src) zip_source_free(src);
                throw std::runtime_error("cannot add page " + std::to_string(i + 1) + " to the ZIP file");
            }
        }
        // libzip reads the added files only here, so they must exist until now. When closing
        // fails, `z` is still open and the handler discards it.
        if (zip_close(z) != 0) throw std::runtime_error("cannot write the ZIP file");
        z = nullptr;
    } catch (...) {
        if (z) zip_discard(z);
        for (const auto& f : made) fs::remove(f, ec);
        fs::remove(part, ec);
        throw;
    }
    for (const auto& f : made) fs::remove(f, ec);
    fs::rename(part, out);
}

}  // namespace station
