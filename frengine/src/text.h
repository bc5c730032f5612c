// Engine strings and the conversions between wide text, UTF-8 and file names.
#pragma once

#include <FREngine.h>

#include <atomic>
#include <string>
#include <vector>

namespace frengine {

/** Count of live engine strings, for the leak checks of the test suites. */
std::atomic<long>& LiveStrings();

/** A new engine string holding \p text. */
BSTR MakeBstr(const std::wstring& text);

/** Wide text as UTF-8 (characters outside Unicode become U+FFFD). */
std::string ToUtf8(const std::wstring& text);

/** UTF-8 as wide text (malformed bytes become U+FFFD). */
std::wstring FromUtf8(const std::string& text);

/**
 * Where a caller that decodes bytes to wide text carries a byte that is no
 * text in its locale: byte b (0x80 to 0xFF) as the character kEscapedBytes
 * + b, one of U+DC80 to U+DCFF. Those are halves of UTF-16 surrogate pairs,
 * which no decoded text holds on its own, so they cannot be mistaken for
 * text (the "surrogateescape" convention of Python and others).
 */
constexpr wchar_t kEscapedBytes = 0xDC00;

/** True when \p text carries bytes as escapes. */
bool HasEscapedBytes(const wchar_t* text);

/**
 * The bytes \p text stands for: escaped bytes as themselves, every other
 * character in the current locale's multibyte form (UTF-8 where the locale
 * has none for it).
 */
std::string ExactBytes(const wchar_t* text);

/**
 * The file name bytes a wide path can stand for, most likely first. A path
 * that carries escaped bytes stands for its ExactBytes alone; else:
 *  1. the path encoded in the current locale (what a caller decoded in it);
 *  2. when every character is below 256, one byte per character (a caller
 *     that widened each byte on its own because the bytes were no text in
 *     its locale);
 *  3. when the locale cannot encode the path, its UTF-8 form.
 */
std::vector<std::string> PathCandidates(const wchar_t* path);

/** The first of the path's candidates. */
std::string PathBytes(const wchar_t* path);

}  // namespace frengine
