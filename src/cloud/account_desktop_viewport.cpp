/*
 * Shows a remote screen scaled into a widget and turns touch, mouse and pen input on it into taps,
 * drags, scrolls and pointer moves in remote pixels. The inner area widget passes its events on to
 * a common set of down, move, up and cancel steps, which run one gesture at a time. The geometry
 * holds zoom, anchor and cursor, and conversions between view and remote pixels start from its
 * frame. Changing a mode or the remote size first cancels the running gesture, so a drag that was
 * reported as started is also reported as ended.
 */
#include "cloud/account_desktop_viewport.h"

#include "input/gesture_clock.h"
#include "ui/translate.h"

#include <QEventPoint>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QToolButton>
#include <QTouchEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillon::cloud {

namespace {

// Pointer ids for mouse and pen. They must differ and stay negative: the touch cancel loop takes
// ids from zero up as touch points.
constexpr int kMouseId = -1;
constexpr int kPenId = -2;
constexpr auto kLongPress = std::chrono::milliseconds(500);

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

// The largest size of the remote's aspect that fits the view: 1920 by 1080 in 960 by 960 gives 960
// by 540. A missing size gives 0 by 0, which callers test for before they divide.
QSizeF ViewportGeometry::fittedSize(QSizeF remote, QSizeF view)
{
    if (remote.width() <= 0 || remote.height() <= 0 || view.width() <= 0 || view.height() <= 0)
        return {0, 0};
    return remote * std::min(view.width() / remote.width(), view.height() / remote.height());
}

// A picture no larger than the view is centred whatever the offset: view 1000 and frame 600 give
// 200. A larger one may slide as long as no gap opens at either edge: with frame 1500 the offset
// stays between -500 and 0.
double ViewportGeometry::boundAxis(double view, double frame, double offset)
{
    if (view >= frame)
        return (view - frame) / 2;
    return std::clamp(offset, view - frame, 0.0);
}

QPointF ViewportGeometry::bound(QSizeF view, QSizeF frame, QPointF topLeft)
{
    return {boundAxis(view.width(), frame.width(), topLeft.x()), boundAxis(view.height(), frame.height(), topLeft.y())};
}

// The anchor is the point of the picture, as a fraction of its size, that lies in the middle of
// the view. As a fraction it outlasts a resize: the same spot stays in the middle as far as
// bound() allows.
QRectF ViewportGeometry::frame() const
{
    const QSizeF size = frameSize();
    const QPointF centre(view.width() / 2, view.height() / 2);
    return {bound(view, size, centre - QPointF(size.width() * anchor.x(), size.height() * anchor.y())), size};
}

std::optional<QPointF> ViewportGeometry::pixel(QPointF local, bool clamp) const
{
    const QRectF f = frame();
    if (f.width() <= 0 || f.height() <= 0)
        return std::nullopt;
    if (!clamp && !f.contains(local))
        return std::nullopt;
    const double x = std::floor((local.x() - f.left()) * remote.width() / f.width());
    const double y = std::floor((local.y() - f.top()) * remote.height() / f.height());
    // contains() accepts the right and bottom edges too, where the division gives the full width
    // or height, one past the last pixel.
    return QPointF(std::clamp(x, 0.0, remote.width() - 1), std::clamp(y, 0.0, remote.height() - 1));
}

// Until a tap or a move sets it, the cursor counts as being in the middle of the remote screen.
QPointF ViewportGeometry::cursorPosition() const
{
    return cursor.value_or(QPointF(remote.width() / 2, remote.height() / 2));
}

QPointF ViewportGeometry::cursorOnScreen() const
{
    const QRectF f = frame();
    // An empty remote size would be a division by zero below.
    if (remote.isEmpty())
        return f.topLeft();
    const QPointF c = cursorPosition();
    return f.topLeft() + QPointF(c.x() / remote.width() * f.width(), c.y() / remote.height() * f.height());
}

// Takes a movement in view pixels and returns the new cursor in remote pixels. The cursor is not
// rounded, so slow movements add up instead of being lost.
QPointF ViewportGeometry::moveCursor(QPointF delta)
{
    const QRectF f = frame();
    if (f.width() <= 0 || f.height() <= 0)
        return cursorPosition();
    // One factor for both axes: the fitted picture keeps the remote aspect.
    const double factor = remote.width() / f.width();
    const QPointF moved = cursorPosition() + delta * factor;
    const QPointF c(std::clamp(moved.x(), 0.0, remote.width() - 1), std::clamp(moved.y(), 0.0, remote.height() - 1));
    cursor = c;
    // When zoomed in, the picture follows a cursor that leaves the view, by just the excess: at x
    // 1010 in a view 1000 wide it moves 10 to the left.
    if (zoom > 1) {
        const QPointF onScreen = f.topLeft() + QPointF(c.x() / remote.width() * f.width(), c.y() / remote.height() * f.height());
        const QPointF inView(std::clamp(onScreen.x(), 0.0, view.width()), std::clamp(onScreen.y(), 0.0, view.height()));
        if (inView != onScreen)
            moveBy(inView - onScreen);
    }
    return c;
}

// Puts the picture point now under focal at target, so one call can zoom and pan. With the left
// edge at 0, focal and target at 100 and zoom going from 1 to 2, the new left edge is 100 - 200 =
// -100. Bounding may still shift the result.
void ViewportGeometry::zoomBetween(QPointF focal, QPointF target, double newZoom)
{
    const QRectF f = frame();
    if (f.width() <= 0 || f.height() <= 0)
        return;
    // The limited value must also go into the ratio below; with the requested one, the picture
    // would slide at the zoom limits.
    const double z = std::clamp(newZoom, kMinZoom, kMaxZoom);
    position(target - (focal - f.topLeft()) * z / zoom, z);
}

// The inverse of frame(): stores a top left corner as an anchor. With view 1000, width 2000 and
// left -100, the anchor is (500 + 100) / 2000 = 0.3. The corner is bounded first, so a pan past
// the edge is not remembered.
void ViewportGeometry::position(QPointF topLeft, double z)
{
    const QSizeF size = frameSize(z);
    if (size.width() <= 0 || size.height() <= 0)
        return;
    const QPointF b = bound(view, size, topLeft);
    zoom = z;
    anchor = QPointF((view.width() / 2 - b.x()) / size.width(), (view.height() / 2 - b.y()) / size.height());
}

// The picture point in the middle of the view stays there, unless bounding has to move it.
void ViewportGeometry::stepZoom(double factor)
{
    const QPointF centre(view.width() / 2, view.height() / 2);
    zoomBetween(centre, centre, zoom * factor);
}

void ViewportGeometry::moveBy(QPointF delta)
{
    position(frame().topLeft() + delta, zoom);
}

// Draws the arrow once into a pixmap, so that a paint is a plain copy.
MouseArrowPainter::MouseArrowPainter(QWidget *parent)
    : QWidget(parent)
{
    // Pointer events on the arrow have to reach the picture beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kSize);
    const qreal ratio = parent ? parent->devicePixelRatioF() : devicePixelRatioF();
    // Sized in device pixels, twice as many each way at ratio 2, while the path keeps its logical
    // coordinates.
    m_pixmap = QPixmap((QSizeF(kSize) * ratio).toSize());
    m_pixmap.setDevicePixelRatio(ratio);
    m_pixmap.fill(Qt::transparent);
    QPainterPath path;
    path.moveTo(kTip);
    for (const QPointF p : {QPointF(20.5, 15.5), QPointF(12.5, 16.5), QPointF(16, 23.5), QPointF(12.3, 25.3),
                            QPointF(8.8, 18.3), QPointF(3.2, 23)})
        path.lineTo(p);
    path.closeSubpath();
    QPainter painter(&m_pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x1a, 0x1a, 0x1a), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(path);
}

// A point at 100.6 puts the widget at 99, so that its pixel 1 covers pixel 100. floor() rounds the
// same way left of zero, where a plain cast would not.
void MouseArrowPainter::placeTip(QPointF point)
{
    // The tip sits in the middle of the widget's pixel (1, 1).
    move(int(std::floor(point.x())) - 1, int(std::floor(point.y())) - 1);
}

void MouseArrowPainter::paintEvent(QPaintEvent *)
{
    QPainter(this).drawPixmap(0, 0, m_pixmap);
}

// The picture and its pointers.
class AccountDesktopViewport::Area : public QWidget
{
public:
    explicit Area(AccountDesktopViewport &view)
        : m_view(view)
    {
        // Without this attribute Qt does not deliver touch events to the widget.
        setAttribute(Qt::WA_AcceptTouchEvents);
        // Promises Qt that a paint covers the whole widget; paintArea() keeps this by filling the
        // area before anything else.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // A tap on the picture leaves the keyboard's field focused.
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    // QWidget has no separate handlers for touch, so those events are picked out here.
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            return m_view.onTouch(static_cast<QTouchEvent *>(event));
        default:
            return QWidget::event(event);
        }
    }
    void mousePressEvent(QMouseEvent *event) override { m_view.onMouse(event); }
    void mouseMoveEvent(QMouseEvent *event) override { m_view.onMouse(event); }
    void mouseReleaseEvent(QMouseEvent *event) override { m_view.onMouse(event); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { m_view.onMouse(event); }
    void tabletEvent(QTabletEvent *event) override { m_view.onTablet(event); }
    // Ignored, so that the event goes on to the parent widget.
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }
    void resizeEvent(QResizeEvent *) override { m_view.areaResized(QSizeF(size())); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_view.paintArea(painter);
    }

private:
    AccountDesktopViewport &m_view;
};

AccountDesktopViewport::AccountDesktopViewport(engine::Engine &engine, AccountDesktopViewportActions actions,
                                               input::GestureClock &clock, QList<QWidget *> barActions, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_actions(std::move(actions))
    , m_longPress(clock.createTimer())
{
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_area = new Area(*this);
    layout->addWidget(m_area, 1);
    // A child of the area, so it is placed in the same coordinates as the picture and lies above
    // it.
    m_arrow = new MouseArrowPainter(m_area);
    m_arrow->hide();

    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("viewportBar"));
    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    auto button = [this](const QString &text) {
        auto *b = new QToolButton(m_bar);
        b->setText(text);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(true);
        return b;
    };
    m_zoomOut = button(QStringLiteral("−"));
    shell::bindTranslatedToolTip(m_engine, m_zoomOut, QStringLiteral("缩小画面"));
    m_zoomText = button({});
    m_zoomText->setObjectName(QStringLiteral("zoomText"));
    m_zoomIn = button(QStringLiteral("+"));
    shell::bindTranslatedToolTip(m_engine, m_zoomIn, QStringLiteral("放大画面"));
    row->addStretch(1);
    row->addWidget(m_zoomOut);
    row->addWidget(m_zoomText);
    row->addWidget(m_zoomIn);
    if (!barActions.isEmpty()) {
        auto *divider = new QFrame(m_bar);
        divider->setFrameShape(QFrame::VLine);
        divider->setFixedWidth(1);
        row->addWidget(divider);
        for (QWidget *action : barActions)
            row->addWidget(action);
    }
    row->addStretch(1);
    layout->addWidget(m_bar);
    // The two factors are reciprocal: a step in and a step out cancel, except where the zoom limit
    // cuts one short.
    connect(m_zoomOut, &QToolButton::clicked, this, [this] { stepZoom(2.0 / 3.0); });
    connect(m_zoomIn, &QToolButton::clicked, this, [this] { stepZoom(1.5); });
    connect(m_zoomText, &QToolButton::clicked, this, [this] { resetZoom(); });
    shell::onLanguageChange(m_zoomText, [this] { updateBar(); });
    updateBar();
}

// Ends a running drag through onDragEnd, so what that callback uses must still exist when the
// viewport is destroyed.
AccountDesktopViewport::~AccountDesktopViewport()
{
    cancelGesture();
}

QWidget *AccountDesktopViewport::area() const
{
    return m_area;
}

QSize AccountDesktopViewport::remoteSize() const
{
    return m_geometry.remote.toSize();
}

// The source is called again at each paint and no image is kept here.
void AccountDesktopViewport::setImageSource(std::function<const QImage &()> image)
{
    m_image = std::move(image);
    m_area->update();
}

// Repaints the part of the view that shows the given remote area; an empty area repaints
// everything.
void AccountDesktopViewport::imageChanged(QRect remoteArea)
{
    const QRectF f = m_geometry.frame();
    if (remoteArea.isEmpty() || m_geometry.remote.isEmpty()) {
        m_area->update();
        return;
    }
    const double sx = f.width() / m_geometry.remote.width();
    const double sy = f.height() / m_geometry.remote.height();
    const QRectF local(f.left() + remoteArea.x() * sx, f.top() + remoteArea.y() * sy, remoteArea.width() * sx,
                       remoteArea.height() * sy);
    // Rounded outwards with a pixel to spare, as scaled edges seldom fall on whole pixels. A tile
    // 64 wide at x 64, drawn at half size from 0, covers 32 to 64 and repaints 31 to 65.
    m_area->update(local.toAlignedRect().adjusted(-1, -1, 1, 1));
}

void AccountDesktopViewport::setRemoteSize(QSize size)
{
    // An unchanged size keeps the zoom, the cursor and a running gesture.
    if (QSizeF(size) == m_geometry.remote)
        return;
    // Before the geometry changes, since the gesture was measured against the old screen. Zoom,
    // anchor and cursor start afresh because the cursor is kept in the old screen's pixels.
    cancelGesture();
    m_geometry.remote = QSizeF(size);
    m_geometry.zoom = 1;
    m_geometry.anchor = QPointF(0.5, 0.5);
    m_geometry.cursor.reset();
    changed();
}

// Cancels first, so that a gesture begun under one mode is not finished under the other. Nothing
// drawn depends on this mode, hence no refresh.
void AccountDesktopViewport::setDragMode(bool on)
{
    if (on == m_dragMode)
        return;
    cancelGesture();
    m_dragMode = on;
}

void AccountDesktopViewport::setTrackpad(bool on)
{
    if (on == m_trackpad)
        return;
    cancelGesture();
    m_trackpad = on;
    // The arrow is shown in trackpad mode alone, so it has to appear or go now.
    changed();
}

void AccountDesktopViewport::setCursorPlacing(bool on)
{
    if (on == m_cursorPlacing)
        return;
    cancelGesture();
    m_cursorPlacing = on;
}

void AccountDesktopViewport::setShowBar(bool on)
{
    m_bar->setVisible(on);
}

void AccountDesktopViewport::stepZoom(double factor)
{
    cancelGesture();
    m_geometry.stepZoom(factor);
    changed();
}

void AccountDesktopViewport::resetZoom()
{
    cancelGesture();
    // The points do not matter: at zoom 1 the picture fits the view, and bounding centres it on
    // both axes.
    m_geometry.zoomBetween(QPointF(), QPointF(), 1);
    changed();
}

// Zoom and anchor stay as they are; frame() works out the new place from them.
void AccountDesktopViewport::areaResized(QSizeF size)
{
    m_geometry.view = size;
    changed();
}

void AccountDesktopViewport::paintArea(QPainter &painter)
{
    painter.fillRect(m_area->rect(), QColor(0x12, 0x12, 0x12));
    if (!m_image)
        return;
    const QImage &image = m_image();
    const QRectF f = m_geometry.frame();
    const QRectF visible = f.intersected(QRectF(m_area->rect()));
    if (image.isNull() || visible.isEmpty())
        return;
    // Only the part in view: zoomed six times, the whole picture is 36 screens.
    const double sx = image.width() / f.width();
    const double sy = image.height() / f.height();
    // With an image 1920 wide drawn 3840 wide from -960 in a view of 1000, the visible 0 to 1000
    // comes from image columns 480 to 980.
    const QRectF source((visible.left() - f.left()) * sx, (visible.top() - f.top()) * sy, visible.width() * sx,
                        visible.height() * sy);
    painter.drawImage(visible, image, source);
}

bool AccountDesktopViewport::onTouch(QTouchEvent *event)
{
    const QPointingDevice *device = event->pointingDevice();
    // A pen can also arrive as a touch event. Marked as a pen, it gets no long press.
    const bool pen = device
                     && (device->pointerType() == QPointingDevice::PointerType::Pen
                         || device->pointerType() == QPointingDevice::PointerType::Eraser);
    const PointerKind kind = pen ? PointerKind::pen : PointerKind::touch;
    if (event->type() == QEvent::TouchCancel) {
        // A copy, because onCancel() removes entries from m_pointers during the loop.
        const auto pointers = m_pointers;
        for (const auto &[id, position] : pointers) {
            if (id >= 0)
                onCancel(id);
        }
    } else {
        for (const QEventPoint &point : event->points()) {
            switch (point.state()) {
            case QEventPoint::Pressed:
                onDown(point.id(), point.position(), kind, false);
                break;
            case QEventPoint::Updated:
                onMove(point.id(), point.position());
                break;
            case QEventPoint::Released:
                onUp(point.id(), point.position());
                break;
            default:
                break;
            }
        }
    }
    // Accepted, so that Qt makes no mouse events of the touch.
    event->accept();
    return true;
}

void AccountDesktopViewport::onMouse(QMouseEvent *event)
{
    // Mouse events that Qt made of touch or a pen carry that device.
    const QInputDevice *device = event->device();
    if (device && device->type() != QInputDevice::DeviceType::Mouse) {
        event->ignore();
        return;
    }
    event->accept();
    // The mouse is one pointer however many buttons are down: the first press records it, and it
    // is released when no button is left.
    const bool recorded = std::any_of(m_pointers.cbegin(), m_pointers.cend(), [](const auto &p) { return p.first == kMouseId; });
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt reports the second press of a quick pair as a double click; left out, the second tap
    // would be lost.
    case QEvent::MouseButtonDblClick:
        if (!recorded)
            onDown(kMouseId, event->position(), PointerKind::mouse, event->buttons() == Qt::RightButton);
        break;
    case QEvent::MouseMove:
        onMove(kMouseId, event->position());
        break;
    case QEvent::MouseButtonRelease:
        if (event->buttons() == Qt::NoButton)
            onUp(kMouseId, event->position());
        break;
    default:
        break;
    }
}

void AccountDesktopViewport::onTablet(QTabletEvent *event)
{
    // Accepted, hovering included, so that Qt makes no mouse events of the pen.
    event->accept();
    // The pen follows the same rule as the mouse: its first button starts the pointer and its last
    // one ends it.
    const bool recorded = std::any_of(m_pointers.cbegin(), m_pointers.cend(), [](const auto &p) { return p.first == kPenId; });
    switch (event->type()) {
    case QEvent::TabletPress:
        if (!recorded)
            onDown(kPenId, event->position(), PointerKind::pen, event->buttons() == Qt::RightButton);
        break;
    case QEvent::TabletMove:
        onMove(kPenId, event->position());
        break;
    case QEvent::TabletRelease:
        if (event->buttons() == Qt::NoButton)
            onUp(kPenId, event->position());
        break;
    default:
        break;
    }
}

// How far, in view pixels, a pointer may stray and still make a tap. Up to this distance onMove()
// leaves the gesture pending.
double AccountDesktopViewport::tapSlop() const
{
    return m_trackpad ? 5 : 10;
}

// Whether a tap acts where it lands or at the cursor. In trackpad mode it acts at the cursor,
// except for a primary tap while the cursor is being placed.
bool AccountDesktopViewport::absoluteTap() const
{
    return !m_trackpad || (m_cursorPlacing && !m_secondary);
}

// Midpoint and distance of the two pointers that have been down longest; further ones are recorded
// but not measured.
std::optional<std::pair<QPointF, double>> AccountDesktopViewport::firstPair() const
{
    if (m_pointers.size() < 2)
        return std::nullopt;
    const QPointF a = m_pointers.at(0).second;
    const QPointF b = m_pointers.at(1).second;
    return std::pair{(a + b) / 2, distance(a, b)};
}

void AccountDesktopViewport::onDown(int id, QPointF position, PointerKind kind, bool secondary)
{
    // A repeated press of the same id replaces the old entry, so that it cannot count as two
    // fingers.
    m_pointers.removeIf([id](const auto &p) { return p.first == id; });
    m_pointers.append({id, position});
    if (m_pointers.size() >= 2) {
        // Another finger ends what the first had begun, be it a drag or a waiting long press. On a
        // touch screen the pair pinches at once; on the trackpad movePair() first has to tell a
        // zoom from a scroll.
        cancelGesture();
        const auto pair = firstPair();
        m_pair = Pair{pair->first, pair->second};
        m_scrollRemainder = 0;
        m_gesture = m_trackpad ? Gesture::twoFinger : Gesture::pinch;
        return;
    }
    m_gesture = Gesture::pending;
    m_downPosition = position;
    m_secondary = secondary;
    // The point for a long press is fixed now: the cursor on a trackpad, else the pixel under the
    // finger. Outside the picture there is none, and no timer starts.
    const std::optional<QPointF> start = m_trackpad ? std::optional(m_geometry.cursorPosition()) : m_geometry.pixel(position);
    if (start && kind == PointerKind::touch) {
        m_longPress->start(kLongPress, [this, at = *start] {
            if (m_gesture != Gesture::pending)
                return;
            // The release that follows must not count as a tap as well.
            m_gesture = Gesture::consumed;
            if (m_actions.onSecondaryTap)
                m_actions.onSecondaryTap(at);
        });
    }
}

void AccountDesktopViewport::onMove(int id, QPointF position)
{
    const auto it = std::find_if(m_pointers.begin(), m_pointers.end(), [id](const auto &p) { return p.first == id; });
    // Moves of a pointer that is not down, such as a hovering pen, end here.
    if (it == m_pointers.end())
        return;
    if (m_pair && m_pointers.size() >= 2) {
        const auto before = firstPair();
        // Written between the two measurements, so that before and after differ by this one
        // finger.
        it->second = position;
        const auto after = firstPair();
        movePair(before->first, before->second, after->first, after->second);
        return;
    }
    QPointF previous = it->second;
    it->second = position;
    if (m_gesture == Gesture::pending && distance(position, m_downPosition) > tapSlop()) {
        m_longPress->stop();
        // Where the drag starts: the press point, not the place where the pointer left the slop.
        // Outside the picture, or with the secondary button, the movement is a pan instead.
        const std::optional<QPointF> start =
            m_trackpad ? std::optional(m_geometry.cursorPosition()) : m_geometry.pixel(m_downPosition);
        if (m_dragMode && start && !m_secondary) {
            m_gesture = Gesture::drag;
            if (m_actions.onDragStart)
                m_actions.onDragStart(*start);
        } else {
            m_gesture = Gesture::pan;
        }
        // Counts the movement from the press point, so the distance covered within the slop is
        // caught up rather than lost.
        previous = m_downPosition;
    }
    const QPointF delta = position - previous;
    switch (m_gesture) {
    case Gesture::pan:
        // On a trackpad a pan moves the cursor; otherwise it moves the picture, which has room to
        // move only when zoomed in.
        if (m_trackpad) {
            const QPointF c = m_geometry.moveCursor(delta);
            changed();
            if (m_actions.onPointerMove)
                m_actions.onPointerMove(c);
        } else if (m_geometry.zoom > 1) {
            m_geometry.moveBy(delta);
            changed();
        }
        break;
    case Gesture::drag: {
        // Clamped, so a drag that leaves the picture goes on along its edge.
        const std::optional<QPointF> target =
            m_trackpad ? std::optional(m_geometry.moveCursor(delta)) : m_geometry.pixel(position, true);
        changed();
        if (target && m_actions.onDragMove)
            m_actions.onDragMove(*target);
        break;
    }
    case Gesture::pinch:
        // One finger left of a pinch still pans the picture.
        if (!m_trackpad && m_geometry.zoom > 1) {
            m_geometry.moveBy(delta);
            changed();
        }
        break;
    default:
        break;
    }
}

void AccountDesktopViewport::onUp(int id, QPointF position)
{
    const auto removed = m_pointers.removeIf([id](const auto &p) { return p.first == id; });
    // A gesture lasts until the last pointer is up. After a pinch the finger still down keeps the
    // gesture.
    if (removed == 0 || !m_pointers.isEmpty())
        return;
    // The distance is checked again because the release can bring a position that no move
    // reported.
    if (m_gesture == Gesture::pending && distance(position, m_downPosition) <= tapSlop()) {
        std::optional<QPointF> at;
        if (absoluteTap()) {
            // Both ends of the tap must lie on the picture; the release point is the one used.
            if (m_geometry.pixel(m_downPosition))
                at = m_geometry.pixel(position);
        } else {
            at = m_geometry.cursorPosition();
        }
        if (at) {
            const bool secondary = m_secondary;
            // The cursor follows the tap, so later scrolls and trackpad moves start from there.
            m_geometry.cursor = *at;
            // Ended before the action runs, so an action that switches a mode finds no gesture in
            // progress.
            cancelGesture();
            changed();
            const auto &action = secondary ? m_actions.onSecondaryTap : m_actions.onTap;
            if (action)
                action(*at);
            return;
        }
    }
    cancelGesture();
}

// One lost pointer ends the whole gesture. Others still down stay recorded, but their moves do
// nothing until a new press.
void AccountDesktopViewport::onCancel(int id)
{
    if (m_pointers.removeIf([id](const auto &p) { return p.first == id; }) > 0)
        cancelGesture();
}

// Stops the long press and marks the gesture as used up; the pointers themselves stay recorded.
void AccountDesktopViewport::cancelGesture()
{
    m_longPress->stop();
    const bool dragging = m_gesture == Gesture::drag;
    m_pair.reset();
    // Set before onDragEnd is called, so a cancel from inside that callback does not report a
    // second end.
    m_gesture = Gesture::consumed;
    if (dragging && m_actions.onDragEnd)
        m_actions.onDragEnd();
}

// An undecided trackpad pair is measured from where the fingers landed, a decided one from event
// to event.
void AccountDesktopViewport::movePair(QPointF oldMid, double oldDistance, QPointF newMid, double newDistance)
{
    switch (m_gesture) {
    case Gesture::twoFinger: {
        const double change = std::abs(newDistance - m_pair->distance);
        const double vertical = newMid.y() - m_pair->mid.y();
        // The distance must change by more than 14 pixels and clearly outdo the vertical travel.
        // From 100 to 120 apart with the midpoint 10 lower, 20 beats 13 and it is a zoom by 1.2.
        // With a change of 10 and a travel of 20 it is a scroll.
        if (change > 14 && change > 1.3 * std::abs(vertical)) {
            m_gesture = Gesture::pinch;
            // Applies the whole change since landing, so the movement spent on deciding is not
            // lost. Fingers less than 4 pixels apart give no usable ratio, and the zoom stays.
            zoomBetween(m_pair->mid, newMid,
                        m_pair->distance < 4 ? m_geometry.zoom : m_geometry.zoom * newDistance / m_pair->distance);
        } else if (std::abs(vertical) > 14) {
            m_gesture = Gesture::wheel;
            scrollBy(vertical);
        }
        break;
    }
    case Gesture::pinch:
        zoomBetween(oldMid, newMid, oldDistance < 4 ? m_geometry.zoom : m_geometry.zoom * newDistance / oldDistance);
        break;
    case Gesture::wheel:
        scrollBy(newMid.y() - oldMid.y());
        break;
    default:
        break;
    }
}

// Turns finger travel into whole notches of 20 pixels and keeps the rest: 30 gives one notch and
// leaves 10, and another 10 gives the next. Fingers moving down send negative notches.
void AccountDesktopViewport::scrollBy(double dy)
{
    m_scrollRemainder += dy;
    // The cast rounds towards zero, so both directions need a full 20 pixels.
    const int notches = int(m_scrollRemainder / 20);
    if (notches == 0)
        return;
    m_scrollRemainder -= notches * 20;
    if (m_actions.onScroll)
        m_actions.onScroll(m_geometry.cursorPosition(), -notches);
}

void AccountDesktopViewport::zoomBetween(QPointF focal, QPointF target, double newZoom)
{
    m_geometry.zoomBetween(focal, target, newZoom);
    changed();
}

// Called after a change of the geometry or of trackpad mode, to bring arrow, bar and picture into
// line. With no picture to point at, the arrow is hidden.
void AccountDesktopViewport::changed()
{
    m_arrow->setVisible(m_trackpad && !m_geometry.frame().isEmpty());
    if (m_trackpad)
        m_arrow->placeTip(m_geometry.cursorOnScreen());
    updateBar();
    m_area->update();
}

// The zoom label is also the reset button: above the minimum it shows the percentage, 1.5 as 150%,
// and can be pressed. At the minimum there is nothing to reset, so it is disabled.
void AccountDesktopViewport::updateBar()
{
    const double zoom = m_geometry.zoom;
    m_zoomOut->setEnabled(zoom > ViewportGeometry::kMinZoom);
    m_zoomIn->setEnabled(zoom < ViewportGeometry::kMaxZoom);
    if (zoom > ViewportGeometry::kMinZoom) {
        m_zoomText->setText(QString::number(std::lround(zoom * 100)) + QLatin1Char('%'));
        m_zoomText->setAccessibleName(shell::translate(m_engine, QStringLiteral("恢复适屏")));
        m_zoomText->setEnabled(true);
    } else {
        m_zoomText->setText(shell::translate(m_engine, QStringLiteral("适屏")));
        m_zoomText->setAccessibleName(shell::translate(m_engine, QStringLiteral("适屏")));
        m_zoomText->setEnabled(false);
    }
}

} // namespace quillon::cloud
