// The texture plug-ins of a window: pixel-buffer textures that the core
// fills from its frame thread (see <quillon/pixelbuffer_texture.h>) and a
// registry by texture id that a view paints from, and the GPU texture
// renderer's interface with its recording fake (no GPU renderer exists on
// this system).
#pragma once

#include <quillon/pixelbuffer_texture.h>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QPainter;

namespace quillon::engine {

class Engine;

// Two buffers; the core writes the back one, the view paints the front one.
// Lives until both the renderer and the core let go of it.
class PixelbufferTexture : public std::enable_shared_from_this<PixelbufferTexture>
{
public:
    using RepaintNotice = std::function<void(const QRegion &damage)>;

    explicit PixelbufferTexture(int textureId);
    ~PixelbufferTexture();
    PixelbufferTexture(const PixelbufferTexture &) = delete;
    PixelbufferTexture &operator=(const PixelbufferTexture &) = delete;

    int textureId() const { return m_textureId; }
    // What the core is given; valid while anyone holds the texture.
    const quillon_pixelbuffer_texture *native() const { return &m_native; }

    // Told on the UI thread, once per batch of commits, with their damage.
    void setRepaintNotice(QObject *context, RepaintNotice notice);
    enum class Filter { automatic, none, smooth };
    // Paints the front buffer's part inside clip, placed at target's origin
    // and scaled to target's size, straight from the buffer. Holds the swap
    // lock meanwhile. Automatic smooths whenever the buffer is scaled.
    void paint(QPainter &painter, const QRectF &target, const QRegion &clip, Filter filter = Filter::automatic) const;
    QSize size() const;
    // A copy of the front buffer (tests and screenshots).
    QImage frontImage() const;
    // The renderer closed it: the core's later frames are refused.
    void markClosed() { m_closed = true; }

    // The contract's side, called on the core's frame thread.
    int32_t beginFrame(int32_t width, int32_t height, quillon_texture_frame *frame);
    void commit(const quillon_rect *changed, int32_t count);

private:
    void deliverDamage();

    const int m_textureId;
    quillon_pixelbuffer_texture m_native{};
    // Holds the texture for the core between retain and release.
    std::shared_ptr<PixelbufferTexture> m_heldByCore;
    std::atomic<int> m_coreRefs{0};
    std::atomic<bool> m_closed{false};

    mutable std::mutex m_mutex;
    QImage m_buffers[2];
    int m_front = 0;
    bool m_everCommitted[2] = {false, false};
    // What the back buffer lacks: the damage of the last commit.
    QRegion m_backMissed;
    bool m_backFull = true;
    QRegion m_pendingDamage;
    bool m_repaintPosted = false;
    QPointer<QObject> m_context;
    RepaintNotice m_notice;
};

// Pixel-buffer textures of a window, by key (the core's texture key) and by
// texture id.
class PixelbufferTextureRenderer
{
public:
    // Told on the UI thread when a texture's front buffer changed.
    using RepaintListener = std::function<void(int textureId, const QRegion &damage)>;

    PixelbufferTextureRenderer();
    ~PixelbufferTextureRenderer();
    static PixelbufferTextureRenderer &of(Engine &engine);

    int addRepaintListener(RepaintListener listener);
    void removeRepaintListener(int id);

    // -1 when the key already has a texture.
    int create(int key);
    // The native pointer the core is given; 0 for an unknown key.
    quintptr nativePointer(int key) const;
    bool close(int key);
    std::shared_ptr<PixelbufferTexture> texture(int textureId) const;
    int count() const { return static_cast<int>(m_byKey.size()); }

private:
    struct Listeners
    {
        std::map<int, RepaintListener> byId;
        int nextId = 0;
    };

    std::map<int, std::shared_ptr<PixelbufferTexture>> m_byKey;
    int m_nextId = 1;
    std::shared_ptr<Listeners> m_listeners = std::make_shared<Listeners>();
    // Where the textures' repaint notices are delivered: the UI thread.
    std::unique_ptr<QObject> m_context;
};

// The GPU texture renderer of a window.
class GpuTextureRenderer
{
public:
    virtual ~GpuTextureRenderer() = default;
    // The window's renderer: the one filed in its registry, else the recording fake.
    static GpuTextureRenderer &of(Engine &engine);

    // A new texture's id; none when it fails.
    virtual std::optional<int> registerTexture() = 0;
    virtual std::optional<quintptr> outputPointer(int textureId) = 0;
    virtual void unregisterTexture(int textureId) = 0;
};

// Hands out ids and records the calls; it has no output.
class RecordingGpuTextureRenderer : public GpuTextureRenderer
{
public:
    std::optional<int> registerTexture() override;
    std::optional<quintptr> outputPointer(int textureId) override;
    void unregisterTexture(int textureId) override;

    QStringList calls;
    std::optional<quintptr> output; // what outputPointer answers
    bool failRegistration = false;

private:
    int m_nextId = 1000;
};

} // namespace quillon::engine
