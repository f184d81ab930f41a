// The device-group lists of the directory server.
#include "directory_server.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace tavelin::test {

// Answers three GET routes with paged lists: accessible device groups, users and peers.
// installGroupRoutes registers handlers that read the server's member lists at each request, so a
// change made between two requests shows in the second answer. Each handler gathers its whole list
// as a JSON array and passes it to page, which cuts out the part the query asks for. groupPeer
// only builds a peer record from its arguments and stores nothing.
QJsonObject DirectoryServer::groupPeer(const QString &id, const QString &userName, const QString &deviceGroup, const QString &deviceName,
                                       const QString &os)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("info"), QJsonObject{{QStringLiteral("os"), os},
                                                 {QStringLiteral("device_name"), deviceName},
                                                 {QStringLiteral("username"), userName}}},
            {QStringLiteral("status"), 1},
            {QStringLiteral("user"), QString()},
            {QStringLiteral("user_name"), userName},
            {QStringLiteral("device_group_name"), deviceGroup},
            {QStringLiteral("note"), QString()}};
}

DirectoryServer::Reply DirectoryServer::page(const Request &request, const QJsonArray &all)
{
    const QUrlQuery query(request.query);
    // Pages count from 1. A missing or unreadable number converts to 0, which max lifts to the
    // first page.
    const int current = std::max(1, query.queryItemValue(QStringLiteral("current")).toInt());
    int size = query.queryItemValue(QStringLiteral("pageSize")).toInt();
    if (size <= 0)
        size = 100;
    QJsonArray data;
    // With current 2, pageSize 3 and five entries, i runs over 3 and 4. A page past the end gives
    // an empty array, not an error.
    for (qsizetype i = qsizetype(current - 1) * size; i < all.size() && i < qsizetype(current) * size; ++i)
        data.append(all[i]);
    // The total counts the whole list, not this page, so a client can tell whether more pages
    // follow.
    return Reply::json(QJsonObject{{QStringLiteral("total"), all.size()}, {QStringLiteral("data"), data}});
}

void DirectoryServer::installGroupRoutes()
{
    route("GET", QStringLiteral("/api/device-group/accessible"), [this](const Request &request, const QString &) {
        if (m_deviceGroupsMissing)
            return Reply::error(404, QStringLiteral("Not found"));
        QJsonArray all;
        for (const QString &name : std::as_const(m_deviceGroups))
            all.append(QJsonObject{{QStringLiteral("name"), name}});
        return page(request, all);
    });
    route("GET", QStringLiteral("/api/users"), [this](const Request &request, const QString &name) {
        // Both refusals of this route carry status 200 with an error text, unlike the 404 of the
        // device groups.
        if (m_usersRefusal == UsersRefusal::ambiguousStatus)
            return Reply::error(200, QStringLiteral("ambiguous column name: status"));
        const auto asker = user(name);
        // An asker without an account is refused like one who is no admin.
        if (m_usersRefusal == UsersRefusal::adminRequired && !(asker && asker->isAdmin))
            return Reply::error(200, QStringLiteral("Admin required!"));
        const bool normalOnly = QUrlQuery(request.query).queryItemValue(QStringLiteral("status")) == QLatin1String("1");
        QJsonArray all;
        // A non-empty m_listedUsers replaces m_userOrder, order included. Names without an account
        // are skipped below.
        for (const QString &listed : m_listedUsers.isEmpty() ? m_userOrder : m_listedUsers) {
            const auto found = user(listed);
            if (found && (!normalOnly || found->status == 1))
                all.append(userRecord(*found));
        }
        return page(request, all);
    });
    route("GET", QStringLiteral("/api/peers"), [this](const Request &request, const QString &) {
        QJsonArray all;
        for (const QJsonObject &peer : std::as_const(m_groupPeers))
            all.append(peer);
        return page(request, all);
    });
}

} // namespace tavelin::test
