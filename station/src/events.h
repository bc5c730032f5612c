// The station's events for the open pages (Server-Sent Events): every page
// has a queue of its own; a page that does not read for long loses its oldest
// events and reloads the state when it sees the gap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace station {

struct Event {
    std::uint64_t id = 0;
    std::string type;  ///< the SSE event name
    std::string data;  ///< one line of JSON
};

class EventHub {
public:
    class Subscription;
    /// A new listener; it receives every event broadcast from now on.
    std::shared_ptr<Subscription> subscribe();
    void broadcast(const std::string& type, const std::string& json);
    /// Ends every subscription's wait.
    void close();

    class Subscription {
    public:
        /// The next event, or nothing at `deadline` or once the hub is closed.
        std::optional<Event> next(std::chrono::steady_clock::time_point deadline);
        bool closed() const;

    private:
        friend class EventHub;
        mutable std::mutex mutex_;
        std::condition_variable cv_;
        std::deque<Event> queue_;
        bool closed_ = false;
    };

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Subscription>> subs_;
    std::uint64_t next_id_ = 1;
    bool closed_ = false;
};

/// One event in the SSE wire form ("event: ...\ndata: ...\n\n").
std::string sse_text(const Event& e);

}  // namespace station
