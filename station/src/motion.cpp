#include "motion.h"

#include <cstdlib>

namespace station {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kSample = std::chrono::milliseconds(200);  // five looks a second
constexpr int kNoise = 6;                                 // grey levels a block's mean may drift
constexpr double kMoving = 0.02;                          // share of blocks changed between looks
constexpr double kNewPage = 0.05;                         // share changed against the last photo
}  // namespace

double changed_share(const GreyImage& a, const GreyImage& b) {
    if (a.width != b.width || a.height != b.height || a.width < 8 || a.height < 8) return 1.0;
    const int bw = a.width / 8, bh = a.height / 8;
    int changed = 0;
    for (int by = 0; by < bh; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
            int sa = 0, sb = 0;
            for (int y = by * 8; y < by * 8 + 8; ++y) {
                const std::size_t row = static_cast<std::size_t>(y) * a.width;
                for (int x = bx * 8; x < bx * 8 + 8; ++x) {
                    sa += a.pixels[row + x];
                    sb += b.pixels[row + x];
                }
            }
            if (std::abs(sa - sb) > kNoise * 64) ++changed;
        }
    }
    return static_cast<double>(changed) / (bw * bh);
}

MotionWatch::MotionWatch(PreviewHub& hub, std::function<void()> settled, std::chrono::milliseconds still_for)
    : hub_(hub), settled_(std::move(settled)), still_for_(still_for) {
    thread_ = std::thread([this] { run(); });
}

MotionWatch::~MotionWatch() {
    hub_.close();
    thread_.join();
}

void MotionWatch::enable(bool on) { enabled_ = on; }
void MotionWatch::photo_taken() { taken_ = true; }

void MotionWatch::run() {
    GreyImage previous, last_photo;
    bool have_photo = false;
    bool photo_pending = false;  // a photo was taken: the next page at rest is the one it shows
    Clock::time_point still_since = Clock::now();
    std::uint64_t seen = 0;
    while (!hub_.closed()) {
        const auto frame = hub_.next(seen, Clock::now() + kSample);
        if (!frame) continue;
        seen = frame->sequence;
        GreyImage now = small_grey(frame->jpeg);
        if (now.pixels.empty()) continue;
        const auto t = Clock::now();
        if (changed_share(previous, now) > kMoving) still_since = t;
        previous = now;
        if (taken_.exchange(false)) photo_pending = true;
        if (t - still_since >= still_for_) {
            if (photo_pending) {
                last_photo = now;
                have_photo = true;
                photo_pending = false;
            } else if (enabled_ && (!have_photo || changed_share(last_photo, now) > kNewPage)) {
                last_photo = now;
                have_photo = true;
                settled_();
            }
        }
        std::this_thread::sleep_for(kSample);
    }
}

}  // namespace station
