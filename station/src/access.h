// Who may use the station: the access token of a station that listens for
// other machines, and the checks every request passes first.
#pragma once

#include <string>
#include <string_view>

namespace station {

/// A fresh random token: 32 bytes from the system's random source, as 64 hex digits.
std::string new_token();

/// The token stored in `path` (its first line, surrounding white space
/// removed); throws std::runtime_error when it is missing or shorter than 16 characters.
std::string token_from_file(const std::string& path);

/// Whether `given` equals `expected`, in time that does not depend on where
/// they differ (both are hashed, and the digests compared in constant time).
bool token_matches(std::string_view given, std::string_view expected);

/// Whether the request's Host header names this machine's loopback address
/// (with or without a port): a loopback-only station refuses others, so a web
/// page of another site cannot reach it through a rebound host name.
bool is_loopback_host(std::string_view host_header);

}  // namespace station
