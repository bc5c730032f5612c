// CBstr's conversion failures, caught with nothing but the string header.

#include "BstrWrap.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

namespace {

TEST(StringsHeaderAlone, ConversionFailuresAreCaughtAsConstExceptions)
{
	// Pins the locale both cases depend on: in a UTF-8 locale U+00E9 has a narrow form, so the
	// second conversion would succeed.
	ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
	struct Case {
		const char* name;
		std::function<void()> convert;
		const wchar_t* expected;
	};
	const Case cases[] = {
		{ "byte that is no text in the locale", [] { CBstr text("caf\xe9"); },
		  L"Invalid char to wide char conversion." },
		{ "character without a narrow form", [] { CBstr(L"caf\u00e9").ConvertToString(); },
		  L"Invalid wide char to char conversion." },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Stays in place when nothing is thrown, so the comparison below fails with a readable
		// value instead of passing silently.
		std::wstring caught = L"<nothing thrown>";
		try {
			c.convert();
		} catch (const CAbbyyException& e) {
			caught = e.Description();
		}
		EXPECT_EQ(caught, c.expected);
	}
}

} // namespace
