// The bar of mobile actions over the view of an Android peer: back, home,
// recent apps and hide, movable, its place remembered.
#pragma once

#include "remote/draggable_frame.h"

#include <functional>
#include <memory>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
class FFI;
}

namespace quillon::remote {

struct MobileActions
{
    std::function<void()> back;
    std::function<void()> home;
    std::function<void()> recent;
    std::function<void()> hide;
};

class DraggableMobileActions : public Draggable
{
    Q_OBJECT

public:
    DraggableMobileActions(std::shared_ptr<DraggableKeyPosition> position, double scale, MobileActions actions, QWidget *layer);

    double scale() const { return m_scale; }

private:
    double m_scale;
};

// The session's mobile action bar in layer: twice the canvas scale (at
// least 0.85), at the bottom centre when it has no place yet, else kept
// inside the layer. Back, home and recent apps go to the peer; hide runs
// onHide. The session's dialog manager holds it until hideMobileActionsOverlay.
DraggableMobileActions *makeMobileActionsOverlayEntry(std::function<void()> onHide, const std::shared_ptr<session::FFI> &ffi,
                                                      engine::Engine &engine, QWidget *layer);
// Removes the session's bar and turns its flag off (stored with store).
void hideMobileActionsOverlay(session::FFI &ffi, bool store = true);

} // namespace quillon::remote
