/*
 * Draws one tag chip and turns mouse and key input into a tap or a menu call. The selection list
 * is shared: the chip listens to it and repaints on a change, while what a tap does is left to the
 * callback, and toggleTag() flips a name in such a list. Label and colour are asked from the model
 * at each use through a weak pointer, with fallbacks once the model is gone. A left press arms
 * m_pressed and, if there is a menu, a timer; whichever of release and timer comes first decides
 * between tap and menu.
 */
#include "directory/address_book_tag.h"

#include "directory/ab_model.h"
#include "ui/my_theme.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace quillon::directory {

namespace {

constexpr int kDotSize = 8;
constexpr int kPadX = 8;
constexpr int kGap = 5;
constexpr int kHeight = 26;
constexpr int kLongPressMs = 500;
const QString kUntagged = QStringLiteral("Untagged");

} // namespace

AddressBookTag::AddressBookTag(std::weak_ptr<AbModel> model, QString name, Selection selected, std::function<void()> onTap,
                               QWidget *parent)
    : QWidget(parent), m_model(std::move(model)), m_name(std::move(name)), m_selected(std::move(selected)),
      m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("tag:") + m_name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setToolTip(shell::plainToolTip(label()));
    // The listener captures this, so the destructor has to take it off by the id kept here.
    // Without a selection list the chip is never drawn as selected.
    if (m_selected)
        m_listener = m_selected->listen([this](const QStringList &) { update(); });
}

AddressBookTag::~AddressBookTag()
{
    if (m_selected)
        m_selected->unlisten(m_listener);
}

bool AddressBookTag::isSelected() const
{
    return m_selected && m_selected->value().contains(m_name);
}

QString AddressBookTag::label() const
{
    if (m_name == kUntagged) {
        if (auto model = m_model.lock())
            return shell::translate(model->engine(), kUntagged);
    }
    return m_name;
}

QColor AddressBookTag::tagColor() const
{
    if (auto model = m_model.lock())
        return QColor::fromRgba(QRgb(model->getCurrentAbTagColor(m_name)));
    return QColor::fromRgba(0xFF463BD6);
}

QSize AddressBookTag::sizeHint() const
{
    // The untagged chip has no dot. For another one with a text advance of 40 the width is 16 + 13
    // + 42 = 71 pixels; the cap at 200 leaves a long name to be elided in paintEvent().
    const int dot = m_name == kUntagged ? 0 : kDotSize + kGap;
    // Two pixels of slack: the advance is rounded, and a text cut by a
    // fraction of a pixel would show an ellipsis.
    const int text = fontMetrics().horizontalAdvance(label()) + 2;
    return {qMin(kPadX * 2 + dot + text, 200), kHeight};
}

QSize AddressBookTag::minimumSizeHint() const
{
    return {kPadX * 2 + kDotSize + kGap + fontMetrics().horizontalAdvance(QStringLiteral("...")), kHeight};
}

void AddressBookTag::paintEvent(QPaintEvent *)
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    const bool selected = isSelected();
    const QColor color = tagColor();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // Half a pixel inwards puts the one-pixel border on pixel centres, so that antialiasing does
    // not smear it over two rows.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(box, selected ? color : theme.scaffoldBackground);
    if (!selected) {
        painter.setPen(QPen(theme.divider, 1));
        painter.drawPath(box);
    }
    if (hasFocus()) {
        painter.setPen(QPen(theme.primary, 1.5));
        painter.drawPath(box);
    }
    int x = kPadX;
    if (m_name != kUntagged) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(selected ? QColor(Qt::white) : color);
        painter.drawEllipse(QRectF(x, (height() - kDotSize) / 2.0, kDotSize, kDotSize));
        x += kDotSize + kGap;
    }
    painter.setPen(selected ? QColor(Qt::white) : theme.text);
    const QRect textRect(x, 0, width() - x - kPadX, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(label(), Qt::ElideRight, textRect.width()));
}

void AddressBookTag::mousePressEvent(QMouseEvent *event)
{
    // Pressing another button while the left one is down clears the flag, so a mixed click is no
    // tap.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
    if (!m_menuAction)
        return;
    // Kept for both ways to the menu: the timer has no mouse event of its own, and a right click
    // uses the place of the press, not of the release.
    m_pressAt = mapTo(window(), event->position());
    if (m_pressed) {
        // Made on the first left press that can open a menu and then reused; as a child of the
        // chip it is deleted with it.
        if (!m_longPress) {
            m_longPress = new QTimer(this);
            m_longPress->setSingleShot(true);
            m_longPress->setInterval(kLongPressMs);
            connect(m_longPress, &QTimer::timeout, this, [this] {
                // A long press opens the menu instead of tapping.
                m_pressed = false;
                if (m_menuAction)
                    m_menuAction(m_pressAt);
            });
        }
        m_longPress->start();
    }
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent *event)
{
    // Stopped first, so that the long press cannot fire once the button is up or while a callback
    // below runs.
    if (m_longPress)
        m_longPress->stop();
    const bool inside = rect().contains(event->position().toPoint());
    const bool tap = m_pressed && event->button() == Qt::LeftButton && inside;
    m_pressed = false;
    event->accept();
    if (event->button() == Qt::RightButton && inside && m_menuAction) {
        // Copies: the action may rebuild the grid this chip sits in.
        const auto action = m_menuAction;
        action(m_pressAt);
        return;
    }
    if (tap && m_onTap) {
        const auto onTap = m_onTap;
        onTap();
    }
}

void AddressBookTag::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (m_onTap)
            m_onTap();
        return;
    }
    // Other keys, and Space with a modifier, go to the base class, which leaves them to the parent
    // widget.
    QWidget::keyPressEvent(event);
}

void toggleTag(engine::Observable<QStringList> &selection, const QString &name)
{
    selection.update([&name](QStringList &names) {
        // Every copy is removed, so one toggle unselects a name that was listed twice.
        if (names.contains(name))
            names.removeAll(name);
        else
            names.append(name);
    });
}

} // namespace quillon::directory
