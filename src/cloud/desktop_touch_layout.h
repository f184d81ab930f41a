// The touch layout of a connected cloud desktop: the touch viewport with
// the pointer-mode and keyboard buttons and the tool menu in its bar, and
// the keyboard bar under it. Its full-screen flag hides the page's app bar
// and floats the tool button over the picture, and leaves the window alone.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;
class QToolButton;

namespace quillon::engine {
class Engine;
class ScreenOrientation;
} // namespace quillon::engine
namespace quillon::input {
class GestureClock;
}

namespace quillon::cloud {

class AccountDesktop;

// The touch layout's tools, in menu order.
enum class DesktopTool { mode, drag, keyboard, fullscreen, orientation, end };

// What the touch layout shows; the page keeps it across its sessions.
struct DesktopTouchState
{
    bool trackpad = false;
    bool keyboardVisible = false;
    bool cursorPlacing = false;
    bool fullScreen = false;
    bool landscapeLocked = false;
    bool dragMode = false;
};
class AccountDesktopKeyboard;
class AccountDesktopViewport;

class DesktopTouchLayout : public QWidget
{
    Q_OBJECT

public:
    // Below this height a visible keyboard leaves no room for the viewport's bar.
    static constexpr int kBarMinHeight = 235;
    static constexpr int kFloatMargin = 8;

    // state, orientation and clock must outlive the layout; endAction closes the page.
    DesktopTouchLayout(engine::Engine &engine, AccountDesktop *session, DesktopTouchState &state,
                       engine::ScreenOrientation &orientation, input::GestureClock &clock, std::function<void()> endAction,
                       QWidget *parent = nullptr);
    ~DesktopTouchLayout() override;

    const DesktopTouchState &state() const { return m_state; }
    bool trackpad() const { return m_state.trackpad; }
    bool dragMode() const { return m_state.dragMode; }
    bool keyboardVisible() const { return m_state.keyboardVisible; }
    bool cursorPlacing() const { return m_state.cursorPlacing; }
    bool fullScreen() const { return m_state.fullScreen; }
    bool landscapeLocked() const { return m_state.landscapeLocked; }
    // The tool button over the picture instead of in the viewport's bar.
    bool toolFloats() const;
    bool appBarHidden() const { return m_appBarHidden; }

    void togglePointerMode();
    void toggleDragMode();
    void toggleKeyboard();
    void toggleFullScreen();
    void toggleOrientation();
    void toggleCursorPlacing();
    // A click at a remote position, truncated to whole pixels.
    void click(QPointF at, bool right = false);

    AccountDesktopViewport *viewport() const { return m_viewport; }
    AccountDesktopKeyboard *keyboard() const { return m_keyboard; }
    QToolButton *pointerModeButton() const { return m_modeButton; }
    QToolButton *keyboardButton() const { return m_keyboardButton; }
    QToolButton *toolButton() const { return m_toolButton; }
    QToolButton *floatingToolButton() const { return m_floatingTool; }
    QMenu *toolMenu() const { return m_menu; }
    QAction *toolAction(DesktopTool tool) const;

Q_SIGNALS:
    // The page shows its app bar again when this turns false.
    void appBarHiddenChanged(bool hidden);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sessionChanged(QRect tile);
    void refresh();
    void placeFloatingTool();
    QString touchText(const char *key) const;

    engine::Engine &m_engine;
    QPointer<AccountDesktop> m_session;
    DesktopTouchState &m_state;
    engine::ScreenOrientation &m_orientation;
    std::function<void()> m_endAction;
    AccountDesktopViewport *m_viewport = nullptr;
    AccountDesktopKeyboard *m_keyboard = nullptr;
    QToolButton *m_modeButton = nullptr;
    QToolButton *m_keyboardButton = nullptr;
    QToolButton *m_toolButton = nullptr;
    QToolButton *m_floatingTool = nullptr;
    QMenu *m_menu = nullptr;
    QList<QAction *> m_tools;
    QPointer<QWidget> m_watchedWindow;

    bool m_appBarHidden = false;
    bool m_connected = false;
};

} // namespace quillon::cloud
