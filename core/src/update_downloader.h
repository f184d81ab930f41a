// The release check and download behind the in-app update. A release is
// trusted only through its signed manifest; what is downloaded is checked
// against the signed size and digest and is never run, opened or made
// executable here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillon::core {

// "verified-download-url-<address>": the release URL, or "error:" + a sentence.
std::string verifyRelease(const std::string &manifestAddress);
// "download-data-<id>": a snapshot of the download, never waiting on it.
std::string downloadSnapshot(const std::string &id);
// "download-new-version", "cancel-downloader", "remove-downloader", "update-me".
void startReleaseDownload(const std::string &url);
void cancelReleaseDownload(const std::string &id);
void forgetReleaseDownload(const std::string &id);
void updateFromRelease(const std::string &url);

// Test control: the key that verifies manifests instead of the build's
// (none: the build's); the next "download-new-version" event comes delayMs late.
void setControlUpdateKey(std::optional<std::string> base64Key);
void holdNextDownloadEvent(int64_t delayMs);

} // namespace quillon::core
