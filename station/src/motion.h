// Hands-free capture: looks at the preview a few times a second on small
// grey pictures (decoded at 1/8 size, off the preview path) and tells when a
// new page has come to rest under the camera. A page that has not changed
// since the last photo is never reported again.
#pragma once

#include "jpeg_tools.h"
#include "preview_hub.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace station {

/// How different two small pictures are: the share (0 to 1) of pixels whose
/// brightness differs by more than a noise margin (1 for pictures of different sizes).
double changed_share(const GreyImage& a, const GreyImage& b);

class MotionWatch {
public:
    /// `settled()` is called (on the watch's thread) when auto-capture is on
    /// and a new page has lain still for `still_for`.
    MotionWatch(PreviewHub& hub, std::function<void()> settled,
                std::chrono::milliseconds still_for = std::chrono::milliseconds(1000));
    ~MotionWatch();
    MotionWatch(const MotionWatch&) = delete;
    MotionWatch& operator=(const MotionWatch&) = delete;

    void enable(bool on);
    bool enabled() const { return enabled_.load(); }
    /// A photo was taken (by any means): the page now under the camera counts as taken.
    void photo_taken();

private:
    void run();

    PreviewHub& hub_;
    std::function<void()> settled_;
    std::chrono::milliseconds still_for_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> taken_{false};
    std::thread thread_;
};

}  // namespace station
