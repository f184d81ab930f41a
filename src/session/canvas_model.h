// A session's view transform: the offset and scale of the remote image.
#pragma once

#include "session/change_notifier.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace quillon {
class QuillonImpl;
}

namespace quillon::session {

class FFI;

class CanvasModel : public ChangeNotifier
{
public:
    explicit CanvasModel(std::weak_ptr<FFI> parent);

    // The peer id of the session shown.
    QString id;
    double x = 0;
    double y = 0;
    double scale = 1;

    // Run on the first frame of a connection.
    QCoro::Task<void> updateViewStyle();
    QCoro::Task<void> updateScrollStyle();
    QCoro::Task<void> initializeEdgeScrollEdgeThickness();

    // The session's close runs it.
    void clear();

private:
    std::weak_ptr<FFI> m_parent;
};

// Stores the view position of a session (the session option "canvas"); it
// is written on close and never read back.
QCoro::Task<void> setCanvasConfig(QuillonImpl &core, QString sessionId, int currentDisplay, double xCursor, double yCursor,
                                  double xCanvas, double yCanvas, double scale);

} // namespace quillon::session
