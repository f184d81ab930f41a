/*
 * Paints one texture of the peer's picture into a widget that covers its target rectangle in whole
 * pixels. place() keeps the target in parent coordinates and derives the geometry from it,
 * textureDamaged() maps changed texture pixels through that target to a repaint region, and
 * paintEvent() fills what the texture leaves uncovered before drawing it. The last two look the
 * texture id up anew through the session's texture model, so a replaced or missing texture shows
 * at the next call.
 */
#include "remote/display_texture_view.h"

#include "engine/texture_renderers.h"
#include "session/ffi.h"
#include "session/texture_model.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace quillon::remote {

namespace {

const QColor kDisplayBackground(0x2b, 0x2b, 0x2b);

} // namespace

DisplayTextureView::DisplayTextureView(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, int textureIndex, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_ffi(std::move(ffi))
    , m_textureIndex(textureIndex)
{
    // Every exposed pixel is painted: nothing behind needs drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The pointer belongs to the session view beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DisplayTextureView::place(const QRectF &target, bool oneToOne)
{
    if (target == m_target && oneToOne == m_oneToOne)
        return;
    m_target = target;
    m_oneToOne = oneToOne;
    // Rounds outward: a target from x 10.4 to 110.6 gives a widget from 10 to 111. The lost 0.4
    // comes back in localTarget(), so the picture keeps its fractional place.
    const QRect covered = target.toAlignedRect();
    if (covered != geometry())
        setGeometry(covered);
    update();
}

QRectF DisplayTextureView::localTarget() const
{
    return m_target.translated(-QPointF(pos()));
}

int DisplayTextureView::textureId() const
{
    const session::TextureModel::Control *control = m_ffi->textureModel->control(m_textureIndex);
    return control ? control->textureId.value() : -1;
}

void DisplayTextureView::textureDamaged(int textureId, const QRegion &damage)
{
    // Without the test for -1, a call with -1 would match a view that has no texture yet.
    if (textureId != this->textureId() || textureId == -1)
        return;
    auto texture = engine::PixelbufferTextureRenderer::of(m_engine).texture(textureId);
    if (!texture)
        return;
    const QSize size = texture->size();
    if (size.isEmpty())
        return;
    const QRectF target = localTarget();
    const double sx = target.width() / size.width();
    const double sy = target.height() / size.height();
    // A smoothed pixel reaches into its neighbours.
    const bool scaled = std::abs(sx - 1) > 0.001 || std::abs(sy - 1) > 0.001;
    // With 1920 texture pixels shown on 960, damage at x 101 to 104 maps to 50.5 to 52, is rounded
    // out to 50 to 52 and widened to 49 to 53.
    const int margin = scaled && !m_oneToOne ? 1 : 0;
    QRegion mapped;
    for (const QRect &r : damage) {
        const QRectF inView(target.x() + r.x() * sx, target.y() + r.y() * sy, r.width() * sx, r.height() * sy);
        mapped += inView.toAlignedRect().adjusted(-margin, -margin, margin, margin);
    }
    update(mapped);
}

void DisplayTextureView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const int id = textureId();
    auto texture = id == -1 ? nullptr : engine::PixelbufferTextureRenderer::of(m_engine).texture(id);
    const QRectF target = localTarget();
    QRegion background = event->region();
    if (texture && !texture->size().isEmpty()) {
        // The edge pixels the texture covers only in part get the background first.
        const QRect inner(QPoint(int(std::ceil(target.left())), int(std::ceil(target.top()))),
                          QPoint(int(std::floor(target.right())) - 1, int(std::floor(target.bottom())) - 1));
        // QRect's corner points are inclusive, hence the -1: a target from 0.4 to 100.6 covers
        // pixels 1 to 99 fully, and 0 and 100 keep the background. Without a texture the whole
        // exposed region is filled, as the opaque paint attribute demands.
        background -= inner;
    }
    for (const QRect &r : background)
        painter.fillRect(r, kDisplayBackground);
    if (texture && !texture->size().isEmpty()) {
        using Filter = engine::PixelbufferTexture::Filter;
        texture->paint(painter, target, event->region(), m_oneToOne ? Filter::none : Filter::automatic);
    }
}

} // namespace quillon::remote
