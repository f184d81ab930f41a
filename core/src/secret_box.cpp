/*
 * Seals short texts with libsodium's secretbox and opens them again, using one key per
 * configuration folder. Sealing and opening both fetch the key through a process-wide cache, which
 * is filled from the key file on first need. Only the sealing path may create or replace that
 * file; the opening path just reads it, since a new key could not open old values. Both hand out a
 * copy of the key, which the caller wipes after use.
 */
#include "secret_box.h"

#include "config_store.h"
#include "core_log.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace quillon::core {

namespace {

// openSecret returns a text without this prefix unchanged, so a different prefix would make values
// already stored come back in their sealed form.
constexpr const char *kPrefix = "enc1:";
constexpr const char *kKeyFile = "secret.key";

// Missing and Damaged let keyForSealing make a new key. Unreadable does not, because the file may
// still hold a good one.
enum class KeyState { Ready, Missing, Damaged, Unreadable };

// The bytes are a usable key only when the state is Ready.
struct KeyRead
{
    KeyState state = KeyState::Missing;
    unsigned char bytes[crypto_secretbox_KEYBYTES] = {};
    std::string problem; // for the log
};

std::string keyPath()
{
    return configDir() + "/" + kKeyFile;
}

// Reads the key file as it is; changes nothing.
KeyRead readKeyFile()
{
    KeyRead out;
    // O_NOFOLLOW makes the open fail when the key's name is a symbolic link, which then counts as
    // Unreadable.
    const int fd = ::open(keyPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Only ENOENT proves that there is no key. Any other error, such as a denied permission,
        // must not lead to a new one.
        out.state = errno == ENOENT ? KeyState::Missing : KeyState::Unreadable;
        out.problem = systemError(errno);
        return out;
    }
    // One byte more than a key tells a long file from a good one.
    unsigned char buffer[sizeof out.bytes + 1];
    std::size_t got = 0;
    bool failed = false;
    // A read may deliver fewer bytes than asked for, so this goes on until the end of the file, an
    // error or a full buffer.
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            out.problem = systemError(errno);
        }
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed) {
        out.state = KeyState::Unreadable;
    } else if (got != sizeof out.bytes) {
        out.state = KeyState::Damaged;
        // With a 32-byte key, a 20-byte file gives "20 of 32 bytes", while a 40-byte file stops at
        // 33 bytes read and is "longer than a key".
        out.problem = got > sizeof out.bytes ? "longer than a key" : std::to_string(got) + " of " + std::to_string(sizeof out.bytes) + " bytes";
    } else {
        std::memcpy(out.bytes, buffer, sizeof out.bytes);
        out.state = KeyState::Ready;
    }
    sodium_memzero(buffer, sizeof buffer);
    return out;
}

// Writes a new key file once: a temporary file, synced, then linked to the
// key's name, which fails when another process made its key first.
KeyRead createKeyFile()
{
    KeyRead out;
    crypto_secretbox_keygen(out.bytes);
    std::string temp = keyPath() + ".tmp-XXXXXX";
    // The temporary file lies beside the key file because link works only within one file system.
    // mkostemp writes the chosen name into temp.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        out.state = KeyState::Unreadable;
        out.problem = "cannot write " + keyPath() + ": " + systemError(errno);
        return out;
    }
    // A short write counts as a failure. The sync comes before the link, so the key's name never
    // points at contents that have not been flushed.
    const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, out.bytes, sizeof out.bytes) == static_cast<ssize_t>(sizeof out.bytes)
        && ::fsync(fd) == 0;
    // Saved at once, since close and unlink may change errno.
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        out.state = KeyState::Unreadable;
        out.problem = "cannot write " + keyPath() + ": " + systemError(writeError);
        return out;
    }
    // link refuses an existing name, where rename would replace it and lose the key that other
    // values were sealed with.
    const int linked = ::link(temp.c_str(), keyPath().c_str());
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        sodium_memzero(out.bytes, sizeof out.bytes);
        if (linkError == EEXIST)
            return readKeyFile(); // another process won: its key is the key
        out.state = KeyState::Unreadable;
        out.problem = "cannot write " + keyPath() + ": " + systemError(linkError);
        return out;
    }
    // Syncing the folder makes the new name itself last through a crash. This is best effort: the
    // key is used even if the folder cannot be opened.
    const int dir = ::open(configDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    out.state = KeyState::Ready;
    return out;
}

// The mutex guards ready and bytes. Once ready is set, the key file is not read again in this
// process; a failed attempt is not remembered, so the next call tries again.
struct KeyCache
{
    std::mutex mutex;
    bool ready = false;
    unsigned char bytes[crypto_secretbox_KEYBYTES] = {};
    std::atomic<bool> damageLogged{false};
    std::atomic<bool> missingLogged{false};
};

KeyCache &cache()
{
    static KeyCache c;
    return c;
}

void initSodium()
{
    // The static runs sodium_init once, but a failure throws on every call. A result of 1 means
    // already initialised and is fine.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("crypto library unavailable");
}

void logDamageOnce(const KeyRead &read)
{
    // exchange returns the old value, so just the first caller logs, whether it was sealing or
    // opening.
    if (!cache().damageLogged.exchange(true))
        logWarning(std::string(kKeyFile) + " is damaged (" + read.problem + "): sealed values cannot be opened");
}

// The key for opening: never made or replaced here.
bool keyForOpening(unsigned char *out)
{
    initSodium();
    KeyCache &c = cache();
    std::lock_guard lock(c.mutex);
    if (!c.ready) {
        KeyRead read = readKeyFile();
        if (read.state == KeyState::Damaged)
            logDamageOnce(read);
        else if (read.state == KeyState::Unreadable)
            logWarning(std::string("cannot read ") + kKeyFile + ": " + read.problem);
        else if (read.state == KeyState::Missing && !c.missingLogged.exchange(true))
            logWarning(std::string(kKeyFile) + " is missing: sealed values cannot be opened");
        // ready stays false here, so a key file that appears later is picked up by a later call.
        if (read.state != KeyState::Ready)
            return false;
        std::memcpy(c.bytes, read.bytes, sizeof c.bytes);
        sodium_memzero(read.bytes, sizeof read.bytes);
        c.ready = true;
    }
    std::memcpy(out, c.bytes, sizeof c.bytes);
    return true;
}

// The key for sealing: made on first use. A damaged key file is kept aside
// (its secrets stay unreadable, not lost) and a new key made.
void keyForSealing(unsigned char *out)
{
    initSodium();
    KeyCache &c = cache();
    std::lock_guard lock(c.mutex);
    if (!c.ready) {
        // The mutex covers threads, this lock other processes. It is taken before the read, so
        // that the file is judged and replaced under the same lock.
        FileLock fileLock(keyPath() + ".lock");
        if (!fileLock)
            throw std::runtime_error(std::string("cannot lock ") + kKeyFile);
        KeyRead read = readKeyFile();
        if (read.state == KeyState::Damaged) {
            logDamageOnce(read);
            // The damaged file must leave the key's name first, or the link in createKeyFile would
            // fail with EEXIST.
            if (!keepDamagedAside(keyPath(), read.problem))
                throw std::runtime_error(std::string(kKeyFile) + " is damaged and cannot be replaced");
            read = createKeyFile();
        } else if (read.state == KeyState::Missing) {
            read = createKeyFile();
        }
        // Also catches a key file that createKeyFile read back from another process and found
        // unusable.
        if (read.state != KeyState::Ready)
            throw std::runtime_error(read.problem.empty() ? std::string("no key to seal with") : read.problem);
        std::memcpy(c.bytes, read.bytes, sizeof c.bytes);
        sodium_memzero(read.bytes, sizeof read.bytes);
        c.ready = true;
    }
    std::memcpy(out, c.bytes, sizeof c.bytes);
}

} // namespace

// Looks at the prefix alone; whether the rest opens is known only after openSecret.
bool isSealed(const std::string &stored)
{
    return stored.rfind(kPrefix, 0) == 0;
}

std::string sealSecret(const std::string &plain)
{
    unsigned char key[crypto_secretbox_KEYBYTES];
    keyForSealing(key);
    // The layout is nonce (24 bytes), tag (16), then ciphertext as long as the plaintext. Five
    // bytes of text make a 45-byte box, 60 base64 characters and 65 with the prefix.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char *nonce = box.data();
    // Each call needs a fresh nonce, as reusing one under the same key breaks the encryption. It
    // also makes equal texts seal differently.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(plain.data()),
                          plain.size(), nonce, key);
    sodium_memzero(key, sizeof key);
    std::string encoded(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length includes a terminating NUL, which must not end up in the stored text.
    encoded.resize(std::strlen(encoded.c_str()));
    return kPrefix + encoded;
}

std::optional<std::string> openSecret(const std::string &stored)
{
    if (!isSealed(stored))
        return stored;
    const std::string encoded = stored.substr(std::strlen(kPrefix));
    // The overhead is 40 bytes, so the shortest possible base64 text is (40 + 2) / 3 * 4 = 56
    // characters.
    constexpr std::size_t kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Shorter than a nonce and a tag in base64 cannot be a sealed value.
    if (encoded.size() < (kOverhead + 2) / 3 * 4)
        return std::nullopt;
    std::vector<unsigned char> box(encoded.size());
    size_t length = 0;
    // The length check also keeps the unsigned subtractions below from wrapping round.
    if (sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL)
            != 0
        || length < kOverhead)
        return std::nullopt;
    // Fetched only after the format checks, so a malformed value fails without touching the key
    // file.
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!keyForOpening(key))
        return std::nullopt;
    std::string plain(length - kOverhead, '\0');
    // A zero-length plaintext still needs a valid pointer.
    unsigned char scratch = 0;
    unsigned char *target = plain.empty() ? &scratch : reinterpret_cast<unsigned char *>(plain.data());
    // The tag is verified as part of opening, so another key or a changed byte gives a nonzero
    // result instead of wrong text.
    const int opened = crypto_secretbox_open_easy(target, box.data() + crypto_secretbox_NONCEBYTES, length - crypto_secretbox_NONCEBYTES,
                                                  box.data(), key);
    // Wiped before the result is looked at, so that both ways out leave no key on the stack.
    sodium_memzero(key, sizeof key);
    if (opened != 0)
        return std::nullopt;
    return plain;
}

} // namespace quillon::core
