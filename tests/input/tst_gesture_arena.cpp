/*
 * Tests how competing gesture members are resolved, how pointer events reach their routes, and how
 * virtual timers fire. The arena cases are small scripts: each step calls the arena, an entry or
 * the clock, and the probe members append their wins and losses to a shared log that is compared
 * at the end. Because log order is compared too, the tests pin the sequence of the callbacks as
 * well as the outcome. Time moves only when a test advances the clock, and deferred wins arrive
 * only on a flush, so nothing here waits in real time.
 */
#include "gesture_harness.h"
#include "test_main.h"

#include "input/gesture_arena.h"
#include "input/gesture_clock.h"
#include "input/pointer_router.h"

#include <QTest>

#include <map>

using namespace quillon::input;
using namespace tavelin::test;

class TstGestureArena : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Steps on pointer 1's arena: "A" adds member A, "A+" / "A-" make it accept
    // or reject through its entry, then close, sweep, hold, release and flush
    // (the end of the current event); "holdA" / "releaseA" hold and release
    // on behalf of member A. The log has the members' results.
    void resolution_data()
    {
        // The results column is the whole log in order, so an empty list means that no member was
        // told anything.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QStringList>("results");
        QTest::newRow("a lone member wins after the event") << "A close" << QStringList{};
        QTest::newRow("... once the event is handled") << "A close flush" << QStringList{"A+"};
        QTest::newRow("sweep: the first wins") << "A B C close sweep" << QStringList{"A+", "B-", "C-"};
        QTest::newRow("a held arena is not swept") << "A B close hold sweep" << QStringList{};
        // The sweep asked for during the hold is remembered and runs on release, with no second
        // sweep step.
        QTest::newRow("release sweeps what was put off") << "A B close hold sweep release"
                                                         << QStringList{"A+", "B-"};
        QTest::newRow("release without a pending sweep") << "A B close hold release flush" << QStringList{};
        // B's accept is only noted while the arena is open; closing it settles the matter. The
        // loser is told before the winner here, whereas a sweep tells the winner first.
        QTest::newRow("accept while open wins at close") << "A B B+ close" << QStringList{"A-", "B+"};
        QTest::newRow("accept after close wins at once") << "A B close B+" << QStringList{"A-", "B+"};
        // A's leaving makes B the lone member, whose win waits for the flush just as in the first
        // rows.
        QTest::newRow("the last one left wins") << "A B close A- flush" << QStringList{"A-", "B+"};
        // B leaves before the flush, so the win that was due to it must not arrive, and the sweep
        // finds nobody.
        QTest::newRow("all leave") << "A B close A- B- flush sweep" << QStringList{"A-", "B-"};
        // A+ settles the arena and logs B- then A+; the later steps through B's entry and the
        // sweep add nothing.
        QTest::newRow("a resolved arena ignores late calls") << "A B close A+ B+ B- sweep" << QStringList{"B-", "A+"};
        // A hold only puts off sweeping; an explicit accept still decides at once, and the pending
        // release and sweep then find nothing to do.
        QTest::newRow("the winner of a held arena") << "A B close hold B+ release sweep" << QStringList{"A-", "B+"};
        QTest::newRow("one holder's release leaves another's hold") << "A B C close holdB holdC sweep releaseC"
                                                                    << QStringList{};
        QTest::newRow("the last holder's release sweeps") << "A B C close holdB holdC sweep releaseC releaseB"
                                                          << QStringList{"A+", "B-", "C-"};
        // B still holds, so the sweep stays put off.
        QTest::newRow("a release of what was not held changes nothing") << "A B close holdB sweep releaseA"
                                                                        << QStringList{};
    }
    void resolution()
    {
        QFETCH(QString, steps);
        QFETCH(QStringList, results);
        VirtualGestureClock clock;
        GestureArenaManager arena(clock);
        QStringList log;
        std::map<QString, std::unique_ptr<ProbeMember>> members;
        std::map<QString, GestureArenaEntry> entries;
        for (const QString &step : steps.split(QLatin1Char(' '))) {
            // Whole words are matched before prefixes: a bare "hold" also starts with "hold" and
            // would otherwise look up a member with an empty name. "holdB" leaves "B" after 4
            // characters, "releaseC" leaves "C" after 7.
            if (step == QLatin1String("close"))
                arena.close(1);
            else if (step == QLatin1String("sweep"))
                arena.sweep(1);
            else if (step == QLatin1String("hold"))
                arena.hold(1);
            else if (step == QLatin1String("release"))
                arena.release(1);
            else if (step.startsWith(QLatin1String("hold")))
                arena.hold(1, members.at(step.mid(4)).get());
            else if (step.startsWith(QLatin1String("release")))
                arena.release(1, members.at(step.mid(7)).get());
            else if (step == QLatin1String("flush"))
                clock.flush();
            else if (step.size() == 2)
                entries.at(step.left(1)).resolve(step.endsWith(QLatin1Char('+')) ? GestureDisposition::accepted
                                                                                   : GestureDisposition::rejected);
            else {
                // The map owns the member and the arena gets a bare pointer, so the member is
                // stored before it is added.
                members[step] = std::make_unique<ProbeMember>(step, log);
                entries[step] = arena.add(1, members[step].get());
            }
        }
        QCOMPARE(log, results);
    }

    // Arenas of different pointers are apart; a decided arena is gone.
    void arenasPerPointer()
    {
        VirtualGestureClock clock;
        GestureArenaManager arena(clock);
        QStringList log;
        ProbeMember a(QStringLiteral("A"), log);
        ProbeMember b(QStringLiteral("B"), log);
        arena.add(1, &a);
        arena.add(1, &b);
        // The same two members join pointer 2 in the opposite order, and only this entry is kept
        // to decide that arena.
        const GestureArenaEntry b2 = arena.add(2, &b);
        arena.add(2, &a);
        arena.close(1);
        arena.close(2);
        arena.hold(1);
        b2.resolve(GestureDisposition::accepted);
        QCOMPARE(log, (QStringList{"A-", "B+"}));
        QVERIFY(!arena.hasArena(2));
        // Deciding pointer 2 leaves pointer 1 held with both members, though A and B belong to
        // both arenas.
        QVERIFY(arena.isHeld(1));
        QCOMPARE(arena.members(1).size(), 2);
    }

    // Routes run in the order they were added; one removed by an earlier
    // handler of the same event is skipped; adding again replaces the handler.
    void routes()
    {
        PointerRouter router;
        QStringList log;
        // Only the addresses of these integers matter, as the owners' keys; their values are not
        // used.
        int a = 0;
        int b = 0;
        int c = 0;
        router.addRoute(7, &a, [&](const PointerEvent &) {
            log << "a";
            router.removeRoute(7, &b);
        });
        router.addRoute(7, &b, [&](const PointerEvent &) { log << "b"; });
        router.addRoute(7, &c, [&](const PointerEvent &) { log << "c"; });
        router.addRoute(8, &b, [&](const PointerEvent &) { log << "b8"; });
        PointerEvent event;
        event.pointer = 7;
        router.route(event);
        QCOMPARE(log, (QStringList{"a", "c"}));
        // Owner c already has a route for pointer 7, so the next event must log "c2" once and no
        // "c".
        router.addRoute(7, &c, [&](const PointerEvent &) { log << "c2"; });
        router.removeRoutes(&a);
        log.clear();
        router.route(event);
        // b's route for pointer 7 was removed above, but its route for pointer 8 must still run.
        event.pointer = 8;
        router.route(event);
        QCOMPARE(log, (QStringList{"c2", "b8"}));
        QVERIFY(!router.hasRoute(7, &a));
    }

    // Timers fire in order of due time; one started while firing fires in the
    // same advance when due; a stopped timer, or one deleted by its own
    // callback, fires no more.
    void virtualClock()
    {
        VirtualGestureClock clock;
        QStringList log;
        auto late = clock.createTimer();
        auto early = clock.createTimer();
        auto stopped = clock.createTimer();
        auto chained = clock.createTimer();
        late->start(300ms, [&] { log << QStringLiteral("late %1").arg(clock.now().count()); });
        early->start(100ms, [&] {
            // Inside a callback the clock reads the timer's due time, 100, not the 299 being
            // advanced to. The chained timer is therefore due at 100 + 50 = 150, within the same
            // advance.
            log << QStringLiteral("early %1").arg(clock.now().count());
            chained->start(50ms, [&] { log << QStringLiteral("chained %1").arg(clock.now().count()); });
            // Destroys the timer whose callback is running, so the clock has to cope with the
            // timer being gone when the callback returns.
            early.reset();
        });
        stopped->start(200ms, [&] { log << "stopped"; });
        stopped->stop();
        QVERIFY(!stopped->isActive());
        QVERIFY(late->isActive());
        clock.advance(299ms);
        QCOMPARE(log, (QStringList{"early 100", "chained 150"}));
        // After the due timers the clock still goes on to the full 299, one short of the late
        // timer.
        QCOMPARE(clock.now().count(), 299);
        clock.advance(1ms);
        QCOMPARE(log.last(), QStringLiteral("late 300"));
        QVERIFY(!late->isActive());
        // Fired, stopped and deleted timers must all have left the queue.
        QCOMPARE(clock.pendingCount(), 0);
    }
};

TAVELIN_TEST(TstGestureArena)
#include "tst_gesture_arena.moc"
