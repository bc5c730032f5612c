// CBstr, CAbbyyException, Concatenate and Format over the engine's own
// string functions.

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>

#include "SharedTools/AbbyyException.h"
#include "SharedTools/BstrWrap.h"
#include "UnitHelpers.h"

using ocrtool_test::LocaleScope;
using ocrtool_test::thrownDescription;

namespace {

/// A CBstr holding a null engine string, as GetBuffer leaves it.
CBstr nullString()
{
	CBstr s;
	// The returned address is dropped, so nothing fills the emptied string. A default CBstr would
	// not do here, as it holds an empty string that is not null.
	s.GetBuffer();
	return s;
}

TEST(CBstrConstruction, HoldsAnEngineCopyOfItsSource)
{
	const wchar_t source[] = L"page one";
	CBstr fromWide(source);
	// Different addresses with equal text show a real copy; the text comparison alone would also
	// pass if the pointer were merely kept.
	EXPECT_NE(fromWide.Ptr(), source);
	EXPECT_STREQ(fromWide.Ptr(), source);
	EXPECT_EQ(fromWide.Length(), 8);

	CBstr copy(fromWide);
	EXPECT_NE(copy.Ptr(), fromWide.Ptr());
	EXPECT_STREQ(copy.Ptr(), L"page one");

	CBstr empty;
	ASSERT_NE(empty.Ptr(), nullptr);
	EXPECT_EQ(empty.Length(), 0);
}

struct NarrowCase {
	const char* locale;
	const char* narrow;
	const wchar_t* wide;
};

TEST(CBstrConversion, NarrowAndWideRoundTripInTheLocale)
{
	// Some narrow literals are split after a hex escape because the escape takes in every hex
	// digit that follows: "\xb5" "1.jpg" written as one literal would read \xb51.
	const NarrowCase cases[] = {
		{ "C", "", L"" },
		{ "C", "plain ASCII 100%", L"plain ASCII 100%" },
		{ "C.UTF-8", "", L"" },
		{ "C.UTF-8", "\xe6\x89\xab\xe6\x8f\x8f/\xe9\xa1\xb5" "1.jpg", L"\u626b\u63cf/\u9875" L"1.jpg" },
		{ "C.UTF-8", "Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac", L"Gr\u00f6\u00dfe \u20ac" },
	};
	for (const NarrowCase& c : cases) {
		SCOPED_TRACE(std::string(c.locale) + " \"" + c.narrow + "\"");
		LocaleScope locale(c.locale);
		CBstr fromNarrow(c.narrow);
		ASSERT_NE(fromNarrow.Ptr(), nullptr);
		EXPECT_STREQ(fromNarrow.Ptr(), c.wide);
		// Length counts wide characters, not bytes: the path with three CJK characters is 15 bytes
		// in UTF-8 but has length 9.
		EXPECT_EQ(fromNarrow.Length(), static_cast<int>(std::wcslen(c.wide)));

		CBstr fromWide(c.wide);
		EXPECT_STREQ(fromWide.ConvertToString(), c.narrow);
	}
}

TEST(CBstrConversion, TextWithoutFormInTheLocaleThrows)
{
	struct Case {
		const char* locale;
		const char* narrow;   // invalid narrow text, or null when @c wide is tested
		const wchar_t* wide;
		const wchar_t* message;
	};
	const Case cases[] = {
		{ "C.UTF-8", "bad \xff byte", nullptr, L"Invalid char to wide char conversion." },
		{ "C.UTF-8", "cut \xe6\x89", nullptr, L"Invalid char to wide char conversion." },
		{ "C", "caf\xc3\xa9", nullptr, L"Invalid char to wide char conversion." },
		{ "C", nullptr, L"caf\u00e9", L"Invalid wide char to char conversion." },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.locale);
		LocaleScope locale(c.locale);
		// The filled member picks the direction: narrow text must fail in the constructor, wide
		// text only in ConvertToString.
		if (c.narrow) {
			EXPECT_EQ(thrownDescription([&] { CBstr s(c.narrow); }), c.message);
		} else {
			// Built outside the checked lambda, so the expected exception can only come from the
			// conversion and not from taking the wide text.
			CBstr s(c.wide);
			EXPECT_EQ(thrownDescription([&] { s.ConvertToString(); }), c.message);
		}
	}
}

TEST(CBstrConversion, FailedConversionKeepsThePreviousNarrowCopy)
{
	LocaleScope locale("C");
	CBstr s(L"first");
	const char* first = s.ConvertToString();
	EXPECT_STREQ(first, "first");

	// Neither this assignment nor the failed conversion after it may free the earlier narrow
	// buffer, since the pointer in first is read again below. It is not read after the next
	// successful conversion, which may replace that buffer.
	s = L"caf\u00e9";
	EXPECT_EQ(thrownDescription([&] { s.ConvertToString(); }), L"Invalid wide char to char conversion.");
	EXPECT_STREQ(first, "first");  // still owned, still readable

	s = L"second";
	EXPECT_STREQ(s.ConvertToString(), "second");
}

TEST(CBstrBuffer, GetBufferEmptiesTheStringForAnEngineToFill)
{
	CBstr s(L"old text");
	BSTR* buffer = s.GetBuffer();
	EXPECT_EQ(*buffer, nullptr);
	EXPECT_EQ(s.Ptr(), nullptr);
	EXPECT_EQ(s.Length(), 0);
	*buffer = FREngineAllocString(L"filled by the engine");
	EXPECT_STREQ(s.Ptr(), L"filled by the engine");
	// "filled " takes indexes 0 to 6, so index 7 is the b of "by".
	EXPECT_EQ(s[7], L'b');
}

TEST(CBstrAssignment, TakesAFreshCopyAndSurvivesSelfAssignment)
{
	CBstr a(L"alpha");
	CBstr b(L"beta");
	a = b;
	EXPECT_STREQ(a.Ptr(), L"beta");
	EXPECT_NE(a.Ptr(), b.Ptr());

	a = a;
	EXPECT_STREQ(a.Ptr(), L"beta");

	// The new copy has to be made before the old string is freed, or the source would be gone
	// while it is being read.
	a = a.Ptr();   // its own buffer as the source text
	EXPECT_STREQ(a.Ptr(), L"beta");

	a = L"gamma";
	EXPECT_STREQ(a.Ptr(), L"gamma");
}

TEST(CBstrComparison, ComparesContentOrNullness)
{
	struct Case {
		const char* name;
		CBstr left;
		CBstr right;
		bool equal;
	};
	const Case cases[] = {
		{ "same text", CBstr(L"page"), CBstr(L"page"), true },
		{ "different text", CBstr(L"page"), CBstr(L"Page"), false },
		{ "prefix", CBstr(L"page"), CBstr(L"pages"), false },
		{ "two empty strings", CBstr(), CBstr(L""), true },
		{ "empty and null", CBstr(), nullString(), false },
		{ "null and empty", nullString(), CBstr(), false },
		{ "two null strings", nullString(), nullString(), true },
	};
	// Length cannot decide equality here: an empty and a null string both report 0, yet must
	// differ whichever side the null is on.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.left == c.right, c.equal);
		EXPECT_EQ(c.left != c.right, !c.equal);
	}
}

TEST(CBstrConcatenation, JoinsTexts)
{
	struct Case {
		const wchar_t* first;
		const wchar_t* second;
		const wchar_t* joined;
	};
	const Case cases[] = {
		{ L"page", L" one", L"page one" },
		{ L"text", L"", L"text" },
		{ L"", L"text", L"text" },
		{ L"", L"", L"" },
		{ L"\u626b\u63cf", L"/\u9875", L"\u626b\u63cf/\u9875" },
	};
	for (const Case& c : cases) {
		// The temporary CBstr lives until the end of the full expression, so its Ptr() is valid
		// for the comparison but must not be stored for later.
		EXPECT_STREQ(Concatenate(c.first, c.second).Ptr(), c.joined);
		EXPECT_STREQ((CBstr(c.first) + CBstr(c.second)).Ptr(), c.joined);
		CBstr appended(c.first);
		appended += CBstr(c.second);
		EXPECT_STREQ(appended.Ptr(), c.joined);
	}

	CBstr doubled(L"ab");
	// Both operands are the same object, so the joined text must be complete before the old buffer
	// goes. The second round repeats this with a string that was itself made by +=, growing from 4
	// to 8 characters.
	doubled += doubled;
	EXPECT_STREQ(doubled.Ptr(), L"abab");
	doubled += doubled;
	EXPECT_STREQ(doubled.Ptr(), L"abababab");
}

TEST(CBstrFormat, FormatsWhateverLengthTheTextHas)
{
	// 99 characters fit the first work buffer with the terminator, 100 need
	// the second, longer ones more doublings.
	for (size_t length : { size_t{0}, size_t{1}, size_t{99}, size_t{100}, size_t{199}, size_t{200}, size_t{5000} }) {
		SCOPED_TRACE(length);
		const std::wstring filler(length, L'x');
		CBstr formatted = Format(L"%ls", filler.c_str());
		EXPECT_EQ(formatted.Length(), static_cast<int>(length));
		EXPECT_EQ(std::wstring(formatted.Ptr()), filler);
	}

	EXPECT_STREQ(Format(L"Export format %d is %ls (%s)", 42, L"wide", "narrow").Ptr(),
		     L"Export format 42 is wide (narrow)");
	EXPECT_STREQ(Format(L"100%% done").Ptr(), L"100% done");
}

TEST(CBstrFormat, ConversionThatCannotSucceedThrowsInsteadOfGrowingForever)
{
	LocaleScope locale("C.UTF-8");
	// The wide printf functions return a negative value both for a buffer that is too small and
	// for bytes that do not decode. A loop that took each failure for lack of room would never end
	// on \xff, which no UTF-8 text contains.
	EXPECT_EQ(thrownDescription([] { Format(L"%s", "bad \xff byte"); }), L"Invalid text format.");
}

TEST(CAbbyyExceptionTest, CarriesItsOwnCopyOfTheDescription)
{
	std::wstring text = L"Export format 3 is not supported";
	CAbbyyException original(text.c_str());
	// Changes the source after construction: an exception that kept only the pointer would now
	// read "Xxport format 3 is not supported".
	text[0] = L'X';
	EXPECT_STREQ(original.Description(), L"Export format 3 is not supported");

	CAbbyyException copy(original);
	EXPECT_NE(copy.Description(), original.Description());
	EXPECT_STREQ(copy.Description(), original.Description());

	// Starts with a different description, so the check below passes only if the assignment really
	// replaces it.
	CAbbyyException assigned(L"other");
	assigned = original;
	EXPECT_STREQ(assigned.Description(), L"Export format 3 is not supported");
}

} // namespace
