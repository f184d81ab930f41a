// Window kinds, window titles, the Windows version classes and the window
// constants that the pages share.
#pragma once

#include <QString>

class QWidget;

#include <optional>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
} // namespace quillon

namespace quillon::shell {

// The index is the "type" number of a session window's arguments.
enum class WindowType { Main = 0, RemoteDesktop = 1, FileTransfer = 2, ViewCamera = 3, PortForward = 4, Terminal = 5, Unknown = 6 };
// Every number outside 0..5 is Unknown.
WindowType windowTypeFromIndex(int index);
// The kind's name as window-frame keys and logs write it: "Main", "RemoteDesktop", ...
QString windowTypeName(WindowType type);

// The window's title: the kind given, else this window's kind (none in the
// main, connection-manager and install windows).
QString getWindowName(QuillonImpl &bind, std::optional<WindowType> windowType = std::nullopt);
// The peer's tab label, " - " and the window's title.
QString getWindowNameWithId(const QString &tabLabel, QuillonImpl &bind, std::optional<WindowType> windowType = std::nullopt);

enum class WindowsTarget { xp, vista, w7, w8, w8_1, w10, w11 };
WindowsTarget getWindowsTarget(int buildNumber);
// Asks the system; throws std::runtime_error when it cannot tell. Windows
// read it once through PlatformFFI::init and keep it there.
int getWindowsTargetBuildNumber();
// Windows 7 keeps the system title bar.
bool kUseCompatibleUiMode(int buildNumber);
bool kUseCompatibleUiMode(engine::Engine &engine);
// Windows 10 gets thin border lines.
bool isWin10(int buildNumber);
bool isWin10(engine::Engine &engine);

// Every blank becomes a non-breaking space.
QString nonBreaking(QString text);

// On Windows 10 the child with a thin line across its top (black at 87% in
// the light theme, grey in the dark one), hidden while the window is
// maximized or fullscreen; elsewhere the child itself. The main window and
// every session window wrap their content with it.
QWidget *workaroundWindowBorder(engine::Engine &engine, QWidget *child);

// Window constants of this Windows build.
inline constexpr double kWindowBorderWidth = 0;
inline constexpr int kNewWindowOffset = 56;

struct PlatformFlags
{
    static constexpr bool isDesktop = true;
    static constexpr bool isWindows = true;
    static constexpr bool isLinux = false;
    static constexpr bool isMacOS = false;
    static constexpr bool isAndroid = false;
    static constexpr bool isIOS = false;
    static constexpr bool isMobile = false;
};

} // namespace quillon::shell
