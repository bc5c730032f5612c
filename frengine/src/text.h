// Engine strings and the conversions between wide text, UTF-8 and file names.
#pragma once

#include <FREngine.h>

#include <atomic>
#include <string>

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
 * The file name bytes of a wide path: the path encoded in the current
 * locale's multibyte form, which gives back the bytes a caller decoded in
 * that locale. When the locale cannot encode it, a path whose characters
 * are all below 256 is taken as one byte per character (a caller that
 * widened each byte on its own), any other as UTF-8.
 */
std::string PathBytes(const wchar_t* path);

}  // namespace frengine
