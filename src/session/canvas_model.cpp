/*
 * Works out where the remote image lies in the view and at what scale, and keeps the scroll bars
 * in step with it. The main path is updateViewStyle: it asks the core for the style, measures the
 * view, derives the scale, centres the image, tells the listeners and leaves the scroll fractions
 * to tryUpdateScrollStyle. Pointer pushes enter through edgeScrollMouse and reach
 * performEdgeScroll either directly, once the main window has moved the cursor back, or through
 * the ticks of the fallback. Coroutines that ask the core let go of the session before they wait.
 */
#include "session/canvas_model.h"

#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/run_detached.h"
#include "session/session_clock.h"
#include "session/session_log.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "shell/multi_window_manager.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>
#include <QVariantMap>

#include <cmath>
#include <stdexcept>

namespace quillon::session {

ScrollStyle scrollStyleFromString(const QString &text)
{
    if (text == QLatin1String("scrollbar"))
        return ScrollStyle::scrollbar;
    if (text == QLatin1String("scrollauto"))
        return ScrollStyle::scrollauto;
    if (text == QLatin1String("scrolledge"))
        return ScrollStyle::scrolledge;
    throw std::invalid_argument((QStringLiteral("Unknown ScrollStyle string value: '") + text + QLatin1Char('\'')).toStdString());
}

QString scrollStyleToString(ScrollStyle style)
{
    switch (style) {
    case ScrollStyle::scrollbar: return QStringLiteral("scrollbar");
    case ScrollStyle::scrollauto: return QStringLiteral("scrollauto");
    case ScrollStyle::scrolledge: return QStringLiteral("scrolledge");
    }
    return QString();
}

namespace {

// Rounds to whole hundredths, so that layout noise does not count as a new size: 100.001 and
// 100.004 both become 10000.
qint64 hundredths(double value)
{
    return std::llround(value * 100);
}

} // namespace

bool ViewStyle::operator==(const ViewStyle &other) const
{
    return style == other.style && hundredths(width) == hundredths(other.width) && hundredths(height) == hundredths(other.height)
        && displayWidth == other.displayWidth && displayHeight == other.displayHeight;
}

// Hashes the same rounded values that operator== compares, so equal styles hash alike. A field
// added to one must be added to the other.
size_t qHash(const ViewStyle &style, size_t seed)
{
    return qHashMulti(seed, style.style, hundredths(style.width), hundredths(style.height), style.displayWidth, style.displayHeight);
}

// Only "adaptive" is scaled here; updateViewStyle works out "original" and "custom" itself. The
// smaller ratio makes the whole image fit: a 1920 x 1080 display in a 1080 x 720 view gives
// min(0.5625, 0.667) = 0.5625. A zero side gives 1 instead of a scale of 0 or a division by zero.
double ViewStyle::scale() const
{
    if (style != QLatin1String("adaptive"))
        return 1.0;
    if (width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0)
        return 1.0;
    return std::min(width / displayWidth, height / displayHeight);
}

CanvasModel::CanvasModel(engine::Engine &engine, std::weak_ptr<FFI> parent, QString sessionId)
    : m_engine(engine)
    , m_parent(std::move(parent))
    , m_sessionId(std::move(sessionId))
{
}

double CanvasModel::windowBorderWidth() const
{
    return shell::StateGlobal::instance(m_engine).windowBorderWidth().value();
}

int CanvasModel::tabBarHeight() const
{
    return shell::StateGlobal::instance(m_engine).tabBarHeight();
}

// The part of the window left for the image. With a border of 1 and a tab bar of 30, a 1000 x 800
// window leaves 998 x 768. Without a filed view the differences are zero or below, and the lower
// bound of 0 keeps the size from going negative.
QSizeF CanvasModel::getSize() const
{
    QSizeF window(0, 0);
    if (auto view = m_engine.registry().find<ImplicitView>())
        window = view->windowSize();
    const double w = window.width() - windowBorderWidth() - rightToEdge();
    const double h = window.height() - topToEdge() - bottomToEdge();
    return QSizeF(std::max(0.0, w), std::max(0.0, h));
}

double CanvasModel::currentDevicePixelRatio() const
{
    auto view = m_engine.registry().find<ImplicitView>();
    return view ? view->devicePixelRatio() : 1.0;
}

// Until the session has a display rectangle, this and getDisplayHeight give 1080 x 720, the same
// numbers a fresh ViewStyle holds.
int CanvasModel::getDisplayWidth() const
{
    auto session = m_parent.lock();
    if (!session || !session->ffiModel->rect)
        return 1080;
    return session->ffiModel->rect->width();
}

int CanvasModel::getDisplayHeight() const
{
    auto session = m_parent.lock();
    if (!session || !session->ffiModel->rect)
        return 720;
    return session->ffiModel->rect->height();
}

bool CanvasModel::cursorEmbedded() const
{
    auto session = m_parent.lock();
    return session && session->ffiModel->pi.cursorEmbedded();
}

// Splits the spare room evenly on each axis. The offset goes negative when the image is larger:
// 1920 pixels at scale 1 in a view of 1000 give x = -460. It uses the stored size and scale, so
// both must be up to date first.
void CanvasModel::centre()
{
    x = (size.width() - getDisplayWidth() * scale) / 2;
    y = (size.height() - getDisplayHeight() * scale) / 2;
}

QCoro::Task<void> CanvasModel::updateViewStyle(bool refreshMousePos)
{
    const std::weak_ptr<FFI> weak = m_parent;
    auto session = weak.lock();
    if (!session)
        co_return;
    QuillonImpl &core = session->core();
    // The wait must not keep a closed session alive; the weak reference shows afterwards whether
    // it is still there.
    session.reset();
    const std::optional<QString> text = co_await core.sessionGetViewStyle(m_sessionId);
    // The session (and this model with it) may have gone while the core answered.
    if (!text || weak.expired())
        co_return;
    updateSize();
    const ViewStyle style{*text, size.width(), size.height(), getDisplayWidth(), getDisplayHeight()};
    const bool custom = *text == QLatin1String("custom");
    // Nothing to do when neither style, sizes nor pixel ratio changed. "custom" always goes on,
    // because its percentage is not part of ViewStyle and a change to it would go unnoticed here.
    if (style == viewStyle && currentDevicePixelRatio() == devicePixelRatio && !custom)
        co_return;
    // Must come before viewStyle is overwritten, or the change of style could no longer be seen. A
    // mere resize keeps the scroll fractions.
    if (*text != viewStyle.style)
        setScrollPercent(0, 0);
    viewStyle = style;
    double next = style.scale();
    if (custom) {
        try {
            next = co_await getSessionCustomScale(core, m_sessionId);
        } catch (...) {
            qCDebug(lcSession).noquote() << QStringLiteral("Error in getSessionCustomScale: ") + errorText(std::current_exception());
            next = 1;
        }
        if (weak.expired())
            co_return;
    }
    devicePixelRatio = currentDevicePixelRatio();
    // The scale is in logical pixels, so it is divided by the pixel ratio to count physical ones.
    // At ratio 2, "original" gives 0.5 and a custom 150 percent gives 0.75.
    if (*text == QLatin1String("original"))
        next = 1 / devicePixelRatio;
    else if (custom && next != 0)
        next = next / devicePixelRatio;
    scale = next;
    centre();
    // The fitted axis of "adaptive" comes out a rounding error either side
    // of 0; only a real overhang is an overflow.
    constexpr double kNoise = 1e-6;
    const bool overflow = x < -kNoise || y < -kNoise;
    if (overflow != imageOverflow.value())
        imageOverflow.set(overflow);
    notifyListeners();
    // Runs on its own, so this coroutine does not wait for it. Handing over the text spares a
    // second question to the core.
    runDetachedTask(tryUpdateScrollStyle(std::chrono::milliseconds(0), *text), QStringLiteral("tryUpdateScrollStyle"));
    // The same pointer position now lies over another peer point.
    if (refreshMousePos) {
        if (auto owner = weak.lock())
            owner->inputModel->refreshMousePos();
    }
}

QCoro::Task<void> CanvasModel::updateScrollStyle()
{
    auto session = m_parent.lock();
    if (!session)
        co_return;
    QuillonImpl &core = session->core();
    session.reset();
    const std::optional<QString> text = co_await core.sessionGetScrollStyle(m_sessionId);
    // No answer means scrollauto. An unknown text throws from scrollStyleFromString, and the
    // exception goes to whoever awaits this coroutine with the old style still in place.
    scrollStyle = text ? scrollStyleFromString(*text) : ScrollStyle::scrollauto;
    if (scrollStyle != ScrollStyle::scrollauto)
        updateScrollPercent();
    notifyListeners();
}

QCoro::Task<void> CanvasModel::tryUpdateScrollStyle(std::chrono::milliseconds delay, std::optional<QString> style)
{
    if (scrollStyle == ScrollStyle::scrollauto)
        co_return;
    const std::weak_ptr<FFI> weak = m_parent;
    if (!style) {
        auto session = weak.lock();
        if (!session)
            co_return;
        QuillonImpl &core = session->core();
        session.reset();
        style = co_await core.sessionGetViewStyle(m_sessionId);
    }
    // Only these two styles go on to reread the bars. An empty optional differs from both, so a
    // core that gave no style ends here too.
    if (style != QLatin1String("original") && style != QLatin1String("custom"))
        co_return;
    // The old fractions belong to the old extents, so they are zeroed at once and read again from
    // the bars after the delay.
    setScrollPercent(0, 0);
    auto session = weak.lock();
    if (!session)
        co_return;
    // The scroll views take their new extents in the next frame of the UI.
    SessionClock::of(m_engine).singleShot(delay, [weak] {
        QTimer::singleShot(0, [weak] {
            if (auto s = weak.lock())
                s->canvasModel->updateScrollPercent();
        });
    });
}

QCoro::Task<void> CanvasModel::initializeEdgeScrollEdgeThickness()
{
    auto session = m_parent.lock();
    if (!session)
        co_return;
    QuillonImpl &core = session->core();
    session.reset();
    const std::optional<int32_t> thickness = co_await core.sessionGetEdgeScrollEdgeThickness(m_sessionId);
    // Without a stored value the present thickness stays, 100 unless something changed it.
    if (thickness)
        edgeScrollEdgeThickness = *thickness;
}

void CanvasModel::updateEdgeScrollEdgeThickness(int thickness)
{
    edgeScrollEdgeThickness = thickness;
    notifyListeners();
}

namespace {

bool attachedController(const ScrollController *c)
{
    return c && c->attached();
}

// Moved a further 0.5 away from zero, then rounded half away from zero.
double bumpOf(double v)
{
    // Zero needs its own exit: the branch below would turn it into -0.5 and round that to -1,
    // moving the cursor on an axis nobody pushed.
    if (v == 0)
        return 0;
    // The extra half makes even a tiny push count as a whole pixel: 0.2 becomes 1, 3.2 becomes 4
    // and -3.2 becomes -4.
    return std::round(v > 0 ? v + 0.5 : v - 0.5);
}

} // namespace

QCoro::Task<void> CanvasModel::edgeScrollMouse(double px, double py)
{
    if (edgeScrollState == EdgeScrollState::inactive)
        co_return;
    const double t = edgeScrollEdgeThickness;
    const double w = size.width();
    const double h = size.height();
    if (w == 0 || h == 0 || (!attachedController(horizontal) && !attachedController(vertical)))
        co_return;
    // An armed canvas waits until the pointer has been clear of the bands, so entering the view
    // across an edge does not scroll at once. With a thickness of 100 and a width of 1000, px must
    // lie from 100 to just under 900.
    if (edgeScrollState == EdgeScrollState::armed) {
        // Left and top inclusive, right and bottom exclusive.
        if (px < t || px >= w - t || py < t || py >= h - t)
            co_return;
        edgeScrollState = EdgeScrollState::active;
    }
    // The signed depth of the push into a band, 0 between the bands. With a thickness of 100 and
    // an extent of 1000, 30 gives -70 and 950 gives 50.
    auto push = [t](double v, double extent) {
        if (v < t)
            return v - t;
        if (v >= extent - t)
            return v - (extent - t);
        return 0.0;
    };
    const auto [position, maximum] = getScrollInfo();
    // Limits the push to the travel left on the bar. At position 40 of 500 it may run from -40 to
    // 460, so a push of -70 becomes -40. The inner max keeps the upper bound from falling below
    // the lower one, which std::clamp requires.
    const double vx = std::clamp(push(px, w), -position.x(), std::max(-position.x(), maximum.x() - position.x()));
    const double vy = std::clamp(push(py, h), -position.y(), std::max(-position.y(), maximum.y() - position.y()));
    const QPointF v(vx == 0 ? 0.0 : vx, vy == 0 ? 0.0 : vy);
    // No push, or a bar already at its end, leaves nothing to scroll, so a running fallback is
    // stopped as well.
    if (v.isNull()) {
        cancelEdgeScroll();
        co_return;
    }
    const std::weak_ptr<CanvasModel> weak = weak_from_this();
    if (_useBumpMouse) {
        // The cursor goes against the push: a pointer at 950 with a push of 50 gets dx = -51 and
        // lands at 899, just outside the band.
        const QVariantMap bump{{QStringLiteral("dx"), int(bumpOf(-v.x()))}, {QStringLiteral("dy"), int(bumpOf(-v.y()))}};
        bool moved = false;
        try {
            const shell::MultiWindowCallResult answer
                = co_await shell::QuillonMultiWindowManager::instance(m_engine).call(shell::WindowType::Main, QStringLiteral("bump_mouse"), bump);
            // Only a true of type bool counts as moved. Another answer, or an exception, leads to
            // the fallback below.
            moved = answer.result && answer.result->typeId() == QMetaType::Bool && answer.result->toBool();
        } catch (...) {
            qCDebug(lcSession).noquote() << QStringLiteral("bump_mouse failed: ") + errorText(std::current_exception());
        }
        // The canvas may have been destroyed while the main window answered, so no member may be
        // touched before this lock succeeds.
        auto self = weak.lock();
        if (!self)
            co_return;
        if (moved) {
            performEdgeScroll(v);
            co_return;
        }
    }
    _useBumpMouse = false;
    if (m_edgeScrollFallbackState) {
        // The push becomes the speed of the fallback. If it is already running, start changes
        // nothing and only the new velocity takes effect.
        m_edgeScrollFallbackState->velocity = QVector2D(float(v.x()), float(v.y()));
        m_edgeScrollFallbackState->start();
    }
}

std::pair<QPointF, QPointF> CanvasModel::getScrollInfo() const
{
    QPointF position;
    QPointF maximum;
    if (attachedController(horizontal)) {
        position.setX(horizontal->position());
        maximum.setX(horizontal->maximum());
    }
    if (attachedController(vertical)) {
        position.setY(vertical->position());
        maximum.setY(vertical->maximum());
    }
    return {position, maximum};
}

// Reads the bars afresh, so each fallback tick starts from where they stand now. From position 480
// of 500, a delta of 50 ends at 500. An axis with a maximum of 0 gets the fraction 0, which avoids
// dividing by zero.
void CanvasModel::performEdgeScroll(QPointF delta)
{
    const auto [position, maximum] = getScrollInfo();
    const double nx = std::clamp(position.x() + delta.x(), 0.0, std::max(0.0, maximum.x()));
    const double ny = std::clamp(position.y() + delta.y(), 0.0, std::max(0.0, maximum.y()));
    setScrollPercent(maximum.x() == 0 ? 0 : nx / maximum.x(), maximum.y() == 0 ? 0 : ny / maximum.y());
    pushScrollPositionToUI(nx, ny);
    notifyListeners();
}

void CanvasModel::pushScrollPositionToUI(double px, double py)
{
    if (attachedController(horizontal))
        horizontal->jumpTo(px);
    if (attachedController(vertical))
        vertical->jumpTo(py);
}

// Going inactive makes later calls of edgeScrollMouse return at once until rearmEdgeScroll is
// called; stopping the fallback ends scrolling that is already under way.
void CanvasModel::disableEdgeScroll()
{
    edgeScrollState = EdgeScrollState::inactive;
    cancelEdgeScroll();
}

void CanvasModel::cancelEdgeScroll()
{
    if (m_edgeScrollFallbackState)
        m_edgeScrollFallbackState->stop();
}

void CanvasModel::initializeEdgeScrollFallback(const FrameTickerFactory &makeTicker)
{
    m_edgeScrollFallbackState = std::make_unique<EdgeScrollFallbackState>(*this, makeTicker);
}

// The tick handler holds this object's address, so the object must stay in place; the canvas keeps
// it behind a unique_ptr.
EdgeScrollFallbackState::EdgeScrollFallbackState(CanvasModel &canvas, const FrameTickerFactory &makeTicker)
    : m_canvas(canvas)
    , m_ticker(makeTicker([this](FrameTicker::Elapsed elapsed) { emitTick(elapsed); }))
{
}

void EdgeScrollFallbackState::start()
{
    if (m_ticker->isActive())
        return;
    // The ticker counts its time from each start, so the last tick of an earlier run must not be
    // used as the base.
    m_firstTick = true;
    m_ticker->start();
}

void EdgeScrollFallbackState::stop()
{
    m_ticker->stop();
}

void EdgeScrollFallbackState::emitTick(FrameTicker::Elapsed elapsed)
{
    // The first tick only sets the base time, as there is no earlier tick to measure a step from.
    if (m_firstTick) {
        m_lastTick = elapsed;
        m_firstTick = false;
        return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - m_lastTick).count();
    // A tenth of the velocity per 1/60 s, scaled to the time really passed. After 16 ms the factor
    // is 0.096, so a velocity of 50 scrolls 4.8 pixels, and a late tick makes up for it with a
    // longer step.
    const double factor = ms * 0.1 / 16.666666666666668;
    m_canvas.performEdgeScroll(QPointF(velocity.x() * factor, velocity.y() * factor));
    m_lastTick = elapsed;
}

namespace {

class TimerFrameTicker : public FrameTicker
{
public:
    explicit TimerFrameTicker(TickHandler onTick) : m_onTick(std::move(onTick))
    {
        m_timer.setInterval(16);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The connection belongs to m_timer, a member, so it ends with this object and the
        // captured pointer cannot outlive it.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_onTick(std::chrono::duration_cast<Elapsed>(std::chrono::nanoseconds(m_started.nsecsElapsed())));
        });
    }
    void start() override
    {
        // Restarting the clock here makes every elapsed time count from the latest start.
        m_started.start();
        m_timer.start();
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    TickHandler m_onTick;
    QTimer m_timer;
    QElapsedTimer m_started;
};

} // namespace

std::unique_ptr<FrameTicker> makeTimerFrameTicker(FrameTicker::TickHandler onTick)
{
    return std::make_unique<TimerFrameTicker>(std::move(onTick));
}

// The fraction is the extent before the visible part over the whole content: position 200, maximum
// 600 and viewport 400 give 0.2. A missing or detached bar gives 0, and 0/0 from a bar without
// extents is turned into 0 by setScrollPercent.
void CanvasModel::updateScrollPercent()
{
    auto fraction = [](ScrollController *c) {
        if (!c || !c->attached())
            return 0.0;
        return c->position() / (c->maximum() + c->viewport());
    };
    setScrollPercent(fraction(horizontal), fraction(vertical));
}

void CanvasModel::setScrollPercent(double xFraction, double yFraction)
{
    scrollX = std::isfinite(xFraction) ? xFraction : 0;
    scrollY = std::isfinite(yFraction) ? yFraction : 0;
}

void CanvasModel::resetOffset()
{
    centre();
    notifyListeners();
}

void CanvasModel::panX(double delta)
{
    x += delta;
    notifyListeners();
}

void CanvasModel::panY(double delta)
{
    y += delta;
    notifyListeners();
}

void CanvasModel::moveDesktopMouse(double px, double py)
{
    if (size.width() == 0 || size.height() == 0)
        return;
    const int displayWidth = getDisplayWidth();
    const int displayHeight = getDisplayHeight();
    const double sw = displayWidth * scale;
    const double sh = displayHeight * scale;
    double dx = 0;
    double dy = 0;
    // Aims for the offset that puts the image's point at the pointer's fraction under the pointer.
    // In a view of 1000 with the image 2000 wide, px = 250 aims for 250 - 500 = -250, and dx is
    // the way there from x, cut to whole pixels. An axis where the image fits keeps its offset.
    if (sw > size.width())
        dx = std::trunc(px - sw * (px / size.width()) - x);
    if (sh > size.height())
        dy = std::trunc(py - sh * (py / size.height()) - y);
    // Leaves x and y as they were: once stored, a non-finite offset would spoil every later sum
    // made with it.
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        qCDebug(lcSession).noquote() << QStringLiteral("(x,y) (%1,%2), (_x,_y) (%3,%4), _scale %5, display size (%6,%7), size QSizeF(%8, %9), , ")
                                            .arg(px)
                                            .arg(py)
                                            .arg(x)
                                            .arg(y)
                                            .arg(scale)
                                            .arg(displayWidth)
                                            .arg(displayHeight)
                                            .arg(size.width())
                                            .arg(size.height())
                + QStringLiteral("the offset is not a finite number");
        return;
    }
    x += dx;
    y += dy;
    if (dx != 0 || dy != 0)
        notifyListeners();
}

void CanvasModel::updateLocalCursor()
{
    auto session = m_parent.lock();
    if (!session || session->ffiModel->viewOnly || !session->ffiModel->keyboard())
        return;
    activateLocalCursor();
}

void CanvasModel::activateLocalCursor()
{
    try {
        shell::RemoteCursorMovedState::find(m_engine.registry(), id)->set(false);
    } catch (const std::exception &) {
        // No such state: nothing to clear.
    }
}

// The default ViewStyle has an empty style text, so the next updateViewStyle that gets a named
// style sees a change and computes everything again. Size and scroll fractions are left alone.
void CanvasModel::clear()
{
    x = 0;
    y = 0;
    scale = 1;
    viewStyle = ViewStyle();
    notifyListeners();
}

QCoro::Task<void> setCanvasConfig(QuillonImpl &core, QString sessionId, int currentDisplay, double xCursor, double yCursor,
                                  double xCanvas, double yCanvas, double scale)
{
    // The keys in this order; numbers as a JSON writer gives them.
    auto number = [](double value) { return QString::number(value, 'g', 17); };
    // Put together by hand because QJsonObject would write its keys sorted.
    const QString value = QStringLiteral("{\"xCursor\":") + number(xCursor) + QStringLiteral(",\"yCursor\":") + number(yCursor)
        + QStringLiteral(",\"xCanvas\":") + number(xCanvas) + QStringLiteral(",\"yCanvas\":") + number(yCanvas)
        + QStringLiteral(",\"scale\":") + number(scale) + QStringLiteral(",\"currentDisplay\":") + QString::number(currentDisplay)
        + QLatin1Char('}');
    co_await core.sessionSetUiOption(sessionId, QStringLiteral("canvas"), value);
}

int clampCustomScalePercent(int percent)
{
    return std::clamp(percent, 5, 1000);
}

// A missing text or one that is not a whole number counts as 100, so "150%" gives 100. A number
// out of range is moved to the nearest bound: "2" gives 5.
int parseCustomScalePercent(const std::optional<QString> &text)
{
    bool ok = false;
    const int percent = text.value_or(QString()).toInt(&ok);
    return clampCustomScalePercent(ok ? percent : 100);
}

double percentToScale(int percent)
{
    return clampCustomScalePercent(percent) / 100.0;
}

QCoro::Task<int> getSessionCustomScalePercent(QuillonImpl &core, QString sessionId)
{
    const std::optional<QString> text = co_await core.sessionGetUiOption(sessionId, QStringLiteral("custom_scale_percent"));
    co_return parseCustomScalePercent(text);
}

QCoro::Task<double> getSessionCustomScale(QuillonImpl &core, QString sessionId)
{
    const int percent = co_await getSessionCustomScalePercent(core, sessionId);
    co_return percentToScale(percent);
}

} // namespace quillon::session
