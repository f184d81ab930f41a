/*
 * Exercises the tab controller on its own, without a frame: adding, selecting, removing and
 * clearing tabs, and which hooks each of these calls. Fixture prepares a controller with a chosen
 * selection and then records its onSelected and onRemoved calls. State changes are checked at
 * once, while the page view and the strip follow through a delayed step that is polled. The last
 * tests cover filing a controller in an engine's registry and reading a window id from call
 * arguments.
 */
#include "test_main.h"

#include "engine/engine.h"
#include "ui/desktop_tab_controller.h"

#include <QTest>

using namespace quillon::shell;

namespace {

// The label equals the key and no page is set, so a test that needs a page assigns one itself.
TabInfo tab(const QString &key)
{
    TabInfo info;
    info.key = key;
    info.label = key;
    return info;
}

QStringList keys(const DesktopTabController &c)
{
    QStringList out;
    for (const auto &t : c.state.value().tabs)
        out << t.key;
    return out;
}

// A controller with the given keys, one of them selected, and its hooks
// recorded.
struct Fixture
{
    // The hooks are set last, so the selections made while filling the controller are not
    // recorded. Each add selects the new tab, and jumpTo then moves to the one asked for; without
    // tabs there is nothing to jump to.
    explicit Fixture(const QStringList &tabKeys, int selected = 0, DesktopTabController::OneWayBuild oneWay = {})
        : controller(DesktopTabType::remoteScreen, std::move(oneWay))
    {
        for (const auto &key : tabKeys)
            controller.add(tab(key));
        if (!tabKeys.isEmpty())
            controller.jumpTo(selected, false);
        controller.onSelected = [this](const QString &key) { selectedCalls << key; };
        controller.onRemoved = [this](int index, const QString &key) {
            removedCalls << QStringLiteral("%1:%2").arg(index).arg(key);
        };
    }
    // Goes through selectedTabInfo, which yields nothing when the index has no tab behind it, as
    // after clear. The placeholder lets such cases be compared as text.
    QString front() const
    {
        const auto info = controller.state.value().selectedTabInfo();
        return info ? info->key : QStringLiteral("<none>");
    }
    DesktopTabController controller;
    QStringList selectedCalls;
    QStringList removedCalls;
};

} // namespace

class TstDesktopTabController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addAppendsAndSelects()
    {
        Fixture f({});
        int updates = 0;
        f.controller.state.listen([&](const DesktopTabState &) { ++updates; });
        f.controller.add(tab(QStringLiteral("A")));
        f.controller.add(tab(QStringLiteral("B")));
        QCOMPARE(keys(f.controller), QStringList({QStringLiteral("A"), QStringLiteral("B")}));
        QCOMPARE(f.controller.state.value().selected, 1);
        QCOMPARE(f.controller.state.value().scrollController->itemCount, 2);
        // At least one notification per add. The exact number is left open, since an add also
        // selects.
        QVERIFY(updates >= 2);
        // add selects without telling onSelected.
        QVERIFY(f.selectedCalls.isEmpty());

        // With false the tab is appended but "B" stays selected.
        f.controller.add(tab(QStringLiteral("C")), false);
        QCOMPARE(f.controller.state.value().selected, 1);
        QCOMPARE(f.controller.length(), 3);
    }

    // A key is present at most once. Adding it again brings the existing tab to the front and
    // drops the new data, so the label stays "A" and not "other".
    void addOfPresentKeySelectsExisting()
    {
        Fixture f({QStringLiteral("A"), QStringLiteral("B")}, 1);
        TabInfo again = tab(QStringLiteral("A"));
        again.label = QStringLiteral("other");
        f.controller.add(again);
        QCOMPARE(keys(f.controller), QStringList({QStringLiteral("A"), QStringLiteral("B")}));
        QCOMPARE(f.controller.state.value().tabs[0].label, QStringLiteral("A"));
        QCOMPARE(f.front(), QStringLiteral("A"));
        QVERIFY(f.selectedCalls.isEmpty());
    }

    // With the one-way callback returning true, even the selection made by add is told to
    // onSelected, which otherwise stays silent there.
    void oneWayBuildTellsEverySelection()
    {
        Fixture f({QStringLiteral("A"), QStringLiteral("B")}, 1, [] { return true; });
        f.controller.add(tab(QStringLiteral("A")));
        QCOMPARE(f.selectedCalls, QStringList({QStringLiteral("A")}));
    }

    // All rows start with "B", index 1, of three tabs. Indexes 3 and 7 are both clamped to 2 and
    // succeed, while -1 is refused and calls no hook.
    void jumpTo_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("front");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("in range") << 2 << true << QStringLiteral("C") << QStringList{QStringLiteral("C")};
        QTest::newRow("negative changes nothing") << -1 << false << QStringLiteral("B") << QStringList{};
        QTest::newRow("past the end clamps to the last") << 7 << true << QStringLiteral("C") << QStringList{QStringLiteral("C")};
        QTest::newRow("exactly the length") << 3 << true << QStringLiteral("C") << QStringList{QStringLiteral("C")};
    }
    void jumpTo()
    {
        QFETCH(int, index);
        QFETCH(bool, result);
        QFETCH(QString, front);
        QFETCH(QStringList, told);
        Fixture f({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, 1);
        QCOMPARE(f.controller.jumpTo(index), result);
        QCOMPARE(f.front(), front);
        QCOMPARE(f.selectedCalls, told);
    }

    void jumpToByKey()
    {
        Fixture f({QStringLiteral("A"), QStringLiteral("B")}, 0);
        QVERIFY(f.controller.jumpToByKey(QStringLiteral("B")));
        QCOMPARE(f.front(), QStringLiteral("B"));
        // An unknown key returns false and leaves both the selection and the hook calls as they
        // were.
        QVERIFY(!f.controller.jumpToByKey(QStringLiteral("nope")));
        QCOMPARE(f.front(), QStringLiteral("B"));
        QCOMPARE(f.selectedCalls, QStringList({QStringLiteral("B")}));
    }

    void jumpToByKeyAndDisplay()
    {
        Fixture f({}, 0);
        QWidget display0, display1;
        TabInfo first = tab(QStringLiteral("peer"));
        first.page = &display0;
        f.controller.add(first);
        f.controller.add(tab(QStringLiteral("other")));
        // Tabs of one peer share the key only across windows; one with the
        // display asked for is chosen by its page.
        QVERIFY(f.controller.jumpToByKeyAndDisplay(QStringLiteral("peer"), [&](QWidget *page) { return page == &display0; }));
        QCOMPARE(f.front(), QStringLiteral("peer"));
        // The key alone is not enough: no page of "peer" satisfies this test, so the jump fails.
        QVERIFY(!f.controller.jumpToByKeyAndDisplay(QStringLiteral("peer"), [&](QWidget *page) { return page == &display1; }));
    }

    void pageAndStripFollowAfterDelay()
    {
        Fixture f({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, 0);
        // The steps of the fixture's own selections first.
        QTRY_COMPARE(f.controller.pendingFollows(), 0);
        QList<int> pages, scrolled;
        auto &state = f.controller.state.value();
        // Stands in for the page view and the strip, which would set these callbacks in a real
        // frame.
        state.pageController->jumpToPage = [&](int i) { pages << i; };
        state.scrollController->scrollToItem = [&](int i) { scrolled << i; };
        // Two jumps in a row give two steps, run in order. They are not merged into one for the
        // last selection, and none of them runs before the event loop does.
        f.controller.jumpTo(2);
        f.controller.jumpTo(1);
        QVERIFY(pages.isEmpty());
        QTRY_COMPARE(pages, QList<int>({2, 1}));
        QCOMPARE(scrolled, QList<int>({2, 1}));
    }

    void pendingStepOutlivesNoController()
    {
        auto controller = std::make_unique<DesktopTabController>(DesktopTabType::main);
        controller->add(tab(QStringLiteral("A")));
        controller.reset();
        // Adding the tab left a delayed step behind. Waiting twice its delay lets it come due
        // after the controller is gone, where touching the controller would be a use after free.
        QTest::qWait(DesktopTabController::kFollowDelayMs * 2);
    }

    // Removing a tab left of the selected one lowers the index so that the same tab stays in
    // front: with "B" at 1, removing 0 gives "B" at 0. Removing the selected one moves to its left
    // neighbour, or to the new first if it was the first. onSelected is called once in all rows,
    // even if the tab in front stays the same.
    void remove_data()
    {
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("front");
        QTest::addColumn<int>("selectedAfter");
        QTest::addColumn<QStringList>("told");
        const QStringList abcd{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
        const QStringList abc{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        const QString a = QStringLiteral("A"), b = QStringLiteral("B");
        QTest::newRow("before the selected keeps it") << abcd << 1 << 0 << b << 0 << QStringList{b};
        QTest::newRow("the selected selects its left neighbour") << abcd << 1 << 1 << a << 0 << QStringList{a};
        QTest::newRow("after the selected keeps it") << abcd << 1 << 2 << b << 1 << QStringList{b};
        QTest::newRow("the last while another is selected keeps it") << abcd << 1 << 3 << b << 1 << QStringList{b};
        QTest::newRow("the selected last selects its left neighbour") << abc << 2 << 2 << b << 1 << QStringList{b};
        QTest::newRow("the last while the first is selected") << abc << 0 << 2 << a << 0 << QStringList{a};
        QTest::newRow("the selected in the middle") << abcd << 2 << 2 << b << 1 << QStringList{b};
        QTest::newRow("the selected first selects the new first") << abc << 0 << 0 << b << 0 << QStringList{b};
    }
    void remove()
    {
        QFETCH(QStringList, tabs);
        QFETCH(int, selected);
        QFETCH(int, removed);
        QFETCH(QString, front);
        QFETCH(int, selectedAfter);
        QFETCH(QStringList, told);
        Fixture f(tabs, selected);
        const QString key = tabs[removed];
        f.controller.remove(removed);
        QCOMPARE(f.controller.length(), tabs.size() - 1);
        QVERIFY(!keys(f.controller).contains(key));
        QCOMPARE(f.front(), front);
        QCOMPARE(f.controller.state.value().selected, selectedAfter);
        QCOMPARE(f.controller.state.value().scrollController->itemCount, tabs.size() - 1);
        QCOMPARE(f.selectedCalls, told);
        // The hook gets the index the tab had before it was removed.
        QCOMPARE(f.removedCalls, QStringList{QStringLiteral("%1:%2").arg(removed).arg(key)});
    }

    void removeOutOfRangeDoesNothing()
    {
        Fixture f({QStringLiteral("A"), QStringLiteral("B")}, 1);
        f.controller.remove(-1);
        // With two tabs, 2 is the first index past the end. Unlike jumpTo, remove does not clamp
        // it, or "B" would be closed.
        f.controller.remove(2);
        QCOMPARE(f.controller.length(), 2);
        QCOMPARE(f.front(), QStringLiteral("B"));
        QVERIFY(f.removedCalls.isEmpty());
        QVERIFY(f.selectedCalls.isEmpty());
    }

    // No tab is left to select, so onRemoved is called but onSelected is not, and the index rests
    // at 0.
    void removeOnlyTab()
    {
        Fixture f({QStringLiteral("A")});
        f.controller.remove(0);
        QCOMPARE(f.controller.length(), 0);
        QCOMPARE(f.controller.state.value().selected, 0);
        QCOMPARE(f.removedCalls, QStringList{QStringLiteral("0:A")});
        QVERIFY(f.selectedCalls.isEmpty());
        QCOMPARE(f.front(), QStringLiteral("<none>"));
    }

    void closeBy()
    {
        Fixture f({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, 2);
        f.controller.closeBy(QStringLiteral("nope"));
        QCOMPARE(f.controller.length(), 3);
        f.controller.closeBy(QStringLiteral("A"));
        QCOMPARE(keys(f.controller), QStringList({QStringLiteral("B"), QStringLiteral("C")}));
        QCOMPARE(f.front(), QStringLiteral("C"));
        // Without a key the selected tab is closed, here "C", and "B" remains.
        f.controller.closeBy();
        QCOMPARE(keys(f.controller), QStringList({QStringLiteral("B")}));
        f.controller.clear();
        // selected is past the (empty) list: nothing to close.
        f.removedCalls.clear();
        f.controller.closeBy();
        QVERIFY(f.removedCalls.isEmpty());
    }

    void clearThenAdd()
    {
        Fixture f({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, 2);
        int updates = 0;
        f.controller.state.listen([&](const DesktopTabState &) { ++updates; });
        f.controller.clear();
        // Three tabs go in a single notification, so listeners do not see the list half emptied.
        QCOMPARE(updates, 1);
        QCOMPARE(f.controller.length(), 0);
        // No hook, and the selection is only an index.
        QVERIFY(f.selectedCalls.isEmpty());
        QVERIFY(f.removedCalls.isEmpty());
        QCOMPARE(f.controller.state.value().selected, 2);
        QCOMPARE(f.front(), QStringLiteral("<none>"));
        QVERIFY(!f.controller.widget(QStringLiteral("A")));

        f.controller.add(tab(QStringLiteral("D")));
        // The stale index 2 from before clear must not survive the add: the new tab is the only
        // one, at 0.
        QCOMPARE(f.controller.state.value().selected, 0);
        QCOMPARE(f.front(), QStringLiteral("D"));
    }

    void widgetByKey()
    {
        Fixture f({});
        QWidget page;
        TabInfo info = tab(QStringLiteral("A"));
        info.page = &page;
        f.controller.add(info);
        QCOMPARE(f.controller.widget(QStringLiteral("A")), &page);
        QVERIFY(!f.controller.widget(QStringLiteral("B")));
    }

    // A window's controller in its registry: a newer one takes the place; the
    // older one going leaves the newer filed.
    void filedInTheRegistry()
    {
        // The registry holds one controller per type, and unfiling removes the entry only if it is
        // the very controller given. Otherwise the old window's late cleanup would take away the
        // new window's entry.
        engine::Engine engine;
        auto first = std::make_shared<DesktopTabController>(DesktopTabType::terminal);
        auto second = std::make_shared<DesktopTabController>(DesktopTabType::terminal);
        QCOMPARE(fileTabController(engine, first), first);
        QCOMPARE(engine.registry().find<DesktopTabController>(), first);
        fileTabController(engine, second);
        QCOMPARE(engine.registry().find<DesktopTabController>(), second);
        unfileTabController(engine, first);
        QCOMPARE(engine.registry().find<DesktopTabController>(), second);
        unfileTabController(engine, second);
        QVERIFY(!engine.registry().find<DesktopTabController>());
    }

    // A JSON number alone counts as an id. A missing value and the text "7" both fall back to the
    // engine's own window id, set to 3 below.
    void windowIdOfTheArguments_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<bool>("named");
        QTest::newRow("a number") << QJsonObject{{"windowId", 7}} << true;
        QTest::newRow("missing") << QJsonObject{} << false;
        QTest::newRow("a text") << QJsonObject{{"windowId", "7"}} << false;
    }
    void windowIdOfTheArguments()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(bool, named);
        engine::Engine engine;
        engine.setWindowId(3);
        QCOMPARE(windowIdArgument(arguments, engine), int64_t(named ? 7 : 3));
    }
};

TAVELIN_TEST(TstDesktopTabController)
#include "tst_desktop_tab_controller.moc"
