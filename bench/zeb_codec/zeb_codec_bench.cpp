// Throughput of libzeb's AES, Base64 and MD5 on 1 MiB against libcrypto's
// EVP interface doing the same work in the same run. Each reference makes its
// output buffer as the library does, since a caller needs one; the figure
// against a reused output buffer is printed alongside.
//
//   zeb_codec_bench [rounds]     (default 7 rounds; the median round counts)
//
// Each side's figure is the median of the rounds (the sides take turns) with
// the slowest and the fastest round beside it; a goal is judged on the
// medians, and a missed goal prints "MISSED" and makes the exit status 1.

#include "zeb.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 1 << 20;
constexpr unsigned char kIv[16] = {};

using Clock = std::chrono::steady_clock;

std::vector<unsigned char> random_bytes(size_t n)
{
    std::mt19937 gen(42);
    std::vector<unsigned char> bytes(n);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(gen());
    return bytes;
}

// Seconds per call of body, as the median of rounds rounds of calls calls each.
double seconds_per_call(const std::function<void()>& body, int calls, int rounds)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i)
            body();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count() / calls);
    }
    std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
    return times[static_cast<size_t>(rounds / 2)];
}

struct Case {
    const char* name;
    double goal;
    std::function<void()> ours;
    std::function<void()> reference;       // makes its output buffer
    std::function<void()> reference_reuse; // writes into one kept buffer
};

int check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::exit(1);
    }
    return 0;
}

void evp_aes(bool encrypt, const unsigned char* key, const unsigned char* in, int inl, unsigned char* out)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                         EVP_CIPHER_CTX_free);
    int len = 0;
    check(ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, kIv, encrypt) > 0 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) > 0 &&
              EVP_CipherUpdate(ctx.get(), out, &len, in, inl) > 0 && len == inl,
          "EVP AES");
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::vector<unsigned char> plain = random_bytes(kSize);
    const std::vector<unsigned char> key = random_bytes(32);
    std::vector<unsigned char> kept(2 * kSize + 16);

    // Inputs of the decoding directions, made once.
    std::vector<unsigned char> cipher(kSize);
    evp_aes(true, key.data(), plain.data(), kSize, cipher.data());
    std::vector<unsigned char> text(4 * ((kSize + 2) / 3) + 1);
    const int text_len = EVP_EncodeBlock(text.data(), plain.data(), kSize);

    auto* in = reinterpret_cast<char*>(const_cast<unsigned char*>(plain.data()));
    auto* cin = reinterpret_cast<char*>(cipher.data());
    const auto* k = reinterpret_cast<const char*>(key.data());

    const Case cases[] = {
        {"ZEB_EncAES", 0.9,
         [&] {
             const char* out = nullptr;
             int outl = 0;
             check(ZEB_EncAES(k, kSize, in, outl, out) == ZEB_ERR_ok, "ZEB_EncAES");
             ZEB_Free(const_cast<char*>(out));
         },
         [&] {
             auto* out = static_cast<unsigned char*>(std::malloc(kSize + 1));
             evp_aes(true, key.data(), plain.data(), kSize, out);
             out[kSize] = 0;
             std::free(out);
         },
         [&] { evp_aes(true, key.data(), plain.data(), kSize, kept.data()); }},
        {"ZEB_DecAES", 0.9,
         [&] {
             const char* out = nullptr;
             int outl = 0;
             check(ZEB_DecAES(k, kSize, cin, outl, out) == ZEB_ERR_ok, "ZEB_DecAES");
             ZEB_Free(const_cast<char*>(out));
         },
         [&] {
             auto* out = static_cast<unsigned char*>(std::malloc(kSize + 1));
             evp_aes(false, key.data(), cipher.data(), kSize, out);
             out[kSize] = 0;
             std::free(out);
         },
         [&] { evp_aes(false, key.data(), cipher.data(), kSize, kept.data()); }},
        {"ZEB_EncBase64", 0.8,
         [&] {
             const unsigned char* out = nullptr;
             int outl = 0;
             check(ZEB_EncBase64(plain.data(), kSize, out, outl) == ZEB_ERR_ok, "ZEB_EncBase64");
             ZEB_Free(const_cast<unsigned char*>(out));
         },
         [&] {
             auto* out = static_cast<unsigned char*>(std::malloc(text.size()));
             check(EVP_EncodeBlock(out, plain.data(), kSize) == text_len, "EVP_EncodeBlock");
             std::free(out);
         },
         [&] { check(EVP_EncodeBlock(kept.data(), plain.data(), kSize) == text_len, "EVP_EncodeBlock"); }},
        {"ZEB_DecBase64", 0.95,
         [&] {
             const unsigned char* out = nullptr;
             int outl = 0;
             check(ZEB_DecBase64(text.data(), text_len, out, outl) == ZEB_ERR_ok && outl == kSize,
                   "ZEB_DecBase64");
             ZEB_Free(const_cast<unsigned char*>(out));
         },
         [&] {
             auto* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(text_len) + 1));
             check(EVP_DecodeBlock(out, text.data(), text_len) >= kSize, "EVP_DecodeBlock");
             std::free(out);
         },
         [&] { check(EVP_DecodeBlock(kept.data(), text.data(), text_len) >= kSize, "EVP_DecodeBlock"); }},
        {"ZEB_MD5", 0.95,
         [&] {
             char digest[33];
             ZEB_MD5(in, kSize, digest);
         },
         [&] {
             unsigned char md[EVP_MAX_MD_SIZE];
             unsigned int len = 0;
             check(EVP_Digest(plain.data(), kSize, md, &len, EVP_md5(), nullptr) > 0, "EVP_Digest");
         },
         nullptr},
    };

    std::printf("%d rounds, median (slowest-fastest)\n", rounds);
    std::printf("%-14s %20s %20s %8s %6s %8s %s\n", "operation", "ours MB/s", "EVP MB/s", "ratio",
                "goal", "reuse", "");
    bool all_met = true;
    for (const Case& c : cases) {
        // About a quarter of a second per round for each side.
        const double probe = seconds_per_call(c.reference, 3, 1);
        const int calls = std::max(3, static_cast<int>(0.25 / std::max(probe, 1e-6)));
        // Interleave the sides so that frequency changes hit both alike.
        double ours = 0, reference = 0;
        std::vector<double> o, r;
        for (int i = 0; i < rounds; ++i) {
            o.push_back(seconds_per_call(c.ours, calls, 1));
            r.push_back(seconds_per_call(c.reference, calls, 1));
        }
        std::sort(o.begin(), o.end());
        std::sort(r.begin(), r.end());
        ours = o[o.size() / 2];
        reference = r[r.size() / 2];
        const double ratio = reference / ours;
        std::string reuse = "-";
        if (c.reference_reuse) {
            const double kept_time = seconds_per_call(c.reference_reuse, calls, rounds);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2fx", kept_time / ours);
            reuse = buf;
        }
        const bool met = ratio >= c.goal;
        all_met = all_met && met;
        const auto rate = [](const std::vector<double>& sorted, double median) {
            char text[48];
            std::snprintf(text, sizeof text, "%.0f (%.0f-%.0f)", kSize / median / 1e6, kSize / sorted.back() / 1e6,
                          kSize / sorted.front() / 1e6);
            return std::string(text);
        };
        std::printf("%-14s %20s %20s %7.2fx %5.2fx %8s %s\n", c.name, rate(o, ours).c_str(),
                    rate(r, reference).c_str(), ratio, c.goal, reuse.c_str(), met ? "met" : "MISSED");
    }
    std::printf("%s\n", all_met ? "all goals met" : "some goals MISSED");
    return all_met ? 0 : 1;
}
