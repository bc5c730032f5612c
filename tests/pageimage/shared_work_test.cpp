// The page search and the cleaning with their work shared out on the
// caller's threads, as the engine shares them out on its recognisers' pool:
// the same corners and the same page, pixel for pixel.
#include "page_text.h"
#include "scene.h"

#include "pageimage/pageimage.h"

#include <opencv2/core/utility.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace {

const cv::Mat& Page() {
  static const cv::Mat page = scene::TextPage(scene::kLetterText);
  return page;
}

TEST(Clean, WorkSharedOutOnSeveralThreadsGivesTheSamePage) {
  // The caller's threads share out the searches and the bands of the full-size page: three
  // threads taking bands as they come, in no fixed order.
  // OpenCV's own threads off, as the engine runs the library: the threads
  // are the caller's alone.
  cv::setNumThreads(0);
  ASSERT_FALSE(Page().empty());
  scene::Setup setup;
  setup.turn = 5;
  setup.tilt = 0.08;
  setup.desk = scene::Desk::Wood;
  setup.sideLight = 0.3;
  const scene::Scene s = scene::Render(Page(), setup);
  std::atomic<int> sharedOut{0};
  const auto parallel = [&sharedOut](std::size_t count, const std::function<void(std::size_t)>& job) {
    ++sharedOut;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&] {
        for (std::size_t i; (i = next++) < count;) job(count - 1 - i);
      });
    for (auto& thread : threads) thread.join();
  };
  {
    // The two searches of a colour photo, side by side.
    pageimage::FindOptions shared;
    shared.parallel = parallel;
    const pageimage::PageFind one = pageimage::FindPage(s.photo), two = pageimage::FindPage(s.photo, shared);
    EXPECT_GT(sharedOut.load(), 0) << "the searches were shared out";
    ASSERT_EQ(one.finding, pageimage::Finding::Page);
    EXPECT_EQ(two.finding, one.finding);
    for (std::size_t i = 0; i < one.outline.size(); ++i) EXPECT_EQ(two.outline[i], one.outline[i]) << "corner " << i;
    EXPECT_EQ(two.confidence, one.confidence);
  }
  for (const bool even : {true, false}) {
    SCOPED_TRACE(even ? "evened" : "not evened");
    pageimage::CleanOptions alone;
    alone.even = even;
    pageimage::CleanOptions shared = alone;
    shared.parallel = parallel;
    sharedOut = 0;
    const pageimage::CleanResult one = pageimage::Clean(s.photo, alone);
    const pageimage::CleanResult several = pageimage::Clean(s.photo, shared);
    EXPECT_GT(sharedOut.load(), 0) << "the bands were shared out";
    ASSERT_TRUE(several.reshaped);
    ASSERT_EQ(one.image.size(), several.image.size());
    ASSERT_EQ(one.image.type(), several.image.type());
    EXPECT_EQ(cv::norm(one.image, several.image, cv::NORM_INF), 0.0);
  }
}

}  // namespace
