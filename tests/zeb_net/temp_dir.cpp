/*
 * Makes a uniquely named directory under the system's temporary path, writes files into it and
 * deletes the whole tree on destruction; the free functions read a file back and generate
 * repeatable bytes.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace zebnet {

TempDir::TempDir()
{
    // mkdtemp replaces the six X in place, so the string must be writable and afterwards holds the
    // real name.
    std::string templ = (std::filesystem::temp_directory_path() / "zebnet-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir()
{
    // The error_code overload reports failures without throwing, as a destructor must.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::file(std::string_view name) const
{
    return (m_path / name).string();
}

std::string TempDir::write(std::string_view name, std::string_view bytes) const
{
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PatternBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    // The generator first runs at index 256, after the values 0 to 255 in order.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(i < 256 ? i : gen() & 0xff);
    return bytes;
}

}  // namespace zebnet
