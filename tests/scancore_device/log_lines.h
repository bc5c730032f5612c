// Splits the library's diagnostic lines into their fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct LogLine {
  std::string time;     // "%Y-%m-%d %H:%M:%S"
  std::string level;    // 7 columns, left-aligned
  std::string source;   // at least 15 columns, left-aligned
  std::string function; // function name
  int line = 0;
  std::string message;
};

// Parses one line (without its line feed) of the form
// "TIME | LEVEL   | SOURCE          | FUNCTION:LINE | MESSAGE"; nothing when
// the line has another form (libuvc's own lines, for example).
inline std::optional<LogLine> parse_log_line(const std::string& text)
{
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // time: 19 characters, digits at fixed places
  if (text.size() < 19 + 3 + 7 + 3 + 15 + 3)
    return std::nullopt;
  const std::string pattern = "dddd-dd-dd dd:dd:dd";
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == 'd' ? !is_digit(text[i]) : text[i] != pattern[i])
      return std::nullopt;
  LogLine out;
  out.time = text.substr(0, 19);
  std::size_t pos = 19;
  if (text.compare(pos, 3, " | ") != 0)
    return std::nullopt;
  pos += 3;
  out.level = text.substr(pos, 7);
  pos += 7;
  if (text.compare(pos, 3, " | ") != 0)
    return std::nullopt;
  pos += 3;
  const std::size_t source_end = text.find(" | ", pos + 15);
  if (source_end == std::string::npos || source_end < pos + 15)
    return std::nullopt;
  out.source = text.substr(pos, source_end - pos);
  pos = source_end + 3;
  const std::size_t function_end = text.find(" | ", pos);
  if (function_end == std::string::npos)
    return std::nullopt;
  const std::string where = text.substr(pos, function_end - pos);
  const std::size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon + 1 == where.size())
    return std::nullopt;
  for (std::size_t i = colon + 1; i < where.size(); ++i)
    if (!is_digit(where[i]))
      return std::nullopt;
  out.function = where.substr(0, colon);
  out.line = std::stoi(where.substr(colon + 1));
  out.message = text.substr(function_end + 3);
  return out;
}

// Every line of a captured stream, split at line feeds.
inline std::vector<std::string> split_lines(const std::string& text)
{
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The messages of the library's own lines, in order.
inline std::vector<std::string> log_messages(const std::string& text)
{
  std::vector<std::string> out;
  for (const std::string& l : split_lines(text))
    if (auto parsed = parse_log_line(l))
      out.push_back(parsed->message);
  return out;
}
