// The window plug-ins over a real top-level widget.
#pragma once

#include "window_manager.h"

#include <QPointer>
#include <QWidget>

namespace quillon::engine {

class QtWindowSize : public WindowSize
{
public:
    // window may be null: then the window's screen is the primary one.
    explicit QtWindowSize(QWidget *window = nullptr) : m_window(window) {}

    QList<ScreenInfo> screens() const override;
    ScreenInfo windowScreen() const override;
    ScreenInfo screenUnderPointer() const override;

private:
    QPointer<QWidget> m_window;
};

class QtWindowManager : public WindowManager
{
    Q_OBJECT

public:
    // Makes window frameless unless the build number is one of the Windows 7
    // builds that keep the system title bar (0 on other systems).
    QtWindowManager(QWidget *window, int windowsBuildNumber, QObject *parent = nullptr);

    QWidget *window() const { return m_window; }

    void show() override;
    void hide() override;
    bool isVisible() const override;
    void focus() override;
    bool isFocused() const override;
    void minimize() override;
    bool isMinimized() const override;
    void restore() override;
    void maximize() override;
    void unmaximize() override;
    bool isMaximized() const override;
    void setFullScreen(bool on) override;
    bool isFullScreen() const override;
    double opacity() const override;
    void setOpacity(double opacity) override;
    void setAlwaysOnTop(bool on) override;
    bool isAlwaysOnTop() const override;
    void setResizable(bool on) override;
    bool isResizable() const override;
    void setTitle(const QString &title) override;
    QString title() const override;
    QRect frame() const override;
    void setFrame(const QRect &frame) override;
    void setSize(const QSize &logicalSize) override;
    void alignToWorkArea(WindowAlignment alignment) override;
    void setPreventClose(bool on) override { m_preventClose = on; }
    bool isPreventClose() const override { return m_preventClose; }
    void close() override;
    void startDragging() override;
    bool hasSystemTitleBar() const override { return m_systemTitleBar; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setFlag(Qt::WindowType flag, bool on);
    double scale() const;

    QPointer<QWidget> m_window;
    bool m_systemTitleBar = false;
    bool m_preventClose = false;
    bool m_resizable = true;
    bool m_wasMaximized = false;
};

} // namespace quillon::engine
