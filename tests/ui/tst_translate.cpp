#include "test_main.h"

#include "engine/engine.h"
#include "ui/translate.h"

#include <QTest>

using namespace quillon;

class TstTranslate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void translate_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain key") << QStringLiteral("Connect") << QStringLiteral("[Connect]");
        QTest::newRow("failure split at every separator")
            << QStringLiteral("Failed to connect: Timeout: again") << QStringLiteral("[Failed to connect]: [Timeout]: [again]");
        QTest::newRow("failure without separator") << QStringLiteral("Failed to connect") << QStringLiteral("[Failed to connect]");
        QTest::newRow("separator without failure") << QStringLiteral("Note: read") << QStringLiteral("[Note: read]");
        QTest::newRow("empty") << QString() << QStringLiteral("[]");
    }
    void translate()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        engine::Engine engine;
        // Before the window's bridge is up a key stands for itself.
        QCOMPARE(shell::translate(engine, QStringLiteral("Connect")), QStringLiteral("Connect"));
        shell::setKeyTranslator(engine, [](const QString &k) -> QString { return QLatin1Char('[') + k + QLatin1Char(']'); });
        QCOMPARE(shell::translate(engine, key), text);
    }
};

TAVELIN_TEST(TstTranslate)
#include "tst_translate.moc"
