// The gateway's control socket: opening it and waiting for the service's
// first answer, keeping it alive, reopening it for a saved login, closing it
// and failing what waited on it, and reading the messages it brings.
#include "account_gateway.h"

#include "account_gateway_private.h"
#include "account_log.h"

#include "engine/ordered_json.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>

namespace quillon::account {

namespace {

constexpr const char *kConnectionClosed = "Account connection closed.";

// Flattens the service's map of group id to node array into one list. Malformed groups and nodes
// are skipped one by one, so a single bad entry does not lose the others.
QList<AccountComputer> readComputers(const QJsonObject &nodes)
{
    QList<AccountComputer> list;
    for (auto group = nodes.begin(); group != nodes.end(); ++group) {
        if (!group.value().isArray())
            continue;
        for (const QJsonValue &element : group.value().toArray()) {
            if (!element.isObject())
                continue;
            const QJsonObject node = element.toObject();
            const QJsonValue id = node.value(QLatin1String("_id"));
            const QJsonValue name = node.value(QLatin1String("name"));
            if (!id.isString() || !id.toString().startsWith(QLatin1String("node/")) || !name.isString())
                continue;
            AccountComputer computer;
            computer.id = id.toString();
            computer.name = name.toString();
            const std::optional<qint64> conn = jsonInteger(node.value(QLatin1String("conn")));
            // Only the lowest bit of conn decides: 5 (binary 101) is online, 4 (binary 100) is
            // not, and a missing or non-integer value counts as offline.
            computer.online = conn && (*conn & 1) != 0;
            computer.groupId = group.key();
            const QJsonValue agent = node.value(QLatin1String("agent"));
            const QJsonValue tag = agent.toObject().value(QLatin1String("tag"));
            if (agent.isObject() && tag.isString())
                computer.agentTag = tag.toString();
            list.append(computer);
        }
    }
    return list;
}

} // namespace

namespace gateway_detail {

// Gives true once connected, false if the socket drops first, and nothing when the limit passes;
// openControl() reports these cases differently. The gate is the context of both connections, so
// they end with this frame and cannot reach a dead gate.
QCoro::Task<std::optional<bool>> openWithin(QWebSocket *socket, const QNetworkRequest &request, std::chrono::milliseconds limit)
{
    engine::FirstOf<bool> gate;
    QObject::connect(socket, &QWebSocket::connected, &gate, [&gate] { gate.settle(true); });
    QObject::connect(socket, &QWebSocket::disconnected, &gate, [&gate] { gate.settle(false); });
    gate.expireAfter(limit);
    // Opened last, so that no signal can come before the gate listens.
    socket->open(request);
    co_return co_await gate;
}

QCoro::Task<void> closedWithin(QPointer<QWebSocket> socket, std::chrono::milliseconds limit)
{
    // A socket that is already unconnected sends no further disconnected signal, and waiting for
    // one would use up the whole limit.
    if (!socket || socket->state() == QAbstractSocket::UnconnectedState)
        co_return;
    engine::FirstOf<bool> closed;
    QObject::connect(socket, &QWebSocket::disconnected, &closed, [&closed] { closed.settle(true); });
    closed.expireAfter(limit);
    co_await closed;
}

// Pings at each interval and closes the socket if the previous ping is still unanswered at the
// next tick. With 30 seconds, a ping sent at 30 that gets no pong leads to a close at 60. The
// timer is the socket's child and goes with it.
void keepAlive(QWebSocket *socket, std::chrono::milliseconds every)
{
    auto *timer = new QTimer(socket);
    auto awaiting = std::make_shared<bool>(false);
    QObject::connect(socket, &QWebSocket::pong, timer, [awaiting] { *awaiting = false; });
    QObject::connect(timer, &QTimer::timeout, socket, [socket, awaiting] {
        if (*awaiting) {
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            return;
        }
        *awaiting = true;
        socket->ping();
    });
    timer->start(every);
}

// Taking the reply by value keeps it alive during the wait, even if its slot is cleared meanwhile.
QCoro::Task<void> settledOf(Pending pending)
{
    // A reply that settled earlier has already sent its signal, so the flag is checked before
    // waiting.
    if (!pending->settled)
        co_await qCoro(pending.get(), &PendingReply::done);
    if (pending->error)
        std::rethrow_exception(pending->error);
}

// Waits for the reply, runs the clean-up on success and failure alike, then passes the error on.
// The error is held until after the clean-up, so a failed request does not stay in its slot and
// get shared with later callers.
QCoro::Task<void> settledThenForgotten(Pending pending, QPointer<AccountGateway> gateway, std::function<void()> forget)
{
    std::exception_ptr error;
    try {
        co_await settledOf(pending);
    } catch (...) {
        error = std::current_exception();
    }
    // The clean-up reaches into the gateway's private data, which is gone once the gateway is.
    if (gateway)
        forget();
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> settledThenCleared(Pending pending, QPointer<AccountGateway> gateway, Pending *slot)
{
    return settledThenForgotten(pending, std::move(gateway), [pending, slot] {
        // Only this request's own entry is cleared; a newer request may have taken the slot by the
        // time this one resumes.
        if (*slot == pending)
            slot->reset();
    });
}

QString orderedJson(const AccountFields &fields)
{
    return QString::fromUtf8(engine::orderedJson(fields));
}

} // namespace gateway_detail

using namespace gateway_detail;

// Opens a socket with the saved cookies and waits for the service's first answer. True means a
// userinfo came and the socket is still the current one; false means the login was not confirmed.
// With verifySavedLogin, silence or a dropped connection throws instead, so the caller can tell it
// from a refused login.
QCoro::Task<bool> AccountGateway::openControl(bool verifySavedLogin)
{
    QPointer<AccountGateway> self(this);
    if (d->disposed)
        throw AccountStateError(kClosed);
    QUrl address = d->origin;
    address.setScheme(QStringLiteral("wss"));
    address.setPath(QStringLiteral("/control.ashx"));
    QNetworkRequest request(address);
    request.setRawHeader("X-Tavelin-Client", kClientTag);
    const QByteArray cookies = d->jar.header(QDateTime::currentDateTimeUtc());
    if (!cookies.isEmpty())
        request.setRawHeader("Cookie", cookies);
    auto *socket = new QWebSocket(d->originText, QWebSocketProtocol::VersionLatest, this);
    socket->setSslConfiguration(d->ssl);
    // Qt's default is 2 GiB: a faulty service could fill memory.
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxBodyBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxBodyBytes));
    d->opening.insert(socket);
    d->openingControl = socket;

    // Owned by this frame, so that a gateway going away still resumes it.
    FirstAnswer firstAnswer;
    FirstAnswer *answer = &firstAnswer;
    d->firstAnswer = answer;
    // Listening before the socket opens: the service may answer in the same read as its handshake.
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
        // Messages count from the current socket and from the one being opened, since an answer
        // can come before d->control is set. A replaced socket's late messages are ignored.
        if (d->control != socket && d->openingControl != socket)
            return;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        if (!document.isObject())
            return;
        const QJsonObject message = document.object();
        const QString action = message.value(QLatin1String("action")).toString();
        if (action == QLatin1String("close")) {
            const QString cause = message.value(QLatin1String("cause")).toString();
            if (cause == QLatin1String("noauth") || cause == QLatin1String("expired")) {
                qCInfo(lcAccount) << "the service ended the login:" << cause;
                clearCookies();
                // Other close causes settle nothing here; the disconnect or the time limit then
                // ends the wait without an answer.
                if (d->firstAnswer)
                    d->firstAnswer->settle(false);
            }
        } else if (action == QLatin1String("userinfo") && d->firstAnswer && !d->firstAnswer->isSettled()) {
            // The session cookie is recorded only for the userinfo that settles the first answer.
            // Later ones just refresh the id and identity in handleControl().
            d->authenticatedSession = authenticatedCookiePair();
            d->firstAnswer->settle(true);
        }
        handleControl(socket, message);
    });
    // The answer is this connection's context, so it ends with the frame, while the next
    // connection lasts as long as the socket and the gateway.
    connect(socket, &QWebSocket::disconnected, answer, [answer] { answer->settle(std::nullopt); });
    // Acts only for the current socket. One still opening is cleaned up below, and one closed by
    // closeControl() is no longer in d->control, so its requests are not failed twice.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (d->control == socket) {
            qCInfo(lcAccount) << "control socket closed:" << socket->closeCode();
            controlClosed();
            socket->deleteLater();
        }
    });

    qCInfo(lcAccount) << "opening" << withoutQuery(address);
    bool opened = false;
    {
        const std::optional<bool> gate = co_await openWithin(socket, request, d->timeouts.socketOpen);
        // This must come before any use of d, which is gone with the gateway.
        if (!self) // the socket, a child, went with the gateway
            throw AccountStateError(kClosed);
        opened = gate.value_or(false);
        d->opening.remove(socket);
        // After a dispose, a timeout falls through to the next check and is reported as a closed
        // gateway.
        if (!gate && !d->disposed) {
            socket->abort();
            socket->deleteLater();
            qCInfo(lcAccount) << "control socket open timed out";
            throw AccountTimeoutError("The account connection timed out.");
        }
    }
    // Opened after a dispose, or not at all: closed at once.
    if (d->disposed || !opened || socket->state() != QAbstractSocket::ConnectedState) {
        const QString why = socket->errorString();
        socket->abort();
        socket->deleteLater();
        if (d->disposed)
            throw AccountStateError(kClosed);
        if (opened && answer->isSettled()) {
            // Connected, answered and gone before this frame resumed: the answer decides below.
        } else {
            qCInfo(lcAccount) << "control socket not opened:" << why;
            throw AccountHttpError("The account connection failed: " + why.toStdString());
        }
    } else {
        keepAlive(socket, d->timeouts.protocolPing);
        // An earlier socket that never confirmed a user would keep the session busy.
        if (QWebSocket *earlier = d->control.data(); earlier && earlier != socket) {
            // Once d->control names the new socket, the disconnect handler above passes over the
            // earlier one, so its deletion is arranged here.
            connect(earlier, &QWebSocket::disconnected, earlier, &QObject::deleteLater);
            earlier->close(QWebSocketProtocol::CloseCodeNormal);
        }
        d->control = socket;
    }
    if (d->openingControl == socket)
        d->openingControl = nullptr;
    // This limit starts only now, so a slow handshake does not use up the service's time to
    // answer.
    answer->expireAfter(d->timeouts.firstAnswer);
    // Two kinds of silence become one empty value: the limit passing, and a disconnect that
    // settled the answer with nothing.
    const std::optional<bool> result = (co_await *answer).value_or(std::nullopt);
    if (!self)
        throw AccountStateError(kClosed);
    // A userinfo alone is not enough: if the socket has closed since, d->control no longer names
    // it and the call ends with false.
    if (result == true && d->control == socket) {
        d->pingTimer->start(d->timeouts.applicationPing);
        co_return true;
    }
    co_await closeControl();
    if (!result && verifySavedLogin)
        throw AccountHttpError("Could not verify the saved login.");
    co_return false;
}

QCoro::Task<void> AccountGateway::closeControl()
{
    // Taken first, because controlClosed() empties d->control. That runs before the close so that
    // waiting requests fail at once, not after the closing handshake.
    QPointer<QWebSocket> socket = d->control.data();
    controlClosed();
    co_await closeSocket(socket);
}

// Closes with 1000 and waits for the close to finish (at most socketClose), then lets the socket go.
QCoro::Task<void> AccountGateway::closeSocket(QPointer<QWebSocket> socket)
{
    if (!socket)
        co_return;
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        socket->close(QWebSocketProtocol::CloseCodeNormal);
        co_await closedWithin(socket, d->timeouts.socketClose);
    }
    // Checked again, as the socket may have been deleted during the wait.
    if (socket) {
        socket->abort();
        socket->deleteLater();
    }
}

QStringList AccountGateway::knownComputerIds() const
{
    // Filled by each usable nodes message and emptied when the control socket closes.
    return d->knownComputerIds;
}

bool AccountGateway::controlOpen() const
{
    return d->control && d->control->state() == QAbstractSocket::ConnectedState;
}

QWebSocket *AccountGateway::activeControl() const
{
    if (!controlOpen())
        throw AccountStateError(kSessionEnded);
    return d->control.data();
}

void AccountGateway::sendControl(const AccountFields &fields)
{
    activeControl()->sendTextMessage(orderedJson(fields));
}

// Ends what depended on the control socket. The computers, report and password slots stay filled
// here; settledThenCleared() empties them when their callers resume. The identity is kept, but
// without a user id ensureControl() no longer counts the connection as usable.
void AccountGateway::controlClosed()
{
    d->knownComputerIds.clear();
    d->control = nullptr;
    d->userId.reset();
    // Each failure is queued: no waiting caller runs inside this bookkeeping.
    for (const Pending &credit : std::as_const(d->creditRequests))
        credit->fail(failure<AccountHttpError>(kConnectionClosed));
    if (d->reportRequest)
        d->reportRequest->fail(failure<AccountHttpError>(kConnectionClosed));
    // The service may have made the change already, so the error says only that no result came.
    if (d->passwordRequest)
        d->passwordRequest->fail(failure<AccountHttpError>("Password result was not received."));
    if (d->taggedRequest)
        d->taggedRequest->fail(failure<AccountStateError>(kClosed));
    d->pingTimer->stop();
    if (d->computersRequest)
        d->computersRequest->fail(failure<AccountStateError>(kClosed));
    if (d->relayCookieRequest)
        d->relayCookieRequest->fail(failure<AccountStateError>(kClosed));
    if (QWebSocket *relay = d->relaySocket.data()) {
        d->relaySocket = nullptr;
        relay->close();
    }
}

// Sorts a message by its action and completes the request that waits for it. Replies nobody waits
// for complete nothing, and unknown actions are ignored.
void AccountGateway::handleControl(QWebSocket *socket, const QJsonObject &message)
{
    const QString action = message.value(QLatin1String("action")).toString();
    // Missing and non-string values give an empty optional, which equals no expected text, so the
    // comparisons below fail without a check of their own.
    auto text = [&message](const char *key) {
        const QJsonValue value = message.value(QLatin1String(key));
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    if (action == QLatin1String("userinfo")) {
        const QJsonValue info = message.value(QLatin1String("userinfo"));
        const QJsonValue id = info.toObject().value(QLatin1String("_id"));
        if (id.isString() && id.toString().startsWith(QLatin1String("user/")))
            d->userId = id.toString();
        else
            d->userId.reset();
        d->identity = AccountIdentity::fromServer(info);
    } else if (action == QLatin1String("tlCreditBalance") || action == QLatin1String("tlCreditOrder")
               || action == QLatin1String("tlCreditCancel")) {
        // Credit replies are matched by their id, so several such requests can run at once.
        const std::optional<QString> id = text("responseid");
        if (id && d->creditRequests.contains(*id))
            d->creditRequests.value(*id)->complete(message);
    } else if (action == QLatin1String("report")) {
        const QJsonValue data = message.value(QLatin1String("data"));
        if (d->reportRequest && data.isObject())
            d->reportRequest->complete(data.toObject());
    } else if (action == QLatin1String("msg")) {
        // Password results come as general notifications, so type, tag, title and user id must all
        // match before one is taken for the answer.
        if (!d->passwordRequest || text("type") != QLatin1String("notify") || text("tag") != QLatin1String("ServerNotify")
            || jsonInteger(message.value(QLatin1String("titleid"))) != 4 || !d->userId || text("userid") != *d->userId)
            return;
        static const QHash<qint64, AccountPasswordChange> results{{17, AccountPasswordChange::previouslyUsed},
                                                                  {18, AccountPasswordChange::tooCommon},
                                                                  {19, AccountPasswordChange::failed},
                                                                  {20, AccountPasswordChange::changed},
                                                                  {21, AccountPasswordChange::incorrect}};
        const std::optional<qint64> id = jsonInteger(message.value(QLatin1String("msgid")));
        // An id outside the table leaves the request waiting. Message 20, for example, becomes
        // changed, travels as an integer and is cast back in changeOwnPassword().
        if (id && results.contains(*id))
            d->passwordRequest->complete(QJsonObject{{QStringLiteral("result"), int(results.value(*id))}});
    } else if (action == QLatin1String("event")) {
        const QJsonObject event = message.value(QLatin1String("event")).toObject();
        if (event.value(QLatin1String("action")).toString() == QLatin1String("accountchange")) {
            const std::optional<AccountIdentity> changed = AccountIdentity::fromServer(event.value(QLatin1String("account")));
            // Changes to other accounts are ignored. For the own one the identity is replaced, so
            // later permission checks see the new rights.
            if (changed && d->userId && changed->id == *d->userId)
                d->identity = changed;
        }
    } else if (action == QLatin1String("users") || action == QLatin1String("meshes") || action == QLatin1String("createmesh")) {
        const char *tagKey = action == QLatin1String("createmesh") ? "responseid" : "tag";
        // Action and tag must both match, so a late reply to an earlier request cannot complete
        // the present one.
        if (d->taggedRequest && d->taggedAction == action && text(tagKey) == d->taggedTag)
            d->taggedRequest->complete(message);
    } else if (action == QLatin1String("ping")) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(QStringLiteral("{\"action\":\"pong\"}"));
    } else if (action == QLatin1String("authcookie")) {
        const std::optional<QString> agent = text("rcookie");
        const std::optional<QString> browser = text("cookie");
        // Both cookies must be present and not empty; otherwise the request goes on waiting.
        if (d->relayCookieRequest && agent && !agent->isEmpty() && browser && !browser->isEmpty())
            d->relayCookieRequest->complete(message);
    } else if (action == QLatin1String("nodes")) {
        const QJsonValue nodes = message.value(QLatin1String("nodes"));
        if (!nodes.isObject())
            return;
        const QList<AccountComputer> list = readComputers(nodes.toObject());
        // The ids are replaced even when nobody asked for the list, so messages the service sends
        // by itself keep them current.
        d->knownComputerIds.clear();
        for (const AccountComputer &computer : list)
            d->knownComputerIds.append(computer.id);
        if (d->computersRequest) {
            // Stored before completing, because the waiting callers read the list from the
            // request.
            d->computersRequest->computers = list;
            d->computersRequest->complete({});
        }
    }
}

// Makes sure of an open socket with a known user before a request is sent. At most one reopening
// runs at a time: callers that arrive meanwhile wait for it and share its result.
QCoro::Task<void> AccountGateway::ensureControl()
{
    QPointer<AccountGateway> self(this);
    if (d->disposed)
        throw AccountStateError(kClosed);
    if (Pending reopen = d->controlReopen) {
        co_await settledOf(reopen);
        if (reopen->answer != true)
            throw AccountAuthenticationExpired();
        co_return;
    }
    if (controlOpen() && d->userId)
        co_return;
    const CookieJar::Entry *xid = d->jar.find(QStringLiteral("xid"));
    // Without a usable xid cookie a reopening cannot succeed, so a new sign-in is asked for. A
    // cookie with no expiry passes; one that expires exactly now does not.
    if (!xid || (xid->expiry && !(*xid->expiry > QDateTime::currentDateTimeUtc())) || d->hwstate)
        throw AccountAuthenticationExpired();
    Pending reopen = std::make_shared<PendingReply>();
    // Stored before the first wait, so that callers arriving during the opening find it.
    d->controlReopen = reopen;
    qCInfo(lcAccount) << "reopening the control socket";
    std::exception_ptr error;
    bool confirmed = false;
    try {
        confirmed = co_await openControl(true);
    } catch (...) {
        error = std::current_exception();
    }
    // The slot is cleared before the outcome is handed out, so a caller that tries again starts a
    // new opening. If the gateway is gone, the slot is left alone but the waiters below are still
    // settled.
    if (self && d->controlReopen == reopen)
        d->controlReopen.reset();
    if (error) {
        reopen->fail(error);
        std::rethrow_exception(error);
    }
    // Set before completing, since waiters read it on resuming; false makes them throw the same
    // expired error as this call.
    reopen->answer = confirmed;
    reopen->complete({});
    if (!confirmed)
        throw AccountAuthenticationExpired();
}

} // namespace quillon::account
