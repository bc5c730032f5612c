// Narrow text from outside the program (arguments, environment) as wide text.

#pragma once

#include <string>

/// Where a byte that is no text in the locale is carried in wide text: byte
/// b (0x80 to 0xFF) as the character localeByteEscape + b, one of U+DC80 to
/// U+DCFF. No decoded text holds those characters, so the engine can turn
/// them back into exactly the bytes given.
constexpr wchar_t localeByteEscape = 0xDC00;

/// True when @p text is valid multibyte text in the current locale.
bool IsLocaleText(const char* text);

/// @p text decoded in the current locale. Bytes that do not decode there
/// are kept as escapes (localeByteEscape), each on its own, and decoding
/// goes on after them; ASCII bytes are always taken as they are. Never fails.
std::wstring DecodeLocaleText(const char* text);
