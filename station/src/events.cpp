/*
 * Passes each broadcast event to every live subscription, each with its own queue, lock and
 * condition variable. Readers wait in next() without holding the hub's lock, so a slow one does
 * not delay the others. Where both locks are needed, the hub's is taken first.
 */
#include "events.h"

#include <algorithm>

namespace station {

namespace {
constexpr std::size_t kMaxQueued = 256;
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
    auto s = std::make_shared<Subscription>();
    std::lock_guard lock(mutex_);
    // A subscriber arriving after close() is told at once instead of waiting for events.
    if (closed_) s->closed_ = true;
    std::erase_if(subs_, [](const auto& w) { return w.expired(); });
    subs_.push_back(s);
    return s;
}

void EventHub::broadcast(const std::string& type, const std::string& json) {
    std::lock_guard lock(mutex_);
    const Event e{next_id_++, type, json};
    for (const auto& w : subs_) {
        if (auto s = w.lock()) {
            {
                std::lock_guard sl(s->mutex_);
                // Beyond 256 waiting events the oldest go, so a reader that falls behind sees a
                // gap in the ids.
                s->queue_.push_back(e);
                while (s->queue_.size() > kMaxQueued) s->queue_.pop_front();
            }
            s->cv_.notify_all();
        }
    }
}

void EventHub::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& w : subs_) {
        if (auto s = w.lock()) {
            {
                std::lock_guard sl(s->mutex_);
                s->closed_ = true;
            }
            s->cv_.notify_all();
        }
    }
}

std::optional<Event> EventHub::Subscription::next(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return closed_ || !queue_.empty(); });
    // Closing wins over events still queued. An empty result can also mean the deadline passed;
    // closed() tells the two apart.
    if (closed_ || queue_.empty()) return std::nullopt;
    Event e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

bool EventHub::Subscription::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::string sse_text(const Event& e) {
    return "id: " + std::to_string(e.id) + "\nevent: " + e.type + "\ndata: " + e.data + "\n\n";
}

}  // namespace station
