// The stand-in core's change of this device's ID: it runs for a while,
// then takes effect or is refused with an error key.
#include "core_fixture.h"
#include "sim_control.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QTest>

using namespace quillon;
using namespace tavelin::test;

class TstIdChange : public QObject
{
    Q_OBJECT

private:
    QLibrary m_core{libraryPath("quillon")};
    SimControl m_control;

    // Asks until the change ends; the answers in order, " " only once.
    QStringList follow(QuillonImpl &core)
    {
        QStringList answers;
        for (int i = 0; i < 500; ++i) {
            const QString answer = await(core.mainGetAsyncStatus());
            if (answers.isEmpty() || answers.last() != answer)
                answers << answer;
            if (answer != QLatin1String(" "))
                break;
            QTest::qWait(5);
        }
        return answers;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_core.load(), qPrintable(m_core.errorString())); }
    void cleanup()
    {
        m_control({{"op", "change_id_delay"}});
        m_control({{"op", "reset"}});
    }

    void aGoodIdTakesEffectAfterItsTime()
    {
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &core = bound.binding;
        const QString before = await(core.mainGetMyId());
        QVERIFY(before != QLatin1String("tavelin7"));
        QElapsedTimer clock;
        clock.start();
        await(core.mainChangeId(QStringLiteral("tavelin7")));
        // Running: the old ID still holds.
        QCOMPARE(await(core.mainGetAsyncStatus()), QStringLiteral(" "));
        QCOMPARE(await(core.mainGetMyId()), before);
        QCOMPARE(follow(core), (QStringList{QStringLiteral(" "), QString()}));
        QVERIFY(clock.elapsed() >= 300);
        QCOMPARE(await(core.mainGetMyId()), QStringLiteral("tavelin7"));
        // The answer stays until the next change.
        QCOMPARE(await(core.mainGetAsyncStatus()), QString());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("error");
        QTest::newRow("too short") << QStringLiteral("abc") << QStringLiteral("invalid_id_tip");
        QTest::newRow("digit first") << QStringLiteral("1abcdef") << QStringLiteral("invalid_id_tip");
        QTest::newRow("not ASCII") << QStringLiteral("abcdéf") << QStringLiteral("invalid_id_tip");
        QTest::newRow("a simulated peer's") << QStringLiteral("peer_one") << QStringLiteral("id_in_use_tip");
    }
    void refusals()
    {
        QFETCH(QString, id);
        QFETCH(QString, error);
        m_control({{"op", "set_peers"}, {"peers", QJsonArray{QJsonObject{{"id", "peer_one"}}}}});
        m_control({{"op", "change_id_delay"}, {"ms", 0}});
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &core = bound.binding;
        const QString before = await(core.mainGetMyId());
        await(core.mainChangeId(id));
        QCOMPARE(await(core.mainGetAsyncStatus()), error);
        QCOMPARE(await(core.mainGetMyId()), before);
        // The error key has an English text.
        QVERIFY(core.translate(error, QStringLiteral("en")) != error);
    }

    // The ID is in force once the change is due, asked about or not.
    void theIdIsReadAfterTheChangeIsDue()
    {
        m_control({{"op", "change_id_delay"}, {"ms", 20}});
        BoundEngine bound(QuillonWire::lookupIn(m_core));
        auto &core = bound.binding;
        await(core.mainChangeId(QStringLiteral("quiet_one")));
        QTRY_COMPARE(await(core.mainGetMyId()), QStringLiteral("quiet_one"));
    }
};

TAVELIN_TEST(TstIdChange)
#include "tst_id_change.moc"
