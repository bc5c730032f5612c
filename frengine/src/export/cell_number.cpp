#include "export/cell_number.h"

#include <charconv>
#include <cmath>

namespace frengine::exporting {
namespace {

struct Signs {
  char decimal;
  bool spaceGroups;  // groups parted by a space of some kind, else by the other sign
};

Signs SignsOf(const std::string& language) {
  // Languages writing a decimal point; the rest of the European ones write
  // a comma. Those parting groups by a space follow their standards bodies.
  for (const char* code : {"eng", "chi_sim", "chi_tra", "jpn", "kor", "heb", "tha", "hin", "mlt", "gle"})
    if (language == code) return {'.', false};
  for (const char* code : {"fra", "rus", "ukr", "bel", "pol", "ces", "slk", "swe", "fin", "nor", "bul", "hun", "est",
                           "lav", "lit"})
    if (language == code) return {',', true};
  if (language.empty()) return {'.', false};
  return {',', false};
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

/** Length of the group sign at \p text[i], 0 where there is none. */
std::size_t GroupSign(const std::string& text, std::size_t i, const Signs& signs) {
  if (!signs.spaceGroups) return text[i] == (signs.decimal == '.' ? ',' : '.') ? 1 : 0;
  if (text[i] == ' ' || text[i] == '\'') return 1;
  if (text.compare(i, 2, "\xC2\xA0") == 0) return 2;      // no-break space
  if (text.compare(i, 3, "\xE2\x80\xAF") == 0) return 3;  // narrow no-break space
  return 0;
}

}  // namespace

std::optional<CellNumber> ReadCellNumber(const std::string& text, const std::string& language) {
  const Signs signs = SignsOf(language);
  std::size_t i = 0, end = text.size();
  bool negative = false;
  if (text.compare(0, 3, "\xE2\x88\x92") == 0) {  // minus sign
    negative = true;
    i = 3;
  } else if (i < end && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  CellNumber number;
  if (end > i && text[end - 1] == '%') {
    number.percent = true;
    --end;
    // "12 %" as French and German write it.
    if (end > i && text[end - 1] == ' ')
      end -= 1;
    else if (end >= i + 2 && text.compare(end - 2, 2, "\xC2\xA0") == 0)
      end -= 2;
    else if (end >= i + 3 && text.compare(end - 3, 3, "\xE2\x80\xAF") == 0)
      end -= 3;
  }
  std::string plain;  // the digits with a '.' as the decimal sign
  std::size_t groupDigits = 0;
  bool grouped = false;
  for (; i < end && text[i] != signs.decimal; ++i) {
    if (Digit(text[i])) {
      plain += text[i];
      ++groupDigits;
      continue;
    }
    const std::size_t sign = GroupSign(text, i, signs);
    if (sign == 0) return std::nullopt;
    // A group sign follows one to three digits at first, three after.
    if (grouped ? groupDigits != 3 : (groupDigits == 0 || groupDigits > 3)) return std::nullopt;
    grouped = true;
    groupDigits = 0;
    i += sign - 1;
  }
  if (grouped && groupDigits != 3) return std::nullopt;
  number.grouped = grouped;
  if (plain.empty()) return std::nullopt;
  if (plain.size() > 1 && plain[0] == '0') return std::nullopt;
  if (i < end) {
    plain += '.';
    for (++i; i < end; ++i) {
      if (!Digit(text[i])) return std::nullopt;
      plain += text[i];
      ++number.decimals;
    }
    if (number.decimals == 0) return std::nullopt;
  }
  double value = 0;
  const auto [next, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (error != std::errc() || next != plain.data() + plain.size() || !std::isfinite(value)) return std::nullopt;
  if (negative) value = -value;
  number.value = number.percent ? value / 100 : value;
  return number;
}

}  // namespace frengine::exporting
