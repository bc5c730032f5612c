// The control line protocol: one command per line, one reply line each.
#pragma once

#include <scansim/scanner.h>

#include <string>
#include <variant>

namespace scansim {

/// One control line, parsed: what it asks of the scanner or its faults.
struct ControlRequest {
  enum class Op : std::uint8_t {
    unplug, plug, replug, press_button, stall, never_answer, short_reply, corrupt, odd_width, slow,
    unplug_after_frames, unplug_during_still, unplug_during_laser, unplug_during_control,
    unplug_mid_frame, laser_size, clear, status, oversize_still, turn_page,
  };
  Op op = Op::status;
  Command command = Command::image_counts;  ///< of stall, never-answer, short, unplug-during-control
  bool on = true;                           ///< false: the line switches its fault off
  unsigned long number = 0;                 ///< of short, slow, unplug-after-frames, -during-laser, laser-size,
                                            ///< oversize-still; of turn: the page (0: the next)
  Corruption corruption = Corruption::truncated;  ///< of corrupt
};

/// Parses one control line without carrying it out: the request, or the
/// reply line "error <reason>" for a line that is none.
SCANSIM_EXPORT std::variant<ControlRequest, std::string> parse_control_line(const std::string& line);

/// Carries out one control line on the scanner and returns the reply line
/// (without its line feed): "ok", "ok <details>" or "error <reason>".
SCANSIM_EXPORT std::string run_control_line(Scanner& scanner, const std::string& line);

/// The protocol's description, as `scansim --help` prints it.
SCANSIM_EXPORT const char* control_help();

}  // namespace scansim
