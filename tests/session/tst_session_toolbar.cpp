// The session toolbar's buttons and menu entries, its geometry and its
// docking cache.
#include "test_main.h"

#include "engine/engine.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_docking.h"
#include "remote/toolbar_theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTest>

using namespace quillon;
using namespace quillon::remote;
namespace dock = quillon::remote::detail;

namespace {

// The hooks a session gives the menus, recorded in order.
struct RecordedHooks
{
    QStringList calls;
    QList<QPointF> positions;

    ToolbarMenuHooks hooks()
    {
        ToolbarMenuHooks h;
        h.refreshMousePos = [this] { calls << QStringLiteral("refresh"); };
        h.setLastMousePos = [this](QPointF p) { positions << p; };
        h.translate = [](const QString &key) { return QStringLiteral("tr:") + key; };
        return h;
    }
};

struct ToolbarWindow
{
    QWidget window;
    ToolbarWindow()
    {
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    shell::PopupMenuLayer *layer() const { return window.findChild<shell::PopupMenuLayer *>(); }
};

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
        QTest::newRow("plain") << "menu" << true << true << true << QStringList{"refresh", "action:"};
        QTest::newRow("plain without action") << "menu" << false << false << false << none;
        QTest::newRow("check off") << "check" << true << true << true << QStringList{"refresh", "action:true"};
        QTest::newRow("check undetermined") << "check-none" << true << true << true
                                            << QStringList{"refresh", "action:true"};
        QTest::newRow("check without action") << "check" << false << false << false << none;
        QTest::newRow("radio closing") << "radio" << true << true << true << QStringList{"refresh", "action:b"};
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
            std::function<void()> action;
            if (withAction)
                action = [&] { recorded.calls << QStringLiteral("action:"); };
            entry = new MenuButton(label(), recorded.hooks(), action);
        } else if (kind.startsWith(QLatin1String("check"))) {
            std::function<void(bool)> changed;
            if (withAction)
                changed = [&](bool v) { recorded.calls << QStringLiteral("action:") + (v ? "true" : "false"); };
            const std::optional<bool> value = kind == QLatin1String("check") ? std::optional<bool>(false) : std::nullopt;
            entry = new CkbMenuButton(value, changed, label(), recorded.hooks());
            QCOMPARE(entry->findChild<QCheckBox *>()->checkState(), value ? Qt::Unchecked : Qt::PartiallyChecked);
        } else {
            std::function<void(QString)> changed;
            if (withAction)
                changed = [&](const QString &v) { recorded.calls << QStringLiteral("action:") + v; };
            entry = RdoMenuButton::of<QString>(QStringLiteral("b"), QStringLiteral("a"), changed, label(),
                                              recorded.hooks(), kind == QLatin1String("radio"));
            QVERIFY(!entry->findChild<QRadioButton *>()->isChecked());
        }
        auto task = shell::showMenu(&w.window, {entry}, QRectF(10, 10, 0, 0));
        QCOMPARE(entry->isEnabled(), enabled);
        QTest::mouseClick(entry, Qt::LeftButton);
        QCOMPARE(recorded.calls, calls);
        QCOMPARE(w.layer()->isClosing(), closes);
        if (!closes)
            w.layer()->close();
    }

    // The menu is gone before the pointer goes back and the action runs.
    void dismissOrder()
    {
        ToolbarWindow w;
        RecordedHooks recorded;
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
        QCOMPARE(recorded.calls, (QStringList{"refresh closed=1", "action"}));
    }

    // A panel entry asks its button to build the panel again: the same
    // panel shows the new state at the same place; its old rows go.
    void rebuildInPlace()
    {
        ToolbarWindow w;
        RecordedHooks recorded;
        QString group = QStringLiteral("balanced");
        int builds = 0;
        auto *button = new IconSubmenuButton(
            QStringLiteral("Display Settings"), recorded.hooks(),
            [&](IconSubmenuButton *self) {
                ++builds;
                QList<QWidget *> rows;
                for (const QString value : {QStringLiteral("best"), QStringLiteral("balanced"), QStringLiteral("low")}) {
                    rows << RdoMenuButton::of<QString>(
                        value, group,
                        std::function<void(QString)>([&, self](QString v) {
                            group = v;
                            self->setState();
                        }),
                        toolbarMenuLabel(value, true), recorded.hooks(), false);
                }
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
        QCOMPARE(at.y(), button->square()->mapTo(&w.window, QPoint(0, 32)).y());
        QCOMPARE(panel->menu()->items().size(), 3);
        QPointer<QWidget> oldRow = panel->menu()->items().at(2);

        auto *low = panel->menu()->items().at(2)->findChild<RdoMenuButton *>();
        QTest::mouseClick(low, Qt::LeftButton);
        QCOMPARE(group, QStringLiteral("low"));
        QCOMPARE(builds, 2);
        QCOMPARE(button->panel(), panel);
        QCOMPARE(panel->menu()->pos(), at);
        QCOMPARE(panel->menu()->items().size(), 4);
        QVERIFY(panel->menu()->items().at(2)->findChild<RdoMenuButton *>()->isSelected());
        QVERIFY(!panel->menu()->items().at(3)->findChild<MenuButton *>()->isEnabled());
        QTRY_VERIFY(!oldRow);
        QVERIFY(recorded.calls.isEmpty()); // the radio stays open: the pointer stays

        // Pressing outside closes the panel; the button opens it again.
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(700, 500));
        QVERIFY(!button->isOpen());
        QTest::mouseClick(button->square(), Qt::LeftButton);
        QVERIFY(button->isOpen());
        delete button; // takes its panel along
        QVERIFY(!w.layer() || w.layer()->isClosing());
    }

    void pointerTrackStoresWindowPositions()
    {
        ToolbarWindow w;
        RecordedHooks recorded;
        auto *entry = new MenuButton(toolbarMenuLabel(QStringLiteral("Entry"), true), recorded.hooks(), [] {});
        QWidget *wrapped = buildPointerTrackWidget(entry, recorded.hooks());
        auto task = shell::showMenu(&w.window, {wrapped}, QRectF(40, 30, 0, 0));
        hoverAt(entry, QPoint(5, 6));
        QCOMPARE(recorded.positions.size(), 1);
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
        QCOMPARE(button->sizeHint(), QSize(32 + 2 * 2, 32 + 2 * 6));
        QCOMPARE(button->square()->toolTip(), QStringLiteral("tr:Pin Toolbar"));
        QCOMPARE(button->square()->shownColor(), ToolbarTheme::inactiveColor());
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(button->square(), &enter);
        QVERIFY(button->square()->isHovered());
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
        QTest::newRow("below the range") << 3.0 << "20px";
        QTest::newRow("above the range") << 400.0 << "150px";
        QTest::newRow("fraction rounds") << 44.6 << "45px";
    }
    void thumbText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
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
        QCOMPARE(slider->maximum() - slider->minimum(), 130);
        QTest::keyClick(slider, Qt::Key_Left); // cannot pass the end
        QCOMPARE(slider->value(), 20);
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(changes, QList<double>{21});
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(control.thumbText(), QStringLiteral("150px"));
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(slider->value(), 150);
        QCOMPARE(changes, (QList<double>{21, 150}));
        QCOMPARE(slider->accessibleDescription(), QStringLiteral("150px"));

        // With a formatter the unit follows its text.
        RectValueThumbShape scale{50, 1000, QSize(52, 24), 4, QStringLiteral("%"),
                                  [](double t) { return QString::number(int(50 + t * 950)); }};
        QCOMPARE(scale.text(0.0), QStringLiteral("50%"));
        QCOMPARE(scale.text(1.0), QStringLiteral("1000%"));
    }

    void submenuOpensToolbarPanel()
    {
        ToolbarWindow w;
        RecordedHooks recorded;
        int restarted = 0;
        auto *outer = new SubmenuButton(toolbarMenuLabel(QStringLiteral("Codec"), true), [&] {
            return QList<QWidget *>{
                new MenuButton(toolbarMenuLabel(QStringLiteral("Restart"), true), recorded.hooks(), [&] { ++restarted; })};
        }, recorded.hooks(), &w.window);
        auto task = shell::showMenu(&w.window, {outer}, QRectF(10, 10, 0, 0));
        outer->click();
        QVERIFY(outer->isOpen());
        shell::PopupMenuOverlay *panel = outer->submenu();
        QCOMPARE(panel->panelStyle().radius, std::optional<int>(ToolbarTheme::menuBorderRadius));
        QCOMPARE(panel->panelStyle().padding, std::optional<QMargins>(QMargins(4, 12, 4, 12)));
        auto *restart = panel->items().at(0)->findChild<MenuButton *>();
        QVERIFY(restart);
        QCOMPARE(restart->height(), 32);
        restart->click();
        QCOMPARE(restarted, 1);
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
        QTest::newRow("top in the middle") << ToolbarEdge::top << 0.5 << QPointF(300, 0);
        QTest::newRow("top at the end") << ToolbarEdge::top << 1.0 << QPointF(600, 0);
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
        const QPointF corner((area.width() - toolbar.width()) * (a.x() + 1) / 2,
                             (area.height() - toolbar.height()) * (a.y() + 1) / 2);
        QCOMPARE(corner, offset);
    }

    void sizeForEdge_data()
    {
        QTest::addColumn<ToolbarEdge>("edge");
        QTest::addColumn<QSizeF>("known"); // empty: none measured yet
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("default on top") << ToolbarEdge::top << QSizeF() << QSizeF(360, 40);
        QTest::newRow("default at the bottom") << ToolbarEdge::bottom << QSizeF() << QSizeF(360, 40);
        QTest::newRow("default on the left") << ToolbarEdge::left << QSizeF() << QSizeF(40, 360);
        QTest::newRow("default on the right") << ToolbarEdge::right << QSizeF() << QSizeF(40, 360);
        QTest::newRow("a bar turned to the right") << ToolbarEdge::right << QSizeF(500, 44) << QSizeF(44, 500);
        QTest::newRow("a column turned to the bottom") << ToolbarEdge::bottom << QSizeF(44, 500) << QSizeF(500, 44);
        QTest::newRow("kept on top") << ToolbarEdge::top << QSizeF(500, 44) << QSizeF(500, 44);
    }
    void sizeForEdge()
    {
        QFETCH(ToolbarEdge, edge);
        QFETCH(QSizeF, known);
        QFETCH(QSizeF, size);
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
        QTest::newRow("a quarter") << 200.0 << 50.0 << 0.0 << 1.0 << 400.0 << 0.25;
        QTest::newRow("before the start") << 10.0 << 50.0 << 0.0 << 1.0 << 400.0 << 0.0;
        QTest::newRow("past the end") << 990.0 << 0.0 << 0.0 << 1.0 << 400.0 << 1.0;
        QTest::newRow("bounds hold") << 990.0 << 0.0 << 0.1 << 0.9 << 400.0 << 0.9;
        QTest::newRow("longer than the extent") << 700.0 << 10.0 << 0.0 << 1.0 << 1200.0 << 0.5;
        QTest::newRow("exactly as long") << 700.0 << 10.0 << 0.0 << 1.0 << 1000.0 << 0.5;
        QTest::newRow("too long, raised into the bounds") << 700.0 << 10.0 << 0.6 << 1.0 << 1200.0 << 0.6;
        QTest::newRow("too long, lowered into the bounds") << 700.0 << 10.0 << 0.0 << 0.3 << 1200.0 << 0.3;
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
        QTest::newRow("near the right") << QPointF(990, 300) << true << none << ToolbarEdge::right;
        QTest::newRow("near the bottom") << QPointF(500, 590) << true << none << ToolbarEdge::bottom;
        QTest::newRow("near the left") << QPointF(5, 300) << true << none << ToolbarEdge::left;
        QTest::newRow("top and left tie: top") << QPointF(20, 20) << true << none << ToolbarEdge::top;
        QTest::newRow("right and bottom tie: right") << QPointF(980, 580) << true << none << ToolbarEdge::right;
        QTest::newRow("bottom and left tie: bottom") << QPointF(20, 580) << true << none << ToolbarEdge::bottom;
        QTest::newRow("preview kept, 49 nearer") << QPointF(900, 51) << true << std::optional(ToolbarEdge::right)
                                                 << ToolbarEdge::right;
        QTest::newRow("preview left, 51 nearer") << QPointF(900, 49) << true << std::optional(ToolbarEdge::right)
                                                 << ToolbarEdge::top;
        QTest::newRow("preview on top kept along it") << QPointF(960, 80) << true << std::optional(ToolbarEdge::top)
                                                      << ToolbarEdge::top;
    }
    void nearestEdge()
    {
        QFETCH(QPointF, p);
        QFETCH(bool, multiEdge);
        QFETCH(std::optional<ToolbarEdge>, preview);
        QFETCH(ToolbarEdge, edge);
        QCOMPARE(dock::_nearestToolbarEdge(p, QSizeF(1000, 600), multiEdge, ToolbarEdge::left, preview), edge);
    }

    void rawFraction_data()
    {
        QTest::addColumn<ToolbarEdge>("edge");
        QTest::addColumn<QString>("dragX");
        QTest::addColumn<bool>("multiEdge");
        QTest::addColumn<QString>("fraction");
        QTest::addColumn<QString>("raw");
        QTest::newRow("four edges: the fraction") << ToolbarEdge::right << "0.3" << true << "0.7" << "0.7";
        QTest::newRow("four edges, no fraction, top: drag-x") << ToolbarEdge::top << "0.3" << true << "" << "0.3";
        QTest::newRow("four edges, no fraction, right: middle") << ToolbarEdge::right << "0.3" << true << "" << "0.5";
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
        QTest::newRow("negative zero") << -0.0 << "0.0";
        QTest::newRow("half") << 0.5 << "0.5";
        QTest::newRow("one") << 1.0 << "1.0";
        QTest::newRow("a quarter") << 0.25 << "0.25";
        QTest::newRow("a third") << 1.0 / 3 << "0.3333333333333333";
        QTest::newRow("small") << 0.00001 << "0.00001";
    }
    void fractionText()
    {
        QFETCH(double, fraction);
        QFETCH(QString, text);
        QCOMPARE(toolbarFractionText(fraction), text);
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
        QTest::newRow("not a number") << "nan" << std::optional<double>();
        QTest::newRow("infinite") << "inf" << std::optional<double>();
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
            QCOMPARE(toolbarEdgeFromName(toolbarEdgeName(edge)), edge);
        }
        QCOMPARE(names, (QStringList{"top", "right", "bottom", "left"}));
        for (const QString &other : {QString(), QStringLiteral("Right"), QStringLiteral(" left"), QStringLiteral("centre")})
            QCOMPARE(toolbarEdgeFromName(other), ToolbarEdge::top);
        QCOMPARE(dock::_dragGrabOffsetForEdge(ToolbarEdge::top, QSizeF(400, 40), std::nullopt), 0.0);
        QCOMPARE(dock::_dragGrabOffsetForEdge(ToolbarEdge::top, QSizeF(400, 40), -5.0), 0.0);
        QCOMPARE(dock::_dragGrabOffsetForEdge(ToolbarEdge::top, QSizeF(400, 40), 520.0), 400.0);
        QCOMPARE(dock::_dragGrabOffsetForEdge(ToolbarEdge::left, QSizeF(40, 300), 520.0), 300.0);
        QCOMPARE(dock::_fractionBoundsForEdge(ToolbarEdge::bottom, 0.2, 0.7), (std::pair{0.2, 0.7}));
        QCOMPARE(dock::_fractionBoundsForEdge(ToolbarEdge::left, 0.2, 0.7), (std::pair{0.0, 1.0}));
    }

    // One cache per window, keyed by the session id's text.
    void dockingCachePerWindow()
    {
        engine::Engine first;
        engine::Engine second;
        auto cache = ToolbarDockingCache::of(first);
        QCOMPARE(ToolbarDockingCache::of(first), cache);
        QVERIFY(!cache->cached(QStringLiteral("s-1")));
        cache->cache(ToolbarEdge::right, true, QStringLiteral("s-1"), 0.25);
        QCOMPARE(cache->cached(QStringLiteral("s-1")), (std::optional(ToolbarDockingOptions{ToolbarEdge::right, 0.25, true})));
        cache->cache(ToolbarEdge::top, false, QStringLiteral("s-1"), 0.5); // overwritten
        QCOMPARE(cache->cached(QStringLiteral("s-1"))->edge, ToolbarEdge::top);
        QVERIFY(!cache->cached(QStringLiteral("s-2")));
        QVERIFY(!ToolbarDockingCache::of(second)->cached(QStringLiteral("s-1")));
    }
};

TAVELIN_TEST(TstToolbarGeometry)
#include "tst_session_toolbar.moc"
