// What the files of AccountGateway share: the state behind the gateway, the
// reply driver both HTTPS exchanges build on, the waits on a socket, the
// requests pending on the control socket and the failure texts they share.
// Only the gateway's own files include it.
#pragma once

#include "account_gateway.h"

#include "account_errors.h"

#include "engine/first_of.h"

#include <QHash>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillon::account {

namespace gateway_detail {

inline constexpr const char *kClosed = "The account connection closed.";
inline constexpr const char *kSessionEnded = "The account session has ended.";
inline constexpr const char *kRequestTimedOut = "The account request timed out.";

inline QString withoutQuery(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// What both reply drivers share: the deadline before the request is sent and
// to the head, the reply's signals, its end, and one report, queued, so that
// the waiting coroutine never runs inside the reply's own signals.
class ReplyDriverBase : public QObject
{
    Q_OBJECT

public:
    // The reply's HTTP status, once its head came.
    int status = 0;

    ~ReplyDriverBase() override
    {
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

Q_SIGNALS:
    void done();

protected:
    ReplyDriverBase(QNetworkReply *reply, std::chrono::milliseconds open, std::chrono::milliseconds head, qint64 readBufferBytes)
        : m_reply(reply)
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { timedOut(); });
        connect(reply, &QNetworkReply::requestSent, this, [this, head] {
            if (!m_headSeen)
                m_deadline.start(head);
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { onHead(); });
        connect(reply, &QNetworkReply::readyRead, this, [this] { onData(); });
        connect(reply, &QNetworkReply::finished, this, [this] { replyFinished(); });
        connect(reply, &QObject::destroyed, this, [this] {
            m_reply = nullptr;
            closed();
        });
        reply->setReadBufferSize(readBufferBytes);
        m_deadline.start(open);
    }

    virtual void onHead() = 0;
    virtual void onData() = 0;
    // The reply ended with what onHead and onData made of it: the failure
    // its error makes, if any.
    virtual void onFinished() = 0;
    virtual void timedOut() = 0;
    virtual void closed() = 0;
    // Last words before the report.
    virtual void beforeDone() {}

    // True once, when the reply's status first shows (kept in status).
    bool headArrived()
    {
        if (m_headSeen || !m_reply)
            return false;
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid())
            return false;
        m_headSeen = true;
        status = code.toInt();
        return true;
    }

    // Ends with the failure already set.
    void stop()
    {
        finish(); // first: the abort below finishes the reply at once
        if (m_reply)
            m_reply->abort();
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_deadline.stop();
        beforeDone();
        QMetaObject::invokeMethod(this, &ReplyDriverBase::done, Qt::QueuedConnection);
    }

    QNetworkReply *m_reply;
    QTimer m_deadline;
    bool m_headSeen = false;
    bool m_finished = false;

private:
    // The head and the last data are taken first: they may end it already.
    void replyFinished()
    {
        if (m_finished || !m_reply)
            return;
        onHead();
        onData();
        if (m_finished)
            return;
        onFinished();
        finish();
    }
};

// A reply driver whose failure is one of Failure's values (none, timeout and
// closed among them), with the text of the failure where there is one.
template<typename Failure>
class FailingReplyDriver : public ReplyDriverBase
{
public:
    Failure failure = Failure::none;
    QString errorText;

protected:
    using ReplyDriverBase::ReplyDriverBase;

    void timedOut() override { fail(Failure::timeout); }
    void closed() override { fail(Failure::closed); }

    void fail(Failure why)
    {
        if (m_finished)
            return;
        failure = why;
        stop();
    }
};

// The service's first word on the control socket: true for the user's
// record, false for a login it ended, none for a socket that closed first.
using FirstAnswer = engine::FirstOf<std::optional<bool>>;

// Opens socket: true once connected, false when it closed first, none when
// limit passed first.
QCoro::Task<std::optional<bool>> openWithin(QWebSocket *socket, const QNetworkRequest &request, std::chrono::milliseconds limit);

// Waits for a closing socket's close to finish, at most limit.
QCoro::Task<void> closedWithin(QPointer<QWebSocket> socket, std::chrono::milliseconds limit);

// The socket's protocol ping: closed with 1001 when a ping went unanswered.
void keepAlive(QWebSocket *socket, std::chrono::milliseconds every);

// One request on the control socket, shared by every caller waiting for it;
// settled once by its reply, its deadline or the end of the socket.
class PendingReply : public QObject
{
    Q_OBJECT

public:
    explicit PendingReply(std::chrono::milliseconds wait = std::chrono::milliseconds::zero())
    {
        if (wait.count() > 0) {
            m_deadline.setSingleShot(true);
            connect(&m_deadline, &QTimer::timeout, this,
                    [this] { fail(std::make_exception_ptr(AccountTimeoutError(kRequestTimedOut))); });
            m_deadline.start(wait);
        }
    }

    bool settled = false;
    QJsonObject message;
    QList<AccountComputer> computers;
    std::optional<bool> answer;
    std::exception_ptr error;

    void complete(QJsonObject value)
    {
        if (settled)
            return;
        message = std::move(value);
        finish();
    }
    void fail(std::exception_ptr why)
    {
        if (settled)
            return;
        error = std::move(why);
        finish();
    }

Q_SIGNALS:
    void done();

private:
    void finish()
    {
        settled = true;
        m_deadline.stop();
        QMetaObject::invokeMethod(this, &PendingReply::done, Qt::QueuedConnection);
    }
    QTimer m_deadline;
};

using Pending = std::shared_ptr<PendingReply>;

// Waits until pending is settled; throws its failure.
QCoro::Task<void> settledOf(Pending pending);

// Waits like settledOf; then, settled or failed, runs forget while the
// gateway lives (its request slot is let go), and only then passes a failure on.
QCoro::Task<void> settledThenForgotten(Pending pending, QPointer<AccountGateway> gateway, std::function<void()> forget);
// The same for a request held in one slot: the slot is emptied where it still holds pending.
QCoro::Task<void> settledThenCleared(Pending pending, QPointer<AccountGateway> gateway, Pending *slot);

template<typename E>
std::exception_ptr failure(const char *text)
{
    return std::make_exception_ptr(E(text));
}

// A JSON text with its keys in the given order (engine::orderedJson).
QString orderedJson(const AccountFields &fields);

} // namespace gateway_detail

struct AccountGateway::Private
{
    QUrl origin;
    QString originText;
    AccountTimeouts timeouts;
    QSslConfiguration ssl;
    QNetworkAccessManager *client = nullptr;
    bool remember = false;
    bool disposed = false;
    CookieJar jar;
    std::optional<QString> hwstate;
    std::optional<AccountSession> authenticatedSession;
    std::optional<QString> userId;
    std::optional<AccountIdentity> identity;
    QPointer<QWebSocket> control;
    QTimer *pingTimer = nullptr;
    QPointer<gateway_detail::FirstAnswer> firstAnswer;
    QSet<QWebSocket *> opening;
    QPointer<QWebSocket> openingControl; // the latest control socket still opening
    gateway_detail::Pending controlReopen;
    gateway_detail::Pending computersRequest;
    gateway_detail::Pending reportRequest;
    gateway_detail::Pending passwordRequest;
    gateway_detail::Pending relayCookieRequest;
    gateway_detail::Pending taggedRequest;
    QString taggedAction;
    QString taggedTag;
    QHash<QString, gateway_detail::Pending> creditRequests;
    QStringList knownComputerIds;
    QPointer<QWebSocket> relaySocket;
};

} // namespace quillon::account
