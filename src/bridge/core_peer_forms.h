// Readers of the core's identity, peer and directory-cache answers. These
// texts carry passwords and access tokens: the readers never log contents.
#pragma once

#include "core_result_forms.h"

#include <QByteArray>

namespace quillon::forms {

// mainLoadAb: the address-book cache, used only when it was written under the
// current access token. Gives the "ab_entries" list, or nothing (an unreadable
// cache is logged with "load ab cache: ").
std::optional<QJsonArray> parseAbCache(const QString &text, const QString &accessToken);

struct TrustedDevice
{
    QByteArray recordId;
    qint64 time = 0;
    qint64 expiresAt = 0; // milliseconds since 1970; 0 = never expires
    QString id;
    QString name;
    QString platform;
};

// mainGetTrustedDevices: {"devices": [...]}, sorted by "time", largest first.
// A device without a byte-list "record_id" or an integer "time" is skipped.
QList<TrustedDevice> parseTrustedDevices(const QString &text);
// Days left, rounded; 0 once expired; nothing for a device that never expires.
std::optional<qint64> trustedDeviceDaysLeft(qint64 expiresAt, qint64 nowMs);
// mainRenewTrustedDevices / mainRemoveTrustedDevices: the list of record ids.
QString trustedDeviceSelection(const QList<QByteArray> &recordIds);

struct AccountAuthState
{
    QString stateMsg;
    QString failedMsg;
    std::optional<QString> url;
    std::optional<bool> urlLaunched;
    std::optional<QJsonObject> authBody; // set: the sign-in is over
};

// mainAccountAuthResult: nothing for the empty text (nothing new) and for a
// text that is not such an object.
std::optional<AccountAuthState> parseAccountAuthResult(const QString &text);

// mainGetNewStoredPeers: a JSON list of IDs; the empty text is none.
QStringList parseStoredPeerIds(const QString &text);

// mainGetLoginDeviceInfo: a text that is not a JSON object is {} (logged as
// "Failed to decode get device info: ").
QJsonObject parseLoginDeviceInfo(const QString &text);

// mainGenerate2Fa: the value of "secret=" in the text; empty when none.
QString twoFactorSecret(const QString &text);

} // namespace quillon::forms
