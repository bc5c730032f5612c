#include "vexa_diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string_view vexa_source_base_name(std::string_view path)
{
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

void append_padded(std::string& out, std::string_view text, std::size_t width)
{
  out.append(text);
  if (text.size() < width)
    out.append(width - text.size(), ' ');
}

std::string format_message(const char* format, va_list args)
{
  va_list measure;
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed <= 0)
    return {};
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
