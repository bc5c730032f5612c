/*
 * Ties the camera, the open document and the background workers together and tells viewers of each
 * change. A photo travels from the camera callback into a queue, from there to a thread that
 * stores it in the document, and on to recognition and cleaning, whose callbacks broadcast the new
 * state. One mutex guards the open document, languages, retake list and upload state, another the
 * photo queue, and a third keeps file exports apart. Refused requests leave as Refusal exceptions
 * carrying an HTTP status. Start-up builds the camera last and shutdown takes it down first, so
 * photos arrive only while their receivers exist.
 */
#include "station.h"

#include "export.h"
#include "files.h"

#include <zeb.h>

#ifdef STATION_PAGE_OUTLINE
#include "outline.h"
#endif

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

namespace station {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kDefaultDocument = "Document";

fs::path documents_dir(const fs::path& data) { return data / "documents"; }

}  // namespace

// The first folder that holds any language wins and the rest are not searched, so the list never
// mixes two installations. The set gives sorted names without duplicates.
std::vector<std::string> Station::installed_languages() {
    std::vector<fs::path> dirs;
    if (const char* p = std::getenv("TESSDATA_PREFIX"); p && *p) {
        // The variable may name the data folder itself or its parent, so with "/opt/t" both
        // "/opt/t" and "/opt/t/tessdata" are tried.
        dirs.emplace_back(p);
        dirs.emplace_back(fs::path(p) / "tessdata");
    }
    for (const char* d : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                          "/usr/share/tessdata"})
        dirs.emplace_back(d);
    std::set<std::string> found;
    for (const auto& d : dirs) {
        std::error_code ec;
        // With the error code, a folder that does not exist gives an empty loop instead of an
        // exception.
        for (const auto& e : fs::directory_iterator(d, ec)) {
            if (e.path().extension() != ".traineddata") continue;
            const std::string code = e.path().stem().string();
            // These two hold orientation and equation data, not languages a user could choose.
            if (code != "osd" && code != "equ") found.insert(code);
        }
        if (!found.empty()) break;
    }
    return {found.begin(), found.end()};
}

Station::Station(StationConfig cfg) : cfg_(std::move(cfg)) {
    // Also creates the data folder itself, which must exist before the log is opened in it.
    fs::create_directories(documents_dir(cfg_.data_dir));
    log_ = ZEB_Log_CreateEx((cfg_.data_dir / "scanstation.log").c_str(), false);
    std::string name = cfg_.document;
    if (const auto s = read_whole_file(cfg_.data_dir / "settings.json")) {
        // Damaged JSON yields a value that is not an object, and the station then starts with its
        // defaults.
        const json j = json::parse(*s, nullptr, false);
        if (j.is_object()) {
            // A document named in the configuration wins over the one remembered from the last
            // run.
            if (name.empty()) name = j.value("document", std::string());
            languages_ = j.value("languages", languages_);
        }
    }
    if (!valid_document_name(name)) name = kDefaultDocument;
    doc_ = std::make_shared<Document>(name, documents_dir(cfg_.data_dir) / name);
    // No other thread exists yet, so the mutex need not be held here.
    save_settings_locked();
    log("station started, document '" + name + "'");

    const unsigned workers = cfg_.workers ? cfg_.workers : default_workers(std::thread::hardware_concurrency());
    workers_ = workers;
    recognizer_ = std::make_unique<Recognizer>(cfg_.ocrtool, workers,
                                               [this](const std::shared_ptr<Document>&, std::uint64_t) { changed(); });
    // Takes up the pages whose recognition had not finished when the station last ended.
    for (const auto& p : doc_->unfinished()) recognizer_->enqueue(doc_, p, languages_);
#ifdef STATION_PAGE_CLEAN
    cleaner_ = std::make_unique<Cleaner>([this](const std::shared_ptr<Document>&, std::uint64_t) { changed(); },
                                         [this](std::uint64_t id, const std::string& why) {
                                             log("page " + std::to_string(id) + " cannot be cleaned: " + why);
                                         });
    for (const auto& p : doc_->uncleaned()) cleaner_->enqueue(doc_, p);
#endif
    upload_ = std::make_unique<Upload>([this](const std::string& state, const std::string& message) {
        {
            // The lock ends with this block because changed() builds the state, which takes the
            // same mutex.
            std::lock_guard lock(mutex_);
            upload_state_ = {{"state", state}, {"message", message}};
        }
        log("upload " + state + ": " + message);
        changed();
    });
    // May start before the motion watch and the camera exist: it sleeps until a photo is queued,
    // and photos come only from the camera.
    pair_thread_ = std::thread([this] { store_pairs(); });
    motion_ = std::make_unique<MotionWatch>(preview_, [this] {
        try {
            capture();
            log("auto-capture: a new page lay still");
        } catch (const Refusal&) {
        }
    });
#ifdef STATION_PAGE_OUTLINE
    outline_ = std::make_shared<PageOutline>(preview_, [this](const std::string& j) { events_.broadcast("outline", j); });
#endif
    Camera::Callbacks cb;
    cb.connection = [this](bool connected) {
        // Set before changed(), so that the state sent out already shows the new connection.
        camera_connected_ = connected;
        log(connected ? "camera connected" : "camera disconnected");
        changed();
        if (!connected) notice("error", "camera disconnected");
    };
    cb.pair = [this](std::string original, std::string laser) { on_pair(std::move(original), std::move(laser)); };
    cb.capture_failed = [this](const std::string& message) {
        log("capture failed: " + message);
        notice("error", message);
    };
    camera_ = std::make_unique<Camera>(
        Camera::Settings{cfg_.vid, cfg_.pid, (cfg_.data_dir / "config.data").string()}, preview_, std::move(cb));
}

Station::~Station() {
    // The order matters. Without the camera no more photos come in; then the storing thread
    // empties its queue, and only after that may the cleaner and recognizer go, since that thread
    // hands pages to them. The log closes last because the callbacks of all these parts write to
    // it.
    camera_.reset();
    outline_.reset();
    motion_.reset();
    {
        std::lock_guard lock(pairs_mutex_);
        // Set under the queue's mutex, so the storing thread cannot miss the wake-up between
        // testing the flag and falling asleep.
        stopping_ = true;
    }
    pairs_cv_.notify_all();
    pair_thread_.join();
    events_.close();
    preview_.close();
    upload_.reset();
    cleaner_.reset();
    recognizer_.reset();
    log("station stopped");
    ZEB_Log_Delete(log_);
}

// The line is passed as an argument and not as the format, so a percent sign in a name or message
// is printed as it stands.
void Station::log(const std::string& line) { ZEB_Log_Print(log_, "%s", line.c_str()); }

void Station::notice(const std::string& level, const std::string& message) {
    events_.broadcast("notice", json{{"level", level}, {"message", message}}.dump());
}

// Must not be called with mutex_ held, since state() locks it.
void Station::changed() { events_.broadcast("state", state().dump()); }

std::string Station::languages() const {
    std::lock_guard lock(mutex_);
    return languages_;
}

void Station::clean(const std::shared_ptr<Document>& doc, const Page& page) {
    // There is no cleaner in a build without STATION_PAGE_CLEAN, and a page that already has a
    // cleaned image is left alone.
    if (cleaner_ && page.cleaned.empty()) cleaner_->enqueue(doc, page);
}

// The returned pointer keeps the document alive for the caller, even when another one is opened in
// the meantime.
std::shared_ptr<Document> Station::document() const {
    std::lock_guard lock(mutex_);
    return doc_;
}

// The caller holds mutex_, so the name and the languages written belong together.
void Station::save_settings_locked() const {
    write_file_atomically(cfg_.data_dir / "settings.json",
                          json{{"document", doc_->name()}, {"languages", languages_}}.dump(2) + "\n");
}

json Station::state() const {
    std::shared_ptr<Document> doc;
    json s;
    {
        // Only the guarded members are copied under the lock; reading folders and describing the
        // document happen afterwards, so a slow disk does not block other requests.
        std::lock_guard lock(mutex_);
        doc = doc_;
        s["languages"] = languages_;
        s["upload"] = upload_state_;
        json r = json::array();
        for (auto id : retakes_) r.push_back(id);
        s["retakes"] = std::move(r);
    }
    s["camera"] = camera_connected_ ? "connected" : "disconnected";
    s["auto_capture"] = auto_capture_.load();
    s["document"] = doc->to_json();
    s["installed_languages"] = installed_languages();
    json names = json::array();
    std::error_code ec;
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(documents_dir(cfg_.data_dir), ec))
        if (e.is_directory() && valid_document_name(e.path().filename().string()))
            found.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting keeps the list steady from one state to the next.
    std::sort(found.begin(), found.end());
    s["documents"] = found;
    s["workers"] = workers_.load();
#ifdef STATION_PAGE_OUTLINE
    s["page_outline"] = true;
#else
    s["page_outline"] = false;
#endif
#ifdef STATION_PAGE_CLEAN
    s["page_clean"] = true;
#else
    s["page_clean"] = false;
#endif
    return s;
}

void Station::capture() {
    // The pointer is tested as well because the motion watch starts before the camera object is
    // made. A request the camera does not take is refused in the same way.
    if (!camera_connected_ || !camera_ || !camera_->request_capture())
        throw Refusal(503, "camera disconnected: connect the camera to take a photo");
    log("capture asked");
}

void Station::retake(std::uint64_t id) {
    {
        std::lock_guard lock(mutex_);
        if (!doc_->page(id)) throw Refusal(404, "no page " + std::to_string(id));
        // The page is listed before the photo is asked for, since the photo arrives on another
        // thread and must find the entry. Asking again for a page already waiting adds no second
        // entry.
        if (std::find(retakes_.begin(), retakes_.end(), id) == retakes_.end()) retakes_.push_back(id);
    }
    try {
        capture();
    } catch (...) {
        // Without this, the next ordinary photo would replace the page although its retake never
        // took place.
        std::lock_guard lock(mutex_);
        std::erase(retakes_, id);
        throw;
    }
    changed();
}

// Only queues the photo, so the camera's callback is not held up by writing files.
void Station::on_pair(std::string original, std::string laser) {
    {
        std::lock_guard lock(pairs_mutex_);
        pairs_.push_back({std::move(original), std::move(laser)});
    }
    pairs_cv_.notify_one();
}

// Every pair goes to the session folder before any page is told of it.
void Station::store_pairs() {
    for (;;) {
        Pair pair;
        {
            std::unique_lock lock(pairs_mutex_);
            pairs_cv_.wait(lock, [&] { return stopping_ || !pairs_.empty(); });
            if (pairs_.empty()) return;  // stopping, with every pair stored
            pair = std::move(pairs_.front());
            pairs_.pop_front();
        }
        if (motion_) motion_->photo_taken();
        std::shared_ptr<Document> doc;
        std::optional<std::uint64_t> retake;
        {
            std::lock_guard lock(mutex_);
            doc = doc_;
            // Pages removed since their retake was asked for are passed over: with 4 and 7 waiting
            // and page 4 gone, both are taken off and the photo goes to 7. When none is left, the
            // photo becomes a new page.
            while (!retakes_.empty() && !retake) {
                const auto id = retakes_.front();
                retakes_.pop_front();
                if (doc->page(id)) retake = id;
            }
        }
        try {
            std::optional<Page> page;
            if (retake) page = doc->replace_page(*retake, pair.original, pair.laser);
            // The page can still vanish between the check above and the replacement; the photo is
            // then added as a new page and not lost.
            if (!page) page = doc->add_page(pair.original, pair.laser);
            log("page " + std::to_string(page->id) + (retake ? " retaken" : " taken") + ", original " +
                std::to_string(pair.original.size()) + " bytes");
            // Comes after the page is stored, because a worker may start at once and reads the
            // image from its file.
            recognizer_->enqueue(doc, *page, languages());
            clean(doc, *page);
            changed();
        } catch (const std::exception& e) {
            // A failure costs only this photo. The exception must not leave the thread, as that
            // would end the whole program.
            log(std::string("cannot store a photo: ") + e.what());
            notice("error", std::string("cannot store the photo: ") + e.what());
        }
    }
}

void Station::rotate(std::uint64_t id, int quarters) {
    const auto doc = document();
    std::optional<Page> p;
    try {
        p = doc->rotate(id, quarters);
    } catch (const std::exception& e) {
        throw Refusal(500, e.what());
    }
    if (!p) throw Refusal(404, "no page " + std::to_string(id));
    // The turned image needs new text and a new PDF; a job still waiting for the page's previous
    // image is replaced in the queue.
    recognizer_->enqueue(doc, *p, languages());
    clean(doc, *p);  // when its cleaned page was not made yet (a made one turned with it)
    changed();
}

void Station::remove(std::uint64_t id) {
    // Queued work for the page is not withdrawn; the recognizer looks the page up again before it
    // puts a result in place.
    if (!document()->remove(id)) throw Refusal(404, "no page " + std::to_string(id));
    changed();
}

void Station::move(std::uint64_t id, std::size_t index) {
    if (!document()->move(id, index)) throw Refusal(404, "no page " + std::to_string(id));
    changed();
}

// Stores a tidied list: "eng,,deu" becomes "eng,deu". Pages already recognised, and jobs already
// queued, keep the languages they had; the new ones apply to work queued from now on.
void Station::set_languages(const std::string& languages) {
    const auto installed = installed_languages();
    std::stringstream in(languages);
    std::string code, clean;
    while (std::getline(in, code, ',')) {
        if (code.empty()) continue;
        // Each code ends up in an argument of the recognition program, so only names found on disk
        // are accepted. One unknown code refuses the whole list and leaves the old setting.
        if (std::find(installed.begin(), installed.end(), code) == installed.end())
            throw Refusal(400, "the language '" + code.substr(0, 32) + "' is not installed");
        clean += (clean.empty() ? "" : ",") + code;
    }
    if (clean.empty()) throw Refusal(400, "choose at least one language");
    {
        std::lock_guard lock(mutex_);
        languages_ = clean;
        save_settings_locked();
    }
    changed();
}

void Station::set_auto_capture(bool on) {
    motion_->enable(on);
    auto_capture_ = on;
    log(on ? "auto-capture on" : "auto-capture off");
    changed();
}

void Station::open_document(const std::string& name) {
    if (!valid_document_name(name))
        throw Refusal(400, "a document name has 1 to 64 letters, digits, spaces, '-', '_' or '.'");
    std::shared_ptr<Document> doc;
    try {
        // Opened before the lock is taken and before anything is changed, so a failure leaves the
        // current document open.
        doc = std::make_shared<Document>(name, documents_dir(cfg_.data_dir) / name);
    } catch (const std::exception& e) {
        throw Refusal(500, e.what());
    }
    {
        std::lock_guard lock(mutex_);
        doc_ = doc;
        // The waiting retakes are page numbers of the old document and could hit unrelated pages
        // with the same numbers in the new one.
        retakes_.clear();
        save_settings_locked();
    }
    for (const auto& p : doc->unfinished()) recognizer_->enqueue(doc, p, languages());
    for (const auto& p : doc->uncleaned()) clean(doc, p);
    log("document '" + name + "' open");
    changed();
}

std::string Station::export_pdf() {
    const auto doc = document();
    // Every PDF export of a document writes the same file, so the lock is held until the bytes
    // have been read back; otherwise a second export could replace them midway.
    std::lock_guard lock(export_mutex_);
    const fs::path out = doc->folder() / "document.pdf";
    try {
        document_pdf(*doc, out);
        if (auto bytes = read_whole_file(out)) return *bytes;
        throw std::runtime_error("cannot read " + out.string());
    } catch (const NotReady& e) {
        // Pages that are not ready give 409, which tells the viewer to try again later, while
        // other failures give 500.
        throw Refusal(409, e.what());
    } catch (const std::exception& e) {
        throw Refusal(500, std::string("cannot join the pages: ") + e.what());
    }
}

std::string Station::export_text() {
    try {
        // Works without a file in the document's folder, so it does not need the export lock.
        return document_text(*document());
    } catch (const NotReady& e) {
        throw Refusal(409, e.what());
    }
}

std::string Station::export_zip(int format) {
    // Checked first, so an unknown number is refused before the lock is taken or any file is
    // touched.
    if (format_extension(format).empty()) throw Refusal(400, "unknown export format " + std::to_string(format));
    const auto doc = document();
    std::lock_guard lock(export_mutex_);
    const fs::path out = doc->folder() / "document.zip";
    try {
        document_zip(*doc, format, recognizer_->ocrtool(), languages(), out);
        if (auto bytes = read_whole_file(out)) return *bytes;
        throw std::runtime_error("cannot read " + out.string());
    } catch (const NotReady& e) {
        throw Refusal(409, e.what());
    } catch (const std::exception& e) {
        throw Refusal(500, e.what());
    }
}

void Station::upload(const std::string& url) {
    // A document that is not ready is refused here, before anything is written for the upload or
    // started.
    const std::string pdf = export_pdf();
    const fs::path sent = document()->folder() / (document()->name() + ".pdf");
    try {
        write_file_atomically(sent, pdf);
    } catch (const std::exception& e) {
        throw Refusal(500, std::string("cannot prepare the upload: ") + e.what());
    }
    std::string why;
    // A refused start gives its reason to the caller; later progress arrives through the callback
    // set up in the constructor.
    if (!upload_->start(sent, url, why)) throw Refusal(400, why);
}

}  // namespace station
