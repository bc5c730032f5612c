// scansim run as a user meets it: mistakes on the command line are told
// before COMMAND runs, and a scansim that is killed outright leaves nothing.
#include "scansim_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs scansim as a child with a private directory for its temporary files and checks what it
// says, what it returns and what it leaves there. A test calls start(), reads standard error with
// drain() if it asked for it, and collects the status with finish(). entries() then shows the
// directory's whole content, so tests compare it with the files they made themselves and remove or
// name any others. Where something happens at a moment the test cannot know, eventually() polls
// for it.
class RunErrors : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "scansim-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Starts scansim with TMPDIR in the private directory, stderr into `err`.
  pid_t start(std::vector<std::string> args, int* err = nullptr) {
    args.insert(args.begin(), {SCANSIM_BIN, "run"});
    const test::Child c = test::spawn(std::move(args), dir, 2);
    // With `err` given, the descriptor passes to the caller, and drain() closes it; otherwise it
    // is closed here so that it does not leak.
    if (err) *err = c.fd; else close(c.fd);
    return c.pid;
  }

  // Bounded wait; -1 when it had to be killed.
  static int finish(pid_t pid, std::chrono::seconds limit = 30s) { return test::wait_bounded(pid, limit); }

  // Reads until the other side closes, then closes `fd` itself, so the descriptor must not be used
  // afterwards. It serves both the child's standard error and a control connection.
  static std::string drain(int fd) {
    std::string text;
    char buf[1024];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
  }

  // Lists every name, whatever its prefix, in the unspecified order of the directory iterator;
  // compare it with a whole list only when one entry is expected.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }

  // Polls (bounded) until `pred` holds.
  static bool eventually(const std::function<bool()>& pred) {
    // 6000 rounds of 10 ms make at least a minute. The condition is tested once more after the
    // last sleep, so a change during that sleep still counts.
    for (int i = 0; i < 6000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return pred();
  }

  std::string dir;
};

TEST_F(RunErrors, MistakesAreToldBeforeTheCommandRuns) {
  const std::string marker = dir + "/ran";
  const std::string keep = dir + "/notes.txt";  // a file given as the control path by mistake
  std::ofstream(keep) << "kept";
  // A listing whose clock frequency is no number (outside dir, which must stay as it was).
  const std::string clock = testing::TempDir() + "/scansim-clock.txt";
  std::ofstream(clock) << "Configuration Descriptor:\n  bLength 9\n  bDescriptorType 2\n  wTotalLength 0x0000\n"
                          "  bNumInterfaces 1\n  bConfigurationValue 1\n  iConfiguration 0\n  bmAttributes 0x80\n"
                          "  MaxPower 500mA\n  VideoControl Interface Descriptor:\n    bLength 13\n"
                          "    bDescriptorType 36\n    bDescriptorSubtype 1 (HEADER)\n    bcdUVC 1.00\n"
                          "    wTotalLength 0x000d\n    dwClockFrequency MHz\n";
  // Several values lie just past a limit: 62 characters where 61 fit, and 4294967296, which is
  // 2^32 and one more than an unsigned 32-bit number holds. In the second case "--" must not be
  // swallowed as the firmware text.
  const struct {
    std::vector<std::string> args;  // followed by: touch marker
    std::string message;
  } cases[] = {
      {{"touch"}, "scansim: 'touch' is not an option: put -- before the command"},
      {{"--firmware", "--", "touch"}, "scansim: missing value for --firmware"},
      {{"--report", "/nonexistent-dir/r.json", "--", "touch"}, "scansim: cannot write the report /nonexistent-dir/r.json"},
      {{"--firmware", std::string(62, 'F'), "--", "touch"}, "scansim: the firmware version text holds at most 61 characters"},
      {{"--control", keep, "--", "touch"}, "scansim: the control path "},
      {{"--still-size", "60000x40000", "--", "touch"}, "scansim: invalid still size (each side 1 to 8192)"},
      {{"--camera", "1", "--still-size", "60000x40000", "--", "touch"},
       "scansim: invalid still size (each side 1 to 8192)"},
      {{"--camera", "-1", "--", "touch"}, "scansim: invalid camera seed '-1'"},
      {{"--camera", "4294967296", "--", "touch"}, "scansim: invalid camera seed '4294967296'"},
      {{"--camera", "2", "--page", "/nonexistent/page.png", "--", "touch"},
       "scansim: cannot load page image '/nonexistent/page.png'"},
      {{"--transfer", "interrupt", "--", "touch"}, "scansim: --transfer is iso or bulk, not 'interrupt'"},
      {{"--descriptors", "/nonexistent/set.txt", "--", "touch"},
       "scansim: cannot read the descriptor set /nonexistent/set.txt"},
      {{"--descriptors", keep, "--", "touch"}, "scansim: " + keep + ": lsusb text: no \"Configuration Descriptor:\""},
      {{"--descriptors", clock, "--", "touch"}, "scansim: " + clock + ", line 16: 'MHz' is not a frequency"},
      {{"--transfer", "iso", "--descriptors", DESCRIPTORS_DIR "/cisco-precisionhd-1f82-0004.txt", "--", "touch"},
       "scansim: --transfer and --descriptors do not go together"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    // Completes the command to `touch <marker>`, so the marker file would exist if the command had
    // run in spite of the mistake.
    args.push_back(marker);
    int err = -1;
    const pid_t pid = start(args, &err);
    // Reading comes before waiting: the text is complete once scansim has closed its standard
    // error by ending.
    const std::string text = drain(err);
    EXPECT_EQ(finish(pid), 2);
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
    EXPECT_FALSE(fs::exists(marker));
  }
  // The file was named both as control path and as descriptor set, and must survive both uses with
  // its content. One word without spaces is enough for >> to read it whole.
  std::string kept;
  std::ifstream(keep) >> kept;
  EXPECT_EQ(kept, "kept");
  // The exact list also rules out a testbed directory left by a run that was refused.
  EXPECT_EQ(entries(), std::vector<std::string>{"notes.txt"});
}

// SIGKILL cannot be caught, so scansim has no chance to tidy up in its own exit path; the files
// must vanish all the same, and the test allows time for that after the process is gone.
TEST_F(RunErrors, KilledOutrightLeavesNoTestbedNorSocket) {
  const std::string sock = dir + "/control.sock";
  const std::string started = dir + "/started";
  // The camera-like page's own folder must go too.
  const pid_t pid = start({"--camera", "3", "--still-size", "640x480", "--control", sock, "--", "/bin/sh", "-c",
                           "echo $$ > " + started + "; exec sleep 20"});
  // The shell creates the file before echo writes to it, so existence alone is not enough: a size
  // above zero shows that the process id is being written.
  ASSERT_TRUE(eventually([&] { return fs::exists(started) && fs::file_size(started) > 0 && fs::exists(sock); }));
  // Makes sure that there is a testbed to remove; without this the later check could pass for lack
  // of anything to clean.
  bool testbed = false;
  for (const std::string& n : entries()) testbed |= n.rfind("umockdev.", 0) == 0;
  EXPECT_TRUE(testbed);
  kill(pid, SIGKILL);
  EXPECT_EQ(finish(pid), 128 + SIGKILL);
  EXPECT_TRUE(eventually([&] {
    for (const std::string& n : entries())
      if (n != "started") return false;
    return true;
  }));
  // Repeats the check entry by entry so that a failure names what was left.
  for (const std::string& n : entries()) EXPECT_EQ(n, "started");
  std::ifstream in(started);
  pid_t command = 0;
  // exec lets sleep keep the shell's process id, so the number in the file is the one to end. The
  // test for a positive value matters: kill with 0 would signal the test's own process group.
  if (in >> command && command > 0) kill(command, SIGKILL);  // COMMAND itself lives on; end it here
}

// USB ids are written with or without 0x; the sizes with x or X.
TEST_F(RunErrors, IdsAndSizesInTheirUsualSpellings) {
  // Whatever the spelling, the ids must read as four lowercase hex digits without a prefix: 0x1E4F
  // becomes 1e4f, and 0x0001 keeps its zeros as 0001.
  const struct {
    std::vector<std::string> args;
    const char* ids;
  } cases[] = {
      {{"--vid", "0x1E4F", "--pid", "0X1616"}, "1e4f\n1616\n"},
      {{"--vid", "abcd", "--pid", "0x0001", "--still-size", "2000X1500"}, "abcd\n0001\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids);
    const std::string out = dir + "/ids";
    std::vector<std::string> args = c.args;
    for (const char* a : {"--", "/bin/sh", "-c"}) args.push_back(a);
    // The shell does the redirection, and cat joins the two attributes, each ending in a line
    // feed, into one text such as "1e4f\n1616\n".
    args.push_back("cat /sys/bus/usb/devices/1-1/idVendor /sys/bus/usb/devices/1-1/idProduct > " + out);
    int err = -1;
    const pid_t pid = start(args, &err);
    const std::string text = drain(err);
    ASSERT_EQ(finish(pid), 0) << text;
    std::ifstream in(out);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string ids((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ids, c.ids);
    // Removed so that the next case cannot pass on this one's output.
    fs::remove(out);
  }
}

// The report names every command, also those never sent.
TEST_F(RunErrors, ReportCountsEveryCommand) {
  const std::string report = dir + "/report.json";
  // /bin/true never touches the scanner, so every count in the report must be there and be zero.
  ASSERT_EQ(finish(start({"--report", report, "--", "/bin/true"})), 0);
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* name : {"image_counts", "device_flag", "take_photo", "pending_file_size", "file_validate_order",
                           "laser_S_order", "laser_r_order", "FwVersion", "OpenHW_Take_Photo"})
    EXPECT_NE(text.find(std::string("\"") + name + "\": 0"), std::string::npos) << name << "\n" << text;
  EXPECT_NE(text.find("\"frames_sent\": 0,"), std::string::npos) << text;
  fs::remove(report);
}

// A client such as `printf unplug | nc -U PATH` sends its one line without a
// line feed and closes its side: the line is still carried out and answered.
TEST_F(RunErrors, ControlLineWithoutLineFeedIsAnswered) {
  const std::string sock = dir + "/control.sock";
  const std::string started = dir + "/started";
  const pid_t pid = start({"--control", sock, "--", "/bin/sh", "-c", "echo $$ > " + started + "; exec sleep 20"});
  ASSERT_TRUE(eventually([&] { return fs::exists(started) && fs::file_size(started) > 0 && fs::exists(sock); }));
  pid_t command = 0;
  std::ifstream(started) >> command;
  // Stops here if no process id was read, since the kill below with 0 would reach the test's own
  // process group.
  ASSERT_GT(command, 0);

  // Declared outside the loop so that the answer to the last line, status, can be checked in full
  // afterwards.
  std::string reply;
  for (const char* line : {"unplug", "status"}) {
    // Each line gets its own connection, so the second also shows that scansim goes on accepting
    // clients after the first has closed its side.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(fd, line, std::strlen(line)), static_cast<ssize_t>(std::strlen(line)));
    // Ends the sending side only: scansim sees the end of input where a line feed would have been,
    // while the reply can still come back.
    shutdown(fd, SHUT_WR);
    reply = drain(fd);
    EXPECT_EQ(reply.rfind("ok", 0), 0u) << line << ": " << reply;
  }
  EXPECT_EQ(reply.rfind("ok plugged=0 ", 0), 0u) << reply;  // the unplug took effect
  // The signal goes to the command and not to scansim, which must then end by itself with the
  // forwarded status, 128 + 15 = 143.
  kill(command, SIGTERM);
  EXPECT_EQ(finish(pid), 128 + SIGTERM);
  // No polling is needed here: scansim ended in the normal way, so its files must be gone by the
  // time finish() returns.
  for (const std::string& n : entries()) EXPECT_EQ(n, "started");
}

}  // namespace
