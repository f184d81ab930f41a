// The audit id of a connection: asked from the directory server once per
// connection, a few times while the server has none yet. Failures are only
// logged; without an id the end-of-connection note is not offered.
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/session_log.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "shell/http_service.h"
#include "shell/options.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

#include <array>
#include <chrono>
#include <stdexcept>

namespace quillon::session {

namespace {

// The count also sizes kPauses. Raising it leaves the added pauses at 0 seconds, and lowering it
// stops the build until entries are taken out. With six attempts the pauses add up to 9 seconds,
// request time not counted.
constexpr int kAttempts = 6;
// Seconds to wait after each attempt but the last.
constexpr std::array<int, kAttempts - 1> kPauses{1, 1, 2, 2, 3};

// Port forwarding and RDP share number 2. A null session, which is what an expired m_parent locks
// to, counts as 0 like a default connection.
int connTypeNumber(const std::shared_ptr<FFI> &session)
{
    if (!session)
        return 0;
    switch (session->connType()) {
    case ConnType::defaultConn: return 0;
    case ConnType::fileTransfer: return 1;
    case ConnType::portForward:
    case ConnType::rdp: return 2;
    case ConnType::viewCamera: return 3;
    case ConnType::terminal: return 4;
    }
    return 0;
}

// Escapes a value for the query string, so that a '&' or '=' inside it cannot start another
// parameter: "a&b" becomes "a%26b". The escaped form is plain ASCII, so fromLatin1 loses nothing.
QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

// Runs the cheap checks first and sends a request only when all of them pass. peerId is taken by
// value because the text must outlive the suspensions below.
QCoro::Task<void> FfiModel::queryAuditGuid(QString peerId)
{
    // Kept alive by this coroutine; the session object is only looked at.
    const std::shared_ptr<FfiModel> self = shared_from_this();
    engine::Engine &engine = m_engine;
    const QString sessionId = m_sessionId;
    try {
        QuillonImpl &core = PlatformFFI::instance(engine).ffiBind();
        if (core.isDisableAccount())
            co_return;
        const QString activeType = QStringLiteral("conn/active");
        if (core.sessionGetAuditServerSync(sessionId, activeType).isEmpty())
            co_return;
        if (!shell::Options::instance(engine).mainGetLocalBoolOptionSync(QStringLiteral("allow-ask-for-note")))
            co_return;
        if (!core.sessionGetAuditGuid(sessionId).isEmpty()) {
            qCInfo(lcSession).noquote() << QStringLiteral("Get cached audit GUID");
            co_return;
        }
        const QString base = core.sessionGetAuditServerSync(sessionId, activeType);
        if (base.isEmpty())
            co_return;
        // Remembered so that each attempt can tell whether the session still has the connection
        // this query was started for.
        const QString connSessionId = core.sessionGetConnSessionId(sessionId);
        const int type = connTypeNumber(m_parent.lock());

        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            // A closed session has nobody to ask for.
            if (m_parent.expired())
                co_return;
            // Checked at the start of each attempt, and so after every pause: an id fetched for
            // the old connection must not be asked for under a new one.
            if (core.sessionGetConnSessionId(sessionId) != connSessionId) {
                qCInfo(lcSession).noquote() << QStringLiteral("connSessionId changed, stopping audit GUID query");
                co_return;
            }
            // An exception in here costs one attempt and goes on to the pause, while a co_return
            // ends the whole query.
            try {
                const QUrl url(base + QStringLiteral("?id=") + encoded(peerId) + QStringLiteral("&session_id=") + encoded(connSessionId)
                               + QStringLiteral("&conn_type=") + encoded(QString::number(type)));
                qCInfo(lcSession).noquote() << QStringLiteral("Querying audit GUID, attempt %1/%2").arg(attempt).arg(kAttempts);
                shell::HttpHeaders headers = shell::getHttpHeaders(core);
                headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
                const shell::HttpResponse response = co_await shell::httpGet(engine, core, url, headers);
                if (m_parent.expired())
                    co_return;
                // Any status but 200 is final. Only a thrown error or a null or empty id leads to
                // another attempt.
                if (response.statusCode != 200) {
                    qCWarning(lcSession).noquote() << QStringLiteral("Failed to query audit GUID. Status: %1, Body: %2")
                                                          .arg(response.statusCode)
                                                          .arg(shell::decodeHttpResponse(response));
                    co_return;
                }
                QJsonParseError error;
                // A bare JSON value (a text or null) is the whole body.
                const QJsonDocument document = QJsonDocument::fromJson("[" + response.body + "]", &error);
                // The brackets make any single value parse: "abc" in quotes becomes a list of one
                // text. An empty body gives a list of none and 1,2 a list of two, so the size
                // check refuses both.
                if (error.error != QJsonParseError::NoError || document.array().size() != 1)
                    throw std::runtime_error("the body is not JSON");
                const QJsonValue guid = document.array().first();
                // Null passes this check because it means no id yet; the attempt then ends without
                // an error and the loop waits for the next one.
                if (!guid.isNull() && !guid.isString())
                    throw std::runtime_error("the body is not a text");
                if (guid.isString() && !guid.toString().isEmpty()) {
                    co_await core.sessionSetAuditGuid(sessionId, guid.toString());
                    qCInfo(lcSession).noquote() << QStringLiteral("Successfully retrieved audit GUID");
                    co_return;
                }
            } catch (const std::exception &e) {
                qCWarning(lcSession).noquote()
                    << QStringLiteral("Error querying audit GUID (attempt %1): %2").arg(attempt).arg(QString::fromUtf8(e.what()));
            }
            // The window may have closed while the request ran.
            if (m_parent.expired())
                co_return;
            // Attempt 1 waits kPauses[0] and attempt 5 waits kPauses[4]. The last attempt must
            // skip this, as index 5 lies past the end of the array.
            if (attempt < kAttempts)
                co_await SessionClock::of(engine).sleep(std::chrono::seconds(kPauses[attempt - 1]));
        }
        qCWarning(lcSession).noquote() << QStringLiteral("Failed to retrieve audit GUID after %1 attempts").arg(kAttempts);
    } catch (const std::exception &e) {
        // Catches what the checks before the loop, the session id lookups or the pause throw, so
        // that a std::exception does not reach whoever awaits the query.
        qCWarning(lcSession).noquote() << QStringLiteral("Error in _queryAuditGuid: ") + QString::fromUtf8(e.what());
    }
}

} // namespace quillon::session
