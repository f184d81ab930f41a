// Window state, window names and the Windows version classes.
#include "platform_fixture.h"
#include "test_main.h"

#include "shell/state_global.h"
#include "shell/window_names.h"

#include <QTest>

using namespace quillon;
using namespace quillon::shell;
using namespace tavelin::test;

// Checks three things: the window state kept per engine, the mapping of Windows build numbers to
// versions, and the texts of window titles. Tests of the state build an engine of their own and
// look the state up through it, so one test's fullscreen or maximized flags cannot reach the next.
// The scripted core is shared by the whole class; where a call asks the core something, its
// answers are queued with script() beforehand and used up in that order. The enum is registered
// here because QFETCH and addColumn need a metatype for it.
Q_DECLARE_METATYPE(quillon::shell::WindowsTarget)

class TstStateGlobal : public QObject
{
    Q_OBJECT

private:
    FakeCore m_core;

private Q_SLOTS:
    // QtTest runs init() before every test function and again before every data row, so answers
    // one row leaves unused cannot be handed to the next.
    void init() { m_core.reset(); }

    void fullscreenSwitchesOnce()
    {
        engine::Engine engine;
        StateGlobal &state = StateGlobal::instance(engine);
        // The addresses are compared: the same engine must give back the same object, not an equal
        // copy.
        QCOMPARE(&StateGlobal::instance(engine), &state);
        QCOMPARE(state.windowId(), -1);
        state.setWindowId(4);
        QList<std::pair<int64_t, bool>> native;
        // The callback stands in for the native window switch and notes the window id it was
        // given, so the id has to be set before the first switch.
        state.setNativeFullscreen([&](int64_t id, bool on) { native.append({id, on}); });
        QCOMPARE(state.tabBarHeight(), 28);

        state.setFullscreen(true);
        // Setting the value it already has must not reach the native callback; the list below
        // would otherwise hold two entries.
        state.setFullscreen(true);
        QCOMPARE(native, (QList<std::pair<int64_t, bool>>{{4, true}}));
        QCOMPARE(state.showTabBar().value(), false);
        // The edge for resizing drops to 0 in fullscreen and comes back as 5, just as the tab bar
        // goes from 28 to 0.
        QCOMPARE(state.resizeEdgeSize().value(), 0.0);
        QCOMPARE(state.tabBarHeight(), 0);

        // The window was changed already: the state follows without a switch.
        state.setFullscreen(false, false);
        QCOMPARE(native.size(), 1);
        QCOMPARE(state.showTabBar().value(), true);
        QCOMPARE(state.resizeEdgeSize().value(), 5.0);
    }

    void maximizeFollowsTheWindowButNotInFullscreen()
    {
        engine::Engine engine;
        StateGlobal &state = StateGlobal::instance(engine);
        int edgeChanges = 0;
        state.resizeEdgeSize().listen([&](double) { ++edgeChanges; });
        state.setMaximized(true);
        QCOMPARE(state.isMaximized().value(), true);
        QCOMPARE(state.resizeEdgeSize().value(), 0.0);
        state.setMaximized(false);
        QCOMPARE(state.resizeEdgeSize().value(), 5.0);
        // One change for 5 to 0 and one for 0 to 5: listening does not itself fire the callback,
        // and each switch fires it once.
        QCOMPARE(edgeChanges, 2);

        state.setFullscreen(true);
        // Maximizing is ignored while fullscreen is on. Were it stored, leaving fullscreen would
        // bring back the maximized edge of 0 instead of 5.
        state.setMaximized(true);
        QCOMPARE(state.isMaximized().value(), false);
        state.setFullscreen(false);
        QCOMPARE(state.resizeEdgeSize().value(), 5.0);
        QCOMPARE(state.windowBorderWidth().value(), 0.0);
    }

    void lastResolutionChoices()
    {
        engine::Engine engine;
        StateGlobal &state = StateGlobal::instance(engine);
        QCOMPARE(state.getLastResolutionGroupValue(QStringLiteral("123"), 0), std::nullopt);
        state.setLastResolutionGroupValue(QStringLiteral("123"), 1, QStringLiteral("1920x1080"));
        // Storing none reads back the same as a group that was never set, so a caller cannot tell
        // the two apart.
        state.setLastResolutionGroupValue(QStringLiteral("123"), 2, std::nullopt);
        QCOMPARE(state.getLastResolutionGroupValue(QStringLiteral("123"), 1), std::optional<QString>(QStringLiteral("1920x1080")));
        QCOMPARE(state.getLastResolutionGroupValue(QStringLiteral("123"), 0), std::nullopt);
        QCOMPARE(state.getLastResolutionGroupValue(QStringLiteral("123"), 2), std::nullopt);
        QCOMPARE(state.getLastResolutionGroupValue(QStringLiteral("456"), 1), std::nullopt);
        state.resetLastResolutionGroupValues(QStringLiteral("123"));
        QCOMPARE(state.getLastResolutionGroupValue(QStringLiteral("123"), 1), std::nullopt);
    }

    void inputSourceIsCached()
    {
        InitializedWindow window(m_core);
        StateGlobal &state = StateGlobal::instance(window.engine);
        m_core.script("main_get_input_source", "[\"Input source 1\", true]");
        // The second answer differs on purpose: if the cache missed, the second read below would
        // already return source 2 and fail.
        m_core.script("main_get_input_source", "[\"Input source 2\", true]");
        m_core.script("main_set_input_source", "[0, null]");
        QCOMPARE(state.getInputSource(), QStringLiteral("Input source 1"));
        QCOMPARE(state.getInputSource(), QStringLiteral("Input source 1"));
        // Setting the source makes the next read ask the core again, which accounts for the second
        // of the two calls counted at the end.
        await(state.setInputSource(QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301"), QStringLiteral("Input source 2")));
        QCOMPARE(state.getInputSource(), QStringLiteral("Input source 2"));
        QCOMPARE(m_core.callsOf(QStringLiteral("main_get_input_source")).size(), 2);
    }

    // The rows sit on both sides of each limit: 22000, 10240, 9600, 9200, 7601 and 6002 are the
    // lowest builds of their versions. So 7600 still counts as vista, and everything below 6002,
    // including the 0 used for other systems, falls through to xp.
    void windowsTargets_data()
    {
        QTest::addColumn<int>("build");
        QTest::addColumn<WindowsTarget>("target");
        QTest::newRow("22000") << 22000 << WindowsTarget::w11;
        QTest::newRow("21999") << 21999 << WindowsTarget::w10;
        QTest::newRow("10240") << 10240 << WindowsTarget::w10;
        QTest::newRow("10239") << 10239 << WindowsTarget::w8_1;
        QTest::newRow("9600") << 9600 << WindowsTarget::w8_1;
        QTest::newRow("9599") << 9599 << WindowsTarget::w8;
        QTest::newRow("9200") << 9200 << WindowsTarget::w8;
        QTest::newRow("9199") << 9199 << WindowsTarget::w7;
        QTest::newRow("7601") << 7601 << WindowsTarget::w7;
        QTest::newRow("7600") << 7600 << WindowsTarget::vista;
        QTest::newRow("6002") << 6002 << WindowsTarget::vista;
        QTest::newRow("6001") << 6001 << WindowsTarget::xp;
        QTest::newRow("not Windows") << 0 << WindowsTarget::xp;
    }
    void windowsTargets()
    {
        QFETCH(int, build);
        QFETCH(WindowsTarget, target);
        QCOMPARE(getWindowsTarget(build), target);
        // The compatible mode belongs to w7 alone; the older vista and xp rows must give false as
        // well.
        QCOMPARE(kUseCompatibleUiMode(build), target == WindowsTarget::w7);
        QCOMPARE(isWin10(build), target == WindowsTarget::w10);
    }

    void buildNumberComesFromTheWindowsStart()
    {
        qputenv("TAVELIN_WINDOWS_BUILD_NUMBER", "7601");
        // A failing QCOMPARE returns from the function at once, so the guard is what keeps the
        // variable from leaking into later tests.
        auto restore = qScopeGuard([] { qunsetenv("TAVELIN_WINDOWS_BUILD_NUMBER"); });
        QCOMPARE(getWindowsTargetBuildNumber(), 7601);
        engine::Engine engine;
        auto ffi = PlatformFFI::install(engine, libraryPath("quillon_fake")); // the system's own facts
        // The startup answers have to be queued before init() runs, since init() is what asks for
        // them.
        scriptStartup(m_core);
        await(ffi->init(QStringLiteral("main")));
        QCOMPARE(ffi->windowsBuildNumber(), 7601);
        QVERIFY(kUseCompatibleUiMode(engine));
        QVERIFY(!isWin10(engine));
        // A text that is no number gives 0, the same as an unset variable.
        qputenv("TAVELIN_WINDOWS_BUILD_NUMBER", "not a number");
        QCOMPARE(getWindowsTargetBuildNumber(), 0);
        qunsetenv("TAVELIN_WINDOWS_BUILD_NUMBER");
        QCOMPARE(getWindowsTargetBuildNumber(), 0);
    }

    void windowNames_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("title");
        QTest::newRow("unset") << -1 << QStringLiteral("Tavelin");
        QTest::newRow("main") << 0 << QStringLiteral("Tavelin");
        QTest::newRow("remote desktop") << 1 << QStringLiteral("Remote Desktop - Tavelin");
        QTest::newRow("file transfer") << 2 << QStringLiteral("File Transfer - Tavelin");
        QTest::newRow("view camera") << 3 << QStringLiteral("View Camera - Tavelin");
        QTest::newRow("port forward") << 4 << QStringLiteral("Port Forward - Tavelin");
        QTest::newRow("terminal") << 5 << QStringLiteral("Tavelin");
        QTest::newRow("unknown") << 6 << QStringLiteral("Tavelin");
    }
    void windowNames()
    {
        QFETCH(int, type);
        QFETCH(QString, title);
        InitializedWindow window(m_core);
        m_core.script("main_get_app_name_sync", "[\"Tavelin\", true]");
        // One answer for each of the two title functions called below.
        m_core.script("main_get_app_name_sync", "[\"Tavelin\", true]");
        // A negative type means that no kind is passed at all, which is a different case from the
        // Unknown that windowTypeFromIndex(-1) would give.
        const auto kind = type < 0 ? std::nullopt : std::optional<WindowType>(windowTypeFromIndex(type));
        QCOMPARE(getWindowName(window.ffi->ffiBind(), kind), title);
        QCOMPARE(getWindowNameWithId(QStringLiteral("office-pc"), window.ffi->ffiBind(), kind), QStringLiteral("office-pc - ") + title);
    }

    void windowTypeIndexes()
    {
        QCOMPARE(windowTypeFromIndex(1), WindowType::RemoteDesktop);
        QCOMPARE(windowTypeFromIndex(5), WindowType::Terminal);
        // 6 is the first index after Terminal; indexes out of range on either side give Unknown
        // instead of a cast to a value the enum lacks.
        for (int index : {-1, 6, 7, 1000})
            QCOMPARE(windowTypeFromIndex(index), WindowType::Unknown);
    }

    void nonBreakingSpaces()
    {
        // Spaces are replaced one for one, so the double space stays two characters wide.
        QCOMPARE(nonBreaking(QStringLiteral("File Transfer  now")), QStringLiteral("File\u00a0Transfer\u00a0\u00a0now"));
    }
};

TAVELIN_TEST(TstStateGlobal)
#include "tst_state_global.moc"
