// The page outline over the live picture: a few times a second the newest
// preview frame is decoded at a quarter of its size, off the preview path,
// and the page-image library finds the page in it; each finding is reported
// with the corners as shares (0 to 1) of the frame's width and height.
#pragma once

#include "preview_hub.h"

#include <functional>
#include <string>
#include <thread>

namespace station {

class PageOutline {
public:
    /// `found(json)` is called on the outline's thread with one line of JSON:
    /// {"finding": "page"|"pages"|"whole"|"none", "quads": [[[x,y]x4], ...]}.
    PageOutline(PreviewHub& hub, std::function<void(const std::string&)> found);
    ~PageOutline();
    PageOutline(const PageOutline&) = delete;
    PageOutline& operator=(const PageOutline&) = delete;

    /// The outline of one JPEG frame, as reported.
    static std::string outline_json(const std::string& jpeg);

private:
    void run();
    PreviewHub& hub_;
    std::function<void(const std::string&)> found_;
    std::thread thread_;
};

}  // namespace station
