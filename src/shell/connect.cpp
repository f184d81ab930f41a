/*
 * Turns a request for a peer into a session, whichever window it comes from. connect() cleans the
 * id, lets the core resolve it, then either opens the session directly in the main window or sends
 * the same request there as a map. connectMainDesktop() picks the multi-window manager's call from
 * the request's flags. The monitor functions at the end open a peer's displays, either as a new
 * session through the main window or by switching the current one.
 */
#include "connect.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "shell/launch.h"
#include "shell/multi_window_manager.h"
#include "shell/shell_log.h"
#include "shell/state_global.h"
#include "ui/remote_id.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillon::shell {

namespace {

bool isMainWindow(engine::Engine &engine)
{
    return WindowGlobals::of(engine).thisDesktopType == DesktopType::main;
}

// A missing value becomes an invalid QVariant: the key stays in the map, and the receiver can tell
// "not given" from an empty string or false.
QVariant optionalValue(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

QVariant optionalValue(const std::optional<bool> &value)
{
    return value ? QVariant(*value) : QVariant();
}

// Callers drop the returned task, so a failure has to be caught and logged here. The strings are
// taken by value because the coroutine can outlive the caller's own.
QCoro::Task<void> sendWithoutWaiting(engine::Engine *engine, QString method, QVariant argument)
{
    try {
        co_await QuillonMultiWindowManager::instance(*engine).call(WindowType::Main, method, argument);
    } catch (const std::exception &e) {
        qCWarning(lcShell) << "call" << method << "to the main window failed:" << e.what();
    }
}

// The home tab's id field shows the peer last connected to, whoever asked.
void showInIdFields(engine::Engine &engine, const QString &id)
{
    const QString formatted = formatID(id);
    if (auto controller = engine.registry().find<IDTextEditingController>())
        controller->setText(formatted);
    if (auto controller = engine.registry().find<TextController>())
        controller->setText(formatted);
}

} // namespace

QVariantMap connectCallArgument(const QString &id, const ConnectRequest &request)
{
    QVariantMap argument{
        {QStringLiteral("id"), id},
        {QStringLiteral("isFileTransfer"), request.isFileTransfer},
        {QStringLiteral("isViewCamera"), request.isViewCamera},
        {QStringLiteral("isTerminal"), request.isTerminal},
        {QStringLiteral("isTcpTunneling"), request.isTcpTunneling},
        {QStringLiteral("isRDP"), request.isRDP},
        {QStringLiteral("password"), optionalValue(request.password)},
        {QStringLiteral("isSharedPassword"), optionalValue(request.isSharedPassword)},
        {QStringLiteral("forceRelay"), request.forceRelay},
        {QStringLiteral("connToken"), optionalValue(request.connToken)},
        {QStringLiteral("loginMethod"), request.loginMethod},
    };
    // The key is present only for an administrator terminal; the flag without isTerminal is not
    // passed on.
    if (request.isTerminal && request.isTerminalAdmin)
        argument.insert(QStringLiteral("isTerminalAdmin"), true);
    return argument;
}

QCoro::Task<void> connect(engine::Engine &engine, QPointer<QWidget> context, QString id, ConnectRequest request)
{
    // Remembered before the first wait: afterwards a null pointer could mean either that no page
    // was given or that the page has been destroyed, and only the second drops the request.
    const bool watchContext = !context.isNull();
    // An id shown in groups, such as "123 456 789", goes on as "123456789".
    id.remove(QLatin1Char(' '));
    // Blanks alone name no peer: nothing opens.
    if (id.trimmed().isEmpty())
        co_return;
    if (isMainWindow(engine))
        showInIdFields(engine, id);
    QuillonImpl &bind = PlatformFFI::instance(engine).ffiBind();
    // The id is already free of blanks here, so removing them does not count as a change in the
    // comparison below.
    const QString resolved = co_await bind.mainHandleRelayId(id);
    if (watchContext && !context)
        co_return;
    // A changed id is the one asked for a relayed connection.
    if (resolved != id)
        request.forceRelay = true;
    id = resolved;
    if (isMainWindow(engine)) {
        co_await connectMainDesktop(engine, id, request);
    } else {
        const QVariantMap argument = connectCallArgument(id, request);
        co_await QuillonMultiWindowManager::instance(engine).call(WindowType::Main, QStringLiteral("connect"), argument);
    }
    // Checked again, as the page may have gone while the session was being opened. Only a child of
    // the page that really holds the focus loses it.
    if (context) {
        QWidget *focused = context->focusWidget();
        if (focused && focused != context && focused->hasFocus())
            focused->clearFocus();
    }
}

// The order of the tests decides when several flags are set: file transfer, camera, port
// forwarding or RDP, terminal, and remote desktop when none is. RDP is a port forward with isRDP
// set, so isRDP alone is enough to get there.
QCoro::Task<void> connectMainDesktop(engine::Engine &engine, QString id, ConnectRequest request)
{
    auto &manager = QuillonMultiWindowManager::instance(engine);
    SessionRequest session;
    session.forceRelay = request.forceRelay;
    session.loginMethod = request.loginMethod;
    session.password = request.password;
    session.isSharedPassword = request.isSharedPassword;
    session.connToken = request.connToken;
    if (request.isFileTransfer) {
        co_await manager.newFileTransfer(id, session);
    } else if (request.isViewCamera) {
        co_await manager.newViewCamera(id, session);
    } else if (request.isTcpTunneling || request.isRDP) {
        session.isRDP = request.isRDP;
        co_await manager.newPortForward(id, session);
    } else if (request.isTerminal) {
        session.isTerminalAdmin = request.isTerminalAdmin;
        co_await manager.newTerminal(id, session);
    } else {
        co_await manager.newRemoteDesktop(id, session);
    }
}

void openMonitorInNewTabOrWindow(engine::Engine &engine, int display, const QString &peerId, int displayCount,
                                 std::optional<QRectF> screenRect)
{
    // A window without a type of its own reports itself as a remote desktop window.
    const std::optional<WindowType> type = WindowGlobals::of(engine).thisWindowType;
    QJsonObject argument{{QStringLiteral("window_id"), qint64(StateGlobal::instance(engine).windowId())},
                         {QStringLiteral("peer_id"), peerId},
                         {QStringLiteral("display"), display},
                         {QStringLiteral("display_count"), displayCount},
                         {QStringLiteral("window_type"), int(type.value_or(WindowType::RemoteDesktop))}};
    if (screenRect)
        argument.insert(QStringLiteral("screen_rect"), screenRectJson(*screenRect));
    sendWithoutWaiting(&engine, QStringLiteral("open_monitor_session"), QString::fromUtf8(QJsonDocument(argument).toJson(QJsonDocument::Compact)));
}

// With displayCount 3, display -1 gives 0, 1, 2 and display 1 gives just 1. For -1 a count of 0
// gives an empty list; for other values the count plays no part.
QList<int32_t> monitorDisplays(int display, int displayCount)
{
    QList<int32_t> displays;
    if (display == -1) {
        for (int i = 0; i < displayCount; ++i)
            displays.append(i);
    } else {
        displays.append(display);
    }
    return displays;
}

void openMonitorInTheSameTab(QuillonImpl &core, const QString &sessionId, int display, int displayCount)
{
    core.sessionSwitchDisplay(true, sessionId, monitorDisplays(display, displayCount));
}

} // namespace quillon::shell
