// The wheel and trackpad half of the input model: a wheel notch per scroll
// event (sped up for Mac OS peers when notches come fast), trackpad scrolling
// scaled by the session's trackpad speed and kept to one axis, the fling
// after the fingers lift, and the pinch as touch scale messages. Android
// peers take the trackpad pan as touch pan messages.
#include "input/input_model.h"

#include "input/input_log.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/session_clock.h"

#include <QJsonDocument>

#include <cmath>

namespace quillon::input {

namespace {

// Beyond this pause between two notches the wheel is never sped up.
constexpr int64_t kWheelAccelWindowUs = 80000;
constexpr int64_t kWheelFastUs = 40000;
// Pixels per microsecond from which a notch counts as fast.
constexpr double kWheelAccelRate = 0.002;
constexpr double kFlingDecay = 0.97;
constexpr double kAxisDeadZone = 0.2;
constexpr double kAxisDominance = 1.6;
constexpr double kSmallMove = 0.1;

const QString kMacOs = QStringLiteral("Mac OS");
const QString kAndroid = QStringLiteral("Android");
const QString kLinux = QStringLiteral("Linux");

// A wheel or pointer call nobody waits for.
QCoro::Task<void> wheelCallDetached(QCoro::Task<void> call, const char *what)
{
    try {
        co_await std::move(call);
    } catch (...) {
        qCWarning(lcInput).noquote() << QLatin1String(what) + QStringLiteral(" failed: ") + errorText(std::current_exception());
    }
}

int64_t truncated(double v)
{
    return int64_t(std::trunc(v));
}

// -1, 1 or 0 for a delta above 0.1, below -0.1 or in between.
int64_t smallStep(double v)
{
    return v > kSmallMove ? 1 : v < -kSmallMove ? -1 : 0;
}

} // namespace

QJsonObject PointerEventToCore::toJson() const
{
    return QJsonObject{{QStringLiteral("k"), k}, {QStringLiteral("v"), QJsonObject{{QStringLiteral("t"), t}, {QStringLiteral("v"), v}}}};
}

void InputModel::sendScrollText(const char *type, int64_t x, int64_t y)
{
    auto s = session();
    if (!s)
        return;
    // A fixed form the peer reads as it is: no modifiers, this spacing.
    const QString text = QStringLiteral("{\"type\": \"%1\", \"x\": \"%2\", \"y\": \"%3\"}").arg(QLatin1String(type)).arg(x).arg(y);
    wheelCallDetached(s->core().sessionSendMouse(m_sessionId, text), "sessionSendMouse");
}

void InputModel::sendPointer(const PointerEventToCore &event, bool withModifiers)
{
    auto s = session();
    if (!s)
        return;
    QJsonObject record = event.toJson();
    if (withModifiers)
        record = modify(record);
    const QString text = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    wheelCallDetached(s->core().sessionSendPointer(m_sessionId, text), "sessionSendPointer");
}

void InputModel::onPointerSignalImage(const ScrollSignal &e)
{
    auto s = session();
    if (!s || isViewOnly() || isViewCamera())
        return;
    const double dx = e.scrollDelta.x();
    const double dy = e.scrollDelta.y();
    const double m = std::max(std::abs(dx), std::abs(dy));
    const bool small = m < 1.0;
    const int64_t now = int64_t(session::SessionClock::of(s->engine()).now().count()) * 1000;
    const int64_t elapsed = lastWheelTime == 0 ? 0 : now - lastWheelTime;
    lastWheelTime = now;
    int64_t accel = 1;
    if (!small && elapsed > 0 && elapsed <= kWheelAccelWindowUs && peerPlatform() == kMacOs && m / double(elapsed) >= kWheelAccelRate)
        accel = elapsed < kWheelFastUs ? 3 : 2;
    // One notch on the dominant axis, against the delta's sign.
    const auto notch = [accel](double delta) -> int64_t {
        const int64_t t = truncated(delta);
        return t > 0 ? -accel : t < 0 ? accel : 0;
    };
    int64_t x = 0;
    int64_t y = 0;
    if (std::abs(dx) > std::abs(dy))
        x = notch(dx);
    else
        y = notch(dy);
    sendScrollText("wheel", x, y);
}

void InputModel::onPointerPanZoomStart(const PanZoomEvent &e)
{
    lastPinchScale = 1.0;
    stopFling = true;
    if (isViewOnly() || isViewCamera())
        return;
    if (peerPlatform() == kAndroid)
        handlePointerEvent(QStringLiteral("pan_start"), e.windowPosition);
}

void InputModel::onPointerPanZoomUpdate(const PanZoomEvent &e)
{
    if (isViewOnly() || isViewCamera())
        return;
    const std::optional<QString> platform = peerPlatform();
    const bool android = platform == kAndroid;
    if (!android) {
        const int64_t v = truncated((e.scale - lastPinchScale) * 1000);
        lastPinchScale = e.scale;
        if (v != 0) {
            sendPointer({QStringLiteral("touch"), QStringLiteral("scale"), QJsonValue(qint64(v))});
            return;
        }
    }
    const QPointF d = _filterTrackpadDeltaAxis(e.panDelta * trackpadSpeedFactor);
    trackpadLastDelta = d;
    int64_t x = 0;
    int64_t y = 0;
    if (platform == kLinux) {
        // A Linux peer scrolls far per step: fractions add up before one goes.
        trackpadScrollRemainder += d * linuxScrollFactor;
        x = truncated(trackpadScrollRemainder.x());
        y = truncated(trackpadScrollRemainder.y());
        trackpadScrollRemainder -= QPointF(double(x), double(y));
    } else {
        x = truncated(d.x());
        y = truncated(d.y());
        // Small moves still scroll by one.
        if (x == 0 && y == 0) {
            if (std::abs(d.x()) > std::abs(d.y()))
                x = smallStep(d.x());
            else
                y = smallStep(d.y());
        }
    }
    if (x == 0 && y == 0)
        return;
    if (android)
        handlePointerEvent(QStringLiteral("pan_update"), QPointF(double(x), double(y)));
    else
        sendScrollText("trackpad", x, y);
}

void InputModel::onPointerPanZoomEnd(const PanZoomEvent &e)
{
    if (isViewCamera())
        return;
    if (peerPlatform() == kAndroid) {
        handlePointerEvent(QStringLiteral("pan_end"), e.windowPosition);
        return;
    }
    sendPointer({QStringLiteral("touch"), QStringLiteral("scale"), QJsonValue(0)});
    waitLastFlingDone();
    stopFling = false;
    const double threshold = 2 * trackpadSpeedFactor;
    const QPointF d = trackpadLastDelta;
    if (std::abs(d.x()) > threshold || std::abs(d.y()) > threshold) {
        flingActive = true;
        _scheduleFling(d.x(), d.y());
    }
    trackpadLastDelta = QPointF();
}

QPointF InputModel::_filterTrackpadDeltaAxis(QPointF d)
{
    const double ax = std::abs(d.x());
    const double ay = std::abs(d.y());
    if (ax < kAxisDeadZone && ay < kAxisDeadZone)
        return d;
    if (ay >= kAxisDominance * ax)
        return QPointF(0, d.y());
    if (ax >= kAxisDominance * ay)
        return QPointF(d.x(), 0);
    return d;
}

void InputModel::handlePointerEvent(const QString &kind, QPointF offset)
{
    if (_checkPeerControlProtected(offset.x(), offset.y()))
        return;
    double x = 0;
    double y = 0;
    if (kind == QLatin1String("pan_update")) {
        // The offset is a delta here.
        x = std::trunc(offset.x());
        y = offset.y();
    } else {
        const bool isMove = kind == QLatin1String("pan_start") || kind == QLatin1String("pan_end");
        const std::optional<QPointF> point = handlePointerDevicePos(QStringLiteral("touch"), offset.x(), offset.y(), isMove, kind);
        if (!point)
            return;
        x = std::trunc(point->x());
        y = point->y();
    }
    if (isViewCamera())
        return;
    const QJsonObject value{{QStringLiteral("x"), qint64(x)}, {QStringLiteral("y"), qint64(truncated(y))}};
    sendPointer({QStringLiteral("touch"), kind, value}, true);
}

void InputModel::_scheduleFling(double x, double y)
{
    if (isViewCamera())
        return;
    auto s = session();
    if (!s || (x == 0 && y == 0) || stopFling) {
        flingActive = false;
        return;
    }
    flingTimer = session::SessionClock::of(s->engine()).singleShot(std::chrono::milliseconds(flingStepMs), [weak = ffi, x, y] {
        auto alive = weak.lock();
        if (!alive)
            return;
        if (auto model = std::dynamic_pointer_cast<InputModel>(alive->inputModel))
            model->flingStep(x, y);
    });
}

void InputModel::flingStep(double x, double y)
{
    flingTimer.reset();
    auto s = session();
    if (stopFling || !s || s->isClosed()) {
        flingActive = false;
        return;
    }
    x *= kFlingDecay;
    y *= kFlingDecay;
    s.reset();
    const bool linuxPeer = peerPlatform() == kLinux;
    const int64_t ix = truncated(linuxPeer ? x * linuxScrollFactor : x);
    const int64_t iy = truncated(linuxPeer ? y * linuxScrollFactor : y);
    if (ix == 0 && iy == 0) {
        flingActive = false;
        return;
    }
    sendScrollText("trackpad", ix, iy);
    _scheduleFling(x, y);
}

void InputModel::waitLastFlingDone()
{
    // The step runs on this thread: waiting here could never see it finish,
    // so the pending one is dropped instead.
    if (flingActive)
        stopFling = true;
    if (flingTimer) {
        flingTimer->cancel();
        flingTimer.reset();
    }
}

} // namespace quillon::input
