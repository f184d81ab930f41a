// The account-storage channel on Linux: the saved login encrypted with a
// per-user key file, both in the user's configuration folder.
#pragma once

#include "account_profile.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

namespace quillon::engine {
class MethodChannel;
}

namespace tavelin::runner {

// XChaCha20-Poly1305 with a random key kept in "account.key" (mode 0600) beside
// the record "account_profile_v1", in a folder of mode 0700.
class KeyFileStore : public ProtectedStore
{
public:
    explicit KeyFileStore(QString folder);
    bool write(std::string_view plaintext) override;
    std::optional<SecretText> read() override;

    QString recordPath() const;
    QString keyPath() const;

private:
    // The key, made on first use when create is set.
    std::optional<SecretText> key(bool create);

    QString m_folder;
};

// $XDG_CONFIG_HOME/tavelin (or ~/.config/tavelin).
QString defaultAccountFolder();

QCoro::Task<QVariant> handleAccountStorageCall(AccountStorage &storage, QString method, QVariant arguments);
// storage must outlive the channel's use.
void openAccountStorageChannel(quillon::engine::MethodChannel &channel, AccountStorage &storage);

} // namespace tavelin::runner
