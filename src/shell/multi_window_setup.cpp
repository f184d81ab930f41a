/*
 * Bundles an engine, a top-level widget and an app into each session window, and connects windows
 * to the multi-window manager of their engine. Constructing a session window installs its services
 * and starts its app; once that start ends in a session, the manager gets the root window and the
 * call handlers go in. The main window is wired separately, in one synchronous step.
 */
#include "multi_window_setup.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "bridge/system_facts.h"
#include "engine/engine.h"
#include "engine/qt_window_manager.h"
#include "shell/app_start.h"
#include "shell/multi_window_manager.h"
#include "shell/window_services.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMainWindow>

namespace quillon::shell {

namespace {

// A session window's engine outlives the window and its app: the pages close
// their sessions as they go, and the core's answers to those calls reach them
// before the engine goes (an answer to a gone engine never resumes its caller).
struct KeptEngine
{
    engine::Engine engine;
    ~KeptEngine()
    {
        PlatformFFI &ffi = PlatformFFI::instance(engine);
        if (!ffi.isInitialized())
            return;
        const QuillonPlatform &platform = ffi.ffiBind().platform();
        const QDeadlineTimer deadline(std::chrono::seconds(5));
        // Runs until both counts are zero or five seconds have passed, so a reply that never comes
        // cannot block closing for good. User input is held back, so no click or key is handled
        // during teardown.
        while ((platform.pendingReplies() > 0 || engine.workInFlight() > 0) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    }
};

// The engine sits in a base class because bases are destroyed after members: m_app goes first,
// then the window parts, and only then does ~KeptEngine wait, with the engine still alive.
class QtSubWindow : private KeptEngine, public engine::SubWindow
{
public:
    QtSubWindow(int64_t windowId, const QString &arguments, const QString &coreLibraryPath, std::shared_ptr<SystemFacts> facts)
        : m_windowManager(&m_window, buildNumber(facts))
        , m_windowSize(&m_window)
        , m_app(WindowPlatform{&m_window, &m_engine, &m_windowManager, &m_windowSize, coreLibraryPath, facts},
                defaultStartupHooks())
    {
        installWindowServices(m_engine, m_windowManager, m_windowSize);
        // The returned task is dropped: the coroutine runs to its first real wait inside this
        // constructor and continues from the event loop, so the window exists before its app has
        // finished starting.
        startSessionWindow(m_app, windowId, arguments);
    }

    engine::Engine &engine() override { return m_engine; }
    engine::WindowManager &windowManager() override { return m_windowManager; }
    engine::WindowSize &windowSize() override { return m_windowSize; }
    void setBackgroundColor(const QColor &color) override
    {
        // Only until the app shows its pages: after that the theme paints the window.
        if (m_window.centralWidget())
            return;
        QPalette palette = m_window.palette();
        palette.setColor(QPalette::Window, color);
        m_window.setPalette(palette);
    }
    void setSystemTitleBarShown(bool shown) override
    {
        // Qt hides a widget when its window flags change, so visibility is read first and only a
        // window that was visible is shown again.
        const bool visible = m_window.isVisible();
        m_window.setWindowFlag(Qt::FramelessWindowHint, !shown);
        if (visible)
            m_window.show();
    }

private:
    static int buildNumber(const std::shared_ptr<SystemFacts> &facts)
    {
        try {
            return (facts ? facts : SystemFacts::platform())->windowsBuildNumber();
        } catch (const std::exception &) {
            // A failed query must not stop the window from being made, so it counts as build 0.
            return 0;
        }
    }

    engine::Engine &m_engine = KeptEngine::engine;
    // Declared before the managers and the app, which take its address, so it is destroyed after
    // them.
    QMainWindow m_window;
    engine::QtWindowManager m_windowManager;
    engine::QtWindowSize m_windowSize;
    WindowApp m_app;
};

} // namespace

void addMultiWindowHooks(StartupHooks &hooks)
{
    hooks.registerActiveWindow = [](engine::Engine &engine, int windowId) {
        QuillonMultiWindowManager::instance(engine).registerActiveWindow(windowId);
    };
    hooks.reloadAllWindows = [](engine::Engine &engine) { QuillonMultiWindowManager::instance(engine).reloadAllWindows(); };
    hooks.tabWindow = [](engine::Engine &engine, DesktopTabWindow &window) { wireTabWindow(engine, window); };
}

void setUpMainWindow(engine::MultiWindow &plugin, engine::Engine &engine, engine::WindowManager &window, engine::WindowSize &size,
                     QWidget *topLevel)
{
    plugin.registerMainWindow(engine, window, size);
    QuillonMultiWindowManager::instance(engine).rootWindow = topLevel;
    installMainWindowCalls(engine);
}

QCoro::Task<void> startSessionWindow(WindowApp &app, int64_t windowId, QString arguments)
{
    engine::Engine *engine = &app.engine();
    const QStringList args{QStringLiteral("multi_window"), QString::number(windowId), arguments};
    co_await app.main(args);
    const LaunchDecision &decision = app.decision();
    // Any other outcome of the start leaves the window without a root window and call handlers.
    if (decision.kind != LaunchDecision::Kind::Session || !decision.windowType)
        co_return;
    if (QWidget *root = app.rootPage())
        QuillonMultiWindowManager::instance(*engine).rootWindow = root->window();
    installSessionWindowCalls(*engine, *decision.windowType);
}

engine::MultiWindow::Factory qtSessionWindowFactory(QString coreLibraryPath, std::shared_ptr<SystemFacts> facts)
{
    // Captured by value, since the factory is called after this function has returned.
    return [coreLibraryPath, facts](int64_t windowId, const QString &arguments) -> std::unique_ptr<engine::SubWindow> {
        return std::make_unique<QtSubWindow>(windowId, arguments, coreLibraryPath, facts);
    };
}

} // namespace quillon::shell
