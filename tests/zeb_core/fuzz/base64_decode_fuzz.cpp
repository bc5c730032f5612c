// Fuzz target: arbitrary bytes as Base64 text through ZEB_DecBase64, and
// the same bytes through an encoding and back.
#include "zeb.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) return 0;
  const int length = static_cast<int>(size);

  const unsigned char* out = nullptr;
  int outl = -1;
  if (ZEB_DecBase64(data, length, out, outl) == ZEB_ERR_ok) {
    // Fewer bytes than characters, and a zero after them.
    if (outl <= 0 || outl >= length || out[outl] != 0) std::abort();
    ZEB_Free(const_cast<unsigned char*>(out));
  }

  // Whatever is encoded decodes to itself.
  if (length == 0) return 0;
  const unsigned char* text = nullptr;
  int textl = 0;
  if (ZEB_EncBase64(data, length, text, textl) != ZEB_ERR_ok) std::abort();
  if (textl != 4 * ((length + 2) / 3) || text[textl] != 0) std::abort();
  const unsigned char* back = nullptr;
  int backl = 0;
  if (ZEB_DecBase64(text, textl, back, backl) != ZEB_ERR_ok) std::abort();
  if (backl != length || std::memcmp(back, data, size) != 0) std::abort();
  ZEB_Free(const_cast<unsigned char*>(back));
  ZEB_Free(const_cast<unsigned char*>(text));
  return 0;
}
