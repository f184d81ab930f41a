// The session toolbar's buttons and menu entries, its geometry and its
// docking cache.
#include "test_main.h"

#include "remote/toolbar_buttons.h"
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
#include "tst_session_toolbar.moc"
