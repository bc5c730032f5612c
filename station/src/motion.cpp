#include "motion.h"

#include <cstdlib>

namespace station {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kSample = std::chrono::milliseconds(200);  // five looks a second
// At 1/8 size each pixel is the mean of 64 of the camera's, so sensor noise
// and JPEG artefacts stay well below this many grey levels.
constexpr int kNoise = 32;
constexpr double kMoving = 0.002;   // share of pixels changed between two looks: something moves
constexpr double kNewPage = 0.005;  // share changed against the last photo: another page
}  // namespace

double changed_share(const GreyImage& a, const GreyImage& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1.0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) changed += std::abs(a.pixels[i] - b.pixels[i]) > kNoise;
    return static_cast<double>(changed) / static_cast<double>(a.pixels.size());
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
