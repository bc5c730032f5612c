// The resolution and source options through scanimage under the virtual
// scanner: the names frontends look for, the resolutions each image offers
// (its own over the camera's field of view and downscaled ones), the pixels
// of a downscaled scan, and the resolution scanimage writes into the file.
#include "sane_fixture.h"

#include <scansim/scanner.h>

#include <cmath>

namespace sane_test {
namespace {

const std::string kDevice = "scancore:04fc:1101";

using ResolutionTest = SaneTest;

// The line scanimage -A prints for an option, without its description.
std::string option_line(const std::string& help, const std::string& option)
{
  const auto at = help.find("    " + option + " ");
  if (at == std::string::npos)
    return "";
  const auto start = at + 4;
  return help.substr(start, help.find('\n', start) - start);
}

TEST_F(ResolutionTest, OptionsOfferFlatbedAndTheResolutionsOfTheChosenImage)
{
  struct Case {
    std::vector<std::string> options;
    const char* source;
    const char* resolution;
  };
  const Case cases[] = {
      {{}, "--source Flatbed|Laser image [Flatbed]", "--resolution 75|150|225|300dpi [300]"},
      {{"--source", "Laser image"}, "--source Flatbed|Laser image [Laser image]", "--resolution 35|71|106|141dpi [141]"},
      {{"--preview=yes"}, "--source Flatbed|Laser image [Flatbed]", "--resolution 35|71|106|141dpi [141]"},
      {{"--resolution", "150", "--source", "Laser image"}, "--source Flatbed|Laser image [Laser image]",
       "--resolution 35|71|106|141dpi [141]"},
      {{"--resolution", "75", "--source", "Laser image"}, "--source Flatbed|Laser image [Laser image]",
       "--resolution 35|71|106|141dpi [71]"},
      // The photo's earlier name is still taken.
      {{"--source", "Original", "--resolution", "100"}, "--source Flatbed|Laser image [Flatbed]",
       "--resolution 75|150|225|300dpi [75]"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-d", kDevice};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("-A");
    const ClientRun run = scanimage(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(option_line(run.out, "--source"), c.source) << run.out;
    EXPECT_EQ(option_line(run.out, "--resolution"), c.resolution) << run.out;
  }
}

// One scan per row: the options, the frame it comes from, the scale of its
// decode in eighths, and the scan area in millimetres (none: all of it).
struct ScaledScan {
  const char* name;
  std::vector<std::string> options;
  const char* frame;
  bool gray;
  int eighths;
  int width, height;
  std::optional<std::array<double, 4>> area;  // left, top, right, bottom
};

void PrintTo(const ScaledScan& c, std::ostream* os)
{
  *os << c.name;
}

class ScaledScans : public SaneTest, public ::testing::WithParamInterface<ScaledScan> {};

TEST_P(ScaledScans, AreLibjpegsScaledDecodeOfTheirFrame)
{
  const ScaledScan& c = GetParam();
  const auto scan = scan_pnm(kDevice, c.options);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->width, c.width);
  EXPECT_EQ(scan->height, c.height);

  const auto candidates = scan_sources(c.frame);
  bool matched = false;
  for (const auto& jpeg : candidates) {
    Picture reference = decode_reference(jpeg, c.gray, c.eighths);
    if (c.area) {
      const auto [l, t, r, b] = *c.area;
      const int x0 = edge_pixel(l, reference.width, 3264);
      const int y0 = edge_pixel(t, reference.height, 2448);
      reference = reference.crop(x0, y0, edge_pixel(r, reference.width, 3264) - x0,
                                 edge_pixel(b, reference.height, 2448) - y0);
    }
    if (scan->width == reference.width && scan->height == reference.height && scan->pixels == reference.pixels) {
      matched = true;
      break;
    }
  }
  EXPECT_TRUE(matched) << "the scan is no " << c.eighths << "/8 decode of a " << c.frame << " frame";
}

const ScaledScan kScaledScans[] = {
    {"original_at_225", {"--resolution", "225"}, "original", false, 6, 2448, 1836, std::nullopt},
    {"original_at_150", {"--resolution", "150"}, "original", false, 4, 1632, 1224, std::nullopt},
    {"gray_original_at_75", {"--resolution", "75", "--mode", "Gray"}, "original", true, 2, 816, 612, std::nullopt},
    {"crop_at_150", {"--resolution", "150", "-l", "10", "-t", "20", "-x", "50", "-y", "40"}, "original", false, 4,
     295, 236, std::array<double, 4>{10, 20, 60, 60}},
    {"laser_image_at_71", {"--source", "Laser image", "--resolution", "71"}, "laser", false, 4, 768, 576,
     std::nullopt},
    {"preview_at_35", {"--preview=yes", "--resolution", "35"}, "preview", false, 2, 384, 288, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Resolutions, ScaledScans, ::testing::ValuesIn(kScaledScans),
                         [](const auto& info) { return std::string(info.param.name); });

// The pixels per metre of a PNG's pHYs chunk; 0 without one.
unsigned png_pixels_per_metre(const std::vector<std::uint8_t>& png)
{
  const std::string tag = "pHYs";
  const auto at = std::search(png.begin(), png.end(), tag.begin(), tag.end());
  if (png.end() - at < 8)
    return 0;
  const auto* p = &*(at + 4);
  return (unsigned{p[0]} << 24) | (unsigned{p[1]} << 16) | (unsigned{p[2]} << 8) | unsigned{p[3]};
}

// A page keeps the camera's field of view (276 mm wide) whatever the source
// and resolution, once the PNG's resolution is applied to its pixels (to 1%:
// the resolutions are whole dpi, 71 for 70.6).
TEST_F(ResolutionTest, PngPagesSpanTheFieldOfView)
{
  struct Case {
    std::vector<std::string> options;
    int dpi;
  };
  const Case cases[] = {{{}, 300}, {{"--source", "Laser image"}, 141}, {{"--resolution", "150"}, 150},
                        {{"--preview=yes", "--resolution", "71"}, 71}};
  for (const Case& c : cases) {
    std::vector<std::string> args{"-d", kDevice, "--format=png", "-o", (dir() / "page.png").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ClientRun run = scanimage(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto page = read_png(dir() / "page.png");
    ASSERT_TRUE(page);
    const unsigned per_metre = png_pixels_per_metre(read_bytes(dir() / "page.png"));
    EXPECT_NEAR(per_metre, c.dpi / 0.0254, 1.0) << c.dpi;
    ASSERT_GT(per_metre, 0u);
    EXPECT_NEAR(page->width * 1000.0 / per_metre, 3264 * 25.4 / 300, 2.76) << c.dpi << " dpi";
  }
}

}  // namespace
}  // namespace sane_test
