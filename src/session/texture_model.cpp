/*
 * Creates, shows and destroys the textures that the core draws a session's displays into. When a
 * display is chosen, missing textures are made: the renderer gives an id, the display's control
 * publishes it to the view, and the core receives the pointer to write to. Destroying runs the
 * other way round: the core's pointer is replaced by zero, a short wait follows, and only then
 * does the renderer free the texture. Those waits outlast the calls that start them, so the tasks
 * share ownership of the texture and stop when the window's clock goes.
 */
#include "session/texture_model.h"

#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/run_detached.h"
#include "session/session_clock.h"
#include "session/session_log.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/texture_renderers.h"
#include "shell/shared_states.h"

namespace quillon::session {

namespace {

// The pause between taking a texture from the core and freeing it. It is skipped when destroy() is
// told not to unregister.
constexpr SessionClock::Duration kCloseAfterUnregister(100);

// Used for log lines only, so an empty name is good enough once the session has gone.
QString peerOf(const std::weak_ptr<FFI> &session)
{
    auto s = session.lock();
    return s ? s->peerId() : QString();
}

// Holds the texture in its own frame for the whole wait. tryRemoveTexture() erases the map's
// pointer right after starting this, and destroy() would otherwise go on in a deleted object.
template<typename Texture>
QCoro::Task<void> destroyHeld(std::shared_ptr<Texture> texture, bool unregisterFirst, std::weak_ptr<FFI> session)
{
    co_await texture->destroy(unregisterFirst, std::move(session));
}

} // namespace

// The three setters keep one rule: textureId equals gpuTextureId when isGpuTexture is set, else
// rgbaTextureId. With ids 5 (rgba) and 7 (GPU), switching to GPU publishes 7; if no GPU texture
// was registered, it publishes -1.
void TextureModel::Control::setTextureType(bool gpu)
{
    isGpuTexture = gpu;
    textureId.set(gpu ? gpuTextureId : rgbaTextureId);
}

void TextureModel::Control::setRgbaTextureId(int id)
{
    rgbaTextureId = id;
    // A new id of the kind not shown is only remembered; the published id stays the same until the
    // type is switched.
    textureId.set(isGpuTexture ? gpuTextureId : id);
}

void TextureModel::Control::setGpuTextureId(int id)
{
    gpuTextureId = id;
    textureId.set(isGpuTexture ? id : rgbaTextureId);
}

void TextureModel::PixelbufferTexture::create(int display, const QString &sessionId, const std::shared_ptr<FFI> &session)
{
    m_display = display;
    try {
        // If no key can be had, m_textureKey stays -1 and there is no session id, so a later
        // destroy() has nothing to do.
        m_textureKey = session->core().getNextTextureKey();
    } catch (const std::exception &e) {
        qCWarning(lcSession) << "getNextTextureKey failed:" << e.what();
        return;
    }
    m_sessionId = sessionId;
    engine::PixelbufferTextureRenderer &renderer = engine::PixelbufferTextureRenderer::of(m_engine);
    const int id = renderer.create(m_textureKey);
    m_textureId = id;
    // Without an id neither the view nor the core learns of the texture. The key is kept, so
    // destroy() still closes it in the renderer.
    if (id == -1)
        return;
    session->textureModel->setRgbaTextureId(display, id);
    const quintptr pointer = renderer.nativePointer(m_textureKey);
    PlatformFFI::instance(m_engine).registerPixelbufferTexture(sessionId, display, pointer);
    qCInfo(lcSession).noquote() << QStringLiteral("create pixelbuffer texture: peerId: %1 display:%2, textureId:%3, texturePtr:%4")
                                       .arg(session->peerId())
                                       .arg(display)
                                       .arg(id)
                                       .arg(pointer);
}

QCoro::Task<bool> TextureModel::PixelbufferTexture::destroy(bool unregisterFirst, std::weak_ptr<FFI> session)
{
    // Returns true at once for a texture never created, already destroyed, or being destroyed by
    // another call; that call's wait is not joined.
    if (m_destroying || m_textureKey == -1 || !m_sessionId)
        co_return true;
    m_destroying = true;
    if (unregisterFirst) {
        // Returns once the core's frame thread no longer writes the texture.
        PlatformFFI::instance(m_engine).registerPixelbufferTexture(*m_sessionId, m_display, 0);
        const bool waited = co_await sleepFor(SessionClock::of(m_engine), kCloseAfterUnregister);
        if (!waited)
            co_return false; // the window went meanwhile
    }
    // Reached only while the window still exists: m_engine is a plain reference and may not be
    // used after a wait that returned false.
    engine::PixelbufferTextureRenderer::of(m_engine).close(m_textureKey);
    // Marks the texture as gone, so that another destroy() does nothing. m_textureId keeps its
    // value for the log line.
    m_textureKey = -1;
    m_destroying = false;
    qCInfo(lcSession).noquote() << QStringLiteral("destroy pixelbuffer texture: peerId: %1 display:%2, textureId:%3")
                                       .arg(peerOf(session))
                                       .arg(m_display)
                                       .arg(m_textureId.value_or(-1));
    co_return true;
}

void TextureModel::GpuTexture::create(int display, const QString &sessionId, const std::shared_ptr<FFI> &session)
{
    // An unsupported texture stays an empty object. Its place in the map still matters, as it
    // keeps tryCreateTexture() from asking the core again.
    if (!m_isSupported)
        return;
    m_sessionId = sessionId;
    m_display = display;
    engine::GpuTextureRenderer &renderer = engine::GpuTextureRenderer::of(m_engine);
    std::optional<int> id;
    try {
        id = renderer.registerTexture();
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote() << QStringLiteral("Failed to register gpu texture:") + QString::fromUtf8(e.what());
        return;
    }
    if (!id)
        return;
    m_textureId = *id;
    // A second copy for the log, because destroy() resets m_textureId to -1.
    m_givenId = *id;
    session->textureModel->setGpuTextureId(display, *id);
    m_output = renderer.outputPointer(*id);
    // Without an output the view has its id, but the core is given nothing to draw into.
    if (m_output)
        PlatformFFI::instance(m_engine).registerGpuTexture(sessionId, display, *m_output);
    qCInfo(lcSession).noquote() << QStringLiteral("create gpu texture: peerId: %1 display:%2, textureId:%3, output:%4")
                                       .arg(session->peerId())
                                       .arg(display)
                                       .arg(*id)
                                       .arg(m_output ? QString::number(*m_output) : QStringLiteral("null"));
}

// Follows the same steps as the pixel-buffer texture, with m_textureId in the role of the key: -1
// means there is nothing to free.
QCoro::Task<bool> TextureModel::GpuTexture::destroy(bool unregisterFirst, std::weak_ptr<FFI> session)
{
    if (m_destroying || !m_isSupported || !m_sessionId || m_textureId == -1)
        co_return true;
    m_destroying = true;
    if (unregisterFirst) {
        PlatformFFI::instance(m_engine).registerGpuTexture(*m_sessionId, m_display, 0);
        const bool waited = co_await sleepFor(SessionClock::of(m_engine), kCloseAfterUnregister);
        if (!waited)
            co_return false; // the window went meanwhile
    }
    engine::GpuTextureRenderer::of(m_engine).unregisterTexture(m_textureId);
    m_textureId = -1;
    m_destroying = false;
    qCInfo(lcSession).noquote() << QStringLiteral("destroy gpu texture: peerId: %1 display:%2, textureId:%3, output:%4")
                                       .arg(peerOf(session))
                                       .arg(m_display)
                                       .arg(m_givenId)
                                       .arg(m_output ? QString::number(*m_output) : QStringLiteral("null"));
    co_return true;
}

TextureModel::TextureModel(engine::Engine &engine, std::weak_ptr<FFI> parent) : m_engine(engine), m_parent(std::move(parent)) {}

// With three displays, choosing 1 makes the textures of 1 and removes those of 0 and 2, while -1
// makes whatever is missing for all three and removes nothing.
void TextureModel::updateCurrentDisplay(int display)
{
    auto session = m_parent.lock();
    if (!session)
        return;
    const int count = static_cast<int>(session->ffiModel->pi.displays.size());
    if (display == -1) {
        for (int i = 0; i < count; ++i)
            tryCreateTexture(i, session);
        return;
    }
    tryCreateTexture(display, session);
    for (int i = 0; i < count; ++i) {
        if (i != display)
            tryRemoveTexture(i);
    }
}

// Each kind is checked by itself and an existing entry is kept, so calling this again for a shown
// display is harmless.
void TextureModel::tryCreateTexture(int display, const std::shared_ptr<FFI> &session)
{
    if (!m_pixelbufferTextures.count(display)) {
        auto texture = std::make_shared<PixelbufferTexture>(m_engine);
        // The entry is filed before create() runs and stays if that fails: the next call finds it
        // and doesn't try again until the display has been removed.
        m_pixelbufferTextures.emplace(display, texture);
        texture->create(display, session->sessionId, session);
    }
    if (!m_gpuTextures.count(display)) {
        // Counts as unsupported when the core can't say; the pixel-buffer texture above then
        // serves alone.
        bool supported = false;
        try {
            supported = session->core().mainHasGpuTextureRender();
        } catch (const std::exception &e) {
            qCWarning(lcSession) << "mainHasGpuTextureRender failed:" << e.what();
        }
        auto texture = std::make_shared<GpuTexture>(m_engine, supported);
        m_gpuTextures.emplace(display, texture);
        texture->create(display, session->sessionId, session);
    }
}

void TextureModel::tryRemoveTexture(int display)
{
    // The control goes at once, while the textures are freed later. A reference from
    // ensureControl() or a pointer from control() for this display is invalid from here on.
    m_controls.erase(display);
    if (auto it = m_pixelbufferTextures.find(display); it != m_pixelbufferTextures.end()) {
        runDetachedTask(destroyHeld(it->second, true, m_parent), QStringLiteral("destroying a pixel-buffer texture"));
        m_pixelbufferTextures.erase(it);
    }
    if (auto it = m_gpuTextures.find(display); it != m_gpuTextures.end()) {
        runDetachedTask(destroyHeld(it->second, true, m_parent), QStringLiteral("destroying a GPU texture"));
        m_gpuTextures.erase(it);
    }
}

void TextureModel::setTextureType(int display, bool gpu)
{
    qCDebug(lcSession).noquote() << QStringLiteral("setTextureType: display=%1, isGpuTexture=%2").arg(display).arg(gpu ? "true" : "false");
    ensureControl(display).setTextureType(gpu);
    auto session = m_parent.lock();
    // A peer with support for several UI sessions has its displays switched one by one. Otherwise
    // the current display takes the same type: if the core names display 0 while 2 is shown, both
    // controls change.
    if (!session || session->ffiModel->pi.isSupportMultiUiSession)
        return;
    int current = display;
    try {
        current = shell::CurrentDisplayState::find(m_engine.registry(), session->peerId())->value();
    } catch (const std::exception &) {
        return;
    }
    if (current == display)
        return;
    qCDebug(lcSession).noquote() << QStringLiteral("setTextureType: currentDisplay=%1, isGpuTexture=%2").arg(current).arg(gpu ? "true" : "false");
    ensureControl(current).setTextureType(gpu);
}

// Makes the control on first use, with both ids at -1, so an id or a type may arrive in either
// order.
TextureModel::Control &TextureModel::ensureControl(int display)
{
    auto &control = m_controls[display];
    if (!control)
        control = std::make_unique<Control>();
    return *control;
}

// Only looks: an unknown display gives null and no control is made.
const TextureModel::Control *TextureModel::control(int display) const
{
    auto it = m_controls.find(display);
    return it == m_controls.end() ? nullptr : it->second.get();
}

// Destroys the textures one after another. When closing, each registered one waits its 100 ms in
// turn, so two displays with both kinds take about 400 ms.
QCoro::Task<void> TextureModel::onRemotePageDispose(bool closeSession)
{
    if (m_parent.expired())
        co_return;
    // Copies, and no use of this model after the first wait: the maps may
    // change meanwhile, and the session that owns the model may go.
    const std::weak_ptr<FFI> parent = m_parent;
    const auto pixelbuffers = m_pixelbufferTextures;
    const auto gpus = m_gpuTextures;
    for (const auto &[display, texture] : pixelbuffers) {
        const bool goOn = co_await texture->destroy(closeSession, parent);
        // The window has gone, and the remaining textures refer to its engine, so none of them may
        // be touched.
        if (!goOn)
            co_return;
    }
    for (const auto &[display, texture] : gpus) {
        const bool goOn = co_await texture->destroy(closeSession, parent);
        if (!goOn)
            co_return;
    }
}

} // namespace quillon::session
