/*
 * Reads the trackpad speed from the core, runs the handlers registered for shortcut actions and
 * takes the terminal id out of an event. Both models hold their session weakly and look it up when
 * called, so reading the speed, registering and triggering do nothing once it is gone. A trigger
 * looks up its handler and starts it as a coroutine that nobody awaits.
 */
#include "session/basic_models.h"

#include "session/ffi.h"
#include "session/session_log.h"

#include "bridge/quillon_impl.h"

namespace quillon::session {

namespace {

// Both parameters are taken by value, so the coroutine owns the handler and its captures until it
// finishes, even if the model is cleared meanwhile.
QCoro::Task<void> runHandler(QString action, BasicShortcutModel::Handler handler)
{
    try {
        co_await handler();
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote() << QStringLiteral("shortcut_triggered: handler failed for ") + action + QStringLiteral(": ")
                + QString::fromUtf8(e.what());
    }
}

} // namespace

QCoro::Task<void> BasicInputModel::updateTrackpadSpeed()
{
    auto session = m_session.lock();
    if (!session)
        co_return;
    QuillonImpl &core = session->core();
    const QString sessionId = session->sessionId;
    // Let go before the wait, so that a slow answer does not keep a closed session alive.
    session.reset();
    std::optional<int32_t> speed;
    try {
        speed = co_await core.sessionGetTrackpadSpeed(sessionId);
    } catch (const std::exception &e) {
        qCWarning(lcSession) << "sessionGetTrackpadSpeed failed:" << e.what();
    }
    // A failed read, a missing value and one outside 10 to 1000 all end as 100; 5 is not raised to
    // 10.
    int value = speed.value_or(100);
    if (value < 10 || value > 1000)
        value = 100;
    m_trackpadSpeed = value;
}

bool BasicShortcutModel::sessionOpen() const
{
    auto session = m_session.lock();
    return session && !session->isClosed();
}

void BasicShortcutModel::registerHandler(const QString &action, Handler handler)
{
    if (sessionOpen())
        m_handlers.insert(action, std::move(handler));
}

void BasicShortcutModel::onTriggered(const QString &action)
{
    if (!sessionOpen())
        return;
    const Handler handler = m_handlers.value(action);
    if (!handler) {
        qCInfo(lcSession).noquote() << QStringLiteral("shortcut_triggered: no handler for ") + action;
        return;
    }
    runHandler(action, handler);
}

int terminalIdFromEvent(const QJsonObject &event)
{
    const QJsonValue value = event.value(QLatin1String("terminal_id"));
    // toInt gives 0 for a number that is not whole, so 3.5 fails the comparison while 7.0 passes
    // as 7.
    if (value.isDouble() && value.toDouble() == double(value.toInt()))
        return value.toInt();
    if (value.isString()) {
        bool ok = false;
        const int id = value.toString().toInt(&ok);
        if (ok)
            return id;
    }
    qCWarning(lcSession) << "a terminal event without a valid terminal_id";
    return 0;
}

} // namespace quillon::session
