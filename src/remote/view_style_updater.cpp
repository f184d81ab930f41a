/*
 * Watches a view for size and pixel ratio changes and passes them on in batches. Events lead to
 * report, which stores the newest values and queues a single update that runs both callbacks from
 * the event loop.
 */
#include "remote/view_style_updater.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace quillon::remote {

ViewStyleUpdater::ViewStyleUpdater(QWidget *view, std::function<void()> updateViewStyle, std::function<void(QSizeF size)> updateImageWidgetSize)
    : QObject(view)
    , m_view(view)
    , m_updateViewStyle(std::move(updateViewStyle))
    , m_updateImageWidgetSize(std::move(updateImageWidgetSize))
{
    view->installEventFilter(this);
}

void ViewStyleUpdater::report(QSizeF size, double devicePixelRatio)
{
    // Comparison with NaN is false even against itself, so such a size would pass as new every
    // time.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()))
        return;
    if (size == m_lastSize && devicePixelRatio == m_lastDevicePixelRatio)
        return;
    // Stored even while an update is pending, so two resizes in a row cause one update with the
    // second size.
    m_lastSize = size;
    m_lastDevicePixelRatio = devicePixelRatio;
    if (m_updatePending)
        return;
    m_updatePending = true;
    // After the frame that shows the new size; gone with the view.
    QTimer::singleShot(0, this, [this] { update(); });
}

void ViewStyleUpdater::update()
{
    // Cleared before the callbacks run, so a report made from inside them can queue another
    // update.
    m_updatePending = false;
    if (!m_lastSize)
        return;
    if (m_updateViewStyle)
        m_updateViewStyle();
    if (m_updateImageWidgetSize)
        m_updateImageWidgetSize(*m_lastSize);
}

bool ViewStyleUpdater::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::ScreenChangeInternal: report(QSizeF(m_view->size()), m_view->devicePixelRatioF()); break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillon::remote
