/*
 * Connects the subsystem folders to the session and the shell, which know them only through tables
 * of factories and callbacks. installAppParts() fills these tables once; the code in them runs
 * later, when the shell or a session calls it with a window's engine. Objects shared within a
 * window are found through the engine's registry: the session is filed there by initWindowSession,
 * and the peer tab model on first use. Callbacks that need the session look it up at each call and
 * do nothing, or return null, when there is none.
 */
#include "app/app_parts.h"

#include "account/account_center.h"
#include "account/native_account_page.h"
#include "account/windows_account_binding.h"
#include "account/windows_host.h"
#include "bridge/platform_ffi.h"
#include "cloud/desktop_page.h"
#include "bridge/quillon_impl.h"
#include "cm/connection_manager.h"
#include "dialogs/chat_page.h"
#include "dialogs/conn_end_audit_dialog.h"
#include "dialogs/connection_dialogs.h"
#include "engine/engine.h"
#include "files/file_model.h"
#include "files/file_transfer_window.h"
#include "home/desktop_home_page.h"
#include "home/peer_tab_model.h"
#include "home/permanent_password_dialog.h"
#include "input/input_model.h"
#include "input/shortcut_model.h"
#include "remote/camera_page.h"
#include "remote/draggable.h"
#include "remote/connection_tab_page.h"
#include "remote/session_host_page.h"
#include "remote/view_camera_tab_page.h"
#include "session/ffi.h"
#include "settings/settings_parts.h"
#include "session/dialog_slots.h"
#include "session/ffi_model.h"
#include "session/session_clock.h"
#include "session/model_slots.h"
#include "shell/app_parts.h"
#include "shell/desktop_tab_page.h"
#include "terminal/port_forward_page.h"
#include "terminal/terminal_window.h"
#include "shell/cm_window.h"
#include "ui/desktop_tab.h"

namespace quillon::app {

namespace {

// Gives null until initWindowSession has filed a session for this engine, so callers test the
// result.
std::shared_ptr<session::FFI> windowSession(engine::Engine &engine)
{
    return engine.registry().find<session::FFI>();
}

// The home folder's tab model, made once per window and filed in its
// registry; the session object's dialogs read its current tab.
std::shared_ptr<home::PeerTabModel> windowPeerTabModel(engine::Engine &engine)
{
    // Start-up and the session's own model factory both come through here; returning the filed
    // model makes them share one current tab, whichever asks first.
    if (auto model = engine.registry().find<home::PeerTabModel>())
        return model;
    QuillonImpl &core = PlatformFFI::instance(engine).ffiBind();
    const auto build = shell::DesktopTabPageBuild::fromCore(core);
    auto model = std::make_shared<home::PeerTabModel>(
        home::PeerTabBuild{build.disableDiscoveryPanel, build.disableAb, build.disableAccount, build.disableGroupPanel},
        home::corePeerTabOptions(core));
    engine.registry().put(model);
    return model;
}

// Adapts the home folder's tab model to the interface the session expects. It shares ownership of
// the model and reads the tab at each call, so a tab change is seen without any notification.
class HomePeerTabModel : public session::SessionPeerTabModel
{
public:
    explicit HomePeerTabModel(std::shared_ptr<home::PeerTabModel> model) : m_model(std::move(model)) {}
    int currentTab() const override { return m_model->currentTab(); }

private:
    std::shared_ptr<home::PeerTabModel> m_model;
};

// Starts the main window's background work. The status poll and sync timer are started before the
// first wait, so loading the caches does not delay them. The address book cache is loaded before
// the group cache, and the user refresh begins after both without being awaited, so this task can
// finish before the refresh does.
QCoro::Task<void> startMainServices(engine::Engine &engine)
{
    windowPeerTabModel(engine);
    auto ffi = windowSession(engine);
    // The shared pointer stays in the coroutine frame and keeps the session alive across the waits
    // below.
    if (ffi) {
        ffi->serverModel->startService();
        // The home tab shows the ID and password the model keeps current.
        ffi->serverModel->startStatusPoll();
        ffi->abModel->startSyncTimer();
        co_await ffi->abModel->loadCache();
        co_await ffi->groupModel->loadCache();
        ffi->userModel->refreshCurrentUser();
    }
}

} // namespace

void installAppParts()
{
    // The session object's models of the folders above the session folder
    // (input, files, terminal, home) plug in here as those folders come;
    // until then the session's basic models stand in.
    session::SessionModelFactories factories;
    // These factories have to be set before a session is created, as a session made earlier could
    // not have used them.
    factories.inputModel = input::makeInputModel;
    factories.shortcutModel = input::makeShortcutModel;
    factories.fileModel = files::makeFileModel;
    // Wraps the window's one tab model in a new adapter; the adapters of a window therefore report
    // the same tab.
    factories.peerTabModel = [](engine::Engine &engine) -> std::shared_ptr<session::SessionPeerTabModel> {
        return std::make_shared<HomePeerTabModel>(windowPeerTabModel(engine));
    };
    session::setSessionModelFactories(std::move(factories));
    session::setSessionDialogs(dialogs::connectionDialogSlots());
    // Finds the session behind a page by trying the known page classes in turn. qobject_cast gives
    // null for another class and for a null page, so both end in the null result. A new kind of
    // session page needs its own branch here.
    dialogs::setPageSessionLookup([](QWidget *page) -> std::shared_ptr<session::FFI> {
        if (auto *host = qobject_cast<remote::SessionPage *>(page))
            return host->ffi();
        if (auto *camera = qobject_cast<remote::ViewCameraPage *>(page))
            return camera->ffi();
        if (auto *files = qobject_cast<files::FileManagerPage *>(page))
            return files->ffi();
        if (auto *terminalPage = qobject_cast<terminal::TerminalPage *>(page))
            return terminalPage->ffi();
        return nullptr;
    });

    shell::AppParts parts;
    parts.initWindowSession = [](engine::Engine &engine) {
        // Files the session where windowSession() finds it, so this has to run before the parts
        // below that depend on it.
        engine.registry().put(session::FFI::create(engine), QString(), true);
    };
    parts.startMainServices = startMainServices;
    parts.setCmHidden = [](engine::Engine &engine, bool hidden) {
        if (auto ffi = windowSession(engine)) {
            // The flag is set before the poll is started, so the poll begins with the new value in
            // place.
            ffi->serverModel->hideCm = hidden;
            ffi->serverModel->startStatusPoll();
        }
    };
    parts.refreshCurrentUser = [](engine::Engine &engine) -> QCoro::Task<void> {
        if (auto ffi = windowSession(engine))
            co_await ffi->userModel->refreshCurrentUser();
    };
    parts.setLeftShiftDown = [](engine::Engine &engine, bool down) {
        // Uses find() rather than windowPeerTabModel(), so a Shift key press in a window without a
        // tab model does not create one.
        if (auto model = engine.registry().find<home::PeerTabModel>())
            model->setShiftDown(down);
    };
    // Picks the screen for a session window by its type and passes arguments and frame on
    // unchanged. A type without a session screen gives null, which the caller has to handle.
    parts.sessionWindowRoot = [](engine::Engine &engine, shell::WindowType type, const QJsonObject &arguments,
                                 const shell::AppParts::SessionFrameBuilder &frame, QWidget *parent) -> QWidget * {
        if (type == shell::WindowType::ViewCamera)
            return new remote::DesktopViewCameraScreen(engine, arguments, frame, parent);
        if (type == shell::WindowType::PortForward)
            return new terminal::DesktopPortForwardScreen(engine, arguments, frame, parent);
        if (type == shell::WindowType::FileTransfer)
            return new files::DesktopFileTransferScreen(engine, arguments, frame, parent);
        if (type == shell::WindowType::Terminal)
            return new terminal::DesktopTerminalScreen(engine, arguments, frame, parent);
        if (type != shell::WindowType::RemoteDesktop)
            return nullptr;
        return new remote::DesktopRemoteScreen(engine, arguments, frame, parent);
    };
    parts.loadDraggablePositions = [](engine::Engine &engine) { remote::DraggablePositions::of(engine)->load(); };
    parts.sessionPage = remote::sessionHostPage;
    parts.cachedSessionData = remote::cachedSessionData;
    parts.remoteWindowCoords = remote::remoteWindowCoords;
    parts.connectionManagerPage = [](engine::Engine &engine, const shell::CmWindow &window, const shell::AppParts::SessionFrameBuilder &frame,
                                     QWidget *) -> QWidget * {
        auto ffi = windowSession(engine);
        if (!ffi)
            return nullptr;
        // The model is attached to the window before the page that shows it is built. The page's
        // context keeps the address of window.window, so that object has to stay in place for as
        // long as the page uses it.
        ffi->serverModel->attachCmWindow(window);
        auto context = std::make_shared<cm::CmPageContext>(cm::CmPageContext{engine, window.core, &window.window, ffi, ffi->cmFileModel});
        return new cm::DesktopServerPage(std::move(context), frame);
    };
    cm::setCmPageParts({
        [](engine::Engine &engine) -> QWidget * { return new dialogs::ChatPage(engine, {}, dialogs::ChatPageType::desktopCM); },
        [](engine::Engine &engine) -> QCoro::Task<void> {
            if (auto ffi = windowSession(engine))
                return ffi->close();
            // The enclosing lambda is not a coroutine but returns a task, so without a session it
            // hands back one that is already finished and the caller can await either.
            return []() -> QCoro::Task<void> { co_return; }();
        },
        [](engine::Engine &engine) { return session::SessionClock::of(engine).currentDateTime().toMSecsSinceEpoch(); },
    });
    parts.connectionManagerStarted = [](engine::Engine &engine) {
        if (auto ffi = windowSession(engine)) {
            ffi->chatModel->isConnManager = true;
            ffi->ffiModel->updateEventListener(ffi->sessionId, QString());
        }
    };
    parts.homePage = home::makeDesktopHomePage;
    parts.accountPage = [](engine::Engine &engine, std::shared_ptr<account::AccountCenterHolder> holder) -> QWidget * {
        account::NativeAccountPageServices services;
        // Windows itself, or a simulated host named by the environment elsewhere; without one the tab offers no binding.
        if (auto host = account::WindowsHost::platform())
            services.binding = account::accountPageBinding(std::make_shared<account::WindowsAccountBinding>(host));
        // Holds a reference to the engine, so the engine has to outlive the account page that
        // keeps this callback.
        services.desktopPage = [&engine](account::AccountGateway &gateway, const account::AccountComputer &computer,
                                         std::function<void()> close) -> QWidget * {
            return new cloud::DesktopPage(engine, gateway, computer, true, std::move(close));
        };
        return new account::NativeAccountPage(engine, std::move(holder), std::move(services));
    };
    parts.accountCenter = [](engine::Engine &engine, std::shared_ptr<account::AccountCenterHolder> holder,
                             std::function<void()> onOpenAccountTab) -> QWidget * {
        account::AccountCenterServices services;
        // The window's dialogs, where the settings page's others show too.
        if (auto ffi = windowSession(engine))
            services.dialogManager = &ffi->dialogManager();
        // The dialog manager is passed as a plain pointer into the session's object; the account
        // center does not own it through this pointer.
        return new account::AccountCenter(engine, std::move(holder), std::move(onOpenAccountTab), std::move(services));
    };
    // Adds to the same table, so it has to run before parts is moved away at the end.
    settings::addSettingsParts(parts);
    parts.setPasswordDialog = [](engine::Engine &engine, std::function<void()> notEmptyCallback) {
        return home::setPasswordDialog(engine, std::move(notEmptyCallback));
    };
    // Hands over the finished table in one step; an entry assigned to parts after this line would
    // not reach the shell.
    shell::setAppParts(std::move(parts));
}

} // namespace quillon::app
