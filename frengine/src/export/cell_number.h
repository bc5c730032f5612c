// Reading a worksheet cell's text as a number, with the decimal and grouping
// signs of the language it was recognised in.
#pragma once

#include <optional>
#include <string>

namespace frengine::exporting {

/** A cell's text read as a number. */
struct CellNumber {
  double value = 0;   // a percentage as its fraction: "12,5 %" is 0.125
  bool percent = false;
  int decimals = 0;   // digits after the decimal sign as written
  bool grouped = false;  // written with group signs
};

/**
 * \p text as a number written with the signs of \p language (a Tesseract
 * code: "eng" writes "-1,234.5", "deu" "-1.234,5", "fra" and "rus" "1 234,5"
 * with a space, a no-break or a narrow no-break space between groups), maybe
 * with a leading sign and a trailing percent sign; nothing when it reads as
 * anything else. Groups are checked (three digits each), and an integer part
 * with a leading zero ("007", a code) stays text.
 */
std::optional<CellNumber> ReadCellNumber(const std::string& text, const std::string& language);

}  // namespace frengine::exporting
