// The main window as the program starts it, on the stand-in core, with a
// manual session clock and a multi-window plug-in whose session windows are
// only recorded: the home tab's pages under test live in it.
#pragma once

#include "core_fixture.h"
#include "manual_session_clock.h"
#include "platform_fixture.h"
#include "sim_control.h"

#include "bridge/platform_ffi.h"
#include "engine/fake_window_plugins.h"
#include "engine/multi_window.h"
#include "session/ffi.h"
#include "shell/app_start.h"
#include "shell/multi_window_manager.h"
#include "shell/multi_window_setup.h"
#include "ui/desktop_tab_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMainWindow>
#include <QTest>

#include <functional>

namespace tavelin::test {

namespace qe = quillon::engine;

// A window manager that tells when its window is closed.
struct ClosingWindowManager : qe::FakeWindowManager
{
    using FakeWindowManager::FakeWindowManager;
    void close() override
    {
        if (onClose && !isPreventClose())
            onClose();
        FakeWindowManager::close();
    }
    std::function<void()> onClose;
};

// A session window the plug-in made: nothing runs in it.
struct RecordedWindow : qe::SubWindow
{
    RecordedWindow() : manager(size) {}
    qe::Engine &engine() override { return bare; }
    qe::WindowManager &windowManager() override { return manager; }
    qe::WindowSize &windowSize() override { return size; }

    qe::Engine bare;
    qe::FakeWindowSize size;
    ClosingWindowManager manager;
};

// Runs body against the core before a window starts (options it reads at start).
inline void withCore(const std::function<QCoro::Task<void>(quillon::QuillonImpl &core)> &body)
{
    qe::Engine setup;
    auto platform = quillon::PlatformFFI::install(setup, libraryPath("quillon"), std::make_shared<ScriptedFacts>());
    await(platform->init(QStringLiteral("main")));
    await(body(platform->ffiBind()));
    waitForCoreReplies(setup);
}

struct HomeHarness
{
    HomeHarness()
        : manager(size)
        , app({&window, &engine, &manager, &size, libraryPath("quillon"), std::make_shared<ScriptedFacts>()}, hooks())
    {
        size.setScreens(kOneScreen);
        engine.registry().put<quillon::session::SessionClock>(clock);
        plugin = std::make_unique<qe::MultiWindow>([this](int64_t id, const QString &arguments) -> std::unique_ptr<qe::SubWindow> {
            opened.append(QJsonDocument::fromJson(arguments.toUtf8()).object());
            if (makeWindow)
                return makeWindow(id, arguments);
            auto window = std::make_unique<RecordedWindow>();
            window->manager.onClose = [this] {
                if (onWindowGone)
                    onWindowGone();
            };
            return window;
        });
        quillon::shell::setUpMainWindow(*plugin, engine, manager, size, &window);
        window.resize(1000, 760);
        await(app.main({}));
        window.show();
        QApplication::setActiveWindow(&window);
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("the main window did not become active");
        // The home tab, as a click on "Remote Assistance" shows it.
        if (auto tabs = engine.registry().find<quillon::shell::DesktopTabController>()) {
            tabs->jumpToByKey(QStringLiteral("Home"));
            const bool shown = QTest::qWaitFor([&tabs] {
                const auto home = tabs->state.value().selectedTabInfo();
                return home && home->page && home->page->isVisible();
            });
            if (!shown)
                qWarning("the home tab did not show");
        }
        // The page's first requests (the last remote id) have their answers.
        QCoreApplication::processEvents();
        settle();
    }
    ~HomeHarness()
    {
        window.hide();
        if (auto ffi = session()) {
            QElapsedTimer waited;
            waited.start();
            while ((ffi->abModel->pullRunning() || ffi->groupModel->isPulling.value()) && waited.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QTest::qWait(50);
        plugin.reset();
        QTRY_VERIFY(!app.updateCheckRunning());
        waitForCoreReplies(engine);
    }

    static quillon::shell::StartupHooks hooks()
    {
        quillon::shell::StartupHooks hooks;
        quillon::shell::addMultiWindowHooks(hooks);
        return hooks;
    }

    std::shared_ptr<quillon::session::FFI> session() { return engine.registry().find<quillon::session::FFI>(); }
    quillon::QuillonImpl &core() { return quillon::PlatformFFI::instance(engine).ffiBind(); }
    template<typename Page>
    Page *page()
    {
        return window.findChild<Page *>();
    }
    // The answers and events the core sent by now have been handled.
    void settle()
    {
        await(core().mainGetApiServer());
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    qe::Engine engine;
    QMainWindow window;
    qe::FakeWindowSize size;
    qe::FakeWindowManager manager;
    std::shared_ptr<ManualSessionClock> clock = std::make_shared<ManualSessionClock>();
    quillon::shell::WindowApp app;
    QList<QJsonObject> opened; // the arguments of every session window made
    std::function<void()> onWindowGone; // run as each of them is closed
    // Set: makes the session windows instead of recording them.
    std::function<std::unique_ptr<qe::SubWindow>(int64_t id, const QString &arguments)> makeWindow;
    std::unique_ptr<qe::MultiWindow> plugin;
};

} // namespace tavelin::test
