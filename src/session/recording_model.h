// Whether the peer's screen is being recorded, and the request to start or
// stop it. The state follows the core's "record_status" reports only.
#pragma once

#include "session/change_notifier.h"

#include <QCoroTask>

#include <memory>

namespace quillon::session {

class FFI;

class RecordingModel : public ChangeNotifier
{
public:
    explicit RecordingModel(std::weak_ptr<FFI> parent) : m_parent(std::move(parent)) {}

    bool start() const { return m_start; }
    void updateStatus(bool start)
    {
        m_start = start;
        notifyListeners();
    }
    // Asks the core to start (after fresh frames) or stop recording.
    QCoro::Task<void> toggle();

private:
    std::weak_ptr<FFI> m_parent;
    bool m_start = false;
};

} // namespace quillon::session
