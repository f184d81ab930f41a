/*
 * Runs one window of the app, from its launch arguments to the shown window. main() stores the
 * launch decision and hands over to one run function, which awaits initEnv, builds the widget tree
 * through runApp and then places and shows the window. That order is needed because core() is
 * reached through the PlatformFFI that initEnv installs. Window state is shared through objects
 * looked up by engine, mainly WindowGlobals and StateGlobal. Startup hooks and app parts are
 * optional, so they are tested before they are called.
 */
#include "app_start.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/window_manager.h"
#include "shell/app_parts.h"
#include "shell/cm_window.h"
#include "ui/desktop_controls.h"
#include "ui/desktop_tab.h"
#include "ui/desktop_tab_controller.h"
#include "shell/desktop_tab_page.h"
#include "shell/keep_awake.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/page_stack.h"
#include "shell/placeholder_pages.h"
#include "shell/shell_log.h"
#include "shell/state_global.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"
#include "shell/window_names.h"

#include <QApplication>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

namespace quillon::shell {

namespace {

// What a session kind gives its window in runMultiWindow: the controller's tab type, the title its
// placeholder page uses and the icon in the title bar.
struct SessionTitle
{
    DesktopTabType tabType;
    QString title; // a UI key
    ShellIcon icon = ShellIcon::RemoteDesktop;
};

// The switch has no default label, so a compiler that checks enum switches can point out a new
// WindowType. Main and Unknown leave it for the last return: an empty title and the struct's
// default icon.
SessionTitle sessionTitle(WindowType type)
{
    switch (type) {
    case WindowType::RemoteDesktop:
        return {DesktopTabType::remoteScreen, uiKey("Remote Desktop"), ShellIcon::RemoteDesktop};
    case WindowType::FileTransfer:
        return {DesktopTabType::fileTransfer, uiKey("File Transfer"), ShellIcon::FileTransfer};
    case WindowType::ViewCamera:
        return {DesktopTabType::viewCamera, uiKey("View Camera"), ShellIcon::ViewCamera};
    case WindowType::PortForward:
        return {DesktopTabType::portForward, uiKey("Port Forward"), ShellIcon::PortForward};
    case WindowType::Terminal:
        return {DesktopTabType::terminal, uiKey("Terminal"), ShellIcon::Terminal};
    case WindowType::Main:
    case WindowType::Unknown:
        break;
    }
    return {DesktopTabType::main, QString()};
}

// The left Shift key: X11 names it by key symbol, Windows by scan code.
bool isLeftShift(const QKeyEvent *event)
{
    // Qt reports Key_Shift for both Shift keys, so only the native codes can tell the left one
    // from the right.
    return event->key() == Qt::Key_Shift && (event->nativeVirtualKey() == 0xffe1 || event->nativeScanCode() == 0x2a);
}

} // namespace

// Stores its parts and nothing else; the window is not touched before main() runs.
WindowApp::WindowApp(WindowPlatform platform, StartupHooks hooks, QObject *parent)
    : QObject(parent)
    , m_platform(std::move(platform))
    , m_hooks(std::move(hooks))
{
}

WindowApp::~WindowApp()
{
    // qApp is null once the application object is gone. Removing a filter that was never installed
    // does nothing, which covers a window whose main() ended before runApp.
    if (qApp)
        qApp->removeEventFilter(this);
}

QuillonImpl &WindowApp::core()
{
    // Call this only after initEnv has installed PlatformFFI on the engine; the event filter tests
    // m_root first for that reason.
    return PlatformFFI::instance(engine()).ffiBind();
}

// The arguments are taken by value so that the coroutine keeps its own copy across suspensions. A
// QCoro task starts at once and runs on when its caller drops it, so the caller may go on before
// the window is shown.
QCoro::Task<void> WindowApp::main(QStringList args)
{
    // Only the log gets the redacted form; bootArgs and the engine receive the arguments
    // unchanged.
    qCInfo(lcShell).noquote() << "launch args: " + redactedArguments(args).join(QLatin1Char(' '));
    auto &globals = WindowGlobals::of(engine());
    globals.bootArgs = args;
    engine().setLaunchArguments(args);
    m_decision = decideLaunch(args);
    if (m_decision.desktopType)
        engine().setKind(desktopTypeName(*m_decision.desktopType));
    // Copied even when empty and before any run function starts: initEnv compares it with
    // DesktopType::main, and an empty optional counts as not main.
    globals.thisDesktopType = m_decision.desktopType;

    switch (m_decision.kind) {
    // Ends before initEnv, so no page is built. A negative window id is not stored.
    case LaunchDecision::Kind::NoApp:
        // A session window of type 0, unknown or missing: the window stays empty.
        if (m_decision.windowId >= 0)
            globals.thisWindowId = m_decision.windowId;
        co_return;
    case LaunchDecision::Kind::Session:
        // The id reaches the globals, the engine and StateGlobal before runMultiWindow starts, so
        // the code called from there already finds it.
        globals.thisWindowId = m_decision.windowId;
        globals.thisWindowType = m_decision.windowType;
        engine().setWindowId(m_decision.windowId);
        StateGlobal::instance(engine()).setWindowId(m_decision.windowId);
        co_await runMultiWindow(m_decision.arguments, m_decision.appType);
        co_return;
    case LaunchDecision::Kind::ConnectionManager:
        qCInfo(lcShell) << "--cm started";
        co_await runConnectionManagerScreen();
        co_return;
    case LaunchDecision::Kind::Install:
        co_await runInstallPage();
        co_return;
    case LaunchDecision::Kind::Main:
        // A close request only reaches the app's own close handling.
        m_platform.windowManager->setPreventClose(true);
        co_await runMainApp();
        co_return;
    }
}

// Prepares the engine for a page; each run function awaits it first. The core is initialised
// before the translations, the window session and the wakelock manager are set up.
QCoro::Task<void> WindowApp::initEnv(QString appType)
{
    // An engine that already carries a PlatformFFI keeps it.
    if (!engine().registry().isRegistered<PlatformFFI>())
        PlatformFFI::install(engine(), m_platform.coreLibraryPath, m_platform.facts);
    co_await PlatformFFI::instance(engine()).init(appType);
    useCoreTranslations(engine());
    initGlobalFFI();
    // Pages of outgoing sessions keep the display awake through it.
    installWakelockManager(engine(), core());

    // Outside the main window (the install window counts as outside) the
    // window follows the main window's theme and language.
    if (WindowGlobals::of(engine()).thisDesktopType != DesktopType::main) {
        auto &ffi = PlatformFFI::instance(engine());
        // The handler can be called after the window is destroyed; the QPointer is null by then
        // and the event is ignored.
        QPointer<QMainWindow> window = m_platform.window;
        ffi.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), [window](const QJsonObject &event) -> QCoro::Task<void> {
            const QJsonValue dark = event.value(QLatin1String("dark"));
            if (window && dark.isString())
                applyThemeText(window, dark.toString());
            // Makes the lambda a coroutine, as its Task return type requires. With no co_await in
            // the body, the captures are not read after a suspension.
            co_return;
        });
        ffi.registerEventHandler(QStringLiteral("language"), QStringLiteral("language"),
                                 [this](const QJsonObject &) -> QCoro::Task<void> {
                                     // The hook replaces the local rebuild. Without it this window
                                     // builds its own page again, and while m_root is null, as
                                     // before runApp, there is nothing to rebuild.
                                     if (m_hooks.reloadAllWindows)
                                         m_hooks.reloadAllWindows(engine());
                                     else if (auto *wrapper = m_root ? RefreshWrapper::of(m_root) : nullptr)
                                         wrapper->rebuild();
                                     co_return;
                                 });
    }
}

// Collects what a tab frame needs from its window. The result holds pointers and references into
// StateGlobal and the core, so it must not outlive them. It is made anew for each frame.
DesktopTabWindow WindowApp::tabWindow()
{
    auto &state = StateGlobal::instance(engine());
    QuillonImpl &bind = core();
    DesktopTabWindow window;
    window.window = m_platform.windowManager;
    // Other kinds keep the default id of DesktopTabWindow.
    if (m_decision.kind == LaunchDecision::Kind::Session)
        window.thisWindowId = m_decision.windowId;
    window.compatibleUiMode = kUseCompatibleUiMode(engine());
    window.showTabBar = &state.showTabBar();
    window.isMaximized = &state.isMaximized();
    window.isFocused = &state.isFocused;
    window.setMaximized = [&state](bool value) { state.setMaximized(value); };
    window.setMinimized = [&state](bool value) { state.isMinimized = value; };
    window.doubleClickTime = [&bind] { return bind.getDoubleClickTime(); };
    if (m_hooks.saveWindowPosition)
        window.saveWindowPosition = m_hooks.saveWindowPosition(engine());
    // Runs last, so the hook sees the fields set above.
    if (m_hooks.tabWindow)
        m_hooks.tabWindow(engine(), window);
    return window;
}

void WindowApp::initGlobalFFI()
{
    qCInfo(lcShell) << "_globalFFI init";
    if (appParts().initWindowSession)
        appParts().initWindowSession(engine());
    qCInfo(lcShell) << "_globalFFI init end";
}

// Puts the window's content in place. The wrapper keeps home so that it can build the content
// again, so home must not refer to locals of the run function that passed it.
void WindowApp::runApp(const QString &title, std::function<QWidget *(QWidget *)> home)
{
    QMainWindow *window = m_platform.window;
    // A session window keeps the title the manager gave it (the peer first),
    // so that several sessions tell apart in the task bar.
    const bool keepsTitle = m_decision.kind == LaunchDecision::Kind::Session && !window->windowTitle().isEmpty();
    // An empty title, as the connection manager and the install window pass, leaves the window's
    // title as it is.
    if (!title.isEmpty() && !keepsTitle)
        window->setWindowTitle(title);
    // Comes before home builds its widgets, because some read theme colours while they are made,
    // such as the icon in a session's title bar.
    MyTheme::apply(window, MyTheme::currentThemeMode(core()));
    std::optional<int64_t> windowId;
    if (m_decision.kind == LaunchDecision::Kind::Session)
        windowId = m_decision.windowId;
    auto *wrapper = new RefreshWrapper(std::move(home), windowId, window);
    window->setCentralWidget(wrapper);
    // From here on m_root also tells the language handler and the event filter that the window has
    // content.
    m_root = wrapper->child();
    followSystemBrightness();
}

// Starts the main window: services first, then the page, then the ready steps, which decide
// whether the window shows at all.
QCoro::Task<void> WindowApp::runMainApp()
{
    co_await initEnv(QStringLiteral("main"));
    checkUpdate();
    QuillonImpl &bind = core();
    co_await bind.mainCheckConnectStatus();
    if (appParts().startMainServices)
        co_await appParts().startMainServices(engine());

    runApp(getWindowName(bind), [this](QWidget *parent) -> QWidget * {
        auto *page = new DesktopTabPage(engine(), tabWindow(), std::nullopt, parent);
        setRootOverlay(engine(), page);
        // The window's navigator: a full page (a cloud desktop) covers the tabs, the rail and the title bar.
        auto *navigator = new ui::PageStack(page);
        navigator->setObjectName(QStringLiteral("windowNavigator"));
        QWidget *root = workaroundWindowBorder(engine(), navigator);
        // workaroundWindowBorder takes no parent, so its result is attached here.
        root->setParent(parent);
        return root;
    });

    auto &wm = *m_platform.windowManager;
    // Only the exact text "Y" turns this on; an empty or other value changes nothing.
    if (bind.mainGetBuildinOption(QStringLiteral("main-window-always-on-top")) == QLatin1String("Y"))
        wm.setAlwaysOnTop(true);

    // Ready steps.
    if (m_hooks.restoreWindowPosition)
        co_await m_hooks.restoreWindowPosition(engine());
    // True means that a link or command line has taken over this start, so the window stays
    // hidden.
    bool handled = false;
    if (m_hooks.initUniLinks) {
        handled = co_await m_hooks.initUniLinks(engine());
        qCInfo(lcShell) << "handled by uni links: " << handled;
    }
    // Asked only when the links did not take the start. If initUniLinks gives false and this gives
    // true, the window is hidden; with neither hook set, handled stays false and the window shows.
    if (!handled && m_hooks.handleCommandLine)
        handled = co_await m_hooks.handleCommandLine(engine(), WindowGlobals::of(engine()).bootArgs);
    if (handled) {
        wm.hide();
    } else {
        wm.show();
        wm.focus();
        // 0 is the main window's id.
        if (m_hooks.registerActiveWindow)
            m_hooks.registerActiveWindow(engine(), 0);
    }
    // Set on both paths, so a window hidden now is opaque when it is shown later.
    wm.setOpacity(1);
    wm.setTitle(getWindowName(bind));
    wm.setResizable(!bind.isIncomingOnly());
    // The home page keeps this subscription for as long as it lives.
    if (m_hooks.listenUniLinks)
        m_links = m_hooks.listenUniLinks(engine(), true);
}

QCoro::Task<void> WindowApp::runMultiWindow(QJsonObject argument, QString appType)
{
    co_await initEnv(appType);
    QuillonImpl &bind = core();
    const QString title = getWindowName(bind, m_decision.windowType);
    auto &wm = *m_platform.windowManager;
    // Closing goes through the tab window's own close handling.
    wm.setPreventClose(true);
    // Dereferenced here and below, so a session decision has to carry a window type.
    const SessionTitle kind = sessionTitle(*m_decision.windowType);
    // The floating panels of remote and camera windows open where they were left.
    const bool hasPanels = *m_decision.windowType == WindowType::RemoteDesktop || *m_decision.windowType == WindowType::ViewCamera;
    if (hasPanels && appParts().loadDraggablePositions)
        appParts().loadDraggablePositions(engine());
    runApp(title, [this, argument, kind](QWidget *parent) -> QWidget * {
        // The frame, its dialog overlay, resize band and border, around a controller.
        const AppParts::SessionFrameBuilder frameOf = [this, kind, parent](std::shared_ptr<DesktopTabController> controller,
                                                                           DesktopTabOptions options) -> QWidget * {
            DesktopTabWindow window = tabWindow();
            // Read now because window is moved into the DesktopTab below.
            const bool compatibleUiMode = window.compatibleUiMode;
            // The bar shows the window kind's icon.
            auto *icon = new QLabel;
            icon->setObjectName(QStringLiteral("windowKindIcon"));
            icon->setPixmap(shellIcon(kind.icon, 16, MyTheme::tabbar(parent).tabIconSelected));
            icon->setFixedSize(16, 16);
            options.titleIcon = icon;
            auto *frame = new DesktopTab(engine(), std::move(controller), std::move(window), std::move(options));
            // The sessions' dialogs show over the whole window, as the main window's do.
            setRootOverlay(engine(), frame);
            QWidget *body = frame;
            if (!compatibleUiMode) {
                // A frameless window is resized by the app's own strips.
                StateGlobal::instance(engine());
                auto state = engine().registry().find<StateGlobal>();
                // This shared_ptr points at the edge size but shares ownership of the StateGlobal,
                // which therefore lives at least as long as the resize area uses it.
                body = new DragToResizeArea(frame, std::shared_ptr<engine::Observable<double>>(state, &state->resizeEdgeSize()));
            }
            return workaroundWindowBorder(engine(), body);
        };
        // The session part may supply the whole body and receives the parent itself. When it
        // returns null, the generic frame with a single tab is built instead.
        if (appParts().sessionWindowRoot) {
            if (QWidget *root = appParts().sessionWindowRoot(engine(), *m_decision.windowType, argument, frameOf, parent))
                return root;
        }
        auto controller = std::make_shared<DesktopTabController>(kind.tabType);
        engine().registry().put(controller, QString(), true);
        QWidget *root = frameOf(controller, {});
        const QString peerId = argument.value(QLatin1String("id")).toString();
        TabInfo tab;
        // The peer id serves as key and label: arguments with "id": "123456789" give a tab keyed
        // and labelled 123456789, and sessionTabPage reads the same field. A missing id gives an
        // empty string.
        tab.key = peerId;
        tab.label = peerId;
        tab.page = sessionTabPage(engine(), *m_decision.windowType, kind.title, argument);
        controller->add(std::move(tab));
        root->setParent(parent);
        return root;
    });
    // Arguments with a "screen_rect" key, whatever its value, skip the remembered position.
    // Showing comes after the restore, so that the window does not appear first and then move.
    if (m_hooks.restoreWindowPosition && !argument.contains(QLatin1String("screen_rect")))
        co_await m_hooks.restoreWindowPosition(engine());
    wm.show();
}

QCoro::Task<void> WindowApp::runConnectionManagerScreen()
{
    co_await initEnv(QStringLiteral("cm"));
    QuillonImpl &bind = core();
    // The page builder below captures this by value, since it can run again after this coroutine
    // has ended.
    const CmWindow cm{engine(), *m_platform.windowManager, *m_platform.windowSize, bind};
    runApp(QString(), [this, cm](QWidget *parent) -> QWidget * {
        if (appParts().connectionManagerPage) {
            const AppParts::SessionFrameBuilder frameOf = [this](std::shared_ptr<DesktopTabController> controller,
                                                                 DesktopTabOptions options) -> QWidget * {
                // Unlike a session's frame, this one gets no resize area or kind icon; the window
                // is made non-resizable below.
                auto *frame = new DesktopTab(engine(), std::move(controller), tabWindow(), std::move(options));
                setRootOverlay(engine(), frame);
                return workaroundWindowBorder(engine(), frame);
            };
            if (QWidget *page = appParts().connectionManagerPage(engine(), cm, frameOf, parent)) {
                page->setParent(parent);
                return page;
            }
        }
        return textPlaceholderPage(engine(), uiKey("Connection manager"), QString(), parent);
    });
    if (appParts().connectionManagerStarted)
        appParts().connectionManagerStarted(engine());
    // Only the exact text "true" hides the window; an empty or any other answer shows it. The
    // window is neither shown nor hidden here until the core has answered.
    const bool hidden = (co_await bind.cmGetConfig(QStringLiteral("hide_cm"))) == QLatin1String("true");
    if (hidden)
        co_await hideCmWindow(cm, true);
    else
        co_await showCmWindow(cm, true);
    m_platform.windowManager->setResizable(false);
    // The poll that shows and hides the window starts once it is set up.
    if (appParts().setCmHidden)
        appParts().setCmHidden(engine(), hidden);
    // Links reaching the connection manager go to the core.
    if (m_hooks.listenUniLinks)
        m_links = m_hooks.listenUniLinks(engine(), false);
}

// Uses the app type "main" for the core, but runs neither the update check nor the main services.
QCoro::Task<void> WindowApp::runInstallPage()
{
    co_await initEnv(QStringLiteral("main"));
    runApp(QString(), [this](QWidget *parent) -> QWidget * {
        if (appParts().installPage) {
            if (QWidget *page = appParts().installPage(engine(), tabWindow(), parent)) {
                page->setParent(parent);
                return page;
            }
        }
        return textPlaceholderPage(engine(), uiKey("Installation"), QString(), parent);
    });
    auto &wm = *m_platform.windowManager;
    wm.setSize(QSize(800, 600));
    wm.show();
    wm.focus();
    wm.setOpacity(1);
    // Centring depends on the size, so it follows setSize: an 800 by 600 window centred in a work
    // area of 1920 by 1040 has its corner at 560, 220.
    wm.alignToWorkArea(engine::WindowAlignment::center);
}

// The update check has two halves: queryUpdate asks the core, and the answer arrives as an event.
// The handler is registered before the request, so an early answer is not missed. A custom client
// gets neither.
void WindowApp::checkUpdate()
{
    QuillonImpl &bind = core();
    if (bind.isCustomClient())
        return;
    auto *state = &StateGlobal::instance(engine());
    PlatformFFI::instance(engine()).registerEventHandler(
        QStringLiteral("check_software_update_finish"), QStringLiteral("check_software_update_finish"),
        [state](const QJsonObject &event) -> QCoro::Task<void> {
            const QJsonValue url = event.value(QLatin1String("url"));
            // Any string is stored, an empty one too; an event without a string url leaves the
            // previous value.
            if (url.isString())
                state->updateUrl.set(url.toString());
            co_return;
        });
    // With this as the context object, Qt drops the timer if the WindowApp is destroyed within the
    // second.
    QTimer::singleShot(1000, this, [this] { queryUpdate(); });
}

QCoro::Task<void> WindowApp::queryUpdate()
{
    // The timer drops the task, so the coroutine can resume after this object is gone. The pointer
    // guards the write to the member after the await.
    const QPointer<WindowApp> self(this);
    m_updateCheckRunning = true;
    try {
        co_await core().mainGetSoftwareUpdateUrl();
    } catch (const std::exception &error) {
        // A failed check is logged and ends here; the flag is still cleared below.
        qCWarning(lcShell) << "Update check failed:" << error.what();
    }
    if (self)
        m_updateCheckRunning = false;
}

// Also the left Shift key of the main window's peer views.
void WindowApp::followSystemBrightness()
{
    // A filter on the application sees the events of every object in its thread, hence the tests
    // in eventFilter.
    if (qApp)
        qApp->installEventFilter(this);
}

// Only observes: the base class returns false, so each event goes on to its receiver.
bool WindowApp::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        if (m_decision.kind != LaunchDecision::Kind::Main || !m_platform.window || !m_platform.window->isActiveWindow())
            break;
        auto *key = static_cast<QKeyEvent *>(event);
        // Auto-repeat is skipped, so holding the key does not send further presses. One key event
        // can still pass here several times on its way from window to widget, repeating the same
        // value.
        if (!key->isAutoRepeat() && isLeftShift(key)) {
            if (appParts().setLeftShiftDown)
                appParts().setLeftShiftDown(engine(), event->type() == QEvent::KeyPress);
        }
        break;
    }
    case QEvent::ApplicationPaletteChange:
        // m_root: the app runs, so the window's bridge is up.
        if (watched == qApp && m_platform.window && m_root) {
            QuillonImpl &bind = core();
            // A fixed light or dark preference ignores the system's change.
            if (MyTheme::getThemeModePreference(bind) == ThemeMode::system) {
                const bool dark = MyTheme::systemIsDark();
                MyTheme::apply(m_platform.window, dark ? ThemeMode::dark : ThemeMode::light);
                // Each window applies the change to itself, but only the main window reports it to
                // the core.
                if (m_decision.kind == LaunchDecision::Kind::Main)
                    bind.mainChangeTheme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillon::shell
