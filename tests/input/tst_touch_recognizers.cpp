/*
 * Drives three touch recognizers through scripted finger gestures and checks what they report and
 * who wins the arenas. A test hands the harness's dispatcher to the recognizers, sets callbacks
 * that append text to a log, and registers them in h.recognizers before the first down. It then
 * moves the clock with at() or advance(), which lets due timers fire, between calls of down,
 * moveBy and up, and compares the log. Probe recognizers compete in the same arenas and note
 * probe+N or probe-N for finger N. Local positions are the global ones less (10, 20), so (140,
 * 100) reads (130,80).
 */
#include "gesture_harness.h"
#include "test_main.h"

#include "input/custom_touch_gesture_recognizer.h"
#include "input/double_finer_tap_gesture_recognizer.h"
#include "input/hold_tap_move_gesture_recognizer.h"

#include <QLoggingCategory>
#include <QTest>

using namespace quillon::input;
using namespace tavelin::test;

// Apart from the logging rule the slots share nothing. The harness is declared before the
// recognizers built from its dispatcher, so it is destroyed after them.
class TstTouchRecognizers : public QObject
{
    Q_OBJECT

    // Hold-drag callbacks as "start|update|end <time> ...".
    static void recordHoldDrag(HoldTapMoveGestureRecognizer &holdDrag, GestureHarness &h, QStringList &log)
    {
        // The lambdas refer to h and log, so both have to outlive the last callback. The entry is
        // written before the check, because a failing QVERIFY returns from the lambda alone.
        holdDrag.onHoldDragStart = [&](const DragStartDetails &d) {
            log << QStringLiteral("start %1").arg(h.now());
            QVERIFY(d.kind == PointerDeviceKind::touch);
        };
        holdDrag.onHoldDragUpdate = [&](const DragUpdateDetails &d) {
            log << QStringLiteral("update %1 %2 %3").arg(h.now()).arg(pointText(d.delta), pointText(d.localPosition));
        };
        holdDrag.onHoldDragEnd = [&](const DragEndDetails &d) {
            log << QStringLiteral("end %1").arg(h.now());
            QCOMPARE(d.velocity, QPointF());
        };
    }

private Q_SLOTS:
    // fingerCount awaits three debug messages with QTest::ignoreMessage, and an awaited message
    // that does not arrive fails the test, so debug output has to be switched on first.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("tavelin.input.debug=true")); }

    // A first press at (100, 100) from 0 to 20 ms with firstButtons; a second
    // touch at secondAt, offset from it, moved by moveBy moveAt ms after it
    // touched and lifted liftAt ms after it touched (-1: not).
    void holdDrag_data()
    {
        QTest::addColumn<int>("firstButtons");
        QTest::addColumn<int>("secondAt");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<int>("moveAt");
        QTest::addColumn<QPointF>("moveBy");
        QTest::addColumn<int>("liftAt");
        QTest::addColumn<QStringList>("expected");
        // The hold is timed from the second touch: 150 + 300 = 450. At 500 ms the finger goes from
        // (105, 105) to (105, 135), which is (95,115) in local terms, and it lifts at 150 + 500 =
        // 650.
        QTest::newRow("held still: start at 300 ms, update, end")
            << kPrimaryButton << 150 << QPointF(5, 5) << 350 << QPointF(0, 30) << 500
            << QStringList{"start 450", "update 500 (0,30) (95,115)", "end 650"};
        QTest::newRow("a move within 18 after the start reports nothing")
            << kPrimaryButton << 150 << QPointF() << 350 << QPointF(0, 18) << 500
            << QStringList{"start 450", "end 650"};
        // Moving past 18 cuts the 300 ms wait short, and the update carries the whole 20, not just
        // the part beyond 18.
        QTest::newRow("moving 20 at once starts at the move")
            << kPrimaryButton << 150 << QPointF() << 0 << QPointF(20, 0) << 200
            << QStringList{"start 150", "update 150 (20,0) (110,80)", "end 350"};
        // Released at 250 ms, before the start due at 450, so a listener has to cope with an end
        // that had no start.
        QTest::newRow("lifted before 300 ms: the end, no start")
            << kPrimaryButton << 150 << QPointF() << -1 << QPointF() << 100 << QStringList{"end 250"};
        // 30 ms is 10 ms after the lift at 20, too soon for a second tap. With no third touch to
        // follow, holding this new first tap for 500 ms reports nothing.
        QTest::newRow("second touch at 30 ms: a new first tap")
            << kPrimaryButton << 30 << QPointF() << -1 << QPointF() << 500 << QStringList{};
        QTest::newRow("second touch 150 away: ignored")
            << kPrimaryButton << 150 << QPointF(150, 0) << 100 << QPointF(0, 40) << 500 << QStringList{};
        // An offset of (60, 80) is exactly 100 long, so the limit itself is still inside.
        QTest::newRow("second touch 100 away: taken")
            << kPrimaryButton << 150 << QPointF(60, 80) << -1 << QPointF() << 500
            << QStringList{"start 450", "end 650"};
        // 330 is 310 ms after the lift at 20, so the first tap no longer counts.
        QTest::newRow("no second touch within 300 ms of the up")
            << kPrimaryButton << 330 << QPointF() << -1 << QPointF() << 500 << QStringList{};
        QTest::newRow("a secondary-button first press is not taken")
            << kSecondaryButton << 150 << QPointF() << -1 << QPointF() << 500 << QStringList{};
    }
    void holdDrag()
    {
        QFETCH(int, firstButtons);
        QFETCH(int, secondAt);
        QFETCH(QPointF, offset);
        QFETCH(int, moveAt);
        QFETCH(QPointF, moveBy);
        QFETCH(int, liftAt);
        QFETCH(QStringList, expected);
        GestureHarness h;
        QStringList log;
        QStringList probeLog;
        HoldTapMoveGestureRecognizer holdDrag(h.dispatcher);
        ProbeRecognizer probe(h.dispatcher, probeLog);
        recordHoldDrag(holdDrag, h, log);
        h.recognizers = {&holdDrag, &probe};
        h.down(1, {100, 100}, firstButtons, firstButtons == kPrimaryButton ? PointerDeviceKind::touch
                                                                          : PointerDeviceKind::mouse);
        // Checked while finger 1 is down, because its arena may be gone after the lift. The
        // secondary button is pressed with a mouse here.
        QCOMPARE(h.dispatcher.arena().members(1).contains(&holdDrag), firstButtons == kPrimaryButton);
        h.at(20);
        h.up(1);
        h.at(secondAt);
        h.down(2, QPointF(100, 100) + offset);
        // Rows without a move have -1; without this test the clock would be set to a time before
        // the second touch.
        if (moveAt >= 0) {
            h.at(secondAt + moveAt);
            h.moveBy(2, moveBy);
        }
        h.at(secondAt + liftAt);
        h.up(2);
        // One more second lets pending timers run out, so a late or doubled callback would still
        // reach the log.
        h.advance(1000ms);
        QCOMPARE(log, expected);
        QVERIFY(!holdDrag.holdDragStarted());
        // The second touch's arena is decided, whatever became of the drag.
        QVERIFY(!h.dispatcher.arena().hasArena(2));
    }

    // A touch before the first tap's 40 ms is taken as a new first tap: a
    // touch held 150 ms after it starts the drag.
    void holdDragEarlyTouchIsNewFirstTap()
    {
        // Touch 2 comes 20 ms after touch 1 lifted and becomes the first tap. Touch 3 comes at
        // 200, 150 ms after touch 2 lifted and 10 away, so the start is due at 200 + 300 = 500.
        GestureHarness h;
        QStringList log;
        HoldTapMoveGestureRecognizer holdDrag(h.dispatcher);
        recordHoldDrag(holdDrag, h, log);
        h.recognizers = {&holdDrag};
        h.down(1, {100, 100});
        h.at(10);
        h.up(1);
        h.at(30);
        h.down(2, {100, 100});
        h.at(50);
        h.up(2);
        h.at(200);
        h.down(3, {110, 100});
        // The empty log also shows that touch 2 was not taken as the second tap, since its lift at
        // 50 would have logged an end.
        h.at(499);
        QVERIFY(log.isEmpty());
        h.at(500);
        QCOMPARE(log, QStringList{"start 500"});
    }

    // Fingers at (100 + 50 i, 100) touch 10 ms apart from 0 ms, the second
    // slides by `slide` at 30 ms, all lift from 80 ms on.
    void twoFingerTap_data()
    {
        QTest::addColumn<int>("fingers");
        QTest::addColumn<double>("slide");
        QTest::addColumn<QStringList>("expected");
        // The down comes with the second finger and has its place, (150, 100) or (140,80) locally.
        // The tap does not come with the last lift at 90 ms but at 300, 300 ms after the first
        // touch.
        QTest::newRow("two fingers") << 2 << 0.0 << QStringList{"down 10 (140,80)", "tap 300"};
        QTest::newRow("one finger") << 1 << 0.0 << QStringList{};
        QTest::newRow("three fingers") << 3 << 0.0 << QStringList{"down 10 (140,80)", "down 20 (190,80)"};
        // A slide of exactly 18 is tolerated; at 19 the down stays reported but no tap follows it.
        QTest::newRow("a finger slides 18") << 2 << 18.0 << QStringList{"down 10 (140,80)", "tap 300"};
        QTest::newRow("a finger slides 19") << 2 << 19.0 << QStringList{"down 10 (140,80)"};
    }
    void twoFingerTap()
    {
        QFETCH(int, fingers);
        QFETCH(double, slide);
        QFETCH(QStringList, expected);
        GestureHarness h;
        QStringList log;
        QStringList probeLog;
        QStringList secondProbeLog;
        DoubleFinerTapGestureRecognizer twoFingerTap(h.dispatcher);
        // Two more members, so that none is left alone in an arena and wins by default.
        ProbeRecognizer probe(h.dispatcher, probeLog);
        ProbeRecognizer secondProbe(h.dispatcher, secondProbeLog);
        twoFingerTap.onDoubleFinerTapDown = [&](const TapDownDetails &d) {
            log << QStringLiteral("down %1 %2").arg(h.now()).arg(pointText(d.localPosition));
        };
        twoFingerTap.onDoubleFinerTap = [&](const TapDownDetails &d) {
            log << QStringLiteral("tap %1").arg(h.now());
            QVERIFY(d.kind == PointerDeviceKind::touch);
        };
        h.recognizers = {&twoFingerTap, &probe, &secondProbe};
        for (int i = 1; i <= fingers; ++i) {
            h.at(10 * (i - 1));
            h.down(i, {50.0 + 50 * i, 100});
        }
        h.at(30);
        if (fingers >= 2)
            h.moveBy(2, {0, slide});
        for (int i = 1; i <= fingers; ++i) {
            h.at(70 + 10 * i);
            h.up(i);
        }
        h.advance(1000ms);
        QCOMPARE(log, expected);
        // No arena stays held: the tap wins them, or its reset lets them go.
        for (int i = 1; i <= fingers; ++i) {
            QVERIFY2(!h.dispatcher.arena().hasArena(i), qPrintable(QString::number(i)));
            // The probe gets a finger's arena exactly when no tap is reported, so a failed tap
            // gives the fingers back to its rivals instead of swallowing them.
            QCOMPARE(probeLog.contains(QStringLiteral("probe+%1").arg(i)), !expected.contains(QStringLiteral("tap 300")));
        }
    }

    // Disposing a recognizer in the middle of a gesture stops its timers and
    // lets go of the arenas it held.
    void disposeResets()
    {
        GestureHarness h;
        QStringList log;
        QStringList probeLog;
        QStringList secondProbeLog;
        HoldTapMoveGestureRecognizer holdDrag(h.dispatcher);
        DoubleFinerTapGestureRecognizer twoFingerTap(h.dispatcher);
        ProbeRecognizer probe(h.dispatcher, probeLog);
        ProbeRecognizer secondProbe(h.dispatcher, secondProbeLog);
        recordHoldDrag(holdDrag, h, log);
        twoFingerTap.onDoubleFinerTap = [&](const TapDownDetails &) { log << "twoFingerTap"; };
        h.recognizers = {&holdDrag, &twoFingerTap, &probe, &secondProbe};
        h.down(1, {100, 100});
        h.at(20);
        h.up(1);
        h.at(100);
        h.down(2, {100, 100});
        h.at(120);
        // The drag start is due at 100 + 300 = 400, so the hold timer is still running at this
        // point.
        holdDrag.dispose();
        twoFingerTap.dispose();
        h.up(2);
        h.advance(1000ms);
        QCOMPARE(log, QStringList{});
        QVERIFY(!h.dispatcher.arena().hasArena(1));
        QVERIFY(!h.dispatcher.arena().hasArena(2));
        // The probe lost touch 1 but wins touch 2, which is possible only if the disposed
        // recognizers have given up their claim on touch 2.
        QCOMPARE(probeLog, (QStringList{"probe-1", "probe+2"}));
    }

    // One scenario through the finger counts: which gesture each update is
    // reported as, and when the debounced changes happen.
    void fingerCount()
    {
        GestureHarness h;
        QStringList log;
        QStringList probeLog;
        CustomTouchGestureRecognizer custom(h.dispatcher);
        ProbeRecognizer probe(h.dispatcher, probeLog);
        custom.onOneFingerPanStart = [&](const DragStartDetails &d) {
            log << QStringLiteral("panStart %1 %2").arg(h.now()).arg(pointText(d.localPosition));
        };
        custom.onOneFingerPanUpdate = [&](const DragUpdateDetails &d) {
            log << QStringLiteral("pan %1").arg(pointText(d.delta));
        };
        custom.onOneFingerPanEnd = [&](const DragEndDetails &) { log << QStringLiteral("panEnd %1").arg(h.now()); };
        custom.onOneFingerPanCancel = [&] { log << "panCancel"; };
        custom.onTwoFingerScaleStart = [&](const ScaleStartDetails &) {
            log << QStringLiteral("scaleStart %1").arg(h.now());
        };
        custom.onTwoFingerScaleUpdate = [&](const ScaleUpdateDetails &d) {
            log << QStringLiteral("scale %1").arg(d.pointerCount);
        };
        custom.onTwoFingerScaleEnd = [&](const ScaleEndDetails &) { log << QStringLiteral("scaleEnd %1").arg(h.now()); };
        custom.onThreeFingerVerticalDragUpdate = [&](const DragUpdateDetails &d) {
            log << QStringLiteral("vertical %1").arg(pointText(d.delta));
        };
        h.recognizers = {&custom, &probe};
        // Takes the log and leaves it empty, so a step sees just what was reported since the one
        // before. A mismatch prints both lists and gives false, which fails the QVERIFY at the
        // calling place.
        const auto step = [&](const QStringList &expected) {
            const QStringList actual = std::exchange(log, {});
            return actual == expected ? true : (qWarning() << "got" << actual << "expected" << expected, false);
        };

        // One finger past the pan slop: the pan starts at once.
        h.down(1, {100, 100});
        h.at(10);
        h.moveBy(1, {40, 0});
        QVERIFY(step({"panStart 10 (130,80)", "pan (40,0)"}));
        h.at(20);
        h.moveBy(1, {10, 0});
        QVERIFY(step({"pan (10,0)"}));

        // 1 -> 2: the pan ends, the scale starts at the first update.
        h.at(30);
        h.down(2, {250, 100});
        QVERIFY(step({"panEnd 30"}));
        h.at(40);
        h.moveBy(2, {10, 0});
        QVERIFY(step({"scaleStart 40", "scale 2"}));

        // 2 -> 1: reported as the scale until 200 ms pass without updates.
        h.at(50);
        h.up(2);
        QVERIFY(step({"scaleEnd 50"}));
        // Each update begins the 200 ms wait anew, so the change comes at 160 + 200 = 360, not at
        // 250. Until then one finger is reported as scale 1, although scaleEnd was logged at 50.
        for (int at : {60, 110, 160}) {
            h.at(at);
            h.moveBy(1, {5, 0});
        }
        QVERIFY(step({"scale 1", "scale 1", "scale 1"}));
        QTest::ignoreMessage(QtDebugMsg, "debounce start oneFingerPan");
        h.at(359);
        QVERIFY(step({}));
        h.at(360);
        // Finger 1 has reached 100 + 40 + 10 + 3 * 5 = 165, so the pan starts at (155,80), on the
        // timer and without a new movement.
        QVERIFY(step({"panStart 360 (155,80)"}));
        h.at(370);
        h.moveBy(1, {5, 0});
        QVERIFY(step({"pan (5,0)"}));

        // 3 fingers: the vertical drag at once.
        h.at(380);
        h.down(2, {250, 100});
        QVERIFY(step({"panEnd 380"}));
        QTest::ignoreMessage(QtDebugMsg, "start threeFingerScale");
        h.at(390);
        h.down(3, {300, 100});
        // The deltas follow the centre of the fingers. With fingers at x 170 and 250 it is 210;
        // the third at 300 shifts it to 240, hence (30,0) though no finger moved.
        QVERIFY(step({"vertical (30,0)"}));
        h.at(400);
        h.moveBy(3, {0, 30});
        // One of three fingers moving by 30 shifts the centre by 30 / 3 = 10.
        QVERIFY(step({"vertical (0,10)"}));

        // 3 -> 2: the scale waits for 200 ms without updates.
        h.at(410);
        h.up(3);
        QVERIFY(step({}));
        h.at(420);
        h.moveBy(2, {0, 20});
        // With two fingers left the shift is 20 / 2 = 10. The update also restarts the wait, so
        // the scale starts at 420 + 200 = 620.
        QVERIFY(step({"vertical (0,10)"}));
        QTest::ignoreMessage(QtDebugMsg, "debounce start twoFingerScale");
        h.at(620);
        QVERIFY(step({"scaleStart 620"}));
        h.at(630);
        h.moveBy(2, {0, 20});
        QVERIFY(step({"scale 2"}));
        h.at(640);
        h.up(1);
        h.up(2);
        QVERIFY(step({"scaleEnd 640"}));

        // Two fingers again within 200 ms of the end: the scale goes on.
        h.at(700);
        h.down(4, {100, 100});
        h.down(5, {200, 100});
        h.at(710);
        h.moveBy(5, {60, 0});
        // No scaleStart here: the fingers came back 60 ms after the end at 640, while the state
        // was still twoFingerScale.
        QVERIFY(step({"scale 2"}));
        h.at(720);
        h.up(4);
        h.up(5);
        QVERIFY(step({"scaleEnd 720"}));
        // The state outlives the end by 200 ms and falls back to none at 720 + 200 = 920.
        QCOMPARE(custom.currentState(), GestureState::twoFingerScale);
        h.at(920);
        QCOMPARE(custom.currentState(), GestureState::none);
        QVERIFY(!log.contains(QStringLiteral("panCancel")));
    }

    // Losing a finger's arena to another recognizer cancels a running pan
    // and returns to none at once, without the 200 ms.
    void rejectionCancelsThePan()
    {
        GestureHarness h;
        QStringList log;
        QStringList probeLog;
        CustomTouchGestureRecognizer custom(h.dispatcher);
        ProbeRecognizer probe(h.dispatcher, probeLog);
        custom.onOneFingerPanStart = [&](const DragStartDetails &) { log << "panStart"; };
        custom.onOneFingerPanEnd = [&](const DragEndDetails &) { log << "panEnd"; };
        custom.onOneFingerPanCancel = [&] { log << "panCancel"; };
        h.recognizers = {&custom, &probe};
        h.down(1, {100, 100});
        h.moveBy(1, {40, 0});
        QCOMPARE(log, QStringList{"panStart"});
        h.down(2, {200, 100});
        QCOMPARE(custom.currentState(), GestureState::oneFingerPan);
        // add() gives a handle through which the probe claims arena 2, and that rejects the custom
        // recognizer for finger 2.
        h.dispatcher.arena().add(2, &probe).resolve(GestureDisposition::accepted);
        QCOMPARE(probeLog, (QStringList{"probe-1", "probe+2"}));
        QCOMPARE(log, (QStringList{"panStart", "panEnd", "panCancel"}));
        QCOMPARE(custom.currentState(), GestureState::none);
        // The finger it kept goes on as a new pan.
        h.moveBy(1, {10, 0});
        // Finger 1's arena was won earlier, as probe-1 shows, so a move of 10 is enough. Updates
        // are not recorded here, so panStart stays the last entry.
        QCOMPARE(log.last(), QStringLiteral("panStart"));
    }
};

TAVELIN_TEST(TstTouchRecognizers)
#include "tst_touch_recognizers.moc"
