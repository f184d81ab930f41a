/*
 * Keeps the state of one window and derives its dependent values. Fullscreen and maximized changes
 * store the flag first, and refreshResizeEdgeSize and the native call then read it back, so that
 * order matters. The input source is a cached answer of the core, while the resolution choices are
 * held here in memory.
 */
#include "state_global.h"

#include "shell_log.h"
#include "window_names.h"
#include "bridge/platform_ffi.h"
#include "engine/engine.h"

#include <QPointer>

namespace quillon::shell {

StateGlobal &StateGlobal::instance(engine::Engine &engine)
{
    auto &registry = engine.registry();
    if (auto state = registry.find<StateGlobal>())
        return *state;
    return *registry.put(std::make_shared<StateGlobal>(engine));
}

StateGlobal::StateGlobal(engine::Engine &engine)
    : m_engine(engine)
{
}

void StateGlobal::setFullscreen(bool value, bool procWnd)
{
    // A repeated value ends here, so the native window is not called twice.
    if (m_fullscreen.value() == value)
        return;
    m_fullscreen.set(value);
    m_showTabBar.set(!value);
    procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd)
{
    refreshResizeEdgeSize();
    qCDebug(lcShell).nospace() << "fullscreen: " << m_fullscreen.value() << ", resizeEdgeSize: " << m_resizeEdgeSize.value();
    m_windowBorderWidth.set(kWindowBorderWidth);
    if (procWnd && m_nativeFullscreen)
        m_nativeFullscreen(m_windowId, m_fullscreen.value());
}

void StateGlobal::setMaximized(bool value)
{
    // In fullscreen the stored maximized flag stays as it was, ready for when fullscreen ends.
    if (m_fullscreen.value())
        return;
    if (m_isMaximized.value() != value) {
        m_isMaximized.set(value);
        refreshResizeEdgeSize();
    }
    m_windowBorderWidth.set(kWindowBorderWidth);
}

void StateGlobal::refreshResizeEdgeSize()
{
    m_resizeEdgeSize.set(m_fullscreen.value() || m_isMaximized.value() ? 0 : kResizeEdgeSize);
}

QString StateGlobal::getInputSource(bool force)
{
    // An empty answer does not count as cached, so the next call asks again.
    if (!force && !m_inputSource.isEmpty())
        return m_inputSource;
    m_inputSource = PlatformFFI::instance(m_engine).ffiBind().mainGetInputSource();
    return m_inputSource;
}

QCoro::Task<void> StateGlobal::setInputSource(QString sessionId, QString value)
{
    QPointer<engine::Engine> alive(&m_engine);
    co_await PlatformFFI::instance(m_engine).ffiBind().mainSetInputSource(sessionId, value);
    // This object lives in the engine's registry, so the engine is what has to be alive still;
    // forcing replaces the outdated cache.
    if (alive)
        getInputSource(true);
}

void StateGlobal::setLastResolutionGroupValue(const QString &peerId, int display, std::optional<QString> value)
{
    m_lastResolutionGroupValues[peerId].insert(display, std::move(value));
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString &peerId, int display) const
{
    const auto peer = m_lastResolutionGroupValues.constFind(peerId);
    if (peer == m_lastResolutionGroupValues.cend())
        return std::nullopt;
    // None can mean nothing stored or a stored none.
    return peer->value(display, std::nullopt);
}

void StateGlobal::resetLastResolutionGroupValues(const QString &peerId)
{
    m_lastResolutionGroupValues.insert(peerId, {});
}

} // namespace quillon::shell
