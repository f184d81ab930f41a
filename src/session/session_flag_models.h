// The small models of a session: the quality monitor, screen recording and
// the elevation state.
#pragma once

#include "session/change_notifier.h"
#include "session/quality_monitor_model.h"
#include "session/recording_model.h"

#include <QJsonObject>

#include <memory>

namespace quillon::session {

class FFI;

class ElevationModel : public ChangeNotifier
{
public:
    bool canElevate = false;
    bool portableServiceRunning = false;
};

} // namespace quillon::session
