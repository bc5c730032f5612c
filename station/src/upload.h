// The document's upload with libzeb's background HTTP upload: one at a
// time, its state reported as it changes.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace station {

class Upload {
public:
    /// `report(state, message)`: state is "uploading", "done" or "failed".
    using Report = std::function<void(const std::string& state, const std::string& message)>;
    explicit Upload(Report report);
    ~Upload();
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;

    /// Starts sending `file` to `url` (http or https); false with `why` set
    /// when the URL is not one or an upload still runs.
    bool start(const std::filesystem::path& file, const std::string& url, std::string& why);

private:
    static void done(void* handle, int status, const char* message, void* self);

    Report report_;
    std::mutex mutex_;
    void* handle_ = nullptr;
    bool running_ = false;
};

}  // namespace station
