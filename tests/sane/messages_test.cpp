// What a frontend's standard error gets when the scanner sends a damaged
// frame: libjpeg's own message about it only as one of libscancore's
// diagnostic lines, which SCANCORE_LOG=off silences.
#include "sane_fixture.h"

#include <scansim/scanner.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace sane_test {
namespace {

const std::string kDevice = "scancore:04fc:1101";

struct MessagesCase {
  const char* name;
  std::vector<std::string> env;
  bool libjpeg_line;  // whether libjpeg's message is written, as ERROR lines
};

void PrintTo(const MessagesCase& c, std::ostream* os)
{
  *os << c.name;
}

class DamagedFrameMessages : public SaneTest, public ::testing::WithParamInterface<MessagesCase> {};

TEST_P(DamagedFrameMessages, ReachStandardErrorOnlyAsDiagnosticLines)
{
  const MessagesCase& c = GetParam();
  // Every few frames one of random bytes, from the stream's start to the
  // scan's end (libuvc may pass over a frame when its reader is slow).
  scanner().faults().corrupt_next_frame(scansim::Corruption::garbage);
  std::atomic<bool> scanned{false};
  std::thread damage([&] {
    while (!scanned.load()) {
      std::this_thread::sleep_for(100ms);
      scanner().faults().corrupt_next_frame(scansim::Corruption::garbage);
    }
  });
  const ClientRun run = scanimage_with_env({"-d", kDevice, "--preview=yes", "-o", (dir() / "p.pnm").string()}, c.env);
  scanned.store(true);
  damage.join();
  EXPECT_EQ(run.status, 0) << run.err;
  bool damaged_sent = false;
  for (const auto& f : scanner().last_frames())
    damaged_sent = damaged_sent || f.kind == "corrupt";
  ASSERT_TRUE(damaged_sent) << "the scanner sent no damaged frame";

  // libjpeg's message, whatever the random bytes were.
  const std::string message = "Not a JPEG file: starts with 0x";
  std::size_t lines = 0;
  std::istringstream in(run.err);
  for (std::string line; std::getline(in, line);) {
    if (line.find(message) == std::string::npos)
      continue;
    ++lines;
    EXPECT_NE(line.find("| ERROR   | vexa_jpeg_header_reader.cpp |"), std::string::npos) << line;
  }
  if (c.libjpeg_line)
    EXPECT_GE(lines, 1u) << run.err;
  else
    EXPECT_EQ(lines, 0u) << run.err;
}

const MessagesCase kMessagesCases[] = {
    {"scancore_log_off", {"SCANCORE_LOG=off", "SANE_DEBUG_SCANCORE"}, false},
    {"scancore_log_off_with_backend_debug", {"SCANCORE_LOG=off", "SANE_DEBUG_SCANCORE=3"}, false},
    {"scancore_log_error", {"SCANCORE_LOG=error", "SANE_DEBUG_SCANCORE"}, true},
};

INSTANTIATE_TEST_SUITE_P(Logs, DamagedFrameMessages, ::testing::ValuesIn(kMessagesCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sane_test
