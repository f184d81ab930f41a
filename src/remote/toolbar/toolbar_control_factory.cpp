/*
 * Gathers what a session page knows into the context its toolbar runs on, including the function
 * that turns a control kind into its widget. The context is filled from the host: flags alias the
 * tab's state or the global shell state, and actions are closures over the session, its core and
 * the window. The control function goes in last, built from a source that reuses the full-screen
 * setter already stored in the context. Closures that need the session itself hold it weakly and
 * do nothing, or give null, once it is gone.
 */
#include "remote/toolbar/toolbar_control_factory.h"

#include "remote/toolbar/toolbar_control_menus.h"
#include "remote/toolbar/toolbar_display_menu.h"
#include "remote/toolbar/toolbar_entries.h"
#include "remote/toolbar/toolbar_keyboard_menu.h"
#include "remote/toolbar/toolbar_monitor_menu.h"
#include "remote/remote_log.h"
#include "remote/toolbar/tab_toolbar_state.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/multi_window.h"
#include "engine/window_manager.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "shell/state_global.h"
#include "ui/overlay_dialog_manager.h"

namespace quillon::remote {

// The source is taken by value because it is changed here and then moved into the returned
// closure, which owns its copy of the peer id, page pointer and callbacks.
std::function<QWidget *(ToolbarControl, const ToolbarMenuHooks &, ToolbarEdge)>
makeToolbarControlFactory(ToolbarControlSource source)
{
    // The weak pointer has to be taken before the strong one is dropped. If the closure kept
    // source.ffi, the toolbar holding it would keep the session alive.
    const std::weak_ptr<session::FFI> weak = source.ffi;
    source.ffi.reset();
    return [source = std::move(source), weak](ToolbarControl control, const ToolbarMenuHooks &hooks,
                                              ToolbarEdge edge) -> QWidget * {
        const std::shared_ptr<session::FFI> ffi = weak.lock();
        // source.page is a QPointer and turns null when the page is destroyed, so a late call
        // gives no widget instead of menus bound to a dead page.
        if (!ffi || !source.page)
            return nullptr;
        // There is no default label, so a compiler with switch warnings on can point out a control
        // kind added later without a case.
        switch (control) {
        case ToolbarControl::mainMonitorSwitch: return buildMainMonitorSwitchControl(ffi, hooks);
        case ToolbarControl::monitorMenu: return buildMonitorMenuControl(ffi, hooks, edge);
        case ToolbarControl::controlActions:
            return buildControlMenuControl(ToolbarEntryContext{source.page, hooks}, source.peerId, ffi);
        case ToolbarControl::displaySettings:
            return buildDisplayMenuControl(
                DisplayMenuArgs{source.peerId, ffi, source.setFullscreen, hooks, source.view, std::nullopt});
        case ToolbarControl::keyboard: return buildKeyboardMenuControl(ffi, hooks);
        case ToolbarControl::chat: return buildChatMenuControl(ffi, hooks);
        case ToolbarControl::voiceCall: return buildVoiceCallMenuControl(ffi, hooks);
        case ToolbarControl::recording: return buildRecordMenuControl(ffi, hooks);
        case ToolbarControl::close: return buildCloseMenuControl(source.peerId, ffi, hooks);
        case ToolbarControl::minimizedMonitorSwitch:
            return buildMinimizedMonitorSwitchControl(ffi, hooks, source.getLocalOption);
        case ToolbarControl::pin:
        case ToolbarControl::mobileActions:
            break; // the toolbar's own
        }
        return nullptr;
    };
}

engine::WindowManager *sessionWindowManager(engine::Engine &engine)
{
    auto *plugin = engine::MultiWindow::of(engine);
    // A negative id from the global state counts as not set, and the engine's own window id is
    // used instead: -1 falls back, while 0 is a real id. Callers must expect null when the engine
    // has no plug-in.
    const int64_t id = shell::StateGlobal::instance(engine).windowId();
    return plugin ? plugin->windowManager(id >= 0 ? id : engine.windowId()) : nullptr;
}

RemoteToolbarContext sessionToolbarContext(const SessionToolbarHost &host)
{
    // The host's engine, ffi and toolbarState are dereferenced without a check, so the caller must
    // have set all three.
    RemoteToolbarContext context;
    const std::shared_ptr<session::FFI> &ffi = host.ffi;
    context.peerId = host.peerId;
    context.sessionId = ffi->sessionId;
    context.camera = host.camera;
    const std::shared_ptr<ToolbarState> state = host.toolbarState;
    // The flags live in the tab's state: aliases keep it alive.
    context.state.pin = ObservableFlag(state, &state->pin);
    context.state.collapse = ObservableFlag(state, &state->collapse);
    context.state.hide = ObservableFlag(state, &state->hide);
    context.state.initialized = ObservableFlag(state, &state->initialized);
    const QString sessionId = ffi->sessionId;
    context.state.init = [state, sessionId]() -> void {
        // The inner lambda captures nothing and takes its values as parameters, because a
        // coroutine copies parameters into its frame while captures die with the temporary lambda.
        // Nobody awaits the result, so a failure has to be caught and logged here.
        [](std::shared_ptr<ToolbarState> state, QString sessionId) -> QCoro::Task<void> {
            try {
                co_await state->init(sessionId);
            } catch (const std::exception &e) {
                qCWarning(lcRemote) << "the toolbar state cannot be read:" << e.what();
            }
        }(state, sessionId);
    };
    context.state.switchPin = [state] { state->switchPin(); };
    context.state.switchCollapse = [state, sessionId] { state->switchCollapse(sessionId); };
    context.peerInfoReady = ffi->ffiModel->pi.isSet;
    context.platform = host.platform;
    context.displayCount = ffi->ffiModel->pi.displaysCount;
    context.registerImageHoverListener = host.registerImageHoverListener;
    context.unregisterImageHoverListener = host.unregisterImageHoverListener;
    auto &global = shell::StateGlobal::instance(*host.engine);
    // The empty owner makes this flag a plain alias that keeps nothing alive, unlike the tab's
    // flags above; the global state has to outlive the context.
    context.fullscreen = ObservableFlag(std::shared_ptr<void>(), &global.fullscreen());
    context.setFullscreen = [&global](bool on) { global.setFullscreen(on); };
    const QPointer<engine::WindowManager> window = host.window;
    context.minimize = [window] {
        if (window)
            window->minimize();
    };
    // Mirrors the overlay's visibility: it starts from the present value and then follows the
    // signal. With the page as receiver, the connection ends when the page is destroyed.
    auto mobileActions = std::make_shared<engine::Observable<bool>>(ffi->dialogManager().mobileActionsVisible());
    QObject::connect(&ffi->dialogManager(), &shell::OverlayDialogManager::mobileActionsVisibleChanged, host.page.data(),
                     [mobileActions](bool visible) { mobileActions->set(visible); });
    context.mobileActionsVisible = mobileActions;
    const std::weak_ptr<session::FFI> weak = ffi;
    context.setMobileActionsOverlayVisible = [weak](bool visible) {
        if (auto alive = weak.lock())
            alive->dialogManager().setMobileActionsOverlayVisible(visible);
    };
    QuillonImpl *core = &ffi->core();
    // An option that is not set comes back as an empty string, so the toolbar can't tell it from
    // one stored empty. The core is held as a plain pointer here and in the closures below, and
    // must outlive them.
    context.getPeerOption = [core, sessionId](QString key) -> QCoro::Task<QString> {
        const std::optional<QString> value = co_await core->sessionGetOption(sessionId, key);
        co_return value.value_or(QString());
    };
    context.setPeerOption = [core, sessionId](QString key, QString value) { core->sessionPeerOption(sessionId, key, value); };
    context.getLocalOption = [core](QString key) { return core->mainGetLocalOption(key); };
    context.setLocalOption = [core](QString key, QString value) { core->mainSetLocalOption(key, value); };
    context.dockingCache = ToolbarDockingCache::of(*host.engine);
    context.hooks = ToolbarMenuHooks::forSession(ffi);

    ToolbarControlSource source;
    source.peerId = host.peerId;
    source.ffi = ffi;
    source.page = host.page;
    source.setFullscreen = context.setFullscreen;
    source.view = host.view;
    source.getLocalOption = [core](const QString &key) { return core->mainGetLocalOption(key); };
    context.makeControl = makeToolbarControlFactory(std::move(source));
    return context;
}

} // namespace quillon::remote
