// python-sane, a second SANE client, scans with the backend under the virtual
// scanner: the device list, scans and their parameters, the select
// descriptor, cancelling, an unplug in the middle of a scan and a replug in
// the same process, and the photo button.
#include "sane_fixture.h"

#include <scansim/scanner.h>

#include <sstream>

namespace sane_test {
namespace {

std::vector<std::string> words(const std::string& line)
{
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

Picture raw_picture(const std::vector<std::uint8_t>& bytes, int width, int height, int channels)
{
  return Picture{width, height, channels, bytes};
}

using PythonSaneTest = SaneTest;

TEST_F(PythonSaneTest, ListsTheScanner)
{
  auto client = start_python({"list"}, "list.err");
  EXPECT_EQ(client->line(), "device scancore:04fc:1101 | Scan Kit | Virtual Document Camera | still camera");
  EXPECT_EQ(client->line(), "end");
  EXPECT_EQ(client->wait(), 0) << read_text("list.err");
}

struct PythonScan {
  const char* name;
  std::vector<std::string> options;
  const char* frame;
  bool gray;
  int x, y, width, height;  // the part of the frame, in pixels; width 0: all of it
  int eighths = 8;          // the scale of the decode (the resolution asked for)
};

void PrintTo(const PythonScan& c, std::ostream* os)
{
  *os << c.name;
}

class PythonSaneScans : public SaneTest, public ::testing::WithParamInterface<PythonScan> {};

TEST_P(PythonSaneScans, GiveTheParametersAndPixelsOfTheirFrame)
{
  const PythonScan& c = GetParam();
  std::vector<std::string> args{"scan", (dir() / "scan.raw").string()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  auto client = start_python(args, "scan.err");
  const auto params = words(client->line());
  ASSERT_EQ(params.size(), 7u) << read_text("scan.err");
  const auto select = client->line();
  const auto size = words(client->line());
  ASSERT_EQ(client->wait(), 0) << read_text("scan.err");

  Picture reference = decode_reference(last_frame(c.frame), c.gray, c.eighths);
  if (c.width > 0)
    reference = reference.crop(c.x, c.y, c.width, c.height);
  // (format, last_frame, width, height, depth, bytes_per_line) as sane_start gave them.
  EXPECT_EQ(params[1], c.gray ? "gray" : "color");
  EXPECT_EQ(params[2], "1");
  EXPECT_EQ(params[3], std::to_string(reference.width));
  EXPECT_EQ(params[4], std::to_string(reference.height));
  EXPECT_EQ(params[5], "8");
  EXPECT_EQ(params[6], std::to_string(reference.width * reference.channels));
  EXPECT_EQ(select, "select readable");
  ASSERT_EQ(size, (std::vector<std::string>{"size", std::to_string(reference.width),
                                            std::to_string(reference.height), c.gray ? "L" : "RGB"}));
  const Picture scan =
      raw_picture(read_bytes(dir() / "scan.raw"), reference.width, reference.height, reference.channels);
  EXPECT_TRUE(scan.pixels == reference.pixels) << "the scan differs from the " << c.frame << " frame";
}

// 10 mm at 300 dpi are 118.11 pixels of the original; the laser image spans
// the same field with 1536 pixels.
const PythonScan kPythonScans[] = {
    {"color_original", {}, "original", false, 0, 0, 0, 0},
    {"gray_crop", {"mode=Gray", "tl-x=10", "tl-y=10", "br-x=60", "br-y=30"}, "original", true, 118, 118, 591, 236},
    {"laser_image", {"source=Laser image"}, "laser", false, 0, 0, 0, 0},
    {"laser_image_crop", {"source=Laser image", "br-x=138.176", "br-y=103.632"}, "laser", false, 0, 0, 768, 576},
    {"flatbed_at_150", {"source=Flatbed", "resolution=150"}, "original", false, 0, 0, 0, 0, 4},
    {"laser_image_at_106", {"source=Laser image", "resolution=106"}, "laser", false, 0, 0, 0, 0, 6},
};

INSTANTIATE_TEST_SUITE_P(Scans, PythonSaneScans, ::testing::ValuesIn(kPythonScans),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PythonSaneTest, UnplugInTheMiddleOfAReadIsAnIoErrorAndReplugMakesItUsableAgain)
{
  auto client = start_python({"unplug"}, "unplug.err");
  ASSERT_EQ(client->line(), "reading 2448") << read_text("unplug.err");
  scanner().unplug();
  client->write_line("go");
  const auto error = client->line();
  EXPECT_EQ(error.rfind("error ", 0), 0u) << error;
  EXPECT_NE(error.find("Error during device I/O"), std::string::npos) << error;
  EXPECT_LT(std::stoi(words(error).at(1)), 2448) << "the whole scan was read";
  EXPECT_EQ(client->line(), "gone");
  scanner().plug();
  client->write_line("plugged");
  EXPECT_EQ(client->line(), "back");
  EXPECT_EQ(client->line(), "size 3264 2448 RGB") << read_text("unplug.err");
  EXPECT_EQ(client->wait(), 0) << read_text("unplug.err");
}

TEST_F(PythonSaneTest, StartingAfterAnUnplugIsAnIoError)
{
  auto client = start_python({"start-after-unplug"}, "start.err");
  ASSERT_EQ(client->line(), "open") << read_text("start.err");
  scanner().unplug();
  client->write_line("go");
  EXPECT_EQ(client->line(), "error Error during device I/O");
  EXPECT_EQ(client->wait(), 0) << read_text("start.err");
}

TEST_F(PythonSaneTest, CancelInTheMiddleOfAReadLeavesTheScannerReadyForTheNextScan)
{
  auto client = start_python({"cancel"}, "cancel.err");
  EXPECT_EQ(client->line(), "error Operation was canceled") << read_text("cancel.err");
  EXPECT_EQ(client->line(), "size 3264 2448 RGB") << read_text("cancel.err");
  EXPECT_EQ(client->wait(), 0) << read_text("cancel.err");
  // The backend takes a photo again when the stream lost its still.
  EXPECT_GE(scanner().record().stills_sent, 2u);
}

// A frontend of its own, linked with libsane, walks the protocol's corners.
TEST_F(PythonSaneTest, ProtocolCornersThroughLibsane)
{
  std::vector<std::string> argv{PROTOCOL_CLIENT, (dir() / "last.raw").string()};
  Child client(argv, client_env(), dir() / "protocol.err", true);
  std::vector<std::string> failures;
  for (std::string line = client.line(); line != "eof"; line = client.line()) {
    if (line == "slow?") {
      scanner().faults().slow_frames(5000ms);  // the photo comes long after the cancel
      client.write_line("go");
    } else if (line == "clear?") {
      scanner().faults().clear();
      client.write_line("go");
    } else if (line.rfind("ok ", 0) != 0 && line.rfind("done", 0) != 0) {
      failures.push_back(line);
    }
  }
  EXPECT_EQ(client.wait(), 0) << read_text("protocol.err");
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // The last scan is the photo it asked for, not the one its cancelled start
  // had asked for.
  const Picture reference = decode_reference(last_frame("original"), false);
  EXPECT_TRUE(read_bytes(dir() / "last.raw") == reference.pixels);
  EXPECT_GE(scanner().record().stills_sent, 4u);
}

class PythonSaneButtonTest : public SaneTest {
 protected:
  scansim::Config config() const override
  {
    scansim::Config cfg;
    cfg.firmware = "1HV.0.7";  // the HV family: the photo button takes photos
    return cfg;
  }
};

TEST_F(PythonSaneButtonTest, ThePhotoButtonShowsAsTheScanSensorAndItsPhotoIsScanned)
{
  auto client = start_python({"button", (dir() / "button.raw").string()}, "button.err");
  ASSERT_EQ(client->line(), "idle") << read_text("button.err");
  // A photo whose still the stream lost (libuvc keeps only its newest frame,
  // and a sanitizer on a loaded machine slows its reader) is pressed for again.
  unsigned presses = 0;
  std::string state = "idle";
  while (state == "idle" && presses < 3) {
    scanner().press_button();
    ++presses;
    client->write_line("go");
    state = client->line();
  }
  EXPECT_EQ(state, "pressed");
  EXPECT_EQ(client->line(), "size 3264 2448 RGB") << read_text("button.err");
  EXPECT_EQ(client->wait(), 0) << read_text("button.err");
  EXPECT_EQ(scanner().record().stills_sent, presses) << "the scan took a photo of its own";
  const Picture reference = decode_reference(last_frame("original"), false);
  EXPECT_TRUE(read_bytes(dir() / "button.raw") == reference.pixels);
}

}  // namespace
}  // namespace sane_test
