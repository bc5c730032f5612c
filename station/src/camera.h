// The camera, driven through libscancore's entry points from one thread of
// its own (the library expects one call at a time): it opens the scanner,
// reopens it after an unplug, reads every new preview frame into the preview
// hub, sends the photos asked for and fetches every still pair that arrives,
// also those of the camera's own photo button.
#pragma once

#include "preview_hub.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace station {

class Camera {
public:
    struct Settings {
        int vid = 0x04fc;
        int pid = 0x1101;
        std::string laser_file;  ///< where the scanner's laser file is kept
    };
    struct Callbacks {
        std::function<void(bool connected)> connection;                  ///< the camera came or went
        std::function<void(std::string original, std::string laser)> pair;  ///< a still pair arrived
        std::function<void(const std::string& message)> capture_failed;  ///< a photo asked for never came
    };

    Camera(Settings s, PreviewHub& hub, Callbacks cb);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    bool connected() const { return connected_.load(); }
    /// Asks for a photo; false (and nothing is asked) while no camera is connected.
    bool request_capture();

private:
    void run();
    bool try_open();
    void close_device();
    void poll_frame();
    void poll_pair();

    Settings settings_;
    PreviewHub& hub_;
    Callbacks cb_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> requested_{0};
    std::string buffer_, last_;
    std::thread thread_;
};

}  // namespace station
