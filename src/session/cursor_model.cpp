/*
 * Turns the peer's cursor positions and shapes into a local cursor, and local pointer movement
 * into positions in remote display coordinates. Positions pass through the canvas offset, scale
 * and display origin, are checked or clamped, and then go to the session's input model. Shapes
 * enter through updateCursorData, are cached by id, and become current through setId followed by
 * updateCursorId, which fetches an unknown shape from the core. buildCursorOfCache registers the
 * scaled pixels as a native cursor under a key, after which the pixels may be released and fetched
 * again later. A generation number, raised by clear, makes results of older fetches fall away.
 */
#include "session/cursor_model.h"

#include "session/canvas_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/image_model.h"
#include "session/run_detached.h"
#include "session/session_log.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/mouse_cursors.h"
#include "shell/shared_states.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

namespace quillon::session {

namespace {

// Our own artwork (scripts/make_cursor_art.py draws it).
const char kDefaultCursorPng[] = "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAaElEQVR42mNgGAWjYBSMAnJA/IlLWDFdLW79n4aCae4QXBbjcsiAWE4zR5BiObIjBsT3VA8FfJYHrHoNxjQNBVwOgFmOzxHD2wF0jYIBTYQDng0HRUE04EXxoKiMBkV1PApGwSgYjgAASciReBkTWZ0AAAAASUVORK5CYII=";
const char kForbiddenCursorPng[] = "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAMAAABEpIrGAAAADFBMVEUAAADcHh7///8AAABpryuAAAAAAXRSTlMAQObYZgAAAHNJREFUeNqt0lEOwCAIA1BY73/nOXUmbND6IT9L7AsBndksdyPls0RckTcpxTouQMwT8clLMMIEhNwSsc4XzFqwPA5HQFz5L0iur1o+VhgU5JfoH8B44YICQjTAxQOo6ICJ0YHs0rYQM0BsiiOXtdHCTtYNsCYBPZ//fwEAAAAASUVORK5CYII=";

// Numbers the models in this process. nativeKey puts the number first, so two models showing the
// same peer and shape never share a native cursor, and one can delete its own without touching the
// other's.
std::atomic<int> s_cursorModelInstances{0};

// Four bytes per pixel in blue, green, red, alpha order.
QByteArray bgraBytes(const QImage &image)
{
    // RGBA8888 fixes the byte order in memory whatever the source format was; swapping red and
    // blue then gives blue first. A pixel 10, 20, 30, 255 comes out as 30, 20, 10, 255.
    const QImage bgra = image.convertToFormat(QImage::Format_RGBA8888).rgbSwapped();
    QByteArray out;
    out.reserve(qsizetype(bgra.width()) * bgra.height() * 4);
    for (int row = 0; row < bgra.height(); ++row)
        out.append(reinterpret_cast<const char *>(bgra.constScanLine(row)), qsizetype(bgra.width()) * 4);
    return out;
}

// The RGBA bytes as an image; none when they do not make width x height pixels.
std::optional<QImage> rgbaImage(const QByteArray &rgba, int width, int height)
{
    // The product is widened before multiplying so that large sides cannot overflow int. A 2x3
    // image must bring exactly 24 bytes.
    if (width <= 0 || height <= 0 || rgba.size() != qsizetype(width) * height * 4)
        return std::nullopt;
    // This constructor only wraps the caller's bytes. The copy returned below owns its pixels and
    // may outlive the array.
    QImage image(reinterpret_cast<const uchar *>(rgba.constData()), width, height, width * 4, QImage::Format_RGBA8888);
    return image.copy();
}

// All four edges count as inside, so a point clamped onto the right or bottom edge still passes. A
// rectangle of negative size contains nothing.
bool inRect(const QRectF &rect, QPointF p)
{
    return p.x() >= rect.left() && p.x() <= rect.right() && p.y() >= rect.top() && p.y() <= rect.bottom();
}

double strictDecimal(const QJsonObject &event, const char *key)
{
    const QJsonValue value = event.value(QLatin1String(key));
    bool ok = false;
    const QString text = value.toString();
    const double number = text.toDouble(&ok);
    if (!value.isString() || !ok || !std::isfinite(number) || text.trimmed() != text)
        throw std::invalid_argument(QStringLiteral("cursor_position: \"%1\" is not a decimal text").arg(QLatin1String(key)).toStdString());
    return number;
}

} // namespace

// ---------------------------------------------------------------- CursorData

double CursorData::_limitScale(double requested)
{
    // An unusable request (zero, negative or not finite) keeps the current scale. A usable one is
    // capped so that the longer side stays within kMaxRasterSide; for a 64x32 image the cap is
    // kMaxRasterSide / 64.
    double r = scale;
    const bool usable = std::isfinite(requested) && requested > 0;
    if (usable)
        r = std::min(requested, double(kMaxRasterSide) / std::max(width, height));
    const bool rejected = !usable || r != requested;
    // Warns once for a run of rejected scales, since this is reached whenever a key is built. An
    // accepted scale clears the flag, and the next rejection is logged again.
    if (rejected && !_scaleRejectionLogged) {
        qCWarning(lcSession).noquote() << QStringLiteral("Cursor %1: rejected scale %2 for %3x%4; using %5 (maximum raster side %6).")
                                              .arg(id)
                                              .arg(requested)
                                              .arg(width)
                                              .arg(height)
                                              .arg(r)
                                              .arg(kMaxRasterSide);
    }
    _scaleRejectionLogged = rejected;
    return r;
}

// Brings the pixels, scaled size and hot spot into line with the requested scale and returns the
// scale really used. Callers must build keys from the returned value, not from their request.
double CursorData::_checkUpdateScale(double requested)
{
    double r = _limitScale(requested);
    // Scale 1 is exempt from the minimum side, so a tiny shape shown unscaled keeps its own size.
    if (r != 1)
        r = std::max(r, double(kMinScaledSide) / std::max(width, height));
    // Rounding up keeps a side from reaching zero: 32 at scale 0.51 is 16.32 and becomes 17.
    const int cw = int(std::ceil(width * r));
    const int ch = int(std::ceil(height * r));
    if (cw != scaledWidth || ch != scaledHeight) {
        // Without the source raster the old bytes would have the wrong size for the new key.
        // Dropping them makes buildCursorOfCache ask for the shape again; the stored scale and
        // size stay as they were.
        if (!raster) {
            data.reset();
            return r;
        }
        data = bgraBytes(raster->scaled(cw, ch, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        scaledWidth = cw;
        scaledHeight = ch;
    }
    scale = r;
    // The hot spot follows the rounded size rather than the scale, so it matches the pixels: 10 of
    // 32 becomes 10 * 17 / 32, about 5.3, in a raster 17 wide.
    hotx = hotxOrigin * scaledWidth / width;
    hoty = hotyOrigin * scaledHeight / height;
    return r;
}

// Asking for the key also rescales the data. For peer "p", id "7", 32x32 at 0.5 the result is
// p_7_160000000_160000000_16_16: the exact size in steps of 1e-7, then the pixel size, so nearby
// scales that round to the same raster still get separate keys.
QString CursorData::updateGetKey(double requested)
{
    const double s = _checkUpdateScale(requested);
    return QStringList{peerId,
                       id,
                       QString::number(std::llround(width * s * 1e7)),
                       QString::number(std::llround(height * s * 1e7)),
                       QString::number(qint64(std::ceil(width * s))),
                       QString::number(qint64(std::ceil(height * s)))}
        .join(QLatin1Char('_'));
}

// Frees the large parts but keeps the sizes and hot spot, so a key can still be computed and an
// already registered native cursor found without the pixels.
void CursorData::releasePixels()
{
    raster.reset();
    data.reset();
}

// ---------------------------------------------------------- PredefinedCursor

PredefinedCursor::PredefinedCursor(QByteArray pngBase64, QString id, HotSpot hotxFromWidth, HotSpot hotyFromHeight)
    : m_pngBase64(std::move(pngBase64))
    , m_id(std::move(id))
    , m_hotxFromWidth(std::move(hotxFromWidth))
    , m_hotyFromHeight(std::move(hotyFromHeight))
{
    init();
}

// Builds the cached data in full before storing it in m_cache, so a failed decode never publishes
// a half-filled entry.
void PredefinedCursor::init()
{
    QImage raster;
    if (!raster.loadFromData(QByteArray::fromBase64(m_pngBase64), "PNG") || raster.isNull())
        return;
    // Palette images become plain 8-bit RGBA.
    raster = raster.convertToFormat(QImage::Format_RGBA8888);
    m_raster = raster;
    m_image.reset();
    // Four bytes per pixel leave no padding at the row ends, so the whole buffer has the exact
    // length that rgbaImage demands.
    const QByteArray rgba = QByteArray(reinterpret_cast<const char *>(raster.constBits()), raster.sizeInBytes());
    m_image = rgbaImage(rgba, raster.width(), raster.height());
    if (!m_image) {
        qCWarning(lcSession).noquote() << QStringLiteral("decodeImageFromPixels failed, pre-defined cursor ") + m_id;
        return;
    }
    auto data = std::make_shared<CursorData>();
    data->id = m_id;
    data->width = raster.width();
    data->height = raster.height();
    // Without a hot spot function the hot spot is the top left corner, as for the forbidden
    // cursor. The default cursor passes half of each side, so 32 gives 16.
    data->hotxOrigin = data->hotx = m_hotxFromWidth ? m_hotxFromWidth(raster.width()) : 0.0;
    data->hotyOrigin = data->hoty = m_hotyFromHeight ? m_hotyFromHeight(raster.height()) : 0.0;
    data->raster = raster;
    data->data = bgraBytes(raster);
    data->scaledWidth = raster.width();
    data->scaledHeight = raster.height();
    m_cache = std::move(data);
}

PredefinedCursor &preDefaultCursor()
{
    static PredefinedCursor cursor(
        kDefaultCursorPng, QStringLiteral("-1"), [](int w) { return w / 2.0; }, [](int h) { return h / 2.0; });
    return cursor;
}

PredefinedCursor &preForbiddenCursor()
{
    // CursorModel::shown tests for this id, so the two must change together.
    static PredefinedCursor cursor(kForbiddenCursorPng, QStringLiteral("-2"));
    return cursor;
}

// ------------------------------------------------- CursorModel: position

CursorModel::CursorModel(engine::Engine &engine, std::weak_ptr<FFI> parent)
    : m_engine(engine)
    , m_parent(std::move(parent))
    , m_instanceNumber(s_cursorModelInstances.fetch_add(1))
{
    // Decodes both built-in cursors now rather than when one is first shown. They are static and
    // shared by all models.
    preDefaultCursor();
    preForbiddenCursor();
}

SessionClock &CursorModel::clock() const
{
    return SessionClock::of(m_engine);
}

// With the session gone the answer is 1, so callers can still divide by it.
double CursorModel::scale() const
{
    auto s = session();
    return s ? s->canvasModel->scale : 1.0;
}

double CursorModel::devicePixelRatio() const
{
    auto s = session();
    return s ? s->canvasModel->devicePixelRatio : 1.0;
}

// The part of the remote desktop that the view covers, found by undoing the canvas offset and
// scale. With origin 0, offset 100, scale 2 and a view 800 wide it runs from -50 to 350; the
// negative part is the margin beside the display.
QRectF CursorModel::getVisibleRect() const
{
    double cx = 0;
    double cy = 0;
    double s = 1;
    QSizeF size;
    if (auto ffi = session()) {
        cx = ffi->canvasModel->x;
        cy = ffi->canvasModel->y;
        s = ffi->canvasModel->scale;
        size = ffi->canvasModel->getSize();
    } else if (auto view = m_engine.registry().find<ImplicitView>()) {
        size = view->windowSize();
    }
    const double left = displayOriginX - cx / s;
    const double top = displayOriginY - cy / s;
    return QRectF(QPointF(left, top), QPointF(left + size.width() / s, top + size.height() / s));
}

// Maps a view point to remote coordinates. View x 300 with offset 100, scale 2 and display origin
// 1920 gives (300 - 100) / 2 + 1920 = 2020.
QPointF CursorModel::_getNewPos(double viewX, double viewY) const
{
    double cx = 0;
    double cy = 0;
    double s = 1;
    if (auto ffi = session()) {
        cx = ffi->canvasModel->x;
        cy = ffi->canvasModel->y;
        s = ffi->canvasModel->scale;
    }
    return QPointF((viewX - cx) / s + displayOriginX, (viewY - cy) / s + displayOriginY);
}

// The point must lie in the visible area and, once the display rectangle is known, in that too.
// Before then the visible area alone decides.
std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF viewPoint) const
{
    const QPointF p = _getNewPos(viewPoint.x(), viewPoint.y());
    if (!inRect(getVisibleRect(), p))
        return std::nullopt;
    if (auto ffi = session(); ffi && ffi->ffiModel->rect) {
        const QRect &r = *ffi->ffiModel->rect;
        if (!inRect(QRectF(r.left(), r.top(), r.width(), r.height()), p))
            return std::nullopt;
    }
    return p;
}

void CursorModel::moveMouseDetached(double px, double py)
{
    if (auto ffi = session())
        runDetachedTask(ffi->inputModel->moveMouse(px, py), QStringLiteral("moveMouse"));
}

// True means the position was taken over, even when no session is left to send it to. A blocked
// point or one outside the display leaves x and y alone and gives false.
QCoro::Task<bool> CursorModel::move(double viewX, double viewY)
{
    if (shouldBlock(viewX, viewY)) {
        blocked = true;
        co_return false;
    }
    blocked = false;
    const std::optional<QPointF> p = getRemotePosInRect(QPointF(viewX, viewY));
    if (!p)
        co_return false;
    x = p->x();
    y = p->y();
    notifyListeners();
    auto ffi = session();
    if (!ffi)
        co_return true;
    // The input model is held by itself and the session let go before the wait, so a slow send
    // does not keep a closing session alive.
    std::shared_ptr<SessionInputModel> input = ffi->inputModel;
    ffi.reset();
    co_await input->moveMouse(x, y);
    co_return true;
}

// Puts the cursor at the remote point under the view's top left corner, without telling the peer.
void CursorModel::moveLocal()
{
    const QPointF p = _getNewPos(0, 0);
    x = p.x();
    y = p.y();
    notifyListeners();
}

QCoro::Task<void> CursorModel::updatePan(QPointF delta, QPointF localPosition, bool touchMode)
{
    // Keeps the model alive across the waits below, since listeners are notified after them.
    const std::shared_ptr<CursorModel> self = shared_from_this();
    auto ffi = session();
    if (!ffi)
        co_return;
    std::shared_ptr<SessionInputModel> input = ffi->inputModel;
    const double s = scale();
    if (touchMode) {
        const double ratio = devicePixelRatio();
        // A drag that has left this window may be over another window of the session. The point is
        // then converted with that window's canvas and sent, while this model's own x and y stay
        // put.
        if (!_remoteWindowCoords.isEmpty() && _windowRect && !_isInCurrentWindow(localPosition.x(), localPosition.y())) {
            if (const auto other = findRemoteCoords(_remoteWindowCoords, localPosition.x(), localPosition.y(), ratio)) {
                // The other window's offset is in device pixels and the local point is not, hence
                // the division by the ratio. Local 500, offset 400, ratio 2, scale 0.5 and cursor
                // offset 1000 give (500 - 200) / 0.5 + 1000 = 1600.
                const double px = (localPosition.x() - other->offset.x() / ratio) / other->canvas.scale + other->cursor.offset.x();
                const double py = (localPosition.y() - other->offset.y() / ratio) / other->canvas.scale + other->cursor.offset.y();
                ffi.reset();
                co_await input->moveMouse(px, py);
                notifyListeners();
                co_return;
            }
        }
        if (!ffi->ffiModel->rect)
            co_return;
        const QRect r = *ffi->ffiModel->rect;
        ffi.reset();
        const double left = r.left();
        const double top = r.top();
        const double right = double(r.left()) + r.width();
        const double bottom = double(r.top()) + r.height();
        double nx = x + delta.x() / s;
        double ny = y + delta.y() / s;
        // Leaving the display on both axes drops the move; leaving it on one lets the cursor slide
        // along that edge. On a display 1920 wide, 1910 plus 20 is clamped to 1920.
        if ((nx < left || nx > right) && (ny < top || ny > bottom))
            co_return;
        nx = std::clamp(nx, left, right);
        ny = std::clamp(ny, top, bottom);
        const QRectF v = getVisibleRect();
        if ((nx < v.left() || nx > v.right()) && (ny < v.top() || ny > v.bottom()))
            co_return;
        // std::clamp requires its low bound not to exceed the high one, which a view of negative
        // size would break; the max calls keep that order.
        nx = std::clamp(nx, v.left(), std::max(v.left(), v.right()));
        ny = std::clamp(ny, v.top(), std::max(v.top(), v.bottom()));
        x = nx;
        y = ny;
        co_await input->moveMouse(x, y);
        notifyListeners();
        co_return;
    }

    if (!ffi->imageModel->image() || !ffi->ffiModel->rect)
        co_return;
    const QRect r = *ffi->ffiModel->rect;
    const std::optional<QString> platform = ffi->ffiModel->pi.platform;
    std::shared_ptr<CanvasModel> canvas = ffi->canvasModel;
    ffi.reset();
    const QRectF v = getVisibleRect();
    const QPointF centre = v.center();
    struct Axis
    {
        bool follow = false;
        double m = 0;
    };
    // Decides for one axis how far the cursor moves and whether the canvas follows. It follows
    // once the cursor passes the view's centre while some display is still hidden on that side.
    // With extent 1920, view 0 to 1000, centre 500, position 490 and d 20, room is 920, so it
    // follows by 20. With nothing hidden, the move is capped at the view's edge instead. Rounding
    // makes a hidden sliver under half a pixel count as none.
    auto axis = [](double d, double pos, double origin, double extent, double vLow, double vHigh, double c) {
        Axis a;
        if (d > 0) {
            const double room = std::round(origin + extent - vHigh);
            a.follow = pos + d > c && room > 0;
            a.m = a.follow ? std::min(d, room) : std::min(d, vHigh - pos);
        } else if (d < 0) {
            const double room = std::round(origin - vLow);
            a.follow = pos + d < c && room < 0;
            a.m = a.follow ? std::max(d, room) : std::max(d, vLow - pos);
        } else {
            a.m = d;
        }
        return a;
    };
    const Axis ax = axis(delta.x() / s, x, displayOriginX, r.width(), v.left(), v.right(), centre.x());
    const Axis ay = axis(delta.y() / s, y, displayOriginY, r.height(), v.top(), v.bottom(), centre.y());
    if (ax.m == 0 && ay.m == 0)
        co_return;
    const std::optional<QPointF> p = SessionInputModel::getPointInRemoteRect(false, platform, QStringLiteral("mouse"), QString(), r, 1,
                                                                              x + ax.m, y + ay.m);
    if (!p)
        co_return;
    const double oldX = x;
    const double oldY = y;
    x = p->x();
    y = p->y();
    // Pans by the distance the cursor really moved, which may differ from ax.m after the point was
    // checked, turned back into view units. A move of 20 at scale 0.5 shifts the canvas by -10.
    if (ax.follow && x != oldX)
        canvas->panX(-(x - oldX) * s);
    if (ay.follow && y != oldY)
        canvas->panY(-(y - oldY) * s);
    // Not awaited, so the cursor and canvas are redrawn without waiting for the peer.
    runDetachedTask(input->moveMouse(x, y), QStringLiteral("moveMouse"));
    notifyListeners();
}

void CursorModel::trySetRemoteWindowCoords()
{
    const std::weak_ptr<CursorModel> weak = weak_from_this();
    // Runs on a later turn of the event loop, and holds the model weakly so that a pending request
    // does not prolong its life.
    QTimer::singleShot(0, [weak] {
        auto self = weak.lock();
        auto ffi = self ? self->session() : nullptr;
        if (!ffi)
            return;
        // The coroutine takes its values as parameters because they are stored in its own frame.
        // Lambda captures would vanish with the temporary closure while it is still suspended.
        runDetachedTask(
            [](std::weak_ptr<CursorModel> weak, std::shared_ptr<SessionInputModel> input) -> QCoro::Task<void> {
                RemoteCoordsAndFrame filled = co_await input->fillRemoteCoordsAndGetCurFrame();
                if (auto self = weak.lock()) {
                    self->_remoteWindowCoords.append(filled.others);
                    self->_windowRect = filled.frame;
                }
            }(weak, ffi->inputModel),
            QStringLiteral("fillRemoteCoordsAndGetCurFrame"));
    });
}

void CursorModel::clearRemoteWindowCoords()
{
    _windowRect.reset();
    _remoteWindowCoords.clear();
}

// The frame is in device pixels: 1600 wide at ratio 2 accepts local x from 0 to 800. Without a
// frame the answer is false.
bool CursorModel::_isInCurrentWindow(double localX, double localY) const
{
    if (!_windowRect)
        return false;
    const double ratio = devicePixelRatio();
    return localX >= 0 && localX <= _windowRect->width() / ratio && localY >= 0 && localY <= _windowRect->height() / ratio;
}

QCoro::Task<void> CursorModel::updateCursorPosition(QJsonObject event, QString eventPeerId)
{
    // Both texts are parsed before anything changes, so a malformed event throws and leaves the
    // position intact.
    const double px = strictDecimal(event, "x");
    const double py = strictDecimal(event, "y");
    // Positions in the first two seconds do not count as the peer moving the mouse; later ones
    // take control from the local side and start the period that isPeerControlProtected checks.
    if (!isConnIn2Secs()) {
        gotLocalControl = false;
        m_lastPeerMoveTime = clock().now();
    }
    x = px;
    y = py;
    try {
        shell::RemoteCursorMovedState::find(m_engine.registry(), eventPeerId)->set(true);
    } catch (const std::exception &) {
        // The page's shared states are gone already.
    }
    notifyListeners();
    co_return;
}

// The first call starts the period, so asking has an effect; clear starts it afresh. Whole seconds
// are compared, so 1.9 s counts as 1 and is still inside.
bool CursorModel::isConnIn2Secs()
{
    const SessionClock::Duration now = clock().now();
    if (!m_firstPositionTime) {
        m_firstPositionTime = now;
        return true;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(now - *m_firstPositionTime).count() < 2;
}

// The limit is 1000 ticks of the clock's duration type, so changing that type would change the
// period.
bool CursorModel::isPeerControlProtected() const
{
    return m_lastPeerMoveTime && (clock().now() - *m_lastPeerMoveTime).count() < 1000;
}

void CursorModel::updateDisplayOrigin(double originX, double originY, bool updateCursorPos)
{
    displayOriginX = originX;
    displayOriginY = originY;
    if (updateCursorPos) {
        x = originX + 1;
        y = originY + 1;
        moveMouseDetached(originX, originY);
    }
    if (auto ffi = session())
        ffi->canvasModel->resetOffset();
    notifyListeners();
}

void CursorModel::clear()
{
    x = -10000;
    m_firstPositionTime.reset();
    gotLocalControl = true;
    m_image.reset();
    disposeImages();
    _clearCache();
    m_currentData.reset();
    m_cursorData.clear();
    m_registeredIds.clear();
    m_keptIds.clear();
    m_unavailableId.reset();
    // A fetch started before this point compares its saved number after waiting and discards its
    // result, so an old shape cannot refill the emptied caches.
    ++m_generation;
    notifyListeners();
}

// ------------------------------------------------- CursorModel: images

void CursorModel::setId(const QString &id)
{
    if (id == m_id)
        return;
    m_id = id;
    // The mark belonged to the former id; the new one deserves its own fetch. The shown image
    // changes only when updateCursorId is called.
    m_unavailableId.reset();
}

// Reading may start a fetch when the image was evicted but its data is known. The image held at
// this moment is returned, and listeners are notified when the new one arrives.
const std::optional<QImage> &CursorModel::image()
{
    if (findImage(m_id) == m_images.end() && m_cursorData.contains(m_id))
        restorePixels(m_id);
    return m_image;
}

std::list<CursorModel::ImageEntry>::iterator CursorModel::findImage(const QString &id)
{
    return std::find_if(m_images.begin(), m_images.end(), [&id](const ImageEntry &e) { return e.id == id; });
}

QStringList CursorModel::imageIds() const
{
    QStringList ids;
    for (const ImageEntry &e : m_images)
        ids.append(e.id);
    return ids;
}

bool CursorModel::showsRemoteCursor() const
{
    try {
        return shell::ShowRemoteCursorState::find(m_engine.registry(), peerId)->value();
    } catch (const std::exception &) {
        return false;
    }
}

QCoro::Task<void> CursorModel::updateCursorData(QString cursorId, int64_t hx, int64_t hy, int64_t width, int64_t height, QByteArray rgba)
{
    const int g = m_generation;
    if (m_unavailableId == cursorId)
        m_unavailableId.reset();
    // Sized by the peer's numbers: checked before any raster is made.
    const bool sane = width >= 1 && width <= kMaxImageSide && height >= 1 && height <= kMaxImageSide
        && rgba.size() == qsizetype(width) * height * 4;
    // The sides are narrowed to int only after the range check has passed.
    std::optional<QImage> decoded = sane ? rgbaImage(rgba, int(width), int(height)) : std::nullopt;
    if (!decoded) {
        qCWarning(lcSession).noquote()
            << QStringLiteral("Cursor %1: unusable image of %2x%3 with %4 bytes").arg(cursorId).arg(width).arg(height).arg(rgba.size());
        _markUnavailable(g, cursorId);
        co_return;
    }
    if (!_updateCache(g, *decoded, cursorId, int(width), int(height), double(hx), double(hy)))
        co_return;
    auto old = findImage(cursorId);
    if (old != m_images.end()) {
        // Equal cache keys mean that the shown image is the entry about to be replaced, so it must
        // be renewed as well.
        if (m_image && m_image->cacheKey() == old->image.cacheKey())
            m_image = *decoded;
        m_images.erase(old);
    }
    m_images.push_back({cursorId, *decoded, double(hx), double(hy)});
    _updateCurData();
    // A shape that arrives for another id is filed as if just left, so its pixels count towards
    // the limit on kept ones.
    if (cursorId != m_id) {
        if (auto data = m_cursorData.value(cursorId))
            _switchedAway(data);
    }
}

bool CursorModel::_updateCache(int g, const QImage &raster, const QString &cursorId, int width, int height, double hx, double hy)
{
    auto data = std::make_shared<CursorData>();
    data->peerId = peerId;
    data->id = cursorId;
    data->scale = 1;
    data->raster = raster;
    data->data = bgraBytes(raster);
    data->hotxOrigin = data->hotx = hx;
    data->hotyOrigin = data->hoty = hy;
    data->width = width;
    data->height = height;
    data->scaledWidth = width;
    data->scaledHeight = height;
    // Data made for a generation that clear has ended must not enter the map.
    if (g != m_generation)
        return false;
    m_cursorData.insert(cursorId, std::move(data));
    return true;
}

// Makes the data and image of m_id current and tells whether either was found; false makes
// updateCursorId fetch. While an id is merely unknown, the previous cursor stays up, so nothing
// flickers during the fetch.
bool CursorModel::_updateCurData()
{
    const std::shared_ptr<CursorData> prev = m_currentData;
    const std::shared_ptr<CursorData> d = m_cursorData.value(m_id);
    // An id the core cannot supply has no data: the view falls back to the default cursor.
    if (m_unavailableId == m_id)
        m_currentData.reset();
    else if (d)
        m_currentData = d;
    if (prev && prev != m_currentData)
        _switchedAway(prev);
    const auto entry = findImage(m_id);
    const bool foundImage = entry != m_images.end();
    if (foundImage) {
        // The back of the list is the most recently used end. Splicing moves the node without
        // copying the image.
        m_images.splice(m_images.end(), m_images, entry);
        const ImageEntry &e = m_images.back();
        m_image = e.image;
        hotx = e.hotx;
        hoty = e.hoty;
    } else if (m_unavailableId == m_id) {
        m_image.reset();
    }
    // Must follow the update of m_image, because eviction spares the image being shown.
    _evictImages();
    try {
        notifyListeners();
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote() << QStringLiteral("WARNING: updateCursorId ") + m_id + QStringLiteral(", without notifyListeners(). ")
                + QString::fromUtf8(e.what());
    }
    return foundImage || d;
}

void CursorModel::_evictImages()
{
    // Drops from the least recently used end. Five images with a limit of three give an excess of
    // two, and the first two that are not current go.
    qsizetype excess = qsizetype(m_images.size()) - _imageLimit();
    for (auto it = m_images.begin(); excess > 0 && it != m_images.end();) {
        const bool current = it->id == m_id || (m_image && m_image->cacheKey() == it->image.cacheKey());
        if (current) {
            ++it;
            continue;
        }
        it = m_images.erase(it);
        --excess;
    }
}

// Limits the pixels held for shapes no longer shown. A shape with a native cursor gives them up at
// once; others keep them until kKeptIdsLimit newer ids have queued behind them.
void CursorModel::_switchedAway(const std::shared_ptr<CursorData> &data)
{
    m_keptIds.removeAll(data->id);
    if (m_registeredIds.contains(data->id)) {
        data->releasePixels();
        return;
    }
    m_keptIds.append(data->id);
    while (m_keptIds.size() > kKeptIdsLimit) {
        const QString oldest = m_keptIds.takeFirst();
        // The current id can be queued, for instance when its data was replaced while shown. It
        // leaves the queue with its pixels intact.
        if (oldest == m_id)
            continue;
        if (auto old = m_cursorData.value(oldest))
            old->releasePixels();
    }
}

void CursorModel::_markUnavailable(int g, const QString &cursorId)
{
    // A late failure for an id no longer current, or from before a clear, must not blank the
    // present cursor.
    if (g != m_generation || cursorId != m_id)
        return;
    m_unavailableId = cursorId;
    _updateCurData();
}

void CursorModel::updateCursorId()
{
    if (!_updateCurData())
        restorePixels(m_id);
}

void CursorModel::restorePixels(const QString &cursorId)
{
    // One fetch per id at a time, and none for an id the core could not supply until the id
    // changes or its data arrives.
    if (cursorId != m_id || m_unavailableId == cursorId || m_pendingFetches.contains(cursorId))
        return;
    // Recorded before the task is created, because the coroutine starts running at once and may
    // finish, removing the id, before this call returns.
    m_pendingFetches.insert(cursorId);
    runDetachedTask(restorePixelsTask(cursorId), QStringLiteral("restorePixels"));
}

QCoro::Task<void> CursorModel::restorePixelsTask(QString cursorId)
{
    const std::shared_ptr<CursorModel> self = shared_from_this();
    const int g = m_generation;
    try {
        const std::optional<CursorShape> shape = co_await fetchCursorShape(cursorId);
        if (m_generation != g) {
            m_pendingFetches.remove(cursorId);
            co_return;
        }
        if (!shape) {
            _markUnavailable(g, cursorId);
            qCWarning(lcSession).noquote() << QStringLiteral("Cursor ") + cursorId + QStringLiteral(" is not kept by the core");
        } else {
            co_await updateCursorData(cursorId, shape->hotx, shape->hoty, shape->width, shape->height, shape->colors);
        }
    } catch (...) {
        _markUnavailable(g, cursorId);
        qCWarning(lcSession).noquote() << QStringLiteral("Failed to fetch cursor ") + cursorId + QStringLiteral(": ")
                + errorText(std::current_exception());
    }
    // Removed last, so a listener that reads image() during updateCursorData cannot start a second
    // fetch of the same id.
    m_pendingFetches.remove(cursorId);
}

QCoro::Task<std::optional<CursorShape>> CursorModel::fetchCursorShape(QString cursorId)
{
    auto ffi = session();
    if (!ffi)
        co_return std::nullopt;
    QuillonImpl &core = ffi->core();
    const QString sessionId = ffi->sessionId;
    ffi.reset();
    std::optional<CursorShape> shape = co_await core.sessionGetCursorShape(sessionId, cursorId);
    co_return shape;
}

QString CursorModel::nativeKey(CursorData &data, double scale)
{
    const QString key = QString::number(m_instanceNumber) + QLatin1Char('_') + data.updateGetKey(scale);
    // A known id at a new scale has a new key without a native cursor yet. Taking the id off the
    // registered set lets _switchedAway keep the pixels that the next registration needs.
    if (!m_registeredKeys.contains(key))
        m_registeredIds.remove(data.id);
    return key;
}

void CursorModel::registered(const std::shared_ptr<CursorData> &data)
{
    m_registeredIds.insert(data->id);
    m_keptIds.removeAll(data->id);
    // The pointer comparison leaves out data that was replaced in the meantime and the built-in
    // cursors, which are not in the map and keep their pixels for other models.
    if (data->id != m_id && m_cursorData.value(data->id) == data)
        data->releasePixels();
}

void CursorModel::shown(const CursorData &data, const QString &key)
{
    // Least recently shown first.
    if (m_registeredKeys.removeOne(key))
        m_registeredKeys.append(key);
    // The forbidden cursor is not recorded, so _shownCursor still names the cursor that was up
    // before it.
    if (data.id != QLatin1String("-2"))
        m_shownKey = key;
}

void CursorModel::addKey(const QString &key)
{
    if (m_registeredKeys.contains(key))
        return;
    m_registeredKeys.append(key);
    // A peer cycling ids and scales would pile up native cursors.
    for (qsizetype i = 0; m_registeredKeys.size() > kRegisteredKeysLimit && i < m_registeredKeys.size();) {
        const QString &candidate = m_registeredKeys.at(i);
        // The cursor on screen and the one just added are passed over, even if the list then stays
        // above its limit.
        if (candidate == m_shownKey || candidate == key) {
            ++i;
            continue;
        }
        // candidate refers into the list, so the native cursor is deleted before the entry is
        // removed. The index stays, as the next key slides into its place.
        engine::MouseCursors::of(m_engine).deleteCursor(candidate);
        m_registeredKeys.removeAt(i);
    }
}

void CursorModel::disposeImages()
{
    m_images.clear();
}

void CursorModel::_clearCache()
{
    // The keys are the record of which native cursors this model owns, so those are deleted before
    // the list is emptied.
    const QStringList keys = m_registeredKeys;
    for (const QString &key : keys) {
        qCDebug(lcSession).noquote() << QStringLiteral("deleting cursor with key ") + key;
        engine::MouseCursors::of(m_engine).deleteCursor(key);
    }
    m_registeredKeys.clear();
    m_shownKey.reset();
}

std::optional<QString> _shownCursor(const CursorModel &model)
{
    return model.shownKey();
}

std::optional<QString> buildCursorOfCache(CursorModel &model, const std::shared_ptr<CursorData> &data, double scale)
{
    if (!data)
        return _shownCursor(model);
    // Has to come first: it rescales the data, so the pixels, size and hot spot registered below
    // agree with the key.
    const QString key = model.nativeKey(*data, scale);
    if (!model.registeredKeys().contains(key)) {
        // With the pixels released, a fetch is requested and the last shown cursor stays
        // meanwhile; the result is empty if none has been shown yet.
        if (!data->data) {
            model.restorePixels(data->id);
            return _shownCursor(model);
        }
        qCDebug(lcSession).noquote() << QStringLiteral("Register custom cursor with key %1 (%2,%3)").arg(key).arg(data->hotx).arg(data->hoty);
        engine::MouseCursors::of(model.engine()).registerCursor(key, *data->data, data->scaledWidth, data->scaledHeight, data->hotx, data->hoty);
        model.addKey(key);
        // Comes after the native cursor has been made, because it may release the pixels that
        // registerCursor reads.
        model.registered(data);
    }
    model.shown(*data, key);
    return key;
}

} // namespace quillon::session
