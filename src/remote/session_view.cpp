#include "remote/session_view.h"

#include "remote/remote_log.h"

#include "engine/engine.h"
#include "engine/mouse_cursors.h"
#include "engine/texture_renderers.h"
#include "session/canvas_model.h"
#include "session/cursor_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/image_model.h"
#include "session/image_painter.h"
#include "session/texture_model.h"

#include <QCoroTask>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

namespace quillon::remote {

namespace {

const QColor kBackground(0x2b, 0x2b, 0x2b);

QCoro::Task<void> updateViewStyle(std::shared_ptr<session::CanvasModel> canvas)
{
    try {
        co_await canvas->updateViewStyle();
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << "updating the view style failed:" << e.what();
    }
}

} // namespace

SessionView::SessionView(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_ffi(std::move(ffi))
{
    // Every pixel is painted each time: nothing behind needs drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(1, 1);
    m_imageListener = m_ffi->imageModel->addListener([this] { update(); });
    m_canvasListener = m_ffi->canvasModel->addListener([this] {
        update();
        updateMouseCursor();
    });
    m_cursorListener = m_ffi->cursorModel->addListener([this] { cursorChanged(); });
    m_ffiListener = m_ffi->ffiModel->addListener([this] { updateMouseCursor(); });
    setMouseTracking(true);
    updateMouseCursor();
    m_textureListener = engine::PixelbufferTextureRenderer::of(m_engine).addRepaintListener(
        [this](int textureId, const QRegion &damage) { textureDamaged(textureId, damage); });
}

SessionView::~SessionView()
{
    m_ffi->imageModel->removeListener(m_imageListener);
    m_ffi->canvasModel->removeListener(m_canvasListener);
    m_ffi->cursorModel->removeListener(m_cursorListener);
    m_ffi->ffiModel->removeListener(m_ffiListener);
    engine::PixelbufferTextureRenderer::of(m_engine).removeRepaintListener(m_textureListener);
}

bool SessionView::textureMode() const
{
    return m_ffi->imageModel->useTextureRender() || m_ffi->ffiModel->pi.currentDisplay == -1;
}

QRectF SessionView::imageRect() const
{
    const session::CanvasModel &canvas = *m_ffi->canvasModel;
    const std::optional<QImage> &image = m_ffi->imageModel->image();
    if (!image)
        return {};
    return QRectF(canvas.x, canvas.y, image->width() * canvas.scale, image->height() * canvas.scale);
}

QList<int> SessionView::shownDisplays() const
{
    const session::PeerInfo &pi = m_ffi->ffiModel->pi;
    QList<int> shown;
    if (pi.currentDisplay == -1) {
        for (int i = 0; i < pi.displays.size(); ++i)
            shown.append(i);
    } else if (pi.currentDisplay >= 0 && pi.currentDisplay < pi.displays.size()) {
        shown.append(pi.currentDisplay);
    }
    return shown;
}

std::optional<QRectF> SessionView::displayTarget(int display) const
{
    const session::FfiModel &model = *m_ffi->ffiModel;
    if (!shownDisplays().contains(display))
        return std::nullopt;
    const session::Display &d = model.pi.displays[display];
    const QPointF origin = model.rect ? QPointF(model.rect->topLeft()) : QPointF(d.x, d.y);
    const session::CanvasModel &canvas = *m_ffi->canvasModel;
    return QRectF(canvas.x + (d.x - origin.x()) * canvas.scale, canvas.y + (d.y - origin.y()) * canvas.scale, d.width * canvas.scale,
                  d.height * canvas.scale);
}

void SessionView::textureDamaged(int textureId, const QRegion &damage)
{
    if (!textureMode())
        return;
    for (const auto &[display, control] : m_ffi->textureModel->controls()) {
        if (control->textureId.value() != textureId)
            continue;
        const std::optional<QRectF> target = displayTarget(display);
        auto texture = engine::PixelbufferTextureRenderer::of(m_engine).texture(textureId);
        if (!target || !texture || texture->size().isEmpty())
            return;
        const double sx = target->width() / texture->size().width();
        const double sy = target->height() / texture->size().height();
        QRegion mapped;
        for (const QRect &r : damage)
            mapped += QRectF(target->x() + r.x() * sx, target->y() + r.y() * sy, r.width() * sx, r.height() * sy).toAlignedRect();
        update(mapped);
        return;
    }
}

QRectF SessionView::cursorOverlayRect()
{
    const session::CanvasModel &canvas = *m_ffi->canvasModel;
    session::CursorModel &cursor = *m_ffi->cursorModel;
    if (canvas.cursorEmbedded())
        return {};
    const std::optional<QImage> &image = cursor.image();
    if (!image)
        return {};
    const double s = canvas.scale;
    return QRectF(canvas.x + (cursor.x - cursor.hotx - cursor.displayOriginX) * s, canvas.y + (cursor.y - cursor.hoty - cursor.displayOriginY) * s,
                  image->width() * s, image->height() * s);
}

void SessionView::cursorChanged()
{
    const QRect now = cursorOverlayRect().toAlignedRect();
    if (now != m_lastCursorRect) {
        update(m_lastCursorRect);
        update(now);
    } else if (!now.isEmpty()) {
        // The same place, maybe another image.
        update(now);
    }
    m_lastCursorRect = now;
    updateMouseCursor();
}

// The peer's cursor as the mouse cursor over the view; the forbidden sign
// while the peer takes no input from us.
void SessionView::updateMouseCursor()
{
    session::CursorModel &cursor = *m_ffi->cursorModel;
    const double scale = m_ffi->canvasModel->scale;
    std::shared_ptr<session::CursorData> data;
    if (!m_ffi->ffiModel->keyboard())
        data = session::preForbiddenCursor().cache();
    else
        data = cursor.currentData() ? cursor.currentData() : session::preDefaultCursor().cache();
    const std::optional<QString> key = session::buildCursorOfCache(cursor, data, scale);
    if (key == m_mouseCursorKey)
        return;
    m_mouseCursorKey = key;
    if (key)
        setCursor(engine::MouseCursors::of(m_engine).cursorOf(*key));
    else
        unsetCursor();
}

void SessionView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_ffi->canvasModel->rearmEdgeScroll();
}

void SessionView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_ffi->canvasModel->disableEdgeScroll();
}

void SessionView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    followViewSize();
}

// The canvas follows the view's size and the screen's pixel ratio, once
// per change, after the frame that showed it.
void SessionView::followViewSize()
{
    if (m_viewStylePending || (size() == m_lastSize && devicePixelRatioF() == m_lastRatio))
        return;
    m_viewStylePending = true;
    QTimer::singleShot(0, this, [this] {
        m_viewStylePending = false;
        m_lastSize = size();
        m_lastRatio = devicePixelRatioF();
        if (!m_ffi->peerId().isEmpty())
            updateViewStyle(m_ffi->canvasModel);
    });
}

void SessionView::paintEvent(QPaintEvent *event)
{
    followViewSize();
    QPainter painter(this);
    const session::CanvasModel &canvas = *m_ffi->canvasModel;
    const std::optional<QImage> &image = m_ffi->imageModel->image();
    QRegion background = event->region();
    if (textureMode()) {
        engine::PixelbufferTextureRenderer &renderer = engine::PixelbufferTextureRenderer::of(m_engine);
        for (int display : shownDisplays()) {
            const session::TextureModel::Control *control = m_ffi->textureModel->control(display);
            auto texture = control ? renderer.texture(control->textureId.value()) : nullptr;
            const std::optional<QRectF> target = displayTarget(display);
            if (!texture || !target || texture->size().isEmpty())
                continue;
            const QRegion inside = event->region().intersected(target->toRect());
            if (inside.isEmpty())
                continue;
            texture->paint(painter, *target, inside);
            background -= target->toRect();
        }
    } else if (image) {
        // Only whole pixels of the image count as covered.
        background -= imageRect().toRect();
        session::ImagePainter{&*image, canvas.x / canvas.scale, canvas.y / canvas.scale, canvas.scale}.paint(painter);
    }
    for (const QRect &r : background)
        painter.fillRect(r, kBackground);
    const QRectF cursorRect = cursorOverlayRect();
    if (!cursorRect.isEmpty() && event->region().intersects(cursorRect.toAlignedRect())) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, m_ffi->canvasModel->scale != 1);
        painter.drawImage(cursorRect, *m_ffi->cursorModel->currentImage());
    }
    m_lastCursorRect = cursorRect.toAlignedRect();
}

} // namespace quillon::remote
