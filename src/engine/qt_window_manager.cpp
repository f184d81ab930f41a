/*
 * Drives one top-level QWidget and reports what happens to it as window events. Frames and screen
 * rectangles are given and taken in pixels scaled by the screen's device pixel ratio, while
 * setSize() and the alignment work in Qt's logical units. Commands act on the widget, and the
 * event filter turns the resulting changes, or those made by the user, into events. Two flags join
 * these halves: m_preventClose turns a close into a mere event, and m_wasMaximized, kept by the
 * filter, tells setFullScreen() where to return to.
 */
#include "qt_window_manager.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>

namespace quillon::engine {

namespace {

// Position and size are rounded one by one: at 1.25, a rectangle at 10, 10 of 101 x 50 becomes one
// at 13, 13 of 126 x 63.
QRect scaled(const QRect &rect, double factor)
{
    return QRect(qRound(rect.x() * factor), qRound(rect.y() * factor), qRound(rect.width() * factor),
                 qRound(rect.height() * factor));
}

ScreenInfo infoOf(const QScreen *screen)
{
    if (!screen)
        return {};
    const double dpr = screen->devicePixelRatio();
    // Qt gives logical units, so a screen of 1280 x 720 with a ratio of 1.5 is reported as 1920 x
    // 1080.
    return ScreenInfo{scaled(screen->geometry(), dpr), scaled(screen->availableGeometry(), dpr), dpr};
}

} // namespace

QList<ScreenInfo> QtWindowSize::screens() const
{
    QList<ScreenInfo> out;
    for (const QScreen *screen : QGuiApplication::screens())
        out.append(infoOf(screen));
    return out;
}

ScreenInfo QtWindowSize::windowScreen() const
{
    const QScreen *screen = m_window ? m_window->screen() : nullptr;
    // With no screens at all primaryScreen() is null too, and infoOf() answers with a default
    // ScreenInfo.
    return infoOf(screen ? screen : QGuiApplication::primaryScreen());
}

ScreenInfo QtWindowSize::screenUnderPointer() const
{
    // Null when the pointer is on no screen, for example in a gap between two of different height.
    const QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    return infoOf(screen ? screen : QGuiApplication::primaryScreen());
}

QtWindowManager::QtWindowManager(QWidget *window, int windowsBuildNumber, QObject *parent)
    : WindowManager(parent)
    , m_window(window)
    , m_systemTitleBar(keepsSystemTitleBar(windowsBuildNumber))
{
    Q_ASSERT(window && window->isWindow());
    // Qt hides a widget when its window flags change, so a window that is already on screen has to
    // be shown again after this.
    if (!m_systemTitleBar)
        window->setWindowFlag(Qt::FramelessWindowHint, true);
    // Gives the flag its first value; a window that comes in maximized sends no state change from
    // which the filter could learn it.
    m_wasMaximized = window->isMaximized();
    window->installEventFilter(this);
}

void QtWindowManager::show()
{
    if (!m_window)
        return;
    // show() alone leaves a minimized window minimized. showNormal() also clears the maximized and
    // full-screen states, which restore() keeps.
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->show();
}

void QtWindowManager::hide()
{
    if (m_window)
        m_window->hide();
}

bool QtWindowManager::isVisible() const { return m_window && m_window->isVisible(); }

void QtWindowManager::focus()
{
    if (!m_window)
        return;
    m_window->raise();
    m_window->activateWindow();
}

bool QtWindowManager::isFocused() const { return m_window && m_window->isActiveWindow(); }

void QtWindowManager::minimize()
{
    if (m_window)
        m_window->showMinimized();
}

bool QtWindowManager::isMinimized() const { return m_window && m_window->isMinimized(); }

void QtWindowManager::restore()
{
    if (!m_window)
        return;
    // Clears only the minimized bit, so a window that was maximized before it was minimized comes
    // back maximized.
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
}

void QtWindowManager::maximize()
{
    if (m_window)
        m_window->showMaximized();
}

void QtWindowManager::unmaximize()
{
    // showNormal() would also end the minimized and full-screen states, so a window that is not
    // maximized is left alone.
    if (m_window && m_window->isMaximized())
        m_window->showNormal();
}

bool QtWindowManager::isMaximized() const { return m_window && m_window->isMaximized(); }

void QtWindowManager::setFullScreen(bool on)
{
    if (!m_window)
        return;
    // Leaving full screen goes back to the last state seen outside it: maximized, then full
    // screen, then off ends in showMaximized().
    if (on)
        m_window->showFullScreen();
    else if (m_wasMaximized)
        m_window->showMaximized();
    else
        m_window->showNormal();
}

bool QtWindowManager::isFullScreen() const { return m_window && m_window->isFullScreen(); }

double QtWindowManager::opacity() const { return m_window ? m_window->windowOpacity() : 1.0; }

void QtWindowManager::setOpacity(double opacity)
{
    if (m_window)
        m_window->setWindowOpacity(opacity);
}

void QtWindowManager::setFlag(Qt::WindowType flag, bool on)
{
    if (!m_window)
        return;
    // Changing a flag re-creates the native window, which hides it.
    const bool visible = m_window->isVisible();
    m_window->setWindowFlag(flag, on);
    if (visible)
        m_window->show();
}

void QtWindowManager::setAlwaysOnTop(bool on) { setFlag(Qt::WindowStaysOnTopHint, on); }

bool QtWindowManager::isAlwaysOnTop() const { return m_window && m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

void QtWindowManager::setResizable(bool on)
{
    // The flag starts the work only on a real change, so asking twice for a fixed size does not
    // set the limits anew.
    if (!m_window || m_resizable == on)
        return;
    m_resizable = on;
    if (on) {
        // setFixedSize() made both limits equal. They go back to Qt's defaults here, not to limits
        // the widget had before.
        m_window->setMinimumSize(0, 0);
        m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        m_window->setFixedSize(m_window->size());
    }
}

bool QtWindowManager::isResizable() const { return m_resizable; }

void QtWindowManager::setTitle(const QString &title)
{
    if (m_window)
        m_window->setWindowTitle(title);
}

QString QtWindowManager::title() const { return m_window ? m_window->windowTitle() : QString(); }

double QtWindowManager::scale() const
{
    const QScreen *screen = m_window ? m_window->screen() : nullptr;
    return screen ? screen->devicePixelRatio() : 1.0;
}

QRect QtWindowManager::frame() const
{
    if (!m_window)
        return {};
    return scaled(m_window->frameGeometry(), scale());
}

void QtWindowManager::setFrame(const QRect &frame)
{
    if (!m_window)
        return;
    // The inverse of frame(): at a ratio of 1.25, a width of 800 becomes 640. The ratio is that of
    // the screen the window is on before the move.
    const QRect logical = scaled(frame, 1.0 / scale());
    // The frame is the outer rectangle; the geometry excludes the system's
    // title bar where there is one.
    const QMargins margins(m_window->geometry().left() - m_window->frameGeometry().left(),
                           m_window->geometry().top() - m_window->frameGeometry().top(),
                           m_window->frameGeometry().right() - m_window->geometry().right(),
                           m_window->frameGeometry().bottom() - m_window->geometry().bottom());
    m_window->move(logical.topLeft());
    // move() places the outer frame but resize() sets the inner area, so only the size loses the
    // margins. With a 30 high title bar and borders of 8 at the left, right and bottom, an outer
    // 816 x 638 gives an inner 800 x 600.
    const QSize size = logical.size().shrunkBy(margins);
    // A window the user cannot resize keeps a fixed size, which would clamp a plain resize.
    if (m_resizable)
        m_window->resize(size);
    else
        m_window->setFixedSize(size);
}

void QtWindowManager::setSize(const QSize &logicalSize)
{
    if (!m_window)
        return;
    // Sets the inner size, without the frame. If the size is fixed, this call is clamped to the
    // old limits, and setFixedSize() below then moves limits and size together.
    m_window->resize(logicalSize);
    if (!m_resizable)
        m_window->setFixedSize(logicalSize);
}

void QtWindowManager::alignToWorkArea(WindowAlignment alignment)
{
    if (!m_window)
        return;
    const QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Work area, frame size and move() all use logical units, so nothing is scaled here. The outer
    // size is taken so that a title bar counts as part of the window.
    const QRect placed = alignedRect(screen->availableGeometry(), m_window->frameGeometry().size(), alignment);
    m_window->move(placed.topLeft());
}

void QtWindowManager::close()
{
    if (!m_window)
        return;
    // Answered before the widget is asked, so the event goes out once. The filter does the same
    // for a close that comes from the user or the system.
    if (m_preventClose) {
        Q_EMIT windowEvent(WindowEvent::close);
        return;
    }
    // Read before the close, which hides the window and would make the answer false in both cases.
    const bool wasVisible = m_window->isVisible();
    m_window->close();
    // Closing the last shown window ends the program; closing a hidden one
    // (the connection manager once its connections are gone) must too.
    if (!wasVisible && QGuiApplication::quitOnLastWindowClosed()) {
        // Another window that is still visible keeps the program running.
        const QWindowList windows = QGuiApplication::topLevelWindows();
        if (std::none_of(windows.begin(), windows.end(), [](const QWindow *w) { return w->isVisible(); }))
            QCoreApplication::quit();
    }
}

void QtWindowManager::startDragging()
{
    // The native window does not exist until the widget is first shown or otherwise created; a
    // drag before that is ignored. Afterwards the system carries out the move itself.
    if (m_window && m_window->windowHandle())
        m_window->windowHandle()->startSystemMove();
}

bool QtWindowManager::eventFilter(QObject *watched, QEvent *event)
{
    // False lets the event go on to the widget. Only a refused close is held back.
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
        Q_EMIT windowEvent(WindowEvent::focus);
        break;
    case QEvent::WindowDeactivate:
        Q_EMIT windowEvent(WindowEvent::blur);
        break;
    case QEvent::Move:
        Q_EMIT windowEvent(WindowEvent::moved);
        break;
    case QEvent::Resize:
        Q_EMIT windowEvent(WindowEvent::resized);
        break;
    case QEvent::WindowStateChange: {
        // The event carries just the old state and the widget already has the new one, so a change
        // shows as a bit that differs between the two.
        const auto old = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        const auto now = m_window->windowState();
        if (now.testFlag(Qt::WindowMinimized) && !old.testFlag(Qt::WindowMinimized)) {
            Q_EMIT windowEvent(WindowEvent::minimize);
        } else if (old.testFlag(Qt::WindowMinimized) && !now.testFlag(Qt::WindowMinimized)) {
            Q_EMIT windowEvent(WindowEvent::restore);
        }
        // Full screen is tested first because showFullScreen() clears the maximized bit; going
        // there from maximized would otherwise be reported as unmaximize. Minimizing is tested
        // apart from this, so one change can send two events.
        if (now.testFlag(Qt::WindowFullScreen) != old.testFlag(Qt::WindowFullScreen)) {
            Q_EMIT windowEvent(now.testFlag(Qt::WindowFullScreen) ? WindowEvent::enterFullScreen : WindowEvent::leaveFullScreen);
        } else if (now.testFlag(Qt::WindowMaximized) && !old.testFlag(Qt::WindowMaximized)) {
            Q_EMIT windowEvent(WindowEvent::maximize);
        } else if (!now.testFlag(Qt::WindowMaximized) && old.testFlag(Qt::WindowMaximized)
                   && !now.testFlag(Qt::WindowMinimized)) {
            Q_EMIT windowEvent(WindowEvent::unmaximize);
        }
        // Left alone during full screen, so the value from before stays for the way back. A
        // maximized window that is minimized keeps its maximized bit and so still counts as
        // maximized.
        if (!now.testFlag(Qt::WindowFullScreen))
            m_wasMaximized = now.testFlag(Qt::WindowMaximized);
        break;
    }
    case QEvent::Close:
        if (m_preventClose) {
            // ignore() tells Qt that the close was refused, and returning true keeps the event
            // from the widget, whose own handler could accept it.
            event->ignore();
            Q_EMIT windowEvent(WindowEvent::close);
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace quillon::engine
