/*
 * Imitates a window and its screens in plain member fields, with no platform window behind them. A
 * command first goes through record(), which lists the call and runs the one-shot hook, and only
 * then changes state, so the hook still sees the old state. Focus, minimize, maximize and
 * full-screen commands emit an event only on a real change, mostly through emitEvent(), which
 * tests can also call directly without a recorded call. Scale and work area are read from the
 * WindowSize object at each use, so a screen changed between calls counts at once.
 */
#include "fake_window_plugins.h"

#include <utility>

namespace quillon::engine {

FakeWindowSize::FakeWindowSize()
    : m_screens{ScreenInfo{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0}}
{
}

ScreenInfo FakeWindowSize::windowScreen() const
{
    // An index outside the list, such as -1, or 1 with a single screen, falls back to the first
    // screen. With an empty list value(0) gives a default-made ScreenInfo.
    if (m_windowScreen >= 0 && m_windowScreen < m_screens.size())
        return m_screens[m_windowScreen];
    return m_screens.value(0);
}

ScreenInfo FakeWindowSize::screenUnderPointer() const
{
    // List order decides when frames overlap. With two 1920 pixel wide frames side by side from x
    // = 0, x = 1919 is still on the first screen and x = 1920 is on the second.
    for (const auto &screen : m_screens) {
        if (screen.frame.contains(m_pointer))
            return screen;
    }
    return m_screens.value(0);
}

FakeWindowManager::FakeWindowManager(const WindowSize &screens, int windowsBuildNumber, QObject *parent)
    : WindowManager(parent)
    , m_screens(screens)
    , m_systemTitleBar(keepsSystemTitleBar(windowsBuildNumber))
{
}

QStringList FakeWindowManager::methods() const
{
    QStringList out;
    for (const auto &call : m_calls)
        out.append(call.method);
    return out;
}

void FakeWindowManager::record(const QString &method, const QVariant &argument)
{
    // Listed before the hook runs, so a hook that reads methods() finds the current call there.
    m_calls.append(Call{method, argument});
    if (duringCall) {
        // One run per call; a hook that needs more sets itself again.
        auto hook = std::exchange(duringCall, nullptr);
        hook(m_calls.last());
    }
}

void FakeWindowManager::emitEvent(WindowEvent event)
{
    // The state changes before the signal goes out, so a slot that asks isMaximized() gets the new
    // answer. Events without a case here are passed on with no change of state, and a repeated
    // event is emitted again.
    switch (event) {
    case WindowEvent::focus: m_focused = true; break;
    case WindowEvent::blur: m_focused = false; break;
    case WindowEvent::maximize: m_maximized = true; m_minimized = false; break;
    case WindowEvent::unmaximize: m_maximized = false; break;
    case WindowEvent::minimize: m_minimized = true; break;
    case WindowEvent::restore: m_minimized = false; break;
    case WindowEvent::enterFullScreen: m_fullScreen = true; break;
    case WindowEvent::leaveFullScreen: m_fullScreen = false; break;
    default: break;
    }
    Q_EMIT windowEvent(event);
}

void FakeWindowManager::show()
{
    record(QStringLiteral("show"));
    m_visible = true;
    m_closed = false;
    if (m_minimized) {
        m_minimized = false;
        Q_EMIT windowEvent(WindowEvent::restore);
    }
}

void FakeWindowManager::hide()
{
    record(QStringLiteral("hide"));
    m_visible = false;
    if (m_focused)
        emitEvent(WindowEvent::blur);
}

void FakeWindowManager::focus()
{
    record(QStringLiteral("focus"));
    if (!m_focused)
        emitEvent(WindowEvent::focus);
}

void FakeWindowManager::minimize()
{
    record(QStringLiteral("minimize"));
    if (!m_minimized)
        emitEvent(WindowEvent::minimize);
}

void FakeWindowManager::restore()
{
    record(QStringLiteral("restore"));
    if (m_minimized)
        emitEvent(WindowEvent::restore);
}

void FakeWindowManager::maximize()
{
    record(QStringLiteral("maximize"));
    if (!m_maximized)
        emitEvent(WindowEvent::maximize);
}

void FakeWindowManager::unmaximize()
{
    record(QStringLiteral("unmaximize"));
    if (m_maximized)
        emitEvent(WindowEvent::unmaximize);
}

void FakeWindowManager::setFullScreen(bool on)
{
    record(QStringLiteral("setFullScreen"), on);
    // The attempt is already recorded when this throws, so a refused call still shows up in
    // calls().
    if (!fullScreenRefusal.isEmpty())
        throw WindowPlatformError(fullScreenRefusal);
    if (m_fullScreen != on)
        emitEvent(on ? WindowEvent::enterFullScreen : WindowEvent::leaveFullScreen);
}

void FakeWindowManager::setOpacity(double opacity)
{
    record(QStringLiteral("setOpacity"), opacity);
    m_opacity = opacity;
}

void FakeWindowManager::setAlwaysOnTop(bool on)
{
    record(QStringLiteral("setAlwaysOnTop"), on);
    m_alwaysOnTop = on;
}

void FakeWindowManager::setResizable(bool on)
{
    record(QStringLiteral("setResizable"), on);
    m_resizable = on;
}

void FakeWindowManager::setTitle(const QString &title)
{
    record(QStringLiteral("setTitle"), title);
    m_title = title;
}

void FakeWindowManager::setFrame(const QRect &frame)
{
    record(QStringLiteral("setFrame"), frame);
    // Both differences are taken before m_frame is overwritten. A change from (0, 0, 800, 600) to
    // (10, 0, 900, 600) reports moved and then resized, and both slots already see the new frame.
    const bool moved = frame.topLeft() != m_frame.topLeft();
    const bool resized = frame.size() != m_frame.size();
    m_frame = frame;
    if (moved)
        Q_EMIT windowEvent(WindowEvent::moved);
    if (resized)
        Q_EMIT windowEvent(WindowEvent::resized);
}

void FakeWindowManager::setSize(const QSize &logicalSize)
{
    record(QStringLiteral("setSize"), logicalSize);
    // The frame is kept in physical pixels: 800 x 600 logical at scale 1.5 becomes 1200 x 900. The
    // top left corner stays, so only resized can follow.
    const double scale = m_screens.windowScreen().scaleFactor;
    const QSize physical(qRound(logicalSize.width() * scale), qRound(logicalSize.height() * scale));
    if (physical != m_frame.size()) {
        m_frame.setSize(physical);
        Q_EMIT windowEvent(WindowEvent::resized);
    }
}

void FakeWindowManager::alignToWorkArea(WindowAlignment alignment)
{
    record(QStringLiteral("alignToWorkArea"), static_cast<int>(alignment));
    const QRect placed = alignedRect(m_screens.screenUnderPointer().workArea, m_frame.size(), alignment);
    if (placed.topLeft() != m_frame.topLeft()) {
        m_frame = placed;
        Q_EMIT windowEvent(WindowEvent::moved);
    }
}

void FakeWindowManager::setPreventClose(bool on)
{
    record(QStringLiteral("setPreventClose"), on);
    m_preventClose = on;
}

void FakeWindowManager::close()
{
    record(QStringLiteral("close"));
    // A refused close leaves the window visible and not closed; the listener of the event decides
    // what happens next.
    if (m_preventClose) {
        Q_EMIT windowEvent(WindowEvent::close);
        return;
    }
    // Only a refused close is reported, as on the real window.
    m_visible = false;
    m_closed = true;
}

void FakeWindowManager::startDragging()
{
    record(QStringLiteral("startDragging"));
}

} // namespace quillon::engine
