// Turns taken one after another in the order asked, whatever each turn does.
#include "account/turn_queue.h"
#include "await_task.h"
#include "test_main.h"

#include <QCoroTimer>
#include <QTest>

#include <stdexcept>

using namespace quillon::account;
using namespace tavelin::test;
using namespace std::chrono_literals;

class TstTurnQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A turn that waits, one that fails and two that end at once: each starts
    // only after the one before has ended, in the order asked.
    void turnsRunInOrder()
    {
        TurnQueue queue;
        QStringList log;
        int finished = 0;
        auto take = [&](QString name, std::chrono::milliseconds waits, bool fails) -> QCoro::Task<void> {
            try {
                const TurnQueue::Turn turn = co_await queue.next();
                log << name + " starts";
                if (waits.count() > 0)
                    co_await QCoro::sleepFor(waits);
                log << name + " ends";
                if (fails)
                    throw std::runtime_error("the turn failed");
            } catch (const std::runtime_error &) {
                log << name + " failed";
            }
            ++finished;
        };
        take("a", 50ms, false);
        take("b", 10ms, true);
        take("c", 0ms, false);
        take("d", 0ms, false);
        QCOMPARE(log, QStringList{"a starts"});
        QTRY_COMPARE(finished, 4);
        QCOMPARE(log, (QStringList{"a starts", "a ends", "b starts", "b ends", "b failed", "c starts", "c ends",
                                   "d starts", "d ends"}));

        // With every turn ended, the next starts at once.
        take("e", 0ms, false);
        QCOMPARE(log.last(), QStringLiteral("e ends"));
    }

    // A turn outliving its queue ends without touching it.
    void aTurnOutlivesItsQueue()
    {
        auto queue = std::make_unique<TurnQueue>();
        bool ended = false;
        auto take = [&]() -> QCoro::Task<void> {
            const TurnQueue::Turn turn = co_await queue->next();
            co_await QCoro::sleepFor(20ms);
            ended = true;
        };
        take();
        queue.reset();
        QTRY_VERIFY(ended);
    }
};

TAVELIN_TEST(TstTurnQueue)
#include "tst_turn_queue.moc"
