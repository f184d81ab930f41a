#include "app/app_parts.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "home/peer_tab_model.h"
#include "session/ffi.h"
#include "shell/app_parts.h"

namespace quillon::app {

namespace {

std::shared_ptr<session::FFI> windowSession(engine::Engine &engine)
{
    return engine.registry().find<session::FFI>();
}

QCoro::Task<void> startMainServices(engine::Engine &engine)
{
    auto ffi = windowSession(engine);
    if (ffi) {
        ffi->serverModel->startService();
        ffi->abModel->startSyncTimer();
        co_await ffi->abModel->loadCache();
        co_await ffi->groupModel->loadCache();
        ffi->userModel->refreshCurrentUser();
    }
    engine.registry().put(std::make_shared<home::PeerTabModel>());
}

} // namespace

void installAppParts()
{
    shell::AppParts parts;
    parts.initWindowSession = [](engine::Engine &engine) {
        auto ffi = std::make_shared<session::FFI>(engine);
        engine.registry().put(ffi, QString(), true);
    };
    parts.startMainServices = startMainServices;
    parts.setCmHidden = [](engine::Engine &engine, bool hidden) {
        if (auto ffi = windowSession(engine))
            ffi->serverModel->hideCm = hidden;
    };
    parts.refreshCurrentUser = [](engine::Engine &engine) -> QCoro::Task<void> {
        if (auto ffi = windowSession(engine))
            co_await ffi->userModel->refreshCurrentUser();
    };
    parts.setLeftShiftDown = [](engine::Engine &engine, bool down) {
        if (auto model = engine.registry().find<home::PeerTabModel>())
            model->setShiftDown(down);
    };
    shell::setAppParts(std::move(parts));
}

} // namespace quillon::app
