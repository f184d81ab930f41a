// The account's own requests over the control socket: its computers, the
// usage report, the users it manages and the change of its own password.
#include "account_gateway.h"

#include "account_gateway_private.h"

#include <QJsonArray>

#include <algorithm>

namespace quillon::account {

using namespace gateway_detail;

// Callers that arrive while a request is out join it through d->computersRequest, so one nodes
// message serves them together and a failure reaches them too.
QCoro::Task<QList<AccountComputer>> AccountGateway::computers()
{
    QPointer<AccountGateway> self(this);
    co_await ensureControl();
    if (Pending shared = d->computersRequest) {
        co_await settledOf(shared);
        // A copy: co_return of a member would move it away from the other waiters.
        co_return QList<AccountComputer>(shared->computers);
    }
    // Fetched before the slot is filled: activeControl() throws on a closed socket, and a stored
    // request that was never sent would leave later callers waiting on it.
    QWebSocket *control = activeControl();
    Pending request = std::make_shared<PendingReply>(d->timeouts.computers);
    d->computersRequest = request;
    control->sendTextMessage(QStringLiteral("{\"action\":\"nodes\"}"));
    co_await settledThenCleared(request, self, &d->computersRequest);
    co_return QList<AccountComputer>(request->computers);
}

QCoro::Task<AccountUsage> AccountGateway::usage()
{
    QPointer<AccountGateway> self(this);
    co_await ensureControl();
    // A confirmed socket can still lack a user id, since handleControl() keeps only ids that begin
    // with "user/".
    if (!d->userId)
        throw AccountAuthenticationExpired();
    // Copied before the wait, because controlClosed() resets d->userId. A caller that shares a
    // running report still evaluates it against its own time.
    const QString userId = *d->userId;
    const QDateTime now = QDateTime::currentDateTime();
    if (Pending shared = d->reportRequest) {
        co_await settledOf(shared);
        co_return AccountUsage::fromReport(shared->message, userId, now);
    }
    QWebSocket *control = activeControl();
    Pending request = std::make_shared<PendingReply>(d->timeouts.report);
    d->reportRequest = request;
    const qint64 start = AccountUsage::start(now, 29).toMSecsSinceEpoch() / 1000;
    // The division drops the milliseconds, so one second is added to keep the present moment below
    // the end: 1700000000900 ms gives 1700000000, then 1700000001.
    const qint64 end = now.toMSecsSinceEpoch() / 1000 + 1;
    control->sendTextMessage(orderedJson({{QStringLiteral("action"), QStringLiteral("report")},
                                          {QStringLiteral("type"), 1},
                                          {QStringLiteral("groupBy"), 1},
                                          {QStringLiteral("start"), start},
                                          {QStringLiteral("end"), end}}));
    co_await settledThenCleared(request, self, &d->reportRequest);
    co_return AccountUsage::fromReport(request->message, userId, now);
}

QCoro::Task<QList<AccountIdentity>> AccountGateway::managedUsers()
{
    co_await ensureControl();
    if (!d->identity || !d->identity->mayManageUsers())
        throw AccountHttpError("Account cannot manage users.");
    const QJsonObject reply = co_await requestEnrollment(QStringLiteral("users"), {});
    const QJsonValue users = reply.value(QLatin1String("users"));
    if (!users.isArray())
        throw AccountHttpError("User list unavailable.");
    QList<AccountIdentity> list;
    for (const QJsonValue &element : users.toArray()) {
        // An entry that cannot be read as an identity is left out rather than failing the whole
        // list.
        if (std::optional<AccountIdentity> identity = AccountIdentity::fromServer(element))
            list.append(*identity);
    }
    // Names are compared without regard to case; two that differ only in case, such as "Anna" and
    // "anna", stay in the order the service sent.
    std::stable_sort(list.begin(), list.end(), [](const AccountIdentity &a, const AccountIdentity &b) {
        return a.name.toLower() < b.name.toLower();
    });
    co_return list;
}

QCoro::Task<AccountPasswordChange> AccountGateway::changeOwnPassword(QString oldPassword, QString newPassword)
{
    QPointer<AccountGateway> self(this);
    co_await ensureControl();
    auto usable = [](const QString &password) { return !password.isEmpty() && password.size() <= 256; };
    // These refusals are answered with failed and nothing is sent. A second change during a
    // running one is refused too, not shared as in computers(), because its passwords may differ.
    if (!d->identity || !d->identity->mayChangeOwnPassword() || !usable(oldPassword) || !usable(newPassword)
        || oldPassword == newPassword || d->passwordRequest)
        co_return AccountPasswordChange::failed;
    QWebSocket *control = activeControl();
    Pending request = std::make_shared<PendingReply>(d->timeouts.password);
    d->passwordRequest = request;
    control->sendTextMessage(orderedJson({{QStringLiteral("action"), QStringLiteral("changepassword")},
                                          {QStringLiteral("oldpass"), oldPassword},
                                          {QStringLiteral("newpass"), newPassword}}));
    co_await settledThenCleared(request, self, &d->passwordRequest);
    // handleControl() stored the outcome as the enum's integer under "result", and the cast turns
    // it back. If the socket closes first, the wait above throws instead, as the outcome is then
    // unknown.
    co_return AccountPasswordChange(request->message.value(QLatin1String("result")).toInt());
}

} // namespace quillon::account
