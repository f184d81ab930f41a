// Relative (pointer-lock) mouse mode of a session. For now it holds the
// mode and its callbacks and takes neither keys nor moves.
#pragma once

#include "input/key_usage.h"

#include "engine/object_registry.h"

#include <QJsonObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace quillon::input {

class RelativeMouseModel
{
public:
    struct Callbacks
    {
        std::function<bool()> keyboardPerm;
        std::function<bool()> isViewCamera;
        std::function<QString()> peerVersion;
        std::function<std::optional<QString>()> peerPlatform;
        std::function<QJsonObject(QJsonObject)> modify;
        std::function<bool()> getPointerInView;
        std::function<void(bool)> setPointerInView;
    };

    RelativeMouseModel(engine::Observable<bool> &enabled, QString sessionId, Callbacks callbacks)
        : m_enabled(enabled)
        , m_sessionId(std::move(sessionId))
        , m_callbacks(std::move(callbacks))
    {
    }

    // True when the key was its exit combination and is taken.
    bool handleKeyEvent(const UiKeyEvent &, bool /*alt*/, bool /*command*/, bool /*ctrl*/) { return false; }
    void onEnterOrLeaveImage(bool /*enter*/) {}
    void dispose() { m_enabled.set(false); }
    // The pointer paths reach these while the mode is on; until the mode
    // exists they take nothing.
    void updatePointerRegionTopLeftGlobal(QPointF /*windowPosition*/, QPointF /*localPosition*/) {}
    // True when the move is taken.
    bool handleRelativeMouseMove(QPointF /*localPosition*/) { return false; }
    void sendRelativeMouseButton(int /*buttons*/, const QString & /*type*/) {}
    void updateImageWidgetSize(QSizeF /*size*/) {}
    void onWindowBlur() {}
    void onWindowFocus() {}

    // Run when relative mode is switched off.
    std::function<void()> onDisabled;

private:
    engine::Observable<bool> &m_enabled;
    QString m_sessionId;
    Callbacks m_callbacks;
};

} // namespace quillon::input
