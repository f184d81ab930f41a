// The tabbed body of a session window that shows one peer's screen per tab
// (remote control; the camera window reuses it): the tab list built from
// the window arguments and from other windows' calls, the answers to those
// calls, the removal of tabs and the closing of the window. What differs
// between the kinds (the page a tab shows, how to reach its session) comes
// from a WindowKindTraits.
#pragma once

#include "remote/tab_arguments.h"

#include "shell/window_names.h"
#include "ui/desktop_tab.h"
#include "ui/desktop_tab_controller.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
class FFI;
class SessionTimer;
} // namespace quillon::session

namespace quillon::remote {

class ToolbarState;

struct WindowKindTraits
{
    shell::WindowType windowType = shell::WindowType::RemoteDesktop;
    shell::DesktopTabType tabType = shell::DesktopTabType::remoteScreen;
    QString openingMethod;
    // The page of a new tab; the window owns it.
    std::function<QWidget *(engine::Engine &engine, const TabArguments &arguments, std::shared_ptr<ToolbarState> toolbarState,
                            std::shared_ptr<shell::DesktopTabController> controller)>
        makePage;
    // The session the page runs; null before it has one.
    std::function<std::shared_ptr<session::FFI>(QWidget *page)> sessionOf;
    // The displays the page shows, for "active_display_session".
    std::function<bool(QWidget *page, int display)> showsDisplay;
    // "remote_window_coords" for the selected tab's page.
    std::function<std::optional<QString>(QWidget *page)> windowCoords;
    // Opens the line each call of another window logs.
    QString callLogName = QStringLiteral("[Remote Page]");
    // The kind's pages may hold the pointer (the strip's hint, the window's map).
    bool relativeMouseMode = true;
    // The tab menu offers to restart the peer and to send it Lock and Ctrl+Alt+Del.
    bool controlTabEntries = true;
    // What only windows showing a peer's screen have: a toolbar state, a
    // connection icon and a menu per tab, the selected tab's session as the
    // core's current one, the count of remote tabs, the placement of the
    // window for a new tab, and the calls that ask for sessions, displays and
    // window coordinates. Without them the window answers only its opening
    // call, "onDestroy" and "rebuild".
    bool screenTabParts = true;
    // Gives a new tab its icons; null: the tab has none.
    std::function<void(shell::TabInfo &tab)> decorateTab;
    // The call log also names the window called.
    bool logCalledWindow = false;
};

WindowKindTraits remoteDesktopKind();

class ConnectionTabPage : public QObject
{
    Q_OBJECT

public:
    ConnectionTabPage(engine::Engine &engine, QJsonObject arguments, WindowKindTraits kind, QObject *parent = nullptr);
    ~ConnectionTabPage() override;

    const std::shared_ptr<shell::DesktopTabController> &controller() const { return m_controller; }
    int64_t windowId() const { return m_windowId; }
    bool fullscreenStart() const { return m_fullscreenStart; }
    // The options of the window's tab frame.
    shell::DesktopTabOptions frameOptions();
    // Adds the tab of the window arguments' peer, if any.
    void addInitialTab();

    // Answers another window's call.
    QCoro::Task<QVariant> handleCall(QString method, QVariant argument, int64_t fromWindowId);
    // The window's close button: true lets the window close.
    QCoro::Task<bool> handleWindowCloseButton();
    // The close action of a tab's close button and of its menu's "Close".
    QCoro::Task<void> closeTab(QString key);
    std::shared_ptr<ToolbarState> toolbarState(const QString &key) const { return m_toolbars.value(key); }
    // The tab's context menu; none before the peer information arrived or
    // while the connection is not known.
    QWidget *buildTabMenu(const QString &key, std::function<void()> close);

    // Attempts of the close loop, and their spacing.
    static constexpr int kCloseAttempts = 20;
    static constexpr std::chrono::milliseconds kCloseInterval{100};
    static constexpr std::chrono::milliseconds kOnTopDelay{100};

    // Masks what lets a peer in (passwords, tokens, switch-sides ids) in a
    // call's argument before it is logged.
    static QString loggableArgument(const QVariant &argument);

private:
    bool addTab(const TabArguments &arguments);
    void onSelected(const QString &key);
    void onRemoveId(const QString &key);
    void updateRemoteCount();
    void loopCloseWindow(int attempt);
    std::optional<QString> cachedSessionData(const QJsonObject &arguments);
    QCoro::Task<void> placeForNewTab(QJsonObject arguments, int tabsBefore);
    void bringToFront();

    engine::Engine &m_engine;
    QJsonObject m_arguments;
    WindowKindTraits m_kind;
    std::shared_ptr<shell::DesktopTabController> m_controller;
    QHash<QString, std::shared_ptr<ToolbarState>> m_toolbars;
    int64_t m_windowId = -1;
    bool m_fullscreenStart = false;
    std::optional<int> m_display;
    std::shared_ptr<session::SessionTimer> m_closeTimer;
    std::vector<std::shared_ptr<session::SessionTimer>> m_timers;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The root of a remote-control window: prepares the window's input source,
// then shows the tab frame that frameBuilder makes around the tab page's
// controller and options.
using SessionFrameBuilder = std::function<QWidget *(std::shared_ptr<shell::DesktopTabController>, shell::DesktopTabOptions)>;

// What the root of every session window of these kinds does: the window's
// input source first, then the frame around the tab page makeTabPage makes,
// then the tab of the window arguments.
ConnectionTabPage *setUpSessionScreen(engine::Engine &engine, QWidget *screen, const std::function<ConnectionTabPage *()> &makeTabPage,
                                      const SessionFrameBuilder &frameBuilder);

class DesktopRemoteScreen : public QWidget
{
    Q_OBJECT

public:
    using FrameBuilder = SessionFrameBuilder;
    DesktopRemoteScreen(engine::Engine &engine, const QJsonObject &arguments, const FrameBuilder &frameBuilder, QWidget *parent = nullptr);

    ConnectionTabPage *tabPage() const { return m_tabPage; }

private:
    ConnectionTabPage *m_tabPage = nullptr;
};

} // namespace quillon::remote
