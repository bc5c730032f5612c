// The newest preview frame, handed to every viewer. The camera thread
// publishes each new frame once; each viewer waits for a frame newer than the
// one it sent last. A viewer that is slow to take frames simply gets the
// newest one when it is ready again: the frames in between are dropped for
// it alone, and neither the camera thread nor other viewers wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace station {

struct PreviewFrame {
    std::uint64_t sequence = 0;                    ///< 1 for the first frame published
    std::string jpeg;                              ///< the bytes exactly as the camera sent them
    std::chrono::system_clock::time_point arrived;  ///< when the station read it
};

class PreviewHub {
public:
    void publish(std::string jpeg);
    /// The newest frame whose sequence is above `after`, waiting for it until
    /// `deadline`; null when none came or the hub was closed.
    std::shared_ptr<const PreviewFrame> next(std::uint64_t after, std::chrono::steady_clock::time_point deadline);
    /// The newest frame (null before the first).
    std::shared_ptr<const PreviewFrame> latest() const;
    /// Wakes every waiting viewer and keeps them from waiting again.
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::shared_ptr<const PreviewFrame> frame_;
    std::uint64_t sequence_ = 0;
    bool closed_ = false;
};

}  // namespace station
