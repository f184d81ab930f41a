// A release manifest as an update server publishes it: {"release": text,
// "signature": base64 Ed25519 signature of that text}, the release text a
// JSON object {"version", "url", "size", "sha256"}. Only what the signature
// covers is trusted, and a signed release older than the running version
// (an old manifest replayed) is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillon::core {

struct VerifiedRelease
{
    std::string url; // absolute http(s), resolved against the manifest's address
    int64_t size = 0;
    std::string sha256; // lower-case hex
    std::string version;
};

// The largest release that is downloaded.
inline constexpr int64_t kMaxReleaseBytes = int64_t(1) << 30;

// The release the manifest's body describes, or the sentence that says why
// it is refused. publicKey: the raw Ed25519 key.
std::variant<VerifiedRelease, std::string> checkReleaseManifest(const std::string &body, const std::string &manifestAddress,
                                                                const std::vector<unsigned char> &publicKey,
                                                                const std::string &runningVersion);

// Orders version texts: "1.2.3" < "1.2.10"; up to four numeric parts.
int64_t versionToNumber(const std::string &version);

bool isWebUrl(const std::string &url);
// Standard base64; none for the empty text and for what does not decode.
std::optional<std::vector<unsigned char>> fromBase64(const std::string &text);

} // namespace quillon::core
