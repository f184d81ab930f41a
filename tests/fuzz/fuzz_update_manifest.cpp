// Release manifests as an update server sends them: checked without a crash,
// and what passes is a signed, well-formed release no older than this one.
// The first byte chooses: odd, the rest is a release text that the harness
// signs (the checks behind the signature); even, the rest is the whole
// manifest as sent (what an unsigned or forged one reaches).
#include "release_manifest.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

using namespace quillon::core;
using nlohmann::json;

namespace {

std::vector<unsigned char> g_publicKey(crypto_sign_PUBLICKEYBYTES);
std::vector<unsigned char> g_secretKey(crypto_sign_SECRETKEYBYTES);
const std::string kAddress = "https://updates.example/tavelin/release.json";
const std::string kRunning = "1.2.3";

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

std::string base64(const std::vector<unsigned char> &bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// The manifest the server publishes for a release text.
std::string signedManifest(std::string release)
{
    // A JSON text carries UTF-8 only: what the reader will see is what is signed.
    release = json::parse(json(release).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
    std::vector<unsigned char> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char *>(release.data()), release.size(),
                         g_secretKey.data());
    return json{{"release", release}, {"signature", base64(signature)}}.dump();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (sodium_init() < 0)
        std::abort();
    crypto_sign_keypair(g_publicKey.data(), g_secretKey.data());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    const bool sign = data[0] & 1;
    const auto checked = checkReleaseManifest(sign ? signedManifest(rest) : rest, kAddress, g_publicKey, kRunning);
    if (const auto *refused = std::get_if<std::string>(&checked)) {
        check(!refused->empty(), "a refusal says why");
        return 0;
    }
    const VerifiedRelease &release = std::get<VerifiedRelease>(checked);
    check(sign, "only a signed manifest passes");
    check(isWebUrl(release.url), "the release URL is http(s)");
    check(release.size >= 1 && release.size <= kMaxReleaseBytes, "the size is in range");
    check(release.sha256.size() == 64, "the digest has 64 digits");
    for (char c : release.sha256)
        check(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'), "the digest is lower-case hex");
    check(versionToNumber(release.version) >= versionToNumber(kRunning), "no older release passes");
    return 0;
}
