// CBstr, CAbbyyException, Concatenate and Format.

#include "BstrWrap.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "AbbyyException.h"

namespace {

/// Text of a possibly null engine string; a null string reads as empty.
const wchar_t* textOf(const wchar_t* string)
{
	return string ? string : L"";
}

/// Largest work buffer Format tries, in wide characters; beyond it the
/// failure is not one that more room can cure.
constexpr size_t formatCapacityLimit = size_t{1} << 24;

} // namespace

CBstr::CBstr()
	: stringBuffer(FREngineAllocString(L""))
{
}

// A null str gives an empty string, because FREngineAllocString reads null as empty text.
CBstr::CBstr(const wchar_t* str)
	: stringBuffer(FREngineAllocString(str))
{
}

CBstr::CBstr(const CBstr& other)
	: stringBuffer(FREngineAllocString(other.stringBuffer))
{
}

CBstr::CBstr(const char* str)
{
	std::mbstate_t state{};
	const char* source = str;
	// Measures first, so invalid text throws before an engine string exists that would need
	// freeing; the destructor does not run for a constructor that throws.
	const size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
	if (length == static_cast<size_t>(-1))
		throw CAbbyyException(L"Invalid char to wide char conversion.");

	stringBuffer = FREngineAllocStringLen(nullptr, static_cast<unsigned int>(length));
	if (!stringBuffer)
		return;
	state = std::mbstate_t{};
	source = str;
	// The extra character is the terminator, for which the allocator leaves room beyond length.
	std::mbsrtowcs(stringBuffer, &source, length + 1, &state);
}

CBstr::~CBstr()
{
	freeBuffer();
	freeConversionBuffer();
}

int CBstr::Length() const
{
	return static_cast<int>(std::wcslen(textOf(stringBuffer)));
}

BSTR* CBstr::GetBuffer()
{
	// Freeing first keeps the old string from leaking when the engine overwrites the field. If the
	// engine stores nothing, the field stays null.
	freeBuffer();
	return &stringBuffer;
}

const char* CBstr::ConvertToString() const
{
	std::mbstate_t state{};
	const wchar_t* source = textOf(stringBuffer);
	const int length = static_cast<int>(std::wcsrtombs(nullptr, &source, 0, &state));
	if (length < 0)
		throw CAbbyyException(L"Invalid wide char to char conversion.");

	// The previous narrow copy is dropped only after the text has proved convertible, so a throw
	// above leaves it intact.
	freeConversionBuffer();
	auto narrow = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
	state = std::mbstate_t{};
	source = textOf(stringBuffer);
	std::wcsrtombs(narrow.get(), &source, static_cast<size_t>(length) + 1, &state);
	convertedStringBuffer = narrow.release();
	return convertedStringBuffer;
}

CBstr& CBstr::operator+=(const CBstr& string)
{
	*this = Concatenate(*this, string);
	return *this;
}

CBstr CBstr::operator+(const CBstr& string) const
{
	return Concatenate(*this, string);
}

CBstr& CBstr::operator=(const wchar_t* string)
{
	// The copy is taken before the old string is freed, because string may point into this
	// object's own buffer, as in a self-assignment.
	BSTR copy = FREngineAllocString(string);
	freeBuffer();
	stringBuffer = copy;
	return *this;
}

CBstr& CBstr::operator=(const CBstr& string)
{
	// Goes through the wide-pointer overload, so a null source arrives as an empty string rather
	// than as null.
	return *this = string.stringBuffer;
}

bool CBstr::operator==(const CBstr& string) const
{
	// Two null strings compare equal, while a null string differs from an empty one.
	if (stringBuffer && string.stringBuffer)
		return std::wcscmp(stringBuffer, string.stringBuffer) == 0;
	return stringBuffer == string.stringBuffer;
}

bool CBstr::operator!=(const CBstr& string) const
{
	return !(*this == string);
}

void CBstr::freeBuffer()
{
	if (stringBuffer) {
		FREngineFreeString(stringBuffer);
		// Cleared so that a later call, such as the destructor's, does not free the string twice.
		stringBuffer = nullptr;
	}
}

void CBstr::freeConversionBuffer() const
{
	delete[] convertedStringBuffer;
	convertedStringBuffer = nullptr;
}

CAbbyyException::CAbbyyException(const wchar_t* _description)
{
	description = _description;
}

CBstr Concatenate(const wchar_t* string1, const wchar_t* string2)
{
	CBstr result;
	const wchar_t* first = textOf(string1);
	const wchar_t* second = textOf(string2);
	const size_t length = std::wcslen(first) + std::wcslen(second);
	// GetBuffer releases the empty string the constructor made, so a failed allocation leaves the
	// result null. For "ab" and "c" the length is 3 and the terminator takes the allocator's extra
	// place.
	BSTR* buffer = result.GetBuffer();
	*buffer = FREngineAllocStringLen(nullptr, static_cast<unsigned int>(length));
	if (*buffer) {
		std::wcscpy(*buffer, first);
		std::wcscat(*buffer, second);
	}
	return result;
}

CBstr Format(const wchar_t* _Format, ...)
{
	CBstr result;
	std::vector<wchar_t> work;
	size_t capacity = 100;
	va_list arguments;
	va_start(arguments, _Format);
	// vswprintf reports a short buffer only as a negative value, without the size needed, so the
	// capacity is doubled until the text fits: 150 characters fail at 100 and succeed at 200.
	for (;;) {
		work.assign(capacity, L'\0');
		va_list attempt;
		// Each attempt uses up its argument list, so it works on a copy and the original stays
		// ready for a retry.
		va_copy(attempt, arguments);
		// Cleared so that an EILSEQ left by an earlier call is not taken for a failure of this
		// attempt.
		errno = 0;
		const int count = std::vswprintf(work.data(), capacity, _Format, attempt);
		va_end(attempt);
		if (count >= 0)
			break;
		capacity *= 2;
		// EILSEQ means a character that cannot be converted, which more room would not change.
		// Otherwise the last capacity tried is 13107200, since the next doubling passes the limit
		// of 16777216.
		if (errno == EILSEQ || capacity > formatCapacityLimit) {
			va_end(arguments);
			throw CAbbyyException(L"Invalid text format.");
		}
	}
	va_end(arguments);
	result = work.data();
	return result;
}
