// The menu controls a session page gives its toolbar, made from the
// builders of each menu.
#pragma once

#include "remote/toolbar/toolbar_frame.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace quillon::engine {
class Engine;
class WindowManager;
} // namespace quillon::engine

namespace quillon::session {
class FFI;
}

namespace quillon::remote {

struct ToolbarControlSource
{
    QString peerId;
    std::shared_ptr<session::FFI> ffi;
    QPointer<QWidget> page; // gone: the menus' entries do nothing
    std::function<void(bool)> setFullscreen;
    std::function<QWidget *()> view;
    std::function<QString(const QString &key)> getLocalOption;
};

// For RemoteToolbarContext::makeControl. The session is held weakly: the
// toolbar may outlive it while the page goes.
std::function<QWidget *(ToolbarControl, const ToolbarMenuHooks &, ToolbarEdge)>
makeToolbarControlFactory(ToolbarControlSource source);

class ToolbarState;

// What a session page gives its toolbar.
struct SessionToolbarHost
{
    engine::Engine *engine = nullptr;
    std::shared_ptr<session::FFI> ffi;
    QString peerId;
    std::shared_ptr<ToolbarState> toolbarState;
    QPointer<QWidget> page;
    QPointer<engine::WindowManager> window;
    std::shared_ptr<engine::Observable<QString>> platform; // the peer's, once known
    std::function<void(int key, std::function<void(bool)> listener)> registerImageHoverListener;
    std::function<void(int key)> unregisterImageHoverListener;
    std::function<QWidget *()> view;
    bool camera = false;
};

// The window plug-in of the engine's session window.
engine::WindowManager *sessionWindowManager(engine::Engine &engine);

// The toolbar's context for a session page: the tab's flags, the session's
// options and hooks, the window's full-screen state, and the menus.
RemoteToolbarContext sessionToolbarContext(const SessionToolbarHost &host);

} // namespace quillon::remote
