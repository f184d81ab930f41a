/*
 * Shows a remote computer's screen in a window and sends mouse, wheel and keyboard input back to
 * it. The surface paints the picture and hands its events to the session view, which turns points
 * into remote pixels, merges moves and passes the results to the AccountDesktop. The bar calls the
 * view and takes its texts and checked buttons from the view's state in refresh. Painting and
 * input share pictureRect and currentScale, so a click lands on what is shown. Keys and buttons
 * sent down are remembered, and go up again when focus or the view itself is lost.
 */
#include "cloud/account_pc_session.h"

#include "account/account_log.h"
#include "cloud/account_desktop.h"
#include "cloud/cloud_frames.h"
#include "engine/window_manager.h"
#include "engine/window_platform_error.h"
#include "input/gesture_clock.h"
#include "input/key_layout.h"
#include "input/key_usage.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QAction>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>

namespace quillon::cloud {

namespace pc {

// Gives logical view pixels per remote pixel. Fitting takes the smaller of the two ratios so that
// the whole screen shows: a 1920 × 1080 screen in a 1200 × 800 view gives 0.625 and 0.741, so
// 0.625. The actual size makes one remote pixel one device pixel, which is 0.5 at a pixel ratio of
// 2.
double scale(PcViewScale mode, QSizeF view, QSizeF remote, double pixelRatio, double zoomScale)
{
    switch (mode) {
    case PcViewScale::fit:
        // No remote size yet: the division below would be by zero.
        if (remote.isEmpty())
            return 1;
        return std::min(view.width() / remote.width(), view.height() / remote.height());
    case PcViewScale::actual:
        return 1 / pixelRatio;
    case PcViewScale::zoom:
        break;
    }
    return zoomScale;
}

// Works on one axis. A picture of 1000 in a view of 800 may start between -200 and 0, so an offset
// of 50 becomes 0 and no border shows.
double bound(double view, double picture, double offset)
{
    // Tested first, because std::clamp needs its lower limit not to exceed the upper one, and view
    // - picture would be above 0 here.
    if (view >= picture)
        return (view - picture) / 2;
    return std::clamp(offset, view - picture, 0.0);
}

// The anchor is the fraction of the picture that should lie at the view's centre. With a view of
// 800 and a picture of 1000, an anchor of 0.5 puts the left edge at 400 - 500 = -100; an anchor of
// 0.2 asks for 200 and is held at 0.
QRectF pictureRect(QSizeF view, QSizeF remote, double scale, QPointF anchor)
{
    const QSizeF size = remote * scale;
    const QPointF centre(view.width() / 2, view.height() / 2);
    return QRectF(QPointF(bound(view.width(), size.width(), centre.x() - size.width() * anchor.x()),
                          bound(view.height(), size.height(), centre.y() - size.height() * anchor.y())),
                  size);
}

// The inverse of pictureRect: turns a wanted top left into an anchor. A left edge of -200 with a
// view of 800 and a picture of 1000 gives (400 + 200) / 1000 = 0.6. The offset is bounded before
// it is converted, so dragging past an edge stores nothing that must be dragged back first.
QPointF placeFrame(QSizeF view, QSizeF picture, QPointF topLeft)
{
    if (picture.isEmpty())
        return {0.5, 0.5};
    return {(view.width() / 2 - bound(view.width(), picture.width(), topLeft.x())) / picture.width(),
            (view.height() / 2 - bound(view.height(), picture.height(), topLeft.y())) / picture.height()};
}

// Keeps the picture point under focal where it is while the scale changes. With focal at 400, a
// left edge of -100 and a scale going from 1 to 2, the new left edge is 400 - 500 × 2 = -600. The
// result is not bounded yet; placeFrame does that. oldScale must not be zero.
QPointF scaledTopLeft(QPointF focal, QPointF oldTopLeft, double oldScale, double newScale)
{
    return focal - (focal - oldTopLeft) * (newScale / oldScale);
}

// The limits run from the smaller of the fitted and the actual scale to four times the larger.
// With a fit of 0.625 and a pixel ratio of 1 they are 0.625 and 4, so 0.7 × 0.8 = 0.56 is raised
// to 0.625.
double zoomClamp(double scale, double factor, double fitScale, double pixelRatio)
{
    const double actual = 1 / pixelRatio;
    return std::clamp(scale * factor, std::min(fitScale, actual), 4 * std::max(fitScale, actual));
}

// Maps a view point to the remote pixel that holds it. With the picture's left edge at 100 and a
// scale of 0.5, x = 150.4 is 50.4 / 0.5 = 100.8, so pixel 100. Without clamp a point off the
// picture gives none; with clamp it gives the nearest edge pixel, which keeps a drag going
// outside.
std::optional<QPoint> pixel(QPointF point, QRectF picture, double scale, QSize remote, bool clamp)
{
    if (picture.isEmpty() || remote.isEmpty() || scale <= 0)
        return std::nullopt;
    // The right and bottom edges are exclusive: a point exactly on them belongs to the pixel after
    // the last one.
    if (!clamp
        && !(point.x() >= picture.left() && point.x() < picture.right() && point.y() >= picture.top()
             && point.y() < picture.bottom()))
        return std::nullopt;
    const QPointF remotePoint = (point - picture.topLeft()) / scale;
    // Bounded in both modes, as rounding in the division may reach the width or height even for a
    // point inside.
    return QPoint(std::clamp(int(std::floor(remotePoint.x())), 0, remote.width() - 1),
                  std::clamp(int(std::floor(remotePoint.y())), 0, remote.height() - 1));
}

} // namespace pc

namespace pc_keys {

namespace {

using input::hid::keyboard;

// One Qt key and the Windows virtual-key code it stands for. The same Qt key may appear twice,
// told apart by the keypad flag: Key_Minus is 109 on the keypad and 189 elsewhere.
struct VirtualKey
{
    int qtKey;
    bool keypad;
    int code;
};

// By logical key: what the key means on the local layout, unshifted.
constexpr std::array<VirtualKey, 54> kVirtualKeys{{
    {Qt::Key_Backspace, false, 8},  {Qt::Key_Tab, false, 9},        {Qt::Key_Backtab, false, 9},
    {Qt::Key_Return, false, 13},    {Qt::Key_Shift, false, 16},     {Qt::Key_Control, false, 17},
    {Qt::Key_Alt, false, 18},       {Qt::Key_AltGr, false, 18},     {Qt::Key_Pause, false, 19},
    {Qt::Key_CapsLock, false, 20},  {Qt::Key_Escape, false, 27},    {Qt::Key_Space, false, 32},
    {Qt::Key_PageUp, false, 33},    {Qt::Key_PageDown, false, 34},  {Qt::Key_End, false, 35},
    {Qt::Key_Home, false, 36},      {Qt::Key_Left, false, 37},      {Qt::Key_Up, false, 38},
    {Qt::Key_Right, false, 39},     {Qt::Key_Down, false, 40},      {Qt::Key_Insert, false, 45},
    {Qt::Key_Delete, false, 46},    {Qt::Key_Meta, false, 91},      {Qt::Key_Menu, false, 93},
    {Qt::Key_0, true, 96},          {Qt::Key_1, true, 97},          {Qt::Key_2, true, 98},
    {Qt::Key_3, true, 99},          {Qt::Key_4, true, 100},         {Qt::Key_5, true, 101},
    {Qt::Key_6, true, 102},         {Qt::Key_7, true, 103},         {Qt::Key_8, true, 104},
    {Qt::Key_9, true, 105},         {Qt::Key_Asterisk, true, 106},  {Qt::Key_Plus, true, 107},
    {Qt::Key_Minus, true, 109},     {Qt::Key_Period, true, 110},    {Qt::Key_Comma, true, 110},
    {Qt::Key_Slash, true, 111},     {Qt::Key_NumLock, false, 144},  {Qt::Key_ScrollLock, false, 145},
    {Qt::Key_Semicolon, false, 186}, {Qt::Key_Equal, false, 187},   {Qt::Key_Comma, false, 188},
    {Qt::Key_Minus, false, 189},    {Qt::Key_Period, false, 190},   {Qt::Key_Slash, false, 191},
    {Qt::Key_QuoteLeft, false, 192}, {Qt::Key_BracketLeft, false, 219}, {Qt::Key_Backslash, false, 220},
    {Qt::Key_BracketRight, false, 221}, {Qt::Key_Apostrophe, false, 222}, {Qt::Key_Enter, false, 13},
}};

// The physical keys sent as extended keys.
constexpr std::array<uint32_t, 16> kExtendedKeys{
    input::hid::rightControl, input::hid::rightAlt, input::hid::leftMeta, input::hid::rightMeta,
    keyboard(0x49), keyboard(0x4C), keyboard(0x4A), keyboard(0x4D), // Insert, Delete, Home, End
    keyboard(0x4B), keyboard(0x4E),                                 // Page Up, Page Down
    keyboard(0x4F), keyboard(0x50), keyboard(0x51), keyboard(0x52), // the arrows
    keyboard(0x58), keyboard(0x54),                                 // numpad Enter, numpad Divide
};

// Qt reports Shift+1 as "!": the unshifted key of the US digit row and punctuation, by physical key.
struct UnshiftedKey
{
    uint32_t usage;
    int code;
};
constexpr std::array<UnshiftedKey, 21> kUnshiftedKeys{{
    {keyboard(0x1E), 49}, {keyboard(0x1F), 50}, {keyboard(0x20), 51}, {keyboard(0x21), 52}, {keyboard(0x22), 53},
    {keyboard(0x23), 54}, {keyboard(0x24), 55}, {keyboard(0x25), 56}, {keyboard(0x26), 57}, {keyboard(0x27), 48},
    {keyboard(0x2D), 189}, {keyboard(0x2E), 187}, {keyboard(0x2F), 219}, {keyboard(0x30), 221}, {keyboard(0x31), 220},
    {keyboard(0x33), 186}, {keyboard(0x34), 222}, {keyboard(0x35), 192}, {keyboard(0x36), 188}, {keyboard(0x37), 190},
    {keyboard(0x38), 191},
}};

} // namespace

// Finds the virtual-key code for a Qt key, with the physical key deciding where Qt's key is not
// enough. The ranges come first, then an exact match in the table, then the keypad fallback. None
// means that the caller must try another way, such as typing the text.
std::optional<int> windowsKey(int qtKey, bool keypad, uint32_t usage)
{
    if (usage == keyboard(0x58))
        return 13;
    if (!keypad && qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return 65 + (qtKey - Qt::Key_A);
    // Keypad digits are left to the table, which gives them codes of their own: 5 is 53 here and
    // 101 on the keypad.
    if (!keypad && qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return 48 + (qtKey - Qt::Key_0);
    // The codes run on without gaps, so F5 is 112 + 4 = 116.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return 112 + (qtKey - Qt::Key_F1);
    // The table knows only one code for Key_Meta, 91, so the right-hand key must be caught before
    // the search.
    if (qtKey == Qt::Key_Meta && usage == input::hid::rightMeta)
        return 92;
    for (const VirtualKey &key : kVirtualKeys) {
        if (key.qtKey == qtKey && key.keypad == keypad)
            return key.code;
    }
    // Keypad keys Qt flags without a keypad entry above (Home, End, ...) mean what they say.
    if (keypad) {
        // The flag is ignored only after the exact search has failed, or keypad digits and
        // operators would lose their own codes. Home pressed on the keypad ends here with 36.
        for (const VirtualKey &key : kVirtualKeys) {
            if (key.qtKey == qtKey && !key.keypad)
                return key.code;
        }
    }
    return std::nullopt;
}

// Goes by the physical key because the code alone cannot tell: Home on its own key and Home on the
// numpad both give 36, but only the former is extended.
bool extendedKey(uint32_t usage)
{
    return std::find(kExtendedKeys.begin(), kExtendedKeys.end(), usage) != kExtendedKeys.end();
}

// The last resort of key() for a shifted character without a code: Shift+1 arrives as "!", and its
// physical key 0x1E gives 49. It assumes US key positions, so the local layout is asked first.
std::optional<int> unshiftedKey(uint32_t usage)
{
    for (const UnshiftedKey &key : kUnshiftedKeys) {
        if (key.usage == usage)
            return key.code;
    }
    return std::nullopt;
}

} // namespace pc_keys

namespace {

// The value of pcButtonBits that starts a pan: the left button with no other held.
constexpr int kPanButtons = 1;

// Packs left, right and middle into bits 1, 2 and 4, so left and middle together are 5.
// sendButtons uses the same bits, and other buttons leave no trace.
int pcButtonBits(Qt::MouseButtons buttons)
{
    return (buttons.testFlag(Qt::LeftButton) ? 1 : 0) | (buttons.testFlag(Qt::RightButton) ? 2 : 0)
        | (buttons.testFlag(Qt::MiddleButton) ? 4 : 0);
}

// The keypad flag does not count as a modifier here.
bool pcPlainModifiers(Qt::KeyboardModifiers modifiers)
{
    return !modifiers.testAnyFlags(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
}

} // namespace

// The label, the main key, the modifiers in the order they go down, and how many of them count.
// The 0 in a pair only fills the place and is not read, as the loops in sendShortcut stop at
// modifierCount.
const AccountPcSession::Shortcut AccountPcSession::kShortcuts[3] = {
    {"切换窗口 · Alt+Tab", 9, {18, 0}, 1},
    {"任务管理器 · Ctrl+Shift+Esc", 27, {17, 16}, 2},
    {"显示桌面 · Win+D", 68, {91, 0}, 1},
};

// Builds the bar above the surface and subscribes to screen changes and window events. The session
// and the window manager may both be null; the view then lacks the picture or the full screen
// switch.
AccountPcSession::AccountPcSession(const QString &title, AccountDesktop *session, QSize remoteSize,
                                   engine::WindowManager *windowManager, std::function<void()> endAction, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_windowManager(windowManager)
    , m_endAction(std::move(endAction))
    , m_remote(remoteSize)
    , m_clock(&input::GestureClock::system())
    , m_keyLayout(input::KeyLayout::platform())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Made before the surface, so the bar's constructor must not use the surface directly; it does
    // so only inside its click handlers.
    m_bar = new AccountPcBar(this, title);
    m_surface = new AccountPcSurface(this);
    layout->addWidget(m_bar);
    layout->addWidget(m_surface, 1);
    if (session) {
        // The surface is the receiver, not the view, so the destructor has to cut this connection
        // by the surface.
        connect(session, &AccountDesktop::changed, m_surface, [this](QRect tile) {
            AccountDesktop *desktop = m_session.data();
            if (!desktop)
                return;
            const QImage &image = desktop->screenImage();
            // No picture at the moment: the whole surface is repainted, which lets paintEvent show
            // its waiting text.
            if (image.isNull()) {
                m_surface->update();
                return;
            }
            // The scale and position change with the size, and setRemoteSize repaints everything,
            // so the tile is of no more use.
            if (image.size() != m_remote) {
                setRemoteSize(image.size());
                return;
            }
            if (tile.isEmpty())
                return;
            const QRectF picture = pictureRect();
            const double s = currentScale();
            // From remote pixels to view pixels: a tile at x = 100 with a scale of 0.5 and the
            // picture starting at 20 begins at 70.
            const QRectF area(picture.topLeft() + QPointF(tile.topLeft()) * s, QSizeF(tile.size()) * s);
            // One pixel more on each side, because smooth scaling mixes neighbouring pixels across
            // the tile's edge and old colours would stay there.
            m_surface->update(area.toAlignedRect().adjusted(-1, -1, 1, 1) & m_surface->rect());
        });
    }
    if (windowManager) {
        // Once another window is active, the key and button releases no longer arrive here, and
        // whatever was down would stay down on the remote computer.
        connect(windowManager, &engine::WindowManager::windowEvent, this, [this](engine::WindowEvent event) {
            if (event == engine::WindowEvent::blur)
                releaseInput();
        });
    }
    // The bar's constructor sets no button texts; they are filled in here, when both children
    // exist.
    m_bar->refresh();
}

// Order matters: the pending text callback is told first that the view is gone, then held input is
// released while the session and the surface can still be used, and only then are the children cut
// off.
AccountPcSession::~AccountPcSession()
{
    *m_alive = false;
    releaseInput();
    // The surface outlives this part of the view; its last focus and paint events must not reach it.
    m_surface->m_view = nullptr;
    m_bar->m_view = nullptr;
    // The handler of AccountDesktop::changed captures this view, while its receiver, the surface,
    // lives until the QWidget base is destroyed.
    if (m_session)
        m_session->disconnect(m_surface);
    if (m_windowManager) {
        m_windowManager->disconnect(this);
        // The window gets its first state back only if this view switched it and no switch is
        // under way. m_initialFullScreen has no value until the first toggle. An exception must
        // not leave a destructor, so a refusal is swallowed.
        if (!m_busy && m_initialFullScreen && *m_initialFullScreen != m_fullScreen) {
            try {
                m_windowManager->setFullScreen(*m_initialFullScreen);
            } catch (const engine::WindowPlatformError &) {
                // The window stays as it is.
            }
        }
    }
}

// May be null, so callers test it before use.
AccountDesktop *AccountPcSession::session() const
{
    return m_session.data();
}

void AccountPcSession::setClock(input::GestureClock &clock)
{
    // The timer was made by the old clock, so it goes; the next setNote makes one from the new
    // clock. The clock is kept by address and must outlive its use here.
    m_noteTimer.reset();
    m_clock = &clock;
}

void AccountPcSession::setTranslate(Translate translate)
{
    m_translate = std::move(translate);
    m_bar->refresh();
}

// The Chinese text is itself the key for the translation, and is shown as it is while no
// translator is set.
QString AccountPcSession::text(const char *chinese) const
{
    const QString key = QString::fromUtf8(chinese);
    return m_translate ? m_translate(key) : key;
}

// Held buttons go up at their last pixel, since the same point of the view now means another
// pixel. The anchor is a fraction, so the view stays centred on the same relative part of the new
// picture.
void AccountPcSession::setRemoteSize(QSize size)
{
    if (size == m_remote)
        return;
    m_remote = size;
    releasePointer();
    m_scrollRemainder = 0;
    layoutPicture();
    m_bar->refresh();
}

// Worked out at each call, so a resized view or a screen with another pixel ratio takes effect
// without any stored scale to update.
double AccountPcSession::currentScale() const
{
    const double ratio = m_surface->devicePixelRatioF();
    return pc::scale(m_mode, QSizeF(m_surface->size()), QSizeF(m_remote), ratio, m_zoomScale);
}

QRectF AccountPcSession::pictureRect() const
{
    return pc::pictureRect(QSizeF(m_surface->size()), QSizeF(m_remote), currentScale(), m_anchor);
}

void AccountPcSession::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPicture();
}

// Call after any change to the size, mode or anchor. The delayed call has this view as its
// context, so Qt drops it if the view is destroyed first.
void AccountPcSession::layoutPicture()
{
    m_surface->update();
    // Published after the layout has settled, as the bar shows it.
    QTimer::singleShot(0, this, [this] { publishZoom(); });
}

// The percentage counts device pixels per remote pixel: a scale of 0.5 at a pixel ratio of 2 is
// 100. Without a view or remote size there is no value, and the bar shows a dash.
void AccountPcSession::publishZoom()
{
    std::optional<int> percent;
    if (!m_surface->size().isEmpty() && !m_remote.isEmpty())
        percent = int(std::lround(currentScale() * m_surface->devicePixelRatioF() * 100));
    // Several layouts may queue several calls; only one that finds a new value refreshes the bar
    // and emits the signal.
    if (percent == m_zoomPercent)
        return;
    m_zoomPercent = percent;
    m_bar->refresh();
    Q_EMIT zoomPercentChanged();
}

// Changes the scale while the picture point under focal stays in place, as far as the bounds
// allow. value is used for drawing only in the zoom mode, as the other modes work out their own
// scale.
void AccountPcSession::setScale(PcViewScale mode, QPointF focal, double value)
{
    if (m_surface->size().isEmpty())
        return;
    // The old place and scale must be read before the mode changes, since both are derived from
    // it.
    const QRectF old = pictureRect();
    const double oldScale = currentScale();
    // With a button held, the same pointer position would jump to another remote pixel at the new
    // scale and drag things there.
    releasePointer();
    m_mode = mode;
    m_zoomScale = value;
    const double newScale = currentScale();
    placeFrame(pc::scaledTopLeft(focal, old.topLeft(), oldScale, newScale));
}

// Takes any top left, even one outside the limits, and keeps only the bounded anchor. It uses the
// current scale, so the mode and zoom must be set before.
void AccountPcSession::placeFrame(QPointF topLeft)
{
    m_anchor = pc::placeFrame(QSizeF(m_surface->size()), QSizeF(m_remote) * currentScale(), topLeft);
    layoutPicture();
    m_bar->refresh();
}

// The anchor returns to the middle, so no earlier pan is left in the state. Unlike setScale this
// needs no focal point and works before the surface has a size.
void AccountPcSession::fitFrame()
{
    releasePointer();
    m_mode = PcViewScale::fit;
    m_anchor = {0.5, 0.5};
    layoutPicture();
    m_bar->refresh();
}

void AccountPcSession::originalFrame()
{
    setScale(PcViewScale::actual, QRectF(m_surface->rect()).center(), 1 / m_surface->devicePixelRatioF());
}

// Starts from the scale in use, whatever the mode: at a fitted 0.625 a factor of 1.25 leads to
// 0.78125 without a jump. The last two arguments of the fit call have no effect in that mode.
void AccountPcSession::zoomAt(QPointF focal, double factor)
{
    const double fit = pc::scale(PcViewScale::fit, QSizeF(m_surface->size()), QSizeF(m_remote), 1, 1);
    setScale(PcViewScale::zoom, focal, pc::zoomClamp(currentScale(), factor, fit, m_surface->devicePixelRatioF()));
}

void AccountPcSession::togglePan()
{
    m_panMode = !m_panMode;
    // Buttons already sent down go up here, and a button still held does not turn into a pan
    // halfway: a new press is needed.
    releasePointer();
    m_surface->setCursor(m_panMode ? Qt::ClosedHandCursor : Qt::ArrowCursor);
    m_bar->refresh();
}

// Pointer.

void AccountPcSession::pointerPress(QPointF at, Qt::MouseButtons buttons)
{
    if (m_pointerActive) {
        // Another button while one is held: the same pointer's buttons changed.
        pointerMove(at, buttons, {});
        return;
    }
    // Nothing reaches the remote computer in this mode. A press with other buttons is ignored and
    // does not start a pan.
    if (m_panMode) {
        if (pcButtonBits(buttons) == kPanButtons) {
            m_pointerActive = true;
            m_surface->setFocus(Qt::MouseFocusReason);
        }
        return;
    }
    // Not clamped: a press on the black border is no click, and later moves of it count as
    // hovering.
    const std::optional<QPoint> pixel = pc::pixel(at, pictureRect(), currentScale(), m_remote);
    if (!pixel)
        return;
    m_pointerActive = true;
    m_lastPosition = pixel;
    m_surface->setFocus(Qt::MouseFocusReason);
    // A waiting hover move must go out before the button, or it would arrive after the press and
    // look like the start of a drag.
    flushMove();
    sendButtons(pcButtonBits(buttons), *pixel);
}

void AccountPcSession::pointerMove(QPointF at, Qt::MouseButtons buttons, QPointF delta)
{
    // No press was accepted, so this is plain hovering even if a button is down.
    if (!m_pointerActive) {
        hover(at);
        return;
    }
    if (m_panMode) {
        placeFrame(pictureRect().topLeft() + delta);
        return;
    }
    // Clamped, unlike a press: a drag that leaves the picture goes on along its edge.
    const std::optional<QPoint> pixel = pc::pixel(at, pictureRect(), currentScale(), m_remote, true);
    if (!pixel)
        return;
    m_lastPosition = pixel;
    const int bits = pcButtonBits(buttons);
    // A button pressed or released during a drag shows up only as changed bits. The waiting move
    // goes first, so the change happens where the pointer was by then.
    if (bits != m_sentButtons) {
        flushMove();
        sendButtons(bits, *pixel);
    }
    queueMove(*pixel);
}

void AccountPcSession::pointerRelease(QPointF at, Qt::MouseButtons buttons)
{
    if (!m_pointerActive)
        return;
    if (buttons != Qt::NoButton) {
        // Other buttons stay held: only the released one goes up.
        pointerMove(at, buttons, {});
        return;
    }
    // The release position is only remembered here; releasePointer sends the button up at it.
    if (!m_panMode) {
        if (const std::optional<QPoint> pixel = pc::pixel(at, pictureRect(), currentScale(), m_remote, true))
            m_lastPosition = pixel;
    }
    releasePointer();
}

void AccountPcSession::hover(QPointF at)
{
    if (m_panMode)
        return;
    // Outside the picture the remote pointer stays where it was.
    if (const std::optional<QPoint> pixel = pc::pixel(at, pictureRect(), currentScale(), m_remote))
        queueMove(*pixel);
}

// Keeps only the newest position and runs at most one timer, so a fast mouse does not flood the
// connection.
void AccountPcSession::queueMove(QPoint pixel)
{
    m_pendingMove = pixel;
    if (m_moveScheduled)
        return;
    m_moveScheduled = true;
    const QScreen *screen = m_surface->screen();
    // A rate of 1 or less is taken as unknown and replaced by 60, which gives a wait of 16 ms.
    const double rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60;
    // One move per displayed frame, to the latest position.
    QTimer::singleShot(std::max(1, int(1000 / rate)), this, [this] {
        // Cleared before the flush, so the next move can start a timer. If a click has already
        // sent the position, flushMove finds nothing to do.
        m_moveScheduled = false;
        if (isVisible())
            flushMove();
    });
}

// Sends the waiting position, if there is one. Presses, releases and wheel turns call it first, so
// the remote computer sees them in the order they happened.
void AccountPcSession::flushMove()
{
    if (!m_pendingMove)
        return;
    const QPoint at = *m_pendingMove;
    m_pendingMove.reset();
    if (AccountDesktop *desktop = session())
        desktop->movePointer(at.x(), at.y());
}

// Sends only the buttons that differ from the last state. From 1 to 3 the changed bits are 2, so
// just the right button goes down. The state is recorded even without a session.
void AccountPcSession::sendButtons(int buttons, QPoint at)
{
    if (buttons == m_sentButtons)
        return;
    const int changed = buttons ^ m_sentButtons;
    m_sentButtons = buttons;
    AccountDesktop *desktop = session();
    if (!desktop)
        return;
    constexpr std::array<std::pair<int, AccountDesktopButton>, 3> kButtons{
        {{1, AccountDesktopButton::left}, {2, AccountDesktopButton::right}, {4, AccountDesktopButton::middle}}};
    for (const auto &[bit, button] : kButtons) {
        // A press is sent as the button's own value, a release as twice that value.
        if (changed & bit)
            desktop->mouse(buttons & bit ? int(button) : int(button) * 2, at.x(), at.y());
    }
}

// Ends any press or pan. If buttons are down remotely, the last move goes out first, so a drag
// ends where the pointer was, and then they go up. A waiting move with no button down is dropped.
void AccountPcSession::releasePointer()
{
    m_pointerActive = false;
    if (m_sentButtons && m_lastPosition) {
        flushMove();
        sendButtons(0, *m_lastPosition);
    }
    m_sentButtons = 0;
    m_pendingMove.reset();
}

// Ctrl and the wheel zoom the picture and send nothing on, even off the picture. While a press is
// active the zoom is skipped, since it would end the drag, and the turn scrolls instead.
void AccountPcSession::wheel(QPointF at, double delta, bool control)
{
    if (delta == 0)
        return;
    if (control && !m_pointerActive) {
        // wheelEvent flips Qt's sign, so a positive delta is a turn towards the user and zooms
        // out. The factors are inverses: 0.8 × 1.25 = 1, so one step each way returns to the same
        // scale, unless a limit was met.
        if (pc::pixel(at, pictureRect(), currentScale(), m_remote))
            zoomAt(at, delta > 0 ? 0.8 : 1.25);
        return;
    }
    scrollAt(at, delta);
}

void AccountPcSession::scrollAt(QPointF at, double delta)
{
    if (m_panMode || delta == 0)
        return;
    const std::optional<QPoint> pixel = pc::pixel(at, pictureRect(), currentScale(), m_remote);
    if (!pixel)
        return;
    // Small touchpad steps add up until they make a notch of 20. Two deltas of 12 give nothing at
    // first, then 24: one notch is sent and 4 is kept. The cast cuts towards zero, so -30 gives -1
    // and keeps -10.
    m_scrollRemainder += delta;
    const int notches = int(m_scrollRemainder / 20);
    if (notches == 0)
        return;
    m_scrollRemainder -= notches * 20;
    // The remote pointer must be in place before the wheel turns, as the scroll applies to what is
    // under it.
    flushMove();
    if (AccountDesktop *desktop = session())
        desktop->scroll(pixel->x(), pixel->y(), -notches);
}

// scale counts from the start of the gesture, while zoomAt wants the change since the last step:
// 1.1 and then 1.21 are two factors of 1.1. A scale of zero or below is dropped.
void AccountPcSession::gestureZoom(QPointF at, double scale)
{
    if (scale != m_lastGestureScale && scale > 0) {
        zoomAt(at, scale / m_lastGestureScale);
        m_lastGestureScale = scale;
    }
}

// Keys.

bool AccountPcSession::key(QKeyEvent *event)
{
    // The keyboard belongs to the open dialog: nothing typed there reaches the computer.
    if (m_asking)
        return true;
    const std::optional<input::UiKeyEvent> key = input::uiKeyEventFrom(*event);
    if (!key)
        return event->type() == QEvent::KeyRelease; // an X11 auto-repeat release
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // F11 alone belongs to this window. Its repeats and release are swallowed too, so the remote
    // computer gets no part of it; with a modifier it is sent like other keys.
    if (key->qtKey == Qt::Key_F11 && pcPlainModifiers(modifiers)) {
        if (key->kind == input::KeyKind::down)
            toggleFullScreen();
        return true;
    }
    AccountDesktop *desktop = session();
    // Keys are tracked by physical key, which stays the same when Shift or the layout changes
    // between press and release.
    auto pressed = std::find_if(m_pressed.begin(), m_pressed.end(), [&](const PressedKey &p) { return p.usage == key->usage; });
    if (key->kind == input::KeyKind::up) {
        if (pressed == m_pressed.end())
            return false;
        // The release repeats the code sent with the press instead of working it out again: if
        // Shift was let go first, the same key could now give another code and the first one would
        // stay down. Copied, as the entry is erased next.
        const PressedKey released = *pressed;
        m_pressed.erase(pressed);
        if (desktop)
            desktop->keyState(released.code, false, released.extended);
        return true;
    }
    if (key->kind == input::KeyKind::repeat) {
        if (pressed == m_pressed.end())
            return false;
        if (desktop)
            desktop->keyState(pressed->code, true, pressed->extended);
        return true;
    }
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    std::optional<int> code;
    // The layout's key without Shift; Qt's key is the shifted one ("!" for Shift+1).
    const std::optional<input::LayoutKey> unshifted = m_keyLayout ? m_keyLayout->unshiftedKey(*event) : std::nullopt;
    // A key known to the layout is decided by it alone. The US table below is used only without a
    // layout answer, with Shift held, and off the keypad.
    if (unshifted) {
        code = pc_keys::windowsKey(unshifted->qtKey, unshifted->keypad, key->usage);
    } else {
        code = pc_keys::windowsKey(key->qtKey, keypad, key->usage);
        if (!code && modifiers.testFlag(Qt::ShiftModifier) && !keypad)
            code = pc_keys::unshiftedKey(key->usage);
    }
    if (code) {
        const bool extended = pc_keys::extendedKey(key->usage);
        // A press of a key still listed means that its release never came. The old entry is
        // replaced, so each key is listed once and goes up once.
        if (pressed != m_pressed.end())
            m_pressed.erase(pressed);
        m_pressed.append({key->usage, *code, extended});
        if (desktop)
            desktop->keyState(*code, true, extended);
        return true;
    }
    const QString typed = event->text();
    // Characters without a key code, such as accented letters, are sent as text. Control
    // characters and shortcuts are left out. Nothing is noted in m_pressed, so the release of such
    // a key is reported as not handled.
    if (!typed.isEmpty() && typed.at(0).unicode() > 31
        && !modifiers.testAnyFlags(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        if (desktop)
            desktop->typeText(typed);
        return true;
    }
    return false;
}

// Lets the keys go in reverse order, so a modifier pressed first goes up last and the remaining
// keys are not seen without it. The list is emptied even when nothing can be sent.
void AccountPcSession::releaseKeys()
{
    AccountDesktop *desktop = session();
    const bool connected = desktop && desktop->phase() == DesktopPhase::connected;
    for (auto it = m_pressed.crbegin(); it != m_pressed.crend(); ++it) {
        if (connected)
            desktop->send(cloudKeyFrame(it->extended ? 3 : 1, it->code));
    }
    m_pressed.clear();
}

// For moments when later releases may not arrive here: lost focus, an inactive window, the text
// dialog and the end of the view.
void AccountPcSession::releaseInput()
{
    releaseKeys();
    releasePointer();
    m_scrollRemainder = 0;
}

// Keys the user still holds go up first, or they would join the combination. The modifiers go down
// in order and up in reverse around the main key: 17, 16 and 27 down, then 27, 16 and 17 up.
void AccountPcSession::sendShortcut(int index)
{
    if (index < 0 || index >= 3)
        return;
    const Shortcut &shortcut = kShortcuts[index];
    releaseKeys();
    AccountDesktop *desktop = session();
    const bool connected = desktop && desktop->phase() == DesktopPhase::connected;
    // The Windows key only works as an extended key.
    for (int i = 0; connected && i < shortcut.modifierCount; ++i)
        desktop->send(cloudKeyFrame(shortcut.modifiers[i] == 91 ? 4 : 0, shortcut.modifiers[i]));
    if (desktop) {
        desktop->keyState(shortcut.key, true);
        desktop->keyState(shortcut.key, false);
    }
    for (int i = shortcut.modifierCount - 1; connected && i >= 0; --i)
        desktop->send(cloudKeyFrame(shortcut.modifiers[i] == 91 ? 3 : 1, shortcut.modifiers[i]));
    // The menu may have taken the keyboard; typing should go to the remote computer again.
    m_surface->setFocus(Qt::OtherFocusReason);
}

void AccountPcSession::sendText()
{
    releaseInput();
    if (!m_askText || m_asking)
        return;
    // The dialog may answer after the view is gone. The callback holds its own share of this flag,
    // which the destructor sets to false, and reads it before touching the view.
    const std::shared_ptr<bool> alive = m_alive;
    // Set before the dialog is asked, since it may answer at once. Until the answer comes, key()
    // swallows the keys and a second dialog is refused.
    m_asking = true;
    m_askText([this, alive](std::optional<QString> typed) {
        if (!*alive)
            return;
        // Reset before the visibility test, so a view hidden meanwhile does not keep its keyboard
        // blocked.
        m_asking = false;
        if (!isVisible())
            return;
        m_surface->setFocus(Qt::OtherFocusReason);
        if (typed && !typed->isEmpty()) {
            if (AccountDesktop *desktop = session())
                desktop->typeText(*typed);
        }
    });
}

// m_busy keeps a second call out while the window is switching. A refusal becomes a note in the
// bar, and m_fullScreen then keeps its value.
void AccountPcSession::toggleFullScreen()
{
    if (m_busy || !m_windowManager)
        return;
    m_busy = true;
    try {
        // Asks the window itself, as it may have been switched by other means than this view.
        const bool state = m_windowManager->isFullScreen();
        // Recorded once, before the first change, so the destructor can restore what the user had.
        if (!m_initialFullScreen)
            m_initialFullScreen = state;
        m_windowManager->setFullScreen(!state);
        m_fullScreen = !state;
        m_surface->setFocus(Qt::OtherFocusReason);
        m_bar->refresh();
        Q_EMIT fullScreenChanged();
    } catch (const engine::WindowPlatformError &error) {
        qCInfo(lcAccount) << "cloud desktop: full screen refused:" << error.what();
        setNote(text("无法切换全屏，请尝试最大化窗口。"));
        m_surface->setFocus(Qt::OtherFocusReason);
    }
    m_busy = false;
}

void AccountPcSession::setNote(const QString &note)
{
    m_note = note;
    m_bar->refresh();
    // Made at the first note from the clock in use then, and kept for later ones.
    if (!m_noteTimer)
        m_noteTimer = m_clock->createTimer();
    // A later note restarts the time-out.
    m_noteTimer->start(std::chrono::milliseconds(kNoteMs), [this] {
        m_note.clear();
        m_bar->refresh();
    });
}

// The surface.

AccountPcSurface::AccountPcSurface(AccountPcSession *view)
    : QWidget(view)
    , m_view(view)
{
    // Qt no longer clears the background, so paintEvent has to fill the borders and the missing
    // picture in black itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without an input method the keys arrive as single presses and releases, which is what key()
    // forwards.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports moves only while a button is down, and hovering would not reach
    // the remote pointer.
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    setMinimumSize(1, 1);
}

// Refusing the focus change lets Tab and Shift+Tab arrive as key presses for the remote computer.
bool AccountPcSurface::focusNextPrevChild(bool)
{
    return false;
}

bool AccountPcSurface::event(QEvent *event)
{
    // The view has been destroyed, but the surface still gets its last events.
    if (!m_view)
        return QWidget::event(event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Window shortcuts never take a key from the remote computer.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (m_view->key(static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
        break;
    case QEvent::FocusOut:
        // The releases will go to whatever has the focus now, so held keys and buttons are let go
        // here.
        m_view->releaseInput();
        break;
    case QEvent::NativeGesture: {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::BeginNativeGesture) {
            m_view->m_gestureSum = 0;
            m_view->m_lastGestureScale = 1;
            m_view->m_scrollRemainder = 0;
        } else if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // Qt gives each zoom step as an increment. Steps of 0.1 and 0.1 are passed on as 1.1
            // and 1.2, the total that gestureZoom expects, which is why the sum starts at zero
            // with each gesture.
            m_view->m_gestureSum += gesture->value();
            m_view->gestureZoom(gesture->position(), 1 + m_view->m_gestureSum);
        }
        event->accept();
        return true;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

// Paints only the exposed part: black around the picture, then either the matching piece of the
// screen image or, without one, black with a waiting text while connected.
void AccountPcSurface::paintEvent(QPaintEvent *event)
{
    ++m_paints;
    m_lastPaintRect = event->rect();
    QPainter painter(this);
    if (!m_view) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    const QRectF picture = m_view->pictureRect();
    const AccountDesktop *desktop = m_view->session();
    // Read at each paint, never kept: a copy would detach on every tile.
    const QImage *image = desktop ? &desktop->screenImage() : nullptr;
    const QRegion outside = QRegion(event->rect()) - QRegion(picture.toAlignedRect());
    for (const QRect &rect : outside)
        painter.fillRect(rect, Qt::black);
    if (!image || image->isNull()) {
        painter.fillRect(event->rect() & picture.toAlignedRect(), Qt::black);
        // A new screen size: the picture comes with the next tile.
        if (desktop && desktop->phase() == DesktopPhase::connected) {
            painter.setPen(QColor(0xc8, 0xcc, 0xd2));
            painter.drawText(picture, Qt::AlignCenter | Qt::TextWordWrap, m_view->text("正在等待电脑画面…"));
        }
        return;
    }
    const double scale = m_view->currentScale();
    const double physical = scale * devicePixelRatioF();
    // At one remote pixel per device pixel the image is copied sharp; smoothing would only blur
    // it. The tolerance absorbs rounding in the scale.
    if (std::abs(physical - 1) > 0.001)
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target = QRectF(event->rect()) & picture;
    if (target.isEmpty())
        return;
    // Taken from the image's own size. An image 1920 wide drawn 960 wide gives 2, so an exposed
    // strip 100 from the left edge and 50 wide reads the image from 200, 100 wide.
    const double sx = image->width() / picture.width();
    const double sy = image->height() / picture.height();
    const QRectF source((target.left() - picture.left()) * sx, (target.top() - picture.top()) * sy, target.width() * sx,
                        target.height() * sy);
    painter.drawImage(target, *image, source);
}

void AccountPcSurface::mousePressEvent(QMouseEvent *event)
{
    if (!m_view)
        return;
    // The first move after the press measures its delta from here.
    m_lastPoint = event->position();
    m_view->pointerPress(event->position(), event->buttons());
    event->accept();
}

void AccountPcSurface::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_view)
        return;
    // The step since the last event, used for panning. It is taken before m_lastPoint is
    // overwritten.
    const QPointF delta = event->position() - m_lastPoint;
    m_lastPoint = event->position();
    m_view->pointerMove(event->position(), event->buttons(), delta);
    event->accept();
}

void AccountPcSurface::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_view)
        return;
    m_lastPoint = event->position();
    // Qt leaves the released button out of buttons(), so an empty set means that the last one went
    // up.
    m_view->pointerRelease(event->position(), event->buttons());
    event->accept();
}

void AccountPcSurface::wheelEvent(QWheelEvent *event)
{
    if (!m_view)
        return;
    // A new touchpad scroll must not start with the remainder of an earlier one.
    if (event->phase() == Qt::ScrollBegin)
        m_view->m_scrollRemainder = 0;
    // Exact pixels are preferred where the device gives them. Otherwise one wheel step of 120
    // becomes 20, one notch in scrollAt. The sign is flipped here and again when the notches are
    // sent.
    const double delta = !event->pixelDelta().isNull() ? -double(event->pixelDelta().y())
                                                       : -double(event->angleDelta().y()) / 120 * 20;
    m_view->wheel(event->position(), delta, event->modifiers().testFlag(Qt::ControlModifier));
    event->accept();
}

// The bar.

namespace {

// The texts of one button. They are keys for the translation, except the glyph, which is shown as
// it is.
struct PcControl
{
    const char *tooltip;
    const char *label; // beside the icon from 900 px; empty: none
    const char *glyph;
};

// One line, cut with an ellipsis at whatever width the bar leaves it.
class PcNameLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // Only the drawing is cut; text() keeps the full name, which refresh uses for the tooltip.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

// The position in this table is the button's identity: the constructor and refresh address buttons
// by these indexes, so a change of order must be made there too.
constexpr std::array<PcControl, 9> kControls{{
    {"适应窗口", "适屏", "⤢"},
    {"原始比例 · 100%", "", "1:1"},
    {"缩小画面", "", "−"},
    {"放大画面", "", "+"},
    {"平移画面", "", "✥"},
    {"发送文字", "输入文字", "⌨"},
    {"远程快捷键", "", "⌘"},
    {"全屏 · F11", "全屏", "□"},
    {"结束连接", "结束", "✕"},
}};

} // namespace

// Creates the labels and buttons and connects them to the view. The view is the receiver of the
// connections, so they end with it.
AccountPcBar::AccountPcBar(AccountPcSession *view, const QString &title)
    : QWidget(view)
    , m_view(view)
{
    setAttribute(Qt::WA_StyledBackground);
    // Its own background: the page behind it may be of another colour.
    setAutoFillBackground(true);
    m_dot = new QLabel(QStringLiteral("●"), this);
    m_dot->setStyleSheet(QStringLiteral("color: #2e7d32;"));
    m_name = new PcNameLabel(this);
    // The name comes from the account service: never read as markup.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setText(title);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    // The name may shrink below the width of its text; otherwise a long one would push the buttons
    // out of the bar.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_size = new QLabel(this);
    m_size->setTextFormat(Qt::PlainText);
    m_zoom = new QLabel(this);
    m_zoom->setTextFormat(Qt::PlainText);
    m_note = new QLabel(this);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    m_note->hide();
    m_controls = new QWidget(this);
    auto *row = new QHBoxLayout(m_controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (std::size_t i = 0; i < kControls.size(); ++i) {
        auto *button = new QToolButton(m_controls);
        button->setAutoRaise(true);
        // A click leaves the keyboard with the surface; taking the focus would release the keys
        // held there.
        button->setFocusPolicy(Qt::NoFocus);
        m_buttons.append(button);
        row->addWidget(button);
        // Puts the percentage between the two zoom buttons.
        if (i == 2)
            row->addWidget(m_zoom);
    }
    // Qt toggles a checkable button at each click, even one whose mode is already on. The refresh
    // that follows fitFrame or togglePan sets the check back to the view's real state.
    m_buttons[0]->setCheckable(true);
    m_buttons[1]->setCheckable(true);
    m_buttons[4]->setCheckable(true);
    auto refocus = [view] { view->surface()->setFocus(Qt::OtherFocusReason); };
    connect(m_buttons[0], &QToolButton::clicked, view, [view, refocus] { view->fitFrame(); refocus(); });
    connect(m_buttons[1], &QToolButton::clicked, view, [view, refocus] { view->originalFrame(); refocus(); });
    connect(m_buttons[2], &QToolButton::clicked, view, [view, refocus] {
        view->zoomAt(QRectF(view->surface()->rect()).center(), 0.8);
        refocus();
    });
    connect(m_buttons[3], &QToolButton::clicked, view, [view, refocus] {
        view->zoomAt(QRectF(view->surface()->rect()).center(), 1.25);
        refocus();
    });
    connect(m_buttons[4], &QToolButton::clicked, view, [view, refocus] { view->togglePan(); refocus(); });
    // No refocus here: the dialog needs the keyboard, and sendText returns the focus after the
    // answer.
    connect(m_buttons[5], &QToolButton::clicked, view, [view] { view->sendText(); });
    auto *menu = new QMenu(m_buttons[6]);
    for (int i = 0; i < 3; ++i) {
        // Created without text; refresh fills it in, so a new translation reaches the menu as
        // well.
        QAction *action = menu->addAction(QString());
        action->setData(i);
        connect(action, &QAction::triggered, view, [view, i] { view->sendShortcut(i); });
    }
    m_buttons[6]->setMenu(menu);
    m_buttons[6]->setPopupMode(QToolButton::InstantPopup);
    connect(m_buttons[7], &QToolButton::clicked, view, [view] { view->toggleFullScreen(); });
    connect(m_buttons[8], &QToolButton::clicked, view, [this] {
        if (m_view && m_view->m_endAction)
            m_view->m_endAction();
    });
    m_buttons[8]->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    relayout();
}

// Compares with the tooltip as shown now, so the text must be translated, and the one for full
// screen depends on the state. Null if none matches.
QToolButton *AccountPcBar::button(const QString &tooltip) const
{
    for (QToolButton *button : m_buttons) {
        if (button->toolTip() == tooltip)
            return button;
    }
    return nullptr;
}

bool AccountPcBar::oneRow() const
{
    return m_oneRow;
}

void AccountPcBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_view)
        return;
    const bool oneRow = width() >= 635;
    // The layout is rebuilt only when the width crosses 635, while the refresh below runs at each
    // resize because labels and the size text have limits of their own.
    if (oneRow != m_oneRow || !m_layout)
        relayout();
    refresh();
}

void AccountPcBar::relayout()
{
    m_oneRow = width() >= 635;
    // A widget can hold one layout, so the old one must go before the new one is installed. The
    // labels and buttons are children of the bar, not of the layout, and survive.
    delete m_layout;
    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(m_dot);
    // The name takes the spare width, which keeps the size and the note at its right.
    top->addWidget(m_name, 1);
    top->addWidget(m_size);
    top->addWidget(m_note);
    if (m_oneRow) {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->addLayout(top, 1);
        layout->addWidget(m_controls);
        m_layout = layout;
    } else {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->addLayout(top);
        // At its own width: stretched, its spare room would part the zoom buttons.
        layout->addWidget(m_controls, 0, Qt::AlignLeft);
        m_layout = layout;
    }
}

// Brings texts, checks and visibility in line with the view. It changes nothing in the view, so it
// may be called after any change and as often as needed.
void AccountPcBar::refresh()
{
    if (!m_view)
        return;
    auto tr = [this](const char *chinese) { return m_view->text(chinese); };
    const bool labels = width() >= 900;
    m_dot->setAccessibleName(tr("已连接"));
    m_name->setToolTip(m_name->text().toHtmlEscaped());
    const QSize remote = m_view->m_remote;
    m_size->setText(QStringLiteral("%1 × %2").arg(remote.width()).arg(remote.height()));
    m_size->setVisible(width() > 785);
    m_zoom->setText(m_view->zoomPercent() ? QStringLiteral("%1%").arg(*m_view->zoomPercent()) : QStringLiteral("—"));
    for (std::size_t i = 0; i < kControls.size(); ++i) {
        QToolButton *button = m_buttons[int(i)];
        const PcControl &control = kControls[i];
        const char *tooltip = control.tooltip;
        const char *label = control.label;
        // Button 7 names what the next click does, so its texts change while the window is full
        // screen.
        if (i == 7 && m_view->isFullScreen()) {
            tooltip = "退出全屏 · F11";
            label = "退出全屏";
        }
        button->setToolTip(tr(tooltip));
        // Needs both the width and a label; controls with an empty one show their glyph at any
        // width.
        const bool withLabel = labels && *label;
        button->setText(withLabel ? QString::fromUtf8(control.glyph) + QLatin1Char(' ') + tr(label)
                                  : QString::fromUtf8(control.glyph));
        button->setAccessibleName(tr(tooltip));
    }
    m_buttons[0]->setChecked(m_view->scaleMode() == PcViewScale::fit);
    m_buttons[1]->setChecked(m_view->scaleMode() == PcViewScale::actual);
    m_buttons[4]->setChecked(m_view->panMode());
    const QList<QAction *> actions = m_buttons[6]->menu()->actions();
    for (int i = 0; i < actions.size() && i < 3; ++i)
        actions[i]->setText(tr(AccountPcSession::kShortcuts[i].text));
    m_note->setText(m_view->note());
    m_note->setVisible(!m_view->note().isEmpty());
}

} // namespace quillon::cloud
