/*
 * Turns Set-Cookie lines into names, values and absolute expiry times, and keeps them in a list
 * with one entry per name. parseSetCookies settles a relative Max-Age against the caller's time,
 * so the jar only compares dates. receive then removes or stores each cookie through put, while
 * active and header filter by time on reading. Reading purges nothing: an entry that expires in
 * the jar stays visible to find and entries until it is replaced, removed or cleared.
 */
#include "account_cookies.h"

#include <QNetworkCookie>

#include <algorithm>

namespace quillon::account {

namespace {

// The search starts at the second part because the first is the cookie's own name=value pair,
// which may itself be called max-age. The first readable Max-Age wins.
std::optional<qint64> maxAgeOf(const QByteArray &line)
{
    const QList<QByteArray> parts = line.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || part.left(equals).trimmed().toLower() != "max-age")
            continue;
        QByteArray number = part.mid(equals + 1).trimmed();
        bool ok = false;
        const qint64 seconds = number.toLongLong(&ok);
        if (!ok)
            continue; // an unreadable Max-Age is ignored, as browsers do
        // Clamp so that adding to the intake time cannot overflow.
        return std::clamp(seconds, qint64(-1), qint64(400) * 366 * 86400);
    }
    return std::nullopt;
}

} // namespace

QList<ReceivedCookie> parseSetCookies(const QList<QByteArray> &headers, const QDateTime &now)
{
    QList<ReceivedCookie> cookies;
    for (const QByteArray &header : headers) {
        // One header value may hold several cookies joined by line breaks, the form in which Qt's
        // network replies return repeated Set-Cookie headers.
        for (const QByteArray &rawLine : header.split('\n')) {
            const QByteArray line = rawLine.trimmed();
            if (line.isEmpty())
                continue;
            const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(line);
            if (parsed.size() != 1 || parsed.first().name().isEmpty())
                continue;
            const QNetworkCookie &cookie = parsed.first();
            ReceivedCookie received;
            received.name = QString::fromUtf8(cookie.name());
            received.value = QString::fromUtf8(cookie.value());
            // Zero or a negative age gives an expiry equal to now. receive keeps only expiries
            // later than its time, so "Max-Age=0" deletes the stored cookie of that name.
            if (const std::optional<qint64> maxAge = maxAgeOf(line))
                received.expiry = *maxAge <= 0 ? now : now.addSecs(*maxAge);
            else if (cookie.expirationDate().isValid())
                received.expiry = cookie.expirationDate();
            cookies.append(received);
        }
    }
    return cookies;
}

void CookieJar::receive(const QList<ReceivedCookie> &cookies, const QDateTime &now)
{
    for (const ReceivedCookie &cookie : cookies) {
        if (cookie.expiry && !(*cookie.expiry > now)) {
            m_entries.removeIf([&](const Entry &entry) { return entry.name == cookie.name; });
            continue;
        }
        put(cookie.name, cookie.value, cookie.expiry);
    }
}

void CookieJar::put(const QString &name, const QString &value, std::optional<QDateTime> expiry)
{
    // A known name is overwritten where it stands, so names stay unique and a renewed cookie keeps
    // its place in the header.
    for (Entry &entry : m_entries) {
        if (entry.name == name) {
            entry.value = value;
            entry.expiry = std::move(expiry);
            return;
        }
    }
    m_entries.append(Entry{name, value, std::move(expiry)});
}

QList<CookieJar::Entry> CookieJar::active(const QDateTime &now) const
{
    QList<Entry> result;
    for (const Entry &entry : m_entries) {
        if (!entry.expiry || *entry.expiry > now)
            result.append(entry);
    }
    return result;
}

QByteArray CookieJar::header(const QDateTime &now) const
{
    QByteArray text;
    for (const Entry &entry : active(now)) {
        if (!text.isEmpty())
            text += "; ";
        text += entry.name.toUtf8() + '=' + entry.value.toUtf8();
    }
    return text;
}

// The pointer leads into m_entries, so it must not be kept across a call that changes the jar.
// Expiry is not checked here.
const CookieJar::Entry *CookieJar::find(const QString &name) const
{
    for (const Entry &entry : m_entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

} // namespace quillon::account
