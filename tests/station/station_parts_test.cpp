// The station's smaller parts: the access checks, the preview fan-out, the
// event queues, the motion measure and the cleaned page.
#include "access.h"
#include "cleaner.h"
#include "events.h"
#include "jpeg_tools.h"
#include "motion.h"
#include "preview_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace station;
using Clock = std::chrono::steady_clock;

TEST(Access, TokensMatchOnlyExactly) {
    const std::string t = new_token();
    EXPECT_EQ(t.size(), 64u);
    EXPECT_NE(t, new_token());
    EXPECT_TRUE(token_matches(t, t));
    for (const std::string& other : {std::string(), t.substr(1), t + "0", std::string(64, '0'), t.substr(0, 63) + "x"})
        EXPECT_FALSE(token_matches(other, t)) << other;
}

TEST(Access, TokenFile) {
    const std::string path = ::testing::TempDir() + "station-token";
    std::ofstream(path) << "  0123456789abcdef0123  \nsecond line\n";
    EXPECT_EQ(token_from_file(path), "0123456789abcdef0123");
    std::ofstream(path) << "short\n";
    EXPECT_THROW(token_from_file(path), std::runtime_error);
    EXPECT_THROW(token_from_file(path + "-missing"), std::runtime_error);
    std::remove(path.c_str());
}

TEST(Access, LoopbackHosts) {
    struct Case {
        const char* host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1:8080", true}, {"localhost:1", true}, {"localhost", true}, {"[::1]:8080", true},
        {"evil.example:8080", false}, {"127.0.0.1.evil.example", false}, {"", false}, {"[::1", false},
        {"localhost.:80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(PreviewHub, ASlowViewerGetsTheNewestFrameAndHoldsUpNobody) {
    PreviewHub hub;
    std::atomic<bool> stop{false};
    std::atomic<int> fast_frames{0};
    std::thread fast([&] {
        std::uint64_t seen = 0;
        while (!stop) {
            if (auto f = hub.next(seen, Clock::now() + std::chrono::seconds(60))) {
                EXPECT_GT(f->sequence, seen);
                seen = f->sequence;
                ++fast_frames;
            }
        }
    });
    // The slow viewer takes one frame and then nothing while 100 are published.
    auto first = [&] {
        hub.publish("frame 1");
        return hub.next(0, Clock::now() + std::chrono::seconds(60));
    }();
    ASSERT_TRUE(first);
    for (int i = 2; i <= 100; ++i) hub.publish("frame " + std::to_string(i));
    const auto newest = hub.next(first->sequence, Clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->jpeg, "frame 100");  // the ones in between are dropped for it
    EXPECT_EQ(newest->sequence, 100u);
    // Nothing newer: the wait ends at its deadline with nothing.
    EXPECT_FALSE(hub.next(newest->sequence, Clock::now() + std::chrono::milliseconds(20)));
    hub.close();
    stop = true;
    fast.join();
    EXPECT_GE(fast_frames.load(), 1);
    EXPECT_FALSE(hub.next(0, Clock::now() + std::chrono::seconds(60)));  // closed: no wait
}

TEST(EventHub, EveryListenerGetsEveryEventInOrderAndAStalledOneIsBounded) {
    EventHub hub;
    auto a = hub.subscribe(), b = hub.subscribe();
    for (int i = 0; i < 1000; ++i) hub.broadcast("state", std::to_string(i));
    std::vector<std::string> got;
    while (auto e = a->next(Clock::now())) got.push_back(e->data);
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.size(), 256u);  // the oldest went; the newest are there
    EXPECT_EQ(got.back(), "999");
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(std::stoi(got[i]), std::stoi(got[i - 1]) + 1);
    std::thread closer([&] { hub.close(); });
    while (b->next(Clock::now() + std::chrono::seconds(60))) {
    }
    closer.join();
    EXPECT_TRUE(b->closed());
    EXPECT_EQ(sse_text({7, "notice", "{\"a\":1}"}), "id: 7\nevent: notice\ndata: {\"a\":1}\n\n");
}

TEST(Motion, ChangedShare) {
    GreyImage a{16, 16, std::vector<std::uint8_t>(256, 200)};
    GreyImage b = a;
    EXPECT_EQ(changed_share(a, b), 0.0);
    for (int i = 0; i < 64; ++i) b.pixels[i] = 10;  // a quarter goes dark
    EXPECT_DOUBLE_EQ(changed_share(a, b), 0.25);
    GreyImage noisy = a;
    for (auto& p : noisy.pixels) p = static_cast<std::uint8_t>(p + 8);  // light changing a little
    EXPECT_EQ(changed_share(a, noisy), 0.0);
    EXPECT_EQ(changed_share(a, GreyImage{8, 8, std::vector<std::uint8_t>(64, 200)}), 1.0);
    EXPECT_EQ(changed_share(GreyImage{}, a), 1.0);
}

#ifdef STATION_PAGE_CLEAN
namespace {
/// A BGR picture of `w` x `h` in grey `background`, with a white sheet from
/// (x0, y0) to (x1, y1) when `sheet`, and a few dark lines of "text" on it.
std::string desk_photo(int w, int h, bool sheet) {
    const int x0 = w / 8, y0 = h / 10, x1 = w - w / 8, y1 = h - h / 10;
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * h * 3, 58);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t v = 58;
            if (sheet && x >= x0 && x < x1 && y >= y0 && y < y1) {
                v = 245;
                const bool line = (y - y0) % 40 < 8 && (y - y0) > 40 && (y - y0) < (y1 - y0) - 40;
                if (line && x > x0 + 40 && x < x1 - 40 && (x / 12) % 5 != 0) v = 30;
            }
            for (int c = 0; c < 3; ++c) bgr[(static_cast<std::size_t>(y) * w + x) * 3 + c] = v;
        }
    return encode_bgr(bgr.data(), w, h, static_cast<std::size_t>(w) * 3);
}
}  // namespace

TEST(Cleaner, TheSheetIsCroppedAndAPictureWithoutOneIsKeptAsTaken) {
    const std::string photo = desk_photo(800, 600, true);
    const CleanedPage cleaned = clean_page(photo, false);
    EXPECT_TRUE(cleaned.found);
    const auto [w, h] = jpeg_size(cleaned.jpeg);
    EXPECT_GT(w, 0);
    EXPECT_LT(w, 800 - 100);  // the desk around the sheet is cut off
    EXPECT_LT(h, 600 - 80);

    const std::string empty = desk_photo(800, 600, false);
    const CleanedPage none = clean_page(empty, false);
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.jpeg, empty);  // the original as it is

    EXPECT_THROW(clean_page("not a photo", false), std::runtime_error);
}
#endif
