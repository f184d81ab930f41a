/*
 * Turns menu entries into popup rows and keeps those rows in step with observable values. Button
 * and switch rows hold their entry through a shared pointer in their handlers, so these entries
 * must be owned by one. A click first goes through dismissFrom, then to the action or to
 * setOption, whose result comes back through the observable that the check box listens to. A
 * submenu row keeps its list of entries and builds their rows at each opening, with one timer
 * serving both its opening and its closing delay.
 */
#include "menu_entry.h"

#include "my_theme.h"

#include "svg_icon.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include "ui/ui_log.h"

#include <QLoggingCategory>
#include <QPainter>


namespace quillon::shell {

namespace {

constexpr int kRowHeight = 20;

// Ties a listener to the lifetime of owner. The guard covers a call that arrives when owner is
// already gone, and the destroyed signal takes the listener off again. A null value is accepted
// and simply means there is nothing to follow.
template<typename T, typename F>
void listenWhileAlive(QObject *owner, const std::shared_ptr<engine::Observable<T>> &value, F onChange)
{
    if (!value)
        return;
    QPointer<QObject> guard(owner);
    const int id = value->listen([guard, onChange](const T &v) {
        if (guard)
            onChange(v);
    });
    // Held weakly so that this connection does not keep the observable alive as long as the
    // widget.
    std::weak_ptr<engine::Observable<T>> weak = value;
    QObject::connect(owner, &QObject::destroyed, [weak, id] {
        if (auto alive = weak.lock())
            alive->unlisten(id);
    });
}

// A row of fixed height with the entry's padding around its content.
QWidget *makeRow(const QMargins &padding, const std::optional<int> &menuWidth)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    // The padding adds to the 20 of the content: 4 above and 4 below make a row 28 high.
    row->setFixedHeight(kRowHeight + padding.top() + padding.bottom());
    if (menuWidth)
        row->setFixedWidth(*menuWidth);
    return row;
}

// Both parameters are taken by value, so the coroutine owns them across the await and the read may
// finish after the entry is gone. When the getter throws, target keeps the value it had.
QCoro::Task<void> readInto(MenuEntrySwitch::Getter getter, ObservableBool target)
{
    try {
        target->set(co_await getter());
    } catch (const std::exception &error) {
        qCWarning(lcUi) << "Reading a menu switch failed:" << error.what();
    }
}

} // namespace

bool operator==(const MenuTextStyle &a, const MenuTextStyle &b)
{
    return a.color == b.color && a.pixelSize == b.pixelSize && a.weight == b.weight;
}

QLabel *menuLabel(const QString &text, const MenuTextStyle &style)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(style.pixelSize);
    font.setWeight(QFont::Weight(style.weight));
    label->setFont(font);
    // HexArgb keeps the alpha part, which a plain colour name would drop.
    label->setStyleSheet(QStringLiteral("color:%1;").arg(style.color.name(QColor::HexArgb)));
    return label;
}

MenuTextStyle MenuEntryBase::enabledStyle(const QWidget *context)
{
    return MenuTextStyle{MyTheme::of(context).text, 14, 400};
}

MenuTextStyle MenuEntryBase::disabledStyle()
{
    return MenuTextStyle{QColor::fromRgba(0xFF9E9E9E), 14, 400};
}

// Creates the observable on first use and stores it in the entry, so rows have something to listen
// to and a later change through enabled reaches them. Setting another observable after the build
// does not affect rows already made.
ObservableBool MenuEntryBase::ensureEnabled()
{
    if (!enabled)
        enabled = std::make_shared<engine::Observable<bool>>(true);
    return enabled;
}

void MenuEntryBase::dismissFrom(QWidget *row)
{
    auto *layer = PopupMenuLayer::of(row);
    // Leaving here also skips onDismissed, which therefore runs only when this call has asked the
    // menu to close. A layer that is already closing is not closed twice.
    if (!dismissOnClicked || !layer || layer->isClosing())
        return;
    // A row inside an open submenu goes through its overlay; a row of the main menu has no overlay
    // around it and closes the layer directly.
    auto *submenu = PopupMenuOverlay::of(row);
    if (submenu && layer->isCurrent())
        submenu->dismiss();
    else
        layer->close();
    if (onDismissed)
        onDismissed();
}

QList<QWidget *> buildMenuItems(const MenuEntries &entries, QWidget *context, const MenuConfig &config)
{
    QList<QWidget *> items;
    for (const auto &entry : entries)
        items << entry->build(context, config);
    return items;
}

QList<QWidget *> MenuEntryDivider::build(QWidget *, const MenuConfig &config)
{
    return {new PopupMenuDivider(config.dividerHeight)};
}

MenuEntryButton::MenuEntryButton(LabelBuilder labelBuilder, std::function<void()> action, QMargins padding,
                                 bool dismissOnClicked)
    : labelBuilder(std::move(labelBuilder)), action(std::move(action)), padding(padding)
{
    this->dismissOnClicked = dismissOnClicked;
}

MenuEntryButton::LabelBuilder MenuEntryButton::text(const QString &text)
{
    return [text](const MenuTextStyle &style) -> QWidget * { return menuLabel(text, style); };
}

QList<QWidget *> MenuEntryButton::build(QWidget *context, const MenuConfig &config)
{
    // Needs the entry to be owned by a shared_ptr already; on a stack object shared_from_this
    // throws.
    auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
    const ObservableBool isEnabled = ensureEnabled();
    auto *item = new PopupMenuItem(nullptr, {}, QMargins(), config.itemHeight);
    item->setObjectName(QStringLiteral("menuEntryButton"));
    const MenuTextStyle on = enabledStyle(context);
    const std::optional<int> width = config.menuWidth;
    // The row is rebuilt on each change because the label builder takes its style only when it
    // creates the widget. The enabled style is the one read at build time.
    auto refresh = [item, self, on, width](bool enabledNow) {
        QWidget *row = makeRow(self->padding, width);
        QWidget *label = self->labelBuilder ? self->labelBuilder(enabledNow ? on : disabledStyle()) : new QWidget;
        row->layout()->addWidget(label);
        static_cast<QHBoxLayout *>(row->layout())->addStretch(1);
        item->setChild(row);
        item->setEnabled(enabledNow);
    };
    refresh(isEnabled->value());
    // refresh holds the entry, which in turn holds this observable. Taking the listener off when
    // the item is destroyed ends that circle.
    listenWhileAlive(item, isEnabled, refresh);
    item->setTapHandler([self, item] {
        if (!item->isEnabled())
            return;
        // Dismissing comes first, so the action starts with the menu already told to close. The
        // captured self keeps the entry alive until the action returns.
        self->dismissFrom(item);
        if (self->action)
            self->action();
    });
    return {item};
}

void MenuEntrySwitchBase::tryPop(QWidget *row)
{
    dismissFrom(row);
}

QList<QWidget *> MenuEntrySwitchBase::build(QWidget *context, const MenuConfig &config)
{
    auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
    // Kept in the entry, so a second build reuses the first style instead of reading the theme
    // again.
    if (!textStyle)
        textStyle = std::make_shared<engine::Observable<MenuTextStyle>>(enabledStyle(context));
    auto *item = new PopupMenuItem(nullptr, {}, QMargins(), config.itemHeight);
    item->setObjectName(QStringLiteral("menuEntrySwitch"));
    QWidget *row = makeRow(padding.value_or(QMargins()), config.menuWidth);
    auto *label = menuLabel(text, textStyle->value());
    auto *check = new QCheckBox;
    check->setObjectName(QStringLiteral("switchCheck"));
    // Without focus, a click on the box does not take the keyboard away from the menu.
    check->setFocusPolicy(Qt::NoFocus);
    check->setStyleSheet(QStringLiteral("QCheckBox::indicator{width:13px;height:13px;}")); // 0.8 of the usual 16
    auto *layout = static_cast<QHBoxLayout *>(row->layout());
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addSpacing(12);
    layout->addWidget(check);
    item->setChild(row);

    const ObservableBool value = current();
    check->setChecked(value->value());
    // setChecked emits no clicked signal, so an update from the stored value cannot start another
    // write.
    listenWhileAlive(check, value, [check](bool on) { check->setChecked(on); });
    listenWhileAlive(label, textStyle, [label](const MenuTextStyle &style) {
        QFont font = label->font();
        font.setPixelSize(style.pixelSize);
        font.setWeight(QFont::Weight(style.weight));
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color:%1;").arg(style.color.name(QColor::HexArgb)));
    });
    // The argument is ignored in favour of isEnabled(), which counts a missing observable as
    // enabled. That is why the first call can pass any value, and why no observable is created
    // here as it is for buttons.
    auto applyEnabled = [item, check, self](bool) {
        item->setEnabled(self->isEnabled());
        check->setEnabled(self->isEnabled());
    };
    applyEnabled(true);
    listenWhileAlive(item, enabled, applyEnabled);

    // A tap beside the box asks for the opposite of the stored value. The returned task is not
    // awaited: QCoro starts it at the call and lets it finish on its own.
    item->setTapHandler([self, item, value] {
        if (!self->isEnabled())
            return;
        self->tryPop(item);
        self->setOption(!value->value());
    });
    QObject::connect(check, &QCheckBox::clicked, check, [self, item, check, value](bool checked) {
        // Qt has already flipped the box here. With false stored, a click arrives as true, the box
        // goes back to false, and only the observable turns it on after the write. A failed write
        // thus leaves the stored state showing.
        check->setChecked(value->value()); // shown as stored until the write is done
        if (!self->isEnabled())
            return;
        self->tryPop(item);
        self->setOption(checked);
    });
    return {item};
}

MenuEntrySwitch::MenuEntrySwitch(QString text, Getter getter, Setter setter, bool dismissOnClicked)
    : m_getter(std::move(getter)), m_setter(std::move(setter)),
      m_current(std::make_shared<engine::Observable<bool>>(false))
{
    this->text = std::move(text);
    this->dismissOnClicked = dismissOnClicked;
    // Until this read answers, m_current holds false and a row built meanwhile shows the box
    // unchecked.
    if (m_getter)
        readInto(m_getter, m_current);
}

QCoro::Task<void> MenuEntrySwitch::setOption(std::optional<bool> value)
{
    if (!value)
        co_return;
    // Copies: the entry may go with its menu while the write is pending.
    const Getter getter = m_getter;
    const Setter setter = m_setter;
    const ObservableBool current = m_current;
    try {
        if (setter)
            co_await setter(*value);
        // Reading back shows what was really stored, even when the setter adjusted or ignored the
        // value.
        if (getter)
            current->set(co_await getter());
    } catch (const std::exception &error) {
        qCWarning(lcUi) << "Writing a menu switch failed:" << error.what();
    }
}

MenuEntrySwitchSync::MenuEntrySwitchSync(QString text, bool currentValue, Setter setter, bool dismissOnClicked)
    : m_setter(std::move(setter)), m_current(std::make_shared<engine::Observable<bool>>(currentValue))
{
    this->text = std::move(text);
    this->dismissOnClicked = dismissOnClicked;
}

QCoro::Task<void> MenuEntrySwitchSync::setOption(std::optional<bool> value)
{
    if (!value)
        co_return;
    // Local copies for the same reason as in MenuEntrySwitch: the coroutine must not touch the
    // entry after the await.
    const Setter setter = m_setter;
    const ObservableBool current = m_current;
    try {
        if (setter)
            co_await setter(*value);
        // Reached only when the setter did not throw, so a failed write leaves the former value.
        current->set(*value);
    } catch (const std::exception &error) {
        qCWarning(lcUi) << "Writing a menu switch failed:" << error.what();
    }
}

MenuEntrySubMenu::MenuEntrySubMenu(QString text, MenuEntries entries, QMargins padding, double arrowScale)
    : text(std::move(text)), entries(std::move(entries)), padding(padding), arrowScale(arrowScale)
{
}

QList<QWidget *> MenuEntrySubMenu::build(QWidget *context, const MenuConfig &config)
{
    const ObservableBool isEnabled = ensureEnabled();
    // Line the arrow up with the check boxes of switch rows.
    QMargins rowPadding = padding;
    // Adds 12, so a right padding of 8 becomes 20.
    rowPadding.setRight(rowPadding.right() + (48 - 24) / 2);
    QWidget *row = makeRow(rowPadding, config.menuWidth);
    const MenuTextStyle on = enabledStyle(context);
    auto *label = menuLabel(text, isEnabled->value() ? on : disabledStyle());
    auto *arrow = new QLabel;
    arrow->setObjectName(QStringLiteral("submenuArrow"));
    const int arrowSize = qRound(20 * arrowScale);
    // Reads the theme at each call, so context has to outlive the row.
    auto paintArrow = [arrow, arrowSize, context](bool enabledNow) {
        QColor shown = MyTheme::of(context).text;
        shown.setAlphaF(0.6f);
        const QColor color = enabledNow ? shown : QColor::fromRgba(0xFF9E9E9E);
        arrow->setPixmap(shellIcon(ShellIcon::ArrowRight, arrowSize, color));
    };
    paintArrow(isEnabled->value());
    auto *layout = static_cast<QHBoxLayout *>(row->layout());
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addSpacing(12);
    layout->addWidget(arrow);
    // Changing only the colour is enough, as both styles share the same size and weight.
    listenWhileAlive(label, isEnabled, [label, on, paintArrow](bool enabledNow) {
        const MenuTextStyle style = enabledNow ? on : disabledStyle();
        label->setStyleSheet(QStringLiteral("color:%1;").arg(style.color.name(QColor::HexArgb)));
        paintArrow(enabledNow);
    });
    return {new PopupSubMenuItem(row, isEnabled, entries, config)};
}

// PopupSubMenuItem

PopupSubMenuItem::PopupSubMenuItem(QWidget *row, ObservableBool enabled, MenuEntries entries, MenuConfig config)
    : PopupMenuItem(row, {}, QMargins(), config.itemHeight), m_enabled(std::move(enabled)),
      m_entries(std::move(entries)), m_config(std::move(config))
{
    setObjectName(QStringLiteral("popupSubMenuItem"));
    // enabled must not be null here; MenuEntrySubMenu::build makes sure of it through
    // ensureEnabled.
    setEnabled(m_enabled->value());
    QPointer<PopupSubMenuItem> self(this);
    m_enabledListener = m_enabled->listen([self](const bool &on) {
        if (self)
            self->setEnabled(on);
    });
    setTapHandler([this] { openSubmenu(); });
}

// The observable can outlive this row, so the listener is removed. The submenu was handed to the
// layer rather than to this row and has to be closed explicitly.
PopupSubMenuItem::~PopupSubMenuItem()
{
    m_enabled->unlisten(m_enabledListener);
    if (m_timer)
        m_timer->stop();
    closeSubmenu();
}

// Created on first use because the layer is looked up from the row's place in the menu, which it
// does not have yet in the constructor.
MenuTimer &PopupSubMenuItem::timer()
{
    if (!m_timer) {
        auto *layer = PopupMenuLayer::of(this);
        m_timer = (layer ? layer->clock() : MenuClock::system()).createTimer();
    }
    return *m_timer;
}

void PopupSubMenuItem::enterEvent(QEnterEvent *event)
{
    PopupMenuItem::enterEvent(event);
    if (isOpen() || !isEnabled())
        return;
    QPointer<PopupSubMenuItem> self(this);
    timer().start(kOpenDelay, [self] {
        if (self)
            self->openSubmenu();
    });
}

void PopupSubMenuItem::leaveEvent(QEvent *event)
{
    PopupMenuItem::leaveEvent(event);
    if (isOpen() || !isEnabled())
        return;
    // Leaving within 200 ms cancels the opening. Once the submenu is open, pointerHover decides
    // about closing instead.
    timer().stop();
}

void PopupSubMenuItem::openSubmenu()
{
    // A press during the delay opens at once, and the pending timer must not fire afterwards.
    timer().stop();
    if (!isEnabled() || m_entries.isEmpty() || isOpen())
        return;
    auto *layer = PopupMenuLayer::of(this);
    if (!layer || !layer->isCurrent())
        return;
    // In layer coordinates, the same ones closesAt and the pointer signals use.
    const QRectF parentRect(mapTo(layer, QPoint(0, 0)), size());
    QPointer<PopupSubMenuItem> self(this);
    const QList<QWidget *> items = buildMenuItems(m_entries, this, m_config);
    m_submenu = new PopupMenuOverlay(parentRect, items, [self] {
        if (self)
            self->dismiss();
    }, layer, m_config.panelStyle);
    trackMouseBelow(m_submenu);
    layer->placeSubmenu(m_submenu);
    m_submenu->show();
    m_submenu->raise();
    // Remembered so that closeSubmenu can disconnect them; otherwise each reopening would add
    // another set and every move would be handled several times.
    m_tracking << connect(layer, &PopupMenuLayer::pointerMoved, this, &PopupSubMenuItem::pointerHover);
    m_tracking << connect(layer, &PopupMenuLayer::pointerPressed, this, &PopupSubMenuItem::pointerPress);
    m_tracking << connect(layer, &PopupMenuLayer::pointerLeft, this, [this] { timer().stop(); });
    update();
}

void PopupSubMenuItem::closeSubmenu()
{
    if (m_timer)
        m_timer->stop();
    for (const auto &connection : std::as_const(m_tracking))
        disconnect(connection);
    m_tracking.clear();
    if (m_submenu) {
        PopupMenuOverlay *submenu = m_submenu;
        // Cleared before hiding, so anything that hide() triggers already sees isOpen() as false.
        // Deletion is deferred because the call may come from the submenu's own handler.
        m_submenu = nullptr;
        submenu->hide();
        submenu->deleteLater();
    }
    update();
}

void PopupSubMenuItem::dismiss()
{
    closeSubmenu();
    auto *layer = PopupMenuLayer::of(this);
    if (layer && layer->isCurrent())
        layer->close();
}

// True only over the visible rows of the parent menu but outside this row and the submenu. If this
// row covers y 20 to 39, a pointer at 30 keeps the submenu and one at 45 on the next row closes
// it. Space outside the menu never does.
bool PopupSubMenuItem::closesAt(QPoint layerPosition) const
{
    auto *layer = PopupMenuLayer::of(const_cast<PopupSubMenuItem *>(this));
    if (!layer)
        return false;
    if (m_submenu && m_submenu->geometry().contains(layerPosition))
        return false;
    PopupMenu *parentMenu = nullptr;
    for (QWidget *w = parentWidget(); w && !parentMenu; w = w->parentWidget())
        parentMenu = qobject_cast<PopupMenu *>(w);
    if (!parentMenu)
        return false;
    const QRect area = parentMenu->visibleItemArea().translated(parentMenu->mapTo(layer, QPoint(0, 0)));
    const QRect item(mapTo(layer, QPoint(0, 0)), size());
    return area.contains(layerPosition) && !item.contains(layerPosition);
}

void PopupSubMenuItem::pointerHover(QPoint layerPosition)
{
    if (!isOpen())
        return;
    if (!closesAt(layerPosition)) {
        timer().stop();
        return;
    }
    // A running countdown is not restarted, so the 400 ms count from the first move onto another
    // row: further moves at 100 and 300 still close it at 400. Returning to this row or the
    // submenu stops it above.
    if (timer().isActive())
        return;
    QPointer<PopupSubMenuItem> self(this);
    timer().start(kCloseDelay, [self] {
        if (self)
            self->closeSubmenu();
    });
}

void PopupSubMenuItem::pointerPress(QPoint layerPosition)
{
    if (isOpen() && closesAt(layerPosition))
        closeSubmenu();
}

void PopupSubMenuItem::paintEvent(QPaintEvent *event)
{
    // While open, the row keeps this tint even when the pointer is in the submenu, and the base
    // painting is skipped.
    if (isOpen() && isEnabled()) {
        QPainter painter(this);
        QColor color = MyTheme::of(this).text;
        color.setAlphaF(0.08f);
        painter.fillRect(rect(), color);
        return;
    }
    PopupMenuItem::paintEvent(event);
}

} // namespace quillon::shell
