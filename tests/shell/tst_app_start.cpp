// Start-up: the kind a window's launch arguments choose, and windows started
// for real on the stand-in core with scripted window plug-ins.
#include "core_fixture.h"
#include "platform_fixture.h"
#include "test_main.h"

#include "bridge/platform_ffi.h"
#include "engine/fake_window_plugins.h"
#include "session/ffi.h"
#include "shell/app_entry.h"
#include "shell/app_start.h"
#include "shell/cm_window.h"
#include "shell/desktop_tab_page.h"
#include "shell/state_global.h"
#include "ui/desktop_controls.h"
#include "ui/my_theme.h"
#include "ui/translate.h"

#include <QApplication>
#include <QLabel>
#include <QLibrary>
#include <QMainWindow>
#include <QTest>

using namespace quillon;
using namespace quillon::shell;
using namespace tavelin::test;

namespace {

// One window: its widget, engine, scripted plug-ins and start-up.
struct TestWindow : KeptEngine
{
    // With no arguments the window gets one 1920x1080 screen whose work area ends 40 pixels above
    // the bottom, at scale 1.0. Facts default to a null pointer, which is passed on as it is.
    explicit TestWindow(QList<engine::ScreenInfo> screens = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0}},
                        std::shared_ptr<SystemFacts> facts = {})
        : windowManager(windowSize)
        , app({&window, &engine, &windowManager, &windowSize, libraryPath("quillon"), std::move(facts)})
    {
        windowSize.setScreens(std::move(screens));
    }
    // The window's start-up calls finish before the window goes.
    ~TestWindow() { QTest::qWait(100); }
    // Blocks until start-up has finished, so a test can check the window's state on the next line.
    void start(const QStringList &args) { await(app.main(args)); }
    // The binding is looked up through this window's own engine, so two windows in one test each
    // speak to the core through their own.
    QuillonImpl &core() { return PlatformFFI::instance(engine).ffiBind(); }

    // Declaration order matters: the window manager is built from the window size, and the app
    // holds pointers to all three members above it. Being last, the app is destroyed first, while
    // everything it points to still exists; the engine sits in the base class and outlives them
    // all.
    QMainWindow window;
    engine::FakeWindowSize windowSize;
    engine::FakeWindowManager windowManager;
    WindowApp app;
};

// Type 1 selects a remote desktop session, as the launch table below checks; the 2 is the window
// id and the JSON carries the peer's id.
const QStringList kRemoteSession{QStringLiteral("multi_window"), QStringLiteral("2"), QStringLiteral("{\"type\":1,\"id\":\"123456789\"}")};

// isVisibleTo asks whether the label would show if the window did, so the result doesn't depend on
// the window itself being on screen. Labels on hidden pages are left out.
QStringList visibleLabels(QWidget &window)
{
    QStringList texts;
    for (auto *label : window.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&window))
            texts.append(label->text());
    }
    return texts;
}

// Returns the navigation labels in child order, and callers compare the whole list, so a missing,
// extra or reordered entry fails the test.
QStringList railLabels(QWidget &window)
{
    QStringList labels;
    for (auto *item : window.findChildren<NavItem *>()) {
        if (item->isVisibleTo(&window))
            labels.append(item->label());
    }
    return labels;
}

// Some pixel of the image is not transparent.
bool drawsSomething(const QImage &image)
{
    // A null or empty image has no rows to scan and so counts as drawing nothing.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
        }
    }
    return false;
}

} // namespace

class TstAppStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the arguments, then the expected kind, app type and merged JSON arguments.
    // The kind travels as an int, so the enum needs no metatype declaration.
    void launchKinds_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("appType");
        QTest::addColumn<QString>("arguments");
        using K = LaunchDecision::Kind;
        QTest::newRow("no arguments") << QStringList{} << int(K::Main) << QStringLiteral("main") << QString();
        // The window id from the second argument is merged into the JSON of the third: "2" with
        // {"type":2,"id":"123"} gives windowId 2 beside the two original keys.
        QTest::newRow("file transfer") << QStringList{QStringLiteral("multi_window"), QStringLiteral("2"), QStringLiteral("{\"type\":2,\"id\":\"123\"}")}
                                       << int(K::Session) << QStringLiteral("file transfer")
                                       << QStringLiteral("{\"id\":\"123\",\"type\":2,\"windowId\":2}");
        QTest::newRow("remote desktop") << QStringList{QStringLiteral("multi_window"), QStringLiteral("3"), QStringLiteral("{\"type\":1}")}
                                        << int(K::Session) << QStringLiteral("remote") << QStringLiteral("{\"type\":1,\"windowId\":3}");
        QTest::newRow("terminal") << QStringList{QStringLiteral("multi_window"), QStringLiteral("4"), QStringLiteral("{\"type\":5}")}
                                  << int(K::Session) << QStringLiteral("terminal") << QStringLiteral("{\"type\":5,\"windowId\":4}");
        // An empty third argument still yields an object, holding just windowId 3; without a type
        // no app is chosen.
        QTest::newRow("empty arguments: no app") << QStringList{QStringLiteral("multi_window"), QStringLiteral("3"), QString()} << int(K::NoApp)
                                                 << QString() << QStringLiteral("{\"windowId\":3}");
        QTest::newRow("type 0: no app") << QStringList{QStringLiteral("multi_window"), QStringLiteral("1"), QStringLiteral("{\"type\":0}")}
                                        << int(K::NoApp) << QString() << QStringLiteral("{\"type\":0,\"windowId\":1}");
        QTest::newRow("type 9: no app") << QStringList{QStringLiteral("multi_window"), QStringLiteral("1"), QStringLiteral("{\"type\":9}")}
                                        << int(K::NoApp) << QString() << QStringLiteral("{\"type\":9,\"windowId\":1}");
        // An id that doesn't parse stops the launch even though type 1 is a valid kind.
        QTest::newRow("window id not a number") << QStringList{QStringLiteral("multi_window"), QStringLiteral("x"), QStringLiteral("{\"type\":1}")}
                                                << int(K::NoApp) << QString() << QString();
        // --cm counts only in first place and only as the exact word; the next two rows fall back
        // to the main window. --install, in contrast, is found behind another argument.
        QTest::newRow("cm first") << QStringList{QStringLiteral("--cm")} << int(K::ConnectionManager) << QStringLiteral("cm") << QString();
        QTest::newRow("cm not first") << QStringList{QStringLiteral("x"), QStringLiteral("--cm")} << int(K::Main) << QStringLiteral("main") << QString();
        QTest::newRow("cmx") << QStringList{QStringLiteral("--cmx")} << int(K::Main) << QStringLiteral("main") << QString();
        QTest::newRow("install anywhere") << QStringList{QStringLiteral("x"), QStringLiteral("--install")} << int(K::Install) << QStringLiteral("main")
                                          << QString();
    }
    void launchKinds()
    {
        QFETCH(QStringList, args);
        QFETCH(int, kind);
        QFETCH(QString, appType);
        QFETCH(QString, arguments);
        // The decision is a plain function of the arguments, so the table needs neither a window
        // nor an engine.
        const LaunchDecision decision = decideLaunch(args);
        QCOMPARE(int(decision.kind), kind);
        QCOMPARE(decision.appType, appType);
        // An empty expectation means the row doesn't check the arguments, not that they must be
        // empty. Comparing parsed objects makes key order irrelevant.
        if (!arguments.isEmpty())
            QCOMPARE(decision.arguments, QJsonDocument::fromJson(arguments.toUtf8()).object());
        if (decision.kind == LaunchDecision::Kind::Install)
            QVERIFY(!decision.desktopType); // counts as outside the main window
    }

    void argumentsAreLoggedWithoutSecrets()
    {
        // Covers both places a secret can sit: the value following --password, and fields inside a
        // JSON argument.
        const QStringList logged = redactedArguments({QStringLiteral("--connect"), QStringLiteral("123"), QStringLiteral("--password"),
                                                      QStringLiteral("hunter2"), QStringLiteral("{\"id\":\"1\",\"password\":\"p\",\"connToken\":\"t\"}")});
        QVERIFY(!logged.join(QLatin1Char(' ')).contains(QStringLiteral("hunter2")));
        // The quotes are part of the search, so the letter p in the key "password" doesn't count
        // as a leak.
        QVERIFY(!logged.join(QLatin1Char(' ')).contains(QStringLiteral("\"p\"")));
        QVERIFY(!logged.join(QLatin1Char(' ')).contains(QStringLiteral("\"t\"")));
        // Harmless values stay readable and keep their position, so the peer id is still at index
        // 1.
        QCOMPARE(logged[1], QStringLiteral("123"));
    }

    void connectionManagerWindow()
    {
        TestWindow cm({{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0}});
        cm.start({QStringLiteral("--cm")});
        QVERIFY(cm.windowManager.isVisible());
        QCOMPARE(cm.windowManager.opacity(), 1.0);
        QVERIFY(cm.windowManager.isAlwaysOnTop());
        QVERIFY(!cm.windowManager.isResizable());
        // The window sits against the top right corner: 1920 - 300 puts its left edge at 1620.
        QCOMPARE(cm.windowManager.frame(), QRect(1920 - 300, 0, 300, 490));
        QCOMPARE(cm.engine.registry().find<session::FFI>()->serverModel->hideCm, false);
        // Shown already: a second show does nothing.
        cm.windowManager.clearCalls();
        await(showCmWindow({cm.engine, cm.windowManager, cm.windowSize, cm.core()}));
        // The calls were cleared just before, so anything recorded here would come from the second
        // show.
        QVERIFY(cm.windowManager.calls().isEmpty());
        // The chat panel widens it in place, in physical pixels.
        await(setWindowsCmWindowBounds({cm.engine, cm.windowManager, cm.windowSize, cm.core()}, kCmWindowSizeWithChat));
        // The right edge stays put while the width grows from 300 to 700, which moves the left
        // edge from 1620 to 1220. At scale 1.0 physical and logical pixels are equal.
        QCOMPARE(cm.windowManager.frame(), QRect(1920 - 700, 0, 700, 490));
    }

    void hiddenConnectionManager()
    {
        {
            // This window exists only to store the option through a started core. The inner scope
            // ends it before the connection manager starts and reads the option.
            TestWindow setup;
            setup.start({QStringLiteral("--install")});
            await(setup.core().mainSetOption(QStringLiteral("hide_cm"), QStringLiteral("true")));
        }
        TestWindow cm;
        cm.start({QStringLiteral("--cm")});
        QVERIFY(!cm.windowManager.isVisible());
        // Zero opacity is checked apart from visibility, because showing the window later has to
        // restore both.
        QCOMPARE(cm.windowManager.opacity(), 0.0);
        QVERIFY(cm.engine.registry().find<session::FFI>()->serverModel->hideCm);
        // Connections arriving later show it.
        await(showCmWindow({cm.engine, cm.windowManager, cm.windowSize, cm.core()}));
        QVERIFY(cm.windowManager.isVisible());
        QCOMPARE(cm.windowManager.opacity(), 1.0);
        // The option outlives the window that set it, so it is cleared here to keep later
        // connection manager windows from starting hidden.
        await(cm.core().mainSetOption(QStringLiteral("hide_cm"), QString()));
    }

    void themeEventTurnsASessionWindowDark()
    {
        // Two windows with separate engines run side by side, so the theme can pass from one to
        // the other only through the core they share.
        TestWindow main;
        main.start({});
        TestWindow session;
        session.start({QStringLiteral("multi_window"), QStringLiteral("2"), QStringLiteral("{\"type\":1,\"id\":\"123456789\"}")});
        QVERIFY(session.windowManager.isVisible());
        QVERIFY(session.windowManager.isPreventClose());
        // The session must start light, or the switch to dark below would prove nothing.
        QVERIFY(!MyTheme::of(&session.window).dark);
        // The main window stores the theme and tells the core, which tells every window.
        await(MyTheme::changeDarkMode(&main.window, ThemeMode::dark, &main.core()));
        QCOMPARE(main.core().mainGetLocalOption(QStringLiteral("theme")), QStringLiteral("dark"));
        // The event arrives some time after the awaited call, so the check is retried while the
        // event loop runs.
        QTRY_VERIFY(MyTheme::of(&session.window).dark);
        QVERIFY(MyTheme::of(&main.window).dark);
        // Going back to light checks the other direction too and doesn't leave dark stored for the
        // tests that follow.
        await(MyTheme::changeDarkMode(&main.window, ThemeMode::light, &main.core()));
        QTRY_VERIFY(!MyTheme::of(&session.window).dark);
    }

    void mainWindowStarts()
    {
        TestWindow main;
        main.start({});
        QVERIFY(main.windowManager.isVisible());
        QVERIFY(main.windowManager.isPreventClose());
        QCOMPARE(main.windowManager.title(), QStringLiteral("Tavelin"));
        QVERIFY(main.windowManager.isResizable());
        // The main window keeps no theme handlers of its own.
        QVERIFY(PlatformFFI::instance(main.engine).handlerNames(QStringLiteral("theme")).isEmpty());
        // A handler's name here equals the event it listens to, and the exact list also rules out
        // a second registration.
        QCOMPARE(PlatformFFI::instance(main.engine).handlerNames(QStringLiteral("check_software_update_finish")),
                 QStringList{QStringLiteral("check_software_update_finish")});
    }

    void installWindowFollowsTheTheme()
    {
        TestWindow install;
        install.start({QStringLiteral("--install")});
        // The app type is the same as the main window's, yet unlike the main window this one
        // registers its own theme and language handlers.
        QCOMPARE(PlatformFFI::instance(install.engine).appType(), QStringLiteral("main"));
        QCOMPARE(PlatformFFI::instance(install.engine).handlerNames(QStringLiteral("theme")), QStringList{QStringLiteral("theme")});
        QCOMPARE(PlatformFFI::instance(install.engine).handlerNames(QStringLiteral("language")), QStringList{QStringLiteral("language")});
        QVERIFY(install.windowManager.isVisible());
    }

    void connectSwitchOpensASessionWindowAndKeepsTheMainWindowHidden()
    {
        // This test goes through the real entry point instead of TestWindow, so it loads the core
        // itself. Library, engine and window are declared before the app and outlive it.
        QLibrary core(libraryPath("quillon"));
        QVERIFY(core.load());
        KeptEngine kept;
        engine::Engine &engine = kept.engine;
        QMainWindow window;
        auto app = tavelin::tavelinAppMain({{QStringLiteral("--connect"), QStringLiteral("123456789")}, &window, &engine, &core});
        QVERIFY(app);
        QMainWindow *session = nullptr;
        // The lambda scans the top-level widgets again on each retry, and the assignment inside
        // the condition keeps the window it found for the checks below. Opening a real window gets
        // 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT((session = [&window]() -> QMainWindow * {
                                     for (QWidget *top : QApplication::topLevelWidgets()) {
                                         auto *candidate = qobject_cast<QMainWindow *>(top);
                                         if (candidate && candidate != &window && candidate->isVisible())
                                             return candidate;
                                     }
                                     return nullptr;
                                 }()) != nullptr,
                                 10000);
        // Checked only once the session window is up, when the main window would have had its
        // chance to appear.
        QVERIFY(!window.isVisible());
        // The session window shows the peer.
        QStringList texts;
        // Takes hidden labels as well, unlike visibleLabels; the failure message lists every text
        // found.
        for (auto *label : session->findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY2(texts.contains(QStringLiteral("123456789")), qPrintable(texts.join(QLatin1Char('|'))));
        QTest::qWait(200);
        // The app goes with the session window open: the page closes its
        // session as the window goes, and the core's answers still reach it
        // (the leak check at exit finds any call left waiting).
        app.reset();
        // Read straight after the reset with no waiting, so closing must be complete by the time
        // the app's destruction returns.
        QCOMPARE(session::closingSessions(), 0);
    }

    void languageChangeRereadsTheTexts()
    {
        TestWindow main;
        main.start({});
        TestWindow session;
        session.start(kRemoteSession);
        // The English interface, keys that are not English included.
        QCOMPARE(railLabels(main.window), (QStringList{QStringLiteral("My Computers"), QStringLiteral("Remote Assistance"), QStringLiteral("Settings")}));
        // The offline peer's error box.
        QTRY_VERIFY(visibleLabels(session.window).contains(QStringLiteral("Connection Error")));
        // Puts the key in brackets, so "Connection Error" becomes "[Connection Error]". Brackets
        // on screen prove that a text was read again after the change.
        const auto otherLanguage = [](const QString &key) { return QLatin1Char('[') + key + QLatin1Char(']'); };
        // A language change reaches the other windows through the core's event.
        setKeyTranslator(session.engine, otherLanguage);
        // The session's translator is replaced before this call, so the texts are already
        // different when the event makes that window read them again.
        await(main.core().mainChangeLanguage(QStringLiteral("de")));
        QTRY_VERIFY(visibleLabels(session.window).contains(QStringLiteral("[Connection Error]")));
        // The main window rebuilds itself.
        setKeyTranslator(main.engine, otherLanguage);
        RefreshWrapper::of(main.app.rootPage())->rebuild();
        // The translator returns the bare key, which is why the entry shown as "My Computers" in
        // English now appears under its Chinese key.
        QTRY_COMPARE(railLabels(main.window), (QStringList{QStringLiteral("[我的电脑]"), QStringLiteral("[远程协助]"), QStringLiteral("[设置]")}));
        // Pages of tabs not shown now too.
        QStringList all;
        // No visibility filter here, since the label looked for belongs to a tab that isn't
        // showing.
        for (auto *label : main.window.findChildren<QLabel *>())
            all.append(label->text());
        QVERIFY(all.contains(QStringLiteral("[连接对方电脑]")));
    }

    void windowStateFollowsMinimizing()
    {
        TestWindow main;
        main.start({});
        // The state belongs to the engine, so this is the same object the window's event handlers
        // update.
        auto &state = StateGlobal::instance(main.engine);
        main.windowManager.emitEvent(engine::WindowEvent::minimize);
        QVERIFY(state.isMinimized);
        main.windowManager.emitEvent(engine::WindowEvent::maximize);
        QVERIFY(!state.isMinimized);
        // Minimized again so that unmaximize has a set flag to clear; otherwise the last check
        // would pass without it.
        main.windowManager.emitEvent(engine::WindowEvent::minimize);
        main.windowManager.emitEvent(engine::WindowEvent::unmaximize);
        QVERIFY(!state.isMinimized);
    }

    void sessionWindowFrame()
    {
        auto facts = std::make_shared<ScriptedFacts>();
        // Set before the window is built and started, because the choice to draw a border line
        // depends on the build number.
        facts->build = 19045; // Windows 10: thin border lines
        TestWindow session(kOneScreen, facts);
        session.start(kRemoteSession);
        // The bar shows the kind's icon.
        auto *icon = session.window.findChild<QLabel *>(QStringLiteral("windowKindIcon"));
        QVERIFY(icon);
        // A label can hold a pixmap that is fully transparent, so the pixels themselves are
        // checked.
        QVERIFY(drawsSomething(icon->pixmap().toImage()));
        // Resized from every edge and corner.
        auto *area = session.window.findChild<DragToResizeArea *>();
        QVERIFY(area);
        // Four edges and four corners make eight strips.
        QCOMPARE(area->strips().size(), 8);
        // The border line shows unless the window is maximized or fullscreen.
        QWidget *line = session.window.findChild<QWidget *>(QStringLiteral("windowBorderLine"));
        QVERIFY(line);
        QVERIFY(line->isVisibleTo(&session.window));
        // The state is changed directly and the line must react at once, with no retry. The same
        // pointer is used throughout: the line is hidden, not deleted.
        StateGlobal::instance(session.engine).setMaximized(true);
        QVERIFY(!line->isVisibleTo(&session.window));
        StateGlobal::instance(session.engine).setMaximized(false);
        QVERIFY(line->isVisibleTo(&session.window));
        // Other systems draw no line.
        TestWindow elsewhere;
        elsewhere.start(kRemoteSession);
        // The widget must not exist at all here, which is stricter than being hidden.
        QVERIFY(!elsewhere.window.findChild<QWidget *>(QStringLiteral("windowBorderLine")));
    }

    void sessionWindowWithoutAKindStartsNothing()
    {
        TestWindow empty;
        // The same arguments as the "empty arguments: no app" row, this time run through a whole
        // start-up.
        empty.start({QStringLiteral("multi_window"), QStringLiteral("3"), QString()});
        // Asks the registry instead of fetching the bridge through its instance function, as the
        // point is that start-up never registered it.
        QVERIFY(!empty.engine.registry().isRegistered<PlatformFFI>());
        // Not one window call may be recorded, so the window is neither shown, sized nor titled.
        QVERIFY(empty.windowManager.calls().isEmpty());
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included after it, as the last line does.
TAVELIN_TEST(TstAppStart)
#include "tst_app_start.moc"
