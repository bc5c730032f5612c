// The SANE configuration that `scansim run` gives its command: a folder of
// its own whose dll.conf names only the kit's backend, so that a SANE
// frontend loads that one backend instead of every backend the system's
// dll.conf lists (umockdev's preload library follows only a few dozen open
// files, and the system's backends open more than that).
#pragma once

#include <cstdint>
#include <string>

namespace scansim_tool {

/// The folder, made on construction and removed with this object: dll.conf
/// ("scancore"), an empty dll.d (SANE reads the first dll.d on its path), and
/// scancore.conf: a copy of `installed` (the backend's installed
/// configuration, when it can be read) plus a line for the virtual scanner's
/// USB id. Throws std::runtime_error when the folder cannot be made.
class SaneConfig {
 public:
  SaneConfig(const std::string& installed, std::uint16_t vid, std::uint16_t pid);
  ~SaneConfig();
  SaneConfig(const SaneConfig&) = delete;
  SaneConfig& operator=(const SaneConfig&) = delete;

  const std::string& dir() const { return dir_; }

 private:
  void remove_files() noexcept;
  std::string dir_;
};

/// Whether the command gets such a folder: only while SANE_CONFIG_DIR is
/// unset or empty (a configuration of the user's own is kept).
bool wants_sane_config();

}  // namespace scansim_tool
