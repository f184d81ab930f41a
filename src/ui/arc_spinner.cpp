/*
 * Animates a rotating arc with a timer that runs only between the show and hide events. Each tick
 * advances the angle and asks for a repaint, and hiding keeps the angle, so the arc resumes where
 * it stopped.
 */
#include "ui/arc_spinner.h"

#include "ui/my_theme.h"

#include <QPainter>

namespace quillon::shell {

ArcSpinner::ArcSpinner(const Look &look, QWidget *parent)
    : QWidget(parent)
    , m_look(look)
{
    setFixedSize(look.size, look.size);
    m_timer.setInterval(look.intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // With the default look, 12 degrees every 30 ms gives 30 steps, or about 900 ms a turn.
        m_angle = (m_angle + m_look.stepDegrees) % 360;
        update();
    });
}

void ArcSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

// A hidden spinner costs no wake-ups.
void ArcSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void ArcSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = m_look.colour.isValid() ? m_look.colour : MyTheme::of(this).primary;
    painter.setPen(QPen(colour, m_look.penWidth, Qt::SolidLine, Qt::RoundCap));
    const qreal inset = m_look.inset;
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // turns the arc clockwise.
    painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -m_angle * 16, 270 * 16);
}

} // namespace quillon::shell
