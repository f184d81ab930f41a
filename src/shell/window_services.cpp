/*
 * Connects one engine's window to frame keeping, message-box actions, the multi-window manager's
 * frame hooks and deep links. The callbacks set up here keep raw engine and window pointers, so
 * both must outlive the services that hold them. Deep links are made on first use and filed in the
 * engine's registry together with their link source. A later start of the program is passed to
 * that source, and is ignored while the source does not exist yet.
 */
#include "window_services.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/link_source.h"
#include "engine/multi_window.h"
#include "engine/window_manager.h"
#include "shell/deep_links.h"
#include "shell/multi_window_manager.h"
#include "shell/multi_window_setup.h"
#include "shell/shell_log.h"
#include "shell/window_frames.h"
#include "ui/desktop_tab_controller.h"
#include "ui/msg_box.h"

#include <QCoreApplication>

namespace quillon::shell {

namespace {

// Links open their sessions through the main window's manager.
class ManagerLinkOpener : public LinkSessionOpener
{
public:
    explicit ManagerLinkOpener(engine::Engine &engine) : m_engine(engine) {}

    void windowOnTop() override { manager().windowOnTop(std::nullopt); }
    QCoro::Task<void> newRemoteDesktop(LinkSession session, std::optional<QString> switchUuid) override
    {
        SessionRequest request = requestOf(session);
        // The UUID arrives as its own argument, so it is added after requestOf has copied the
        // common fields.
        request.switchUuid = std::move(switchUuid);
        // The request is a local of this coroutine and so lives in its frame until the awaited
        // call has ended.
        co_await manager().newRemoteDesktop(session.id, request);
    }
    QCoro::Task<void> newFileTransfer(LinkSession session) override { co_await manager().newFileTransfer(session.id, requestOf(session)); }
    QCoro::Task<void> newViewCamera(LinkSession session) override { co_await manager().newViewCamera(session.id, requestOf(session)); }
    QCoro::Task<void> newPortForward(LinkSession session, bool isRDP) override
    {
        SessionRequest request = requestOf(session);
        request.isRDP = isRDP;
        co_await manager().newPortForward(session.id, request);
    }
    QCoro::Task<void> newTerminal(LinkSession session) override
    {
        SessionRequest request = requestOf(session);
        // The admin flag is copied here only; a link of another kind that carries it opens its
        // session without it.
        request.isTerminalAdmin = session.terminalAdmin;
        co_await manager().newTerminal(session.id, request);
    }

private:
    QuillonMultiWindowManager &manager() { return QuillonMultiWindowManager::instance(m_engine); }
    // Copies only what the session kinds share. The switch UUID, isRDP and isTerminalAdmin keep
    // the defaults of SessionRequest unless the caller sets them afterwards.
    static SessionRequest requestOf(const LinkSession &session)
    {
        SessionRequest request;
        request.password = session.password;
        request.forceRelay = session.forceRelay;
        request.loginMethod = session.loginMethod;
        return request;
    }

    engine::Engine &m_engine;
};

// The links of the main-engine windows, made once the window's bridge is up
// (the link prefix is the core's).
DeepLinks &deepLinks(engine::Engine &engine)
{
    // The registry entry is the once-only guard: the first call builds the source, the opener and
    // the links, later calls just fetch them.
    if (!engine.registry().isRegistered<DeepLinks>()) {
        const QString prefix = PlatformFFI::instance(engine).ffiBind().mainUriPrefixSync();
        // The source is filed under its own type as well, because handOverCommandLine looks it up
        // there without building the links.
        auto source = engine.registry().put(std::make_shared<engine::CommandLineLinkSource>(WindowGlobals::of(engine).bootArgs, prefix));
        DeepLinks::install(engine, std::make_shared<ManagerLinkOpener>(engine), source);
    }
    return DeepLinks::instance(engine);
}

// The exit comes after the awaited flush. The other way round, the event loop would be told to end
// while saves were still pending.
QCoro::Task<void> flushAndExit(engine::Engine *engine, int code)
{
    co_await flushWindowFrames(*engine);
    QCoreApplication::exit(code);
}

// The session windows through the multi-window plug-in, looked up at each
// use: a session window's own plug-in link is made only once the plug-in
// has built it. Without the plug-in a window serves only itself.
SessionWindowAccess sessionWindowsOf(engine::Engine &engine, engine::WindowManager &own)
{
    // The lambdas below outlive this call, so they copy pointers instead of referring to the
    // parameters.
    engine::Engine *e = &engine;
    engine::WindowManager *self = &own;
    const auto isSelf = [e](int64_t id) { return id == e->windowId(); };
    SessionWindowAccess access;
    // An unknown id gives no frame. Without the plug-in, in window 3, id 3 gives the window's own
    // frame and id 5 gives nullopt.
    access.frame = [e, self, isSelf](int64_t id) -> std::optional<QRect> {
        if (auto *plugin = engine::MultiWindow::of(*e))
            return plugin->hasWindow(id) ? std::optional<QRect>(plugin->frame(id)) : std::nullopt;
        return isSelf(id) ? std::optional<QRect>(self->frame()) : std::nullopt;
    };
    // Without the plug-in a foreign id is silently passed over, here and in center and maximize.
    access.setFrame = [e, self, isSelf](int64_t id, QRect frame) {
        if (auto *plugin = engine::MultiWindow::of(*e))
            plugin->setFrame(id, frame);
        else if (isSelf(id))
            self->setFrame(frame);
    };
    access.center = [e, self, isSelf](int64_t id) {
        if (auto *plugin = engine::MultiWindow::of(*e))
            plugin->center(id);
        else if (isSelf(id))
            self->alignToWorkArea(engine::WindowAlignment::center);
    };
    // Without the plug-in, false also stands for a foreign id, not only for a window that is not
    // maximized.
    access.isMaximized = [e, self, isSelf](int64_t id) {
        if (auto *plugin = engine::MultiWindow::of(*e))
            return plugin->isMaximized(id);
        return isSelf(id) && self->isMaximized();
    };
    access.maximize = [e, self, isSelf](int64_t id) {
        if (auto *plugin = engine::MultiWindow::of(*e))
            plugin->setMaximized(id, true);
        else if (isSelf(id))
            self->maximize();
    };
    // The arguments are taken by value, so the coroutine's frame owns them while the call is under
    // way.
    access.invokeMethod = [e](int64_t id, QString method, QVariant argument) -> QCoro::Task<QVariant> {
        engine::MultiWindow *plugin = engine::MultiWindow::of(*e);
        if (!plugin) {
            qCWarning(lcShell) << "No window calls to send" << method << "to window" << id;
            // An invalid QVariant stands for the missing answer; callers must be ready for it.
            co_return QVariant();
        }
        QVariant answer = co_await plugin->invokeMethod(e->windowId(), id, std::move(method), std::move(argument));
        co_return answer;
    };
    return access;
}

} // namespace

// Frame keeping and message boxes are set up for every window; what follows the early return needs
// the plug-in.
void installWindowServices(engine::Engine &engine, engine::WindowManager &window, engine::WindowSize &screens, engine::MultiWindow *plugin)
{
    // Session windows reach themselves through the plug-in too: their frame
    // saving asks their own tabs for the peers ("get_remote_list").
    WindowFrames::install(engine, {&window, &screens, sessionWindowsOf(engine, window)});
    engine::Engine *self = &engine;
    // What a session's message boxes do: answer the core, close the tab they belong to.
    MsgBoxServices boxes;
    // The bridge is looked up when a box answers, not now, because this runs before the window's
    // start-up.
    boxes.sessionSetCommon = [self](QString sessionId, QString key, QString value) {
        return PlatformFFI::instance(*self).ffiBind().sessionSetCommon(sessionId, key, value);
    };
    boxes.closeConnection = [self] { QuillonMultiWindowManager::instance(*self).closeConnection(); };
    // A window without a tab controller counts as not being a port-forward window.
    boxes.isPortForwardWindow = [self] {
        const auto controller = self->registry().find<DesktopTabController>();
        return controller && controller->tabType() == DesktopTabType::portForward;
    };
    setMsgBoxServices(engine, std::move(boxes));
    if (!plugin)
        return;
    auto &manager = QuillonMultiWindowManager::instance(engine);
    engine::Engine *e = &engine;
    // Both frame hooks look the frames up at each call and finish at once when there are none.
    manager.restoreWindowPosition = [e](WindowType type, int windowId, QString peerId) -> QCoro::Task<void> {
        if (auto *frames = WindowFrames::find(*e))
            co_await frames->restoreWindowPosition(type, windowId, peerId);
    };
    manager.saveWindowPosition = [e](WindowType type, int windowId) -> QCoro::Task<void> {
        if (auto *frames = WindowFrames::find(*e))
            co_await frames->saveWindowPosition(type, windowId, true);
    };
    // No frame is lost: pending saves are written before the app exits.
    manager.exitApp = [e](int code) { flushAndExit(e, code); };
}

StartupHooks defaultStartupHooks()
{
    StartupHooks hooks;
    addMultiWindowHooks(hooks);
    hooks.restoreWindowPosition = restoreThisWindowPosition;
    hooks.saveWindowPosition = saveThisWindowPosition;
    // Whichever link hook runs first makes the links: all three go through deepLinks.
    hooks.initUniLinks = [](engine::Engine &engine) { return deepLinks(engine).initUniLinks(); };
    hooks.handleCommandLine = [](engine::Engine &engine, QStringList args) -> QCoro::Task<bool> {
        co_return deepLinks(engine).handleUriLink(UriLinkRequest{.cmdArgs = std::move(args)});
    };
    hooks.listenUniLinks = [](engine::Engine &engine, bool handleByUi) { return deepLinks(engine).listenUniLinks(handleByUi); };
    return hooks;
}

void handOverCommandLine(engine::Engine &engine, const QStringList &arguments)
{
    // Uses find and not deepLinks, since building the links needs the core's prefix, which is
    // there only once the bridge is up.
    auto source = engine.registry().find<engine::CommandLineLinkSource>();
    if (!source) {
        qCInfo(lcShell) << "a later start arrived before the window was ready; ignored";
        return;
    }
    const QString prefix = PlatformFFI::instance(engine).ffiBind().mainUriPrefixSync();
    // Arguments with a link go to the source and stop here, so the switch handling below does not
    // see them too.
    if (engine::CommandLineLinkSource::linkIn(arguments, prefix)) {
        source->handOver(arguments);
        return;
    }
    // Switches such as "--connect ID" are read as the first start reads its
    // own; anything else brings the main window to the front.
    if (!deepLinks(engine).handleUriLink(UriLinkRequest{.cmdArgs = arguments}))
        QuillonMultiWindowManager::instance(engine).windowOnTop(std::nullopt);
}

} // namespace quillon::shell
