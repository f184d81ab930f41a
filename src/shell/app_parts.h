// What the subsystem folders above the shell add to every window. The shell
// starts windows and hosts their pages; the session, directory, home and
// connection-manager folders make the objects behind them. The app's top
// library sets these once, before the first window starts; unset parts do
// nothing (or leave a placeholder page).
#pragma once

#include "shell/window_names.h"

#include <QCoroTask>
#include <QJsonObject>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace quillon::shell {
class DesktopTabController;
struct CmWindow;
struct DesktopTabOptions;
struct DesktopTabWindow;
struct HomePageArgs;
struct SettingsPageArgs;
} // namespace quillon::shell

namespace quillon::engine {
class Engine;
template<typename T>
class Observable;
} // namespace quillon::engine

namespace quillon::account {
class AccountCenterSession;
}

namespace quillon::shell {

struct AppParts
{
    // The main window's account tab, writing the signed-in account into
    // the holder; unset: a placeholder.
    std::function<QWidget *(engine::Engine &engine,
                            std::shared_ptr<engine::Observable<std::shared_ptr<account::AccountCenterSession>>> holder)>
        accountPage;
    // The account center of the Settings page's Account tab, following the
    // holder; onOpenAccountTab brings the account tab forward. Unset: the
    // classic Account tab.
    std::function<QWidget *(engine::Engine &engine,
                            std::shared_ptr<engine::Observable<std::shared_ptr<account::AccountCenterSession>>> holder,
                            std::function<void()> onOpenAccountTab)>
        accountCenter;
    // The window-wide session object, made once during every window's preparation.
    std::function<void(engine::Engine &engine)> initWindowSession;
    // The main window's services before its page shows: the local service,
    // the address-book and group caches, the signed-in user, the peer tabs.
    std::function<QCoro::Task<void>(engine::Engine &engine)> startMainServices;
    // The connection manager's "hide_cm" flag, read at its start once the
    // window is set up; the window's status poll starts with it.
    std::function<void(engine::Engine &engine, bool hidden)> setCmHidden;
    // Asks the directory server for the signed-in user again.
    std::function<QCoro::Task<void>(engine::Engine &engine)> refreshCurrentUser;
    // The left Shift key held over the main window (the peer views use it).
    std::function<void(engine::Engine &engine, bool down)> setLeftShiftDown;
    // The page of a session window's tab for its window arguments; unset or
    // null: a placeholder naming the kind and the peer.
    std::function<QWidget *(engine::Engine &engine, WindowType type, const QJsonObject &arguments, QWidget *parent)> sessionPage;
    // Reads the remembered floating-panel positions of a remote-control or
    // camera window; runs before the window's root is made.
    std::function<void(engine::Engine &engine)> loadDraggablePositions;
    // Builds the shell's tab frame of a session window (border, resize band,
    // dialog overlay) around a controller with the given options.
    using SessionFrameBuilder = std::function<QWidget *(std::shared_ptr<DesktopTabController> controller, DesktopTabOptions options)>;
    // The whole body of a session window of a kind the session part hosts
    // itself (its tabs and its answers to other windows' calls); null: the
    // shell's generic tabs.
    std::function<QWidget *(engine::Engine &engine, WindowType type, const QJsonObject &arguments, const SessionFrameBuilder &frame,
                            QWidget *parent)>
        sessionWindowRoot;
    // The cached peer data of the session a tab's page runs, as a JSON text;
    // none when it runs none. keepOpen: the tab is handed to another window,
    // so closing the page leaves the core's session open.
    std::function<std::optional<QString>(QWidget *page, bool keepOpen)> cachedSessionData;
    // A remote window's answer to "remote_window_coords" for its current
    // tab's page: the JSON text of its view's coordinates, none when the
    // page shows no displays or the window's frame cannot be read.
    std::function<std::optional<QString>(QWidget *page)> remoteWindowCoords;
    // The connection-manager window's page: one tab per incoming connection
    // in the frame that frame makes; window is what the page's model shows,
    // hides, minimises and closes. Unset or null: a placeholder.
    std::function<QWidget *(engine::Engine &engine, const CmWindow &window, const SessionFrameBuilder &frame, QWidget *parent)>
        connectionManagerPage;
    // The connection-manager window's page is made.
    std::function<void(engine::Engine &engine)> connectionManagerStarted;
    // The main window's home tab; unset: a placeholder.
    std::function<QWidget *(engine::Engine &engine, const HomePageArgs &args)> homePage;
    // Opens the dialog that sets, changes or removes this device's permanent
    // password; completes once it shows. notEmptyCallback runs after a
    // non-empty password was stored. Unset: the settings offer no button.
    std::function<QCoro::Task<void>(engine::Engine &engine, std::function<void()> notEmptyCallback)> setPasswordDialog;
    // The settings tab's page; unset: a placeholder naming the page.
    std::function<QWidget *(engine::Engine &engine, const SettingsPageArgs &args)> settingsPage;
    // The install window's page in its tab frame over window; unset or
    // null: a placeholder.
    std::function<QWidget *(engine::Engine &engine, const DesktopTabWindow &window, QWidget *parent)> installPage;
    // The in-app update from the release at updateUrl; unset: nothing happens.
    std::function<QCoro::Task<void>(engine::Engine &engine, QString updateUrl)> handleUpdate;
};

// A session tab's page: the session part's, else the placeholder.
QWidget *sessionTabPage(engine::Engine &engine, WindowType type, const QString &kindTitle, const QJsonObject &arguments);

// Set once by the app before any window starts (the tests' main sets them too).
void setAppParts(AppParts parts);
const AppParts &appParts();

} // namespace quillon::shell
