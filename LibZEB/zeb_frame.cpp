// libzeb: frame - version, error table, allocation pair, bounded strings and
// the conversion between UTF-8 and wide text.

#include "zeb_internal.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

extern "C" {

const err_desc _zeb_err[ZEB_ERR_COUNT] = {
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

} // extern "C"

// The compiler gives the type information of a thrown enumeration default
// visibility whatever the visibility setting. Only the library throws and
// catches zeb_error, so keep it (and its name) out of the exported symbols;
// the linker applies the strictest visibility that any unit gives a symbol.
__asm__(".hidden _ZTI9zeb_error\n\t.hidden _ZTS9zeb_error");
#if defined(__SANITIZE_ADDRESS__)
// The same for the marker that AddressSanitizer adds to the exported table.
__asm__(".hidden __odr_asan._zeb_err");
#endif

static_assert(sizeof(err_desc) == sizeof(int32_t) + sizeof(const char*),
              "err_desc is packed: the text address follows the code directly");
static_assert(sizeof(zeb_error) == 4, "zeb_error is a 32-bit code");

namespace {

constexpr const char kVersion[] = "1.0.19.1217";

/* ---- UTF-8 codec -------------------------------------------------------- */
//
// Strict UTF-8 as RFC 3629 defines it: shortest forms only, no surrogate
// halves, nothing above U+10FFFF. The locale plays no part.

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

constexpr bool is_scalar_value(uint32_t cp)
{
    return cp <= kMaxCodePoint && (cp < 0xD800 || cp > 0xDFFF);
}

constexpr bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Decodes the sequence at text (not at its terminator). Sets length to its
// byte count; an empty result means an invalid or incomplete sequence.
std::optional<uint32_t> decode_one(const unsigned char* text, size_t& length)
{
    const unsigned char lead = text[0];
    if (lead < 0x80) {
        length = 1;
        return lead;
    }

    uint32_t cp = 0;
    unsigned char low = 0x80; // range of the second byte, which excludes
    unsigned char high = 0xBF; // overlong forms, surrogates and > U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return std::nullopt;
    }

    if (text[1] < low || text[1] > high)
        return std::nullopt; // also stops at the terminator
    for (size_t i = 1; i < length; ++i) {
        if (!is_continuation(text[i]))
            return std::nullopt;
        cp = (cp << 6) | (text[i] & 0x3F);
    }
    return cp;
}

// Number of UTF-8 bytes of a code point; 0 when it is no scalar value.
size_t encoded_length(uint32_t cp)
{
    if (!is_scalar_value(cp))
        return 0;
    if (cp < 0x80)
        return 1;
    if (cp < 0x800)
        return 2;
    if (cp < 0x10000)
        return 3;
    return 4;
}

unsigned char* encode_one(uint32_t cp, size_t length, unsigned char* out)
{
    static constexpr unsigned char kLeadMark[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    for (size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    out[0] = static_cast<unsigned char>(kLeadMark[length] | cp);
    return out + length;
}

// Count of wide characters of a UTF-8 text, or nothing when it is invalid.
std::optional<size_t> count_code_points(const unsigned char* text)
{
    size_t count = 0;
    while (*text) {
        size_t length = 0;
        if (!decode_one(text, length))
            return std::nullopt;
        text += length;
        ++count;
    }
    return count;
}

// Count of UTF-8 bytes of a wide text, or nothing when a value cannot be encoded.
std::optional<size_t> count_utf8_bytes(const wchar_t* text)
{
    size_t count = 0;
    for (; *text; ++text) {
        const size_t length = encoded_length(static_cast<uint32_t>(*text));
        if (length == 0)
            return std::nullopt;
        count += length;
    }
    return count;
}

// Byte size of count + 1 elements of size element, when ZEB_Alloc can take it.
std::optional<int> terminated_size(size_t count, size_t element)
{
    if (count >= static_cast<size_t>(INT_MAX) / element)
        return std::nullopt;
    return static_cast<int>((count + 1) * element);
}

} // namespace

extern "C" {

const char* ZEB_GetVersion(void)
{
    return kVersion;
}

const char* ZEB_GetErrorStr(int error)
{
    for (const err_desc& entry : _zeb_err) {
        if (entry.error == error)
            return entry.desc;
    }
    return nullptr;
}

void* ZEB_Alloc(int size)
{
    // A negative size widened with its sign asks for more than exists.
    if (size < 0)
        return nullptr;
    return std::calloc(static_cast<size_t>(size), 1);
}

void ZEB_Free(void* ptr)
{
    std::free(ptr);
}

void ZEB_STRCOPY(char* dst, int max, const char* src)
{
    if (max <= 0 || dst == nullptr || src == nullptr)
        return;
    dst[max - 1] = '\0';
    for (int i = 0; i < max - 1; ++i) {
        dst[i] = src[i];
        if (src[i] == '\0')
            break;
    }
}

void ZEB_STRCAT(char* str1, int max, const char* str2)
{
    if (max <= 0 || str1 == nullptr || str2 == nullptr)
        return;
    str1[max - 1] = '\0';
    const int len = static_cast<int>(std::strlen(str1));
    for (int i = 0; len + i < max - 1; ++i) {
        str1[len + i] = str2[i];
        if (str2[i] == '\0')
            break;
    }
}

wchar_t* ZEB_UTF8_To_UNICODE(const char* ustr)
{
    return zeb::null_boundary([&]() -> wchar_t* {
        zeb::require(ustr != nullptr, ZEB_ERR_Null_Ptr);
        const auto* text = reinterpret_cast<const unsigned char*>(ustr);
        const std::optional<size_t> count = count_code_points(text);
        if (!count || *count == 0)
            return nullptr;
        const std::optional<int> size = terminated_size(*count, sizeof(wchar_t));
        if (!size)
            return nullptr;

        auto wide = zeb::alloc_zeroed<wchar_t>(*size);
        wchar_t* out = wide.get();
        for (size_t i = 0; i < *count; ++i) {
            size_t length = 0;
            out[i] = static_cast<wchar_t>(*decode_one(text, length));
            text += length;
        }
        return wide.release();
    });
}

char* ZEB_UNICODE_To_UTF8(const wchar_t* wstr)
{
    return zeb::null_boundary([&]() -> char* {
        zeb::require(wstr != nullptr, ZEB_ERR_Null_Ptr);
        const std::optional<size_t> count = count_utf8_bytes(wstr);
        if (!count || *count == 0)
            return nullptr;
        const std::optional<int> size = terminated_size(*count, 1);
        if (!size)
            return nullptr;

        auto utf8 = zeb::alloc_zeroed<char>(*size);
        auto* out = reinterpret_cast<unsigned char*>(utf8.get());
        for (const wchar_t* wc = wstr; *wc; ++wc) {
            const auto cp = static_cast<uint32_t>(*wc);
            out = encode_one(cp, encoded_length(cp), out);
        }
        return utf8.release();
    });
}

} // extern "C"
