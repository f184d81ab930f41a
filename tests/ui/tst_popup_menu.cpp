/*
 * Exercises popup menus end to end: where they are placed, when submenus open and close, how keys
 * and pointer move through rows, and what ends the menu. The placement tests call the pure
 * geometry function directly, while the others show a real 800x600 window through a shared fixture
 * and open a menu in it. Time comes from a fake clock that tests advance by hand, so hover delays
 * are checked to the millisecond without waiting. Input is sent synchronously to widgets, effects
 * are read from a list of action names or local counters, and the end of a menu is read from the
 * task that showing it returned. That task is moved out when awaited, so a test can await it once.
 */
#include "await_task.h"
#include "fake_menu_clock.h"
#include "test_main.h"

#include "ui/menu_entry.h"
#include "ui/popup_menu.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;
using namespace std::chrono_literals;
using shell::PopupSubMenuItem;
using tavelin::test::FakeMenuClock;

namespace {

// Simulates the pointer arriving at the widget's centre. The event goes straight to this widget
// through sendEvent, so its handler has finished by the return and the real cursor position plays
// no part. Hover timers are thus started by the time the caller advances the fake clock.
void sendEnter(QWidget *widget)
{
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    QEnterEvent enter(local, local, widget->mapToGlobal(local));
    QApplication::sendEvent(widget, &enter);
}

// Counterpart of sendEnter, which a test calls to end a hover. A leave event carries no position,
// so the plain QEvent is enough.
void sendLeave(QWidget *widget)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

// A pointer event at a point of the layer, delivered to the widget there.
void sendPointer(QWidget *layer, QPoint at, QEvent::Type type)
{
    // childAt gives the deepest visible child at the point, or null where the layer has none, as
    // beside the menu. The layer then receives the event itself.
    QWidget *target = layer->childAt(at);
    if (!target)
        target = layer;
    // The target may be nested several levels down, so its local position is found by going
    // through global coordinates. A point at (120, 60) of the layer becomes (20, 10) for a child
    // whose top left corner sits at (100, 50).
    const QPointF global = layer->mapToGlobal(QPointF(at));
    const QPointF local = target->mapFromGlobal(global);
    // Qt expects a move to name no causing button, and here the move also reports none held, so it
    // reads as hovering and not as dragging.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, local, global, button, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Gives the widget's rectangle in layer coordinates, the system in which sendPointer takes its
// points and in which the submenu's geometry is compared. The widget must be a descendant of the
// layer, because mapTo requires an ancestor.
QRect inLayer(QWidget *widget, QWidget *layer)
{
    return QRect(widget->mapTo(layer, QPoint(0, 0)), widget->size());
}

// Holds what one menu test needs: the window, the clock, the names of pressed entries and the
// pending menu task. Members are destroyed in reverse order, so the task goes before the clock and
// the window whose addresses showMenu was given. The button callbacks keep a pointer to the
// fixture, so it must stay in place while a menu is open.
struct MenuFixture
{
    QWidget window;
    FakeMenuClock clock;
    QStringList actions;
    std::shared_ptr<shell::MenuEntrySubMenu> more;
    // Empty until open() fills it, since the menu cannot be shown before the window is. Tests that
    // check the result move the task out; the optional still counts as filled afterwards but must
    // not be awaited again.
    std::optional<QCoro::Task<std::optional<QVariant>>> task;

    MenuFixture()
    {
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Shows the standard menu and returns its layer. The rows are One (0), More (1), a divider (2)
    // and Two (3); More leads to Sub A (0) and Sub B (1). The divider takes an index, so Two is
    // row(3).
    shell::PopupMenuLayer *open(QPointF at)
    {
        // The name is captured by copy because the callback runs on a later press, long after the
        // string passed in here is gone. A press appends the name to actions, which is how tests
        // tell which entry ran.
        auto button = [this](const QString &name) {
            return std::make_shared<shell::MenuEntryButton>(shell::MenuEntryButton::text(name),
                                                            [this, name] { actions << name; }, QMargins(), true);
        };
        more = std::make_shared<shell::MenuEntrySubMenu>(
            QStringLiteral("More"), shell::MenuEntries{button(QStringLiteral("Sub A")), button(QStringLiteral("Sub B"))});
        const shell::MenuEntries entries{button(QStringLiteral("One")), more, std::make_shared<shell::MenuEntryDivider>(),
                                         button(QStringLiteral("Two"))};
        shell::MenuConfig config;
        // A QCoro task starts running as soon as it is called, up to its first suspension. The
        // layer therefore already exists when the next statement looks it up, without a turn of
        // the event loop.
        task.emplace(shell::showMenu(&window, shell::buildMenuItems(entries, &window, config), QRectF(at, QSizeF()),
                                     8.0, &clock));
        return window.findChild<shell::PopupMenuLayer *>();
    }

    // Finds the More row by type. The search is recursive and the standard menu has a single
    // submenu, so the result is unambiguous; it is null before open().
    PopupSubMenuItem *subItem() const { return window.findChild<PopupSubMenuItem *>(); }
    // Gives a row of the top-level menu, not of a submenu. A menu must be open and the index in
    // range, since neither the layer pointer nor the index is checked.
    QWidget *row(int index) const
    {
        return window.findChild<shell::PopupMenuLayer *>()->menu()->items().at(index);
    }
};

} // namespace

// Qt Test runs each private slot as a test and pairs a slot with the one of the same name ending
// in _data, which supplies its rows. Every test builds its own placement or fixture, so they can
// run in any order or alone.
class TstPopupMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Callers of menus and dialogs closed with their window resume on the
    // next turn of the event loop.
    void cleanup() { QCoreApplication::processEvents(); }

    // Each row gives the requested rectangle, the menu size and the corner expected in an 800x600
    // overlay. A menu that would overrun is moved back by just the excess: at x 700 with width 200
    // it would end at 900, so it starts at 600.
    void placement_data()
    {
        QTest::addColumn<QRectF>("position");
        QTest::addColumn<QRectF>("parentRect"); // null: a top-level menu
        QTest::addColumn<QSizeF>("menu");
        QTest::addColumn<QList<QRectF>>("avoid");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<QPointF>("expected");
        const QList<QRectF> none;
        QTest::newRow("fits as asked") << QRectF(100, 50, 0, 0) << QRectF() << QSizeF(150, 100) << none << false
                                       << QPointF(100, 50);
        QTest::newRow("wider than the space right: ends at the edge")
            << QRectF(700, 50, 0, 0) << QRectF() << QSizeF(200, 100) << none << false << QPointF(600, 50);
        QTest::newRow("left of the area") << QRectF(-20, 50, 0, 0) << QRectF() << QSizeF(100, 100) << none << false
                                          << QPointF(0, 50);
        QTest::newRow("below the bottom") << QRectF(100, 550, 0, 0) << QRectF() << QSizeF(100, 100) << none << false
                                          << QPointF(100, 500);
        QTest::newRow("above the top") << QRectF(100, -5, 0, 0) << QRectF() << QSizeF(100, 100) << none << false
                                       << QPointF(100, 0);
        // Right to left, the menu's right edge lines up with the right edge of the requested
        // rectangle: 300 + 100 - 120 = 280.
        QTest::newRow("right to left") << QRectF(300, 10, 100, 20) << QRectF() << QSizeF(120, 50) << none << true
                                       << QPointF(280, 10);
        QTest::newRow("submenu opens right") << QRectF(280, 100, 180, 20) << QRectF(100, 100, 180, 20)
                                             << QSizeF(150, 60) << none << false << QPointF(280, 100);
        // Opening right would end at 780 + 150 = 930, past 800. The submenu goes to the other side
        // of its parent row instead of being pushed back over it: 600 - 150 = 450.
        QTest::newRow("submenu flips left at the right edge")
            << QRectF(780, 100, 180, 20) << QRectF(600, 100, 180, 20) << QSizeF(150, 60) << none << false
            << QPointF(450, 100);
        // The hinge covers x 390 to 410 and splits the overlay in two. A menu asked for at 600
        // belongs to the right part and ends at 800, giving 500. One asked for at 350 belongs to
        // the left part and must end at 390, giving 290.
        const QList<QRectF> hinge{QRectF(390, 0, 20, 600)};
        QTest::newRow("right of a hinge") << QRectF(600, 10, 0, 0) << QRectF() << QSizeF(300, 50) << hinge << false
                                          << QPointF(500, 10);
        QTest::newRow("left of a hinge") << QRectF(350, 10, 0, 0) << QRectF() << QSizeF(100, 50) << hinge << false
                                         << QPointF(290, 10);
        // The fold covers y 290 to 310. The requested y of 305 lies inside it, and the menu is
        // expected to start at its lower edge, 310, with x untouched.
        const QList<QRectF> fold{QRectF(0, 290, 800, 20)};
        QTest::newRow("below a fold stays below it")
            << QRectF(100, 305, 0, 0) << QRectF() << QSizeF(100, 50) << fold << false << QPointF(100, 310);
    }
    void placement()
    {
        QFETCH(QRectF, position);
        QFETCH(QRectF, parentRect);
        QFETCH(QSizeF, menu);
        QFETCH(QList<QRectF>, avoid);
        QFETCH(bool, rtl);
        QFETCH(QPointF, expected);
        shell::PopupMenuPlacement placement;
        placement.position = position;
        // A null rectangle in the table stands for a menu without a parent. The field is then left
        // unset, so the function sees no parent at all and not an empty one at the origin.
        if (!parentRect.isNull())
            placement.parentRect = parentRect;
        placement.menuSize = menu;
        placement.overlaySize = QSizeF(800, 600);
        placement.avoidBounds = avoid;
        placement.rightToLeft = rtl;
        QCOMPARE(shell::placePopupMenu(placement), expected);
    }

    // Padding narrows the usable area on each side by its own amount. With margins in the order
    // left, top, right, bottom, x becomes 800 - 10 - 100 = 690 and y becomes 600 - 30 - 100 = 470.
    void paddingKeepsMenusOffTheEdges()
    {
        shell::PopupMenuPlacement placement;
        placement.position = QRectF(790, 590, 0, 0);
        placement.menuSize = QSizeF(100, 100);
        placement.overlaySize = QSizeF(800, 600);
        placement.padding = QMarginsF(0, 24, 10, 30);
        QCOMPARE(shell::placePopupMenu(placement), QPointF(690, 470));
    }

    // Checks both sides of the hover delay: still closed at 199 ms, open at 200 ms. Nothing opens
    // unless the test advances the clock, so the result does not depend on how fast the machine
    // is.
    void submenuOpensAfter200ms()
    {
        MenuFixture f;
        f.open(QPointF(20, 20));
        PopupSubMenuItem *item = f.subItem();
        QVERIFY(item);
        sendEnter(item);
        f.clock.advance(199ms);
        QVERIFY(!item->isOpen());
        f.clock.advance(1ms);
        QVERIFY(item->isOpen());
        QVERIFY(item->submenu()->isVisible());
        // The submenu sits right of its row.
        QVERIFY(item->submenu()->x() >= inLayer(item, item->submenu()->parentWidget()).right());

        // A short hover does not open it.
        item->closeSubmenu();
        // The second hover ends after 150 ms, and the clock then runs to 650 ms. Staying closed
        // that far past the 200 ms mark shows that leaving cancelled the pending opening and did
        // not just delay it.
        sendEnter(item);
        f.clock.advance(150ms);
        sendLeave(item);
        f.clock.advance(500ms);
        QVERIFY(!item->isOpen());
    }

    // Follows one submenu through hovering elsewhere, entering it, returning to its own row and
    // leaving again. The steps share the fake clock and build on each other, so their order
    // matters: the submenu must still be open when the last stage begins.
    void submenuClosesAfter400msOnAnotherRow()
    {
        MenuFixture f;
        shell::PopupMenuLayer *layer = f.open(QPointF(20, 20));
        PopupSubMenuItem *item = f.subItem();
        item->click(); // a press opens at once
        QVERIFY(item->isOpen());
        // Both points are taken while the submenu is open, because its geometry is only settled
        // then. They are in layer coordinates, as sendPointer expects.
        const QPoint otherRow = inLayer(f.row(3), layer).center();
        const QPoint inSubmenu = item->submenu()->geometry().center();

        // Resting on another row of the parent closes it after 400 ms...
        sendPointer(layer, otherRow, QEvent::MouseMove);
        f.clock.advance(399ms);
        QVERIFY(item->isOpen());
        // ...unless the pointer reaches the submenu first.
        sendPointer(layer, inSubmenu, QEvent::MouseMove);
        // With 399 ms already spent on the other row, a timer still running would fire 1 ms into
        // this advance. The submenu staying open shows that entering it cancelled the close.
        f.clock.advance(1000ms);
        QVERIFY(item->isOpen());

        // Back on the submenu's own row: stays open.
        sendPointer(layer, inLayer(item, layer).center(), QEvent::MouseMove);
        f.clock.advance(1000ms);
        QVERIFY(item->isOpen());

        sendPointer(layer, otherRow, QEvent::MouseMove);
        sendPointer(layer, otherRow + QPoint(3, 0), QEvent::MouseMove); // a running close timer is not restarted
        f.clock.advance(400ms);
        QVERIFY(!item->isOpen());
        QVERIFY(layer->isVisible()); // only the submenu closed
    }

    // The clock is not advanced after the press, so the submenu must close within the press
    // handler itself and not through the 400 ms hover timer.
    void pressOnParentClosesSubmenuAtOnce()
    {
        MenuFixture f;
        shell::PopupMenuLayer *layer = f.open(QPointF(20, 20));
        PopupSubMenuItem *item = f.subItem();
        item->click();
        sendPointer(layer, inLayer(f.row(0), layer).center(), QEvent::MouseButtonPress);
        QVERIFY(!item->isOpen());
    }

    // Pressing an entry of the submenu must end the parent menu too. The fixture's task belongs to
    // the top-level menu, so its completing shows that the dismissal travelled up. It yields no
    // value; the choice is seen through the entry's callback.
    void submenuEntryDismissesEverything()
    {
        MenuFixture f;
        f.open(QPointF(20, 20));
        PopupSubMenuItem *item = f.subItem();
        item->click();
        auto *subB = qobject_cast<shell::PopupMenuItem *>(item->submenu()->items().at(1));
        subB->click();
        QCOMPARE(f.actions, QStringList{QStringLiteral("Sub B")});
        QCOMPARE(tavelin::test::await(std::move(*f.task)), std::optional<QVariant>());
    }

    // Escape is pressed once with the submenu open, and the task of the whole menu is then
    // expected to finish without a value and without any entry having run.
    void escapeClosesTheMenu()
    {
        MenuFixture f;
        shell::PopupMenuLayer *layer = f.open(QPointF(20, 20));
        f.subItem()->click();
        QTest::keyClick(layer, Qt::Key_Escape);
        QCOMPARE(tavelin::test::await(std::move(*f.task)), std::optional<QVariant>());
        QVERIFY(f.actions.isEmpty());
    }

    // The keyboard reaches every enabled row: arrows and Tab move the
    // highlight (wrapping), Right and Left go into a submenu and back, Enter
    // or Space taps the highlighted row.
    void keysWalkTheMenu_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("focused"); // the highlighted row's text after the keys, "" for none
        QTest::addColumn<QStringList>("actions");
        using K = QList<int>;
        QTest::newRow("down twice") << K{Qt::Key_Down, Qt::Key_Down} << "More" << QStringList();
        QTest::newRow("up from nothing: the last row") << K{Qt::Key_Up} << "Two" << QStringList();
        QTest::newRow("down wraps") << K{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down} << "One" << QStringList();
        QTest::newRow("tab and backtab") << K{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab} << "One" << QStringList();
        QTest::newRow("right opens the submenu") << K{Qt::Key_Down, Qt::Key_Down, Qt::Key_Right} << "Sub A" << QStringList();
        QTest::newRow("left goes back") << K{Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Left} << "More" << QStringList();
        QTest::newRow("enter in the submenu")
            << K{Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return} << QString() << QStringList{"Sub B"};
        QTest::newRow("space on a row") << K{Qt::Key_Up, Qt::Key_Space} << "" << QStringList{"Two"};
        QTest::newRow("enter with nothing highlighted") << K{Qt::Key_Return} << "" << QStringList();
    }
    void keysWalkTheMenu()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, focused);
        QFETCH(QStringList, actions);
        MenuFixture f;
        shell::PopupMenuLayer *layer = f.open(QPointF(20, 20));
        // Qt reports a focus widget only for the active window, and the highlight is tracked here
        // as keyboard focus. Without activation the keys would all go to the layer and the later
        // checks would find no row.
        f.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        // The receiver is looked up again for every key, because each key may move focus to
        // another row or into the submenu. The layer takes the key while nothing has focus, as
        // with the first key.
        for (int key : keys)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : layer, Qt::Key(key));
        QCOMPARE(f.actions, actions);
        // An entry that ran has closed the menu, so only the outcome of the task is left to check.
        // The remaining checks need an open menu.
        if (!actions.isEmpty()) {
            QCOMPARE(tavelin::test::await(std::move(*f.task)), std::optional<QVariant>());
            return;
        }
        QVERIFY(!layer->isClosing());
        // The cast gives null when focus is nowhere or on something other than a menu row. The
        // compared text is then empty, which is what the table expects when nothing is
        // highlighted.
        auto *item = qobject_cast<shell::PopupMenuItem *>(QApplication::focusWidget());
        const QLabel *label = item ? item->findChild<QLabel *>() : nullptr;
        QCOMPARE(label ? label->text() : QString(), focused);
        // Covers both ways of ending on More: arriving by Down must not open the submenu, and
        // coming back with Left must have closed it.
        if (focused == QLatin1String("More"))
            QVERIFY(!f.subItem()->isOpen());
    }

    // With A enabled, B disabled and C enabled, the first Down highlights A and the second goes on
    // to C, so Return must report C. The first key goes to the layer because no row has focus yet.
    void keysSkipDisabledRows()
    {
        MenuFixture f;
        auto make = [&](const QString &name, bool enabled) {
            auto entry = std::make_shared<shell::MenuEntryButton>(shell::MenuEntryButton::text(name), [&f, name] { f.actions << name; },
                                                                  QMargins(), true);
            entry->enabled = std::make_shared<engine::Observable<bool>>(enabled);
            return entry;
        };
        const shell::MenuEntries entries{make(QStringLiteral("A"), true), make(QStringLiteral("B"), false), make(QStringLiteral("C"), true)};
        auto task = shell::showMenu(&f.window, shell::buildMenuItems(entries, &f.window, {}), QRectF(10, 10, 0, 0), 8.0, &f.clock);
        f.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        auto *layer = f.window.findChild<shell::PopupMenuLayer *>();
        QTest::keyClick(layer, Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(f.actions, QStringList{QStringLiteral("C")});
        QCOMPARE(tavelin::test::await(std::move(task)), std::optional<QVariant>());
    }

    // Asking for x 790 leaves 10 pixels, so the menu is pushed back against the window's edge.
    // QRect::right() is x + width - 1, which makes 799 the last column of an 800 pixel window. The
    // submenu then has no room on the right and must end left of its row, level with its top.
    void submenuFlipsAtTheRightEdge()
    {
        MenuFixture f;
        shell::PopupMenuLayer *layer = f.open(QPointF(790, 20));
        // The menu itself is kept inside the window.
        QCOMPARE(layer->menu()->geometry().right(), 799);
        PopupSubMenuItem *item = f.subItem();
        item->click();
        QVERIFY(item->submenu()->geometry().right() <= inLayer(item, layer).left());
        QCOMPARE(item->submenu()->y(), inLayer(item, layer).top());
    }

    // The menu's width equals the largest row hint exactly, so the default style adds nothing at
    // the sides. The rows get fixed heights, 3 for the divider at index 2 and 20 for the others.
    void menuTakesItsWidestRow()
    {
        MenuFixture f;
        shell::PopupMenuLayer *layer = f.open(QPointF(20, 20));
        int widest = 0;
        for (QWidget *row : layer->menu()->items())
            widest = qMax(widest, row->sizeHint().width());
        QCOMPARE(layer->menu()->width(), widest);
        QCOMPARE(f.row(2)->height(), 3); // the divider
        for (int i : {0, 1, 3})
            QCOMPARE(f.row(i)->height(), 20);
    }

    // Presses the same row before and after its entry is enabled. The count stays 0 and the menu
    // open for the first click, then goes to 1.
    void disabledButtonDoesNothing()
    {
        MenuFixture f;
        int pressed = 0;
        auto entry = std::make_shared<shell::MenuEntryButton>(shell::MenuEntryButton::text(QStringLiteral("Delete")),
                                                              [&] { ++pressed; }, QMargins(), true);
        entry->enabled = std::make_shared<engine::Observable<bool>>(false);
        auto task = shell::showMenu(&f.window, entry->build(&f.window, {}), QRectF(10, 10, 0, 0), 8.0, &f.clock);
        auto *item = f.window.findChild<shell::PopupMenuItem *>(QStringLiteral("menuEntryButton"));
        QVERIFY(!item->isEnabled());
        QCOMPARE(item->findChild<QLabel *>()->styleSheet(), QStringLiteral("color:#ff9e9e9e;"));
        QTest::mouseClick(item, Qt::LeftButton);
        QCOMPARE(pressed, 0);
        QVERIFY(!f.window.findChild<shell::PopupMenuLayer *>()->isClosing());
        // The item pointer was taken before the change and is still the one checked, so the
        // existing row is updated in place and not replaced by a new one.
        entry->enabled->set(true); // rows follow the observable
        QVERIFY(item->isEnabled());
        QTest::mouseClick(item, Qt::LeftButton);
        QCOMPARE(pressed, 1);
    }

    // The order list records both callbacks, which must run inside the click: no event loop turn
    // comes before the comparison. The layer object must outlive the click, since isClosing() is
    // read from it afterwards.
    void buttonClosesThenRunsItsAction()
    {
        MenuFixture f;
        QStringList order;
        auto entry = std::make_shared<shell::MenuEntryButton>(shell::MenuEntryButton::text(QStringLiteral("Open")),
                                                              [&] { order << QStringLiteral("action"); }, QMargins(), true);
        entry->onDismissed = [&] { order << QStringLiteral("dismissed"); };
        auto task = shell::showMenu(&f.window, entry->build(&f.window, {}), QRectF(10, 10, 0, 0), 8.0, &f.clock);
        auto *layer = f.window.findChild<shell::PopupMenuLayer *>();
        f.window.findChild<shell::PopupMenuItem *>()->click();
        QVERIFY(layer->isClosing());
        QCOMPARE(order, (QStringList{QStringLiteral("dismissed"), QStringLiteral("action")}));
        QCOMPARE(tavelin::test::await(std::move(task)), std::optional<QVariant>());
    }

    // Uses a bare row without a menu entry around it. The tap handler runs once during the click,
    // and the task still ends without a value, so a caller learns of the choice from the handler.
    void plainItemTapCompletesWithoutValue()
    {
        MenuFixture f;
        int taps = 0;
        auto *item = new shell::PopupMenuItem(new QLabel(QStringLiteral("Plain")), [&] { ++taps; });
        auto task = shell::showMenu(&f.window, {item}, QRectF(10, 10, 0, 0), 8.0, &f.clock);
        QCOMPARE(item->sizeHint().height(), 20);
        item->click();
        QCOMPARE(taps, 1);
        QCOMPARE(tavelin::test::await(std::move(task)), std::optional<QVariant>());
    }

    // The switch shows what the getter returns after a write, not what was asked for. This is
    // checked with a store that ignores writes and then with one that keeps them.
    void switchShowsWhatTheGetterReports()
    {
        MenuFixture f;
        bool stored = false;
        int reads = 0;
        // The store refuses to switch on: it keeps false whatever is asked.
        auto entry = std::make_shared<shell::MenuEntrySwitch>(
            QStringLiteral("Always connect via relay"),
            [&]() -> QCoro::Task<bool> {
                ++reads;
                co_return stored;
            },
            [&](bool) -> QCoro::Task<void> { co_return; });
        QCOMPARE(reads, 1); // read at creation
        auto task = shell::showMenu(&f.window, entry->build(&f.window, {}), QRectF(10, 10, 0, 0), 8.0, &f.clock);
        auto *check = f.window.findChild<QCheckBox *>(QStringLiteral("switchCheck"));
        QVERIFY(!check->isChecked());
        // The click lands near the left edge, where the box itself is drawn in a left-to-right
        // layout; the middle of a wide check box without text could miss it.
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, check->height() / 2));
        // The write and the read after it are coroutines that may finish on a later event loop
        // turn, so the count is polled. The second read returns false again, which must leave the
        // box unchecked.
        QTRY_COMPARE(reads, 2);
        QVERIFY(!check->isChecked());
        QVERIFY(!entry->current()->value());

        // A store that keeps what it gets.
        auto kept = std::make_shared<shell::MenuEntrySwitch>(
            QStringLiteral("Sort tags"), [&]() -> QCoro::Task<bool> { co_return stored; },
            [&](bool v) -> QCoro::Task<void> {
                stored = v;
                co_return;
            });
        // Awaiting setOption covers the write and the read back, so current() can be checked right
        // after it: stored becomes true and the getter returns it. The null option that follows
        // must leave that value alone.
        tavelin::test::await(kept->setOption(true));
        QVERIFY(kept->current()->value());
        tavelin::test::await(kept->setOption(std::nullopt)); // ignored
        QVERIFY(kept->current()->value());
    }

    // This variant is given its starting value, true, and has no getter. Clicking the row, not the
    // box, flips it, so exactly one write of false is expected and the box follows.
    void syncSwitch()
    {
        MenuFixture f;
        QList<bool> written;
        auto entry = std::make_shared<shell::MenuEntrySwitchSync>(QStringLiteral("Recent sessions"), true,
                                                                   [&](bool v) -> QCoro::Task<void> {
                                                                       written << v;
                                                                       co_return;
                                                                   });
        auto task = shell::showMenu(&f.window, entry->build(&f.window, {}), QRectF(10, 10, 0, 0), 8.0, &f.clock);
        auto *check = f.window.findChild<QCheckBox *>(QStringLiteral("switchCheck"));
        QVERIFY(check->isChecked());
        f.window.findChild<shell::PopupMenuItem *>(QStringLiteral("menuEntrySwitch"))->click();
        QTRY_COMPARE(written, QList<bool>{false});
        QVERIFY(!check->isChecked());
        // Not dismissing: the menu stays.
        QVERIFY(!f.window.findChild<shell::PopupMenuLayer *>()->isClosing());
    }

    // Rows holding their own controls take the pointer and the keys; nothing
    // on them closes the menu.
    void widgetRowsKeepTheMenuOpen()
    {
        MenuFixture f;
        auto *field = new QLineEdit;
        auto *slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, 10);
        auto *fieldRow = new shell::PopupMenuWidgetRow(field);
        auto *sliderRow = new shell::PopupMenuWidgetRow(slider, QMargins(4, 2, 4, 2), 32);
        auto task = shell::showMenu(&f.window, {fieldRow, sliderRow}, QRectF(10, 10, 0, 0), 8.0, &f.clock);
        auto *layer = f.window.findChild<shell::PopupMenuLayer *>();
        QCOMPARE(sliderRow->height(), 32);
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClicks(field, QStringLiteral("1.5"));
        QCOMPARE(field->text(), QStringLiteral("1.5"));
        // The row has margins of 4 and 2 pixels, so (1, 1) hits the row itself and not the slider.
        // A click there must not count as choosing the row.
        QTest::mouseClick(sliderRow, Qt::LeftButton, {}, QPoint(1, 1)); // on the padding
        slider->setFocus();
        // The slider starts at 0 and a horizontal one moves by its single step, 1, on Right. A
        // value of 1 shows that the key reached the slider and was not taken by the menu to enter
        // a submenu.
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(slider->value(), 1);
        QVERIFY(!layer->isClosing());
        QTest::keyClick(layer, Qt::Key_Escape);
        QVERIFY(layer->isClosing());
    }

    // A rebuilt menu stays where it is, with its new rows, its own panel
    // style, and can be asked for from one of its rows.
    void rebuildInPlace()
    {
        MenuFixture f;
        int rebuilds = 0;
        shell::PopupMenuLayer *layer = nullptr;
        // A std::function, so that the row builder can call itself from the tap handlers. The
        // handlers hold layer, rebuilds and rows by reference, and layer is assigned only after
        // the menu is shown; it is read at the press. The count is copied because the parameter is
        // gone by then.
        std::function<QList<QWidget *>(int)> rows = [&](int count) {
            QList<QWidget *> list;
            for (int i = 0; i < count; ++i) {
                auto *item = new shell::PopupMenuItem(new QLabel(QStringLiteral("Row %1 of %2").arg(i).arg(count)));
                // The row asks for the rebuild from its own press.
                item->setTapHandler([&, count] {
                    ++rebuilds;
                    layer->rebuild(rows(count + 1));
                });
                list << item;
            }
            return list;
        };
        shell::PopupMenuStyle style{5, QMargins(4, 12, 4, 12), QColor(Qt::red)};
        auto task = shell::showMenu(&f.window, rows(2), QRectF(100, 50, 0, 0), 8.0, &f.clock, style);
        layer = f.window.findChild<shell::PopupMenuLayer *>();
        QCOMPARE(layer->menu()->pos(), QPoint(100, 50));
        QCOMPARE(layer->menu()->items().size(), 2);
        const int rowHeight = layer->menu()->items().at(0)->sizeHint().height();
        // The style's top and bottom margins are 12 each, which gives the 24 added to the row
        // heights. Three rows after the rebuild give the same 24 plus one more row.
        QCOMPARE(layer->menu()->sizeHint().height(), 2 * rowHeight + 24);
        // A QPointer turns null when its widget is deleted, so the test can see the old rows go.
        // It is polled later, because the rebuild runs inside a press on one of those rows and
        // they may only be deleted once that press has returned.
        QPointer<QWidget> first = layer->menu()->items().at(0);
        static_cast<shell::PopupMenuItem *>(layer->menu()->items().at(1))->click();
        QCOMPARE(rebuilds, 1);
        QCOMPARE(f.window.findChild<shell::PopupMenuLayer *>(), layer);
        QVERIFY(!layer->isClosing());
        QCOMPARE(layer->menu()->pos(), QPoint(100, 50));
        QCOMPARE(layer->menu()->items().size(), 3);
        QTRY_COMPARE(layer->menu()->height(), 3 * rowHeight + 24);
        QTRY_VERIFY(!first);
        QCOMPARE(layer->menu()->panelStyle().radius, std::optional<int>(5));
        layer->close();
        layer->rebuild(rows(1)); // a closed menu takes no rows
    }

    // A row whose content arrives later (a list the core answers) grows the
    // open menu, which stays where it was.
    void rowFilledLaterGrowsTheMenu()
    {
        MenuFixture f;
        auto *list = new QWidget;
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new QLabel(QStringLiteral("Loading")));
        auto task = shell::showMenu(&f.window, {new shell::PopupMenuWidgetRow(list)}, QRectF(100, 50, 0, 0), 8.0, &f.clock);
        auto *layer = f.window.findChild<shell::PopupMenuLayer *>();
        const QSize before = layer->menu()->size();
        for (const char *name : {"Built-in microphone with a rather long name", "Second input", "Third input"})
            column->addWidget(new QLabel(QString::fromLatin1(name)));
        QTRY_VERIFY(layer->menu()->height() > before.height() + 30);
        QVERIFY(layer->menu()->width() > before.width());
        QCOMPARE(layer->menu()->size(), layer->menu()->sizeHint());
        QCOMPARE(layer->menu()->pos(), QPoint(100, 50));
        layer->close();
    }
};

// The test class carries Q_OBJECT inside a .cpp, so the output of moc has to be included here,
// after the class is fully defined.
TAVELIN_TEST(TstPopupMenu)
#include "tst_popup_menu.moc"
