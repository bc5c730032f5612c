// Fuzz target: arbitrary bytes as UTF-8 text through ZEB_UTF8_To_UNICODE;
// what converts must convert back to the same bytes, and what does not must
// not be valid UTF-8.
#include "zeb.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/** Strict UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF). */
bool ValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra;
    char32_t c;
    if (b < 0x80) { extra = 0; c = b; }
    else if (b >= 0xC2 && b <= 0xDF) { extra = 1; c = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { extra = 2; c = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { extra = 3; c = b & 0x07; }
    else return false;
    if (extra != 0 && i + extra >= s.size()) return false;  // cut short
    for (int k = 1; k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      c = (c << 6) | (n & 0x3F);
    }
    if ((extra == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::string text(data, zero != nullptr ? zero : data + size);

  wchar_t* wide = ZEB_UTF8_To_UNICODE(text.c_str());
  if (wide == nullptr) {
    if (!text.empty() && ValidUtf8(text)) std::abort();
    return 0;
  }
  if (text.empty() || !ValidUtf8(text)) std::abort();
  char* back = ZEB_UNICODE_To_UTF8(wide);
  if (back == nullptr || text != back) std::abort();
  ZEB_Free(back);
  ZEB_Free(wide);
  return 0;
}
