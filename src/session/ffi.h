// The session object. Made without a session id it is the window-wide one
// that start-up keeps for the whole window; its models are the ones that do
// not belong to a session.
#pragma once

#include "bridge/platform_ffi.h"
#include "cm/server_model.h"
#include "directory/ab_model.h"
#include "directory/group_model.h"
#include "directory/peers.h"
#include "directory/user_model.h"
#include "ui/overlay_dialog_manager.h"

#include <QString>

#include <memory>

namespace quillon::session {

class FFI
{
public:
    // Needs the window's bridge object. The peer lists register their
    // handlers under their tags; those of a window's first object keep them.
    explicit FFI(engine::Engine &engine, QString sessionId = {})
        : sessionId(std::move(sessionId))
        , serverModel(std::make_shared<cm::ServerModel>(PlatformFFI::instance(engine).ffiBind()))
        , dialogManager(std::make_shared<shell::OverlayDialogManager>(engine))
    {
        PlatformFFI &platform = PlatformFFI::instance(engine);
        QuillonImpl &core = platform.ffiBind();
        userModel = std::make_shared<directory::UserModel>(engine, core);
        abModel = std::make_shared<directory::AbModel>(engine, platform, core, userModel);
        groupModel = std::make_shared<directory::GroupModel>(platform, core, userModel);
        userModel->setOtherModels(abModel, groupModel);
        userModel->setDialogManager([manager = std::weak_ptr<shell::OverlayDialogManager>(dialogManager)] {
            auto locked = manager.lock();
            return locked.get();
        });
        recentPeersModel = std::make_shared<directory::Peers>(platform, nullptr, QStringLiteral("load_recent_peers"), QStringLiteral("recent peer"));
        favoritePeersModel = std::make_shared<directory::Peers>(platform, nullptr, QStringLiteral("load_fav_peers"), QStringLiteral("fav peer"));
        lanPeersModel = std::make_shared<directory::Peers>(platform, nullptr, QStringLiteral("load_lan_peers"), QStringLiteral("discovered peer"));
    }

    const QString sessionId; // empty for the window-wide object
    std::shared_ptr<cm::ServerModel> serverModel;
    // On the window-wide object, the window's own dialog manager.
    std::shared_ptr<shell::OverlayDialogManager> dialogManager;
    std::shared_ptr<directory::UserModel> userModel;
    std::shared_ptr<directory::AbModel> abModel;
    std::shared_ptr<directory::GroupModel> groupModel;
    std::shared_ptr<directory::Peers> recentPeersModel;
    std::shared_ptr<directory::Peers> favoritePeersModel;
    std::shared_ptr<directory::Peers> lanPeersModel;
};

} // namespace quillon::session
