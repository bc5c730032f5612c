/*
 * Runs the scanner from a single worker thread, which opens it, polls it and closes it.
 * request_capture works on atomics alone; the loop takes the count it leaves, triggers the photo
 * and waits until a pair arrives, time runs out or the camera goes. Preview frames go to the hub.
 * Pairs, failures and connection changes go out through the callbacks, which run on the worker
 * thread and so hold up polling until they return.
 */
#include "camera.h"

#include <cls_decl_export.h>

#include <cstring>

namespace station {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kReopen = std::chrono::milliseconds(500);
// A still the stream lost gives no pair: the photo is taken again after this
// long, and given up after kCaptureLimit.
constexpr auto kRetake = std::chrono::seconds(3);
constexpr auto kCaptureLimit = std::chrono::seconds(10);

/// The length of the JPEG at the start of a zero-filled frame buffer.
std::size_t jpeg_length(const std::string& buf) {
    // Searching from the back finds the last end marker FF D9, so an earlier one, such as that of
    // an embedded thumbnail, does not cut the frame short. A marker at indexes 98 and 99 gives a
    // length of 100.
    for (std::size_t i = buf.size(); i >= 2; --i) {
        if (static_cast<unsigned char>(buf[i - 2]) == 0xFF && static_cast<unsigned char>(buf[i - 1]) == 0xD9) return i;
    }
    return 0;
}

}  // namespace

Camera::Camera(Settings s, PreviewHub& hub, Callbacks cb)
    : settings_(std::move(s)), hub_(hub), cb_(std::move(cb)), buffer_(512 << 10, '\0') {
    // Started last, when the members the loop uses are already set up.
    thread_ = std::thread([this] { run(); });
}

Camera::~Camera() {
    // The loop tests this once per pass; the join then keeps the members alive until the thread
    // has finished with them.
    stop_ = true;
    thread_.join();
}

bool Camera::request_capture() {
    if (!connected_) return false;
    ++requested_;
    return true;
}

bool Camera::try_open() {
    char flag[5] = {};
    const int rc = opencam(settings_.vid, settings_.pid, flag, settings_.laser_file.data());
    if (rc != 0) {
        freedevice();
        return false;
    }
    return true;
}

void Camera::close_device() { freedevice(); }

void Camera::poll_frame() {
    int rc = getframe(buffer_.data(), buffer_.size());
    // Code -3 doubles the buffer and retries once per call. From 512 KiB it can reach 64 MiB, with
    // further doublings left to later polls.
    if (rc == -3 && buffer_.size() < (64u << 20)) {
        buffer_.assign(buffer_.size() * 2, '\0');
        rc = getframe(buffer_.data(), buffer_.size());
    }
    if (rc != 0) return;
    const std::size_t n = jpeg_length(buffer_);
    if (n == 0) return;
    if (n == last_.size() && std::memcmp(last_.data(), buffer_.data(), n) == 0) return;
    last_.assign(buffer_.data(), n);
    hub_.publish(last_);
}

void Camera::poll_pair() {
    unsigned long src = 0, laser = 0;
    getstillsize(src, laser);
    if (src == 0 || laser == 0) return;
    std::string original(src, '\0'), laser_image(laser, '\0');
    getstilldata(original.data(), laser_image.data());
    if (cb_.pair) cb_.pair(std::move(original), std::move(laser_image));
}

void Camera::run() {
    bool open = false;
    auto next_open = Clock::now();
    auto next_status = Clock::now();
    int waiting = 0;  // photos asked for whose pair has not come
    Clock::time_point first_asked{}, last_asked{};
    while (!stop_) {
        const auto now = Clock::now();
        if (!open) {
            if (now >= next_open) {
                open = try_open();
                next_open = now + kReopen;
                if (open) {
                    // Forgetting the last frame lets the first one after a reconnect be published
                    // even if its bytes are the same.
                    last_.clear();
                    connected_ = true;
                    if (cb_.connection) cb_.connection(true);
                }
            }
            // Photos asked for just before the camera went cannot come any more.
            if (const int lost = requested_.exchange(0) + waiting; lost > 0 && cb_.capture_failed)
                cb_.capture_failed("camera disconnected: the photo was not taken");
            waiting = 0;
            std::this_thread::sleep_for(kPoll * 4);
            continue;
        }
        // The exchange reads and zeroes the count in one step, so a request arriving just after it
        // is kept for the next pass.
        if (const int asked = requested_.exchange(0); asked > 0) {
            capture();
            if (waiting == 0) first_asked = now;
            waiting += asked;
            last_asked = now;
        }
        poll_frame();
        unsigned long before = 0;
        {
            unsigned long src = 0, laser = 0;
            getstillsize(src, laser);
            before = src;
        }
        if (before != 0) {
            poll_pair();
            if (waiting > 0 && --waiting == 0) first_asked = {};
            if (waiting > 0) first_asked = now;
        } else if (waiting > 0) {
            // The limit counts from first_asked and retakes from last_asked: with no pair coming,
            // the photo is triggered again after about 3, 6 and 9 seconds and given up after 10.
            if (now - first_asked > kCaptureLimit) {
                waiting = 0;
                if (cb_.capture_failed) cb_.capture_failed("no photo came from the camera");
            } else if (now - last_asked > kRetake) {
                capture();
                last_asked = now;
            }
        }
        if (now >= next_status) {
            next_status = now + std::chrono::milliseconds(100);
            if (!getUSBConnectStatus()) {
                // Pairs already queued stay fetchable until the scanner is closed.
                for (int i = 0; i < 64; ++i) {
                    unsigned long src = 0, laser = 0;
                    getstillsize(src, laser);
                    if (src == 0) break;
                    poll_pair();
                }
                close_device();
                open = false;
                connected_ = false;
                next_open = now + kReopen;
                if (cb_.connection) cb_.connection(false);
                // The next pass takes the closed branch, which reports photos still waiting as
                // failed.
                continue;
            }
        }
        std::this_thread::sleep_for(kPoll);
    }
    if (open) close_device();
}

}  // namespace station
