// The small models of a session: the quality monitor, screen recording and
// the elevation state.
#pragma once

#include "session/change_notifier.h"
#include "session/peer_info.h"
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

    // Neither this nor the portable-service event notifies: the toolbar reads the flags when it builds its menu.
    void onPeerInfo(const PeerInfo &pi);
};

} // namespace quillon::session
