/*
 * Makes or loads the access token, compares a presented token with it, and checks the host name a
 * request carries. A generated token and one read from a file are both plain strings, so either
 * can be the expected side of the comparison. Nothing is kept between calls, and a token that
 * cannot be made or loaded ends in an exception.
 */
#include "access.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <stdexcept>

namespace station {

std::string new_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no random bytes for the access token");
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        // The high four bits come first: byte 0xA7 becomes "a7".
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

std::string token_from_file(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) throw std::runtime_error("cannot read the token file " + path);
    const auto first = line.find_first_not_of(" \t\r\n");
    const auto last = line.find_last_not_of(" \t\r\n");
    // A line of nothing but white space becomes empty and then fails the length check below.
    line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    if (line.size() < 16) throw std::runtime_error("the token in " + path + " is shorter than 16 characters");
    return line;
}

namespace {

std::array<unsigned char, 32> sha256(std::string_view s) {
    std::array<unsigned char, 32> d{};
    unsigned int len = 0;
    EVP_Digest(s.data(), s.size(), d.data(), &len, EVP_sha256(), nullptr);
    return d;
}

}  // namespace

bool token_matches(std::string_view given, std::string_view expected) {
    // Hashing brings both sides to 32 bytes, so tokens of different lengths are compared over one
    // fixed size.
    const auto a = sha256(given), b = sha256(expected);
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    // An IPv6 address has colons of its own, so the brackets are handled before a port is looked
    // for: "[::1]:8080" gives "::1".
    if (!name.empty() && name.front() == '[') {
        const auto end = name.find(']');
        if (end == std::string_view::npos) return false;
        name = name.substr(1, end - 1);
    } else if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    return name == "127.0.0.1" || name == "localhost" || name == "::1";
}

}  // namespace station
