// The session object. Made without a session id it is the window-wide one
// that start-up keeps for the whole window; its models are the ones that do
// not belong to a session.
#pragma once

#include "cm/server_model.h"
#include "directory/directory_models.h"

#include <QString>

#include <memory>

namespace quillon::session {

class FFI
{
public:
    FFI(QuillonImpl &core, QString sessionId = {})
        : sessionId(std::move(sessionId))
        , serverModel(std::make_shared<cm::ServerModel>(core))
    {
    }

    const QString sessionId; // empty for the window-wide object
    std::shared_ptr<cm::ServerModel> serverModel;
    std::shared_ptr<directory::AbModel> abModel = std::make_shared<directory::AbModel>();
    std::shared_ptr<directory::GroupModel> groupModel = std::make_shared<directory::GroupModel>();
    std::shared_ptr<directory::UserModel> userModel = std::make_shared<directory::UserModel>();
};

} // namespace quillon::session
