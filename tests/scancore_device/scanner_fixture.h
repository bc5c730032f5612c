// Helpers for the tests that drive libscancore.so against the virtual
// scanner: the scanner's record of requests, the library's diagnostics, and
// the process's open descriptors and threads.
#pragma once

#include <gtest/gtest.h>

#include <scansim/scanner.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cls_decl_export.h"
#include "log_lines.h"
#include "stderr_capture.h"
#include "temp_dir.h"

inline std::vector<scansim::VendorRequest> requests_of(const scansim::Record& r, scansim::Command c)
{
  std::vector<scansim::VendorRequest> out;
  for (const auto& q : r.requests)
    if (q.command == c)
      out.push_back(q);
  return out;
}

/* Lengths of the reads on the laser entry: the length reply, then the data. */
inline std::vector<int> laser_read_lengths(const scansim::Record& r)
{
  std::vector<int> out;
  for (const auto& q : requests_of(r, scansim::Command::laser_r_order))
    if (q.read)
      out.push_back(q.length);
  return out;
}

inline std::vector<std::uint8_t> read_file(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool has_message(const std::vector<std::string>& messages, const std::string& m)
{
  return std::find(messages.begin(), messages.end(), m) != messages.end();
}

inline std::size_t count_entries(const char* dir)
{
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (::readdir(d) != nullptr)
      ++n;
    ::closedir(d);
  }
  return n;
}

inline std::size_t open_fds() { return count_entries("/proc/self/fd"); }
inline std::size_t threads() { return count_entries("/proc/self/task"); }

/* count() once it is at most limit, or after 30 s. The emulated bus opens
   and closes descriptors of its own on its worker thread, and threads that a
   close ends may take a moment to exit: a count settles, a leak never does. */
template <typename Count>
std::size_t settled(Count count, std::size_t limit)
{
  for (int i = 0; i < 3000 && count() > limit; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return count();
}

/* A path as the C interface takes it. */
class PathArg
{
public:
  explicit PathArg(std::string p) : m_text(std::move(p)) {}
  char* get() { return m_text.data(); }
  const std::string& str() const { return m_text; }

private:
  std::string m_text;
};

/* One scanner configuration per test, plugged; a private directory for the
 * laser file. Each test closes the device at its end. */
class ScannerTest : public testing::Test
{
protected:
  void start(scansim::Config cfg = {})
  {
    freedevice();
    m_scanner.reset();
    m_scanner = std::make_unique<scansim::Scanner>(std::move(cfg));
    m_scanner->plug();
  }
  void TearDown() override
  {
    freedevice();
    m_scanner.reset();
  }

  scansim::Scanner& scanner() { return *m_scanner; }
  PathArg laser_path(const std::string& name = "laser.data") { return PathArg(dir.file(name)); }

  /* The expected laser file of a configuration. */
  static std::vector<std::uint8_t> laser_bytes(const scansim::Scanner& s)
  {
    return *s.config().laser_file;
  }

  /* Opens the configured scanner; returns opencam's result and what the
   * library wrote meanwhile. */
  int open(char* flag, PathArg& path, std::string* log = nullptr)
  {
    StderrCapture err;
    const int rc = opencam(m_scanner->config().vid, m_scanner->config().pid, flag, path.get());
    const std::string text = err.text();
    if (log != nullptr)
      *log = text;
    return rc;
  }

  TempDir dir;

private:
  std::unique_ptr<scansim::Scanner> m_scanner;
};

/* A configuration with a laser file of the given length and known bytes. */
inline scansim::Config with_laser(scansim::Config cfg, std::size_t length)
{
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) ^ (i >> 8));
  cfg.laser_file = bytes;
  return cfg;
}
