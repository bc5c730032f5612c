// Recognition in the background: every page goes through the ocrtool
// program (one process per result), on a few worker threads, as many as the
// machine has cores to spare.
#pragma once

#include "document.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace station {

/// Runs `ocrtool LANGUAGES FORMAT IMAGE RESULT`. The result is written under
/// a temporary name and renamed to `result` only when ocrtool left one; the
/// error otherwise is ocrtool's own message (ocrtool exits with 0 also
/// when recognition fails, so the result file is what tells).
std::optional<std::string> run_ocrtool(const std::string& ocrtool, const std::string& languages, int format,
                                       const std::filesystem::path& image, const std::filesystem::path& result);

class Recognizer {
public:
    /// Called after each change of a page's state, on a worker thread.
    using Changed = std::function<void(const std::shared_ptr<Document>&, std::uint64_t id)>;

    Recognizer(std::string ocrtool, unsigned workers, Changed changed);
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    /// Queues the page's current image for recognition in `languages`.
    void enqueue(std::shared_ptr<Document> doc, const Page& page, std::string languages);
    unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
    const std::string& ocrtool() const { return ocrtool_; }

private:
    struct Job {
        std::shared_ptr<Document> doc;
        std::uint64_t id = 0, generation = 0;
        std::string languages;
    };
    void work();
    void run(const Job& job);

    std::string ocrtool_;
    Changed changed_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

/// The worker count for a machine of `cores` cores: one core is left for the
/// camera, the preview and the server.
unsigned default_workers(unsigned cores);

}  // namespace station
