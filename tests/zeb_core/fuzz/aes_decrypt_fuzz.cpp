// Fuzz target: ZEB_DecAES on arbitrary ciphertext under a key taken from the
// input, and an encryption of the same bytes decrypted back.
//
// Input: 32 key bytes (zero-completed when shorter), then the ciphertext.
#include "zeb.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kKey = 32;
  if (size > (1u << 20)) return 0;
  char key[kKey] = {};
  std::memcpy(key, data, std::min(size, kKey));
  // Exactly the input's bytes, so a read past them is seen.
  std::vector<char> text(data + std::min(size, kKey), data + size);
  const int length = static_cast<int>(text.size());
  const std::size_t whole = (text.size() + 15) / 16 * 16;

  const char* out = nullptr;
  int outl = -1;
  const int code = ZEB_DecAES(key, length, text.data(), outl, out);
  if (code == ZEB_ERR_ok) {
    if (static_cast<std::size_t>(outl) != whole + 1 || out[outl - 1] != 0) std::abort();
    ZEB_Free(const_cast<char*>(out));
  } else if (length > 0 && length % 16 == 0) {
    std::abort();  // whole blocks always decrypt
  }

  if (length == 0) return 0;
  const char* cipher = nullptr;
  int cipherl = 0;
  if (ZEB_EncAES(key, length, text.data(), cipherl, cipher) != ZEB_ERR_ok) std::abort();
  if (static_cast<std::size_t>(cipherl) != whole + 1) std::abort();
  std::vector<char> blocks(cipher, cipher + cipherl - 1);
  const char* plain = nullptr;
  int plainl = 0;
  if (ZEB_DecAES(key, cipherl - 1, blocks.data(), plainl, plain) != ZEB_ERR_ok) std::abort();
  if (plainl != cipherl || std::memcmp(plain, text.data(), text.size()) != 0) std::abort();
  for (std::size_t i = text.size(); i < static_cast<std::size_t>(plainl); ++i)
    if (plain[i] != 0) std::abort();  // the completing zeros, then the terminator
  ZEB_Free(const_cast<char*>(plain));
  ZEB_Free(const_cast<char*>(cipher));
  return 0;
}
