// Opening a session with a peer from any window: the main window opens it
// through the multi-window manager, other windows hand it to the main window.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QVariantMap>
#include <QWidget>

#include <optional>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
} // namespace quillon

namespace quillon::shell {

struct ConnectRequest
{
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
    bool isTcpTunneling = false;
    bool isRDP = false;
    // With isTerminal: the terminal runs as administrator (its window sets
    // IS_TERMINAL_ADMIN only while it adds the session).
    bool isTerminalAdmin = false;
    std::optional<QString> password;
    std::optional<bool> isSharedPassword;
    bool forceRelay = false;
    std::optional<QString> connToken;
    // "request-approval" asks the peer's user to accept.
    QString loginMethod;
};

// context: the calling page; the request is dropped when it goes while the
// core resolves the id (null: no page to watch).
QCoro::Task<void> connect(engine::Engine &engine, QPointer<QWidget> context, QString id, ConnectRequest request = {});
// Main window only.
QCoro::Task<void> connectMainDesktop(engine::Engine &engine, QString id, ConnectRequest request);
// The map of the "connect" call.
QVariantMap connectCallArgument(const QString &id, const ConnectRequest &request);

// Asks the main window to open a display of the peer as a session of its own;
// returns at once. display -1 stands for all displays.
void openMonitorInNewTabOrWindow(engine::Engine &engine, int display, const QString &peerId, int displayCount,
                                 std::optional<QRectF> screenRect = std::nullopt);
// The displays that display stands for (-1: all of displayCount).
QList<int32_t> monitorDisplays(int display, int displayCount);
// Switches a session's displays in the same tab, without waiting for the core.
void openMonitorInTheSameTab(QuillonImpl &core, const QString &sessionId, int display, int displayCount);

} // namespace quillon::shell
