/*
 * scancore SANE backend: debug messages.
 */
#include "scancore-debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace scancore_sane {

// Messages pass a level check against a static filled from the environment on the first call, so
// changing the variable later has no effect.
int debug_level()
{
  static const int level = [] {
    const char* text = std::getenv("SANE_DEBUG_SCANCORE");
    return text ? std::atoi(text) : 0;
  }();
  return level;
}

void debug(int level, const char* format, ...)
{
  if (level > debug_level())
    return;
  char line[1024];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 1023 characters.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "[scancore] %s\n", line);
}

}  // namespace scancore_sane
