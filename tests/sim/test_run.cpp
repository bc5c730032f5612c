// The parent-process mode: scansim run, its report and its control socket.
#include "scansim_process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private temporary directory (holding the testbed) that must end up empty.
class Run : public testing::Test {
 protected:
  // mkdtemp writes the chosen name over the six X's, so the template is a writable array and not a
  // pointer to a literal.
  void SetUp() override {
    char tmpl[] = "/tmp/scansim-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  using Child = test::Child;

  // The last argument picks the stream the parent reads through Child::fd: 1 is standard output
  // here, where the tests of command-line mistakes ask for 2.
  Child start(std::vector<std::string> args) { return test::spawn(std::move(args), dir, 1); }

  // Waits (bounded) for the child and collects its standard output; returns
  // its exit status, -1 on timeout.
  static int finish(Child& c, std::string* output = nullptr, std::chrono::seconds limit = 60s) {
    const int status = test::wait_bounded(c.pid, limit);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(c.fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(c.fd);
    // The caller's string is replaced, not appended to, so one string can serve several runs in a
    // row.
    if (output) *output = text;
    return status;
  }

  // Puts the program and its run subcommand in front of the arguments and blocks until the child
  // has ended. Tests that must act while scansim is running, or that call it without run, use
  // start() and finish() themselves.
  int run(std::vector<std::string> args, std::string* output = nullptr) {
    args.insert(args.begin(), {SCANSIM_BIN, "run"});
    Child c = start(args);
    return finish(c, output);
  }

  // Counts just the entries whose name begins with "umockdev."; rfind with position 0 can match at
  // the very start only. A report or a socket that a test puts in the same directory is therefore
  // not taken for a leftover.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind("umockdev.", 0) == 0) names.push_back(e.path().string());
    return names;
  }

  // A file that cannot be opened gives an empty string, so a missing report shows up as a failed
  // search in the caller.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir;
};

// A command that exits gives its own status. One ended by a signal gives 128 plus the signal
// number, so kill -9 gives 128 + 9 = 137, and a program that does not exist gives 127, as in a
// shell.
TEST_F(Run, ForwardsTheCommandsExitStatus) {
  const struct {
    std::vector<std::string> cmd;
    int status;
  } cases[] = {
      {{CLIENT_BIN, "exit", "0"}, 0},
      {{CLIENT_BIN, "exit", "3"}, 3},
      {{"/bin/sh", "-c", "kill -9 $$"}, 128 + SIGKILL},
      {{"/nonexistent/program"}, 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd[0] + " " + (c.cmd.size() > 1 ? c.cmd[1] : ""));
    std::vector<std::string> args{"--"};
    args.insert(args.end(), c.cmd.begin(), c.cmd.end());
    EXPECT_EQ(run(args), c.status);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(Run, OptionsShapeTheScannerTheClientSees) {
  std::string out;
  ASSERT_EQ(run({"--image-count", "7", "--flag", "0a0b0c0d0e", "--firmware", "1HV.9", "--", CLIENT_BIN, "info"}, &out), 0)
      << out;
  EXPECT_EQ(out, "count=7 flag=0a0b0c0d0e fw=1HV.9\n");
  // Another identity: the client looks for 04fc:1101 and must not find it.
  EXPECT_EQ(run({"--vid", "1e4f", "--pid", "1617", "--", CLIENT_BIN, "info"}, &out), 3);
  EXPECT_TRUE(leftovers().empty());
}

// Each command line must end with status 2. The flag "0102" has two bytes where the accepted one
// above has five, and the last entry has a good option but no command at all.
TEST_F(Run, RejectsBadOptions) {
  // The first entry spells out its type because the element type of the braced list is deduced
  // from it; the plain braces after it could not supply one.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--vid", "xyz", "--", "/bin/true"},
                                       {"--flag", "0102", "--", "/bin/true"},
                                       {"--laser-size", "70000", "--", "/bin/true"},
                                       {"--still-size", "1536x1152", "--", "/bin/true"},
                                       {"--bogus", "--", "/bin/true"},
                                       {"--page", "/nonexistent/page.png", "--", "/bin/true"},
                                       {"--fps", "30"}}) {
    SCOPED_TRACE(bad[0]);
    EXPECT_EQ(run(bad), 2);
  }
  EXPECT_TRUE(leftovers().empty());
}

// The report is read after run() has returned, when scansim has ended and the file is complete.
// The client's own output is checked first, so a failed session is not mistaken for a faulty
// report.
TEST_F(Run, ReportRecordsTheSession) {
  const std::string report = dir + "/report.json";
  std::string out;
  ASSERT_EQ(run({"--still-size", "2048x1536", "--report", report, "--", CLIENT_BIN, "stream", "5"}, &out), 0) << out;
  EXPECT_EQ(out, "frames ok still 2048\n");
  const std::string json = slurp(report);
  EXPECT_NE(json.find("\"take_photo\": 1"), std::string::npos) << json;
  EXPECT_NE(json.find("\"file_validate_order\": 1"), std::string::npos) << json;
  EXPECT_NE(json.find("\"confirmations\": [{\"success\": true}]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"stills_sent\": 1"), std::string::npos) << json;
  EXPECT_NE(json.find("\"payload\": \"7a10a900a7\""), std::string::npos) << json;
  // The sense is reversed here: a zero frame count must not be found. An empty report would pass
  // this line alone, but the searches above have already failed by then.
  EXPECT_EQ(json.find("\"frames_sent\": 0"), std::string::npos) << json;
  EXPECT_TRUE(leftovers().empty());
}

// Tries for about five seconds (500 times 10 ms), since the socket appears some time after scansim
// is started. Each try uses a new socket, because the state of one whose connect failed is not
// specified. The caller owns the descriptor returned; -1 means that no try succeeded.
int connect_control(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// Sends one line and returns the reply without its line feed. MSG_NOSIGNAL turns a peer that has
// gone into an error return, where SIGPIPE would end the test program. Reading byte by byte stops
// exactly at the line feed; if the peer closes first, the result is what had arrived, perhaps
// nothing.
std::string ask(int fd, const std::string& line) {
  const std::string l = line + "\n";
  if (send(fd, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return "write failed";
  std::string reply;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
  return reply;
}

TEST_F(Run, ControlSocketUnplugsWhileTheCommandRuns) {
  const std::string sock = dir + "/control";
  Child c = start({SCANSIM_BIN, "run", "--control", sock, "--", CLIENT_BIN, "wait-unplug"});
  const int fd = connect_control(sock);
  ASSERT_GE(fd, 0);
  // Wait for the client to have the scanner open.
  std::string got;
  // This loop takes "ready\n" out of the child's output, so finish() later collects only what
  // follows it. It also stops when the output ends, and then the status check below tells of the
  // failure.
  char ch;
  while (got.find("ready\n") == std::string::npos && read(c.fd, &ch, 1) == 1) got.push_back(ch);
  // Only the start of the answer is compared, as more text may follow the plugged field.
  EXPECT_EQ(ask(fd, "status").rfind("ok plugged=1", 0), 0u);
  EXPECT_EQ(ask(fd, "stall device_flag on"), "ok");
  EXPECT_EQ(ask(fd, "stall nothing on"), "error unknown command 'nothing'");
  EXPECT_EQ(ask(fd, "corrupt sideways"), "error unknown corruption 'sideways'");
  EXPECT_EQ(ask(fd, "fly"), "error unknown operation 'fly'");
  EXPECT_EQ(ask(fd, "unplug"), "ok");
  // The command ends when it sees the scanner go, and scansim with it: the
  // status is answered only while scansim is still there.
  const std::string status = ask(fd, "status");
  // Either outcome of the race is accepted: an empty reply or a failed write means that scansim
  // ended first, while an answer must show the scanner unplugged.
  if (!status.empty() && status != "write failed") {
    EXPECT_EQ(status.rfind("ok plugged=0", 0), 0u) << status;
  }
  std::string rest;
  EXPECT_EQ(finish(c, &rest), 0);
  EXPECT_EQ(rest, "unplugged\n");
  close(fd);
  EXPECT_FALSE(fs::exists(sock));
  EXPECT_TRUE(leftovers().empty());
}

// The signal goes to scansim, whose status must be 128 plus its number: 143 for SIGTERM, 130 for
// SIGINT. If it were lost, sleep would end by itself after 30 s, within the 60 s limit, and the
// wrong status would show.
TEST_F(Run, SignalsReachTheCommandAndNothingIsLeftBehind) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Child c = start({SCANSIM_BIN, "run", "--", "/bin/sleep", "30"});
    // Gives scansim time to set up and start the command before the signal comes.
    std::this_thread::sleep_for(500ms);
    kill(c.pid, sig);
    EXPECT_EQ(finish(c, nullptr, 60s), 128 + sig);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(Run, HelpOfTheRunCommandIsTheSameHelp) {
  Child whole = start({SCANSIM_BIN, "--help"});
  std::string expected;
  ASSERT_EQ(finish(whole, &expected), 0);
  // The third call asks for help after another option and without a command: help must win over
  // the missing command.
  const std::vector<std::vector<std::string>> calls = {
      {SCANSIM_BIN, "run", "--help"}, {SCANSIM_BIN, "run", "-h"}, {SCANSIM_BIN, "run", "--vid", "04fc", "--help"}};
  for (const auto& args : calls) {
    SCOPED_TRACE(args[2]);
    Child c = start(args);
    std::string out;
    EXPECT_EQ(finish(c, &out), 0);
    EXPECT_EQ(out, expected);
  }
  EXPECT_TRUE(leftovers().empty());
}

// Looks for the words alone, not their wording or order, so the help text can be rephrased freely
// as long as each option and control operation stays named.
TEST_F(Run, HelpDescribesOptionsAndProtocol) {
  Child c = start({SCANSIM_BIN, "--help"});
  std::string out;
  EXPECT_EQ(finish(c, &out), 0);
  for (const char* word : {"--vid", "--pid", "--firmware", "--image-count", "--flag", "--laser-size", "--laser-file",
                           "--page", "--still-size", "--fps", "--report", "--control", "unplug", "replug", "button",
                           "never-answer", "unplug-during-laser"})
    EXPECT_NE(out.find(word), std::string::npos) << word;
}

}  // namespace
