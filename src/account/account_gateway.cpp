#include "account_gateway.h"

#include "account_errors.h"
#include "account_log.h"
#include "desktop_agent_package.h"

#include "engine/first_of.h"

#include <QCoroSignal>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <exception>

namespace quillon::account {

namespace {

constexpr const char *kOriginMessage = "The account server requires an HTTPS origin.";
constexpr const char *kClosed = "The account connection closed.";
constexpr const char *kConnectionClosed = "Account connection closed.";
constexpr const char *kSessionEnded = "The account session has ended.";
constexpr const char *kRequestTimedOut = "The account request timed out.";
constexpr const char *kUnavailable = "The device is unavailable to this account.";
constexpr const char *kChanged = "The account connection changed.";
const QString kRelayPath = QStringLiteral("/meshrelay.ashx");

// What arrived, up to limit bytes (read(limit) would allocate the whole limit).
QByteArray readAtMost(QIODevice &device, qint64 limit)
{
    return device.read(std::max<qint64>(0, std::min(limit, device.bytesAvailable())));
}

QString withoutQuery(const QUrl &url)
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
        connect(reply, &QNetworkReply::finished, this, [this] { onFinished(); });
        connect(reply, &QObject::destroyed, this, [this] {
            m_reply = nullptr;
            closed();
        });
        reply->setReadBufferSize(readBufferBytes);
        m_deadline.start(open);
    }

    virtual void onHead() = 0;
    virtual void onData() = 0;
    virtual void onFinished() = 0;
    virtual void timedOut() = 0;
    virtual void closed() = 0;
    // Last words before the report.
    virtual void beforeDone() {}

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
};

// Drives one reply through its three deadlines, keeping the body in memory.
class ReplyDriver : public ReplyDriverBase
{
public:
    enum class Failure { none, timeout, tooLarge, network, certificate, closed };

    ReplyDriver(QNetworkReply *reply, const AccountTimeouts &timeouts)
        // Qt reads no further ahead than a MiB: what arrived is taken on each readyRead.
        : ReplyDriverBase(reply, timeouts.requestOpen, timeouts.head, 1024 * 1024)
        , m_timeouts(timeouts)
    {
    }

    Failure failure = Failure::none;
    QString errorText;
    bool headSeen() const { return m_headSeen; }
    int status = 0;
    QByteArray location;
    QList<QByteArray> setCookies;
    QByteArray body;

private:
    void onHead() override
    {
        if (m_headSeen || !m_reply)
            return;
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid())
            return;
        m_headSeen = true;
        status = code.toInt();
        location = m_reply->rawHeader("Location");
        for (const auto &[name, value] : m_reply->rawHeaderPairs()) {
            if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
                setCookies.append(value);
        }
        m_deadline.start(m_timeouts.body);
        bool known = false;
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (status == 200 && known && length > AccountGateway::kMaxBodyBytes)
            fail(Failure::tooLarge);
    }

    void onData() override
    {
        if (!m_reply || m_finished)
            return;
        onHead();
        if (status != 200) {
            // A redirect's body is drained, never kept.
            while (m_reply->bytesAvailable() > 0)
                m_reply->skip(m_reply->bytesAvailable());
            return;
        }
        body += readAtMost(*m_reply, AccountGateway::kMaxBodyBytes + 1 - body.size());
        if (body.size() > AccountGateway::kMaxBodyBytes)
            fail(Failure::tooLarge);
    }

    void onFinished() override
    {
        if (m_finished || !m_reply)
            return;
        onHead();
        onData();
        if (m_finished)
            return;
        if (m_reply->error() != QNetworkReply::NoError && !m_headSeen) {
            failure = m_reply->error() == QNetworkReply::SslHandshakeFailedError ? Failure::certificate : Failure::network;
            errorText = m_reply->errorString();
        } else if (m_reply->error() != QNetworkReply::NoError && m_reply->error() < QNetworkReply::ContentAccessDenied) {
            // A transport error after the head: the body was cut.
            failure = Failure::network;
            errorText = m_reply->errorString();
        }
        finish();
    }

    void timedOut() override { fail(Failure::timeout); }
    void closed() override { fail(Failure::closed); }

    void fail(Failure why)
    {
        if (m_finished)
            return;
        failure = why;
        stop();
    }

    AccountTimeouts m_timeouts;
};

// Streams the agent download to a file through a bounded buffer, with a
// running total.
class AgentDownloadDriver : public ReplyDriverBase
{
public:
    enum class Failure { none, timeout, refused, network, closed, file };
    static constexpr qint64 kChunkBytes = 64 * 1024;

    AgentDownloadDriver(QNetworkReply *reply, QFile &file, const AccountTimeouts &timeouts)
        : ReplyDriverBase(reply, timeouts.agentOpen, timeouts.agentHead, kChunkBytes)
        , m_file(file)
        , m_timeouts(timeouts)
        , m_buffer(kChunkBytes, Qt::Uninitialized)
    {
    }

    ~AgentDownloadDriver() override { m_file.close(); }

    Failure failure = Failure::none;
    QString errorText;
    int status = 0;

private:
    void onHead() override
    {
        if (m_headSeen || !m_reply || m_finished)
            return;
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid())
            return;
        m_headSeen = true;
        status = code.toInt();
        const QByteArray type = m_reply->rawHeader("Content-Type");
        const qsizetype semicolon = type.indexOf(';');
        const QByteArray mime = (semicolon < 0 ? type : type.left(semicolon)).trimmed().toLower();
        bool known = false;
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (status != 200 || mime != "application/octet-stream" || (known && length > DesktopAgentPackage::kMaxBytes)) {
            fail(Failure::refused);
            return;
        }
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            errorText = m_file.errorString();
            fail(Failure::file);
            return;
        }
        m_deadline.start(m_timeouts.agentChunk);
    }

    void onData() override
    {
        if (!m_reply || m_finished)
            return;
        onHead();
        if (m_finished || !m_headSeen)
            return;
        m_deadline.start(m_timeouts.agentChunk);
        while (m_reply && !m_finished && m_reply->bytesAvailable() > 0) {
            const qint64 n = m_reply->read(m_buffer.data(), kChunkBytes);
            if (n <= 0)
                break;
            m_total += n;
            if (m_total > DesktopAgentPackage::kMaxBytes) {
                fail(Failure::refused);
                return;
            }
            if (m_file.write(m_buffer.constData(), n) != n) {
                errorText = m_file.errorString();
                fail(Failure::file);
                return;
            }
        }
    }

    void onFinished() override
    {
        if (m_finished || !m_reply)
            return;
        onHead();
        onData();
        if (m_finished)
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            failure = Failure::network;
            errorText = m_reply->errorString();
        } else if (!m_headSeen || m_total < DesktopAgentPackage::kMinBytes) {
            failure = Failure::refused;
        }
        finish();
    }

    void timedOut() override { fail(Failure::timeout); }
    void closed() override { fail(Failure::closed); }

    void fail(Failure why)
    {
        if (m_finished)
            return;
        failure = why;
        stop();
    }

    void beforeDone() override
    {
        if (m_file.isOpen() && !m_file.flush() && failure == Failure::none) {
            failure = Failure::file;
            errorText = m_file.errorString();
        }
        m_file.close();
    }

    QFile &m_file;
    AccountTimeouts m_timeouts;
    QByteArray m_buffer;
    qint64 m_total = 0;
};

// The service's first word on the control socket: true for the user's
// record, false for a login it ended, none for a socket that closed first.
using FirstAnswer = engine::FirstOf<std::optional<bool>>;

// Opens socket: true once connected, false when it closed first, none when
// limit passed first.
QCoro::Task<std::optional<bool>> openWithin(QWebSocket *socket, const QNetworkRequest &request, std::chrono::milliseconds limit)
{
    engine::FirstOf<bool> gate;
    QObject::connect(socket, &QWebSocket::connected, &gate, [&gate] { gate.settle(true); });
    QObject::connect(socket, &QWebSocket::disconnected, &gate, [&gate] { gate.settle(false); });
    gate.expireAfter(limit);
    socket->open(request);
    co_return co_await gate;
}

// Waits for a closing socket's close to finish, at most limit.
QCoro::Task<void> closedWithin(QPointer<QWebSocket> socket, std::chrono::milliseconds limit)
{
    if (!socket || socket->state() == QAbstractSocket::UnconnectedState)
        co_return;
    engine::FirstOf<bool> closed;
    QObject::connect(socket, &QWebSocket::disconnected, &closed, [&closed] { closed.settle(true); });
    closed.expireAfter(limit);
    co_await closed;
}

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

QCoro::Task<void> settledOf(Pending pending)
{
    if (!pending->settled)
        co_await qCoro(pending.get(), &PendingReply::done);
    if (pending->error)
        std::rethrow_exception(pending->error);
}

template<typename E>
std::exception_ptr failure(const char *text)
{
    return std::make_exception_ptr(E(text));
}

// A JSON text with its keys in the given order (QJsonObject sorts them).
QString orderedJson(const AccountFields &fields)
{
    // Each part is encoded as a one-element array, then unwrapped.
    auto encoded = [](const QJsonValue &value) {
        const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return text.mid(1, text.size() - 2);
    };
    QByteArray text = "{";
    for (const auto &[key, value] : fields) {
        if (text.size() > 1)
            text += ',';
        text += encoded(key) + ':' + encoded(value);
    }
    text += '}';
    return QString::fromUtf8(text);
}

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

QByteArray encodeAccountForm(const AccountForm &form)
{
    static const char hex[] = "0123456789ABCDEF";
    auto encode = [](const QString &text, QByteArray &out) {
        for (const char c : text.toUtf8()) {
            const auto b = static_cast<unsigned char>(c);
            if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.'
                || b == '_' || b == '~') {
                out += char(b);
            } else if (b == ' ') {
                out += '+';
            } else {
                out += '%';
                out += hex[b >> 4];
                out += hex[b & 15];
            }
        }
    };
    QByteArray body;
    for (const auto &[key, value] : form) {
        if (!body.isEmpty())
            body += '&';
        encode(key, body);
        body += '=';
        encode(value, body);
    }
    return body;
}

QString accountOriginText(const QUrl &origin)
{
    QString host = origin.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString text = origin.scheme() + QLatin1String("://") + host;
    const int port = origin.port(-1);
    if (port != -1 && !(origin.scheme() == QLatin1String("https") && port == 443))
        text += QLatin1Char(':') + QString::number(port);
    return text;
}

bool isAccountOrigin(const QUrl &origin)
{
    return origin.isValid() && origin.scheme() == QLatin1String("https") && !origin.host().isEmpty()
        && origin.userInfo().isEmpty() && (origin.path().isEmpty() || origin.path() == QLatin1String("/"))
        && !origin.hasQuery() && !origin.hasFragment();
}

QUrl accountPortal()
{
#ifndef Q_OS_WIN
    const QString text = qEnvironmentVariable("TAVELIN_ACCOUNT_PORTAL");
    if (!text.isEmpty()) {
        const QUrl url(text, QUrl::StrictMode);
        if (isAccountOrigin(url))
            return url;
        qCWarning(lcAccount) << "TAVELIN_ACCOUNT_PORTAL is not an HTTPS origin; the default service is used";
    }
#endif
    return QUrl(QString::fromLatin1(kAccountPortal));
}

QList<QSslCertificate> accountExtraCertificates()
{
#ifndef Q_OS_WIN
    const QString path = qEnvironmentVariable("TAVELIN_ACCOUNT_CA");
    if (!path.isEmpty()) {
        QList<QSslCertificate> cas = QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (cas.isEmpty())
            qCWarning(lcAccount) << "TAVELIN_ACCOUNT_CA holds no certificate:" << path;
        return cas;
    }
#endif
    return {};
}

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
    QPointer<FirstAnswer> firstAnswer;
    QSet<QWebSocket *> opening;
    QPointer<QWebSocket> openingControl; // the latest control socket still opening
    Pending controlReopen;
    Pending computersRequest;
    Pending reportRequest;
    Pending passwordRequest;
    Pending relayCookieRequest;
    Pending taggedRequest;
    QString taggedAction;
    QString taggedTag;
    QHash<QString, Pending> creditRequests;
    QStringList knownComputerIds;
    QPointer<QWebSocket> relaySocket;
};

AccountGateway::AccountGateway(const QUrl &origin, const QList<QSslCertificate> &extraCas, AccountTimeouts timeouts,
                               QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->origin = origin;
    d->timeouts = timeouts;
    if (!isAccountOrigin(origin))
        throw AccountArgumentError(kOriginMessage);
    d->originText = accountOriginText(origin);
    d->ssl = QSslConfiguration::defaultConfiguration();
    // Reading and parsing the system's few hundred roots is costly: once per process.
    static const QList<QSslCertificate> systemCas = QSslConfiguration::systemCaCertificates();
    QList<QSslCertificate> cas = systemCas;
    cas += extraCas;
    d->ssl.setCaCertificates(cas);
    d->client = new QNetworkAccessManager(this);
    d->client->setAutoDeleteReplies(false);
    d->client->setCookieJar(nullptr);
    d->pingTimer = new QTimer(this);
    connect(d->pingTimer, &QTimer::timeout, this, [this] {
        if (d->control && d->control->state() == QAbstractSocket::ConnectedState)
            d->control->sendTextMessage(QStringLiteral("{\"action\":\"ping\"}"));
    });
}

AccountGateway::~AccountGateway()
{
    if (!d->disposed)
        dispose();
}

QUrl AccountGateway::origin() const { return d->origin; }
QString AccountGateway::originText() const { return d->originText; }
const AccountTimeouts &AccountGateway::timeouts() const { return d->timeouts; }
bool AccountGateway::remember() const { return d->remember; }
void AccountGateway::setRemember(bool remember) { d->remember = remember; }
bool AccountGateway::disposed() const { return d->disposed; }
const CookieJar &AccountGateway::cookieJar() const { return d->jar; }
std::optional<QString> AccountGateway::hwstate() const { return d->hwstate; }
std::optional<QString> AccountGateway::userId() const { return d->userId; }
std::optional<AccountIdentity> AccountGateway::identity() const { return d->identity; }

bool AccountGateway::controlOpen() const
{
    return d->control && d->control->state() == QAbstractSocket::ConnectedState;
}

void AccountGateway::receiveCookies(const QList<ReceivedCookie> &cookies)
{
    d->jar.receive(cookies, QDateTime::currentDateTimeUtc());
}

void AccountGateway::clearCookies()
{
    d->jar.clear();
    d->authenticatedSession.reset();
    d->identity.reset();
    d->userId.reset();
}

std::optional<AccountSession> AccountGateway::authenticatedCookiePair() const
{
    const CookieJar::Entry *xid = d->jar.find(QStringLiteral("xid"));
    const CookieJar::Entry *sig = d->jar.find(QStringLiteral("xid.sig"));
    if (!xid || !sig || !xid->expiry || !sig->expiry)
        return std::nullopt;
    AccountSession session;
    session.origin = d->originText;
    session.cookie = xid->value;
    session.signature = sig->value;
    session.expiresAt = *xid->expiry < *sig->expiry ? *xid->expiry : *sig->expiry;
    if (session.expired())
        return std::nullopt;
    return session;
}

std::optional<AccountSession> AccountGateway::sessionForStorage() const
{
    if (d->authenticatedSession && !d->authenticatedSession->expired())
        return d->authenticatedSession;
    return std::nullopt;
}

std::optional<QString> AccountGateway::loginMode(const QString &page)
{
    static const QRegularExpression pattern(QStringLiteral("var\\s+loginMode\\s*=\\s*['\"]([0-9]+)['\"]"));
    const QRegularExpressionMatch match = pattern.match(page);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QCoro::Task<QString> AccountGateway::request(QString path, std::optional<AccountForm> form)
{
    QPointer<AccountGateway> self(this);
    if (d->disposed)
        throw AccountStateError(kClosed);
    QUrl target = d->origin.resolved(QUrl(path));
    for (int attempt = 0; attempt < 5; ++attempt) {
        QNetworkRequest request(target);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setSslConfiguration(d->ssl);
        const QByteArray cookies = d->jar.header(QDateTime::currentDateTimeUtc());
        if (!cookies.isEmpty())
            request.setRawHeader("Cookie", cookies);
        request.setRawHeader("Origin", d->originText.toUtf8());
        request.setRawHeader("X-Tavelin-Client", kClientTag);
        QNetworkReply *reply = nullptr;
        if (form) {
            if (d->remember)
                request.setRawHeader("X-Tavelin-Remember", "1");
            request.setRawHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
            reply = d->client->post(request, encodeAccountForm(*form));
        } else {
            reply = d->client->get(request);
        }
        qCInfo(lcAccount) << (form ? "POST" : "GET") << withoutQuery(target);
        auto driver = std::make_unique<ReplyDriver>(reply, d->timeouts);
        co_await qCoro(driver.get(), &ReplyDriver::done);
        if (!self || d->disposed)
            throw AccountStateError(kClosed);
        if (driver->headSeen())
            d->jar.receive(parseSetCookies(driver->setCookies, QDateTime::currentDateTimeUtc()),
                           QDateTime::currentDateTimeUtc());
        switch (driver->failure) {
        case ReplyDriver::Failure::none:
            break;
        case ReplyDriver::Failure::timeout:
            qCInfo(lcAccount) << "account request timed out:" << withoutQuery(target);
            throw AccountTimeoutError("The account request timed out.");
        case ReplyDriver::Failure::tooLarge:
            qCInfo(lcAccount) << "account reply over 64 MiB:" << withoutQuery(target);
            throw AccountHttpError(kBodyTooLarge);
        case ReplyDriver::Failure::network:
            qCInfo(lcAccount) << "account request failed:" << withoutQuery(target) << driver->errorText;
            throw AccountHttpError(driver->errorText.toStdString());
        case ReplyDriver::Failure::certificate:
            qCWarning(lcAccount) << "the account service's certificate was refused:" << withoutQuery(target) << driver->errorText;
            throw AccountCertificateError(driver->errorText.toStdString());
        case ReplyDriver::Failure::closed:
            throw AccountStateError(kClosed);
        }
        qCInfo(lcAccount) << "status" << driver->status << "for" << withoutQuery(target);
        if (driver->status == 200) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = decoder(driver->body);
            if (decoder.hasError())
                throw AccountFormatError("The account reply is not valid UTF-8.");
            co_return text;
        }
        const int status = driver->status;
        if ((status != 301 && status != 302 && status != 303) || driver->location.isEmpty())
            throw AccountHttpError("Unexpected account response.");
        const QUrl next = target.resolved(QUrl::fromEncoded(driver->location));
        if (!next.isValid() || accountOriginText(next) != d->originText || !next.userInfo().isEmpty())
            throw AccountHttpError("Unexpected account redirect.");
        target = next;
        form.reset();
    }
    throw AccountHttpError("Too many account redirects.");
}

QCoro::Task<AccountLogin> AccountGateway::login(QString username, QString password)
{
    QPointer<AccountGateway> self(this);
    co_await closeControl();
    if (!self)
        throw AccountStateError(kClosed);
    clearCookies();
    d->hwstate.reset();
    co_await request(QStringLiteral("/"));
    const QString page = co_await request(QStringLiteral("/"), AccountForm{{QStringLiteral("action"), QStringLiteral("login")},
                                                                        {QStringLiteral("username"), username},
                                                                        {QStringLiteral("password"), password}});
    co_return co_await evaluateLogin(page);
}

QCoro::Task<AccountLogin> AccountGateway::verify(QString code)
{
    if (!d->hwstate)
        co_return AccountLogin::invalid;
    AccountForm form{{QStringLiteral("action"), QStringLiteral("tokenlogin")}, {QStringLiteral("token"), code}};
    if (!d->hwstate->isEmpty())
        form.append({QStringLiteral("hwstate"), *d->hwstate});
    const QString page = co_await request(QStringLiteral("/"), form);
    co_return co_await evaluateLogin(page);
}

QCoro::Task<AccountLogin> AccountGateway::evaluateLogin(QString page)
{
    const std::optional<QString> mode = loginMode(page);
    if (mode == QLatin1String("4")) {
        static const QRegularExpression hw(QStringLiteral("name=\"?hwstate\"?\\s+value=\"([A-Za-z0-9@$_+/=-]*)\""));
        const QRegularExpressionMatch match = hw.match(page);
        d->hwstate = match.hasMatch() ? match.captured(1) : QString();
        co_return AccountLogin::verificationRequired;
    }
    d->hwstate.reset();
    if (mode)
        co_return AccountLogin::invalid;
    const bool confirmed = co_await openControl(false);
    co_return confirmed ? AccountLogin::signedIn : AccountLogin::invalid;
}

QCoro::Task<bool> AccountGateway::restore(AccountSession session)
{
    if (session.origin != d->originText || session.expired() || d->disposed)
        co_return false;
    QPointer<AccountGateway> self(this);
    co_await closeControl();
    if (!self)
        throw AccountStateError(kClosed);
    clearCookies();
    d->hwstate.reset();
    d->jar.put(QStringLiteral("xid"), session.cookie, session.expiresAt);
    d->jar.put(QStringLiteral("xid.sig"), session.signature, session.expiresAt);
    try {
        const QString page = co_await request(QStringLiteral("/"));
        if (loginMode(page)) {
            clearCookies();
            co_return false;
        }
        const bool confirmed = co_await openControl(true);
        if (!confirmed && self)
            clearCookies();
        co_return confirmed;
    } catch (...) {
        if (self)
            clearCookies();
        throw;
    }
}

QCoro::Task<void> AccountGateway::signOut()
{
    QPointer<AccountGateway> self(this);
    co_await closeControl();
    if (!self)
        co_return;
    if (!d->jar.isEmpty()) {
        try {
            co_await request(QStringLiteral("/logout"));
        } catch (...) {
            if (self) {
                clearCookies();
                d->hwstate.reset();
            }
            throw;
        }
    }
    if (!self)
        co_return;
    clearCookies();
    d->hwstate.reset();
}

void AccountGateway::dispose()
{
    d->disposed = true;
    QWebSocket *control = d->control.data();
    controlClosed();
    if (control) {
        control->abort();
        control->deleteLater();
    }
    for (QWebSocket *socket : std::as_const(d->opening))
        socket->abort();
    if (d->firstAnswer)
        d->firstAnswer->settle(std::nullopt);
    clearCookies();
    d->hwstate.reset();
    for (QNetworkReply *reply : d->client->findChildren<QNetworkReply *>())
        reply->abort();
}

namespace {

// The socket's protocol ping: closed with 1001 when a ping went unanswered.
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

} // namespace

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
                if (d->firstAnswer)
                    d->firstAnswer->settle(false);
            }
        } else if (action == QLatin1String("userinfo") && d->firstAnswer && !d->firstAnswer->isSettled()) {
            d->authenticatedSession = authenticatedCookiePair();
            d->firstAnswer->settle(true);
        }
        handleControl(socket, message);
    });
    connect(socket, &QWebSocket::disconnected, answer, [answer] { answer->settle(std::nullopt); });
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
        if (!self) // the socket, a child, went with the gateway
            throw AccountStateError(kClosed);
        opened = gate.value_or(false);
        d->opening.remove(socket);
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
            connect(earlier, &QWebSocket::disconnected, earlier, &QObject::deleteLater);
            earlier->close(QWebSocketProtocol::CloseCodeNormal);
        }
        d->control = socket;
    }
    if (d->openingControl == socket)
        d->openingControl = nullptr;
    answer->expireAfter(d->timeouts.firstAnswer);
    const std::optional<bool> result = (co_await *answer).value_or(std::nullopt);
    if (!self)
        throw AccountStateError(kClosed);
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
    if (socket) {
        socket->abort();
        socket->deleteLater();
    }
}

QStringList AccountGateway::knownComputerIds() const
{
    return d->knownComputerIds;
}

qsizetype AccountGateway::creditRequestCount() const
{
    return d->creditRequests.size();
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

void AccountGateway::handleControl(QWebSocket *socket, const QJsonObject &message)
{
    const QString action = message.value(QLatin1String("action")).toString();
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
        const std::optional<QString> id = text("responseid");
        if (id && d->creditRequests.contains(*id))
            d->creditRequests.value(*id)->complete(message);
    } else if (action == QLatin1String("report")) {
        const QJsonValue data = message.value(QLatin1String("data"));
        if (d->reportRequest && data.isObject())
            d->reportRequest->complete(data.toObject());
    } else if (action == QLatin1String("msg")) {
        if (!d->passwordRequest || text("type") != QLatin1String("notify") || text("tag") != QLatin1String("ServerNotify")
            || jsonInteger(message.value(QLatin1String("titleid"))) != 4 || !d->userId || text("userid") != *d->userId)
            return;
        static const QHash<qint64, AccountPasswordChange> results{{17, AccountPasswordChange::previouslyUsed},
                                                                  {18, AccountPasswordChange::tooCommon},
                                                                  {19, AccountPasswordChange::failed},
                                                                  {20, AccountPasswordChange::changed},
                                                                  {21, AccountPasswordChange::incorrect}};
        const std::optional<qint64> id = jsonInteger(message.value(QLatin1String("msgid")));
        if (id && results.contains(*id))
            d->passwordRequest->complete(QJsonObject{{QStringLiteral("result"), int(results.value(*id))}});
    } else if (action == QLatin1String("event")) {
        const QJsonObject event = message.value(QLatin1String("event")).toObject();
        if (event.value(QLatin1String("action")).toString() == QLatin1String("accountchange")) {
            const std::optional<AccountIdentity> changed = AccountIdentity::fromServer(event.value(QLatin1String("account")));
            if (changed && d->userId && changed->id == *d->userId)
                d->identity = changed;
        }
    } else if (action == QLatin1String("users") || action == QLatin1String("meshes") || action == QLatin1String("createmesh")) {
        const char *tagKey = action == QLatin1String("createmesh") ? "responseid" : "tag";
        if (d->taggedRequest && d->taggedAction == action && text(tagKey) == d->taggedTag)
            d->taggedRequest->complete(message);
    } else if (action == QLatin1String("ping")) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(QStringLiteral("{\"action\":\"pong\"}"));
    } else if (action == QLatin1String("authcookie")) {
        const std::optional<QString> agent = text("rcookie");
        const std::optional<QString> browser = text("cookie");
        if (d->relayCookieRequest && agent && !agent->isEmpty() && browser && !browser->isEmpty())
            d->relayCookieRequest->complete(message);
    } else if (action == QLatin1String("nodes")) {
        const QJsonValue nodes = message.value(QLatin1String("nodes"));
        if (!nodes.isObject())
            return;
        const QList<AccountComputer> list = readComputers(nodes.toObject());
        d->knownComputerIds.clear();
        for (const AccountComputer &computer : list)
            d->knownComputerIds.append(computer.id);
        if (d->computersRequest) {
            d->computersRequest->computers = list;
            d->computersRequest->complete({});
        }
    }
}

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
    if (!xid || (xid->expiry && !(*xid->expiry > QDateTime::currentDateTimeUtc())) || d->hwstate)
        throw AccountAuthenticationExpired();
    Pending reopen = std::make_shared<PendingReply>();
    d->controlReopen = reopen;
    qCInfo(lcAccount) << "reopening the control socket";
    std::exception_ptr error;
    bool confirmed = false;
    try {
        confirmed = co_await openControl(true);
    } catch (...) {
        error = std::current_exception();
    }
    if (self && d->controlReopen == reopen)
        d->controlReopen.reset();
    if (error) {
        reopen->fail(error);
        std::rethrow_exception(error);
    }
    reopen->answer = confirmed;
    reopen->complete({});
    if (!confirmed)
        throw AccountAuthenticationExpired();
}

QCoro::Task<QList<AccountComputer>> AccountGateway::computers()
{
    QPointer<AccountGateway> self(this);
    co_await ensureControl();
    if (Pending shared = d->computersRequest) {
        co_await settledOf(shared);
        // A copy: co_return of a member would move it away from the other waiters.
        co_return QList<AccountComputer>(shared->computers);
    }
    QWebSocket *control = activeControl();
    Pending request = std::make_shared<PendingReply>(d->timeouts.computers);
    d->computersRequest = request;
    control->sendTextMessage(QStringLiteral("{\"action\":\"nodes\"}"));
    std::exception_ptr error;
    try {
        co_await settledOf(request);
    } catch (...) {
        error = std::current_exception();
    }
    if (self && d->computersRequest == request)
        d->computersRequest.reset();
    if (error)
        std::rethrow_exception(error);
    co_return QList<AccountComputer>(request->computers);
}

QCoro::Task<AccountUsage> AccountGateway::usage()
{
    QPointer<AccountGateway> self(this);
    co_await ensureControl();
    if (!d->userId)
        throw AccountAuthenticationExpired();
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
    const qint64 end = now.toMSecsSinceEpoch() / 1000 + 1;
    control->sendTextMessage(orderedJson({{QStringLiteral("action"), QStringLiteral("report")},
                                          {QStringLiteral("type"), 1},
                                          {QStringLiteral("groupBy"), 1},
                                          {QStringLiteral("start"), start},
                                          {QStringLiteral("end"), end}}));
    std::exception_ptr error;
    try {
        co_await settledOf(request);
    } catch (...) {
        error = std::current_exception();
    }
    if (self && d->reportRequest == request)
        d->reportRequest.reset();
    if (error)
        std::rethrow_exception(error);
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
        if (std::optional<AccountIdentity> identity = AccountIdentity::fromServer(element))
            list.append(*identity);
    }
    std::stable_sort(list.begin(), list.end(), [](const AccountIdentity &a, const AccountIdentity &b) {
        return a.name.toLower() < b.name.toLower();
    });
    co_return list;
}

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
    fields.append({action == QLatin1String("createmesh") ? QStringLiteral("responseid") : QStringLiteral("tag"), tag});
    control->sendTextMessage(orderedJson(fields));
    std::exception_ptr error;
    try {
        co_await settledOf(request);
    } catch (...) {
        error = std::current_exception();
    }
    if (self && d->taggedRequest == request)
        d->taggedRequest.reset();
    if (error)
        std::rethrow_exception(error);
    co_return QJsonObject(request->message);
}

QString AccountGateway::validatedGroupId(const QJsonValue &value)
{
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

QCoro::Task<QString> AccountGateway::prepareDesktopEnrollment(QString marker, QString computerName)
{
    static const QRegularExpression markerPattern(QStringLiteral("\\A[a-f0-9]{32}\\z"));
    if (!markerPattern.match(marker).hasMatch())
        throw AccountArgumentError("marker");
    const QString account = co_await desktopEnrollmentAccount();
    const QString description = QStringLiteral("Tavelin Windows enrollment ") + marker;

    const QJsonObject listed = co_await requestEnrollment(QStringLiteral("meshes"), {});
    const QJsonValue meshes = listed.value(QLatin1String("meshes"));
    if (!meshes.isArray())
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::group);
    QList<QJsonObject> matches;
    for (const QJsonValue &entry : meshes.toArray()) {
        const QJsonObject group = entry.toObject();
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
    if (matches.size() > 1)
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::group);
    // Only a group that this account alone holds, with every right, is this computer's.
    const QJsonObject &group = matches.first();
    const QJsonValue links = group.value(QLatin1String("links"));
    const QJsonValue member = links.toObject().value(account);
    if (jsonInteger(group.value(QLatin1String("mtype"))) != 2 || !links.isObject() || links.toObject().size() != 1
        || !member.isObject() || jsonInteger(member.toObject().value(QLatin1String("rights"))) != 4294967295LL)
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::group);
    co_return validatedGroupId(group.value(QLatin1String("_id")));
}

QCoro::Task<void> AccountGateway::downloadDesktopAgent(QString groupId, QString marker, QString architecture,
                                                      QString file)
{
    QPointer<AccountGateway> self(this);
    if (d->disposed)
        throw AccountStateError(kClosed);
    static const QRegularExpression markerPattern(QStringLiteral("\\A[a-f0-9]{32}\\z"));
    static const QStringList architectures{QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("43")};
    if (d->origin.scheme() != QLatin1String("https") || !d->userId || !markerPattern.match(marker).hasMatch()
        || !architectures.contains(architecture))
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::installer);
    groupId = validatedGroupId(groupId);

    // Each value as a query component: "@" and "$" of the group key travel encoded.
    const QByteArray query = "id=" + QUrl::toPercentEncoding(architecture)
        + "&meshid=" + QUrl::toPercentEncoding(groupId.mid(groupId.lastIndexOf(u'/') + 1))
        + "&installflags=0&tag=" + QUrl::toPercentEncoding(marker);
    QUrl target = d->origin.resolved(QUrl(QStringLiteral("/meshagents")));
    target.setQuery(QString::fromLatin1(query), QUrl::StrictMode);

    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setSslConfiguration(d->ssl);
    request.setRawHeader("X-Tavelin-Client", kClientTag);
    const QByteArray cookies = d->jar.header(QDateTime::currentDateTimeUtc());
    if (!cookies.isEmpty())
        request.setRawHeader("Cookie", cookies);
    qCInfo(lcAccount) << "GET" << withoutQuery(target);
    QFile out(file);
    auto driver = std::make_unique<AgentDownloadDriver>(d->client->get(request), out, d->timeouts);
    co_await qCoro(driver.get(), &AgentDownloadDriver::done);
    if (!self || d->disposed)
        throw AccountStateError(kClosed);
    switch (driver->failure) {
    case AgentDownloadDriver::Failure::none:
        co_return;
    case AgentDownloadDriver::Failure::timeout:
        qCInfo(lcAccount) << "agent download timed out";
        throw AccountTimeoutError("The agent download timed out.");
    case AgentDownloadDriver::Failure::refused:
        qCInfo(lcAccount) << "agent download refused, status" << driver->status;
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::installer);
    case AgentDownloadDriver::Failure::network:
        qCInfo(lcAccount) << "agent download failed:" << driver->errorText;
        throw AccountHttpError(driver->errorText.toStdString());
    case AgentDownloadDriver::Failure::file:
        throw AccountFileError("The agent download cannot be written: " + driver->errorText.toStdString());
    case AgentDownloadDriver::Failure::closed:
        throw AccountStateError(kClosed);
    }
}

QCoro::Task<QJsonObject> AccountGateway::creditReply(QString responseId)
{
    QPointer<AccountGateway> self(this);
    activeControl();
    Pending request = std::make_shared<PendingReply>();
    d->creditRequests.insert(responseId, request);
    std::exception_ptr error;
    try {
        co_await settledOf(request);
    } catch (...) {
        error = std::current_exception();
    }
    if (self && d->creditRequests.value(responseId) == request)
        d->creditRequests.remove(responseId);
    if (error)
        std::rethrow_exception(error);
    co_return QJsonObject(request->message);
}

QCoro::Task<QJsonObject> AccountGateway::creditCommand(QString action, AccountFields fields)
{
    QPointer<AccountGateway> self(this);
    co_await ensureControl();
    if (!self)
        throw AccountStateError(kClosed);
    QByteArray raw(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    // Base64url with its fill: 24 characters ending "==".
    const QString responseId = QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding));
    Pending request = std::make_shared<PendingReply>(d->timeouts.credit);
    d->creditRequests.insert(responseId, request);
    std::exception_ptr error;
    try {
        fields.append({QStringLiteral("action"), action});
        fields.append({QStringLiteral("responseid"), responseId});
        sendControl(fields);
        co_await settledOf(request);
        const QJsonValue refusal = request->message.value(QLatin1String("error"));
        if (refusal.isString())
            throw AccountCreditFailure(refusal.toString().toStdString());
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
    const QString requestId = hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4)
        + QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
    co_return co_await creditCommand(QStringLiteral("tlCreditOrder"),
                                     {{QStringLiteral("pack"), packId}, {QStringLiteral("requestId"), requestId}});
}

QCoro::Task<QJsonObject> AccountGateway::cancelCreditOrder(QString orderId)
{
    co_return co_await creditCommand(QStringLiteral("tlCreditCancel"), {{QStringLiteral("id"), orderId}});
}

QCoro::Task<AccountPasswordChange> AccountGateway::changeOwnPassword(QString oldPassword, QString newPassword)
{
    QPointer<AccountGateway> self(this);
    co_await ensureControl();
    auto usable = [](const QString &password) { return !password.isEmpty() && password.size() <= 256; };
    if (!d->identity || !d->identity->mayChangeOwnPassword() || !usable(oldPassword) || !usable(newPassword)
        || oldPassword == newPassword || d->passwordRequest)
        co_return AccountPasswordChange::failed;
    QWebSocket *control = activeControl();
    Pending request = std::make_shared<PendingReply>(d->timeouts.password);
    d->passwordRequest = request;
    control->sendTextMessage(orderedJson({{QStringLiteral("action"), QStringLiteral("changepassword")},
                                          {QStringLiteral("oldpass"), oldPassword},
                                          {QStringLiteral("newpass"), newPassword}}));
    std::exception_ptr error;
    try {
        co_await settledOf(request);
    } catch (...) {
        error = std::current_exception();
    }
    if (self && d->passwordRequest == request)
        d->passwordRequest.reset();
    if (error)
        std::rethrow_exception(error);
    co_return AccountPasswordChange(request->message.value(QLatin1String("result")).toInt());
}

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
    d->opening.insert(socket);
    // The query carries the relay cookie: never logged.
    qCInfo(lcAccount) << "opening" << withoutQuery(address);
    const std::optional<bool> gate = co_await openWithin(socket, request, d->timeouts.socketOpen);
    if (!self)
        throw AccountStateError(kClosed);
    d->opening.remove(socket.data());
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
    if (!online || d->relayCookieRequest)
        throw AccountStateError(kUnavailable);
    Pending cookies = std::make_shared<PendingReply>(d->timeouts.relayCookies);
    d->relayCookieRequest = cookies;
    QPointer<QWebSocket> relay;
    std::exception_ptr error;
    try {
        control->sendTextMessage(QStringLiteral("{\"action\":\"authcookie\"}"));
        co_await settledOf(cookies);
        const QString agentCookie = cookies->message.value(QLatin1String("rcookie")).toString();
        const QString browserCookie = cookies->message.value(QLatin1String("cookie")).toString();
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
        if (d->control != control || !d->knownComputerIds.contains(computer.id))
            throw AccountStateError(kChanged);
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
        if (!relay)
            throw AccountStateError(kClosed);
        d->relaySocket = relay.data();
        sendControl({{QStringLiteral("action"), QStringLiteral("msg")},
                     {QStringLiteral("type"), QStringLiteral("tunnel")},
                     {QStringLiteral("nodeid"), computer.id},
                     {QStringLiteral("value"), value},
                     {QStringLiteral("usage"), 2}});
    } catch (...) {
        error = std::current_exception();
    }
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
    relay->setParent(nullptr);
    co_return relay.data();
}

} // namespace quillon::account

#include "account_gateway.moc"
