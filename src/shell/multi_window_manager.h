// The multi-window manager: the main window keeps the session windows of
// each kind, which of them are shown and which are hidden for reuse, and
// decides for each new session whether it becomes a tab, reuses a hidden
// window or gets a new one. Other windows reach the main window only
// through calls of the multi-window plug-in.
#pragma once

#include "shell/window_names.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

namespace quillon::engine {
class Engine;
class MultiWindow;
} // namespace quillon::engine

namespace quillon::shell {

struct DesktopTabWindow;

// The answer of a window-to-window call; absent when no window of the kind exists.
struct MultiWindowCallResult
{
    std::optional<QVariant> result;
};

// The optional fields of a session request.
struct SessionRequest
{
    std::optional<QString> password;
    std::optional<bool> forceRelay;
    QString loginMethod;
    std::optional<bool> isSharedPassword;
    std::optional<QString> switchUuid;
    std::optional<bool> isRDP;
    std::optional<QString> connToken;
    // A terminal window's shells are the administrator's: the window sets
    // IS_TERMINAL_ADMIN only around adding its session.
    bool isTerminalAdmin = false;
};

// The window-argument texts, keys in the order they are written.
QString sessionWindowArguments(WindowType type, const QString &peerId, const SessionRequest &request);
QString terminalWindowArguments(const QString &peerId, const SessionRequest &request);
// screenRect: l, t, r, b as left, top, right, bottom.
QJsonObject screenRectJson(const QRectF &rect);

// For logs: the values of "password" and "connToken" hidden in maps and JSON texts.
QString redactedCallArgument(const QVariant &argument);

class QuillonMultiWindowManager
{
public:
    using ActiveWindowCallback = std::function<QCoro::Task<void>()>;

    // The manager of an engine's window (made on first use).
    static QuillonMultiWindowManager &instance(engine::Engine &engine);
    explicit QuillonMultiWindowManager(engine::Engine &engine);

    QSet<int> inactiveWindows;
    QSet<int> activeWindows;
    QList<ActiveWindowCallback> windowActiveCallbacks;
    QList<int> remoteDesktopWindows;
    QList<int> fileTransferWindows;
    QList<int> viewCameraWindows;
    QList<int> portForwardWindows;
    QList<int> terminalWindows;

    // Seams for the window frames: restore a reused window's frame for a
    // kind and peer, save a window's frame before it closes. Unset: nothing.
    std::function<QCoro::Task<void>(WindowType type, int windowId, QString peerId)> restoreWindowPosition;
    std::function<QCoro::Task<void>(WindowType type, int windowId)> saveWindowPosition;
    // In a remote or camera window: places the window for a new tab (the
    // opening call's arguments). Unset: the window keeps its frame.
    std::function<QCoro::Task<void>(QJsonObject arguments)> setNewConnectWindowFrame;
    // Ends the app once the main window is closed (the event loop's exit by default).
    std::function<void(int code)> exitApp;
    // The window whose tree reloadCurrentWindow rebuilds.
    QPointer<QWidget> rootWindow;

    QList<int> findWindowsByType(WindowType type) const;
    void clearWindowType(WindowType type);

    // Calls one window of the kind: the first active one of its list, else
    // the first; Main is always window 0.
    QCoro::Task<MultiWindowCallResult> call(WindowType type, QString methodName, QVariant argument = {});
    // Calls one window by id.
    QCoro::Task<QVariant> callWindow(int windowId, QString methodName, QVariant argument = {});

    // Both run windowActiveCallbacks one after another; the task ends with them.
    QCoro::Task<void> registerActiveWindow(int windowId);
    QCoro::Task<void> unregisterActiveWindow(int windowId);

    QCoro::Task<MultiWindowCallResult> newRemoteDesktop(QString remoteId, SessionRequest request = {});
    QCoro::Task<MultiWindowCallResult> newFileTransfer(QString remoteId, SessionRequest request = {});
    QCoro::Task<MultiWindowCallResult> newViewCamera(QString remoteId, SessionRequest request = {});
    QCoro::Task<MultiWindowCallResult> newPortForward(QString remoteId, SessionRequest request = {});
    QCoro::Task<MultiWindowCallResult> newTerminal(QString remoteId, SessionRequest request = {});
    QCoro::Task<MultiWindowCallResult> newSession(WindowType type, QString methodName, QString remoteId, SessionRequest request);
    QCoro::Task<MultiWindowCallResult> newSessionInner(bool openInTabs, WindowType type, QString methodName, QString remoteId,
                                                       QString msg, std::optional<QRectF> screenRect = std::nullopt);
    int newSessionWindow(WindowType type, const QString &remoteId, const QString &msg, bool withScreenRect);

    QCoro::Task<void> moveTabToNewWindow(int windowId, QString peerId, QString sessionId, WindowType type);
    QCoro::Task<void> openMonitorSession(int windowId, QString peerId, int display, int displayCount,
                                         std::optional<QRectF> screenRect, int windowType);

    QCoro::Task<QStringList> getOtherRemoteWindowCoords(int windowId);
    // In a remote window: the other shown remote windows' coordinates, one
    // decoded object each (undecodable items are skipped).
    QCoro::Task<QList<QJsonObject>> getOtherRemoteWindowCoordsFromMain();
    QCoro::Task<void> onActiveWindowChanged();
    QCoro::Task<void> closeAllSubWindows();
    QCoro::Task<void> closeWindows(WindowType type);
    QCoro::Task<void> windowOnTop(std::optional<int> windowId);
    void reloadCurrentWindow();
    QCoro::Task<void> reloadAllWindows();
    // Closes the tab of the peer id, or the selected one without an id; a
    // terminal window closes as a whole.
    void closeConnection(const std::optional<QString> &id = std::nullopt);

    // The main window's answers to the calls of the other windows.
    QCoro::Task<QVariant> handleMainCall(QString method, QVariant argument, int64_t fromWindowId);

private:
    QList<int> *windowList(WindowType type);
    QCoro::Task<void> runActiveCallbacks();
    engine::MultiWindow *plugin() const;
    int thisWindowId() const;

    engine::Engine &m_engine;
};

// The runner's host channel on the main window's engine.
class QlPlatformChannel
{
public:
    static QlPlatformChannel &instance(engine::Engine &engine);
    explicit QlPlatformChannel(engine::Engine &engine) : m_engine(engine) {}
    // False when the runner answers null.
    QCoro::Task<bool> bumpMouse(int dx, int dy);

private:
    engine::Engine &m_engine;
};

// Installs a session window's answers to the calls of the multi-window
// plug-in; its tab controller is the one in the engine's registry.
void installSessionWindowCalls(engine::Engine &engine, WindowType type);
// The main window's multi-window wiring: window 0's answers and the manager's
// watch of the active windows.
void installMainWindowCalls(engine::Engine &engine);
// Fills a tab frame's multi-window calls (hide reported to the main window,
// the active windows, ...).
void wireTabWindow(engine::Engine &engine, DesktopTabWindow &window);

} // namespace quillon::shell
