// The SANE configuration folder that `scansim run` gives its command.

#include "sane_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace scansim_tool {

namespace fs = std::filesystem;

// Builds a throwaway SANE configuration folder under the temporary directory and deletes it with
// its owner. The constructor makes the folder, fills both configuration files and checks that they
// were written; the destructor and a failing constructor share one removal routine. A
// SANE_CONFIG_DIR that is set but empty counts as unset.
bool wants_sane_config() {
  const char* env = std::getenv("SANE_CONFIG_DIR");
  return !env || !*env;
}

SaneConfig::SaneConfig(const std::string& installed, std::uint16_t vid, std::uint16_t pid) {
  std::error_code ec;
  std::string dir = (fs::temp_directory_path(ec) / "scansim-sane-XXXXXX").string();
  if (!mkdtemp(dir.data()))
    throw std::runtime_error("cannot make a folder for the SANE configuration: " + std::string(std::strerror(errno)));
  dir_ = dir;
  try {
    fs::create_directory(dir_ + "/dll.d");
    std::ofstream dll(dir_ + "/dll.conf");
    dll << "# Written by scansim run: only the document camera's backend.\nscancore\n";
    std::string conf;
    if (std::ifstream in(installed); in) conf.assign(std::istreambuf_iterator<char>(in), {});
    // An installed file that ends without a line feed would otherwise run into the lines appended
    // below.
    if (!conf.empty() && conf.back() != '\n') conf += '\n';
    char id[64];
    std::snprintf(id, sizeof id, "usb 0x%04x 0x%04x\n", vid, pid);
    conf += "# The virtual scanner (scansim run).\n";
    conf += id;
    std::ofstream out(dir_ + "/scancore.conf");
    out << conf;
    if (!dll.flush() || !out.flush()) throw std::runtime_error("cannot write the SANE configuration in " + dir_);
  } catch (const std::exception& e) {
    // The destructor does not run for an object whose constructor threw, so the folder is removed
    // here.
    remove_files();
    throw std::runtime_error(e.what());
  }
}

SaneConfig::~SaneConfig() { remove_files(); }

void SaneConfig::remove_files() noexcept {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace scansim_tool
