// scanimage, SANE's command-line frontend, scans with the backend under the
// virtual scanner: the device list, every source and mode, the scan area,
// scanimage's own test mode, and an unplug in the middle of a scan.
#include "sane_fixture.h"

#include <scansim/scanner.h>

#include <thread>

namespace sane_test {
namespace {

// Runs scanimage through the fixture and judges it by its exit status, its messages and, for
// finished scans, pixels equal to a libjpeg decode of a frame the scanner kept. ScanimageScans
// puts the rows of kScans through one body that scans, decodes the candidate frames, cuts out the
// same area and compares. Other tests unplug, replug or stall the scanner before, between or
// during client runs, and there the order of the steps is what makes the case.
const std::string kDevice = "scancore:04fc:1101";
const std::string kListed = "device `scancore:04fc:1101' is a Scan Kit Virtual Document Camera still camera";

using ScanimageTest = SaneTest;

TEST_F(ScanimageTest, ListsTheScannerWhileItIsOnTheBus)
{
  ClientRun run = scanimage({"-L"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(kListed), std::string::npos) << run.out;

  scanner().unplug();
  run = scanimage({"-L"});
  EXPECT_EQ(run.out.find("scancore:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("No scanners were identified"), std::string::npos) << run.out;

  scanner().plug();
  run = scanimage({"-L"});
  EXPECT_NE(run.out.find(kListed), std::string::npos) << run.out;
}

// No area is given, so the whole image is expected. PNG is lossless, which lets the pixels be
// compared for equality.
TEST_F(ScanimageTest, FullPagePngHasThePixelsOfTheOriginalImage)
{
  const ClientRun run = scanimage({"-d", kDevice, "--format=png", "-o", (dir() / "page.png").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto page = read_png(dir() / "page.png");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, 3264);
  EXPECT_EQ(page->height, 2448);
  const Picture reference = decode_reference(last_frame("original"), false);
  EXPECT_EQ(page->channels, 3);
  EXPECT_TRUE(page->pixels == reference.pixels) << "the page differs from the original image";
}

// One scan per row: the options, the frame it must come from, and the scan
// area (in millimetres; none: the whole image).
struct ScanCase {
  // Also the test's name suffix in GoogleTest, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::vector<std::string> options;
  const char* frame;  // "original", "laser" or "preview"
  bool gray;
  // Must describe the same area as options: left and top are 0 when not given there, and width and
  // height then reach the far edge.
  std::optional<std::array<double, 4>> area;  // left, top, width, height
};

// GoogleTest finds this by argument lookup, so it has to stay in ScanCase's namespace.
void PrintTo(const ScanCase& c, std::ostream* os)
{
  *os << c.name;
}

class ScanimageScans : public SaneTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanimageScans, GiveTheSizeAndPixelsOfTheirFrame)
{
  const ScanCase& c = GetParam();
  const auto scan = scan_pnm(kDevice, c.options);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->channels, c.gray ? 1 : 3);

  // The preview frame is whichever was newest; it is one of those sent.
  const auto candidates = scan_sources(c.frame);
  ASSERT_FALSE(candidates.empty());
  bool matched = false;
  for (const auto& jpeg : candidates) {
    Picture reference = decode_reference(jpeg, c.gray);
    if (c.area) {
      const auto [l, t, w, h] = *c.area;
      // Edges are rounded, not sizes. In a 2448 high frame, top 20 mm and height 40 mm give edges
      // 236 and 709, so 473 rows, where 40 mm alone would round to 472.
      const int x0 = edge_pixel(l, reference.width, 3264);
      const int y0 = edge_pixel(t, reference.height, 2448);
      const int x1 = edge_pixel(l + w, reference.width, 3264);
      const int y1 = edge_pixel(t + h, reference.height, 2448);
      reference = reference.crop(x0, y0, x1 - x0, y1 - y0);
    }
    // Every candidate tried must have the scan's size; one that differs ends the test instead of
    // being passed over.
    ASSERT_EQ(scan->width, reference.width);
    ASSERT_EQ(scan->height, reference.height);
    if (scan->pixels == reference.pixels) {
      matched = true;
      break;
    }
  }
  EXPECT_TRUE(matched) << "no " << c.frame << " frame has the scan's pixels";
}

// The corner crop spans what is left of 276.352 by 207.264 mm: in a 3264 by 2448 frame it starts
// at 2362, 1772 and is 902 by 676.
const ScanCase kScans[] = {
    {"laser_image", {"--source", "Laser image"}, "laser", false, std::nullopt},
    {"preview_frame", {"--preview=yes"}, "preview", false, std::nullopt},
    {"gray_original", {"--mode", "Gray"}, "original", true, std::nullopt},
    {"gray_crop", {"--mode", "Gray", "-l", "10", "-t", "20", "-x", "50", "-y", "40"}, "original", true,
     std::array<double, 4>{10, 20, 50, 40}},
    {"color_crop_to_the_corner", {"-l", "200", "-t", "150"}, "original", false,
     std::array<double, 4>{200, 150, 3264 * 25.4 / 300 - 200, 2448 * 25.4 / 300 - 150}},
    {"laser_image_crop", {"--source", "Laser image", "-l", "100", "-t", "50", "-x", "80", "-y", "60"}, "laser", false,
     std::array<double, 4>{100, 50, 80, 60}},
    {"gray_preview_crop", {"--preview=yes", "--mode", "Gray", "-x", "30", "-y", "30"}, "preview", true,
     std::array<double, 4>{0, 0, 30, 30}},
};

INSTANTIATE_TEST_SUITE_P(Scans, ScanimageScans, ::testing::ValuesIn(kScans),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanimageTest, TestModePasses)
{
  // 33.3 mm is about 393.3 pixels at 300 dpi, so the second run asks for a width that is no whole
  // number of pixels.
  for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--mode", "Gray", "-x", "33.3"}}) {
    std::vector<std::string> args{"-d", kDevice, "-T"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ClientRun run = scanimage(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("PASS"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("FAIL"), std::string::npos) << run.err;
  }
}

TEST_F(ScanimageTest, UnplugInTheMiddleOfAReadIsAnIoErrorAndReplugListsItAgain)
{
  // Without -o the picture goes to the pipe. The test stops reading after 1 MiB of some 23 MiB, so
  // scanimage is held up mid-scan when the scanner is unplugged.
  auto child = start_scanimage({"-d", kDevice, "--format=pnm"}, "unplug.err");
  // scanimage writes the scan as it reads it; it stops once the pipe is full.
  const auto first = child->read(1 << 20);
  ASSERT_EQ(first.size(), 1u << 20) << read_text("unplug.err");
  scanner().unplug();
  const auto rest = child->read_all();
  const int status = child->wait();
  const std::string err = read_text("unplug.err");
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find("Error during device I/O"), std::string::npos) << err;
  // This is the pixel data alone, without the PNM header, so a smaller total proves the picture
  // was cut short.
  EXPECT_LT(first.size() + rest.size(), 3264u * 2448u * 3u);

  scanner().plug();
  ClientRun run = scanimage({"-L"});
  EXPECT_NE(run.out.find(kListed), std::string::npos) << run.out;
  run = scanimage({"-d", kDevice, "--format=pnm", "-o", (dir() / "again.pnm").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto again = parse_pnm(read_bytes(dir() / "again.pnm"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->width, 3264);
}

TEST_F(ScanimageTest, APhotoWhosePairNeverComesIsTakenAgain)
{
  // The first take-photo request is refused, so no pair comes for it.
  scanner().faults().stall(scansim::Command::take_photo, true);
  auto child = start_scanimage({"-d", kDevice, "--format=pnm", "-o", (dir() / "again.pnm").string()}, "again.err");
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  // The stall may be lifted only after a request has met it; sooner, the first photo could succeed
  // and nothing would be retaken. The deadline bounds the loop.
  while (scanner().record().counts["take_photo"] == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  scanner().faults().stall(scansim::Command::take_photo, false);
  ASSERT_EQ(child->wait(), 0) << read_text("again.err");
  const auto scan = parse_pnm(read_bytes(dir() / "again.pnm"));
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->pixels == decode_reference(last_frame("original"), false).pixels);
  const scansim::Record record = scanner().record();
  EXPECT_GE(record.counts.at("take_photo"), 2u);
  // The refused request sent no still (a still the stream lost is taken again too).
  EXPECT_GE(record.stills_sent, 1u);
  // At least one request was refused, so two requests allow one still at most, and three allow
  // two.
  EXPECT_LE(record.stills_sent, record.counts.at("take_photo") - 1);
}

TEST_F(ScanimageTest, OpeningAScannerThatIsNotThereFails)
{
  // Unplugged before scanimage starts, so the failure comes at opening and not during a read.
  scanner().unplug();
  const ClientRun run = scanimage({"-d", kDevice, "--format=pnm", "-o", (dir() / "none.pnm").string()});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("open of device " + kDevice + " failed"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace sane_test
