// The cloud desktop's relay: a socket the service pairs with an online
// computer's agent, opened with the relay cookies the control socket hands
// out, one at a time.
#include "account_gateway.h"

#include "account_gateway_private.h"
#include "account_log.h"

#include <QRandomGenerator>

#include <algorithm>

namespace quillon::account {

using namespace gateway_detail;

namespace {

// Connects the caller to one listed, online computer through a relay path that both sides open
// under the same random id. connectDesktop asks for two cookies over the control socket, puts one
// into the address that openRelay connects to, and sends the other to the computer inside a tunnel
// message. The order matters: this side connects first, the previous relay is closed next, and the
// computer is called last. d->relayCookieRequest admits one attempt at a time, and d->relaySocket
// remembers the current relay without owning it.
constexpr const char *kUnavailable = "The device is unavailable to this account.";
constexpr const char *kChanged = "The account connection changed.";
const QString kRelayPath = QStringLiteral("/meshrelay.ashx");

} // namespace

// A timeout, a failed handshake and a disposed gateway end in different exceptions. The returned
// socket is still a child of the gateway, so connectDesktop has to detach it before handing it
// over.
QCoro::Task<QWebSocket *> AccountGateway::openRelay(QUrl address)
{
    QPointer<AccountGateway> self(this);
    if (d->disposed)
        throw AccountStateError(kClosed);
    QNetworkRequest request(address);
    request.setRawHeader("X-Tavelin-Client", kClientTag);
    const QByteArray cookies = d->jar.header(QDateTime::currentDateTimeUtc());
    if (!cookies.isEmpty())
        request.setRawHeader("Cookie", cookies);
    QPointer<QWebSocket> socket = new QWebSocket(d->originText, QWebSocketProtocol::VersionLatest, this);
    socket->setSslConfiguration(d->ssl);
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxBodyBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxBodyBytes));
    // Listed here for the length of the wait, so that dispose() can abort a handshake in progress.
    d->opening.insert(socket);
    // The query carries the relay cookie: never logged.
    qCInfo(lcAccount) << "opening" << withoutQuery(address);
    const std::optional<bool> gate = co_await openWithin(socket, request, d->timeouts.socketOpen);
    if (!self)
        throw AccountStateError(kClosed);
    d->opening.remove(socket.data());
    // The gate has three outcomes: no value is a timeout, false a failed opening, and true still
    // needs a socket that exists and is connected now.
    const bool opened = gate.value_or(false) && socket && socket->state() == QAbstractSocket::ConnectedState;
    if (opened && !d->disposed) {
        keepAlive(socket, d->timeouts.protocolPing);
        co_return socket.data();
    }
    const bool timedOut = !gate;
    const QString why = socket ? socket->errorString() : QString();
    if (socket) {
        socket->abort();
        socket->deleteLater();
    }
    // Tested before the other causes, because dispose() aborts the opening socket and that would
    // otherwise be reported as a failed connection.
    if (d->disposed)
        throw AccountStateError(kClosed);
    if (timedOut) {
        qCInfo(lcAccount) << "relay socket open timed out";
        throw AccountTimeoutError("The account connection timed out.");
    }
    qCInfo(lcAccount) << "relay socket not opened:" << why;
    throw AccountHttpError("The account connection failed: " + why.toStdString());
}

QCoro::Task<QWebSocket *> AccountGateway::connectDesktop(AccountComputer computer)
{
    QPointer<AccountGateway> self(this);
    const QList<AccountComputer> list = co_await computers();
    QPointer<QWebSocket> control = activeControl();
    const bool online = std::any_of(list.begin(), list.end(), [&computer](const AccountComputer &listed) {
        return listed.id == computer.id && listed.online;
    });
    // There is one slot for a relay cookie request; a second call would overwrite the reply the
    // first one is waiting for.
    if (!online || d->relayCookieRequest)
        throw AccountStateError(kUnavailable);
    Pending cookies = std::make_shared<PendingReply>(d->timeouts.relayCookies);
    d->relayCookieRequest = cookies;
    QPointer<QWebSocket> relay;
    // The error is carried out of the handler so that success and failure release the slot at the
    // same place.
    std::exception_ptr error;
    try {
        control->sendTextMessage(QStringLiteral("{\"action\":\"authcookie\"}"));
        co_await settledOf(cookies);
        const QString agentCookie = cookies->message.value(QLatin1String("rcookie")).toString();
        const QString browserCookie = cookies->message.value(QLatin1String("cookie")).toString();
        // 18 bytes are a multiple of three, so they become exactly 24 Base64 characters without
        // "=" padding.
        QByteArray raw(18, Qt::Uninitialized);
        QRandomGenerator::system()->generate(raw.begin(), raw.end());
        const QString relayId = QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding));
        QUrl address = d->origin;
        address.setScheme(QStringLiteral("wss"));
        address.setPath(kRelayPath);
        address.setQuery(QString::fromLatin1(encodeAccountForm({{QStringLiteral("browser"), QStringLiteral("1")},
                                                                {QStringLiteral("p"), QStringLiteral("2")},
                                                                {QStringLiteral("nodeid"), computer.id},
                                                                {QStringLiteral("id"), relayId},
                                                                {QStringLiteral("auth"), browserCookie}})),
                         QUrl::StrictMode);
        relay = co_await openRelay(address);
        if (!self)
            throw AccountStateError(kClosed);
        if (!controlOpen())
            throw AccountStateError(kSessionEnded);
        // The wait for the relay may have seen the control socket replaced or the computer dropped
        // from the account; the cookies were asked for over the old socket.
        if (d->control != control || !d->knownComputerIds.contains(computer.id))
            throw AccountStateError(kChanged);
        // The computer's half of the pair: the same relay id, but its own cookie under "rauth"
        // instead of "auth".
        const QString value = QStringLiteral("*") + kRelayPath + QLatin1Char('?')
            + QString::fromLatin1(encodeAccountForm({{QStringLiteral("p"), QStringLiteral("2")},
                                                     {QStringLiteral("nodeid"), computer.id},
                                                     {QStringLiteral("id"), relayId},
                                                     {QStringLiteral("rauth"), agentCookie}}));
        if (QPointer<QWebSocket> previous = d->relaySocket.data()) {
            d->relaySocket = nullptr;
            // The previous desktop's owner deletes its socket; only its connection ends here.
            previous->close(QWebSocketProtocol::CloseCodeNormal);
            co_await closedWithin(previous, d->timeouts.socketClose);
            if (!self)
                throw AccountStateError(kClosed);
        }
        // The new relay may itself have been destroyed while the previous one was closing.
        if (!relay)
            throw AccountStateError(kClosed);
        // Recorded before the message goes out; if sending throws, the cleanup below takes it
        // back.
        d->relaySocket = relay.data();
        sendControl({{QStringLiteral("action"), QStringLiteral("msg")},
                     {QStringLiteral("type"), QStringLiteral("tunnel")},
                     {QStringLiteral("nodeid"), computer.id},
                     {QStringLiteral("value"), value},
                     {QStringLiteral("usage"), 2}});
    } catch (...) {
        error = std::current_exception();
    }
    // Compared by identity, so a request that has since taken the slot is left alone.
    if (self && d->relayCookieRequest == cookies)
        d->relayCookieRequest.reset();
    if (error) {
        if (relay) {
            if (self && d->relaySocket == relay)
                d->relaySocket = nullptr;
            relay->abort();
            relay->deleteLater();
        }
        std::rethrow_exception(error);
    }
    qCInfo(lcAccount) << "relay opened to" << computer.id;
    // Without this the gateway's destruction would delete a socket that now belongs to the caller.
    relay->setParent(nullptr);
    co_return relay.data();
}

} // namespace quillon::account
