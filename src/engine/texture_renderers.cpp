/*
 * Carries pictures from the core's frame thread to a painting view through two swapped buffers.
 * The core works through the callbacks in the native struct: beginFrame hands out the back buffer,
 * commit makes it the front one and queues deliverDamage on the context's thread. The renderer's
 * notice then passes the damage to its listeners, which can look the texture up by id and paint
 * it. One mutex per texture guards the buffers, the swap and the pending damage. The GPU side here
 * only records calls and hands out ids.
 */
#include "engine/texture_renderers.h"

#include "engine/engine.h"

#include <QPainter>

#include <cmath>

namespace quillon::engine {

namespace {

PixelbufferTexture *self(void *context)
{
    return static_cast<PixelbufferTexture *>(context);
}

} // namespace

PixelbufferTexture::PixelbufferTexture(int textureId) : m_textureId(textureId)
{
    // The core gets a plain pointer back to this object, so the texture must stay at one address
    // while the core uses the struct.
    m_native.context = this;
    m_native.retain = [](void *context) {
        PixelbufferTexture *t = self(context);
        std::lock_guard lock(t->m_mutex);
        // The first retain stores the self-reference and the last release drops it: after retain,
        // retain, release the core still holds the texture. shared_from_this() needs an owning
        // shared_ptr, so a texture must be created through make_shared.
        if (t->m_coreRefs++ == 0)
            t->m_heldByCore = t->shared_from_this();
    };
    m_native.release = [](void *context) {
        PixelbufferTexture *t = self(context);
        std::shared_ptr<PixelbufferTexture> last;
        {
            std::lock_guard lock(t->m_mutex);
            if (--t->m_coreRefs == 0)
                last = std::move(t->m_heldByCore);
        }
        // May end the texture here, outside its lock.
        last.reset();
    };
    m_native.begin_frame = [](void *context, int32_t width, int32_t height, quillon_texture_frame *frame) {
        return self(context)->beginFrame(width, height, frame);
    };
    m_native.commit = [](void *context, const quillon_rect *changed, int32_t count) { self(context)->commit(changed, count); };
}

PixelbufferTexture::~PixelbufferTexture() = default;

void PixelbufferTexture::setRepaintNotice(QObject *context, RepaintNotice notice)
{
    // deliverDamage reads the notice when it runs, so replacing or clearing it here also affects a
    // delivery already queued.
    std::lock_guard lock(m_mutex);
    m_context = context;
    m_notice = std::move(notice);
}

int32_t PixelbufferTexture::beginFrame(int32_t width, int32_t height, quillon_texture_frame *frame)
{
    // A refusal returns 0 and leaves *frame untouched. The closed flag is atomic, so it can be
    // read before the lock is taken.
    if (!frame || m_closed || width < 1 || height < 1 || width > QUILLON_TEXTURE_MAX_SIDE || height > QUILLON_TEXTURE_MAX_SIDE)
        return 0;
    std::lock_guard lock(m_mutex);
    const int back = 1 - m_front;
    QImage &buffer = m_buffers[back];
    bool full = m_backFull;
    // Only the back buffer is replaced. With an 800x600 front and a 400x300 request, the view goes
    // on painting 800x600 until commit swaps. The new image's pixels are uninitialized, so the
    // core must draw all of them.
    if (buffer.width() != width || buffer.height() != height) {
        buffer = QImage(width, height, QImage::Format_RGB32);
        if (buffer.isNull())
            return 0;
        full = true;
    }
    *frame = quillon_texture_frame{};
    // The core writes it from its own thread; bits() of a buffer nobody
    // else shares does not detach.
    frame->pixels = buffer.bits();
    frame->stride = static_cast<int32_t>(buffer.bytesPerLine());
    frame->width = width;
    frame->height = height;
    // Too many missed rectangles turn into a full frame, which keeps missed_count within
    // QUILLON_TEXTURE_MAX_MISSED in the loop below.
    if (!full && m_backMissed.rectCount() > QUILLON_TEXTURE_MAX_MISSED)
        full = true;
    frame->full = full ? 1 : 0;
    if (!full) {
        for (const QRect &r : m_backMissed)
            frame->missed[frame->missed_count++] = quillon_rect{r.x(), r.y(), r.width(), r.height()};
    }
    return 1;
}

void PixelbufferTexture::commit(const quillon_rect *changed, int32_t count)
{
    std::lock_guard lock(m_mutex);
    const int back = 1 - m_front;
    const QRect bounds(QPoint(0, 0), m_buffers[back].size());
    QRegion damage;
    // Clipping keeps damage inside the picture: in a 100x50 buffer, a 20x20 rectangle at (90, 40)
    // counts as 10x10. A null list or a count below 1 adds no damage, but the buffers are still
    // swapped.
    for (int32_t i = 0; changed && i < count; ++i)
        damage += QRect(changed[i].x, changed[i].y, changed[i].width, changed[i].height).intersected(bounds);
    // The buffer the core wrote is whole now; the other lacks this damage
    // (or everything, when it has another size).
    m_front = back;
    m_backMissed = damage;
    const QImage &other = m_buffers[1 - m_front];
    // After the first commit the other buffer is still null, so the next frame is full. After the
    // second, at the same size, both have been committed, and the third frame need only repair
    // what the second changed.
    m_backFull = other.isNull() || other.size() != m_buffers[m_front].size() || !m_everCommitted[1 - m_front];
    m_everCommitted[m_front] = true;
    m_pendingDamage += damage;
    // One queued delivery serves several commits, since each adds to the pending damage before
    // this test. Without a context the damage stays pending until a later commit can post it.
    if (m_repaintPosted || !m_context)
        return;
    m_repaintPosted = true;
    std::weak_ptr<PixelbufferTexture> weak = weak_from_this();
    QMetaObject::invokeMethod(
        m_context.data(),
        [weak] {
            if (auto texture = weak.lock())
                texture->deliverDamage();
        },
        Qt::QueuedConnection);
}

void PixelbufferTexture::deliverDamage()
{
    QRegion damage;
    RepaintNotice notice;
    {
        std::lock_guard lock(m_mutex);
        // Damage and flag are reset under the same lock, so a commit arriving after this point
        // posts a new delivery.
        damage = std::exchange(m_pendingDamage, QRegion());
        m_repaintPosted = false;
        notice = m_notice;
    }
    // Called after the lock is released: a listener may call paint() or size(), which take the
    // same non-recursive mutex.
    if (notice && !damage.isEmpty())
        notice(damage);
}

void PixelbufferTexture::paint(QPainter &painter, const QRectF &target, const QRegion &clip, Filter filter) const
{
    std::lock_guard lock(m_mutex);
    const QImage &front = m_buffers[m_front];
    if (front.isNull())
        return;
    painter.save();
    // Intersecting narrows a clip the painter already has instead of replacing it.
    painter.setClipRegion(clip, Qt::IntersectClip);
    // Scaled without filtering, thin lines come and go with each damaged part.
    const bool scaled = std::abs(target.width() / front.width() - 1) > 0.001 || std::abs(target.height() / front.height() - 1) > 0.001;
    // In automatic mode a 100 pixel wide front drawn 100.05 wide counts as unscaled (0.0005 off),
    // while 101 wide is smoothed (0.01 off).
    painter.setRenderHint(QPainter::SmoothPixmapTransform, filter == Filter::automatic ? scaled : filter == Filter::smooth);
    painter.drawImage(target, front, QRectF(front.rect()));
    painter.restore();
}

QSize PixelbufferTexture::size() const
{
    std::lock_guard lock(m_mutex);
    return m_buffers[m_front].size();
}

QImage PixelbufferTexture::frontImage() const
{
    std::lock_guard lock(m_mutex);
    // A deep copy: an image sharing the buffer's data would make bits() in a later beginFrame
    // detach.
    return m_buffers[m_front].copy();
}

PixelbufferTextureRenderer::PixelbufferTextureRenderer() : m_context(std::make_unique<QObject>()) {}

PixelbufferTextureRenderer::~PixelbufferTextureRenderer()
{
    // Textures the core still holds stop telling anyone.
    for (const auto &[key, texture] : m_byKey)
        texture->setRepaintNotice(nullptr, {});
}

int PixelbufferTextureRenderer::addRepaintListener(RepaintListener listener)
{
    // Ids start at 0 and are not reused, so removing a listener twice cannot hit a newer one.
    const int id = m_listeners->nextId++;
    m_listeners->byId.emplace(id, std::move(listener));
    return id;
}

void PixelbufferTextureRenderer::removeRepaintListener(int id)
{
    m_listeners->byId.erase(id);
}

PixelbufferTextureRenderer &PixelbufferTextureRenderer::of(Engine &engine)
{
    if (auto renderer = engine.registry().find<PixelbufferTextureRenderer>())
        return *renderer;
    return *engine.registry().put(std::make_shared<PixelbufferTextureRenderer>());
}

int PixelbufferTextureRenderer::create(int key)
{
    if (m_byKey.count(key))
        return -1;
    // A refused key uses up no id: create(5), create(5), create(6) on a new renderer give 1, -1
    // and 2.
    auto texture = std::make_shared<PixelbufferTexture>(m_nextId++);
    const int id = texture->textureId();
    // The notice holds the listeners weakly and captures no renderer, so it does nothing once they
    // are gone. A listener removed during a round is still called in that round, because the copy
    // is walked.
    texture->setRepaintNotice(m_context.get(), [weak = std::weak_ptr<Listeners>(m_listeners), id](const QRegion &damage) {
        auto listeners = weak.lock();
        if (!listeners)
            return;
        const auto copy = listeners->byId; // a listener may remove itself
        for (const auto &[listenerId, listener] : copy)
            listener(id, damage);
    });
    m_byKey.emplace(key, texture);
    return texture->textureId();
}

quintptr PixelbufferTextureRenderer::nativePointer(int key) const
{
    // Handing out the pointer retains nothing; the core must call retain to keep the texture
    // beyond close().
    auto it = m_byKey.find(key);
    return it == m_byKey.end() ? 0 : reinterpret_cast<quintptr>(it->second->native());
}

bool PixelbufferTextureRenderer::close(int key)
{
    auto it = m_byKey.find(key);
    if (it == m_byKey.end())
        return false;
    // Cleared before the entry goes, because a texture the core retains outlives it and could
    // otherwise still notify the listeners.
    it->second->setRepaintNotice(nullptr, {});
    // The core may still hold it (a page handed over without unregistering):
    // it lives on for the core, which is refused every further frame.
    it->second->markClosed();
    m_byKey.erase(it);
    return true;
}

std::shared_ptr<PixelbufferTexture> PixelbufferTextureRenderer::texture(int textureId) const
{
    // The map is ordered by key, so an id needs a walk through it. The returned shared_ptr keeps
    // the texture alive even if its key is closed meanwhile.
    for (const auto &[key, texture] : m_byKey) {
        if (texture->textureId() == textureId)
            return texture;
    }
    return nullptr;
}

GpuTextureRenderer &GpuTextureRenderer::of(Engine &engine)
{
    if (auto renderer = engine.registry().find<GpuTextureRenderer>())
        return *renderer;
    return *engine.registry().put<GpuTextureRenderer>(std::make_shared<RecordingGpuTextureRenderer>());
}

std::optional<int> RecordingGpuTextureRenderer::registerTexture()
{
    calls.append(QStringLiteral("register"));
    // The attempt is recorded above even when it fails, and a failure uses up no id.
    if (failRegistration)
        return std::nullopt;
    return m_nextId++;
}

std::optional<quintptr> RecordingGpuTextureRenderer::outputPointer(int textureId)
{
    calls.append(QStringLiteral("output %1").arg(textureId));
    return output;
}

void RecordingGpuTextureRenderer::unregisterTexture(int textureId)
{
    calls.append(QStringLiteral("unregister %1").arg(textureId));
}

} // namespace quillon::engine
