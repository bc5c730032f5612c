// scansim: runs a program with the virtual document camera plugged in, or
// draws one of its scenes to files.
//
//   scansim run [options] -- COMMAND [ARGS...]
//   scansim scene [scene options] --out IMAGE.jpg
//
// The emulator runs in this process (under umockdev's preload library, which
// it loads by re-executing itself when needed); COMMAND inherits the
// testbed's environment, so the libusb and libuvc it loads find the scanner.

#include "sane_config.h"

#include <scansim/control.h>

#include <scansim/media.h>
#include <scansim/scene.h>
#include <scansim/scanner.h>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>


namespace {

// Runs a command with an emulated document camera attached, or renders a scene to a JPEG and a
// JSON truth file. main picks the subcommand and parse turns the arguments into Options, ending
// the program on the first one it cannot accept. For run, the process then re-executes itself
// under the preload library with the same arguments, so they are parsed a second time. After that
// it draws the picture if one is needed, builds the scanner and the control server, forks the
// command and passes signals on until it ends. Temporary paths are also registered with a helper
// process that outlives this one.
const char kUsage[] =
    "usage: scansim run [options] -- COMMAND [ARGS...]\n"
    "       scansim scene [scene options] --out IMAGE.jpg [--truth FILE]\n"
    "       scansim [run|scene] --help\n"
    "\n"
    "Plugs the virtual document camera in, runs COMMAND with the emulation's\n"
    "environment (umockdev's preload library and testbed directory), unplugs it\n"
    "when COMMAND ends and exits with COMMAND's exit status (128+N when it died\n"
    "of signal N).\n"
    "\n"
    "SANE frontends: unless SANE_CONFIG_DIR is set, COMMAND gets SANE_CONFIG_DIR\n"
    "naming a folder of scansim's own whose dll.conf lists only the kit's backend\n"
    "scancore (with the installed scancore.conf and the virtual scanner's id), so\n"
    "that a frontend loads no other SANE backend; umockdev's preload library\n"
    "cannot follow the files that all of the system's backends open.\n"
    "\n"
    "Options:\n"
    "  --vid HEX            USB vendor id, e.g. 04fc or 0x04fc (default 04fc)\n"
    "  --pid HEX            USB product id (default 1101)\n"
    "  --firmware TEXT      firmware version text (default \"1.0.7\"; the HV family\n"
    "                       has \"HV\" at characters 1 and 2, e.g. \"1HV.0.7\")\n"
    "  --image-count N      the image count the scanner reports (default 0)\n"
    "  --flag HEX10         the 5 device-flag bytes as 10 hex digits (default 0102030405)\n"
    "  --laser-size N       a stored laser file of N deterministic bytes (default 5000, at most 65535)\n"
    "  --laser-file PATH    the stored laser file's content (at most 65535 bytes)\n"
    "  --page IMAGE         the document the camera looks at (JPEG or PNG; default: a built-in page)\n"
    "  --document IMAGES    a document of several pages, comma-separated image files; the camera\n"
    "                       looks at the first, the control line \"turn\" shows the next\n"
    "  --camera SEED        show the page as a document camera sees it: slight perspective and\n"
    "                       rotation, uneven light, soft focus, sensor noise, the camera's JPEG;\n"
    "                       the same SEED (0 to 4294967295) gives the same picture\n"
    "  --still-size WxH     the original image's size, each side at most 8192 (default 3264x2448)\n"
    "  --truth FILE         write the scene's ground truth (JSON) when the scanner starts\n"
    "  --fps N              frames per second sent, whatever the host negotiated (default: the\n"
    "                       negotiated interval, 30 fps unless the host asks for 20 or 15)\n"
    "  --transfer iso|bulk  how the streaming interface moves frames: bulk, or isochronous\n"
    "                       with alternate settings of growing packet size (default bulk)\n"
    "  --descriptors FILE   replay a real camera's configuration descriptor set, given as\n"
    "                       `lsusb -v` text or the raw bytes of its sysfs descriptors file\n"
    "                       (frames at most 8192 pixels a side)\n"
    "  --report FILE        at exit, write a JSON record of everything the scanner saw\n"
    "  --control PATH       accept control commands on a UNIX socket at PATH\n"
    "\n"
    "Scene options (run and scene):\n"
    "  --scene flat|desk|book  what the camera looks at: the page filling the picture (default),\n"
    "                       a sheet lying on a desk, or an open book of two facing pages;\n"
    "                       desk and book are turned, tilted, lit from one side and shadowed\n"
    "  --seed N             the desk and book scenes' seed (0 to 4294967295, default 1): it draws\n"
    "                       every parameter the options below leave open\n"
    "  --content letters|two-column  the text on the pages (default letters, the built-in page)\n"
    "  --desk wood|cloth    the desk under the page\n"
    "  --turn DEG           the page's turn on the desk, counter-clockwise, 0 to 360\n"
    "  --tilt DEG           the camera's tilt from straight down, 0 to 40\n"
    "  --light X            how much darker the far side is than the lit one, 0 to 0.8\n"
    "  --shadow X           how much a soft shadow across the picture darkens it, 0 (none) to 0.6\n"
    "\n"
    "scansim scene draws the scene at the still size as the camera's JPEG into IMAGE.jpg and its\n"
    "ground truth into FILE (default: IMAGE with .json for .jpg), then exits.\n"
    "\n";

// Ends the process with status 2. std::exit does not unwind the stack, so the destructors of the
// callers' local objects do not run; within run, the Janitor's helper then removes the registered
// paths once its pipe closes.
[[noreturn]] void fail(const std::string& msg) {
  std::cerr << "scansim: " << msg << "\n";
  std::exit(2);
}

// Accepts s only when the whole text is one number of at most max. from_chars stops at the first
// character that does not fit, so "12x" leaves p short of the end and is refused; blanks and signs
// are refused too, and an overflow shows in ec.
unsigned long parse_number(const std::string& s, int base, const char* what, unsigned long max) {
  unsigned long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v > max)
    fail(std::string("invalid ") + what + " '" + s + "'");
  return v;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A USB id in hex, with or without a leading 0x.
std::uint16_t parse_id(std::string s, const char* what) {
  // from_chars takes no 0x prefix, so it is cut off first: "0x04fc" becomes "04fc". A bare "0x" is
  // left whole and then refused at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.erase(0, 2);
  return static_cast<std::uint16_t>(parse_number(s, 16, what, 0xFFFF));
}

// What the command line sets. The entries of command point into argv, which lives as long as main;
// for run, parse closes the list with a null pointer.
struct Options {
  scansim::Config cfg;
  std::optional<std::uint32_t> camera;  // seed of the camera-like page
  scansim::SceneOptions scene;
  bool scene_set = false;  // a scene option was given
  std::string report, control, truth, out;
  std::vector<char*> command;
};

// Checks the form only: the whole text has to be one number, with a point as the decimal separator
// whatever the locale. No range is tested here.
double parse_real(const std::string& s, const char* what) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) fail(std::string("invalid ") + what + " '" + s + "'");
  return v;
}

// The scene options; false for an option that is not one of them.
bool parse_scene_option(const std::string& a, const std::function<std::string(const char*)>& value, Options& o) {
  // value moves the caller's argument index, so it is called only inside the branch whose name
  // matched.
  auto& sc = o.scene;
  if (a == "--scene") {
    const std::string v = value("--scene");
    const auto kind = scansim::scene_kind_from_name(v);
    if (!kind) fail("--scene is flat, desk or book, not '" + v + "'");
    sc.kind = *kind;
  } else if (a == "--seed") {
    sc.seed = static_cast<std::uint32_t>(parse_number(value("--seed"), 10, "scene seed", 0xFFFFFFFF));
  } else if (a == "--content") {
    const std::string v = value("--content");
    const auto content = scansim::page_content_from_name(v);
    if (!content) fail("--content is letters or two-column, not '" + v + "'");
    sc.content = *content;
  } else if (a == "--desk") {
    const std::string v = value("--desk");
    // Stored before the test, since desk itself is optional: check_scene later reads from it
    // whether a desk was asked for.
    sc.desk = scansim::desk_kind_from_name(v);
    if (!sc.desk) fail("--desk is wood or cloth, not '" + v + "'");
  } else if (a == "--turn") sc.turn = parse_real(value("--turn"), "turn");
  else if (a == "--tilt") sc.tilt = parse_real(value("--tilt"), "tilt");
  else if (a == "--light") sc.light = parse_real(value("--light"), "light");
  else if (a == "--shadow") sc.shadow = parse_real(value("--shadow"), "shadow");
  else return false;
  // Reached from each branch that matched. For run, this flag is one of the reasons to draw the
  // scene before the scanner is made.
  o.scene_set = true;
  return true;
}

// What a scene needs of the options, whichever command takes them.
void check_scene(Options& o) {
  // Copied once the whole command line has been read, so --page may stand before or after the
  // scene options.
  o.scene.page_path = o.cfg.page;
  try {
    scansim::check_scene_options(o.scene);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  if (o.camera && o.scene.kind != scansim::SceneKind::flat)
    fail("--camera goes with the flat scene; the desk and book scenes are photographed as they are");
  if (o.scene.kind == scansim::SceneKind::flat && (o.scene.desk || o.scene.turn || o.scene.tilt || o.scene.light || o.scene.shadow))
    fail("--desk, --turn, --tilt, --light and --shadow go with --scene desk or book");
}

// Reads argv from index 2, behind the subcommand. Both subcommands share the loop; checks that
// concern several options wait until it is over, so the order of the options does not matter for
// them.
Options parse(int argc, char** argv, bool scene_command) {
  Options o;
  int i = 2;
  auto value = [&](const char* name) -> std::string {
    // The separator is not taken as a value: "run --vid -- cmd" reports that --vid lacks one
    // instead of swallowing the "--".
    if (i + 1 >= argc || std::strcmp(argv[i + 1], "--") == 0) fail(std::string("missing value for ") + name);
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      // Taken as they stand, even arguments that look like options of this program.
      for (int j = i + 1; j < argc; ++j) o.command.push_back(argv[j]);
      break;
    }
    if (a == "--help" || a == "-h") {
      std::cout << kUsage << scansim::control_help();
      std::exit(0);
    }
    // The order of the tests matters. For scene, a branch below refuses the remaining names that
    // start with "--", so whatever scene accepts is either tried before that branch or named in
    // its exceptions.
    if (parse_scene_option(a, value, o)) continue;
    if (a == "--truth") o.truth = value("--truth");
    else if (scene_command && a == "--out") o.out = value("--out");
    else if (scene_command && a != "--page" && a != "--still-size" && a != "--camera" && a.rfind("--", 0) == 0)
      fail("scansim scene takes the scene options, --page, --camera, --still-size, --out and --truth, not '" + a + "'");
    else if (a == "--vid") o.cfg.vid = parse_id(value("--vid"), "vendor id");
    else if (a == "--pid") o.cfg.pid = parse_id(value("--pid"), "product id");
    else if (a == "--firmware") o.cfg.firmware = value("--firmware");
    else if (a == "--image-count") o.cfg.image_count = static_cast<std::int32_t>(parse_number(value("--image-count"), 10, "image count", 0x7FFFFFFF));
    else if (a == "--flag") {
      const std::string h = value("--flag");
      if (h.size() != 10) fail("--flag needs 10 hex digits");
      // Pair k starts at character 2k, so the default 0102030405 gives the bytes 1, 2, 3, 4 and 5.
      // The length test above keeps substr inside the text.
      for (int k = 0; k < 5; ++k)
        o.cfg.flag[k] = static_cast<std::uint8_t>(parse_number(h.substr(2 * k, 2), 16, "flag", 0xFF));
    } else if (a == "--laser-size") o.cfg.laser_size = parse_number(value("--laser-size"), 10, "laser size", 65535);
    else if (a == "--laser-file") o.cfg.laser_file = read_file(value("--laser-file"));
    else if (a == "--page") o.cfg.page = value("--page");
    else if (a == "--document") {  // IMAGE[,IMAGE...]: the pages the control line "turn" goes through
      const std::string list = value("--document");
      // Empty entries are skipped: in "a.png,,b.png" at takes the values 0, 6 and 7, and two pages
      // are kept. Where no comma is left, the end of the list stands in for it; at then becomes
      // size + 1 and the loop ends.
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) o.cfg.document.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
      if (o.cfg.document.empty()) fail("--document needs at least one image");
    }
    else if (a == "--camera") o.camera = static_cast<std::uint32_t>(parse_number(value("--camera"), 10, "camera seed", 0xFFFFFFFF));
    else if (a == "--still-size") {
      const std::string v = value("--still-size");
      // "3264x2448" is split at index 4. A side left out gives an empty text, which parse_number
      // refuses. The tighter limit on each side is not applied here; scene_command tests it before
      // drawing.
      const auto x = v.find_first_of("xX");
      if (x == std::string::npos) fail("--still-size needs WxH");
      o.cfg.still_width = static_cast<int>(parse_number(v.substr(0, x), 10, "still width", 65535));
      o.cfg.still_height = static_cast<int>(parse_number(v.substr(x + 1), 10, "still height", 65535));
    } else if (a == "--fps") o.cfg.fps = static_cast<int>(parse_number(value("--fps"), 10, "frame rate", 1000));
    else if (a == "--transfer") {
      const std::string v = value("--transfer");
      o.cfg.transfer = scansim::transfer_from_name(v);
      if (!o.cfg.transfer) fail("--transfer is iso or bulk, not '" + v + "'");
    } else if (a == "--descriptors") {
      const std::string path = value("--descriptors");
      try {
        o.cfg.descriptors = scansim::load_descriptor_set(path);
      } catch (const std::exception& e) {
        fail(e.what());
      }
    } else if (a == "--report") o.report = value("--report");
    else if (a == "--control") o.control = value("--control");
    else if (a.empty() || a[0] != '-') fail("'" + a + "' is not an option: put -- before the command (see scansim --help)");
    else fail("unknown option '" + a + "' (see scansim --help)");
  }
  check_scene(o);
  if (scene_command) {
    if (!o.command.empty()) fail("scansim scene runs no command");
    if (o.out.empty()) fail("missing --out IMAGE.jpg (see scansim --help)");
    if (o.truth.empty()) {
      const auto dot = o.out.rfind('.');
      const auto slash = o.out.rfind('/');
      // A dot starts an extension only when it comes after the last slash: "page.jpg" gives
      // "page.json", while "out.d/page" gives "out.d/page.json".
      o.truth = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? o.out.substr(0, dot) : o.out) + ".json";
    }
    // This also catches "--out a.json" without --truth, since the default name is then a.json as
    // well.
    if (o.truth == o.out) fail("--truth and --out name the same file");
    return o;
  }
  if (o.command.empty()) fail("missing -- COMMAND (see scansim --help)");
  if (o.camera && !o.cfg.document.empty()) fail("--camera and --document do not go together");
  if (o.cfg.transfer && !o.cfg.descriptors.empty())
    fail("--transfer and --descriptors do not go together: a replayed set has its own endpoints");
  // Append mode tests that the path can be written without emptying a file that is already there,
  // and can be repeated when the re-executed process parses again. A missing file is created.
  if (!o.report.empty() && !std::ofstream(o.report, std::ios::app))  // found out now, not after COMMAND ran
    fail("cannot write the report " + o.report);
  if (!o.truth.empty() && !std::ofstream(o.truth, std::ios::app)) fail("cannot write the ground truth " + o.truth);
  // execvpe needs the list to end with a null pointer. It is added after the test for an empty
  // command, which it would defeat.
  o.command.push_back(nullptr);
  return o;
}

constexpr const char kPreload[] = "libumockdev-preload.so.0";

// Re-executes this program under umockdev's preload library. When it runs
// already re-executed (LD_PRELOAD names the library) and the library is not
// loaded all the same, the loader could not load it: that is said, rather
// than running COMMAND without the virtual scanner.
void ensure_preload(char** argv) {
  if (scansim::under_preload()) return;
  // Without this test a library that cannot be loaded would lead to an endless chain of
  // re-executions, each one arriving here again.
  if (const char* named = std::getenv("LD_PRELOAD"); named && std::strstr(named, kPreload))
    fail(std::string("umockdev's preload library ") + kPreload +
         " could not be loaded (is the package umockdev installed?); the virtual scanner needs it");
  std::string preload = kPreload;
  // Libraries that were already preloaded stay in front: "libfoo.so" becomes
  // "libfoo.so:libumockdev-preload.so.0".
  if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload = std::string(old) + ":" + preload;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  // /proc/self/exe names the running binary whatever argv[0] says, and the new process takes over
  // the environment changed above. execv returns only on failure, so the next line needs no test.
  execv("/proc/self/exe", argv);
  fail(std::string("cannot re-execute under the preload library: ") + std::strerror(errno));
}

// The callback for nftw. remove deletes a file or an empty directory and returns 0, which lets the
// walk go on; a nonzero result ends it.
int remove_entry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

// Removes the testbed directory and the control socket should this process
// end without its own cleanup (SIGKILL, a crash). A helper process, made
// before any thread exists, reads the paths to watch from a pipe whose write
// end only this process holds; when the pipe closes, it removes whatever of
// them is still there. After a normal exit nothing is left for it to do.
class Janitor {
 public:
  Janitor() {
    int p[2];
    // Close-on-exec keeps the pipe out of COMMAND. A write end held open there would keep the
    // helper waiting after this process is gone.
    if (pipe2(p, O_CLOEXEC) != 0) fail(std::string("pipe failed: ") + std::strerror(errno));
    pid_ = fork();
    if (pid_ < 0) fail(std::string("fork failed: ") + std::strerror(errno));
    if (pid_ == 0) {
      // The helper drops its own copy of the write end; with it open, its read would never reach
      // the end of the pipe.
      close(p[1]);
      serve(p[0]);
    }
    close(p[0]);
    fd_ = p[1];
  }
  // Closing the pipe is the helper's signal to start, and the wait lasts until it has finished. In
  // run this object is declared before the owners of the temporary folders, so it is destroyed
  // after they have removed their own.
  ~Janitor() {
    close(fd_);
    waitpid(pid_, nullptr, 0);
  }
  Janitor(const Janitor&) = delete;
  Janitor& operator=(const Janitor&) = delete;

  /// A directory tree (`tree`) or a single entry to remove.
  void watch(const std::string& path, bool tree) {
    // One line for each path, such as "d /tmp/x" for a tree. serve relies on the prefix being
    // exactly two characters long.
    const std::string line = (tree ? "d " : "f ") + path + "\n";
    if (write(fd_, line.data(), line.size()) < 0) {
    }
  }

 private:
  [[noreturn]] static void serve(int fd) {
    setsid();  // outlives a signal to this process group
    if (const int null = open("/dev/null", O_RDWR); null >= 0) {  // holds no pipe of whoever started us
      for (int std_fd : {0, 1, 2}) dup2(null, std_fd);
      // If a standard descriptor was closed at the start, open may itself have returned 0, 1 or 2;
      // closing that one would undo the loop above.
      if (null > 2) close(null);
    }
    // The helper has to live until the pipe closes, so the signals that commonly end a program are
    // ignored.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_IGN);
    std::string paths;
    char buf[512];
    // read returns 0 only when the last write end is closed, so this loop lasts as long as the
    // pipe's owner keeps it open. A path may arrive in two pieces, which is why the text is cut
    // into lines only afterwards.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
      if (n > 0) paths.append(buf, static_cast<std::size_t>(n));
      else if (errno != EINTR) break;
    }
    // A last piece without a line feed is dropped, so a path that was cut short is not taken for a
    // shorter one and removed.
    for (std::size_t at = 0, nl; (nl = paths.find('\n', at)) != std::string::npos; at = nl + 1) {
      const std::string line = paths.substr(at, nl - at);
      // Two characters of prefix and at least one of path are needed.
      if (line.size() < 3) continue;
      const std::string path = line.substr(2);
      struct stat st;
      // Skips what the normal cleanup has already removed.
      if (lstat(path.c_str(), &st) != 0) continue;
      // FTW_DEPTH visits the contents before their directory, as remove deletes only empty
      // directories. FTW_PHYS does not follow symbolic links: the link goes and its target stays.
      if (line[0] == 'd') nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
      else if (S_ISSOCK(st.st_mode)) unlink(path.c_str());
    }
    // _exit runs no exit handlers and flushes no stdio buffers, both of which were copied from the
    // parent by the fork.
    _exit(0);
  }

  pid_t pid_ = -1;
  int fd_ = -1;
};

// Serves the control socket until stopped.
class ControlServer {
 public:
  // The thread starts last, because serve uses the listening socket and the stop pipe from its
  // first step. Only a reference to the scanner is kept, so the scanner has to outlive this
  // object.
  ControlServer(scansim::Scanner& s, const std::string& path) : scanner_(s), path_(path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The array has to hold the closing zero byte as well, so a path of exactly its size is
    // already too long.
    if (path.size() >= sizeof addr.sun_path) fail("control path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {  // an old socket is replaced; nothing else is
      if (!S_ISSOCK(st.st_mode)) fail("the control path " + path + " exists and is not a socket");
      unlink(path.c_str());
    }
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0)
      fail("cannot listen on " + path + ": " + std::strerror(errno));
    if (pipe2(stop_, O_CLOEXEC) != 0) fail("pipe failed");
    thread_ = std::thread([this] { serve(); });
  }
  // One byte in the stop pipe wakes the thread from poll. The join has to come before the closes,
  // since serve works on these descriptors until it returns.
  ~ControlServer() {
    if (write(stop_[1], "x", 1) < 0) {
    }
    thread_.join();
    close(fd_);
    close(stop_[0]);
    close(stop_[1]);
    unlink(path_.c_str());
  }

 private:
  // One thread serves all clients in turn, so control lines run one at a time. In fds, index 0 is
  // the stop pipe, index 1 the listening socket, and clients start at 2. pending holds, at the
  // same index, the text a client has sent without a line feed yet; both vectors have to grow and
  // shrink together, hence its two unused entries at the front.
  void serve() {
    std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    std::vector<std::string> pending{"", ""};
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Tested before the clients, so lines still waiting to be read at a stop are not run.
      if (fds[0].revents) break;
      if (fds[1].revents & POLLIN) {
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          // The new entry has revents 0, so the loop below passes over it until the next poll has
          // looked at it.
          fds.push_back({c, POLLIN, 0});
          pending.emplace_back();
        }
      }
      // The loop head does not advance i: after an erase the next client has moved into this index
      // and would be skipped.
      for (std::size_t i = 2; i < fds.size();) {
        if (!fds[i].revents) {
          ++i;
          continue;
        }
        char buf[512];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        // 0 means that the client closed its sending side, a negative value an error. Both drop
        // the client, but only the first lets the unfinished text count as a line.
        if (n <= 0) {
          if (n == 0 && pending[i].find_first_not_of(" \t\r") != std::string::npos)
            answer(fds[i].fd, pending[i]);  // a last line without its line feed
          close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
          pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        pending[i].append(buf, static_cast<std::size_t>(n));
        // One read may bring several lines or only part of one: "a\nb" runs a and leaves b pending
        // until more arrives.
        for (std::size_t nl; (nl = pending[i].find('\n')) != std::string::npos;) {
          const std::string line = pending[i].substr(0, nl);
          pending[i].erase(0, nl + 1);
          const std::string reply = scansim::run_control_line(scanner_, line) + "\n";
          // A client that hung up before its reply must not take scansim down.
          if (send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
          }
        }
        ++i;
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) close(fds[i].fd);
  }

  // The last line of a client that closed its side without a line feed.
  void answer(int fd, const std::string& line) {
    const std::string reply = scansim::run_control_line(scanner_, line) + "\n";
    if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
    }
  }

  scansim::Scanner& scanner_;
  std::string path_;
  int fd_ = -1;
  // The thread polls stop_[0]; the destructor writes to stop_[1].
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// The picture the options ask the scanner to show, as a JPEG, and its ground
// truth. The flat page shown as it is needs no picture of its own (the
// scanner draws it at every frame size); `picture` stays empty then.
struct Drawing {
  std::vector<std::uint8_t> picture;
  scansim::SceneTruth truth;
};

// Renders the scene once and takes both results from it. The truth is filled in each case. The
// picture comes from the camera view if a seed was given, else from the desk or book scene, else
// from the flat page when the caller wants it or its content is not the letters. An exception ends
// the program through fail.
Drawing draw(const Options& o, bool picture_wanted) {
  const int w = o.cfg.still_width, h = o.cfg.still_height;
  Drawing d;
  try {
    scansim::Scene scene = scansim::render_scene(o.scene, w, h);
    // Only the truth is moved out; scene.image is still used below.
    d.truth = std::move(scene.truth);
    if (o.camera) {
      d.picture = scansim::camera_picture(scene.image, *o.camera);
      const auto corners = scansim::camera_page_corners(w, h, *o.camera);
      // The camera view shifts the page within the picture, so the corners of the plain rendering
      // no longer fit and are replaced. check_scene has already made sure that the scene is flat.
      d.truth.pages.front().corners = corners;
    } else if (o.scene.kind != scansim::SceneKind::flat) {
      d.picture = scansim::encode_jpeg(scene.image, scansim::kCameraJpegQuality);
    } else if (picture_wanted || o.scene.content != scansim::PageContent::letters) {
      constexpr int kFlatQuality = 95;  // the scanner's own page, re-encoded only once more
      d.picture = scansim::encode_jpeg(scene.image, kFlatQuality);
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return d;
}

void write_file(const std::string& path, const std::string& bytes, const char* what) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Buffered output may fail only when it is flushed, on a full disk for instance, so the test
  // comes after the flush. A file that could not be opened ends up here too.
  if (!out.flush()) fail(std::string("cannot write ") + what + " " + path);
}

// A picture in a JPEG file of its own that the scanner then shows; removed
// with this object.
class ScenePicture {
 public:
  explicit ScenePicture(const std::vector<std::uint8_t>& jpeg) {
    std::error_code ec;
    std::string dir = (std::filesystem::temp_directory_path(ec) / "scansim-camera-XXXXXX").string();
    if (!mkdtemp(dir.data())) fail("cannot make a folder for the camera page: " + std::string(std::strerror(errno)));
    // mkdtemp has replaced the X characters in place, so dir now holds the real name.
    dir_ = dir;
    path_ = dir_ + "/page.jpg";
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    if (!out.flush()) {
      // fail exits without running the destructor, and the folder is registered with the Janitor
      // only after construction, so it has to be removed here.
      remove_files();
      fail("cannot write the camera page " + path_);
    }
  }
  ~ScenePicture() { remove_files(); }
  ScenePicture(const ScenePicture&) = delete;
  ScenePicture& operator=(const ScenePicture&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }

 private:
  // rmdir removes only an empty folder, so the picture has to go first.
  void remove_files() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

constexpr int kMaxStillSide = 8192;
// Both ends count: 1 and 8192 pass, 0 and 8193 do not.
bool side_ok(int side) { return side >= 1 && side <= kMaxStillSide; }

// Tests the size before any drawing, then asks draw for a picture in every case, since a plain
// flat page would otherwise come back without one.
int scene_command(const Options& o) {
  if (!side_ok(o.cfg.still_width) || !side_ok(o.cfg.still_height))
    fail("the still size " + std::to_string(o.cfg.still_width) + "x" + std::to_string(o.cfg.still_height) +
         " is out of range (each side 1 to " + std::to_string(kMaxStillSide) + ")");
  const Drawing d = draw(o, true);
  write_file(o.out, std::string(d.picture.begin(), d.picture.end()), "the scene");
  write_file(o.truth, d.truth.to_json(), "the ground truth");
  return 0;
}

// The order of the declarations sets the order of the cleanup: the scanner goes first, then the
// SANE folder and the picture, and the Janitor last. Returns the status that main exits with.
int run(Options& o) {
  sigset_t sigs, old;
  sigemptyset(&sigs);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&sigs, s);
  // A blocked signal stays pending until sigtimedwait below collects it, instead of ending this
  // process before its cleanup. The old mask is kept for the child.
  pthread_sigmask(SIG_BLOCK, &sigs, &old);  // the threads made below inherit it

  int status = 0;
  Janitor janitor;
  // A still size out of range is the scanner's to refuse, below; no page is
  // drawn at that size first.
  std::unique_ptr<ScenePicture> scene_picture;
  if ((o.camera || o.scene_set || !o.truth.empty()) && side_ok(o.cfg.still_width) && side_ok(o.cfg.still_height)) {
    const Drawing d = draw(o, false);
    if (!o.truth.empty()) write_file(o.truth, d.truth.to_json(), "the ground truth");
    if (!d.picture.empty()) {
      scene_picture = std::make_unique<ScenePicture>(d.picture);
      janitor.watch(scene_picture->dir(), true);
      // From here on the drawn picture takes the place of the user's page. draw has already used
      // the original, through the scene's page_path.
      o.cfg.page = scene_picture->path();
    }
  }
  std::unique_ptr<scansim_tool::SaneConfig> sane_config;
  if (scansim_tool::wants_sane_config()) {
    try {
      sane_config = std::make_unique<scansim_tool::SaneConfig>(std::string(SCANSIM_SANE_CONFIG_DIR) + "/scancore.conf",
                                                               o.cfg.vid, o.cfg.pid);
    } catch (const std::exception& e) {
      fail(e.what());
    }
    janitor.watch(sane_config->dir(), true);
  }
  {
    std::unique_ptr<scansim::Scanner> scanner;
    try {
      scanner = std::make_unique<scansim::Scanner>(o.cfg);
      // Registered before plug, so the directory is covered even when plugging throws and fail
      // ends the process.
      janitor.watch(scanner->testbed_dir(), true);
      scanner->plug();
    } catch (const std::exception& e) {
      fail(e.what());
    }
    std::unique_ptr<ControlServer> control;
    if (!o.control.empty()) {
      control = std::make_unique<ControlServer>(*scanner, o.control);
      janitor.watch(o.control, false);
    }

    // COMMAND's environment, made before the fork (the child only execs).
    std::vector<std::string> env_strings;
    constexpr std::string_view kSaneVar = "SANE_CONFIG_DIR=";
    // With a folder of our own, an inherited SANE_CONFIG_DIR (empty, or there would be no folder)
    // is left out, so that the variable appears only once. substr shortens itself for entries
    // smaller than the prefix.
    for (char** e = environ; *e; ++e)
      if (!sane_config || std::string_view(*e).substr(0, kSaneVar.size()) != kSaneVar) env_strings.emplace_back(*e);
    if (sane_config) env_strings.push_back(std::string(kSaneVar) + sane_config->dir());
    std::vector<char*> envp;
    // The pointers are taken only after the last string was added: a growing vector moves its
    // strings, and the characters of short ones move with them.
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) fail("fork failed");
    if (child == 0) {
      // A signal mask survives exec, so without this COMMAND would start with these signals
      // blocked and not react to the ones passed on below.
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      execvpe(o.command[0], o.command.data(), envp.data());
      std::fprintf(stderr, "scansim: cannot run %s: %s\n", o.command[0], std::strerror(errno));
      // 127 is the status shells use for a command that was not found. _exit keeps the child from
      // running the exit handlers it shares with the parent.
      _exit(127);
    }
    // Alternates between asking whether COMMAND has ended and waiting up to 50 ms for a signal,
    // which is passed on to COMMAND. A signal alone does not end the loop; only the end of COMMAND
    // does.
    for (;;) {
      int ws = 0;
      const pid_t r = waitpid(child, &ws, WNOHANG);
      if (r == child) {
        // A COMMAND that exits with 3 gives 3; one ended by SIGTERM, signal 15, gives 143.
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        break;
      }
      const timespec tick{0, 50 * 1000 * 1000};
      const int sig = sigtimedwait(&sigs, nullptr, &tick);
      if (sig > 0) kill(child, sig);
    }
    // The control thread calls into the scanner, so it is stopped and joined before the scanner is
    // unplugged.
    control.reset();
    scanner->unplug();
    if (!o.report.empty()) {
      std::ofstream rep(o.report);
      rep << scanner->record().to_json();
      // Only a message: the run itself is over, and COMMAND's status is still what gets returned.
      if (!rep) std::cerr << "scansim: cannot write " << o.report << "\n";
    }
  }  // the testbed directory goes with the scanner
  return status;
}

}  // namespace

// scene only draws files, so it runs without the preload library. Help that was asked for goes to
// standard output with status 0; a missing or unknown subcommand prints the usage to standard
// error with status 2.
int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage << scansim::control_help();
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "scene") == 0) return scene_command(parse(argc, argv, true));
  if (argc < 2 || std::strcmp(argv[1], "run") != 0) {
    std::cerr << kUsage;
    return 2;
  }
  Options o = parse(argc, argv, false);
  // Comes after parse, so that mistakes in the arguments are reported before any re-execution, and
  // before run, which needs the library for the scanner. It returns only when the library is
  // loaded.
  ensure_preload(argv);
  return run(o);
}
