// libzeb: codec - Base64, RSA with PEM keys in memory, AES-256-CBC and MD5,
// all on OpenSSL's libcrypto.

#include "zeb_internal.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace {

using zeb::require;

/* ---- Owners of libcrypto objects ---------------------------------------- */

template <auto Release>
struct Releaser {
    template <typename T>
    void operator()(T* ptr) const noexcept { Release(ptr); }
};

using BioPtr = std::unique_ptr<BIO, Releaser<BIO_free_all>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Releaser<EVP_PKEY_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Releaser<EVP_CIPHER_CTX_free>>;

struct DerFree {
    void operator()(unsigned char* der) const noexcept { OPENSSL_free(der); }
};

/*
 * Keeps libcrypto's error queue of the calling thread as the call found it:
 * the failures of one call are reported through its code, not left behind.
 */
class ErrorQueueMark {
public:
    ErrorQueueMark() { ERR_set_mark(); }
    ~ErrorQueueMark() { ERR_pop_to_mark(); }
    ErrorQueueMark(const ErrorQueueMark&) = delete;
    ErrorQueueMark& operator=(const ErrorQueueMark&) = delete;
};

/* Sizes that must fit the interface's 32-bit lengths. */
int checked_length(int64_t size)
{
    require(size >= 0 && size <= INT_MAX, ZEB_ERR_Invalid_Length);
    return static_cast<int>(size);
}

/* ---- Base64 ------------------------------------------------------------- */

// Length of the one-line encoding of inl bytes.
int64_t base64_length(int inl)
{
    return 4 * ((static_cast<int64_t>(inl) + 2) / 3);
}

constexpr bool is_base64_digit(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

/*
 * Number of padding '=' signs of text: none at all, or one run of one or two
 * that only characters outside the alphabet follow (which the decoder passes
 * over as white space and line ends, or refuses). Nothing when '=' stands
 * anywhere else.
 */
std::optional<int> padding_length(const unsigned char* text, int length)
{
    const auto* end = text + length;
    const auto* run =
        static_cast<const unsigned char*>(std::memchr(text, '=', static_cast<size_t>(length)));
    if (run == nullptr)
        return 0;
    const auto* after = std::find_if(run, end, [](unsigned char c) { return c != '='; });
    const bool at_end =
        std::none_of(after, end, [](unsigned char c) { return c == '=' || is_base64_digit(c); });
    if (after - run > 2 || !at_end)
        return std::nullopt;
    return static_cast<int>(after - run);
}

/*
 * Decodes one-line Base64 text as libcrypto's Base64 filter reads it without
 * line breaks: whole four-character groups only (a partial last group is left
 * out), leading white space and trailing white space and line ends passed
 * over, and one or two '=' at the end taking back their bytes. Unlike the
 * filter, text that is not Base64 (damage anywhere, even after the first
 * kilobyte; '=' other than at the end) gives nothing rather than the bytes
 * before the damage or bytes made up. Returns the count written to out, 0 or
 * less for no bytes.
 */
int decode_base64_filtered(const unsigned char* text, int length, unsigned char* out)
{
    const int whole = length & ~3;
    const std::optional<int> padding = padding_length(text, whole);
    if (whole == 0 || !padding)
        return 0;
    const int count = EVP_DecodeBlock(out, text, whole);
    return count > 0 ? count - *padding : count;
}

/*
 * The six bits of each Base64 digit, placed for its position in a group of
 * four: kDigitBits[i][c] is the value of c shifted for position i, and
 * kNotDigit (above the 24 bits of a group) for every byte that is not a
 * digit, '=' included.
 */
constexpr std::uint32_t kNotDigit = 1u << 24;

constexpr std::array<std::array<std::uint32_t, 256>, 4> make_digit_bits()
{
    std::array<std::array<std::uint32_t, 256>, 4> bits{};
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (auto& position : bits)
        position.fill(kNotDigit);
    for (std::uint32_t value = 0; value < 64; ++value) {
        const auto c = static_cast<unsigned char>(kAlphabet[value]);
        for (int i = 0; i < 4; ++i)
            bits[static_cast<size_t>(i)][c] = value << (6 * (3 - i));
    }
    return bits;
}

constexpr auto kDigitBits = make_digit_bits();

// The 24 bits of the group at p, or a value with kNotDigit set when one of
// its four bytes is not a digit.
inline std::uint32_t group_bits(const unsigned char* p)
{
    return kDigitBits[0][p[0]] | kDigitBits[1][p[1]] | kDigitBits[2][p[2]] | kDigitBits[3][p[3]];
}

inline void put_group(std::uint32_t bits, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(bits >> 16);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits);
}

/*
 * Decodes text that is nothing but whole groups of digits, the last of which
 * may end in "=" or "==" (any further characters, fewer than four, are left
 * out, as by the filter). That is all text that encoders write; for it, the
 * result is that of decode_base64_filtered(), found in one pass. Returns
 * nothing for other text, which that function then decodes.
 */
std::optional<int> decode_base64_plain(const unsigned char* text, int length, unsigned char* out)
{
    const int groups = length / 4;
    if (groups == 0)
        return 0;
    const unsigned char* p = text;
    const unsigned char* const last = text + 4 * (groups - 1);
    for (; p < last; p += 4, out += 3) {
        const std::uint32_t bits = group_bits(p);
        if (bits & kNotDigit)
            return std::nullopt;
        put_group(bits, out);
    }
    // The last group: four digits, or two or three and then '=' to its end.
    int padding = 0;
    unsigned char group[4] = {p[0], p[1], p[2], p[3]};
    if (group[3] == '=') {
        padding = group[2] == '=' ? 2 : 1;
        group[3] = 'A';
        if (padding == 2)
            group[2] = 'A';
    }
    const std::uint32_t bits = group_bits(group);
    if (bits & kNotDigit)
        return std::nullopt;
    put_group(bits, out);
    return 3 * groups - padding;
}

// Decodes Base64 text as described above; 0 or less for no bytes.
int decode_base64(const unsigned char* text, int length, unsigned char* out)
{
    if (const std::optional<int> count = decode_base64_plain(text, length, out))
        return *count;
    return decode_base64_filtered(text, length, out);
}

/* ---- RSA ---------------------------------------------------------------- */

// Largest input of one PKCS #1 v1.5 encryption block with a k-byte modulus.
constexpr int kPkcs1Overhead = 11;

// Pass-phrase source for the PEM readers: there is none, so an encrypted key
// is refused instead of being asked for on the terminal.
int no_pass_phrase(char*, int, int, void*)
{
    return -1;
}

// Memory source over a zero-terminated key text; the text is not copied.
BioPtr key_source(const char* pem)
{
    BioPtr source(BIO_new_mem_buf(pem, -1));
    require(source != nullptr, ZEB_ERR_BIO_new_mem_buf);
    return source;
}

// Public RSA key of a "PUBLIC KEY" (SubjectPublicKeyInfo) PEM block; blocks
// of other kinds before it are passed over.
PkeyPtr read_public_key(const char* pem)
{
    BioPtr source = key_source(pem);
    unsigned char* der = nullptr;
    long length = 0;
    require(PEM_bytes_read_bio(&der, &length, nullptr, PEM_STRING_PUBLIC, source.get(),
                               no_pass_phrase, nullptr) > 0,
            ZEB_ERR_PEM_read_bio_RSA_PUBKEY);
    const std::unique_ptr<unsigned char, DerFree> owner(der);
    const unsigned char* cursor = der;
    PkeyPtr key(d2i_PUBKEY(nullptr, &cursor, length));
    require(key != nullptr && EVP_PKEY_is_a(key.get(), "RSA"), ZEB_ERR_PEM_read_bio_RSA_PUBKEY);
    return key;
}

// Private RSA key of an unencrypted PKCS #1 or PKCS #8 PEM block.
PkeyPtr read_private_key(const char* pem)
{
    BioPtr source = key_source(pem);
    PkeyPtr key(PEM_read_bio_PrivateKey(source.get(), nullptr, no_pass_phrase, nullptr));
    require(key != nullptr && EVP_PKEY_is_a(key.get(), "RSA"),
            ZEB_ERR_PEM_read_bio_RSAPrivateKey);
    return key;
}

// Operation context on key with PKCS #1 v1.5 padding, set up by init;
// failure gives code.
PkeyCtxPtr pkcs1_context(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*), zeb_error code)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    require(ctx != nullptr && init(ctx.get()) > 0 &&
                EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0,
            code);
#if OPENSSL_VERSION_NUMBER >= 0x30200000L
    // A block whose padding is wrong is an error to report, never a random
    // stand-in plaintext.
    if (code == ZEB_ERR_RSA_private_decrypt)
        require(EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0") > 0, code);
#endif
    return ctx;
}

// Output buffer size of both RSA directions: room for a k-byte block per
// started (k - 11)-byte chunk of inl bytes, and the terminating zero.
int rsa_buffer_size(int k, int inl)
{
    require(k > kPkcs1Overhead, ZEB_ERR_Invalid_Length);
    return checked_length(static_cast<int64_t>(k) * (inl / (k - kPkcs1Overhead) + 1) + 1);
}

/* One direction of RSA: how its key is read and how its chunks are run. */
struct RsaDirection {
    PkeyPtr (*read_key)(const char* pem);
    int (*init)(EVP_PKEY_CTX* ctx);
    int (*run)(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
               size_t inlen);
    int input_overhead; // chunk length = k - input_overhead
    zeb_error code;     // of a chunk that fails
};

constexpr RsaDirection kRsaEncrypt{read_public_key, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt,
                                   kPkcs1Overhead, ZEB_ERR_RSA_public_encrypt};
constexpr RsaDirection kRsaDecrypt{read_private_key, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, 0,
                                   ZEB_ERR_RSA_private_decrypt};

/*
 * Runs one direction over the inl bytes at in, a chunk at a time, writing the
 * results one after another into a new buffer that it hands to out.
 */
int rsa_transform(const RsaDirection& dir, const char* pem, int inl, const char* in, int& outl,
                  const char*& out)
{
    require(in != nullptr && pem != nullptr, ZEB_ERR_Null_Ptr);
    require(inl > 0, ZEB_ERR_Invalid_Length);
    ErrorQueueMark mark;

    PkeyPtr key = dir.read_key(pem);
    PkeyCtxPtr ctx = pkcs1_context(key.get(), dir.init, dir.code);
    const int k = EVP_PKEY_get_size(key.get());
    const int chunk = k - dir.input_overhead;
    const int size = rsa_buffer_size(k, inl);
    auto buffer = zeb::alloc_zeroed<unsigned char>(size);

    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    int length = 0;
    for (int offset = 0; offset < inl;) {
        const int n = std::min(inl - offset, chunk);
        size_t written = static_cast<size_t>(size - length);
        require(dir.run(ctx.get(), buffer.get() + length, &written, bytes + offset,
                        static_cast<size_t>(n)) > 0 &&
                    written > 0,
                dir.code);
        length += static_cast<int>(written);
        offset += n;
    }
    outl = length;
    out = reinterpret_cast<const char*>(buffer.release());
    return ZEB_ERR_ok;
}

/* ---- AES-256-CBC -------------------------------------------------------- */

constexpr int kAesBlock = 16;

// The initialisation vector of every encryption and decryption.
constexpr unsigned char kAesIv[kAesBlock] = {};

// AES-256-CBC context on the 32 key bytes at key, without padding; failure
// gives code.
CipherCtxPtr aes_context(const char* key, bool encrypt, zeb_error code)
{
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    require(ctx != nullptr &&
                EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                  reinterpret_cast<const unsigned char*>(key), kAesIv,
                                  encrypt ? 1 : 0) > 0 &&
                EVP_CIPHER_CTX_set_padding(ctx.get(), 0) > 0,
            code);
    return ctx;
}

// Runs whole blocks through the cipher; len is a multiple of the block size.
void aes_blocks(EVP_CIPHER_CTX* ctx, const unsigned char* in, int len, unsigned char* out,
                zeb_error code)
{
    if (len == 0)
        return;
    int written = 0;
    require(EVP_CipherUpdate(ctx, out, &written, in, len) > 0 && written == len, code);
}

// Length rounded up to whole AES blocks, with room for the terminating zero.
int aes_padded_length(int inl)
{
    const int64_t blocks = (static_cast<int64_t>(inl) + kAesBlock - 1) / kAesBlock;
    checked_length(blocks * kAesBlock + 1);
    return static_cast<int>(blocks * kAesBlock);
}

/* ---- MD5 ---------------------------------------------------------------- */

constexpr int kMd5Length = 16;

void write_hex(const unsigned char* bytes, int count, char* text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        *text++ = kDigits[bytes[i] >> 4];
        *text++ = kDigits[bytes[i] & 0x0F];
    }
    *text = '\0';
}

} // namespace

extern "C" {

int ZEB_EncBase64(const unsigned char* in, int inl, const unsigned char*& out, int& outl)
{
    return zeb::code_boundary([&] {
        require(in != nullptr, ZEB_ERR_Null_Ptr);
        require(inl > 0, ZEB_ERR_Invalid_Length);
        const int length = checked_length(base64_length(inl));
        const int size = checked_length(static_cast<int64_t>(length) + 1);

        auto text = zeb::alloc_raw<unsigned char>(size);
        // Writes the one-line encoding and a terminating zero.
        const int written = EVP_EncodeBlock(text.get(), in, inl);
        require(written == length, ZEB_ERR_BIO_new);
        outl = length;
        out = text.release();
        return ZEB_ERR_ok;
    });
}

int ZEB_DecBase64(const unsigned char* in, int inl, const unsigned char*& out, int& outl)
{
    return zeb::code_boundary([&] {
        require(in != nullptr, ZEB_ERR_Null_Ptr);
        require(inl > 0, ZEB_ERR_Invalid_Length);
        const int size = checked_length(static_cast<int64_t>(inl) + 1);
        auto bytes = zeb::alloc_raw<unsigned char>(size);
        const int count = decode_base64(in, inl, bytes.get());
        require(count > 0, ZEB_ERR_BIO_read);
        // Whatever follows the decoded bytes is zero, as in any buffer made
        // by ZEB_Alloc.
        std::memset(bytes.get() + count, 0, static_cast<size_t>(size - count));
        outl = count;
        out = bytes.release();
        return ZEB_ERR_ok;
    });
}

int ZEB_EncRSA(const char* publickey, int inl, char* in, int& outl, const char*& out)
{
    return zeb::code_boundary(
        [&] { return rsa_transform(kRsaEncrypt, publickey, inl, in, outl, out); });
}

int ZEB_DecRSA(const char* privatekey, int inl, char* in, int& outl, const char*& out)
{
    return zeb::code_boundary(
        [&] { return rsa_transform(kRsaDecrypt, privatekey, inl, in, outl, out); });
}

int ZEB_EncAES(const char* key, int inl, char* in, int& outl, const char*& out)
{
    return zeb::code_boundary([&] {
        require(key != nullptr && in != nullptr, ZEB_ERR_Null_Ptr);
        require(inl > 0, ZEB_ERR_Invalid_Length);
        const int padded = aes_padded_length(inl);
        ErrorQueueMark mark;

        CipherCtxPtr ctx = aes_context(key, true, ZEB_ERR_AES_set_encrypt_key);
        auto buffer = zeb::alloc_raw<unsigned char>(padded + 1);
        const auto* plain = reinterpret_cast<const unsigned char*>(in);
        const int whole = inl - inl % kAesBlock;
        aes_blocks(ctx.get(), plain, whole, buffer.get(), ZEB_ERR_AES_set_encrypt_key);
        if (whole < inl) {
            // The last partial block, completed with zero bytes.
            unsigned char last[kAesBlock] = {};
            std::memcpy(last, plain + whole, static_cast<size_t>(inl - whole));
            aes_blocks(ctx.get(), last, kAesBlock, buffer.get() + whole,
                       ZEB_ERR_AES_set_encrypt_key);
        }
        buffer.get()[padded] = 0;
        outl = padded + 1;
        out = reinterpret_cast<const char*>(buffer.release());
        return ZEB_ERR_ok;
    });
}

int ZEB_DecAES(const char* key, int inl, char* in, int& outl, const char*& out)
{
    return zeb::code_boundary([&] {
        require(key != nullptr && in != nullptr, ZEB_ERR_Null_Ptr);
        // The ciphertext is whole blocks; a partial one cannot be deciphered.
        require(inl > 0 && inl % kAesBlock == 0, ZEB_ERR_Invalid_Length);
        const int size = checked_length(static_cast<int64_t>(inl) + 1);
        ErrorQueueMark mark;

        CipherCtxPtr ctx = aes_context(key, false, ZEB_ERR_AES_set_decrypt_key);
        auto buffer = zeb::alloc_raw<unsigned char>(size);
        aes_blocks(ctx.get(), reinterpret_cast<const unsigned char*>(in), inl, buffer.get(),
                   ZEB_ERR_AES_set_decrypt_key);
        buffer.get()[inl] = 0;
        outl = size;
        out = reinterpret_cast<const char*>(buffer.release());
        return ZEB_ERR_ok;
    });
}

void ZEB_MD5(const char* data, int len, char* md5)
{
    if (data == nullptr || md5 == nullptr || len < 0)
        return;
    ErrorQueueMark mark;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, static_cast<size_t>(len), digest, &length, EVP_md5(), nullptr) > 0 &&
        length == kMd5Length)
        write_hex(digest, kMd5Length, md5);
}

} // extern "C"
