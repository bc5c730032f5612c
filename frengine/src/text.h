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
 * The file name bytes a wide path can stand for, most likely first:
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
