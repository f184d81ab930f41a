// Which kind of window an engine's launch arguments start, and the
// per-window globals that start-up sets once.
#pragma once

#include "shell/window_names.h"

#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {

// The kind of the running window as the rest of the app tests it.
enum class DesktopType { main, cm, remote, fileTransfer, viewCamera, portForward, terminal };
QString desktopTypeName(DesktopType type);

struct LaunchDecision
{
    enum class Kind { Main, ConnectionManager, Install, Session, NoApp };
    Kind kind = Kind::Main;
    int64_t windowId = -1;                       // session windows
    std::optional<WindowType> windowType;        // session windows
    std::optional<DesktopType> desktopType;      // unset in the install window
    QJsonObject arguments;                       // session windows, with "windowId"
    QString appType;                             // given to the window's bridge
};

// "multi_window" <id> <json> starts a session window by its "type" (1 to 5;
// anything else starts nothing); "--cm" first starts the connection manager;
// "--install" anywhere the install window; anything else the main window.
LaunchDecision decideLaunch(const QStringList &args);

// For logs: the values of "--password", "password" and "connToken" hidden,
// links without their query and fragment.
QStringList redactedArguments(const QStringList &args);

// The locales every window's app offers, in this order.
const QStringList &supportedLocales();

// Set once during a window's start-up.
struct WindowGlobals
{
    QStringList bootArgs;
    int64_t thisWindowId = -1;
    std::optional<WindowType> thisWindowType;
    std::optional<DesktopType> thisDesktopType;
    bool isCmReadyToShow = false;
    QString appName; // first non-empty answer of the core

    static WindowGlobals &of(engine::Engine &engine);
};

} // namespace quillon::shell
