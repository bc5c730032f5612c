// A scratch directory for one test, removed with its contents afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zebnet {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Path of name inside the directory (the file is not made).
    std::string file(std::string_view name) const;

    // Writes bytes to name and returns its path.
    std::string write(std::string_view name, std::string_view bytes) const;

private:
    std::filesystem::path m_path;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// n bytes covering every byte value, in a pattern that is not periodic
// at any small length, so that shifted or dropped bytes show.
std::string PatternBytes(size_t n, unsigned seed = 1);

}  // namespace zebnet
