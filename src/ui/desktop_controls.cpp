/*
 * Hand-painted widgets for the desktop shell: buttons, a draggable divider, navigation entries, a
 * switch, and two wrappers that deal with rebuilds and typed searches. The clickable widgets
 * follow one pattern: mouse handlers store hover, press or angle in members and request a repaint,
 * paintEvent reads that state back, and a callback given to the constructor reports the action.
 * RefreshWrapper pushes a language change through its whole subtree so that widgets refresh in
 * place, while ListSearchActionListener turns key presses into search calls. NavItem computes its
 * geometry in small helpers that sizing and painting share, so their arithmetic has to stay in
 * step.
 */
#include "desktop_controls.h"

#include "my_theme.h"
#include "ui/ui_log.h"
#include "translate.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QFontInfo>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon::shell {

namespace {

const QColor kAccent = QColor::fromRgba(0xFF463BD6);
constexpr int kFixedButtonWidth = 150;
constexpr int kFixedButtonPadding = 8;
constexpr int kLargestFont = 20;
constexpr int kSmallestFont = 12;
// A navigation entry: its icon, the gap to its label, the room kept after
// the label and the smallest size its label is drawn at.
constexpr int kNavIconSize = 19;
constexpr int kNavIconGap = 8;
constexpr int kNavLabelInset = 4;
constexpr int kNavSmallestFont = 10;

} // namespace

// ---------------------------------------------------------------- FixedWidthButton

FixedWidthButton::FixedWidthButton(engine::Engine &engine, const QString &textKey, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_text(translate(engine, textKey))
    , m_onTap(std::move(onTap))
{
    // The callback outlives this constructor, so it keeps a pointer to the engine, which has to
    // live at least as long. It also keeps the key, because m_text holds only the translated
    // result and could not be translated again.
    engine::Engine *enginePtr = &engine;
    onLanguageChange(this, [this, enginePtr, textKey] {
        m_text = translate(*enginePtr, textKey);
        update();
    });
    setAttribute(Qt::WA_Hover);
    QFont font = this->font();
    font.setPixelSize(kLargestFont);
    // The height is measured at the largest font, so a label that ends up drawn smaller does not
    // change the button's size.
    setFixedSize(kFixedButtonWidth, QFontMetrics(font).height() + 2 * kFixedButtonPadding);
}

// Tries 20 px down to 13 px and returns the first size at which the text fits the room of 150 - 2
// * 8 = 134 px. The smallest size, 12, is returned without being measured, so the caller must
// still be ready for a text that is too wide.
int FixedWidthButton::fittedFontSize() const
{
    const int room = kFixedButtonWidth - 2 * kFixedButtonPadding;
    QFont font = this->font();
    for (int size = kLargestFont; size > kSmallestFont; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(m_text) <= room)
            return size;
    }
    return kSmallestFont;
}

void FixedWidthButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor border = m_pressed ? kAccent : m_hover ? QColor::fromRgba(0xFF999999) : QColor(Qt::white);
    painter.setPen(QPen(border, 1));
    painter.setBrush(m_pressed ? kAccent : QColor(Qt::transparent));
    // The half-pixel inset centres the 1 px pen on whole pixels; without it the outer half of the
    // border would be cut off at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QFont font = this->font();
    font.setPixelSize(fittedFontSize());
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRect inner = rect().adjusted(kFixedButtonPadding, kFixedButtonPadding, -kFixedButtonPadding, -kFixedButtonPadding);
    // Eliding changes the text only at the smallest size: at a larger one fittedFontSize() has
    // already found that it fits the same 134 px.
    painter.drawText(inner, Qt::AlignCenter, QFontMetrics(font).elidedText(m_text, Qt::ElideRight, inner.width()));
}

void FixedWidthButton::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void FixedWidthButton::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void FixedWidthButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    update();
}

void FixedWidthButton::mouseMoveEvent(QMouseEvent *event)
{
    // Dragging off the button cancels the press.
    if (m_pressed && !rect().contains(event->position().toPoint())) {
        // Coming back over the button does not restore the press, since only mousePressEvent sets
        // it; the release then counts as no tap.
        m_pressed = false;
        update();
    }
}

void FixedWidthButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Worked out before m_pressed is cleared, as it depends on it. The callback runs last, when
    // the state is reset and no member is read any more, so it may change the button's
    // surroundings.
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    update();
    if (tapped && m_onTap)
        m_onTap();
}

// ---------------------------------------------------------------- MenuButton

MenuButton::MenuButton(std::function<void()> onPressed, QColor color, QColor hoverColor, QWidget *child, const QString &tooltip,
                       QMargins padding, QWidget *parent)
    : QWidget(parent)
    , m_onPressed(std::move(onPressed))
    , m_color(color)
    , m_hoverColor(hoverColor)
    , m_padding(padding)
{
    setAttribute(Qt::WA_Hover);
    setToolTip(tooltip);
    auto *layout = new QVBoxLayout(this);
    // The background is painted inside the padding, so the extra 4 px on each side are the
    // distance between the coloured edge and the child.
    layout->setContentsMargins(padding + QMargins(4, 4, 4, 4));
    if (child) {
        // Lets the mouse events through to the button itself; a child that handled them would
        // swallow the click.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(child, 0, Qt::AlignCenter);
    }
}

void MenuButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(currentColor());
    painter.drawRoundedRect(QRectF(rect().marginsRemoved(m_padding)), 8, 8);
}

void MenuButton::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void MenuButton::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void MenuButton::mouseReleaseEvent(QMouseEvent *event)
{
    // The padding is not part of the clickable area: a release there, outside the coloured shape,
    // does nothing.
    if (event->button() == Qt::LeftButton && rect().marginsRemoved(m_padding).contains(event->position().toPoint())
        && m_onPressed)
        m_onPressed();
}

// ---------------------------------------------------------------- DraggableDivider

DraggableDivider::DraggableDivider(std::function<void(double dx)> onMove, QMargins padding, QWidget *parent)
    : QWidget(parent)
    , m_onMove(std::move(onMove))
    , m_padding(padding)
{
    setCursor(Qt::SizeHorCursor);
    // The visible line is 1 px and the padding only widens the area to grab: with 3 px on both
    // sides the widget is 7 px wide, and paintEvent takes the same margins off again.
    setFixedWidth(1 + padding.left() + padding.right());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void DraggableDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect().marginsRemoved(m_padding), QColor(0xE0, 0xE0, 0xE0));
}

void DraggableDivider::mousePressEvent(QMouseEvent *event)
{
    // Global coordinates are needed because the divider itself may move as the callback resizes
    // its neighbours; local ones would shift along with it.
    m_lastX = event->globalPosition().x();
}

void DraggableDivider::mouseMoveEvent(QMouseEvent *event)
{
    // Only moves of a pressed pointer reach here (no mouse tracking).
    const double x = event->globalPosition().x();
    // The callback gets steps, not the distance from the press: pressed at 100 and moved to 104,
    // then 101, it is told 4 and then -3. A listener has to add them up.
    const double dx = x - m_lastX;
    m_lastX = x;
    if (m_onMove && dx != 0)
        m_onMove(dx);
}

// ---------------------------------------------------------------- RefreshWrapper

RefreshWrapper::RefreshWrapper(Builder builder, std::optional<int64_t> thisWindowId, QWidget *parent)
    : QWidget(parent)
    , m_builder(std::move(builder))
    , m_windowId(thisWindowId)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    build();
}

// Called by the constructor once the layout exists, since the child is added to it. A missing
// builder or a null result leaves the wrapper empty. rebuild() does not come through here: it
// keeps the child and refreshes it.
void RefreshWrapper::build()
{
    m_child = m_builder ? m_builder(this) : nullptr;
    if (m_child)
        layout()->addWidget(m_child);
}

// The search starts at w itself and goes up, so the nearest wrapper wins. Without one it returns
// null after the warning, which callers have to expect.
RefreshWrapper *RefreshWrapper::of(QWidget *w)
{
    for (QWidget *at = w; at; at = at->parentWidget()) {
        if (auto *wrapper = qobject_cast<RefreshWrapper *>(at))
            return wrapper;
    }
    qCWarning(lcUi).noquote() << "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?";
    return nullptr;
}

void RefreshWrapper::rebuild()
{
    const QString id = m_windowId ? QString::number(*m_windowId) : QStringLiteral("main");
    qCInfo(lcUi).noquote() << QStringLiteral("=====Global State Rebuild (win-%1)=====").arg(id);
    // Every widget below builds its texts and looks again; their state (open
    // sessions, tabs, typed text) stays, so nothing is lost.
    // NB: a widget may rebuild (and drop) others as it is told.
    const auto found = findChildren<QWidget *>();
    // Guarded pointers turn null when a handler deletes a widget later in the list, and the loop
    // skips those. Widgets created during the loop are not in this snapshot.
    QList<QPointer<QWidget>> widgets(found.cbegin(), found.cend());
    for (const QPointer<QWidget> &widget : std::as_const(widgets)) {
        if (!widget)
            continue;
        // The event is used as a general request to refresh, also when the language is the same.
        // It is sent directly, so one widget has finished before the next is told.
        QEvent languageChange(QEvent::LanguageChange);
        QCoreApplication::sendEvent(widget, &languageChange);
        widget->update();
    }
    MyTheme::updateSystemWindowTheme();
    update();
}

// ---------------------------------------------------------------- ListSearchActionListener

ListSearchActionListener::ListSearchActionListener(Buffer buffer, QWidget *child, std::function<void(const QString &)> onNext,
                                                   std::function<void(const QString &)> onSearch, QWidget *parent)
    : QWidget(parent)
    , m_buffer(std::move(buffer))
    , m_onNext(std::move(onNext))
    , m_onSearch(std::move(onSearch))
{
    // Key presses arrive only with the focus, which showEvent() takes every time the widget
    // appears, so typing works without a click first.
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
}

void ListSearchActionListener::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void ListSearchActionListener::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    // Keys without text, such as arrows and modifiers, go to the base class, which leaves them for
    // the parent to handle.
    if (text.isEmpty() || !m_buffer.input) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (text.size() == 1) {
        const ushort code = text.at(0).unicode();
        // Control characters (Tab, Backspace, Escape, ...) find nothing.
        if (code <= 31 || (code >= 127 && code <= 159)) {
            QWidget::keyPressEvent(event);
            return;
        }
    }
    // The order matters: input() takes the new characters first, and text() is read afterwards so
    // that it can include them. Without a text() callback only the characters just typed are
    // searched for.
    const ListSearchAction action = m_buffer.input(text);
    const QString buffered = m_buffer.text ? m_buffer.text() : text;
    if (action == ListSearchAction::next) {
        if (m_onNext)
            m_onNext(buffered);
    } else if (m_onSearch) {
        m_onSearch(buffered);
    }
    event->accept();
}

// ---------------------------------------------------------------- AnimatedRotationWidget

AnimatedRotationWidget::AnimatedRotationWidget(QIcon icon, int iconSize, std::function<void()> onPressed,
                                               std::function<void(bool)> onHover, QWidget *parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_iconSize(iconSize)
    , m_onPressed(std::move(onPressed))
    , m_onHover(std::move(onHover))
    , m_animation(new QVariantAnimation(this))
{
    setFixedSize(iconSize, iconSize);
    setAttribute(Qt::WA_Hover);
    m_animation->setDuration(200);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toDouble();
        update();
    });
}

void AnimatedRotationWidget::press()
{
    // The target is a whole number of turns while the start is the current angle, so a quick
    // second press continues without a jump. With m_turns at 1 and the angle at 200, it runs from
    // 200 to 720 in the same 200 ms, and the icon still comes to rest upright.
    ++m_turns;
    m_animation->stop();
    m_animation->setStartValue(m_angle);
    m_animation->setEndValue(360.0 * m_turns);
    m_animation->start();
    if (m_onPressed)
        m_onPressed();
}

void AnimatedRotationWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moves the origin to the widget's centre, rotates, then steps back by half the icon, so that
    // the icon turns about its own middle and not its corner.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_angle);
    painter.translate(-m_iconSize / 2.0, -m_iconSize / 2.0);
    m_icon.paint(&painter, QRect(0, 0, m_iconSize, m_iconSize));
}

void AnimatedRotationWidget::enterEvent(QEnterEvent *)
{
    if (m_onHover)
        m_onHover(true);
}

void AnimatedRotationWidget::leaveEvent(QEvent *)
{
    if (m_onHover)
        m_onHover(false);
}

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        press();
}

// ---------------------------------------------------------------- NavItem

NavItem::NavItem(QIcon icon, const QString &label, bool collapsed, bool selected, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_label(label)
    , m_collapsed(collapsed)
    , m_selected(selected)
    , m_onTap(std::move(onTap))
{
    setMinimumHeight(44);
    setToolTip(label);
    setAccessibleName(label);
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    setCursor(Qt::PointingHandCursor);
}

void NavItem::setHorizontalPadding(int padding)
{
    m_padding = padding;
    // The padding is part of sizeHint(), so the parent layout has to ask for it again.
    updateGeometry();
    update();
}

QColor NavItem::foreground() const
{
    return m_selected ? QColor(Qt::white) : QColor::fromRgba(0xFFDCE3F7);
}

QColor NavItem::background() const
{
    return m_selected ? QColor::fromRgba(0xFF5949D6) : QColor(Qt::transparent);
}

// With a padding of 12 and a label 60 px wide this gives 12 + 19 + 8 + 60 + 4 = 103, exactly the
// width at which labelRect() leaves 60 px for the text.
QSize NavItem::sizeHint() const
{
    const int text = m_collapsed ? 0 : kNavIconGap + fontMetrics().horizontalAdvance(m_label) + kNavLabelInset;
    return QSize(m_padding + kNavIconSize + text, 44);
}

QRect NavItem::iconRect() const
{
    // Collapsed, the icon is centred and the padding is ignored.
    const int iconX = m_collapsed ? (width() - kNavIconSize) / 2 : m_padding;
    return QRect(iconX, (height() - kNavIconSize) / 2, kNavIconSize, kNavIconSize);
}

QRect NavItem::labelRect() const
{
    // From a gap after the icon to a small inset at the end.
    const int left = iconRect().right() + 1 + kNavIconGap;
    return QRect(left, 0, width() - left - kNavLabelInset, height());
}

// Finds one size for a whole group of labels, so that entries side by side look alike. The room
// must match labelRect(): an item 160 wide with padding 12 leaves 160 - 12 - 19 - 8 - 4 = 117. The
// font is never enlarged; a size already at or below 10 comes back unchanged, and 10 is returned
// unmeasured, which is why shownLabel() still elides.
int NavItem::fittingPixelSize(const QStringList &labels, const QFont &font, int itemWidth, int padding)
{
    const int room = itemWidth - padding - kNavIconSize - kNavIconGap - kNavLabelInset;
    QFont sized = font;
    int size = QFontInfo(font).pixelSize();
    for (; size > kNavSmallestFont; --size) {
        sized.setPixelSize(size);
        const QFontMetrics metrics(sized);
        if (std::all_of(labels.cbegin(), labels.cend(), [&](const QString &label) { return metrics.horizontalAdvance(label) <= room; }))
            break;
    }
    return size;
}

QString NavItem::shownLabel() const
{
    return m_collapsed ? QString() : fontMetrics().elidedText(m_label, Qt::ElideRight, labelRect().width());
}

void NavItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    const QRect icons = iconRect();
    QPixmap icon = m_icon.pixmap(icons.size(), devicePixelRatioF());
    if (!icon.isNull()) {
        // Recolours the icon: SourceIn keeps its alpha and replaces its colour with the text's.
        // The painter must be gone before the pixmap is drawn, which the end of this block
        // ensures; a null pixmap cannot be painted on and is skipped.
        QPainter tint(&icon);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(icon.rect(), foreground());
    }
    painter.drawPixmap(icons, icon);
    if (!m_collapsed) {
        painter.setPen(foreground());
        painter.drawText(labelRect(), Qt::AlignVCenter | Qt::AlignLeft, shownLabel());
    }
}

void NavItem::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    // The base class does the toggling by mouse and keyboard once the button is checkable; only
    // the look is drawn here.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize ToggleSwitch::sizeHint() const
{
    return QSize(40, 22);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeData &theme = MyTheme::of(this);
    const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
    QColor on = theme.primary;
    QColor off = palette().color(QPalette::Mid);
    if (!isEnabled()) {
        // Only the local copies are faded; the theme and the palette keep their colours.
        on.setAlphaF(0.4);
        off.setAlphaF(0.4);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob is taller than the track: at 40 x 22 it is 18 px across on a track 14 px high, and
    // its left edge goes from 2 when off to 40 - 18 - 2 = 20 when on.
    const qreal knob = height() - 4;
    painter.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xE0, 0xE0, 0xE0));
    // A light rim keeps the white knob visible on a white page.
    painter.setPen(QPen(QColor(0, 0, 0, 50), 1));
    painter.drawEllipse(QRectF(isChecked() ? width() - knob - 2 : 2, 2, knob, knob).adjusted(0.5, 0.5, -0.5, -0.5));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(theme.primary, 1.5));
        // The inset is half the 1.5 px pen, which keeps the whole focus ring inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), height() / 2.0, height() / 2.0);
    }
}

} // namespace quillon::shell
