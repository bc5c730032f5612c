// Collects what the process writes to its standard error stream while an
// object of this class lives (the library's diagnostics go there).
#pragma once

#include <cstdio>
#include <string>

#include <unistd.h>

class StderrCapture
{
public:
  StderrCapture()
  {
    std::fflush(stderr);
    m_file = std::tmpfile();
    m_saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(m_file), STDERR_FILENO);
  }
  ~StderrCapture() { restore(); if (m_file) std::fclose(m_file); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  /* Stops collecting and returns everything written so far. */
  std::string text()
  {
    restore();
    std::string out;
    std::rewind(m_file);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
      out.append(buffer, n);
    return out;
  }

private:
  void restore()
  {
    if (m_saved < 0)
      return;
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    m_saved = -1;
  }

  std::FILE* m_file = nullptr;
  int m_saved = -1;
};
