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
         "  button                           press the hardware photo button\n"
         "  stall COMMAND on|off             every request of COMMAND stalls\n"
         "  short COMMAND N|off              reads of COMMAND answer only N bytes\n"
         "  never-answer COMMAND on|off      requests of COMMAND stay pending until unplug\n"
         "  corrupt truncated|garbage|zero-length   damage the next preview frame\n"
         "  odd-width                        the next frame is 1024 pixels wide\n"
         "  slow MS                          send every frame MS milliseconds late (0: off)\n"
         "  unplug-after-frames N            unplug once N more frames went out\n"
         "  unplug-during-still              unplug between the next original and its laser image\n"
         "  unplug-during-laser N            unplug when laser-file data read N+1 arrives\n"
         "  unplug-during-control COMMAND    unplug while the next request of COMMAND is in flight\n"
         "  unplug-mid-frame                 unplug with a frame half sent\n"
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
    else if (op == "button") s.press_button();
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
      if (w[1] == "truncated") f.corrupt_next_frame(Corruption::truncated);
      else if (w[1] == "garbage") f.corrupt_next_frame(Corruption::garbage);
      else if (w[1] == "zero-length") f.corrupt_next_frame(Corruption::zero_length);
      else throw Bad{"unknown corruption '" + w[1] + "'"};
    } else if (op == "odd-width") f.odd_width_next_frame();
    else if (op == "slow") f.slow_frames(std::chrono::milliseconds(number_arg(w, 1)));
    else if (op == "unplug-after-frames") f.unplug_after_frames(static_cast<std::uint32_t>(number_arg(w, 1)));
    else if (op == "unplug-during-still") f.unplug_during_still();
    else if (op == "unplug-during-laser") f.unplug_during_laser(static_cast<unsigned>(number_arg(w, 1)));
    else if (op == "unplug-during-control") f.unplug_during_control(command_arg(w, 1));
    else if (op == "unplug-mid-frame") f.unplug_mid_frame();
    else if (op == "clear") f.clear();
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
