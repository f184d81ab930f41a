// The connection figures the core reports for a session, and whether the
// user wants them drawn over the remote view.
#pragma once

#include "session/change_notifier.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace quillon::session {

class FFI;

// Each figure stays none until the core reports a non-empty text for it.
struct QualityMonitorData
{
    std::optional<QString> speed;
    std::optional<QString> fps;
    std::optional<QString> delay;
    std::optional<QString> targetBitrate;
    std::optional<QString> codecFormat;
    std::optional<QString> chroma;
};

class QualityMonitorModel : public ChangeNotifier
{
public:
    explicit QualityMonitorModel(std::weak_ptr<FFI> parent) : m_parent(std::move(parent)) {}

    bool show() const { return m_show; }
    const QualityMonitorData &data() const { return m_data; }

    // Reads the session toggle "show-quality-monitor"; tells listeners when it changed.
    void checkShowQualityMonitor(const QString &sessionId);
    // An "update_quality_status" event. A field of the wrong kind ends the
    // update where it is found: what was stored before it stays, and
    // nobody is told.
    void updateQualityStatus(const QJsonObject &event);

private:
    std::weak_ptr<FFI> m_parent;
    bool m_show = false;
    QualityMonitorData m_data;
};

} // namespace quillon::session
