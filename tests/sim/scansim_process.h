// Running scansim (or any program) as a child of a test, with a bounded wait.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace test {

/// A started child and the read end of the pipe that carries one of its streams.
struct Child {
  pid_t pid = -1;
  int fd = -1;
};

/// Starts args[0] with args, TMPDIR set to `tmpdir` and its stream
/// `captured` (1 stdout, 2 stderr) sent into a pipe whose read end is returned.
inline Child spawn(std::vector<std::string> args, const std::string& tmpdir, int captured) {
  int p[2];
  if (pipe(p) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], captured);
    close(p[0]);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(p[1]);
  return {pid, p[0]};
}

/// Waits for `pid` at most `limit`; returns its exit status, 128+N when it died
/// of signal N, or -1 when it had to be killed.
inline int wait_bounded(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace test
