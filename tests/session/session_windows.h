// The program's windows between real engines over the stand-in core: the
// main window with its multi-window plug-in, and the session windows the
// plug-in makes as the program's factory does.
#pragma once

#include "await_task.h"
#include "core_fixture.h"
#include "manual_session_clock.h"
#include "platform_fixture.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/fake_window_plugins.h"
#include "engine/multi_window.h"
#include "remote/session_host_page.h"
#include "session/ffi.h"
#include "shell/app_start.h"
#include "shell/multi_window_manager.h"
#include "shell/multi_window_setup.h"
#include "shell/window_services.h"
#include "ui/desktop_tab_controller.h"
#include "ui/shared_helpers.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QTest>

#include <functional>
#include <map>

namespace tavelin::test {

inline const QString kHostPeer = QStringLiteral("320000001");
inline const QList<quillon::engine::ScreenInfo> kHostScreen{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0}};
inline const QList<quillon::engine::ScreenInfo> kTwoScreens{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0},
                                        {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024), 1.0}};

// What the session windows made next get: their screens, and whether they
// keep their frames as the program's windows do.
struct HostSetup
{
    QList<quillon::engine::ScreenInfo> screens = kHostScreen;
    bool withFrames = false;
    // A clock the test moves by hand instead of the system's.
    std::shared_ptr<ManualSessionClock> clock;
    // The desktop's keep-awake a window uses instead of the system's.
    std::function<std::shared_ptr<quillon::shell::KeepAwake>()> keepAwake;
};
inline HostSetup s_hostSetup;

inline quillon::shell::StartupHooks hostHooks()
{
    quillon::shell::StartupHooks hooks;
    quillon::shell::addMultiWindowHooks(hooks);
    return hooks;
}

// A session window as the plug-in's factory builds it.
struct HostWindow : quillon::engine::SubWindow
{
    HostWindow(int64_t id, const QString &arguments)
        : m_arguments(arguments)
        , m_manager(m_size)
        , m_app({&m_window, &m_engine, &m_manager, &m_size, libraryPath("quillon"), {}}, hostHooks())
    {
        m_size.setScreens(s_hostSetup.screens);
        if (s_hostSetup.clock)
            m_engine.registry().put<quillon::session::SessionClock>(s_hostSetup.clock);
        if (s_hostSetup.keepAwake)
            m_engine.registry().put<quillon::shell::KeepAwake>(s_hostSetup.keepAwake());
        if (s_hostSetup.withFrames)
            quillon::shell::installWindowServices(m_engine, m_manager, m_size);
        quillon::shell::startSessionWindow(m_app, id, arguments);
    }
    // The window's body goes first, so its polls stop; one round trip
    // through the core then answers a poll still on its way before the
    // engine goes.
    ~HostWindow() override
    {
        delete m_window.takeCentralWidget();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        await(quillon::PlatformFFI::instance(m_engine).ffiBind().mainGetOption(QStringLiteral("barrier")));
        QCoreApplication::processEvents();
    }
    quillon::engine::Engine &engine() override { return m_engine; }
    quillon::engine::WindowManager &windowManager() override { return m_manager; }
    quillon::engine::WindowSize &windowSize() override { return m_size; }

    std::shared_ptr<quillon::shell::DesktopTabController> controller() { return m_engine.registry().find<quillon::shell::DesktopTabController>(); }
    quillon::remote::SessionPage *page(const QString &key)
    {
        auto c = controller();
        return c ? qobject_cast<quillon::remote::SessionPage *>(c->widget(key)) : nullptr;
    }

    const QString m_arguments;
    quillon::engine::Engine m_engine;
    QMainWindow m_window;
    quillon::engine::FakeWindowSize m_size;
    quillon::engine::FakeWindowManager m_manager;
    quillon::shell::WindowApp m_app;
};

// The main window and the plug-in that makes session windows.
struct Windows
{
    Windows()
        : mainManager(mainSize)
        , mainApp({&mainWindow, &mainEngine, &mainManager, &mainSize, libraryPath("quillon"), {}}, hostHooks())
    {
        mainSize.setScreens(s_hostSetup.screens);
        plugin = std::make_unique<quillon::engine::MultiWindow>([this](int64_t id, const QString &arguments) -> std::unique_ptr<quillon::engine::SubWindow> {
            auto window = std::make_unique<HostWindow>(id, arguments);
            windows[id] = window.get();
            return window;
        });
        quillon::shell::setUpMainWindow(*plugin, mainEngine, mainManager, mainSize, &mainWindow);
        manager().exitApp = [](int) {};
        await(mainApp.main({}));
    }
    // The session windows' pages go first and close their sessions; the
    // windows go once the core has answered.
    ~Windows()
    {
        for (auto &[id, window] : windows) {
            if (auto c = window->controller())
                c->clear();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(quillon::session::closingSessions(), 0);
        plugin.reset();
        QTRY_VERIFY(!mainApp.updateCheckRunning());
        waitForCoreReplies(mainEngine);
    }

    quillon::shell::QuillonMultiWindowManager &manager() { return quillon::shell::QuillonMultiWindowManager::instance(mainEngine); }
    bool ready(int64_t id, const QString &peer = kHostPeer)
    {
        return QTest::qWaitFor([&] { return windows.count(id) && plugin->hasMethodHandler(id) && windows.at(id)->page(peer); }, 10000);
    }

    quillon::engine::Engine mainEngine;
    QMainWindow mainWindow;
    quillon::engine::FakeWindowSize mainSize;
    quillon::engine::FakeWindowManager mainManager;
    quillon::shell::WindowApp mainApp;
    std::map<int64_t, HostWindow *> windows;
    std::unique_ptr<quillon::engine::MultiWindow> plugin;
};

} // namespace tavelin::test
