// Whole-file reads and writes. A write goes to a temporary file beside the
// target, is flushed to disk and renamed over it, so a reader (or a station
// restarted after a crash) sees either the old content or the new, never half.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace station {

/// Writes `data` to `path` atomically; throws std::runtime_error naming the file.
void write_file_atomically(const std::filesystem::path& path, std::string_view data);

/// The whole content of `path`, or nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace station
