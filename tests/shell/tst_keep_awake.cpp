// The process's one keep-awake shared by every window: the platform's switch
// goes on with the first window that asks and off only with the last.
#include "test_main.h"

#include "shell/keep_awake.h"

#include <QTest>

using namespace quillon;

class TstKeepAwake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two session windows, each with its own manager, as on Windows where
    // both hold the UI thread's one execution state.
    void oneWindowLettingGoKeepsTheOthersHold()
    {
        QList<bool> applied;
        const auto shared = std::make_shared<shell::SharedKeepAwake>([&](bool on) { applied << on; });
        shell::WakelockManager first(shared->part(), [] { return true; });
        auto second = std::make_unique<shell::WakelockManager>(shared->part(), [] { return true; });
        int pageA = 0, pageB = 0;

        first.enable(&pageA);
        second->enable(&pageB);
        QCOMPARE(applied, QList<bool>{true});
        QCOMPARE(shared->holders(), 2);
        first.disable(&pageA);
        QCOMPARE(applied, QList<bool>{true});
        QCOMPARE(shared->holders(), 1);
        // The second window closes while its session still shows.
        second.reset();
        QCOMPARE(applied, (QList<bool>{true, false}));
        QCOMPARE(shared->holders(), 0);
        first.enable(&pageA);
        QCOMPARE(applied, (QList<bool>{true, false, true}));
    }

    // A part's repeated asks count once, and a part that goes away holding
    // lets go; the shared switch outlives the code that made it.
    void aPartHoldsOnce()
    {
        QList<bool> applied;
        std::shared_ptr<shell::KeepAwake> a, b;
        {
            const auto shared = std::make_shared<shell::SharedKeepAwake>([&](bool on) { applied << on; });
            a = shared->part();
            b = shared->part();
        }
        b->setKeepDisplayAwake(false); // nothing held: nothing switched
        a->setKeepDisplayAwake(true);
        a->setKeepDisplayAwake(true);
        b->setKeepDisplayAwake(true);
        a->setKeepDisplayAwake(false);
        a->setKeepDisplayAwake(false);
        QCOMPARE(applied, QList<bool>{true});
        a.reset();
        QCOMPARE(applied, QList<bool>{true});
        b.reset();
        QCOMPARE(applied, (QList<bool>{true, false}));
    }
};

TAVELIN_TEST(TstKeepAwake)
#include "tst_keep_awake.moc"
