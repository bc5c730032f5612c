// The control line protocol: one command per line, one reply line each.
#pragma once

#include <scansim/scanner.h>

#include <string>

namespace scansim {

/// Carries out one control line on the scanner and returns the reply line
/// (without its line feed): "ok", "ok <details>" or "error <reason>".
SCANSIM_EXPORT std::string run_control_line(Scanner& scanner, const std::string& line);

/// The protocol's description, as `scansim --help` prints it.
SCANSIM_EXPORT const char* control_help();

}  // namespace scansim
