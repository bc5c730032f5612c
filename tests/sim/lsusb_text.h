// What the real `lsusb -v` prints for the scanner, for the tests that read
// its listing back into a descriptor set.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace scansim::test {

/// What `lsusb -v` prints for the device, run as a child that inherits the
/// emulation's environment; empty when it cannot be run.
inline std::string lsusb_of(std::uint16_t vid, std::uint16_t pid) {
  char cmd[64];
  std::snprintf(cmd, sizeof cmd, "lsusb -v -d %04x:%04x 2>/dev/null", vid, pid);
  std::string out;
  FILE* p = popen(cmd, "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace scansim::test
