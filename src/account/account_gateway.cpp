// The gateway's state: construction for one origin, the cookie jar and the
// session kept for storage, disposal; and the service's origin and extra
// CAs, from the build or the environment.
#include "account_gateway.h"

#include "account_gateway_private.h"
#include "account_log.h"

#include <QSslCertificate>

namespace quillon::account {

namespace {

// Sets up and tears down the state that the gateway's exchanges share: origin, TLS settings,
// network client, cookies and the identity gained with them. The origin is fixed at construction,
// and its text form is what redirects and saved sessions are later compared with. Clearing the
// cookies also drops the user data that depends on them. Disposal is final: the flag is set first,
// then sockets, the pending answer and replies are ended, so that whoever was waiting wakes to a
// closed gateway.
constexpr const char *kOriginMessage = "The account server requires an HTTPS origin.";

} // namespace

QString accountOriginText(const QUrl &origin)
{
    QString host = origin.host(QUrl::FullyEncoded);
    // A colon in the host means IPv6, which QUrl returns without brackets; a port appended to it
    // would be ambiguous.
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
        // Strict parsing makes a malformed address invalid, which leads to the default service,
        // instead of letting QUrl repair it into another address.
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
        // The path is taken literally, so "*" or "[" in a file name is no wildcard.
        QList<QSslCertificate> cas = QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (cas.isEmpty())
            qCWarning(lcAccount) << "TAVELIN_ACCOUNT_CA holds no certificate:" << path;
        return cas;
    }
#endif
    return {};
}

AccountGateway::AccountGateway(const QUrl &origin, const QList<QSslCertificate> &extraCas, AccountTimeouts timeouts,
                               QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->origin = origin;
    d->timeouts = timeouts;
    // A constructor that throws does not run its own destructor, so dispose() is not reached while
    // d->client is still null.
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
    // A finished reply has to stay until its driver has read the headers, body and error.
    d->client->setAutoDeleteReplies(false);
    d->client->setCookieJar(nullptr);
    d->pingTimer = new QTimer(this);
    connect(d->pingTimer, &QTimer::timeout, this, [this] {
        // The control socket may be gone or closing when the timer fires, so its state is asked on
        // each tick.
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

void AccountGateway::receiveCookies(const QList<ReceivedCookie> &cookies)
{
    d->jar.receive(cookies, QDateTime::currentDateTimeUtc());
}

// The pending verification state, d->hwstate, is not touched here; callers that end a sign-in
// reset it themselves.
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
    // A cookie without an expiry cannot become a stored session, and one half of the pair is
    // useless without the other.
    if (!xid || !sig || !xid->expiry || !sig->expiry)
        return std::nullopt;
    AccountSession session;
    session.origin = d->originText;
    session.cookie = xid->value;
    session.signature = sig->value;
    // The pair lasts as long as its shorter half: expiries of 10:00 and 09:00 give 09:00.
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

void AccountGateway::dispose()
{
    d->disposed = true;
    // Taken first, so that ending the socket does not depend on what controlClosed() leaves in
    // d->control.
    QWebSocket *control = d->control.data();
    controlClosed();
    if (control) {
        control->abort();
        control->deleteLater();
    }
    // These are aborted but not deleted: openRelay is still waiting on its socket and deletes it
    // when it resumes.
    for (QWebSocket *socket : std::as_const(d->opening))
        socket->abort();
    if (d->firstAnswer)
        d->firstAnswer->settle(std::nullopt);
    clearCookies();
    d->hwstate.reset();
    // Aborting finishes the replies; request() then resumes, finds the gateway disposed and
    // throws.
    for (QNetworkReply *reply : d->client->findChildren<QNetworkReply *>())
        reply->abort();
}

} // namespace quillon::account
