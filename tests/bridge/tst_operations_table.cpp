// The one operations table: its shape, and that the stand-in core exports
// every operation it lists.
#include "core_fixture.h"
#include "test_main.h"

#include "quillon_operations.h"

#include <QSet>
#include <QTest>

using namespace tavelin::test;

// Reads quillon::ops::kOperations from three sides: totals per family, the rules an entry keeps,
// and the symbols a built library exports. No operation is called here. The counts are written out
// by hand, so adding or removing an operation means changing its family's row and the total of
// 296.
class TstOperationsTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void familiesHaveTheirOperations_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("count");
        // The seven counts add up to 296 (11+53+48+60+71+22+31), the total checked below, so an
        // operation filed under some other family upsets one of the checks.
        QTest::newRow("startup") << QStringLiteral("startup") << 11;
        QTest::newRow("options") << QStringLiteral("options") << 53;
        QTest::newRow("identity") << QStringLiteral("identity") << 48;
        QTest::newRow("platform") << QStringLiteral("platform") << 60;
        QTest::newRow("session") << QStringLiteral("session") << 71;
        QTest::newRow("input") << QStringLiteral("input") << 22;
        QTest::newRow("cm") << QStringLiteral("cm") << 31;
    }
    void familiesHaveTheirOperations()
    {
        QFETCH(QString, family);
        QFETCH(int, count);
        int found = 0;
        for (const auto &op : quillon::ops::kOperations)
            found += family == QLatin1String(op.family);
        QCOMPARE(found, count);
    }

    void operationsAreUniqueAndWellFormed()
    {
        QCOMPARE(quillon::ops::kOperationCount, 296);
        QSet<QString> names;
        for (int i = 0; i < quillon::ops::kOperationCount; ++i) {
            const auto &op = quillon::ops::kOperations[i];
            // An entry's index is its position, so the table can be subscripted with it.
            QCOMPARE(op.index, i);
            QVERIFY2(!names.contains(QLatin1String(op.name)), op.name);
            names.insert(QLatin1String(op.name));
            // Compared as two booleans, so both directions fail: a stream result in another mode,
            // and Mode::Stream with a plain result.
            const bool streamResult = qstrcmp(op.result, "event_stream") == 0 || qstrcmp(op.result, "text_stream") == 0;
            QCOMPARE(streamResult, op.mode == quillon::ops::Mode::Stream);
            for (int a = 0; a < op.argCount; ++a) {
                // Session operations name their session id "sessionId".
                if (qstrcmp(op.argTypes[a], "session_id") == 0)
                    QCOMPARE(QLatin1String(op.argNames[a]), QLatin1String("sessionId"));
            }
        }
    }

    void standInCoreExportsEveryOperation()
    {
        QLibrary core(libraryPath("quillon"));
        QVERIFY2(core.load(), qPrintable(core.errorString()));
        // Names are gathered first, so one run reports the whole list of absent symbols.
        QStringList missing;
        for (const auto &op : quillon::ops::kOperations) {
            // The operation translate, for example, is exported as wire_translate.
            const QByteArray symbol = QByteArray("wire_") + op.name;
            if (!core.resolve(symbol.constData()))
                missing.append(QString::fromLatin1(symbol));
        }
        // These are looked up under their bare names, without the wire_ prefix, which the loop
        // above cannot do.
        for (const char *support : {"new_uint_8_list_0", "new_int_32_list_0", "new_StringList_0", "free_WireSyncReturn",
                                    "store_post_cobject", "session_get_rgba", "quillon_core_main_args", "free_c_args",
                                    "quillon_is_disable_installation", "get_quillon_app_name"}) {
            if (!core.resolve(support))
                missing.append(QString::fromLatin1(support));
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }
};

TAVELIN_TEST(TstOperationsTable)
#include "tst_operations_table.moc"
