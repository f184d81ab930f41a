// The window's shared state that its pages read and observe. One per
// window, filed in the engine's registry; all on the window's UI thread.
#pragma once

#include "ui/ui_types.h"

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {


class StateGlobal
{
public:
    // Puts the window with this id into or out of fullscreen (the
    // multi-window plug-in's operation).
    using NativeFullscreen = std::function<void(int64_t windowId, bool fullscreen)>;

    static StateGlobal &instance(engine::Engine &engine);
    explicit StateGlobal(engine::Engine &engine);

    // The id of a session window; -1 in the other windows. Set once at start-up.
    int64_t windowId() const { return m_windowId; }
    void setWindowId(int64_t id) { m_windowId = id; }

    void setNativeFullscreen(NativeFullscreen handler) { m_nativeFullscreen = std::move(handler); }

    // Changed through setFullscreen, setMaximized and refreshResizeEdgeSize.
    engine::Observable<bool> &fullscreen() { return m_fullscreen; }
    engine::Observable<bool> &showTabBar() { return m_showTabBar; }
    engine::Observable<bool> &isMaximized() { return m_isMaximized; }
    engine::Observable<double> &resizeEdgeSize() { return m_resizeEdgeSize; }
    engine::Observable<double> &windowBorderWidth() { return m_windowBorderWidth; }

    // Set by the window events of the tab frame.
    bool isMinimized = false;
    engine::Observable<SvcStatus> svcStatus{SvcStatus::notReady};
    engine::Observable<int> videoConnCount{0};
    engine::Observable<bool> isFocused{false};
    engine::Observable<bool> isPortrait{false};
    engine::Observable<QString> updateUrl;
    engine::Observable<QHash<QString, bool>> relativeMouseModeState;

    void setFullscreen(bool value, bool procWnd = true);
    void procFullscreenNative(bool procWnd);
    void setMaximized(bool value);
    void refreshResizeEdgeSize();
    int tabBarHeight() const { return m_fullscreen.value() ? 0 : kTabBarHeight; }

    // The keyboard input source of remote sessions, cached after the first ask.
    QString getInputSource(bool force = false);
    QCoro::Task<void> setInputSource(QString sessionId, QString value);

    // The last choice of a session's resolution menu, per peer and display.
    void setLastResolutionGroupValue(const QString &peerId, int display, std::optional<QString> value);
    std::optional<QString> getLastResolutionGroupValue(const QString &peerId, int display) const;
    void resetLastResolutionGroupValues(const QString &peerId);

    static constexpr int kTabBarHeight = 28;
    static constexpr double kResizeEdgeSize = 5;

private:
    engine::Engine &m_engine;
    int64_t m_windowId = -1;
    NativeFullscreen m_nativeFullscreen;
    engine::Observable<bool> m_fullscreen{false};
    engine::Observable<bool> m_showTabBar{true};
    engine::Observable<bool> m_isMaximized{false};
    engine::Observable<double> m_resizeEdgeSize{kResizeEdgeSize};
    engine::Observable<double> m_windowBorderWidth{0};
    QString m_inputSource;
    QHash<QString, QHash<int, std::optional<QString>>> m_lastResolutionGroupValues;
};

} // namespace quillon::shell
