// The window plug-ins of one window: the window manager (this window's
// state and frame) and the window size (the screens of the computer).
// Window logic talks only to these interfaces; QtWindowManager and
// QtWindowSize drive real widgets, FakeWindowManager and FakeWindowSize
// (fake_window_plugins.h) record and script them for tests.
#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

namespace quillon::engine {

// Events a window reports to its listeners.
enum class WindowEvent {
    focus,
    blur,
    maximize,
    unmaximize,
    minimize,
    restore,
    move,
    moved,
    resize,
    resized,
    enterFullScreen,
    leaveFullScreen,
    close,
};
QString windowEventName(WindowEvent event);

enum class WindowAlignment { topLeft, topCenter, topRight, centerLeft, center, centerRight, bottomLeft, bottomCenter, bottomRight };

// The rectangle of the given size placed in area by alignment.
QRect alignedRect(const QRect &area, const QSize &size, WindowAlignment alignment);

// One screen, in physical pixels.
struct ScreenInfo
{
    QRect frame;
    QRect workArea;
    double scaleFactor = 1.0;

    bool operator==(const ScreenInfo &other) const = default;
};

class WindowSize
{
public:
    virtual ~WindowSize() = default;

    virtual QList<ScreenInfo> screens() const = 0;
    // The screen that shows this window (the first screen when unknown).
    virtual ScreenInfo windowScreen() const = 0;
    virtual double windowScaleFactor() const { return windowScreen().scaleFactor; }
    // The screen under the pointer (the first screen when unknown).
    virtual ScreenInfo screenUnderPointer() const = 0;
};

// This window. Frames are in physical pixels; sizes given to setSize are
// logical and scale with the screen. Every call runs on the UI thread.
class WindowManager : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    virtual void focus() = 0;
    virtual bool isFocused() const = 0;
    virtual void minimize() = 0;
    virtual bool isMinimized() const = 0;
    // Undoes minimize.
    virtual void restore() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual bool isMaximized() const = 0;
    virtual void setFullScreen(bool on) = 0;
    virtual bool isFullScreen() const = 0;

    virtual double opacity() const = 0;
    virtual void setOpacity(double opacity) = 0;
    virtual void setAlwaysOnTop(bool on) = 0;
    virtual bool isAlwaysOnTop() const = 0;
    virtual void setResizable(bool on) = 0;
    virtual bool isResizable() const = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual QString title() const = 0;

    virtual QRect frame() const = 0;
    virtual void setFrame(const QRect &frame) = 0;
    virtual void setSize(const QSize &logicalSize) = 0;
    // Places the window in the work area of the screen under the pointer.
    virtual void alignToWorkArea(WindowAlignment alignment) = 0;

    // While set, close() and the system's close only report the close event
    // and the window stays.
    virtual void setPreventClose(bool on) = 0;
    virtual bool isPreventClose() const = 0;
    virtual void close() = 0;

    // The system's move of the window under the pointer (the app draws its
    // own title bar).
    virtual void startDragging() = 0;
    // Only the compatible mode of Windows 7 keeps the system title bar.
    virtual bool hasSystemTitleBar() const = 0;

Q_SIGNALS:
    void windowEvent(quillon::engine::WindowEvent event);
};

// The Windows 7 builds (7601 up to 9199) keep the system title bar.
bool keepsSystemTitleBar(int windowsBuildNumber);

} // namespace quillon::engine
