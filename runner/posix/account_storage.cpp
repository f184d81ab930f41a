/*
 * Keeps the saved login as one encrypted record file beside a random key file, and answers the
 * app's read, save and clearSession calls. handleAccountStorageCall passes each call to an
 * AccountStorage, and KeyFileStore is the store that turns plaintext into a record and back. A
 * record is magic, nonce, ciphertext and tag in that order, so write and read must change
 * together. Only a write may create the key; a read without one finds nothing. Both files are read
 * through the same helper, which checks owner, type and size.
 */
#include "account_storage.h"

#include "engine/method_channel.h"
#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariantMap>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

Q_LOGGING_CATEGORY(lcAccountStorage, "tavelin.runner.account")

namespace tavelin::runner {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Key files are checked against kKeyBytes, so a library with another key size has to stop the
// build.
static_assert(kKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
constexpr char kMagic[] = "TVLA2";
// Leaves out the terminating zero: 5 bytes go into the record.
constexpr std::size_t kMagicBytes = sizeof(kMagic) - 1;
// Binds the ciphertext to what it is.
constexpr char kAssociatedData[] = "AccountProfileV1";

// Reads a file of at most maxBytes that this user owns, refusing links.
std::optional<SecretText> readPrivateFile(const QString &path, std::size_t maxBytes)
{
    // O_NOFOLLOW covers the last part of the path only; links among the parent folders are still
    // followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info = {};
    std::optional<SecretText> result;
    // The checks use the open descriptor, so they describe the very file that is read even if the
    // path is replaced meanwhile. The size limit also bounds the allocation below.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()
        && std::size_t(info.st_size) <= maxBytes) {
        // Any group or other bit counts: mode 0644 leaves 044 here and is set back to 0600.
        if (info.st_mode & 077)
            ::fchmod(fd, 0600);
        std::string data(std::size_t(info.st_size), '\0');
        std::size_t got = 0;
        // One read may deliver less than was asked for. End of file or an error stops the loop,
        // and the text is then cut to what arrived, so callers must check the length themselves.
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        data.resize(got);
        result = SecretText(std::move(data));
    }
    ::close(fd);
    return result;
}

bool writePrivateFile(const QString &path, std::string_view data)
{
    // QSaveFile writes to a temporary file and puts it in place of the old one at commit. Every
    // early return before that leaves the previous record as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set before the first byte is written, so the content never sits in a file with wider
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(data.data(), qint64(data.size())) != qint64(data.size()))
        return false;
    return file.commit();
}

} // namespace

KeyFileStore::KeyFileStore(QString folder)
    : m_folder(std::move(folder))
{
}

QString KeyFileStore::recordPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("account_profile_v1"));
}

QString KeyFileStore::keyPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("account.key"));
}

// Returns the existing key, or makes one when create is set. A file of the wrong size is never
// overwritten, because a new key could not open a record sealed with the old one.
std::optional<SecretText> KeyFileStore::key(bool create)
{
    // The limit is the exact key size. A 33-byte file is refused here like a missing one; with
    // create set, the O_EXCL open then fails because the file exists, and the result is still
    // nullopt.
    if (std::optional<SecretText> existing = readPrivateFile(keyPath(), kKeyBytes)) {
        if (existing->text().size() == kKeyBytes)
            return existing;
        qCWarning(lcAccountStorage) << "the account key file is damaged";
        return std::nullopt;
    }
    if (!create || !ensurePrivateFolder(m_folder))
        return std::nullopt;
    SecretText fresh(std::string(kKeyBytes, '\0'));
    // sodium_init returns 1 when it has already run, so only a negative value is a failure.
    if (sodium_init() < 0)
        return std::nullopt;
    crypto_aead_xchacha20poly1305_ietf_keygen(reinterpret_cast<unsigned char *>(fresh.text().data()));
    // O_EXCL: a key another start made meanwhile wins.
    const int fd = ::open(QFile::encodeName(keyPath()).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return readPrivateFile(keyPath(), kKeyBytes);
    const bool written = ::write(fd, fresh.text().data(), kKeyBytes) == ssize_t(kKeyBytes);
    ::close(fd);
    if (!written)
        return std::nullopt;
    return fresh;
}

bool KeyFileStore::write(std::string_view plaintext)
{
    const std::optional<SecretText> secret = key(true);
    if (!secret)
        return false;
    std::string record(kMagic, kMagicBytes);
    // Sized in full before any pointer is taken, since a later resize could move the buffer. For
    // 100 bytes of plaintext this is 5 + 24 + 100 + 16 = 145.
    record.resize(kMagicBytes + kNonceBytes + plaintext.size() + kTagBytes);
    auto *nonce = reinterpret_cast<unsigned char *>(record.data() + kMagicBytes);
    auto *cipher = nonce + kNonceBytes;
    if (sodium_init() < 0)
        return false;
    // Each write needs a new nonce, because the key stays the same and a repeated pair would break
    // the encryption. At 24 bytes a random one is long enough not to repeat in practice.
    randombytes_buf(nonce, kNonceBytes);
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(secret->text().data());
    unsigned long long cipherLength = 0;
    // The tag is written right behind the ciphertext, into the last kTagBytes of the record. The
    // associated data is authenticated but not stored, so read has to pass the same bytes.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(cipher, &cipherLength, reinterpret_cast<const unsigned char *>(plaintext.data()),
                                                   plaintext.size(), reinterpret_cast<const unsigned char *>(kAssociatedData),
                                                   sizeof(kAssociatedData) - 1, nullptr, nonce, keyBytes)
        != 0) {
        return false;
    }
    return writePrivateFile(recordPath(), record);
}

std::optional<SecretText> KeyFileStore::read()
{
    const std::optional<SecretText> record = readPrivateFile(recordPath(), kMaxStoredBytes);
    // The minimum length also keeps the subtraction for cipherBytes from wrapping below zero.
    if (!record || record->text().size() < kMagicBytes + kNonceBytes + kTagBytes
        || record->text().compare(0, kMagicBytes, kMagic) != 0) {
        return std::nullopt;
    }
    // No key is made here: a fresh one could not decrypt a record that already exists.
    const std::optional<SecretText> secret = key(false);
    if (!secret)
        return std::nullopt;
    const std::string &data = record->text();
    const auto *nonce = reinterpret_cast<const unsigned char *>(data.data() + kMagicBytes);
    const auto *cipher = nonce + kNonceBytes;
    // The reverse of the sum in write: 145 - 5 - 24 - 16 = 100 bytes of plaintext.
    const std::size_t cipherBytes = data.size() - kMagicBytes - kNonceBytes - kTagBytes;
    SecretText plaintext(std::string(cipherBytes, '\0'));
    auto *out = reinterpret_cast<unsigned char *>(plaintext.text().data());
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(secret->text().data());
    unsigned long long plainLength = 0;
    // A different key, a changed byte or other associated data all fail the tag check and look to
    // the caller like no record. key returns an existing key without starting libsodium, hence the
    // call here.
    if (sodium_init() < 0
        || crypto_aead_xchacha20poly1305_ietf_decrypt(out, &plainLength, nullptr, cipher, cipherBytes + kTagBytes,
                                                      reinterpret_cast<const unsigned char *>(kAssociatedData),
                                                      sizeof(kAssociatedData) - 1, nonce, keyBytes)
            != 0) {
        return std::nullopt;
    }
    return plaintext;
}

QString defaultAccountFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("tavelin"));
}

// method and arguments are taken by value so that the coroutine keeps its own copies; storage is
// only referred to.
QCoro::Task<QVariant> handleAccountStorageCall(AccountStorage &storage, QString method, QVariant arguments)
{
    using quillon::engine::MethodCallError;
    if (method == QLatin1String("read")) {
        const std::optional<AccountProfile> profile = storage.load();
        if (!profile)
            co_return QVariant();
        QVariantMap map{{QStringLiteral("username"), QString::fromStdString(profile->username.text())}};
        // An empty session is left out of the map, so the app sees a missing key and not an empty
        // text.
        if (!profile->session.text().empty())
            map.insert(QStringLiteral("session"), QString::fromStdString(profile->session.text()));
        co_return map;
    }
    if (method == QLatin1String("save")) {
        if (arguments.typeId() != QMetaType::QVariantMap)
            throw MethodCallError(QLatin1String(kInvalidProfileCode), QLatin1String(kInvalidProfileMessage));
        const QVariantMap map = arguments.toMap();
        // A missing key gives an invalid QVariant, so it ends as nullopt just like a value of
        // another type. storage.save gets that nullopt and decides whether the profile is valid.
        const auto text = [&map](const QString &key) -> std::optional<std::string> {
            const QVariant value = map.value(key);
            if (value.typeId() != QMetaType::QString)
                return std::nullopt;
            return value.toString().toStdString();
        };
        std::optional<std::string> username = text(QStringLiteral("username"));
        std::optional<std::string> session = text(QStringLiteral("session"));
        const AccountStorage::Result result = storage.save(username, session);
        // Wiped before the result is looked at, so the throws below do not skip it.
        if (username)
            wipe(*username);
        if (session)
            wipe(*session);
        if (result == AccountStorage::Result::InvalidProfile)
            throw MethodCallError(QLatin1String(kInvalidProfileCode), QLatin1String(kInvalidProfileMessage));
        if (result != AccountStorage::Result::Ok)
            throw MethodCallError(QLatin1String(kAccountStorageCode), QLatin1String(kProtectFailedMessage));
        co_return QVariant();
    }
    if (method == QLatin1String("clearSession")) {
        if (storage.clearSession() != AccountStorage::Result::Ok)
            throw MethodCallError(QLatin1String(kAccountStorageCode), QLatin1String(kRemoveFailedMessage));
        co_return QVariant();
    }
    throw quillon::engine::MethodNotImplemented(method);
}

void openAccountStorageChannel(quillon::engine::MethodChannel &channel, AccountStorage &storage)
{
    channel.setMethodCallHandler([&storage](const QString &method, const QVariant &arguments) {
        return handleAccountStorageCall(storage, method, arguments);
    });
}

} // namespace tavelin::runner
