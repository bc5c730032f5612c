// IsLocaleText and DecodeLocaleText.

#include "LocaleText.h"

#include <cstring>
#include <cwchar>

bool IsLocaleText(const char* text)
{
	std::mbstate_t state{};
	const char* source = text;
	// With a null destination nothing is stored, but the whole string is still checked; a
	// character cut short by the terminator fails too.
	return std::mbsrtowcs(nullptr, &source, 0, &state) != static_cast<size_t>(-1);
}

std::wstring DecodeLocaleText(const char* text)
{
	std::wstring wide;
	const char* rest = text;
	size_t left = std::strlen(text);
	std::mbstate_t state{};
	while (left > 0) {
		wchar_t c = L'\0';
		const size_t used = std::mbrtowc(&c, rest, left, &state);
		if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
			// No character starts here (or the text ends inside one): this
			// byte stands for itself.
			const auto byte = static_cast<unsigned char>(*rest);
			// Byte 0xE9, for example, becomes 0xDC00 + 0xE9 = U+DCE9.
			wide.push_back(byte < 0x80 ? static_cast<wchar_t>(byte)
						   : static_cast<wchar_t>(localeByteEscape + byte));
			// A failed or partial conversion can leave the state inside a character, which would
			// spoil the decoding of the next byte.
			state = std::mbstate_t{};
			++rest;
			--left;
			continue;
		}
		wide.push_back(c);
		rest += used;
		left -= used;
	}
	return wide;
}
