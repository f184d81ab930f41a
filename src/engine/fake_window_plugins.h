// Recording fakes of the window plug-ins with scripted screens, for window
// logic that is tested headless.
#pragma once

#include "screen_orientation.h"
#include "window_manager.h"
#include "window_platform_error.h"

#include <QVariant>

#include <functional>

namespace quillon::engine {

class FakeWindowSize : public WindowSize
{
public:
    // One 1920 x 1080 screen at scale 1 whose work area leaves 40 pixels
    // for a task bar at the bottom.
    FakeWindowSize();

    void setScreens(QList<ScreenInfo> screens) { m_screens = std::move(screens); }
    // Physical position of the pointer.
    void setPointer(QPoint pointer) { m_pointer = pointer; }
    void setWindowScreenIndex(int index) { m_windowScreen = index; }

    QList<ScreenInfo> screens() const override { return m_screens; }
    ScreenInfo windowScreen() const override;
    ScreenInfo screenUnderPointer() const override;

private:
    QList<ScreenInfo> m_screens;
    QPoint m_pointer;
    int m_windowScreen = 0;
};

class FakeWindowManager : public WindowManager
{
    Q_OBJECT

public:
    struct Call
    {
        QString method;
        QVariant argument;
    };

    // screens decides the work area under the pointer and the scale of the
    // window's screen; it must outlive the fake.
    explicit FakeWindowManager(const WindowSize &screens, int windowsBuildNumber = 0, QObject *parent = nullptr);

    // Every call in order, the queries excluded.
    QList<Call> calls() const { return m_calls; }
    QStringList methods() const;
    void clearCalls() { m_calls.clear(); }
    // Runs once inside the next recorded call, before the call takes
    // effect: what happens while a window step is still under way.
    std::function<void(const Call &call)> duringCall;

    // Reports an event as the system would (a close from the task bar, a
    // maximize by the system, ...). The state follows it.
    void emitEvent(WindowEvent event);
    // What a system close does: refused while preventClose, else hides.
    void systemClose() { close(); }

    void show() override;
    void hide() override;
    bool isVisible() const override { return m_visible; }
    void focus() override;
    bool isFocused() const override { return m_focused; }
    void minimize() override;
    bool isMinimized() const override { return m_minimized; }
    void restore() override;
    void maximize() override;
    void unmaximize() override;
    bool isMaximized() const override { return m_maximized; }
    void setFullScreen(bool on) override;
    bool isFullScreen() const override { return m_fullScreen; }
    double opacity() const override { return m_opacity; }
    void setOpacity(double opacity) override;
    void setAlwaysOnTop(bool on) override;
    bool isAlwaysOnTop() const override { return m_alwaysOnTop; }
    void setResizable(bool on) override;
    bool isResizable() const override { return m_resizable; }
    void setTitle(const QString &title) override;
    QString title() const override { return m_title; }
    QRect frame() const override { return m_frame; }
    void setFrame(const QRect &frame) override;
    void setSize(const QSize &logicalSize) override;
    void alignToWorkArea(WindowAlignment alignment) override;
    void setPreventClose(bool on) override;
    bool isPreventClose() const override { return m_preventClose; }
    void close() override;
    void startDragging() override;
    bool hasSystemTitleBar() const override { return m_systemTitleBar; }

    // A closed window (close without preventClose) stays closed.
    bool isClosed() const { return m_closed; }
    // Non-empty: setFullScreen fails with this platform error and the window stays as it is.
    QString fullScreenRefusal;

private:
    void record(const QString &method, const QVariant &argument = {});

    const WindowSize &m_screens;
    QList<Call> m_calls;
    bool m_systemTitleBar = false;
    bool m_visible = false;
    bool m_focused = false;
    bool m_minimized = false;
    bool m_maximized = false;
    bool m_fullScreen = false;
    bool m_alwaysOnTop = false;
    bool m_resizable = true;
    bool m_preventClose = false;
    bool m_closed = false;
    double m_opacity = 1.0;
    QString m_title;
    QRect m_frame{0, 0, 800, 600};
};

// Every wish in order.
class FakeScreenOrientation : public ScreenOrientation
{
public:
    void setPreferredOrientations(const QList<DeviceOrientation> &orientations) override { calls.append(orientations); }

    QList<QList<DeviceOrientation>> calls;
};

} // namespace quillon::engine
