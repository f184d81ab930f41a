// The tagged requests over the control socket ("users", "meshes",
// "createmesh") and, made of them, the device group this computer enrolls
// in: found by its description and creator, or created.
#include "account_gateway.h"

#include "account_gateway_private.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace quillon::account {

using namespace gateway_detail;

// Sends tagged requests one at a time over the control socket and uses them to find or create a
// device group. requestEnrollment keeps the pending reply, its action and its tag in shared slots,
// so a second call before the reply is refused and callers must await each request in turn.
// prepareDesktopEnrollment settles the account first, lists the groups, and then either checks the
// single match or creates a group. Both ways end in validatedGroupId before an id is returned.
QCoro::Task<QJsonObject> AccountGateway::requestEnrollment(QString action, AccountFields fields)
{
    QPointer<AccountGateway> self(this);
    if (d->taggedRequest)
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::group);
    const QString tag = QString::number(QRandomGenerator::system()->generate());
    QWebSocket *control = activeControl();
    Pending request = std::make_shared<PendingReply>(d->timeouts.tagged);
    d->taggedRequest = request;
    d->taggedAction = action;
    d->taggedTag = tag;
    fields.append({QStringLiteral("action"), action});
    // The tag travels under another field name for "createmesh" than for the other actions.
    fields.append({action == QLatin1String("createmesh") ? QStringLiteral("responseid") : QStringLiteral("tag"), tag});
    control->sendTextMessage(orderedJson(fields));
    co_await settledThenCleared(request, self, &d->taggedRequest);
    co_return QJsonObject(request->message);
}

QString AccountGateway::validatedGroupId(const QJsonValue &value)
{
    // The middle part may be empty, so "mesh//" and 64 allowed characters pass. The anchors cover
    // the entire text, so even a trailing newline fails.
    static const QRegularExpression pattern(QStringLiteral("\\Amesh/[A-Za-z0-9_-]*/[A-Za-z0-9@$]{64}\\z"));
    if (!value.isString() || !pattern.match(value.toString()).hasMatch())
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::group);
    return value.toString();
}

QCoro::Task<QString> AccountGateway::desktopEnrollmentAccount()
{
    co_await ensureControl();
    if (!d->userId)
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::account);
    // A copy: co_return of a member would move it away.
    co_return QString(*d->userId);
}

// Calling again with the same marker finds the group made earlier instead of creating a second
// one.
QCoro::Task<QString> AccountGateway::prepareDesktopEnrollment(QString marker, QString computerName)
{
    static const QRegularExpression markerPattern(QStringLiteral("\\A[a-f0-9]{32}\\z"));
    if (!markerPattern.match(marker).hasMatch())
        throw AccountArgumentError("marker");
    const QString account = co_await desktopEnrollmentAccount();
    // This text is the search key as well as the new group's description. Changing its wording
    // would hide existing groups and lead to new ones.
    const QString description = QStringLiteral("Tavelin Windows enrollment ") + marker;

    const QJsonObject listed = co_await requestEnrollment(QStringLiteral("meshes"), {});
    const QJsonValue meshes = listed.value(QLatin1String("meshes"));
    if (!meshes.isArray())
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::group);
    // All matches are collected, not just the first, so that duplicates can be noticed.
    QList<QJsonObject> matches;
    for (const QJsonValue &entry : meshes.toArray()) {
        const QJsonObject group = entry.toObject();
        // Comparing JSON values demands a string with the exact text; a missing field or a number
        // does not match.
        if (entry.isObject() && group.value(QLatin1String("desc")) == QJsonValue(description)
            && group.value(QLatin1String("creatorid")) == QJsonValue(account))
            matches.append(group);
    }

    if (matches.isEmpty()) {
        const QJsonObject created = co_await requestEnrollment(
            QStringLiteral("createmesh"), {{QStringLiteral("meshtype"), 2},
                                           {QStringLiteral("meshname"), computerName},
                                           {QStringLiteral("desc"), description}});
        const QJsonValue result = created.value(QLatin1String("result"));
        if (result == QJsonValue(QStringLiteral("ok")))
            co_return validatedGroupId(created.value(QLatin1String("meshid")));
        if (result == QJsonValue(QStringLiteral("Email verification required")))
            throw DesktopEnrollmentError(DesktopEnrollmentFailure::email);
        if (result == QJsonValue(QStringLiteral("Permission denied")))
            throw DesktopEnrollmentError(DesktopEnrollmentFailure::permissions);
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::group);
    }
    // With two or more matches nothing tells which one is meant, so none is chosen.
    if (matches.size() > 1)
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::group);
    // Only a group that this account alone holds, with every right, is this computer's.
    const QJsonObject &group = matches.first();
    const QJsonValue links = group.value(QLatin1String("links"));
    const QJsonValue member = links.toObject().value(account);
    // The type must be the 2 that creation asks for. 4294967295 is 2^32 - 1, all 32 bits set. A
    // group linked to this account and one other user has two links and is refused, whatever the
    // rights are.
    if (jsonInteger(group.value(QLatin1String("mtype"))) != 2 || !links.isObject() || links.toObject().size() != 1
        || !member.isObject() || jsonInteger(member.toObject().value(QLatin1String("rights"))) != 4294967295LL)
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::group);
    co_return validatedGroupId(group.value(QLatin1String("_id")));
}

} // namespace quillon::account
