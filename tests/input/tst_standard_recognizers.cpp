/*
 * Feeds scripted touches to the tap, double-tap, long-press and scale recognizers and compares the
 * callbacks they make, logged with time and position, with expected lists. Each test builds a
 * GestureHarness, sets the callbacks and fills h.recognizers before the first down, because that
 * is when recognizers take a pointer. Time passes only through h.at(), which goes to a moment, and
 * h.advance(), which adds to it. A ProbeRecognizer acts as the rival in the arena, and its log
 * tells who won: "probe-1" means it lost pointer 1, "probe+1" that it got it. Logged local
 * positions are the global ones less (10, 20), so (100, 100) appears as (90,80).
 */
#include "gesture_harness.h"
#include "test_main.h"

#include "input/double_tap_gesture_recognizer.h"
#include "input/long_press_gesture_recognizer.h"
#include "input/scale_gesture_recognizer.h"
#include "input/tap_gesture_recognizer.h"

#include <QTest>

using namespace quillon::input;
using namespace tavelin::test;

class TstStandardRecognizers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A touch at (100, 100) that moves by `move` and is lifted at `liftAt`.
    // With competition a probe shares the arena, so the tap does not win at
    // once: its down waits for 100 ms or the sweep at the up.
    void tap_data()
    {
        // A distance of 18 is still accepted and 19 is not. The logged down position is where the
        // touch began, even when the callback comes after the move; the up position includes the
        // move, as in (108,80).
        QTest::addColumn<bool>("competition");
        QTest::addColumn<double>("move");
        QTest::addColumn<int>("liftAt");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("alone: wins at the touch") << false << 0.0 << 50
                                                  << QStringList{"down 0 (90,80)", "up 50 (90,80)", "tap 50"};
        QTest::newRow("down at 100 ms") << true << 0.0 << 150
                                        << QStringList{"down 100 (90,80)", "up 150 (90,80)", "tap 150"};
        QTest::newRow("down when it wins at the up") << true << 0.0 << 50
                                                     << QStringList{"down 50 (90,80)", "up 50 (90,80)", "tap 50"};
        QTest::newRow("moved 18: still a tap") << true << 18.0 << 50
                                               << QStringList{"down 50 (90,80)", "up 50 (108,80)", "tap 50"};
        QTest::newRow("moved 19: no tap") << true << 19.0 << 50 << QStringList{};
        // The down has been reported at 100 ms and cannot be taken back. The move at 140 ms then
        // ends the tap, so no up or tap follows.
        QTest::newRow("moved 19 after the down") << true << 19.0 << 150 << QStringList{"down 100 (90,80)"};
    }
    void tap()
    {
        QFETCH(bool, competition);
        QFETCH(double, move);
        QFETCH(int, liftAt);
        QFETCH(QStringList, expected);
        GestureHarness h;
        QStringList log;
        QStringList probeLog;
        TapGestureRecognizer tap(h.dispatcher);
        ProbeRecognizer probe(h.dispatcher, probeLog);
        tap.onTapDown = [&](const TapDownDetails &d) {
            log << QStringLiteral("down %1 %2").arg(h.now()).arg(pointText(d.localPosition));
            // A failing QVERIFY returns from the lambda only, but still marks the test as failed.
            QVERIFY(d.kind == PointerDeviceKind::touch);
        };
        tap.onTapUp = [&](const TapUpDetails &d) { log << QStringLiteral("up %1 %2").arg(h.now()).arg(pointText(d.localPosition)); };
        tap.onTap = [&] { log << QStringLiteral("tap %1").arg(h.now()); };
        // The tap is listed ahead of the probe, and it is the one that wins when the arena is
        // swept at the up.
        h.recognizers = {&tap};
        if (competition)
            h.recognizers << &probe;
        h.down(1, {100, 100});
        // For the late lifts the move happens 10 ms before the up, at 140 ms, after the down was
        // reported at 100 ms. For the early ones it happens at time 0, before any down in the rows
        // with competition.
        if (liftAt > 100)
            h.at(liftAt - 10);
        h.moveBy(1, {move, 0});
        h.at(liftAt);
        h.up(1);
        // Runs well past the 100 ms timer, so a callback that came after the up would still reach
        // the log.
        h.advance(500ms);
        QCOMPARE(log, expected);
    }

    // A secondary-button press, or a tap recognizer without callbacks, takes no pointer.
    void tapTakesOnlyWhatItReports()
    {
        // A route in the dispatcher's router shows that the recognizer took the pointer. Callbacks
        // are looked at when the pointer goes down: pointer 1 arrives with none set, pointer 2
        // with the wrong button for onTap, and pointer 3 fits.
        GestureHarness h;
        TapGestureRecognizer tap(h.dispatcher);
        h.recognizers = {&tap};
        h.down(1, {0, 0});
        QVERIFY(!h.dispatcher.router().hasRoute(1, &tap));
        tap.onTap = [] {};
        h.down(2, {0, 0}, kSecondaryButton, PointerDeviceKind::mouse);
        QVERIFY(!h.dispatcher.router().hasRoute(2, &tap));
        h.down(3, {0, 0}, kPrimaryButton, PointerDeviceKind::mouse);
        QVERIFY(h.dispatcher.router().hasRoute(3, &tap));
    }

    // A tap at (100, 100) from 0 to 20 ms, then a second at `secondAt`, offset by `offset`.
    void doubleTap_data()
    {
        // The first up is at 20 ms, so a 300 ms wait ends at 320: a second touch at 319 counts and
        // one at 320 is too late. The offset (60, 60) is about 85 away and accepted, while 101 is
        // not. The second up comes 20 ms after its down, hence 150 and 170.
        QTest::addColumn<int>("secondAt");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("second tap 150 ms later") << 150 << QPointF(60, 60)
                                                 << QStringList{"down 150 (150,140)", "double 170"};
        QTest::newRow("at the end of the 300 ms") << 319 << QPointF() << QStringList{"down 319 (90,80)", "double 339"};
        QTest::newRow("300 ms after the first up") << 320 << QPointF() << QStringList{};
        // The second touch comes too soon and counts as a new first tap. No third one follows, so
        // nothing is reported.
        QTest::newRow("before 40 ms: starts over") << 30 << QPointF() << QStringList{};
        QTest::newRow("101 away: ignored") << 150 << QPointF(101, 0) << QStringList{};
    }
    void doubleTap()
    {
        QFETCH(int, secondAt);
        QFETCH(QPointF, offset);
        QFETCH(QStringList, expected);
        GestureHarness h;
        QStringList log;
        QStringList probeLog;
        DoubleTapGestureRecognizer doubleTap(h.dispatcher);
        ProbeRecognizer probe(h.dispatcher, probeLog);
        doubleTap.onDoubleTapDown = [&](const TapDownDetails &d) {
            log << QStringLiteral("down %1 %2").arg(h.now()).arg(pointText(d.localPosition));
        };
        doubleTap.onDoubleTap = [&] { log << QStringLiteral("double %1").arg(h.now()); };
        h.recognizers = {&doubleTap, &probe};
        h.down(1, {100, 100});
        h.at(20);
        h.up(1);
        h.at(secondAt);
        h.down(2, QPointF(100, 100) + offset);
        h.advance(20ms);
        h.up(2);
        // Longer than the 300 ms wait, so a first tap still waiting for its partner is given up
        // before the checks.
        h.advance(500ms);
        QCOMPARE(log, expected);
        // The first tap's arena was held and is decided either way.
        QVERIFY(!h.dispatcher.arena().hasArena(1));
        // Exactly one side gets pointer 1: the probe when no double tap was recognized, the double
        // tap otherwise.
        QCOMPARE(probeLog.contains(QStringLiteral("probe+1")), expected.isEmpty());
    }

    // A touch held at (100, 100), moved by `move` at 300 ms (and 200 further at
    // 600 ms), lifted at `liftAt`.
    void longPress_data()
    {
        // The down is reported at once, without waiting for the arena. A move of 10 within the
        // first 500 ms is tolerated and not reported. The later 200 brings the finger to x = 310,
        // logged as local 300 and as 210 from the origin.
        QTest::addColumn<double>("move");
        QTest::addColumn<int>("liftAt");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("held 500 ms, moved, lifted")
            << 10.0 << 700
            << QStringList{"down 0 (90,80)", "long 500", "move 600 (300,80) (210,0)", "up 700"};
        QTest::newRow("lifted at 400 ms") << 0.0 << 400 << QStringList{"down 0 (90,80)"};
        // Passing the slop before 500 ms gives the press up for good: the move at 600 ms and the
        // lift are not reported either.
        QTest::newRow("moved 19 before 500 ms") << 19.0 << 700 << QStringList{"down 0 (90,80)"};
    }
    void longPress()
    {
        QFETCH(double, move);
        QFETCH(int, liftAt);
        QFETCH(QStringList, expected);
        GestureHarness h;
        QStringList log;
        QStringList probeLog;
        LongPressGestureRecognizer longPress(h.dispatcher);
        ProbeRecognizer probe(h.dispatcher, probeLog);
        longPress.onLongPressDown = [&](const LongPressDownDetails &d) {
            log << QStringLiteral("down %1 %2").arg(h.now()).arg(pointText(d.localPosition));
        };
        longPress.onLongPress = [&] { log << QStringLiteral("long %1").arg(h.now()); };
        longPress.onLongPressMoveUpdate = [&](const LongPressMoveUpdateDetails &d) {
            log << QStringLiteral("move %1 %2 %3").arg(h.now()).arg(pointText(d.localPosition), pointText(d.offsetFromOrigin));
        };
        longPress.onLongPressUp = [&] { log << QStringLiteral("up %1").arg(h.now()); };
        h.recognizers = {&longPress, &probe};
        h.down(1, {100, 100});
        h.at(300);
        h.moveBy(1, {move, 0});
        // Only touches held beyond 600 ms get the second move, which comes after the long press
        // was recognized at 500 ms and so is no longer limited by the slop.
        if (liftAt > 600) {
            h.at(600);
            h.moveBy(1, {200, 0});
        }
        h.at(liftAt);
        h.up(1);
        h.advance(500ms);
        QCOMPARE(log, expected);
    }

    // Two fingers spreading apart: start once past the slop, the focal point
    // and its delta, the scale since the second finger touched, the pointer
    // count; lifting a finger ends the scale with the lifted finger's velocity.
    void scale()
    {
        GestureHarness h;
        QStringList log;
        QStringList probeLog;
        ScaleGestureRecognizer scale(h.dispatcher);
        ProbeRecognizer probe(h.dispatcher, probeLog);
        QList<ScaleUpdateDetails> updates;
        scale.onStart = [&](const ScaleStartDetails &d) {
            log << QStringLiteral("start %1 %2 %3").arg(h.now()).arg(pointText(d.focalPoint)).arg(d.pointerCount);
        };
        scale.onUpdate = [&](const ScaleUpdateDetails &d) { updates << d; };
        scale.onEnd = [&](const ScaleEndDetails &d) {
            log << QStringLiteral("end %1 %2 %3").arg(h.now()).arg(pointText(d.velocity)).arg(d.pointerCount);
        };
        h.recognizers = {&scale, &probe};
        h.down(1, {100, 100});
        // The fingers are 100 apart with their focal point at (150, 100). That distance is the
        // base for the later scale values.
        h.down(2, {200, 100});
        h.moveTo(2, {202, 100}); // within the slops, scale 1.02
        QVERIFY(log.isEmpty());
        QVERIFY(updates.isEmpty());
        h.at(50);
        h.moveTo(2, {300, 100});
        // The start waits for the move that passes the slop, and it reports the focal point of
        // that moment, halfway between 100 and 300.
        QCOMPARE(log, QStringList{"start 50 (200,100) 2"});
        // Starting the scale wins the arenas of both fingers at once, so the probe loses each of
        // them.
        QCOMPARE(probeLog, (QStringList{"probe-1", "probe-2"}));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates[0].focalPoint, QPointF(200, 100));
        QCOMPARE(updates[0].localFocalPoint, QPointF(190, 80));
        // Measured from the focal point after the small move, (151, 100), although that move was
        // not reported: 200 - 151 = 49.
        QCOMPARE(updates[0].focalPointDelta, QPointF(49, 0));
        QCOMPARE(updates[0].scale, 2.0);
        QCOMPARE(updates[0].pointerCount, 2);
        h.advance(16ms);
        h.moveTo(2, {316, 100});
        h.advance(16ms);
        h.moveTo(2, {332, 100});
        // The fingers are now 232 apart against the original 100.
        QCOMPARE(updates.last().scale, 2.32);
        // The velocity counts from the move at 50 ms: the pause before it is too long.
        h.up(2);
        // Two moves of 16 in 16 ms each give 1000 per second, at 50 + 16 + 16 = 82 ms. The count
        // is that of the fingers still down.
        QCOMPARE(log.last(), QStringLiteral("end 82 (1000,0) 1"));
        // The remaining finger starts a new scale when it moves.
        h.moveTo(1, {90, 100});
        // A single finger has no distance to compare, so the scale stays 1.0, and the delta is its
        // own move from 100 to 90.
        QCOMPARE(log.last(), QStringLiteral("start 82 (90,100) 1"));
        QCOMPARE(updates.last().scale, 1.0);
        QCOMPARE(updates.last().focalPointDelta, QPointF(-10, 0));
        h.up(1);
        QCOMPARE(log.last(), QStringLiteral("end 82 (0,0) 0"));
    }
};

TAVELIN_TEST(TstStandardRecognizers)
#include "tst_standard_recognizers.moc"
