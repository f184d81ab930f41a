// The menu controls a session page gives its toolbar, made from the
// builders of each menu.
#pragma once

#include "remote/toolbar_frame.h"

#include <QPointer>

#include <functional>
#include <memory>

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

} // namespace quillon::remote
