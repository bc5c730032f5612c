/*
 * Hands the newest preview frame from a publisher to any number of waiting readers. Only one frame
 * is kept, so a slow reader skips frames instead of delaying the others.
 */
#include "preview_hub.h"

namespace station {

void PreviewHub::publish(std::string jpeg) {
    auto f = std::make_shared<PreviewFrame>();
    f->jpeg = std::move(jpeg);
    f->arrived = std::chrono::system_clock::now();
    {
        std::lock_guard lock(mutex_);
        // Numbered under the lock, so sequence and stored frame advance together.
        f->sequence = ++sequence_;
        frame_ = std::move(f);
    }
    cv_.notify_all();
}

std::shared_ptr<const PreviewFrame> PreviewHub::next(std::uint64_t after,
                                                     std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return closed_ || (frame_ && frame_->sequence > after); });
    // Closing wins even when a newer frame is there; null otherwise means the deadline passed.
    if (closed_ || !frame_ || frame_->sequence <= after) return nullptr;
    return frame_;
}

std::shared_ptr<const PreviewFrame> PreviewHub::latest() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

void PreviewHub::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool PreviewHub::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace station
