/*
 * Sends a file through libzeb's background HTTP upload and passes each change of state to the
 * report callback. start() claims running_ under the mutex, deletes the previous upload's handle
 * and creates the next one. libzeb later calls done(), which reports the outcome and then clears
 * running_, so that another start() is accepted.
 */
#include "upload.h"

#include <zeb.h>

namespace station {

Upload::Upload(Report report) : report_(std::move(report)) {}

Upload::~Upload() {
    // The handle is taken under the lock but deleted after its release: the delete waits for
    // done(), which locks the same mutex, so holding it here would deadlock.
    void* h = nullptr;
    {
        std::lock_guard lock(mutex_);
        h = handle_;
        handle_ = nullptr;
    }
    if (h) ZEB_Http_Delete(h);  // cancels a running upload and waits for its callback
}

bool Upload::start(const std::filesystem::path& file, const std::string& url, std::string& why) {
    if (!(url.starts_with("http://") || url.starts_with("https://")) || url.size() > 2048 ||
        url.find_first_of(" \r\n\t") != std::string::npos) {
        why = "the upload address must be an http:// or https:// URL";
        return false;
    }
    void* old = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            why = "an upload is still running";
            return false;
        }
        old = handle_;
        handle_ = nullptr;
        running_ = true;
    }
    if (old) ZEB_Http_Delete(old);
    report_("uploading", "sending " + file.filename().string() + " to " + url);
    void* h = ZEB_Http_Create(file.c_str(), url.c_str(), nullptr, "file", file.filename().c_str(), &Upload::done, this);
    std::lock_guard lock(mutex_);
    if (!h) {
        running_ = false;
        why = "the upload could not be started";
        return false;
    }
    handle_ = h;
    return true;
}

void Upload::done(void*, int status, const char* message, void* self) {
    auto* up = static_cast<Upload*>(self);
    const std::string text = message ? message : "";
    if (status == 0) up->report_("done", "the server accepted the document" + (text.empty() ? "" : ": " + text));
    else up->report_("failed", "status " + std::to_string(status) + (text.empty() ? "" : ": " + text));
    // Cleared after the report, so a new upload cannot begin before this one's outcome is told.
    std::lock_guard lock(up->mutex_);
    up->running_ = false;
}

}  // namespace station
