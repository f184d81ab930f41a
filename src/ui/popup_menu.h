// The app's own popup menus: items, the menu body, the full-window layer a
// menu is shown in, and where a menu or submenu goes on screen.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QMarginsF>
#include <QPointer>
#include <QRectF>
#include <QVariant>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QScrollArea;
class QVBoxLayout;

namespace quillon::shell {

// One-shot timers of the menus; tests drive hover timings with their own.
class MenuTimer
{
public:
    virtual ~MenuTimer() = default;
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class MenuClock
{
public:
    virtual ~MenuClock() = default;
    virtual std::unique_ptr<MenuTimer> createTimer() = 0;
    // Timers of the Qt event loop.
    static MenuClock &system();
};

// Where a menu of menuSize goes, relative to the overlay.
struct PopupMenuPlacement
{
    QRectF position;                  // the requested anchor rectangle
    std::optional<QRectF> parentRect; // set for a submenu: its item's rectangle
    QSizeF menuSize;
    QSizeF overlaySize;
    QMarginsF padding;               // the view's padding
    QList<QRectF> avoidBounds;       // display features
    bool rightToLeft = false;
};
QPointF placePopupMenu(const PopupMenuPlacement &placement);

// A panel's own shape where it differs from the theme's menus: its corner
// radius and the space between its edge and its rows.
struct PopupMenuStyle
{
    std::optional<int> radius;
    std::optional<QMargins> padding;
    std::optional<QColor> border;
};
// The overlay split by the display features to avoid.
QList<QRectF> subScreensInBounds(const QRectF &wanted, const QList<QRectF> &avoidBounds);

// A row of a popup menu: at least 20 high, padded 16 left and right unless
// given; a tap runs onTap and closes the menu.
class PopupMenuItem : public QAbstractButton
{
    Q_OBJECT

public:
    PopupMenuItem(QWidget *child, std::function<void()> onTap = {}, std::optional<QMargins> padding = std::nullopt,
                  int height = 20, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    void setChild(QWidget *child);
    // Replaces what a tap does (entry items decide themselves whether to close).
    void setTapHandler(std::function<void()> handler) { m_tapHandler = std::move(handler); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void handleTap();

    QWidget *m_child = nullptr;
    QMargins m_padding;
    int m_height;
    std::function<void()> m_onTap;
    std::function<void()> m_tapHandler;
    bool m_hovered = false;
};

// A row that holds a control of its own (a slider, a text field): the
// control takes the pointer and the keys, and nothing on the row closes the
// menu.
class PopupMenuWidgetRow : public QWidget
{
    Q_OBJECT

public:
    explicit PopupMenuWidgetRow(QWidget *control, std::optional<QMargins> padding = std::nullopt, int height = 20,
                                QWidget *parent = nullptr);
    QWidget *control() const { return m_control; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QWidget *m_control;
    QMargins m_padding;
    int m_height;
};

class PopupMenuDivider : public QWidget
{
    Q_OBJECT

public:
    explicit PopupMenuDivider(int height, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(0, m_height); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_height;
};

// The menu body: the items in a column (scrolling when too tall) with 8
// above and below, as wide as its widest item.
class PopupMenu : public QFrame
{
    Q_OBJECT

public:
    explicit PopupMenu(const QList<QWidget *> &items, std::optional<double> elevation = std::nullopt,
                       QWidget *parent = nullptr, PopupMenuStyle style = {});

    QList<QWidget *> items() const { return m_items; }
    // Puts items in place of the current rows, keeping the scroll position;
    // the old rows go on the next turn of the event loop, so a row may ask
    // for this from its own press.
    void setItems(const QList<QWidget *> &items);
    const PopupMenuStyle &panelStyle() const { return m_style; }
    QList<QSize> itemSizes() const;
    // The visible part of the item list, in this widget's coordinates.
    QRect visibleItemArea() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QWidget *> m_items;
    PopupMenuStyle m_style;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_viewport = nullptr;
    QWidget *m_list = nullptr;
};

// A submenu body, placed next to its item; dismiss closes it and the menu.
class PopupMenuOverlay : public PopupMenu
{
    Q_OBJECT

public:
    PopupMenuOverlay(const QRectF &parentRect, const QList<QWidget *> &items, std::function<void()> dismiss,
                     QWidget *parent = nullptr, PopupMenuStyle style = {});
    QRectF parentRect() const { return m_parentRect; }
    void dismiss();
    // The submenu around a widget, or null.
    static PopupMenuOverlay *of(QWidget *widget);

private:
    QRectF m_parentRect;
    std::function<void()> m_dismiss;
};

// The full-window layer a menu is shown in: a press outside the menus or
// Escape closes it. Completes without a value.
class PopupMenuLayer : public QWidget
{
    Q_OBJECT

public:
    PopupMenuLayer(QWidget *overlay, const QList<QWidget *> &items, const QRectF &position,
                   std::optional<double> elevation, MenuClock &clock, PopupMenuStyle style = {});
    ~PopupMenuLayer() override;

    PopupMenu *menu() const { return m_menu; }
    MenuClock &clock() const { return m_clock; }
    bool isClosing() const { return m_closing; }
    // Whether this layer is the topmost one of its window (the current route).
    bool isCurrent() const;
    void close();
    // Builds the open menu again from items, where it is.
    void rebuild(const QList<QWidget *> &items);
    QMarginsF viewPadding() const { return {}; }
    QList<QRectF> avoidBounds() const { return {}; }

    // Places a submenu body next to parentRect (layer coordinates).
    void placeSubmenu(PopupMenuOverlay *submenu);

    static PopupMenuLayer *of(QWidget *widget);

Q_SIGNALS:
    void closed();
    // Every pointer move or press within the layer, in its coordinates.
    void pointerMoved(QPoint position);
    void pointerPressed(QPoint position);
    void pointerLeft();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeMenu();
    // Keys of a menu: arrows and Tab move a highlight over the enabled rows,
    // Enter or Space taps the highlighted one, Right opens its submenu and
    // Left goes back to the parent row. False for keys it leaves alone.
    bool handleMenuKey(QWidget *receiver, QKeyEvent *event);

    PopupMenu *m_menu;
    QRectF m_position;
    MenuClock &m_clock;
    bool m_closing = false;
    bool m_placePending = false;
};

// Shows items in a menu over context's window at position (window
// coordinates); completes when the menu closes, always without a value.
QCoro::Task<std::optional<QVariant>> showMenu(QWidget *context, const QList<QWidget *> &items, const QRectF &position,
                                              std::optional<double> elevation = std::nullopt,
                                              MenuClock *clock = nullptr, PopupMenuStyle style = {});

// Gives every widget below root mouse tracking, so the layer sees hovers.
void trackMouseBelow(QWidget *root);

} // namespace quillon::shell
