/*
 * Keeps the full text apart from the shown one, so each resize cuts it anew from the whole string
 * and a widened label regains its characters.
 */
#include "ui/elided_label.h"

#include "ui/shared_helpers.h"

namespace quillon::shell {

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    // Names from servers and peers are never read as markup.
    setTextFormat(Qt::PlainText);
    setMinimumWidth(20);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    setToolTip(plainToolTip(text));
    updateGeometry();
    elide();
}

QSize ElidedLabel::sizeHint() const
{
    // Measured on m_full: a hint taken from the cut text would keep the label at its cut width.
    return QSize(fontMetrics().horizontalAdvance(m_full) + 2, QLabel::sizeHint().height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(20, QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(0, contentsRect().width())));
}

} // namespace quillon::shell
