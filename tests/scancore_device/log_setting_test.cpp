// SCANCORE_LOG: which diagnostic lines libscancore writes, chosen once when
// the library is loaded.
//
// The program has three roles. Without arguments it runs the tests. With
// "--write-lines" it writes one INFO and one ERROR line through the
// library's diagnostics (after changing SCANCORE_LOG itself, which must not
// matter any more). With "--open" it calls the shipped library's opencam
// with no scanner on the bus, which writes INFO lines. The tests run the
// program in those roles under each value of SCANCORE_LOG and read what it
// wrote to standard error.
#include "log_lines.h"
#include "temp_dir.h"
#include "vexa_diagnostics.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string g_self;
std::string g_library;

TEST(LogSetting, ValuesOfTheVariable)
{
  struct Case {
    const char* value;
    vexa_log_setting expected;
  };
  const Case cases[] = {
    {nullptr, vexa_log_setting::info}, {"", vexa_log_setting::info},
    {"info", vexa_log_setting::info},  {"INFO", vexa_log_setting::info},
    {"error", vexa_log_setting::error}, {"Error", vexa_log_setting::error},
    {"off", vexa_log_setting::off},    {"OFF", vexa_log_setting::off},
    {"0", vexa_log_setting::info},     {"errors", vexa_log_setting::info},
    {" off", vexa_log_setting::info},  {"debug", vexa_log_setting::info},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vexa_log_setting_from(c.value), c.expected) << (c.value ? c.value : "(unset)");
}

TEST(LogSetting, LevelsWrittenUnderEachSetting)
{
  EXPECT_TRUE(vexa_log_enabled(vexa_log_setting::info, vexa_log_level::info));
  EXPECT_TRUE(vexa_log_enabled(vexa_log_setting::info, vexa_log_level::error));
  EXPECT_FALSE(vexa_log_enabled(vexa_log_setting::error, vexa_log_level::info));
  EXPECT_TRUE(vexa_log_enabled(vexa_log_setting::error, vexa_log_level::error));
  EXPECT_FALSE(vexa_log_enabled(vexa_log_setting::off, vexa_log_level::info));
  EXPECT_FALSE(vexa_log_enabled(vexa_log_setting::off, vexa_log_level::error));
}

struct ChildRun {
  int status = -1;
  std::vector<std::string> lines; // standard error, line by line
};

/* Runs `args` with SCANCORE_LOG set to `value` (unset when null) and its
 * standard error in a file. */
ChildRun run_with_setting(const std::vector<std::string>& args, const char* value)
{
  TempDir dir;
  const std::string err = dir.file("stderr");
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "SCANCORE_LOG=", 13) != 0)
      env_text.emplace_back(*e);
  if (value)
    env_text.push_back(std::string("SCANCORE_LOG=") + value);
  std::vector<char*> envp;
  for (auto& e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text = args;
  std::vector<char*> argv;
  for (auto& a : arg_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ChildRun run;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return run;
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
    run.status = WEXITSTATUS(wstatus);
  std::ifstream in(err);
  for (std::string line; std::getline(in, line);)
    run.lines.push_back(line);
  return run;
}

int count_level(const ChildRun& run, const std::string& level)
{
  int n = 0;
  for (const auto& text : run.lines)
    if (auto line = parse_log_line(text); line && line->level == level)
      ++n;
  return n;
}

TEST(LogSetting, ChosenLinesReachStandardError)
{
  struct Case {
    const char* value;
    int info, error;
  };
  const Case cases[] = {
    {nullptr, 1, 1}, {"info", 1, 1}, {"", 1, 1}, {"unknown", 1, 1},
    {"error", 0, 1}, {"ERROR", 0, 1}, {"off", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    const ChildRun run = run_with_setting({g_self, "--write-lines"}, c.value);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(count_level(run, "INFO   "), c.info);
    EXPECT_EQ(count_level(run, "ERROR  "), c.error);
    // Nothing but the library's own lines, unchanged in form.
    EXPECT_EQ(static_cast<int>(run.lines.size()), c.info + c.error);
    for (const auto& text : run.lines) {
      const auto line = parse_log_line(text);
      ASSERT_TRUE(line) << text;
      EXPECT_EQ(line->function, "write_lines");
      EXPECT_TRUE(line->message == "an info line 1" || line->message == "an error line 2") << text;
    }
  }
}

TEST(LogSetting, ShippedLibraryFollowsTheSetting)
{
  const ChildRun info = run_with_setting({g_self, "--open", g_library}, "info");
  ASSERT_EQ(info.status, 0);
  EXPECT_GT(count_level(info, "INFO   "), 0);
  for (const char* quiet : {"off", "error"}) {
    const ChildRun run = run_with_setting({g_self, "--open", g_library}, quiet);
    ASSERT_EQ(run.status, 0) << quiet;
    EXPECT_EQ(count_level(run, "INFO   "), 0) << quiet;
  }
  const ChildRun off = run_with_setting({g_self, "--open", g_library}, "off");
  std::ostringstream all;
  for (const auto& l : off.lines)
    all << l << "\n";
  EXPECT_TRUE(off.lines.empty()) << all.str();
}

int write_lines()
{
  // Read at load: a change now has no effect.
  ::setenv("SCANCORE_LOG", "info", 1);
  VEXA_LOG_INFO("an info line %d", 1);
  VEXA_LOG_ERROR("an error line %d", 2);
  return 0;
}

/* opencam of the shipped library, loaded only now, with no scanner on the bus:
 * -1 is the expected answer. */
int open_without_scanner(const char* library)
{
  void* lib = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!lib)
    return 3;
  using OpenCam = int (*)(int, int, char*, char*);
  auto opencam = reinterpret_cast<OpenCam>(::dlsym(lib, "opencam"));
  if (!opencam)
    return 4;
  char flag[5] = {};
  char laser[] = "/nonexistent/laser.data";
  const int rc = opencam(0x04fc, 0x1101, flag, laser);
  return rc == -1 ? 0 : 5;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc >= 2 && std::strcmp(argv[1], "--write-lines") == 0)
    return write_lines();
  if (argc >= 3 && std::strcmp(argv[1], "--open") == 0)
    return open_without_scanner(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIBSCANCORE\n", argv[0]);
    return 2;
  }
  g_self = "/proc/self/exe";
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0)
    g_self.assign(self, static_cast<std::size_t>(n));
  g_library = argv[1];
  return RUN_ALL_TESTS();
}
