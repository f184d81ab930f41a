// The credit commands over the control socket: each under a fresh response
// id, waiting for its own reply; the balance, ordering a pack and cancelling
// an order.
#include "account_gateway.h"

#include "account_gateway_private.h"
#include "account_log.h"

#include <QRandomGenerator>

namespace quillon::account {

using namespace gateway_detail;

qsizetype AccountGateway::creditRequestCount() const
{
    return d->creditRequests.size();
}

// Waits for a reply under an id the caller already has and sends nothing itself; creditCommand
// makes its own id and does send.
QCoro::Task<QJsonObject> AccountGateway::creditReply(QString responseId)
{
    QPointer<AccountGateway> self(this);
    activeControl();
    Pending request = std::make_shared<PendingReply>();
    d->creditRequests.insert(responseId, request);
    // The entry is removed only while it is still this request, since a later call with the same
    // id replaces it and must keep its own.
    co_await settledThenForgotten(request, self, [this, responseId, request] {
        if (d->creditRequests.value(responseId) == request)
            d->creditRequests.remove(responseId);
    });
    co_return QJsonObject(request->message);
}

QCoro::Task<QJsonObject> AccountGateway::creditCommand(QString action, AccountFields fields)
{
    // The gateway can be destroyed during either wait below. Its members may be touched again only
    // after this pointer is checked.
    QPointer<AccountGateway> self(this);
    co_await ensureControl();
    if (!self)
        throw AccountStateError(kClosed);
    QByteArray raw(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    // Base64url with its fill: 24 characters ending "==".
    const QString responseId = QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding));
    Pending request = std::make_shared<PendingReply>(d->timeouts.credit);
    // Registered before sending, so that even a very quick reply finds its entry.
    d->creditRequests.insert(responseId, request);
    // The error is held back instead of leaving at once, so that success, refusal and timeout all
    // pass the same removal of the entry.
    std::exception_ptr error;
    try {
        fields.append({QStringLiteral("action"), action});
        fields.append({QStringLiteral("responseid"), responseId});
        sendControl(fields);
        co_await settledOf(request);
        const QJsonValue refusal = request->message.value(QLatin1String("error"));
        if (refusal.isString())
            throw AccountCreditFailure(refusal.toString().toStdString());
        // Every action except the balance must be answered with an "order" object. A reply that
        // has neither that nor an error text counts as a refusal.
        if (action != QLatin1String("tlCreditBalance") && !request->message.value(QLatin1String("order")).isObject())
            throw AccountCreditFailure("ordersdisabled");
    } catch (...) {
        error = std::current_exception();
    }
    if (self && d->creditRequests.value(responseId) == request)
        d->creditRequests.remove(responseId);
    if (error) {
        qCInfo(lcAccount) << "credit command" << action << "failed";
        std::rethrow_exception(error);
    }
    co_return QJsonObject(request->message);
}

// A timeout and a balance that is not enabled both give an empty result; other errors reach the
// caller. "enabled" must be the JSON value true, so a missing field or the text "true" does not
// count.
QCoro::Task<std::optional<QJsonObject>> AccountGateway::credits()
{
    QJsonObject balance;
    try {
        balance = co_await creditCommand(QStringLiteral("tlCreditBalance"));
    } catch (const AccountTimeoutError &) {
        co_return std::nullopt;
    }
    if (balance.value(QLatin1String("enabled")) != QJsonValue(true))
        co_return std::nullopt;
    co_return balance;
}

QCoro::Task<QJsonObject> AccountGateway::createCreditOrder(QString packId)
{
    QByteArray raw(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    // The form of a UUID, without version bits: the service tells a repeated order by it.
    const QString hex = QString::fromLatin1(raw.toHex());
    // The 32 hex digits are cut 8-4-4-4-12, which makes 36 characters with the hyphens. Each call
    // draws a new id, so two calls are two separate orders to the service.
    const QString requestId = hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4)
        + QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
    co_return co_await creditCommand(QStringLiteral("tlCreditOrder"),
                                     {{QStringLiteral("pack"), packId}, {QStringLiteral("requestId"), requestId}});
}

// The reply must carry an "order" object here too, or creditCommand throws.
QCoro::Task<QJsonObject> AccountGateway::cancelCreditOrder(QString orderId)
{
    co_return co_await creditCommand(QStringLiteral("tlCreditCancel"), {{QStringLiteral("id"), orderId}});
}

} // namespace quillon::account
