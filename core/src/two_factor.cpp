/*
 * Makes base32 secrets and computes and checks the six-digit codes that follow from them. A secret
 * from newTotpSecret is decoded again in totpCode, which runs HMAC over the number of the
 * 30-second step; verifyTotp calls totpCode for neighbouring steps and compares. No secret or code
 * is kept between calls, and failure shows as an empty string or false.
 */
#include "two_factor.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quillon::core {

namespace {

constexpr const char *kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Gathers 5 bits per letter and emits a byte once 8 are there: "MY" is 12 and 24, so 408 in 10
// bits, and 408 >> 2 gives 102. Spaces, hyphens and "=" are skipped, lower case is accepted, and
// leftover bits are dropped.
std::vector<unsigned char> base32Decode(const std::string &text)
{
    std::vector<unsigned char> out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const char *at = std::strchr(kAlphabet, std::toupper(static_cast<unsigned char>(c)));
        // strchr also finds the terminating zero of the alphabet, so a zero character needs its
        // own test or it would count as value 32.
        if (!at || !c)
            continue;
        buffer = (buffer << 5) | static_cast<uint32_t>(at - kAlphabet);
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<unsigned char>(buffer >> (bits - 8)));
            bits -= 8;
        }
    }
    return out;
}

} // namespace

std::string newTotpSecret()
{
    if (sodium_init() < 0)
        return {};
    // 20 bytes are 160 bits, exactly 32 letters of 5 bits, so no bits are left over after the
    // loop.
    unsigned char bytes[20];
    randombytes_buf(bytes, sizeof bytes);
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            out += kAlphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0)
        out += kAlphabet[(buffer << (5 - bits)) & 31];
    return out;
}

std::string totpCode(const std::string &base32Secret, int64_t unixSeconds)
{
    const auto key = base32Decode(base32Secret);
    // Second 59 falls in step 1. The step goes into the counter with its highest byte first, as
    // the standard demands.
    const uint64_t step = static_cast<uint64_t>(unixSeconds / 30);
    unsigned char counter[8];
    for (int i = 7, j = 0; i >= 0; --i, ++j)
        counter[j] = static_cast<unsigned char>(step >> (i * 8));
    // SHA-1, as every authenticator app computes it whatever the link says.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    // An empty vector may return a null data pointer, so an empty key gets a real address with
    // length 0.
    static const unsigned char noKey = 0;
    const bool ok = HMAC(EVP_sha1(), key.empty() ? &noKey : key.data(), static_cast<int>(key.size()), counter, sizeof counter, mac, &macLength)
        && macLength == 20;
    // HMAC leaves per-thread state behind; the core's worker thread can
    // outlive OpenSSL's own clean-up at exit, so it is freed now.
    OPENSSL_thread_stop();
    if (!ok)
        return {};
    // The offset is 0 to 15, so the four bytes read end at index 18 at the latest, inside the
    // 20-byte digest. Masking the top bit keeps the number within 31 bits.
    const int offset = mac[macLength - 1] & 0x0f;
    const uint32_t binary = ((mac[offset] & 0x7fu) << 24) | (mac[offset + 1] << 16) | (mac[offset + 2] << 8) | mac[offset + 3];
    char code[7];
    // Leading zeros belong to the code: 42 becomes "000042".
    std::snprintf(code, sizeof code, "%06u", binary % 1000000u);
    return code;
}

bool verifyTotp(const std::string &base32Secret, const std::string &code, int64_t unixSeconds)
{
    if (base32Secret.empty() || code.size() != 6)
        return false;
    // Allows for clocks that differ a little: at second 100 the times 70, 100 and 130 give steps
    // 2, 3 and 4.
    for (int drift = -1; drift <= 1; ++drift) {
        const std::string expected = totpCode(base32Secret, unixSeconds + drift * 30);
        // The size test keeps the comparison from reading an empty result after a failed HMAC.
        // sodium_memcmp takes the same time wherever the first difference lies.
        if (expected.size() == 6 && sodium_memcmp(expected.data(), code.data(), 6) == 0)
            return true;
    }
    return false;
}

} // namespace quillon::core
