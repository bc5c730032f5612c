#include <scansim/control.h>

#include <charconv>
#include <sstream>
#include <vector>

namespace scansim {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

bool number(const std::string& s, unsigned long& out) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && p == end;
}

struct Bad {
  std::string why;
};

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

bool says_off(const std::vector<std::string>& w, std::size_t i) { return w.size() > i && w[i] == "off"; }

unsigned long number_arg(const std::vector<std::string>& w, std::size_t i) {
  unsigned long n = 0;
  if (w.size() <= i || !number(w[i], n)) throw Bad{"expected a number"};
  return n;
}

}  // namespace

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
         "  laser-size N                     the stored laser file becomes N deterministic bytes (0..65535)\n"
         "  clear                            every fault off\n"
         "  status                           \"ok plugged=0|1 frames=N stills=N requests=N\"\n"
         "COMMAND is one of image_counts, device_flag, take_photo, pending_file_size,\n"
         "file_validate_order, laser_S_order, laser_r_order, FwVersion, OpenHW_Take_Photo.\n";
}

std::string run_control_line(Scanner& s, const std::string& line) {
  const std::vector<std::string> w = words(line);
  if (w.empty()) return "error empty line";
  const std::string& op = w[0];
  Faults& f = s.faults();
  try {
    if (op == "unplug") s.unplug();
    else if (op == "plug") s.plug();
    else if (op == "replug") s.replug();
    else if (op == "button" || op == "press") s.press_button();
    else if (op == "stall" || op == "never-answer") {
      const Command c = command_arg(w, 1);  // arguments in order, for the error message
      const bool on = on_off(w, 2);
      if (op == "stall") f.stall(c, on); else f.never_answer(c, on);
    }
    else if (op == "short") {
      const Command c = command_arg(w, 1);
      if (w.size() > 2 && w[2] == "off") f.short_reply(c, std::nullopt);
      else f.short_reply(c, number_arg(w, 2));
    } else if (op == "corrupt") {
      if (w.size() < 2) throw Bad{"missing corruption kind"};
      if (w[1] == "off") f.disarm(Faults::Armed::corrupt_frame);
      else if (w[1] == "truncated") f.corrupt_next_frame(Corruption::truncated);
      else if (w[1] == "garbage") f.corrupt_next_frame(Corruption::garbage);
      else if (w[1] == "zero-length") f.corrupt_next_frame(Corruption::zero_length);
      else throw Bad{"unknown corruption '" + w[1] + "'"};
    } else if (op == "odd-width") {
      if (on_unless_off(w, 1)) f.odd_width_next_frame(); else f.disarm(Faults::Armed::odd_width_frame);
    } else if (op == "oversize-still") {
      f.oversize_stills(says_off(w, 1) ? 0 : static_cast<std::size_t>(number_arg(w, 1)));
    } else if (op == "slow") {
      f.slow_frames(std::chrono::milliseconds(says_off(w, 1) ? 0 : number_arg(w, 1)));
    } else if (op == "unplug-after-frames") {
      if (says_off(w, 1)) f.disarm(Faults::Armed::unplug_after_frames);
      else f.unplug_after_frames(static_cast<std::uint32_t>(number_arg(w, 1)));
    } else if (op == "unplug-during-still") {
      if (on_unless_off(w, 1)) f.unplug_during_still(); else f.disarm(Faults::Armed::unplug_during_still);
    } else if (op == "unplug-during-laser") {
      if (says_off(w, 1)) f.disarm(Faults::Armed::unplug_during_laser);
      else f.unplug_during_laser(static_cast<unsigned>(number_arg(w, 1)));
    } else if (op == "unplug-during-control") {
      const Command c = command_arg(w, 1);
      if (on_unless_off(w, 2)) f.unplug_during_control(c); else f.cancel_unplug_during_control(c);
    } else if (op == "unplug-mid-frame") {
      if (on_unless_off(w, 1)) f.unplug_mid_frame(); else f.disarm(Faults::Armed::unplug_mid_frame);
    } else if (op == "laser-size") {
      const unsigned long n = number_arg(w, 1);
      if (n > 65535) throw Bad{"the laser file holds at most 65535 bytes"};
      f.laser_size(n);
    } else if (op == "clear") f.clear();
    else if (op == "status") {
      const Record r = s.record();
      std::ostringstream o;
      o << "ok plugged=" << (s.plugged() ? 1 : 0) << " frames=" << r.frames_sent << " stills=" << r.stills_sent
        << " requests=" << r.requests.size();
      return o.str();
    } else {
      return "error unknown operation '" + op + "'";
    }
  } catch (const Bad& b) {
    return "error " + b.why;
  } catch (const std::exception& e) {
    return std::string("error ") + e.what();
  }
  return "ok";
}

}  // namespace scansim
