// The local and remote cursor of a session.
#pragma once

#include "session/change_notifier.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace quillon::session {

class FFI;

class CursorModel : public ChangeNotifier
{
public:
    explicit CursorModel(std::weak_ptr<FFI> parent);

    // The peer id of the session shown.
    QString peerId;
    // The cursor position in peer coordinates, and the origin of the shown displays.
    double x = -10000;
    double y = -10000;
    double displayOriginX = 0;
    double displayOriginY = 0;
    // The id of the cursor image the peer shows now.
    QString id;

    // The peer's "cursor_position" event ("x", "y": decimal texts).
    QCoro::Task<void> updateCursorPosition(QJsonObject event, QString peerId);
    // A cursor image of the stream.
    QCoro::Task<void> updateCursorData(QString id, int64_t hotx, int64_t hoty, int64_t width, int64_t height, QByteArray colors);
    // A "cursor_id" event: a cursor image the session had before.
    void updateCursorId(const QJsonObject &event);

    // The shown displays' top-left corner; with updateCursorPos the cursor
    // moves just inside it. The canvas is centred again.
    void updateDisplayOrigin(double originX, double originY, bool updateCursorPos = true);

    // The session's close runs it.
    void clear();

private:
    std::weak_ptr<FFI> m_parent;
};

} // namespace quillon::session
