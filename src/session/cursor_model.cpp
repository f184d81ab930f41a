#include "session/cursor_model.h"

#include "session/canvas_model.h"
#include "session/ffi.h"

namespace quillon::session {

CursorModel::CursorModel(std::weak_ptr<FFI> parent) : m_parent(std::move(parent)) {}

QCoro::Task<void> CursorModel::updateCursorPosition(QJsonObject event, QString peerId)
{
    Q_UNUSED(peerId)
    bool okX = false;
    bool okY = false;
    const double px = event.value(QLatin1String("x")).toString().toDouble(&okX);
    const double py = event.value(QLatin1String("y")).toString().toDouble(&okY);
    if (!okX || !okY)
        co_return;
    x = px;
    y = py;
    notifyListeners();
}

QCoro::Task<void> CursorModel::updateCursorData(QString cursorId, int64_t hotx, int64_t hoty, int64_t width, int64_t height,
                                                QByteArray colors)
{
    Q_UNUSED(hotx)
    Q_UNUSED(hoty)
    Q_UNUSED(width)
    Q_UNUSED(height)
    Q_UNUSED(colors)
    id = std::move(cursorId);
    notifyListeners();
    co_return;
}

void CursorModel::updateCursorId(const QJsonObject &event)
{
    const QJsonValue value = event.value(QLatin1String("id"));
    if (value.isString())
        id = value.toString();
    notifyListeners();
}

void CursorModel::updateDisplayOrigin(double originX, double originY, bool updateCursorPos)
{
    displayOriginX = originX;
    displayOriginY = originY;
    if (updateCursorPos) {
        x = originX + 1;
        y = originY + 1;
    }
    if (auto session = m_parent.lock())
        session->canvasModel->resetOffset();
    notifyListeners();
}

void CursorModel::clear()
{
    x = -10000;
    id.clear();
    notifyListeners();
}

} // namespace quillon::session
