#include "session/canvas_model.h"

#include "bridge/quillon_impl.h"

namespace quillon::session {

CanvasModel::CanvasModel(std::weak_ptr<FFI> parent) : m_parent(std::move(parent)) {}

QCoro::Task<void> CanvasModel::updateViewStyle()
{
    co_return;
}

QCoro::Task<void> CanvasModel::updateScrollStyle()
{
    co_return;
}

QCoro::Task<void> CanvasModel::initializeEdgeScrollEdgeThickness()
{
    co_return;
}

void CanvasModel::clear()
{
    x = 0;
    y = 0;
    scale = 1;
    notifyListeners();
}

QCoro::Task<void> setCanvasConfig(QuillonImpl &core, QString sessionId, int currentDisplay, double xCursor, double yCursor,
                                  double xCanvas, double yCanvas, double scale)
{
    // The keys in this order; numbers as a JSON writer gives them.
    auto number = [](double value) { return QString::number(value, 'g', 17); };
    const QString value = QStringLiteral("{\"xCursor\":") + number(xCursor) + QStringLiteral(",\"yCursor\":") + number(yCursor)
        + QStringLiteral(",\"xCanvas\":") + number(xCanvas) + QStringLiteral(",\"yCanvas\":") + number(yCanvas)
        + QStringLiteral(",\"scale\":") + number(scale) + QStringLiteral(",\"currentDisplay\":") + QString::number(currentDisplay)
        + QLatin1Char('}');
    co_await core.sessionSetUiOption(sessionId, QStringLiteral("canvas"), value);
}

} // namespace quillon::session
