/*
 * Shows popup menus as child widgets of the window, on a layer that covers it and catches presses
 * outside the menu. showMenu() creates the layer and waits for its closed signal; the layer builds
 * the menu, gets its position from placePopupMenu() and watches events through an application-wide
 * filter. That filter places the menu again when its layout changes, turns pointer events into
 * signals in layer coordinates and drives the rows from the keyboard, with focus doubling as the
 * highlight. close() sets the closing flag first, then emits the signal, and leaves deletion to
 * the event loop.
 */
#include "popup_menu.h"

#include "menu_entry.h"
#include "my_theme.h"
#include "overlay_dialog_manager.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillon::shell {

namespace {

class QtMenuTimer : public MenuTimer
{
public:
    QtMenuTimer() { m_timer.setSingleShot(true); }
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        // A restart may bring another callback, so the old connection has to go first; otherwise
        // one timeout would run both.
        m_timer.disconnect();
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [fire] { fire(); });
        m_timer.start(delay);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class QtMenuClock : public MenuClock
{
public:
    std::unique_ptr<MenuTimer> createTimer() override { return std::make_unique<QtMenuTimer>(); }
};

// NB: from the theme: under its style sheet the palette is the toolkit's.
QColor onSurface(const QWidget *widget, double opacity)
{
    QColor color = MyTheme::of(widget).text;
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

MenuClock &MenuClock::system()
{
    static QtMenuClock clock;
    return clock;
}

// Each avoided rectangle cuts the pieces left by the ones before it. A 1000 by 600 area with a 40
// wide strip at x 480 over its full height becomes two pieces, x 0 to 480 and x 520 to 1000. The
// list is empty when a rectangle covers the whole area, so callers need a fallback.
QList<QRectF> subScreensInBounds(const QRectF &wanted, const QList<QRectF> &avoidBounds)
{
    QList<QRectF> screens{wanted};
    for (const QRectF &bounds : avoidBounds) {
        QList<QRectF> next;
        for (const QRectF &screen : screens) {
            if (screen.top() >= bounds.top() && screen.bottom() <= bounds.bottom()) {
                // A feature across the whole height splits left and right.
                if (screen.left() < bounds.left())
                    next << QRectF(screen.left(), screen.top(), bounds.left() - screen.left(), screen.height());
                if (screen.right() > bounds.right())
                    next << QRectF(bounds.right(), screen.top(), screen.right() - bounds.right(), screen.height());
            } else if (screen.left() >= bounds.left() && screen.right() <= bounds.right()) {
                if (screen.top() < bounds.top())
                    next << QRectF(screen.left(), screen.top(), screen.width(), bounds.top() - screen.top());
                if (screen.bottom() > bounds.bottom())
                    next << QRectF(screen.left(), bounds.bottom(), screen.width(), screen.bottom() - bounds.bottom());
            } else {
                // A rectangle that spans neither the full height nor the full width leaves the
                // piece uncut, so a menu may still be placed over it.
                next << screen;
            }
        }
        screens = next;
    }
    return screens;
}

// The top left corner starts at the position's corner (right edges align in right-to-left
// layouts), may flip to the other side of a parent row, and is then pushed inside the padding.
// With an 800 wide area, 8 of padding and a 200 wide menu, a start at x 700 would end at 900, past
// 792, so x becomes 592. A submenu whose parent row starts at 500 flips to x 300 instead.
QPointF placePopupMenu(const PopupMenuPlacement &p)
{
    const double width = p.menuSize.width();
    const double height = p.menuSize.height();
    double y = p.position.top();
    double x = p.rightToLeft ? p.position.right() - width : p.position.left();

    const QList<QRectF> screens = subScreensInBounds(QRectF(QPointF(0, 0), p.overlaySize), p.avoidBounds);
    QRectF screen = screens.isEmpty() ? QRectF(QPointF(0, 0), p.overlaySize) : screens.first();
    const QPointF anchor = p.position.center();
    // A negative best means no candidate has been measured yet. The comparison is strict, so of
    // two equally near areas the earlier one wins.
    double best = -1;
    for (const QRectF &candidate : screens) {
        const QPointF d = candidate.center() - anchor;
        const double distance = std::hypot(d.x(), d.y());
        if (best < 0 || distance < best) {
            best = distance;
            screen = candidate;
        }
    }

    // A submenu that would pass the right edge opens on the other side.
    if (p.parentRect && x + width > screen.right() - p.padding.right())
        x = p.parentRect->left() - width;

    // This runs after the flip, so a submenu moved to the other side is also kept off the left
    // edge.
    if (x < screen.left() + p.padding.left())
        x = screen.left() + p.padding.left();
    else if (x + width > screen.right() - p.padding.right())
        x = screen.right() - p.padding.right() - width;
    // NB: measured from the chosen area's top, so a menu below a horizontal
    // display feature stays in its own area.
    if (y < screen.top() + p.padding.top())
        y = screen.top() + p.padding.top();
    else if (y + height > screen.bottom() - p.padding.bottom())
        y = screen.bottom() - p.padding.bottom() - height;
    return QPointF(x, y);
}

// Without tracking, Qt sends move events only while a button is held, and the layer could not
// report plain hovering. Widgets added later are not covered, so this has to be called again for
// them.
void trackMouseBelow(QWidget *root)
{
    root->setMouseTracking(true);
    for (QWidget *child : root->findChildren<QWidget *>())
        child->setMouseTracking(true);
}

// PopupMenuItem

PopupMenuItem::PopupMenuItem(QWidget *child, std::function<void()> onTap, std::optional<QMargins> padding,
                             int height, QWidget *parent)
    : QAbstractButton(parent), m_padding(padding.value_or(QMargins(16, 0, 16, 0))), m_height(height),
      m_onTap(std::move(onTap))
{
    // Clicks and Tab do not give a row focus by themselves; highlight() sets it explicitly, which
    // keeps focus usable as the keyboard highlight.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(m_padding);
    layout->setSpacing(0);
    if (child)
        setChild(child);
    connect(this, &QAbstractButton::clicked, this, &PopupMenuItem::handleTap);
}

// The old child is hidden at once because deleteLater() keeps it alive until control returns to
// the event loop. Passing null leaves the row empty.
void PopupMenuItem::setChild(QWidget *child)
{
    if (m_child) {
        layout()->removeWidget(m_child);
        m_child->hide();
        m_child->deleteLater();
    }
    m_child = child;
    if (child) {
        // The child lets the mouse through so that a click on it presses the row. If it has a
        // button among its descendants it keeps its mouse events; the child itself is not part of
        // that search.
        child->setAttribute(Qt::WA_TransparentForMouseEvents, !child->findChild<QAbstractButton *>());
        layout()->addWidget(child);
    }
    updateGeometry();
}

// The given height is a minimum: with 48 and no vertical padding, a 20 high child gives a row of
// 48 and a 60 high child one of 60.
QSize PopupMenuItem::sizeHint() const
{
    const QSize child = m_child ? m_child->sizeHint() : QSize();
    return QSize(child.width() + m_padding.left() + m_padding.right(),
                 qMax(m_height, child.height() + m_padding.top() + m_padding.bottom()));
}

// A tap handler replaces the whole default reaction, including closing the menu, so a row that has
// one stays open unless the handler closes it.
void PopupMenuItem::handleTap()
{
    if (m_tapHandler) {
        m_tapHandler();
        return;
    }
    if (m_onTap)
        m_onTap();
    // The layer is looked at after the callback has run, since the callback may have closed the
    // menu itself.
    if (auto *layer = PopupMenuLayer::of(this); layer && !layer->isClosing())
        layer->close();
}

void PopupMenuItem::paintEvent(QPaintEvent *)
{
    double opacity = 0;
    if (isEnabled()) {
        // Pressed or keyboard-highlighted wins over hovered, so a row that is both gets the
        // stronger tint.
        if (isDown() || hasFocus())
            opacity = 0.10;
        else if (m_hovered)
            opacity = 0.08;
    }
    if (opacity > 0) {
        QPainter painter(this);
        painter.fillRect(rect(), onSurface(this, opacity));
    }
}

void PopupMenuItem::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PopupMenuItem::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// PopupMenuWidgetRow

PopupMenuWidgetRow::PopupMenuWidgetRow(QWidget *control, std::optional<QMargins> padding, int height, QWidget *parent)
    : QWidget(parent), m_control(control), m_padding(padding.value_or(QMargins(16, 0, 16, 0))), m_height(height)
{
    setObjectName(QStringLiteral("PopupMenuWidgetRow"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(m_padding);
    layout->setSpacing(0);
    if (control)
        layout->addWidget(control);
}

// An ignored press could travel up the parents to the layer, whose own press handler closes the
// menu.
void PopupMenuWidgetRow::mousePressEvent(QMouseEvent *event)
{
    // A press beside the control is still within the menu.
    event->accept();
}

QSize PopupMenuWidgetRow::sizeHint() const
{
    const QSize child = m_control ? m_control->sizeHint() : QSize();
    return QSize(child.width() + m_padding.left() + m_padding.right(),
                 qMax(m_height, child.height() + m_padding.top() + m_padding.bottom()));
}

// PopupMenuDivider

PopupMenuDivider::PopupMenuDivider(int height, QWidget *parent) : QWidget(parent), m_height(height)
{
    setFixedHeight(height);
}

void PopupMenuDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The line is one pixel high around the middle: a height of 16 puts it from 7.5 to 8.5.
    painter.fillRect(QRectF(0, height() / 2.0 - 0.5, width(), 1), onSurface(this, 0.12));
}

// PopupMenu

PopupMenu::PopupMenu(const QList<QWidget *> &items, std::optional<double> elevation, QWidget *parent,
                     PopupMenuStyle style)
    : QFrame(parent), m_items(items), m_style(style)
{
    setObjectName(QStringLiteral("PopupMenu"));
    setFrameShape(QFrame::NoFrame);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = m_scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list is stretched to the viewport, so narrow rows still fill the width set by the widest
    // one.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The menu paints its own rounded background; what lies on it is clear.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_list = new QWidget;
    auto *column = new QVBoxLayout(m_list);
    column->setContentsMargins(style.padding.value_or(QMargins(0, 8, 0, 8)));
    column->setSpacing(0);
    for (QWidget *item : items)
        column->addWidget(item);
    scroll->setWidget(m_list);
    // NB: setWidget turns the background on again.
    m_list->setAutoFillBackground(false);
    m_viewport = scroll->viewport();
    outer->addWidget(scroll);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    const double depth = elevation.value_or(8.0);
    // Blur and offset grow with the elevation: the default 8 gives a blur radius of 16 and an
    // offset of 2 downwards.
    shadow->setBlurRadius(depth * 2);
    shadow->setOffset(0, depth / 4);
    shadow->setColor(QColor(0, 0, 0, 80));
    setGraphicsEffect(shadow);
}

void PopupMenu::paintEvent(QPaintEvent *)
{
    const ThemeData &theme = MyTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const int radius = m_style.radius.value_or(theme.menuRadius);
    // The pen is centred on the path, so the half-pixel inset keeps the one-pixel border within
    // the widget instead of having its outer half cut off.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, theme.menuBackground);
    painter.setPen(QPen(m_style.border.value_or(theme.menuBorder), 1));
    painter.drawPath(path);
}

QSize PopupMenu::sizeHint() const
{
    // As wide as the widest item: no minimum, no maximum, no rounding.
    int width = 0;
    for (QWidget *item : m_items)
        width = qMax(width, item->sizeHint().width());
    const QMargins margins = m_list->layout()->contentsMargins();
    return QSize(width + margins.left() + margins.right(), m_list->sizeHint().height());
}

// Replaces the rows in place and keeps the scroll position. The previous rows are deleted later,
// not here, so a row may be replaced while one of its own handlers is still running.
void PopupMenu::setItems(const QList<QWidget *> &items)
{
    const int scrolled = m_scroll->verticalScrollBar()->value();
    auto *column = static_cast<QVBoxLayout *>(m_list->layout());
    for (QWidget *old : std::as_const(m_items)) {
        column->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    m_items = items;
    for (QWidget *item : items) {
        column->addWidget(item);
        item->show(); // the list is already shown
    }
    // The new rows have not been seen by the layer's own call in its constructor.
    trackMouseBelow(m_list);
    m_list->adjustSize();
    updateGeometry();
    // The scroll bar clamps the value to its range, so a list that has become shorter may end up
    // scrolled less than before.
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

QList<QSize> PopupMenu::itemSizes() const
{
    QList<QSize> sizes;
    for (QWidget *item : m_items)
        sizes << item->size();
    return sizes;
}

// Both rectangles are mapped to menu coordinates before they are intersected. A 500 high list
// scrolled by 100 in a 300 high viewport at the top lies at -100 to 400, and 0 to 300 of it
// remains.
QRect PopupMenu::visibleItemArea() const
{
    const QRect viewport(m_viewport->mapTo(this, QPoint(0, 0)), m_viewport->size());
    const QRect list(m_list->mapTo(this, QPoint(0, 0)), m_list->size());
    return viewport.intersected(list);
}

// PopupMenuOverlay

PopupMenuOverlay::PopupMenuOverlay(const QRectF &parentRect, const QList<QWidget *> &items,
                                   std::function<void()> dismiss, QWidget *parent, PopupMenuStyle style)
    : PopupMenu(items, std::nullopt, parent, style), m_parentRect(parentRect), m_dismiss(std::move(dismiss))
{
    setObjectName(QStringLiteral("PopupMenuOverlay"));
}

void PopupMenuOverlay::dismiss()
{
    if (m_dismiss)
        m_dismiss();
}

// The search starts at the widget itself, so a submenu passed in is its own answer.
PopupMenuOverlay *PopupMenuOverlay::of(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *overlay = qobject_cast<PopupMenuOverlay *>(w))
            return overlay;
    }
    return nullptr;
}

// PopupMenuLayer

PopupMenuLayer::PopupMenuLayer(QWidget *overlay, const QList<QWidget *> &items, const QRectF &position,
                               std::optional<double> elevation, MenuClock &clock, PopupMenuStyle style)
    : QWidget(overlay), m_position(position), m_clock(clock)
{
    setObjectName(QStringLiteral("PopupMenuLayer"));
    setFocusPolicy(Qt::StrongFocus);
    // The layer is still hidden here, so Qt holds the resize event back until show(), by which
    // time m_menu exists for resizeEvent() to place.
    setGeometry(overlay->rect());
    overlay->installEventFilter(this);
    // Events go to the rows and their controls, not to the layer, so only an application-wide
    // filter sees them all. It also sees every other widget's events, which eventFilter() has to
    // sort out.
    qApp->installEventFilter(this);
    m_menu = new PopupMenu(items, elevation, this, style);
    trackMouseBelow(this);
    placeMenu();
    show();
    raise();
    // Without focus the layer would get no key presses, and neither the arrow keys nor Escape
    // would work before a row is highlighted.
    setFocus(Qt::PopupFocusReason);
}

// A layer destroyed without close(), for instance along with its window, still emits closed, so
// the coroutine in showMenu() gets its completion.
PopupMenuLayer::~PopupMenuLayer()
{
    qApp->removeEventFilter(this);
    if (!m_closing) {
        m_closing = true;
        Q_EMIT closed();
    }
}

PopupMenuLayer *PopupMenuLayer::of(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *layer = qobject_cast<PopupMenuLayer *>(w))
            return layer;
    }
    return nullptr;
}

// The order of a parent's children is their stacking order, so the layer is current when no open
// layer comes after it. Layers that are closing but not yet deleted do not count.
bool PopupMenuLayer::isCurrent() const
{
    if (m_closing || !parentWidget())
        return false;
    const QObjectList siblings = parentWidget()->children();
    for (qsizetype i = siblings.indexOf(const_cast<PopupMenuLayer *>(this)) + 1; i < siblings.size(); ++i) {
        auto *above = qobject_cast<PopupMenuLayer *>(siblings.at(i));
        if (above && !above->isClosing())
            return false;
    }
    return true;
}

// The flag is set before anything else so that a second call, even from a slot of closed, does
// nothing. Deletion is deferred because the call often comes from a row inside this layer that is
// still handling its click.
void PopupMenuLayer::close()
{
    if (m_closing)
        return;
    m_closing = true;
    hide();
    Q_EMIT closed();
    deleteLater();
}

// Takes over the items in either case: a closing layer deletes them, as no menu will adopt them
// any more.
void PopupMenuLayer::rebuild(const QList<QWidget *> &items)
{
    if (m_closing) {
        qDeleteAll(items);
        return;
    }
    m_menu->setItems(items);
    placeMenu();
}

void PopupMenuLayer::placeMenu()
{
    const QSize size = m_menu->sizeHint();
    PopupMenuPlacement placement;
    placement.position = m_position;
    placement.menuSize = size;
    placement.overlaySize = this->size();
    placement.padding = viewPadding();
    placement.avoidBounds = avoidBounds();
    placement.rightToLeft = layoutDirection() == Qt::RightToLeft;
    const QSize fitted = size.boundedTo(this->size());
    m_menu->setGeometry(QRect(placePopupMenu(placement).toPoint(), fitted));
}

// The row's rectangle is moved right by its own width, so a row from x 100 to 300 gives a submenu
// starting at 300 in left-to-right layouts. The unmoved rectangle goes along too, which lets
// placePopupMenu() flip the submenu so that it ends at 100.
void PopupMenuLayer::placeSubmenu(PopupMenuOverlay *submenu)
{
    const QRectF parentRect = submenu->parentRect();
    const QSize size = submenu->sizeHint();
    PopupMenuPlacement placement;
    placement.position = parentRect.translated(parentRect.width(), 0);
    placement.parentRect = parentRect;
    placement.menuSize = size;
    placement.overlaySize = this->size();
    placement.padding = viewPadding();
    placement.avoidBounds = avoidBounds();
    placement.rightToLeft = layoutDirection() == Qt::RightToLeft;
    submenu->setGeometry(QRect(placePopupMenu(placement).toPoint(), size.boundedTo(this->size())));
}

bool PopupMenuLayer::eventFilter(QObject *watched, QEvent *event)
{
    // Returning false lets the overlay handle its own resize as well; the new geometry then places
    // the menu again through resizeEvent().
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        return false;
    }
    const auto type = event->type();
    if (type == QEvent::LayoutRequest && !m_placePending && !m_closing) {
        // Rows that fill in later (a list the core answers) grow the menu.
        auto *widget = qobject_cast<QWidget *>(watched);
        // One layout change can send many requests, so the first starts a zero timer and the rest
        // are dropped until it has fired. By then the menu may be closing, hence the second check.
        // The timer is bound to this layer and dies with it.
        if (widget && (widget == m_menu || m_menu->isAncestorOf(widget))) {
            m_placePending = true;
            QTimer::singleShot(0, this, [this] {
                m_placePending = false;
                if (!m_closing)
                    placeMenu();
            });
        }
        return false;
    }
    if (type == QEvent::KeyPress) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // With several layers open only the topmost one may act on a key. A true result consumes
        // the event before the focused widget sees it.
        return widget && (widget == this || isAncestorOf(widget)) && isCurrent()
               && handleMenuKey(widget, static_cast<QKeyEvent *>(event));
    }
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::Leave)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    if (type == QEvent::Leave) {
        // Moving from one row to another also sends Leave events; only the layer's own means that
        // the pointer has gone out of it.
        if (widget == this)
            Q_EMIT pointerLeft();
        return false;
    }
    // The event's local position is relative to whichever widget receives it, so the global one is
    // mapped to give listeners one coordinate system.
    const QPoint position = mapFromGlobal(static_cast<QMouseEvent *>(event)->globalPosition()).toPoint();
    if (type == QEvent::MouseMove)
        Q_EMIT pointerMoved(position);
    else
        Q_EMIT pointerPressed(position);
    return false; // presses and hovers go on to what lies beneath
}

void PopupMenuLayer::mousePressEvent(QMouseEvent *event)
{
    // The barrier: a press outside every menu closes the menu.
    event->accept();
    close();
}

// handleMenuKey() does not take Escape, so it arrives here directly or from a focused row that
// ignores it, and closes the layer with any submenus in it.
void PopupMenuLayer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

namespace {

PopupMenu *menuAround(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *menu = qobject_cast<PopupMenu *>(w))
            return menu;
    }
    return nullptr;
}

PopupMenuItem *itemAround(QWidget *widget, QWidget *stop)
{
    for (QWidget *w = widget; w && w != stop; w = w->parentWidget()) {
        if (auto *item = qobject_cast<PopupMenuItem *>(w))
            return item;
    }
    return nullptr;
}

// The rows a key can reach in a menu, top to bottom: not those of a submenu
// inside it, not disabled or hidden ones.
QList<PopupMenuItem *> reachableRows(PopupMenu *menu)
{
    QList<PopupMenuItem *> rows;
    for (PopupMenuItem *item : menu->findChildren<PopupMenuItem *>()) {
        // Visibility is asked relative to the menu, so rows scrolled out of view still count. The
        // last test drops rows whose nearest menu is a submenu nested inside this one.
        if (item->isEnabled() && item->isVisibleTo(menu) && menuAround(item) == menu)
            rows << item;
    }
    // findChildren() follows the order of the object tree, which need not match the order on
    // screen.
    std::sort(rows.begin(), rows.end(), [menu](QWidget *a, QWidget *b) {
        return a->mapTo(menu, QPoint()).y() < b->mapTo(menu, QPoint()).y();
    });
    return rows;
}

// Only the nearest scroll area is moved, the one of the menu that holds the row.
void highlight(PopupMenuItem *item)
{
    item->setFocus(Qt::TabFocusReason);
    for (QWidget *w = item->parentWidget(); w; w = w->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
            scroll->ensureWidgetVisible(item, 0, 0);
            break;
        }
    }
}

} // namespace

bool PopupMenuLayer::handleMenuKey(QWidget *receiver, QKeyEvent *event)
{
    // Shift is needed for going backwards and the keypad flag comes with some arrow and Enter
    // keys; any other modifier, as in Ctrl+Down, leaves the key to the rest of the program.
    if (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))
        return false;
    PopupMenuItem *current = itemAround(receiver, this);
    // A control of its own (a field, a slider) keeps its keys.
    if (!current && receiver != this && receiver != m_menu && !qobject_cast<PopupMenu *>(receiver))
        return false;
    PopupMenu *menu = current ? menuAround(current) : nullptr;
    if (!menu) {
        // Nothing highlighted yet: the newest submenu, else the menu.
        const QList<PopupMenuOverlay *> submenus = findChildren<PopupMenuOverlay *>(Qt::FindDirectChildrenOnly);
        menu = submenus.isEmpty() ? m_menu : submenus.last();
    }
    const int key = event->key();
    int step = 0;
    // Shift+Tab may arrive as Backtab or as Tab with the Shift modifier, and both step upwards.
    if (key == Qt::Key_Down || (key == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier)))
        step = 1;
    else if (key == Qt::Key_Up || key == Qt::Key_Backtab || key == Qt::Key_Tab)
        step = -1;
    if (step) {
        const QList<PopupMenuItem *> rows = reachableRows(menu);
        // The key is consumed even with no row to go to, so that Tab does not move focus out of
        // the menu.
        if (rows.isEmpty())
            return true;
        const qsizetype at = rows.indexOf(current);
        // With no row highlighted, down starts at the first and up at the last. Otherwise the step
        // wraps around: of 5 rows, down from 4 gives 10 % 5 = 0, and up from 0 gives 4 % 5 = 4.
        // Adding the size keeps the left operand from going negative.
        const qsizetype next = at < 0 ? (step > 0 ? 0 : rows.size() - 1) : (at + step + rows.size()) % rows.size();
        highlight(rows.at(next));
        return true;
    }
    if (!current)
        return false;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        current->click();
        return true;
    case Qt::Key_Right:
        if (auto *sub = qobject_cast<PopupSubMenuItem *>(current)) {
            sub->openSubmenu();
            // Opening may leave no submenu, so it is checked before its first row is highlighted;
            // the key is consumed either way.
            if (sub->submenu()) {
                const QList<PopupMenuItem *> rows = reachableRows(sub->submenu());
                if (!rows.isEmpty())
                    highlight(rows.first());
            }
            return true;
        }
        return false;
    case Qt::Key_Left:
        if (auto *submenu = qobject_cast<PopupMenuOverlay *>(menu)) {
            // Left closes the submenu that holds the current row. Its owner is found by comparing
            // submenu pointers and takes the highlight back, so the keyboard continues from where
            // the submenu was opened. In the main menu the key is not consumed.
            for (auto *sub : findChildren<PopupSubMenuItem *>()) {
                if (sub->submenu() == submenu) {
                    sub->closeSubmenu();
                    highlight(sub);
                    return true;
                }
            }
        }
        return false;
    default:
        return false;
    }
}

void PopupMenuLayer::resizeEvent(QResizeEvent *)
{
    placeMenu();
}

// Finishes when the menu closes, for whatever reason, and its result is empty even after a tap: a
// choice is reported only by the row's own callback. The items are taken over, and are deleted at
// once if there is no window to show them in.
QCoro::Task<std::optional<QVariant>> showMenu(QWidget *context, const QList<QWidget *> &items, const QRectF &position,
                                              std::optional<double> elevation, MenuClock *clock,
                                              PopupMenuStyle style)
{
    QWidget *overlay = context ? context->window() : nullptr;
    if (!overlay) {
        qDeleteAll(items);
        co_return std::nullopt;
    }
    // The completer is shared by the signal's slot and the awaiter, so it outlives the layer. If
    // the menu has closed before the wait begins, the awaiter finds it completed and does not
    // suspend.
    auto completer = std::make_shared<DialogCompleter>();
    auto *layer = new PopupMenuLayer(overlay, items, position, elevation, clock ? *clock : MenuClock::system(), style);
    QObject::connect(layer, &PopupMenuLayer::closed, layer, [completer] { completer->complete(std::nullopt); });
    DialogCompleter::Awaiter awaiter{completer}; // named: see OverlayDialogManager::show
    co_await awaiter;
    co_return std::nullopt;
}

} // namespace quillon::shell
