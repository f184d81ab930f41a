// The small models of a session: the quality monitor, screen recording and
// the elevation state.
#pragma once

#include "session/change_notifier.h"

#include <QJsonObject>

#include <memory>

namespace quillon::session {

class FFI;

class QualityMonitorModel : public ChangeNotifier
{
public:
    explicit QualityMonitorModel(std::weak_ptr<FFI> parent) : m_parent(std::move(parent)) {}

    // The last "update_quality_status" event.
    void updateQualityStatus(const QJsonObject &event)
    {
        m_status = event;
        notifyListeners();
    }
    const QJsonObject &status() const { return m_status; }

private:
    std::weak_ptr<FFI> m_parent;
    QJsonObject m_status;
};

class RecordingModel : public ChangeNotifier
{
public:
    explicit RecordingModel(std::weak_ptr<FFI> parent) : m_parent(std::move(parent)) {}

    // Whether the peer's screen is being recorded, as the core reports it.
    void updateStatus(bool start)
    {
        if (m_start == start)
            return;
        m_start = start;
        notifyListeners();
    }
    bool start() const { return m_start; }

private:
    std::weak_ptr<FFI> m_parent;
    bool m_start = false;
};

class ElevationModel : public ChangeNotifier
{
public:
    bool canElevate = false;
    bool portableServiceRunning = false;
};

} // namespace quillon::session
