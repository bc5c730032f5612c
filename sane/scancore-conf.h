/*
 * scancore SANE backend: the configuration file scancore.conf.
 *
 * The file lists the USB ids of the scanners the backend claims, one per
 * line:
 *
 *     usb 0x04fc 0x1101
 *
 * (vendor id, then product id, in hex with or without 0x). "#" starts a
 * comment; empty lines and lines the backend does not understand are skipped.
 * The file is looked for in the folders SANE_CONFIG_DIR names (separated by
 * ":"; a trailing ":" adds the default folders), else in the current folder
 * and then in the system's SANE configuration folder. Without a file the
 * backend claims the scanner ids libscancore knows.
 */
#ifndef SCANCORE_SANE_CONF_H
#define SCANCORE_SANE_CONF_H

#include <cstdint>
#include <string>
#include <vector>

namespace scancore_sane {

/* A USB vendor and product id pair. */
struct UsbId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;

  bool operator==(const UsbId&) const = default;
};

/* What scancore.conf says. */
struct Config {
  std::vector<UsbId> devices; /* the claimed ids, in file order, without repeats */
};

/* The ids the backend claims when no configuration file is found. */
std::vector<UsbId> default_devices();

/* Parses the text of a configuration file. */
Config parse_config(const std::string& text);

/* The folders searched for scancore.conf, in order. */
std::vector<std::string> config_folders();

/* Reads scancore.conf from the first folder that holds one, or gives the
 * default configuration. */
Config load_config();

}  // namespace scancore_sane

#endif
