// RSA with PEM keys in memory, checked both ways against the openssl command
// line with keys that openssl makes at test time.

#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

using namespace zebtest;

namespace {

using RsaCipher = int (*)(const char*, int, char*, int&, const char*&);

Output run_rsa(RsaCipher cipher, const std::string& key, Bytes in, int inl)
{
    Output result;
    const char* out = nullptr;
    int outl = -1;
    const Bytes before = in;
    result.code = cipher(key.c_str(), inl, reinterpret_cast<char*>(in.data()), outl, out);
    EXPECT_EQ(in, before) << "the input was changed";
    if (result.code == ZEB_ERR_ok) {
        ZebBuffer<const char> owner(out);
        result.outl = outl;
        result.bytes.assign(out, out + outl);
        result.terminated = out[outl] == 0;
    }
    return result;
}

Output encrypt(const std::string& key, const Bytes& in)
{
    return run_rsa(ZEB_EncRSA, key, in, static_cast<int>(in.size()));
}

Output decrypt(const std::string& key, const Bytes& in)
{
    return run_rsa(ZEB_DecRSA, key, in, static_cast<int>(in.size()));
}

struct KeySet {
    std::string public_pem;  // SubjectPublicKeyInfo
    std::string pkcs8_pem;   // "PRIVATE KEY"
    std::string pkcs1_pem;   // "RSA PRIVATE KEY"
    std::filesystem::path public_file;
    std::filesystem::path private_file;
};

/*
 * Keys made once for the whole program: an RSA key pair of each size in its
 * PEM forms, and the other key texts that the readers must refuse.
 */
class Keys {
public:
    static Keys& get()
    {
        static Keys keys;
        return keys;
    }

    const KeySet& rsa(int bits) const { return sets_.at(bits); }
    const TempDir& dir() const { return dir_; }

    std::string encrypted_pkcs8;
    std::string encrypted_pkcs1;
    std::string pkcs1_public;
    std::string ec_private;
    std::string ec_public;

private:
    Keys()
    {
        for (int bits : {1024, 2048, 4096})
            sets_[bits] = make(bits);
        const auto p8 = sets_[2048].private_file.string();
        encrypted_pkcs8 = convert({"pkey", "-in", p8, "-aes256", "-passout", "pass:secret"});
        encrypted_pkcs1 = convert(
            {"rsa", "-in", p8, "-aes256", "-passout", "pass:secret", "-traditional"});
        pkcs1_public = convert({"rsa", "-in", p8, "-RSAPublicKey_out"});
        openssl_ok(dir_, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-out", dir_.file("ec.pem")});
        ec_private = read_text(dir_.file("ec.pem"));
        ec_public = convert({"pkey", "-in", dir_.file("ec.pem"), "-pubout"});
    }

    KeySet make(int bits)
    {
        KeySet set;
        const std::string name = std::to_string(bits);
        set.private_file = dir_.file("rsa" + name + ".pem");
        set.public_file = dir_.file("rsa" + name + ".pub.pem");
        openssl_ok(dir_, {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                          "rsa_keygen_bits:" + name, "-out", set.private_file});
        openssl_ok(dir_, {"pkey", "-in", set.private_file, "-pubout", "-out", set.public_file});
        set.pkcs8_pem = read_text(set.private_file);
        set.public_pem = read_text(set.public_file);
        set.pkcs1_pem = convert({"rsa", "-in", set.private_file, "-traditional"});
        return set;
    }

    std::string convert(const std::vector<std::string>& args)
    {
        const auto out = dir_.file("converted.pem");
        openssl_ok(dir_, args, out);
        return read_text(out);
    }

    TempDir dir_;
    std::map<int, KeySet> sets_;
};

TEST(RsaKeys, PemFormsAreWhatTheTestsNeed)
{
    const KeySet& set = Keys::get().rsa(2048);
    EXPECT_NE(set.public_pem.find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
    EXPECT_NE(set.pkcs8_pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    EXPECT_NE(set.pkcs1_pem.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
    EXPECT_NE(Keys::get().encrypted_pkcs8.find("ENCRYPTED PRIVATE KEY"), std::string::npos);
    EXPECT_NE(Keys::get().encrypted_pkcs1.find("ENCRYPTED"), std::string::npos);
    EXPECT_NE(Keys::get().pkcs1_public.find("-----BEGIN RSA PUBLIC KEY-----"), std::string::npos);
}

class RsaPeer : public ::testing::TestWithParam<int> {
protected:
    const KeySet& keys = Keys::get().rsa(GetParam());
    const TempDir& dir = Keys::get().dir();
    const int k = GetParam() / 8;
    const int p = k - 11;

    // openssl's decryption of one of our blocks.
    Bytes openssl_decrypt(const Bytes& block) const
    {
        write_file(dir.file("block"), block);
        openssl_ok(dir, {"pkeyutl", "-decrypt", "-inkey", keys.private_file, "-pkeyopt",
                         "rsa_padding_mode:pkcs1", "-in", dir.file("block"), "-out",
                         dir.file("plain")});
        return read_file(dir.file("plain"));
    }

    // openssl's encryption of one chunk.
    Bytes openssl_encrypt(const Bytes& chunk) const
    {
        write_file(dir.file("chunk"), chunk);
        openssl_ok(dir, {"pkeyutl", "-encrypt", "-pubin", "-inkey", keys.public_file, "-pkeyopt",
                         "rsa_padding_mode:pkcs1", "-in", dir.file("chunk"), "-out",
                         dir.file("block")});
        return read_file(dir.file("block"));
    }

    std::vector<int> sizes() const { return {1, p - 1, p, p + 1, 2 * p + 5}; }
};

TEST_P(RsaPeer, OurCiphertextDecryptsWithOpenssl)
{
    for (int n : sizes()) {
        SCOPED_TRACE(n);
        const Bytes plain = random_bytes(static_cast<size_t>(n), static_cast<uint32_t>(n));
        const Output enc = encrypt(keys.public_pem, plain);
        ASSERT_EQ(enc.code, ZEB_ERR_ok);
        const int blocks = (n + p - 1) / p;
        ASSERT_EQ(enc.outl, k * blocks);
        EXPECT_TRUE(enc.terminated);

        Bytes back;
        for (int b = 0; b < blocks; ++b) {
            const Bytes block(enc.bytes.begin() + b * k, enc.bytes.begin() + (b + 1) * k);
            const Bytes part = openssl_decrypt(block);
            // Every block but the last carries p bytes.
            EXPECT_EQ(static_cast<int>(part.size()), b + 1 < blocks ? p : n - b * p);
            back.insert(back.end(), part.begin(), part.end());
        }
        EXPECT_TRUE(back == plain);
    }
}

TEST_P(RsaPeer, OpensslCiphertextDecryptsWithEitherPrivateKeyForm)
{
    for (int n : sizes()) {
        SCOPED_TRACE(n);
        const Bytes plain = random_bytes(static_cast<size_t>(n), static_cast<uint32_t>(n) + 1);
        Bytes ciphertext;
        for (int offset = 0; offset < n; offset += p) {
            const Bytes chunk(plain.begin() + offset, plain.begin() + std::min(n, offset + p));
            const Bytes block = openssl_encrypt(chunk);
            ASSERT_EQ(static_cast<int>(block.size()), k);
            ciphertext.insert(ciphertext.end(), block.begin(), block.end());
        }
        for (const std::string* pem : {&keys.pkcs8_pem, &keys.pkcs1_pem}) {
            const Output dec = decrypt(*pem, ciphertext);
            ASSERT_EQ(dec.code, ZEB_ERR_ok);
            EXPECT_EQ(dec.outl, n);
            EXPECT_TRUE(dec.bytes == plain);
            EXPECT_TRUE(dec.terminated);
        }
    }
}

TEST_P(RsaPeer, LongInputRoundTripsInBlocks)
{
    const Bytes plain = random_bytes(20000, 99);
    const Output enc = encrypt(keys.public_pem, plain);
    ASSERT_EQ(enc.code, ZEB_ERR_ok);
    EXPECT_EQ(enc.outl, k * ((20000 + p - 1) / p));
    const Output dec = decrypt(keys.pkcs1_pem, enc.bytes);
    ASSERT_EQ(dec.code, ZEB_ERR_ok);
    EXPECT_TRUE(dec.bytes == plain);
}

TEST_P(RsaPeer, EncryptionIsRandomised)
{
    const Bytes plain = to_bytes("the same text twice");
    EXPECT_NE(encrypt(keys.public_pem, plain).bytes, encrypt(keys.public_pem, plain).bytes);
}

INSTANTIATE_TEST_SUITE_P(Bits, RsaPeer, ::testing::Values(1024, 2048, 4096));

TEST(Rsa, BlockBoundariesWith2048BitKey)
{
    const KeySet& keys = Keys::get().rsa(2048);
    const Output one = encrypt(keys.public_pem, Bytes(245, 'a'));
    ASSERT_EQ(one.code, ZEB_ERR_ok);
    EXPECT_EQ(one.outl, 256);

    const Bytes plain = random_bytes(246, 5);
    const Output two = encrypt(keys.public_pem, plain);
    ASSERT_EQ(two.code, ZEB_ERR_ok);
    EXPECT_EQ(two.outl, 512);
    EXPECT_TRUE(two.terminated);

    const Output back = decrypt(keys.pkcs8_pem, two.bytes);
    ASSERT_EQ(back.code, ZEB_ERR_ok);
    EXPECT_EQ(back.outl, 246);
    EXPECT_TRUE(back.bytes == plain);
}

TEST(Rsa, CiphertextThatDoesNotDecryptIsRefused)
{
    const KeySet& keys = Keys::get().rsa(2048);
    const KeySet& other = Keys::get().rsa(1024);
    const Output enc = encrypt(keys.public_pem, random_bytes(300, 6)); // two blocks
    ASSERT_EQ(enc.code, ZEB_ERR_ok);
    ASSERT_EQ(enc.outl, 512);

    Bytes second_damaged = enc.bytes;
    std::fill(second_damaged.begin() + 256, second_damaged.end(), 0xFF); // above the modulus
    Bytes cut_last = Bytes(enc.bytes.begin(), enc.bytes.begin() + 300); // 44-byte last block
    const std::pair<const char*, Output> cases[] = {
        {"DamagedSecondBlock", decrypt(keys.pkcs8_pem, second_damaged)},
        {"ShortLastBlock", decrypt(keys.pkcs8_pem, cut_last)},
        {"OneByte", decrypt(keys.pkcs8_pem, Bytes(1, 0x42))},
        {"WrongKey", decrypt(Keys::get().rsa(4096).pkcs8_pem, Bytes(enc.bytes.begin(), enc.bytes.begin() + 256))},
        {"LongerThanTheModulus", decrypt(other.pkcs1_pem, enc.bytes)},
    };
    for (const auto& [name, result] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(result.code, ZEB_ERR_RSA_private_decrypt);
    }
}

TEST(Rsa, KeyTextsThatAreNotTheRightKeyAreRefused)
{
    const Keys& all = Keys::get();
    const KeySet& keys = all.rsa(2048);
    const std::string& pub = keys.public_pem;
    const std::string body_damaged = [&] {
        std::string text = pub;
        text[text.find('\n') + 10] = '!';
        return text;
    }();
    const std::string header_only = pub.substr(0, pub.find('\n') + 1);
    const std::string truncated = pub.substr(0, pub.size() / 2);
    const std::string priv_truncated = keys.pkcs8_pem.substr(0, keys.pkcs8_pem.size() / 2);

    const std::pair<const char*, std::string> bad_public[] = {
        {"Empty", ""},
        {"Garbage", "not a key at all"},
        {"HeaderOnly", header_only},
        {"Truncated", truncated},
        {"DamagedBody", body_damaged},
        {"PrivateKeyPkcs8", keys.pkcs8_pem},
        {"PrivateKeyPkcs1", keys.pkcs1_pem},
        {"Pkcs1PublicKey", all.pkcs1_public},
        {"EcPublicKey", all.ec_public},
    };
    for (const auto& [name, pem] : bad_public) {
        SCOPED_TRACE(name);
        EXPECT_EQ(encrypt(pem, to_bytes("text")).code, ZEB_ERR_PEM_read_bio_RSA_PUBKEY);
    }

    const Bytes block(256, 1);
    const std::pair<const char*, std::string> bad_private[] = {
        {"Empty", ""},
        {"Garbage", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"},
        {"Truncated", priv_truncated},
        {"PublicKey", keys.public_pem},
        {"EncryptedPkcs8", all.encrypted_pkcs8},
        {"EncryptedPkcs1", all.encrypted_pkcs1},
        {"EcPrivateKey", all.ec_private},
    };
    for (const auto& [name, pem] : bad_private) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decrypt(pem, block).code, ZEB_ERR_PEM_read_bio_RSAPrivateKey);
    }
}

// Result code of decrypting with pem in a child process that has no terminal,
// reads from /dev/null and writes its error output to err.
int decrypt_without_terminal(const std::string& pem, const std::filesystem::path& err)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 2) < 0)
            _exit(100);
        char block[256] = {1};
        const char* plain = nullptr;
        int outl = 0;
        _exit(ZEB_DecRSA(pem.c_str(), sizeof block, block, outl, plain));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(Rsa, EncryptedKeysAreRefusedWithoutAskingForAPassPhrase)
{
    const Keys& all = Keys::get();
    for (const std::string* pem : {&all.encrypted_pkcs8, &all.encrypted_pkcs1}) {
        const auto err = all.dir().file("prompt.err");
        EXPECT_EQ(decrypt_without_terminal(*pem, err), ZEB_ERR_PEM_read_bio_RSAPrivateKey);
        EXPECT_EQ(read_text(err), "") << "something was asked or said";
    }
}

TEST(Rsa, BadArguments)
{
    const KeySet& keys = Keys::get().rsa(1024);
    char in[16] = "text";
    const struct {
        RsaCipher cipher;
        const char* key;
    } ciphers[] = {{ZEB_EncRSA, keys.public_pem.c_str()}, {ZEB_DecRSA, keys.pkcs8_pem.c_str()}};
    for (const auto& c : ciphers) {
        const char* out = nullptr;
        int outl = -1;
        EXPECT_EQ(c.cipher(nullptr, 4, in, outl, out), ZEB_ERR_Null_Ptr);
        EXPECT_EQ(c.cipher(c.key, 4, nullptr, outl, out), ZEB_ERR_Null_Ptr);
        EXPECT_EQ(c.cipher(nullptr, 0, in, outl, out), ZEB_ERR_Null_Ptr); // null comes first
        EXPECT_EQ(c.cipher(c.key, 0, in, outl, out), ZEB_ERR_Invalid_Length);
        EXPECT_EQ(c.cipher(c.key, -1, in, outl, out), ZEB_ERR_Invalid_Length);
        // Length is checked before the key is read.
        EXPECT_EQ(c.cipher("no key", 0, in, outl, out), ZEB_ERR_Invalid_Length);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(Rsa, OutputsWhoseLengthExceeds32BitsAreRefused)
{
    const KeySet& keys = Keys::get().rsa(1024);
    char in = 0;
    const char* out = nullptr;
    int outl = -1;
    // 128 * (inl / 117 + 1) + 1 does not fit; refused before the input is read.
    EXPECT_EQ(ZEB_EncRSA(keys.public_pem.c_str(), INT32_MAX, &in, outl, out), ZEB_ERR_Invalid_Length);
    EXPECT_EQ(ZEB_DecRSA(keys.pkcs8_pem.c_str(), INT32_MAX, &in, outl, out), ZEB_ERR_Invalid_Length);
    EXPECT_EQ(out, nullptr);
}

} // namespace
