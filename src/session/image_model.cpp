#include "session/image_model.h"

#include "session/session_log.h"

#include "bridge/platform_ffi.h"

namespace quillon::session {

ImageModel::ImageModel(engine::Engine &engine, std::weak_ptr<FFI> parent, QString sessionId)
    : m_engine(engine)
    , m_parent(std::move(parent))
    , m_sessionId(std::move(sessionId))
{
}

QCoro::Task<void> ImageModel::onRgba(int display, QByteArrayView rgba)
{
    Q_UNUSED(rgba)
    // The frame is not decoded yet: it only goes back to the core.
    PlatformFFI::instance(m_engine).nextRgba(m_sessionId, display);
    co_return;
}

QCoro::Task<void> ImageModel::update(std::optional<QImage> image)
{
    const bool had = m_image.has_value();
    m_image = std::move(image);
    if (had || m_image)
        notifyListeners();
    co_return;
}

void ImageModel::setUseTextureRender(bool on)
{
    m_useTextureRender = on;
    notifyListeners();
}

void ImageModel::updateUserTextureRender()
{
    bool on = false;
    try {
        on = PlatformFFI::instance(m_engine).ffiBind().mainGetUseTextureRender();
    } catch (const std::exception &e) {
        qCWarning(lcSession) << "mainGetUseTextureRender failed:" << e.what();
        return;
    }
    if (on == m_useTextureRender)
        return;
    m_useTextureRender = on;
    notifyListeners();
}

} // namespace quillon::session
