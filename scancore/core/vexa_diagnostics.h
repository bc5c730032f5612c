/*
 * Diagnostic lines of libscancore.
 *
 * Every event is written to the standard error stream as one line:
 *
 *   2026-12-18 10:02:03 | INFO    | vexa_x.cpp      | f:12 | message
 *   2026-12-18 10:02:03 | INFO    | vexa_camera_device.cpp | connect_by_vendor_product_id:123 | message
 *
 * that is the local time, the level left-aligned in 7 columns, the base name
 * of the source file left-aligned in 15 columns (a longer name is written
 * whole, never cut), the function with its line
 * number, and the message. The time is formed for each line on its own, so
 * lines written from several threads each carry their own moment.
 *
 * Which lines are written is set once, when the library is loaded, by the
 * environment variable SCANCORE_LOG: "off" (none), "error" (ERROR lines
 * only) or "info" (every line). Unset, empty or any other value: every line.
 * The lines themselves do not change.
 */
#pragma once

#include <ctime>
#include <string>
#include <string_view>

enum class vexa_log_level { info, error };

/* The lines a process wants: the value of SCANCORE_LOG. */
enum class vexa_log_setting { off, error, info };

/* The setting a value of SCANCORE_LOG stands for, case ignored; null, empty
 * and unknown values stand for info. */
vexa_log_setting vexa_log_setting_from(const char* value);

/* Whether a line of `level` is written under `setting`. */
bool vexa_log_enabled(vexa_log_setting setting, vexa_log_level level);

/* The base name of a source path: what follows its last '/'. */
std::string_view vexa_source_base_name(std::string_view path);

/* Forms one complete diagnostic line, line feed included. */
std::string vexa_format_log_line(const std::tm& local_time, vexa_log_level level,
                                 std::string_view source_file, std::string_view function,
                                 int line, std::string_view message);

/* Formats the message printf-style and writes the line to standard error in
 * one piece, when the process's SCANCORE_LOG setting asks for its level. */
void vexa_log_write(vexa_log_level level, const char* source_file, const char* function,
                    int line, const char* format, ...) __attribute__((format(printf, 5, 6)));

#define VEXA_LOG_INFO(...) \
  vexa_log_write(vexa_log_level::info, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define VEXA_LOG_ERROR(...) \
  vexa_log_write(vexa_log_level::error, __FILE__, __func__, __LINE__, __VA_ARGS__)
