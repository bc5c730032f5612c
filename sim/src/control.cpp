/*
 * Turns one line of control text into one line of reply. parse_control_line splits the line into
 * words and yields either a ControlRequest or a finished error reply; run_control_line then
 * applies the request to the Scanner or to its Faults. Parsing touches neither, so a line that is
 * refused changes nothing. Argument errors travel as Bad within the parser, while exceptions from
 * the scanner are turned into replies by run_control_line.
 */
#include <scansim/control.h>

#include <charconv>
#include <sstream>
#include <vector>

namespace scansim {
namespace {

// Splits at any run of whitespace, so indentation and a trailing carriage return disappear and a
// blank line gives no words at all.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// Accepts plain decimal digits only. from_chars takes no sign or leading space for an unsigned
// type and reports overflow, and the test of p refuses trailing text: "12" passes, "12x", "-1" and
// "" do not.
bool number(const std::string& s, unsigned long& out) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && p == end;
}

// Carries the text of an error reply without its "error " prefix. It does not derive from
// std::exception, so only the handler in parse_control_line catches it; the helpers that throw it
// must be called inside that try block.
struct Bad {
  std::string why;
};

// Here and in the helpers below, i indexes the whole line, where word 0 is the operation and its
// first argument is word 1.
Command command_arg(const std::vector<std::string>& w, std::size_t i) {
  if (w.size() <= i) throw Bad{"missing command name"};
  auto c = command_from_name(w[i]);
  if (!c) throw Bad{"unknown command '" + w[i] + "'"};
  return *c;
}

bool on_off(const std::vector<std::string>& w, std::size_t i) {
  if (w.size() <= i) throw Bad{"missing on|off"};
  if (w[i] == "on") return true;
  if (w[i] == "off") return false;
  throw Bad{"expected on or off, got '" + w[i] + "'"};
}

// A switch that may be left out: on unless it says off.
bool on_unless_off(const std::vector<std::string>& w, std::size_t i) { return w.size() <= i || on_off(w, i); }

// Asks without throwing, so that a caller can go on to read the word as a number. A missing word
// is not "off", and number_arg then reports it.
bool says_off(const std::vector<std::string>& w, std::size_t i) { return w.size() > i && w[i] == "off"; }

unsigned long number_arg(const std::vector<std::string>& w, std::size_t i) {
  unsigned long n = 0;
  if (w.size() <= i || !number(w[i], n)) throw Bad{"expected a number"};
  return n;
}

}  // namespace

// This text is written by hand beside the parser, so an operation added to parse_control_line
// needs its line here too.
const char* control_help() {
  return "Control protocol (--control PATH, a UNIX stream socket; one command per line,\n"
         "each answered by one line \"ok ...\" or \"error ...\"):\n"
         "  unplug | plug | replug           take the scanner off the bus / put it back\n"
         "  button | press                 press the hardware photo button\n"
         "  stall COMMAND on|off             every request of COMMAND stalls\n"
         "  short COMMAND N|off              reads of COMMAND answer only N bytes\n"
         "  never-answer COMMAND on|off      requests of COMMAND stay pending until unplug\n"
         "  corrupt truncated|garbage|zero-length|off   damage the next preview frame\n"
         "  odd-width [on|off]               the next frame is 1024 (or 1280) pixels wide\n"
         "  oversize-still N|off             every original image padded to at least N bytes\n"
         "  slow MS|off                      send every frame MS milliseconds late (0: off)\n"
         "  unplug-after-frames N|off        unplug once N more frames went out\n"
         "  unplug-during-still [on|off]     unplug between the next original and its laser image\n"
         "  unplug-during-laser N|off        unplug when laser-file data read N+1 arrives\n"
         "  unplug-during-control COMMAND [on|off]   unplug while the next request of COMMAND is in flight\n"
         "  unplug-mid-frame [on|off]        unplug with a frame half sent\n"
         "  turn [N]                         turn to page N of the document (default: the next one):\n"
         "                                   frames of motion, then the new page still; \"ok page=N\"\n"
         "  laser-size N                     the stored laser file becomes N deterministic bytes (0..65535)\n"
         "  clear                            every fault off\n"
         "  status                           \"ok plugged=0|1 frames=N stills=N requests=N\"\n"
         "COMMAND is one of image_counts, device_flag, take_photo, pending_file_size,\n"
         "file_validate_order, laser_S_order, laser_r_order, FwVersion, OpenHW_Take_Photo.\n";
}

// Each branch sets only the fields its operation uses and leaves the rest at their defaults. Forms
// such as "short COMMAND N" never set r.on, yet run_control_line arms the fault only when it is
// true, so ControlRequest must default it to true. Words beyond those a branch reads are ignored.
std::variant<ControlRequest, std::string> parse_control_line(const std::string& line) {
  using Op = ControlRequest::Op;
  const std::vector<std::string> w = words(line);
  // This test has to come before w[0] is read.
  if (w.empty()) return "error empty line";
  const std::string& op = w[0];
  ControlRequest r;
  try {
    if (op == "unplug") r.op = Op::unplug;
    else if (op == "plug") r.op = Op::plug;
    else if (op == "replug") r.op = Op::replug;
    else if (op == "button" || op == "press") r.op = Op::press_button;
    else if (op == "stall" || op == "never-answer") {
      r.op = op == "stall" ? Op::stall : Op::never_answer;
      r.command = command_arg(w, 1);  // arguments in order, for the error message
      r.on = on_off(w, 2);
    } else if (op == "short") {
      r.op = Op::short_reply;
      r.command = command_arg(w, 1);
      if (w.size() > 2 && w[2] == "off") r.on = false;
      else r.number = number_arg(w, 2);
    } else if (op == "corrupt") {
      r.op = Op::corrupt;
      if (w.size() < 2) throw Bad{"missing corruption kind"};
      if (w[1] == "off") r.on = false;
      else if (w[1] == "truncated") r.corruption = Corruption::truncated;
      else if (w[1] == "garbage") r.corruption = Corruption::garbage;
      else if (w[1] == "zero-length") r.corruption = Corruption::zero_length;
      else throw Bad{"unknown corruption '" + w[1] + "'"};
    } else if (op == "odd-width") {
      r.op = Op::odd_width;
      r.on = on_unless_off(w, 1);
    } else if (op == "oversize-still") {
      r.op = Op::oversize_still;
      // Here "off" becomes the number 0 and r.on is not used, since run_control_line passes the
      // number on either way. The "slow" operation works the same.
      r.number = says_off(w, 1) ? 0 : number_arg(w, 1);
    } else if (op == "slow") {
      r.op = Op::slow;
      r.number = says_off(w, 1) ? 0 : number_arg(w, 1);
    } else if (op == "unplug-after-frames") {
      r.op = Op::unplug_after_frames;
      if (says_off(w, 1)) r.on = false;
      else r.number = number_arg(w, 1);
    } else if (op == "unplug-during-still") {
      r.op = Op::unplug_during_still;
      r.on = on_unless_off(w, 1);
    } else if (op == "unplug-during-laser") {
      r.op = Op::unplug_during_laser;
      // Zero is a real count here, meaning the first data read, so "off" needs r.on to tell the
      // two apart.
      if (says_off(w, 1)) r.on = false;
      else r.number = number_arg(w, 1);
    } else if (op == "unplug-during-control") {
      r.op = Op::unplug_during_control;
      r.command = command_arg(w, 1);
      r.on = on_unless_off(w, 2);
    } else if (op == "unplug-mid-frame") {
      r.op = Op::unplug_mid_frame;
      r.on = on_unless_off(w, 1);
    } else if (op == "turn") {
      r.op = Op::turn_page;
      if (w.size() > 1) {
        r.number = number_arg(w, 1);
        // A bare "turn" leaves the number at 0, which run_control_line takes as the next page; an
        // explicit 0 must be refused or it would mean the same.
        if (r.number == 0) throw Bad{"pages count from 1"};
      }
    } else if (op == "laser-size") {
      r.op = Op::laser_size;
      r.number = number_arg(w, 1);
      if (r.number > 65535) throw Bad{"the laser file holds at most 65535 bytes"};
    } else if (op == "clear") r.op = Op::clear;
    else if (op == "status") r.op = Op::status;
    else return "error unknown operation '" + op + "'";
  } catch (const Bad& b) {
    // For example, "stall" alone gives "error missing command name".
    return "error " + b.why;
  }
  return r;
}

// Always answers with a single line: the parser's error, the text of an exception from the
// scanner, or "ok", with details after it for "turn" and "status".
std::string run_control_line(Scanner& s, const std::string& line) {
  using Op = ControlRequest::Op;
  const auto parsed = parse_control_line(line);
  if (const auto* reply = std::get_if<std::string>(&parsed)) return *reply;
  const ControlRequest& r = std::get<ControlRequest>(parsed);
  Faults& f = s.faults();
  try {
    switch (r.op) {
      case Op::unplug: s.unplug(); break;
      case Op::plug: s.plug(); break;
      case Op::replug: s.replug(); break;
      case Op::press_button: s.press_button(); break;
      case Op::stall: f.stall(r.command, r.on); break;
      case Op::never_answer: f.never_answer(r.command, r.on); break;
      case Op::short_reply:
        // A limit of 0 bytes is a valid fault, so switching it off is passed as nullopt and not as
        // 0.
        if (r.on) f.short_reply(r.command, r.number);
        else f.short_reply(r.command, std::nullopt);
        break;
      case Op::corrupt:
        // Arming and disarming are separate calls for the one-time faults; disarm names just the
        // one to drop, whereas "clear" goes through f.clear().
        if (r.on) f.corrupt_next_frame(r.corruption);
        else f.disarm(Faults::Armed::corrupt_frame);
        break;
      case Op::odd_width:
        if (r.on) f.odd_width_next_frame();
        else f.disarm(Faults::Armed::odd_width_frame);
        break;
      case Op::oversize_still: f.oversize_stills(static_cast<std::size_t>(r.number)); break;
      case Op::slow: f.slow_frames(std::chrono::milliseconds(r.number)); break;
      case Op::unplug_after_frames:
        if (r.on) f.unplug_after_frames(static_cast<std::uint32_t>(r.number));
        else f.disarm(Faults::Armed::unplug_after_frames);
        break;
      case Op::unplug_during_still:
        if (r.on) f.unplug_during_still();
        else f.disarm(Faults::Armed::unplug_during_still);
        break;
      case Op::unplug_during_laser:
        if (r.on) f.unplug_during_laser(static_cast<unsigned>(r.number));
        else f.disarm(Faults::Armed::unplug_during_laser);
        break;
      case Op::unplug_during_control:
        // This fault belongs to a command, so cancelling it needs the command as well and does not
        // go through disarm.
        if (r.on) f.unplug_during_control(r.command);
        else f.cancel_unplug_during_control(r.command);
        break;
      case Op::unplug_mid_frame:
        if (r.on) f.unplug_mid_frame();
        else f.disarm(Faults::Armed::unplug_mid_frame);
        break;
      case Op::laser_size: f.laser_size(r.number); break;
      case Op::turn_page: {
        const std::size_t shown = s.turn_page(r.number ? std::optional<std::size_t>(r.number) : std::nullopt);
        // Returns directly because the reply carries the page that turn_page reports, not the
        // number asked for.
        return "ok page=" + std::to_string(shown);
      }
      case Op::clear: f.clear(); break;
      case Op::status: {
        // The three counts come from one local copy of the record; the plugged state is asked for
        // separately.
        const Record rec = s.record();
        std::ostringstream o;
        o << "ok plugged=" << (s.plugged() ? 1 : 0) << " frames=" << rec.frames_sent << " stills=" << rec.stills_sent
          << " requests=" << rec.requests.size();
        return o.str();
      }
    }
  } catch (const std::exception& e) {
    return std::string("error ") + e.what();
  }
  // Reached by the operations that end in break, those with nothing more to report.
  return "ok";
}

}  // namespace scansim
