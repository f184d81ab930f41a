// The per-display textures of a session: for each shown display a
// pixel-buffer texture and a GPU texture registered with the core, and a
// control telling the view which texture id to show.
#pragma once

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {

class FFI;

class TextureModel
{
public:
    // What the view shows for one display.
    struct Control
    {
        engine::Observable<int> textureId{-1};
        int rgbaTextureId = -1;
        int gpuTextureId = -1;
        bool isGpuTexture = false;

        void setTextureType(bool gpu);
        void setRgbaTextureId(int id);
        void setGpuTextureId(int id);
    };

    class PixelbufferTexture
    {
    public:
        explicit PixelbufferTexture(engine::Engine &engine) : m_engine(engine) {}
        // Returns at once; the registration follows the renderer's answer.
        void create(int display, const QString &sessionId, const std::shared_ptr<FFI> &session);
        // False when the window went while it waited: nothing of it may be touched then.
        QCoro::Task<bool> destroy(bool unregisterFirst, std::weak_ptr<FFI> session);

        int textureKey() const { return m_textureKey; }
        std::optional<int> textureId() const { return m_textureId; }

    private:
        engine::Engine &m_engine;
        int m_textureKey = -1;
        int m_display = 0;
        std::optional<QString> m_sessionId;
        std::optional<int> m_textureId;
        bool m_destroying = false;
    };

    class GpuTexture
    {
    public:
        GpuTexture(engine::Engine &engine, bool supported) : m_engine(engine), m_isSupported(supported) {}
        void create(int display, const QString &sessionId, const std::shared_ptr<FFI> &session);
        QCoro::Task<bool> destroy(bool unregisterFirst, std::weak_ptr<FFI> session);

        int textureId() const { return m_textureId; }

    private:
        engine::Engine &m_engine;
        int m_textureId = -1;
        int m_givenId = -1;
        std::optional<quintptr> m_output;
        int m_display = 0;
        std::optional<QString> m_sessionId;
        bool m_isSupported = false;
        bool m_destroying = false;
    };

    TextureModel(engine::Engine &engine, std::weak_ptr<FFI> parent);

    // The display to show; -1: all displays.
    void updateCurrentDisplay(int display);
    // Which texture the core fills for a display.
    void setTextureType(int display, bool gpu);
    Control &ensureControl(int display);
    const Control *control(int display) const;
    void setRgbaTextureId(int display, int id) { ensureControl(display).setRgbaTextureId(id); }
    void setGpuTextureId(int display, int id) { ensureControl(display).setGpuTextureId(id); }

    // Destroys every texture; closeSession false makes no core call (the
    // session goes on in another window).
    QCoro::Task<void> onRemotePageDispose(bool closeSession);
    QCoro::Task<void> onViewCameraPageDispose(bool closeSession) { return onRemotePageDispose(closeSession); }

    const std::map<int, std::shared_ptr<PixelbufferTexture>> &pixelbufferTextures() const { return m_pixelbufferTextures; }
    const std::map<int, std::shared_ptr<GpuTexture>> &gpuTextures() const { return m_gpuTextures; }
    const std::map<int, std::unique_ptr<Control>> &controls() const { return m_controls; }

private:
    void tryCreateTexture(int display, const std::shared_ptr<FFI> &session);
    void tryRemoveTexture(int display);

    engine::Engine &m_engine;
    std::weak_ptr<FFI> m_parent;
    std::map<int, std::unique_ptr<Control>> m_controls;
    std::map<int, std::shared_ptr<PixelbufferTexture>> m_pixelbufferTextures;
    std::map<int, std::shared_ptr<GpuTexture>> m_gpuTextures;
};

} // namespace quillon::session
