// A camera whose stream the kit cannot use: scanimage stops at once with
// SANE's "Operation not supported" instead of waiting for frames.
#include "sane_fixture.h"

#include <scansim/scanner.h>

namespace sane_test {
namespace {

// The scanner's own descriptor set with its 1536x1152 MJPEG frame made
// 1534 wide: no stream of the preview size is offered.
std::vector<std::uint8_t> without_the_preview_size()
{
  std::vector<std::uint8_t> set;
  {
    scansim::Scanner own;
    set = own.config_descriptors();
  }
  for (std::size_t i = 0; i + 9 <= set.size() && set[i] >= 2; i += set[i]) {
    if (set[i + 1] == 0x24 && set[i + 2] == 0x07 && (set[i + 5] | set[i + 6] << 8) == 1536 &&
        (set[i + 7] | set[i + 8] << 8) == 1152) {
      set[i + 5] = static_cast<std::uint8_t>(1534 & 0xFF);
      return set;
    }
  }
  throw std::runtime_error("no 1536x1152 MJPEG frame in the scanner's set");
}

class UnsupportedCamera : public SaneTest {
 protected:
  scansim::Config config() const override
  {
    scansim::Config cfg;
    cfg.descriptors = without_the_preview_size();
    return cfg;
  }
};

TEST_F(UnsupportedCamera, OpeningIsOperationNotSupported)
{
  const ClientRun run =
      scanimage({"-d", "scancore:04fc:1101", "--format=pnm", "-o", (dir() / "none.pnm").string()});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("Operation not supported"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace sane_test
