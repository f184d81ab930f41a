// The home tab's poll on the session clock: a first run at once (on the
// clock, not inside start), then one every interval; stop ends them all, the
// first included; a clock that goes first ends them too.
#include "manual_session_clock.h"
#include "test_main.h"

#include "home/home_controls.h"

#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using namespace quillon::home;
using namespace tavelin::test;

class TstClockPoll : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsAtOnceThenEveryInterval()
    {
        ManualSessionClock clock;
        int runs = 0;
        ClockPoll poll(clock, 100ms, [&] { ++runs; });
        QVERIFY(!poll.isActive());
        poll.start();
        poll.start(); // a second start adds no runs
        QVERIFY(poll.isActive());
        QCOMPARE(runs, 0);
        clock.advance();
        QCOMPARE(runs, 1);
        clock.advance(99ms);
        QCOMPARE(runs, 1);
        clock.advance(1ms);
        QCOMPARE(runs, 2);
        clock.advance(300ms);
        QCOMPARE(runs, 5);
        QCOMPARE(clock.pending(), 1);
    }

    void stopEndsEveryRun_data()
    {
        QTest::addColumn<bool>("beforeTheFirst");
        QTest::newRow("before the first run") << true;
        QTest::newRow("between runs") << false;
    }
    void stopEndsEveryRun()
    {
        QFETCH(bool, beforeTheFirst);
        ManualSessionClock clock;
        int runs = 0;
        ClockPoll poll(clock, 100ms, [&] { ++runs; });
        poll.start();
        if (!beforeTheFirst)
            clock.advance(50ms);
        const int before = runs;
        poll.stop();
        QVERIFY(!poll.isActive());
        QCOMPARE(clock.pending(), 0);
        clock.advance(1s);
        QCOMPARE(runs, before);
        // Started again: at once, then on the interval.
        poll.start();
        clock.advance();
        QCOMPARE(runs, before + 1);
    }

    void stopFromInsideARun()
    {
        ManualSessionClock clock;
        int runs = 0;
        std::unique_ptr<ClockPoll> poll;
        poll = std::make_unique<ClockPoll>(clock, 100ms, [&] {
            if (++runs == 2)
                poll->stop();
        });
        poll->start();
        clock.advance(1s);
        QCOMPARE(runs, 2);
        QCOMPARE(clock.pending(), 0);
    }

    void clockGoneFirst()
    {
        int runs = 0;
        auto clock = std::make_unique<ManualSessionClock>();
        ClockPoll poll(*clock, 100ms, [&] { ++runs; });
        poll.start();
        clock->advance();
        clock.reset();
        // Neither stop nor the poll's end touches the clock that went.
        poll.stop();
        poll.start();
        QCOMPARE(runs, 1);
    }
};

TAVELIN_TEST(TstClockPoll)
#include "tst_clock_poll.moc"
