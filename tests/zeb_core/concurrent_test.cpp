// The codecs, ciphers and conversions keep no state between calls: several
// threads running them at once get the results of one thread alone.

#include "support.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace zebtest;

namespace {

// Everything one round computes, to compare between threads.
struct Round {
    std::string base64;
    Bytes decoded;
    Bytes aes;
    Bytes aes_back;
    // Only the decrypted text is kept, not the RSA ciphertext, so a ciphertext that varies from
    // call to call would not count as a mismatch.
    Bytes rsa_back;
    std::string md5;
    std::wstring wide;
    std::string utf8;

    bool operator==(const Round&) const = default;
};

// A step that fails leaves its field empty instead of reporting a test failure; the caller sees it
// when it compares the whole Round with the expected one.
Round run_round(const Bytes& plain, const Bytes& key, const std::string& pub, const std::string& priv)
{
    Round r;
    const int n = static_cast<int>(plain.size());

    const unsigned char* b64 = nullptr;
    int b64l = 0;
    if (ZEB_EncBase64(plain.data(), n, b64, b64l) == ZEB_ERR_ok) {
        // Lives to the end of this block because the decoding below reads b64 again.
        ZebBuffer<const unsigned char> owner(b64);
        r.base64.assign(reinterpret_cast<const char*>(b64), static_cast<size_t>(b64l));
        const unsigned char* dec = nullptr;
        int decl = 0;
        if (ZEB_DecBase64(b64, b64l, dec, decl) == ZEB_ERR_ok) {
            ZebBuffer<const unsigned char> dec_owner(dec);
            r.decoded.assign(dec, dec + decl);
        }
    }

    // The ciphers take a non-const pointer, while plain is shared by all threads, so each round
    // hands them a copy of its own. The RSA step reads the same copy.
    Bytes in = plain;
    const char* aes = nullptr;
    int aesl = 0;
    if (ZEB_EncAES(reinterpret_cast<const char*>(key.data()), n, reinterpret_cast<char*>(in.data()),
                   aesl, aes) == ZEB_ERR_ok) {
        ZebBuffer<const char> owner(aes);
        r.aes.assign(aes, aes + aesl);
        const char* back = nullptr;
        int backl = 0;
        // aesl counts a closing zero after the cipher blocks. For 1000 bytes the blocks take 63 *
        // 16 = 1008, aesl is 1009, and 1008 goes back into the decryption.
        if (ZEB_DecAES(reinterpret_cast<const char*>(key.data()), aesl - 1, const_cast<char*>(aes),
                       backl, back) == ZEB_ERR_ok) {
            ZebBuffer<const char> back_owner(back);
            r.aes_back.assign(back, back + backl);
        }
    }

    const char* rsa = nullptr;
    int rsal = 0;
    // With the test's 1024-bit key one RSA block is 128 bytes, so the 1000 bytes need several
    // blocks.
    if (ZEB_EncRSA(pub.c_str(), n, reinterpret_cast<char*>(in.data()), rsal, rsa) == ZEB_ERR_ok) {
        ZebBuffer<const char> owner(rsa);
        const char* back = nullptr;
        int backl = 0;
        if (ZEB_DecRSA(priv.c_str(), rsal, const_cast<char*>(rsa), backl, back) == ZEB_ERR_ok) {
            ZebBuffer<const char> back_owner(back);
            r.rsa_back.assign(back, back + backl);
        }
    }

    // 32 hex digits and the terminator that the assignment below relies on.
    char md5[33];
    ZEB_MD5(reinterpret_cast<const char*>(plain.data()), n, md5);
    r.md5 = md5;

    ZebBuffer<wchar_t> wide(ZEB_UTF8_To_UNICODE("gr\xC3\xBC\xC3\x9F dich, \xE2\x82\xAC\xF0\x9F\x98\x80"));
    if (wide) {
        r.wide = wide.get();
        ZebBuffer<char> utf8(ZEB_UNICODE_To_UTF8(wide.get()));
        if (utf8)
            r.utf8 = utf8.get();
    }
    return r;
}

TEST(Concurrency, ThreadsGetTheResultsOfOneThread)
{
    TempDir dir;
    openssl_ok(dir, {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
                     dir.file("key.pem")});
    openssl_ok(dir, {"pkey", "-in", dir.file("key.pem"), "-pubout", "-out", dir.file("pub.pem")});
    const std::string priv = read_text(dir.file("key.pem"));
    const std::string pub = read_text(dir.file("pub.pem"));
    const Bytes key = random_bytes(32, 11);
    const Bytes plain = random_bytes(1000, 12);

    // Computed before any thread starts. The checks below matter because failed steps leave empty
    // fields, and empty would equal empty in every thread.
    const Round expected = run_round(plain, key, pub, priv);
    ASSERT_EQ(expected.decoded, plain);
    ASSERT_EQ(expected.rsa_back, plain);
    // The decryption keeps the zeros that complete the last block, plus the terminator: 1008 + 1,
    // not 1000.
    ASSERT_EQ(expected.aes_back.size(), 1009u);
    ASSERT_EQ(expected.utf8, "gr\xC3\xBC\xC3\x9F dich, \xE2\x82\xAC\xF0\x9F\x98\x80");

    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The captured locals must outlive the threads, which the joins below ensure. An ASSERT
        // that returned between here and the joins would destroy joinable threads and end the
        // process.
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (!(run_round(plain, key, pub, priv) == expected))
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
