// The backend's units on their own: the configuration file, device names,
// the scan area's mapping onto images of every size, option values, and
// decoding damaged JPEG data.
#include "scancore-conf.h"
#include "scancore-devices.h"
#include "scancore-jpeg.h"
#include "scancore-options.h"

#include <sane/saneopts.h>

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace scancore_sane {
namespace {

// Exercises the backend's pure parts with no scanner attached, mostly as tables of cases walked by
// one loop per test. Options is driven by index through set and get, and the effect is read back
// through crop, resolution, scale_eighths and the descriptors. set writes the value it kept into
// the caller's buffer, so the tests pass writable variables instead of constants. make_jpeg
// supplies the valid input for the decoder tests. Every test builds its own objects, but the
// folder test changes the process environment and has to put it back.
TEST(SaneConfig, ParsesUsbLinesAndSkipsTheRest)
{
  struct Case {
    const char* text;
    std::vector<UsbId> devices;
  };
  // Numbers are hexadecimal with or without 0x, and tabs separate as well as blanks. A bad line is
  // dropped without failing the file: the fourth row has a missing product, a third number, a
  // value over 16 bits, a negative one, a non-number and another keyword, and yields nothing. A
  // repeated pair is listed once, and the last line needs no newline.
  const Case cases[] = {
      {"usb 0x04fc 0x1101\n", {{0x04fc, 0x1101}}},
      {"usb 04fc 6333\nusb 0x1E4F 0x1616 # the third\n", {{0x04fc, 0x6333}, {0x1e4f, 0x1616}}},
      {"# usb 0x04fc 0x1101\n\n   \n", {}},
      {"usb 0x04fc\nusb 0x04fc 0x1101 0x1\nusb 0x10000 0x1\nusb -1 0x1\nusb zz 0x1\nscsi 1 2\n", {}},
      {"usb 0x04fc 0x1101\nusb 0x04fc 0x1101\n", {{0x04fc, 0x1101}}},
      {"\tusb\t0x04fc\t0x1101", {{0x04fc, 0x1101}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_config(c.text).devices, c.devices) << c.text;
}

TEST(SaneConfig, FoldersFollowSaneConfigDir)
{
  const char* saved = std::getenv("SANE_CONFIG_DIR");
  // The text is copied because setenv may invalidate the string that getenv returned. After this,
  // saved only tells whether the variable was set at all, so that an unset variable is removed
  // again at the end and not left empty.
  const std::string keep = saved ? saved : "";
  setenv("SANE_CONFIG_DIR", "/a:/b", 1);
  EXPECT_EQ(config_folders(), (std::vector<std::string>{"/a", "/b"}));
  // A trailing colon means that the default folders follow the given ones: "/a:" gives "/a", then
  // "." and one more default, three in all.
  setenv("SANE_CONFIG_DIR", "/a:", 1);
  const auto with_defaults = config_folders();
  ASSERT_EQ(with_defaults.size(), 3u);
  EXPECT_EQ(with_defaults[0], "/a");
  EXPECT_EQ(with_defaults[1], ".");
  unsetenv("SANE_CONFIG_DIR");
  EXPECT_EQ(config_folders().front(), ".");
  // No configuration file can be read from this folder, so load_config falls back to the built-in
  // device list instead of returning an empty one.
  setenv("SANE_CONFIG_DIR", "/nowhere-at-all", 1);
  EXPECT_EQ(load_config().devices, default_devices());
  if (saved)
    setenv("SANE_CONFIG_DIR", keep.c_str(), 1);
  else
    unsetenv("SANE_CONFIG_DIR");
}

TEST(SaneDeviceNames, RoundTripAndRejectOthers)
{
  EXPECT_EQ(device_name({0x04fc, 0x1101}), "04fc:1101");
  EXPECT_EQ(parse_device_name("1e4f:1616"), (UsbId{0x1e4f, 0x1616}));
  // The form is strict: four hexadecimal digits, a colon and four more. The last entry shows that
  // a name still carrying the backend's prefix is refused too.
  for (const char* bad : {"", "04fc", "04fc:110", "04fc-1101", "04fc:11011", "zzzz:1101", "scancore:04fc:1101"})
    EXPECT_FALSE(parse_device_name(bad)) << bad;
}

SANE_Fixed mm(double value)
{
  // SANE_Fixed has 16 fractional bits, so 10 mm is stored as 655360.
  return SANE_FIX(value);
}

void set_area(Options& o, double l, double t, double r, double b)
{
  // The order must match the option indexes, because the loop counts up from opt_tl_x: left, top,
  // right, bottom.
  SANE_Fixed v[] = {mm(l), mm(t), mm(r), mm(b)};
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(o.set(opt_tl_x + i, &v[i], nullptr), SANE_STATUS_GOOD);
}

TEST(SaneOptions, TheScanAreaIsTheSameFractionOfEveryImage)
{
  struct Case {
    double l, t, r, b;
    int width, height;
    int x, y, w, h;
  };
  // The full area is the photo's size at 300 dpi: 3264 pixels are 276.352 mm and 2448 pixels are
  // 207.264 mm.
  const double full_w = 3264 * 25.4 / 300;
  const double full_h = 2448 * 25.4 / 300;
  // In the 300 dpi row, 10 mm is 118.1 pixels and 60 mm is 708.7, so the crop starts at 118 and is
  // 709 - 118 = 591 wide. The same millimetres give other pixels on a smaller image: half the
  // width is 768 of 1536. A crop is never empty here, and at the far edge its origin moves back to
  // 3263 so that the one pixel stays inside the image.
  const Case cases[] = {
      {0, 0, full_w, full_h, 3264, 2448, 0, 0, 3264, 2448},          // everything
      {0, 0, full_w, full_h, 1536, 1152, 0, 0, 1536, 1152},          // the laser image
      {10, 10, 60, 30, 3264, 2448, 118, 118, 591, 236},              // 300 dpi
      {full_w / 2, full_h / 2, full_w, full_h, 1536, 1152, 768, 576, 768, 576},
      {60, 30, 10, 10, 3264, 2448, 118, 118, 591, 236},              // corners swapped
      {50, 50, 50, 50, 3264, 2448, 591, 591, 1, 1},                  // empty: one pixel
      {full_w, full_h, full_w, full_h, 3264, 2448, 3263, 2447, 1, 1},  // at the far edge
      {0, 0, full_w, full_h, 2000, 1000, 0, 0, 2000, 1000},          // another still size
  };
  for (const Case& c : cases) {
    Options o;
    set_area(o, c.l, c.t, c.r, c.b);
    const Crop crop = o.crop(c.width, c.height);
    EXPECT_EQ(crop.x, c.x) << c.l;
    EXPECT_EQ(crop.y, c.y) << c.t;
    EXPECT_EQ(crop.width, c.w) << c.l << ".." << c.r;
    EXPECT_EQ(crop.height, c.h) << c.t << ".." << c.b;
  }
}

TEST(SaneOptions, ValuesAreCheckedAndReported)
{
  Options o;
  SANE_Int info = 0;
  char mode[16] = "gray";
  EXPECT_EQ(o.set(opt_mode, mode, &info), SANE_STATUS_GOOD);
  EXPECT_STREQ(mode, "Gray");
  // Inexact because "gray" was rewritten to the listed spelling "Gray"; the parameters need a
  // reload because the mode decides the frame's format.
  EXPECT_EQ(info, SANE_INFO_INEXACT | SANE_INFO_RELOAD_PARAMS);
  EXPECT_TRUE(o.gray());

  char bad[16] = "Lineart";
  EXPECT_EQ(o.set(opt_mode, bad, &info), SANE_STATUS_INVAL);
  // A refused value leaves the earlier choice in force.
  EXPECT_TRUE(o.gray());

  char source[16] = "Laser image";
  EXPECT_EQ(o.set(opt_source, source, &info), SANE_STATUS_GOOD);
  EXPECT_TRUE(o.laser_image());
  char got[32] = {};
  EXPECT_EQ(o.get(opt_source, got), SANE_STATUS_GOOD);
  EXPECT_STREQ(got, "Laser image");

  // A position outside the range is not an error: it is clamped to the nearer end, written back
  // and reported as inexact.
  SANE_Fixed far = mm(1000);
  EXPECT_EQ(o.set(opt_br_x, &far, &info), SANE_STATUS_GOOD);
  EXPECT_EQ(info & SANE_INFO_INEXACT, SANE_INFO_INEXACT);
  EXPECT_EQ(far, o.descriptor(opt_br_x)->constraint.range->max);
  SANE_Fixed negative = mm(-1);
  EXPECT_EQ(o.set(opt_tl_x, &negative, &info), SANE_STATUS_GOOD);
  EXPECT_EQ(negative, 0);

  SANE_Word resolution = 600;
  EXPECT_EQ(o.set(opt_resolution, &resolution, &info), SANE_STATUS_GOOD);
  EXPECT_EQ(resolution, 141);  // the laser image's own
  // The exact comparison also shows that set overwrites info and does not add to it, since the
  // calls above left other flags there. No parameter reload is reported, because 141 was already
  // in effect.
  EXPECT_EQ(info, SANE_INFO_INEXACT);
  EXPECT_EQ(o.get(opt_resolution, &resolution), SANE_STATUS_GOOD);
  EXPECT_EQ(resolution, 141);

  // A boolean option takes SANE_TRUE or SANE_FALSE and nothing else; other non-zero words are
  // refused, not read as true.
  SANE_Word not_bool = 7;
  EXPECT_EQ(o.set(opt_preview, &not_bool, &info), SANE_STATUS_INVAL);
  // opt_count is one past the last option, so both ends of the index range are checked.
  EXPECT_EQ(o.descriptor(opt_count), nullptr);
  EXPECT_EQ(o.descriptor(-1), nullptr);
}

TEST(SaneOptions, UseTheStandardNames)
{
  Options o;
  // Frontends find the well-known options by these names, not by their index, so a changed name
  // would hide the option from them.
  const std::pair<SANE_Int, const char*> names[] = {
      {opt_mode, SANE_NAME_SCAN_MODE},   {opt_source, SANE_NAME_SCAN_SOURCE}, {opt_resolution, SANE_NAME_SCAN_RESOLUTION},
      {opt_preview, SANE_NAME_PREVIEW},  {opt_tl_x, SANE_NAME_SCAN_TL_X},     {opt_tl_y, SANE_NAME_SCAN_TL_Y},
      {opt_br_x, SANE_NAME_SCAN_BR_X},   {opt_br_y, SANE_NAME_SCAN_BR_Y},     {opt_scan_button, SANE_NAME_SCAN},
  };
  for (const auto& [index, name] : names)
    EXPECT_STREQ(o.descriptor(index)->name, name);
  EXPECT_TRUE(SANE_OPTION_IS_SETTABLE(o.descriptor(opt_resolution)->cap));
  // The button is changed by hand on the device, so software may read it but not set it.
  EXPECT_FALSE(SANE_OPTION_IS_SETTABLE(o.descriptor(opt_scan_button)->cap));
  EXPECT_TRUE(o.descriptor(opt_scan_button)->cap & SANE_CAP_HARD_SELECT);
}

// The source names frontends look for: a single-page source "Flatbed"
// (Document Scanner tries "Flatbed" before it falls back to a feeder), the
// laser image beside it, and the photo's earlier name still taken.
TEST(SaneOptions, SourcesAreFlatbedAndTheLaserImage)
{
  Options o;
  const SANE_Option_Descriptor* d = o.descriptor(opt_source);
  ASSERT_EQ(d->constraint_type, SANE_CONSTRAINT_STRING_LIST);
  std::vector<std::string> listed;
  // A SANE string list ends with a null pointer and carries no count.
  for (const SANE_String_Const* v = d->constraint.string_list; *v; ++v)
    listed.emplace_back(*v);
  EXPECT_EQ(listed, (std::vector<std::string>{"Flatbed", "Laser image"}));
  char got[32] = {};
  ASSERT_EQ(o.get(opt_source, got), SANE_STATUS_GOOD);
  EXPECT_STREQ(got, "Flatbed");

  struct Case {
    const char* asked;
    SANE_Status status;
    const char* kept;  // the value after the call
    bool laser;
    bool inexact;
  };
  // On refusal the caller's text stays as it was, so "ADF" is still "ADF" afterwards. An accepted
  // alias or other spelling is replaced by the listed name and flagged as inexact.
  const Case cases[] = {
      {"Laser image", SANE_STATUS_GOOD, "Laser image", true, false},
      {"Flatbed", SANE_STATUS_GOOD, "Flatbed", false, false},
      {"laser IMAGE", SANE_STATUS_GOOD, "Laser image", true, true},
      {"Original", SANE_STATUS_GOOD, "Flatbed", false, true},
      {"original", SANE_STATUS_GOOD, "Flatbed", false, true},
      {"ADF", SANE_STATUS_INVAL, "ADF", false, false},
      {"", SANE_STATUS_INVAL, "", false, false},
  };
  for (const Case& c : cases) {
    // Twelve bytes hold "Laser image", 11 characters, and its terminating null.
    char value[12] = {};  // the option's size
    ASSERT_LT(std::strlen(c.asked), sizeof value);
    std::strcpy(value, c.asked);
    SANE_Int info = 0;
    EXPECT_EQ(o.set(opt_source, value, &info), c.status) << c.asked;
    EXPECT_STREQ(value, c.kept) << c.asked;
    // After a refusal the source is still the one of an earlier row, so the laser column says
    // nothing there.
    if (c.status == SANE_STATUS_GOOD) {
      EXPECT_EQ(o.laser_image(), c.laser) << c.asked;
      EXPECT_EQ((info & SANE_INFO_INEXACT) != 0, c.inexact) << c.asked;
    }
  }
  EXPECT_EQ(d->size, 12);
}

std::vector<SANE_Word> offered(const Options& o)
{
  const SANE_Word* list = o.descriptor(opt_resolution)->constraint.word_list;
  // The first word of a SANE word list is the number of values after it: with list[0] at 4, the
  // values are list[1] to list[4].
  return {list + 1, list + 1 + list[0]};
}

// Each image offers its own resolution over the field of view and the
// downscaled ones; the value in effect is the offered one nearest to the one
// asked for, kept across changes of the source.
TEST(SaneOptions, ResolutionsFollowTheChosenImage)
{
  Options o;
  // These are 2, 4, 6 and 8 eighths of 300. For the laser image the same eighths of 141.18 are
  // 35.3, 70.6, 105.9 and 141.2, rounded to whole numbers.
  const std::vector<SANE_Word> photo{75, 150, 225, 300};
  const std::vector<SANE_Word> laser{35, 71, 106, 141};
  EXPECT_EQ(kPreviewResolution, 141);  // 1536 pixels over 276.352 mm
  EXPECT_EQ(offered(o), photo);
  EXPECT_EQ(o.resolution(), 300);
  EXPECT_EQ(o.scale_eighths(), 8);

  // Another image, another list: the frontend reloads the options.
  char source[12] = "Laser image";
  SANE_Int info = 0;
  ASSERT_EQ(o.set(opt_source, source, &info), SANE_STATUS_GOOD);
  EXPECT_EQ(info & SANE_INFO_RELOAD_OPTIONS, SANE_INFO_RELOAD_OPTIONS);
  EXPECT_EQ(offered(o), laser);
  SANE_Word got = 0;
  ASSERT_EQ(o.get(opt_resolution, &got), SANE_STATUS_GOOD);
  EXPECT_EQ(got, 141);

  struct Case {
    bool laser;
    bool preview;
    SANE_Word asked;
    SANE_Word kept;
    int eighths;
  };
  // 113 is 38 above 75 but 37 below 150, so it becomes 150. Values outside the list, even negative
  // ones, go to the nearer end. With preview on, the laser image's list applies even while the
  // source is "Flatbed", so 300 becomes 141.
  const Case cases[] = {
      {false, false, 300, 300, 8}, {false, false, 150, 150, 4}, {false, false, 225, 225, 6},
      {false, false, 75, 75, 2},   {false, false, 100, 75, 2},  {false, false, 113, 150, 4},
      {false, false, 1, 75, 2},    {false, false, 9600, 300, 8}, {false, false, -5, 75, 2},
      {true, false, 141, 141, 8},  {true, false, 71, 71, 4},    {true, false, 50, 35, 2},
      {true, false, 53, 71, 4},  // as near to 35 as to 71: the higher
      {false, true, 106, 106, 6},  {false, true, 300, 141, 8},  {true, true, 36, 35, 2},
  };
  // One Options object serves all rows, so source and preview are set anew before the resolution,
  // whose list depends on both.
  for (const Case& c : cases) {
    std::strcpy(source, c.laser ? "Laser image" : "Flatbed");
    ASSERT_EQ(o.set(opt_source, source, nullptr), SANE_STATUS_GOOD);
    SANE_Word preview = c.preview ? SANE_TRUE : SANE_FALSE;
    ASSERT_EQ(o.set(opt_preview, &preview, nullptr), SANE_STATUS_GOOD);
    SANE_Word value = c.asked;
    info = 0;
    EXPECT_EQ(o.set(opt_resolution, &value, &info), SANE_STATUS_GOOD) << c.asked;
    EXPECT_EQ(value, c.kept) << c.asked;
    EXPECT_EQ((info & SANE_INFO_INEXACT) != 0, c.asked != c.kept) << c.asked;
    EXPECT_EQ(o.resolution(), c.kept) << c.asked;
    EXPECT_EQ(o.scale_eighths(), c.eighths) << c.asked;
  }

  // The choice is kept across a change of the source: 150 on the photo is
  // the laser image's 141, and 150 again back on the photo.
  std::strcpy(source, "Flatbed");
  // Preview has to be off first, or the photo would still be offered the laser image's
  // resolutions.
  SANE_Word no = SANE_FALSE;
  o.set(opt_preview, &no, nullptr);
  o.set(opt_source, source, nullptr);
  SANE_Word value = 150;
  o.set(opt_resolution, &value, nullptr);
  std::strcpy(source, "Laser image");
  ASSERT_EQ(o.set(opt_source, source, &info), SANE_STATUS_GOOD);
  EXPECT_EQ(o.resolution(), 141);
  // The resolution in effect went from 150 to 141, so parameters read earlier no longer hold.
  EXPECT_EQ(info & SANE_INFO_RELOAD_PARAMS, SANE_INFO_RELOAD_PARAMS);
  std::strcpy(source, "Flatbed");
  ASSERT_EQ(o.set(opt_source, source, &info), SANE_STATUS_GOOD);
  EXPECT_EQ(o.resolution(), 150);
}

// A small JPEG of `width` x `height`, made with TurboJPEG.
std::vector<unsigned char> make_jpeg(int width, int height)
{
  // The cast comes first so that the product is computed as size_t and not as int.
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<unsigned char>(i * 7 % 251);
  tjhandle handle = tjInitCompress();
  // A null buffer makes TurboJPEG allocate the output itself, which is why tjFree releases it
  // after the bytes have been copied. If compression fails, the returned vector is empty, and
  // callers check for that.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int result = tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
  std::vector<unsigned char> jpeg;
  if (result == 0)
    jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return jpeg;
}

TEST(SaneJpeg, ScaledDecodesHaveTheSizeLibjpegGives)
{
  struct Case {
    int width, height, eighths;
    int scaled_width, scaled_height;
  };
  // Sizes round up: 65 * 2 / 8 is 16.25 and gives 17, and 49 * 6 / 8 is 36.75 and gives 37.
  const Case cases[] = {
      {64, 48, 8, 64, 48}, {64, 48, 6, 48, 36}, {64, 48, 4, 32, 24}, {64, 48, 2, 16, 12},
      {65, 49, 2, 17, 13},  // rounded up
      {65, 49, 6, 49, 37},
  };
  for (const Case& c : cases) {
    const auto jpeg = make_jpeg(c.width, c.height);
    ASSERT_FALSE(jpeg.empty());
    for (const bool gray : {false, true}) {
      Image image;
      std::string error;
      ASSERT_TRUE(decode_jpeg(jpeg, gray, c.eighths, image, error)) << error;
      EXPECT_EQ(image.width, c.scaled_width) << c.width << " at " << c.eighths << "/8";
      EXPECT_EQ(image.height, c.scaled_height) << c.height << " at " << c.eighths << "/8";
      EXPECT_EQ(image.channels, gray ? 1 : 3);
      EXPECT_EQ(image.pixels.size(), image.row_bytes() * static_cast<std::size_t>(image.height));
      // scaled_size has to agree with the decoder, as it predicts the width without decoding.
      EXPECT_EQ(scaled_size(c.width, c.eighths), c.scaled_width);
    }
  }
  Image image;
  std::string error;
  // The JPEG itself is good here, so the refusal can only come from the scale.
  for (const int bad : {0, 9, -1})
    EXPECT_FALSE(decode_jpeg(make_jpeg(16, 16), false, bad, image, error)) << bad;
}

TEST(SaneJpeg, DamagedDataIsRefused)
{
  std::string error;
  Image image;
  const std::vector<std::vector<unsigned char>> bad = {
      {}, {0xFF, 0xD8}, {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00}, std::vector<unsigned char>(1000, 0x42)};
  // decode_jpeg and jpeg_size each read the data themselves, so every row goes through both,
  // starting with the empty vector, which has no first byte.
  for (const auto& data : bad) {
    EXPECT_FALSE(decode_jpeg(data, false, 8, image, error));
    int w = 0, h = 0;
    EXPECT_FALSE(jpeg_size(data, w, h));
  }
}

}  // namespace
}  // namespace scancore_sane
