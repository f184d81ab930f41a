/*
 * Turns pointer motion over a remote view into relative move messages, keeping the local cursor
 * confined to the view and jumping it back to the centre so that it never runs out of room. Each
 * move yields a delta against the previous position; fractions are accumulated, whole steps are
 * batched on a timer and sent as JSON, and a successful send near an edge triggers a recentre. The
 * clip and the centre are taken lazily, by the first move or button once the mode is on.
 * Coroutines hold a weak reference to m_life and must check it after a wait before touching
 * members.
 */
#include "input/relative_mouse_model.h"

#include "input/input_log.h"
#include "input/input_model.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/canvas_model.h"
#include "session/ffi.h"
#include "session/session_clock.h"
#include "ui/msg_box.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"
#include "session/run_detached.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace quillon::input {

namespace {

const QString kRelativeMouseMode = QStringLiteral("relative_mouse_mode");
const QString kMoveRelative = QStringLiteral("move_relative");

// A message's members as JSON text, in the order given.
QString jsonText(const std::vector<std::pair<QString, QString>> &members)
{
    // QJsonObject sorts its keys, so each pair is written as an object of its own and stripped of
    // its braces, which leaves the quoting and escaping to Qt. The pairs (type, move_relative) and
    // (x, 3) become {"type":"move_relative"} and {"x":"3"}, then {"type":"move_relative","x":"3"}.
    // No members give {}.
    QString out = QStringLiteral("{");
    for (const auto &[key, value] : members) {
        if (out.size() > 1)
            out += QLatin1Char(',');
        out += QString::fromUtf8(QJsonDocument(QJsonObject{{key, value}}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    }
    return out + QLatin1Char('}');
}

// Pending work nobody waits for; a failure is logged.
QCoro::Task<void> detachedTask(QCoro::Task<void> task, const char *what)
{
    return session::runDetachedTask(std::move(task), QLatin1String(what), &lcInput);
}

// For sends whose answer nobody needs. The false result is dropped, and an exception ends here in
// the log.
QCoro::Task<void> detachedBool(QCoro::Task<bool> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(lcInput).noquote() << QStringLiteral("[RelMouse] Error sending mouse message: ") + errorText(std::current_exception());
    }
}

bool isControl(uint32_t usage)
{
    return usage == hid::leftControl || usage == hid::rightControl;
}

bool isAlt(uint32_t usage)
{
    return usage == hid::leftAlt || usage == hid::rightAlt;
}

} // namespace

// Gives the whole steps gathered so far and keeps the rest for later calls, so slow motion is not
// lost to rounding. Two moves of 0.6 give nothing first, then 1 with 0.2 kept. Truncation goes
// toward zero, so left and right behave alike.
std::optional<RelativeMouseDelta> RelativeMouseAccumulator::add(double dx, double dy)
{
    _x += dx;
    _y += dy;
    const double ix = std::trunc(_x);
    const double iy = std::trunc(_y);
    if (ix == 0 && iy == 0)
        return std::nullopt;
    // A step is capped at 10000 each way, and what is cut off stays in the sum: 12000.5 gives
    // 10000 now and leaves 2000.5 for the next call.
    const int x = static_cast<int>(std::clamp(ix, -10000.0, 10000.0));
    const int y = static_cast<int>(std::clamp(iy, -10000.0, 10000.0));
    _x -= x;
    _y -= y;
    return RelativeMouseDelta{x, y};
}

RelativeMouseModel::RelativeMouseModel(engine::Observable<bool> &enabled, QString sessionId, Callbacks callbacks,
                                       std::weak_ptr<session::FFI> session)
    : m_enabled(enabled)
    , m_sessionId(std::move(sessionId))
    , m_callbacks(std::move(callbacks))
    , m_session(std::move(session))
{
}

// Only the timer is stopped here. The disable marker, the release of the clip and the onDisabled
// call belong to dispose(), which has to come first if the mode may still be on.
RelativeMouseModel::~RelativeMouseModel()
{
    if (_flushTimer)
        _flushTimer->cancel();
}

void RelativeMouseModel::toast(const QString &key, bool centred)
{
    auto s = session();
    if (!s)
        return;
    const QString text = shell::translate(s->engine(), key);
    if (centred)
        shell::showToast(s->engine(), text, QPointF(0, 0));
    else
        shell::showToast(s->engine(), text);
}

// A tenth of the shorter side, held between 20 and 100: a 1000 x 600 view gives 60, a 150 x 100
// view gives 20 instead of 10.
int RelativeMouseModel::calculateEdgeThreshold(QSizeF size)
{
    const double t = std::min(size.width(), size.height()) * 0.1;
    return static_cast<int>(std::clamp(t, 20.0, 100.0));
}

// Estimates the window decoration from the outer frame and the content size, both in physical
// pixels. The spare width is split between two equal side borders; the spare height less one such
// border, taken as the bottom one, is the title bar. A 1516 x 999 frame around 1500 x 960 gives 8
// and 31. Negative differences count as zero.
std::pair<double, double> RelativeMouseModel::borderAndTitle(QSizeF frame, QSizeF physical)
{
    const double w = frame.width() - physical.width();
    const double borderX = w > 0 ? w / 2 : 0;
    const double h = frame.height() - physical.height();
    const double titleY = h > borderX ? h - borderX : 0;
    return {borderX, titleY};
}

// An unknown platform passes, but an unknown version does not. A missing session or a failed
// comparison also counts as unsupported, so the mode is refused when in doubt.
bool RelativeMouseModel::isSupported() const
{
    const std::optional<QString> platform = m_callbacks.peerPlatform ? m_callbacks.peerPlatform() : std::nullopt;
    if (platform && *platform == QLatin1String("Linux"))
        return false;
    const QString version = m_callbacks.peerVersion ? m_callbacks.peerVersion() : QString();
    if (version.isEmpty())
        return false;
    auto s = session();
    if (!s)
        return false;
    try {
        return shell::versionCmp(s->core(), version, QStringLiteral("1.4.5")) >= 0;
    } catch (const std::exception &e) {
        qCWarning(lcInput) << "[RelMouse] version check failed:" << e.what();
        return false;
    }
}

// True for an enable means only that the attempt has started: enabled() turns true later, in
// completeEnableRelativeMouseMode(), once the coroutine has run through. Switching off takes
// effect before the return and needs no permission, so it works after the permission is withdrawn.
bool RelativeMouseModel::setRelativeMouseMode(bool on)
{
    if (_disposed)
        return false;
    if (!on) {
        sendDisableMarker();
        releaseCursorClip();
        m_enabled.set(false);
        // An enable still waiting for the frame must not turn the mode back on.
        ++_enableGeneration;
        resetState();
        if (onDisabled)
            onDisabled();
        return true;
    }
    if (!m_callbacks.keyboardPerm() || m_callbacks.isViewCamera())
        return false;
    if (!_imageViewSize) {
        toast(QStringLiteral("rel-mouse-not-ready-tip"));
        return false;
    }
    if (!isSupported()) {
        toast(QStringLiteral("rel-mouse-not-supported-peer-tip"));
        return false;
    }
    // Each attempt takes a new number. A later enable or disable raises it again, so an older
    // chain that wakes up afterwards finds a mismatch and does not complete.
    const int generation = ++_enableGeneration;
    if (!m_callbacks.getPointerInView())
        releaseCursorClip();
    try {
        detachedTask(enableChain(generation), "[RelMouse] enable");
    } catch (const std::exception &e) {
        qCWarning(lcInput).noquote() << QStringLiteral("[RelMouse] Platform setup failed: ") + QString::fromUtf8(e.what());
        disableWithCleanup();
        return false;
    }
    return true;
}

// Works out the centre first, then completes the enable if its generation is still the current
// one. Coming from the off state, enabled() is still false during both waits, so no clip is
// applied and the recentre returns at once; ensurePointerLockEngaged() takes the lock on the next
// move or button.
QCoro::Task<void> RelativeMouseModel::enableChain(int generation)
{
    const std::weak_ptr<int> life = m_life;
    try {
        co_await updatePointerLockCenter();
        if (life.expired() || _disposed)
            co_return;
        co_await recenterMouse();
        if (life.expired() || _disposed)
            co_return;
        if (_enableGeneration == generation)
            completeEnableRelativeMouseMode();
    } catch (...) {
        // A superseded attempt must not reset state that now belongs to a newer one.
        if (!life.expired() && _enableGeneration == generation) {
            qCWarning(lcInput).noquote() << QStringLiteral("[RelMouse] Platform setup failed: ") + errorText(std::current_exception());
            resetState();
        }
    }
}

// The peer is told with a move of 0, 0 that carries the mode flag, so the switch itself moves
// nothing. A failed send here does not turn the mode off again.
void RelativeMouseModel::completeEnableRelativeMouseMode()
{
    m_enabled.set(true);
    toast(QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip"), true);
    detachedBool(sendMouseMessageToSession(
        {{kRelativeMouseMode, QStringLiteral("1")}, {QStringLiteral("type"), kMoveRelative}, {QStringLiteral("x"), QStringLiteral("0")}, {QStringLiteral("y"), QStringLiteral("0")}},
        false));
}

void RelativeMouseModel::toggleRelativeMouseMode()
{
    auto s = session();
    if (!s || _disposed)
        return;
    // The time is recorded before the switch is tried, so a refused enable also starts the
    // debounce interval.
    const auto now = session::SessionClock::of(s->engine()).now();
    if (_lastToggleTime && now - *_lastToggleTime < kToggleDebounce)
        return;
    _lastToggleTime = now;
    setRelativeMouseMode(!enabled());
}

// Finds the centre of the view twice: in the view's own logical coordinates, and on the screen in
// physical pixels for the cursor call. It then brings the clip in line with the current state.
// Without a usable frame, view or image size, a mode that is on is shut down, since the cursor
// could not be held.
QCoro::Task<void> RelativeMouseModel::updatePointerLockCenter()
{
    const std::weak_ptr<int> life = m_life;
    auto s = session();
    if (!s || _disposed)
        co_return;
    session::SessionClock &clock = session::SessionClock::of(s->engine());
    // The strong reference is given up during the wait so that this task does not keep the session
    // alive; it is fetched again afterwards.
    s.reset();
    // The window plug-in answers on the event loop: the frame comes later.
    if (!co_await session::sleepFor(clock, std::chrono::milliseconds(0)))
        co_return;
    if (life.expired() || _disposed)
        co_return;
    s = session();
    if (!s)
        co_return;
    try {
        engine::Engine &engine = s->engine();
        const std::optional<QRect> frame = InputModel::windowFrameOf(engine);
        if (!frame || frame->width() <= 0 || frame->height() <= 0 || !_imageViewSize) {
            if (enabled())
                disableWithCleanup();
            co_return;
        }
        _pointerLockCenterLocal = QPointF(_imageViewSize->width() / 2, _imageViewSize->height() / 2);
        const auto view = engine.registry().find<session::ImplicitView>();
        if (!view) {
            qCWarning(lcInput).noquote() << QStringLiteral("[RelMouse] No view available for coordinate calculation");
            if (enabled())
                disableWithCleanup();
            co_return;
        }
        const double r = view->devicePixelRatio();
        const QSizeF physical = view->windowSize() * r;
        const double W = frame->width();
        const double H = frame->height();
        const auto [borderX, titleY] = borderAndTitle(QSizeF(W, H), physical);
        const QPointF frameCentre(frame->left() + W / 2, frame->top() + H / 2);
        // The region's corner and the local centre are logical and get scaled; frame, border and
        // title are physical already. Frame at (100, 50), border 8, title 31, region at (0, 40),
        // view 1000 x 600 and ratio 1.5: x is 100 + 8 + 500 * 1.5 = 858, y is 50 + 31 + 340 * 1.5
        // = 591.
        if (_pointerRegionTopLeftGlobal && r > 0) {
            const QPointF p = *_pointerRegionTopLeftGlobal + *_pointerLockCenterLocal;
            const QPointF c(frame->left() + borderX + p.x() * r, frame->top() + titleY + p.y() * r);
            // A stale region corner could put the point outside the window; the frame's centre is
            // used then.
            const bool inside = c.x() >= frame->left() && c.x() <= frame->left() + W && c.y() >= frame->top() && c.y() <= frame->top() + H;
            _pointerLockCenterScreen = inside ? c : frameCentre;
        } else {
            _pointerLockCenterScreen = frameCentre;
        }
        if (enabled() && m_callbacks.getPointerInView())
            applyCursorClipForFrame(*frame);
        else if (enabled() && _cursorClipApplied)
            releaseCursorClip();
    } catch (...) {
        qCWarning(lcInput).noquote() << QStringLiteral("[RelMouse] updatePointerLockCenter failed: ") + errorText(std::current_exception());
        // With the mode on, a failure ends it and frees the cursor. With it off there is nothing
        // to undo but the half-computed centres.
        if (enabled()) {
            disableWithCleanup();
        } else {
            _pointerLockCenterLocal.reset();
            _pointerLockCenterScreen.reset();
        }
    }
}

// Confines the cursor to the view's rectangle on the screen. With the frame at (100, 50), border
// 8, title 31, region at (0, 40), view 1000 x 600 and ratio 1.5, it runs from (108, 141) to (1608,
// 1041). Until a pointer event has told where the region lies, the whole content area inside the
// borders is used.
void RelativeMouseModel::applyCursorClipForFrame(const QRect &frame)
{
    auto s = session();
    if (!s)
        return;
    const auto view = s->engine().registry().find<session::ImplicitView>();
    const double r = view ? view->devicePixelRatio() : 1.0;
    const QSizeF physical = view ? view->windowSize() * r : QSizeF(0, 0);
    const double W = frame.width();
    const double H = frame.height();
    const auto [borderX, titleY] = borderAndTitle(QSizeF(W, H), physical);
    int left, top, right, bottom;
    if (_pointerRegionTopLeftGlobal && _imageViewSize && r > 0) {
        left = static_cast<int>(std::trunc(frame.left() + borderX + _pointerRegionTopLeftGlobal->x() * r));
        top = static_cast<int>(std::trunc(frame.top() + titleY + _pointerRegionTopLeftGlobal->y() * r));
        right = static_cast<int>(std::trunc(left + _imageViewSize->width() * r));
        bottom = static_cast<int>(std::trunc(top + _imageViewSize->height() * r));
    } else {
        left = static_cast<int>(std::trunc(frame.left() + borderX));
        top = static_cast<int>(std::trunc(frame.top() + titleY));
        right = static_cast<int>(std::trunc(frame.left() + W - borderX));
        bottom = static_cast<int>(std::trunc(frame.top() + H - borderX));
    }
    try {
        // The flag records whether the clip really took hold. While it is false,
        // ensurePointerLockEngaged() tries again on the next move or button.
        _cursorClipApplied = s->core().mainClipCursor(left, top, right, bottom, true);
    } catch (const std::exception &e) {
        qCWarning(lcInput) << "[RelMouse] mainClipCursor failed:" << e.what();
        _cursorClipApplied = false;
    }
}

// Does nothing unless this model applied a clip, so callers may release repeatedly without lifting
// a clip that is not its own. The flag is cleared first, so it is false even when the session is
// gone or the call fails.
void RelativeMouseModel::releaseCursorClip()
{
    if (!_cursorClipApplied)
        return;
    _cursorClipApplied = false;
    auto s = session();
    if (!s)
        return;
    try {
        s->core().mainClipCursor(0, 0, 0, 0, false);
    } catch (const std::exception &e) {
        qCWarning(lcInput) << "[RelMouse] mainClipCursor failed:" << e.what();
    }
}

// Jumps the cursor to the screen centre, trying up to kRecenterAttempts times with a pause between
// tries. Only one run is active at a time; a second caller returns at once. When every try fails,
// the mode is turned off and the user told.
QCoro::Task<void> RelativeMouseModel::recenterMouse()
{
    if (_recenterInProgress || _disposed)
        co_return;
    const std::weak_ptr<int> life = m_life;
    _recenterInProgress = true;
    // Clears the flag on every way out, exceptions included; otherwise one early return would
    // block later recentres for good. The flag lives in the model, hence the check that the model
    // still exists.
    struct Done
    {
        std::weak_ptr<int> life;
        bool &flag;
        ~Done()
        {
            if (!life.expired())
                flag = false;
        }
    } done{life, _recenterInProgress};
    if (!enabled() || !m_callbacks.getPointerInView() || !_pointerLockCenterScreen)
        co_return;
    for (int attempt = 0; attempt < kRecenterAttempts; ++attempt) {
        // Checked again for each try, because the pointer may leave or the mode end during the
        // pause.
        if (!enabled() || !m_callbacks.getPointerInView() || !_pointerLockCenterScreen)
            co_return;
        auto s = session();
        if (!s)
            co_return;
        bool moved = false;
        try {
            moved = s->core().mainSetCursorPosition(static_cast<int>(std::trunc(_pointerLockCenterScreen->x())),
                                                    static_cast<int>(std::trunc(_pointerLockCenterScreen->y())));
        } catch (const std::exception &e) {
            qCWarning(lcInput).noquote() << QStringLiteral("[RelMouse] Unexpected error in _recenterMouse: ") + QString::fromUtf8(e.what())
                                                + QLatin1Char('\n');
        }
        if (moved) {
            // The jump produces a move event of its own; handleRelativeMouseMove() uses this flag
            // to take it as the new reference position instead of sending it as motion.
            _skipNextMove = true;
            co_return;
        }
        if (attempt + 1 < kRecenterAttempts) {
            session::SessionClock &clock = session::SessionClock::of(s->engine());
            s.reset();
            if (!co_await session::sleepFor(clock, kRecenterRetryDelay) || life.expired() || _disposed)
                co_return;
        }
    }
    disableWithCleanup();
    toast(QStringLiteral("rel-mouse-lock-failed-tip"));
}

void RelativeMouseModel::startRecenter()
{
    detachedTask(recenterMouse(), "[RelMouse] recenter");
}

// The difference is the region's corner in window coordinates, in logical pixels: window (300,
// 240) with local (300, 200) gives (0, 40). It stands in for a layout query, so it is only as
// fresh as the last pointer event.
void RelativeMouseModel::updatePointerRegionTopLeftGlobal(QPointF windowPosition, QPointF localPosition)
{
    if (_disposed)
        return;
    _pointerRegionTopLeftGlobal = windowPosition - localPosition;
}

// True means the relative mode has taken the move and it must not also be handled as an absolute
// one, even if nothing was sent. The first position after a reset only becomes the reference for
// the next.
bool RelativeMouseModel::handleRelativeMouseMove(QPointF localPosition)
{
    if (_disposed || !enabled())
        return false;
    ensurePointerLockEngaged();
    if (_skipNextMove) {
        // The jump back to the centre is not the user's motion.
        _skipNextMove = false;
        _lastPointerPosition = localPosition;
        return true;
    }
    const std::optional<QPointF> previous = _lastPointerPosition;
    _lastPointerPosition = localPosition;
    if (!previous)
        return true;
    const QPointF delta = localPosition - *previous;
    if (delta.x() == 0 && delta.y() == 0)
        return true;
    sendRelativeMouseMove(delta.x(), delta.y());
    return true;
}

void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy)
{
    if (_disposed)
        return;
    const std::optional<RelativeMouseDelta> d = _accumulator.add(dx, dy);
    if (!d)
        return;
    // The first whole step starts the timer and later ones join the sum until it fires, so a burst
    // of moves goes out as one message. Without a session the sum simply waits for the next move.
    _pendingDx += d->x;
    _pendingDy += d->y;
    if (_flushTimer && _flushTimer->isActive())
        return;
    auto s = session();
    if (!s)
        return;
    const std::weak_ptr<int> life = m_life;
    _flushTimer = session::SessionClock::of(s->engine()).singleShot(kFlushInterval, [this, life] {
        if (!life.expired())
            flushPendingDelta();
    });
}

void RelativeMouseModel::flushPendingDelta()
{
    if (_pendingDx == 0 && _pendingDy == 0)
        return;
    // The sums are emptied before the send, so motion that arrives while it is under way forms a
    // new batch and is not sent twice.
    const int dx = std::exchange(_pendingDx, 0);
    const int dy = std::exchange(_pendingDy, 0);
    const std::weak_ptr<int> life = m_life;
    // The coroutine gets its values as parameters, which are copied into its frame. Captures would
    // live in the lambda object, which is gone once this function returns.
    auto send = [](RelativeMouseModel *self, std::weak_ptr<int> life, int dx, int dy) -> QCoro::Task<void> {
        Members move{{QStringLiteral("type"), kMoveRelative}, {QStringLiteral("x"), QString::number(dx)}, {QStringLiteral("y"), QString::number(dy)}};
        const bool sent = co_await self->sendMouseMessageToSession(std::move(move));
        if (sent && !life.expired() && !self->_disposed)
            self->recenterIfNearEdge();
    };
    detachedTask(send(this, life, dx, dy), "[RelMouse] flush");
}

// A 1000 x 600 view has a margin of 60, so x below 60 or above 940, or y below 60 or above 540,
// brings the cursor back. Checking after each sent batch is enough, as the clip holds the cursor
// meanwhile.
void RelativeMouseModel::recenterIfNearEdge()
{
    if (!_lastPointerPosition || !_imageViewSize)
        return;
    const int t = calculateEdgeThreshold(*_imageViewSize);
    const QPointF p = *_lastPointerPosition;
    if (p.x() < t || p.x() > _imageViewSize->width() - t || p.y() < t || p.y() > _imageViewSize->height() - t) {
        // Put back only while the lock is ours: never over an inactive window.
        if (windowActive())
            startRecenter();
    }
}

void RelativeMouseModel::ensurePointerLockEngaged()
{
    if (!enabled() || _disposed)
        return;
    // Another program has the focus: hover events still come, the lock does not.
    if (!windowActive())
        return;
    // Set before the lock is engaged, because both applying the clip and recentring require the
    // pointer to be in view.
    m_callbacks.setPointerInView(true);
    if ((_pointerLockCenterScreen && _cursorClipApplied) || m_engaging)
        return;
    // Moves arrive faster than the frame lookup finishes; the flag keeps them from each starting
    // another engageLock().
    m_engaging = true;
    detachedTask(engageLock(), "[RelMouse] engage");
}

QCoro::Task<void> RelativeMouseModel::engageLock()
{
    const std::weak_ptr<int> life = m_life;
    try {
        co_await updatePointerLockCenter();
        if (life.expired())
            co_return;
        // Cleared as soon as the clip step is over, so that a later move can retry if the clip did
        // not take hold, even while the recentre is still waiting.
        m_engaging = false;
        if (_disposed)
            co_return;
        co_await recenterMouse();
    } catch (...) {
        if (life.expired())
            co_return;
        m_engaging = false;
        qCWarning(lcInput).noquote() << QStringLiteral("[RelMouse] updatePointerLockCenter failed: ") + errorText(std::current_exception())
                                            + QLatin1Char('\n');
        disableWithCleanup();
    }
}

// Button messages carry no position. An unknown event type or button set is dropped without a
// message, though the lock has been engaged by then.
void RelativeMouseModel::sendRelativeMouseButton(int buttons, const QString &type)
{
    if (_disposed || !enabled())
        return;
    ensurePointerLockEngaged();
    QString peerType;
    if (type == QLatin1String("mousedown"))
        peerType = QStringLiteral("down");
    else if (type == QLatin1String("mouseup"))
        peerType = QStringLiteral("up");
    const QString name = mouseButtonsName(buttons);
    if (peerType.isEmpty() || name.isEmpty())
        return;
    detachedBool(sendMouseMessageToSession({{QStringLiteral("type"), peerType}, {QStringLiteral("buttons"), name}}));
}

// Gives true only when the send has completed without an exception; a refusal and a failure both
// give false. The keyboard permission can be bypassed, the camera check cannot.
QCoro::Task<bool> RelativeMouseModel::sendMouseMessageToSession(Members members, bool disableRelativeOnError, bool bypassKeyboardPerm)
{
    if (!bypassKeyboardPerm && !m_callbacks.keyboardPerm())
        co_return false;
    if (m_callbacks.isViewCamera())
        co_return false;
    auto s = session();
    if (!s)
        co_return false;
    const std::weak_ptr<int> life = m_life;
    QuillonImpl &core = s->core();
    s.reset();
    const QString text = m_callbacks.modify ? m_callbacks.modify(jsonText(members)) : jsonText(members);
    try {
        co_await core.sessionSendMouse(m_sessionId, text);
        co_return true;
    } catch (...) {
        qCWarning(lcInput).noquote() << QStringLiteral("[RelMouse] Error sending mouse message: ") + errorText(std::current_exception());
    }
    // Callers that are themselves part of a shutdown pass false: disableWithCleanup() sends
    // messages while enabled() is still true, so a failure there would otherwise start the
    // shutdown again.
    if (!life.expired() && disableRelativeOnError && enabled() && !_disposed)
        disableWithCleanup();
    co_return false;
}

void RelativeMouseModel::sendDisableMarker()
{
    // Bypasses the keyboard permission so that the peer still learns of the end when losing that
    // permission is the cause.
    detachedBool(sendMouseMessageToSession({{kRelativeMouseMode, QStringLiteral("0")}}, false, true));
}

void RelativeMouseModel::onEnterOrLeaveImage(bool entered)
{
    if (_disposed || !enabled())
        return;
    if (!entered) {
        // Leaving frees the cursor but keeps the mode on; coming back takes the lock again.
        m_callbacks.setPointerInView(false);
        releaseCursorClip();
        return;
    }
    if (!windowActive())
        return;
    m_callbacks.setPointerInView(true);
    auto chain = [](RelativeMouseModel *self, std::weak_ptr<int> life) -> QCoro::Task<void> {
        // The order matters: the clip and the screen centre have to be current before the cursor
        // is moved to that centre.
        co_await self->updatePointerLockCenter();
        if (!life.expired() && !self->_disposed)
            co_await self->recenterMouse();
    };
    detachedTask(chain(this, m_life), "[RelMouse] enter");
}

bool RelativeMouseModel::handleKeyEvent(const UiKeyEvent &event, bool alt, bool /*command*/, bool ctrl)
{
    if (_disposed || !m_callbacks.keyboardPerm() || m_callbacks.isViewCamera() || !enabled())
        return false;
    if (event.kind != KeyKind::down)
        return false;
    // The exit combination works in either order: with Alt held, pressing Ctrl matches the first
    // half; with Ctrl held, pressing Alt matches the second. Only the press that completes it is
    // consumed; the first key has already passed through.
    if ((isControl(event.usage) && alt) || (isAlt(event.usage) && ctrl)) {
        setRelativeMouseMode(false);
        return true;
    }
    return false;
}

void RelativeMouseModel::updateImageWidgetSize(QSizeF size)
{
    if (_disposed)
        return;
    _imageViewSize = size;
    // Only the local centre can be had from the size alone; the screen centre follows with the
    // next updatePointerLockCenter().
    if (enabled())
        _pointerLockCenterLocal = QPointF(size.width() / 2, size.height() / 2);
}

// The mode survives a loss of focus; only the hold on the cursor is given up, so that other
// windows can be used.
void RelativeMouseModel::onWindowBlur()
{
    if (_disposed || !enabled())
        return;
    m_callbacks.setPointerInView(false);
    releaseCursorClip();
}

void RelativeMouseModel::onWindowFocus()
{
    if (_disposed || !enabled())
        return;
    if (!_imageViewSize) {
        disableWithCleanup();
        return;
    }
    // With the pointer marked as out of view, the update below computes the centre without
    // clipping. The lock comes back with the next move or button over the view, or when the
    // pointer enters it.
    m_callbacks.setPointerInView(false);
    releaseCursorClip();
    detachedTask(updatePointerLockCenter(), "[RelMouse] focus");
}

// Drops what belongs to one spell of the mode. The enabled flag is left to the caller, and the
// image size is kept because the next enable needs it.
void RelativeMouseModel::resetState()
{
    if (_flushTimer) {
        _flushTimer->cancel();
        _flushTimer.reset();
    }
    // Motion still waiting for the timer is sent now, so the last few steps are not lost.
    if (_pendingDx != 0 || _pendingDy != 0) {
        const int dx = std::exchange(_pendingDx, 0);
        const int dy = std::exchange(_pendingDy, 0);
        detachedBool(sendMouseMessageToSession(
            {{QStringLiteral("type"), kMoveRelative}, {QStringLiteral("x"), QString::number(dx)}, {QStringLiteral("y"), QString::number(dy)}},
            false));
    }
    _accumulator.reset();
    _pointerLockCenterLocal.reset();
    _pointerLockCenterScreen.reset();
    _pointerRegionTopLeftGlobal.reset();
    _lastPointerPosition.reset();
    _skipNextMove = false;
    m_callbacks.setPointerInView(false);
    // A clip still in force is freed, not forgotten: the cursor is never left confined.
    releaseCursorClip();
}

void RelativeMouseModel::performCleanupCore()
{
    sendDisableMarker();
    releaseCursorClip();
    resetState();
}

// The way out after a failure. Raising the generation also stops an enable that is still waiting,
// and onDisabled runs last, when the state is already reset.
void RelativeMouseModel::disableWithCleanup()
{
    performCleanupCore();
    m_enabled.set(false);
    ++_enableGeneration;
    if (onDisabled)
        onDisabled();
}

// A second call does nothing. onDisabled is called here even if the mode was off, and then dropped
// so that it cannot run again.
void RelativeMouseModel::dispose()
{
    if (_disposed)
        return;
    performCleanupCore();
    _disposed = true;
    _imageViewSize.reset();
    _lastToggleTime.reset();
    m_enabled.set(false);
    ++_enableGeneration;
    if (onDisabled)
        onDisabled();
    onDisabled = nullptr;
}

} // namespace quillon::input
