/*
 * Keeps a document's page list in memory and mirrors it to a manifest, with the images and results
 * as separate files beside it. Public operations on the pages take the mutex, and helpers ending
 * in _locked expect it to be held already; as the mutex is not recursive, one locking method must
 * not call another. A new photo or a turn gives the page a new generation. Background work hands
 * back the generation it started from, and set_status and set_cleaned refuse it when the page has
 * moved on.
 */
#include "document.h"

#include "files.h"
#include "jpeg_tools.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace station {

namespace fs = std::filesystem;
using nlohmann::json;

const char* status_name(PageStatus s) {
    switch (s) {
        case PageStatus::queued: return "queued";
        case PageStatus::working: return "working";
        case PageStatus::done: return "done";
        case PageStatus::error: return "error";
    }
    return "queued";
}

namespace {

// Unknown names also become queued, so a status that cannot be understood leads to recognition
// running again.
PageStatus status_from(const std::string& s) {
    if (s == "done") return PageStatus::done;
    if (s == "error") return PageStatus::error;
    return PageStatus::queued;  // working when the station stopped: starts again
}

// gmtime_r fills a local tm, so threads do not share the static result of gmtime. The format takes
// 20 characters for a four-digit year, such as "2001-02-03T04:05:06Z".
std::string utc_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

constexpr int kThumbnailSide = 480;

}  // namespace

bool valid_document_name(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == ' ') return false;
    // Explicit ASCII ranges keep the answer independent of the locale. Path separators are outside
    // them, and ".." already fails on its first character, so a name cannot lead to another
    // folder.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
               c == '_' || c == '.';
    });
}

// Takes no lock, since no other thread can hold the object yet. A missing manifest means a new
// document; one that is there but is not a JSON object throws, so it is not overwritten with an
// empty list.
Document::Document(std::string name, fs::path folder) : name_(std::move(name)), folder_(std::move(folder)) {
    fs::create_directories(folder_ / "pages");
    const auto text = read_whole_file(folder_ / "manifest.json");
    if (!text) {
        save_locked();
        return;
    }
    const json m = json::parse(*text, nullptr, false);
    if (m.is_discarded() || !m.is_object())
        throw std::runtime_error("the manifest of document '" + name_ + "' cannot be read: " +
                                 (folder_ / "manifest.json").string());
    next_id_ = m.value("next_id", std::uint64_t{1});
    for (const auto& p : m.value("pages", json::array())) {
        Page page;
        page.id = p.value("id", std::uint64_t{0});
        // An entry without its original has nothing to show or recognise, so it is left out, and
        // the next save drops it from the manifest too.
        if (page.id == 0 || !fs::exists(file(page.id, PageFile::original))) continue;
        page.rotation = p.value("rotation", 0);
        page.status = status_from(p.value("status", std::string("queued")));
        page.error = p.value("error", std::string());
        page.captured = p.value("captured", std::string());
        page.cleaned = p.value("cleaned", std::string());
        // Any other value counts as not cleaned, which makes uncleaned() list the page.
        if (page.cleaned != "page" && page.cleaned != "none") page.cleaned.clear();
        if (!page.cleaned.empty() && (!fs::exists(file(page.id, PageFile::cleaned)) ||
                                      !fs::exists(file(page.id, PageFile::cleaned_thumbnail))))
            page.cleaned.clear();  // made again
        page.generation = next_generation_++;
        // Guards against a counter that lags behind the pages: a stored next_id of 3 beside a page
        // 7 becomes 8, so a new page cannot overwrite the files of page 7.
        next_id_ = std::max(next_id_, page.id + 1);
        pages_.push_back(page);
    }
}

fs::path Document::file(std::uint64_t id, PageFile f) const {
    const std::string base = "pages/p" + std::to_string(id);
    switch (f) {
        case PageFile::original: return folder_ / (base + ".jpg");
        case PageFile::laser: return folder_ / (base + "-laser.jpg");
        case PageFile::thumbnail: return folder_ / (base + "-thumb.jpg");
        case PageFile::text: return folder_ / (base + ".txt");
        case PageFile::pdf: return folder_ / (base + ".pdf");
        case PageFile::cleaned: return folder_ / (base + "-clean.jpg");
        case PageFile::cleaned_thumbnail: return folder_ / (base + "-clean-thumb.jpg");
    }
    return {};
}

// Writes the whole list each time, so callers change pages_ first and save afterwards. The
// generation is left out because loading hands out fresh ones.
void Document::save_locked() const {
    json m;
    m["name"] = name_;
    m["next_id"] = next_id_;
    json pages = json::array();
    for (const auto& p : pages_) {
        pages.push_back({{"id", p.id},
                         {"rotation", p.rotation},
                         {"status", status_name(p.status)},
                         {"error", p.error},
                         {"captured", p.captured},
                         {"cleaned", p.cleaned}});
    }
    m["pages"] = std::move(pages);
    write_file_atomically(folder_ / "manifest.json", m.dump(2) + "\n");
}

// The iterator is valid until pages_ gains or loses an element, and only while the lock is held.
std::vector<Page>::iterator Document::find_locked(std::uint64_t id) {
    return std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.id == id; });
}

void Document::write_images_locked(std::uint64_t id, const std::string& original, const std::string& laser) {
    write_file_atomically(file(id, PageFile::original), original);
    write_file_atomically(file(id, PageFile::laser), laser);
    write_file_atomically(file(id, PageFile::thumbnail), thumbnail_jpeg(original, kThumbnailSide));
}

// With an error_code, a file that is not there or cannot be removed does not throw; pages without
// results pass through here as well.
void Document::remove_results_locked(std::uint64_t id) {
    std::error_code ec;
    fs::remove(file(id, PageFile::text), ec);
    fs::remove(file(id, PageFile::pdf), ec);
}

// Clears the state in memory too, but leaves saving the manifest to the caller.
void Document::remove_cleaned_locked(Page& page) {
    std::error_code ec;
    fs::remove(file(page.id, PageFile::cleaned), ec);
    fs::remove(file(page.id, PageFile::cleaned_thumbnail), ec);
    page.cleaned.clear();
}

Page Document::add_page(const std::string& original, const std::string& laser) {
    std::lock_guard lock(mutex_);
    Page p;
    // The number is used up even if writing the images throws. The page is then not listed, and
    // its number is not given to another page while the document stays open.
    p.id = next_id_++;
    p.captured = utc_now();
    p.generation = next_generation_++;
    write_images_locked(p.id, original, laser);
    pages_.push_back(p);
    save_locked();
    return p;
}

std::optional<Page> Document::replace_page(std::uint64_t id, const std::string& original, const std::string& laser) {
    std::lock_guard lock(mutex_);
    auto it = find_locked(id);
    if (it == pages_.end()) return std::nullopt;
    write_images_locked(id, original, laser);
    // Text and PDF belong to the old photo and must go before the page is queued again, or to_json
    // would report text for the new one.
    remove_results_locked(id);
    remove_cleaned_locked(*it);
    it->rotation = 0;
    it->status = PageStatus::queued;
    it->error.clear();
    it->captured = utc_now();
    it->generation = next_generation_++;
    save_locked();
    return *it;
}

std::optional<Page> Document::rotate(std::uint64_t id, int quarters) {
    std::lock_guard lock(mutex_);
    auto it = find_locked(id);
    if (it == pages_.end()) return std::nullopt;
    const auto original = read_whole_file(file(id, PageFile::original));
    if (!original) throw std::runtime_error("cannot read the image of page " + std::to_string(id));
    // Turns the stored original, which already carries earlier turns, so quarters is relative to
    // what is shown now.
    const std::string turned = rotate_jpeg(*original, quarters);
    write_file_atomically(file(id, PageFile::original), turned);
    write_file_atomically(file(id, PageFile::thumbnail), thumbnail_jpeg(turned, kThumbnailSide));
    // The cleaned page turns with the original (losslessly, as it is), so
    // what is shown is always the page as the person turned it.
    if (!it->cleaned.empty()) {
        const auto cleaned = read_whole_file(file(id, PageFile::cleaned));
        if (cleaned) {
            const std::string turned_clean = rotate_jpeg(*cleaned, quarters);
            write_file_atomically(file(id, PageFile::cleaned), turned_clean);
            write_file_atomically(file(id, PageFile::cleaned_thumbnail), thumbnail_jpeg(turned_clean, kThumbnailSide));
        } else {
            // Without a readable cleaned image there is nothing to turn; the cleared state puts
            // the page back among the uncleaned ones.
            remove_cleaned_locked(*it);
        }
    }
    remove_results_locked(id);
    // In C++ the remainder of a negative number is negative, so 4 is added before the second
    // remainder: from 0, a turn of -1 gives -1, then 3. From 3, a turn of 1 gives 0.
    it->rotation = (((it->rotation + quarters) % 4) + 4) % 4;
    it->status = PageStatus::queued;
    it->error.clear();
    // Recognition or cleaning still running on the unturned image now carries an old generation,
    // and its result is refused.
    it->generation = next_generation_++;
    save_locked();
    return *it;
}

bool Document::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = find_locked(id);
    if (it == pages_.end()) return false;
    pages_.erase(it);
    save_locked();  // the manifest first: a crash in between leaves stray files, never a page without them
    std::error_code ec;
    for (PageFile f : {PageFile::original, PageFile::laser, PageFile::thumbnail, PageFile::text, PageFile::pdf,
                       PageFile::cleaned, PageFile::cleaned_thumbnail})
        fs::remove(file(id, f), ec);
    return true;
}

bool Document::move(std::uint64_t id, std::size_t index) {
    std::lock_guard lock(mutex_);
    auto it = find_locked(id);
    if (it == pages_.end()) return false;
    // Copied before the erase, which invalidates the iterator.
    const Page p = *it;
    pages_.erase(it);
    // The index counts positions after the page has been taken out. In a list A, B, C, moving A to
    // 1 gives B, A, C, and moving it to 9 is clamped to 2, the end.
    index = std::min(index, pages_.size());
    pages_.insert(pages_.begin() + static_cast<std::ptrdiff_t>(index), p);
    save_locked();
    return true;
}

bool Document::set_status(std::uint64_t id, std::uint64_t generation, PageStatus s, const std::string& error) {
    std::lock_guard lock(mutex_);
    auto it = find_locked(id);
    if (it == pages_.end() || it->generation != generation) return false;
    it->status = s;
    it->error = error;
    save_locked();
    return true;
}

bool Document::set_cleaned(std::uint64_t id, std::uint64_t generation, const std::string& jpeg, bool found) {
    // Made before the lock is taken, so image work does not hold up other callers, and a failure
    // here leaves the page and its files untouched.
    const std::string thumbnail = thumbnail_jpeg(jpeg, kThumbnailSide);
    std::lock_guard lock(mutex_);
    auto it = find_locked(id);
    if (it == pages_.end() || it->generation != generation) return false;
    write_file_atomically(file(id, PageFile::cleaned), jpeg);
    write_file_atomically(file(id, PageFile::cleaned_thumbnail), thumbnail);
    // "none" is a finished state as well: the page is not offered for cleaning again until its
    // image is replaced.
    it->cleaned = found ? "page" : "none";
    save_locked();
    return true;
}

std::vector<Page> Document::pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

std::optional<Page> Document::page(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    for (const auto& p : pages_)
        if (p.id == id) return p;
    return std::nullopt;
}

std::vector<Page> Document::unfinished() const {
    std::lock_guard lock(mutex_);
    std::vector<Page> out;
    for (const auto& p : pages_)
        if (p.status == PageStatus::queued || p.status == PageStatus::working) out.push_back(p);
    return out;
}

std::vector<Page> Document::uncleaned() const {
    std::lock_guard lock(mutex_);
    std::vector<Page> out;
    for (const auto& p : pages_)
        if (p.cleaned.empty()) out.push_back(p);
    return out;
}

json Document::to_json() const {
    std::lock_guard lock(mutex_);
    json pages = json::array();
    for (const auto& p : pages_) {
        // Unlike the manifest, this reports whether the text file exists at this moment, and the
        // generation as "version".
        pages.push_back({{"id", p.id},
                         {"rotation", p.rotation},
                         {"status", status_name(p.status)},
                         {"error", p.error},
                         {"captured", p.captured},
                         {"text", fs::exists(file(p.id, PageFile::text))},
                         {"cleaned", p.cleaned},
                         {"version", p.generation}});
    }
    return {{"name", name_}, {"pages", std::move(pages)}};
}

}  // namespace station
