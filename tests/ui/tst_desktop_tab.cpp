/*
 * Drives a desktop tab frame against a fake window manager and compares what it shows, what it
 * saves and which calls it makes. Frame joins the pieces: the controller holds the tabs, the frame
 * draws them, and the seams turn its outside effects into lists and flags that a test reads back.
 * Closing goes from the window or button to the page's hook, and then to a hide or to showing the
 * window again. Much of this happens after a delay or inside a coroutine, so results are polled
 * with QTRY and the absence of an effect is checked after a short wait. Two smaller groups cover
 * the label text built from the core's replies, and the shared close hook and tab menu panel.
 */
#include "test_main.h"

#include "core_fixture.h"

#include "engine/engine.h"
#include "engine/fake_window_plugins.h"
#include "ui/action_icon.h"
#include "ui/desktop_tab.h"
#include "ui/my_theme.h"
#include "ui/tab_menu_panel.h"
#include "ui/translate.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QWheelEvent>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;
using namespace quillon::shell;
using engine::WindowEvent;

namespace {

// A frame around a controller, with its window and the calls to the rest of
// the app recorded.
struct Frame
{
    // The tabs are in the controller before the frame is built, so the frame has to take over
    // existing state as well as follow later changes.
    Frame(DesktopTabType type, const QStringList &keys, DesktopTabOptions options = {}, bool compatibleUiMode = false)
        : controller(std::make_shared<DesktopTabController>(type))
        , window(screens)
    {
        // Close has to be prevented before a test sends a system close, so that the frame gets the
        // chance to refuse it or turn it into a hide.
        window.setPreventClose(true);
        window.show();
        // Drops the calls of this setup, so that methods() begins with what happens from the
        // frame's construction on.
        window.clearCalls();
        // The callbacks capture this and the seams point at members, so a Frame must stay at the
        // address where it was built.
        DesktopTabWindow seams;
        seams.window = &window;
        // The same id stands in the active list below and in the "hide 3" that the close tests
        // expect.
        seams.thisWindowId = 3;
        seams.compatibleUiMode = compatibleUiMode;
        seams.showTabBar = &showTabBar;
        seams.isMaximized = &isMaximized;
        seams.setMaximized = [this](bool v) { isMaximized.set(v); };
        seams.setMinimized = [this](bool v) { isMinimized = v; };
        // A fixed limit keeps the double tap tests independent of the platform's own setting: taps
        // 300 ms apart count as double, taps 600 ms apart do not.
        seams.doubleClickTime = [] { return 500; };
        // Keeps the flush flag of each save in order, so a test can tell the flushed save of a
        // close from the unflushed ones of window events.
        seams.saveWindowPosition = [this](bool flush) -> QCoro::Task<void> {
            saves.append(flush);
            co_return;
        };
        seams.activeWindowIds = [this] { return active; };
        seams.unregisterActiveWindow = [this](int id) { active.removeAll(id); };
        // Recorded as method, blank, id: a call of hide with the id 3 reads "hide 3". An argument
        // without an id would read as 0.
        seams.callMainWindow = [this](QString method, QVariant argument) -> QCoro::Task<void> {
            mainCalls.append(method + QLatin1Char(' ') + QString::number(argument.toMap().value(QLatin1String("id")).toLongLong()));
            co_return;
        };
        // The pages are created without a parent. acceptedCloseDropsTabsAndReportsHide checks that
        // such a page is deleted once its tab is dropped.
        for (const auto &key : keys) {
            TabInfo tab;
            tab.key = key;
            tab.label = key;
            tab.page = new QLabel(key);
            controller->add(tab);
        }
        frame = std::make_unique<DesktopTab>(engine, controller, seams, std::move(options));
        frame->resize(600, 400);
        frame->show();
        // QVERIFY leaves just this constructor when it fails; the test body still runs, with the
        // failure already recorded. Nothing that a test depends on may follow it.
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    }

    // Reads the keys from the tab widgets and not from the controller, so a frame that missed an
    // update shows up as a difference.
    QStringList shownKeys() const
    {
        QStringList out;
        for (auto *item : frame->tabItems())
            out.append(item->key());
        return out;
    }

    // The order of the members matters. window is constructed from screens, and frame comes last
    // so that it is destroyed first, while the window, the observables and the lists its callbacks
    // use are still alive.
    engine::Engine engine;
    engine::FakeWindowSize screens;
    std::shared_ptr<DesktopTabController> controller;
    engine::FakeWindowManager window;
    engine::Observable<bool> showTabBar{true};
    engine::Observable<bool> isMaximized{false};
    bool isMinimized = false;
    QList<bool> saves;
    // Starts with the main window's 0 and this frame's 3. mainWindowCloseHidesOnly expects 0 to be
    // taken out.
    QList<int> active{0, 3};
    QStringList mainCalls;
    std::unique_ptr<DesktopTab> frame;
};

// Despite the name, the hook gives whatever answer is passed in: false refuses, while true and no
// answer both let the close go on. The counter is held by pointer, so it must be declared before
// the Frame that uses it.
DesktopTabOptions refusing(int *asked, std::optional<bool> answer)
{
    DesktopTabOptions options;
    // The coroutine reads its captures from the closure object, which is sound as long as the
    // closure lives while the body runs. The body itself has no suspension point before it
    // returns.
    options.onWindowCloseButton = [asked, answer]() -> QCoro::Task<std::optional<bool>> {
        ++*asked;
        co_return answer;
    };
    return options;
}

} // namespace

// Every test function builds its own Frame, so no selection, call list or window state passes from
// one test or data row to the next.
class TstDesktopTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows separate two rules. A lone tab is left out in the main frame but drawn in a remote
    // one. The bar itself disappears in just one case, a lone main tab in compatible mode; a
    // second tab brings it back.
    void singleTabOfMainFrameShowsNoTabs_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("compatible");
        QTest::addColumn<int>("shownTabs");
        QTest::addColumn<bool>("barShown");
        const QStringList one{QStringLiteral("Home")};
        const QStringList two{QStringLiteral("Home"), QStringLiteral("Settings")};
        QTest::newRow("main, one tab") << int(DesktopTabType::main) << one << false << 0 << true;
        QTest::newRow("main, one tab, compatible mode") << int(DesktopTabType::main) << one << true << 0 << false;
        QTest::newRow("main, two tabs") << int(DesktopTabType::main) << two << false << 2 << true;
        QTest::newRow("main, two tabs, compatible mode") << int(DesktopTabType::main) << two << true << 2 << true;
        QTest::newRow("remote, one tab") << int(DesktopTabType::remoteScreen) << one << false << 1 << true;
    }
    void singleTabOfMainFrameShowsNoTabs()
    {
        QFETCH(int, type);
        QFETCH(QStringList, keys);
        QFETCH(bool, compatible);
        QFETCH(int, shownTabs);
        QFETCH(bool, barShown);
        Frame f(DesktopTabType(type), keys, {}, compatible);
        QCOMPARE(f.frame->tabItems().size(), shownTabs);
        QCOMPARE(f.frame->isBarShown(), barShown);
        // The compatible mode leaves the window buttons to the system.
        QCOMPARE(f.frame->closeButton() != nullptr, !compatible);
    }

    // The observable is changed after the frame exists and the bar is checked without waiting, so
    // the frame has to listen to it and react at once.
    void barFollowsFullscreen()
    {
        Frame f(DesktopTabType::remoteScreen, {QStringLiteral("a")});
        f.showTabBar.set(false);
        QVERIFY(!f.frame->isBarShown());
        f.showTabBar.set(true);
        QVERIFY(f.frame->isBarShown());
    }

    // The window starts hidden, so a refusal must bring it back with show and focus. The position
    // is saved with flush although the close is refused, and the main window hears nothing of it.
    void refusedCloseFromTaskbarKeepsSessionWindow()
    {
        int asked = 0;
        Frame f(DesktopTabType::remoteScreen, {QStringLiteral("a"), QStringLiteral("b")}, refusing(&asked, false));
        f.window.hide();
        // Without this the hide above would head the list of calls compared below.
        f.window.clearCalls();
        f.window.systemClose();
        QTRY_COMPARE(asked, 1);
        QCOMPARE(f.controller->length(), 2);
        QVERIFY(f.window.isVisible());
        QCOMPARE(f.window.methods(), QStringList({QStringLiteral("close"), QStringLiteral("show"), QStringLiteral("focus")}));
        QVERIFY(f.mainCalls.isEmpty());
        QCOMPARE(f.saves, QList<bool>{true});
    }

    // A missing answer counts as consent, so just an explicit false keeps the window. Without tabs
    // the hook is not asked at all, yet the hide is still reported.
    void acceptedCloseDropsTabsAndReportsHide_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("asked");
        QTest::newRow("page agrees") << QStringList{QStringLiteral("a")} << true << 1;
        QTest::newRow("page gives no answer") << QStringList{QStringLiteral("a")} << false << 1;
        QTest::newRow("no tabs: only hides") << QStringList{} << true << 0;
    }
    void acceptedCloseDropsTabsAndReportsHide()
    {
        QFETCH(QStringList, keys);
        QFETCH(bool, answered);
        QFETCH(int, asked);
        int count = 0;
        Frame f(DesktopTabType::remoteScreen, keys, refusing(&count, answered ? std::optional<bool>(true) : std::nullopt));
        // With no tabs there is no page, and the guard is null from the start, so the last check
        // passes at once in that row.
        QWidget *page = keys.isEmpty() ? nullptr : f.controller->widget(keys.first());
        QPointer<QWidget> pageGuard(page);
        f.window.systemClose();
        // The report to the main window is what the test waits for. The checks after it do not
        // poll, so the tabs must be gone and the window hidden by then.
        QTRY_COMPARE(f.mainCalls, QStringList{QStringLiteral("hide 3")});
        QCOMPARE(count, asked);
        QCOMPARE(f.controller->length(), 0);
        QVERIFY(!f.window.isVisible());
        // The page goes once the frame no longer shows it.
        QTRY_VERIFY(pageGuard.isNull());
    }

    // Unlike a session window, the main one keeps its tab and makes no call to the main window. It
    // takes the id 0 out of the active list, even though the fixture gives 3 as thisWindowId,
    // which leaves {3}.
    void mainWindowCloseHidesOnly()
    {
        Frame f(DesktopTabType::main, {QStringLiteral("Home")});
        f.window.systemClose();
        QTRY_VERIFY(!f.window.isVisible());
        QVERIFY(!f.window.isClosed());
        QCOMPARE(f.active, QList<int>{3});
        QCOMPARE(f.controller->length(), 1);
        QVERIFY(f.mainCalls.isEmpty());
    }

    void closeButton_data()
    {
        QTest::addColumn<int>("answer"); // -1 none, 0 false, 1 true
        QTest::addColumn<bool>("closes");
        QTest::newRow("no answer closes") << -1 << true;
        QTest::newRow("true closes") << 1 << true;
        QTest::newRow("false refuses") << 0 << false;
    }
    // Runs the hook from the frame's own button, whereas the tests above start from a close by the
    // system. The hook must be asked once whatever it answers.
    void closeButton()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        int asked = 0;
        Frame f(DesktopTabType::main, {QStringLiteral("Home")},
                refusing(&asked, answer < 0 ? std::nullopt : std::optional<bool>(answer == 1)));
        f.frame->closeButton()->tap();
        QTRY_COMPARE(asked, 1);
        if (closes) {
            QTRY_VERIFY(f.window.methods().contains(QStringLiteral("close")));
        } else {
            // A refusal leaves no trace to poll for, so the test gives an unwanted close 50 ms to
            // appear before it checks for its absence.
            QTest::qWait(50);
            QVERIFY(!f.window.methods().contains(QStringLiteral("close")));
        }
        QTRY_COMPARE(f.window.isVisible(), !closes);
    }

    // Measured against the 500 ms of the fixture. With four taps, 10000 and 10100 form one pair
    // and 10200 and 10300 the next, so the window ends unmaximized. A finished pair must be used
    // up: if the tap at 10100 also counted with the one at 10200, there would be three toggles.
    void doubleTapTogglesMaximize_data()
    {
        QTest::addColumn<QList<qint64>>("taps");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<int>("toggles");
        QTest::newRow("two quick taps") << QList<qint64>{10000, 10300} << true << 1;
        QTest::newRow("two slow taps") << QList<qint64>{10000, 10600} << false << 0;
        QTest::newRow("four quick taps toggle twice") << QList<qint64>{10000, 10100, 10200, 10300} << false << 2;
        QTest::newRow("one tap") << QList<qint64>{10000} << false << 0;
    }
    void doubleTapTogglesMaximize()
    {
        QFETCH(QList<qint64>, taps);
        QFETCH(bool, maximized);
        QFETCH(int, toggles);
        Frame f(DesktopTabType::remoteScreen, {QStringLiteral("a")});
        // The time is passed in, so the test needs no real waiting and the gaps are exact.
        for (qint64 t : taps)
            f.frame->tapBar(t);
        QCOMPARE(f.window.isMaximized(), maximized);
        QCOMPARE(f.isMaximized.value(), maximized);
        // The end state alone cannot tell two toggles from none, hence the count of calls.
        QCOMPARE(f.window.methods().count(QStringLiteral("maximize")) + f.window.methods().count(QStringLiteral("unmaximize")),
                 toggles);
    }

    // The events come straight from the fake window, as when the system changes it, without a
    // press on the frame's buttons. The frame has to carry them over into the shared flags and the
    // button's glyph.
    void windowEventsKeepTheState()
    {
        Frame f(DesktopTabType::remoteScreen, {QStringLiteral("a")});
        f.window.emitEvent(WindowEvent::maximize);
        QVERIFY(f.isMaximized.value());
        QCOMPARE(f.frame->maximizeButton()->glyph(), TabbarGlyph::restore);
        // Minimizing also clears the maximized flag. The unmaximize event that follows must then
        // clear the minimized one.
        f.window.emitEvent(WindowEvent::minimize);
        QVERIFY(f.isMinimized);
        QVERIFY(!f.isMaximized.value());
        f.window.emitEvent(WindowEvent::unmaximize);
        QVERIFY(!f.isMinimized);
        QCOMPARE(f.frame->maximizeButton()->glyph(), TabbarGlyph::maximize);
        f.window.emitEvent(WindowEvent::moved);
        f.window.emitEvent(WindowEvent::resized);
        // maximize, unmaximize, moved, resized save; minimize does not.
        QCOMPARE(f.saves, QList<bool>({false, false, false, false}));
    }

    void maximizedAtStartIsPickedUp()
    {
        Frame f(DesktopTabType::fileTransfer, {QStringLiteral("a")});
        f.window.maximize();
        // Put back by hand after the window was maximized, so the flag can turn true again only if
        // it is set from the window's state after this line. Two seconds is the longest that may
        // take.
        f.isMaximized.set(false);
        QTRY_VERIFY_WITH_TIMEOUT(f.isMaximized.value(), 2000);
    }

    // Covers the two ways a press reaches the controller: a click on the tab selects it, and its
    // close button either removes it or calls its onCloseRequest.
    void tapAndCloseOnTabs()
    {
        Frame f(DesktopTabType::remoteScreen, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QStringList selected;
        f.controller->onSelected = [&](const QString &key) { selected << key; };
        QStringList closeRequests;
        TabInfo hooked;
        hooked.key = QStringLiteral("d");
        hooked.label = QStringLiteral("d");
        hooked.onCloseRequest = [&] { closeRequests << QStringLiteral("d"); };
        // Added without being selected, so "c" stays in front and the click on "a" below is a real
        // change of selection.
        f.controller->add(hooked, false);
        QCOMPARE(f.shownKeys(), QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));

        auto items = f.frame->tabItems();
        QTest::mouseClick(items[0], Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(selected, QStringList{QStringLiteral("a")});
        QCOMPARE(f.controller->state.value().selected, 0);
        // The page view follows the selection shortly after.
        QTRY_COMPARE(f.frame->pageView()->currentIndex(), 0);

        // Without a hook the close button removes the tab; with one it asks.
        f.frame->tabItems()[1]->pressClose();
        QCOMPARE(f.shownKeys(), QStringList({QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}));
        // The items are fetched anew because closing "b" moved the later ones: "d" was at 3 and is
        // now at 2.
        f.frame->tabItems()[2]->pressClose();
        QCOMPARE(closeRequests, QStringList{QStringLiteral("d")});
        QCOMPARE(f.controller->length(), 3);
        // "d" was added without a page and still takes a place in the page view, which keeps the
        // view's indexes equal to the tabs'.
        QCOMPARE(f.frame->pageView()->count(), 3);
    }

    // The strip's row and the page view follow adds and closes at either
    // end and in the middle, in the tabs' order, with the selection shown.
    void rowAndPagesFollowTheTabs()
    {
        Frame f(DesktopTabType::remoteScreen, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
        // Compares three lists that must agree position by position: the controller's tabs, the
        // widgets in the strip's row and the pages. A failed check in here returns from the lambda
        // only, so the test goes on to its next step.
        const auto check = [&] {
            const auto &state = f.controller->state.value();
            QStringList rowKeys;
            for (int i = 0; i < f.frame->strip()->row()->count(); ++i) {
                auto *item = qobject_cast<TabItem *>(f.frame->strip()->row()->itemAt(i)->widget());
                // A closed tab's widget must already be out of the row, not merely hidden in it,
                // or the indexes of the ones after it would be off.
                QVERIFY(item && !item->isHidden());
                QCOMPARE(item->index(), i);
                QCOMPARE(item->isSelected(), i == state.selected);
                rowKeys << item->key();
            }
            QStringList keys;
            QList<QWidget *> pages;
            for (const TabInfo &tab : state.tabs) {
                keys << tab.key;
                pages << tab.page.data();
            }
            QCOMPARE(rowKeys, keys);
            QList<QWidget *> shown;
            for (int i = 0; i < f.frame->pageView()->count(); ++i)
                shown << f.frame->pageView()->widget(i);
            // Compares the widgets themselves and their order, so a page swapped for another is
            // found even when the count is right.
            QCOMPARE(shown, pages);
        };
        // The last tab added is selected, so the steps run: a b c d with 3 selected, a c d with 2,
        // a c d e with 3, c d e with 2, then c d with 1, because closing the selected "e" falls
        // back to its left neighbour.
        check();
        f.controller->closeBy(QStringLiteral("b"));
        check();
        TabInfo e;
        e.key = e.label = QStringLiteral("e");
        e.page = new QLabel(e.key);
        f.controller->add(e);
        check();
        f.controller->closeBy(QStringLiteral("a"));
        check();
        f.controller->closeBy(QStringLiteral("e"));
        check();
        QVERIFY(f.controller->jumpTo(0));
        // The selection changes at once but the page view follows after a delay, so it is polled.
        QTRY_COMPARE(f.frame->pageView()->currentIndex(), 0);
        check();
    }

    // Twelve long names do not fit a width of 400, which is what makes the drop-down appear. Its
    // contents depend on the strip's layout, so the test polls until they are there.
    void dropDownListsOnlyHiddenTabs()
    {
        QStringList keys;
        for (int i = 0; i < 12; ++i)
            keys << QStringLiteral("peer-with-a-long-name-%1").arg(i);
        Frame f(DesktopTabType::remoteScreen, keys);
        f.frame->resize(400, 300);
        QTRY_VERIFY(!f.frame->dropDownKeys().isEmpty());
        QVERIFY(f.frame->dropDownButton()->isVisibleTo(f.frame.get()));
        const QStringList hidden = f.frame->dropDownKeys();
        // A tab is listed as soon as less than three quarters of it can be seen: one that is half
        // visible is in the list, one with 80 percent in view is not.
        for (auto *item : f.frame->tabItems())
            QCOMPARE(hidden.contains(item->key()), f.frame->strip()->visibleFraction(item) < 0.75);
        // The number is the tab's place among all tabs, counted from 1, and not its place in the
        // menu. If the first hidden tab has index 4, its text starts with "5. ".
        QCOMPARE(f.frame->dropDownTexts().first(), QStringLiteral("%1. %2").arg(keys.indexOf(hidden.first()) + 1).arg(hidden.first()));

        // Removed tabs are never listed.
        f.controller->closeBy(hidden.last());
        QTRY_VERIFY(!f.frame->dropDownKeys().contains(hidden.last()));
        // The observable of hidden keys has to forget the closed tab too, not just the list made
        // from it.
        QTRY_VERIFY(!f.frame->invisibleTabKeys.value().contains(hidden.last()));

        // The main frame never shows the drop-down.
        Frame main(DesktopTabType::main, keys);
        main.frame->resize(400, 300);
        // Nothing is expected to happen, so the layout gets a moment to settle before the button
        // is checked.
        QTest::qWait(50);
        QVERIFY(!main.frame->dropDownButton()->isVisibleTo(main.frame.get()));
    }

    void dropDownMenuSelectsTheTab()
    {
        QStringList keys;
        for (int i = 0; i < 12; ++i)
            keys << QStringLiteral("peer-with-a-long-name-%1").arg(i);
        Frame f(DesktopTabType::cm, keys);
        f.frame->resize(400, 300);
        QTRY_VERIFY(f.frame->dropDownButton()->isVisibleTo(f.frame.get()));
        // Taken before the menu is used, because choosing a tab changes the selection and can
        // scroll the strip, which changes what is hidden.
        const QStringList hidden = f.frame->dropDownKeys();
        // The click must return while the menu is still open; a menu that ran its own blocking
        // loop would keep the test from reaching the lines below.
        QTest::mouseClick(f.frame->dropDownButton(), Qt::LeftButton);
        // Found through the frame's children, so the menu has to be parented to the frame.
        auto *menu = f.frame->findChild<QMenu *>();
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), hidden.size());
        // Entries are in the order of the hidden keys, so the first one must select the first
        // hidden tab.
        menu->actions().first()->trigger();
        QCOMPARE(f.controller->state.value().selectedTabInfo()->key, hidden.first());
        menu->close();
    }

    void wheelScrollsTheStrip()
    {
        QStringList keys;
        for (int i = 0; i < 12; ++i)
            keys << QStringLiteral("peer-with-a-long-name-%1").arg(i);
        Frame f(DesktopTabType::remoteScreen, keys);
        f.frame->resize(400, 300);
        QScrollArea *area = f.frame->strip()->scrollArea();
        QTRY_VERIFY(f.frame->strip()->maxScroll() > 0);
        // Starts at the left end, so that the distance moved can be read directly from the scroll
        // bar.
        area->horizontalScrollBar()->setValue(0);
        QWidget *viewport = area->viewport();
        const QPointF at(10, 10);
        // One notch of an ordinary vertical wheel, 120 units down with no pixel delta. The strip
        // has to turn it into a horizontal move to the right.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // A selection made just before: its follow-up scroll to the last tab is
        // still pending when the wheel turns, and must not undo the wheel.
        f.controller->jumpTo(11);
        // Makes sure the situation under test really exists; if the follow-up had already run, the
        // rest would prove nothing.
        QVERIFY(f.controller->pendingFollows() > 0);
        QCoreApplication::sendEvent(viewport, &wheel);
        // Debounced, then animated to 2.5 times 15 pixels.
        QCOMPARE(area->horizontalScrollBar()->value(), 0);
        // Both have to be over. Looking at the scroll bar while a follow-up was still pending
        // would miss a late jump to the last tab.
        QTRY_VERIFY(!f.frame->strip()->isScrolling() && f.controller->pendingFollows() == 0);
        // 2.5 times 15 is 37.5, which the whole-numbered scroll bar holds as 37. A strip with less
        // room than that stops at its maximum.
        QCOMPARE(area->horizontalScrollBar()->value(), std::min(37, f.frame->strip()->maxScroll()));
    }

    // Two sources of a tab's text: a getter given in the options, whose result is also the
    // tooltip, and the key translator of the engine in the main frame, which has no tooltip.
    void labelGetterAndMainFrameTranslation()
    {
        DesktopTabOptions options;
        options.labelGetter = [](const QString &label) {
            return std::make_shared<engine::Observable<QString>>(label + QStringLiteral("@host"));
        };
        Frame f(DesktopTabType::remoteScreen, {QStringLiteral("a"), QStringLiteral("b")}, std::move(options));
        QCOMPARE(f.frame->labelText(QStringLiteral("a")), QStringLiteral("a@host"));
        QCOMPARE(f.frame->tabItems()[0]->toolTip(), QStringLiteral("a@host"));

        Frame main(DesktopTabType::main, {QStringLiteral("Home"), QStringLiteral("Settings")});
        // Set when the frame already exists, so labelText has to use the translator in force when
        // it is asked and not a text kept from construction.
        shell::setKeyTranslator(main.engine, [](const QString &key) -> QString { return QLatin1Char('<') + key + QLatin1Char('>'); });
        QCOMPARE(main.frame->labelText(QStringLiteral("Home")), QStringLiteral("<Home>"));
        QVERIFY(main.frame->tabItems()[0]->toolTip().isEmpty());
    }

    void barIconAndDividerFollowTheTheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void barIconAndDividerFollowTheTheme()
    {
        QFETCH(bool, dark);
        // The page under the frame paints the theme's background, as the main window's does.
        QWidget page;
        page.setAutoFillBackground(true);
        MyTheme::apply(&page, dark ? ThemeMode::dark : ThemeMode::light);
        Frame f(DesktopTabType::main, {QStringLiteral("Home"), QStringLiteral("Settings")});
        // Reparenting hides a widget, hence the second show below. The frame now has both a parent
        // and a unique_ptr; since page is declared first, the Frame is destroyed before it and
        // takes itself out of the page's children, so it is deleted once.
        f.frame->setParent(&page);
        auto *layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(f.frame.get());
        f.frame->show();
        page.resize(600, 400);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QImage picture = page.grab().toImage();
        // Without an icon of its own the bar shows the app's brand icon.
        const auto *icon = f.frame->bar()->findChild<QLabel *>(QStringLiteral("appIcon"));
        QVERIFY(icon);
        // One pixel that is not fully transparent is enough. A label without a pixmap gives an
        // empty image, so the loops do not run and the check fails.
        bool drawn = false;
        const QImage iconPicture = icon->pixmap().toImage();
        for (int y = 0; y < iconPicture.height() && !drawn; ++y) {
            for (int x = 0; x < iconPicture.width() && !drawn; ++x)
                drawn = qAlpha(iconPicture.pixel(x, y)) > 0;
        }
        QVERIFY(drawn);
        // The line under the bar: dark in the dark theme, light in the light one.
        QWidget *divider = f.frame->bar()->findChild<QWidget *>(QStringLiteral("titleBarDivider"));
        QVERIFY(divider);
        // Widget positions are in logical pixels and the grabbed image in device pixels. At a
        // ratio of 2 the point (300, 10) is the image's pixel (600, 20).
        const QPoint at = divider->mapTo(&page, QPoint(divider->width() / 2, 0)) * picture.devicePixelRatio();
        // Lightness runs from 0 to 255. The wide gap between the limits of 80 and 180 tells the
        // themes apart without fixing the exact colour.
        const int lightness = picture.pixelColor(at).lightness();
        if (dark)
            QVERIFY2(lightness < 80, qPrintable(QString::number(lightness)));
        else
            QVERIFY2(lightness > 180, qPrintable(QString::number(lightness)));
    }

    // Labels of tabs that a page builds itself take the theme's text colour
    // of a selected or an unselected tab, and keep following it when the
    // theme changes while the window is open or another tab is selected.
    void builtTabLabelsFollowThemeAndSelection_data()
    {
        QTest::addColumn<bool>("startDark");
        QTest::newRow("light to dark") << false;
        QTest::newRow("dark to light") << true;
    }
    void builtTabLabelsFollowThemeAndSelection()
    {
        QFETCH(bool, startDark);
        QWidget page;
        page.setAutoFillBackground(true);
        MyTheme::apply(&page, startDark ? ThemeMode::dark : ThemeMode::light);
        DesktopTabOptions options;
        // The frame hands over finished icon and label widgets, and the builder just arranges
        // them. The icon may be null. The object name, made from the key, is how ink finds the
        // label later.
        options.tabBuilder = [](const QString &key, QWidget *icon, QWidget *label, TabThemeConf) -> QWidget * {
            auto *box = new QWidget;
            auto *row = new QHBoxLayout(box);
            row->setContentsMargins(0, 0, 0, 0);
            if (icon)
                row->addWidget(icon);
            label->setObjectName(QStringLiteral("builtLabel_") + key);
            row->addWidget(label);
            return box;
        };
        Frame f(DesktopTabType::remoteScreen, {QStringLiteral("MMMM"), QStringLiteral("WWWW")}, std::move(options));
        f.frame->setParent(&page);
        auto *layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(f.frame.get());
        f.frame->show();
        page.resize(600, 400);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        // The ink of a label: its pixel farthest from the label's background.
        auto ink = [&page](const QString &key) {
            // Searched anew on each call, so the check still works if the frame rebuilds its tabs
            // after a change of theme or selection.
            auto *label = page.findChild<QLabel *>(QStringLiteral("builtLabel_") + key);
            if (!label)
                return QColor();
            // Grabs the page cut to the label's area and not the label alone, so the tab's own
            // background is behind the text as on screen.
            const QImage picture = page.grab(QRect(label->mapTo(&page, QPoint(0, 0)), label->size())).toImage();
            // Relies on the top left corner of the label being free of ink.
            const QColor background = picture.pixelColor(0, 0);
            auto distance = [&background](const QColor &c) {
                return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                       + std::abs(c.blue() - background.blue());
            };
            // If no text is drawn, the background itself is returned, and check reports it as the
            // wrong colour.
            QColor best = background;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    if (distance(c) > distance(best))
                        best = c;
                }
            }
            return best;
        };
        auto near = [](const QColor &a, const QColor &b) {
            // Antialiasing can keep even the strongest pixel from the exact text colour, so each
            // channel may differ by 24.
            return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 && std::abs(a.blue() - b.blue()) <= 24;
        };
        // Returns an empty string on success and a description of the first mismatch otherwise.
        // The caller compares it, so a failure names the failing step and ends the test, which a
        // check macro inside the lambda could not do.
        auto check = [&](bool dark, int selected) {
            // Lets pending style and paint events run before the picture is taken.
            QApplication::processEvents();
            const TabbarTheme &theme = dark ? MyTheme::darkTheme().tabbar : MyTheme::lightTheme().tabbar;
            for (const QString &key : {QStringLiteral("MMMM"), QStringLiteral("WWWW")}) {
                const bool isSelected = f.controller->indexOf(key) == selected;
                const QColor expected = isSelected ? theme.tabTextSelected : theme.tabTextUnselected;
                const QColor got = ink(key);
                if (!near(got, expected))
                    return QStringLiteral("%1 (%2, %3): %4 instead of %5")
                        .arg(key, dark ? QStringLiteral("dark") : QStringLiteral("light"),
                             isSelected ? QStringLiteral("selected") : QStringLiteral("unselected"), got.name(),
                             expected.name());
            }
            return QString();
        };
        // Two tabs were added and the later one is selected, so this is 1. 1 - first is then the
        // other tab, which holds for exactly two tabs.
        const int first = f.controller->state.value().selected;
        QCOMPARE(check(startDark, first), QString());
        // The selection stays the same here, so a wrong colour at this step points to the theme
        // change alone.
        MyTheme::apply(&page, startDark ? ThemeMode::light : ThemeMode::dark);
        QCOMPARE(check(!startDark, first), QString());
        f.controller->jumpTo(1 - first);
        QCOMPARE(check(!startDark, 1 - first), QString());
        // Back to the first theme with the other tab selected, so a label that kept its colours
        // from an earlier step is found.
        MyTheme::apply(&page, startDark ? ThemeMode::dark : ThemeMode::light);
        QCOMPARE(check(startDark, 1 - first), QString());
    }
};

// Checks the text made from an alias or id and the peer's host name, with the core's answers
// scripted for each test.
class TstTabLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The core's reply is a JSON array of a text and a success flag, and the text is JSON again,
    // hence the doubled escapes. The alias, or else the id, comes first and "@" with the host
    // after it. The host is left out when it is empty, is not a text, cannot be fetched, or is
    // already in the alias in either case, as "box" is in "my BOX".
    void label_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QByteArray>("peer");
        QTest::addColumn<QString>("label");
        QTest::newRow("id with host") << QString() << QByteArray("[\"{\\\"info\\\":{\\\"hostname\\\":\\\"box\\\"}}\", true]")
                                      << QStringLiteral("123@box");
        QTest::newRow("alias with host") << QStringLiteral("Office") << QByteArray("[\"{\\\"info\\\":{\\\"hostname\\\":\\\"box\\\"}}\", true]")
                                         << QStringLiteral("Office@box");
        QTest::newRow("host already in the alias") << QStringLiteral("my BOX") << QByteArray("[\"{\\\"info\\\":{\\\"hostname\\\":\\\"box\\\"}}\", true]")
                                                   << QStringLiteral("my BOX");
        QTest::newRow("empty host") << QString() << QByteArray("[\"{\\\"info\\\":{\\\"hostname\\\":\\\"\\\"}}\", true]")
                                    << QStringLiteral("123");
        QTest::newRow("host not a text") << QString() << QByteArray("[\"{\\\"info\\\":{\\\"hostname\\\":5}}\", true]")
                                         << QStringLiteral("123");
        QTest::newRow("core fails") << QStringLiteral("Office") << QByteArray("[\"no peer\", false]") << QStringLiteral("Office");
    }
    void label()
    {
        QFETCH(QString, alias);
        QFETCH(QByteArray, peer);
        QFETCH(QString, label);
        tavelin::test::FakeCore core;
        // Built from the core's lookup, so the core is declared first and outlives it.
        tavelin::test::BoundEngine bound(core.lookup());
        core.script("main_get_peer_sync", peer);
        // Expects the warning in this row alone. Qt Test also fails the test if an expected
        // message does not come, so the line checks that the failure is logged.
        if (QByteArray(QTest::currentDataTag()) == "core fails")
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to get hostname:")));
        QCOMPARE(getDesktopTabLabel(bound.binding, QStringLiteral("123"), alias), label);
    }

    void getterReadsTheAlias()
    {
        tavelin::test::FakeCore core;
        tavelin::test::BoundEngine bound(core.lookup());
        core.script("main_get_peer_option_sync", "[\"Office\", true]");
        // A peer without any info adds no host, which leaves the bare alias as the label.
        core.script("main_get_peer_sync", "[\"{}\", true]");
        QCOMPARE(tablabelGetter(bound.binding, QStringLiteral("123"))->value(), QStringLiteral("Office"));
        // Checks the request as well as the result: the second argument must name the option that
        // is read.
        const auto call = core.callsOf(QStringLiteral("main_get_peer_option_sync")).at(0);
        QCOMPARE(call[QStringLiteral("args")][1].toString(), QStringLiteral("alias"));
    }
};

namespace {

// A page that answers the close button as told and counts the asks.
class ClosingPage : public QObject
{
public:
    explicit ClosingPage(bool answer) : m_answer(answer) {}
    QCoro::Task<bool> handleClose()
    {
        ++asked;
        co_return m_answer;
    }
    // Counted before the answer is returned. The test reads it through a plain pointer, so only
    // while the page is alive.
    int asked = 0;

private:
    bool m_answer;
};

} // namespace

// The pieces the tab pages of the session windows share: the close button
// that asks the page, and the menu of a tab's right click.
class TstTabPageParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // whenGone is the opposite of answer in all four rows, so the outcome shows which of the two
    // was used.
    void closeButtonAsksThePage_data()
    {
        QTest::addColumn<bool>("pageLives");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("whenGone");
        QTest::addColumn<bool>("closes");
        QTest::newRow("page agrees") << true << true << false << true;
        QTest::newRow("page refuses") << true << false << true << false;
        QTest::newRow("gone page, closes") << false << false << true << true;
        QTest::newRow("gone page, refuses") << false << true << false << false;
    }
    void closeButtonAsksThePage()
    {
        QFETCH(bool, pageLives);
        QFETCH(bool, answer);
        QFETCH(bool, whenGone);
        QFETCH(bool, closes);
        auto page = std::make_unique<ClosingPage>(answer);
        ClosingPage *asked = page.get();
        DesktopTabOptions options;
        options.onWindowCloseButton = closeButtonAsking(page.get(), &ClosingPage::handleClose, whenGone);
        // The page goes after the hook was made and before the button is pressed, so the hook has
        // to notice by itself that the page is gone and fall back to whenGone.
        if (!pageLives)
            page.reset();
        Frame f(DesktopTabType::main, {QStringLiteral("Home")}, std::move(options));
        f.frame->closeButton()->tap();
        // asked points into the page and must not be read in the rows where the page was
        // destroyed.
        if (pageLives)
            QTRY_COMPARE(asked->asked, 1);
        if (closes) {
            QTRY_VERIFY(f.window.methods().contains(QStringLiteral("close")));
        } else {
            QTest::qWait(50);
            QVERIFY(!f.window.methods().contains(QStringLiteral("close")));
        }
    }

    void tabMenuPanel()
    {
        QWidget window;
        QStringList pressed;
        auto button = [&](const QString &name) {
            return std::make_shared<MenuEntryButton>(MenuEntryButton::text(name), [&pressed, name] { pressed << name; });
        };
        // Both passes of the loop use the same entries, so building a panel must not use them up.
        const MenuEntries entries{button(QStringLiteral("One")), std::make_shared<MenuEntryDivider>(), button(QStringLiteral("Two"))};
        // The panel has to come out the same with a context widget and without one.
        for (QWidget *context : {static_cast<QWidget *>(&window), static_cast<QWidget *>(nullptr)}) {
            // The unique_ptr owns the panel and deletes it at the end of each pass, before the
            // window given as context goes.
            std::unique_ptr<TabMenuPanel> panel(buildTabMenuPanel(QStringLiteral("someTabMenu"), entries, context));
            QCOMPARE(panel->objectName(), QStringLiteral("someTabMenu"));
            QCOMPARE(panel->layout()->count(), 3);
            QCOMPARE(panel->layout()->contentsMargins(), QMargins(0, 4, 0, 4));
            // The sizes are fixed per kind of entry: 20 for a button and 12 for a divider.
            QCOMPARE(panel->layout()->itemAt(0)->widget()->sizeHint().height(), 20);
            QCOMPARE(panel->layout()->itemAt(1)->widget()->sizeHint().height(), 12);
            panel->show();
            QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
            QWidget *two = panel->layout()->itemAt(2)->widget();
            QTest::mouseClick(two, Qt::LeftButton, {}, two->rect().center());
            QTRY_COMPARE(pressed.size(), 1);
            // Taking the entry out leaves the list empty, so the count of 1 holds in the second
            // pass too.
            QCOMPARE(pressed.takeFirst(), QStringLiteral("Two"));
        }
    }
};

// The classes with Q_OBJECT are defined in this source file, so their generated moc code has to be
// included after them.
TAVELIN_TEST(TstDesktopTab)
TAVELIN_TEST(TstTabLabel)
TAVELIN_TEST(TstTabPageParts)
#include "tst_desktop_tab.moc"
