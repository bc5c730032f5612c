// Command names and the record of what the device saw.

#include "scanner_impl.h"

#include <map>
#include <sstream>

namespace scansim {

namespace detail {

// Turns what the device recorded into text: command names in both directions, payload bytes as
// hex, and the whole record as one JSON object. The JSON writer calls the name and hex helpers for
// its request entries and takes no lock, so it needs a record no other thread is changing, such as
// the copy Scanner::record() returns.
std::string hex(const std::vector<std::uint8_t>& v) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(v.size() * 2);
  for (std::uint8_t b : v) {
    // High nibble first: 0xA5 becomes "a5".
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

}  // namespace detail

const char* command_name(Command c) {
  switch (c) {
    case Command::image_counts: return "image_counts";
    case Command::device_flag: return "device_flag";
    case Command::take_photo: return "take_photo";
    case Command::pending_file_size: return "pending_file_size";
    case Command::file_validate_order: return "file_validate_order";
    case Command::laser_S_order: return "laser_S_order";
    case Command::laser_r_order: return "laser_r_order";
    case Command::FwVersion: return "FwVersion";
    case Command::OpenHW_Take_Photo: return "OpenHW_Take_Photo";
  }
  return "?";
}

// Tries the enumerators by number, so command_name stays the one table of names. This needs the
// values to run from 0 without gaps and OpenHW_Take_Photo to stay last: a command added after it
// would not be found here, nor be given its 0 in the JSON counts. An unknown name gives nullopt.
std::optional<Command> command_from_name(const std::string& name) {
  for (int i = 0; i <= static_cast<int>(Command::OpenHW_Take_Photo); ++i) {
    const auto c = static_cast<Command>(i);
    if (name == command_name(c)) return c;
  }
  return std::nullopt;
}

std::string Record::to_json() const {
  std::ostringstream o;
  o << "{\n  \"requests\": [";
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const VendorRequest& r = requests[i];
    o << (i ? ",\n    " : "\n    ") << "{\"unit\": " << unsigned(r.unit) << ", \"selector\": " << unsigned(r.selector)
      << ", \"request\": " << unsigned(r.request) << ", \"direction\": \"" << (r.read ? "in" : "out")
      << "\", \"length\": " << r.length << ", \"command\": "
      << (r.command ? std::string("\"") + command_name(*r.command) + "\"" : std::string("null"))
      << ", \"outcome\": \"" << r.outcome << "\", \"payload\": \"" << hex(r.payload) << "\"}";
  }
  // With no requests the list closes on the same line, as [].
  o << (requests.empty() ? "" : "\n  ") << "],\n  \"counts\": {";
  // Every command is listed, 0 for one never sent, so a reader need not
  // tell a missing name from a command that did not come.
  std::map<std::string, unsigned> all = counts;
  // try_emplace leaves a count that is already there alone; the sorted map fixes the order of the
  // names.
  for (int i = 0; i <= static_cast<int>(Command::OpenHW_Take_Photo); ++i) all.try_emplace(command_name(static_cast<Command>(i)), 0);
  bool first = true;
  for (const auto& [name, n] : all) {
    o << (first ? "" : ", ") << "\"" << name << "\": " << n;
    first = false;
  }
  o << "},\n  \"confirmations\": [";
  for (std::size_t i = 0; i < confirmations.size(); ++i)
    o << (i ? ", " : "") << "{\"success\": " << (confirmations[i].success ? "true" : "false") << "}";
  o << "],\n  \"frames_sent\": " << frames_sent << ",\n  \"stills_sent\": " << stills_sent
    << ",\n  \"plugs\": " << plugs << ",\n  \"unplugs\": " << unplugs << ",\n  \"button_presses\": " << button_presses
    << "\n}\n";
  return o.str();
}

}  // namespace scansim
