// The account service's cookies: read from Set-Cookie headers and kept in
// arrival order for one origin (never filtered by domain or path).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace quillon::account {

struct ReceivedCookie
{
    QString name;
    QString value;
    // Max-Age (from the intake time) before Expires; none: a cookie of the session.
    std::optional<QDateTime> expiry;
};

// The cookies of one response's Set-Cookie headers (one per line), at intake time now.
QList<ReceivedCookie> parseSetCookies(const QList<QByteArray> &headers, const QDateTime &now);

class CookieJar
{
public:
    struct Entry
    {
        QString name;
        QString value;
        std::optional<QDateTime> expiry;
    };

    void receive(const QList<ReceivedCookie> &cookies, const QDateTime &now);
    // A cookie put in by hand (a saved login), with its expiry.
    void put(const QString &name, const QString &value, std::optional<QDateTime> expiry);
    QList<Entry> active(const QDateTime &now) const;
    // "a=1; b=2" of the active cookies, in jar order.
    QByteArray header(const QDateTime &now) const;
    const Entry *find(const QString &name) const;
    bool isEmpty() const { return m_entries.isEmpty(); }
    void clear() { m_entries.clear(); }
    const QList<Entry> &entries() const { return m_entries; }

private:
    QList<Entry> m_entries;
};

} // namespace quillon::account
