/*
 * Fetches a signed release manifest, downloads the release it names and checks the bytes against
 * the signed size and SHA-256 digest. The release URL ties the steps together: verifyRelease
 * records it, startReleaseDownload accepts only a recorded one and hands the transfer to a
 * detached thread, and updateFromRelease looks up the finished file by it. Progress is polled by
 * id through downloadSnapshot, while the start of a download and the outcome of the last step go
 * out as global events. The shared tables sit in one registry behind one mutex, which is not held
 * during network transfers or hashing.
 */
#include "update_downloader.h"

#include "build_config.h"
#include "config_store.h"
#include "core_log.h"
#include "core_registry.h"
#include "release_manifest.h"
#include "sim_simulator.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::core {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxManifestBytes = 64 * 1024;
constexpr long kManifestTimeoutSeconds = 30;
// A stalled download ends after this long without a byte.
constexpr long kStallSeconds = 30;

constexpr const char *kNoKey = "Downloads cannot be verified in this build.";

// What the signature vouches for. The size is enforced while bytes arrive, the digest once they
// are all there.
struct Release
{
    int64_t size = 0;
    std::string sha256; // lower-case hex
};

// Shared between the registry and the transfer thread, so erasing an id does not destroy it under
// a running transfer. The URL and release are set before the thread starts and only read
// afterwards.
struct Download
{
    std::string url;
    Release release;
    // Made for this download alone (a unique name, created exclusively),
    // open as fd until the transfer ends.
    std::string partPath;
    int fd = -1;
    // Atomic because the curl callbacks read it on the transfer thread without taking the mutex.
    std::atomic<bool> cancelled{false};
    // Under the registry's mutex:
    int64_t downloaded = 0;
    // Set on success only. A failed download stays unfinished and carries an error, so whoever
    // polls must look at both.
    bool finished = false;
    std::optional<std::string> error;
    std::string keptPath;
    bool partGone = false; // removed or renamed: its name is no longer this download's
};

struct Registry
{
    std::mutex mutex;
    // While set, it takes the place of the key built into the program.
    std::optional<std::string> controlKey;
    // Holds back one download event and is reset to 0 when that event is posted.
    int64_t nextEventDelayMs = 0;
    uint64_t nextId = 0;
    // Entries are not removed, so a URL verified once can be downloaded again without fetching the
    // manifest anew.
    std::map<std::string, Release> verified; // release URL -> what was signed
    std::map<std::string, std::shared_ptr<Download>> downloads; // id ->
    std::map<std::string, std::pair<std::string, Release>> kept; // release URL -> path, release
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Lower case matters, because digests are compared as plain strings. The high half of a byte comes
// first: 167 becomes "a7".
std::string toHex(const unsigned char *bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Returns a copy, since a reference to the control key would outlive the lock that guards it.
std::string updateKeyText()
{
    {
        std::lock_guard lock(registry().mutex);
        if (registry().controlKey)
            return *registry().controlKey;
    }
    return buildConfig().updatePublicKey;
}

// The flag tells an oversized body apart from other failures, as curl reports an aborted callback
// merely as a write error.
struct Fetched
{
    std::string body;
    bool tooLarge = false;
};

size_t collectManifest(char *data, size_t size, size_t count, void *out)
{
    auto *fetched = static_cast<Fetched *>(out);
    const size_t bytes = size * count;
    // Subtracting from the limit avoids an overflowing sum and cannot wrap, because the body never
    // grows past the limit. With 65,000 bytes held, 536 more still fit; a larger chunk is refused
    // whole, and returning 0 makes curl abort.
    if (bytes > kMaxManifestBytes - fetched->body.size()) {
        fetched->tooLarge = true;
        return 0;
    }
    fetched->body.append(data, bytes);
    return bytes;
}

// Settings shared by the manifest and the release transfers. The protocol limit covers redirects
// too, so a server cannot send curl on to a file address. Signals are off because transfers run on
// several threads, and FAILONERROR keeps an HTTP error page from being taken for the content.
void webOnly(CURL *curl)
{
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
}

// The manifest's body, or the sentence that says why there is none.
std::pair<std::optional<std::string>, std::string> fetchManifest(const std::string &address)
{
    if (!isWebUrl(address))
        return {std::nullopt, "The release address is not an http(s) address."};
    CURL *curl = curl_easy_init();
    if (!curl)
        return {std::nullopt, "The release manifest could not be fetched."};
    Fetched fetched;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    webOnly(curl);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kManifestTimeoutSeconds);
    // Lets curl refuse early when the server announces a length; collectManifest counts what
    // really arrives.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxManifestBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collectManifest);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    // The status must be read before the cleanup frees the handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // Checked first, because a body cut off by collectManifest also ends in a curl error and would
    // otherwise get the general message.
    if (result == CURLE_FILESIZE_EXCEEDED || fetched.tooLarge)
        return {std::nullopt, "The release manifest is larger than 64 KiB."};
    if (result == CURLE_HTTP_RETURNED_ERROR)
        return {std::nullopt, "The release manifest could not be fetched: the server answered HTTP " + std::to_string(status) + "."};
    if (result != CURLE_OK)
        return {std::nullopt, "The release manifest could not be fetched."};
    return {std::move(fetched.body), std::string()};
}

// The last path segment when it is a plain file name, else "update.bin".
std::string fileNameOf(const std::string &url)
{
    std::string path = url;
    if (const auto end = path.find_first_of("?#"); end != std::string::npos)
        path.resize(end);
    const auto scheme = path.find("://");
    const auto slash = path.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash == std::string::npos)
        return "update.bin";
    const std::string name = path.substr(path.rfind('/') + 1);
    // These names would point at a folder or contain a backslash, so they are not used for a file.
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos)
        return "update.bin";
    return name;
}

std::string downloadsFolder()
{
    // mkdir makes one level at a time, so the configuration folder comes first. It fails without
    // effect on a folder that exists, and chmod then narrows the rights such a folder may have
    // had. Errors are not reported here; they show when a file is made inside.
    const std::string folder = configDir() + "/downloads";
    ::mkdir(configDir().c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

// Reads in 64 KiB pieces, so the size of the file does not matter for memory. A file that cannot
// be opened or read to its end gives no digest.
std::optional<std::string> hashFile(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::array<unsigned char, 64 * 1024> buffer;
    size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
        crypto_hash_sha256_update(&state, buffer.data(), read);
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and without
    // it a partial digest would pass as complete.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return toHex(digest, sizeof digest);
}

// What the curl callbacks share with runDownload during one transfer. The two flags keep the
// reason why writeBody stopped, which curl's result does not tell.
struct Transfer
{
    std::shared_ptr<Download> download;
    int fd = -1;
    crypto_hash_sha256_state hash;
    int64_t written = 0;
    bool overflow = false;
    bool writeFailed = false;
};

// Any return value other than the byte count makes curl abort. With 1,000 bytes signed and 900
// written, a chunk of 101 is refused whole.
size_t writeBody(char *data, size_t size, size_t count, void *out)
{
    auto *t = static_cast<Transfer *>(out);
    const size_t bytes = size * count;
    if (t->download->cancelled)
        return 0;
    // Never more than was signed: the rest is not written at all.
    if (static_cast<int64_t>(bytes) > t->download->release.size - t->written) {
        t->overflow = true;
        return 0;
    }
    // write may take only part of the data, so the rest is offered again from where it stopped.
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = ::write(t->fd, data + done, bytes - done);
        if (n <= 0) {
            t->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    // Hashed only after the whole chunk is written, so the digest and the count cover the same
    // bytes.
    crypto_hash_sha256_update(&t->hash, reinterpret_cast<const unsigned char *>(data), bytes);
    t->written += static_cast<int64_t>(bytes);
    // Taken after the disk write, so a slow disk does not hold up callers that poll other
    // downloads.
    std::lock_guard lock(registry().mutex);
    t->download->downloaded = t->written;
    return bytes;
}

// curl calls this even while no data arrives, so a cancel also ends a stalled transfer. A nonzero
// result aborts it.
int checkCancelled(void *out, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer *>(out)->download->cancelled ? 1 : 0;
}

// Removes the download's own part file, once: after that its name may be
// another process's.
void removePart(Download &download)
{
    // Both the cancelling caller and the transfer thread may get here; the flag, tested and set
    // under the lock, lets just one of them unlink. The caller must not hold the mutex already.
    std::lock_guard lock(registry().mutex);
    if (download.partGone || download.partPath.empty())
        return;
    download.partGone = true;
    ::unlink(download.partPath.c_str());
}

// Runs on the download's own thread: transfer, flush, digest check, then rename to the final name.
// The first error skips the later steps, and the outcome is published at the very end.
void runDownload(std::shared_ptr<Download> download)
{
    Transfer t;
    t.download = download;
    // Takes the descriptor over and leaves -1 behind, so it has one owner and is closed once.
    t.fd = std::exchange(download->fd, -1);
    std::optional<std::string> error;
    long status = 0;
    if (t.fd < 0) {
        error = "The download file could not be written.";
    } else {
        crypto_hash_sha256_init(&t.hash);
        CURL *curl = curl_easy_init();
        if (!curl) {
            error = "The download could not be started.";
        } else {
            curl_easy_setopt(curl, CURLOPT_URL, download->url.c_str());
            webOnly(curl);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeBody);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &checkCancelled);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
            const CURLcode result = curl_easy_perform(curl);
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_cleanup(curl);
            // Cancelling, overflow and a failed write all reach curl as an aborted callback, so
            // they are told apart before its result is looked at. The last test also catches a
            // short body that curl itself accepted.
            const std::string total = std::to_string(download->release.size);
            if (download->cancelled)
                error = "The download was cancelled.";
            else if (t.overflow)
                error = "The server sent more than the published " + total + " bytes.";
            else if (t.writeFailed)
                error = "The download file could not be written.";
            else if (result == CURLE_HTTP_RETURNED_ERROR)
                error = "The server answered HTTP " + std::to_string(status) + ".";
            else if (result != CURLE_OK || t.written != download->release.size)
                error = "The download ended after " + std::to_string(t.written) + " of " + total + " bytes.";
        }
        // Some write errors appear only when the data is flushed, and this must happen before the
        // file gets its final name.
        if (!error && ::fsync(t.fd) != 0)
            error = "The download file could not be written.";
        ::close(t.fd);
    }
    if (!error) {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&t.hash, digest);
        if (toHex(digest, sizeof digest) != download->release.sha256)
            error = "The downloaded file does not match the published SHA-256 digest.";
    }
    std::string keptPath;
    if (!error) {
        // The final name comes from the URL alone, so a later release with the same file name
        // replaces this file. Part and final file share a folder, which lets rename swap them in
        // one step.
        keptPath = downloadsFolder() + "/" + fileNameOf(download->url);
        std::lock_guard lock(registry().mutex);
        // Test and rename share one lock with removePart, so a cancel either removes the part
        // first, and nothing is kept, or finds it already renamed. The lock ends with this block,
        // as removePart takes it again.
        if (download->partGone || ::rename(download->partPath.c_str(), keptPath.c_str()) != 0)
            error = "The download file could not be kept.";
        else
            download->partGone = true;
    }
    if (error) {
        removePart(*download);
        if (!download->cancelled)
            logWarning("update download failed: " + *error);
    }
    // Error and finished change under one lock, so a snapshot never shows half an outcome.
    std::lock_guard lock(registry().mutex);
    download->error = error;
    download->finished = !error;
    download->keptPath = keptPath;
    if (!error && !download->cancelled)
        registry().kept[download->url] = {keptPath, download->release};
}

// Reads and clears the delay under the lock but broadcasts after releasing it, so a receiver may
// call back into these functions without a deadlock.
void postDownloadEvent(json event)
{
    int64_t delay = 0;
    {
        std::lock_guard lock(registry().mutex);
        delay = registry().nextEventDelayMs;
        registry().nextEventDelayMs = 0;
    }
    if (delay > 0)
        sim::Simulator::instance().scheduler().after(delay, [event = std::move(event)] { broadcastGlobalEvent(event); });
    else
        broadcastGlobalEvent(event);
}

} // namespace

// Returns the release URL, or text starting with "error:", so callers must test that prefix. The
// key is checked before the network is used: without a usable one, no request is made.
std::string verifyRelease(const std::string &manifestAddress)
{
    if (sodium_init() < 0)
        return std::string("error:") + kNoKey;
    const auto key = fromBase64(updateKeyText());
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES)
        return std::string("error:") + kNoKey;
    auto [body, failure] = fetchManifest(manifestAddress);
    if (!body)
        return "error:" + failure;
    auto checked = checkReleaseManifest(*body, manifestAddress, *key, buildConfig().version);
    if (const auto *refused = std::get_if<std::string>(&checked))
        return "error:" + *refused;
    const VerifiedRelease &release = std::get<VerifiedRelease>(checked);
    // Locked only now, because the fetch above may take up to 30 seconds.
    std::lock_guard lock(registry().mutex);
    registry().verified[release.url] = Release{release.size, release.sha256};
    return release.url;
}

// The "error" member is null while there is none. A cancelled or forgotten id is reported as not
// found.
std::string downloadSnapshot(const std::string &id)
{
    std::lock_guard lock(registry().mutex);
    auto it = registry().downloads.find(id);
    if (it == registry().downloads.end())
        return "error:Downloader not found";
    const Download &d = *it->second;
    return json{{"total_size", d.release.size},
                {"downloaded_size", d.downloaded},
                {"finished", d.finished},
                {"error", d.error ? json(*d.error) : json()}}
        .dump();
}

void startReleaseDownload(const std::string &url)
{
    auto download = std::make_shared<Download>();
    bool verified = false;
    {
        // The signed size and digest are copied, so verifying the same URL again does not change a
        // download already under way.
        std::lock_guard lock(registry().mutex);
        if (auto it = registry().verified.find(url); it != registry().verified.end()) {
            verified = true;
            download->url = url;
            download->release = it->second;
        }
    }
    if (!verified) {
        postDownloadEvent({{"name", "download-new-version"}, {"error", "The download address was not verified."}});
        return;
    }
    // A name no other download has, in this process or another on the same
    // configuration (a counter restarts with every process).
    std::string part = downloadsFolder() + "/update-XXXXXX.part";
    // The 5 is the length of ".part", which follows the X characters to be replaced. The call
    // creates the file and writes its real name back into the string.
    const int fd = ::mkostemps(part.data(), 5, O_CLOEXEC);
    std::string id;
    {
        // The entry is in the map before the event goes out, so a receiver can poll the id at
        // once. If the part file could not be made, the id still exists and its snapshot carries
        // the error.
        std::lock_guard lock(registry().mutex);
        id = std::to_string(++registry().nextId);
        if (fd >= 0) {
            download->partPath = part;
            download->fd = fd;
        } else {
            download->error = "The download file could not be written.";
        }
        registry().downloads[id] = download;
    }
    if (fd >= 0)
        std::thread(runDownload, download).detach();
    else
        logWarning("update download failed: the part file could not be made in the downloads folder");
    postDownloadEvent({{"name", "download-new-version"}, {"id", id}});
}

void cancelReleaseDownload(const std::string &id)
{
    std::shared_ptr<Download> download;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().downloads.find(id);
        if (it == registry().downloads.end())
            return;
        download = it->second;
        registry().downloads.erase(it);
        // A finished download has nothing left to stop; its id is gone, but the kept file stays.
        if (download->finished)
            return;
    }
    // Unlinking works while the file is open: the transfer thread goes on writing to the nameless
    // file until its next callback sees the flag.
    download->cancelled = true;
    removePart(*download);
}

// Drops the id only. A running transfer holds its own pointer, carries on, and can still be
// entered as kept.
void forgetReleaseDownload(const std::string &id)
{
    std::lock_guard lock(registry().mutex);
    registry().downloads.erase(id);
}

void updateFromRelease(const std::string &url)
{
    // Copied under the lock, so hashing a large file does not block the other functions.
    std::optional<std::pair<std::string, Release>> kept;
    {
        std::lock_guard lock(registry().mutex);
        if (auto it = registry().kept.find(url); it != registry().kept.end())
            kept = it->second;
    }
    if (!kept) {
        broadcastGlobalEvent({{"name", "update-me"}, {"error", "No verified download of this release is kept."}});
        return;
    }
    // The file may have changed on disk since the download, so it is hashed anew. A missing or
    // unreadable file is reported the same way as a changed one.
    const auto digest = hashFile(kept->first);
    if (!digest || *digest != kept->second.sha256) {
        broadcastGlobalEvent({{"name", "update-me"}, {"error", "The downloaded file changed after it was verified."}});
        return;
    }
    // The expected end here, not a failure: the app tells it as the outcome.
    broadcastGlobalEvent({{"name", "update-me"},
                          {"msg", "This build does not install updates. The verified download is kept at " + kept->first + "."}});
}

// Passing no value returns to the built-in key. Releases verified before the change stay verified.
void setControlUpdateKey(std::optional<std::string> base64Key)
{
    std::lock_guard lock(registry().mutex);
    registry().controlKey = std::move(base64Key);
}

// Only the latest value counts, and zero or less posts the next event at once.
void holdNextDownloadEvent(int64_t delayMs)
{
    std::lock_guard lock(registry().mutex);
    registry().nextEventDelayMs = delayMs;
}

} // namespace quillon::core
