// CBstr: the owner of one engine string, with narrow conversions and the
// text helpers Concatenate and Format.

#pragma once

#include <FREngine.h>

/// Owns one engine string (BSTR) and converts it to and from narrow
/// multibyte text in the current locale.
///
/// The engine string is made and freed only through the engine's string
/// functions. It is null only while handed out by GetBuffer() and not yet
/// filled, or after an engine allocation that returned null; every reader
/// treats a null string as empty text.
class CBstr {
public:
	/// An empty engine string.
	CBstr();
	/// An engine copy of @p str.
	CBstr(const wchar_t* str);
	/// An engine copy of @p other's text.
	CBstr(const CBstr& other);
	/// The multibyte text @p str converted to wide text.
	/// @throws CAbbyyException when @p str is not valid multibyte text.
	CBstr(const char* str);
	~CBstr();

	/// Number of wide characters before the terminator.
	int Length() const;

	/// Frees the engine string and returns the address of the emptied field,
	/// for an engine operation to store a new string that this object owns.
	BSTR* GetBuffer();

	operator const wchar_t*() const { return stringBuffer; }
	const wchar_t* Ptr() const { return stringBuffer; }
	operator wchar_t*() { return stringBuffer; }
	wchar_t* Ptr() { return stringBuffer; }

	/// The narrow form of the text, valid until the next call on this object
	/// or its destruction.
	/// @throws CAbbyyException when a character has no multibyte form.
	const char* ConvertToString() const;

	CBstr& operator+=(const CBstr& string);
	CBstr operator+(const CBstr& string) const;

	/// Takes a fresh engine copy of @p string, then frees the previous one;
	/// the narrow copy is left as it is.
	CBstr& operator=(const wchar_t* string);
	CBstr& operator=(const CBstr& string);

	/// Content comparison when both strings exist, pointer comparison otherwise.
	bool operator==(const CBstr& string) const;
	bool operator!=(const CBstr& string) const;

	/// The wide character at @p index; the index is not checked.
	wchar_t operator[](int index) const { return stringBuffer[index]; }

private:
	void freeBuffer();
	void freeConversionBuffer() const;

	BSTR stringBuffer = nullptr;
	mutable char* convertedStringBuffer = nullptr;
};

/// A new string holding @p string1 followed by @p string2. When the engine
/// cannot allocate it, the result holds a null string.
CBstr Concatenate(const wchar_t* string1, const wchar_t* string2);

/// Wide printf-style formatting into a new string.
/// @throws CAbbyyException when the format cannot be produced at all (an
/// invalid conversion, or output beyond any sensible size).
CBstr Format(const wchar_t* _Format, ...);

// The exception that the conversions above throw, so that users of CBstr
// can catch it with this header alone.
#include "AbbyyException.h"
