// The library frame: error table, version, allocation pair, bounded strings
// and the UTF-8 / wide text conversions.

#include "support.h"

#include <clocale>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <string>
#include <vector>

using namespace zebtest;

namespace {

struct ErrorText {
    int code;
    const char* text;
};

// The position of an entry is its code: the test compares index i with the code here and with
// entry i of the library's table, so a new code belongs at its numeric place.
const ErrorText kErrorTexts[] = {
    {ZEB_ERR_ok, "no error"},
    {ZEB_ERR_Invalid_Handle, "invalid handle"},
    {ZEB_ERR_Null_Ptr, "null pointer"},
    {ZEB_ERR_Invalid_Length, "invalid data length"},
    {ZEB_ERR_Out_Of_Memory, "out of memory"},
    {ZEB_ERR_unicode_to_utf8, "convert UNICODE characters to UTF8 characters failure"},
    {ZEB_ERR_BIO_new, "failed to create BASE64 codec context"},
    {ZEB_ERR_BIO_new_mem_buf, "failed to allocate IO buffer"},
    {ZEB_ERR_BIO_read, "failed to read len bytes from BIO b and places the data in buf"},
    {ZEB_ERR_pthread_create, "failed to create upload thread"},
    {ZEB_ERR_fopen, "failed to load local file"},
    {ZEB_ERR_ftell, "failed to get file size"},
    {ZEB_ERR_curl_formadd, "failed to build multi-part formposts"},
    {ZEB_ERR_curl_easy_init, "failed to start a libcurl easy session"},
    {ZEB_ERR_curl_easy_perform, "failed to perform a file transfer"},
    {ZEB_ERR_PEM_read_bio_RSA_PUBKEY, "failed to read RSA public key"},
    {ZEB_ERR_RSA_public_encrypt, "RSA public key encryption failure"},
    {ZEB_ERR_PEM_read_bio_RSAPrivateKey, "failed to read RSA private key"},
    {ZEB_ERR_RSA_private_decrypt, "RSA private key decryption failure"},
    {ZEB_ERR_AES_set_encrypt_key, "failed to set AES encryption key"},
    {ZEB_ERR_AES_set_decrypt_key, "failed to set AES decryption key"},
};

TEST(ErrorTable, EveryCodeHasItsTextInTableOrder)
{
    // Pins the number of codes, so that a change to the list above has to be made here as well.
    ASSERT_EQ(std::size(kErrorTexts), 21u);
    for (size_t i = 0; i < std::size(kErrorTexts); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kErrorTexts[i].code, static_cast<int>(i));
        EXPECT_EQ(_zeb_err[i].error, static_cast<int32_t>(i));
        EXPECT_STREQ(_zeb_err[i].desc, kErrorTexts[i].text);
        // The lookup hands out the table's own text.
        EXPECT_EQ(ZEB_GetErrorStr(static_cast<int>(i)), _zeb_err[i].desc);
    }
}

TEST(ErrorTable, UnknownCodesHaveNoText)
{
    // 21 is the first value past the last code, 20. The negative and extreme values would index
    // far outside the table if the lookup did not check both ends.
    for (int code : {21, 22, -1, 100, 200, 404, 500, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ZEB_GetErrorStr(code), nullptr);
    }
}

TEST(ErrorTable, RecordIsPackedCodeThenText)
{
    EXPECT_EQ(sizeof(zeb_error), 4u);
    // 4 bytes of code and an 8-byte pointer with no padding between. Natural alignment on a 64-bit
    // platform would put desc at 8 and make the record 16 bytes long.
    EXPECT_EQ(sizeof(err_desc), 12u);
    EXPECT_EQ(offsetof(err_desc, error), 0u);
    EXPECT_EQ(offsetof(err_desc, desc), 4u);
    // A host reading the table as raw memory finds code i at 12 * i.
    const auto* raw = reinterpret_cast<const unsigned char*>(_zeb_err);
    int32_t code = 0;
    // The last record, at byte 240, shows an error in the record size most strongly, since the
    // error adds up over 20 records.
    std::memcpy(&code, raw + 12 * 20, sizeof code);
    EXPECT_EQ(code, 20);
}

TEST(Version, IsStaticText)
{
    const char* first = ZEB_GetVersion();
    EXPECT_STREQ(first, "1.0.19.1217");
    // Compares the addresses, not the characters: both calls must return the same storage.
    EXPECT_EQ(ZEB_GetVersion(), first);
}

TEST(Alloc, GivesZeroFilledBuffers)
{
    // From a single byte to one mebibyte, so both small and large requests are checked for zeros.
    for (int size : {1, 15, 4096, 1 << 20}) {
        SCOPED_TRACE(size);
        ZebBuffer<unsigned char> buffer(static_cast<unsigned char*>(ZEB_Alloc(size)));
        ASSERT_NE(buffer, nullptr);
        const Bytes zeros(static_cast<size_t>(size), 0);
        EXPECT_EQ(std::memcmp(buffer.get(), zeros.data(), zeros.size()), 0);
    }
}

TEST(Alloc, NegativeSizeGivesNull)
{
    for (int size : {-1, -16, INT32_MIN}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(ZEB_Alloc(size), nullptr);
    }
    // There is nothing to compare here; the test passes when releasing null returns normally.
    ZEB_Free(nullptr);
    ZEB_Free(ZEB_Alloc(0)); // null or a distinct address: either is released
}

/* ---- Bounded strings ---------------------------------------------------- */

// dst starts as kFill * '#' (no terminator); expected is the whole of dst after the call.
constexpr size_t kFill = 12;

using StringRoutine = void (*)(char*, int, const char*);

struct StringCase {
    // Becomes part of the test's name through the generator lambdas below, so it must be unique
    // within its suite and hold only letters and digits.
    const char* name;
    StringRoutine routine;
    const char* start; // initial text of dst, or null for kFill '#' bytes
    int max;
    const char* src;
    // A std::string, written with the s suffix, because the bytes contain zeros; a plain literal
    // would be cut at the first one.
    std::string expected; // all kFill bytes of dst
};

// Copies the terminator too and leaves '#' behind it: "ab" gives "ab", a zero and nine '#'. start
// may have at most 11 characters, or the copy would run past the kFill bytes.
std::string filled(const char* start)
{
    std::string dst(kFill, '#');
    if (start != nullptr)
        std::memcpy(dst.data(), start, std::strlen(start) + 1);
    return dst;
}

using namespace std::string_literals;

class BoundedString : public ::testing::TestWithParam<StringCase> {};

TEST_P(BoundedString, WritesExactlyTheExpectedBytes)
{
    const StringCase& c = GetParam();
    std::string dst = filled(c.start);
    c.routine(dst.data(), c.max, c.src);
    // Compares all 12 bytes, including those after the terminator, so a write beyond max or a
    // needless change to the tail shows up.
    EXPECT_EQ(dst, c.expected);
}

// Storing the exported functions in this pointer type also makes the build fail if their
// signatures change.
constexpr StringRoutine kCopy = ZEB_STRCOPY;
constexpr StringRoutine kCat = ZEB_STRCAT;

// max counts the terminator, so at most max - 1 characters are copied. Two zeros can be written:
// one after the text and one at dst[max - 1]. With "ab" and max 10 they land at 2 and 9, and bytes
// 3 to 8 keep their '#'. A max of zero or less, or a null source, must leave dst as it was.
INSTANTIATE_TEST_SUITE_P(
    Copy, BoundedString,
    ::testing::Values(
        StringCase{"MaxOneWritesOnlyTheZero", kCopy, nullptr, 1, "abc", "\0###########"s},
        StringCase{"CutToMaxMinusOne", kCopy, nullptr, 4, "abcdef", "abc\0########"s},
        StringCase{"ShortTextLeavesTheRestUntouched", kCopy, nullptr, 10, "ab", "ab\0######\0##"s},
        StringCase{"ExactFit", kCopy, nullptr, 4, "abc", "abc\0########"s},
        StringCase{"EmptySource", kCopy, nullptr, 5, "", "\0###\0#######"s},
        StringCase{"MaxZeroWritesNothing", kCopy, nullptr, 0, "abc", "############"s},
        StringCase{"NegativeMaxWritesNothing", kCopy, nullptr, -3, "abc", "############"s},
        StringCase{"NullSourceWritesNothing", kCopy, nullptr, 5, nullptr, "############"s}),
    [](const auto& info) { return std::string(info.param.name); });

// max is the size of the whole buffer, not the room left for the append. "abc" with max 6 takes
// two more characters and a zero. The zero at dst[max - 1] is written even when nothing is
// appended, so "abcdef" with max 4 becomes "abc" while the old "ef" stays behind it. A null append
// writes nothing, not even that zero.
INSTANTIATE_TEST_SUITE_P(
    Concatenate, BoundedString,
    ::testing::Values(
        StringCase{"AppendCutToFit", kCat, "abc", 6, "defgh", "abcde\0######"s},
        StringCase{"LongFirstTextIsCutAndNothingAppended", kCat, "abcdef", 4, "xyz", "abc\0ef\0#####"s},
        StringCase{"WholeAppendFits", kCat, "ab", 10, "cd", "abcd\0####\0##"s},
        StringCase{"ExactFit", kCat, "ab", 5, "cd", "abcd\0#######"s},
        StringCase{"OntoEmptyText", kCat, "", 4, "xyz", "xyz\0########"s},
        StringCase{"EmptyAppend", kCat, "ab", 6, "", "ab\0##\0######"s},
        StringCase{"MaxOneCutsToEmpty", kCat, "ab", 1, "cd", "\0b\0#########"s},
        StringCase{"FirstTextFillsItAll", kCat, "abc", 4, "d", "abc\0########"s},
        StringCase{"MaxZeroWritesNothing", kCat, "ab", 0, "cd", "ab\0#########"s},
        StringCase{"NegativeMaxWritesNothing", kCat, "ab", -1, "cd", "ab\0#########"s},
        StringCase{"NullAppendWritesNothing", kCat, "ab", 6, nullptr, "ab\0#########"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoundedStrings, NullDestinationIsIgnored)
{
    // Passes when both calls return without touching memory; there is no result to check.
    ZEB_STRCOPY(nullptr, 8, "abc");
    ZEB_STRCAT(nullptr, 8, "abc");
}

/* ---- Text conversion ---------------------------------------------------- */

std::wstring to_wide(const std::string& utf8)
{
    ZebBuffer<wchar_t> wide(ZEB_UTF8_To_UNICODE(utf8.c_str()));
    // A null result becomes a visible marker, since building a string from a null pointer is
    // undefined. A failed conversion then shows as an ordinary mismatch.
    return wide ? std::wstring(wide.get()) : std::wstring(L"<null>");
}

std::string to_utf8(const std::wstring& wide)
{
    ZebBuffer<char> utf8(ZEB_UNICODE_To_UTF8(wide.c_str()));
    return utf8 ? std::string(utf8.get()) : std::string("<null>");
}

struct TextCase {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

// The entries sit at the edges of each sequence length and on both sides of the surrogate gap. One
// wide element holds a whole code point, which needs a 32-bit wchar_t. Example: E2 82 AC gives
// 0x2000 + 0x80 + 0x2C = 0x20AC. The Mixed literal is split because a hex escape takes in every
// hex digit that follows, so a letter such as b would join the byte before it.
const TextCase kValidTexts[] = {
    {"Ascii", "Hello, world", L"Hello, world"},
    {"TwoByte", "\xC3\xA9", L"\u00E9"},
    {"SmallestTwoByte", "\xC2\x80", L"\u0080"},
    {"ThreeByte", "\xE2\x82\xAC", L"\u20AC"},
    {"SmallestThreeByte", "\xE0\xA0\x80", L"\u0800"},
    {"BelowSurrogates", "\xED\x9F\xBF", L"\uD7FF"},
    {"AboveSurrogates", "\xEE\x80\x80", L"\uE000"},
    {"LastOfPlaneZero", "\xEF\xBF\xBF", L"\uFFFF"},
    {"FourByte", "\xF0\x9D\x84\x9E", L"\U0001D11E"},
    {"SmallestFourByte", "\xF0\x90\x80\x80", L"\U00010000"},
    {"LargestCodePoint", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
    {"Mixed", "a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80" "d",
     L"a\u00E9b\u20ACc\U0001F600d"},
};

TEST(TextConversion, ValidTextsConvertBothWays)
{
    for (const TextCase& c : kValidTexts) {
        SCOPED_TRACE(c.name);
        // Each direction is compared with the table on its own, so two errors that cancel out in a
        // round trip are still found.
        EXPECT_EQ(to_wide(c.utf8), c.wide);
        EXPECT_EQ(to_utf8(c.wide), c.utf8);
    }
}

TEST(TextConversion, ResultIsTerminatedByItsLastElement)
{
    ZebBuffer<wchar_t> wide(ZEB_UTF8_To_UNICODE("\xC3\xA9"));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide.get()[0], L'\u00E9');
    EXPECT_EQ(wide.get()[1], L'\0');

    const wchar_t text[] = {0xE9, 0};
    ZebBuffer<char> utf8(ZEB_UNICODE_To_UTF8(text));
    ASSERT_NE(utf8, nullptr);
    // The explicit length of 3 takes in the terminator, which a string built from the pointer
    // alone would leave out.
    EXPECT_EQ(std::string(utf8.get(), 3), "\xC3\xA9\0"s);
}

// Empty text gives null just as a failed conversion does, so a caller cannot tell the two apart by
// the result.
TEST(TextConversion, NullAndEmptyGiveNull)
{
    EXPECT_EQ(ZEB_UTF8_To_UNICODE(nullptr), nullptr);
    EXPECT_EQ(ZEB_UTF8_To_UNICODE(""), nullptr);
    EXPECT_EQ(ZEB_UNICODE_To_UTF8(nullptr), nullptr);
    EXPECT_EQ(ZEB_UNICODE_To_UTF8(L""), nullptr);
}

TEST(TextConversion, InvalidUtf8GivesNull)
{
    // Overlong forms encode a value in more bytes than it needs: C0 AF would give 0x2F, a plain
    // slash. F4 90 80 80 would give 0x110000, one past the largest code point. The truncated cases
    // end at the terminator, which must not be taken for a continuation byte.
    const std::pair<const char*, std::string> cases[] = {
        {"LoneContinuation", "\x80"},
        {"ContinuationAfterText", "abc\xBF"},
        {"OverlongSlash", "\xC0\xAF"},
        {"OverlongTwoByte", "\xC1\xBF"},
        {"OverlongThreeByte", "\xE0\x80\xAF"},
        {"OverlongFourByte", "\xF0\x80\x80\xAF"},
        {"HighSurrogate", "\xED\xA0\x80"},
        {"LowSurrogate", "\xED\xBF\xBF"},
        {"AboveLargestCodePoint", "\xF4\x90\x80\x80"},
        {"LeadF5", "\xF5\x80\x80\x80"},
        {"LeadFE", "\xFE"},
        {"LeadFF", "\xFF"},
        {"TruncatedTwoByteAtEnd", "ab\xC3"},
        {"TruncatedThreeByteAtEnd", "\xE2\x82"},
        {"TruncatedFourByteAtEnd", "\xF0\x9F\x98"},
        {"MissingContinuation", "\xC3" "A"},
        {"BadByteInTheMiddle", "valid\xC3\xA9" "then\xFF" "more"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // A bad byte rejects the whole text; the valid part before it is not returned.
        EXPECT_EQ(ZEB_UTF8_To_UNICODE(text.c_str()), nullptr);
    }
}

TEST(TextConversion, NonScalarWideValuesGiveNull)
{
    const std::pair<const char*, uint32_t> cases[] = {
        {"HighSurrogate", 0xD800}, {"LowSurrogate", 0xDFFF}, {"AboveLargest", 0x110000},
        {"Huge", 0x7FFFFFFF},      {"Negative", 0xFFFFFFFF},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        // The bad value stands between two good letters, so stopping early or skipping it would
        // give a non-null result. Where wchar_t is signed, 0xFFFFFFFF becomes -1, which a check of
        // the upper limit alone would let through.
        const wchar_t text[] = {L'a', static_cast<wchar_t>(value), L'b', 0};
        EXPECT_EQ(ZEB_UNICODE_To_UTF8(text), nullptr);
    }
}

// The platform's own UTF-8 converter, in a locale object of this thread only.
class PlatformUtf8 {
public:
    // newlocale returns null when the system lacks this locale; callers must ask available()
    // before they convert.
    PlatformUtf8() : locale_(newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {}
    ~PlatformUtf8()
    {
        if (locale_ != nullptr)
            freelocale(locale_);
    }
    bool available() const { return locale_ != nullptr; }

    // Wide text of utf8 (without its terminator), or nothing when invalid.
    std::optional<std::wstring> decode(const std::string& utf8) const
    {
        // Switches the locale of the calling thread only and returns the one to put back. It is
        // put back before the result is examined, so no return path leaves the thread switched.
        const locale_t previous = uselocale(locale_);
        std::mbstate_t state{};
        const char* src = utf8.c_str();
        // With a null destination this only counts the wide characters, and the limit of 0 is
        // ignored. An invalid sequence gives (size_t)-1.
        const size_t count = std::mbsrtowcs(nullptr, &src, 0, &state);
        uselocale(previous);
        if (count == static_cast<size_t>(-1))
            return std::nullopt;
        std::wstring wide(count, L'\0');
        const locale_t again = uselocale(locale_);
        // The second pass starts over from the initial state and the start of the text.
        state = {};
        src = utf8.c_str();
        // The limit is exactly count, so no terminator is stored; the wstring already has its own.
        std::mbsrtowcs(wide.data(), &src, count, &state);
        uselocale(again);
        return wide;
    }

    // UTF-8 text of wide, or nothing when a value cannot be encoded.
    std::optional<std::string> encode(const std::wstring& wide) const
    {
        const locale_t previous = uselocale(locale_);
        std::string out;
        std::mbstate_t state{};
        bool ok = true;
        for (wchar_t wc : wide) {
            // MB_LEN_MAX bounds the bytes of one character in any locale, so one call cannot
            // overrun buf.
            char buf[MB_LEN_MAX];
            const size_t n = std::wcrtomb(buf, wc, &state);
            if (n == static_cast<size_t>(-1)) {
                ok = false;
                // Leaves the loop rather than the function, so that the locale is restored on the
                // failure path too.
                break;
            }
            out.append(buf, n);
        }
        uselocale(previous);
        return ok ? std::optional<std::string>(out) : std::nullopt;
    }

private:
    locale_t locale_;
};

bool is_surrogate(uint32_t cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}

TEST(TextConversion, AgreesWithThePlatformConverterOnEveryCodePoint)
{
    PlatformUtf8 platform;
    if (!platform.available())
        GTEST_SKIP() << "no C.UTF-8 locale here";

    std::wstring all;
    // Starts at 1 because a zero would end the text. Without the 2048 surrogates this gives
    // 1,112,063 characters.
    for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (!is_surrogate(cp))
            all.push_back(static_cast<wchar_t>(cp));
    }
    const std::optional<std::string> expected = platform.encode(all);
    // If the platform cannot encode the whole range, there is nothing to compare with, so the test
    // stops here.
    ASSERT_TRUE(expected.has_value());

    ZebBuffer<char> utf8(ZEB_UNICODE_To_UTF8(all.c_str()));
    ASSERT_NE(utf8, nullptr);
    // Both must come to 127 + 1920 * 2 + 61440 * 3 + 1048576 * 4 = 4,382,591 bytes. A stray zero
    // in the output would make strlen fall short.
    ASSERT_EQ(std::strlen(utf8.get()), expected->size());
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(std::string(utf8.get()) == *expected);

    ZebBuffer<wchar_t> wide(ZEB_UTF8_To_UNICODE(utf8.get()));
    ASSERT_NE(wide, nullptr);
    EXPECT_TRUE(std::wstring(wide.get()) == all);
}

TEST(TextConversion, AgreesWithThePlatformConverterOnShortByteSequences)
{
    PlatformUtf8 platform;
    if (!platform.available())
        GTEST_SKIP() << "no C.UTF-8 locale here";

    // Every sequence of one or two bytes, and every three-byte sequence led by
    // a multi-byte lead, between two ASCII letters. Sequences that encode a
    // surrogate are invalid here, whatever the platform says about them.
    auto check = [&](const std::string& seq) {
        // The z behind the sequence is no continuation byte, so a lead with too few bytes after it
        // is invalid: C3 alone becomes "a", C3, "z" and must be refused.
        const std::string text = "a" + seq + "z";
        const std::optional<std::wstring> expected = platform.decode(text);
        ZebBuffer<wchar_t> ours(ZEB_UTF8_To_UNICODE(text.c_str()));
        bool surrogate = false;
        if (expected) {
            for (wchar_t wc : *expected)
                surrogate = surrogate || is_surrogate(static_cast<uint32_t>(wc));
        }
        // Both reasons for refusal lead to the same expectation, a null result. A surrogate counts
        // even if the platform decoded it.
        if (!expected || surrogate) {
            EXPECT_EQ(ours, nullptr) << hex(to_bytes(seq));
        } else {
            // A failed ASSERT leaves only this lambda, not the test; the loops below go on until
            // they check HasFailure.
            ASSERT_NE(ours, nullptr) << hex(to_bytes(seq));
            EXPECT_TRUE(std::wstring(ours.get()) == *expected) << hex(to_bytes(seq));
        }
    };
    // Bytes start at 1 because a zero would end the text passed as a C string.
    for (int a = 1; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 1; b < 256; ++b) {
            check(std::string{static_cast<char>(a), static_cast<char>(b)});
            if (a >= 0xE0 && a <= 0xF4) {
                // Covers the continuation bytes 80 to BF and 16 values on either side. That is 96
                // third bytes for each of 21 leads and 255 second bytes, 514,080 sequences in all.
                for (int c = 0x70; c < 0xD0; ++c)
                    check(std::string{static_cast<char>(a), static_cast<char>(b),
                                      static_cast<char>(c)});
            }
        }
        // Checked once per first byte, so one fault does not repeat its message through all the
        // remaining sequences.
        if (HasFailure())
            return;
    }
}

TEST(TextConversion, LeavesTheProcessLocaleAlone)
{
    // A null argument asks for the current locale without changing it. The name is copied because
    // later setlocale calls may overwrite the returned text.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ZebBuffer<wchar_t> wide(ZEB_UTF8_To_UNICODE("\xC3\xA9t\xC3\xA9"));
    ZebBuffer<char> utf8(ZEB_UNICODE_To_UTF8(L"\u00E9t\u00E9"));
    // Both conversions must have succeeded, or the unchanged locale would say nothing about a
    // completed conversion.
    EXPECT_NE(wide, nullptr);
    EXPECT_NE(utf8, nullptr);
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

} // namespace
