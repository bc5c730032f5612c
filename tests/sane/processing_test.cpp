// The backend's software processing through scanimage: "swcrop",
// "swdeskew" and "swbook", off by default, give the page cut out of a desk
// photo, straightened, or two facing pages side by side.
#include "sane_fixture.h"
#include "scene.h"

#include "pageimage/pageimage.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace sane_test {
namespace {

const std::string kDevice = "scancore:04fc:1101";

/** A page of text lines drawn with OpenCV's own font: 1240 x 1754, grey. */
cv::Mat TextPage()
{
  cv::Mat page(1754, 1240, CV_8UC1, cv::Scalar(255));
  for (int line = 0; line < 40; ++line)
    cv::putText(page, "Paper remembers everything that happens to it, line " + std::to_string(line),
                cv::Point(90, 140 + line * 38), cv::FONT_HERSHEY_SIMPLEX, 0.9, cv::Scalar(0), 2, cv::LINE_AA);
  return page;
}

struct Scenes {
  std::filesystem::path folder;
  scene::Scene desk;   // a page on a desk, turned and tilted
  scene::Scene skewed; // a page filling the frame, skewed
  scene::Scene book;   // two facing pages on a desk
};

const Scenes& TheScenes()
{
  static const Scenes scenes = [] {
    Scenes s;
    char templ[] = "/tmp/sane-scenes-XXXXXX";
    s.folder = mkdtemp(templ);
    const cv::Mat page = TextPage();
    scene::Setup setup;
    setup.frame = {3264, 2448};
    setup.turn = 8;
    setup.tilt = 0.08;
    setup.desk = scene::Desk::Wood;
    s.desk = scene::Render(page, setup);
    setup.turn = -4;
    setup.tilt = 0;
    setup.scale = 1.45;  // the sheet larger than the frame: no desk in sight
    setup.sideLight = 0;
    s.skewed = scene::Render(page, setup);
    cv::Mat book;
    cv::hconcat(page, page, book);
    for (int x = book.cols / 2 - 60; x < book.cols / 2 + 60; ++x) {
      const double d = (x - book.cols / 2) / 30.0;
      book.col(x) *= 1.0 - 0.5 * std::exp(-d * d);
    }
    setup.turn = 3;
    setup.scale = 0.6;
    setup.sideLight = 0.2;
    setup.desk = scene::Desk::DarkCloth;
    s.book = scene::Render(book, setup);
    cv::imwrite((s.folder / "desk.png").string(), s.desk.photo);
    cv::imwrite((s.folder / "skewed.png").string(), s.skewed.photo);
    cv::imwrite((s.folder / "book.png").string(), s.book.photo);
    return s;
  }();
  return scenes;
}

class Processing : public SaneTest, public ::testing::WithParamInterface<const char*> {
 protected:
  scansim::Config config() const override
  {
    scansim::Config cfg;
    cfg.page = (TheScenes().folder / GetParam()).string();
    return cfg;
  }

  /** scanimage with `options` into a PNM; the picture it wrote. */
  Picture Scan(const std::vector<std::string>& options)
  {
    const auto scan = scan_pnm(kDevice, options);
    return scan ? *scan : Picture{};
  }
};

cv::Mat Mat(const Picture& p)
{
  cv::Mat rgb(p.height, p.width, p.channels == 1 ? CV_8UC1 : CV_8UC3, const_cast<std::uint8_t*>(p.pixels.data()));
  cv::Mat bgr;
  if (p.channels == 3)
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  else
    bgr = rgb.clone();
  return bgr;
}

using ProcessingOptions = Processing;

TEST_P(ProcessingOptions, AreListedAndOffByDefault)
{
  const ClientRun run = scanimage({"-d", kDevice, "--help"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* option : {"--swcrop[=(yes|no)] [no]", "--swdeskew[=(yes|no)] [no]", "--swbook[=(yes|no)] [no]"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option << "\n" << run.out;
  // Off, the photo comes whole.
  const Picture whole = Scan({});
  EXPECT_EQ(whole.width, 3264);
  EXPECT_EQ(whole.height, 2448);
}

INSTANTIATE_TEST_SUITE_P(Desk, ProcessingOptions, ::testing::Values("desk.png"));

using SoftwareCrop = Processing;

TEST_P(SoftwareCrop, GivesThePageCutOutOfTheDeskAndSquared)
{
  for (const bool gray : {false, true}) {
    SCOPED_TRACE(gray ? "gray" : "color");
    std::vector<std::string> options{"--swcrop=yes"};
    if (gray)
      options.push_back("--mode=Gray");
    const Picture scan = Scan(options);
    ASSERT_GT(scan.width, 0);
    EXPECT_EQ(scan.channels, gray ? 1 : 3);
    // A4's proportions, about as tall as the page lay in the photo.
    EXPECT_NEAR(static_cast<double>(scan.width) / scan.height, 1240.0 / 1754, 0.03);
    const auto& c = TheScenes().desk.corners;
    EXPECT_NEAR(scan.height, std::hypot(c[3].x - c[0].x, c[3].y - c[0].y), 0.04 * scan.height);
    // No desk left at its edges, and its lines level.
    cv::Mat grey = Mat(scan);
    if (grey.channels() == 3)
      cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
    const int m = grey.cols / 40;
    EXPECT_GT(cv::mean(grey.colRange(0, m))[0], 150);
    EXPECT_GT(cv::mean(grey.rowRange(grey.rows - m, grey.rows))[0], 150);
    EXPECT_NEAR(pageimage::FindSkew(grey), 0.0, 0.3);
  }
}

INSTANTIATE_TEST_SUITE_P(Desk, SoftwareCrop, ::testing::Values("desk.png"));

using SoftwareDeskew = Processing;

TEST_P(SoftwareDeskew, StraightensThePageAndKeepsTheSize)
{
  const Picture before = Scan({});
  ASSERT_GT(before.width, 0);
  EXPECT_NEAR(pageimage::FindSkew(Mat(before)), -4.0, 0.3);
  const Picture scan = Scan({"--swdeskew=yes"});
  EXPECT_EQ(scan.width, 3264);
  EXPECT_EQ(scan.height, 2448);
  EXPECT_NEAR(pageimage::FindSkew(Mat(scan)), 0.0, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Skewed, SoftwareDeskew, ::testing::Values("skewed.png"));

using BookPages = Processing;

TEST_P(BookPages, ComeSplitAndSideBySide)
{
  const Picture scan = Scan({"--swcrop=yes", "--swbook=yes"});
  ASSERT_GT(scan.width, 0);
  // Two A4 pages side by side.
  EXPECT_NEAR(static_cast<double>(scan.width) / scan.height, 2 * 1240.0 / 1754, 0.08);
  const auto& c = TheScenes().book.corners;
  EXPECT_NEAR(scan.height, std::hypot(c[3].x - c[0].x, c[3].y - c[0].y), 0.06 * scan.height);
}

INSTANTIATE_TEST_SUITE_P(Book, BookPages, ::testing::Values("book.png"));

}  // namespace
}  // namespace sane_test
