#include "cleaner.h"

#include "files.h"
#include "jpeg_tools.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <pageimage/pageimage.h>

#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

namespace station {

namespace {
// How far below the station's own priority the cleaning thread runs (nice).
constexpr int kCleanerNiceness = 10;
}  // namespace

CleanedPage clean_page(const std::string& jpeg, bool orient) {
    ColourImage photo = decode_bgr(jpeg);
    if (photo.pixels.empty()) throw std::runtime_error("the photo is not a readable JPEG");
    // OpenCV works on the calling thread, not on a pool of its own: the
    // cores are the recognition's.
    cv::setNumThreads(0);
    const cv::Mat picture(photo.height, photo.width, CV_8UC3, photo.pixels.data());
    pageimage::CleanOptions options;
    options.orient = orient && pageimage::OrientationAvailable();
    const pageimage::CleanResult r = pageimage::Clean(picture, options);
    if (r.find.finding == pageimage::Finding::NoPage || r.image.empty()) return {jpeg, false};
    cv::Mat bgr = r.image;
    if (bgr.type() == CV_8UC1) cv::cvtColor(r.image, bgr, cv::COLOR_GRAY2BGR);
    if (bgr.type() != CV_8UC3) throw std::runtime_error("the cleaned page has an unexpected pixel type");
    return {encode_bgr(bgr.data, bgr.cols, bgr.rows, bgr.step, 90), true};
}

Cleaner::Cleaner(Changed changed, Failed failed)
    : changed_(std::move(changed)), failed_(std::move(failed)), thread_([this] { work(); }) {}

Cleaner::~Cleaner() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Cleaner::enqueue(std::shared_ptr<Document> doc, const Page& page) {
    {
        std::lock_guard lock(mutex_);
        // A page the person has turned is not turned again by the
        // orientation detection.
        jobs_.push_back({std::move(doc), page.id, page.generation, page.rotation == 0});
    }
    cv_.notify_one();
}

void Cleaner::work() {
    // A cleaned page only changes what the page shows; the text is what the
    // person waits for. Where both want the cores, the recognition gets them
    // first (a thread's own niceness, on Linux). Failing to lower it changes
    // nothing else.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kCleanerNiceness);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            if (stop_) return;  // what is left is cleaned when the document is opened again
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        run(job);
    }
}

void Cleaner::run(const Job& job) {
    const auto page = job.doc->page(job.id);
    if (!page || page->generation != job.generation) return;  // gone, or a newer image is queued
    const auto original = read_whole_file(job.doc->file(job.id, PageFile::original));
    if (!original) return;  // removed meanwhile
    CleanedPage cleaned;
    try {
        cleaned = clean_page(*original, job.orient);
    } catch (const std::exception& e) {
        failed_(job.id, e.what());
        cleaned = {*original, false};  // shown as taken
    }
    try {
        if (job.doc->set_cleaned(job.id, job.generation, cleaned.jpeg, cleaned.found)) changed_(job.doc, job.id);
    } catch (const std::exception& e) {
        failed_(job.id, e.what());
    }
}

}  // namespace station
