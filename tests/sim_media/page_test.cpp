// The page the camera looks at, the JPEG encoder and the stored laser file.

#include <scansim/media.h>

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jpeg_probe.h"

namespace {

namespace fs = std::filesystem;

// A directory of its own for each test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    // mkdtemp needs a writable template, replaces its X's and creates the folder. If it fails, the
    // constructor throws and the destructor does not run, so there is nothing to remove.
    std::string templ = (fs::temp_directory_path() / "scansim-media-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    // With an error_code, remove_all reports a failed removal here instead of throwing out of a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The unnamed stream closes at the end of the statement, so the file is complete when render_page
// opens it. An empty vector leaves an empty file, which the tests of unreadable files use.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator hands over raw bytes; istream_iterator would skip those that look like
  // white space and damage a PNG.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 200x100 picture: left half red, right half blue.
scansim::RgbImage two_halves() {
  scansim::RgbImage img{200, 100, {}};
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      // Columns 0 to 99 are red and 100 to 199 blue, so the seam lies at half the width after any
      // scaling.
      const bool left = x < img.width / 2;
      img.pixels.insert(img.pixels.end(), {std::uint8_t(left ? 230 : 20), 20,
                                           std::uint8_t(left ? 20 : 230)});
    }
  return img;
}

// Writes the picture through cairo, either opaque or wholly transparent. The ASSERT inside needs a
// void function and leaves only this one when it fails, so the calling test goes on.
void write_png(const fs::path& path, const scansim::RgbImage& img, bool transparent) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width, img.height);
  unsigned char* data = cairo_image_surface_get_data(s);
  // Cairo chooses the row length in bytes and may pad it, so rows are found by stride and not by
  // width * 4.
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      // ARGB32 is one native-endian 32-bit word with alpha in the top byte and premultiplied
      // colour: opaque 230, 20, 20 becomes 0xffe61414, and a clear pixel is 0.
      const std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 3];
      auto* px = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
      *px = transparent ? 0u : 0xff000000u | p[0] << 16 | p[1] << 8 | p[2];
    }
  // Cairo has to be told that the pixels were changed directly, or it may go on using what it had
  // cached for the surface.
  cairo_surface_mark_dirty(s);
  ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
}

// Rows follow each other without padding, three bytes to a pixel. Nothing checks the range, so x
// and y must lie in the image.
const std::uint8_t* pixel(const scansim::RgbImage& img, int x, int y) {
  return &img.pixels[(std::size_t(y) * img.width + x) * 3];
}

// The bound is strict: with the default tolerance a channel that is off by 39 passes and one off
// by 40 fails. That leaves room for JPEG loss and scaling but still tells the test colours apart.
bool near(const std::uint8_t* p, int r, int g, int b, int tolerance = 40) {
  return std::abs(p[0] - r) < tolerance && std::abs(p[1] - g) < tolerance &&
         std::abs(p[2] - b) < tolerance;
}

TEST(PageFile, EveryKindOfFileIsScaledToFitCentredOnWhite) {
  TempDir dir;
  const scansim::RgbImage picture = two_halves();  // 200x100, red | blue
  std::vector<std::uint8_t> grey, cmyk;
  for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
    const bool left = picture.pixels[i] > 128;
    // The left half is the dark one in the grey file, so its expected colours differ from those of
    // the three colour files.
    grey.push_back(left ? 30 : 200);
    // In inverted CMYK 255 means no ink. With K at 255, the C, M and Y bytes equal R, G and B, so
    // the bytes 230, 20, 20, 255 stand for the same red as in the other files.
    cmyk.insert(cmyk.end(), {picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2], 255});
  }
  write_png(dir / "rgb.png", picture, false);
  write_bytes(dir / "rgb.jpg", scansim::encode_jpeg(picture, 95));
  write_bytes(dir / "grey.jpg", media_test::encode(200, 100, media_test::Space::grey, grey));
  write_bytes(dir / "cmyk.jpg", media_test::encode(200, 100, media_test::Space::cmyk, cmyk));

  struct Case {
    const char* file;
    std::array<int, 3> left, right;
  };
  const Case cases[] = {{"rgb.png", {230, 20, 20}, {20, 20, 230}},
                        {"rgb.jpg", {230, 20, 20}, {20, 20, 230}},
                        {"grey.jpg", {30, 30, 30}, {200, 200, 200}},
                        {"cmyk.jpg", {230, 20, 20}, {20, 20, 230}}};
  for (const Case& c : cases) {
    for (const auto& [w, h] : {std::pair{400, 400}, {800, 200}}) {  // bands above/below, beside
      SCOPED_TRACE(std::string(c.file) + " into " + std::to_string(w) + "x" + std::to_string(h));
      const scansim::RgbImage page = scansim::render_page(w, h, (dir / c.file).string());
      ASSERT_EQ(page.width, w);
      ASSERT_EQ(page.height, h);
      ASSERT_EQ(page.pixels.size(), std::size_t(w) * std::size_t(h) * 3);
      // Both page sizes give a whole scale of 2. For 400x400 it is min(2, 4), with ox 0 and oy
      // 100; for 800x200 it is min(4, 2), with ox 200 and oy 0. So each size tests one pair of
      // bands.
      const int scale = std::min(w / 200, h / 100), ox = (w - 200 * scale) / 2,
                oy = (h - 100 * scale) / 2;
      if (oy > 0) {
        // Sampled in the middle of each band, as far as possible from the blurred edge of the
        // picture.
        EXPECT_TRUE(near(pixel(page, w / 2, oy / 2), 255, 255, 255)) << "above";
        EXPECT_TRUE(near(pixel(page, w / 2, h - 1 - oy / 2), 255, 255, 255)) << "below";
      }
      if (ox > 0) {
        EXPECT_TRUE(near(pixel(page, ox / 2, h / 2), 255, 255, 255)) << "left of it";
        EXPECT_TRUE(near(pixel(page, w - 1 - ox / 2, h / 2), 255, 255, 255)) << "right of it";
      }
      // The samples stay 4 or 5 pixels inside the picture's edge, close enough to notice a wrong
      // offset or scale.
      for (const int y : {oy + 4, h / 2, oy + 100 * scale - 5}) {
        // Columns 95 and 105 of the source's 200 keep clear of the seam at 100, where scaling and
        // JPEG blend the two colours.
        for (const int x : {ox + 4, ox + 95 * scale})
          EXPECT_TRUE(near(pixel(page, x, y), c.left[0], c.left[1], c.left[2])) << x << "," << y;
        for (const int x : {ox + 105 * scale, ox + 200 * scale - 5})
          EXPECT_TRUE(near(pixel(page, x, y), c.right[0], c.right[1], c.right[2])) << x << "," << y;
      }
    }
  }
}

TEST(PageFile, TransparentPngShowsAsWhitePaper) {
  TempDir dir;
  write_png(dir / "clear.png", two_halves(), true);
  const scansim::RgbImage page = scansim::render_page(64, 48, (dir / "clear.png").string());
  // The clear pixels have zero in their colour bytes as well, so a loader that dropped alpha
  // without blending onto white would give a black page.
  EXPECT_TRUE(std::all_of(page.pixels.begin(), page.pixels.end(), [](auto v) { return v == 255; }));
}

TEST(PageFile, UnreadableFilesAreReportedWithTheirName) {
  TempDir dir;
  const scansim::RgbImage picture = two_halves();
  write_png(dir / "good.png", picture, false);
  const std::vector<std::uint8_t> png = read_bytes(dir / "good.png");
  const std::vector<std::uint8_t> jpeg = scansim::encode_jpeg(picture, 90);
  write_bytes(dir / "empty.png", {});
  write_bytes(dir / "text.png", {'h', 'e', 'l', 'l', 'o', '\n'});
  // Half a file still begins with the right signature, so looking at the first bytes is not enough
  // to refuse it.
  write_bytes(dir / "cut.png", {png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)});
  // libjpeg's stock data sources only warn when the data ends early and then fill in the rest, so
  // this case needs a loader that takes such a warning as an error.
  write_bytes(dir / "cut.jpg", {jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2)});
  write_bytes(dir / "header_only.jpg", {0xff, 0xd8, 0xff, 0xe0, 0x00});
  fs::create_directory(dir / "folder.png");

  for (const char* name : {"missing.png", "empty.png", "text.png", "cut.png", "cut.jpg",
                           "header_only.jpg", "folder.png"}) {
    const std::string path = (dir / name).string();
    try {
      scansim::render_page(320, 240, path);
      // ADD_FAILURE does not throw, so the loop goes on to the other names. An exception that is
      // not a runtime_error leaves the loop and fails the test.
      ADD_FAILURE() << name << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << name << ": " << e.what();
    }
  }
}

TEST(BuiltInPage, IsBlackTextOnWhiteFillingThePage) {
  const scansim::RgbImage page = scansim::render_page(1536, 1152, "");
  // Ink in every horizontal quarter of the text area, white margins around it.
  auto dark_in = [&](int x0, int x1, int y0, int y1) {
    // Looking at red alone is enough, because the last loop of this test demands equal channels
    // everywhere.
    std::size_t n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += pixel(page, x, y)[0] < 100;
    return n;
  };
  for (int q = 0; q < 4; ++q) {
    // At a height of 1152 the bands start at rows 115, 345, 575 and 806 and are 230 rows high, so
    // together they cover rows 115 to 1035.
    const int y0 = page.height / 10 + q * page.height * 8 / 40;
    EXPECT_GT(dark_in(0, page.width, y0, y0 + page.height / 5), 5000u) << "quarter " << q;
  }
  // The left strip is 1536 / 40 = 38 columns wide and the bottom one 1152 / 40 = 28 rows high; a
  // single dark pixel in either fails.
  EXPECT_EQ(dark_in(0, page.width / 40, 0, page.height), 0u) << "left margin";
  EXPECT_EQ(dark_in(0, page.width, page.height - page.height / 40, page.height), 0u) << "bottom";
  // Pure grey: black on white, no colour.
  for (std::size_t i = 0; i < page.pixels.size(); i += 3)
    ASSERT_TRUE(page.pixels[i] == page.pixels[i + 1] && page.pixels[i] == page.pixels[i + 2]);
}

TEST(BuiltInPage, TextIsSeveralParagraphsOfPlainWords) {
  const std::string& text = scansim::default_page_text();
  // Printable ASCII and newlines only: a tab, a carriage return or any byte of a multi-byte UTF-8
  // character fails.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c == '\n' || (c >= 0x20 && c < 0x7f);
  }));
  std::istringstream words(text);
  // Extraction splits at any run of white space, so line breaks and blank lines do not add words.
  const auto count = std::distance(std::istream_iterator<std::string>(words),
                                   std::istream_iterator<std::string>());
  EXPECT_GE(count, 150);
  EXPECT_LE(count, 300);
  std::size_t paragraphs = 1;
  // Each blank line adds one to the initial 1, so four paragraphs need three of them. The search
  // resumes behind the pair, so three newlines in a row count once.
  for (std::size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 2))
    ++paragraphs;
  EXPECT_GE(paragraphs, 4u);  // a title and at least three paragraphs
}

TEST(RenderPage, RejectsSizesThatAreNotPositive) {
  for (const auto& [w, h] : {std::pair{0, 10}, {10, -1}, {-5, -5}}) {
    try {
      scansim::render_page(w, h, "");
      ADD_FAILURE() << w << "x" << h << ": no exception";
    } catch (const std::runtime_error& e) {
      // The message has to name the size as given, sign included, such as 10x-1.
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      EXPECT_NE(std::string(e.what()).find(size), std::string::npos) << e.what();
    }
  }
}

TEST(EncodeJpeg, RoundTripsAtEveryQualityAndRejectsMalformedImages) {
  const scansim::RgbImage picture = two_halves();
  for (const int quality : {1, 50, 100}) {
    const media_test::Decoded d = media_test::decode(scansim::encode_jpeg(picture, quality));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.baseline);
    EXPECT_EQ(d.width, 200);
    EXPECT_EQ(d.height, 100);
    // Quality 1 is checked only for a valid baseline file of the right size; its coarse
    // quantisation may move colours further than near allows.
    if (quality >= 50) {
      EXPECT_TRUE(near(d.at(50, 50), 230, 20, 20)) << quality;
      EXPECT_TRUE(near(d.at(150, 50), 20, 20, 230)) << quality;
    }
  }
  EXPECT_THROW(scansim::encode_jpeg({}, 80), std::invalid_argument);
  // A 4x4 image needs 48 bytes, so 47 is one short.
  EXPECT_THROW(scansim::encode_jpeg({4, 4, std::vector<std::uint8_t>(47)}, 80),
               std::invalid_argument);
}

TEST(LaserFile, IsDeterministicAndPositionDependent) {
  const std::vector<std::uint8_t> full = scansim::default_laser_file(65535);
  ASSERT_EQ(full.size(), 65535u);
  // Each shorter file must be the beginning of the longest one: the size sets only where the data
  // ends, never what the earlier bytes are.
  for (const std::size_t size : {0u, 1u, 904u, 4096u, 5000u}) {
    const std::vector<std::uint8_t> part = scansim::default_laser_file(size);
    ASSERT_EQ(part.size(), size);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin())) << size;
  }
  // Chunks served in the wrong order or repeated would not go unnoticed.
  EXPECT_FALSE(std::equal(full.begin(), full.begin() + 904, full.begin() + 4096));
  // The same check for blocks of 1024 bytes: the first and the third must differ.
  EXPECT_FALSE(std::equal(full.begin(), full.begin() + 1024, full.begin() + 2048));
  // All 256 byte values occur within the first 5000 bytes, so a transfer that alters or drops
  // particular values would show.
  EXPECT_EQ(std::set<std::uint8_t>(full.begin(), full.begin() + 5000).size(), 256u);
}

}  // namespace
