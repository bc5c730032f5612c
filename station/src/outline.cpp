/*
 * Finds the page in preview frames on a thread of its own. The thread waits at the hub for a frame
 * newer than the last one seen, turns it into a line of JSON and hands that on when it differs
 * from the previous line.
 */
#include "outline.h"

#include "jpeg_tools.h"

#include <nlohmann/json.hpp>
#include <pageimage/pageimage.h>

namespace station {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kEvery = std::chrono::milliseconds(300);  // three or four a second
}  // namespace

PageOutline::PageOutline(PreviewHub& hub, std::function<void(const std::string&)> found)
    : hub_(hub), found_(std::move(found)) {
    // The reduced frames are small: OpenCV works on the outline's own thread
    // rather than on a pool of its own beside the recognition.
    cv::setNumThreads(0);
    // Started last, when the members that run() uses are set.
    thread_ = std::thread([this] { run(); });
}

PageOutline::~PageOutline() {
    // Closing the hub wakes a waiting run() and ends its loop; without it join() could wait
    // forever. The hub is then closed for its other users too.
    hub_.close();
    thread_.join();
}

std::string PageOutline::outline_json(const std::string& jpeg) {
    GreyImage g = grey_scaled(jpeg, 4);
    nlohmann::json j{{"finding", "none"}, {"quads", nlohmann::json::array()}};
    if (g.pixels.empty()) return j.dump();
    // The matrix borrows the pixels without a copy, so `g` must outlive it.
    const cv::Mat picture(g.height, g.width, CV_8UC1, g.pixels.data());
    pageimage::FindOptions options;
    options.workSize = std::max(g.width, g.height);
    const pageimage::PageFind f = pageimage::FindPage(picture, options);
    switch (f.finding) {
        case pageimage::Finding::NoPage: j["finding"] = "none"; break;
        case pageimage::Finding::WholeImage: j["finding"] = "whole"; break;
        case pageimage::Finding::Page: j["finding"] = "page"; break;
        case pageimage::Finding::FacingPages: j["finding"] = "pages"; break;
    }
    for (const auto& q : f.pages) {
        nlohmann::json quad = nlohmann::json::array();
        for (const auto& p : q) quad.push_back({p.x / g.width, p.y / g.height});
        j["quads"].push_back(std::move(quad));
    }
    return j.dump();
}

void PageOutline::run() {
    std::uint64_t seen = 0;
    std::string last;
    while (!hub_.closed()) {
        const auto frame = hub_.next(seen, Clock::now() + kEvery);
        if (!frame) continue;
        seen = frame->sequence;
        std::string j;
        // An exception leaving the thread would end the whole program.
        try {
            j = outline_json(frame->jpeg);
        } catch (const std::exception&) {
            j = R"({"finding":"none","quads":[]})";
        }
        if (j != last) found_(j);  // an unchanged outline is not sent again
        last = std::move(j);
        std::this_thread::sleep_for(kEvery);
    }
}

}  // namespace station
