// Text comparison shared by the engine tests and benchmarks: UTF-8 to wide
// text and the character error rate of recognised text.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace enginetest {

/** Wide text from UTF-8, independent of the locale. */
inline std::wstring Wide(const std::string& utf8) {
  std::wstring out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    out += static_cast<wchar_t>(code);
    i += extra + 1;
  }
  return out;
}

namespace detail {

inline std::u32string Folded(const std::string& utf8) {
  std::u32string folded;
  bool space = false;
  for (wchar_t c : Wide(utf8)) {
    if (c == L' ' || c == L'\n' || c == L'\t' || c == L'\r' || c == L'\f') {
      space = !folded.empty();
      continue;
    }
    if (space) folded += U' ';
    space = false;
    folded += static_cast<char32_t>(c);
  }
  return folded;
}

}  // namespace detail

/** Character error rate of \p hypothesis against \p reference: edit
 *  distance over characters, runs of white space counted as one blank. */
inline double CharacterErrorRate(const std::string& reference, const std::string& hypothesis) {
  const std::u32string a = detail::Folded(reference);
  const std::u32string b = detail::Folded(hypothesis);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return a.empty() ? (b.empty() ? 0.0 : 1.0) : static_cast<double>(row[b.size()]) / a.size();
}

}  // namespace enginetest
