/*
 * Decides whether the text of a release manifest may be used, and turns it into a VerifiedRelease
 * with a resolved URL and a lower-case digest. checkReleaseManifest checks in a fixed order:
 * library and key, outer JSON, signature, then the fields of the signed text. The first failure is
 * returned as a sentence in place of the release. The helpers keep no state between calls.
 */
#include "release_manifest.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace quillon::core {

using nlohmann::json;

namespace {

// The URL as written in the manifest, against the manifest's address.
std::optional<std::string> resolveUrl(const std::string &base, const std::string &relative)
{
    CURLU *url = curl_url();
    if (!url)
        return std::nullopt;
    std::optional<std::string> out;
    // Setting a URL on a handle that already holds one resolves it against that one: a base path
    // /a/manifest.json with "app.bin" gives /a/app.bin. The flag lets schemes libcurl does not
    // support pass, which leaves the choice of scheme to isWebUrl in the caller.
    if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK
        && curl_url_set(url, CURLUPART_URL, relative.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char *text = nullptr;
        if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
            // libcurl allocated the text, so it is copied before curl_free releases it.
            out = text;
            curl_free(text);
        }
    }
    curl_url_cleanup(url);
    return out;
}

bool isHexDigest(const std::string &text)
{
    // 64 digits are the 32 bytes of a SHA-256. The cast is needed because isxdigit is undefined
    // for negative char values.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

} // namespace

bool isWebUrl(const std::string &url)
{
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

std::optional<std::vector<unsigned char>> fromBase64(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    // Decoded base64 is shorter than its text, so this size is enough; it is cut to the real
    // length below.
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    // With no ignore set and no end pointer, a space, a line break or trailing text makes the
    // decoding fail.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// Packs four parts as base-10000 digits: "1.2.10-beta" is cut to "1.2.10" and gives 1000200100000.
// The suffix does not count, so "1.2.3-beta" equals "1.2.3".
int64_t versionToNumber(const std::string &version)
{
    int64_t number = 0;
    std::stringstream parts(version.substr(0, version.find_first_of("-+ ")));
    std::string part;
    int count = 0;
    for (; count < 4 && std::getline(parts, part, '.'); ++count) {
        int64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                break;
            // The cap keeps a part within its four decimal places, so it cannot carry into the
            // part before it, and the total stays below 10^16.
            value = std::min<int64_t>(value * 10 + (c - '0'), 9999);
        }
        number = number * 10000 + value;
    }
    for (; count < 4; ++count)
        number *= 10000;
    return number;
}

std::variant<VerifiedRelease, std::string> checkReleaseManifest(const std::string &body, const std::string &manifestAddress,
                                                                const std::vector<unsigned char> &publicKey,
                                                                const std::string &runningVersion)
{
    if (sodium_init() < 0 || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return std::string("Downloads cannot be verified in this build.");
    const json manifest = json::parse(body, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("release") || !manifest["release"].is_string() || !manifest.contains("signature")
        || !manifest["signature"].is_string())
        return std::string("The release manifest is malformed.");
    // The release is a string inside the JSON, not an object, so the exact signed bytes survive
    // parsing. It is parsed only after the signature holds.
    const std::string releaseText = manifest["release"].get<std::string>();
    const auto signature = fromBase64(manifest["signature"].get<std::string>());
    if (!signature || signature->size() != crypto_sign_BYTES
        || crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char *>(releaseText.data()), releaseText.size(),
                                       publicKey.data())
            != 0)
        return std::string("The release signature is not valid.");
    const json release = json::parse(releaseText, nullptr, false);
    if (!release.is_object() || !release.contains("url") || !release["url"].is_string())
        return std::string("The release manifest is malformed.");
    VerifiedRelease out;
    const auto url = resolveUrl(manifestAddress, release["url"].get<std::string>());
    if (!url || !isWebUrl(*url))
        return std::string("The release URL is not an http(s) address.");
    out.url = *url;
    const json size = release.value("size", json());
    // A missing size arrives as null and fails the integer test, as does 10.0. An unsigned value
    // too large for int64_t turns negative and fails the lower bound.
    if (!size.is_number_integer() || size.get<int64_t>() < 1 || size.get<int64_t>() > kMaxReleaseBytes)
        return std::string("The release size is not between 1 byte and 1 GiB.");
    out.size = size.get<int64_t>();
    const json digest = release.value("sha256", json());
    if (!digest.is_string() || !isHexDigest(digest.get<std::string>()))
        return std::string("The release digest is not 64 hex digits.");
    out.sha256 = digest.get<std::string>();
    for (char &c : out.sha256)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The signature covers the version: an older signed manifest is a replay.
    const json version = release.value("version", json());
    // The leading digit matters: versionToNumber would read the first part of "v2.0" as 0.
    if (!version.is_string() || version.get<std::string>().empty() || !std::isdigit(static_cast<unsigned char>(version.get<std::string>()[0])))
        return std::string("The release version is missing.");
    out.version = version.get<std::string>();
    // Only a lower number is refused; the running version itself passes.
    if (versionToNumber(out.version) < versionToNumber(runningVersion))
        return "The release " + out.version + " is older than this version " + runningVersion + ".";
    return out;
}

} // namespace quillon::core
