/*
 * scancore SANE backend: the configuration file scancore.conf.
 */
#include "scancore-conf.h"

#include "scancore-debug.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef SCANCORE_SANE_CONFIG_DIR
// Only a fallback: a build that defines the macro itself replaces this folder in the default
// search list.
#define SCANCORE_SANE_CONFIG_DIR "/etc/sane.d"
#endif

namespace scancore_sane {

namespace {

constexpr const char* kConfigName = "scancore.conf";

// The whole word must be a hex number up to FFFF, with or without 0x; on failure `id` keeps its
// old value.
bool parse_id(const std::string& word, std::uint16_t& id)
{
  if (word.empty())
    return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(word.c_str(), &end, 16);
  // strtoul accepts a sign and negates modulo the word size, so a long negative number could wrap
  // round to a small valid id; signs are refused for that reason.
  if (errno != 0 || *end != '\0' || value > 0xFFFF || word[0] == '-' || word[0] == '+')
    return false;
  id = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::vector<UsbId> default_devices()
{
  return {{0x04fc, 0x1101}, {0x04fc, 0x6333}, {0x1e4f, 0x1616}};
}

// A line that does not parse is logged and skipped, so one bad entry does not cost the others.
Config parse_config(const std::string& text)
{
  Config config;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Counted before blank and comment lines are skipped, so the logged number matches the file.
    ++number;
    if (const auto hash = line.find('#'); hash != std::string::npos)
      line.erase(hash);
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword))
      continue;
    std::string vendor, product, rest;
    UsbId id;
    // Reading `rest` must fail: "usb 04fc 1101 x" is refused as a whole.
    if (keyword == "usb" && words >> vendor >> product && !(words >> rest) &&
        parse_id(vendor, id.vendor) && parse_id(product, id.product)) {
      if (std::find(config.devices.begin(), config.devices.end(), id) == config.devices.end())
        config.devices.push_back(id);
      continue;
    }
    debug(1, "%s line %d not understood: %s", kConfigName, number, line.c_str());
  }
  return config;
}

std::vector<std::string> config_folders()
{
  const std::vector<std::string> defaults = {".", SCANCORE_SANE_CONFIG_DIR};
  const char* env = std::getenv("SANE_CONFIG_DIR");
  if (!env || !*env)
    return defaults;
  std::vector<std::string> folders;
  const std::string list = env;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t colon = list.find(':', start);
    const std::size_t end = colon == std::string::npos ? list.size() : colon;
    if (end > start)
      folders.push_back(list.substr(start, end - start));
    if (colon == std::string::npos)
      break;
    start = colon + 1;
  }
  // A trailing colon appends the defaults: "/a:" gives "/a", "." and the system folder, while "/a"
  // alone gives just "/a".
  if (list.back() == ':')
    folders.insert(folders.end(), defaults.begin(), defaults.end());
  return folders;
}

// The first file that opens wins; later folders are neither read nor merged.
Config load_config()
{
  for (const std::string& folder : config_folders()) {
    const std::string path = folder + "/" + kConfigName;
    std::ifstream file(path);
    if (!file)
      continue;
    std::ostringstream text;
    text << file.rdbuf();
    debug(2, "configuration from %s", path.c_str());
    return parse_config(text.str());
  }
  debug(2, "no %s found, claiming the known scanner ids", kConfigName);
  return Config{default_devices()};
}

}  // namespace scancore_sane
