// The HTTPS half of the gateway: one exchange with its deadlines, its cookies
// and manual redirects within the origin, the form encoding, and the
// sign-in, verification, restore and sign-out made of such exchanges.
#include "account_gateway.h"

#include "account_gateway_private.h"
#include "account_log.h"

#include <QCoroSignal>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

namespace quillon::account {

using namespace gateway_detail;

namespace {

// What arrived, up to limit bytes (read(limit) would allocate the whole limit).
QByteArray readAtMost(QIODevice &device, qint64 limit)
{
    // The lower bound keeps a negative limit from reaching read(). With 10 bytes waiting and a
    // limit of 4, four are read and six stay in the device.
    return device.read(std::max<qint64>(0, std::min(limit, device.bytesAvailable())));
}

// Reasons an exchange broke off. An unwelcome status is not among them: the driver reports none,
// and request() judges the status itself.
enum class ExchangeFailure { none, timeout, tooLarge, network, certificate, closed };

// Drives one reply through its three deadlines, keeping the body in memory.
class ReplyDriver : public FailingReplyDriver<ExchangeFailure>
{
public:
    using Failure = ExchangeFailure;

    ReplyDriver(QNetworkReply *reply, const AccountTimeouts &timeouts)
        // Qt reads no further ahead than a MiB: what arrived is taken on each readyRead.
        : FailingReplyDriver(reply, timeouts.requestOpen, timeouts.head, 1024 * 1024)
        , m_timeouts(timeouts)
    {
    }

    bool headSeen() const { return m_headSeen; }
    QByteArray location;
    QList<QByteArray> setCookies;
    QByteArray body;

private:
    // onData() calls this too, so the status and headers are known before body bytes are kept or
    // dropped.
    void onHead() override
    {
        if (!headArrived())
            return;
        location = m_reply->rawHeader("Location");
        for (const auto &[name, value] : m_reply->rawHeaderPairs()) {
            if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
                setCookies.append(value);
        }
        // From here the deadline measures the body's time instead of the head's.
        m_deadline.start(m_timeouts.body);
        bool known = false;
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        // An announced excess is refused before it is downloaded. A missing or unreadable length
        // passes here and is caught by the count in onData().
        if (status == 200 && known && length > AccountGateway::kMaxBodyBytes)
            fail(Failure::tooLarge);
    }

    void onData() override
    {
        // A data signal may still arrive after the exchange has ended; nothing more is taken then.
        if (!m_reply || m_finished)
            return;
        onHead();
        if (status != 200) {
            // A redirect's body is drained, never kept.
            while (m_reply->bytesAvailable() > 0)
                m_reply->skip(m_reply->bytesAvailable());
            return;
        }
        // One byte beyond the limit is allowed in as proof of excess: exactly 67108864 bytes are
        // accepted, while the 67108865th makes the reply fail.
        body += readAtMost(*m_reply, AccountGateway::kMaxBodyBytes + 1 - body.size());
        if (body.size() > AccountGateway::kMaxBodyBytes)
            fail(Failure::tooLarge);
    }

    // Separates broken transport from an HTTP error status. Qt reports both as errors, but those
    // of the status kind start at ContentAccessDenied: a 404 after the head sets no failure here,
    // while a connection closed in mid-body does.
    void onFinished() override
    {
        if (m_reply->error() != QNetworkReply::NoError && !m_headSeen) {
            failure = m_reply->error() == QNetworkReply::SslHandshakeFailedError ? Failure::certificate : Failure::network;
            errorText = m_reply->errorString();
        } else if (m_reply->error() != QNetworkReply::NoError && m_reply->error() < QNetworkReply::ContentAccessDenied) {
            // A transport error after the head: the body was cut.
            failure = Failure::network;
            errorText = m_reply->errorString();
        }
    }

    AccountTimeouts m_timeouts;
};

} // namespace

// The pair "q" and "a b&é" gives "q=a+b%26%C3%A9": the space becomes a plus, the ampersand cannot
// split the pair, and é is written as its two UTF-8 bytes.
QByteArray encodeAccountForm(const AccountForm &form)
{
    static const char hex[] = "0123456789ABCDEF";
    auto encode = [](const QString &text, QByteArray &out) {
        for (const char c : text.toUtf8()) {
            // Where char is signed, bytes above 127 are negative, and the shift below would index
            // outside the hex table.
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
        // Even an empty first key writes its "=", so the body is non-empty from the second pair on
        // and the separator is not lost.
        if (!body.isEmpty())
            body += '&';
        encode(key, body);
        body += '=';
        encode(value, body);
    }
    return body;
}

// No value means that the page is not a login form. Callers take that as a hint of a valid login
// and still have it confirmed over the control socket.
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
    // Five requests at most: the first and four followed redirects. A fifth redirect falls out of
    // the loop and fails.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QNetworkRequest request(target);
        // Redirects are followed by hand so that each hop's cookies are stored and its target
        // checked before the next request.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setSslConfiguration(d->ssl);
        // Built anew in each round, because the previous answer may have set or removed cookies.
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
        // The gateway may have been destroyed during the wait; d may be read only once self is
        // known to be alive.
        if (!self || d->disposed)
            throw AccountStateError(kClosed);
        // Done before the failure is examined: cookies from a head that arrived count even if the
        // body was then cut, and a redirect's cookies are needed by the next hop.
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
            // Stateless decoding treats a sequence cut off at the end as an error, since no
            // further bytes will come. The conversion happens on assignment to the string, so
            // hasError() has to be asked after it.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = decoder(driver->body);
            if (decoder.hasError())
                throw AccountFormatError("The account reply is not valid UTF-8.");
            co_return text;
        }
        const int status = driver->status;
        // Other redirect codes, such as 307 and 308, are refused here, as is a redirect without a
        // target.
        if ((status != 301 && status != 302 && status != 303) || driver->location.isEmpty())
            throw AccountHttpError("Unexpected account response.");
        const QUrl next = target.resolved(QUrl::fromEncoded(driver->location));
        if (!next.isValid() || accountOriginText(next) != d->originText || !next.userInfo().isEmpty())
            throw AccountHttpError("Unexpected account redirect.");
        target = next;
        // The next hop is a GET, so a password or code is not posted a second time.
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
    // Traces of an earlier login are removed before the first request, so that the new one cannot
    // succeed on old cookies.
    clearCookies();
    d->hwstate.reset();
    // Fetched for the cookies it may set, which the sign-in form then sends back; the page itself
    // is not used.
    co_await request(QStringLiteral("/"));
    const QString page = co_await request(QStringLiteral("/"), AccountForm{{QStringLiteral("action"), QStringLiteral("login")},
                                                                        {QStringLiteral("username"), username},
                                                                        {QStringLiteral("password"), password}});
    co_return co_await evaluateLogin(page);
}

QCoro::Task<AccountLogin> AccountGateway::verify(QString code)
{
    // A set value, even an empty one, means that a code is awaited. Without it no request is made.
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
    // Mode 4 asks for a verification code. Any other mode is the login form again, a refusal; no
    // mode at all leads on to the control socket.
    if (mode == QLatin1String("4")) {
        static const QRegularExpression hw(QStringLiteral("name=\"?hwstate\"?\\s+value=\"([A-Za-z0-9@$_+/=-]*)\""));
        const QRegularExpressionMatch match = hw.match(page);
        // An empty string records that a code is awaited although the page held no state; verify()
        // then leaves the field out.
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
    // Refused before anything is touched, so an unsuitable session leaves the current login and
    // its control socket as they are.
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
        // A login form in answer to the saved cookies means that the service no longer accepts
        // them.
        if (loginMode(page)) {
            clearCookies();
            co_return false;
        }
        const bool confirmed = co_await openControl(true);
        if (!confirmed && self)
            clearCookies();
        co_return confirmed;
    } catch (...) {
        // The cookies go after any failure, a mere network error included. To try again the caller
        // needs the session it passed in, since the jar no longer holds it.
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
    // With an empty jar there is no login to end at the service, and the request is skipped.
    if (!d->jar.isEmpty()) {
        try {
            co_await request(QStringLiteral("/logout"));
        } catch (...) {
            // The local login ends even when the service could not be told; the error still
            // reaches the caller.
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

} // namespace quillon::account
