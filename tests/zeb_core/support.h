// Test support: a private temporary folder, files, and the openssl command
// line as the peer of every codec and cipher.
#pragma once

#include "zeb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zebtest {

using Bytes = std::vector<unsigned char>;

/* A folder of its own under the system's temporary folder, removed with its contents. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const Bytes& bytes);
void write_file(const std::filesystem::path& path, const std::string& text);
Bytes read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);

/*
 * Runs the openssl command line with args, standard input from /dev/null and
 * standard output to out (when given); returns its exit status. Its error
 * output goes to a file in dir, whose text lands in the test log on failure.
 */
int openssl(const TempDir& dir, const std::vector<std::string>& args,
            const std::filesystem::path& out = {});

/* As openssl(), but fails the test unless the command succeeds. */
void openssl_ok(const TempDir& dir, const std::vector<std::string>& args,
                const std::filesystem::path& out = {});

/* Deterministic pseudo-random bytes. */
Bytes random_bytes(size_t count, uint32_t seed);

std::string hex(const unsigned char* bytes, size_t count);
inline std::string hex(const Bytes& bytes) { return hex(bytes.data(), bytes.size()); }

inline Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

/* Owner of a buffer returned by libzeb. */
struct ZebFree {
    void operator()(const void* ptr) const { ZEB_Free(const_cast<void*>(ptr)); }
};
template <typename T>
using ZebBuffer = std::unique_ptr<T, ZebFree>;

/* Result of one codec call: its code and, on success, its output. */
struct Output {
    int code = -1;
    int outl = -1;
    Bytes bytes;        // the outl bytes of contents
    bool terminated = false; // a zero byte follows the contents
};

} // namespace zebtest
