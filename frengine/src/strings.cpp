// Engine strings: allocation with a live count, and text conversions.
#include "text.h"

#include <FREngineTest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace frengine {

// The counter is a function-local static, so it is initialised on first use, even when that comes
// from another static's constructor.
std::atomic<long>& LiveStrings() {
  static std::atomic<long> count{0};
  return count;
}

namespace {

// Room for the terminator is added here, and calloc zeroes the buffer, so the string is terminated
// before a caller fills it. Only a successful allocation is counted, to match the decrement in
// FREngineFreeString.
BSTR AllocateBstr(std::size_t length) {
  auto* text = static_cast<wchar_t*>(std::calloc(length + 1, sizeof(wchar_t)));
  if (text != nullptr) LiveStrings().fetch_add(1);
  return text;
}

void AppendUtf8(std::string& out, char32_t c) {
  // Surrogate halves have no UTF-8 form, so bytes carried as escapes are lost here as U+FFFD;
  // ExactBytes handles them before it gets this far.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

/** The current locale's multibyte form of \p text, or false when it has none. */
bool EncodeInLocale(const wchar_t* text, std::string& out) {
  // Runs the conversion twice, first to measure and then to write. Shift state and source pointer
  // are reset in between so that the second pass starts from the beginning too.
  std::mbstate_t state{};
  const wchar_t* src = text;
  const std::size_t length = std::wcsrtombs(nullptr, &src, 0, &state);
  if (length == static_cast<std::size_t>(-1)) return false;
  std::vector<char> bytes(length + 1);
  state = std::mbstate_t{};
  src = text;
  std::wcsrtombs(bytes.data(), &src, bytes.size(), &state);
  out.assign(bytes.data(), length);
  return true;
}

}  // namespace

BSTR MakeBstr(const std::wstring& text) {
  BSTR result = AllocateBstr(text.size());
  if (result != nullptr) std::wmemcpy(result, text.data(), text.size());
  return result;
}

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) AppendUtf8(out, static_cast<char32_t>(c));
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the number of continuation bytes; -1 marks a byte that cannot
    // start a character. C3 A9 has one: 0x03 shifted left by 6, combined with 0x29, gives U+00E9.
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool ok = extra >= 0 && i + extra < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (next & 0x3F);
    }
    // Only one byte is skipped after a failure, so decoding picks up again at the next valid lead
    // byte. A text cut off after E2 82 yields two U+FFFD.
    if (!ok) {
      out += L'\xFFFD';
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += extra + 1;
  }
  return out;
}

namespace {

bool IsEscapedByte(wchar_t c) { return c >= kEscapedBytes + 0x80 && c <= kEscapedBytes + 0xFF; }

}  // namespace

bool HasEscapedBytes(const wchar_t* text) {
  for (const wchar_t* c = text; *c != L'\0'; ++c)
    if (IsEscapedByte(*c)) return true;
  return false;
}

std::string ExactBytes(const wchar_t* text) {
  std::string out;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    if (IsEscapedByte(*c)) {
      // U+DCE9, for example, gives back the byte E9.
      out += static_cast<char>(*c - kEscapedBytes);
      continue;
    }
    char bytes[MB_LEN_MAX];
    // Each character starts from a fresh state, so one that the locale cannot encode does not
    // affect those after it.
    std::mbstate_t state{};
    const std::size_t length = std::wcrtomb(bytes, *c, &state);
    if (length != static_cast<std::size_t>(-1)) out.append(bytes, length);
    else AppendUtf8(out, static_cast<char32_t>(*c));
  }
  return out;
}

std::vector<std::string> PathCandidates(const wchar_t* path) {
  // Bytes carried as escapes stand for themselves: there is nothing to guess.
  if (HasEscapedBytes(path)) return {ExactBytes(path)};
  std::string inLocale;
  const bool encoded = EncodeInLocale(path, inLocale);
  std::string bytewise;
  bool narrow = true;
  for (const wchar_t* p = path; narrow && *p != L'\0'; ++p) {
    // The loop stops at the first character of 256 or above; bytewise is then incomplete, but it
    // is used only when narrow stayed true.
    narrow = static_cast<unsigned>(*p) < 256;
    bytewise += static_cast<char>(*p);
  }
  std::vector<std::string> candidates;
  if (encoded) candidates.push_back(inLocale);
  if (narrow) candidates.push_back(bytewise);
  if (!encoded) candidates.push_back(ToUtf8(path));
  // At most two candidates exist here, so comparing neighbours finds a duplicate. A plain ASCII
  // path usually shrinks to one, while U+00E9 in a UTF-8 locale keeps both C3 A9 and E9.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

// The list is never empty: a path the locale cannot encode still gets its UTF-8 form, so front()
// has an element.
std::string PathBytes(const wchar_t* path) { return PathCandidates(path).front(); }

}  // namespace frengine

// ---- Entry points -----------------------------------------------------------

extern "C" {

BSTR FREngineAllocString(const wchar_t* text) {
  return frengine::MakeBstr(text != nullptr ? std::wstring(text) : std::wstring());
}

// With a null text the result is a zeroed buffer of the given length for the caller to fill, as
// CBstr does. Otherwise length characters are copied, embedded nulls included.
BSTR FREngineAllocStringLen(const wchar_t* text, unsigned int length) {
  BSTR result = frengine::AllocateBstr(length);
  if (result != nullptr && text != nullptr) std::wmemcpy(result, text, length);
  return result;
}

// Takes only strings from the allocation functions above, since it lowers their count and releases
// the memory with free.
void FREngineFreeString(wchar_t* string) {
  if (string == nullptr) return;
  frengine::LiveStrings().fetch_sub(1);
  std::free(string);
}

long FREngineTestLiveStrings(void) { return frengine::LiveStrings().load(); }

}  // extern "C"
