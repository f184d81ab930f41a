// Window frames: every window reopens where the user left it. The frame of
// a window kind is a local UI-only option of the core, remote-desktop and
// camera frames are kept per peer as well. Also places a session window on
// a screen for a display opened in its own window, and lists the screens.
#pragma once

#include "shell/window_names.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
class WindowManager;
class WindowSize;
} // namespace engine
} // namespace quillon

namespace quillon::shell {

// One saved frame. Stored as a JSON object text with the keys in the order
// "width", "height", "offsetWidth", "offsetHeight", "isMaximized",
// "isFullscreen"; a missing part is null.
struct LastWindowPosition
{
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> offsetWidth;
    std::optional<double> offsetHeight;
    std::optional<bool> isMaximized;
    std::optional<bool> isFullscreen;

    bool operator==(const LastWindowPosition &other) const = default;

    QJsonObject toJson() const;
    // The stored text, keys in their fixed order.
    QString toString() const;
    // None for the empty text and for a text that is not such an object
    // (logged).
    static std::optional<LastWindowPosition> loadFromString(const QString &content);
};

// "wm_" and "incoming_" or "outgoing_" in those builds.
QString windowFramePrefix(QuillonImpl &bind);
// The option key of a window kind's frame ("wm_RemoteDesktop", ...).
QString windowFrameKey(QuillonImpl &bind, WindowType type);

// "screen_rect" {"l","t","r","b"} of a window-arguments object; none when
// absent or not four numbers.
std::optional<QRect> parseParamScreenRect(const QJsonObject &arguments);
// The core's display list: a JSON list of {"x","y","w","h"}. What cannot be
// read is logged; what was read before it is kept.
QList<QRect> parseDisplayList(const QString &text);
// The main window's answer to "get_screen_list": each item's "frame".
QList<QRect> parseScreenList(const QString &text);

// Operations on session windows by id: the multi-window plug-in's. The
// window-to-window calls reach window 0 for the main window. Unset members:
// this window's own id is served by its own window manager, other windows
// are out of reach (logged).
struct SessionWindowAccess
{
    // None when the frame cannot be read (a hidden window).
    std::function<std::optional<QRect>(int64_t windowId)> frame;
    std::function<void(int64_t windowId, QRect frame)> setFrame;
    std::function<void(int64_t windowId)> center;
    std::function<bool(int64_t windowId)> isMaximized;
    std::function<void(int64_t windowId)> maximize;
    // A method with one argument on a window; its answer.
    std::function<QCoro::Task<QVariant>(int64_t windowId, QString method, QVariant argument)> invokeMethod;
};

// This window's plug-ins. Both must outlive the frames object.
struct WindowFramePlatform
{
    engine::WindowManager *windowManager = nullptr;
    engine::WindowSize *windowSize = nullptr;
    SessionWindowAccess sessionWindows;
};

// The frames of one window's engine, filed in its registry. All on the
// window's UI thread.
//
// Saves are debounced per window (kind and window id): a save request
// replaces only the pending save of the same window, so windows that close
// together all keep their frames. flushPendingSaves writes whatever is
// still pending and must be awaited before the app exits.
class WindowFrames : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSaveDebounceMs = 1000;
    static constexpr int kDelayedStateMs = 300;
    static constexpr double kDefaultWidth = 1280;
    static constexpr double kDefaultHeight = 720;
    static constexpr double kMaxExtent = 6480;
    static constexpr double kMinExtent = 1;
    static constexpr double kMinVisible = 10;
    static constexpr double kFallbackScreenExtent = 3840;
    static constexpr double kMaxSavedOffset = 10000;
    // The part of a window that must stay on a screen for it to be moved.
    static constexpr double kTitleBarHeight = 40;

    // Files the frames object of a window (replacing an earlier one).
    static std::shared_ptr<WindowFrames> install(engine::Engine &engine, WindowFramePlatform platform);
    // Null before install.
    static WindowFrames *find(engine::Engine &engine);

    WindowFrames(engine::Engine &engine, WindowFramePlatform platform);
    ~WindowFrames() override;

    // windowId is required for session kinds; flush writes at once instead
    // of after the debounce.
    QCoro::Task<void> saveWindowPosition(WindowType type, std::optional<int64_t> windowId = std::nullopt, bool flush = false);
    QCoro::Task<void> restoreWindowPosition(WindowType type, std::optional<int64_t> windowId = std::nullopt,
                                            std::optional<QString> peerId = std::nullopt, std::optional<int> display = std::nullopt);
    // Places a session window that has just received a new tab.
    QCoro::Task<void> setNewConnectWindowFrame(int64_t windowId, QString peerId, int preTabCount, WindowType type,
                                               std::optional<int> display, std::optional<QRect> screenRect);
    QCoro::Task<void> tryMoveToScreenAndSetFullscreen(std::optional<QRect> screenRect);

    QCoro::Task<QList<QRect>> getScreenRectList();
    QList<QRect> getScreenListNotWayland();
    QCoro::Task<QList<QRect>> getScreenListWayland();

    // Writes every pending save now; before the app exits.
    QCoro::Task<void> flushPendingSaves();
    bool hasPendingSave(WindowType type, std::optional<int64_t> windowId = std::nullopt) const;

private:
    struct SaveKey
    {
        WindowType type;
        int64_t windowId;
        bool operator==(const SaveKey &other) const = default;
        friend size_t qHash(const SaveKey &key, size_t seed) { return qHashMulti(seed, int(key.type), key.windowId); }
    };
    struct SaveState;

    QuillonImpl &bind();
    SaveState &stateOf(const SaveKey &key);
    void requestSave(const SaveKey &key);
    QCoro::Task<void> saveNow(SaveKey key);
    QCoro::Task<void> savePeerFrames(SaveKey key, LastWindowPosition frame);
    std::optional<LastWindowPosition> savedKindFrame(WindowType type);
    QCoro::Task<void> restoreSessionFrame(int64_t windowId, QSize size, std::optional<QPoint> position, bool fullscreen,
                                          bool maximized);
    void restoreMainFrame(QSize size, std::optional<QPoint> position, bool maximized);
    std::optional<QPoint> visiblePosition(const LastWindowPosition &frame, QSize size) const;
    // The frame's position while its whole title bar is inside one
    // screen's work area.
    std::optional<QPoint> titleBarPosition(const LastWindowPosition &frame, QSize size) const;
    // The saved frame moved on by cascade, wrapped round within the screen
    // of the saved title bar; none when that is on no screen.
    std::optional<QPoint> cascadePosition(const LastWindowPosition &frame, double cascade, QSize size) const;

    // The session-window operations, with this window's own id served by its
    // own window manager when the plug-in's are unset.
    bool isOwnWindow(int64_t windowId) const;
    std::optional<QRect> windowFrame(int64_t windowId);
    void setWindowFrame(int64_t windowId, QRect frame);
    void centerWindow(int64_t windowId);
    bool isWindowMaximized(int64_t windowId);
    void maximizeWindow(int64_t windowId);
    QCoro::Task<QVariant> callWindow(int64_t windowId, QString method, QVariant argument);

    engine::Engine &m_engine;
    WindowFramePlatform m_platform;
    QHash<SaveKey, std::shared_ptr<SaveState>> m_saves;
};

// For StartupHooks::restoreWindowPosition: restores the frame of this
// window's kind (for a remote-desktop or camera window, of its peer and
// display). Needs WindowFrames::install first; does nothing without, and
// nothing in the connection-manager and install windows.
QCoro::Task<void> restoreThisWindowPosition(engine::Engine &engine);
// For DesktopTabWindow::saveWindowPosition: saves this window's frame
// under its kind and id.
std::function<QCoro::Task<void>(bool flush)> saveThisWindowPosition(engine::Engine &engine);
// Before the app exits: the pending saves of this window's engine.
QCoro::Task<void> flushWindowFrames(engine::Engine &engine);

} // namespace quillon::shell
