// Wheel and trackpad over a session's view: notches, trackpad scrolling with
// its speed and axis filter, the fling on the window's clock, pinches, the
// Android pan, and what the simulated peer received and scrolled.
#include "session_fixture.h"
#include "test_main.h"

#include "input/input_model.h"
#include "input/raw_pointer_mouse_region.h"
#include "remote/session_host_page.h"
#include "remote/session_view.h"
#include "session/canvas_model.h"
#include "shell/window_names.h"

#include <QJsonArray>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;
using std::chrono::milliseconds;

namespace {

// init() registers these four ids with the simulator together with a platform name, and peerOf()
// maps the platform back to the id. The two tables must agree, or a row runs against a peer of
// another platform.
const QString kWheelWindowsPeer = QStringLiteral("340000001");
const QString kWheelMacPeer = QStringLiteral("340000002");
const QString kWheelLinuxPeer = QStringLiteral("340000003");
const QString kWheelAndroidPeer = QStringLiteral("340000004");
// The view starts 28 below the top of the window. The event helpers add this to view points, and
// the literal positions further down have it built in: view (100, 100) is window (100, 128), and
// view (300, 272) is window (300, 300).
const QPointF kWheelViewInWindow(0, 28);

// A platform that is not matched here falls through to the Windows peer without a complaint, so a
// misspelt name in a data row tests the wrong peer.
QString peerOf(const QString &platform)
{
    if (platform == QLatin1String("Mac OS"))
        return kWheelMacPeer;
    if (platform == QLatin1String("Linux"))
        return kWheelLinuxPeer;
    if (platform == QLatin1String("Android"))
        return kWheelAndroidPeer;
    return kWheelWindowsPeer;
}

// Wheel and trackpad texts are compared character by character, so the spaces after the colons,
// the member order and the numbers written as strings all have to match what is sent.
QString wheel(int x, int y)
{
    return QStringLiteral("{\"type\": \"wheel\", \"x\": \"%1\", \"y\": \"%2\"}").arg(x).arg(y);
}

QString trackpad(int x, int y)
{
    return QStringLiteral("{\"type\": \"trackpad\", \"x\": \"%1\", \"y\": \"%2\"}").arg(x).arg(y);
}

// Pointer messages are compared as JSON: the member order is the encoder's.
QString pointer(const QJsonObject &record)
{
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

// The value is the gesture's zoom step in thousandths: 0.05 goes out as 50 and -0.02 as -20. Zero
// is the reset sent when a gesture ends.
QString scale(int v)
{
    return pointer({{"k", "touch"}, {"v", QJsonObject{{"t", "scale"}, {"v", v}}}});
}

// A remote-control page of a test window, never shown; its canvas stays as set.
struct WheelPage
{
    // The page is made without a parent, so this object owns it and deletes it. The window is only
    // referenced and must outlive the page, which is why the tests declare the window first.
    WheelPage(TestWindow &window, const QString &peer, shell::WindowType type = shell::WindowType::RemoteDesktop)
        : window(window)
    {
        const QJsonObject arguments{{"type", int(type)}, {"id", peer}, {"connToken", "token"}};
        page = qobject_cast<remote::SessionPage *>(remote::sessionHostPage(window.engine, type, arguments, nullptr));
        ffi = page->ffi();
    }
    // Closing goes on after the page is deleted and partly depends on the simulated clock, so the
    // clock is moved until no session is left closing. Without the wait a session could run on
    // into the next row. A destructor cannot fail the test, so a timeout is only a warning.
    ~WheelPage()
    {
        delete page;
        // The comma operator moves the clock 100 ms on each poll and then yields the comparison.
        // The 10000 is real time in milliseconds, not time on the window's clock.
        if (!QTest::qWaitFor([this] { return window.clock->advance(milliseconds(100)), closingSessions() == 0; }, 10000))
            qWarning("the page's session did not close");
        window.barrier();
    }
    // Waits for the peer's info and then fixes the canvas at offset 0 and scale 1, so that a point
    // in the view is the same point on the peer. Returns false on a timeout, so callers wrap it in
    // QVERIFY before they touch the models.
    bool connected()
    {
        if (!QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000))
            return false;
        window.barrier();
        CanvasModel &canvas = *ffi->canvasModel;
        canvas.x = 0;
        canvas.y = 0;
        canvas.scale = 1;
        canvas.size = QSizeF(1920, 1080);
        canvas.scrollStyle = ScrollStyle::scrollauto;
        // Past the peer's first cursor reports, which hold local input back.
        window.clock->advance(std::chrono::seconds(3));
        return true;
    }
    // The cast makes a temporary shared_ptr, but the reference stays valid after it because the
    // ffi still holds the model.
    input::InputModel &model() { return *std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel); }

    // Goes through the view's own event handling. sendEvent delivers synchronously, so the handler
    // has run by the time this returns. Without a phase it stands for a mouse wheel, with one for
    // a trackpad.
    void wheelEvent(QPoint angleDelta, Qt::ScrollPhase phase = Qt::NoScrollPhase, QPoint pixelDelta = {})
    {
        const QPointF at(100, 100);
        QWheelEvent event(at, at + kWheelViewInWindow, pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier, phase, false);
        QCoreApplication::sendEvent(page->view(), &event);
    }
    // For a zoom the value is the change since the last event, not the total. Begin and end
    // gestures carry 0.
    void gesture(Qt::NativeGestureType type, double value = 0)
    {
        const QPointF at(100, 100);
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at + kWheelViewInWindow, at + kWheelViewInWindow, value, QPointF());
        QCoreApplication::sendEvent(page->view(), &event);
    }
    // The three pan helpers skip Qt's events and call the model directly, with a window position
    // that is (100, 100) in the view. A pinch of 1.0 means no zoom, so plain pans leave it at the
    // default.
    void panUpdate(QPointF delta, double pinch = 1.0) { model().onPointerPanZoomUpdate({QPointF(100, 128), delta, pinch}); }
    void panStart() { model().onPointerPanZoomStart({QPointF(100, 128), {}, 1.0}); }
    void panEnd() { model().onPointerPanZoomEnd({QPointF(100, 128), {}, 1.0}); }

    TestWindow &window;
    QPointer<remote::SessionPage> page;
    // Shared ownership keeps the FFI alive while the destructor waits for the session to close,
    // since members are destroyed only after its body.
    std::shared_ptr<FFI> ffi;
};

} // namespace

class TstSessionWheel : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    // The mouse and pointer texts the peer received, in order.
    QStringList sent(TestWindow &window, const QString &sessionId)
    {
        // The barrier comes before the journal is read, so that messages still on their way are
        // counted.
        window.barrier();
        QStringList out;
        for (const auto &entry : m_sim.entries()) {
            const QString op = entry[QStringLiteral("op")].toString();
            const QJsonArray args = entry[QStringLiteral("args")].toArray();
            // Other calls, and those for other sessions, are skipped. The session id can stand
            // anywhere among the arguments, while the text is taken from the last one.
            if ((op != QLatin1String("session_send_mouse") && op != QLatin1String("session_send_pointer")) || !args.contains(QJsonValue(sessionId)))
                continue;
            const QString text = args.last().toString();
            // Pointer records go back through the encoder, so that only their content counts.
            out.append(op == QLatin1String("session_send_pointer") ? pointer(QJsonDocument::fromJson(text.toUtf8()).object()) : text);
        }
        // Reading also empties the journal, so each call returns only what came since the previous
        // one. Tests call entries(true) themselves to drop the setup traffic before they measure.
        m_sim.entries(true);
        return out;
    }
    // The peer's scroll position is a running total since the reset in init(), and unlike the
    // journal it is not cleared by reading. Wheel steps of -1 and 1 on y therefore read as 0.
    QJsonObject scrolled(TestWindow &window, const QString &sessionId)
    {
        window.barrier();
        return m_sim({{"op", "desktop"}, {"session", sessionId}})[QStringLiteral("scroll")].toObject();
    }

private Q_SLOTS:
    void init()
    {
        // The reset comes first, since the peers and the journal are set up on a clean simulator.
        m_sim({{"op", "reset"}});
        QJsonArray peers;
        // Only the first element names std::pair, which fixes the element type for the braced ones
        // after it.
        for (const auto &[id, platform] : {std::pair{kWheelWindowsPeer, "Windows"}, {kWheelMacPeer, "Mac OS"}, {kWheelLinuxPeer, "Linux"}, {kWheelAndroidPeer, "Android"}})
            peers.append(QJsonObject{{"id", id}, {"platform", platform}});
        QVERIFY(m_sim.setPeers(peers));
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // Notches on the window's clock: the gap before each, its delta.
    void wheelNotches_data()
    {
        // One gap belongs to each delta, so both lists need the same length. The first gap is 500
        // ms, long enough that the first notch is never sped up.
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QList<int>>("gapsMs");
        QTest::addColumn<QList<QPointF>>("deltas");
        // Before the last notch the pointer leaves and comes back.
        QTest::addColumn<bool>("reenter");
        QTest::addColumn<QStringList>("expected");

        // These deltas use the pointer signal's sign, where positive y is down. That is the
        // opposite of Qt's angleDelta, and the step sent for it is negative.
        const QList<QPointF> twoDown{{0, 120}, {0, 120}};
        QTest::newRow("Mac OS, 30 ms apart: the second is tripled") << "Mac OS" << QList<int>{500, 30} << twoDown << false
                                                                     << QStringList{wheel(0, -1), wheel(0, -3)};
        QTest::newRow("Mac OS, 60 ms apart: doubled") << "Mac OS" << QList<int>{500, 60} << twoDown << false << QStringList{wheel(0, -1), wheel(0, -2)};
        QTest::newRow("Mac OS, 90 ms apart: not sped up") << "Mac OS" << QList<int>{500, 90} << twoDown << false
                                                          << QStringList{wheel(0, -1), wheel(0, -1)};
        QTest::newRow("Mac OS, up") << "Mac OS" << QList<int>{500, 30} << QList<QPointF>{{0, -120}, {0, -120}} << false
                                    << QStringList{wheel(0, 1), wheel(0, 3)};
        // The gap of 30 ms would triple a full notch, but 1.5 is too small for that. It still
        // gives a whole step of 1.
        QTest::newRow("Mac OS, a slow small scroll is not sped up") << "Mac OS" << QList<int>{500, 30} << QList<QPointF>{{0, 1.5}, {0, 1.5}} << false
                                                                    << QStringList{wheel(0, -1), wheel(0, -1)};
        QTest::newRow("Mac OS, after a focus change: not sped up") << "Mac OS" << QList<int>{500, 30} << twoDown << true
                                                                   << QStringList{wheel(0, -1), wheel(0, -1)};
        QTest::newRow("Windows, 30 ms apart") << "Windows" << QList<int>{500, 30} << twoDown << false << QStringList{wheel(0, -1), wheel(0, -1)};
        // Only the larger axis is sent, as a single step whatever its size: 120 beats 40, so x
        // gets -1 and y gets 0.
        QTest::newRow("mostly horizontal goes on x") << "Windows" << QList<int>{500} << QList<QPointF>{{120, 40}} << false << QStringList{wheel(-1, 0)};
        QTest::newRow("left") << "Windows" << QList<int>{500} << QList<QPointF>{{-60, 0}} << false << QStringList{wheel(1, 0)};
        // The sizes 50 and 50 tie and y wins, so the x part is lost and the -50 becomes a step of
        // 1.
        QTest::newRow("equal axes go on y") << "Windows" << QList<int>{500} << QList<QPointF>{{50, -50}} << false << QStringList{wheel(0, 1)};
        // Neither 0.4 nor 0.6 makes a step, yet a message still goes out with zeros on both axes.
        QTest::newRow("below a pixel: no step") << "Mac OS" << QList<int>{500} << QList<QPointF>{{0.4, 0.6}} << false << QStringList{wheel(0, 0)};
    }
    void wheelNotches()
    {
        QFETCH(QString, platform);
        QFETCH(QList<int>, gapsMs);
        QFETCH(QList<QPointF>, deltas);
        QFETCH(bool, reenter);
        QFETCH(QStringList, expected);
        TestWindow window;
        WheelPage page(window, peerOf(platform));
        QVERIFY(page.connected());
        m_sim.entries(true);
        for (qsizetype i = 0; i < deltas.size(); ++i) {
            // The gap is applied before the notch, since the speed-up depends on the time since
            // the previous one.
            window.clock->advance(milliseconds(gapsMs[i]));
            // Leaving and entering has to forget the last notch, so the next counts as a first one
            // even 30 ms later. The journal is then emptied to drop what the two calls send, and
            // the first notch goes with it.
            if (reenter && i == deltas.size() - 1) {
                page.model().enterOrLeave(false);
                page.model().enterOrLeave(true);
                m_sim.entries(true);
            }
            page.model().onPointerSignalImage({deltas[i]});
        }
        // The first notch's message was thrown away with the journal, so only the last of the two
        // expected texts remains to compare.
        if (reenter)
            expected.removeFirst();
        const QStringList got = sent(window, page.ffi->sessionId);
        // Only the tail is compared, so other mouse messages may come before the notches. If fewer
        // arrived than expected, mid() gets a negative position, returns the whole list, and the
        // comparison fails on length.
        QCOMPARE(got.mid(got.size() - expected.size()), expected);
    }

    // Qt's events: a wheel without a phase is a notch, wheel down scrolls
    // the peer down; a phased one is the trackpad, its momentum dropped.
    void qtWheelEvents()
    {
        TestWindow window;
        WheelPage page(window, kWheelWindowsPeer);
        QVERIFY(page.connected());
        const QString id = page.ffi->sessionId;
        m_sim.entries(true);
        // Qt's angleDelta is negative for down, so -120 sends -1, and 120 on x sends 1.
        page.wheelEvent(QPoint(0, -120));
        page.wheelEvent(QPoint(0, 120));
        page.wheelEvent(QPoint(120, 0));
        QCOMPARE(sent(window, id), (QStringList{wheel(0, -1), wheel(0, 1), wheel(1, 0)}));
        QCOMPARE(scrolled(window, id), (QJsonObject{{"x", 1}, {"y", 0}}));

        // The update (1, -7) loses its x because 7 is far more than 1. The momentum event after
        // the end adds nothing, as the model produces its own fling and would otherwise scroll
        // twice.
        page.wheelEvent({}, Qt::ScrollBegin);
        page.wheelEvent({}, Qt::ScrollUpdate, QPoint(0, 4));
        page.wheelEvent({}, Qt::ScrollUpdate, QPoint(1, -7));
        page.wheelEvent({}, Qt::ScrollEnd);
        page.wheelEvent({}, Qt::ScrollMomentum, QPoint(0, -30));
        // The last delta (0, -7) is past the threshold: the model flings itself.
        QCOMPARE(sent(window, id), (QStringList{trackpad(0, 4), trackpad(0, -7), scale(0)}));
        // One fling step is due after 30 ms: -7 × 0.97 is -6.79, which truncates towards zero to
        // -6.
        window.clock->advance(milliseconds(30));
        QCOMPARE(sent(window, id), QStringList{trackpad(0, -6)});
    }

    void trackpadScrolling_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QList<QPointF>>("updates");
        QTest::addColumn<QStringList>("expected");

        // The 0.05 on x is filtered out, and 0.3 on y would truncate to 0 but is raised to a full
        // step of 1.
        QTest::newRow("mostly vertical keeps y, small moves scroll by one") << "Windows" << 100 << QList<QPointF>{{0.05, 0.3}} << QStringList{trackpad(0, 1)};
        QTest::newRow("below 0.1 on both axes: nothing") << "Windows" << 100 << QList<QPointF>{{0.05, 0.05}} << QStringList{};
        QTest::newRow("mostly horizontal keeps x") << "Windows" << 100 << QList<QPointF>{{-0.3, 0.05}} << QStringList{trackpad(-1, 0)};
        // 5.7 / 3.2 is about 1.78, above the 1.6 that lets one axis win, so y is dropped and 5.7
        // truncates to 5.
        QTest::newRow("x dominates by 1.6") << "Windows" << 100 << QList<QPointF>{{5.7, -3.2}} << QStringList{trackpad(5, 0)};
        // 3 / 2.5 is 1.2, too close for either axis to win, so both go, each truncated towards
        // zero.
        QTest::newRow("diagonal keeps both") << "Windows" << 100 << QList<QPointF>{{3, -2.5}} << QStringList{trackpad(3, -2)};
        // Scaling comes before truncation: -1.3 × 2 is -2.6 and goes out as -2, whereas truncating
        // first would also give -2 only by chance of doubling -1.
        QTest::newRow("speed 200 doubles") << "Windows" << 200 << QList<QPointF>{{0, 3}, {0, -1.3}} << QStringList{trackpad(0, 6), trackpad(0, -2)};
        // 15 × 0.1 is 1.5 and sends 1. Then 0.5 × 0.1 is 0.05, below the 0.1 limit, so the filter
        // works on the scaled delta and nothing is sent.
        QTest::newRow("speed 10") << "Mac OS" << 10 << QList<QPointF>{{0, 15}, {0, 0.5}} << QStringList{trackpad(0, 1)};
        // Each move counts for 5 × 0.06 = 0.3. Three make 0.9, which is not a step yet; the fourth
        // in the next row brings 1.2 and sends 1.
        QTest::newRow("Linux: three small moves add up to nothing") << "Linux" << 100 << QList<QPointF>{{0, 5}, {0, 5}, {0, 5}} << QStringList{};
        QTest::newRow("Linux: the fourth sends one step") << "Linux" << 100 << QList<QPointF>{{0, 5}, {0, 5}, {0, 5}, {0, 5}}
                                                          << QStringList{trackpad(0, 1)};
        // -40 × 0.06 is -2.4: -2 is sent and -0.4 kept. -12 × 0.06 adds -0.72, and the sum of
        // -1.12 sends -1. Without the remainder the second move would send nothing.
        QTest::newRow("Linux: the remainder keeps what was not sent") << "Linux" << 100 << QList<QPointF>{{0, -40}, {0, -12}}
                                                                      << QStringList{trackpad(0, -2), trackpad(0, -1)};
    }
    void trackpadScrolling()
    {
        QFETCH(QString, platform);
        QFETCH(int, speed);
        QFETCH(QList<QPointF>, updates);
        QFETCH(QStringList, expected);
        TestWindow window;
        WheelPage page(window, peerOf(platform));
        QVERIFY(page.connected());
        // The model keeps the percentage and the factor as separate fields, so a test that changes
        // one must set the other to match.
        page.model().trackpadSpeed = speed;
        page.model().trackpadSpeedFactor = speed / 100.0;
        m_sim.entries(true);
        // The pan is never ended, so neither a scale reset nor a fling mixes with the updates.
        page.panStart();
        for (const QPointF &d : updates)
            page.panUpdate(d);
        QCOMPARE(sent(window, page.ffi->sessionId), expected);
    }

    // A pinch goes as touch scale messages, never as a scroll; the end
    // resets the scale, in a view-only session too.
    void pinch_data()
    {
        QTest::addColumn<bool>("viewOnly");
        QTest::newRow("control") << false;
        QTest::newRow("view-only") << true;
    }
    void pinch()
    {
        QFETCH(bool, viewOnly);
        TestWindow window;
        WheelPage page(window, kWheelWindowsPeer);
        QVERIFY(page.connected());
        // Set only after connecting, so the session is established in the same way for both rows.
        page.ffi->ffiModel->viewOnly = viewOnly;
        const QString id = page.ffi->sessionId;
        m_sim.entries(true);
        page.gesture(Qt::BeginNativeGesture);
        page.gesture(Qt::ZoomNativeGesture, 0.05);
        // A pan during the pinch keeps the pinch's scale.
        page.wheelEvent({}, Qt::ScrollUpdate, QPoint(0, 3));
        page.gesture(Qt::ZoomNativeGesture, -0.02);
        page.gesture(Qt::EndNativeGesture);
        // The reset goes last in both rows. In the control row the pan sits between the two zoom
        // steps, and the second step is still -20, not affected by it.
        QCOMPARE(sent(window, id), viewOnly ? QStringList{scale(0)} : (QStringList{scale(50), trackpad(0, 3), scale(-20), scale(0)}));
        QCOMPARE(scrolled(window, id)[QStringLiteral("y")].toInt(), viewOnly ? 0 : 3);
        // View-only: the wheel sends nothing either.
        page.wheelEvent(QPoint(0, -120));
        QCOMPARE(sent(window, id).size(), viewOnly ? 0 : 1);
    }

    // The camera row leaves the view-only flag off, so its silence has to come from the kind of
    // session and not from that flag.
    void viewOnlyAndCamera_data()
    {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("showMyCursor");
        QTest::newRow("view-only") << false << false;
        QTest::newRow("view-only, my cursor shown") << false << true;
        QTest::newRow("camera") << true << false;
    }
    void viewOnlyAndCamera()
    {
        QFETCH(bool, camera);
        QFETCH(bool, showMyCursor);
        TestWindow window(camera ? shell::DesktopType::viewCamera : shell::DesktopType::remote, 5);
        WheelPage page(window, kWheelMacPeer, camera ? shell::WindowType::ViewCamera : shell::WindowType::RemoteDesktop);
        QVERIFY(page.connected());
        page.ffi->ffiModel->viewOnly = !camera;
        page.ffi->ffiModel->showMyCursor = showMyCursor;
        m_sim.entries(true);
        page.wheelEvent(QPoint(0, -120));
        page.panStart();
        // A delta of 30 is far above the fling threshold. If the pan were accepted, the 300 ms
        // after its end would bring ten fling steps as well.
        page.panUpdate(QPointF(0, 30));
        page.panUpdate(QPointF(0, 0), 1.2);
        page.panEnd();
        window.clock->advance(milliseconds(300));
        // Only the pinch reset goes, and not from a camera.
        QCOMPARE(sent(window, page.ffi->sessionId), camera ? QStringList{} : QStringList{scale(0)});
    }

    // The fling: steps 30 ms apart, each 0.97 of the last, until one
    // truncates to 0; at speed 200 the threshold doubles to 4.
    void flingThreshold_data()
    {
        // The comparison is strict and made on scaled values: at speed 200, 2 becomes 4 and does
        // not pass 4, while 2.1 becomes 4.2 and does. At speed 50 the delta of 2.1 flings although
        // it is only 1.05 once scaled.
        QTest::addColumn<int>("speed");
        QTest::addColumn<double>("lastDelta");
        QTest::addColumn<bool>("flings");
        QTest::newRow("speed 100, 2: no fling") << 100 << 2.0 << false;
        QTest::newRow("speed 100, 2.1") << 100 << 2.1 << true;
        QTest::newRow("speed 100, -2.1") << 100 << -2.1 << true;
        QTest::newRow("speed 200, 2 scaled to 4: no fling") << 200 << 2.0 << false;
        QTest::newRow("speed 200, 2.1") << 200 << 2.1 << true;
        QTest::newRow("speed 50, 1 scaled to 0.5: no fling") << 50 << 1.0 << false;
        QTest::newRow("speed 50, 2.1") << 50 << 2.1 << true;
    }
    void flingThreshold()
    {
        QFETCH(int, speed);
        QFETCH(double, lastDelta);
        QFETCH(bool, flings);
        TestWindow window;
        WheelPage page(window, kWheelWindowsPeer);
        QVERIFY(page.connected());
        page.model().trackpadSpeed = speed;
        page.model().trackpadSpeedFactor = speed / 100.0;
        page.panStart();
        page.panUpdate(QPointF(0, lastDelta));
        page.panEnd();
        // The fling is decided within the gesture's end, before the clock moves. The message count
        // afterwards shows that the flag matches what is sent.
        QCOMPARE(page.model().flingActive, flings);
        m_sim.entries(true);
        window.clock->advance(milliseconds(30));
        QCOMPARE(sent(window, page.ffi->sessionId).size(), flings ? 1 : 0);
    }

    void flingSteps_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QStringList>("firstSteps");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("scrolledY");
        // 10 × 0.97^n stays at 1 or more for 75 steps; their sum with the update's 10.
        QTest::newRow("speed 100") << "Windows" << 100 << QStringList{trackpad(0, 9), trackpad(0, 9), trackpad(0, 9), trackpad(0, 8)} << 75 << 265;
        // The update is scaled to 20 first, so the steps are 19.4, 18.8, 18.3 and 17.7, each
        // truncated only when sent. The decay goes on from the untruncated value.
        QTest::newRow("speed 200: twice as far") << "Windows" << 200 << QStringList{trackpad(0, 19), trackpad(0, 18), trackpad(0, 18), trackpad(0, 17)}
                                                 << 98 << 588;
        // Linux: the steps are 0.06 of the decaying value, the update's remainder aside.
        QTest::newRow("Linux, speed 1000") << "Linux" << 1000 << QStringList{trackpad(0, 5), trackpad(0, 5), trackpad(0, 5), trackpad(0, 5)} << 58 << 140;
    }
    void flingSteps()
    {
        QFETCH(QString, platform);
        QFETCH(int, speed);
        QFETCH(QStringList, firstSteps);
        QFETCH(int, steps);
        QFETCH(int, scrolledY);
        TestWindow window;
        WheelPage page(window, peerOf(platform));
        QVERIFY(page.connected());
        page.model().trackpadSpeed = speed;
        page.model().trackpadSpeedFactor = speed / 100.0;
        const QString id = page.ffi->sessionId;
        page.panStart();
        page.panUpdate(QPointF(0, 10));
        page.panEnd();
        m_sim.entries(true);
        // The first step waits a full 30 ms, so 29 ms must bring nothing. The loop then adds the
        // missing 1 ms before going on in intervals of 30.
        window.clock->advance(milliseconds(29));
        QCOMPARE(sent(window, id), QStringList());
        QStringList got;
        for (int i = 0; i < 4; ++i) {
            window.clock->advance(milliseconds(i == 0 ? 1 : 30));
            got += sent(window, id);
        }
        QCOMPARE(got, firstSteps);
        // Time for 200 steps, well past the longest row's 98, so the fling has to end by itself.
        // The checks after it make sure that it left no timer behind.
        window.clock->advance(milliseconds(30 * 200));
        got += sent(window, id);
        QCOMPARE(got.size(), steps);
        QVERIFY(!page.model().flingActive);
        QCOMPARE(window.clock->pending(), 0);
        // The total includes the update sent before the journal was emptied, because the peer's
        // position is not reset with it.
        QCOMPARE(scrolled(window, id)[QStringLiteral("y")].toInt(), scrolledY);
    }

    // A press, a hover or a new gesture ends a running fling; a gesture's
    // end returns at once and drops the step that was due.
    void flingStops_data()
    {
        QTest::addColumn<QString>("by");
        QTest::newRow("press") << "press";
        QTest::newRow("hover") << "hover";
        QTest::newRow("new gesture") << "gesture";
        QTest::newRow("pointer leaves") << "leave";
    }
    void flingStops()
    {
        QFETCH(QString, by);
        TestWindow window;
        WheelPage page(window, kWheelWindowsPeer);
        QVERIFY(page.connected());
        const QString id = page.ffi->sessionId;
        page.panStart();
        page.panUpdate(QPointF(0, 10));
        page.panEnd();
        // Two steps pass first, so that each row stops a fling that is really running.
        window.clock->advance(milliseconds(60));
        m_sim.entries(true);
        input::MousePointerEvent e;
        e.windowPosition = QPointF(300, 300);
        e.localPosition = QPointF(300, 272);
        if (by == QLatin1String("press")) {
            // The press is followed by its release, so no button stays down for the rest of the
            // row.
            e.buttons = e.button = 1;
            page.model().onPointDownImage(e);
            e.buttons = 0;
            page.model().onPointUpImage(e);
        } else if (by == QLatin1String("hover")) {
            page.model().onPointHoverImage(e);
        } else if (by == QLatin1String("leave")) {
            page.model().enterOrLeave(false);
        } else {
            // A short gesture whose last delta is too small to fling.
            page.panStart();
            page.panUpdate(QPointF(0, 1));
            page.panEnd();
            // Checked before the clock moves: the step that was pending has to be cancelled by
            // then, not merely ignored when it comes due.
            QCOMPARE(window.clock->pending(), 0);
        }
        window.clock->advance(milliseconds(300));
        QStringList got = sent(window, id);
        // The new gesture's own update of 1 is allowed. It cannot hide a surviving fling, whose
        // next steps would run from 9 down to 6 over these 300 ms.
        got.removeIf([](const QString &text) { return !text.contains(QLatin1String("trackpad")) || text == trackpad(0, 1); });
        QCOMPARE(got, QStringList());
        QCOMPARE(window.clock->pending(), 0);
    }

    // Android peers take the trackpad pan as touch pan messages at peer
    // points (the start and end) and deltas (the updates), modifiers added.
    void androidPan()
    {
        TestWindow window;
        WheelPage page(window, kWheelAndroidPeer);
        QVERIFY(page.connected());
        const QString id = page.ffi->sessionId;
        m_sim.entries(true);
        page.panStart();
        // Set after the start and cleared before the end, so only the update may carry the
        // modifier.
        page.model().ctrl = true;
        // Both parts truncate towards zero, giving 3 and -2. The update after it has a pinch but
        // no movement, and sends nothing for this peer.
        page.panUpdate(QPointF(3.7, -2.9));
        page.panUpdate(QPointF(0, 0), 1.5);
        page.model().ctrl = false;
        page.panEnd();
        // Gives a fling time to show itself. The exact list below then proves that the end sends
        // neither fling steps nor a scale reset.
        window.clock->advance(milliseconds(300));
        const auto pan = [](const char *type, int x, int y) {
            return QJsonObject{{"k", "touch"}, {"v", QJsonObject{{"t", type}, {"v", QJsonObject{{"x", x}, {"y", y}}}}}};
        };
        QJsonObject update = pan("pan_update", 3, -2);
        // The modifier sits at the top level beside the touch record, and its value is the string
        // "true", not a JSON boolean.
        update.insert(QStringLiteral("ctrl"), QStringLiteral("true"));
        QCOMPARE(sent(window, id), (QStringList{pointer(pan("pan_start", 100, 100)), pointer(update), pointer(pan("pan_end", 100, 100))}));
    }
};

TAVELIN_TEST(TstSessionWheel)
#include "tst_session_wheel.moc"
