// The main window's tab page on the stand-in core: its tabs, the navigation
// rail, the incoming-only window sizes and the stopped-service flag.
#include "core_fixture.h"
#include "platform_fixture.h"
#include "test_main.h"

#include "bridge/platform_ffi.h"
#include "engine/fake_window_plugins.h"
#include "shell/app_start.h"
#include "ui/desktop_controls.h"
#include "ui/my_theme.h"
#include "ui/translate.h"
#include "shell/desktop_tab_page.h"
#include "shell/options.h"
#include "ui/overlay_dialog_manager.h"
#include "shell/state_global.h"

#include <QMainWindow>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTest>

using namespace quillon;
using namespace quillon::shell;
using namespace tavelin::test;

namespace {

// A main window's page over the stand-in core with a scripted window; its
// engine waits for the answers to the page's last calls before it goes.
struct Page : KeptEngine
{
    // The order matters: the core is installed and initialized before the page is built on the
    // engine, and the page gets its size before it is shown. `build` chooses the variant of the
    // page, and `compatibleUiMode` whether the window keeps its system frame.
    explicit Page(DesktopTabPageBuild build = {}, QSize size = QSize(900, 560), bool compatibleUiMode = false)
        : window(screens)
    {
        ffi = PlatformFFI::install(engine, libraryPath("quillon"), std::make_shared<ScriptedFacts>());
        await(ffi->init(QStringLiteral("main")));
        DesktopTabWindow seams;
        // The page works with this window through a pointer, so the member `window` has to outlive
        // the page.
        seams.window = &window;
        seams.compatibleUiMode = compatibleUiMode;
        page = std::make_unique<DesktopTabPage>(engine, std::move(seams), build);
        page->resize(size);
        page->show();
        // Geometry and visibility can be checked only once the window is really shown. A
        // constructor cannot end the test that called it, so a failure here stops the whole run.
        if (!QTest::qWaitForWindowExposed(page.get()))
            qFatal("the page was not shown");
    }
    // Lets the page's core calls finish before the engine goes.
    ~Page()
    {
        QTest::qWait(100);
        // This does nothing when a test has already dropped the page itself, as
        // normalBuildStartsOnTheAccountTab does.
        page.reset();
    }

    QStringList keys() const
    {
        QStringList out;
        for (const auto &tab : page->controller()->state.value().tabs)
            out.append(tab.key);
        return out;
    }
    // An empty text means that no tab is selected, which keeps a failed comparison readable and
    // avoids reading an absent tab.
    QString selectedKey() const
    {
        const auto tab = page->controller()->state.value().selectedTabInfo();
        return tab ? tab->key : QString();
    }
    QStringList entryLabels() const
    {
        QStringList out;
        for (NavItem *item : page->railEntries())
            out.append(item->label());
        return out;
    }
    QuillonImpl &core() { return ffi->ffiBind(); }

    // The order of these members is the order of dependence. `window` is built from `screens`, and
    // the page uses both `window` and the core, so it stands last and is destroyed first. The
    // engine belongs to the base class and goes after all of them.
    engine::FakeWindowSize screens;
    engine::FakeWindowManager window;
    std::shared_ptr<PlatformFFI> ffi;
    std::unique_ptr<DesktopTabPage> page;
};

DesktopTabPageBuild incomingOnlyBuild()
{
    DesktopTabPageBuild build;
    build.incomingOnly = true;
    return build;
}

} // namespace

class TstDesktopTabPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The starting state that the other tests build on: two fixed tabs with the account tab in
    // front, a rail in place of the tab strip, and the shared objects in the engine's registry.
    void normalBuildStartsOnTheAccountTab()
    {
        Page page;
        QCOMPARE(page.keys(), (QStringList{QStringLiteral("tavelin-account"), QStringLiteral("Home")}));
        QCOMPARE(page.selectedKey(), QStringLiteral("tavelin-account"));
        // The account tab is what counts as the home page here. With the tab whose key is "Home"
        // selected, the same call gives false, as railEntriesSelectTabs checks.
        QVERIFY(isInHomePage(page.engine));
        QVERIFY(!page.page->frame()->strip()->isVisible());
        QCOMPARE(page.page->rail()->width(), DesktopTabPage::kRailWidth);
        // These are the labels before useCoreTranslations is called; railLabelsShowWhole switches
        // them to English.
        QCOMPARE(page.entryLabels(), (QStringList{QStringLiteral("我的电脑"), QStringLiteral("远程协助"), QStringLiteral("设置")}));
        QVERIFY(page.page->railEntries().at(0)->isSelected());
        QVERIFY(!page.page->railEntries().at(1)->isSelected());
        for (const auto &tab : page.page->controller()->state.value().tabs)
            QVERIFY(!tab.canClose);
        // The shared objects are filed for the pages inside, and go with the page.
        auto &registry = page.engine.registry();
        // The registry must hold the page's own objects and not copies, or the pages inside would
        // follow a controller or a flag that nobody changes.
        QCOMPARE(registry.find<DesktopTabController>(), page.page->controller());
        QCOMPARE(registry.findValue<bool>(QStringLiteral("stop-service")), page.page->serviceStopped());
        QCOMPARE(registry.find<AccountSessionHolder>(), page.page->accountSession());
        QCOMPARE(registry.findValue<int>(QStringLiteral("remote_count_"))->value(), 1);
        // The page is dropped by hand here, ahead of the destructor, so it needs the same pause
        // for its running core calls.
        QTest::qWait(100);
        page.page.reset();
        // The engine is still alive at this point, so the entries can only have been removed by
        // the page itself.
        QVERIFY(!registry.isRegistered<DesktopTabController>());
        QVERIFY(!registry.isRegistered<engine::Observable<bool>>(QStringLiteral("stop-service")));
        QVERIFY(!registry.isRegistered<AccountSessionHolder>());
    }

    // At the default width the rail's entries show their English labels
    // whole, in both themes.
    void railLabelsShowWhole_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void railLabelsShowWhole()
    {
        // The translations are set first and the event is sent by hand, since it is the event that
        // makes the page read its labels again.
        QFETCH(bool, dark);
        Page page;
        useCoreTranslations(page.engine);
        MyTheme::apply(page.page.get(), dark ? ThemeMode::dark : ThemeMode::light);
        QEvent languageChange(QEvent::LanguageChange);
        QCoreApplication::sendEvent(page.page.get(), &languageChange);
        QTRY_COMPARE(page.entryLabels(), (QStringList{QStringLiteral("My Computers"), QStringLiteral("Remote Assistance"), QStringLiteral("Settings")}));
        QTRY_COMPARE(page.page->rail()->width(), DesktopTabPage::kRailWidth);
        for (NavItem *item : page.page->railEntries()) {
            QTRY_VERIFY(item->isVisible());
            // The entries are 16 narrower than the rail: with the rail's 168 that leaves 152 for
            // the icon and the whole label.
            QTRY_COMPARE(item->width(), DesktopTabPage::kRailWidth - 16);
            // shownLabel() is the text as it is drawn. It equals the label only if nothing had to
            // be shortened to fit the width.
            QCOMPARE(item->shownLabel(), item->label());
        }
    }

    void railEntriesSelectTabs()
    {
        Page page;
        // A tap on the remote-assistance entry brings the home tab forward.
        QTest::mouseClick(page.page->railEntries().at(1), Qt::LeftButton);
        QCOMPARE(page.selectedKey(), QStringLiteral("Home"));
        QVERIFY(!isInHomePage(page.engine));
        // The rail may be rebuilt after a selection, so the entries are fetched anew at each try.
        // value(1) gives null while the entry is missing, where at(1) would assert.
        QTRY_VERIFY(page.page->railEntries().value(1) && page.page->railEntries().at(1)->isSelected());
        QTRY_COMPARE(page.page->frame()->pageView()->currentIndex(), 1);
        // Settings open once, however often they are asked for.
        QTest::mouseClick(page.page->railEntries().at(2), Qt::LeftButton);
        DesktopTabPage::onAddSetting(page.engine);
        // Settings were asked for twice, by the click and by the call, but there is a single tab.
        // Unlike the two fixed tabs it can be closed.
        QCOMPARE(page.keys(), (QStringList{QStringLiteral("tavelin-account"), QStringLiteral("Home"), QStringLiteral("Settings")}));
        QCOMPARE(page.selectedKey(), QStringLiteral("Settings"));
        QVERIFY(page.page->controller()->state.value().tabs.at(2).canClose);
        QVERIFY(page.page->railEntries().at(2)->isSelected());
        QTest::mouseClick(page.page->railEntries().at(0), Qt::LeftButton);
        QCOMPARE(page.selectedKey(), QStringLiteral("tavelin-account"));
    }

    void settingsEntryFollowsTheBuild_data()
    {
        QTest::addColumn<bool>("disableSettings");
        QTest::addColumn<int>("entries");
        QTest::newRow("settings allowed") << false << 3;
        QTest::newRow("settings disabled") << true << 2;
    }
    void settingsEntryFollowsTheBuild()
    {
        QFETCH(bool, disableSettings);
        QFETCH(int, entries);
        DesktopTabPageBuild build;
        build.disableSettings = disableSettings;
        Page page(build);
        QCOMPARE(page.page->railEntries().size(), entries);
        // The rail keeps its entries when it is rebuilt.
        page.page->controller()->jumpToByKey(QStringLiteral("Home"));
        // Selecting another tab rebuilds the rail. The count must stay the same: a disabled
        // settings entry must not come back, and none may be added twice.
        QCOMPARE(page.page->railEntries().size(), entries);
    }

    // The limit lies at 660: a page 659 wide still has the compact rail of 60, and one 660 wide
    // has the full 168.
    void narrowPageHasTheCompactRail_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("railWidth");
        QTest::newRow("640") << 640 << 60;
        QTest::newRow("659") << 659 << 60;
        QTest::newRow("660") << 660 << 168;
        QTest::newRow("900") << 900 << 168;
    }
    void narrowPageHasTheCompactRail()
    {
        QFETCH(int, width);
        QFETCH(int, railWidth);
        Page page;
        page.page->resize(width, 560);
        // The width is waited for because the rail changes it in steps and not at once.
        QTRY_COMPARE(page.page->rail()->width(), railWidth);
        const bool compact = railWidth == DesktopTabPage::kCompactRailWidth;
        QCOMPARE(page.page->isRailCompact(), compact);
        for (NavItem *item : page.page->railEntries())
            QCOMPARE(item->isCollapsed(), compact);
        // Back to wide, animated.
        page.page->resize(1000, 560);
        QTRY_COMPARE(page.page->rail()->width(), DesktopTabPage::kRailWidth);
        QVERIFY(!page.page->railEntries().at(0)->isCollapsed());
    }

    // The eight strips frame a page of 900 by 560 without gaps or overlap. They are 5 thick, so
    // the corners are 5 by 5, the edges between them measure 900 - 10 = 890 and 560 - 10 = 550,
    // and the far strips start at 895 and 555.
    void resizeStripsFollowTheWindowState()
    {
        Page page;
        auto *area = page.page->findChild<DragToResizeArea *>();
        QVERIFY(area);
        // A frameless window here has no system frame: every edge and corner.
        const std::pair<Qt::Edges, QRect> expected[] = {
            {Qt::TopEdge | Qt::LeftEdge, QRect(0, 0, 5, 5)},       {Qt::TopEdge, QRect(5, 0, 890, 5)},
            {Qt::TopEdge | Qt::RightEdge, QRect(895, 0, 5, 5)},    {Qt::RightEdge, QRect(895, 5, 5, 550)},
            {Qt::BottomEdge | Qt::RightEdge, QRect(895, 555, 5, 5)}, {Qt::BottomEdge, QRect(5, 555, 890, 5)},
            {Qt::BottomEdge | Qt::LeftEdge, QRect(0, 555, 5, 5)},  {Qt::LeftEdge, QRect(0, 5, 5, 550)},
        };
        QCOMPARE(area->strips().size(), 8);
        for (const auto &[edges, geometry] : expected) {
            QWidget *strip = area->strip(edges);
            QVERIFY(strip);
            QCOMPARE(strip->geometry(), geometry);
            QVERIFY(strip->isVisible());
        }
        // A maximized window has no edges to drag.
        auto &state = StateGlobal::instance(page.engine);
        // The state is set directly, without a real maximized window, because the strips follow
        // StateGlobal. Hiding and showing are both waited for.
        state.setMaximized(true);
        QTRY_VERIFY(!area->strip(Qt::BottomEdge)->isVisible());
        state.setMaximized(false);
        QTRY_VERIFY(area->strip(Qt::BottomEdge)->isVisible());
        // The compatible mode keeps the system frame, which resizes by itself.
        Page compatible({}, QSize(900, 560), true);
        QVERIFY(!compatible.page->findChild<DragToResizeArea *>());
    }

    // `frame` holds the expected change: its position is the shift of the window and its size the
    // new size. A left edge dragged by (-50, 20) moves the window by -50 and widens it to 950,
    // while the 20 is ignored. A top edge dragged by (15, 25) moves it down by 25 and leaves a
    // height of 560 - 25 = 535.
    void dragOnAStripResizesTheWindow_data()
    {
        // The edges are stored as a plain int and turned back into Qt::Edges when the strip is
        // looked up.
        QTest::addColumn<int>("edges");
        QTest::addColumn<QPoint>("drag");
        QTest::addColumn<QRect>("frame"); // relative to the frame before
        QTest::newRow("bottom-right corner") << int(Qt::BottomEdge | Qt::RightEdge) << QPoint(40, 30) << QRect(0, 0, 940, 590);
        QTest::newRow("left edge") << int(Qt::LeftEdge) << QPoint(-50, 20) << QRect(-50, 0, 950, 560);
        QTest::newRow("top edge") << int(Qt::TopEdge) << QPoint(15, 25) << QRect(0, 25, 900, 535);
        QTest::newRow("bottom-left corner") << int(Qt::BottomEdge | Qt::LeftEdge) << QPoint(30, -20) << QRect(30, 0, 870, 540);
    }
    void dragOnAStripResizesTheWindow()
    {
        QFETCH(int, edges);
        QFETCH(QPoint, drag);
        QFETCH(QRect, frame);
        Page page;
        QWidget *strip = page.page->findChild<DragToResizeArea *>()->strip(Qt::Edges(edges));
        QVERIFY(strip);
        // Where the window lands on the screen is up to the platform, so the expected frame is
        // shifted by this position before the comparison.
        const QRect before = page.page->geometry();
        // Without a window manager that resizes, the strip resizes the window itself.
        const QPoint at(2, 2);
        // The global point is taken once, before the drag. The window moves under the pointer when
        // a left or top edge is dragged, so later points are computed from this one and not from
        // the strip's new place.
        const QPoint global = strip->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip, &press);
        // As in real input, a move names no button of its own and reports the left one as held;
        // the release below names the left button and reports none as held.
        QMouseEvent move(QEvent::MouseMove, at + drag, global + drag, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, at + drag, global + drag, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip, &release);
        QCOMPARE(page.page->geometry(), frame.translated(before.topLeft()));
    }

    // The flag is checked in three steps: stopped through start_service, started again, and
    // stopped by writing the option straight to the core.
    void stopServiceFlagFollowsTheOption()
    {
        Page page;
        auto flag = page.page->serviceStopped();
        // Gives the page time for its first reading of the option, so that the false below is not
        // just the value the flag was created with.
        QTest::qWait(100);
        QCOMPARE(flag->value(), false);
        await(start_service(page.engine, false));
        QCOMPARE(page.core().mainGetOptionSync(QStringLiteral("stop-service")), QStringLiteral("Y"));
        // The option changes at once but the flag follows with a delay, hence the longer wait of
        // up to 2500 ms.
        QTRY_VERIFY_WITH_TIMEOUT(flag->value(), 2500);
        await(start_service(page.engine, true));
        QVERIFY(!Options::instance(page.engine).mainGetBoolOptionSync(QStringLiteral("stop-service")));
        QTRY_VERIFY_WITH_TIMEOUT(!flag->value(), 2500);
        // A value written by another window reaches the flag too.
        await(page.core().mainSetOption(QStringLiteral("stop-service"), QStringLiteral("Y")));
        QTRY_VERIFY_WITH_TIMEOUT(flag->value(), 2500);
        // Starts the service again, so the test does not end with the stop option set.
        await(start_service(page.engine, true));
    }

    // This build has just the "Home" tab and shows the tab strip, while the rail, the stop flag
    // and the account session do not exist at all.
    void incomingOnlyBuildIsASmallWindow()
    {
        Page page(incomingOnlyBuild(), QSize(291, 338));
        QCOMPARE(page.keys(), QStringList{QStringLiteral("Home")});
        QCOMPARE(page.selectedKey(), QStringLiteral("Home"));
        QCOMPARE(page.page->controller()->state.value().tabs.at(0).label, QStringLiteral("Home"));
        QVERIFY(!page.page->rail());
        QVERIFY(page.page->frame()->strip()->isVisible());
        QVERIFY(!page.engine.registry().isRegistered<engine::Observable<bool>>(QStringLiteral("stop-service")));
        QVERIFY(!page.engine.registry().isRegistered<AccountSessionHolder>());

        DesktopTabPage::onAddSetting(page.engine);
        QCOMPARE(page.selectedKey(), QStringLiteral("Settings"));
        QCOMPARE(page.window.frame().size(), QSize(768, 600));
        QVERIFY(page.window.isResizable());
        page.page->controller()->jumpToByKey(QStringLiteral("Home"));
        QCOMPARE(page.window.frame().size(), QSize(291, 338));
        QVERIFY(!page.window.isResizable());
        // Both sizes are remembered outside the page: these functions take neither a page nor an
        // engine.
        QCOMPARE(getIncomingOnlyHomeSize(), QSize(291, 338));
        QCOMPARE(getIncomingOnlySettingsSize(), QSize(768, 600));
    }

    void mainWindowHostsThePage()
    {
        // The window's checks that outlive it end before the engine goes.
        KeptEngine kept;
        engine::Engine &engine = kept.engine;
        QMainWindow window;
        engine::FakeWindowSize screens;
        // A single screen with a known work area, so that the window's placement at the start does
        // not depend on the machine that runs the test.
        screens.setScreens({{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0}});
        engine::FakeWindowManager windowManager(screens);
        {
            // The app gets pointers to the objects above it and lives in an inner block, so it is
            // gone before any of them is destroyed.
            WindowApp app({&window, &engine, &windowManager, &screens, libraryPath("quillon"), {}});
            await(app.main({}));
            auto *page = window.findChild<DesktopTabPage *>();
            QVERIFY(page);
            // The page itself serves as the root overlay of the engine, so dialogs that are shown
            // without a place of their own appear over it.
            QCOMPARE(rootOverlay(engine), page);
            QCOMPARE(engine.registry().find<DesktopTabController>(), page->controller());
            QCOMPARE(page->controller()->state.value().selectedTabInfo()->key, QStringLiteral("tavelin-account"));
            QTest::qWait(100);
        }
    }
};

// The generated moc code is included below for the class above, whose Q_OBJECT stands in this
// source file and not in a header.
TAVELIN_TEST(TstDesktopTabPage)
#include "tst_desktop_tab_page.moc"
