// The cleaned page of every photo: the page found in it, squared,
// straightened and evened by the page-image library, made on a thread of
// its own (never on the camera's or a request's) and stored beside the
// original, which stays as it was taken.
#pragma once

#include "document.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace station {

struct CleanedPage {
    std::string jpeg;    ///< the cleaned page; the original's bytes when no page was found
    bool found = false;  ///< whether a page was found
};

/// The cleaned page of the photo `jpeg`; `orient` also turns it upright
/// where Tesseract's orientation data is installed. Throws
/// std::runtime_error for a photo that cannot be read.
CleanedPage clean_page(const std::string& jpeg, bool orient);

class Cleaner {
public:
    /// Called on the cleaner's thread after a page got its cleaned page.
    using Changed = std::function<void(const std::shared_ptr<Document>&, std::uint64_t id)>;
    /// Called on the cleaner's thread when a page cannot be cleaned.
    using Failed = std::function<void(std::uint64_t id, const std::string& why)>;

    Cleaner(Changed changed, Failed failed);
    ~Cleaner();
    Cleaner(const Cleaner&) = delete;
    Cleaner& operator=(const Cleaner&) = delete;

    /// Queues the page's current image for cleaning.
    void enqueue(std::shared_ptr<Document> doc, const Page& page);

private:
    struct Job {
        std::shared_ptr<Document> doc;
        std::uint64_t id = 0, generation = 0;
        bool orient = false;
    };
    void work();
    void run(const Job& job);

    Changed changed_;
    Failed failed_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace station
