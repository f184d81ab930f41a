// The toolbar's display selector and display switches: the cycle through
// the peer's displays, the layout picture, the selector's panel and the
// switch on a session of the stand-in core, and the displays shown in
// windows of their own.
#include "session_fixture.h"
#include "test_main.h"

#include "engine/fake_window_plugins.h"
#include "engine/multi_window.h"
#include "input/shortcut_model.h"
#include "remote/session_shortcut_actions.h"
#include "session/image_model.h"
#include "session/model_slots.h"
#include "remote/toolbar/toolbar_monitor_menu.h"
#include "remote/toolbar/toolbar_theme.h"
#include "shell/app_entry.h"
#include "shell/multi_window_manager.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "ui/popup_menu.h"

#include <QImage>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QToolButton>

using namespace quillon;
using namespace quillon::remote;
using namespace tavelin::test;

namespace {

// One id serves the peer record, the stored peer option and every lookup in the shared states; a
// lookup under another id would not reach the states that connectMonitors sets up.
const QString kMonitorPeer = QStringLiteral("100000006");

// Three displays of different sizes in a row, reaching from x = 0 to 3200 + 2560 = 5760, the
// middle one set 56 lower. Keys in extra replace the defaults whole and are not merged: a
// "displays" array given there stands in for all three displays, while {"fps", 0} merely adds a
// key.
QJsonObject monitorPeer(const QJsonObject &extra = {})
{
    QJsonObject peer{{"id", kMonitorPeer},
                     {"displays", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                             QJsonObject{{"x", 1920}, {"y", 56}, {"width", 1280}, {"height", 1024}},
                                             QJsonObject{{"x", 3200}, {"y", 0}, {"width", 2560}, {"height", 1440}}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        peer[it.key()] = it.value();
    return peer;
}

// The width and height are in unscaled pixels; the scale is what the layout divides them by, so
// 2561 x 1441 at scale 2 is expected to count as 1280 x 720.
session::Display monitorDisplay(double x, double y, int width, int height, double scale = 1)
{
    session::Display d;
    d.x = x;
    d.y = y;
    d.width = width;
    d.height = height;
    d.scale = scale;
    return d;
}

// A window of the multi-window plug-in whose engine a test window owns.
struct MonitorBorrowedWindow : engine::SubWindow
{
    // Keeps only a reference to the engine, so the test window that owns the engine has to outlive
    // this object.
    explicit MonitorBorrowedWindow(engine::Engine &engine) : m_engine(engine), m_manager(m_size) {}
    engine::Engine &engine() override { return m_engine; }
    engine::WindowManager &windowManager() override { return m_manager; }
    engine::WindowSize &windowSize() override { return m_size; }

    engine::Engine &m_engine;
    // Must stay declared before m_manager: members are initialised in the order of declaration,
    // and m_manager is constructed from this one.
    engine::FakeWindowSize m_size;
    engine::FakeWindowManager m_manager;
};

// The main window (window 0) that records what the test window asks of it.
struct MonitorMainWindow
{
    // Builds a plug-in whose created windows run on the test window's engine. The factory keeps a
    // reference to the test window and the handler keeps this object's address, so declare the
    // test window first and do not copy or move this object. The main window and its handler, both
    // for window 0, are in place before createWindow makes the second window.
    explicit MonitorMainWindow(TestWindow &window)
        : mainManager(mainSize)
        , plugin([&window](int64_t, const QString &) { return std::make_unique<MonitorBorrowedWindow>(window.engine); })
    {
        plugin.registerMainWindow(mainEngine, mainManager, mainSize);
        plugin.setMethodHandler(0, [this](QString method, QVariant argument, int64_t) -> QCoro::Task<QVariant> {
            // The argument arrives as JSON text and is stored parsed, so a test can read single
            // fields. Text that is no JSON object would be recorded as an empty object, not
            // dropped.
            calls.append({method, QJsonDocument::fromJson(argument.toString().toUtf8()).object()});
            co_return QVariant();
        });
        plugin.createWindow(QString());
    }

    engine::Engine mainEngine;
    engine::FakeWindowSize mainSize;
    engine::FakeWindowManager mainManager;
    engine::MultiWindow plugin;
    // Pairs of method name and argument, in the order in which the calls arrived.
    QList<std::pair<QString, QJsonObject>> calls;
};

// A shown top-level window around one control, for tests that need real clicks and panels. The
// window becomes the control's parent and deletes it, so pointers to the control end with the
// host.
struct MonitorHost
{
    QWidget window;
    // The control must not be null. Qt hides a widget when its parent changes, which is why the
    // control is shown again after setParent. The window is wide enough for a second control,
    // which some tests put at x = 400.
    explicit MonitorHost(QWidget *control)
    {
        window.resize(900, 400);
        control->setParent(&window);
        control->move(20, 20);
        window.show();
        control->show();
    }
};

// Searches the whole tree below root and skips children that are hidden or stand inside a hidden
// parent. Visibility is judged relative to root, so this also works while root itself is not on
// the screen. Gives null when no visible child has the name; callers check that or expect it.
template<typename T = QWidget>
T *monitorChild(const QWidget *root, const QString &name)
{
    for (T *child : root->findChildren<T *>(name)) {
        if (child->isVisibleTo(root))
            return child;
    }
    return nullptr;
}

// The click goes to the centre of the icon square inside the button, not to the button widget
// itself. The button must not be null. A missing square is recorded as a failure, but QVERIFY
// returns from this helper only, so the calling test goes on.
void monitorPress(QWidget *button)
{
    auto *square = button->findChild<ToolbarIconSquare *>();
    QVERIFY(square);
    QTest::mouseClick(square, Qt::LeftButton);
}

} // namespace

class TstToolbarMonitorMenu : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    // Opens a connected session on the three-display peer, with extra laid over its record. The
    // peer has to be known before the session opens, and the shared states must exist before the
    // tests look them up. Returns null when the peer cannot be set or the connection does not come
    // up, so each caller verifies the result before using it.
    std::shared_ptr<session::FFI> connectMonitors(TestWindow &window, const QJsonObject &extra = {})
    {
        if (!m_sim.setPeers(QJsonArray{monitorPeer(extra)}))
            return nullptr;
        // individualWindows stores this option for the same peer by clicking the panel's entry.
        // Clearing it here lets every session start with its displays switching inside the tab,
        // whatever order the tests run in.
        await(window.core().mainSetPeerOption(kMonitorPeer, QStringLiteral("displays_as_individual_windows"), QString()));
        shell::initSharedStates(window.engine.registry(), kMonitorPeer);
        m_sim.journal(true);
        auto ffi = window.open(kMonitorPeer);
        if (!waitConnected(*ffi))
            return nullptr;
        window.barrier();
        return ffi;
    }

private Q_SLOTS:
    void init() { m_sim({{"op", "reset"}}); }
    // The stored option outlives the test; later sessions draw textures again.
    void cleanup()
    {
        // The test's own window is already destroyed when cleanup runs, so the core is reached
        // through a new one.
        TestWindow window;
        await(window.core().mainSetLocalOption(QStringLiteral("use-texture-render"), QString()));
    }
    void cleanupTestCase()
    {
        // connectMonitors turns the journal on and no test turns it off, so that is done once
        // after the last test.
        m_sim.journal(false);
        m_sim({{"op", "reset"}});
    }

    // Labels count from 1, indexes from 0. Inside the list the next display is (current + 1)
    // modulo total: at index 2 of 3 that is 3 % 3 = 0, back to the first. An index outside the
    // list, whether -1 for all displays or 5 of 2, shows "*" and goes on to 0. With fewer than two
    // displays there is nothing to cycle to.
    void cycle_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<int>("next"); // -2: none
        QTest::newRow("first of three") << 3 << 0 << "1" << "Switch display (1/3)" << 1;
        QTest::newRow("second of three") << 3 << 1 << "2" << "Switch display (2/3)" << 2;
        QTest::newRow("last wraps") << 3 << 2 << "3" << "Switch display (3/3)" << 0;
        QTest::newRow("second of two") << 2 << 1 << "2" << "Switch display (2/2)" << 0;
        QTest::newRow("all displays") << 3 << -1 << "*" << "Switch display (*/3)" << 0;
        QTest::newRow("outside the list") << 2 << 5 << "*" << "Switch display (*/2)" << 0;
        QTest::newRow("one display") << 1 << 0 << "1" << "Switch display (1/1)" << -2;
        QTest::newRow("no displays") << 0 << 0 << "*" << "Switch display (*/0)" << -2;
    }
    void cycle()
    {
        QFETCH(int, total);
        QFETCH(int, current);
        QFETCH(QString, label);
        QFETCH(QString, tooltip);
        QFETCH(int, next);
        const MonitorCycle cycle{total, current};
        QCOMPARE(cycle.label(), label);
        QCOMPARE(cycle.tooltip(ToolbarMenuHooks{}), tooltip);
        // -2 stands for "no next display" in the table, as -1 is already the index for all
        // displays; it is turned into an empty optional here.
        QCOMPARE(cycle.next(), next == -2 ? std::nullopt : std::optional<int>(next));
    }

    // Each drawn row checks the second box, which shows both the scaling and the offset. In the
    // scaled row 2561 / 2 = 1280.5 counts as 1280 and 1441 / 2 = 720.5 as 720, so its picture is
    // exactly as wide as that of the row before it.
    void layout_data()
    {
        QTest::addColumn<QList<session::Display>>("displays");
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QRectF>("second");
        // The picture is 32 high with a margin of 4 on each side, which leaves 24 for the tallest
        // display, here 1080. Side by side, 3200 pixels of width become 3200 * 24 / 1080 = 71.1,
        // plus 8 of margin = 79.1, and the second box starts at 1920 * 24 / 1080 + 4 = 46.7.
        const double b = 24.0 / 1080;
        QTest::newRow("side by side")
            << QList<session::Display>{monitorDisplay(0, 0, 1920, 1080), monitorDisplay(1920, 0, 1280, 1024)} << true
            << b << QSizeF(3200 * b + 8, 32) << QRectF(1920 * b + 4, 4, 1280 * b, 1024 * b);
        // A scaled display counts at its logical size, truncated.
        QTest::newRow("scaled")
            << QList<session::Display>{monitorDisplay(0, 0, 1920, 1080), monitorDisplay(1920, 0, 2561, 1441, 2)}
            << true << b << QSizeF((1920 + 1280) * b + 8, 32) << QRectF(1920 * b + 4, 4, 1280 * b, 720 * b);
        // Without any height there is no scale to derive, so neither a layout nor a picture is
        // expected. The scale, size and box given in such rows are placeholders that layout()
        // never fetches.
        QTest::newRow("no height") << QList<session::Display>{monitorDisplay(0, 0, 1920, 0)} << false << 0.0 << QSizeF()
                                   << QRectF();
        QTest::newRow("no displays") << QList<session::Display>{} << false << 0.0 << QSizeF() << QRectF();
    }
    void layout()
    {
        QFETCH(QList<session::Display>, displays);
        QFETCH(bool, drawn);
        const std::optional<MonitorLayout> layout = monitorLayout(displays);
        // Layout and picture have to agree: where there is no layout, the picture must be null
        // too. The return below also keeps the empty optional from being dereferenced.
        QCOMPARE(layout.has_value(), drawn);
        QCOMPARE(monitorLayoutPicture(displays, 0, Qt::red).isNull(), !drawn);
        if (!drawn)
            return;
        QFETCH(double, scale);
        QFETCH(QSizeF, size);
        QFETCH(QRectF, second);
        QVERIFY(qFuzzyCompare(layout->scale, scale));
        QVERIFY(qFuzzyCompare(layout->margin, 4.0));
        // Compared with a tolerance, since the expected values are computed in another order than
        // the layout may use and can differ in the last digits.
        QVERIFY(qAbs(layout->size.width() - size.width()) < 1e-9 && qAbs(layout->size.height() - size.height()) < 1e-9);
        const QRectF got = layout->boxes.at(1).rect;
        QVERIFY2(qAbs(got.x() - second.x()) < 1e-9 && qAbs(got.y() - second.y()) < 1e-9 &&
                     qAbs(got.width() - second.width()) < 1e-9 && qAbs(got.height() - second.height()) < 1e-9,
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())));
        // The number is sized by the shorter side of its box so that it fits in both directions:
        // for the side-by-side row min(28.4, 22.8) * 0.65 gives about 14.8.
        QCOMPARE(layout->boxes.at(1).fontSize, 0.65 * std::min(second.width(), second.height()));
    }

    // A display far from the others keeps the picture small: the layout is
    // scaled into the toolbar's bounds, and every display still shows as a
    // box of its own inside the picture.
    void farDisplayKeepsThePictureSmall_data()
    {
        // Scaled by height alone, these would break the picture. A display at x = 1000000 would
        // give a width of about 1000000 * 24 / 1080 = 22222. With one at y = 1000000, the whole
        // height squeezed into 24 would leave the 1080 display about 0.03 high. Eight displays in
        // a row would take 15360 * 24 / 1080 + 8 = 349.
        QTest::addColumn<QList<session::Display>>("displays");
        QTest::newRow("a million pixels to the right")
            << QList<session::Display>{monitorDisplay(0, 0, 1920, 1080), monitorDisplay(1000000, 0, 1, 1)};
        QTest::newRow("a million pixels below")
            << QList<session::Display>{monitorDisplay(0, 0, 1920, 1080), monitorDisplay(0, 1000000, 1, 1)};
        QTest::newRow("eight displays in a row")
            << QList<session::Display>{monitorDisplay(0, 0, 1920, 1080), monitorDisplay(1920, 0, 1920, 1080), monitorDisplay(3840, 0, 1920, 1080),
                                       monitorDisplay(5760, 0, 1920, 1080), monitorDisplay(7680, 0, 1920, 1080), monitorDisplay(9600, 0, 1920, 1080),
                                       monitorDisplay(11520, 0, 1920, 1080), monitorDisplay(13440, 0, 1920, 1080)};
    }
    void farDisplayKeepsThePictureSmall()
    {
        QFETCH(QList<session::Display>, displays);
        // The time limit covers the layout and the drawing together; a picture allocated at the
        // unbounded size would be slow as well as large.
        QElapsedTimer timer;
        timer.start();
        const std::optional<MonitorLayout> layout = monitorLayout(displays);
        QVERIFY(layout);
        QVERIFY2(layout->size.width() <= kMonitorLayoutMaxWidth, qPrintable(QString::number(layout->size.width())));
        QVERIFY(layout->size.height() <= 32);
        const QPixmap picture = monitorLayoutPicture(displays, 0, Qt::red);
        QVERIFY(picture.width() <= kMonitorLayoutMaxWidth);
        // The picture keeps its full height of 32 even when the layout was scaled down and is
        // lower than that.
        QCOMPARE(picture.height(), 32);
        QVERIFY(timer.elapsed() < 1000);
        // The layout's size includes the margins, so a box enlarged to the minimum size must still
        // end inside it. This catches a tiny display at the far edge being pushed out of the
        // picture.
        const QRectF bounds(QPointF(0, 0), layout->size);
        for (const MonitorLayoutBox &box : layout->boxes) {
            QVERIFY2(box.rect.width() >= kMonitorLayoutMinBox && box.rect.height() >= kMonitorLayoutMinBox,
                     qPrintable(QStringLiteral("display %1").arg(box.display)));
            QVERIFY(bounds.contains(box.rect));
        }
        // The boxes keep their order along the row.
        for (int i = 1; i < layout->boxes.size(); ++i)
            QVERIFY(layout->boxes.at(i).rect.left() >= layout->boxes.at(i - 1).rect.left());
    }

    // The current display is filled with the given colour, the others white.
    void pictureFillsTheCurrentDisplay()
    {
        // The same two displays as in the side-by-side layout row. Each is made current in turn,
        // so both boxes are seen filled and white.
        const QList<session::Display> displays{monitorDisplay(0, 0, 1920, 1080), monitorDisplay(1920, 0, 1280, 1024)};
        const QColor fill(0x12, 0x80, 0x40);
        for (int current : {0, 1}) {
            const QImage picture = monitorLayoutPicture(displays, current, fill).toImage();
            const std::optional<MonitorLayout> layout = monitorLayout(displays);
            // The layout is centred vertically in the 32 high picture, so box positions need this
            // offset to become pixel positions. For these displays the layout is itself 32 high
            // and the offset is 0: the second box, starting at (46.7, 4), is probed at (49, 7).
            const double top = (32 - layout->size.height()) / 2;
            for (const MonitorLayoutBox &box : layout->boxes) {
                // Inside the border, clear of the centred number.
                const QPoint probe = (box.rect.topLeft() + QPointF(2.5, 2.5 + top)).toPoint();
                QCOMPARE(picture.pixelColor(probe).rgb(), box.display == current ? fill.rgb() : QColor(Qt::white).rgb());
            }
        }
    }

    // On the peer of three displays: a display button of the panel shows
    // that display, the main switch then cycles on to the first, and a
    // press on the display already shown switches nothing.
    void selectorAndSwitchOnAPeer()
    {
        TestWindow window;
        auto ffi = connectMonitors(window);
        QVERIFY(ffi);
        QCOMPARE(ffi->ffiModel->pi.currentDisplay, 0);
        // Declared before the hooks because the callback holds a reference to it.
        QStringList refreshed;
        ToolbarMenuHooks hooks;
        hooks.refreshMousePos = [&refreshed] { refreshed << QStringLiteral("refresh"); };
        QWidget *control = buildMonitorMenuControl(ffi, hooks);
        QVERIFY(control);
        MonitorHost host(control);
        QWidget *switcher = buildMainMonitorSwitchControl(ffi, hooks);
        switcher->setParent(&host.window);
        switcher->move(400, 20);
        switcher->show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));

        // The selector is made anew when the shown display changes.
        QPointer<IconSubmenuButton> menu = monitorChild<IconSubmenuButton>(&host.window, QStringLiteral("monitorMenu"));
        QVERIFY(menu);
        QCOMPARE(menu->square()->toolTip(), QStringLiteral("Select Monitor"));
        // The panel may not be there when openPanel returns, so its pointer is waited for before
        // it is read.
        menu->openPanel();
        QTRY_VERIFY(menu->panel());
        QWidget *panel = menu->panel();
        // The object names count from 0 while the tooltips count from 1: monitorButton0 carries
        // "#{1} monitor". The button for all displays uses the index -1, hence the name
        // monitorButton-1.
        for (int i = 0; i < 3; ++i) {
            QWidget *button = monitorChild(panel, QStringLiteral("monitorButton%1").arg(i));
            QVERIFY(button);
            QCOMPARE(button->findChild<ToolbarIconSquare *>()->toolTip(), QStringLiteral("#{%1} monitor").arg(i + 1));
            QCOMPARE(button->property("current").toBool(), i == 0);
        }
        QWidget *all = monitorChild(panel, QStringLiteral("monitorButton-1"));
        QVERIFY(all);
        QCOMPARE(all->findChild<ToolbarIconSquare *>()->toolTip(), QStringLiteral("All monitors"));
        QVERIFY(monitorChild(panel, QStringLiteral("ckbMenuButton")));

        // Starts the journal count afresh, so that calls made earlier in the session are not taken
        // for results of the presses below. The same is done again before the main switch is
        // pressed.
        m_sim.entries(true);
        // The display shown already: the pointer goes back, nothing switches.
        monitorPress(monitorChild(panel, QStringLiteral("monitorButton0")));
        QCOMPARE(refreshed.size(), 1);
        // The count of zero means something only after the barrier: without it, a switch still on
        // its way to the core would go unnoticed.
        window.barrier();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_switch_display"), ffi->sessionId), 0);

        monitorPress(monitorChild(panel, QStringLiteral("monitorButton2")));
        window.barrier();
        QJsonArray switches = m_sim.entriesOf(QStringLiteral("session_switch_display"), ffi->sessionId);
        QCOMPARE(switches.size(), 1);
        // The call carries the set of displays to show as a list, here with the single index 2.
        QCOMPARE(switches.first()[QStringLiteral("args")].toArray(), (QJsonArray{true, ffi->sessionId, QJsonArray{2}}));
        // The model and the shared state already hold the new display here and are compared at
        // once. The core's own list of shown displays catches up later, so it is polled.
        QCOMPARE(ffi->ffiModel->pi.currentDisplay, 2);
        QCOMPARE(shell::CurrentDisplayState::find(window.engine.registry(), kMonitorPeer)->value(), 2);
        QTRY_COMPARE(m_sim.session(ffi->sessionId)[QStringLiteral("displays")].toArray(), QJsonArray{2});

        // The switch follows the shown display and cycles on to the first.
        auto *main = monitorChild(&host.window, QStringLiteral("mainMonitorSwitch"));
        QVERIFY(main);
        QCOMPARE(main->property("label").toString(), QStringLiteral("3"));
        QCOMPARE(main->findChild<ToolbarIconSquare *>()->toolTip(), QStringLiteral("Switch display (3/3)"));
        m_sim.entries(true);
        monitorPress(main);
        window.barrier();
        switches = m_sim.entriesOf(QStringLiteral("session_switch_display"), ffi->sessionId);
        QCOMPARE(switches.size(), 1);
        QCOMPARE(switches.first()[QStringLiteral("args")].toArray(), (QJsonArray{true, ffi->sessionId, QJsonArray{0}}));
        // The switch is looked up by name on every try, not kept in a pointer, since a change of
        // display may replace the widget.
        QTRY_COMPARE(monitorChild(&host.window, QStringLiteral("mainMonitorSwitch"))->property("label").toString(),
                     QStringLiteral("1"));
        // The QPointer has become null by itself: the selector button found at the start was
        // destroyed when the shown display changed.
        QVERIFY(!menu);
    }

    // All displays chosen in the panel: the selector marks no single display,
    // the all-displays button is the current one, and a display chosen from
    // there is marked again.
    void selectorInTheAllDisplaysView()
    {
        TestWindow window;
        auto ffi = connectMonitors(window);
        QVERIFY(ffi);
        // Every try sends one more frame and then looks whether the first image has arrived. The
        // inner parentheses keep the comma from being read as a separator of macro arguments.
        QTRY_VERIFY((m_sim.step(ffi->sessionId, 1), !ffi->ffiModel->waitingForFirstImage.value()));
        QWidget *control = buildMonitorMenuControl(ffi, ToolbarMenuHooks{});
        MonitorHost host(control);
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        auto *menu = monitorChild<IconSubmenuButton>(&host.window, QStringLiteral("monitorMenu"));
        menu->openPanel();
        QTRY_VERIFY(menu->panel());
        monitorPress(monitorChild(menu->panel(), QStringLiteral("monitorButton-1")));
        QTRY_COMPARE(m_sim.session(ffi->sessionId)[QStringLiteral("displays")].toArray(), (QJsonArray{0, 1, 2}));
        m_sim.step(ffi->sessionId, 2);
        window.barrier();
        QCOMPARE(ffi->ffiModel->pi.currentDisplay, -1);
        qDebug() << "state" << shell::CurrentDisplayState::find(window.engine.registry(), kMonitorPeer)->value();
        // The earlier pointer belongs to the selector as it was before the switch and may dangle,
        // so the button is looked up again, and retried until the new one is in place.
        QTRY_VERIFY((menu = monitorChild<IconSubmenuButton>(&host.window, QStringLiteral("monitorMenu"))));
        menu->openPanel();
        QTRY_VERIFY(menu->panel());
        for (int display : {0, 1, 2, -1}) {
            QWidget *button = monitorChild(menu->panel(), QStringLiteral("monitorButton%1").arg(display));
            QVERIFY(button);
            QCOMPARE(button->property("current").toBool(), display == -1);
        }
        menu->closePanel();
    }

    // Leaving all displays for one drops the shown frame at once, whichever
    // control does it: the last frame decoded there may be any display's
    // and would stand in the chosen display's place until its own frame.
    // A switch between single displays keeps the frame; every switch made
    // by the user is remembered for a reconnection.
    void leavingAllDisplaysDropsTheFrame_data()
    {
        // A frame is dropped exactly in the rows that start from -1. From there "next" and the
        // main switch lead to the first display, 0, and "previous" leads to the last of the three,
        // 2.
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("panel button") << -1 << "monitorButton1" << 1 << true;
        QTest::newRow("main switch") << -1 << "mainMonitorSwitch" << 0 << true;
        QTest::newRow("shortcut next") << -1 << "switch_display_next" << 0 << true;
        QTest::newRow("shortcut previous") << -1 << "switch_display_prev" << 2 << true;
        QTest::newRow("one display to another") << 0 << "monitorButton2" << 2 << false;
        QTest::newRow("one display to all") << 0 << "monitorButton-1" << -1 << false;
    }
    void leavingAllDisplaysDropsTheFrame()
    {
        QFETCH(int, from);
        QFETCH(QString, control);
        QFETCH(int, to);
        QFETCH(bool, dropped);
        TestWindow window;
        // With texture rendering off, the decoded frames land in the image model, where the test
        // can see whether one is held. The option is set before the session opens, and the check
        // after connecting confirms that it took effect; cleanup undoes it.
        await(window.core().mainSetLocalOption(QStringLiteral("use-texture-render"), QStringLiteral("N")));
        // With a frame rate of 0 the test sends its frames itself through m_sim.step. The checks
        // right after the switch rely on no further frame arriving on its own.
        auto ffi = connectMonitors(window, QJsonObject{{"fps", 0}});
        QVERIFY(ffi);
        QVERIFY(!ffi->imageModel->useTextureRender());
        // Needed before any shortcut is triggered below, including the one that brings the session
        // into the view of all displays.
        registerSessionShortcutActions(ffi);
        ToolbarMenuHooks hooks;
        QWidget *selector = buildMonitorMenuControl(ffi, hooks);
        MonitorHost host(selector);
        QWidget *switcher = buildMainMonitorSwitchControl(ffi, hooks);
        switcher->setParent(&host.window);
        switcher->move(400, 20);
        switcher->show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        QTRY_VERIFY((m_sim.step(ffi->sessionId, 1), ffi->imageModel->image().has_value()));
        if (from == -1) {
            ffi->shortcutModel->onTriggered(QStringLiteral("switch_display_all"));
            QTRY_COMPARE(m_sim.session(ffi->sessionId)[QStringLiteral("displays")].toArray(), (QJsonArray{0, 1, 2}));
            m_sim.step(ffi->sessionId, 1);
        }
        // Every frame sent is decoded and given back: none is left over for after the switch.
        auto settled = [this, &ffi] {
            const QJsonObject info = m_sim.session(ffi->sessionId);
            return info[QStringLiteral("frames_released")].toInt() == info[QStringLiteral("frames_sent")].toInt();
        };
        // A frame still being decoded could arrive after the switch, fill the image again and add
        // a notification, which would spoil both checks that follow it.
        QTRY_VERIFY(settled());
        window.barrier();
        // The starting point: a frame is held and the expected display is current. Without a held
        // frame, an empty image after the switch would prove nothing.
        QVERIFY(ffi->imageModel->image().has_value());
        QCOMPARE(ffi->ffiModel->pi.currentDisplay, from);
        int notified = 0;
        // Added only now, so that the frames shown during the setup are not counted.
        const int listener = ffi->imageModel->addListener([&notified] { ++notified; });

        if (control.startsWith(QLatin1String("switch_display"))) {
            ffi->shortcutModel->onTriggered(control);
        } else if (control == QLatin1String("mainMonitorSwitch")) {
            monitorPress(monitorChild(&host.window, control));
        } else {
            auto *menu = monitorChild<IconSubmenuButton>(&host.window, QStringLiteral("monitorMenu"));
            menu->openPanel();
            QTRY_VERIFY(menu->panel());
            monitorPress(monitorChild(menu->panel(), control));
        }
        // Before any frame of the new set.
        QCOMPARE(ffi->ffiModel->pi.currentDisplay, to);
        QCOMPARE(ffi->ffiModel->selectedMonitor, std::optional<int>(to));
        // Compared without waiting, because the frame has to be gone by the time the control's
        // action returns. Dropping it must notify the listeners exactly once, and keeping it must
        // not notify them at all.
        QCOMPARE(ffi->imageModel->image().has_value(), !dropped);
        QCOMPARE(notified, dropped ? 1 : 0);
        // The listener refers to a local counter and must be gone before the function returns; the
        // frames sent further down would call it as well.
        ffi->imageModel->removeListener(listener);
        if (!dropped)
            return;
        // The chosen display's first frame is shown as a first image.
        QTRY_COMPARE(m_sim.session(ffi->sessionId)[QStringLiteral("displays")].toArray(), QJsonArray{to});
        // The new image must have the chosen display's own size, for instance 1280 x 1024 for
        // display 1, which no other display of this peer has.
        const session::Display shown = ffi->ffiModel->pi.displays.at(to);
        QTRY_VERIFY((m_sim.step(ffi->sessionId, 1), ffi->imageModel->image().has_value()));
        QCOMPARE(ffi->imageModel->image()->size(), QSize(shown.width, shown.height));
    }

    // With individual windows on, a display opens in the main window's care
    // and this tab keeps what it shows; the panel's entry stores the choice.
    void individualWindows()
    {
        TestWindow window;
        // Declared after the test window, so it is destroyed first and its plug-in never holds a
        // reference to a dead window.
        MonitorMainWindow main(window);
        // Set at the start of a session window.
        shell::StateGlobal::instance(window.engine).setWindowId(1);
        auto ffi = connectMonitors(window);
        QVERIFY(ffi);
        QWidget *control = buildMonitorMenuControl(ffi, ToolbarMenuHooks{});
        MonitorHost host(control);
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        auto *menu = monitorChild<IconSubmenuButton>(&host.window, QStringLiteral("monitorMenu"));
        menu->openPanel();
        QTRY_VERIFY(menu->panel());
        auto *individual = monitorChild<CkbMenuButton>(menu->panel(), QStringLiteral("ckbMenuButton"));
        QVERIFY(individual);
        QCOMPARE(individual->value(), std::optional<bool>(false));
        // This entry takes the click itself; it is not pressed through an icon square as the
        // display buttons are.
        QTest::mouseClick(individual, Qt::LeftButton);
        window.barrier();
        QCOMPARE(window.core().sessionGetDisplaysAsIndividualWindows(ffi->sessionId), std::optional<QString>("Y"));

        m_sim.entries(true);
        menu->openPanel();
        QTRY_VERIFY(menu->panel());
        monitorPress(monitorChild(menu->panel(), QStringLiteral("monitorButton1")));
        // The request reaches the main window through an asynchronous handler, so the test waits
        // for it.
        QTRY_COMPARE(main.calls.size(), 1);
        QCOMPARE(main.calls.first().first, QStringLiteral("open_monitor_session"));
        const QJsonObject argument = main.calls.first().second;
        // The request names the asking window, the peer and the display, and gives the number of
        // displays: index 1 of 3. The window id is the one set in StateGlobal above.
        QCOMPARE(argument.value("window_id").toInteger(), 1);
        QCOMPARE(argument.value("peer_id").toString(), kMonitorPeer);
        QCOMPARE(argument.value("display").toInt(), 1);
        QCOMPARE(argument.value("display_count").toInt(), 3);
        QCOMPARE(argument.value("window_type").toInt(), 1);
        window.barrier();
        // The session in this tab must stay as it was: no switch sent to the core, and display 0
        // still current.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_switch_display"), ffi->sessionId), 0);
        QCOMPARE(ffi->ffiModel->pi.currentDisplay, 0);
        menu->closePanel();
    }

    // Older peers know one UI session only: no all-displays button and no
    // individual windows; a peer of one display or a privacy mode that
    // forbids switching gets no selector and no switch.
    void whatThePeerAllows_data()
    {
        // The extra keys shape the peer's record, while the privacy column is put into the shared
        // state after connecting. The older peer still has three displays, so it keeps the
        // selector and loses only the two panel entries.
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("privacy");
        QTest::addColumn<bool>("selector");
        QTest::addColumn<bool>("allButton");
        QTest::newRow("multi-UI peer") << QJsonObject{} << QString() << true << true;
        QTest::newRow("older peer") << QJsonObject{{"version", "1.2.3"}} << QString() << true << false;
        QTest::newRow("one display")
            << QJsonObject{{"displays", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}}}
            << QString() << false << false;
        QTest::newRow("privacy forbids") << QJsonObject{} << "privacy_mode_impl_virtual_display" << false << false;
        QTest::newRow("privacy allows") << QJsonObject{{"version", "1.4.8"}} << "privacy_mode_impl_mag" << true << true;
    }
    void whatThePeerAllows()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(QString, privacy);
        QFETCH(bool, selector);
        QFETCH(bool, allButton);
        TestWindow window;
        auto ffi = connectMonitors(window, extra);
        QVERIFY(ffi);
        // Set before the controls are built, so that their very first state already depends on the
        // privacy mode.
        shell::PrivacyModeState::find(window.engine.registry(), kMonitorPeer)->set(privacy);
        // Answers "Y" for every key, which turns on both options the minimized switch needs;
        // whether it is visible then depends on the peer alone.
        auto local = [](const QString &) { return QStringLiteral("Y"); };

        QWidget *control = buildMonitorMenuControl(ffi, ToolbarMenuHooks{});
        // The selector is not built at all when it is not allowed, so null is a valid result. The
        // two switches are always built and merely hide themselves.
        QCOMPARE(control != nullptr, selector);
        QWidget *minimized = buildMinimizedMonitorSwitchControl(ffi, ToolbarMenuHooks{}, local);
        QWidget *host = new QWidget;
        minimized->setParent(host);
        QCOMPARE(minimized->isVisibleTo(host), selector);
        QWidget *mainSwitch = buildMainMonitorSwitchControl(ffi, ToolbarMenuHooks{});
        mainSwitch->setParent(host);
        // The main switch is expected to follow the number of displays alone. In the row where
        // privacy forbids switching, the selector is null and the minimized switch hidden, yet
        // this one is visible with three displays.
        QCOMPARE(mainSwitch->isVisibleTo(host), ffi->ffiModel->pi.displays.size() >= 2);
        // Deletes both switches along with it, ahead of the early return below.
        delete host;
        if (!control)
            return;
        MonitorHost shown(control);
        auto *menu = monitorChild<IconSubmenuButton>(&shown.window, QStringLiteral("monitorMenu"));
        menu->openPanel();
        QTRY_VERIFY(menu->panel());
        QCOMPARE(monitorChild(menu->panel(), QStringLiteral("monitorButton-1")) != nullptr, allButton);
        QCOMPARE(monitorChild(menu->panel(), QStringLiteral("ckbMenuButton")) != nullptr, allButton);
        menu->closePanel();
    }

    // The minimized switch needs both options; the buttons stand in the bar
    // when the user asked for it.
    void optionsPlaceTheControls()
    {
        TestWindow window;
        auto ffi = connectMonitors(window);
        QVERIFY(ffi);
        // Read through a reference by the lambda, so every pass of the loop changes what the next
        // control built will see. Keys not in the hash give an empty string.
        QHash<QString, QString> options;
        auto local = [&options](const QString &key) { return options.value(key); };
        for (const auto &[mainOn, minOn] : {std::pair{false, true}, std::pair{true, false}, std::pair{true, true}}) {
            options[QStringLiteral("allow-monitor-switch-main-toolbar")] = mainOn ? QStringLiteral("Y") : QString();
            options[QStringLiteral("allow-monitor-switch-min-toolbar")] = minOn ? QStringLiteral("Y") : QStringLiteral("N");
            // Never shown: isVisibleTo needs only the parent. Leaving the pass destroys it
            // together with the control built in it.
            QWidget host;
            QWidget *minimized = buildMinimizedMonitorSwitchControl(ffi, ToolbarMenuHooks{}, local);
            minimized->setParent(&host);
            QCOMPARE(minimized->isVisibleTo(&host), mainOn && minOn);
        }
        // Turned on only while the control is being built and cleared before the first check. A
        // failing check returns from the test at once and would otherwise leave the option set for
        // later tests.
        await(window.core().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QStringLiteral("Y")));
        QWidget *row = buildMonitorMenuControl(ffi, ToolbarMenuHooks{});
        await(window.core().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QString()));
        QVERIFY(row);
        MonitorHost host(row);
        // Searched without regard to visibility: no selector button may exist at all, not even a
        // hidden one.
        QVERIFY(!host.window.findChild<IconSubmenuButton *>());
        QWidget *second = monitorChild(&host.window, QStringLiteral("monitorButton1"));
        QVERIFY(second);
        // No tooltips in the bar.
        QCOMPARE(second->findChild<ToolbarIconSquare *>()->toolTip(), QString());
        m_sim.entries(true);
        monitorPress(second);
        window.barrier();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_switch_display"), ffi->sessionId), 1);
        // Both parts are polled together, as the button may be missing for a moment while the row
        // is made anew for the new display.
        QTRY_VERIFY(monitorChild(&host.window, QStringLiteral("monitorButton1")) &&
                    monitorChild(&host.window, QStringLiteral("monitorButton1"))->property("current").toBool());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the output of moc has to be included below it;
// without that the meta-object code would be missing at link time.
TAVELIN_TEST(TstToolbarMonitorMenu)
#include "tst_toolbar_monitor_menu.moc"
