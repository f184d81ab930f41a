/*
 * Builds the widgets of the session toolbar: the coloured icon squares, the buttons that run an
 * action or open a panel, and the rows and thickness slider used inside panels. Hooks made from
 * the session travel by value into these widgets and link them to its input model without keeping
 * the session alive. A panel's rows come from a getter when it opens or is rebuilt, and each is
 * wrapped in a tracker that reports the pointer. A tapped row closes its menu, runs the dismiss
 * hook and then its action, in that order, though a radio row may leave the menu open.
 */
#include "remote/toolbar/toolbar_buttons.h"

#include "remote/toolbar/toolbar_theme.h"

#include "input/input_model.h"
#include "session/ffi.h"
#include "ui/menu_entry.h"
#include "ui/my_theme.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QCheckBox>
#include <QChildEvent>
#include <QEnterEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QStyleOptionSlider>
#include <QVariantAnimation>

#include <cmath>

namespace quillon::remote {

namespace {

// The toolbar's menu items: at least 64 x 32.
constexpr int kToolbarItemHeight = 32;
constexpr int kToolbarItemMinWidth = 64;

// An entry that lists the rows a getter builds (the panel of a text submenu).
class ToolbarRowsEntry : public shell::MenuEntryBase
{
public:
    ToolbarRowsEntry(SubmenuButton::RowsGetter rows, ToolbarMenuHooks hooks)
        : m_rows(std::move(rows)), m_hooks(std::move(hooks))
    {
    }
    QList<QWidget *> build(QWidget *, const shell::MenuConfig &) override
    {
        // The getter runs on each build, so the rows show the state of that moment. They are
        // wrapped like the rows of a top-level panel, so the pointer is tracked in submenus as
        // well.
        QList<QWidget *> wrapped;
        for (QWidget *row : m_rows())
            wrapped << buildPointerTrackWidget(row, m_hooks);
        return wrapped;
    }

private:
    SubmenuButton::RowsGetter m_rows;
    ToolbarMenuHooks m_hooks;
};

// Closes the whole menu the row sits in.
void closeToolbarMenuOf(QWidget *row)
{
    // A row outside a menu layer has nothing to close, and a layer already on its way out is not
    // closed a second time.
    if (auto *layer = shell::PopupMenuLayer::of(row); layer && !layer->isClosing())
        layer->close();
}

// A row: label (stretching), then an optional trailing widget.
QWidget *toolbarEntryRow(QWidget *leading, QWidget *label, QWidget *trailing)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (leading)
        layout->addWidget(leading);
    if (label)
        layout->addWidget(label);
    // The stretch takes the spare width, which keeps the label at the left and pushes the trailing
    // widget to the right edge.
    layout->addStretch(1);
    if (trailing)
        layout->addWidget(trailing);
    row->setMinimumWidth(kToolbarItemMinWidth);
    return row;
}

// The slider of the thickness control, drawing its own track and thumb.
class ToolbarThicknessSlider : public QSlider
{
public:
    ToolbarThicknessSlider(const RectValueThumbShape &thumb, QColor primary)
        : QSlider(Qt::Horizontal), m_thumb(thumb), m_primary(primary)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double half = m_thumb.size.width() / 2.0;
        // The thumb's centre travels between half a thumb from either edge, so the thumb is never
        // cut off. With a thumb 40 wide in a slider 200 wide, half is 20, the span is 160 and the
        // middle value sits at x = 100. The lower bound of 1 keeps the span positive in a slider
        // narrower than its thumb.
        const double span = qMax(1.0, width() - 2 * half);
        // An empty range would divide by zero, so the thumb then rests at the start.
        const double normalized = maximum() > minimum() ? double(value() - minimum()) / (maximum() - minimum()) : 0;
        const double x = half + normalized * span;
        const double y = height() / 2.0;
        QColor inactive = m_primary;
        inactive.setAlphaF(0.10f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(inactive);
        painter.drawRoundedRect(QRectF(half, y - 2, span, 4), 2, 2);
        painter.setBrush(m_primary);
        // The filled part goes over the pale track and ends at the thumb's centre, where the
        // thumb, painted last, hides its end.
        painter.drawRoundedRect(QRectF(half, y - 2, x - half, 4), 2, 2);
        // Disabled: the theme's disabled thumb colour (the text colour at 38 %).
        QColor disabled = shell::MyTheme::of(this).onSurface;
        disabled.setAlphaF(0.38f);
        m_thumb.paint(painter, QPointF(x, y), normalized, isEnabled() ? m_primary : disabled);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // A press anywhere on the track takes the thumb there.
        setSliderDown(true);
        moveTo(event->position().x());
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // The pointer tracker turns on mouse tracking for the widgets it watches, so moves can
        // arrive with no button held. Without this check, merely hovering would drag the thumb.
        if (isSliderDown())
            moveTo(event->position().x());
    }
    void mouseReleaseEvent(QMouseEvent *) override { setSliderDown(false); }

private:
    // The inverse of the painting above, and it must use the same half and span or the thumb would
    // not land under the pointer. With half 20 and span 160, x = 60 gives 0.25, which over 130
    // steps is 32.5 and rounds to 33 above the minimum. Positions beyond either end are clamped.
    void moveTo(double x)
    {
        const double half = m_thumb.size.width() / 2.0;
        const double span = qMax(1.0, width() - 2 * half);
        const double normalized = std::clamp((x - half) / span, 0.0, 1.0);
        setValue(minimum() + int(std::lround(normalized * (maximum() - minimum()))));
    }

    // A reference, not a copy: the shape belongs to the control and must stay in place as long as
    // the slider paints or takes the mouse.
    const RectValueThumbShape &m_thumb;
    QColor m_primary;
};

} // namespace

// ToolbarMenuHooks

ToolbarMenuHooks ToolbarMenuHooks::forSession(const std::shared_ptr<session::FFI> &ffi)
{
    // The hooks end up in widgets and tap handlers that may outlast the session. A weak pointer
    // lets the session go; afterwards the mouse hooks do nothing and translate hands back the key.
    std::weak_ptr<session::FFI> weak = ffi;
    ToolbarMenuHooks hooks;
    hooks.refreshMousePos = [weak] {
        if (auto alive = weak.lock(); alive && alive->inputModel)
            alive->inputModel->refreshMousePos();
    };
    hooks.setLastMousePos = [weak](QPointF position) {
        auto alive = weak.lock();
        // The position is stored only when the session's input model is an input::InputModel. The
        // cast also yields null for a missing model, so one test covers both cases.
        if (auto *model = alive ? dynamic_cast<input::InputModel *>(alive->inputModel.get()) : nullptr)
            model->setLastMousePos(position);
    };
    hooks.translate = [weak](const QString &key) {
        auto alive = weak.lock();
        return alive ? shell::translate(alive->engine(), key) : key;
    };
    return hooks;
}

// Rows call this after closing their menu and before their action. Hooks without a refresh
// function are allowed.
void menuDismissCallback(const ToolbarMenuHooks &hooks)
{
    if (hooks.refreshMousePos)
        hooks.refreshMousePos();
}

// PointerTrackWidget

PointerTrackWidget::PointerTrackWidget(QWidget *child, ToolbarMenuHooks hooks, QWidget *parent)
    : QWidget(parent), m_child(child), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("pointerTrack"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    watch(this);
    if (child) {
        layout->addWidget(child);
        watch(child);
        // Each widget receives its own mouse events and has its own tracking flag, so the whole
        // subtree is watched, not just the child.
        for (QWidget *below : child->findChildren<QWidget *>())
            watch(below);
    }
}

void PointerTrackWidget::watch(QObject *object)
{
    // The layout's addWidget already brings the child here through childEvent, and the constructor
    // then watches it again. Installing the same filter twice only moves it to the front, so an
    // event is still seen once.
    object->installEventFilter(this);
    if (auto *widget = qobject_cast<QWidget *>(object))
        widget->setMouseTracking(true);
}

void PointerTrackWidget::childEvent(QChildEvent *event)
{
    // Covers direct children that join after construction. Children that are no widgets, such as
    // the layout, are left out, which eventFilter's cast relies on.
    if (event->added() && event->child()->isWidgetType())
        watch(event->child());
    QWidget::childEvent(event);
}

bool PointerTrackWidget::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    // Enter counts as well as a move, because the pointer can come to rest over a row that has
    // just appeared beneath it without moving again.
    if ((type == QEvent::MouseMove || type == QEvent::Enter) && m_hooks.setLastMousePos) {
        auto *widget = static_cast<QWidget *>(watched);
        const QPointF local = type == QEvent::MouseMove ? static_cast<QMouseEvent *>(event)->position()
                                                        : static_cast<QEnterEvent *>(event)->position();
        // Window coordinates make the reports of nested widgets comparable: (3, 4) in a child that
        // lies at (10, 5) in the window becomes (13, 9), the same point its parent reports.
        const QPointF position = widget->mapTo(widget->window(), local);
        // A move the child ignores reaches its parents too: one store each.
        if (position != m_lastStored) {
            m_lastStored = position;
            m_hooks.setLastMousePos(position);
        }
    }
    // The filter only listens. Returning true would swallow the event and the rows would no longer
    // react to the mouse.
    return false;
}

QWidget *buildPointerTrackWidget(QWidget *child, const ToolbarMenuHooks &hooks)
{
    return new PointerTrackWidget(child, hooks);
}

// ToolbarIconSquare

ToolbarIconSquare::ToolbarIconSquare(QPixmap icon, QColor color, QColor hoverColor, int width, QWidget *parent)
    : QAbstractButton(parent), m_icon(std::move(icon)), m_color(color), m_hoverColor(hoverColor), m_shown(color),
      m_width(width), m_animation(new QVariantAnimation(this))
{
    setFixedSize(width, 32);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setStyleSheet(ToolbarTheme::defaultMenuButtonStyle());
    m_animation->setDuration(kAnimationMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shown = value.value<QColor>();
        update();
    });
}

// The new colours do not jump in: the square fades from whatever it shows now to the one that fits
// its present state.
void ToolbarIconSquare::setColors(QColor color, QColor hoverColor)
{
    m_color = color;
    m_hoverColor = hoverColor;
    animateTo(targetColor());
}

void ToolbarIconSquare::setIcon(QPixmap icon)
{
    m_icon = std::move(icon);
    update();
}

void ToolbarIconSquare::animateTo(QColor target)
{
    // m_shown holds the colour last painted, even halfway through a fade. Stopping first and
    // starting from it means that a pointer leaving early makes the square turn back from that
    // shade without a jump. If the target is already shown, no animation runs.
    m_animation->stop();
    if (target == m_shown)
        return;
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(target);
    m_animation->start();
}

void ToolbarIconSquare::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    animateTo(targetColor());
    QAbstractButton::enterEvent(event);
}

void ToolbarIconSquare::leaveEvent(QEvent *event)
{
    m_hovered = false;
    animateTo(targetColor());
    QAbstractButton::leaveEvent(event);
}

void ToolbarIconSquare::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, m_shown);
    if (!m_icon.isNull()) {
        // The size is in layout units, not pixels: a 48-pixel icon with a device pixel ratio of 2
        // counts as 24 and starts 4 units in from the left of a square 32 wide.
        const QSizeF size = m_icon.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), m_icon);
    }
}

QPixmap toolbarWhiteIcon(const QString &asset, int size)
{
    if (asset.isEmpty())
        return {};
    // Names without a leading colon are looked up in the Qt resources, so "assets/a.svg" becomes
    // ":/assets/a.svg".
    QFile file(asset.startsWith(QLatin1Char(':')) ? asset : QStringLiteral(":/") + asset);
    // An unreadable icon gives a null pixmap, which the square's paintEvent skips, leaving a plain
    // coloured square.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return shell::renderSvg(file.readAll(), QSize(size, size), QColor(Qt::white));
}

// IconMenuButton

IconMenuButton::IconMenuButton(IconMenuButtonOptions options, const ToolbarMenuHooks &hooks, QWidget *parent)
    : QWidget(parent), m_topLevel(options.topLevel)
{
    setObjectName(QStringLiteral("iconMenuButton"));
    // A ready pixmap wins over the SVG name, which is only rendered without one.
    QPixmap icon = options.icon.isNull() ? toolbarWhiteIcon(options.svg) : options.icon;
    m_square = new ToolbarIconSquare(icon, options.color, options.hoverColor, options.width, this);
    m_square->setToolTip(hooks.text(options.tooltip));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(options.hMargin, options.vMargin, options.hMargin, options.vMargin);
    layout->addWidget(m_square);
    // The action is copied into the connection, so the button does not depend on the options
    // object afterwards. An empty action makes the press do nothing.
    connect(m_square, &QAbstractButton::clicked, this, [action = options.action] {
        if (action)
            action();
    });
}

// IconSubmenuButton

IconSubmenuButton::IconSubmenuButton(const QString &tooltip, ToolbarMenuHooks hooks, ChildrenGetter menuChildrenGetter,
                                     Options options, QWidget *parent)
    : QWidget(parent), m_hooks(std::move(hooks)), m_getter(std::move(menuChildrenGetter)), m_options(std::move(options))
{
    setObjectName(QStringLiteral("iconSubmenuButton"));
    QPixmap icon = m_options.icon.isNull() ? toolbarWhiteIcon(m_options.svg) : m_options.icon;
    // The normal and the hover colour are both the accent, so this square keeps its colour under
    // the pointer.
    m_square = new ToolbarIconSquare(icon, ToolbarTheme::accentColor(), ToolbarTheme::accentColor(), m_options.width,
                                     this);
    m_square->setToolTip(m_hooks.text(tooltip));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 6, 2, 6);
    layout->addWidget(m_square);
    // An open panel's layer takes the presses outside it, so a second press
    // on the button only closes the panel.
    connect(m_square, &QAbstractButton::clicked, this, &IconSubmenuButton::openPanel);
}

IconSubmenuButton::~IconSubmenuButton()
{
    // The panel is laid over the whole window, not inside this button, so it has to be closed here
    // when the button goes.
    closePanel();
}

QList<QWidget *> IconSubmenuButton::buildEntries()
{
    QList<QWidget *> entries;
    if (!m_getter)
        return entries;
    // The getter receives the button itself, so the code that makes the rows can call setState on
    // it later. Without a getter the list stays empty.
    for (QWidget *entry : m_getter(this))
        entries << buildPointerTrackWidget(entry, m_hooks);
    return entries;
}

void IconSubmenuButton::openPanel()
{
    if (isOpen() || !window())
        return;
    QWidget *overlay = window();
    // The anchor is a line of no height along the square's lower edge, in window coordinates. With
    // the square's top at y = 6 and its height of 32, the line lies at y = 38.
    const QRectF anchor(QPointF(m_square->mapTo(overlay, QPoint(0, m_square->height()))),
                        QSizeF(m_square->width(), 0));
    // The default style is taken at opening time from this button's theme, so a theme change shows
    // the next time the panel opens.
    const shell::PopupMenuStyle style = m_options.menuStyle.value_or(ToolbarTheme::defaultMenuStyle(this));
    // A clock set on the button replaces the system one for the panel.
    m_panel = new shell::PopupMenuLayer(overlay, buildEntries(), anchor, std::nullopt,
                                        m_clock ? *m_clock : shell::MenuClock::system(), style);
}

void IconSubmenuButton::closePanel()
{
    if (m_panel && !m_panel->isClosing())
        m_panel->close();
}

void IconSubmenuButton::setState()
{
    // An open panel gets fresh rows in place and stays open. A closed one needs nothing, since
    // openPanel asks the getter again.
    if (isOpen())
        m_panel->rebuild(buildEntries());
}

QWidget *toolbarMenuLabel(const QString &text, bool enabled, const QWidget *context)
{
    // A label made before it has a place in a window has no theme to read. Such an enabled label
    // starts from the disabled style and then gets the light theme's text colour, while a disabled
    // one needs no context at all.
    shell::MenuTextStyle style = enabled && context ? shell::MenuEntryBase::enabledStyle(context)
                                                    : shell::MenuEntryBase::disabledStyle();
    if (enabled && !context)
        style.color = shell::MyTheme::lightTheme().text;
    style.weight = 400;
    return shell::menuLabel(text, style);
}

// SubmenuButton

namespace {
shell::MenuConfig toolbarPanelConfig(const QWidget *context)
{
    shell::MenuConfig config;
    config.itemHeight = kToolbarItemHeight;
    config.panelStyle = ToolbarTheme::defaultMenuStyle(context);
    return config;
}

QWidget *submenuRow(QWidget *label, const QWidget *context)
{
    auto *arrow = new QLabel;
    arrow->setObjectName(QStringLiteral("submenuArrow"));
    // Follows the same fallback as the labels, the light theme when there is no context, so that
    // arrow and text match.
    QColor color = context ? shell::MyTheme::of(context).text : shell::MyTheme::lightTheme().text;
    color.setAlphaF(0.6f);
    arrow->setPixmap(shell::shellIcon(shell::ShellIcon::ArrowRight, 20, color));
    return toolbarEntryRow(nullptr, label, arrow);
}
} // namespace

// The enabled flag is created here with true and shared with nobody else in this code, so the
// submenu starts out enabled. The getter moves into the single entry of the panel and runs when
// that entry is built, not now.
SubmenuButton::SubmenuButton(QWidget *label, RowsGetter rows, const ToolbarMenuHooks &hooks, const QWidget *context)
    : shell::PopupSubMenuItem(submenuRow(label, context), std::make_shared<engine::Observable<bool>>(true),
                              shell::MenuEntries{std::make_shared<ToolbarRowsEntry>(std::move(rows), hooks)},
                              toolbarPanelConfig(context))
{
    setObjectName(QStringLiteral("submenuButton"));
}

// MenuButton

MenuButton::MenuButton(QWidget *label, ToolbarMenuHooks hooks, std::function<void()> action, QWidget *trailingIcon)
    : shell::PopupMenuItem(toolbarEntryRow(nullptr, label, trailingIcon), {}, QMargins(12, 0, 12, 0),
                           kToolbarItemHeight)
{
    setObjectName(QStringLiteral("menuButton"));
    // A row without an action is shown disabled. This must come before the action is moved into
    // the handler below, because a moved-from function no longer tells whether there was one.
    setEnabled(bool(action));
    setTapHandler([this, hooks = std::move(hooks), action = std::move(action)] {
        if (!action)
            return;
        // The menu is told to close and the mouse position is refreshed before the action runs, so
        // whatever the action opens or sends comes after the menu's dismissal.
        closeToolbarMenuOf(this);
        menuDismissCallback(hooks);
        action();
    });
}

// CkbMenuButton

CkbMenuButton::CkbMenuButton(std::optional<bool> value, std::function<void(bool)> onChanged, QWidget *label,
                             ToolbarMenuHooks hooks)
    : shell::PopupMenuItem(nullptr, {}, QMargins(12, 0, 12, 0), kToolbarItemHeight), m_value(value)
{
    setObjectName(QStringLiteral("ckbMenuButton"));
    auto *box = new QCheckBox;
    box->setObjectName(QStringLiteral("ckbMenuBox"));
    box->setFocusPolicy(Qt::NoFocus);
    box->setTristate(!value.has_value());
    // No value shows as partially checked, and only then does the box have three states.
    box->setCheckState(!value ? Qt::PartiallyChecked : *value ? Qt::Checked : Qt::Unchecked);
    setChild(toolbarEntryRow(box, label, nullptr));
    // The row takes the press, not the box.
    child()->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    box->setEnabled(bool(onChanged));
    // Tested before onChanged is moved into the tap handler, as the moved-from function would read
    // as empty.
    setEnabled(bool(onChanged));
    setTapHandler([this, hooks = std::move(hooks), onChanged = std::move(onChanged)] {
        if (!onChanged)
            return;
        // An undetermined box becomes checked.
        const bool next = !m_value.value_or(false);
        // The wanted value is only passed on; neither m_value nor the box changes here. True
        // reports false, and false or no value reports true. The new mark appears when the rows
        // are built again from the changed state.
        closeToolbarMenuOf(this);
        menuDismissCallback(hooks);
        onChanged(next);
    });
}

// RdoMenuButton

RdoMenuButton::RdoMenuButton(QVariant value, QVariant groupValue, std::function<void(const QVariant &)> onChanged,
                             QWidget *label, ToolbarMenuHooks hooks, bool closeOnActivate)
    : shell::PopupMenuItem(nullptr, {}, QMargins(12, 0, 12, 0), kToolbarItemHeight), m_value(std::move(value)),
      m_groupValue(std::move(groupValue))
{
    setObjectName(QStringLiteral("rdoMenuButton"));
    auto *radio = new QRadioButton;
    radio->setObjectName(QStringLiteral("rdoMenuRadio"));
    radio->setFocusPolicy(Qt::NoFocus);
    radio->setChecked(isSelected());
    radio->setEnabled(bool(onChanged));
    setChild(toolbarEntryRow(radio, label, nullptr));
    // As in the check row, the row takes the press, so the radio button never switches by itself.
    child()->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setEnabled(bool(onChanged));
    setTapHandler([this, hooks = std::move(hooks), onChanged = std::move(onChanged), closeOnActivate] {
        if (!onChanged)
            return;
        // A row that stays open skips the dismiss hook too, because no menu goes away. Its owner
        // has to rebuild the panel for the mark to move.
        if (closeOnActivate) {
            closeToolbarMenuOf(this);
            menuDismissCallback(hooks);
        }
        // Reported even when this row is already the selected one; the receiver has to cope with
        // an unchanged value.
        onChanged(m_value);
    });
}

// RectValueThumbShape

QString RectValueThumbShape::text(double normalized) const
{
    // A formatter gets the position from 0 to 1, not the value, and the unit is appended to its
    // result as well.
    if (formatter)
        return formatter(normalized) + unit;
    // With min 0 and max 200, the position 0.25 gives 50, followed by the unit.
    return QString::number(std::lround(min + normalized * (max - min))) + unit;
}

void RectValueThumbShape::paint(QPainter &painter, QPointF center, double normalized, const QColor &fill) const
{
    // The painter belongs to the caller, so the font and pen changed below are put back at the
    // end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(center.x() - size.width() / 2.0, center.y() - size.height() / 2.0, size.width(), size.height());
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    // An invalid colour falls back to blue, so the white text stays readable.
    painter.fillPath(path, fill.isValid() ? fill : QColor(Qt::blue));
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The text is limited by its own maximum width and not by the thumb's box. It is centred on
    // the thumb and cut with an ellipsis when longer.
    const QString shown = QFontMetrics(font).elidedText(text(normalized), Qt::ElideRight, kMaxTextWidth);
    painter.drawText(QRectF(center.x() - kMaxTextWidth / 2.0, box.top(), kMaxTextWidth, box.height()),
                     Qt::AlignCenter, shown);
    painter.restore();
}

// EdgeThicknessControl

EdgeThicknessControl::EdgeThicknessControl(double value, std::function<void(double)> onChanged,
                                           std::optional<QColor> primary, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("edgeThicknessControl"));
    // The slider keeps a reference to this shape, so the limits must match the slider's range set
    // below, or the text on the thumb would not show the slider's value.
    m_thumb.min = kMin;
    m_thumb.max = kMax;
    m_thumb.unit = QStringLiteral("px");
    const QColor color = primary.value_or(shell::MyTheme::of(parent).primary);
    m_slider = new ToolbarThicknessSlider(m_thumb, color);
    m_slider->setObjectName(QStringLiteral("edgeThicknessSlider"));
    m_slider->setRange(kMin, kMax); // 130 steps of one pixel
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    // The value is brought into range and rounded to a whole pixel. The change signal is connected
    // further down, so setting the start value does not reach onChanged.
    m_slider->setValue(int(std::lround(std::clamp(value, double(kMin), double(kMax)))));
    m_slider->setMinimumHeight(m_thumb.size.height() + 8);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_slider);
    // The slider paints its own text, which a screen reader cannot see, so number and thumb text
    // are also kept as accessible name and description. It is called once by hand, since the start
    // value sends no signal to a handler.
    auto announce = [this] {
        m_slider->setAccessibleName(QString::number(m_slider->value()));
        m_slider->setAccessibleDescription(thumbText());
    };
    announce();
    connect(m_slider, &QSlider::valueChanged, this, [announce, onChanged = std::move(onChanged)](int v) {
        announce();
        // The callback gets whole pixels, though its type is double, and it runs for each step of
        // a drag that changes the value.
        if (onChanged)
            onChanged(double(v));
    });
}

QString EdgeThicknessControl::thumbText() const
{
    // The shape expects a position from 0 to 1 and turns it back into pixels. In the range of 130
    // steps, 13 above the minimum is 0.1, which the shape's text turns into the minimum plus 13.
    // Dividing as double keeps the fraction.
    const double normalized = double(m_slider->value() - kMin) / (kMax - kMin);
    return m_thumb.text(normalized);
}

QSize EdgeThicknessControl::sizeHint() const
{
    // The height equals the slider's minimum height, the thumb plus 8.
    return QSize(200, m_thumb.size.height() + 8);
}

} // namespace quillon::remote
