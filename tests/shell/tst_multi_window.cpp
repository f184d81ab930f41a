// The multi-window manager over real engines in one process: a main window
// and session windows, each with its own engine, started on the stand-in
// core with scripted window plug-ins.
#include "core_fixture.h"
#include "log_capture.h"
#include "manual_session_clock.h"
#include "platform_fixture.h"
#include "test_main.h"

#include "bridge/platform_ffi.h"
#include "engine/fake_window_plugins.h"
#include "engine/method_channel.h"
#include "engine/multi_window.h"
#include "shell/app_entry.h"
#include "shell/app_start.h"
#include "shell/connect.h"
#include "ui/desktop_tab_controller.h"
#include "shell/multi_window_manager.h"
#include "shell/multi_window_setup.h"
#include "shell/window_frames.h"
#include "shell/window_services.h"

#include <QMainWindow>
#include <QScopeGuard>
#include <QTest>

using namespace quillon;
using namespace quillon::shell;
using namespace tavelin::test;
namespace qe = quillon::engine;

namespace {

// Runs the multi-window manager through opening, hiding, reusing and closing windows. A Harness
// starts the main window as id 0 and a plug-in whose factory builds a SessionWindow, with its own
// engine, for each new id. Tests act through a window's manager or a simulated system close, then
// compare the manager's id lists with the windows' tabs, frames and recorded calls. Windows talk
// through one method handler per id in the plug-in, and ready() waits until a window has its
// handler. Much of the work finishes later on the event loop, which is why many checks wait and
// retry.
const QString kTabsOption = QStringLiteral("enable-open-new-connections-in-tabs");

// The hooks for the main window and for session windows that do not keep their frames;
// framesHooks() builds on them.
StartupHooks multiWindowHooks()
{
    StartupHooks hooks;
    addMultiWindowHooks(hooks);
    return hooks;
}

// A session window as the plug-in's factory builds it, on scripted plug-ins.
struct SessionWindow : KeptEngine, qe::SubWindow
{
    SessionWindow(int64_t id, const QString &arguments, const QList<qe::ScreenInfo> &screens, bool frames = false)
        : m_manager(m_size)
        , m_app({&m_window, &m_engine, &m_manager, &m_size, libraryPath("quillon"), {}}, frames ? framesHooks() : multiWindowHooks())
    {
        // The screens are set before the window starts, so placement during the start already has
        // a work area to go by.
        m_size.setScreens(screens);
        // As the program's session windows have them: frames kept through the plug-in.
        if (frames)
            installWindowServices(m_engine, m_manager, m_size);
        // The start is still under way when the constructor returns. A test waits with
        // Harness::ready() before it relies on the window.
        startSessionWindow(m_app, id, arguments);
    }
    // Adds restoring and saving of the window's position to the common hooks. It is static because
    // the constructor calls it while the members are still being initialised.
    static StartupHooks framesHooks()
    {
        StartupHooks hooks = multiWindowHooks();
        hooks.restoreWindowPosition = restoreThisWindowPosition;
        hooks.saveWindowPosition = saveThisWindowPosition;
        return hooks;
    }
    qe::Engine &engine() override { return m_engine; }
    qe::WindowManager &windowManager() override { return m_manager; }
    qe::WindowSize &windowSize() override { return m_size; }

    // Null as long as the window's engine has no tab controller registered. tabKeys() and
    // selectedKey() then give an empty list and an empty text, so they can be called at any stage.
    std::shared_ptr<DesktopTabController> controller() { return m_engine.registry().find<DesktopTabController>(); }
    QStringList tabKeys()
    {
        QStringList keys;
        if (auto c = controller()) {
            for (const TabInfo &tab : c->state.value().tabs)
                keys.append(tab.key);
        }
        return keys;
    }
    // Empty text stands for no controller as well as for no selected tab.
    QString selectedKey()
    {
        auto c = controller();
        const auto tab = c ? c->state.value().selectedTabInfo() : std::nullopt;
        return tab ? tab->key : QString();
    }

    // A second name for the base's engine, not an engine of its own. The base is built first, so
    // the reference is valid for m_app below.
    qe::Engine &m_engine = KeptEngine::engine;
    QMainWindow m_window;
    // The order of these members matters. The manager takes the size, and the app takes pointers
    // to the window, the manager and the size, so each must be declared after what it uses and is
    // destroyed before it.
    qe::FakeWindowSize m_size;
    qe::FakeWindowManager m_manager;
    WindowApp m_app;
};

// One call as a window's handler received it, noted before the handler ran.
struct Call
{
    int64_t target;
    QString method;
    QVariant argument;
};

// The main window (window 0) and the plug-in that makes session windows.
struct Harness : KeptEngine
{
    // frames: the windows keep their frames in the stand-in core, as the
    // program's do.
    explicit Harness(QList<qe::ScreenInfo> screenList = kOneScreen, qe::MultiWindow::Factory factory = {}, bool frames = false)
        : screens(std::move(screenList))
        , mainManager(mainSize)
        , mainApp({&mainWindow, &mainEngine, &mainManager, &mainSize, libraryPath("quillon"), {}}, multiWindowHooks())
    {
        mainSize.setScreens(screens);
        // A factory passed in replaces the scripted windows. The windows map then stays empty, so
        // window() and launchArguments() throw; such a test must go through the plug-in instead.
        if (!factory) {
            factory = [this, frames](int64_t id, const QString &arguments) -> std::unique_ptr<qe::SubWindow> {
                auto window = std::make_unique<SessionWindow>(id, arguments, screens, frames);
                // The plug-in owns the window and the map keeps a plain pointer, which is good for
                // as long as the plug-in keeps the object.
                windows[id] = window.get();
                return window;
            };
        }
        plugin = std::make_unique<qe::MultiWindow>(std::move(factory));
        // The plug-in is joined to the main window before main() runs, so the main window's start
        // already finds it.
        setUpMainWindow(*plugin, mainEngine, mainManager, mainSize, &mainWindow);
        if (frames)
            installWindowServices(mainEngine, mainManager, mainSize, plugin.get());
        // Records the exit code instead of ending the test process. Tests read exitCodes to see
        // whether, and how often, the app wanted to quit.
        manager().exitApp = [this](int code) { exitCodes.append(code); };
        // Waits for the main window's start, so a test can open sessions as soon as it has its
        // Harness.
        await(mainApp.main({}));
    }
    ~Harness()
    {
        // Lets work that is still queued run while all the windows exist.
        QTest::qWait(150);
        // The session windows go while the main window and its engine are still alive.
        plugin.reset();
        // A running update check, and then any open core replies, are waited for, since both could
        // otherwise land on members that are already destroyed.
        QTRY_VERIFY(!mainApp.updateCheckRunning());
        waitForCoreReplies(mainEngine);
    }

    // There is one manager per engine, and this is the main window's. Tests that act as a session
    // window call instance() with that window's engine.
    QuillonMultiWindowManager &manager() { return QuillonMultiWindowManager::instance(mainEngine); }
    QuillonImpl &core() { return PlatformFFI::instance(mainEngine).ffiBind(); }
    // On is stored as an empty value, that is the default, and off as "N".
    void setTabs(bool on) { await(core().mainSetLocalOption(kTabsOption, on ? QString() : QStringLiteral("N"))); }

    // The window has started and answers calls.
    bool ready(int64_t id)
    {
        // Gives false after five seconds, so callers must check the result.
        return QTest::qWaitFor([&] { return plugin->hasMethodHandler(id); }, 5000);
    }
    SessionWindow &window(int64_t id) { return *windows.at(id); }
    // These are the arguments as the window's own start decoded them, so they show what arrived
    // and not merely what was sent.
    QJsonObject launchArguments(int64_t id) { return window(id).m_app.decision().arguments; }

    // Records every call that the window receives from now on.
    void record(int64_t id)
    {
        // Wraps the handler in place, so the window must be ready first. Recording a window twice
        // would note each of its calls twice.
        auto inner = plugin->methodHandler(id);
        plugin->setMethodHandler(id, [this, id, inner](QString method, QVariant argument, int64_t from) {
            // The argument is copied into the list before it is moved on to the real handler,
            // whose answer goes back unchanged.
            calls.append({id, method, argument});
            return inner(std::move(method), std::move(argument), from);
        });
    }
    // The calls of all recorded windows share one list; this picks one window's methods in the
    // order they arrived.
    QStringList methodsTo(int64_t id) const
    {
        QStringList out;
        for (const Call &call : calls) {
            if (call.target == id)
                out.append(call.method);
        }
        return out;
    }

    QList<qe::ScreenInfo> screens;
    qe::Engine &mainEngine = KeptEngine::engine;
    QMainWindow mainWindow;
    qe::FakeWindowSize mainSize;
    qe::FakeWindowManager mainManager;
    WindowApp mainApp;
    std::map<int64_t, SessionWindow *> windows;
    QList<Call> calls;
    QList<int> exitCodes;
    std::unique_ptr<qe::MultiWindow> plugin; // goes first, with the session windows
};

// Lets QCOMPARE take a set of ids. A bare braced list would be split at its commas by the macro.
QSet<int> ids(std::initializer_list<int> list)
{
    return QSet<int>(list);
}

} // namespace

// There is no init() or cleanup(): a test builds its own Harness, so its session windows count
// from 1.
class TstMultiWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowArguments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        SessionRequest plain;
        // An unset password and forceRelay are written as null, while the other unset values are
        // left out.
        QTest::newRow("remote, nothing given") << sessionWindowArguments(WindowType::RemoteDesktop, QStringLiteral("123"), plain)
                                               << QStringLiteral("{\"type\":1,\"id\":\"123\",\"password\":null,\"forceRelay\":null}");
        SessionRequest full;
        full.password = QStringLiteral("pw");
        full.forceRelay = true;
        full.loginMethod = QStringLiteral("request-approval");
        // Given as false, not left unset. It must still appear in the text, which tells the two
        // states apart.
        full.isSharedPassword = false;
        full.isRDP = true;
        full.connToken = QStringLiteral("tok");
        QTest::newRow("port forward, all given")
            << sessionWindowArguments(WindowType::PortForward, QStringLiteral("9"), full)
            << QStringLiteral("{\"type\":4,\"id\":\"9\",\"password\":\"pw\",\"forceRelay\":true,\"isRDP\":true,\"isSharedPassword\":false,"
                              "\"connToken\":\"tok\",\"loginMethod\":\"request-approval\"}");
        // A terminal also writes isSharedPassword and connToken as null, unlike the remote desktop
        // row. isTerminalAdmin appears in the next row, where it is set.
        QTest::newRow("terminal keeps its nulls") << terminalWindowArguments(QStringLiteral("7"), plain)
                                                  << QStringLiteral("{\"type\":5,\"id\":\"7\",\"password\":null,\"forceRelay\":null,"
                                                                    "\"isSharedPassword\":null,\"connToken\":null}");
        SessionRequest admin;
        admin.isTerminalAdmin = true;
        QTest::newRow("administrator terminal") << terminalWindowArguments(QStringLiteral("7"), admin)
                                                << QStringLiteral("{\"type\":5,\"id\":\"7\",\"password\":null,\"forceRelay\":null,"
                                                                  "\"isSharedPassword\":null,\"connToken\":null,\"isTerminalAdmin\":true}");
    }
    void windowArguments()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The texts are compared rather than parsed objects, so the order of the keys is checked
        // as well.
        QCOMPARE(text, expected);
    }

    void callsAreLoggedWithoutSecrets()
    {
        const QVariantMap map{{QStringLiteral("id"), QStringLiteral("123")},
                              {QStringLiteral("password"), QStringLiteral("hunter2")},
                              {QStringLiteral("connToken"), QStringLiteral("t0ken")}};
        const QString json = QStringLiteral("{\"id\":\"123\",\"password\":\"hunter2\",\"connToken\":\"t0ken\"}");
        // An argument may be a map or a JSON text. The secrets must be masked in both, while the
        // peer id stays readable for whoever reads the log.
        for (const QString &logged : {redactedCallArgument(map), redactedCallArgument(json)}) {
            QVERIFY(!logged.contains(QStringLiteral("hunter2")));
            QVERIFY(!logged.contains(QStringLiteral("t0ken")));
            QVERIFY(logged.contains(QStringLiteral("123")));
        }
    }

    void callsCarryJsonValuesOnly()
    {
        Harness h;
        // Replaces the main window's handler with an echo, so the answer shows the argument as it
        // looked after crossing.
        h.plugin->setMethodHandler(0, [](QString method, QVariant argument, int64_t) -> QCoro::Task<QVariant> {
            co_return QVariantMap{{QStringLiteral("method"), method}, {QStringLiteral("argument"), argument}};
        });
        const QVariant answer = await(h.plugin->invokeMethod(0, 0, QStringLiteral("echo"), QVariantList{1, QStringLiteral("a"), true}));
        QCOMPARE(answer.toMap().value(QStringLiteral("argument")).toList().size(), 3);
        // A window id of the platform's long type stays a number.
        const QVariant id = await(h.plugin->invokeMethod(0, 0, QStringLiteral("echo"), QVariant::fromValue(int64_t(7))));
        // The id must come back as a 64-bit integer and not as a double or a text.
        QCOMPARE(id.toMap().value(QStringLiteral("argument")).typeId(), QMetaType::LongLong);
        // An object never crosses.
        QVERIFY_THROWS_EXCEPTION(qe::MethodCallError,
                                 await(h.plugin->invokeMethod(0, 0, QStringLiteral("echo"), QVariant::fromValue<QObject *>(&h.mainWindow))));
        // No window has the id 42. The call must fail at the caller instead of returning an empty
        // answer.
        QVERIFY_THROWS_EXCEPTION(qe::MethodCallError, await(h.plugin->invokeMethod(0, 42, QStringLiteral("echo"))));
    }

    void secondRemoteSessionBecomesATabWithTabsOn()
    {
        Harness h;
        h.setTabs(true);
        const auto first = await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        // For a newly opened window the result is its id.
        QCOMPARE(first.result->toInt(), 1);
        QVERIFY(h.ready(1));
        QCOMPARE(h.manager().remoteDesktopWindows, QList<int>{1});
        QCOMPARE(h.manager().activeWindows, ids({0, 1}));
        // Recording starts after the first session is open, so the list holds what the second one
        // causes.
        h.record(1);
        await(h.manager().newRemoteDesktop(QStringLiteral("222222222")));
        QCOMPARE(h.plugin->subWindowIds(), QList<int64_t>{1});
        // One call and no new window id: the manager handed the session to window 1 instead of
        // opening window 2.
        QCOMPARE(h.methodsTo(1), QStringList{QStringLiteral("new_remote_desktop")});
        QCOMPARE(h.window(1).tabKeys(), (QStringList{QStringLiteral("111111111"), QStringLiteral("222222222")}));
        QCOMPARE(h.window(1).selectedKey(), QStringLiteral("222222222"));
        // The window's first frame: (1280 + 20) x (720 + 20), centred in the work area.
        QCOMPARE(h.window(1).m_manager.frame(), QRect((1920 - 1300) / 2, (1040 - 740) / 2, 1300, 740));
        // Titled by the manager with the peer; the window's start-up keeps that title.
        QStringList titles;
        for (const auto &call : h.window(1).m_manager.calls()) {
            if (call.method == QLatin1String("setTitle"))
                titles.append(call.argument.toString());
        }
        // Then each page's first frame runs its tab's selection steps; the
        // selected tab's title stays.
        QVERIFY(!titles.isEmpty());
        // The first title comes from the manager and the last from the selected tab, so a wrong
        // title set later by another tab's page would show here.
        QCOMPARE(titles.first(), QStringLiteral("111111111 - Remote Desktop - Tavelin"));
        QCOMPARE(titles.last(), QStringLiteral("222222222 - Remote Desktop - Tavelin"));
    }

    void shownPeerIsSelectedWithTabsOff()
    {
        Harness h;
        h.setTabs(false);
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        await(h.manager().newRemoteDesktop(QStringLiteral("222222222")));
        QVERIFY(h.ready(2));
        // With tabs off a second peer gets a window of its own.
        QCOMPARE(h.manager().remoteDesktopWindows, (QList<int>{1, 2}));
        // Window 1 also shows a second peer, selected.
        await(h.manager().callWindow(1, QStringLiteral("new_remote_desktop"), sessionWindowArguments(WindowType::RemoteDesktop, QStringLiteral("333333333"), {})));
        // Peer 111111111 is now a tab in the background of window 1, which is the case the next
        // request must find.
        QCOMPARE(h.window(1).selectedKey(), QStringLiteral("333333333"));
        h.record(1);
        h.record(2);
        const auto result = await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        // A session that is already open answers true rather than a window id.
        QCOMPARE(result.result->toBool(), true);
        // The manager asks the windows with active_session. Window 1 says yes, so window 2 is not
        // asked at all.
        QCOMPARE(h.methodsTo(1), QStringList{QStringLiteral("active_session")});
        QVERIFY(h.methodsTo(2).isEmpty());
        // Being asked is enough to bring the peer's tab to the front of its window.
        QCOMPARE(h.window(1).selectedKey(), QStringLiteral("111111111"));
        QCOMPARE(h.plugin->subWindowIds(), (QList<int64_t>{1, 2}));
        h.setTabs(true);
    }

    void hiddenWindowIsReused()
    {
        Harness h;
        h.setTabs(false);
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        // Its close button hides it and tells the main window.
        h.window(1).m_manager.systemClose();
        QTRY_COMPARE(h.manager().inactiveWindows, ids({1}));
        QVERIFY(!h.window(1).m_manager.isVisible());
        // Hiding closes the tabs, so the window holds no session when it is used again.
        QVERIFY(h.window(1).tabKeys().isEmpty());
        // The window moves from the active to the inactive set. The main window is still active,
        // so the app does not exit.
        QCOMPARE(h.manager().activeWindows, ids({0}));
        QVERIFY(h.exitCodes.isEmpty());

        await(h.manager().newRemoteDesktop(QStringLiteral("222222222")));
        // No second id appears: a hidden window of the same kind is taken before a new one is
        // made, even with tabs off.
        QCOMPARE(h.plugin->subWindowIds(), QList<int64_t>{1});
        QCOMPARE(h.window(1).tabKeys(), QStringList{QStringLiteral("222222222")});
        // Brought to the front a little after its new tab is placed.
        QTRY_VERIFY(h.window(1).m_manager.isVisible());
        // The window counts as active again once it has been raised, which happens after
        // newRemoteDesktop returns. Hence the retry.
        QTRY_COMPARE(h.manager().activeWindows, ids({0, 1}));
        QVERIFY(h.manager().inactiveWindows.isEmpty());
        h.setTabs(true);
    }

    void closingTheLastActiveWindowClosesAllAndExits()
    {
        Harness h;
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        await(h.manager().newFileTransfer(QStringLiteral("222222222")));
        QVERIFY(h.ready(1));
        QVERIFY(h.ready(2));
        h.mainManager.systemClose();
        // The main window is merely hidden at this point. It closes for good together with the
        // others at the end.
        QTRY_VERIFY(!h.manager().activeWindows.contains(0));
        QVERIFY(!h.mainManager.isVisible());
        QVERIFY(h.exitCodes.isEmpty()); // session windows are still shown
        h.window(2).m_manager.systemClose();
        // Closing one of two session windows takes its id from the active set and nothing more.
        QTRY_COMPARE(h.manager().activeWindows, ids({1}));
        QVERIFY(h.exitCodes.isEmpty());
        // Must come before the close that causes the message. The test also fails if the message
        // is not logged.
        QTest::ignoreMessage(QtInfoMsg, "Start closing Quillon...");
        h.window(1).m_manager.systemClose();
        // With the last id gone from the active set the manager closes all windows and asks for
        // exit code 0, once.
        QTRY_COMPARE(h.exitCodes, QList<int>{0});
        QVERIFY(h.window(1).m_manager.isClosed());
        // Window 2 and the main window were only hidden before; the shutdown has to close hidden
        // windows too.
        QVERIFY(h.window(2).m_manager.isClosed());
        QVERIFY(h.mainManager.isClosed());
        QVERIFY(h.plugin->subWindowIds().isEmpty());
        QVERIFY(h.manager().remoteDesktopWindows.isEmpty());
        QVERIFY(h.manager().fileTransferWindows.isEmpty());
    }

    void connectFromTheMainWindow_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("forceRelay");
        QTest::newRow("blanks between the groups") << QStringLiteral("123 456 789") << false;
        // The /r is not part of the id. It becomes forceRelay = true, and the id is still
        // 123456789.
        QTest::newRow("changed answer forces relay") << QStringLiteral("123 456 789/r") << true;
    }
    void connectFromTheMainWindow()
    {
        QFETCH(QString, typed);
        QFETCH(bool, forceRelay);
        Harness h;
        // A null page means that no widget is tied to the request.
        await(shell::connect(h.mainEngine, nullptr, typed));
        QVERIFY(h.ready(1));
        QCOMPARE(h.manager().remoteDesktopWindows, QList<int>{1});
        const QJsonObject args = h.launchArguments(1);
        QCOMPARE(args.value(QLatin1String("id")).toString(), QStringLiteral("123456789"));
        QCOMPARE(args.value(QLatin1String("forceRelay")).toBool(), forceRelay);
        QCOMPARE(h.window(1).tabKeys(), QStringList{QStringLiteral("123456789")});
    }

    void connectFromASessionWindowAsksTheMainWindow()
    {
        Harness h;
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        // The session window has to pass the request on, so the main window is the one to record.
        h.record(0);
        ConnectRequest request;
        request.isFileTransfer = true;
        request.password = QStringLiteral("pw");
        await(shell::connect(h.window(1).m_engine, nullptr, QStringLiteral("987 654 321"), request));
        QCOMPARE(h.methodsTo(0), QStringList{QStringLiteral("connect")});
        const QVariantMap sent = h.calls.first().argument.toMap();
        QStringList keys = sent.keys();
        keys.sort();
        // All eleven keys are expected although the request sets two fields besides the id. Values
        // that were not given still travel, as the null token below shows.
        QStringList expected{QStringLiteral("id"),         QStringLiteral("isFileTransfer"), QStringLiteral("isViewCamera"),
                             QStringLiteral("isTerminal"), QStringLiteral("isTcpTunneling"), QStringLiteral("isRDP"),
                             QStringLiteral("password"),   QStringLiteral("isSharedPassword"), QStringLiteral("forceRelay"),
                             QStringLiteral("connToken"),  QStringLiteral("loginMethod")};
        expected.sort();
        QCOMPARE(keys, expected);
        QCOMPARE(sent.value(QStringLiteral("id")).toString(), QStringLiteral("987654321"));
        QVERIFY(sent.value(QStringLiteral("connToken")).isNull());
        // The main window opened the file transfer.
        QVERIFY(h.ready(2));
        // The new window belongs to the main window's manager and takes the next id, 2.
        QCOMPARE(h.manager().fileTransferWindows, QList<int>{2});
        // The password has passed through the connect call and on into the new window's launch
        // arguments.
        QCOMPARE(h.launchArguments(2).value(QLatin1String("password")).toString(), QStringLiteral("pw"));
    }

    void requestOfAVanishedPageIsDropped()
    {
        Harness h;
        auto *page = new QWidget;
        // The coroutine has started and waits for the core. The test holds its task and awaits it
        // after the page is gone.
        auto task = shell::connect(h.mainEngine, page, QStringLiteral("123456789"));
        delete page; // while the core resolves the id
        // The request must notice on its return that the page has gone, and open nothing.
        await(std::move(task));
        QVERIFY(h.plugin->subWindowIds().isEmpty());
        // An empty id, or one of blanks, does nothing at all.
        for (const QString &id : {QString(), QStringLiteral("   "), QStringLiteral(" \t ")}) {
            // Blanks are removed from an id, so these three all end up empty and open no window.
            await(shell::connect(h.mainEngine, nullptr, id));
            QVERIFY(h.plugin->subWindowIds().isEmpty());
        }
    }

    void portForwardComesBeforeTerminal()
    {
        Harness h;
        ConnectRequest request;
        // Both kinds are set on purpose. The port forward is tested first, so the terminal flag
        // has no effect.
        request.isTerminal = true;
        request.isRDP = true;
        await(shell::connect(h.mainEngine, nullptr, QStringLiteral("123456789"), request));
        QCOMPARE(h.manager().portForwardWindows, QList<int>{1});
        QVERIFY(h.manager().terminalWindows.isEmpty());
        QVERIFY(h.ready(1));
        QCOMPARE(h.launchArguments(1).value(QLatin1String("isRDP")).toBool(), true);
    }

    void terminalsAlwaysGetANewWindowAndSizesGrow()
    {
        Harness h({{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0}});
        for (const char *peer : {"1", "2", "3"})
            await(h.manager().newTerminal(QString::fromLatin1(peer)));
        QCOMPARE(h.manager().terminalWindows, (QList<int>{1, 2, 3}));
        // The first window is 1300 x 740 and each further one is 20 larger each way, so the third
        // is 1300 + 2 * 20 by 740 + 2 * 20.
        QCOMPARE(h.window(3).m_manager.frame().size(), QSize(1340, 780));
        QVERIFY(h.ready(3));
        // A peer shown in the selected tab of a terminal window opens nothing.
        h.record(3);
        h.record(2);
        await(h.manager().newTerminal(QStringLiteral("2")));
        // Window 3 shows another peer and window 2 shows this one. Both were asked, and no fourth
        // window was made.
        QCOMPARE(h.methodsTo(3), QStringList{QStringLiteral("active_session")});
        QCOMPARE(h.methodsTo(2), QStringList{QStringLiteral("active_session")});
        QCOMPARE(h.plugin->subWindowIds().size(), 3);
    }

    void newWindowIsClampedToTheWorkArea()
    {
        Harness h({{QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 680), 1.0}});
        await(h.manager().newFileTransfer(QStringLiteral("123456789")));
        // The usual 1300 x 740 does not fit into 1280 x 680, so the frame shrinks to the work area
        // and starts at its corner.
        QCOMPARE(h.window(1).m_manager.frame(), QRect(0, 0, 1280, 680));
        QVERIFY(h.ready(1));
    }

    void monitorOfAllDisplaysOpensInAWindowOfItsOwn()
    {
        Harness h;
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        h.record(0);
        // Display -1 stands for all displays and 3 is their count. The function does not wait for
        // the window, so the next line does.
        openMonitorInNewTabOrWindow(h.window(1).m_engine, -1, QStringLiteral("111111111"), 3);
        QVERIFY(QTest::qWaitFor([&] { return h.manager().remoteDesktopWindows.size() == 2; }, 5000));
        const QJsonObject sent = QJsonDocument::fromJson(h.calls.first().argument.toString().toUtf8()).object();
        // The type is the number of WindowType::RemoteDesktop, and window_id names the window that
        // asked.
        QCOMPARE(sent.value(QLatin1String("window_type")).toInt(), 1);
        QCOMPARE(sent.value(QLatin1String("window_id")).toInt(), 1);
        QVERIFY(h.ready(2));
        const QJsonObject args = h.launchArguments(2);
        // The new window learns which window the session came from.
        QCOMPARE(args.value(QLatin1String("tab_window_id")).toInt(), 1);
        // Display -1 with a count of 3 has been spelled out as the list 0, 1, 2.
        QCOMPARE(args.value(QLatin1String("displays")).toArray(), (QJsonArray{0, 1, 2}));
    }

    void bumpMouseReachesTheHostChannel()
    {
        Harness h;
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        QVariant received;
        // Captured by reference in the handler below, so changing it later changes what the host
        // channel answers.
        QVariant answer = true;
        h.mainEngine.methodChannel(QLatin1String(tavelin::kHostChannelName))
            .setMethodCallHandler([&](const QString &method, const QVariant &arguments) -> QCoro::Task<QVariant> {
                if (method == QLatin1String("bumpMouse"))
                    received = arguments;
                co_return answer;
            });
        auto &sessionManager = QuillonMultiWindowManager::instance(h.window(1).m_engine);
        QVariantMap offsets{{QStringLiteral("dx"), 3}, {QStringLiteral("dy"), -2}};
        // The session window's manager calls the main window, which passes the offsets on to the
        // host channel of its own engine.
        auto moved = await(sessionManager.call(WindowType::Main, QStringLiteral("bump_mouse"), offsets));
        QCOMPARE(moved.result->toBool(), true);
        QCOMPARE(received.toMap().value(QStringLiteral("dx")).toInt(), 3);
        QCOMPARE(received.toMap().value(QStringLiteral("dy")).toInt(), -2);
        answer = QVariant();
        moved = await(sessionManager.call(WindowType::Main, QStringLiteral("bump_mouse"), offsets));
        // An empty answer from the host counts as false and does not fail the call.
        QCOMPARE(moved.result->toBool(), false);
    }

    void realSessionWindowsOnTopLevelWidgets()
    {
        // With this factory h.windows stays empty, so the test reaches the window through
        // plugin->windowManager().
        Harness h(kOneScreen, qtSessionWindowFactory(libraryPath("quillon"), std::make_shared<ScriptedFacts>()));
        await(h.manager().newViewCamera(QStringLiteral("123456789")));
        QVERIFY(h.ready(1));
        qe::WindowManager *window = h.plugin->windowManager(1);
        QVERIFY(window->isVisible());
        // With closing prevented, the close button is reported to the window's code, which can
        // hide the window instead.
        QVERIFY(window->isPreventClose());
        // Sessions tell apart in the task bar: the peer stays in the title.
        QCOMPARE(window->title(), QStringLiteral("123456789 - View Camera - Tavelin"));
        // A second camera session is a tab of the same window.
        await(h.manager().newViewCamera(QStringLiteral("987654321")));
        QCOMPARE(h.plugin->subWindowIds(), QList<int64_t>{1});
        // The answer joins the peer ids of the window's tabs with commas, in tab order.
        QCOMPARE(await(h.manager().callWindow(1, QStringLiteral("get_remote_list"))).toString(), QStringLiteral("123456789,987654321"));
        await(h.manager().closeAllSubWindows());
        QVERIFY(!window->isVisible());
        QVERIFY(h.plugin->subWindowIds().isEmpty());
    }

    void closingTerminalsSavesOnlyTheLastFrame()
    {
        Harness h;
        QStringList saved;
        // Stands in for the real saving and notes "type:id" for each frame that would be written.
        h.manager().saveWindowPosition = [&saved](WindowType type, int id) -> QCoro::Task<void> {
            saved.append(QString::number(int(type)) + QLatin1Char(':') + QString::number(id));
            co_return;
        };
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        await(h.manager().newTerminal(QStringLiteral("1")));
        await(h.manager().newTerminal(QStringLiteral("2")));
        for (int id : {1, 2, 3})
            QVERIFY(h.ready(id));
        await(h.manager().closeAllSubWindows());
        // The order in which windows are saved is not part of the check.
        saved.sort();
        // Window 1 is the remote desktop (type 1) and window 3 the last terminal (type 5). Window
        // 2, a terminal opened earlier, saves nothing.
        QCOMPARE(saved, (QStringList{QStringLiteral("1:1"), QStringLiteral("5:3")}));
        QVERIFY(h.manager().terminalWindows.isEmpty());
        QCOMPARE(h.manager().activeWindows, ids({0}));
    }

    void mainWindowIsNeverInactive()
    {
        Harness h;
        // Id 0 leaves the active set but does not enter the inactive one, from which hidden
        // windows are taken for reuse.
        await(h.manager().unregisterActiveWindow(0));
        QVERIFY(h.manager().inactiveWindows.isEmpty());
        QCOMPARE(h.exitCodes, QList<int>{0}); // nothing was shown any more
    }

    void movingATab_data()
    {
        QTest::addColumn<QString>("argument");
        // The launch arguments expected in the new window. Empty means that no window may open.
        QTest::addColumn<QString>("opened");
        // The argument is a comma-separated text: the window the tab leaves, the peer, the session
        // id and the kind.
        QTest::newRow("remote tab") << QStringLiteral("1,222222222,0F4E2C5A-6B1D-4C3E-9A7B-1234567890AB,RemoteDesktop")
                                    << QStringLiteral("{\"id\":\"222222222\",\"session_id\":\"0F4E2C5A-6B1D-4C3E-9A7B-1234567890AB\",\"tab_window_id\":1,\"type\":1,\"windowId\":2}");
        QTest::newRow("window id not a number") << QStringLiteral("x,222222222,s,RemoteDesktop") << QString();
        QTest::newRow("no kind") << QStringLiteral("1,222222222,s") << QString();
        QTest::newRow("file transfer does not move") << QStringLiteral("1,222222222,s,FileTransfer") << QString();
    }
    void movingATab()
    {
        QFETCH(QString, argument);
        QFETCH(QString, opened);
        Harness h;
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        // Called as the session window would, so the argument crosses to the main window before it
        // is read.
        await(QuillonMultiWindowManager::instance(h.window(1).m_engine).call(WindowType::Main, QStringLiteral("move_tab_to_new_window"), argument));
        if (opened.isEmpty()) {
            // Arguments that cannot be read, or a kind that does not move, leave the call without
            // effect and do not fail it.
            QCOMPARE(h.plugin->subWindowIds(), QList<int64_t>{1});
            return;
        }
        // Never a tab of the open window, even with tabs on.
        QCOMPARE(h.plugin->subWindowIds(), (QList<int64_t>{1, 2}));
        QVERIFY(h.ready(2));
        // Parsed objects are compared, so key order does not matter. The windowId of 2 is the new
        // window's own id.
        QCOMPARE(h.launchArguments(2), QJsonDocument::fromJson(opened.toUtf8()).object());
    }

    // Arguments of another shape fail the call at the caller, and the main
    // window changes nothing.
    void malformedMainCallsFail_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        // A complete set of the values connect needs. The rows derived from it break one value
        // each, so a failure points at that value.
        const QVariantMap kinds{{QStringLiteral("id"), QStringLiteral("222222222")},     {QStringLiteral("isFileTransfer"), false},
                                {QStringLiteral("isViewCamera"), false}, {QStringLiteral("isTerminal"), false},
                                {QStringLiteral("isTcpTunneling"), false}, {QStringLiteral("isRDP"), false}};
        QVariantMap noKind = kinds;
        noKind.remove(QStringLiteral("isFileTransfer"));
        QVariantMap noId = kinds;
        noId.remove(QStringLiteral("id"));
        QVariantMap textPassword = kinds;
        // An optional value may be absent, but one that is present must have the right type.
        textPassword.insert(QStringLiteral("password"), 5);
        QTest::newRow("show with a text id") << QStringLiteral("show") << QVariant(QVariantMap{{QStringLiteral("id"), QStringLiteral("abc")}});
        QTest::newRow("hide without id") << QStringLiteral("hide") << QVariant(QVariantMap{});
        QTest::newRow("show with a text") << QStringLiteral("show") << QVariant(QStringLiteral("1"));
        QTest::newRow("connect without isFileTransfer") << QStringLiteral("connect") << QVariant(noKind);
        QTest::newRow("connect without id") << QStringLiteral("connect") << QVariant(noId);
        QTest::newRow("connect with a number password") << QStringLiteral("connect") << QVariant(textPassword);
        QTest::newRow("bump_mouse without dy") << QStringLiteral("bump_mouse") << QVariant(QVariantMap{{QStringLiteral("dx"), 3}});
        QTest::newRow("bump_mouse with a text dx")
            << QStringLiteral("bump_mouse") << QVariant(QVariantMap{{QStringLiteral("dx"), QStringLiteral("x")}, {QStringLiteral("dy"), 1}});
        // The key has no quotes, so the text does not parse as JSON.
        QTest::newRow("monitor: not JSON") << QStringLiteral("open_monitor_session") << QVariant(QStringLiteral("{window_id: 1"));
        QTest::newRow("monitor: no peer")
            << QStringLiteral("open_monitor_session")
            << QVariant(QStringLiteral("{\"window_id\":1,\"display\":0,\"display_count\":1,\"window_type\":1}"));
        // The rectangle has one of its sides and no more. It must be refused rather than filled up
        // with zeros.
        QTest::newRow("monitor: bad rectangle")
            << QStringLiteral("open_monitor_session")
            << QVariant(QStringLiteral("{\"window_id\":1,\"peer_id\":\"222222222\",\"display\":0,\"display_count\":1,"
                                       "\"window_type\":1,\"screen_rect\":{\"l\":0}}"));
    }
    void malformedMainCallsFail()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        Harness h;
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        // Kept from before the call, to show afterwards that no window was shown or hidden.
        const QSet<int> active = h.manager().activeWindows;
        auto &caller = QuillonMultiWindowManager::instance(h.window(1).m_engine);
        const QString failure = failureText([&] { await(caller.call(WindowType::Main, method, argument)); });
        // The error that reaches the caller names the method, so the caller can tell which call
        // went wrong.
        QVERIFY2(failure.contains(method), qPrintable(failure));
        // Gives a window that was opened by mistake time to appear before the ids are compared.
        QTest::qWait(100);
        QCOMPARE(h.plugin->subWindowIds(), QList<int64_t>{1});
        QCOMPARE(h.manager().activeWindows, active);
    }

    void mainCallLogs()
    {
        Harness h;
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        auto &caller = QuillonMultiWindowManager::instance(h.window(1).m_engine);
        tavelin::test::LogCapture log;
        // Both parts of a tab move are read, whatever the other gives.
        await(caller.call(WindowType::Main, QStringLiteral("move_tab_to_new_window"), QStringLiteral("x,abc,uuid")));
        // "x" is no window id and the text has no fourth part for the kind. Both lines must
        // appear, so the first failure does not end the reading.
        QVERIFY(log.contains(QStringLiteral("Failed to parse window id 'x,abc,uuid'")));
        QVERIFY(log.contains(QStringLiteral("Failed to parse window type 'x,abc,uuid'")));
        // The one line of a connect call masks the password and the token.
        QVariantMap connect = connectCallArgument(QStringLiteral("333333333"), {});
        connect.insert(QStringLiteral("password"), QStringLiteral("hunter2"));
        connect.insert(QStringLiteral("connToken"), QStringLiteral("t0ken"));
        await(caller.call(WindowType::Main, QStringLiteral("connect"), connect));
        // Exactly one line for the call: a second one, perhaps unmasked, would fail here.
        QCOMPARE(log.count(QStringLiteral("[Main] call connect with args")), 1);
        // All captured lines are searched, since a secret could also slip out through a message
        // other than the call's own.
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(QStringLiteral("hunter2")) && !line.contains(QStringLiteral("t0ken")), qPrintable(line));
        }
        // A connect without the optional values opens the session with their
        // defaults, as a tab of the open window.
        QTRY_VERIFY(h.window(1).tabKeys().contains(QStringLiteral("333333333")));
        QCOMPARE(h.plugin->subWindowIds(), QList<int64_t>{1});
    }

    void sessionWindowComesBackOnTop()
    {
        Harness h;
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        // Marks window 1 as hidden without going through its close button.
        await(h.manager().unregisterActiveWindow(1));
        QCOMPARE(h.manager().inactiveWindows, ids({1}));
        // The session window's manager is called, yet the main window's sets change: the request
        // is passed on to the main window.
        await(QuillonMultiWindowManager::instance(h.window(1).m_engine).windowOnTop(1));
        QCOMPARE(h.manager().activeWindows, ids({0, 1}));
        QVERIFY(h.manager().inactiveWindows.isEmpty());
        QVERIFY(h.window(1).m_manager.isVisible());
    }

    void otherRemoteWindowsCoordinates()
    {
        Harness h;
        // With tabs off the three peers get three windows instead of three tabs.
        h.setTabs(false);
        for (const char *peer : {"111111111", "222222222", "333333333"})
            await(h.manager().newRemoteDesktop(QString::fromLatin1(peer)));
        for (int id : {1, 2, 3})
            QVERIFY(h.ready(id));
        // Windows 1 and 2 can tell their coordinates; window 3 is hidden.
        for (int id : {1, 2}) {
            auto inner = h.plugin->methodHandler(id);
            // Answers this one method with the window's own id, so the result shows which windows
            // were asked. Other calls go on to the real handler.
            h.plugin->setMethodHandler(id, [id, inner](QString method, QVariant argument, int64_t from) -> QCoro::Task<QVariant> {
                if (method == QLatin1String("remote_window_coords"))
                    co_return QStringLiteral("{\"window\":%1}").arg(id);
                co_return co_await inner(method, argument, from);
            });
        }
        await(h.manager().unregisterActiveWindow(3));
        const QList<QJsonObject> coords = await(QuillonMultiWindowManager::instance(h.window(1).m_engine).getOtherRemoteWindowCoordsFromMain());
        // Window 1 is the one that asks and is left out, and window 3 is hidden, so window 2 alone
        // remains.
        QCOMPARE(coords, (QList<QJsonObject>{QJsonObject{{QStringLiteral("window"), 2}}}));
        h.setTabs(true);
    }

    void monitorInTheSameTab_data()
    {
        QTest::addColumn<int>("display");
        QTest::addColumn<QString>("asked");
        QTest::newRow("all of three") << -1 << QStringLiteral("[0,1,2]");
        QTest::newRow("one") << 2 << QStringLiteral("[2]");
    }
    void monitorInTheSameTab()
    {
        QFETCH(int, display);
        QFETCH(QString, asked);
        FakeCore core;
        // Needs no Harness: one window on a scripted core is enough to see the call that goes out.
        InitializedWindow window(core, QStringLiteral("remote,1"));
        core.script("session_switch_display", "[0, null]");
        openMonitorInTheSameTab(window.ffi->ffiBind(), QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301"), display, 3);
        QTRY_COMPARE(core.callsOf(QStringLiteral("session_switch_display")).size(), 1);
        const QJsonArray args = core.callsOf(QStringLiteral("session_switch_display")).at(0)[QStringLiteral("args")].toArray();
        QCOMPARE(args.at(0).toBool(), true);
        // Display -1 of three becomes [0,1,2], while display 2 is sent as [2].
        QCOMPARE(args.at(2).toArray(), QJsonDocument::fromJson(asked.toUtf8()).array());
        // Lets the core's answer arrive while the window and the core still exist.
        QTest::qWait(50);
    }

    void windowReusedForATabKeepsTheAppRunning()
    {
        Harness h;
        h.setTabs(true);
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        h.window(1).m_manager.systemClose();
        QTRY_COMPARE(h.manager().inactiveWindows, ids({1}));
        // With tabs on the hidden window takes the next session as a tab.
        await(h.manager().newRemoteDesktop(QStringLiteral("222222222")));
        QCOMPARE(h.window(1).tabKeys(), QStringList{QStringLiteral("222222222")});
        QTRY_VERIFY(h.window(1).m_manager.isVisible());
        QTRY_COMPARE(h.manager().activeWindows, ids({0, 1}));
        QVERIFY(h.manager().inactiveWindows.isEmpty());
        // Closing the main window leaves the session on screen and the app running.
        h.mainManager.systemClose();
        QTRY_VERIFY(!h.manager().activeWindows.contains(0));
        // Gives a wrong exit or close time to happen before the checks that it did not.
        QTest::qWait(100);
        QVERIFY(h.exitCodes.isEmpty());
        QVERIFY(h.window(1).m_manager.isVisible());
        QVERIFY(!h.window(1).m_manager.isClosed());
    }

    void reusedWindowIsShownByItsPageOnly_data()
    {
        QTest::addColumn<int>("kind");
        // Tells whether the manager itself shows a reused window or leaves that to the window's
        // page.
        QTest::addColumn<bool>("shownByManager");
        QTest::newRow("remote desktop: its page shows it") << int(WindowType::RemoteDesktop) << false;
        QTest::newRow("camera: the manager shows it") << int(WindowType::ViewCamera) << true;
    }
    void reusedWindowIsShownByItsPageOnly()
    {
        QFETCH(int, kind);
        QFETCH(bool, shownByManager);
        const auto type = WindowType(kind);
        Harness h;
        if (type == WindowType::RemoteDesktop)
            await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        else
            await(h.manager().newViewCamera(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        h.window(1).m_manager.systemClose();
        QTRY_COMPARE(h.manager().inactiveWindows, ids({1}));
        // A page that takes the session without coming to the front.
        const QString opening = type == WindowType::RemoteDesktop ? QStringLiteral("new_remote_desktop") : QStringLiteral("new_view_camera");
        auto inner = h.plugin->methodHandler(1);
        // Swallows the opening call, so the page does nothing with the session and cannot show the
        // window. If the window is visible afterwards, the manager has shown it.
        h.plugin->setMethodHandler(1, [inner, opening](QString method, QVariant argument, int64_t from) -> QCoro::Task<QVariant> {
            if (method == opening)
                co_return QVariant();
            co_return co_await inner(method, argument, from);
        });
        // Moving a tab reuses the hidden window of its kind.
        await(h.manager().moveTabToNewWindow(7, QStringLiteral("222222222"), QStringLiteral("0f4e2c5a-6b1d-4c3e-9a7b-1234567890ab"), type));
        QCOMPARE(h.plugin->subWindowIds(), QList<int64_t>{1});
        QCOMPARE(h.window(1).m_manager.isVisible(), shownByManager);
        // Active in both rows: the manager counts the window as in use even when it leaves the
        // showing to the page.
        QCOMPARE(h.manager().activeWindows, ids({0, 1}));
    }

    void callGoesToAnActiveWindowOfTheKind()
    {
        Harness h;
        // Tabs are off while the two windows are made and on again before the last session, which
        // should then become a tab.
        h.setTabs(false);
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        await(h.manager().newRemoteDesktop(QStringLiteral("222222222")));
        QVERIFY(h.ready(1));
        QVERIFY(h.ready(2));
        h.window(1).m_manager.systemClose();
        QTRY_COMPARE(h.manager().inactiveWindows, ids({1}));
        h.setTabs(true);
        h.record(1);
        h.record(2);
        const auto result = await(h.manager().call(WindowType::RemoteDesktop, QStringLiteral("get_remote_list")));
        // Window 1 is first in the list of its kind but hidden, so the call must go past it to
        // window 2.
        QCOMPARE(result.result->toString(), QStringLiteral("222222222"));
        await(h.manager().newRemoteDesktop(QStringLiteral("333333333")));
        // The new tab also goes to the visible window, although hidden window 1 could have been
        // reused.
        QCOMPARE(h.window(2).tabKeys(), (QStringList{QStringLiteral("222222222"), QStringLiteral("333333333")}));
        QVERIFY(h.window(1).tabKeys().isEmpty());
        QVERIFY(!h.methodsTo(1).contains(QStringLiteral("new_remote_desktop")));
    }

    void sessionWindowsKeepTheirPeersFrames()
    {
        Harness h(kOneScreen, {}, true);
        QuillonImpl &core = h.core();
        const QString key = windowFrameKey(core, WindowType::RemoteDesktop);
        // Clears these peers' stored frames and, below, the common one, so the first window does
        // not start from a leftover.
        for (const char *peer : {"111111111", "222222222"})
            core.mainSetPeerUiOptionSync(QString::fromLatin1(peer), key, QString());
        await(core.setLocalUiOption(key, QString()));
        // Two tabs close without the question.
        await(core.mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QStringLiteral("N")));
        // Restores the option on every way out, including the early return of a failed check.
        const auto confirmAgain = qScopeGuard([&core] { await(core.mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QString())); });
        h.setTabs(true);
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        await(h.manager().newRemoteDesktop(QStringLiteral("222222222")));
        QCOMPARE(h.window(1).tabKeys().size(), 2);
        h.window(1).m_manager.setFrame(QRect(130, 140, 900, 650));
        // Closing writes the frame for every peer the window shows.
        h.window(1).m_manager.systemClose();
        // The close awaits a round of core calls per tab: slow on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(!h.window(1).m_manager.isVisible(), 20000);
        // LastWindowPosition takes width and height first and then the position, so QRect(130,
        // 140, 900, 650) is written as 900, 650, 130, 140.
        const QString frame = LastWindowPosition{900, 650, 130, 140, false, false}.toString();
        QTRY_COMPARE(core.mainGetPeerUiOptionSync(QStringLiteral("111111111"), key), frame);
        QCOMPARE(core.mainGetPeerUiOptionSync(QStringLiteral("222222222"), key), frame);

        // The hidden window takes peer 222 again as a tab and places itself at its frame.
        h.window(1).m_manager.setFrame(QRect(0, 0, 640, 480));
        QTRY_COMPARE(h.manager().inactiveWindows, ids({1}));
        // Gives peer 222222222 a frame that differs from the one just saved. Finding it below
        // shows that the window looks up the peer's frame again when it is reused.
        core.mainSetPeerUiOptionSync(QStringLiteral("222222222"), key, LastWindowPosition{800, 600, 300, 200, false, false}.toString());
        await(h.manager().newRemoteDesktop(QStringLiteral("222222222")));
        QCOMPARE(h.window(1).m_manager.frame(), QRect(300, 200, 800, 600));
        for (const char *peer : {"111111111", "222222222"})
            core.mainSetPeerUiOptionSync(QString::fromLatin1(peer), key, QString());
        await(core.setLocalUiOption(key, QString()));
    }

    // A window closed while its new tab still waits to be placed and raised
    // stays closed (it came back, empty, a moment after the close).
    void windowClosedBeforeItsNewTabIsRaisedStaysClosed()
    {
        Harness h(kOneScreen, {}, true);
        QuillonImpl &core = h.core();
        await(core.mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QStringLiteral("N")));
        const auto confirmAgain = qScopeGuard([&core] { await(core.mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QString())); });
        h.setTabs(true);
        await(h.manager().newRemoteDesktop(QStringLiteral("111111111")));
        QVERIFY(h.ready(1));
        QTRY_VERIFY(h.window(1).m_manager.isVisible());
        // The first session's open core replies must be in before the clock is swapped, so that
        // its start does not mix with the steps under test.
        waitForCoreReplies(h.window(1).m_engine);
        auto clock = std::make_shared<tavelin::test::ManualSessionClock>();
        // From here on, waits on the session clock end when the test advances it, which holds the
        // new tab's placement still during the close.
        h.window(1).m_engine.registry().put<quillon::session::SessionClock>(clock, {}, true);

        await(h.manager().newRemoteDesktop(QStringLiteral("222222222")));
        QCOMPARE(h.window(1).tabKeys().size(), 2);
        // Closes the window while the tab's placement is still waiting on the clock.
        h.window(1).m_manager.systemClose();
        QTRY_VERIFY(!h.window(1).m_manager.isVisible());
        // The placement's steps, each through the core, then the raise.
        for (int step = 0; step < 3; ++step) {
            // A step may wait on the clock and then on the core, so each round serves both. Going
            // on from one step can start the next wait, hence several rounds.
            clock->advance(std::chrono::seconds(1));
            waitForCoreReplies(h.window(1).m_engine);
        }
        // The raise has had its chance by now; the window must have stayed hidden and without
        // tabs.
        QVERIFY(!h.window(1).m_manager.isVisible());
        QVERIFY(h.window(1).tabKeys().isEmpty());
    }

    void callToAKindWithoutWindowsCallsNothing()
    {
        Harness h;
        const auto result = await(h.manager().call(WindowType::ViewCamera, QStringLiteral("rebuild")));
        // With no window of the kind there is no one to ask. The result is empty and the call does
        // not fail.
        QVERIFY(!result.result);
    }
};

TAVELIN_TEST(TstMultiWindow)
#include "tst_multi_window.moc"
