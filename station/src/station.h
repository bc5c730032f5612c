// The station: the open document, the camera, recognition, hands-free
// capture and the upload, and the events that tell the open pages of every
// change. The HTTP server (server.h) calls into it.
#pragma once

#include "camera.h"
#include "cleaner.h"
#include "document.h"
#include "events.h"
#include "motion.h"
#include "preview_hub.h"
#include "recognizer.h"
#include "upload.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace station {

struct StationConfig {
    std::filesystem::path data_dir;     ///< $XDG_DATA_HOME/scanstation
    std::string ocrtool = "ocrtool";
    unsigned workers = 0;               ///< 0: one fewer than the cores
    int vid = 0x04fc, pid = 0x1101;
    std::string document;               ///< the document to open; empty: the last one
};

/// A request the station refuses; `status` is the HTTP status to answer with.
struct Refusal : std::runtime_error {
    Refusal(int s, const std::string& what) : std::runtime_error(what), status(s) {}
    int status;
};

class Station {
public:
    explicit Station(StationConfig cfg);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    EventHub& events() { return events_; }
    PreviewHub& preview() { return preview_; }

    nlohmann::json state() const;
    std::shared_ptr<Document> document() const;

    void capture();                             ///< throws Refusal without a camera
    void retake(std::uint64_t id);
    void rotate(std::uint64_t id, int quarters);
    void remove(std::uint64_t id);
    void move(std::uint64_t id, std::size_t index);
    void set_languages(const std::string& languages);
    void set_auto_capture(bool on);
    void open_document(const std::string& name);
    void upload(const std::string& url);

    /// The document's exports: the bytes of the joined PDF, of the text
    /// file, of the ZIP of every page in ocrtool format `format`.
    std::string export_pdf();
    std::string export_text();
    std::string export_zip(int format);

    /// The Tesseract languages installed on this machine (their codes).
    static std::vector<std::string> installed_languages();

private:
    struct Pair {
        std::string original, laser;
    };
    void on_pair(std::string original, std::string laser);
    void store_pairs();
    void changed();
    void notice(const std::string& level, const std::string& message);
    void log(const std::string& line);
    void save_settings_locked() const;
    std::string languages() const;
    void clean(const std::shared_ptr<Document>& doc, const Page& page);

    StationConfig cfg_;
    EventHub events_;
    PreviewHub preview_;
    void* log_ = nullptr;

    mutable std::mutex mutex_;
    std::shared_ptr<Document> doc_;
    std::string languages_ = "eng";
    std::deque<std::uint64_t> retakes_;  // pages waiting for their new photo, in order asked
    nlohmann::json upload_state_ = {{"state", "idle"}, {"message", ""}};

    // What state() reports of the parts below, kept apart from them: the
    // parts' owners are set while their threads may already report.
    std::atomic<bool> camera_connected_{false};
    std::atomic<bool> auto_capture_{false};
    std::atomic<unsigned> workers_{0};

    std::mutex pairs_mutex_;
    std::condition_variable pairs_cv_;
    std::deque<Pair> pairs_;
    bool stopping_ = false;
    std::mutex export_mutex_;

    std::unique_ptr<Recognizer> recognizer_;
    std::unique_ptr<Cleaner> cleaner_;  // when the page-image library is there
    std::unique_ptr<Upload> upload_;
    std::thread pair_thread_;
    std::unique_ptr<MotionWatch> motion_;
    std::shared_ptr<void> outline_;  // the page outline, when the page-image library is there
    std::unique_ptr<Camera> camera_;
};

}  // namespace station
