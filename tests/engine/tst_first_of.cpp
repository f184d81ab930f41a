// A task or a signal raced against a deadline: the first settles it, what
// comes later is dropped, a failure is passed on.
#include "await_task.h"
#include "test_main.h"

#include "engine/first_of.h"

#include <QCoroTimer>
#include <QTest>

#include <stdexcept>

using namespace std::chrono_literals;
using namespace quillon::engine;
using tavelin::test::await;

namespace {

// Answers value after delay, or throws when value is negative.
QCoro::Task<int> answerAfter(std::chrono::milliseconds delay, int value, bool *ended = nullptr)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    if (ended)
        *ended = true;
    if (value < 0)
        throw std::runtime_error("refused");
    co_return value;
}

QCoro::Task<int> answerAtOnce(int value)
{
    co_return value;
}

} // namespace

class TstFirstOf : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void taskAgainstLimit_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("answers first") << 0 << 5000 << std::optional<int>(7);
        QTest::newRow("limit first") << 300 << 20 << std::optional<int>();
        QTest::newRow("no time left") << 300 << -5 << std::optional<int>();
    }
    void taskAgainstLimit()
    {
        QFETCH(int, delayMs);
        QFETCH(int, limitMs);
        QFETCH(std::optional<int>, expected);
        bool ended = false;
        QCOMPARE(await(withinLimit(answerAfter(std::chrono::milliseconds(delayMs), 7, &ended), std::chrono::milliseconds(limitMs))),
                 expected);
        // A loser runs on alone; its late answer reaches nobody.
        QTRY_VERIFY(ended);
    }

    void answeredBeforeAwaitedNeedsNoDeadline()
    {
        QCOMPARE(await(withinLimit(answerAtOnce(3), 0ms)), std::optional<int>(3));
    }

    void failureIsPassedOn()
    {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(withinLimit(answerAfter(0ms, -1), 5000ms)));
    }

    void lateFailureIsDropped()
    {
        bool ended = false;
        QCOMPARE(await(withinLimit(answerAfter(100ms, -1, &ended), 10ms)), std::optional<int>());
        QTRY_VERIFY(ended);
    }

    void voidTask()
    {
        int ended = 0;
        auto pause = [&ended](std::chrono::milliseconds delay) -> QCoro::Task<void> {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(delay);
            co_await timer;
            ++ended;
        };
        QVERIFY(await(withinLimit(pause(0ms), 5000ms)).has_value());
        QVERIFY(!await(withinLimit(pause(300ms), 10ms)).has_value());
        QTRY_COMPARE(ended, 2);
    }

    // An outside end (a dialog dismissed) wins over a task that has not answered.
    void expiredFromOutside()
    {
        bool ended = false;
        auto first = raceTask(answerAfter(300ms, 1, &ended));
        QTimer::singleShot(0, first.get(), [&first] { first->expire(); });
        auto wait = [](std::shared_ptr<FirstOf<int>> f) -> QCoro::Task<std::optional<int>> { co_return co_await *f; };
        QCOMPARE(await(wait(first)), std::optional<int>());
        QVERIFY(first->hasExpired());
        QTRY_VERIFY(ended);
    }

    // A gate on signals: the first signal settles it, the deadline tells a
    // time-out apart, and the waiter resumes only after the signal returned.
    void signalGate_data()
    {
        QTest::addColumn<bool>("emitFirst");
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::newRow("signal") << true << std::optional<bool>(true);
        QTest::newRow("deadline") << false << std::optional<bool>();
    }
    void signalGate()
    {
        QFETCH(bool, emitFirst);
        QFETCH(std::optional<bool>, expected);
        QTimer source;
        source.setSingleShot(true);
        bool inSignal = false;
        bool resumedInSignal = false;
        bool expired = false;
        auto run = [&]() -> QCoro::Task<std::optional<bool>> {
            FirstOf<bool> gate;
            connect(&source, &QTimer::timeout, &gate, [&] {
                inSignal = true;
                gate.settle(true);
                gate.settle(false); // dropped: the gate settles once
                inSignal = false;
            });
            gate.expireAfter(emitFirst ? 5000ms : 10ms);
            source.start(emitFirst ? 0ms : 5000ms);
            std::optional<bool> result = co_await gate;
            resumedInSignal = inSignal;
            expired = gate.hasExpired();
            co_return result;
        };
        QCOMPARE(await(run()), expected);
        QVERIFY(!resumedInSignal);
        QCOMPARE(expired, !expected.has_value());
    }
};

TAVELIN_TEST(TstFirstOf)
#include "tst_first_of.moc"
