// Narrow text from the command line and the environment decoded in the
// locale, with the bytes that are no text there kept as escapes.

#include <gtest/gtest.h>

#include <string>

#include "SharedTools/LocaleText.h"
#include "UnitHelpers.h"

using ocrtool_test::LocaleScope;

namespace {

/// The escape that carries @p byte.
wchar_t escaped(unsigned char byte)
{
	return static_cast<wchar_t>(localeByteEscape + byte);
}

TEST(LocaleText, DecodesTextAndKeepsEveryOtherByteAsAnEscape)
{
	struct Case {
		const char* locale;
		std::string bytes;
		std::wstring wide;
		bool text;
	};
	const Case cases[] = {
		{ "C.UTF-8", "page.png", L"page.png", true },
		{ "C.UTF-8", "", L"", true },
		{ "C.UTF-8", "\xe6\x89\xab/\xc3\xa9.jpg", L"\u626b/\u00e9.jpg", true },
		{ "C.UTF-8", "out\xe9.txt", std::wstring(L"out") + escaped(0xe9) + L".txt", false },
		// Decoding goes on after a byte that is no text.
		{ "C.UTF-8", "\xff\xc3\xa9", std::wstring{ escaped(0xff), L'\u00e9' }, false },
		// A character cut short at the end: each of its bytes stands alone.
		{ "C.UTF-8", "ab\xe6\x89", std::wstring(L"ab") + escaped(0xe6) + escaped(0x89), false },
		// A surrogate or an overlong form is no UTF-8 text either.
		{ "C.UTF-8", "\xed\xb3\xa9", std::wstring{ escaped(0xed), escaped(0xb3), escaped(0xa9) }, false },
		{ "C.UTF-8", "\xc0\xaf", std::wstring{ escaped(0xc0), escaped(0xaf) }, false },
		{ "C", "page.png", L"page.png", true },
		{ "C", "\xc3\xa9", std::wstring{ escaped(0xc3), escaped(0xa9) }, false },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.locale) + " " + c.bytes);
		LocaleScope locale(c.locale);
		EXPECT_EQ(DecodeLocaleText(c.bytes.c_str()), c.wide);
		EXPECT_EQ(IsLocaleText(c.bytes.c_str()), c.text);
	}
}

} // namespace
