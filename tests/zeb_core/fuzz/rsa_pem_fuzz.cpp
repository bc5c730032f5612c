// Fuzz target: PEM key reading and RSA decryption. The input is a key text,
// a zero byte, and then the ciphertext; without a zero byte it is all key.
// The key is read as a private key (and the ciphertext decrypted) and as a
// public key (and the ciphertext encrypted).
#include "zeb.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const auto* end = data + size;
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::string key(data, zero != nullptr ? zero : end);
  std::vector<char> rest(zero != nullptr ? zero + 1 : end, end);
  const int length = static_cast<int>(rest.size());

  const char* out = nullptr;
  int outl = -1;
  if (ZEB_DecRSA(key.c_str(), length, rest.data(), outl, out) == ZEB_ERR_ok) {
    if (outl < 0 || out[outl] != 0) std::abort();
    ZEB_Free(const_cast<char*>(out));
  }
  out = nullptr;
  if (ZEB_EncRSA(key.c_str(), length, rest.data(), outl, out) == ZEB_ERR_ok) {
    if (outl <= 0 || out[outl] != 0) std::abort();
    ZEB_Free(const_cast<char*>(out));
  }
  return 0;
}
