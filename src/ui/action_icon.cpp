/*
 * Paints small stroked glyph buttons and turns hover and mouse events into callbacks. Enter,
 * leave, press and release only change a few flags, and the paint handler derives the colours from
 * them together with whether a tap callback is set. That callback doubles as the enabled state, so
 * replacing it needs a repaint. A click needs a left press followed by a release inside the
 * button. Tooltips bypass Qt's own timing and come from a delayed timer started on enter.
 */
#include "action_icon.h"

#include "my_theme.h"
#include "translate.h"

#include <QCursor>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>

namespace quillon::shell {

namespace {

const QColor kCloseHover = QColor::fromRgba(0xFFC42B1C);

} // namespace

void paintTabbarGlyph(QPainter &painter, TabbarGlyph glyph, const QRectF &rect, const QColor &color)
{
    // The saved state is restored at the end, so the caller's pen, brush and render hints survive
    // the call.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // One pixel of inset leaves room for the 1.2 wide pen, which reaches 0.6 beyond each path and
    // would otherwise be cut at the edge.
    const QRectF r = rect.adjusted(1, 1, -1, -1);
    switch (glyph) {
    case TabbarGlyph::minimize:
        painter.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
        break;
    case TabbarGlyph::maximize:
        painter.drawRect(r);
        break;
    case TabbarGlyph::restore: {
        // For a 12 pixel icon, r is 10 wide and d is 2.5, so the front square is 7.5 by 7.5 in the
        // lower left. The path then draws just the part of the back square that shows above and to
        // the right of it, with both ends touching the front outline.
        const double d = r.width() * 0.25;
        painter.drawRect(QRectF(r.left(), r.top() + d, r.width() - d, r.height() - d));
        QPainterPath back;
        back.moveTo(r.left() + d, r.top() + d);
        back.lineTo(r.left() + d, r.top());
        back.lineTo(r.right(), r.top());
        back.lineTo(r.right(), r.bottom() - d);
        back.lineTo(r.right() - d, r.bottom() - d);
        painter.drawPath(back);
        break;
    }
    case TabbarGlyph::close:
        painter.drawLine(r.topLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomLeft());
        break;
    case TabbarGlyph::arrowDown: {
        QPainterPath path;
        path.moveTo(r.left(), r.top() + r.height() * 0.3);
        path.lineTo(r.center().x(), r.top() + r.height() * 0.75);
        path.lineTo(r.right(), r.top() + r.height() * 0.3);
        painter.drawPath(path);
        break;
    }
    case TabbarGlyph::add:
        painter.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
        painter.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
        break;
    }
    painter.restore();
}

ActionIcon::ActionIcon(engine::Engine &engine, const QString &message, TabbarGlyph glyph, std::function<void()> onTap,
                       bool closeStyle, int iconSize, int buttonSize, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_glyph(glyph)
    , m_closeStyle(closeStyle)
    , m_iconSize(iconSize)
    , m_engine(&engine)
    , m_message(message)
    , m_tooltip(message.isEmpty() ? QString() : translate(engine, message))
{
    setFixedSize(buttonSize, buttonSize);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
}

void ActionIcon::setOnTap(std::function<void()> onTap)
{
    // Setting or clearing the callback switches the button between active and grey, hence the
    // repaint.
    m_onTap = std::move(onTap);
    update();
}

void ActionIcon::setMessage(const QString &message)
{
    // The untranslated key is kept beside the translated text so that a language change can
    // translate it again. Nothing painted depends on it, so no update is needed.
    m_message = message;
    m_tooltip = message.isEmpty() ? QString() : translate(*m_engine, message);
}

void ActionIcon::setGlyph(TabbarGlyph glyph)
{
    m_glyph = glyph;
    update();
}

void ActionIcon::tap()
{
    if (m_onTap)
        m_onTap();
}

void ActionIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const TabbarTheme &theme = MyTheme::tabbar(this);
    const bool active = isActive();
    if (m_hover && active)
        painter.fillRect(rect(), m_closeStyle ? kCloseHover : theme.actionHover);
    // Inactive wins over the close style: a close button without a callback stays grey and gets no
    // red fill even while hovered.
    QColor color = theme.iconUnselected;
    if (!active)
        color = QColor(Qt::gray);
    else if (m_closeStyle && m_hover)
        color = Qt::white;
    // Dividing by 2.0 keeps the half pixel: a 12 pixel icon in a 27 pixel button starts at 7.5,
    // not 7.
    const QRectF iconRect((width() - m_iconSize) / 2.0, (height() - m_iconSize) / 2.0, m_iconSize, m_iconSize);
    paintTabbarGlyph(painter, m_glyph, iconRect, color);
}

void ActionIcon::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
    if (m_tooltip.isEmpty())
        return;
    // The bar's tooltips wait a second of rest on the button.
    QTimer::singleShot(kTooltipDelayMs, this, [this, generation = ++m_hoverGeneration] {
        if (m_hover && generation == m_hoverGeneration)
            QToolTip::showText(QCursor::pos(), m_tooltip, this);
    });
}

void ActionIcon::leaveEvent(QEvent *)
{
    m_hover = false;
    m_pressed = false;
    update();
}

void ActionIcon::mousePressEvent(QMouseEvent *event)
{
    // An inert button still keeps the press from the bar (no drag, no tap).
    event->accept();
    if (event->button() != Qt::LeftButton || !isActive())
        return;
    // Only an accepted left press arms the release. The press callback runs at once, before it is
    // known whether the click will complete.
    m_pressed = true;
    if (m_onTapDown)
        m_onTapDown(mapTo(window(), event->position().toPoint()));
}

void ActionIcon::mouseReleaseEvent(QMouseEvent *event)
{
    // The flag is read and cleared before the tap runs, so each press can produce at most one tap.
    // Releasing outside the button cancels it.
    const bool wasPressed = m_pressed;
    m_pressed = false;
    if (event->button() == Qt::LeftButton && wasPressed && rect().contains(event->position().toPoint()))
        tap();
}

bool ActionIcon::event(QEvent *event)
{
    // Our own timer shows the tooltip.
    if (event->type() == QEvent::ToolTip)
        return true;
    // Feeding the stored key back through the setter refreshes the tooltip in the new language.
    if (event->type() == QEvent::LanguageChange)
        setMessage(m_message);
    return QWidget::event(event);
}

ActionIcon *makeAddButton(engine::Engine &engine, std::function<void()> mainWindowOnTop, QWidget *parent)
{
    return new ActionIcon(engine, QStringLiteral("New Connection"), TabbarGlyph::add, std::move(mainWindowOnTop), false,
                          ActionIcon::kIconSize, ActionIcon::kButtonSize, parent);
}

} // namespace quillon::shell
