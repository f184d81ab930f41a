// The session toolbar's buttons and menu entries, its geometry and its
// docking cache.
#include "await_task.h"
#include "fake_menu_clock.h"
#include "session_fixture.h"
#include "test_main.h"

#include "engine/engine.h"
#include "remote/toolbar/tab_toolbar_state.h"
#include "remote/toolbar/toolbar_buttons.h"
#include "remote/toolbar/toolbar_docking.h"
#include "remote/toolbar/toolbar_frame.h"
#include "remote/toolbar/toolbar_theme.h"

#include <QApplication>
#include <QCoroSignal>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

using namespace quillon;
using namespace quillon::remote;
using namespace std::chrono_literals;
namespace dock = quillon::remote::detail;

namespace {

// The hooks a session gives the menus, recorded in order.
struct RecordedHooks
{
    // The hooks and the tests' own actions write to this one list, so it shows their order as well
    // as which of them ran.
    QStringList calls;
    QList<QPointF> positions;

    // The returned hooks write into this object through a pointer. It must stay where it is for as
    // long as an entry can still call them.
    ToolbarMenuHooks hooks()
    {
        ToolbarMenuHooks h;
        h.refreshMousePos = [this] { calls << QStringLiteral("refresh"); };
        h.setLastMousePos = [this](QPointF p) { positions << p; };
        // The prefix marks a text that went through the hook, so a test can tell a translated
        // tooltip from one that was passed on as it is.
        h.translate = [](const QString &key) { return QStringLiteral("tr:") + key; };
        return h;
    }
};

struct ToolbarWindow
{
    QWidget window;
    // Waits until the window is on the screen, since the tests rely on mapped positions and on
    // clicks that land on visible widgets.
    ToolbarWindow()
    {
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // The layer is looked up among the window's children each time, so the result is null while no
    // menu has been opened.
    shell::PopupMenuLayer *layer() const { return window.findChild<shell::PopupMenuLayer *>(); }
};

// Builds the move event by hand and leaves the real pointer alone. No button is held, so the
// target takes it as hovering and not as a drag.
void hoverAt(QWidget *target, QPoint local)
{
    const QPointF global = target->mapToGlobal(QPointF(local));
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(local), global, Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

} // namespace

class TstToolbarButtons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Gives work that a test left in the event queue its turn before the next test starts.
    void cleanup() { QCoreApplication::processEvents(); }

    // What choosing an entry does: whether it is enabled, closes the menu,
    // sends the pointer back and runs its action with which value.
    void entries_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QStringList>("calls");
        const QStringList none;
        // The pointer goes back first and the action runs second. The text after the colon is the
        // value the action received, which a plain entry does not have.
        QTest::newRow("plain") << "menu" << true << true << true << QStringList{"refresh", "action:"};
        // An entry without an action is disabled, so the click has no effect: no hook is called
        // and the menu stays open.
        QTest::newRow("plain without action") << "menu" << false << false << false << none;
        QTest::newRow("check off") << "check" << true << true << true << QStringList{"refresh", "action:true"};
        // An undetermined box is drawn as partially checked, and choosing it gives true, just as
        // choosing an unchecked one does.
        QTest::newRow("check undetermined") << "check-none" << true << true << true
                                            << QStringList{"refresh", "action:true"};
        QTest::newRow("check without action") << "check" << false << false << false << none;
        QTest::newRow("radio closing") << "radio" << true << true << true << QStringList{"refresh", "action:b"};
        // A radio entry that keeps the menu open also leaves the pointer alone: the refresh
        // belongs to closing the menu, not to the choice.
        QTest::newRow("radio staying open") << "radio-open" << true << true << false << QStringList{"action:b"};
        QTest::newRow("radio without action") << "radio" << false << false << false << none;
    }
    void entries()
    {
        QFETCH(QString, kind);
        QFETCH(bool, withAction);
        QFETCH(bool, enabled);
        QFETCH(bool, closes);
        QFETCH(QStringList, calls);
        ToolbarWindow w;
        RecordedHooks recorded;
        auto label = [] { return toolbarMenuLabel(QStringLiteral("Entry"), true); };
        shell::PopupMenuItem *entry = nullptr;
        if (kind == QLatin1String("menu")) {
            // Stays empty unless the row asks for an action. The empty function is what tells the
            // entry to disable itself.
            std::function<void()> action;
            if (withAction)
                action = [&] { recorded.calls << QStringLiteral("action:"); };
            entry = new MenuButton(label(), recorded.hooks(), action);
        } else if (kind.startsWith(QLatin1String("check"))) {
            std::function<void(bool)> changed;
            if (withAction)
                changed = [&](bool v) { recorded.calls << QStringLiteral("action:") + (v ? "true" : "false"); };
            // Plain "check" starts as false, and "check-none" starts with no value, which the box
            // shows as its third state.
            const std::optional<bool> value = kind == QLatin1String("check") ? std::optional<bool>(false) : std::nullopt;
            entry = new CkbMenuButton(value, changed, label(), recorded.hooks());
            QCOMPARE(entry->findChild<QCheckBox *>()->checkState(), value ? Qt::Unchecked : Qt::PartiallyChecked);
        } else {
            std::function<void(QString)> changed;
            if (withAction)
                changed = [&](const QString &v) { recorded.calls << QStringLiteral("action:") + v; };
            // The entry stands for "b" while the group is at "a", so it starts unselected and
            // reports its own value when chosen. The last argument decides whether choosing closes
            // the menu, and is true for the kind "radio" alone.
            entry = RdoMenuButton::of<QString>(QStringLiteral("b"), QStringLiteral("a"), changed, label(),
                                              recorded.hooks(), kind == QLatin1String("radio"));
            QVERIFY(!entry->findChild<QRadioButton *>()->isChecked());
        }
        auto task = shell::showMenu(&w.window, {entry}, QRectF(10, 10, 0, 0));
        QCOMPARE(entry->isEnabled(), enabled);
        QTest::mouseClick(entry, Qt::LeftButton);
        QCOMPARE(recorded.calls, calls);
        // The layer is asked whether it is closing, not whether it is gone, since it may live on
        // for a moment after the choice.
        QCOMPARE(w.layer()->isClosing(), closes);
        // Rows that leave the menu open close it here, so that it does not stay behind when the
        // window goes.
        if (!closes)
            w.layer()->close();
    }

    // The menu is gone before the pointer goes back and the action runs.
    void dismissOrder()
    {
        ToolbarWindow w;
        RecordedHooks recorded;
        // The hook below captures this variable by reference, since the layer exists only after
        // the menu is shown. It must be filled in before the click, or the hook would read a null
        // pointer.
        shell::PopupMenuLayer *layer = nullptr;
        ToolbarMenuHooks hooks = recorded.hooks();
        hooks.refreshMousePos = [&] {
            recorded.calls << QStringLiteral("refresh closed=%1").arg(layer->isClosing());
        };
        auto *entry = new MenuButton(toolbarMenuLabel(QStringLiteral("Restart"), true), hooks,
                                     [&] { recorded.calls << QStringLiteral("action"); });
        auto task = shell::showMenu(&w.window, {entry}, QRectF(10, 10, 0, 0));
        layer = w.layer();
        entry->click();
        // The 1 is the closing state at the moment the hook ran. A 0 would mean that the pointer
        // was sent back while the menu still took its events.
        QCOMPARE(recorded.calls, (QStringList{"refresh closed=1", "action"}));
    }

    // A panel entry asks its button to build the panel again: the same
    // panel shows the new state at the same place; its old rows go.
    void rebuildInPlace()
    {
        ToolbarWindow w;
        RecordedHooks recorded;
        // The builder reads this variable each time it runs, so a rebuilt panel shows the value
        // that was chosen last.
        QString group = QStringLiteral("balanced");
        int builds = 0;
        // The builder is handed the button itself, so that the rows it makes can ask that button
        // for the next build.
        auto *button = new IconSubmenuButton(
            QStringLiteral("Display Settings"), recorded.hooks(),
            [&](IconSubmenuButton *self) {
                ++builds;
                QList<QWidget *> rows;
                for (const QString value : {QStringLiteral("best"), QStringLiteral("balanced"), QStringLiteral("low")}) {
                    rows << RdoMenuButton::of<QString>(
                        value, group,
                        std::function<void(QString)>([&, self](QString v) {
                            // The value is stored before setState, because the new rows are made
                            // from it. The other way round, the panel would still show the old
                            // choice.
                            group = v;
                            self->setState();
                        }),
                        toolbarMenuLabel(value, true), recorded.hooks(), false);
                }
                // A fourth row that exists for one value alone. It shows that a rebuild can change
                // the number of rows, and its empty action makes it a disabled one.
                if (group == QLatin1String("low"))
                    rows << new MenuButton(toolbarMenuLabel(QStringLiteral("Only at low"), true), recorded.hooks(), {});
                return rows;
            },
            {}, &w.window);
        button->move(100, 0);
        button->show();
        QVERIFY(!button->isOpen());
        QTest::mouseClick(button->square(), Qt::LeftButton);
        QVERIFY(button->isOpen());
        shell::PopupMenuLayer *panel = button->panel();
        const QPoint at = panel->menu()->pos();
        // The panel begins 32 pixels below the top of the square, which is the square's own
        // height, so it touches its lower edge.
        QCOMPARE(at.y(), button->square()->mapTo(&w.window, QPoint(0, 32)).y());
        QCOMPARE(panel->menu()->items().size(), 3);
        // A guarded pointer turns null when the widget is deleted, which is how the test later
        // sees that the old row is gone.
        QPointer<QWidget> oldRow = panel->menu()->items().at(2);

        auto *low = panel->menu()->items().at(2)->findChild<RdoMenuButton *>();
        QTest::mouseClick(low, Qt::LeftButton);
        QCOMPARE(group, QStringLiteral("low"));
        // One build for opening the panel and one for the choice. A third would mean that one
        // choice rebuilt the rows twice.
        QCOMPARE(builds, 2);
        // The same layer object at the same position: the rows were exchanged inside the open
        // panel, which was not closed and opened anew.
        QCOMPARE(button->panel(), panel);
        QCOMPARE(panel->menu()->pos(), at);
        QCOMPARE(panel->menu()->items().size(), 4);
        QVERIFY(panel->menu()->items().at(2)->findChild<RdoMenuButton *>()->isSelected());
        QVERIFY(!panel->menu()->items().at(3)->findChild<MenuButton *>()->isEnabled());
        // The old row cannot be deleted at once, since its own click handler is what asked for the
        // rebuild. It goes on a later turn of the event loop, so the test waits for it.
        QTRY_VERIFY(!oldRow);
        QVERIFY(recorded.calls.isEmpty()); // the radio stays open: the pointer stays

        // Pressing outside closes the panel; the button opens it again.
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(700, 500));
        QVERIFY(!button->isOpen());
        QTest::mouseClick(button->square(), Qt::LeftButton);
        QVERIFY(button->isOpen());
        delete button; // takes its panel along
        // The panel belongs to the window's layer and not to the button. Either state will do:
        // already deleted, or on its way out.
        QVERIFY(!w.layer() || w.layer()->isClosing());
    }

    void pointerTrackStoresWindowPositions()
    {
        ToolbarWindow w;
        RecordedHooks recorded;
        auto *entry = new MenuButton(toolbarMenuLabel(QStringLiteral("Entry"), true), recorded.hooks(), [] {});
        // The wrapper sees moves over the entry inside it. The test therefore sends its events to
        // the entry and not to the wrapper.
        QWidget *wrapped = buildPointerTrackWidget(entry, recorded.hooks());
        auto task = shell::showMenu(&w.window, {wrapped}, QRectF(40, 30, 0, 0));
        hoverAt(entry, QPoint(5, 6));
        QCOMPARE(recorded.positions.size(), 1);
        // The stored point is in window coordinates. The entry sits somewhere inside the menu, so
        // its local point (5, 6) has to be mapped before the two are compared.
        QCOMPARE(recorded.positions.last(), QPointF(entry->mapTo(&w.window, QPoint(5, 6))));
        hoverAt(entry, QPoint(9, 6));
        QCOMPARE(recorded.positions.size(), 2);
        QCOMPARE(recorded.positions.last(), QPointF(entry->mapTo(&w.window, QPoint(9, 6))));
        w.layer()->close();
    }

    void iconButton()
    {
        ToolbarWindow w;
        RecordedHooks recorded;
        int pressed = 0;
        IconMenuButtonOptions options;
        options.tooltip = QStringLiteral("Pin Toolbar");
        options.color = ToolbarTheme::inactiveColor();
        options.hoverColor = ToolbarTheme::hoverInactiveColor();
        options.action = [&] { ++pressed; };
        auto *button = new IconMenuButton(options, recorded.hooks(), &w.window);
        button->show();
        // The square is 32 by 32 with a margin of 2 on the left and right and of 6 above and
        // below, which makes 36 by 44.
        QCOMPARE(button->sizeHint(), QSize(32 + 2 * 2, 32 + 2 * 6));
        QCOMPARE(button->square()->toolTip(), QStringLiteral("tr:Pin Toolbar"));
        QCOMPARE(button->square()->shownColor(), ToolbarTheme::inactiveColor());
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        // The enter event is sent by hand, so the test does not depend on where the real pointer
        // is.
        QApplication::sendEvent(button->square(), &enter);
        QVERIFY(button->square()->isHovered());
        // The hover state is set at once, but the shown colour gets there a little later, so this
        // check has to wait while the one above need not.
        QTRY_COMPARE(button->square()->shownColor(), ToolbarTheme::hoverInactiveColor());
        QTest::mouseClick(button->square(), Qt::LeftButton);
        QCOMPARE(pressed, 1);
        QVERIFY(recorded.calls.isEmpty()); // a bar button does not move the pointer
    }

    void thumbText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("lowest") << 20.0 << "20px";
        QTest::newRow("highest") << 150.0 << "150px";
        QTest::newRow("between") << 45.0 << "45px";
        // The range is 20 to 150. A value outside it is pulled to the nearer end, so 3 shows as 20
        // and 400 as 150.
        QTest::newRow("below the range") << 3.0 << "20px";
        QTest::newRow("above the range") << 400.0 << "150px";
        // Rounded and not cut off: 44.6 becomes 45, where cutting would give 44.
        QTest::newRow("fraction rounds") << 44.6 << "45px";
    }
    void thumbText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        // The empty callback is allowed here, since nothing moves the slider in this test.
        EdgeThicknessControl control(value, {});
        QCOMPARE(control.thumbText(), text);
        QCOMPARE(control.thumb().preferredSize(), QSize(52, 24));
    }

    void thicknessSliderSteps()
    {
        QList<double> changes;
        EdgeThicknessControl control(20, [&](double v) { changes << v; });
        control.resize(300, 40);
        control.show();
        QSlider *slider = control.slider();
        // From 20 to 150 makes 130 steps, so one slider step is one pixel of thickness.
        QCOMPARE(slider->maximum() - slider->minimum(), 130);
        QTest::keyClick(slider, Qt::Key_Left); // cannot pass the end
        QCOMPARE(slider->value(), 20);
        QTest::keyClick(slider, Qt::Key_Right);
        // Only one change is listed although two keys were pressed: the Left key at the lower end
        // moved nothing and so reported nothing.
        QCOMPARE(changes, QList<double>{21});
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(control.thumbText(), QStringLiteral("150px"));
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(slider->value(), 150);
        // End reported 150 once, and the Right key after it added nothing. The callback runs on a
        // change of value, not on a key press.
        QCOMPARE(changes, (QList<double>{21, 150}));
        QCOMPARE(slider->accessibleDescription(), QStringLiteral("150px"));

        // With a formatter the unit follows its text.
        RectValueThumbShape scale{50, 1000, QSize(52, 24), 4, QStringLiteral("%"),
                                  [](double t) { return QString::number(int(50 + t * 950)); }};
        // The formatter gets the position from 0 to 1 and not the value itself: 50 + 0 * 950 is
        // 50, and 50 + 1 * 950 is 1000. The shape adds the unit to that text.
        QCOMPARE(scale.text(0.0), QStringLiteral("50%"));
        QCOMPARE(scale.text(1.0), QStringLiteral("1000%"));
    }

    void submenuOpensToolbarPanel()
    {
        ToolbarWindow w;
        RecordedHooks recorded;
        int restarted = 0;
        // The rows are made by a function, as for the other panels of the toolbar. The submenu
        // calls it when it opens.
        auto *outer = new SubmenuButton(toolbarMenuLabel(QStringLiteral("Codec"), true), [&] {
            return QList<QWidget *>{
                new MenuButton(toolbarMenuLabel(QStringLiteral("Restart"), true), recorded.hooks(), [&] { ++restarted; })};
        }, recorded.hooks(), &w.window);
        auto task = shell::showMenu(&w.window, {outer}, QRectF(10, 10, 0, 0));
        outer->click();
        QVERIFY(outer->isOpen());
        shell::PopupMenuOverlay *panel = outer->submenu();
        // The submenu's panel carries the toolbar's own radius and padding, so it looks the same
        // as the panels that the bar's buttons open.
        QCOMPARE(panel->panelStyle().radius, std::optional<int>(ToolbarTheme::menuBorderRadius));
        QCOMPARE(panel->panelStyle().padding, std::optional<QMargins>(QMargins(4, 12, 4, 12)));
        auto *restart = panel->items().at(0)->findChild<MenuButton *>();
        QVERIFY(restart);
        QCOMPARE(restart->height(), 32);
        // Choosing an entry of the inner panel has to end both levels. The outer layer is checked
        // last.
        restart->click();
        QCOMPARE(restarted, 1);
        // The pointer is sent back once for the whole menu, although two levels of it close.
        QCOMPARE(recorded.calls, QStringList{"refresh"});
        QVERIFY(w.layer()->isClosing()); // the whole menu
    }
};

TAVELIN_TEST(TstToolbarButtons)

Q_DECLARE_METATYPE(quillon::remote::ToolbarEdge)
Q_DECLARE_METATYPE(std::optional<quillon::remote::ToolbarEdge>)
Q_DECLARE_METATYPE(std::optional<double>)

class TstToolbarGeometry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void offsetForEdge_data()
    {
        QTest::addColumn<ToolbarEdge>("edge");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QPointF>("offset");
        // A 1000 x 600 area; the toolbar 400 x 40 along horizontal edges, 40 x 300 along vertical ones.
        QTest::newRow("top at the start") << ToolbarEdge::top << 0.0 << QPointF(0, 0);
        // The fraction divides the room left over, not the whole width: (1000 - 400) * 0.5 is 300.
        // At 1.0 the toolbar's far end thus meets the end of the area and does not go past it.
        QTest::newRow("top in the middle") << ToolbarEdge::top << 0.5 << QPointF(300, 0);
        QTest::newRow("top at the end") << ToolbarEdge::top << 1.0 << QPointF(600, 0);
        // Against the right edge x is 1000 - 40 = 960, and the fraction works on the height: (600
        // - 300) * 0.25 is 75.
        QTest::newRow("right") << ToolbarEdge::right << 0.25 << QPointF(960, 75);
        QTest::newRow("right at the end") << ToolbarEdge::right << 1.0 << QPointF(960, 300);
        QTest::newRow("bottom") << ToolbarEdge::bottom << 1.0 << QPointF(600, 560);
        QTest::newRow("left") << ToolbarEdge::left << 0.5 << QPointF(0, 150);
        QTest::newRow("left at the start") << ToolbarEdge::left << 0.0 << QPointF(0, 0);
    }
    void offsetForEdge()
    {
        QFETCH(ToolbarEdge, edge);
        QFETCH(double, fraction);
        QFETCH(QPointF, offset);
        const QSizeF area(1000, 600);
        const QSizeF toolbar = isHorizontalEdge(edge) ? QSizeF(400, 40) : QSizeF(40, 300);
        QCOMPARE(dock::_toolbarOffsetForEdge(edge, area, toolbar, fraction), offset);
        // The alignment the view places the toolbar by lands on the same corner.
        const QPointF a = dock::_alignmentForEdge(edge, fraction);
        // An alignment runs from -1 to 1, so it is shifted and halved to become a share of the
        // free room. For the right edge at 0.25 the vertical alignment has to be -0.5: 300 * (-0.5
        // + 1) / 2 is 75, the same offset as above.
        const QPointF corner((area.width() - toolbar.width()) * (a.x() + 1) / 2,
                             (area.height() - toolbar.height()) * (a.y() + 1) / 2);
        QCOMPARE(corner, offset);
    }

    void sizeForEdge_data()
    {
        QTest::addColumn<ToolbarEdge>("edge");
        QTest::addColumn<QSizeF>("known"); // empty: none measured yet
        QTest::addColumn<QSizeF>("size");
        // Before anything is measured, a toolbar counts as 360 long and 40 thick. The vertical
        // edges get the same two numbers the other way round.
        QTest::newRow("default on top") << ToolbarEdge::top << QSizeF() << QSizeF(360, 40);
        QTest::newRow("default at the bottom") << ToolbarEdge::bottom << QSizeF() << QSizeF(360, 40);
        QTest::newRow("default on the left") << ToolbarEdge::left << QSizeF() << QSizeF(40, 360);
        QTest::newRow("default on the right") << ToolbarEdge::right << QSizeF() << QSizeF(40, 360);
        // The size was measured while the toolbar lay along a horizontal edge. For a vertical one
        // its sides are swapped, so the preview of a new edge needs no fresh layout.
        QTest::newRow("a bar turned to the right") << ToolbarEdge::right << QSizeF(500, 44) << QSizeF(44, 500);
        QTest::newRow("a column turned to the bottom") << ToolbarEdge::bottom << QSizeF(44, 500) << QSizeF(500, 44);
        QTest::newRow("kept on top") << ToolbarEdge::top << QSizeF(500, 44) << QSizeF(500, 44);
    }
    void sizeForEdge()
    {
        QFETCH(ToolbarEdge, edge);
        QFETCH(QSizeF, known);
        QFETCH(QSizeF, size);
        // A default QSizeF has negative sides and counts as empty. That makes it a handy mark in
        // the table for a toolbar that was not measured yet.
        const std::optional<QSizeF> given = known.isEmpty() ? std::nullopt : std::optional<QSizeF>(known);
        QCOMPARE(dock::_toolbarSizeForEdge(edge, given), size);
    }

    void fractionForAlignedDrag_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("grab");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("fraction");
        // An extent of 1000.
        QTest::newRow("in the middle") << 350.0 << 50.0 << 0.0 << 1.0 << 400.0 << 0.5;
        // The pointer is at 200 and holds the toolbar 50 from its start, so the start lies at 150.
        // The free room is 1000 - 400 = 600, and 150 / 600 is 0.25.
        QTest::newRow("a quarter") << 200.0 << 50.0 << 0.0 << 1.0 << 400.0 << 0.25;
        // The start would lie at 10 - 50 = -40, outside the area, so the fraction stops at the
        // lower bound.
        QTest::newRow("before the start") << 10.0 << 50.0 << 0.0 << 1.0 << 400.0 << 0.0;
        QTest::newRow("past the end") << 990.0 << 0.0 << 0.0 << 1.0 << 400.0 << 1.0;
        // The same drag as in the row above gives 990 / 600, which is more than 1. Here the upper
        // bound of 0.9 holds it and not the end of the area.
        QTest::newRow("bounds hold") << 990.0 << 0.0 << 0.1 << 0.9 << 400.0 << 0.9;
        QTest::newRow("longer than the extent") << 700.0 << 10.0 << 0.0 << 1.0 << 1200.0 << 0.5;
        // No free room is left when the toolbar is exactly as long as the extent. Without a case
        // of its own this would divide by zero, so the middle is taken.
        QTest::newRow("exactly as long") << 700.0 << 10.0 << 0.0 << 1.0 << 1000.0 << 0.5;
        // The middle is held within the bounds as well: 0.5 lies below 0.6 and is raised to it.
        QTest::newRow("too long, raised into the bounds") << 700.0 << 10.0 << 0.6 << 1.0 << 1200.0 << 0.6;
        QTest::newRow("too long, lowered into the bounds") << 700.0 << 10.0 << 0.0 << 0.3 << 1200.0 << 0.3;
        // The drag gives 300 / 600 = 0.5. It is raised to the lower bound of 0.8 first and then
        // cut to the upper bound of 0.2. With crossed bounds the order of these two steps decides
        // the result.
        QTest::newRow("left bound above the right: the upper wins") << 350.0 << 50.0 << 0.8 << 0.2 << 400.0 << 0.2;
    }
    void fractionForAlignedDrag()
    {
        QFETCH(double, position);
        QFETCH(double, grab);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(double, length);
        QFETCH(double, fraction);
        // The extent of 1000 stands between the two bounds in the argument list. All of these are
        // doubles, so a mix-up would compile without a complaint.
        QCOMPARE(dock::_fractionForAlignedDrag(position, grab, low, 1000, high, length), fraction);
    }

    void nearestEdge_data()
    {
        QTest::addColumn<QPointF>("p");
        QTest::addColumn<bool>("multiEdge");
        QTest::addColumn<std::optional<ToolbarEdge>>("preview");
        QTest::addColumn<ToolbarEdge>("edge");
        const std::optional<ToolbarEdge> none;
        // A 1000 x 600 area; docked at the left.
        QTest::newRow("four-edge docking off: stays") << QPointF(990, 300) << false << none << ToolbarEdge::left;
        // The distances are 10 to the right, 300 to the top and the bottom, and 990 to the left,
        // so the smallest one wins although the toolbar is docked at the left.
        QTest::newRow("near the right") << QPointF(990, 300) << true << none << ToolbarEdge::right;
        QTest::newRow("near the bottom") << QPointF(500, 590) << true << none << ToolbarEdge::bottom;
        QTest::newRow("near the left") << QPointF(5, 300) << true << none << ToolbarEdge::left;
        // Both edges are 20 away. Ties go by the order top, right, bottom, left, and the next two
        // rows check the rest of that order.
        QTest::newRow("top and left tie: top") << QPointF(20, 20) << true << none << ToolbarEdge::top;
        QTest::newRow("right and bottom tie: right") << QPointF(980, 580) << true << none << ToolbarEdge::right;
        QTest::newRow("bottom and left tie: bottom") << QPointF(20, 580) << true << none << ToolbarEdge::bottom;
        // The right edge, now previewed, is 100 away and the top 51. A lead of 49 is not enough to
        // change the preview, which keeps it from flickering between two edges near a corner.
        QTest::newRow("preview kept, 49 nearer") << QPointF(900, 51) << true << std::optional(ToolbarEdge::right)
                                                 << ToolbarEdge::right;
        // Two pixels higher the top is 49 away and leads by 51, which is enough. The limit
        // therefore lies between these two rows.
        QTest::newRow("preview left, 51 nearer") << QPointF(900, 49) << true << std::optional(ToolbarEdge::right)
                                                 << ToolbarEdge::top;
        // The right edge is 40 away and the top 80. Without a preview the right would win, but its
        // lead of 40 is too small to take over.
        QTest::newRow("preview on top kept along it") << QPointF(960, 80) << true << std::optional(ToolbarEdge::top)
                                                      << ToolbarEdge::top;
    }
    void nearestEdge()
    {
        QFETCH(QPointF, p);
        QFETCH(bool, multiEdge);
        QFETCH(std::optional<ToolbarEdge>, preview);
        QFETCH(ToolbarEdge, edge);
        // The docked edge is the left one in all rows. It decides the result when four-edge
        // docking is off, and the pointer's place is then not looked at.
        QCOMPARE(dock::_nearestToolbarEdge(p, QSizeF(1000, 600), multiEdge, ToolbarEdge::left, preview), edge);
    }

    void rawFraction_data()
    {
        QTest::addColumn<ToolbarEdge>("edge");
        QTest::addColumn<QString>("dragX");
        QTest::addColumn<bool>("multiEdge");
        QTest::addColumn<QString>("fraction");
        QTest::addColumn<QString>("raw");
        // The stored texts are passed on unread. Turning them into numbers, and catching bad ones,
        // is left to parseToolbarFraction.
        QTest::newRow("four edges: the fraction") << ToolbarEdge::right << "0.3" << true << "0.7" << "0.7";
        QTest::newRow("four edges, no fraction, top: drag-x") << ToolbarEdge::top << "0.3" << true << "" << "0.3";
        // The drag-x option is a place along the width, so it can stand in for a missing fraction
        // at the top but says nothing about a vertical edge.
        QTest::newRow("four edges, no fraction, right: middle") << ToolbarEdge::right << "0.3" << true << "" << "0.5";
        // With the top as the one possible edge, drag-x is the option that counts. A fraction left
        // over from four-edge docking is passed over.
        QTest::newRow("top only: drag-x") << ToolbarEdge::top << "0.3" << false << "0.7" << "0.3";
        QTest::newRow("top only, no drag-x: middle") << ToolbarEdge::top << "" << false << "0.7" << "0.5";
    }
    void rawFraction()
    {
        QFETCH(ToolbarEdge, edge);
        QFETCH(QString, dragX);
        QFETCH(bool, multiEdge);
        QFETCH(QString, fraction);
        QFETCH(QString, raw);
        QCOMPARE(dock::_toolbarRawFraction(edge, dragX, multiEdge, fraction), raw);
    }

    void fractionText_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0.0";
        // The minus sign is dropped. Otherwise the same place would be stored under two different
        // texts.
        QTest::newRow("negative zero") << -0.0 << "0.0";
        QTest::newRow("half") << 0.5 << "0.5";
        // Whole numbers keep one decimal, so the option reads "1.0" and not "1".
        QTest::newRow("one") << 1.0 << "1.0";
        QTest::newRow("a quarter") << 0.25 << "0.25";
        // As many digits as are needed to read back the same double, and no more.
        QTest::newRow("a third") << 1.0 / 3 << "0.3333333333333333";
        // Written out in full and not as 1e-05, the form that many number formatters would choose
        // here.
        QTest::newRow("small") << 0.00001 << "0.00001";
    }
    void fractionText()
    {
        QFETCH(double, fraction);
        QFETCH(QString, text);
        QCOMPARE(toolbarFractionText(fraction), text);
        // The text has to read back as exactly the number it was made from, or a toolbar would
        // creep a little with each save and load. Negative zero is expected back as plain zero.
        QCOMPARE(parseToolbarFraction(text), std::optional<double>(fraction == 0 ? 0.0 : fraction));
    }

    void parseFraction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<double>>("fraction");
        QTest::newRow("decimal") << "0.75" << std::optional(0.75);
        QTest::newRow("whole") << "1" << std::optional(1.0);
        QTest::newRow("exponent") << "1e-3" << std::optional(0.001);
        QTest::newRow("empty") << "" << std::optional<double>();
        QTest::newRow("word") << "left" << std::optional<double>();
        // Number conversions may well accept "nan" and "inf" as valid. A fraction has to be
        // finite, because a nan passes through comparisons with the bounds and would end up as a
        // position.
        QTest::newRow("not a number") << "nan" << std::optional<double>();
        QTest::newRow("infinite") << "inf" << std::optional<double>();
        // The text is well formed, but the number does not fit into a double. It counts as
        // unreadable and does not become infinity.
        QTest::newRow("too large") << "1e999" << std::optional<double>();
    }
    void parseFraction()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<double>, fraction);
        QCOMPARE(parseToolbarFraction(text), fraction);
    }

    void edgesAndGrab()
    {
        QStringList names;
        for (ToolbarEdge edge : kToolbarEdges) {
            names << toolbarEdgeName(edge);
            // Each name must lead back to its own edge, since the name is what the option stores.
            QCOMPARE(toolbarEdgeFromName(toolbarEdgeName(edge)), edge);
        }
        QCOMPARE(names, (QStringList{"top", "right", "bottom", "left"}));
        // Names are matched exactly: a capital letter or a leading blank already makes one
        // unknown, and unknown names mean the top.
        for (const QString &other : {QString(), QStringLiteral("Right"), QStringLiteral(" left"), QStringLiteral("centre")})
            QCOMPARE(toolbarEdgeFromName(other), ToolbarEdge::top);
        QCOMPARE(dock::_dragGrabOffsetForEdge(ToolbarEdge::top, QSizeF(400, 40), std::nullopt), 0.0);
        // The grab offset is held between 0 and the toolbar's length along its edge: -5 becomes 0.
        // In the next two checks 520 becomes 400, the width, at the top and 300, the height, at
        // the left.
        QCOMPARE(dock::_dragGrabOffsetForEdge(ToolbarEdge::top, QSizeF(400, 40), -5.0), 0.0);
        QCOMPARE(dock::_dragGrabOffsetForEdge(ToolbarEdge::top, QSizeF(400, 40), 520.0), 400.0);
        QCOMPARE(dock::_dragGrabOffsetForEdge(ToolbarEdge::left, QSizeF(40, 300), 520.0), 300.0);
        QCOMPARE(dock::_fractionBoundsForEdge(ToolbarEdge::bottom, 0.2, 0.7), (std::pair{0.2, 0.7}));
        // The user's bounds are meant for the horizontal edges. Along a vertical edge the whole
        // range from 0 to 1 stays open.
        QCOMPARE(dock::_fractionBoundsForEdge(ToolbarEdge::left, 0.2, 0.7), (std::pair{0.0, 1.0}));
    }

    // One cache per window, keyed by the session id's text.
    void dockingCachePerWindow()
    {
        engine::Engine first;
        engine::Engine second;
        auto cache = ToolbarDockingCache::of(first);
        // Asking twice for the same engine has to give the same object. Two toolbars of one window
        // would otherwise not see each other's entries.
        QCOMPARE(ToolbarDockingCache::of(first), cache);
        QVERIFY(!cache->cached(QStringLiteral("s-1")));
        cache->cache(ToolbarEdge::right, true, QStringLiteral("s-1"), 0.25);
        // The edge, the fraction and the four-edge setting are kept together, so a later reader
        // can tell under which setting the place was stored.
        QCOMPARE(cache->cached(QStringLiteral("s-1")), (std::optional(ToolbarDockingOptions{ToolbarEdge::right, 0.25, true})));
        cache->cache(ToolbarEdge::top, false, QStringLiteral("s-1"), 0.5); // overwritten
        QCOMPARE(cache->cached(QStringLiteral("s-1"))->edge, ToolbarEdge::top);
        QVERIFY(!cache->cached(QStringLiteral("s-2")));
        // The same session id in another window finds nothing: a place is not carried over from
        // one window to the next.
        QVERIFY(!ToolbarDockingCache::of(second)->cached(QStringLiteral("s-1")));
    }
};

TAVELIN_TEST(TstToolbarGeometry)

Q_DECLARE_METATYPE(QList<quillon::remote::ToolbarControl>)
Q_DECLARE_METATYPE(quillon::remote::ToolbarFacts)

namespace {

using FakeToolbarClock = tavelin::test::FakeMenuClock;
using tavelin::test::SimControl;
using tavelin::test::TestWindow;
using tavelin::test::await;
using tavelin::test::waitConnected;

// A peer for the collapse test alone. The core stores that state per peer, so sharing an id would
// let other tests change it.
const QString kCollapsePeer = QStringLiteral("360000101");

// Lets the members of ToolbarHost be written with their start value alone; the type follows from
// it, so observable(false) gives a flag.
template<typename T>
std::shared_ptr<engine::Observable<T>> observable(T value)
{
    return std::make_shared<engine::Observable<T>>(std::move(value));
}

// Holds the core's answers back until the test opens it.
class ReplyGate : public QObject
{
    Q_OBJECT

public:
    bool holding = false;
    // How many reads are held at the gate right now. Tests wait for it to reach 1 before they act,
    // and for 0 to know that the held read went on.
    int waiting = 0;
    // The flag is cleared before the signal goes out. A read that resumes and goes on to the next
    // option would otherwise be held again at once.
    void open()
    {
        holding = false;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

// The tab, the session and the stores a toolbar is given, kept in memory.
struct ToolbarHost
{
    ReplyGate gate;
    QWidget window;
    QWidget *view = nullptr;
    FakeToolbarClock clock;
    ObservableFlag pin = observable(false);
    ObservableFlag collapse = observable(false);
    ObservableFlag hide = observable(false);
    ObservableFlag initialized = observable(false);
    ObservableFlag peerInfoReady = observable(false);
    ObservableFlag fullscreen = observable(false);
    ObservableFlag mobileActions = observable(false);
    std::shared_ptr<engine::Observable<QString>> platform = observable(QStringLiteral("Windows"));
    std::shared_ptr<engine::Observable<int>> displayCount = observable(1);
    // Kept by the host and not by an engine. It thus outlives any one toolbar, which is what the
    // test with a second toolbar needs.
    std::shared_ptr<ToolbarDockingCache> cache = std::make_shared<ToolbarDockingCache>();
    QHash<QString, QString> peerOptions;
    QHash<QString, QString> localOptions;
    // Every write in its order, also one that repeats the value already stored. The map above
    // keeps just the last value of each key.
    QStringList peerWrites;
    std::map<int, std::function<void(bool)>> hoverListeners;
    int inits = 0;
    int collapseSwitches = 0;
    QList<bool> fullscreenAsked;

    ToolbarHost()
    {
        window.resize(1000, 640);
        view = new QWidget(&window);
        // The view starts 40 below the window's top. Window and view points therefore differ in y,
        // and a mix-up of the two shows in the drag tests.
        view->setGeometry(0, 40, 1000, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // The functions given here all point back to this host, and the flags are handed over as they
    // are at this moment. The host has to outlive the toolbar, and useTabState has to come before
    // this call.
    RemoteToolbarContext context()
    {
        RemoteToolbarContext c;
        c.peerId = QStringLiteral("100000001");
        c.sessionId = QStringLiteral("session-1");
        c.state = ToolbarFlags{pin, collapse, hide, initialized,
                               [this] {
                                   // Initialising marks the flags as ready at once and counts the
                                   // call, so a test can see that the toolbar asks for it a single
                                   // time.
                                   ++inits;
                                   initialized->set(true);
                               },
                               [this] { pin->set(!pin->value()); },
                               [this] {
                                   ++collapseSwitches;
                                   // With a real tab state the switch goes through the tab, which
                                   // has the peer store it. Otherwise just the flag in memory
                                   // flips.
                                   if (tabState)
                                       tabState->switchCollapse(tabSession);
                                   else
                                       collapse->set(!collapse->value());
                               }};
        c.peerInfoReady = peerInfoReady;
        c.platform = platform;
        c.displayCount = displayCount;
        c.registerImageHoverListener = [this](int key, std::function<void(bool)> listener) {
            hoverListeners[key] = std::move(listener);
        };
        c.unregisterImageHoverListener = [this](int key) { hoverListeners.erase(key); };
        c.fullscreen = fullscreen;
        // The wish is recorded but not carried out. A test sets the fullscreen flag itself, and
        // can so look at the toolbar before and after.
        c.setFullscreen = [this](bool on) { fullscreenAsked << on; };
        c.minimize = [] {};
        c.mobileActionsVisible = mobileActions;
        c.setMobileActionsOverlayVisible = [this](bool on) { mobileActions->set(on); };
        c.getPeerOption = [this](QString key) -> QCoro::Task<QString> {
            // The gate is checked on each read, so it can be closed after the first run and holds
            // the next one back at its first option.
            if (gate.holding) {
                ++gate.waiting;
                co_await qCoro(&gate, &ReplyGate::opened);
                --gate.waiting;
            }
            // The value is looked up after the wait, so a held read returns what the option holds
            // when the gate opens and not what it held when the question was asked.
            co_return peerOptions.value(key);
        };
        c.setPeerOption = [this](QString key, QString value) {
            peerWrites << key + QLatin1Char('=') + value;
            peerOptions.insert(key, value);
        };
        c.getLocalOption = [this](QString key) { return localOptions.value(key); };
        c.setLocalOption = [this](QString key, QString value) { localOptions.insert(key, value); };
        c.dockingCache = cache;
        // A clock the test moves by hand: the delay before the toolbar folds passes without real
        // waiting.
        c.clock = &clock;
        return c;
    }

    void hover(bool over)
    {
        for (const auto &[key, listener] : hoverListeners)
            listener(over);
    }

    // The flags of a real tab, whose collapse the session's peer keeps.
    std::shared_ptr<ToolbarState> tabState;
    QString tabSession;
    void useTabState(std::shared_ptr<ToolbarState> state, const QString &sessionId)
    {
        tabState = std::move(state);
        tabSession = sessionId;
        // Shares ownership of the whole tab state while pointing at one of its members, so the
        // state lives as long as any of these flags is held. The flags made with the host are
        // replaced and no longer seen by the toolbar.
        pin = ObservableFlag(tabState, &tabState->pin);
        collapse = ObservableFlag(tabState, &tabState->collapse);
        hide = ObservableFlag(tabState, &tabState->hide);
        initialized = ObservableFlag(tabState, &tabState->initialized);
    }

    // A toolbar whose session's peer information has arrived, shown.
    std::unique_ptr<RemoteToolbar> shown()
    {
        peerInfoReady->set(true);
        auto toolbar = std::make_unique<RemoteToolbar>(context(), view);
        // QVERIFY cannot be used in a function that returns a value, so a toolbar that does not
        // show within five seconds leaves a warning, and the checks of the caller fail on it.
        if (!QTest::qWaitFor([&] { return toolbar->isShown(); }, 5000))
            qWarning("the toolbar did not show");
        return toolbar;
    }
};

// The shown one: a rebuilt toolbar's old controls go on the next turn of the event loop.
template<typename T = QWidget>
T *shownChild(RemoteToolbar &toolbar, const char *name)
{
    for (T *child : toolbar.findChildren<T *>(QLatin1String(name))) {
        // Visible with respect to the toolbar and not to the screen, so the answer does not depend
        // on whether the toolbar's own window is shown.
        if (child->isVisibleTo(&toolbar))
            return child;
    }
    return nullptr;
}

// A press, moves and a release on the drag handle, at window points.
void sendToHandle(RemoteToolbar &toolbar, QEvent::Type type, QPointF windowPoint)
{
    QWidget *handle = toolbar.dragHandle();
    // The point goes through global coordinates because the handle may move with the toolbar
    // during a drag. Its local point has to be worked out anew for each event.
    const QPointF global = handle->window()->mapToGlobal(windowPoint);
    const QPointF local = handle->mapFromGlobal(global);
    // On a release the button no longer counts as held, while a move names no button of its own
    // but has the left one held. Qt's own mouse events follow the same rule, and a drag is
    // recognised by it.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, local, global, button, held, Qt::NoModifier);
    QApplication::sendEvent(handle, &event);
}

QPointF handleCentre(RemoteToolbar &toolbar)
{
    QWidget *handle = toolbar.dragHandle();
    return QPointF(handle->mapTo(handle->window(), handle->rect().center()));
}

QString toolTipOf(RemoteToolbar &toolbar, const char *name)
{
    auto *button = shownChild(toolbar, name);
    // A button that is not shown gives an empty text, so one comparison covers both its presence
    // and its tooltip.
    return button ? button->toolTip() : QString();
}

} // namespace

class TstRemoteToolbar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QCoreApplication::processEvents(); }

    void controls_data()
    {
        QTest::addColumn<ToolbarFacts>("facts");
        QTest::addColumn<QList<ToolbarControl>>("shown");
        using C = ToolbarControl;
        // The controls that the remote-control rows all end with. The rows differ in what stands
        // between the pin and this part; the camera row is written out because it lacks the
        // keyboard.
        const QList<C> tail{C::controlActions, C::displaySettings, C::keyboard, C::chat, C::voiceCall, C::recording, C::close};
        QTest::newRow("one display") << ToolbarFacts{} << (QList<C>{C::pin} + tail);
        // The facts are filled in by position: the number of displays, the switch on the main
        // toolbar, privacy mode, whether that mode allows switching, the platform and the camera.
        // A field added in the middle would shift the rows.
        QTest::newRow("two displays") << ToolbarFacts{2} << (QList<C>{C::pin, C::monitorMenu} + tail);
        QTest::newRow("two displays, switch on the main toolbar")
            << ToolbarFacts{2, true} << (QList<C>{C::pin, C::mainMonitorSwitch, C::monitorMenu} + tail);
        // Privacy mode takes away the monitor menu along with the switch, although there are two
        // displays. The next row gives both back by allowing the change.
        QTest::newRow("privacy mode holds the switch") << ToolbarFacts{2, true, true} << (QList<C>{C::pin} + tail);
        QTest::newRow("privacy mode allowing switches")
            << ToolbarFacts{2, true, true, true} << (QList<C>{C::pin, C::mainMonitorSwitch, C::monitorMenu} + tail);
        QTest::newRow("Android") << ToolbarFacts{1, false, false, false, QStringLiteral("Android")}
                                 << (QList<C>{C::pin, C::mobileActions} + tail);
        QTest::newRow("camera: no keyboard")
            << ToolbarFacts{1, false, false, false, QString(), true}
            << QList<C>{C::pin, C::controlActions, C::displaySettings, C::chat, C::voiceCall, C::recording, C::close};
    }
    void controls()
    {
        QFETCH(ToolbarFacts, facts);
        QFETCH(QList<ToolbarControl>, shown);
        QCOMPARE(shownToolbarControls(facts), shown);
    }

    void collapseArrow_data()
    {
        QTest::addColumn<ToolbarEdge>("dock");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<ToolbarEdge>("points");
        // The arrow shows where the bar will go. Expanded, it points to the docked edge, into
        // which the bar folds; collapsed, it points away from it, where the bar will come out.
        QTest::newRow("top, expanded: up") << ToolbarEdge::top << false << ToolbarEdge::top;
        QTest::newRow("top, collapsed: down") << ToolbarEdge::top << true << ToolbarEdge::bottom;
        QTest::newRow("bottom, expanded: down") << ToolbarEdge::bottom << false << ToolbarEdge::bottom;
        QTest::newRow("bottom, collapsed: up") << ToolbarEdge::bottom << true << ToolbarEdge::top;
        QTest::newRow("left, expanded: left") << ToolbarEdge::left << false << ToolbarEdge::left;
        QTest::newRow("left, collapsed: right") << ToolbarEdge::left << true << ToolbarEdge::right;
        QTest::newRow("right, expanded: right") << ToolbarEdge::right << false << ToolbarEdge::right;
        QTest::newRow("right, collapsed: left") << ToolbarEdge::right << true << ToolbarEdge::left;
    }
    void collapseArrow()
    {
        QFETCH(ToolbarEdge, dock);
        QFETCH(bool, collapsed);
        QFETCH(ToolbarEdge, points);
        QCOMPARE(collapseArrowDirection(dock, collapsed), points);
    }

    // Nothing before the peer's information and the tab's flags; nothing at
    // all while hidden, and back when the tab menu shows it again.
    void visibility()
    {
        ToolbarHost host;
        // Built directly and not through shown(), because the test needs the time before the
        // peer's information has arrived.
        RemoteToolbar toolbar(host.context(), host.view);
        QTRY_COMPARE(host.inits, 1); // after the first docking run, even without peer information
        QVERIFY(!toolbar.dockingReady());
        QVERIFY(!toolbar.isShown());
        QVERIFY(!toolbar.isVisible());
        host.peerInfoReady->set(true);
        QTRY_VERIFY(toolbar.isShown());
        QVERIFY(toolbar.isVisible());
        // The peer's information starts another docking run, but the flags are ready by now and
        // must not be initialised again.
        QCOMPARE(host.inits, 1);
        // At the top centre of the view, the handle strip below the bar.
        QCOMPARE(toolbar.y(), 0);
        // One pixel of difference is allowed, as an odd amount of free width cannot be halved
        // exactly.
        QVERIFY(qAbs(toolbar.x() - (host.view->width() - toolbar.width()) / 2) <= 1);
        QVERIFY(toolbar.strip()->y() > toolbar.bar()->y());
        QCOMPARE(toolbar.strip()->height(), 20);

        host.hide->set(true);
        QVERIFY(!toolbar.isVisible());
        // The parts are taken down and not merely hidden, so the pointers are null. Code that uses
        // bar() or strip() has to allow for that.
        QVERIFY(!toolbar.bar() && !toolbar.strip()); // not even the handle
        host.hide->set(false);
        QVERIFY(toolbar.isVisible());
    }

    void stripButtons()
    {
        ToolbarHost host;
        auto toolbar = host.shown();
        QCOMPARE(toolTipOf(*toolbar, "fullscreenButton"), QStringLiteral("Fullscreen"));
        // Outside fullscreen the strip has no minimise button, and toolTipOf then gives an empty
        // text.
        QVERIFY(toolTipOf(*toolbar, "minimizeButton").isEmpty());
        QCOMPARE(toolTipOf(*toolbar, "collapseButton"), QStringLiteral("Hide Toolbar"));
        shownChild<QToolButton>(*toolbar, "fullscreenButton")->click();
        // The host only notes the request, so the button still offers fullscreen until the flag is
        // set on the next line.
        QCOMPARE(host.fullscreenAsked, QList<bool>{true});
        host.fullscreen->set(true);
        QCOMPARE(toolTipOf(*toolbar, "fullscreenButton"), QStringLiteral("Exit Fullscreen"));
        QCOMPARE(toolTipOf(*toolbar, "minimizeButton"), QStringLiteral("Minimize"));

        shownChild<QToolButton>(*toolbar, "collapseButton")->click();
        QCOMPARE(host.collapseSwitches, 1);
        QVERIFY(!toolbar->isExpanded());
        // Collapsed, the toolbar has no bar at all, so bar() is null while the toolbar itself
        // stays visible.
        QVERIFY(!toolbar->bar());
        QCOMPARE(toolTipOf(*toolbar, "collapseButton"), QStringLiteral("Show Toolbar"));
        QVERIFY(toolbar->isVisible()); // the strip alone
    }

    // A control that grows after the bar was built (the voice call's second
    // button) gets its room: the bar widens and stays centred.
    void barGrowsWithItsControls()
    {
        ToolbarHost host;
        QPointer<QWidget> growing;
        auto context = host.context();
        // The test supplies the chat control alone and returns null for the others. The box starts
        // with one part of 36 pixels and gets the second when the bar is already laid out.
        context.makeControl = [&growing](ToolbarControl control, const ToolbarMenuHooks &, ToolbarEdge) -> QWidget * {
            if (control != ToolbarControl::chat)
                return nullptr;
            auto *box = new QWidget;
            auto *row = new QHBoxLayout(box);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            auto *first = new QWidget;
            first->setFixedSize(36, 32);
            row->addWidget(first);
            growing = box;
            return box;
        };
        host.peerInfoReady->set(true);
        RemoteToolbar toolbar(context, host.view);
        QTRY_VERIFY(toolbar.isShown() && growing);
        const int before = toolbar.width();
        auto *second = new QWidget;
        second->setFixedSize(36, 32);
        growing->layout()->addWidget(second);
        // The box has neither margins nor spacing, so the bar has to grow by exactly the 36 pixels
        // of the new part. The change comes with a later layout, hence the wait.
        QTRY_COMPARE(toolbar.width(), before + 36);
        QCOMPARE(growing->width(), 72);
        QVERIFY(qAbs(toolbar.x() + toolbar.width() / 2 - host.view->width() / 2) <= 1);
    }

    void pinAndMobileActions()
    {
        ToolbarHost host;
        host.platform->set(QStringLiteral("Android"));
        auto toolbar = host.shown();
        // The button is looked up anew for each check. A change of a flag may rebuild the toolbar,
        // and a pointer kept from before would then name the old button.
        auto pin = [&] { return shownChild<IconMenuButton>(*toolbar, "pinButton"); };
        QCOMPARE(pin()->square()->toolTip(), QStringLiteral("Pin Toolbar"));
        // The colour being moved towards, and not the one shown at this moment, so the check need
        // not wait for a transition to end.
        QCOMPARE(pin()->square()->targetColor(), ToolbarTheme::inactiveColor());
        QTest::mouseClick(pin()->square(), Qt::LeftButton);
        QVERIFY(host.pin->value());
        QCOMPARE(pin()->square()->toolTip(), QStringLiteral("Unpin Toolbar"));
        QCOMPARE(pin()->square()->targetColor(), ToolbarTheme::accentColor());

        auto mobile = [&] { return shownChild<IconMenuButton>(*toolbar, "mobileActionsButton"); };
        QVERIFY(mobile());
        QCOMPARE(mobile()->square()->toolTip(), QStringLiteral("Mobile Actions"));
        QTest::mouseClick(mobile()->square(), Qt::LeftButton);
        QVERIFY(host.mobileActions->value());
        QCOMPARE(mobile()->square()->targetColor(), ToolbarTheme::accentColor());

        host.platform->set(QStringLiteral("Linux"));
        // The platform can change while the toolbar is up. The button has to go without the
        // toolbar being built anew by its owner.
        QVERIFY(!mobile());
        // An icon whose file is missing would leave an empty image and no error, so the three are
        // loaded here once.
        for (const char *asset : {"assets/pinned.svg", "assets/unpinned.svg", "assets/actions_mobile.svg"})
            QVERIFY2(!toolbarWhiteIcon(QLatin1String(asset)).toImage().isNull(), asset);
    }

    void autoCollapse_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("overImage");
        QTest::addColumn<bool>("collapses");
        QTest::newRow("unpinned, pointer over the image") << false << true << true;
        QTest::newRow("pinned") << true << true << false;
        QTest::newRow("pointer elsewhere") << false << false << false;
    }
    void autoCollapse()
    {
        QFETCH(bool, pinned);
        QFETCH(bool, overImage);
        QFETCH(bool, collapses);
        // The tab's flags over a session of a simulated peer, which keeps
        // "collapse_toolbar".
        SimControl sim;
        sim({{"op", "reset"}});
        // The demo peers are back for the tests after this one.
        const auto demoPeers = qScopeGuard([&sim] { sim({{"op", "reset"}}); });
        QVERIFY(sim.setPeers(QJsonArray{QJsonObject{{"id", kCollapsePeer}}}));
        TestWindow window;
        auto ffi = window.open(kCollapsePeer);
        QVERIFY(waitConnected(*ffi));
        // The barrier lets a toggle that was just sent reach the core before the option is read.
        // An option that was never stored counts as not collapsed.
        auto storedCollapse = [&] {
            window.barrier();
            return await(window.core().sessionGetToggleOption(ffi->sessionId, QStringLiteral("collapse_toolbar"))).value_or(false);
        };
        // Expanded as stored by an earlier test's tab of the peer, if any.
        if (storedCollapse())
            await(window.core().sessionToggleOption(ffi->sessionId, QStringLiteral("collapse_toolbar")));
        QVERIFY(!storedCollapse());
        auto state = std::make_shared<ToolbarState>(window.core());
        // Reads the stored collapse state of the session, which was brought to "expanded" just
        // above.
        await(state->init(ffi->sessionId));
        ToolbarHost host;
        // Has to come before shown(), which hands the flags over to the toolbar.
        host.useTabState(state, ffi->sessionId);
        host.pin->set(pinned);
        auto toolbar = host.shown();
        QCOMPARE(host.hoverListeners.count(toolbar->hoverKey()), size_t(1));
        host.hover(true);
        // Takes the pointer off the image again at once, so the delay that the first hover began
        // must not end in a fold.
        if (!overImage)
            host.hover(false);
        // The delay is five seconds. One millisecond short of it the toolbar is still open, and
        // the next millisecond decides.
        host.clock.advance(4999ms);
        QVERIFY(toolbar->isExpanded());
        host.clock.advance(1ms);
        QCOMPARE(toolbar->isExpanded(), !collapses);
        // A whole minute more changes nothing: a pinned toolbar does not fold later, and a folded
        // one does not open by itself.
        host.clock.advance(60s);
        QCOMPARE(toolbar->isExpanded(), !collapses);
        // The fold did not go through the tab's switch. That is what keeps it out of the peer's
        // stored state.
        QCOMPARE(host.collapseSwitches, 0);
        QVERIFY(!storedCollapse()); // the fold is only shown
        if (!collapses)
            return;
        // "Show Toolbar" opens it through the tab's flags; the peer's stored
        // state was "expanded" all along and stays so.
        QCOMPARE(toolTipOf(*toolbar, "collapseButton"), QStringLiteral("Show Toolbar"));
        shownChild<QToolButton>(*toolbar, "collapseButton")->click();
        // The button does use the tab's switch, yet the stored state stays "expanded". A plain
        // toggle of the stored value would have turned it into "collapsed" here.
        QCOMPARE(host.collapseSwitches, 1);
        QVERIFY(toolbar->isExpanded());
        QVERIFY(!storedCollapse());
        // A new trigger restarts the delay.
        host.clock.advance(3s);
        // Six seconds pass in all, but just three of them after this hover. Without the restart
        // the toolbar would have folded at five.
        host.hover(true);
        host.clock.advance(3s);
        QVERIFY(toolbar->isExpanded());
        // The user's own fold is stored, and the next tab starts folded.
        QCOMPARE(toolTipOf(*toolbar, "collapseButton"), QStringLiteral("Hide Toolbar"));
        shownChild<QToolButton>(*toolbar, "collapseButton")->click();
        QVERIFY(!toolbar->isExpanded());
        QVERIFY(storedCollapse());
        // A second state object over the same session stands for the next tab: it can know of the
        // fold only by reading what the peer stored.
        auto next = std::make_shared<ToolbarState>(window.core());
        await(next->init(ffi->sessionId));
        QVERIFY(next->collapse.value());
        // Unfolded again by the user: stored as expanded.
        shownChild<QToolButton>(*toolbar, "collapseButton")->click();
        QVERIFY(toolbar->isExpanded());
        QVERIFY(!storedCollapse());
    }

    void hoverListenerGoesWithTheToolbar()
    {
        ToolbarHost host;
        auto toolbar = host.shown();
        QCOMPARE(host.hoverListeners.size(), size_t(1));
        // The listener points into the toolbar, so it has to be taken out when the toolbar is
        // destroyed. A hover after that would otherwise call into a deleted object.
        toolbar.reset();
        QVERIFY(host.hoverListeners.empty());
    }

    // Where the stored options put the toolbar, and what it writes back.
    void dockingFromOptions_data()
    {
        QTest::addColumn<bool>("multiEdge");
        QTest::addColumn<QString>("edge");
        QTest::addColumn<QString>("fraction");
        QTest::addColumn<QString>("dragX");
        QTest::addColumn<QString>("bounds"); // "left,right"
        QTest::addColumn<ToolbarEdge>("dock");
        QTest::addColumn<double>("at");
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("first session") << false << "" << "" << "" << "" << ToolbarEdge::top << 0.5
                                       << QStringList{"remote-menubar-edge=top", "remote-menubar-frac=0.5"};
        // The stored edge and its fraction are passed over while four-edge docking is off. The
        // toolbar goes to the top at its drag-x place, and that replaces both stored values.
        QTest::newRow("top only: drag-x") << false << "right" << "0.8" << "0.25" << "" << ToolbarEdge::top << 0.25
                                          << QStringList{"remote-menubar-edge=top", "remote-menubar-frac=0.25"};
        // With four edges the stored values are used as they are, and nothing is written back.
        QTest::newRow("four edges: right") << true << "right" << "0.3" << "0.25" << "" << ToolbarEdge::right << 0.3
                                           << QStringList{};
        // An unknown name means the top, and since there is no fraction the drag-x place is used
        // for it.
        QTest::newRow("four edges: unknown edge is top") << true << "middle" << "" << "0.7" << "" << ToolbarEdge::top
                                                         << 0.7 << QStringList{};
        QTest::newRow("no number: middle") << true << "left" << "abc" << "" << "" << ToolbarEdge::left << 0.5
                                           << QStringList{};
        // 0.9 lies above the upper bound and is cut to 0.6. The value written back is the one
        // after the cut, not the one that was read.
        QTest::newRow("bounds on top") << false << "" << "" << "0.9" << "0.1,0.6" << ToolbarEdge::top << 0.6
                                       << QStringList{"remote-menubar-edge=top", "remote-menubar-frac=0.6"};
        // 0.1 is raised to 0.8 by the lower bound and then cut to 0.3 by the upper one, in the
        // same order as during a drag.
        QTest::newRow("crossed bounds: the upper wins") << false << "" << "" << "0.1" << "0.8,0.3" << ToolbarEdge::top
                                                        << 0.3 << QStringList{"remote-menubar-edge=top", "remote-menubar-frac=0.3"};
        // Bounds that cannot be read count as 0 and 1, so the toolbar may stay at the far end.
        QTest::newRow("bounds not numbers") << false << "" << "" << "1.0" << "x,y" << ToolbarEdge::top << 1.0
                                            << QStringList{"remote-menubar-edge=top", "remote-menubar-frac=1.0"};
        // The bottom is a horizontal edge, so the bounds do apply here: 0.95 is cut to 0.6. The
        // left edge in the next row keeps its 0.95.
        QTest::newRow("no bounds on vertical edges") << true << "bottom" << "0.95" << "" << "0.1,0.6"
                                                     << ToolbarEdge::bottom << 0.6 << QStringList{};
        QTest::newRow("vertical edge ignores the bounds") << true << "left" << "0.95" << "" << "0.1,0.6"
                                                          << ToolbarEdge::left << 0.95 << QStringList{};
    }
    void dockingFromOptions()
    {
        QFETCH(bool, multiEdge);
        QFETCH(QString, edge);
        QFETCH(QString, fraction);
        QFETCH(QString, dragX);
        QFETCH(QString, bounds);
        QFETCH(ToolbarEdge, dock);
        QFETCH(double, at);
        QFETCH(QStringList, writes);
        ToolbarHost host;
        if (multiEdge)
            host.localOptions.insert(ToolbarDockOptionKeys::allowMultiEdge(), QStringLiteral("Y"));
        if (!bounds.isEmpty()) {
            host.localOptions.insert(ToolbarDockOptionKeys::dragLeft(), bounds.section(QLatin1Char(','), 0, 0));
            host.localOptions.insert(ToolbarDockOptionKeys::dragRight(), bounds.section(QLatin1Char(','), 1, 1));
        }
        // An empty column is stored as an empty text, so these rows cover an option without
        // content and not one that is absent from the map.
        host.peerOptions.insert(ToolbarDockOptionKeys::edge(), edge);
        host.peerOptions.insert(ToolbarDockOptionKeys::fraction(), fraction);
        host.peerOptions.insert(ToolbarDockOptionKeys::dragX(), dragX);
        auto toolbar = host.shown();
        QCOMPARE(toolbar->dockEdge(), dock);
        QCOMPARE(toolbar->dockFraction(), at);
        QCOMPARE(host.peerWrites, writes);
        QCOMPARE(host.cache->cached(QStringLiteral("session-1")), (std::optional(ToolbarDockingOptions{dock, at, multiEdge})));
        // The handle strip writes the bounds it did not find or could not read.
        const QString left = host.localOptions.value(ToolbarDockOptionKeys::dragLeft());
        const QString right = host.localOptions.value(ToolbarDockOptionKeys::dragRight());
        // Bounds that are missing or unreadable are written as 0.0 and 1.0. Readable ones stay as
        // they were, also when the left one lies above the right.
        QCOMPARE(left, bounds.isEmpty() || bounds == QLatin1String("x,y") ? QStringLiteral("0.0") : bounds.section(QLatin1Char(','), 0, 0));
        QCOMPARE(right, bounds.isEmpty() || bounds == QLatin1String("x,y") ? QStringLiteral("1.0") : bounds.section(QLatin1Char(','), 1, 1));
    }

    // Top only: the handle slides the toolbar along the top edge and stores
    // the same fraction as the edge's and as drag-x.
    void dragAlongTheTop()
    {
        ToolbarHost host;
        auto toolbar = host.shown();
        const QPointF down = handleCentre(*toolbar);
        // The room the toolbar can slide in, which is also what one whole fraction amounts to. A
        // toolbar 400 wide would leave 600, so a move of 100 to the left would take it from 0.5 to
        // about 0.33.
        const double freeWidth = host.window.width() - toolbar->width();
        sendToHandle(*toolbar, QEvent::MouseButtonPress, down);
        // A press alone is not yet a drag. The handle has to be moved first, so a simple click on
        // it does not change the place.
        QVERIFY(!toolbar->isDragging());
        sendToHandle(*toolbar, QEvent::MouseMove, down + QPointF(20, 0));
        QVERIFY(toolbar->isDragging());
        QVERIFY(toolbar->dragPreview()->isVisible());
        host.pin->set(true); // a change while the handle is carried waits for the drop
        sendToHandle(*toolbar, QEvent::MouseMove, down + QPointF(-100, 400)); // down toward the bottom: still top
        QCOMPARE(toolbar->previewEdge(), std::optional(ToolbarEdge::top));
        // The pointer went 400 pixels down, but with the top as the one possible edge just its
        // horizontal movement counts.
        QCOMPARE(toolbar->dragPreview()->y(), 0);
        sendToHandle(*toolbar, QEvent::MouseButtonRelease, down + QPointF(-100, 400));
        QVERIFY(!toolbar->isDragging());
        QVERIFY(!toolbar->dragPreview()->isVisible());
        QCOMPARE(toolbar->dockEdge(), ToolbarEdge::top);
        // Within the pixel the toolbar was rounded to.
        QVERIFY(qAbs(toolbar->dockFraction() - (0.5 - 100 / freeWidth)) <= 1 / freeWidth);
        const QString text = toolbarFractionText(toolbar->dockFraction());
        // The first two entries come from the run that placed the toolbar when it was shown, so
        // they are skipped. The drop adds three, as the top also keeps its drag-x place.
        QCOMPARE(host.peerWrites.mid(2), (QStringList{"remote-menubar-edge=top", "remote-menubar-frac=" + text,
                                                      "remote-menubar-drag-x=" + text}));
        QCOMPARE(host.cache->cached(QStringLiteral("session-1"))->fraction, toolbar->dockFraction());
        // The pin was set in the middle of the drag. The button shows it now, so the change was
        // put off and not lost.
        QCOMPARE(shownChild<IconMenuButton>(*toolbar, "pinButton")->square()->toolTip(), QStringLiteral("Unpin Toolbar"));

        // Far past the start: flush with it.
        const QPointF again = handleCentre(*toolbar);
        sendToHandle(*toolbar, QEvent::MouseButtonPress, again);
        sendToHandle(*toolbar, QEvent::MouseMove, again - QPointF(20, 0));
        // Far outside the window on the left. The fraction is held at 0 and does not turn
        // negative.
        sendToHandle(*toolbar, QEvent::MouseMove, QPointF(-500, 10));
        sendToHandle(*toolbar, QEvent::MouseButtonRelease, QPointF(-500, 10));
        QCOMPARE(toolbar->dockFraction(), 0.0);
        QCOMPARE(host.peerWrites.last(), QStringLiteral("remote-menubar-drag-x=0.0"));
        QCOMPARE(toolbar->x(), 0);
    }

    // Four edges: a drop near the right edge docks the toolbar there, its
    // fraction measured along the height.
    void dragToTheRightEdge()
    {
        ToolbarHost host;
        host.localOptions.insert(ToolbarDockOptionKeys::allowMultiEdge(), QStringLiteral("Y"));
        auto toolbar = host.shown();
        const QPointF down = handleCentre(*toolbar);
        sendToHandle(*toolbar, QEvent::MouseButtonPress, down);
        sendToHandle(*toolbar, QEvent::MouseMove, down + QPointF(0, 20));
        // Five pixels from the right edge and, with the view starting at 40, 280 down in the view:
        // about the middle of its height and far from both corners.
        const QPointF drop(host.window.width() - 5, 320);
        sendToHandle(*toolbar, QEvent::MouseMove, drop);
        QCOMPARE(toolbar->previewEdge(), std::optional(ToolbarEdge::right));
        // QRect::right() is the last column inside the rectangle, one less than x plus width, so
        // flush with the edge means the view's width minus one.
        QCOMPARE(toolbar->dragPreview()->geometry().right(), host.view->width() - 1);
        sendToHandle(*toolbar, QEvent::MouseButtonRelease, drop);
        QCOMPARE(toolbar->dockEdge(), ToolbarEdge::right);
        const QString text = toolbarFractionText(toolbar->dockFraction());
        QVERIFY(toolbar->dockFraction() > 0 && toolbar->dockFraction() < 1);
        // The whole list is compared, with nothing skipped: under four-edge docking the first run
        // writes nothing. There is no drag-x entry either, since that is a place along the width.
        QCOMPARE(host.peerWrites, (QStringList{"remote-menubar-edge=right", "remote-menubar-frac=" + text}));
        QTRY_COMPARE(toolbar->x() + toolbar->width(), host.view->width());
        // The toolbar is laid out anew for the vertical edge, so its long side now runs down.
        QVERIFY(toolbar->height() > toolbar->width()); // a column now
    }

    // A synchronization whose answer comes after a drag began is not
    // applied; the drop wins and the synchronization runs again after it.
    void dropWinsOverAWaitingSynchronization()
    {
        ToolbarHost host;
        auto toolbar = host.shown();
        // Closed only now, after the first run is through. The next run is then the one that is
        // held back.
        host.gate.holding = true;
        host.localOptions.insert(ToolbarDockOptionKeys::allowMultiEdge(), QStringLiteral("Y"));
        toolbar->inputsChanged();
        // The run has asked for its first option and is held there. The drag has to begin while it
        // waits.
        QTRY_COMPARE(host.gate.waiting, 1);

        const QPointF down = handleCentre(*toolbar);
        sendToHandle(*toolbar, QEvent::MouseButtonPress, down);
        sendToHandle(*toolbar, QEvent::MouseMove, down + QPointF(20, 0));
        host.gate.open(); // the answer arrives while the toolbar is carried
        // The held read has gone on by now, and the next line gives the run time to finish. The
        // count of writes then shows that it gave up.
        QTRY_COMPARE(host.gate.waiting, 0);
        QCoreApplication::processEvents();
        QVERIFY(toolbar->isDragging());
        QCOMPARE(host.peerWrites.size(), 2); // nothing applied: only the first run's write-back
        // 150 to the right of where the handle was taken, so the fraction has to end above the
        // middle it started from.
        sendToHandle(*toolbar, QEvent::MouseMove, down + QPointF(150, 0));
        sendToHandle(*toolbar, QEvent::MouseButtonRelease, down + QPointF(150, 0));
        const double dropped = toolbar->dockFraction();
        QVERIFY(dropped > 0.5);
        const QString text = toolbarFractionText(dropped);
        // The run after the drop finds four-edge docking switched on and keeps the drop.
        QTRY_COMPARE(host.peerWrites.size(), 7);
        // Seven writes in all: two from the first run, three from the drop and two from the run
        // after it. The last two repeat the place of the drop, so the old stored values did not
        // come back.
        QCOMPARE(host.peerWrites.mid(5), (QStringList{"remote-menubar-edge=top", "remote-menubar-frac=" + text}));
        QCOMPARE(toolbar->dockFraction(), dropped);
        QCOMPARE(toolbar->dockEdge(), ToolbarEdge::top);
        QCOMPARE(host.cache->cached(QStringLiteral("session-1"))->allowMultiEdge, true);
    }

    // Four-edge docking switched on keeps the toolbar where it is and stores
    // that; switched off, it goes back to the top at its drag-x place.
    void switchingFourEdgeDocking()
    {
        ToolbarHost host;
        host.localOptions.insert(ToolbarDockOptionKeys::allowMultiEdge(), QStringLiteral("Y"));
        host.peerOptions.insert(ToolbarDockOptionKeys::edge(), QStringLiteral("right"));
        host.peerOptions.insert(ToolbarDockOptionKeys::fraction(), QStringLiteral("0.4"));
        host.peerOptions.insert(ToolbarDockOptionKeys::dragX(), QStringLiteral("0.2"));
        auto toolbar = host.shown();
        QCOMPARE(toolbar->dockEdge(), ToolbarEdge::right);
        QCOMPARE(toolbar->x() + toolbar->width(), host.view->width());

        host.localOptions.remove(ToolbarDockOptionKeys::allowMultiEdge());
        toolbar->inputsChanged();
        QTRY_COMPARE(toolbar->dockEdge(), ToolbarEdge::top);
        // 0.2 is the drag-x place. The 0.4 was measured along the right edge and has no meaning
        // for the top.
        QCOMPARE(toolbar->dockFraction(), 0.2);
        // The old edge is overwritten in the store too. Switching four-edge docking on again
        // therefore finds the top and does not jump back to the right.
        QCOMPARE(host.peerOptions.value(ToolbarDockOptionKeys::edge()), QStringLiteral("top"));
        QCOMPARE(host.peerOptions.value(ToolbarDockOptionKeys::fraction()), QStringLiteral("0.2"));

        host.peerWrites.clear();
        host.localOptions.insert(ToolbarDockOptionKeys::allowMultiEdge(), QStringLiteral("Y"));
        toolbar->inputsChanged();
        QTRY_VERIFY(!host.peerWrites.isEmpty());
        QCOMPARE(toolbar->dockEdge(), ToolbarEdge::top);
        QCOMPARE(toolbar->dockFraction(), 0.2);
        QCOMPARE(host.peerWrites, (QStringList{"remote-menubar-edge=top", "remote-menubar-frac=0.2"}));

        // Nothing changed: no new run reads or writes.
        host.peerWrites.clear();
        // The inputs are compared with those of the last run, so a call without any change must
        // not start another one.
        toolbar->inputsChanged();
        QCoreApplication::processEvents();
        QVERIFY(host.peerWrites.isEmpty());
    }

    // A second toolbar of the same session in the window shows at once from
    // the cache; switching four-edge docking off since makes it wait.
    void secondToolbarShowsAtOnce()
    {
        ToolbarHost host;
        host.localOptions.insert(ToolbarDockOptionKeys::allowMultiEdge(), QStringLiteral("Y"));
        host.peerOptions.insert(ToolbarDockOptionKeys::edge(), QStringLiteral("left"));
        host.peerOptions.insert(ToolbarDockOptionKeys::fraction(), QStringLiteral("0.75"));
        auto first = host.shown();
        // The toolbar goes, but the cache entry it made stays with the host.
        first.reset();
        host.peerInfoReady->set(false); // the cache alone decides
        RemoteToolbar second(host.context(), host.view);
        // Checked straight after construction, with no turn of the event loop in between. The
        // place can thus have come from the cache alone.
        QVERIFY(second.isShown());
        QCOMPARE(second.dockEdge(), ToolbarEdge::left);
        QCOMPARE(second.dockFraction(), 0.75);

        host.localOptions.remove(ToolbarDockOptionKeys::allowMultiEdge());
        RemoteToolbar third(host.context(), host.view);
        // The cache entry was stored under four-edge docking and no longer fits the setting.
        // Showing it would put the toolbar at the left for a moment, so it waits for a run.
        QVERIFY(!third.isShown());
        QTRY_VERIFY(third.isShown()); // from the cache entry, once read again
        QCOMPARE(third.dockEdge(), ToolbarEdge::top);
    }
};

TAVELIN_TEST(TstRemoteToolbar)

// The stand-in core keeps the toolbar's per-peer options in its peer store.
class TstToolbarPeerOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keptPerPeerAcrossSessions()
    {
        using tavelin::test::await;
        const QString peer = QStringLiteral("100000001");
        const QList<std::pair<QString, QString>> options{{ToolbarDockOptionKeys::edge(), QStringLiteral("right")},
                                                         {ToolbarDockOptionKeys::fraction(), QStringLiteral("0.25")},
                                                         {ToolbarDockOptionKeys::dragX(), QStringLiteral("0.75")}};
        {
            // The window and its session go at the end of this block, so the next one cannot read
            // the values from a session that is still open.
            tavelin::test::TestWindow w;
            auto ffi = w.open(peer);
            QVERIFY(tavelin::test::waitConnected(*ffi));
            for (const auto &[key, value] : options)
                await(w.core().sessionPeerOption(ffi->sessionId, key, value));
            // Read back in the same session first: if this holds and the next block fails, it is
            // the storing per peer that went wrong.
            QCOMPARE(await(w.core().sessionGetOption(ffi->sessionId, ToolbarDockOptionKeys::edge())),
                     std::optional<QString>(QStringLiteral("right")));
        }
        {
            // Another window's session of the peer reads them; other peers have none.
            tavelin::test::TestWindow w(shell::DesktopType::remote, 2);
            auto ffi = w.open(peer);
            QVERIFY(tavelin::test::waitConnected(*ffi));
            for (const auto &[key, value] : options)
                QCOMPARE(await(w.core().sessionGetOption(ffi->sessionId, key)), std::optional<QString>(value));
            // Asked by peer id and without a session, since this peer is not connected. The answer
            // is an empty text, while the session's own question gives an optional.
            QCOMPARE(await(w.core().mainGetPeerOption(QStringLiteral("100000006"), ToolbarDockOptionKeys::edge())),
                     QString());
        }
        // They are in the store file, which the next start of the core reads.
        QFile store(qEnvironmentVariable("QUILLON_CONFIG_DIR") + QStringLiteral("/peers.json"));
        QVERIFY(store.open(QIODevice::ReadOnly));
        // The file holds one object per peer id, with the options in it as texts under the same
        // keys.
        const QJsonObject stored = QJsonDocument::fromJson(store.readAll()).object().value(peer).toObject();
        for (const auto &[key, value] : options)
            QCOMPARE(stored.value(key).toString(), value);

        tavelin::test::TestWindow w;
        // The store outlives this test, so the three options are blanked. A later toolbar of this
        // peer would otherwise start at the right edge.
        for (const auto &[key, value] : options)
            await(w.core().mainSetPeerOption(peer, key, QString()));
    }
};

TAVELIN_TEST(TstToolbarPeerOptions)
#include "tst_session_toolbar.moc"
