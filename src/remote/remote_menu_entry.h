// Popup-menu entries that send a key action to the peer; the remote tab's
// context menu shows them (the toolbar's lists build their own records).
#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
namespace shell {
class MenuEntryButton;
}
} // namespace quillon

namespace quillon::remote {

struct RemoteMenuEntry
{
    static std::shared_ptr<shell::MenuEntryButton> insertCtrlAltDel(engine::Engine &engine, QString sessionId, std::function<void()> dismissFunc);
    static std::shared_ptr<shell::MenuEntryButton> insertLock(engine::Engine &engine, QString sessionId, std::function<void()> dismissFunc);
};

} // namespace quillon::remote
