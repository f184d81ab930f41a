/*
 * Draws a window's tab bar and stacks the tabs' pages below it. The controller's observable state
 * leads: a change to it, to the bar's visibility or to the maximized flag runs rebuild(), which
 * brings tab widgets, pages and buttons in line. Clicks travel the other way, from a tab through
 * its frame into the controller, whose listener then redraws. The strip measures which tabs are
 * scrolled out of sight, and those keys feed the drop-down menu. Closing is done by coroutines
 * that test a liveness token after a wait, because the frame can be gone by then.
 */
#include "desktop_tab.h"

#include "action_icon.h"
#include "brand_images.h"
#include "custom_alert_dialog.h"
#include "msg_box.h"
#include "overlay_dialog_manager.h"
#include "svg_icon.h"
#include "my_theme.h"
#include "ui/ui_log.h"
#include "translate.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/window_manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidgetAction>

#include <cmath>
#include <exception>

namespace quillon::shell {

namespace {

constexpr int kBarHeight = 28;
// One pixel less than kBarHeight: the main frame puts the 1 pixel BarDivider below its row, so 27
// + 1 gives the same 28 pixels as the other frames.
constexpr int kMainBarRowHeight = 27;
constexpr int kTabIconSize = 18;
constexpr int kCloseSize = 18;
constexpr int kTabPadding = 8;
constexpr double kDefaultMaxLabelWidth = 200;
// Smallest share of a tab's width that counts as in view. With 90 of 120 pixels showing (0.75) a
// tab still counts as visible, with 89 it goes to the hidden keys.
constexpr double kVisibleEnough = 0.75;
constexpr int kWheelDebounceMs = 50;
constexpr int kWheelAnimationMs = 200;
constexpr double kWheelFactor = 2.5;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Recolours an icon while keeping its shape: SourceIn replaces the colour but takes over the alpha
// already in the pixmap. The painter works in logical pixels while rect() is in device pixels, so
// at a ratio of 2 the fill is larger than needed and gets clipped at the edge.
QPixmap tinted(const QIcon &icon, int size, const QColor &color, qreal dpr)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), dpr);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

// Decides by window kind whether the bar may offer the drop-down for tabs out of view. The main
// frame falls under the default, so its button stays hidden however many tabs it has.
bool listsHiddenTabs(DesktopTabType type)
{
    switch (type) {
    case DesktopTabType::remoteScreen:
    case DesktopTabType::fileTransfer:
    case DesktopTabType::viewCamera:
    case DesktopTabType::portForward:
    case DesktopTabType::cm:
        return true;
    default:
        return false;
    }
}

// A row of the hidden-tabs menu; its close icon shows while hovered.
class HiddenTabRow : public QWidget
{
public:
    // close may be null, for a tab that has no close request of its own; the hover handlers then
    // do nothing.
    explicit HiddenTabRow(QWidget *close) : m_close(close)
    {
        setAttribute(Qt::WA_Hover);
        if (m_close)
            m_close->setVisible(false);
    }

protected:
    void enterEvent(QEnterEvent *) override
    {
        if (m_close)
            m_close->setVisible(true);
    }
    void leaveEvent(QEvent *) override
    {
        if (m_close)
            m_close->setVisible(false);
    }

private:
    // Not deleted here: showDropDown() puts it in this row's layout, which makes it a child that
    // goes with the row.
    QWidget *m_close;
};

// The line under the main window's bar, in the theme's divider colour.
class BarDivider : public QWidget
{
public:
    BarDivider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The theme is read at paint time, so a repaint after a theme change is enough to get the
        // new colour.
        painter.fillRect(rect(), MyTheme::of(this).divider);
    }
};

} // namespace

// ---------------------------------------------------------------- TabItem

TabItem::TabItem(DesktopTab &frame, const QString &key, QWidget *parent)
    : QWidget(parent)
    , m_frame(frame)
    , m_key(key)
{
    setAttribute(Qt::WA_Hover);
    // Without tracking, move events arrive only while a button is held, and the circle behind the
    // close icon could not follow the pointer.
    setMouseTracking(true);
}

// Compares the live selection with the stored place, so the answer is right only while m_index is
// current. syncTabs() therefore calls setTab() whenever a tab has moved.
bool TabItem::isSelected() const
{
    return m_index == m_frame.controller().state.value().selected;
}

// Decides both drawing and clicking: a release over the close area selects the tab instead when
// the icon is not showing.
bool TabItem::closeButtonVisible() const
{
    return m_hover && m_tab.canClose;
}

// Stores what the tab shows and fixes its size. With a tabBuilder the width follows the built
// content, otherwise the measured text up to the label limit. Room for the close icon is reserved
// in both cases, so hovering never changes a tab's width or shifts its neighbours.
void TabItem::setTab(int index, const TabInfo &tab, const QString &text)
{
    // Has to be compared before the members are overwritten. Without built content the text counts
    // as changed, so the first call builds, and so does a later one if the builder returned
    // nothing.
    const bool textChanged = !m_custom || text != m_text;
    m_index = index;
    m_tab = tab;
    m_text = text;
    // Kept for shows(). It may lag behind the real selection, which does no harm because shows()
    // compares only how this tab stands to the selection.
    m_shownSelection = m_frame.controller().state.value().selected;
    // The colours follow the selection at the tab's new place.
    const bool contentChanged = textChanged || m_customColours != contentColours();
    const bool mainFrame = m_frame.controller().tabType() == DesktopTabType::main;
    setToolTip(mainFrame ? QString() : text);
    const int height = mainFrame ? kMainBarRowHeight : kBarHeight;
    const double maxLabel = m_frame.m_options.maxLabelWidth.value_or(kDefaultMaxLabelWidth);
    if (m_frame.m_options.tabBuilder) {
        if (contentChanged)
            rebuildContent();
        const int contentWidth = m_custom ? m_custom->sizeHint().width() : 0;
        setFixedSize(kTabPadding + contentWidth + 4 + kCloseSize + kTabPadding, height);
        if (m_custom)
            m_custom->setGeometry(kTabPadding, 0, contentWidth, height);
    } else {
        // Rounded up: the painter elides a label that misses by a fraction of a pixel.
        const int textWidth = std::min(static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text))) + 1,
                                       static_cast<int>(maxLabel));
        const int iconWidth = tab.hasIcons() ? kTabIconSize + 4 : 0;
        // A label 60.2 pixels wide becomes 61 + 1 = 62, so a tab without an icon is 8 + 62 + 4 +
        // 18 + 8 = 100 pixels wide; an icon adds 18 + 4 for 122.
        setFixedSize(kTabPadding + iconWidth + textWidth + 4 + kCloseSize + kTabPadding, height);
    }
    update();
}

// Tells syncTabs() whether setTab() can be skipped. Icons are compared by cache key, so copies of
// one icon match without a look at their pixels. The tab's callbacks are left out because the
// frame reads them from the controller at the time of the click.
bool TabItem::shows(int index, const TabInfo &tab, const QString &text, int selected) const
{
    // The selection decides the colours and the divider beside the tab before it.
    const auto near = [](int at, int selection) { return at == selection ? 1 : at + 1 == selection ? 2 : 0; };
    // With tab 3 selected, near gives 1 for tab 3, 2 for tab 2 and 0 for the rest. When the
    // selection goes from 3 to 7, only tabs 2, 3, 6 and 7 see a different value and need an
    // update.
    return index == m_index && near(index, selected) == near(m_index, m_shownSelection) && text == m_text
        && tab.label == m_tab.label && tab.canClose == m_tab.canClose && tab.activeIcon.cacheKey() == m_tab.activeIcon.cacheKey()
        && tab.inactiveIcon.cacheKey() == m_tab.inactiveIcon.cacheKey();
}

// Text colour first, icon colour second. rebuildContent() keeps the pair it used, and a later
// comparison with a fresh pair shows whether the built content has outdated colours.
std::pair<QColor, QColor> TabItem::contentColours() const
{
    const bool selected = isSelected();
    const TabbarTheme &theme = MyTheme::tabbar(this);
    return {selected ? theme.tabTextSelected : theme.tabTextUnselected,
            selected ? theme.tabIconSelected : theme.tabIconUnselected};
}

void TabItem::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A theme reaches the window as a palette and a style sheet; content
    // built by the page has its colours baked in.
    const auto type = event->type();
    // Passing the tab its own values changes no text, so it is the differing colours that make
    // setTab() rebuild the content. A style event that leaves the colours alone costs nothing more
    // than this test.
    if ((type == QEvent::PaletteChange || type == QEvent::StyleChange) && m_custom
        && m_customColours != contentColours())
        setTab(m_index, m_tab, m_text);
    // The width was measured with the font of the moment; a style sheet's
    // font arrives once the tab is in its window.
    else if ((type == QEvent::FontChange || type == QEvent::StyleChange) && !m_frame.m_options.tabBuilder)
        setTab(m_index, m_tab, m_text);
}

// Builds the page-supplied content anew and notes the colours it was given. The builder receives a
// null icon when the tab has none, and may return null, after which the tab has no content and
// setTab() counts a width of 0 for it.
void TabItem::rebuildContent()
{
    // The pointer is cleared right after the delete, so nothing reads the old content while the
    // builder runs.
    delete m_custom;
    m_custom = nullptr;
    const bool selected = isSelected();
    m_customColours = contentColours();
    const auto &[text, iconColour] = m_customColours;
    QLabel *icon = nullptr;
    if (m_tab.hasIcons()) {
        icon = new QLabel;
        icon->setPixmap(tinted(selected ? m_tab.activeIcon : m_tab.inactiveIcon, kTabIconSize, iconColour,
                               devicePixelRatioF()));
    }
    auto *label = new QLabel(m_text);
    // Labels are names of peers and visitors, never markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4);").arg(text.red()).arg(text.green()).arg(text.blue()).arg(text.alpha()));
    m_custom = m_frame.m_options.tabBuilder(m_key, icon, label, TabThemeConf{kTabIconSize});
    if (m_custom) {
        m_custom->setParent(this);
        // Presses and moves must reach the tab itself, which does the selecting, closing and menu
        // handling.
        m_custom->setAttribute(Qt::WA_TransparentForMouseEvents);
        // setParent() hides a widget, and a child added to a parent that is already visible stays
        // hidden until it is shown.
        m_custom->show();
    }
}

// Shared by painting, hovering and clicking so that they agree. In a tab of 100 x 28 pixels the
// square starts at x = 100 - 8 - 18 = 74 and y = (28 - 18) / 2 = 5.
QRect TabItem::closeRect() const
{
    return QRect(width() - kTabPadding - kCloseSize, (height() - kCloseSize) / 2, kCloseSize, kCloseSize);
}

void TabItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const TabbarTheme &theme = MyTheme::tabbar(this);
    const auto &state = m_frame.controller().state.value();
    const bool selected = isSelected();
    if (selected) {
        painter.fillRect(rect(), theme.tabBackgroundSelected);
        if (m_frame.m_options.selectedBorderColor)
            painter.fillRect(QRect(0, height() - 1, width(), 1), *m_frame.m_options.selectedBorderColor);
    }
    // Content from a tabBuilder is a child widget and paints itself above this background.
    if (!m_frame.m_options.tabBuilder) {
        int x = kTabPadding;
        if (m_tab.hasIcons()) {
            const QPixmap icon = tinted(selected ? m_tab.activeIcon : m_tab.inactiveIcon, kTabIconSize,
                                        selected ? theme.tabIconSelected : theme.tabIconUnselected, devicePixelRatioF());
            painter.drawPixmap(QPoint(x, (height() - kTabIconSize) / 2), icon);
            x += kTabIconSize + 4;
        }
        // Gives back the label width that setTab() reserved: in a 100 pixel tab without an icon,
        // 74 - 4 - 8 = 62. A label over the limit is cut here with an ellipsis.
        const int textWidth = closeRect().left() - 4 - x;
        painter.setPen(selected ? theme.tabTextSelected : theme.tabTextUnselected);
        const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, textWidth);
        painter.drawText(QRect(x, 0, textWidth, height()), Qt::AlignCenter, shown);
    }
    if (closeButtonVisible()) {
        const QRect r = closeRect();
        if (m_closeHover) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.closeHover);
            painter.drawEllipse(r);
        }
        // Five pixels off each side of the 18 pixel square leave a glyph of 8 x 8 inside the hover
        // circle.
        paintTabbarGlyph(painter, TabbarGlyph::close, QRectF(r).adjusted(5, 5, -5, -5),
                         selected ? theme.iconSelected : theme.iconUnselected);
    }
    // No divider beside the selected tab.
    const bool nextSelected = m_index + 1 == state.selected;
    if (!selected && !nextSelected)
        painter.fillRect(QRect(width() - 1, height() / 4, 1, height() / 2), theme.tabDivider);
}

void TabItem::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void TabItem::leaveEvent(QEvent *)
{
    m_hover = false;
    // No move event follows once the pointer has left, so the flag must be cleared here or the
    // circle would still be there at the next hover.
    m_closeHover = false;
    update();
}

void TabItem::mouseMoveEvent(QMouseEvent *event)
{
    const bool overClose = closeRect().contains(event->position().toPoint());
    if (overClose != m_closeHover) {
        m_closeHover = overClose;
        update();
    }
    // Dragging a tab never moves the window.
    event->accept();
}

void TabItem::mousePressEvent(QMouseEvent *event)
{
    // Accepted so that the press does not travel up to DesktopTab, which would take it for a tap
    // or a drag on the empty bar.
    event->accept();
    if (event->button() == Qt::RightButton) {
        // Only a mouse opens the tab menu; a touch or pen press does not.
        const bool mouse = event->source() == Qt::MouseEventNotSynthesized && event->pointingDevice()
            && event->pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
        if (mouse && m_frame.m_options.tabMenuBuilder)
            m_frame.showTabMenu(m_key, event->globalPosition().toPoint());
        return;
    }
    // The release acts only after a left press on this same tab.
    m_pressed = event->button() == Qt::LeftButton;
}

// A click counts on release. Qt sends the release to the widget that got the press, so letting go
// outside the tab has to be tested for, and it cancels the click. The release position, not the
// press position, decides between closing and selecting.
void TabItem::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    const QPoint pos = event->position().toPoint();
    if (!rect().contains(pos))
        return;
    if (closeButtonVisible() && closeRect().contains(pos))
        pressClose();
    else
        m_frame.tabTapped(m_index);
}

void TabItem::pressClose()
{
    m_frame.closeTab(m_index);
}

// ---------------------------------------------------------------- TabStrip

TabStrip::TabStrip(DesktopTab &frame, QWidget *parent)
    : QWidget(parent)
    , m_frame(frame)
    , m_scroll(new QScrollArea(this))
    , m_content(new QWidget)
    , m_row(new QHBoxLayout(m_content))
    , m_animation(new QVariantAnimation(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    // Ties the content's size to the row's size hint. Together with the non-resizable scroll area
    // this lets the scroll range grow and shrink with the tabs.
    m_row->setSizeConstraint(QLayout::SetFixedSize);
    m_scroll->setWidget(m_content);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The bar is only hidden: it still holds the position and the range that wheel scrolling,
    // maxScroll() and the hidden-tab check rely on.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(false);
    // Tabs are picked by mouse and shortcuts; as a focus stop the strip would
    // take a new window's first focus from its page.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
    // Wheel turns over the tabs pass the content widget, those beside them the viewport, and a
    // size change of either can alter which tabs are in view; hence both are watched.
    m_scroll->viewport()->installEventFilter(this);
    m_content->installEventFilter(this);
    m_animation->setDuration(kWheelAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_scroll->horizontalScrollBar()->setValue(v.toInt()); });
    // Covers scrolling from whatever source, be it the animation or ensureWidgetVisible(); the
    // range signal below covers tabs and window sizes that change.
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { m_frame.updateInvisibleKeys(); });
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { m_frame.updateInvisibleKeys(); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int TabStrip::maxScroll() const
{
    return m_scroll->horizontalScrollBar()->maximum();
}

// Also true in the wait before the animation starts. A timer id of 0 means that no wait is
// running.
bool TabStrip::isScrolling() const
{
    return m_debounceTimer != 0 || m_animation->state() == QAbstractAnimation::Running;
}

// Share of the item's width inside the viewport, from 0 to 1. A 100 pixel tab starting at x = 150
// in a 200 pixel viewport shows 50 pixels and gives 0.5. A null item or one without width gives 0
// and so counts as hidden.
double TabStrip::visibleFraction(QWidget *item) const
{
    if (!item || item->width() <= 0)
        return 0;
    const QRect inViewport(item->mapTo(m_scroll->viewport(), QPoint(0, 0)), item->size());
    const QRect shown = inViewport.intersected(m_scroll->viewport()->rect());
    return shown.isEmpty() ? 0 : static_cast<double>(shown.width()) / item->width();
}

bool TabStrip::eventFilter(QObject *watched, QEvent *event)
{
    // When the tabs fit there is nothing to scroll, and the wheel event goes on as usual.
    if (event->type() == QEvent::Wheel && maxScroll() > 0) {
        // Debounced: the strip moves once the wheel rests 50 ms.
        const auto *wheel = static_cast<QWheelEvent *>(event);
        // angleDelta() counts eighths of a degree, so a common notch of 120 becomes 15 degrees,
        // with the sign turned so that rolling towards the user moves right. The value is
        // replaced, not summed: several notches within the wait scroll as far as the last one
        // alone.
        m_pendingDelta = -wheel->angleDelta().y() / 8.0;
        ++m_frame.controller().state.value().scrollController->userScrolls;
        if (m_debounceTimer)
            killTimer(m_debounceTimer);
        m_debounceTimer = startTimer(kWheelDebounceMs);
        // Consumed here, or the scroll area would move as well, at once and without the animation.
        return true;
    }
    // The new geometry is not in place while the event is still on its way, so measuring waits for
    // the next turn of the event loop.
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, [this] { m_frame.updateInvisibleKeys(); });
    return QWidget::eventFilter(watched, event);
}

void TabStrip::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_debounceTimer)
        return QWidget::timerEvent(event);
    // Qt's timers repeat, so this one is stopped by hand to fire once per wait.
    killTimer(m_debounceTimer);
    m_debounceTimer = 0;
    auto *bar = m_scroll->horizontalScrollBar();
    // From position 100, a notch of 15 degrees gives 100 + 2.5 * 15 = 137.5, cut to 137 and then
    // held between 0 and the end of the range.
    const int target = std::clamp(static_cast<int>(bar->value() + kWheelFactor * m_pendingDelta), 0, bar->maximum());
    // A running animation is stopped and the new one starts from where the bar stands now, so the
    // strip does not jump.
    m_animation->stop();
    m_animation->setStartValue(bar->value());
    m_animation->setEndValue(target);
    m_animation->start();
}

// ---------------------------------------------------------------- DesktopTab

DesktopTab::DesktopTab(engine::Engine &engine, std::shared_ptr<DesktopTabController> controller, DesktopTabWindow window,
                       DesktopTabOptions options, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_controller(std::move(controller))
    , m_window(std::move(window))
    , m_options(std::move(options))
{
    // Missing observables are replaced by the frame's own, which lets the rest of the class use
    // the three pointers without null checks.
    if (!m_window.showTabBar)
        m_window.showTabBar = &m_ownShowTabBar;
    if (!m_window.isMaximized)
        m_window.isMaximized = &m_ownIsMaximized;
    if (!m_window.isFocused)
        m_window.isFocused = &m_ownIsFocused;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The bar has to exist before the first rebuild(), which uses its strip, drop-down and
    // buttons.
    buildBar();
    layout->addWidget(m_bar);

    m_pageView = new QStackedWidget;
    if (m_controller->tabType() == DesktopTabType::remoteScreen) {
        QPalette black = m_pageView->palette();
        black.setColor(QPalette::Window, Qt::black);
        m_pageView->setPalette(black);
        m_pageView->setAutoFillBackground(true);
    }
    QWidget *pageArea = m_options.pageViewBuilder ? m_options.pageViewBuilder(m_pageView) : m_pageView;
    layout->addWidget(pageArea, 1);

    auto &state = m_controller->state.value();
    // The controller moves the views through these two functions. They capture this frame, so the
    // destructor has to take them back.
    state.pageController->jumpToPage = [this](int index) {
        if (index >= 0 && index < m_pageView->count())
            m_pageView->setCurrentIndex(index);
    };
    state.scrollController->scrollToItem = [this](int index) {
        const auto tabs = m_controller->state.value().tabs;
        if (index < 0 || index >= tabs.size())
            return;
        // There may be no widget for the key, as when the main frame leaves out its single tab;
        // value() then returns null.
        if (TabItem *item = m_items.value(tabs[index].key))
            m_strip->scrollArea()->ensureWidgetVisible(item, 0, 0);
    };
    m_stateListener = m_controller->state.listen([this](const DesktopTabState &) { rebuild(); });
    // The destructor unlistens through these same pointers, so observables handed in from outside
    // must outlive the frame.
    for (engine::Observable<bool> *observable : {m_window.showTabBar, m_window.isMaximized}) {
        const int id = observable->listen([this](const bool &) { rebuild(); });
        m_listening.emplace_back(observable, id);
    }

    if (m_window.window) {
        connect(m_window.window, &engine::WindowManager::windowEvent, this, &DesktopTab::onWindowEvent);
        // The window may have come up maximized.
        QTimer::singleShot(500, this, [this] {
            const bool maximized = m_window.window->isMaximized();
            if (!isMainWindow())
                qCDebug(lcUi) << "isMaximized " << maximized;
            if (maximized != m_window.isMaximized->value())
                QTimer::singleShot(0, this, [this, maximized] { setMaximizedState(maximized); });
        });
    }
    // The controller may already hold tabs, and this shows them without waiting for a change.
    rebuild();
}

DesktopTab::~DesktopTab()
{
    // The controller is shared and can outlive the frame, so listeners and hooks that capture it
    // must be gone before the members are destroyed.
    m_controller->state.unlisten(m_stateListener);
    auto &state = m_controller->state.value();
    state.pageController->jumpToPage = nullptr;
    state.scrollController->scrollToItem = nullptr;
    for (const auto &[observable, id] : m_listening)
        observable->unlisten(id);
    // Label observables are shared with whoever made them and may still be set later.
    for (const Label &label : std::as_const(m_labels))
        label.text->unlisten(label.listener);
    // Pages belong to the page view only while shown; the others are ours too.
    for (const auto &page : std::as_const(m_pages)) {
        if (page && !page->parent())
            delete page.data();
    }
}

// The cm window counts as a main window here, which decides how closing works. Code that tests for
// the type main alone, as in buildBar(), leaves cm out.
bool DesktopTab::isMainWindow() const
{
    const auto type = m_controller->tabType();
    return type == DesktopTabType::main || type == DesktopTabType::cm;
}

// Lays out the bar from left to right: title block, tab strip taking the spare width, then the
// panel with drop-down, tail and window buttons. It sets up only what stays fixed;
// updateActionPanel() fills in what depends on the state.
void DesktopTab::buildBar()
{
    m_bar = new QWidget(this);
    auto *barLayout = new QVBoxLayout(m_bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(0);
    const bool mainFrame = m_controller->tabType() == DesktopTabType::main;
    auto *row = new QWidget;
    row->setFixedHeight(mainFrame ? kMainBarRowHeight : kBarHeight);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    barLayout->addWidget(row);
    if (mainFrame) {
        auto *divider = new BarDivider;
        divider->setObjectName(QStringLiteral("titleBarDivider"));
        barLayout->addWidget(divider);
    }

    m_titleBlock = new QWidget;
    auto *titleLayout = new QHBoxLayout(m_titleBlock);
    titleLayout->setContentsMargins(8, 0, 8, 0);
    titleLayout->setSpacing(4);
    QWidget *icon = m_options.titleIcon;
    if (!icon) {
        icon = loadIcon(16);
        icon->setObjectName(QStringLiteral("appIcon"));
    }
    titleLayout->addWidget(icon);
    if (m_options.showTitle) {
        auto *title = new QLabel(m_options.title);
        QFont font = title->font();
        font.setPixelSize(13);
        title->setFont(font);
        titleLayout->addWidget(title);
    }
    m_titleBlock->setVisible(!m_window.compatibleUiMode);
    rowLayout->addWidget(m_titleBlock);

    m_strip = new TabStrip(*this, row);
    m_strip->setVisible(m_options.showTabList);
    rowLayout->addWidget(m_strip, 1);
    // A hidden strip takes no room in the layout, so this stretch keeps the panel at the right
    // edge.
    if (!m_options.showTabList)
        rowLayout->addStretch(1);

    m_panel = new QWidget;
    auto *panelLayout = new QHBoxLayout(m_panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    m_dropDown = new ActionIcon(m_engine, QString(), TabbarGlyph::arrowDown, nullptr);
    m_dropDown->setOnTapDown([this](QPoint windowPos) { showDropDown(window()->mapToGlobal(windowPos)); });
    // The menu opens on the press, so nothing is left to do for the tap.
    m_dropDown->setOnTap([] {});
    panelLayout->addWidget(m_dropDown);
    if (m_options.tail)
        panelLayout->addWidget(m_options.tail);
    if (!m_window.compatibleUiMode) {
        m_minimize = new ActionIcon(m_engine, QStringLiteral("Minimize"), TabbarGlyph::minimize, [this] {
            if (m_window.window)
                m_window.window->minimize();
        });
        panelLayout->addWidget(m_minimize);
        if (m_options.showMaximize) {
            // Gets its tap handler, glyph and message in updateActionPanel(). The button exists
            // only with showMaximize and outside compatible mode, which is why that method tests
            // the pointer first.
            m_maximize = new ActionIcon(m_engine, QStringLiteral("Maximize"), TabbarGlyph::maximize, nullptr);
            panelLayout->addWidget(m_maximize);
        }
        m_close = new ActionIcon(m_engine, QStringLiteral("Close"), TabbarGlyph::close, [this] { closeButtonPressed(); }, true);
        panelLayout->addWidget(m_close);
    }
    rowLayout->addWidget(m_panel, 0, Qt::AlignRight);
}

QList<TabItem *> DesktopTab::tabItems() const
{
    QList<TabItem *> out;
    for (const auto &tab : m_controller->state.value().tabs) {
        if (TabItem *item = m_items.value(tab.key))
            out.append(item);
    }
    return out;
}

// isHidden() tells what rebuild() asked for. isVisible() would also be false while the window
// itself is not showing.
bool DesktopTab::isBarShown() const
{
    return !m_bar->isHidden();
}

// Creates a tab's label observable at the first call for its key and listens to it; later calls
// return the same one. A missing getter, or one that returns null, leaves the tab with its plain
// label. When the text changes, syncTabs() resizes the tab.
ObservableText DesktopTab::labelOf(const TabInfo &tab)
{
    auto it = m_labels.find(tab.key);
    if (it != m_labels.end())
        return it->text;
    ObservableText text = m_options.labelGetter ? m_options.labelGetter(tab.label)
                                                : std::make_shared<engine::Observable<QString>>(tab.label);
    if (!text)
        text = std::make_shared<engine::Observable<QString>>(tab.label);
    // The observable can outlive the frame, so the listener tests this token before it touches the
    // frame.
    std::weak_ptr<int> alive = m_alive;
    const int listener = text->listen([this, alive](const QString &) {
        if (!alive.expired())
            syncTabs();
    });
    m_labels.insert(tab.key, Label{text, listener});
    return text;
}

QString DesktopTab::labelText(const QString &key) const
{
    const int index = m_controller->indexOf(key);
    return index < 0 ? QString() : shownLabel(m_controller->state.value().tabs[index]);
}

// Reads the observable once labelOf() has made one and falls back to the tab's own label before
// that. Only the main frame translates; elsewhere the text is shown as it stands.
QString DesktopTab::shownLabel(const TabInfo &tab) const
{
    const auto it = m_labels.constFind(tab.key);
    const QString text = it != m_labels.cend() ? it->text->value() : tab.label;
    return m_controller->tabType() == DesktopTabType::main ? translate(m_engine, text) : text;
}

// Brings the whole frame in line with the state and may be called at any time, since the steps
// change only what differs. The bar disappears when the window asks for it, or in compatible mode
// while the main frame has a single tab. Outside compatible mode that single tab leaves an empty
// strip in a visible bar.
void DesktopTab::rebuild()
{
    const auto &tabs = m_controller->state.value().tabs;
    const bool hideSingle = m_controller->tabType() == DesktopTabType::main && tabs.size() == 1;
    const bool barShown = m_window.showTabBar->value() && !(m_window.compatibleUiMode && hideSingle);
    m_bar->setVisible(barShown);
    syncTabs();
    syncPages();
    updateActionPanel();
}

void DesktopTab::syncTabs()
{
    // Only what changed is touched: adding a tab to n costs no pass over the
    // other tabs' widgets beyond comparing them.
    const auto tabs = m_controller->state.value().tabs;
    const bool hideSingle = m_controller->tabType() == DesktopTabType::main && tabs.size() == 1;
    const int selected = m_controller->state.value().selected;
    QList<TabItem *> order;
    QHash<QString, TabItem *> keep;
    if (!hideSingle) {
        order.reserve(tabs.size());
        keep.reserve(tabs.size());
        for (const TabInfo &tab : tabs) {
            // Taking reused widgets out of m_items means that what remains in it belongs to
            // removed tabs.
            TabItem *item = m_items.take(tab.key);
            if (!item)
                item = new TabItem(*this, tab.key, nullptr);
            order.append(item);
            keep.insert(tab.key, item);
        }
    }
    auto *row = m_strip->row();
    if (!m_items.isEmpty()) {
        for (TabItem *gone : std::as_const(m_items)) {
            row->removeWidget(gone);
            // Deleted later because the removal may come from this tab's own mouse handler, which
            // is still running.
            gone->deleteLater();
        }
        // Drops the removed widgets so that the comparison below sees only those that stay. Their
        // keys can still be read, as deleteLater() waits for the event loop.
        m_rowOrder.removeIf([&](TabItem *item) { return keep.value(item->key()) != item; });
    }
    m_items = keep;
    // The row keeps the run before and after the change.
    const qsizetype oldSize = m_rowOrder.size();
    const qsizetype newSize = order.size();
    // Going from A B C D to A C B D, prefix is 1 and suffix is 1: B and C leave the row, then C
    // goes in at 1 and B at 2, while A and D are not touched.
    qsizetype prefix = 0;
    while (prefix < oldSize && prefix < newSize && m_rowOrder[prefix] == order[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // Taking prefix off both sizes keeps the two runs apart. With A before and after, prefix is 1
    // and nothing is left for suffix, so A is not counted twice.
    while (suffix < oldSize - prefix && suffix < newSize - prefix && m_rowOrder[oldSize - 1 - suffix] == order[newSize - 1 - suffix])
        ++suffix;
    for (qsizetype i = prefix; i < oldSize - suffix; ++i)
        row->removeWidget(m_rowOrder[i]);
    for (qsizetype i = prefix; i < newSize - suffix; ++i)
        row->insertWidget(static_cast<int>(i), order[i]);
    m_rowOrder = order;
    for (int i = 0; i < order.size(); ++i) {
        const TabInfo &tab = tabs[i];
        // Called for its effect: shownLabel() below reads the observable, and this makes sure
        // there is one with a listener.
        labelOf(tab);
        TabItem *item = order[i];
        const QString text = shownLabel(tab);
        if (!item->shows(i, tab, text, selected))
            item->setTab(i, tab, text);
        if (item->isHidden())
            item->show();
    }
    // Labels of removed tabs go with them.
    for (auto it = m_labels.begin(); it != m_labels.end();) {
        // While the single tab is left out, keep is empty, so its label is matched by key instead.
        // There is exactly one tab in that case, so first() is valid.
        const bool present = hideSingle ? it.key() == tabs.first().key : keep.contains(it.key());
        if (!present) {
            it->text->unlisten(it->listener);
            it = m_labels.erase(it);
        } else {
            ++it;
        }
    }
    scheduleInvisibleKeys();
}

// Several changes in a row lead to one measurement, made on the next turn of the event loop when
// the row's layout can have caught up.
void DesktopTab::scheduleInvisibleKeys()
{
    if (m_invisibleKeysPending)
        return;
    m_invisibleKeysPending = true;
    QTimer::singleShot(0, this, [this] {
        m_invisibleKeysPending = false;
        updateInvisibleKeys();
    });
}

// Works out the list of pages and then changes the view only from the first difference on. Outside
// cm, an equal count keeps the list as it is, and one tab more appends just the last tab's page;
// this relies on new tabs being added at the end. Other changes, and each call in a cm window, map
// the tabs to pages afresh.
void DesktopTab::syncPages()
{
    const auto tabs = m_controller->state.value().tabs;
    auto pageOf = [this](const TabInfo &tab) -> QPointer<QWidget> {
        if (tab.page)
            return tab.page;
        // A tab without a page still takes its place in the view.
        return QPointer<QWidget>(new QLabel(QString(), this));
    };
    QList<QPointer<QWidget>> pages;
    if (m_controller->tabType() != DesktopTabType::cm && m_pages.size() == tabs.size()) {
        pages = m_pages;
    } else if (m_controller->tabType() != DesktopTabType::cm && !m_pages.isEmpty() && m_pages.size() + 1 == tabs.size()) {
        pages = m_pages;
        pages.append(pageOf(tabs.last()));
    } else {
        for (const auto &tab : tabs)
            pages.append(pageOf(tab));
    }
    // The view shows the pages that still exist, in order; a page that it
    // no longer shows is disposed of. Only where they differ does it change.
    QList<QWidget *> wanted;
    wanted.reserve(pages.size());
    for (const auto &page : std::as_const(pages)) {
        if (page)
            wanted.append(page.data());
    }
    int prefix = 0;
    while (prefix < m_pageView->count() && prefix < wanted.size() && m_pageView->widget(prefix) == wanted[prefix])
        ++prefix;
    if (prefix < m_pageView->count()) {
        // Pages that come back further down must survive the removal. From P Q R to P R, prefix is
        // 1: R and Q are taken out, Q is deleted, and R is added again behind P.
        const QSet<QWidget *> kept(wanted.cbegin() + prefix, wanted.cend());
        // Runs from the back so that the indexes still to be visited stay valid.
        for (int i = m_pageView->count() - 1; i >= prefix; --i) {
            QWidget *shown = m_pageView->widget(i);
            m_pageView->removeWidget(shown);
            if (!kept.contains(shown))
                shown->deleteLater();
        }
    }
    for (qsizetype i = prefix; i < wanted.size(); ++i)
        m_pageView->addWidget(wanted[i]);
    m_pages = pages;
    const int page = m_controller->state.value().pageController->page;
    // The stored page can lie past the end when pages have gone, so it is held to the last one.
    if (m_pageView->count() > 0)
        m_pageView->setCurrentIndex(std::clamp(page, 0, m_pageView->count() - 1));
}

void DesktopTab::updateActionPanel()
{
    const QStringList hidden = dropDownKeys();
    m_dropDown->setVisible(m_controller->length() > 1 && listsHiddenTabs(m_controller->tabType()) && !hidden.isEmpty());
    if (m_maximize) {
        const bool maximized = m_window.isMaximized->value();
        m_maximize->setGlyph(maximized ? TabbarGlyph::restore : TabbarGlyph::maximize);
        m_maximize->setMessage(maximized ? QStringLiteral("Restore") : QStringLiteral("Maximize"));
        const bool disabled = m_window.inIncomingOnlyHome && m_window.inIncomingOnlyHome();
        // Set anew each time because the incoming-only home takes the action away: the button then
        // has an empty handler.
        m_maximize->setOnTap(disabled ? std::function<void()>() : [this] { setMaximizedState(toggleMaximize()); });
    }
}

// Measures the tabs and updates the list of hidden keys, then the drop-down button. It runs after
// scrolling, resizing and tab changes.
void DesktopTab::updateInvisibleKeys()
{
    // Known hidden keys keep their place; newly hidden ones follow.
    QSet<QString> hidden;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        if (m_strip->visibleFraction(it.value()) < kVisibleEnough)
            hidden.insert(it.key());
    }
    QSet<QString> present;
    for (const TabInfo &tab : m_controller->state.value().tabs)
        present.insert(tab.key);
    QStringList keys;
    for (const QString &key : invisibleTabKeys.value()) {
        // remove() does two jobs: it tells whether the key is still hidden and takes it out, so
        // the last loop adds just the new ones. With c, a known and a, b hidden now, c drops out,
        // a stays and b follows. A tab without a widget cannot be measured and keeps its entry as
        // long as the tab exists.
        const bool stillHidden = m_items.contains(key) ? hidden.remove(key) : present.contains(key);
        if (stillHidden)
            keys.append(key);
    }
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        if (hidden.contains(it.key()))
            keys.append(it.key());
    }
    invisibleTabKeys.set(keys);
    // Repeated from updateActionPanel() because scrolling changes the hidden keys without a
    // rebuild.
    m_dropDown->setVisible(m_controller->length() > 1 && listsHiddenTabs(m_controller->tabType()) && !dropDownKeys().isEmpty());
}

// Returns the hidden keys in tab order, whatever order they were found in. Keys of tabs closed
// since the last measurement fall out, so indexOf() finds each key that is returned here.
QStringList DesktopTab::dropDownKeys() const
{
    QStringList out;
    const QStringList &keys = invisibleTabKeys.value();
    const QSet<QString> invisible(keys.cbegin(), keys.cend());
    for (const auto &tab : m_controller->state.value().tabs) {
        if (invisible.contains(tab.key))
            out.append(tab.key);
    }
    return out;
}

QStringList DesktopTab::dropDownTexts() const
{
    QStringList out;
    const QStringList keys = dropDownKeys();
    for (const QString &key : keys) {
        const int index = m_controller->indexOf(key);
        const QString label = m_options.labelGetter && m_labels.contains(key) ? m_labels.value(key).text->value()
                                                                             : m_controller->state.value().tabs[index].label;
        // The number is the tab's place among all tabs, counted from 1: a hidden tab at index 4 is
        // listed as 5 even if it is the first row of the menu.
        out.append(QStringLiteral("%1. %2").arg(index + 1).arg(label));
    }
    return out;
}

void DesktopTab::showDropDown(QPoint globalPos)
{
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu has to dispose of itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QStringList keys = dropDownKeys();
    const QStringList texts = dropDownTexts();
    for (int i = 0; i < keys.size(); ++i) {
        const QString key = keys[i];
        const int index = m_controller->indexOf(key);
        // Copied, as the menu stays open after this method returns and the controller's list may
        // change meanwhile.
        const auto onCloseRequest = m_controller->state.value().tabs[index].onCloseRequest;
        ActionIcon *close = nullptr;
        if (onCloseRequest) {
            close = new ActionIcon(m_engine, QString(), TabbarGlyph::close, [menu, onCloseRequest] {
                onCloseRequest();
                menu->close();
            }, true, ActionIcon::kIconSize, 20);
        }
        auto *row = new HiddenTabRow(close);
        row->setFixedHeight(32);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(16, 0, 8, 0);
        auto *text = new QLabel(texts[i]);
        text->setTextFormat(Qt::PlainText);
        layout->addWidget(text, 1);
        if (close) {
            // Keeps the row's width while the icon is hidden.
            QSizePolicy policy = close->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            close->setSizePolicy(policy);
            layout->addWidget(close);
        }
        auto *action = new QWidgetAction(menu);
        action->setDefaultWidget(row);
        // Jumps by key, since an index taken now could point to another tab by the time the row is
        // chosen.
        connect(action, &QAction::triggered, this, [this, key] { m_controller->jumpToByKey(key); });
        menu->addAction(action);
    }
    menu->popup(globalPos);
}

void DesktopTab::showTabMenu(const QString &key, QPoint globalPos)
{
    const auto builder = m_options.tabMenuBuilder;
    // showRightMenu() expects a position inside the window and maps it back to the screen itself.
    showRightMenu(window(), [builder, key](std::function<void()> close) { return builder(key, std::move(close)); },
                  window()->mapFromGlobal(globalPos));
}

void DesktopTab::tabTapped(int index)
{
    m_controller->jumpTo(index);
    // Read after the jump, which may have changed the state; the index is checked against this
    // list for the same reason.
    const auto tabs = m_controller->state.value().tabs;
    if (index >= 0 && index < tabs.size() && tabs[index].onClick)
        tabs[index].onClick();
}

void DesktopTab::closeTab(int index)
{
    // A copy of the list: the close request may remove the tab from the controller while its own
    // function is still running.
    const auto tabs = m_controller->state.value().tabs;
    if (index < 0 || index >= tabs.size())
        return;
    if (tabs[index].onCloseRequest)
        tabs[index].onCloseRequest();
    else
        m_controller->remove(index);
}

void DesktopTab::startDragging()
{
    if (m_window.window)
        m_window.window->startDragging();
}

// Returns the state that was asked for, without waiting for the window to reach it; the window's
// maximize or unmaximize event sets it again later. Without a window the answer is false.
bool DesktopTab::toggleMaximize()
{
    if (!m_window.window)
        return false;
    if (m_window.window->isMaximized()) {
        m_window.window->unmaximize();
        return false;
    }
    m_window.window->maximize();
    return true;
}

void DesktopTab::setMaximizedState(bool value)
{
    if (m_window.setMaximized)
        m_window.setMaximized(value);
    else
        m_ownIsMaximized.set(value);
    // A setter from outside may not fire the observable that this frame listens to, so the button
    // is refreshed in any case.
    rebuild();
}

// Pairs taps into double clicks by their times. With an interval of 400 ms, taps 300 ms apart
// toggle the window. Nothing happens in the incoming-only home or when the frame has no maximize
// option.
void DesktopTab::tapBar(qint64 now)
{
    if (m_window.inIncomingOnlyHome && m_window.inIncomingOnlyHome())
        return;
    if (!m_options.showMaximize)
        return;
    const int doubleClick = m_window.doubleClickTime ? m_window.doubleClickTime() : QApplication::doubleClickInterval();
    const qint64 elapsed = now - m_lastTapMs;
    m_lastTapMs = now;
    // The times come from the wall clock, which can be set back; a negative difference does not
    // count as a quick tap.
    if (elapsed >= 0 && elapsed < doubleClick) {
        // A third quick tap starts a new pair.
        m_lastTapMs = 0;
        setMaximizedState(toggleMaximize());
    }
}

void DesktopTab::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // Tabs accept their own presses, so what arrives here is a press on the title or an empty part
    // of the bar.
    m_pressOnBar = event->button() == Qt::LeftButton && m_bar->isVisible() && m_bar->geometry().contains(pos);
    m_pressPos = pos;
    if (m_pressOnBar)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void DesktopTab::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressOnBar && (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // Once the pointer has gone the drag distance the press belongs to the window's drag, and
        // its release must not count as a tap.
        m_pressOnBar = false;
        startDragging();
    }
    QWidget::mouseMoveEvent(event);
}

void DesktopTab::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pressOnBar && event->button() == Qt::LeftButton) {
        m_pressOnBar = false;
        tapBar(nowMs());
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

bool DesktopTab::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}

void DesktopTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The main frame's tab labels and the buttons' tooltips are translated.
    if (event->type() == QEvent::LanguageChange) {
        syncTabs();
        updateActionPanel();
    }
}

void DesktopTab::saveFrame(bool flush)
{
    if (!m_window.saveWindowPosition)
        return;
    // Arguments instead of captures: the lambda object is gone at the end of this statement, while
    // parameters live on in the coroutine. Nobody awaits the task, so errors have to be caught
    // inside.
    [](std::function<QCoro::Task<void>(bool)> save, bool flush) -> QCoro::Task<void> {
        try {
            co_await save(flush);
        } catch (const std::exception &e) {
            qCWarning(lcUi) << "Error saving window position: " << e.what();
        }
    }(m_window.saveWindowPosition, flush);
}

void DesktopTab::onWindowEvent(engine::WindowEvent event)
{
    using engine::WindowEvent;
    switch (event) {
    case WindowEvent::focus:
        m_window.isFocused->set(true);
        break;
    case WindowEvent::blur:
        m_window.isFocused->set(false);
        break;
    case WindowEvent::maximize:
    case WindowEvent::unmaximize:
        if (m_window.setMinimized)
            m_window.setMinimized(false);
        setMaximizedState(event == WindowEvent::maximize);
        saveFrame(false);
        break;
    case WindowEvent::minimize:
        if (m_window.setMinimized)
            m_window.setMinimized(true);
        if (m_window.setMaximized)
            m_window.setMaximized(false);
        else
            m_ownIsMaximized.set(false);
        break;
    case WindowEvent::moved:
    case WindowEvent::resized:
        saveFrame(false);
        break;
    case WindowEvent::close:
        handleWindowClose();
        break;
    default:
        break;
    }
}

// Asks onWindowCloseButton first, if there is one, then requests the close. An answer of false
// stops it; true or no value lets it go on.
QCoro::Task<void> DesktopTab::closeButtonPressed()
{
    std::weak_ptr<int> alive = m_alive;
    if (m_options.onWindowCloseButton) {
        const std::optional<bool> result = co_await m_options.onWindowCloseButton();
        // The frame may have been destroyed during the wait, so the token is tested before the
        // members are used again.
        if (alive.expired() || (result && !*result))
            co_return;
    }
    // The window refuses a plain close; the request comes back as its close event.
    QTimer::singleShot(0, this, [this] {
        if (m_window.window)
            m_window.window->close();
    });
}

// Saves the frame with flush set, then acts by window kind. A main window is only hidden and keeps
// its tabs. Another window asks when tabs are open, removes them, hides itself and reports its id
// to the main window.
QCoro::Task<void> DesktopTab::handleWindowClose()
{
    std::weak_ptr<int> alive = m_alive;
    if (m_window.saveWindowPosition) {
        try {
            co_await m_window.saveWindowPosition(true);
        } catch (const std::exception &e) {
            qCWarning(lcUi) << "Error saving window position: " << e.what();
        }
        if (alive.expired())
            co_return;
    }
    engine::WindowManager *window = m_window.window;
    if (isMainWindow()) {
        // Id 0 is taken off the list only if it is there and the window supplied both functions.
        if (m_window.activeWindowIds && m_window.activeWindowIds().contains(0) && m_window.unregisterActiveWindow)
            m_window.unregisterActiveWindow(0);
        if (window)
            window->hide();
        co_return;
    }
    if (m_controller->length() > 0) {
        qCInfo(lcUi) << "close not empty multiwindow from taskbar";
        if (window) {
            // Shown and focused first so that the question asked next is in sight even if the
            // window was minimized.
            window->show();
            window->focus();
        }
        if (m_options.onWindowCloseButton) {
            const std::optional<bool> result = co_await m_options.onWindowCloseButton();
            if (alive.expired() || (result && !*result))
                co_return;
        }
        // Reached when nobody objected. Emptying the controller also lets the listener dispose of
        // the tabs and their pages.
        m_controller->clear();
    }
    if (window)
        window->hide();
    if (m_window.callMainWindow) {
        // The window is hidden by now, so a failed report is logged and changes nothing else.
        try {
            QVariantMap argument;
            argument.insert(QLatin1String("id"), QVariant::fromValue(m_window.thisWindowId));
            co_await m_window.callMainWindow(QLatin1String("hide"), argument);
        } catch (const std::exception &e) {
            qCWarning(lcUi) << "Failed to report the hidden window:" << e.what();
        }
    }
}

// ---------------------------------------------------------------- helpers

QString getDesktopTabLabel(QuillonImpl &bind, const QString &peerId, const QString &alias)
{
    // The alias wins over the id, and the host name is added unless the label has it already,
    // ignoring case. Alias office with host PC-7 gives office@PC-7, while alias My pc-7 stays as
    // it is. If the peer's data is no valid JSON, the host name is missing and the label stands
    // alone.
    QString label = alias.isEmpty() ? peerId : alias;
    try {
        const QJsonObject peer = QJsonDocument::fromJson(bind.mainGetPeerSync(peerId).toUtf8()).object();
        const QJsonValue hostname = peer.value(QStringLiteral("info")).toObject().value(QStringLiteral("hostname"));
        if (hostname.isString()) {
            const QString host = hostname.toString();
            if (!host.isEmpty() && !label.toLower().contains(host.toLower()))
                label += QLatin1Char('@') + host;
        }
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Failed to get hostname:" << e.what();
    }
    return label;
}

// Looks the label up once and wraps it in a new observable. If the alias cannot be read it stays
// empty, and the label starts from the peer's id.
ObservableText tablabelGetter(QuillonImpl &bind, const QString &peerId)
{
    QString alias;
    try {
        alias = bind.mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Failed to get hostname:" << e.what();
    }
    return std::make_shared<engine::Observable<QString>>(getDesktopTabLabel(bind, peerId, alias));
}

// Shows the builder's widget in a popup and returns a function that closes it. The popup deletes
// itself on closing, and the guarded pointer makes a later call of that function do nothing. With
// a null window the position is taken as a screen position.
std::function<void()> showRightMenu(QWidget *window, const std::function<QWidget *(std::function<void()> close)> &builder,
                                    QPoint windowPos)
{
    auto *popup = new QFrame(window, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setAttribute(Qt::WA_TranslucentBackground);
    QPointer<QFrame> guard(popup);
    std::function<void()> close = [guard] {
        if (guard)
            guard->close();
    };
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *content = builder(close);
    if (!content) {
        // Nothing to show: the popup was never opened, so it would not delete itself.
        delete popup;
        return [] {};
    }
    layout->addWidget(content);
    popup->adjustSize();
    popup->move(window ? window->mapToGlobal(windowPos) : windowPos);
    popup->show();
    // Closes a forgotten menu after 300 seconds. The timer is bound to the popup and ends with it.
    QTimer::singleShot(300 * 1000, popup, close);
    return close;
}

namespace {

// Stores the choice, then closes the dialog with true. The parameters are taken by value because
// they must live across the wait. A store that throws is logged and the dialog still closes, so
// the user's answer is not lost.
QCoro::Task<void> storeConfirmAndClose(std::function<QCoro::Task<void>(QString key, QString value)> setLocalOption,
                                       std::function<QString(QString key, bool on)> bool2option, bool confirm,
                                       std::function<void(DialogValue)> close)
{
    // NB: no QStringLiteral in coroutines (GCC 12 rejects its static array).
    const QString key = QLatin1String("enable-confirm-closing-tabs");
    try {
        if (setLocalOption && bool2option)
            co_await setLocalOption(key, bool2option(key, confirm));
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Failed to store" << key << ":" << e.what();
    }
    close(QVariant(true));
}

} // namespace

// Shows the question and waits for the answer: true after OK, false after cancelling, which closes
// the dialog without a value.
QCoro::Task<bool> closeConfirmDialog(OverlayDialogManager &dialogManager,
                                     std::function<QCoro::Task<void>(QString key, QString value)> setLocalOption,
                                     std::function<QString(QString key, bool on)> bool2option)
{
    engine::Engine *engine = &dialogManager.engine();
    // Shared by the check box and the OK handler. It lives outside the builder, so the choice
    // would survive the content being built again.
    auto confirm = std::make_shared<bool>(true);
    auto build = [engine, confirm, setLocalOption, bool2option](const OverlayDialogManager::DialogControls &controls) -> QWidget * {
        // Copied out of controls, a reference that is not kept, because the handlers run long
        // after the builder has returned.
        const auto close = controls.close;
        auto submit = [=] { storeConfirmAndClose(setLocalOption, bool2option, *confirm, close); };
        auto cancel = [close] { close(std::nullopt); };

        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        auto *icon = new QLabel;
        icon->setPixmap(shellIcon(ShellIcon::Warning, 24, Qt::red));
        titleRow->addWidget(icon);
        auto *titleText = new QLabel;
        titleText->setObjectName(QStringLiteral("closeConfirmTitle"));
        bindTranslatedText(*engine, titleText, QStringLiteral("Warning"));
        QFont titleFont = titleText->font();
        titleFont.setPixelSize(21);
        titleText->setFont(titleFont);
        titleRow->addWidget(titleText, 1);

        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(bindTranslatedText(*engine, new QLabel, QStringLiteral("Disconnect all devices?")));
        auto *box = new QCheckBox;
        box->setObjectName(QStringLiteral("confirmClosingTabs"));
        bindTranslatedText(*engine, box, QStringLiteral("Confirm before closing multiple tabs"));
        box->setChecked(*confirm);
        QObject::connect(box, &QCheckBox::toggled, box, [confirm](bool on) { *confirm = on; });
        column->addWidget(box);

        DialogButtonOptions outline;
        outline.isOutline = true;
        CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = content;
        setup.actions = {dialogButton(*engine, QStringLiteral("Cancel"), cancel, outline),
                         dialogButton(*engine, QStringLiteral("OK"), submit)};
        // The same two handlers serve the buttons and the dialog's own submit and cancel, so
        // either way the choice is stored on submit and dropped on cancel.
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        return new CustomAlertDialog(std::move(setup));
    };
    const DialogValue value = co_await dialogManager.show(build);
    co_return value && value->toBool();
}

} // namespace quillon::shell
