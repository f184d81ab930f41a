// The plain records the account layer passes around, and their tolerant
// readers: a malformed value gives none (or is skipped), never a failure.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <chrono>
#include <optional>

namespace quillon::account {

struct AccountIdentity
{
    QString id; // "user/..."
    QString name; // never empty
    qint64 siteadmin = 0;

    bool mayManageUsers() const { return (siteadmin & 2) != 0; }
    bool mayChangeOwnPassword() const
    {
        return siteadmin == 4294967295LL || siteadmin == -1 || (siteadmin & 0x400) == 0;
    }

    static std::optional<AccountIdentity> fromServer(const QJsonValue &value);
};

struct AccountComputer
{
    QString id; // "node/<domain>/<key>"
    QString name;
    bool online = false;
    QString groupId; // "mesh/<domain>/<key>"
    std::optional<QString> agentTag;
};

// The authenticated cookie pair as it is saved.
struct AccountSession
{
    QString origin;
    QString cookie;
    QString signature;
    QDateTime expiresAt;

    bool expiredAt(const QDateTime &now) const { return !(expiresAt > now); }
    bool expired() const { return expiredAt(QDateTime::currentDateTimeUtc()); }
};

struct SavedAccount
{
    QString username;
    std::optional<AccountSession> session;
};

struct AccountUsage
{
    std::chrono::seconds today{0};
    std::chrono::seconds lastSevenDays{0};
    std::chrono::seconds lastThirtyDays{0};
    int sessions = 0;

    // AccountFormatError "Invalid account report." without a group map.
    static AccountUsage fromReport(const QJsonObject &data, const QString &userId, const QDateTime &now);
    // Local midnight of the calendar day `days` days before the day of time.
    static QDateTime start(const QDateTime &time, int days);
};

enum class AccountLogin { signedIn, verificationRequired, invalid };
enum class AccountPasswordChange { changed, incorrect, previouslyUsed, tooCommon, failed };
enum class AccountDeviceStatus { online, offline, unknown };

QString accountLoginText(AccountLogin value);
QString accountPasswordChangeText(AccountPasswordChange value);
QString accountDeviceStatusText(AccountDeviceStatus value);
// The short text shown beside a computer.
QString accountDeviceStatusLabel(AccountDeviceStatus value);

// A JSON number with an integral value that fits 64 bits.
std::optional<qint64> jsonInteger(const QJsonValue &value);

} // namespace quillon::account
