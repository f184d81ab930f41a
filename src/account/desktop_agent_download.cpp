// The download of a device group's agent package: streamed to a file
// through a bounded buffer under its own deadlines, refused when its type or
// size is not an agent's.
#include "account_gateway.h"

#include "account_gateway_private.h"
#include "account_log.h"
#include "desktop_agent_package.h"

#include <QCoroSignal>
#include <QFile>
#include <QRegularExpression>

namespace quillon::account {

using namespace gateway_detail;

namespace {

// Each value except none becomes an exception in downloadDesktopAgent(). The code of
// AgentDownloadDriver itself sets refused, network and file.
enum class AgentDownloadFailure { none, timeout, refused, network, closed, file };

// Streams the agent download to a file through a bounded buffer, with a
// running total.
class AgentDownloadDriver : public FailingReplyDriver<AgentDownloadFailure>
{
public:
    using Failure = AgentDownloadFailure;
    static constexpr qint64 kChunkBytes = 64 * 1024;

    // The driver keeps only a reference to file, so the file must outlive it. The buffer may start
    // uninitialized because onData() writes out no more than the bytes it has just read.
    AgentDownloadDriver(QNetworkReply *reply, QFile &file, const AccountTimeouts &timeouts)
        : FailingReplyDriver(reply, timeouts.agentOpen, timeouts.agentHead, kChunkBytes)
        , m_file(file)
        , m_timeouts(timeouts)
        , m_buffer(kChunkBytes, Qt::Uninitialized)
    {
    }

    // Covers a driver destroyed before beforeDone() ran; closing a QFile that is already closed
    // does nothing.
    ~AgentDownloadDriver() override { m_file.close(); }

private:
    void onHead() override
    {
        // onData() calls this too, each time data arrives. The steps below truncate the file, so
        // they must not run again once bytes have been written.
        if (m_finished || !headArrived())
            return;
        const QByteArray type = m_reply->rawHeader("Content-Type");
        const qsizetype semicolon = type.indexOf(';');
        // Drops parameters and case: "Application/Octet-Stream; charset=x" becomes
        // "application/octet-stream".
        const QByteArray mime = (semicolon < 0 ? type : type.left(semicolon)).trimmed().toLower();
        bool known = false;
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        // A missing or unreadable length leaves known false and passes here; the running total in
        // onData() then enforces the limit. A length of exactly kMaxBytes is accepted.
        if (status != 200 || mime != "application/octet-stream" || (known && length > DesktopAgentPackage::kMaxBytes)) {
            fail(Failure::refused);
            return;
        }
        // Opened only after the head was accepted, so a refused response leaves an existing file
        // as it was.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            errorText = m_file.errorString();
            fail(Failure::file);
            return;
        }
        // From here the deadline covers the wait for the next data, not the whole transfer;
        // onData() restarts it.
        m_deadline.start(m_timeouts.agentChunk);
    }

    void onData() override
    {
        if (!m_reply || m_finished)
            return;
        // No byte may be written before the head checks passed and the file is open, so they run
        // first even when data comes before a separate head notification.
        onHead();
        if (m_finished || !m_headSeen)
            return;
        m_deadline.start(m_timeouts.agentChunk);
        while (m_reply && !m_finished && m_reply->bytesAvailable() > 0) {
            const qint64 n = m_reply->read(m_buffer.data(), kChunkBytes);
            if (n <= 0)
                break;
            m_total += n;
            // Counted before writing, so the file never grows past kMaxBytes: with 1000 bytes of
            // room left, a read of 1001 is refused and not written.
            if (m_total > DesktopAgentPackage::kMaxBytes) {
                fail(Failure::refused);
                return;
            }
            // A short write counts as a failure, since the rest of the chunk would be missing from
            // the file.
            if (m_file.write(m_buffer.constData(), n) != n) {
                errorText = m_file.errorString();
                fail(Failure::file);
                return;
            }
        }
    }

    void onFinished() override
    {
        // A transport error comes before the size check, so a broken connection is reported as
        // network and not as a package that is too small. An empty successful reply is refused.
        if (m_reply->error() != QNetworkReply::NoError) {
            failure = Failure::network;
            errorText = m_reply->errorString();
        } else if (!m_headSeen || m_total < DesktopAgentPackage::kMinBytes) {
            failure = Failure::refused;
        }
    }

    void beforeDone() override
    {
        // QFile buffers writes, so a full disk may show only at this flush. An earlier failure
        // keeps its own reason. The file is closed but not removed, so a failed download can leave
        // a partial one.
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

} // namespace

QCoro::Task<void> AccountGateway::downloadDesktopAgent(QString groupId, QString marker, QString architecture,
                                                      QString file)
{
    QPointer<AccountGateway> self(this);
    if (d->disposed)
        throw AccountStateError(kClosed);
    // \A and \z match the whole string; $ would also accept a newline after the 32 digits.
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
    // A redirect is not followed, so its 3xx status reaches the driver and is refused as not 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt neither adds nor stores cookies for this request; the header below, taken from the
    // account's own jar, is the only source.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setSslConfiguration(d->ssl);
    request.setRawHeader("X-Tavelin-Client", kClientTag);
    const QByteArray cookies = d->jar.header(QDateTime::currentDateTimeUtc());
    if (!cookies.isEmpty())
        request.setRawHeader("Cookie", cookies);
    qCInfo(lcAccount) << "GET" << withoutQuery(target);
    // Declared before the driver, so it is destroyed after it. Nothing is opened yet.
    QFile out(file);
    auto driver = std::make_unique<AgentDownloadDriver>(d->client->get(request), out, d->timeouts);
    co_await qCoro(driver.get(), &AgentDownloadDriver::done);
    // The gateway may be gone after the wait, so self is tested before d is read.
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

} // namespace quillon::account
