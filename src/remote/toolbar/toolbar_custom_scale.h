// The custom-scale slider of the Display menu and the window adjustment to
// the remote resolution.
#pragma once

#include "engine/window_manager.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QSlider;

namespace quillon::session {
class FFI;
class SessionTimer;
} // namespace quillon::session
namespace quillon::engine {
class Engine;
}

namespace quillon::remote {

// The slider runs from 5 % to 1000 % with 100 % at a third of its track.
inline constexpr int kCustomScaleMin = 5;
inline constexpr int kCustomScaleMax = 1000;
inline constexpr int kCustomScaleDivisions = 995;
double mapCustomScalePercentToPos(int percent);
int mapCustomScalePosToPercent(double position);
// Positions close to 100 % land on it exactly.
double snapCustomScalePos(double position);

// "Decrease", the slider and "Increase" in one row. Every change reaches
// onChanged at once; the session gets the last percent of a burst, 300 ms
// after it.
class CustomScaleControls : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDebounce{300};

    CustomScaleControls(std::shared_ptr<session::FFI> ffi, std::function<void(int)> onChanged,
                        QWidget *parent = nullptr);
    ~CustomScaleControls() override;

    int scaleValue() const { return m_scaleValue; }
    double position() const { return m_position; }
    QSlider *slider() const { return m_slider; }
    // True once the stored percent has been read.
    bool isLoaded() const { return m_loaded; }

    void onSliderChanged(double position);
    void nudgeScale(int delta);

private:
    void show(int percent, double position);
    void debounce(int percent);
    static QCoro::Task<void> load(QPointer<CustomScaleControls> self, std::weak_ptr<session::FFI> weak);
    static QCoro::Task<void> applyScale(QPointer<CustomScaleControls> self, std::weak_ptr<session::FFI> weak,
                                        std::function<void(int)> onChanged, int percent);

    std::weak_ptr<session::FFI> m_ffi;
    std::function<void(int)> m_onChanged;
    QSlider *m_slider;
    int m_scaleValue = 100;
    double m_position = 0;
    bool m_loaded = false;
    bool m_settingSlider = false;
    int m_debouncedValue = 100;
    std::shared_ptr<session::SessionTimer> m_debounceTimer;
};

// What the adjustor needs of its window; each may be missing.
struct ScreenAdjustorHost
{
    // The view whose size the window is fitted around.
    std::function<QWidget *()> view;
    engine::WindowManager *window = nullptr;
    engine::WindowSize *screens = nullptr;
    int64_t windowId = 0;
    std::function<bool()> isFullscreen;
    std::function<void()> leaveFullscreen;
    std::function<int()> remoteCount;
    // The window's state learns that it is no longer maximized.
    std::function<void()> setNotMaximized;

    // The host of a session window: its multi-window plug-in, state and tab count.
    static ScreenAdjustorHost forEngine(engine::Engine &engine, std::function<QWidget *()> view,
                                        std::function<void(bool)> setFullscreen);
};

// Sizes the window so that the remote display is shown 1:1 in it, centred
// on where the window was and kept inside the work area.
class ScreenAdjustor : public std::enable_shared_from_this<ScreenAdjustor>
{
public:
    static constexpr std::chrono::milliseconds kLeaveFullscreenWait{700};
    static constexpr int kMinSize = 300;

    ScreenAdjustor(std::weak_ptr<session::FFI> ffi, ScreenAdjustorHost host);

    QCoro::Task<bool> isWindowCanBeAdjusted();
    QCoro::Task<void> doAdjustWindow();
    std::optional<bool> isWindowMaximized() const;
    bool isFullscreen() const { return m_host.isFullscreen && m_host.isFullscreen(); }
    void updateScreen();
    // In physical pixels; none when the window cannot be sized so.
    std::optional<QRect> adjustedWindowFrame(QSizeF windowSize, bool forMenu) const;
    const std::optional<engine::ScreenInfo> &screen() const { return m_screen; }

private:
    std::weak_ptr<session::FFI> m_ffi;
    ScreenAdjustorHost m_host;
    std::optional<engine::ScreenInfo> m_screen;
};

} // namespace quillon::remote
