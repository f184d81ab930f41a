#include "window_services.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/link_source.h"
#include "engine/multi_window.h"
#include "shell/deep_links.h"
#include "shell/multi_window_manager.h"
#include "shell/multi_window_setup.h"
#include "shell/shell_log.h"
#include "shell/window_frames.h"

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
        request.switchUuid = std::move(switchUuid);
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
    QCoro::Task<void> newTerminal(LinkSession session, std::function<void()> sessionOpened) override
    {
        co_await manager().newTerminal(session.id, requestOf(session));
        // The terminal window has its session page now.
        if (sessionOpened)
            sessionOpened();
    }

private:
    QuillonMultiWindowManager &manager() { return QuillonMultiWindowManager::instance(m_engine); }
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
    if (!engine.registry().isRegistered<DeepLinks>()) {
        const QString prefix = PlatformFFI::instance(engine).ffiBind().mainUriPrefixSync();
        auto source = engine.registry().put(std::make_shared<engine::CommandLineLinkSource>(WindowGlobals::of(engine).bootArgs, prefix));
        DeepLinks::install(engine, std::make_shared<ManagerLinkOpener>(engine), source);
    }
    return DeepLinks::instance(engine);
}

QCoro::Task<void> flushAndExit(engine::Engine *engine, int code)
{
    co_await flushWindowFrames(*engine);
    QCoreApplication::exit(code);
}

SessionWindowAccess sessionWindowsOf(engine::MultiWindow &plugin)
{
    SessionWindowAccess access;
    access.frame = [&plugin](int64_t id) -> std::optional<QRect> {
        if (!plugin.hasWindow(id))
            return std::nullopt;
        return plugin.frame(id);
    };
    access.setFrame = [&plugin](int64_t id, QRect frame) { plugin.setFrame(id, frame); };
    access.center = [&plugin](int64_t id) { plugin.center(id); };
    access.isMaximized = [&plugin](int64_t id) { return plugin.isMaximized(id); };
    access.maximize = [&plugin](int64_t id) { plugin.setMaximized(id, true); };
    access.invokeMethod = [&plugin](int64_t id, QString method, QVariant argument) {
        return plugin.invokeMethod(0, id, std::move(method), std::move(argument));
    };
    return access;
}

} // namespace

void installWindowServices(engine::Engine &engine, engine::WindowManager &window, engine::WindowSize &screens, engine::MultiWindow *plugin)
{
    WindowFrames::install(engine, {&window, &screens, plugin ? sessionWindowsOf(*plugin) : SessionWindowAccess{}});
    if (!plugin)
        return;
    auto &manager = QuillonMultiWindowManager::instance(engine);
    engine::Engine *e = &engine;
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
    hooks.initUniLinks = [](engine::Engine &engine) { return deepLinks(engine).initUniLinks(); };
    hooks.handleCommandLine = [](engine::Engine &engine, QStringList args) -> QCoro::Task<bool> {
        co_return deepLinks(engine).handleUriLink(UriLinkRequest{.cmdArgs = std::move(args)});
    };
    hooks.listenUniLinks = [](engine::Engine &engine, bool handleByUi) { return deepLinks(engine).listenUniLinks(handleByUi); };
    return hooks;
}

void handOverCommandLine(engine::Engine &engine, const QStringList &arguments)
{
    if (auto source = engine.registry().find<engine::CommandLineLinkSource>())
        source->handOver(arguments);
    else
        qCInfo(lcShell) << "a later start arrived before the window was ready; ignored";
}

} // namespace quillon::shell
