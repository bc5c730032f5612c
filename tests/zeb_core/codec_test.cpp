// Base64, AES-256-CBC and MD5, each checked both ways against the openssl
// command line.

#include "support.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

using namespace zebtest;

namespace {

using Codec = int (*)(const unsigned char*, int, const unsigned char*&, int&);
using Cipher = int (*)(const char*, int, char*, int&, const char*&);

// Calls a Base64 function and copies its result into an Output, so the tests need not handle the
// returned buffer. `inl` is separate from the size of `in` to let a test pass only part of the
// input. On an error code the output pointer is not touched.
Output run_codec(Codec codec, const Bytes& in, int inl)
{
    Output result;
    const unsigned char* out = nullptr;
    int outl = -1;
    const Bytes before = in;
    // An empty vector may give a null data(), which would be reported as a null pointer instead of
    // a bad length.
    result.code = codec(in.empty() ? reinterpret_cast<const unsigned char*>("") : in.data(), inl,
                        out, outl);
    EXPECT_EQ(in, before) << "the input was changed";
    if (result.code == ZEB_ERR_ok) {
        // Takes ownership before the copy, so the library's buffer is released when this block
        // ends.
        ZebBuffer<const unsigned char> owner(out);
        result.outl = outl;
        result.bytes.assign(out, out + outl);
        // For Base64 the terminator lies just after the outl bytes and is not counted; reading
        // out[outl] relies on the library having allocated it.
        result.terminated = out[outl] == 0;
    }
    return result;
}

// The AES counterpart of run_codec. `in` is taken by value because the cipher functions want a
// non-const input pointer; the comparison afterwards shows they leave it alone. No key length is
// passed, so `key` must hold the full 32 bytes.
Output run_cipher(Cipher cipher, const Bytes& key, Bytes in, int inl)
{
    Output result;
    const char* out = nullptr;
    int outl = -1;
    const Bytes before = in;
    result.code = cipher(reinterpret_cast<const char*>(key.data()), inl,
                         reinterpret_cast<char*>(in.data()), outl, out);
    EXPECT_EQ(in, before) << "the input was changed";
    if (result.code == ZEB_ERR_ok) {
        ZebBuffer<const char> owner(out);
        result.outl = outl;
        result.bytes.assign(out, out + outl);
        // Unlike Base64, outl here includes the terminator, so it is the last counted byte and
        // also ends up in result.bytes. Callers cut it off before comparing ciphertext.
        result.terminated = out[outl - 1] == 0;
    }
    return result;
}

Output encode64(const Bytes& in) { return run_codec(ZEB_EncBase64, in, static_cast<int>(in.size())); }
Output decode64(const Bytes& in) { return run_codec(ZEB_DecBase64, in, static_cast<int>(in.size())); }

/* ---- Base64 ------------------------------------------------------------- */

// Sizes around the 3-byte groups, the 57-byte lines of other encoders, and
// the 1024-character blocks in which the decoder reads.
const size_t kBase64Sizes[] = {1, 2, 3, 4, 5, 56, 57, 58, 767, 768, 769, 1000, 4096, 65537, 300000};

class Base64Peer : public ::testing::TestWithParam<size_t> {
protected:
    TempDir dir;
};

TEST_P(Base64Peer, EncodingMatchesOpensslAndDecodesBack)
{
    const size_t n = GetParam();
    const Bytes plain = random_bytes(n, static_cast<uint32_t>(n));
    write_file(dir.file("plain"), plain);

    const Output ours = encode64(plain);
    ASSERT_EQ(ours.code, ZEB_ERR_ok);
    // Each started group of 3 bytes gives 4 characters: n = 4 gives 4 * (6 / 3) = 8, and n = 58
    // gives 4 * 20 = 80.
    EXPECT_EQ(ours.outl, static_cast<int>(4 * ((n + 2) / 3)));
    EXPECT_TRUE(ours.terminated);
    EXPECT_EQ(std::count(ours.bytes.begin(), ours.bytes.end(), '\n'), 0);

    // The same text as openssl's one-line encoding...
    openssl_ok(dir, {"base64", "-A", "-in", dir.file("plain")}, dir.file("theirs.b64"));
    Bytes theirs = read_file(dir.file("theirs.b64"));
    // Our encoder writes no line end, so one that the command line tool may add must not count as
    // a difference.
    while (!theirs.empty() && (theirs.back() == '\n' || theirs.back() == '\r'))
        theirs.pop_back();
    EXPECT_TRUE(ours.bytes == theirs) << "sizes " << ours.bytes.size() << " / " << theirs.size();

    // ...which openssl decodes to the input,
    write_file(dir.file("ours.b64"), ours.bytes);
    openssl_ok(dir, {"base64", "-d", "-A", "-in", dir.file("ours.b64")}, dir.file("back"));
    EXPECT_TRUE(read_file(dir.file("back")) == plain);

    // and which we decode to the input as well.
    const Output decoded = decode64(theirs);
    ASSERT_EQ(decoded.code, ZEB_ERR_ok);
    EXPECT_EQ(decoded.outl, static_cast<int>(n));
    EXPECT_TRUE(decoded.bytes == plain);
    EXPECT_TRUE(decoded.terminated);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Base64Peer, ::testing::ValuesIn(kBase64Sizes));

TEST(Base64, KnownTexts)
{
    // The bytes FB FF BF split into the 6-bit values 62, 63, 62, 63 and so reach both '+' and '/'.
    // The single zero byte shows that lengths, not terminators, bound the data.
    const std::pair<std::string, std::string> cases[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"}, {std::string(1, '\0'), "AA=="},
    };
    for (const auto& [plain, text] : cases) {
        SCOPED_TRACE(text);
        const Output enc = encode64(to_bytes(plain));
        ASSERT_EQ(enc.code, ZEB_ERR_ok);
        EXPECT_EQ(std::string(enc.bytes.begin(), enc.bytes.end()), text);
        const Output dec = decode64(to_bytes(text));
        ASSERT_EQ(dec.code, ZEB_ERR_ok);
        EXPECT_EQ(std::string(dec.bytes.begin(), dec.bytes.end()), plain);
    }
}

// An empty result is an error, not a success of length 0. Groups of fewer than four characters
// count as nothing, and "Zm9v Zm9v" fails as a whole although its first group is valid.
TEST(Base64, TextThatDecodesToNothingIsAReadFailure)
{
    for (const char* text : {"!!!!", "A", "AB", "Zm9", "Zm9v Zm9v", "\n", "*Zm9v", "@@@@@@@@", "====", "=", "    "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decode64(to_bytes(text)).code, ZEB_ERR_BIO_read);
    }
}

// libcrypto's Base64 filter reading one-line text from memory in one read:
// the decoded bytes, or nothing when the read gives no bytes.
std::optional<Bytes> filter_decode(const Bytes& text)
{
    BIO* chain = BIO_new(BIO_f_base64());
    BIO_set_flags(chain, BIO_FLAGS_BASE64_NO_NL);
    // The memory BIO reads straight from the bytes of `text` without copying them, so `text` has
    // to outlive the chain. BIO_free_all below frees the filter and this source together.
    BIO_push(chain, BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    Bytes out(text.size() + 1);
    const int count = BIO_read(chain, out.data(), static_cast<int>(text.size()));
    BIO_free_all(chain);
    // Both 0 and a negative count mean that no bytes came out.
    if (count <= 0)
        return std::nullopt;
    out.resize(static_cast<size_t>(count));
    return out;
}

// Uses libcrypto's filter as the reference: where it yields nothing our decoder must report a read
// failure, and otherwise the bytes must be identical. The message shows at most 80 characters of
// the text.
void expect_same_as_filter(const Bytes& text)
{
    const std::optional<Bytes> expected = filter_decode(text);
    const Output ours = decode64(text);
    const std::string shown(text.begin(), text.begin() + std::min<size_t>(text.size(), 80));
    if (!expected) {
        EXPECT_EQ(ours.code, ZEB_ERR_BIO_read) << shown;
    } else {
        ASSERT_EQ(ours.code, ZEB_ERR_ok) << shown;
        EXPECT_TRUE(ours.bytes == *expected) << shown;
        EXPECT_TRUE(ours.terminated);
    }
}

TEST(Base64, DecodesAsLibcryptosFilterOnShortTexts)
{
    // Short texts of Base64 characters, spaces, line ends and strangers in
    // every arrangement a small random walk finds, some with padding at the end.
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
        "    \n\r\t!-_.*";
    static const char* const kEnds[] = {"", "", "=", "==", "=\n", "==\r\n", "= "};
    // A fixed seed gives the same 20000 texts on each run, so a failure can be repeated.
    std::mt19937 gen(2024);
    for (int i = 0; i < 20000; ++i) {
        const size_t n = 1 + gen() % 24;
        Bytes text(n);
        // sizeof counts the literal's closing zero, so one is subtracted to keep it from being
        // drawn. The repeated space in the alphabet makes spaces likelier than other characters.
        for (unsigned char& c : text)
            c = static_cast<unsigned char>(kAlphabet[gen() % (sizeof kAlphabet - 1)]);
        const char* end = kEnds[gen() % std::size(kEnds)];
        text.insert(text.end(), end, end + std::strlen(end));
        // The filter keeps the bytes of padding that white space follows
        // within the last group; those texts have a test of their own.
        const size_t whole = text.size() & ~size_t{3};
        const bool padding = std::find(text.begin(), text.begin() + whole, '=') != text.begin() + whole;
        // Finding padding means `whole` is at least 4, so the index is valid. "AB=\n" is skipped
        // because its group ends in a line end, while "ABC=\n" has whole = 4, ends that group in
        // '=' and is compared.
        if (padding && text[whole - 1] != '=')
            continue;
        expect_same_as_filter(text);
        // The ASSERT inside the helper returns only from the helper, so the loop has to stop
        // itself after the first difference.
        if (HasFailure())
            return;
    }
}

// Complements the random comparison: for these texts the decoder is stricter than the filter, so
// they are checked against fixed results. Padding may close only the last group, with at most two
// '=' after two or more characters; white space around the whole text is accepted.
TEST(Base64, PaddingOnlyAtTheEnd)
{
    // The filter makes bytes up for these; they are not Base64.
    for (const char* text : {"====", "A===", "AB=C", "A=B=", "QQ==QQ==", "=ABC", "Zm9v====",
                             "Zm9vYg==Zm9v", "Zm9vY===", "Zm8=\nZm8="}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decode64(to_bytes(text)).code, ZEB_ERR_BIO_read);
    }
    // The first element is spelled as a std::pair because the plain braces after it take their
    // type from it.
    for (const auto& [text, plain] : {std::pair{"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"},
                                      {"Zm9vYg==\r\n", "foob"}, {"Zm9vYmE=\n", "fooba"},
                                      {"Zm9vYg==    ", "foob"}, {"\t Zm9vYg==\r\n", "foob"}}) {
        SCOPED_TRACE(text);
        const Output dec = decode64(to_bytes(text));
        ASSERT_EQ(dec.code, ZEB_ERR_ok);
        EXPECT_EQ(std::string(dec.bytes.begin(), dec.bytes.end()), plain);
    }
}

TEST(Base64, DecodesAsLibcryptosFilterOnLongTexts)
{
    // 768 bytes encode to 768 / 3 * 4 = 1024 characters, exactly one block of the decoder, so the
    // neighbouring sizes end just before and just after that boundary.
    for (size_t n : {766, 767, 768, 769, 770, 1536, 3000, 100000}) {
        SCOPED_TRACE(n);
        const Output enc = encode64(random_bytes(n, static_cast<uint32_t>(n)));
        ASSERT_EQ(enc.code, ZEB_ERR_ok);
        const Bytes& text = enc.bytes;
        expect_same_as_filter(text);
        Bytes with_line_end = text;
        with_line_end.push_back('\n');
        expect_same_as_filter(with_line_end);
        // A partial last group is left out.
        expect_same_as_filter(Bytes(text.begin(), text.end() - 1));
    }
}

TEST(Base64, DamageAnywhereInALongTextIsAReadFailure)
{
    // The whole text is decoded or nothing: never the bytes before the damage.
    const Output enc = encode64(random_bytes(3000, 8));
    ASSERT_EQ(enc.code, ZEB_ERR_ok);
    // 3000 bytes give 4000 characters without padding. Positions 1023 and 1024 sit on either side
    // of a block boundary, and the last position is a data character, so damage there comes after
    // everything else has been read.
    for (size_t pos : {size_t{0}, size_t{1023}, size_t{1024}, size_t{2500}, enc.bytes.size() - 1}) {
        SCOPED_TRACE(pos);
        Bytes text = enc.bytes;
        text[pos] = '!';
        EXPECT_EQ(decode64(text).code, ZEB_ERR_BIO_read);
    }
}

TEST(Base64, DecodingAPartOfTheInputReadsOnlyThatPart)
{
    // inl bounds the read: the characters after it are never looked at.
    const Bytes text = to_bytes("Zm9vYmFy!!!!");
    // Only 8 of the 12 characters are passed on; the '!' that follow would make the decoding fail
    // if they were read.
    const Output dec = run_codec(ZEB_DecBase64, text, 8);
    ASSERT_EQ(dec.code, ZEB_ERR_ok);
    EXPECT_EQ(std::string(dec.bytes.begin(), dec.bytes.end()), "foobar");
}

// Both directions share one order of checks: null input first, then a length that is zero or
// negative. A refused call leaves the output pointer null, so there is nothing to free.
TEST(Base64, BadArguments)
{
    for (Codec codec : {ZEB_EncBase64, ZEB_DecBase64}) {
        const unsigned char* out = nullptr;
        int outl = -1;
        const unsigned char text[] = "Zm9v";
        EXPECT_EQ(codec(nullptr, 4, out, outl), ZEB_ERR_Null_Ptr);
        EXPECT_EQ(codec(nullptr, 0, out, outl), ZEB_ERR_Null_Ptr); // null comes first
        EXPECT_EQ(codec(text, 0, out, outl), ZEB_ERR_Invalid_Length);
        EXPECT_EQ(codec(text, -4, out, outl), ZEB_ERR_Invalid_Length);
        EXPECT_EQ(codec(text, INT32_MIN, out, outl), ZEB_ERR_Invalid_Length);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(Base64, EncodingWhoseLengthExceeds32BitsIsRefused)
{
    // 4 * ceil(inl / 3) does not fit; refused before the input is read.
    const unsigned char byte = 0;
    const unsigned char* out = nullptr;
    int outl = -1;
    // 1610612736 / 3 * 4 is 2147483648, one more than an int can hold. The input is really a
    // single byte, so the length must be refused before any reading.
    EXPECT_EQ(ZEB_EncBase64(&byte, 1610612736, out, outl), ZEB_ERR_Invalid_Length);
    EXPECT_EQ(ZEB_DecBase64(&byte, INT32_MAX, out, outl), ZEB_ERR_Invalid_Length);
    EXPECT_EQ(out, nullptr);
}

/* ---- AES-256-CBC -------------------------------------------------------- */

const std::string kZeroIv(32, '0');

// Fills up with zeros to a multiple of 16. A length of 17 becomes 32, but 16 stays 16: a full last
// block gets no extra one, unlike the usual PKCS padding.
Bytes zero_completed(Bytes plain)
{
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    return plain;
}

class AesPeer : public ::testing::TestWithParam<size_t> {
protected:
    TempDir dir;
    const Bytes key = random_bytes(32, 0xAE5);

    // Builds the openssl arguments for one direction. -nopad is needed because the input is
    // already completed with zeros; openssl's own padding would add a block and the ciphertexts
    // would differ. Key and IV are given in hex, so 32 digits make the 16-byte IV.
    std::vector<std::string> enc_args(bool decrypt) const
    {
        std::vector<std::string> args{"enc", "-aes-256-cbc", "-nopad", "-K", hex(key), "-iv", kZeroIv};
        if (decrypt)
            args.push_back("-d");
        return args;
    }
};

TEST_P(AesPeer, EncryptionMatchesOpensslAndDecryptsBack)
{
    const size_t n = GetParam();
    const Bytes plain = random_bytes(n, static_cast<uint32_t>(n) + 7);
    const Bytes padded = zero_completed(plain);

    const Output ours = run_cipher(ZEB_EncAES, key, plain, static_cast<int>(n));
    ASSERT_EQ(ours.code, ZEB_ERR_ok);
    ASSERT_EQ(ours.outl, static_cast<int>(padded.size()) + 1);
    EXPECT_TRUE(ours.terminated);
    // Drops the counted terminator, which is not part of the ciphertext and would leave openssl
    // with a partial block.
    const Bytes ciphertext(ours.bytes.begin(), ours.bytes.end() - 1);

    // openssl on the zero-completed input gives the same ciphertext...
    write_file(dir.file("padded"), padded);
    auto args = enc_args(false);
    args.insert(args.end(), {"-in", dir.file("padded").string()});
    openssl_ok(dir, args, dir.file("theirs.bin"));
    const Bytes theirs = read_file(dir.file("theirs.bin"));
    EXPECT_TRUE(ciphertext == theirs);

    // ...and deciphers ours to the zero-completed input,
    write_file(dir.file("ours.bin"), ciphertext);
    args = enc_args(true);
    args.insert(args.end(), {"-in", dir.file("ours.bin").string()});
    openssl_ok(dir, args, dir.file("back"));
    EXPECT_TRUE(read_file(dir.file("back")) == padded);

    // which we get back from theirs too, zeros and all, then one more zero.
    const Output back = run_cipher(ZEB_DecAES, key, theirs, static_cast<int>(theirs.size()));
    ASSERT_EQ(back.code, ZEB_ERR_ok);
    ASSERT_EQ(back.outl, static_cast<int>(theirs.size()) + 1);
    EXPECT_TRUE(Bytes(back.bytes.begin(), back.bytes.end() - 1) == padded);
    EXPECT_TRUE(back.terminated);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AesPeer,
                         ::testing::Values(1, 5, 15, 16, 17, 31, 32, 33, 1000, 4096, 1 << 20));

TEST(Aes, OutputLengths)
{
    const Bytes key = random_bytes(32, 1);
    // The length is rounded up to whole blocks and one terminator is added: 16 gives 16 + 1 = 17,
    // while 17 gives 32 + 1 = 33.
    const std::pair<int, int> cases[] = {{1, 17}, {15, 17}, {16, 17}, {17, 33}, {32, 33}, {33, 49}};
    for (const auto& [inl, outl] : cases) {
        SCOPED_TRACE(inl);
        EXPECT_EQ(run_cipher(ZEB_EncAES, key, Bytes(static_cast<size_t>(inl), 'x'), inl).outl, outl);
    }
}

// Decryption cannot tell completing zeros from zeros in the data, so it returns them all. A caller
// that needs the exact length has to keep it elsewhere.
TEST(Aes, ShortTextComesBackWithItsCompletingZeros)
{
    const Bytes key = random_bytes(32, 2);
    const Output enc = run_cipher(ZEB_EncAES, key, to_bytes("hello"), 5);
    ASSERT_EQ(enc.code, ZEB_ERR_ok);
    ASSERT_EQ(enc.outl, 17);
    // Passes 16 of the 17 bytes; with the terminator the length would not be a multiple of 16 and
    // would be refused.
    const Output dec = run_cipher(ZEB_DecAES, key, Bytes(enc.bytes.begin(), enc.bytes.begin() + 16), 16);
    ASSERT_EQ(dec.code, ZEB_ERR_ok);
    EXPECT_EQ(dec.outl, 17);
    Bytes expected = to_bytes("hello");
    expected.resize(17, 0);
    EXPECT_EQ(dec.bytes, expected);
}

TEST(Aes, UsesAll32KeyBytes)
{
    const Bytes plain(32, 'p');
    const Bytes key = random_bytes(32, 3);
    Bytes last_changed = key;
    // Flipping one bit of the very last byte changes the ciphertext only if the whole key is used.
    last_changed[31] ^= 1;
    EXPECT_NE(run_cipher(ZEB_EncAES, key, plain, 32).bytes,
              run_cipher(ZEB_EncAES, last_changed, plain, 32).bytes);
    // No state carries over between calls: the same call gives the same output.
    EXPECT_EQ(run_cipher(ZEB_EncAES, key, plain, 32).bytes,
              run_cipher(ZEB_EncAES, key, plain, 32).bytes);
}

TEST(Aes, BadArguments)
{
    const Bytes key(32, 'k');
    char in[32] = {};
    for (Cipher cipher : {ZEB_EncAES, ZEB_DecAES}) {
        const char* out = nullptr;
        int outl = -1;
        const auto* k = reinterpret_cast<const char*>(key.data());
        EXPECT_EQ(cipher(nullptr, 16, in, outl, out), ZEB_ERR_Null_Ptr);
        EXPECT_EQ(cipher(k, 16, nullptr, outl, out), ZEB_ERR_Null_Ptr);
        EXPECT_EQ(cipher(nullptr, 0, in, outl, out), ZEB_ERR_Null_Ptr); // null comes first
        EXPECT_EQ(cipher(k, 0, in, outl, out), ZEB_ERR_Invalid_Length);
        EXPECT_EQ(cipher(k, -16, in, outl, out), ZEB_ERR_Invalid_Length);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(Aes, DecryptionRefusesPartialBlocks)
{
    const Bytes key(32, 'k');
    // 17 is the length encryption reports for one block, so handing that outl on unchanged is
    // refused as well.
    for (int inl : {1, 15, 17, 31, 33}) {
        SCOPED_TRACE(inl);
        EXPECT_EQ(run_cipher(ZEB_DecAES, key, Bytes(static_cast<size_t>(inl), 'c'), inl).code,
                  ZEB_ERR_Invalid_Length);
    }
}

TEST(Aes, OutputsWhoseLengthExceeds32BitsAreRefused)
{
    const Bytes key(32, 'k');
    char in = 0;
    const char* out = nullptr;
    int outl = -1;
    // The rounded-up length plus its terminator does not fit.
    const auto* k = reinterpret_cast<const char*>(key.data());
    // INT32_MAX rounds up to 2147483648. INT32_MAX - 14 is 2147483633, the smallest length that
    // does so, because 2147483632 is itself a multiple of 16. `in` is one byte, so the refusal has
    // to come before any read.
    EXPECT_EQ(ZEB_EncAES(k, INT32_MAX, &in, outl, out), ZEB_ERR_Invalid_Length);
    EXPECT_EQ(ZEB_EncAES(k, INT32_MAX - 14, &in, outl, out), ZEB_ERR_Invalid_Length);
    EXPECT_EQ(out, nullptr);
}

/* ---- MD5 ---------------------------------------------------------------- */

std::string md5_of(const Bytes& data, int len)
{
    char text[40];
    // The filler shows where writing stops: 32 digits and a zero use 33 bytes, so the byte at
    // index 33 must still be '#'.
    std::memset(text, '#', sizeof text);
    // Null data makes ZEB_MD5 write nothing, so an empty input is passed as "" to get its digest.
    ZEB_MD5(data.empty() ? "" : reinterpret_cast<const char*>(data.data()), len, text);
    EXPECT_EQ(text[32], '\0');
    EXPECT_EQ(text[33], '#') << "wrote past the 33 bytes";
    return std::string(text, 32);
}

TEST(Md5, KnownDigests)
{
    // The test suite of RFC 1321.
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [data, digest] : cases) {
        SCOPED_TRACE(data);
        EXPECT_EQ(md5_of(to_bytes(data), static_cast<int>(data.size())), digest);
    }
}

TEST(Md5, MatchesOpenssl)
{
    TempDir dir;
    // MD5 appends one marker byte and an 8-byte length to fill 64-byte blocks. 55 + 1 + 8 = 64
    // still fits in one block, 56 is the first size that needs a second, and 64 is a full block of
    // data.
    for (size_t n : {size_t{1}, size_t{55}, size_t{56}, size_t{64}, size_t{1} << 20}) {
        SCOPED_TRACE(n);
        const Bytes data = random_bytes(n, static_cast<uint32_t>(n) * 3);
        write_file(dir.file("data"), data);
        openssl_ok(dir, {"md5", "-r", dir.file("data")}, dir.file("digest"));
        // With -r openssl prints the digest first and the file name after it, so the first 32
        // characters are the digest.
        const std::string theirs = read_text(dir.file("digest")).substr(0, 32);
        EXPECT_EQ(md5_of(data, static_cast<int>(n)), theirs);
    }
}

TEST(Md5, ReadsOnlyLenBytes)
{
    EXPECT_EQ(md5_of(to_bytes("abcdef"), 3), "900150983cd24fb0d6963f7d28e17f72");
}

// ZEB_MD5 returns no error code, so an untouched output buffer is the only sign of a refused call.
// A null input is refused even with length 0, and a null output must simply do nothing.
TEST(Md5, BadArgumentsWriteNothing)
{
    char text[33];
    std::memset(text, '#', sizeof text);
    const std::string untouched(text, sizeof text);
    ZEB_MD5(nullptr, 0, text);
    ZEB_MD5(nullptr, 5, text);
    ZEB_MD5("abc", -1, text);
    ZEB_MD5("abc", INT32_MIN, text);
    EXPECT_EQ(std::string(text, sizeof text), untouched);
    ZEB_MD5("abc", 3, nullptr);
}

} // namespace
