/*
 * Turns frames lent by the core into the image the view paints. onRgba counts the frame as held,
 * decodeAndUpdate looks up the display's size and has decodeImageFromPixels copy the bytes on pool
 * workers, and update makes the result current. After that the frame goes back through nextRgba,
 * and framesGivenBack lets a close wait until the held count is zero. Two buffers take turns: the
 * shown image and m_spare, which the next decode writes into when it fits.
 */
#include "session/image_model.h"

#include "session/canvas_model.h"
#include "session/cursor_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/session_log.h"

#include "bridge/core_call_error.h"
#include "bridge/platform_ffi.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <quillon/rgba_rows.h>

namespace quillon::session {

namespace {

// Why a frame of these bytes cannot be an image of this size; empty when it can.
QString sizeProblem(QByteArrayView rgba, int width, int height)
{
    // Tested before the casts below, which would turn a negative side into a huge unsigned number.
    if (width <= 0 || height <= 0)
        return QStringLiteral("invalid size %1 x %2").arg(width).arg(height);
    // Widened before multiplying, since an int product can overflow: 30000 x 30000 x 4 is 3.6
    // billion. A 1920 x 1080 frame must have exactly 8294400 bytes.
    const uint64_t expected = uint64_t(width) * uint64_t(height) * 4u;
    if (expected != uint64_t(rgba.size()))
        return QStringLiteral("%1 x %2 x 4 is %3 bytes, the frame has %4").arg(width).arg(height).arg(expected).arg(rgba.size());
    return QString();
}

constexpr int kMaxBands = 4;

} // namespace

// out brings the size: it must already be allocated as Format_RGB32, and a null image is refused
// because its format differs.
bool copyRgbaToRgb32(QByteArrayView rgba, QImage &out)
{
    if (out.format() != QImage::Format_RGB32 || !sizeProblem(rgba, out.width(), out.height()).isEmpty())
        return false;
    const int width = out.width();
    const auto *source = reinterpret_cast<const uchar *>(rgba.data());
    const RgbaRowConverter convert = rgbaRowConverter();
    for (int row = 0; row < out.height(); ++row) {
        // scanLine detaches a shared image first, so other holders keep their old pixels.
        auto *line = reinterpret_cast<uint32_t *>(out.scanLine(row));
        convert(source + std::size_t(row) * width * 4, line, width);
    }
    return true;
}

// The bytes behind rgba are read by the workers and must stay valid until the task ends. Pass
// reuse by move: a copy left with the caller makes it shared, and it is then not written over.
QCoro::Task<std::optional<QImage>> decodeImageFromPixels(QByteArrayView rgba, int width, int height, QImage reuse)
{
    const QString problem = sizeProblem(rgba, width, height);
    if (!problem.isEmpty()) {
        qCWarning(lcSession).noquote() << QStringLiteral("ImageDescriptor.raw failed: ") + problem;
        co_return std::nullopt;
    }
    QImage image;
    // Only a buffer nobody else shares may be written over.
    if (reuse.isDetached() && reuse.format() == QImage::Format_RGB32 && reuse.width() == width && reuse.height() == height)
        image = std::move(reuse);
    // A buffer that did not qualify is let go before a new one is allocated, so this task does not
    // hold both.
    reuse = QImage();

    if (image.isNull())
        image = QImage(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        qCWarning(lcSession).noquote() << QStringLiteral("ImageDescriptor.raw failed: no memory for %1 x %2").arg(width).arg(height);
        co_return std::nullopt;
    }
    // Bands of rows on several workers: together they outrun one plain copy.
    struct Job
    {
        QPromise<void> promise;
        // Bands still running; the worker that brings it to zero finishes the promise.
        std::atomic<int> left{0};
    };
    // Shared with the workers, so the promise outlives its own finish() call even if the waiting
    // coroutine has moved on.
    auto job = std::make_shared<Job>();
    QFuture<void> future = job->promise.future();
    job->promise.start();
    const int bands = std::clamp(QThreadPool::globalInstance()->maxThreadCount(), 1, kMaxBands);
    // Set to the full count before a worker starts, or a quick first band could reach zero while
    // others are yet to run.
    job->left = bands;
    // Taken once here, because bits() may detach; the workers then write through the plain pointer
    // to separate rows.
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const auto *source = reinterpret_cast<const uchar *>(rgba.data());
    const RgbaRowConverter convert = rgbaRowConverter();
    for (int band = 0; band < bands; ++band) {
        // Neighbouring bands share a bound, so no row is missed or done twice: 10 rows in 4 bands
        // split at 0, 2, 5, 7, 10. With fewer rows than bands some are empty, yet they still count
        // down.
        const int first = height * band / bands;
        const int last = height * (band + 1) / bands;
        QThreadPool::globalInstance()->start([job, bits, stride, source, width, first, last, convert] {
            for (int row = first; row < last; ++row)
                convert(source + std::size_t(row) * width * 4, reinterpret_cast<uint32_t *>(bits + row * stride), width);
            if (--job->left == 0)
                job->promise.finish();
        });
    }
    co_await future;
    co_return image;
}

ImageModel::ImageModel(engine::Engine &engine, std::weak_ptr<FFI> parent, QString sessionId)
    : m_engine(engine)
    , m_parent(std::move(parent))
    , m_sessionId(std::move(sessionId))
{
}

QCoro::Task<void> ImageModel::onRgba(int display, QByteArrayView rgba)
{
    // Raised before the first suspension, so a close that asks meanwhile sees this frame as held.
    ++m_framesHeld;
    try {
        co_await decodeAndUpdate(display, rgba);
    } catch (...) {
        qCDebug(lcSession).noquote() << QStringLiteral("onRgba error: ") + errorText(std::current_exception());
    }
    // The bytes are the core's again from here.
    PlatformFFI::instance(m_engine).nextRgba(m_sessionId, display);
    // Lowered after nextRgba, so a waiter wakes once the last held frame has really gone back.
    if (--m_framesHeld == 0 && m_allGivenBack) {
        m_allGivenBack->finish();
        m_allGivenBack.reset();
    }
}

QCoro::Task<void> ImageModel::framesGivenBack()
{
    if (m_framesHeld == 0)
        co_return;
    // Waiters share one promise. A frame that arrives during the wait keeps the count above zero
    // and prolongs it.
    if (!m_allGivenBack) {
        m_allGivenBack.emplace();
        m_allGivenBack->start();
    }
    // The future is taken out before waiting, since onRgba resets the promise once it has
    // finished.
    const QFuture<void> done = m_allGivenBack->future();
    co_await done;
}

QCoro::Task<void> ImageModel::decodeAndUpdate(int display, QByteArrayView rgba)
{
    std::optional<QString> peerId;
    int width = 0;
    int height = 0;
    // The session is locked for this block alone, so decoding does not keep it alive. An unknown
    // display leaves 0 x 0, which the decoder refuses.
    if (auto session = m_parent.lock()) {
        peerId = session->peerId();
        if (const std::optional<Display> d = session->ffiModel->pi.tryGetDisplayIfNotAllDisplay(display)) {
            width = d->width;
            height = d->height;
        }
    }
    // The spare is moved out and left null, so two frames decoding at once cannot share a buffer.
    std::optional<QImage> image = co_await decodeImageFromPixels(rgba, width, height, std::exchange(m_spare, QImage()));

    auto session = m_parent.lock();
    const std::optional<QString> peerNow = session ? std::optional<QString>(session->peerId()) : std::nullopt;
    // A close while the frame was decoding: the frame is dropped.
    if (peerNow != peerId || (session && session->isClosed())) {
        if (image)
            m_spare = std::move(*image);
        co_return;
    }
    session.reset();
    co_await update(std::move(image));
}

QCoro::Task<void> ImageModel::update(std::optional<QImage> image)
{
    if (!m_image && image) {
        const std::weak_ptr<FFI> weak = m_parent;
        if (auto session = weak.lock()) {
            // Holds the canvas model through the awaits below while the session itself may go;
            // hence the check before each further step.
            const std::shared_ptr<CanvasModel> canvas = session->canvasModel;
            session.reset();
            co_await canvas->updateViewStyle();
            if (!weak.expired())
                co_await canvas->updateScrollStyle();
            if (!weak.expired())
                co_await canvas->initializeEdgeScrollEdgeThickness();
            if (auto again = weak.lock())
                co_await initializeCursorAndCanvas(std::move(again));
            // A close during the set-up has cleared the image: this one stays out.
            const auto now = weak.lock();
            if (!now || now->isClosed()) {
                m_spare = std::move(*image);
                co_return;
            }
        }
    }
    // The replaced image's buffer is kept for the next frame.
    if (m_image)
        m_spare = std::move(*m_image);
    m_image = std::move(image);
    // With no new image the spare is freed as well, so neither buffer stays allocated.
    if (m_image)
        notifyListeners();
    else
        m_spare = QImage();
}

void ImageModel::disposeImage()
{
    m_image.reset();
    m_spare = QImage();
}

void ImageModel::clearImage()
{
    if (!m_image)
        return;
    // Unlike disposeImage, this keeps the buffer for the next frame.
    m_spare = std::move(*m_image);
    m_image.reset();
    notifyListeners();
}

void ImageModel::setUseTextureRender(bool on)
{
    // Listeners are told even when the value is the same; updateUserTextureRender tells them of a
    // change only.
    m_useTextureRender = on;
    notifyListeners();
}

void ImageModel::updateUserTextureRender()
{
    bool on = false;
    try {
        on = PlatformFFI::instance(m_engine).ffiBind().mainGetUseTextureRender();
    } catch (const std::exception &e) {
        // A failed read leaves the current setting as it was.
        qCWarning(lcSession) << "mainGetUseTextureRender failed:" << e.what();
        return;
    }
    if (on == m_useTextureRender)
        return;
    m_useTextureRender = on;
    notifyListeners();
}

QCoro::Task<void> initializeCursorAndCanvas(std::shared_ptr<FFI> session)
{
    // Without a rect the origin is 0, 0.
    const std::optional<QRect> rect = session->ffiModel->rect;
    const double left = rect ? rect->left() : 0;
    const double top = rect ? rect->top() : 0;
    session->cursorModel->updateDisplayOrigin(left, top);
    co_return;
}

} // namespace quillon::session
