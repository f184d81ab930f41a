/*
 * Turns slider and button changes into a custom zoom percent for the session, and fits the session
 * window around the remote display. On the scale side a change is shown at once, while a debounced
 * task later writes the last percent to the core and refreshes the canvas. On the window side the
 * adjustor works through a host of optional pointers and callbacks: updateScreen() must first take
 * a snapshot of the screen, from which adjustedWindowFrame() then computes the new frame. Both
 * sides keep only a weak reference to the session between events and do nothing more once it is
 * gone.
 */
#include "remote/toolbar/toolbar_custom_scale.h"

#include "remote/remote_log.h"
#include "remote/toolbar/toolbar_buttons.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/multi_window.h"
#include "session/canvas_model.h"
#include "session/ffi.h"
#include "session/session_clock.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "ui/my_theme.h"
#include "ui/translate.h"

#include <QHBoxLayout>
#include <QSlider>
#include <QToolButton>

#include <cmath>

namespace quillon::remote {

namespace {
// The track position of 100 %, where the two linear parts of the scale meet. The mappings and the
// snap share this constant, so a snapped position converts to exactly 100.
constexpr double kOneThird = 1.0 / 3.0;
// A distance on the track, not in percent. One slider step is 1/995, so steps 326 to 337 snap;
// that is just under 2 % below 100 but about 8 % above it, because the upper part of the track is
// coarser.
constexpr double kSnap = 0.006;

QToolButton *customScaleNudgeButton(const QString &name, const QString &glyph, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(glyph);
    button->setToolTip(tooltip);
    button->setMinimumSize(28, 28);
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    return button;
}
} // namespace

// Two linear parts: 5 to 100 % fill the first third of the track, 100 to 1000 % the other two
// thirds. 550 % gives 1/3 + 450/900 * 2/3 = 2/3. The percent is clamped first, so the result stays
// between 0 and 1.
double mapCustomScalePercentToPos(int percent)
{
    const int p = std::clamp(percent, kCustomScaleMin, kCustomScaleMax);
    if (p > 100)
        return kOneThird + double(p - 100) / 900.0 * (2.0 / 3.0);
    return double(p - kCustomScaleMin) / 95.0 * kOneThird;
}

// The inverse mapping, rounded to a whole percent: position 0.5 gives 100 + (0.1667 / 0.6667) *
// 900 = 325. Positions at or beyond either end give the limit itself.
int mapCustomScalePosToPercent(double position)
{
    if (position <= 0)
        return kCustomScaleMin;
    if (position >= 1)
        return kCustomScaleMax;
    const double value = position > kOneThird ? 100.0 + (position - kOneThird) / (2.0 / 3.0) * 900.0
                                              : kCustomScaleMin + position / kOneThird * 95.0;
    return std::clamp(int(std::lround(value)), kCustomScaleMin, kCustomScaleMax);
}

// Used for slider moves only. A nudge to 101 % lies just 0.0007 from the 100 % mark, so snapping
// it would make the step impossible.
double snapCustomScalePos(double position)
{
    if (std::abs(position - kOneThird) <= kSnap)
        return kOneThird;
    return std::clamp(position, 0.0, 1.0);
}

// CustomScaleControls

CustomScaleControls::CustomScaleControls(std::shared_ptr<session::FFI> ffi, std::function<void(int)> onChanged,
                                         QWidget *parent)
    : QWidget(parent), m_ffi(ffi), m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("customScaleControls"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    auto uiText = [&ffi](const QString &key) { return ffi ? shell::translate(ffi->engine(), key) : key; };
    auto *decrease = customScaleNudgeButton(QStringLiteral("customScaleDecrease"), QStringLiteral("\u2212"),
                                            uiText(QStringLiteral("Decrease")), this);
    auto *increase = customScaleNudgeButton(QStringLiteral("customScaleIncrease"), QStringLiteral("+"),
                                            uiText(QStringLiteral("Increase")), this);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("customScaleSlider"));
    m_slider->setRange(0, kCustomScaleDivisions);
    m_slider->setAccessibleName(uiText(QStringLiteral("Custom scale slider")));
    m_slider->setMinimumWidth(160);
    layout->addWidget(decrease);
    layout->addWidget(m_slider, 1);
    layout->addWidget(increase);
    // Done before the slider is connected, so the initial state reaches neither onChanged nor the
    // session.
    show(m_scaleValue, m_position);
    connect(decrease, &QToolButton::clicked, this, [this] { nudgeScale(-1); });
    connect(increase, &QToolButton::clicked, this, [this] { nudgeScale(1); });
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        if (!m_settingSlider)
            onSliderChanged(double(v) / kCustomScaleDivisions);
    });
    // Not awaited: the stored percent arrives later and replaces the initial 100. The task holds
    // the control by QPointer, so the control may be destroyed meanwhile.
    if (ffi)
        load(this, m_ffi);
}

CustomScaleControls::~CustomScaleControls()
{
    // A pending apply is dropped with the control.
    if (m_debounceTimer)
        m_debounceTimer->cancel();
}

// Updates the display only and notifies nobody. The exact position is kept beside the slider
// because the slider rounds: 150 % is position 0.3704, which becomes step 369, and step 369 read
// back would be 151 %. The flag keeps setValue() from starting that round trip.
void CustomScaleControls::show(int percent, double position)
{
    m_scaleValue = percent;
    m_position = position;
    m_settingSlider = true;
    m_slider->setValue(int(std::lround(position * kCustomScaleDivisions)));
    m_settingSlider = false;
    m_slider->setAccessibleDescription(QString::number(percent) + QLatin1Char('%'));
    m_slider->setToolTip(QString::number(percent) + QLatin1Char('%'));
}

void CustomScaleControls::onSliderChanged(double position)
{
    const double snapped = snapCustomScalePos(position);
    const int percent = mapCustomScalePosToPercent(snapped);
    // Both values are compared, because below 100 % several slider steps share one percent and the
    // position still has to follow the handle.
    if (percent == m_scaleValue && snapped == m_position)
        return;
    show(percent, snapped);
    if (m_onChanged)
        m_onChanged(percent);
    debounce(percent);
}

void CustomScaleControls::nudgeScale(int delta)
{
    // Steps from the percent, not from the slider, whose steps above 100 % are wider than 1 %. At
    // a limit the percent stays the same, but onChanged is still called.
    const int percent = session::clampCustomScalePercent(m_scaleValue + delta);
    show(percent, mapCustomScalePercentToPos(percent));
    if (m_onChanged)
        m_onChanged(percent);
    debounce(percent);
}

void CustomScaleControls::debounce(int percent)
{
    // The last percent scheduled or loaded; repeating it neither restarts the timer nor writes
    // again.
    if (percent == m_debouncedValue)
        return;
    m_debouncedValue = percent;
    // Each new percent replaces the waiting one: 120, 121, 122 in quick succession leave a single
    // write of 122, counted from the last change.
    if (m_debounceTimer)
        m_debounceTimer->cancel();
    auto ffi = m_ffi.lock();
    if (!ffi)
        return;
    QPointer<CustomScaleControls> self(this);
    m_debounceTimer = session::SessionClock::of(ffi->engine()).singleShot(kDebounce, [self, percent] {
        if (self)
            applyScale(self, self->m_ffi, self->m_onChanged, percent);
    });
}

QCoro::Task<void> CustomScaleControls::load(QPointer<CustomScaleControls> self, std::weak_ptr<session::FFI> weak)
{
    auto ffi = weak.lock();
    if (!ffi)
        co_return;
    const QString sessionId = ffi->sessionId;
    int percent = 100;
    try {
        percent = co_await session::getSessionCustomScalePercent(ffi->core(), sessionId);
    } catch (...) {
        qCWarning(lcRemote).noquote() << QStringLiteral("[CustomScale] Failed to get initial value: ")
                                             + errorText(std::current_exception());
        // After a failed read the control keeps what it shows and isLoaded() stays false.
        co_return;
    }
    if (!self)
        co_return;
    self->show(percent, mapCustomScalePercentToPos(percent));
    // A later change back to exactly this value must still count as a change.
    self->m_debouncedValue = percent;
    self->m_loaded = true;
}

// The parameters are copies owned by the coroutine, so the write completes and onChanged is called
// even if the control is destroyed while the core is answering.
QCoro::Task<void> CustomScaleControls::applyScale(QPointer<CustomScaleControls> self, std::weak_ptr<session::FFI> weak,
                                                  std::function<void(int)> onChanged, int percent)
{
    const int p = session::clampCustomScalePercent(percent);
    if (self)
        self->show(p, mapCustomScalePercentToPos(p));
    auto ffi = weak.lock();
    if (!ffi)
        co_return;
    try {
        // The percent is stored before the style is switched to custom, and the canvas is updated
        // only after both. A failure at one step skips the rest, including onChanged.
        co_await ffi->core().sessionSetUiOption(ffi->sessionId, QStringLiteral("custom_scale_percent"), QString::number(p));
        const std::optional<QString> style = co_await ffi->core().sessionGetViewStyle(ffi->sessionId);
        if (style.value_or(QString()) != QLatin1String("custom"))
            co_await ffi->core().sessionSetViewStyle(ffi->sessionId, QStringLiteral("custom"));
        co_await ffi->canvasModel->updateViewStyle();
        if (onChanged)
            onChanged(p);
    } catch (...) {
        qCWarning(lcRemote).noquote() << QStringLiteral("[CustomScale] Apply failed: ") + errorText(std::current_exception());
    }
}

// ScreenAdjustorHost

ScreenAdjustorHost ScreenAdjustorHost::forEngine(engine::Engine &engine, std::function<QWidget *()> view,
                                                 std::function<void(bool)> setFullscreen)
{
    ScreenAdjustorHost host;
    host.view = std::move(view);
    host.windowId = engine.windowId();
    // Without the multi-window plug-in both pointers stay null, and the adjustor then finds no
    // screen and no window to adjust.
    if (auto *multi = engine::MultiWindow::of(engine)) {
        host.window = multi->windowManager(engine.windowId());
        host.screens = multi->windowSize(engine.windowId());
    }
    // The callbacks keep this raw pointer, so the engine must outlive the host.
    engine::Engine *e = &engine;
    host.isFullscreen = [e] { return shell::StateGlobal::instance(*e).fullscreen().value(); };
    host.leaveFullscreen = [setFullscreen = std::move(setFullscreen)] {
        if (setFullscreen)
            setFullscreen(false);
    };
    host.remoteCount = [e] {
        auto count = e->registry().findValue<int>(shell::RemoteCountState::tag());
        return count ? count->value() : 0;
    };
    host.setNotMaximized = [e] { shell::StateGlobal::instance(*e).setMaximized(false); };
    return host;
}

// ScreenAdjustor

ScreenAdjustor::ScreenAdjustor(std::weak_ptr<session::FFI> ffi, ScreenAdjustorHost host)
    : m_ffi(std::move(ffi)), m_host(std::move(host))
{
}

void ScreenAdjustor::updateScreen()
{
    // Each failure clears the snapshot, so a frame is not computed from the geometry of an earlier
    // screen.
    if (!m_host.screens) {
        qCDebug(lcRemote).noquote() << QStringLiteral("Failed to get current window screen: no screen information");
        m_screen.reset();
        return;
    }
    const engine::ScreenInfo screen = m_host.screens->windowScreen();
    if (screen.frame.isEmpty()) {
        qCDebug(lcRemote).noquote() << QStringLiteral("Failed to get current window screen: the window has no screen");
        m_screen.reset();
        return;
    }
    m_screen = screen;
}

std::optional<bool> ScreenAdjustor::isWindowMaximized() const
{
    if (!m_host.window)
        return std::nullopt;
    return m_host.window->isMaximized();
}

// The view size is in logical pixels, frame and work area in physical ones, hence the factor k.
// Needs a snapshot from updateScreen(); it only calculates and moves nothing.
std::optional<QRect> ScreenAdjustor::adjustedWindowFrame(QSizeF windowSize, bool forMenu) const
{
    if (!m_screen)
        return std::nullopt;
    const double k = m_screen->scaleFactor;
    if (!m_host.window || !m_host.window->isVisible() || m_host.window->frame().isEmpty()) {
        qCDebug(lcRemote).noquote() << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(m_host.windowId);
        return std::nullopt;
    }
    auto ffi = m_ffi.lock();
    if (!ffi)
        return std::nullopt;
    const QRect frame = m_host.window->frame();
    const bool fullscreenMenu = forMenu && isFullscreen();
    // What the window has around the view: a frame 1000 wide with a view of 780 at k = 1.25 leaves
    // 1000 - 975 = 25.
    double extraW = frame.width() - windowSize.width() * k;
    double extraH = frame.height() - windowSize.height() * k;
    double marginW = 0;
    double marginH = 28;
    // In fullscreen the present frame says nothing about the later window, so the menu's check
    // uses fixed allowances. Otherwise the canvas edges replace the initial margins.
    if (fullscreenMenu) {
        extraW = 16;
        extraH = 9;
    } else {
        const session::CanvasModel &canvas = *ffi->canvasModel;
        marginW = canvas.leftToEdge() + canvas.rightToEdge();
        marginH = canvas.topToEdge() + canvas.bottomToEdge();
    }
    const double s = ffi->canvasModel->scale;
    const double w = (ffi->canvasModel->getDisplayWidth() * s + marginW) * k + extraW;
    const double h = (ffi->canvasModel->getDisplayHeight() * s + marginH) * k + extraH;
    const QRect area = m_screen->workArea;
    // The small tolerance accepts rounding noise in the difference. A result larger than the work
    // area is refused, not shrunk, which also lets the shifts below keep both edges inside.
    if (extraW < -0.1 || extraH < -0.1 || w < kMinSize || h < kMinSize || w > area.width() || h > area.height())
        return std::nullopt;
    const int width = int(w);
    const int height = int(h);
    // Keeps the centre where possible. With a work area of 0 to 1920, a window at 1000 growing
    // from 900 to 1200 would start at 850 and end at 2050, so it is moved back to 720.
    int left = std::max(int(frame.left() + (frame.width() - w) / 2), area.left());
    int top = std::max(int(frame.top() + (frame.height() - h) / 2), area.top());
    // QRect's right and bottom are inclusive: the area ends at x + width.
    const int areaRight = area.x() + area.width();
    const int areaBottom = area.y() + area.height();
    if (left + width > areaRight)
        left = areaRight - width;
    if (top + height > areaBottom)
        top = areaBottom - height;
    return QRect(left, top, width, height);
}

QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted()
{
    // Keeps the adjustor alive across the wait, so it must be owned by a shared_ptr.
    auto keep = shared_from_this();
    QWidget *view = m_host.view ? m_host.view() : nullptr;
    auto ffi = m_ffi.lock();
    if (!view || !ffi)
        co_return false;
    const QPointer<QWidget> guard(view);
    const QSizeF size = view->size();
    const std::optional<QString> style = co_await ffi->core().sessionGetViewStyle(ffi->sessionId);
    // Only the original view style and a window with exactly one tab qualify; an unknown count is
    // 0 and fails.
    const int tabs = m_host.remoteCount ? m_host.remoteCount() : 0;
    if (style.value_or(QString()) != QLatin1String("original") || tabs != 1)
        co_return false;
    updateScreen();
    if (!m_screen)
        co_return false;
    co_return adjustedWindowFrame(size, true).has_value();
}

QCoro::Task<void> ScreenAdjustor::doAdjustWindow()
{
    auto keep = shared_from_this();
    QPointer<QWidget> view(m_host.view ? m_host.view() : nullptr);
    auto weakFfi = m_ffi;
    if (!view)
        co_return;
    updateScreen();
    if (!m_screen)
        co_return;
    // Read before fullscreen is left, since the answer changes with the next call.
    const bool wasFullscreen = isFullscreen();
    if (m_host.leaveFullscreen)
        m_host.leaveFullscreen();
    if (wasFullscreen) {
        auto ffi = weakFfi.lock();
        if (!ffi)
            co_return;
        session::SessionClock &clock = session::SessionClock::of(ffi->engine());
        // Released so that the wait does not keep a closed session alive; the weak pointer tells
        // afterwards whether it still exists.
        ffi.reset();
        if (!co_await session::sleepFor(clock, kLeaveFullscreenWait) || !view || weakFfi.expired())
            co_return;
        // The screen is read again because the first snapshot was taken in fullscreen.
        updateScreen();
    }
    const std::optional<QRect> frame = adjustedWindowFrame(view->size(), false);
    if (!frame || !m_host.window)
        co_return;
    m_host.window->setFrame(*frame);
    if (m_host.setNotMaximized)
        m_host.setNotMaximized();
}

} // namespace quillon::remote
