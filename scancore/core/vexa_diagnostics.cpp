/*
 * Turns a printf-style call into one finished line and hands it to stderr with a single fwrite.
 * The setting is checked before any formatting, so a suppressed line costs neither a message nor a
 * clock read. What passes is expanded to a string, stamped with the local time and laid out in
 * columns.
 */
#include "vexa_diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <vector>

std::string_view vexa_source_base_name(std::string_view path)
{
  // The result points into the caller's characters and lives no longer than they do. A path ending
  // in a slash gives an empty view.
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

vexa_log_setting vexa_log_setting_from(const char* value)
{
  if (value && strcasecmp(value, "off") == 0)
    return vexa_log_setting::off;
  if (value && strcasecmp(value, "error") == 0)
    return vexa_log_setting::error;
  return vexa_log_setting::info;
}

bool vexa_log_enabled(vexa_log_setting setting, vexa_log_level level)
{
  switch (setting) {
  case vexa_log_setting::off:
    return false;
  case vexa_log_setting::error:
    return level == vexa_log_level::error;
  case vexa_log_setting::info:
    break;
  }
  return true;
}

namespace {

/* The process's setting, read from the environment on first use. */
vexa_log_setting process_log_setting()
{
  // A function-local static is initialised once even when several threads arrive together.
  static const vexa_log_setting setting = vexa_log_setting_from(std::getenv("SCANCORE_LOG"));
  return setting;
}

/* First use is when the library is loaded, so a later change of the
 * environment has no effect. */
[[maybe_unused]] const vexa_log_setting setting_at_load = process_log_setting();

void append_padded(std::string& out, std::string_view text, std::size_t width)
{
  out.append(text);
  // Tested before subtracting, since the sizes are unsigned and a longer text would wrap to a huge
  // count. "INFO" at width 7 gets 3 spaces.
  if (text.size() < width)
    out.append(width - text.size(), ' ');
}

std::string format_message(const char* format, va_list args)
{
  va_list measure;
  // Measuring uses up a va_list, so it works on a copy and leaves args for the second pass.
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // Zero is an empty message, a negative value a formatting failure; the line is still written,
  // with nothing after its last separator.
  if (needed <= 0)
    return {};
  // One byte more for the terminating null: "abc" measures 3 and needs 4.
  std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<std::size_t>(needed));
}

} // namespace

std::string vexa_format_log_line(const std::tm& local_time, vexa_log_level level,
                                 std::string_view source_file, std::string_view function,
                                 int line, std::string_view message)
{
  char stamp[32];
  const std::size_t stamp_length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local_time);

  std::string out;
  out.reserve(64 + function.size() + message.size());
  out.append(stamp, stamp_length);
  out.append(" | ");
  append_padded(out, level == vexa_log_level::error ? "ERROR" : "INFO", 7);
  out.append(" | ");
  append_padded(out, vexa_source_base_name(source_file), 15);
  out.append(" | ");
  out.append(function);
  out.push_back(':');
  out.append(std::to_string(line));
  out.append(" | ");
  out.append(message);
  out.push_back('\n');
  return out;
}

void vexa_log_write(vexa_log_level level, const char* source_file, const char* function,
                    int line, const char* format, ...)
{
  if (!vexa_log_enabled(process_log_setting(), level))
    return;

  va_list args;
  va_start(args, format);
  const std::string message = format_message(format, args);
  va_end(args);

  const std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);

  const std::string text = vexa_format_log_line(local_time, level, source_file, function, line, message);
  std::fwrite(text.data(), 1, text.size(), stderr);
}
