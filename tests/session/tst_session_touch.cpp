// Touch input over a session's view: QTouchEvents of a registered touch
// screen at a shown host page on the stand-in core, time on the window's
// clock, and what the simulated peer received.
#include "session_fixture.h"
#include "test_main.h"

#include "input/input_model.h"
#include "input/raw_pointer_mouse_region.h"
#include "input/raw_touch_gesture_detector_region.h"
#include "remote/session_host_page.h"
#include "remote/session_view.h"
#include "session/canvas_model.h"
#include "shell/window_names.h"

#include <QJsonArray>
#include <QPointer>
#include <QPointingDevice>
#include <QSet>
#include <QTest>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

const QString kTouchWindowsPeer = QStringLiteral("340000001");
const QString kTouchAndroidPeer = QStringLiteral("340000002");

QPointingDevice *touchScreen()
{
    static QPointingDevice *device = QTest::createTouchDevice();
    return device;
}

// A remote-control or camera page, shown, with its first image; the canvas
// then shows the peer's 1920x1080 display at half size from the view's corner.
struct TouchPage
{
    TouchPage(TestWindow &window, SimControl &sim, const QString &peer, shell::WindowType type = shell::WindowType::RemoteDesktop)
        : window(window), sim(sim), camera(type == shell::WindowType::ViewCamera)
    {
        const QJsonObject arguments{{"type", int(type)}, {"id", peer}, {"connToken", "token"}};
        page = qobject_cast<remote::SessionPage *>(remote::sessionHostPage(window.engine, type, arguments, nullptr));
        ffi = page->ffi();
    }
    ~TouchPage()
    {
        delete page;
        if (!QTest::qWaitFor([this] { return window.clock->advance(100ms), closingSessions() == 0; }, 10000))
            qWarning("the page's session did not close");
        window.barrier();
    }
    bool ready()
    {
        if (!QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000)) {
            qWarning("no peer info");
            return false;
        }
        // The simulated peer has no camera to send an image of: the view is shown at once.
        if (camera)
            ffi->ffiModel->waitingForFirstImage.set(false);
        if (!QTest::qWaitFor([this] { return sim.step(ffi->sessionId, 1), !ffi->ffiModel->waitingForFirstImage.value(); }, 10000)) {
            qWarning("no first image");
            return false;
        }
        page->resize(800, 600);
        page->show();
        if (!QTest::qWaitForWindowExposed(page) || !page->view()->isVisible())
            return false;
        settle();
        CanvasModel &canvas = *ffi->canvasModel;
        canvas.x = 0;
        canvas.y = 0;
        canvas.scale = 0.5;
        canvas.size = QSizeF(960, 540);
        canvas.scrollStyle = ScrollStyle::scrollauto;
        sim.entries(true);
        return true;
    }
    // What the last events and timers started has reached the core.
    void settle(std::chrono::milliseconds by = 0ms)
    {
        window.clock->advance(by);
        for (int i = 0; i < 4; ++i) {
            window.barrier();
            window.clock->advance();
        }
    }
    input::InputModel &model() { return *std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel); }
    input::RawTouchGestureDetectorRegion *region() const { return page->view()->findChild<input::RawTouchGestureDetectorRegion *>(); }

    // One line of a gesture script: "down <id> <x>,<y>", "move <id> <x>,<y>",
    // "up <id>", "wait <ms>"; points in the view. Points of one line with
    // several ids ("move 0,1,2 0,10") move by the offset together.
    void run(const QStringList &script)
    {
        for (const QString &line : script) {
            const QStringList parts = line.split(QLatin1Char(' '));
            const QString &verb = parts.at(0);
            if (verb == QLatin1String("wait")) {
                settle(std::chrono::milliseconds(parts.at(1).toInt()));
                continue;
            }
            QList<int> ids;
            for (const QString &id : parts.at(1).split(QLatin1Char(',')))
                ids.append(id.toInt());
            QPoint at;
            if (parts.size() > 2) {
                const QStringList xy = parts.at(2).split(QLatin1Char(','));
                at = QPoint(xy.at(0).toInt(), xy.at(1).toInt());
            }
            auto sequence = QTest::touchEvent(page->view(), touchScreen());
            for (const int id : ids) {
                if (verb == QLatin1String("down"))
                    sequence.press(id, points[id] = at);
                else if (verb == QLatin1String("move"))
                    sequence.move(id, points[id] = ids.size() > 1 ? points[id] + at : at);
                else if (verb == QLatin1String("up"))
                    sequence.release(id, points[id]);
            }
            for (auto it = points.constBegin(); it != points.constEnd(); ++it) {
                if (!ids.contains(it.key()) && held.contains(it.key()))
                    sequence.stationary(it.key());
            }
            sequence.commit();
            for (const int id : ids) {
                if (verb == QLatin1String("down"))
                    held.insert(id);
                else if (verb == QLatin1String("up"))
                    held.remove(id);
            }
            // What the event put off until it was handled.
            settle();
        }
    }

    QStringList sentMouse()
    {
        window.barrier();
        QStringList out;
        for (const auto &entry : sim.entriesOf(QStringLiteral("session_send_mouse"), ffi->sessionId))
            out.append(entry[QStringLiteral("args")].toArray().last().toString());
        return out;
    }
    QStringList sentPointer()
    {
        window.barrier();
        QStringList out;
        for (const auto &entry : sim.entriesOf(QStringLiteral("session_send_pointer"), ffi->sessionId))
            out.append(entry[QStringLiteral("args")].toArray().last().toString());
        return out;
    }

    TestWindow &window;
    SimControl &sim;
    const bool camera;
    QPointer<remote::SessionPage> page;
    std::shared_ptr<FFI> ffi;
    QHash<int, QPoint> points;
    QSet<int> held;
};

QString touchMove(int x, int y)
{
    return QStringLiteral(R"({"x":"%1","y":"%2"})").arg(x).arg(y);
}

QString touchButton(const QString &type, const QString &button)
{
    return QStringLiteral(R"({"type":"%1","buttons":"%2"})").arg(type, button);
}

QString touchScale(int v)
{
    return QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":%1}})").arg(v);
}

} // namespace

class TstSessionTouch : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

private Q_SLOTS:
    void initTestCase() { touchScreen(); }
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kTouchWindowsPeer}, {"platform", "Windows"}, {"version", "1.4.5"}},
                                          QJsonObject{{"id", kTouchAndroidPeer}, {"platform", "Android"}, {"version", "1.4.5"}}}));
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // Gestures of one finger and of two, and the mouse messages the peer
    // received; the canvas maps a view point to twice its coordinates.
    void gestures_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("expected");
        const QString down = QStringLiteral("down");
        const QString up = QStringLiteral("up");
        const QString left = QStringLiteral("left");
        const QString right = QStringLiteral("right");
        QTest::newRow("tap: a move to the lift point, then left down and up")
            << kTouchWindowsPeer << QStringList{"down 0 100,50", "wait 50", "move 0 105,52", "up 0", "wait 300"}
            << QStringList{touchMove(210, 104), touchButton(down, left), touchButton(up, left)};
        QTest::newRow("tap outside every display: nothing")
            << kTouchWindowsPeer << QStringList{"down 0 100,560", "wait 50", "up 0", "wait 300"} << QStringList{};
        QTest::newRow("double tap: two left clicks at the second touch")
            << kTouchWindowsPeer << QStringList{"down 0 100,50", "wait 50", "up 0", "wait 100", "down 1 120,60", "wait 50", "up 1", "wait 300"}
            << QStringList{touchMove(240, 120), touchButton(down, left), touchButton(up, left), touchButton(down, left),
                           touchButton(up, left)};
        QTest::newRow("long press on Windows: a right click at 500 ms, nothing at the lift")
            << kTouchWindowsPeer << QStringList{"down 0 100,50", "wait 499"} << QStringList{};
        QTest::newRow("long press on Windows, lifted")
            << kTouchWindowsPeer << QStringList{"down 0 100,50", "wait 500", "wait 200", "up 0", "wait 300"}
            << QStringList{touchMove(200, 100), touchButton(down, right), touchButton(up, right)};
        QTest::newRow("long press on Android: left down at the touch, moves, up at the lift")
            << kTouchAndroidPeer << QStringList{"down 0 100,50", "wait 600", "move 0 150,50", "up 0", "wait 300"}
            << QStringList{touchMove(200, 100), touchButton(down, left), touchMove(300, 100), touchButton(up, left)};
        QTest::newRow("two-finger tap: a right click, no move")
            << kTouchWindowsPeer << QStringList{"down 0 100,50", "wait 20", "down 1 200,80", "wait 50", "up 0", "up 1", "wait 300"}
            << QStringList{touchButton(down, right), touchButton(up, right)};
        QTest::newRow("pan: to the tap-down point and the long-press point, left down, to the start, along, left up")
            << kTouchWindowsPeer << QStringList{"down 0 100,50", "wait 150", "move 0 100,100", "move 0 100,120", "up 0", "wait 300"}
            << QStringList{touchMove(200, 100), touchMove(200, 100), touchButton(down, left), touchMove(200, 200), touchMove(200, 240),
                           touchButton(up, left)};
        // The first update comes with the start and goes while the start still waits.
        QTest::newRow("pan before the tap-down: to the long-press point first")
            << kTouchWindowsPeer << QStringList{"down 0 100,50", "wait 50", "move 0 100,100", "move 0 100,120", "up 0", "wait 300"}
            << QStringList{touchMove(200, 100), touchMove(200, 200), touchButton(down, left), touchMove(200, 200), touchMove(200, 240),
                           touchButton(up, left)};
    }
    void gestures()
    {
        QFETCH(QString, peer);
        QFETCH(QStringList, script);
        QFETCH(QStringList, expected);
        TestWindow window;
        TouchPage page(window, m_sim, peer);
        QVERIFY(page.ready());
        page.run(script);
        QCOMPARE(page.sentMouse().join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
    }

    // A swipe quicker than the core answers: the moves and the lift all come
    // before any answer to the pan's start. The peer still gets the left
    // press before its release and holds no button afterwards.
    void quickSwipeKeepsThePressBeforeTheRelease()
    {
        TestWindow window;
        TouchPage page(window, m_sim, kTouchWindowsPeer);
        QVERIFY(page.ready());
        page.run({"down 0 100,50", "wait 150"});
        QWidget *view = page.page->view();
        QTest::touchEvent(view, touchScreen()).move(0, QPoint(100, 100)).commit(false);
        window.clock->advance();
        QTest::touchEvent(view, touchScreen()).move(0, QPoint(100, 140)).commit(false);
        window.clock->advance();
        QTest::touchEvent(view, touchScreen()).release(0, QPoint(100, 140)).commit(false);
        window.clock->advance();
        page.settle(300ms);
        const QStringList sent = page.sentMouse();
        const QString down = touchButton(QStringLiteral("down"), QStringLiteral("left"));
        const QString up = touchButton(QStringLiteral("up"), QStringLiteral("left"));
        QVERIFY2(sent.count(down) == 1 && sent.count(up) == 1, qPrintable(sent.join(QLatin1Char('\n'))));
        QVERIFY2(sent.indexOf(down) < sent.indexOf(up), qPrintable(sent.join(QLatin1Char('\n'))));
        QCOMPARE(sent.last(), up);
        QCOMPARE(m_sim({{"op", "desktop"}, {"session", page.ffi->sessionId}})[QStringLiteral("buttons")].toArray(), QJsonArray());
    }

    // Two pinches, the second after a pause: the scale steps of each, its
    // end and a left up; a camera page sends none of it.
    void pinch_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("pointer");
        QTest::addColumn<QStringList>("mouse");
        QTest::newRow("remote control") << int(shell::WindowType::RemoteDesktop)
                                        << QStringList{touchScale(250), touchScale(250), touchScale(0), touchScale(250), touchScale(0)}
                                        << QStringList{touchButton("up", "left"), touchButton("up", "left")};
        QTest::newRow("camera") << int(shell::WindowType::ViewCamera) << QStringList{} << QStringList{};
    }
    void pinch()
    {
        QFETCH(int, type);
        QFETCH(QStringList, pointer);
        QFETCH(QStringList, mouse);
        TestWindow window(type == int(shell::WindowType::ViewCamera) ? shell::DesktopType::viewCamera : shell::DesktopType::remote);
        TouchPage page(window, m_sim, kTouchWindowsPeer, shell::WindowType(type));
        QVERIFY(page.ready());
        QCOMPARE(page.region()->isCamera(), type == int(shell::WindowType::ViewCamera));
        const QStringList pinch{"down 0 100,100", "down 1 200,100", "move 1 225,100", "move 1 250,100", "up 0", "up 1", "wait 300"};
        page.run(pinch);
        page.run({"down 0 100,100", "down 1 200,100", "move 1 225,100", "up 0", "up 1", "wait 300"});
        QCOMPARE(page.sentPointer().join(QLatin1Char('\n')), pointer.join(QLatin1Char('\n')));
        QCOMPARE(page.sentMouse().join(QLatin1Char('\n')), mouse.join(QLatin1Char('\n')));
        QCOMPARE(page.region()->state().lastDeviceKind, std::optional<input::PointerDeviceKind>(input::PointerDeviceKind::touch));
    }

    // Three fingers 60 down together: each finger's share of 20 is one
    // wheel step once the gesture has started; none for an Android peer.
    void threeFingerWheel_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QStringList>("expected");
        const QString step = QStringLiteral(R"({"id":"%1","type":"wheel","y":"1"})").arg(kTouchWindowsPeer);
        QTest::newRow("Windows") << kTouchWindowsPeer << QStringList{step, step, step};
        QTest::newRow("Android") << kTouchAndroidPeer << QStringList{};
    }
    void threeFingerWheel()
    {
        QFETCH(QString, peer);
        QFETCH(QStringList, expected);
        TestWindow window;
        TouchPage page(window, m_sim, peer);
        QVERIFY(page.ready());
        page.run({"down 0 100,100", "down 1 150,100", "down 2 200,100", "move 0,1,2 0,60", "up 0", "up 1", "up 2", "wait 300"});
        QStringList wheel;
        for (const QString &text : page.sentMouse()) {
            if (text.contains(QLatin1String("wheel")))
                wheel << text;
        }
        QCOMPARE(wheel.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
    }

    // The vertical movement of three fingers in units of 4: a step once it
    // is past one, and then the rest goes.
    void threeFingerSteps_data()
    {
        QTest::addColumn<QList<double>>("deltas");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<double>("left");
        QTest::newRow("10 down in one update") << QList<double>{10} << QStringList{"1"} << 0.0;
        QTest::newRow("10 up") << QList<double>{-10} << QStringList{"-1"} << 0.0;
        QTest::newRow("exactly 4: not yet") << QList<double>{4} << QStringList{} << 1.0;
        QTest::newRow("3 and 3 add up") << QList<double>{3, 3} << QStringList{"1"} << 0.0;
        QTest::newRow("down then up cancel out") << QList<double>{3, -3} << QStringList{} << 0.0;
    }
    void threeFingerSteps()
    {
        QFETCH(QList<double>, deltas);
        QFETCH(QStringList, steps);
        QFETCH(double, left);
        TestWindow window;
        TouchPage page(window, m_sim, kTouchWindowsPeer);
        QVERIFY(page.ready());
        input::RawTouchGestureDetectorRegionState &state = page.region()->state();
        const auto handler = state.onThreeFingerVerticalDragUpdate();
        QVERIFY(handler);
        for (const double dy : deltas)
            handler(input::DragUpdateDetails{QPointF(0, dy), QPointF(), QPointF()});
        QStringList expected;
        for (const QString &step : steps)
            expected << QStringLiteral(R"({"id":"%1","type":"wheel","y":"%2"})").arg(kTouchWindowsPeer, step);
        QCOMPARE(page.sentMouse(), expected);
        QCOMPARE(state.mouseScrollIntegral, left);
    }

    // Relative mouse mode: a pan sends only relative moves, whole steps,
    // the fractions kept for the next.
    void relativeMoves()
    {
        TestWindow window;
        TouchPage page(window, m_sim, kTouchWindowsPeer);
        QVERIFY(page.ready());
        input::InputModel &model = page.model();
        QVERIFY(model.isRelativeMouseModeSupported());
        model.relativeMouseMode.set(true);
        await(model.sendMobileRelativeMouseMove(0.6, 0));
        QCOMPARE(page.sentMouse(), QStringList());
        await(model.sendMobileRelativeMouseMove(0.6, 0));
        QCOMPARE(page.sentMouse(), QStringList{R"({"type":"move_relative","x":"1","y":"0"})"});
        QVERIFY(qAbs(model.mobileMoveRemainderX - 0.2) < 1e-9);
        QCOMPARE(model.mobileMoveRemainderY, 0.0);
        model.mobileMoveRemainderX = 0;
        m_sim.entries(true);
        page.run({"down 0 100,50", "wait 150", "move 0 100,100", "move 0 103,120", "up 0", "wait 300"});
        const QStringList sent = page.sentMouse();
        QCOMPARE(sent.join(QLatin1Char('\n')), QStringLiteral(R"({"type":"move_relative","x":"0","y":"50"})"
                                                             "\n"
                                                             R"({"type":"move_relative","x":"3","y":"20"})"));
        model.relativeMouseMode.set(false);
    }

    // A tap whose handler still waits on the core when the page goes: the
    // handler finishes on what it kept, and nothing is touched after it went.
    void handlerOutlivesThePage()
    {
        TestWindow window;
        TouchPage page(window, m_sim, kTouchWindowsPeer);
        QVERIFY(page.ready());
        page.run({"down 0 100,50", "wait 150"});
        QTest::touchEvent(page.page->view(), touchScreen()).move(0, QPoint(100, 100)).commit();
        window.clock->advance();
        QVERIFY(!page.region()->state().lastTapDownDetails); // the pan start took it
        // The pan's start now waits for the cursor move to the tap-down point.
        delete page.page;
        page.settle(100ms);
        QVERIFY(!page.sentMouse().isEmpty());
        QCOMPARE(page.sentMouse().first(), touchMove(200, 100));
    }

    // Who may send: the wheel step goes without the keyboard permission,
    // the checked button does not, the unchecked one always does.
    void sendersAndPermission()
    {
        TestWindow window;
        TouchPage page(window, m_sim, kTouchWindowsPeer);
        QVERIFY(page.ready());
        m_sim({{"op", "set_permissions"}, {"session", page.ffi->sessionId}, {"permissions", QJsonObject{{"keyboard", false}}}});
        QTRY_VERIFY(!page.ffi->ffiModel->keyboard());
        m_sim.entries(true);
        input::InputModel &model = page.model();
        await(model.scroll(-1));
        await(model.sendMouse(QStringLiteral("down"), input::MouseButtons::left));
        await(model._sendMouseUnchecked(QStringLiteral("up"), input::MouseButtons::back));
        QCOMPARE(page.sentMouse(), (QStringList{QStringLiteral(R"({"id":"%1","type":"wheel","y":"-1"})").arg(kTouchWindowsPeer),
                                                touchButton(QStringLiteral("up"), QStringLiteral("back"))}));
    }

    // A mouse click over the view is the pointer region's: the touch
    // handlers see the mouse and send nothing of their own; a touch makes
    // no mouse events for the pointer region.
    void mouseAndTouchApart()
    {
        TestWindow window;
        TouchPage page(window, m_sim, kTouchWindowsPeer);
        QVERIFY(page.ready());
        QTest::mouseClick(page.page->view(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
        page.settle(400ms);
        QCOMPARE(page.region()->state().lastDeviceKind, std::optional<input::PointerDeviceKind>(input::PointerDeviceKind::mouse));
        const QStringList mouse = page.sentMouse();
        QVERIFY(!mouse.isEmpty());
        for (const QString &text : mouse)
            QVERIFY2(text.startsWith(QLatin1String(R"({"buttons":)")), qPrintable(text));
        m_sim.entries(true);
        page.run({"down 0 100,50", "wait 50", "up 0", "wait 300"});
        QCOMPARE(page.region()->state().lastDeviceKind, std::optional<input::PointerDeviceKind>(input::PointerDeviceKind::touch));
        QCOMPARE(page.sentMouse(), (QStringList{touchMove(200, 100), touchButton("down", "left"), touchButton("up", "left")}));
    }
};

TAVELIN_TEST(TstSessionTouch)

#include "tst_session_touch.moc"
