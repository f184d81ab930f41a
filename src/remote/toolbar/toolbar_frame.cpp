/*
 * Docks a session's toolbar to an edge of the view, lets the user drag it along or between edges,
 * and hides its bar after a delay. State arrives through observables: each change leads to build,
 * which throws away the old bar and handle strip and makes new ones from the current values, then
 * places the widget by hand. The docking place comes from a per-session cache or, through the
 * coroutine syncDockingOptions, from the stored options; until one of them has supplied it the
 * toolbar stays hidden. A drag runs from eventFilter through startDrag and updatePreview to
 * commitPreview, and builds and option syncs hold back until it ends. Work that can outlive the
 * toolbar holds a weak pointer to m_alive and stops once that has expired.
 */
#include "remote/toolbar/toolbar_frame.h"

#include "remote/remote_log.h"
#include "remote/toolbar/toolbar_theme.h"

#include "session/run_detached.h"
#include "shell/options.h"
#include "ui/my_theme.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

// Called by the constructor for each toolbar, before build asks for an icon. Resources linked in
// from a static library are not registered by themselves, so without this call the icon paths
// would find nothing.
static void initToolbarAssets() // outside any namespace, as Qt's resource macro needs
{
    Q_INIT_RESOURCE(toolbar_assets);
    // The menus' icons and the layout chooser's pictures: the menus are
    // made only for a toolbar.
    Q_INIT_RESOURCE(toolbar_control_assets);
    Q_INIT_RESOURCE(keyboard_monitor_assets);
}

namespace quillon::remote {

namespace {

// Our own strip icons, drawn on a 20 x 20 grid in the colour they are given.
QByteArray toolbarStripSvg(const char *body)
{
    // The body holds bare shapes without a root element; the wrapper gives them the 20 by 20 grid
    // that their coordinates are written for.
    return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 20 20'>") + body + "</svg>";
}

// Renders the shape once and turns the finished pixmap. The rotation is clockwise in degrees, and
// with the quarter turns rotationFor gives, the icon keeps its 20 by 20 size.
QPixmap toolbarStripIcon(const char *body, const QColor &color, int rotation = 0)
{
    QPixmap icon = shell::renderSvg(toolbarStripSvg(body), QSize(20, 20), color);
    if (rotation)
        icon = icon.transformed(QTransform().rotate(rotation));
    return icon;
}

const char *const kDotsColumn = "<circle cx='8' cy='5' r='1.4' fill='#000'/><circle cx='12' cy='5' r='1.4' fill='#000'/>"
                                "<circle cx='8' cy='10' r='1.4' fill='#000'/><circle cx='12' cy='10' r='1.4' fill='#000'/>"
                                "<circle cx='8' cy='15' r='1.4' fill='#000'/><circle cx='12' cy='15' r='1.4' fill='#000'/>";
const char *const kTwoBars = "<rect x='4' y='7' width='12' height='1.6' rx='.8' fill='#000'/>"
                             "<rect x='4' y='11.4' width='12' height='1.6' rx='.8' fill='#000'/>";
const char *const kEnterFullscreen = "<path d='M4 8V4h4M12 4h4v4M16 12v4h-4M8 16H4v-4' fill='none' stroke='#000' "
                                     "stroke-width='1.6'/>";
const char *const kExitFullscreen = "<path d='M8 4v4H4M16 8h-4V4M12 16v-4h4M4 12h4v4' fill='none' stroke='#000' "
                                    "stroke-width='1.6'/>";
const char *const kMinimizeLine = "<rect x='4' y='13' width='12' height='1.6' rx='.8' fill='#000'/>";
// Points up; turned for the other directions.
const char *const kChevronUp = "<path d='M5 12.5l5-5 5 5' fill='none' stroke='#000' stroke-width='1.8'/>";

// Clockwise degrees that turn the upward chevron toward the given edge. A collapsed toolbar docked
// left should open to the right: collapseArrowDirection gives right, this gives 90, and the
// chevron points right.
int rotationFor(ToolbarEdge pointing)
{
    switch (pointing) {
    case ToolbarEdge::right: return 90;
    case ToolbarEdge::bottom: return 180;
    case ToolbarEdge::left: return 270;
    case ToolbarEdge::top: break;
    }
    return 0;
}

ToolbarEdge oppositeEdge(ToolbarEdge edge)
{
    switch (edge) {
    case ToolbarEdge::right: return ToolbarEdge::left;
    case ToolbarEdge::bottom: return ToolbarEdge::top;
    case ToolbarEdge::left: return ToolbarEdge::right;
    case ToolbarEdge::top: break;
    }
    return ToolbarEdge::bottom;
}

// Makes a button without a parent; the layout it is added to hands it to the strip, which then
// owns it. An empty press is allowed and makes a click do nothing, so callers can pass optional
// callbacks straight from the context.
QToolButton *stripButton(const QString &name, const QPixmap &icon, const QString &tooltip, std::function<void()> press)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(20, 20);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    // A click on the strip must not take the keyboard focus away from the widget that has it.
    button->setFocusPolicy(Qt::NoFocus);
    QObject::connect(button, &QToolButton::clicked, button, [press = std::move(press)] {
        if (press)
            press();
    });
    return button;
}

// Style sheet form of a colour, with alpha as a whole number from 0 to 255. The hover colour of
// the strip, with an alpha of 0.15, ends as 38.
QString rgba(QColor color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

// Where a dragged toolbar would land; takes no pointer input.
class ToolbarDragPreview : public QWidget
{
public:
    // Starts hidden; placePreview alone decides when it is shown and where. It is a child of the
    // view and a sibling of the toolbar, so its geometry is in view coordinates.
    explicit ToolbarDragPreview(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("toolbarDragPreview"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = shell::MyTheme::of(this).primary;
        QColor border = fill;
        fill.setAlphaF(0.10f);
        border.setAlphaF(0.55f);
        painter.setPen(QPen(border, 1.5));
        painter.setBrush(fill);
        // The inset of 0.75 is half the pen width of 1.5, so the whole outline falls inside the
        // widget and is not cut at its border.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }
};

// Theme colours read once per build, so the bar and the strip get the same background and border.
struct ToolbarFrameColors
{
    QColor background;
    QColor border;
    QColor shadow;
};

} // namespace

// Decides which controls the bar has and in what order; build adds them in the order returned.
// With one display, a platform other than Android and no camera session the list is pin,
// controlActions, displaySettings, keyboard, chat, voiceCall, recording, close. A second display
// adds monitorMenu before controlActions, and also mainMonitorSwitch right after pin when its
// option is on.
QList<ToolbarControl> shownToolbarControls(const ToolbarFacts &facts)
{
    // Privacy mode takes away both monitor controls unless switching is allowed in it; the other
    // controls do not depend on it.
    const bool switchable = !facts.privacyModeOn || facts.switchAllowedInPrivacyMode;
    QList<ToolbarControl> shown{ToolbarControl::pin};
    if (facts.displayCount >= 2 && facts.monitorSwitchOnMainToolbar && switchable)
        shown << ToolbarControl::mainMonitorSwitch;
    if (facts.platform == QLatin1String("Android"))
        shown << ToolbarControl::mobileActions;
    if (facts.displayCount >= 2 && switchable)
        shown << ToolbarControl::monitorMenu;
    shown << ToolbarControl::controlActions << ToolbarControl::displaySettings;
    if (!facts.camera)
        shown << ToolbarControl::keyboard;
    shown << ToolbarControl::chat << ToolbarControl::voiceCall << ToolbarControl::recording << ToolbarControl::close;
    return shown;
}

ToolbarEdge collapseArrowDirection(ToolbarEdge dock, bool collapsed)
{
    // Expanded: toward the edge (fold); collapsed: away from it (open).
    return collapsed ? oppositeEdge(dock) : dock;
}

// Fills the gaps in the context, takes over a cached docking place, subscribes to the inputs and
// builds a first time. The order matters: the flags must exist before watch and build use them,
// and the cached place must be set before build asks isShown.
RemoteToolbar::RemoteToolbar(RemoteToolbarContext context, QWidget *view)
    : QFrame(view), m_context(std::move(context)), m_view(view)
{
    initToolbarAssets();
    setObjectName(QStringLiteral("remote_toolbar_root"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QBoxLayout(QBoxLayout::TopToBottom, this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    hide();
    if (view) {
        view->installEventFilter(this);
        m_preview = new ToolbarDragPreview(view);
    }
    // The later code uses the cache without a null check, so a context without one gets an empty
    // cache of its own.
    if (!m_context.dockingCache)
        m_context.dockingCache = std::make_shared<ToolbarDockingCache>();
    // The same holds for the four flags: a missing one is replaced by an observable that starts
    // false, so value() can be called on them everywhere below.
    for (ObservableFlag *flag : {&m_context.state.pin, &m_context.state.collapse, &m_context.state.hide,
                                 &m_context.state.initialized}) {
        if (!*flag)
            *flag = std::make_shared<engine::Observable<bool>>(false);
    }

    // A toolbar of a session seen before in this window shows at once,
    // unless four-edge docking was switched off since.
    const bool allowMulti = m_context.getLocalOption
        && m_context.getLocalOption(ToolbarDockOptionKeys::allowMultiEdge()) == QLatin1String("Y");
    // An entry stored with four-edge docking on may name a side edge that is no longer allowed. It
    // is then passed over here, and the toolbar stays hidden until the forced sync has put it at
    // the top. An entry stored with the option off stays usable after the option is switched on.
    const auto entry = m_context.dockingCache->cached(m_context.sessionId);
    const bool switchedOff = entry && entry->allowMultiEdge && !allowMulti;
    if (entry && !switchedOff) {
        m_dockEdge = entry->edge;
        m_dockFraction = entry->fraction;
        m_allowMultiEdgeDock = allowMulti;
        m_dockingReady = true;
    }
    const bool force = !entry || switchedOff;

    m_autoHide = (m_context.clock ? *m_context.clock : shell::MenuClock::system()).createTimer();
    // The key is derived from this object's address, so toolbars alive together can register side
    // by side; the destructor passes the same key to unregister.
    m_hoverKey = int(::qHash(reinterpret_cast<const void *>(this), 0));
    if (m_context.registerImageHoverListener) {
        std::weak_ptr<bool> alive = m_alive;
        m_context.registerImageHoverListener(m_hoverKey, [this, alive](bool over) {
            if (alive.expired())
                return;
            // Leaving the image just clears the flag and stops no timer; a delay that is already
            // running finds the flag false in autoHideStep and leaves the bar open.
            m_cursorOverImage = over;
            if (over)
                triggerAutoHide();
        });
    }
    watch(m_context.state.pin);
    watch(m_context.state.collapse);
    watch(m_context.state.hide);
    watch(m_context.state.initialized);
    watch(m_context.platform);
    watch(m_context.displayCount);
    watch(m_context.fullscreen);
    watch(m_context.mobileActionsVisible);
    // Peer info goes through inputsChanged and not through watch, because a new build alone is not
    // enough: without a cached place, syncDockingOptions gives up until peerInfoReady is true and
    // has to be run again then.
    if (m_context.peerInfoReady) {
        std::weak_ptr<bool> alive = m_alive;
        const int id = m_context.peerInfoReady->listen([this, alive](const bool &) {
            if (!alive.expired())
                inputsChanged();
        });
        // The observable may be gone before the toolbar. Holding it weakly keeps the unlisten step
        // from prolonging its life and skips it when nothing is left to unlisten from.
        std::weak_ptr<engine::Observable<bool>> weak = m_context.peerInfoReady;
        m_unlisten << [weak, id] {
            if (auto value = weak.lock())
                value->unlisten(id);
        };
    }
    // After the first frame: the docking options, then the tab's flags.
    QTimer::singleShot(0, this, [this, force] { session::runDetachedTask(start(force), QStringLiteral("the toolbar's start")); });
    // Shows the toolbar at once when the cache supplied the place and the flags allow it.
    // Otherwise this leaves it hidden, and the build at the end of start or of the sync shows it.
    build();
}

// Detaches the toolbar from everything that could still call it: the delay timer, the hover
// listener and the observables.
RemoteToolbar::~RemoteToolbar()
{
    ++m_dockingSyncEpoch;
    *m_alive = false;
    // The preview is a child of the view, not of the toolbar, so it would otherwise stay behind in
    // the view.
    delete m_preview;
    m_autoHide->stop();
    if (m_context.unregisterImageHoverListener)
        m_context.unregisterImageHoverListener(m_hoverKey);
    for (const auto &unlisten : std::as_const(m_unlisten))
        unlisten();
}

// Rebuilds the toolbar at each change of the value and notes how to stop listening, which the
// destructor runs. A null value is skipped, since several inputs of the context are optional;
// build then uses a default for them.
template<typename T>
void RemoteToolbar::watch(const std::shared_ptr<engine::Observable<T>> &value)
{
    if (!value)
        return;
    std::weak_ptr<bool> alive = m_alive;
    const int id = value->listen([this, alive](const T &) {
        if (!alive.expired())
            build();
    });
    std::weak_ptr<engine::Observable<T>> weak = value;
    m_unlisten << [weak, id] {
        if (auto observed = weak.lock())
            observed->unlisten(id);
    };
}

// First asynchronous step, run from the event loop after construction. The docking options come
// first, so that the toolbar already has its place when init sets the session's flags.
QCoro::Task<void> RemoteToolbar::start(bool force)
{
    std::weak_ptr<bool> alive = m_alive;
    co_await syncDockingOptions(force);
    // The toolbar may have been destroyed while the sync was suspended, so no member may be
    // touched before this check. The same rule holds after each co_await in syncDockingOptions.
    if (alive.expired())
        co_return;
    // From here on inputsChanged may start syncs of its own; before this point it just builds, as
    // the first sync is still under way.
    m_started = true;
    if (!m_context.state.initialized->value() && m_context.state.init)
        m_context.state.init();
    build();
}

// Needs all three: the session's flags are set up, a docking place is known, and the user has not
// hidden the toolbar. Without the second the toolbar would appear at a default place and then
// jump.
bool RemoteToolbar::isShown() const
{
    return m_context.state.initialized->value() && m_dockingReady && !m_context.state.hide->value();
}

void RemoteToolbar::inputsChanged()
{
    if (m_started)
        session::runDetachedTask(syncDockingOptions(false), QStringLiteral("the toolbar's docking"));
    build();
}

bool RemoteToolbar::event(QEvent *event)
{
    const bool handled = QFrame::event(event);
    // A control that grows by itself (the voice call's second button, a
    // display switch filling in) needs room: the bar is placed by hand, no
    // layout of a parent gives it a new size.
    if (event->type() == QEvent::LayoutRequest && !m_dragging) {
        place();
        // Read after place, which has just applied the new size. Drags start from this size, so a
        // stale value would shift the grab point and the preview.
        m_toolbarSize = QSizeF(size());
    }
    return handled;
}

// Watches two objects. A resize of the view moves the toolbar and the preview and is passed on, so
// the view still handles it; the left-button events of the drag handle are consumed with true.
bool RemoteToolbar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::Resize) {
        place();
        placePreview();
        return false;
    }
    // build clears m_handle when it replaces the strip, so late events of an old handle that still
    // awaits deletion are ignored.
    if (!m_handle || watched != m_handle)
        return false;
    // The drag runs on the handle's own press, moves and release.
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    QWidget *top = m_handle->window();
    // Positions are kept in window coordinates, the same system windowSize measures, so they stay
    // comparable while the pointer moves off the handle.
    const QPointF p = top->mapFromGlobal(mouse->globalPosition());
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        m_pointerDownPosition = p;
        return true;
    }
    if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton) && m_pointerDownPosition) {
        if (!m_dragging) {
            // Small movements still count as a click. With a start distance of 10, a move of 6
            // right and 3 down (9) starts nothing, while 6 right and 4 down (10) starts the drag.
            if ((p - *m_pointerDownPosition).manhattanLength() < QApplication::startDragDistance())
                return true;
            startDrag();
        }
        updatePreview(p);
        return true;
    }
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        // commitPreview resets the tracking itself; a press that never became a drag has just the
        // press position to forget.
        if (m_dragging)
            commitPreview();
        else
            resetDragTracking();
        return true;
    }
    return false;
}

QSizeF RemoteToolbar::windowSize() const
{
    // The whole window: where the view lies below a tab bar, the small offset stays.
    return m_view ? QSizeF(m_view->window()->size()) : QSizeF();
}

// Reads the limits for dragging along a horizontal edge; updatePreview uses the full range of 0 to
// 1 on the side edges. Each side is handled by itself, so a readable left limit is kept even if
// the right one is missing.
void RemoteToolbar::readDragBounds()
{
    // No control changes the bounds; missing or unreadable ones get their defaults written.
    m_dragLeft = 0;
    m_dragRight = 1;
    if (!m_context.getLocalOption)
        return;
    const auto left = parseToolbarFraction(m_context.getLocalOption(ToolbarDockOptionKeys::dragLeft()));
    const auto right = parseToolbarFraction(m_context.getLocalOption(ToolbarDockOptionKeys::dragRight()));
    if (left)
        m_dragLeft = *left;
    else if (m_context.setLocalOption)
        m_context.setLocalOption(ToolbarDockOptionKeys::dragLeft(), toolbarFractionText(0));
    if (right)
        m_dragRight = *right;
    else if (m_context.setLocalOption)
        m_context.setLocalOption(ToolbarDockOptionKeys::dragRight(), toolbarFractionText(1));
}

// Turns a press into a drag. The preview begins at the current place, so a drop without further
// movement changes nothing.
void RemoteToolbar::startDrag()
{
    markToolbarDragEpoch();
    // Measured from where the button went down, not from where the drag was recognised, so the
    // start distance does not shift the toolbar under the pointer.
    if (m_pointerDownPosition)
        ensureDragGrabOffset(*m_pointerDownPosition);
    m_dragging = true;
    m_previewEdge = m_dockEdge;
    m_previewFraction = m_dockFraction;
    // The strip is not shown in its place while it is carried.
    if (m_strip) {
        // The strip becomes transparent and is not hidden, because the handle inside it must go on
        // receiving the moves and the release. Nothing removes the effect: the build after the
        // drop makes a new strip.
        auto *gone = new QGraphicsOpacityEffect(m_strip);
        gone->setOpacity(0);
        m_strip->setGraphicsEffect(gone);
    }
    placePreview();
}

// Fixes, once per drag, the toolbar's size and the point at which it is held; later calls return
// at once until resetDragTracking. If the toolbar starts at x 400 on the top edge and is pressed
// at x 430, the offset along the edge is 30, and the preview keeps it.
void RemoteToolbar::ensureDragGrabOffset(QPointF p)
{
    if (m_dragGrabOffset)
        return;
    m_dragToolbarSize = detail::_toolbarSizeForEdge(m_dockEdge, m_toolbarSize);
    const QPointF offset = detail::_toolbarOffsetForEdge(m_dockEdge, windowSize(), *m_dragToolbarSize, m_dockFraction);
    m_dragGrabOffset = p - offset;
    m_dragGrabAlong = isHorizontalEdge(m_dockEdge) ? m_dragGrabOffset->x() : m_dragGrabOffset->y();
}

// Runs for each move: it chooses the edge, works out the size the toolbar has there, and turns the
// pointer position less the grab offset into a fraction along that edge. Only the preview fields
// change, so the docked place stays valid until commitPreview.
void RemoteToolbar::updatePreview(QPointF p)
{
    ensureDragGrabOffset(p);
    const QSizeF area = windowSize();
    const ToolbarEdge edge = detail::_nearestToolbarEdge(p, area, m_allowMultiEdgeDock, m_dockEdge, m_previewEdge);
    m_previewEdge = edge;
    const QSizeF size = detail::_toolbarSizeForEdge(edge, m_dragToolbarSize);
    const double grab = detail::_dragGrabOffsetForEdge(edge, size, m_dragGrabAlong);
    m_previewFraction = isHorizontalEdge(edge)
        ? detail::_fractionForAlignedDrag(p.x(), grab, m_dragLeft, area.width(), m_dragRight, size.width())
        : detail::_fractionForAlignedDrag(p.y(), grab, 0, area.height(), 1, size.height());
    placePreview();
}

// Shows or hides the preview from the drag fields alone. Callers change those fields and call
// this; commitPreview, for example, hides the preview by clearing the edge and the fraction first.
void RemoteToolbar::placePreview()
{
    if (!m_preview)
        return;
    if (!m_dragging || !m_previewEdge || !m_previewFraction || !m_view) {
        m_preview->hide();
        return;
    }
    const QSizeF size = detail::_toolbarSizeForEdge(*m_previewEdge, m_toolbarSize);
    // Uses the view's size and not the window's, because the preview is placed in view
    // coordinates.
    const QPointF at = detail::_toolbarOffsetForEdge(*m_previewEdge, QSizeF(m_view->size()), size, *m_previewFraction);
    m_preview->setGeometry(QRectF(at, size).toRect());
    m_preview->show();
    m_preview->stackUnder(this);
}

// Ends a drag: takes the preview as the new docking place, caches it and stores it in the peer
// options.
void RemoteToolbar::commitPreview()
{
    const std::optional<ToolbarEdge> edge = std::exchange(m_previewEdge, std::nullopt);
    const std::optional<double> fraction = std::exchange(m_previewFraction, std::nullopt);
    // Must be false before the calls below: build and syncDockingOptions both hold back while it
    // is true, and the transparent strip would never be replaced.
    m_dragging = false;
    markToolbarDragEpoch();
    resetDragTracking();
    // Starts a sync that was put off during the drag. It runs from a zero timer, so it sees the
    // new place that the rest of this function writes to the cache.
    syncDockingOptionsAfterDragIfNeeded();
    placePreview();
    if (!edge || !fraction) {
        // Even with nothing to store a build is needed, to replace the strip that startDrag made
        // transparent.
        build();
        return;
    }
    m_dockEdge = *edge;
    m_dockFraction = *fraction;
    m_context.dockingCache->cache(*edge, m_allowMultiEdgeDock, m_context.sessionId, *fraction);
    if (m_context.setPeerOption) {
        const QString text = toolbarFractionText(*fraction);
        m_context.setPeerOption(ToolbarDockOptionKeys::edge(), toolbarEdgeName(*edge));
        m_context.setPeerOption(ToolbarDockOptionKeys::fraction(), text);
        if (!m_allowMultiEdgeDock)
            m_context.setPeerOption(ToolbarDockOptionKeys::dragX(), text);
    }
    build();
}

// Without a press position, further moves are ignored by eventFilter; without the grab fields, the
// next drag measures its offset and size anew.
void RemoteToolbar::resetDragTracking()
{
    m_pointerDownPosition.reset();
    m_dragGrabOffset.reset();
    m_dragGrabAlong.reset();
    m_dragToolbarSize.reset();
}

// Replaces the whole content of the toolbar, so handlers may capture values such as fullscreen as
// they were at this moment: a change of a watched value builds again with fresh ones. It can be
// called at any time, even from a click on one of its own buttons.
void RemoteToolbar::build()
{
    // The handle being carried keeps the pointer: the drop builds again.
    if (m_dragging)
        return;
    auto *box = static_cast<QBoxLayout *>(layout());
    for (QWidget *old : {m_bar, m_strip}) {
        if (!old)
            continue;
        // Taken out of the layout now, since the old parts live on until the event loop deletes
        // them and would otherwise count in the new size.
        box->removeWidget(old);
        old->hide();
        old->deleteLater(); // a button of it may be the one pressed
    }
    m_bar = nullptr;
    m_strip = nullptr;
    m_handle = nullptr;
    if (!isShown()) {
        hide();
        return;
    }
    const bool horizontal = isHorizontalEdge(m_dockEdge);
    // The bar is added first and the strip second, so the direction keeps the bar against the
    // docked edge and the strip on the inner side. When collapsed, the strip alone lies at the
    // edge.
    switch (m_dockEdge) {
    case ToolbarEdge::top: box->setDirection(QBoxLayout::TopToBottom); break;
    case ToolbarEdge::bottom: box->setDirection(QBoxLayout::BottomToTop); break;
    case ToolbarEdge::left: box->setDirection(QBoxLayout::LeftToRight); break;
    case ToolbarEdge::right: box->setDirection(QBoxLayout::RightToLeft); break;
    }
    const ToolbarFrameColors colors{shell::MyTheme::of(this).menuBackground, ToolbarTheme::borderColor(this),
                             shell::MyTheme::color(this).toolbarShadow};
    const Qt::Alignment across = horizontal ? Qt::AlignHCenter : Qt::AlignVCenter;
    const ToolbarMenuHooks &hooks = m_context.hooks;

    if (isExpanded()) {
        auto *bar = new QFrame;
        bar->setObjectName(QStringLiteral("remoteToolbarBar"));
        bar->setStyleSheet(QStringLiteral("#remoteToolbarBar { background: %1; border: 1px solid %2; border-radius: 4px; }")
                               .arg(rgba(colors.background), rgba(colors.border)));
        auto *shadow = new QGraphicsDropShadowEffect(bar);
        shadow->setBlurRadius(6);
        shadow->setOffset(0, 1);
        shadow->setColor(colors.shadow);
        bar->setGraphicsEffect(shadow);
        auto *row = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, bar);
        row->setContentsMargins(horizontal ? QMargins(4, 0, 4, 0) : QMargins(0, 4, 0, 4));
        row->setSpacing(0);

        ToolbarFacts facts;
        // Without a display count one display is assumed, which leaves out both monitor controls.
        facts.displayCount = m_context.displayCount ? m_context.displayCount->value() : 1;
        facts.platform = m_context.platform ? m_context.platform->value() : QString();
        facts.camera = m_context.camera;
        // Privacy mode is left to the display controls, which hide themselves.
        const QString mainSwitch = QStringLiteral("allow-monitor-switch-main-toolbar");
        facts.monitorSwitchOnMainToolbar =
            m_context.getLocalOption && shell::option2bool(mainSwitch, m_context.getLocalOption(mainSwitch));
        // Pin and mobile actions are made here from the context's state; the others come from
        // makeControl, which may return null for a control it does not offer.
        for (ToolbarControl control : shownToolbarControls(facts)) {
            if (control == ToolbarControl::pin) {
                const bool pinned = m_context.state.pin->value();
                IconMenuButtonOptions pin;
                pin.svg = pinned ? QStringLiteral("assets/pinned.svg") : QStringLiteral("assets/unpinned.svg");
                pin.tooltip = pinned ? shell::uiKey("Unpin Toolbar") : shell::uiKey("Pin Toolbar");
                pin.color = pinned ? ToolbarTheme::accentColor() : ToolbarTheme::inactiveColor();
                pin.hoverColor = pinned ? ToolbarTheme::accentColor() : ToolbarTheme::hoverInactiveColor();
                pin.action = m_context.state.switchPin;
                pin.topLevel = true;
                auto *button = new IconMenuButton(pin, hooks);
                button->setObjectName(QStringLiteral("pinButton"));
                row->addWidget(button);
            } else if (control == ToolbarControl::mobileActions) {
                const bool visible = m_context.mobileActionsVisible && m_context.mobileActionsVisible->value();
                IconMenuButtonOptions mobile;
                mobile.svg = QStringLiteral("assets/actions_mobile.svg");
                mobile.tooltip = shell::uiKey("Mobile Actions");
                mobile.color = visible ? ToolbarTheme::accentColor() : ToolbarTheme::inactiveColor();
                mobile.hoverColor = visible ? ToolbarTheme::accentColor() : ToolbarTheme::hoverInactiveColor();
                // Sets the opposite of the visibility shown by this button. mobileActionsVisible
                // is watched, so a change replaces the button and its captured value together.
                mobile.action = [set = m_context.setMobileActionsOverlayVisible, visible] {
                    if (set)
                        set(!visible);
                };
                mobile.topLevel = true;
                auto *button = new IconMenuButton(mobile, hooks);
                button->setObjectName(QStringLiteral("mobileActionsButton"));
                row->addWidget(button);
            } else if (m_context.makeControl) {
                if (QWidget *widget = m_context.makeControl(control, hooks, m_dockEdge))
                    row->addWidget(widget);
            }
        }
        m_bar = bar;
        box->addWidget(bar, 0, across);
        bar->show(); // the toolbar may be shown already
    }

    // The handle strip: 20 thick, rounded on the corners away from the edge.
    auto *strip = new QFrame;
    strip->setObjectName(QStringLiteral("remoteToolbarStrip"));
    QString corners;
    switch (m_dockEdge) {
    case ToolbarEdge::top: corners = QStringLiteral("border-bottom-left-radius: 5px; border-bottom-right-radius: 5px;"); break;
    case ToolbarEdge::bottom: corners = QStringLiteral("border-top-left-radius: 5px; border-top-right-radius: 5px;"); break;
    case ToolbarEdge::left: corners = QStringLiteral("border-top-right-radius: 5px; border-bottom-right-radius: 5px;"); break;
    case ToolbarEdge::right: corners = QStringLiteral("border-top-left-radius: 5px; border-bottom-left-radius: 5px;"); break;
    }
    QColor hover = ToolbarTheme::accentColor();
    hover.setAlphaF(0.15f);
    strip->setStyleSheet(QStringLiteral("#remoteToolbarStrip { background: %1; border: 1px solid %2; %3 }"
                                        "#remoteToolbarStrip QToolButton { border: none; padding: 0px; background: transparent; }"
                                        "#remoteToolbarStrip QToolButton:hover { background: %4; }")
                             .arg(rgba(colors.background), rgba(colors.border), corners, rgba(hover)));
    if (horizontal)
        strip->setFixedHeight(20);
    else
        strip->setFixedWidth(20);
    auto *line = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, strip);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    const QColor iconColor = shell::MyTheme::of(this).text;
    auto *handle = new QLabel;
    handle->setObjectName(QStringLiteral("dragHandle"));
    handle->setPixmap(toolbarStripIcon(horizontal ? kDotsColumn : kTwoBars, shell::MyTheme::color(this).dragIndicator));
    handle->setFixedSize(20, 20);
    handle->setCursor(Qt::SizeAllCursor);
    // Feeds the handle's mouse events to eventFilter. Each build makes a new handle, so this has
    // to be done each time.
    handle->installEventFilter(this);
    m_handle = handle;
    line->addWidget(handle);
    readDragBounds();
    // Stands in the strip just while the bar is folded away, when the bar's own controls are out
    // of reach.
    if (!isExpanded() && m_context.makeControl) {
        if (QWidget *monitorSwitch = m_context.makeControl(ToolbarControl::minimizedMonitorSwitch, hooks, m_dockEdge))
            line->addWidget(monitorSwitch);
    }
    const bool fullscreen = m_context.fullscreen && m_context.fullscreen->value();
    line->addWidget(stripButton(QStringLiteral("fullscreenButton"),
                                toolbarStripIcon(fullscreen ? kExitFullscreen : kEnterFullscreen, iconColor),
                                hooks.text(fullscreen ? shell::uiKey("Exit Fullscreen") : shell::uiKey("Fullscreen")),
                                [set = m_context.setFullscreen, fullscreen] {
                                    if (set)
                                        set(!fullscreen);
                                }));
    if (fullscreen)
        line->addWidget(stripButton(QStringLiteral("minimizeButton"), toolbarStripIcon(kMinimizeLine, iconColor),
                                    hooks.text(shell::uiKey("Minimize")), m_context.minimize));
    const bool collapsed = !isExpanded();
    line->addWidget(stripButton(QStringLiteral("collapseButton"),
                                toolbarStripIcon(kChevronUp, iconColor,
                                                 rotationFor(collapseArrowDirection(m_dockEdge, collapsed))),
                                hooks.text(collapsed ? shell::uiKey("Show Toolbar") : shell::uiKey("Hide Toolbar")),
                                m_context.state.switchCollapse));
    m_strip = strip;
    box->addWidget(strip, 0, across);
    strip->show();

    // show comes before place, which does nothing for a toolbar that is not visible. Activating
    // the layout first brings the size hint up to date with the new children.
    show();
    raise();
    layout()->activate();
    adjustSize();
    place();
    if (!m_dragging && m_toolbarSize != QSizeF(size()))
        m_toolbarSize = QSizeF(size());
    // Each build of an expanded toolbar starts the delay, so a bar that has just been opened folds
    // again by itself if it is not pinned.
    if (isExpanded() && !m_dragging)
        triggerAutoHide();
}

// Puts the toolbar at its edge and fraction inside the view. The size comes from the size hint and
// not from the current size, so a control that has grown gets its room.
void RemoteToolbar::place()
{
    if (!m_view || !isVisible())
        return;
    const QSize size = sizeHint();
    const QPointF at = detail::_toolbarOffsetForEdge(m_dockEdge, QSizeF(m_view->size()), QSizeF(size), m_dockFraction);
    setGeometry(QRect(at.toPoint(), size));
}

// Checks no condition here; autoHideStep looks at pin, pointer and drag when the delay has passed,
// so what counts is the state at that moment.
void RemoteToolbar::triggerAutoHide()
{
    std::weak_ptr<bool> alive = m_alive;
    m_autoHide->start(kAutoHideDelay, [this, alive] {
        if (!alive.expired())
            autoHideStep();
    });
}

// Folds the bar unless it is pinned, already folded, being dragged, or the pointer is not over the
// image. Setting the flag is enough: collapse is watched, so build follows and leaves the strip
// alone.
void RemoteToolbar::autoHideStep()
{
    if (m_context.state.pin->value())
        return;
    // Only the shown flag: the stored collapse option stays as it is.
    if (isExpanded() && m_cursorOverImage && !m_dragging)
        m_context.state.collapse->set(true);
}

// Remembers that a sync is owed. During a drag it stays owed until commitPreview; otherwise it is
// started again right away.
void RemoteToolbar::deferDockingOptionsSync()
{
    m_dockingSyncPending = true;
    if (!m_dragging)
        syncDockingOptionsAfterDragIfNeeded();
}

void RemoteToolbar::syncDockingOptionsAfterDragIfNeeded()
{
    if (!m_dockingSyncPending)
        return;
    // The timer lets the caller finish first: commitPreview still has to store the new place, and
    // syncDockingOptions itself may be the caller.
    QTimer::singleShot(0, this, [this] {
        session::runDetachedTask(syncDockingOptions(false), QStringLiteral("the toolbar's docking"));
    });
}

// Brings the docking place in line with the options. It ends early when the cached entry already
// matches the four-edge option, unless forced, and changes no docking field until all reads are
// done. An outdated run ends without effect.
QCoro::Task<void> RemoteToolbar::syncDockingOptions(bool force)
{
    // Each call takes a new number, which makes runs still waiting for an option outdated. If a
    // second call starts while the first is suspended, the first finds the number changed when it
    // resumes and returns, so the older answer cannot overwrite the newer.
    const int epoch = ++m_dockingSyncEpoch;
    if (m_dragging) {
        deferDockingOptionsSync();
        co_return;
    }
    // Compared again after the reads, to notice a drag that took place in between.
    const int dragEpoch = m_toolbarDragEpoch;
    auto localOption = m_context.getLocalOption;
    const bool allowMulti = localOption && localOption(ToolbarDockOptionKeys::allowMultiEdge()) == QLatin1String("Y");
    const auto entry = m_context.dockingCache->cached(m_context.sessionId);
    if (!entry && !(m_context.peerInfoReady && m_context.peerInfoReady->value()))
        co_return; // a later rebuild tries again
    const bool previous = entry ? entry->allowMultiEdge : m_allowMultiEdgeDock;
    if (!force && entry && previous == allowMulti) {
        m_dockingSyncPending = false;
        co_return;
    }

    std::weak_ptr<bool> alive = m_alive;
    const auto current = [this, alive, epoch] { return !alive.expired() && m_dockingSyncEpoch == epoch; };
    auto getPeerOption = m_context.getPeerOption;
    // The reader holds its own copy of the callback, so a read under way does not depend on the
    // toolbar still existing. Without a callback each option reads as empty text.
    auto read = [getPeerOption](QString key) -> QCoro::Task<QString> {
        if (!getPeerOption)
            co_return QString();
        co_return co_await getPeerOption(std::move(key));
    };
    const QString fractionText = co_await read(ToolbarDockOptionKeys::fraction());
    if (!current())
        co_return;
    const QString dragX = co_await read(ToolbarDockOptionKeys::dragX());
    if (!current())
        co_return;

    ToolbarEdge edge = ToolbarEdge::top;
    QString raw;
    bool writeBack = false;
    // With four-edge docking off the edge is always top, whatever was stored, and the result is
    // written back so that the stored edge agrees.
    if (!allowMulti) {
        raw = detail::_toolbarRawFraction(edge, dragX, false, fractionText);
        // The option was on already, or this is a first or forced read: the stored edge and
        // fraction apply, and nothing needs writing back.
        writeBack = true;
    } else if (force || previous || !entry) {
        const QString edgeName = co_await read(ToolbarDockOptionKeys::edge());
        if (!current())
            co_return;
        edge = toolbarEdgeFromName(edgeName);
        raw = detail::_toolbarRawFraction(edge, dragX, true, fractionText);
    } else {
        // Four-edge docking was just switched on: stay where the toolbar is.
        edge = entry->edge;
        raw = toolbarFractionText(entry->fraction);
        writeBack = true;
    }

    const double left = localOption ? parseToolbarFraction(localOption(ToolbarDockOptionKeys::dragLeft())).value_or(0) : 0;
    const double right = localOption ? parseToolbarFraction(localOption(ToolbarDockOptionKeys::dragRight())).value_or(1) : 1;
    const auto [low, high] = detail::_fractionBoundsForEdge(edge, left, right);
    // A missing or unreadable fraction counts as 0.5, the middle of the edge, before the limits
    // are applied.
    const double fraction = detail::_clampToolbarFraction(parseToolbarFraction(raw).value_or(0.5), low, high);

    if (!current())
        co_return;
    // The values were read before or during a drag and would undo the place the user has just
    // chosen. They are dropped and the sync is run again later.
    if (m_dragging || m_toolbarDragEpoch != dragEpoch) {
        deferDockingOptionsSync();
        co_return;
    }
    // No co_await lies between these assignments, so no build can see a new edge with an old
    // fraction. The cache gets the same values, which lets the next unforced sync end early.
    m_dockEdge = edge;
    m_dockFraction = fraction;
    m_allowMultiEdgeDock = allowMulti;
    m_dockingReady = true;
    m_context.dockingCache->cache(edge, allowMulti, m_context.sessionId, fraction);
    m_dockingSyncPending = false;
    if (writeBack && m_context.setPeerOption) {
        m_context.setPeerOption(ToolbarDockOptionKeys::edge(), toolbarEdgeName(edge));
        m_context.setPeerOption(ToolbarDockOptionKeys::fraction(), toolbarFractionText(fraction));
    }
    // The first build after m_dockingReady is set is the one that can show a toolbar that had no
    // cached place.
    build();
}

} // namespace quillon::remote
