// A session's current frame image. Frames are read in place from the core
// and always handed back with the next-frame call.
#pragma once

#include "session/change_notifier.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {

class FFI;

class ImageModel : public ChangeNotifier
{
public:
    using FirstImageCallback = std::function<void(const QString &peerId)>;

    ImageModel(engine::Engine &engine, std::weak_ptr<FFI> parent, QString sessionId);

    // One frame of a display, valid until the next-frame call. The frame
    // goes back to the core exactly once, also when it cannot be shown.
    QCoro::Task<void> onRgba(int display, QByteArrayView rgba);
    // Makes the image current; none releases the current one.
    QCoro::Task<void> update(std::optional<QImage> image);
    const std::optional<QImage> &image() const { return m_image; }

    bool useTextureRender() const { return m_useTextureRender; }
    void setUseTextureRender(bool on);
    // Reads the user's choice from the core; listeners hear of a change only.
    void updateUserTextureRender();

    void addCallbackOnFirstImage(FirstImageCallback callback) { callbacksOnFirstImage.append(std::move(callback)); }
    // Run by the session on the first frame of a connection, in order.
    QList<FirstImageCallback> callbacksOnFirstImage;

private:
    engine::Engine &m_engine;
    std::weak_ptr<FFI> m_parent;
    const QString m_sessionId;
    std::optional<QImage> m_image;
    bool m_useTextureRender = false;
};

} // namespace quillon::session
