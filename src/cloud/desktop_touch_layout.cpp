/*
 * Turns touches and tool choices into calls on one desktop session, and keeps the widgets in step
 * with a DesktopTouchState that the caller owns. Each toggle changes a flag there and then calls
 * refresh(), which pushes the whole state out to the viewport, the keyboard, the buttons and the
 * menu. The session reports back through sessionChanged(), where a new tile goes straight to the
 * viewport and only a change of connection leads to refresh(). Resizes of the layout or its window
 * also end in refresh(), because the place of the tool button and the app bar's visibility depend
 * on their sizes.
 */
#include "cloud/desktop_touch_layout.h"

#include "cloud/account_desktop.h"
#include "cloud/account_desktop_keyboard.h"
#include "cloud/account_desktop_viewport.h"
#include "engine/screen_orientation.h"
#include "ui/translate.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon::cloud {

namespace {

// Both texts are UTF-8 keys for touchText(). Rows are found by DesktopTool's numeric value, so the
// table, the enum and the states array in refresh() must keep the same order.
struct ToolTexts
{
    const char *set;
    const char *clear;
};

// By DesktopTool: the text while its state is set, and while clear.
constexpr ToolTexts kToolTexts[] = {
    {"切换触屏模式", "切换触控板模式"}, {"结束对象拖动", "拖动电脑对象"}, {"收起键盘", "打开键盘"},
    {"退出全屏", "全屏显示"},           {"跟随手机方向", "锁定横屏"},     {"结束连接", "结束连接"},
};

} // namespace

DesktopTouchLayout::DesktopTouchLayout(engine::Engine &engine, AccountDesktop *session, DesktopTouchState &state,
                                       engine::ScreenOrientation &orientation, input::GestureClock &clock,
                                       std::function<void()> endAction, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_session(session)
    , m_state(state)
    , m_orientation(orientation)
    , m_endAction(std::move(endAction))
{
    // Without focus these buttons can be pressed while the keyboard focus stays where it was.
    auto barButton = [](const QString &glyph) {
        auto *b = new QToolButton;
        b->setText(glyph);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(true);
        return b;
    };
    m_modeButton = barButton(QStringLiteral("☝"));
    m_modeButton->setObjectName(QStringLiteral("pointerMode"));
    m_modeButton->setCheckable(true);
    m_keyboardButton = barButton(QStringLiteral("⌨"));
    m_keyboardButton->setObjectName(QStringLiteral("keyboardToggle"));
    m_keyboardButton->setCheckable(true);
    m_toolButton = barButton(QStringLiteral("☰"));
    m_toolButton->setObjectName(QStringLiteral("tools"));

    // One action per table row, with its text left empty until refresh() fills it. They must exist
    // before the connects below, which look them up by index.
    m_menu = new QMenu(this);
    for (int i = 0; i < int(std::size(kToolTexts)); ++i)
        m_tools << m_menu->addAction(QString());
    connect(toolAction(DesktopTool::mode), &QAction::triggered, this, [this] { togglePointerMode(); });
    connect(toolAction(DesktopTool::drag), &QAction::triggered, this, [this] { toggleDragMode(); });
    connect(toolAction(DesktopTool::keyboard), &QAction::triggered, this, [this] { toggleKeyboard(); });
    connect(toolAction(DesktopTool::fullscreen), &QAction::triggered, this, [this] { toggleFullScreen(); });
    connect(toolAction(DesktopTool::orientation), &QAction::triggered, this, [this] { toggleOrientation(); });
    // Calling an empty std::function would throw, so a layout without an end action ignores this
    // tool.
    connect(toolAction(DesktopTool::end), &QAction::triggered, this, [this] {
        if (m_endAction)
            m_endAction();
    });
    m_toolButton->setMenu(m_menu);
    m_toolButton->setPopupMode(QToolButton::InstantPopup);
    // A checkable button flips its own check mark before clicked arrives, and refresh() then sets
    // it again from the state. Since setChecked() does not emit clicked, that cannot start another
    // toggle.
    connect(m_modeButton, &QToolButton::clicked, this, [this] { togglePointerMode(); });
    connect(m_keyboardButton, &QToolButton::clicked, this, [this] { toggleKeyboard(); });

    // The session may be deleted while the layout still lives, so each handler tests the QPointer
    // first and a late gesture does nothing. Positions lose their fraction: 12.9 becomes 12.
    AccountDesktopViewportActions actions;
    actions.onTap = [this](QPointF at) { click(at); };
    actions.onSecondaryTap = [this](QPointF at) { click(at, true); };
    // m_keyboard is created further down; the handler reads it when a drag starts, not when the
    // handler is made.
    actions.onDragStart = [this](QPointF at) {
        m_keyboard->resetBuffer();
        if (m_session)
            m_session->startDrag(int(at.x()), int(at.y()));
    };
    actions.onDragMove = [this](QPointF at) {
        if (m_session)
            m_session->moveDrag(int(at.x()), int(at.y()));
    };
    actions.onDragEnd = [this] {
        if (m_session)
            m_session->endDrag();
    };
    actions.onPointerMove = [this](QPointF at) {
        if (m_session)
            m_session->movePointer(int(at.x()), int(at.y()));
    };
    actions.onScroll = [this](QPointF at, int notches) {
        if (m_session)
            m_session->scroll(int(at.x()), int(at.y()), notches);
    };
    m_viewport = new AccountDesktopViewport(engine, std::move(actions), clock, {m_modeButton, m_keyboardButton, m_toolButton}, this);

    AccountDesktopKeyboardActions keys;
    keys.onTypeText = [this](const QString &typed) {
        if (m_session)
            m_session->typeText(typed);
    };
    keys.onKey = [this](int code, const QList<int> &modifiers) {
        if (m_session)
            m_session->key(code, modifiers);
    };
    // This flips the flag rather than clearing it, so it closes the keyboard only while
    // keyboardVisible is true.
    keys.onClose = [this] { toggleKeyboard(); };
    // The button is shown in trackpad mode only.
    keys.onCursorPlacing = [this] { toggleCursorPlacing(); };
    m_keyboard = new AccountDesktopKeyboard(engine, std::move(keys), this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_viewport, 1);
    column->addWidget(m_keyboard);

    // Over the picture, outside the column's layout.
    m_floatingTool = new QToolButton(this);
    m_floatingTool->setObjectName(QStringLiteral("floatingTools"));
    m_floatingTool->setText(QStringLiteral("☰"));
    m_floatingTool->setFocusPolicy(Qt::NoFocus);
    m_floatingTool->setMenu(m_menu);
    m_floatingTool->setPopupMode(QToolButton::InstantPopup);
    m_floatingTool->setStyleSheet(QStringLiteral("QToolButton { background: rgba(32, 32, 36, 200); color: white; "
                                                 "border-radius: 6px; padding: 6px; }"
                                                 "QToolButton::menu-indicator { image: none; }"));
    m_floatingTool->hide();
    // The floating button belongs to no layout, so it has to be placed again whenever the viewport
    // moves or changes size.
    m_viewport->installEventFilter(this);

    if (session) {
        const QImage &image = session->screenImage();
        m_viewport->setRemoteSize(image.size());
        // The source returns a reference, so the fallback must outlive the call: once the session
        // is gone, the viewport gets the static null image instead of a dangling one.
        QPointer<AccountDesktop> source = session;
        static const QImage kNone;
        m_viewport->setImageSource([source]() -> const QImage & { return source ? source->screenImage() : kNone; });
        connect(session, &AccountDesktop::changed, this, &DesktopTouchLayout::sessionChanged);
    }
    shell::onLanguageChange(this, [this] { refresh(); });
    // Needs all the widgets above. With a kept full-screen flag and a connected session it already
    // emits appBarHiddenChanged, before a caller can connect to it; appBarHidden() holds the
    // result.
    refresh();
}

// Cuts the session off before the members go, so a signal during teardown cannot reach a
// half-destroyed layout.
DesktopTouchLayout::~DesktopTouchLayout()
{
    if (m_session)
        m_session->disconnect(this);
}

// Gives null for a value outside the list, as QList::value() does.
QAction *DesktopTouchLayout::toolAction(DesktopTool tool) const
{
    return m_tools.value(int(tool));
}

// With the keyboard open, a height of 234 floats the button and 235 leaves it in the bar; with it
// closed, only full screen floats it.
bool DesktopTouchLayout::toolFloats() const
{
    return m_state.fullScreen || (m_state.keyboardVisible && height() < kBarMinHeight);
}

QString DesktopTouchLayout::touchText(const char *key) const
{
    return shell::translate(m_engine, QString::fromUtf8(key));
}

// Cursor placing ends with either switch of mode, because its button is visible in trackpad mode
// only and the flag would otherwise stay on with no button to clear it.
void DesktopTouchLayout::togglePointerMode()
{
    m_state.trackpad = !m_state.trackpad;
    m_state.cursorPlacing = false;
    refresh();
}

void DesktopTouchLayout::toggleDragMode()
{
    m_state.dragMode = !m_state.dragMode;
    refresh();
}

// Also ends cursor placing, whose button belongs to the keyboard that is being shown or hidden.
void DesktopTouchLayout::toggleKeyboard()
{
    m_state.keyboardVisible = !m_state.keyboardVisible;
    m_state.cursorPlacing = false;
    refresh();
}

void DesktopTouchLayout::toggleFullScreen()
{
    m_state.fullScreen = !m_state.fullScreen;
    refresh();
}

void DesktopTouchLayout::toggleOrientation()
{
    m_state.landscapeLocked = !m_state.landscapeLocked;
    if (m_state.landscapeLocked)
        m_orientation.setPreferredOrientations({engine::DeviceOrientation::landscapeLeft, engine::DeviceOrientation::landscapeRight});
    else
        m_orientation.setPreferredOrientations({});
    refresh();
}

void DesktopTouchLayout::toggleCursorPlacing()
{
    m_state.cursorPlacing = !m_state.cursorPlacing;
    refresh();
}

// Cursor placing lasts for one primary click; a right click leaves it on. The keyboard's buffer is
// reset before the click is sent, as it is at the start of a drag.
void DesktopTouchLayout::click(QPointF at, bool right)
{
    if (m_state.cursorPlacing && !right) {
        m_state.cursorPlacing = false;
        refresh();
    }
    m_keyboard->resetBuffer();
    if (m_session)
        m_session->click(int(at.x()), int(at.y()), right);
}

void DesktopTouchLayout::sessionChanged(QRect tile)
{
    if (!m_session)
        return;
    const bool connected = m_session->phase() == DesktopPhase::connected;
    // The flag lives in the shared state, so after a drop the next session starts with the
    // keyboard closed.
    if (!connected)
        m_state.keyboardVisible = false;
    // A new picture size replaces the tile update: going from 1280x720 to 1920x1080 calls
    // setRemoteSize() and skips imageChanged(). A null image keeps the old size.
    const QImage &image = m_session->screenImage();
    if (!image.isNull() && image.size() != m_viewport->remoteSize())
        m_viewport->setRemoteSize(image.size());
    else if (!tile.isEmpty())
        m_viewport->imageChanged(tile);
    // A tile changes nothing else; only a change of phase does.
    if (connected != m_connected) {
        m_connected = connected;
        refresh();
    }
}

// Derives everything from the state, the session's phase and the current sizes, so it can be
// repeated freely; only the app bar signal depends on what was there before.
void DesktopTouchLayout::refresh()
{
    m_viewport->setTrackpad(m_state.trackpad);
    m_viewport->setDragMode(m_state.dragMode);
    m_viewport->setCursorPlacing(m_state.cursorPlacing);
    m_keyboard->setCursorPlacing(m_state.cursorPlacing);
    if (QToolButton *placing = m_keyboard->cursorPlacingButton())
        placing->setVisible(m_state.trackpad);
    m_keyboard->setVisible(m_state.keyboardVisible);

    m_modeButton->setChecked(m_state.trackpad);
    m_modeButton->setText(m_state.trackpad ? QStringLiteral("⇖") : QStringLiteral("☝"));
    m_modeButton->setToolTip(touchText(m_state.trackpad ? "触控板 · 切换触屏" : "触屏 · 切换触控板"));
    m_keyboardButton->setChecked(m_state.keyboardVisible);
    m_keyboardButton->setToolTip(touchText(m_state.keyboardVisible ? "收起键盘" : "打开键盘"));
    m_toolButton->setToolTip(touchText("远控工具"));
    m_floatingTool->setToolTip(touchText("远控工具"));
    // In DesktopTool order, one entry per action. With fullScreen set, index 3 picks "退出全屏"; the
    // last entry is constant because ending has no state.
    const bool states[] = {m_state.trackpad, m_state.dragMode, m_state.keyboardVisible, m_state.fullScreen, m_state.landscapeLocked, false};
    for (int i = 0; i < m_tools.size(); ++i)
        m_tools[i]->setText(touchText(states[i] ? kToolTexts[i].set : kToolTexts[i].clear));

    // Visibility is settled before placing, since placeFloatingTool() skips a hidden button.
    const bool floats = toolFloats();
    m_viewport->setShowBar(!floats);
    m_floatingTool->setVisible(floats);
    placeFloatingTool();

    // Landscape is the window's shape; follow its resizes too.
    QWidget *top = window();
    // The top-level window changes when the layout is put under another parent, so it is compared
    // on each refresh and the filter moves along. A layout that is its own window relies on
    // resizeEvent().
    if (top != this && top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    m_connected = m_session && m_session->phase() == DesktopPhase::connected;
    const bool connected = m_connected;
    const bool landscape = top->width() > top->height();
    // A connected 800x360 window with the keyboard open hides the app bar, while 360x800 does so
    // only in full screen. Losing the connection brings the bar back even if fullScreen stays set.
    const bool hidden = connected && (m_state.fullScreen || (m_state.keyboardVisible && landscape));
    if (hidden != m_appBarHidden) {
        // Stored before the signal: a receiver that hides the bar can resize this layout and
        // re-enter refresh(), which must then find no difference.
        m_appBarHidden = hidden;
        Q_EMIT appBarHiddenChanged(hidden);
    }
}

void DesktopTouchLayout::placeFloatingTool()
{
    if (!m_floatingTool->isVisibleTo(this))
        return;
    m_floatingTool->adjustSize();
    const QRect view = m_viewport->geometry();
    // QRect::right() is one less than the edge, hence the + 1. For a view 400 wide at x 0 and a
    // button 40 wide, x is 399 + 1 - 8 - 40 = 352.
    m_floatingTool->move(view.right() + 1 - kFloatMargin - m_floatingTool->width(),
                         view.bottom() + 1 - kFloatMargin - m_floatingTool->height());
    m_floatingTool->raise();
}

void DesktopTouchLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refresh();
}

// Only observes: the events still reach their widgets, whose geometry is already the new one here.
bool DesktopTouchLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeFloatingTool();
    else if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        refresh();
    return QWidget::eventFilter(watched, event);
}

} // namespace quillon::cloud
