// The controlled side's model of a session object: for now the start of
// the local service and the connection-manager window's hide flag; the
// incoming connections come with the connection manager.
#pragma once

#include "engine/object_registry.h"

#include <QCoroTask>

namespace quillon {
class QuillonImpl;
}

namespace quillon::cm {

class ServerModel
{
public:
    explicit ServerModel(QuillonImpl &core) : m_core(core) {}

    // Marks the service as started and asks the core to start it.
    QCoro::Task<void> startService();
    const engine::Observable<bool> &serviceStarted() const { return m_started; }

    // While set, arriving connections do not show the connection-manager window.
    bool hideCm = false;

private:
    QuillonImpl &m_core;
    engine::Observable<bool> m_started{false};
};

} // namespace quillon::cm
