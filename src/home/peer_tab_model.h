// The tabs of the peer directory; for now only whether the left Shift key
// is held, which the main window reports.
#pragma once

#include "engine/object_registry.h"

namespace quillon::home {

class PeerTabModel
{
public:
    // Notifies listeners only on a change.
    void setShiftDown(bool down) { m_shiftDown.set(down); }
    engine::Observable<bool> &shiftDown() { return m_shiftDown; }

private:
    engine::Observable<bool> m_shiftDown{false};
};

} // namespace quillon::home
