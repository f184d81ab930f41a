/*
 * Paints label and value rows on a translucent box that follows a shared model. The model's
 * listener calls modelChanged, which shows or hides the widget and, when shown, places it again
 * and schedules a repaint; paintEvent then reads the current data from the model, so no figures
 * are kept here.
 */
#include "remote/quality_monitor.h"

#include "remote/draggable.h"

#include "session/quality_monitor_model.h"

#include <QFontMetrics>
#include <QPainter>

namespace quillon::remote {

namespace {

constexpr int kMonitorWidth = 200;
constexpr int kMonitorPadding = 8;
constexpr int kMonitorMargin = 10;

} // namespace

QualityMonitor::QualityMonitor(std::shared_ptr<session::QualityMonitorModel> model, QWidget *parent)
    : QWidget(parent)
    , m_model(std::move(model))
{
    // Pointer input over it goes on to the view beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_listener = m_model->addListener([this] { modelChanged(); });
    // Takes over the state the model already has, without waiting for its next change.
    modelChanged();
}

QualityMonitor::~QualityMonitor()
{
    // The listener holds a bare this, so it must be gone before the widget is.
    m_model->removeListener(m_listener);
}

QSize QualityMonitor::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Leaves room for six rows in the widget's font.
    return QSize(kMonitorWidth, 2 * kMonitorPadding + 6 * metrics.height());
}

void QualityMonitor::place()
{
    if (!parentWidget())
        return;
    const QSize size = sizeHint();
    setGeometry(parentWidget()->width() - kMonitorMargin - size.width(), kMonitorMargin, size.width(), size.height());
}

void QualityMonitor::modelChanged()
{
    setVisible(m_model->show());
    if (m_model->show()) {
        place();
        update();
    }
}

void QualityMonitor::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x21, 0x21, 0x21, 150));
    const QFontMetrics metrics(font());
    // At the fixed width of 200 this gives 90 for each column, with a gap of 4 between them.
    const int column = (width() - 2 * kMonitorPadding) / 2 - 2;
    int y = kMonitorPadding;
    for (const auto &[label, value] : qualityMonitorRows(m_model->data())) {
        const QRect labelRect(kMonitorPadding, y, column, metrics.height());
        const QRect valueRect(width() - kMonitorPadding - column, y, column, metrics.height());
        painter.setPen(QColor(0xD2, 0xD2, 0xD2));
        painter.drawText(labelRect, Qt::AlignRight | Qt::AlignVCenter, metrics.elidedText(label, Qt::ElideRight, column));
        painter.setPen(label == QLatin1String("Delay") ? QColor(Qt::green) : QColor(Qt::white));
        painter.drawText(valueRect, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(value, Qt::ElideRight, column));
        y += metrics.height();
    }
}

} // namespace quillon::remote
