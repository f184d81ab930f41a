// The session toolbar's flags of one tab: pinned (one value for every
// session of this computer), collapsed and hidden (each kept per peer by the
// core). The tab record owns it; the page, the toolbar, the tab menu and
// the session's shortcut actions all act on this one object.
#pragma once

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace quillon {
class QuillonImpl;
}

namespace quillon::remote {

class ToolbarState : public std::enable_shared_from_this<ToolbarState>
{
public:
    // Reads the pin from the local UI option "remoteMenubarState".
    explicit ToolbarState(QuillonImpl &core);
    ToolbarState(const ToolbarState &) = delete;
    ToolbarState &operator=(const ToolbarState &) = delete;

    engine::Observable<bool> pin{false};
    engine::Observable<bool> collapse{false};
    engine::Observable<bool> hide{false};
    // True once the first load of collapse and hide finished, or failed.
    engine::Observable<bool> initialized{false};

    // Loads collapse and hide of the session once (the state must be held
    // by a shared pointer; the load keeps it alive); a second call while the
    // first waits does nothing. A failure reaches the caller, and the
    // toolbar still counts as initialized (with both flags false).
    QCoro::Task<void> init(QString sessionId);
    bool initializing() const { return m_initializing; }

    void switchPin();
    // Shows the other collapse state and stores it for the peer when the
    // stored one differs (an auto-collapse only folds what is shown).
    void switchCollapse(const QString &sessionId);
    void switchHide(const QString &sessionId);

    static constexpr const char *kPinOption = "remoteMenubarState";

private:
    QuillonImpl &m_core;
    bool m_initializing = false;
    bool m_collapseSwitched = false;
    // The peer's stored "collapse_toolbar" as far as this tab knows it.
    bool m_storedCollapse = false;
    bool m_collapseToggledWhileLoading = false;
    bool m_hideSwitched = false;
};

} // namespace quillon::remote
