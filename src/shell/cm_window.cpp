/*
 * Moves one window between shown, hidden and placed states through the window manager, at start-up
 * and on later calls. The window's opacity doubles as the record of its state, and the engine's
 * isCmReadyToShow flag holds later calls back until a start-up call of either function has set it.
 * Placement goes through the window manager's own alignment, except where a physical frame is
 * worked out from the screen.
 */
#include "cm_window.h"

#include "bridge/quillon_impl.h"
#include "engine/window_manager.h"
#include "shell/launch.h"
#include "shell/shell_log.h"

namespace quillon::shell {

namespace {

void placeTopRight(engine::WindowManager &window, QSize size)
{
    window.setSize(size);
    window.alignToWorkArea(engine::WindowAlignment::topRight);
}

void hideDock(QuillonImpl &core)
{
    // A failure here is logged and swallowed, so that the caller still finishes showing or hiding
    // the window.
    try {
        core.mainHideDock();
    } catch (const std::exception &error) {
        qCWarning(lcShell) << "mainHideDock failed:" << error.what();
    }
}

} // namespace

QCoro::Task<void> showCmWindow(CmWindow cm, bool isStartup)
{
    auto &globals = WindowGlobals::of(cm.engine);
    if (isStartup) {
        cm.window.setSize(kCmWindowSize);
        cm.window.setAlwaysOnTop(true);
        hideDock(cm.core);
        cm.window.show();
        cm.window.focus();
        cm.window.setOpacity(1);
        placeTopRight(cm.window, kCmWindowSize);
        globals.isCmReadyToShow = true;
        co_return;
    }
    // A window already at opacity 1 is left alone; going on would minimise and restore it again
    // and take the focus.
    if (!globals.isCmReadyToShow || cm.window.opacity() == 1)
        co_return;
    cm.window.setOpacity(1);
    cm.window.focus();
    cm.window.minimize();
    placeTopRight(cm.window, kCmWindowSize);
    // On top again: out of the minimised state, shown and focused.
    cm.window.restore();
    cm.window.show();
    cm.window.focus();
}

QCoro::Task<void> hideCmWindow(CmWindow cm, bool isStartup)
{
    auto &globals = WindowGlobals::of(cm.engine);
    if (isStartup) {
        cm.window.setOpacity(0);
        cm.window.setSize(kCmWindowSize);
        hideDock(cm.core);
        cm.window.minimize();
        cm.window.hide();
        globals.isCmReadyToShow = true;
        co_return;
    }
    if (!globals.isCmReadyToShow || cm.window.opacity() == 0)
        co_return;
    cm.window.setOpacity(0);
    hideDock(cm.core);
    cm.window.minimize();
    cm.window.hide();
}

QCoro::Task<void> setWindowsCmWindowBounds(CmWindow cm, QSize size)
{
    const engine::ScreenInfo screen = cm.screens.windowScreen();
    // With no work area to compute from, the window manager does the aligning.
    if (screen.workArea.isEmpty()) {
        placeTopRight(cm.window, size);
        co_return;
    }
    // The size is logical, the work area and frame physical. At scale 1.5, 300 x 490 becomes 450 x
    // 735; in a work area 1920 wide starting at 0, the left edge is 1920 - 450 = 1470. The sum
    // uses left plus width because QRect::right() is one pixel less.
    const double scale = cm.screens.windowScaleFactor();
    const QSize physical(qRound(size.width() * scale), qRound(size.height() * scale));
    const QRect area = screen.workArea;
    cm.window.setFrame(QRect(QPoint(area.left() + area.width() - physical.width(), area.top()), physical));
}

} // namespace quillon::shell
