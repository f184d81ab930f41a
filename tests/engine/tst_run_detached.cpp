// A task nobody waits for: it runs on while its starter goes on, and its
// failure ends in the starter's log instead of escaping.
#include "test_main.h"

#include "engine/run_detached.h"

#include <QCoroTimer>
#include <QRegularExpression>
#include <QTest>

#include <stdexcept>

using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(lcDetachedTest, "tavelin.test.detached")

namespace {

enum class Ending { returns, throwsStd, throwsOther };

QCoro::Task<void> endAfterATurn(Ending ending, bool *ended)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1ms);
    co_await timer;
    *ended = true;
    if (ending == Ending::throwsStd)
        throw std::runtime_error("refused");
    if (ending == Ending::throwsOther)
        throw 42;
}

} // namespace

class TstRunDetached : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failureIsLogged_data()
    {
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("logged");
        QTest::newRow("ends well") << int(Ending::returns) << QString();
        QTest::newRow("a std exception") << int(Ending::throwsStd) << QStringLiteral("saving the list failed: refused");
        QTest::newRow("anything else") << int(Ending::throwsOther) << QStringLiteral("saving the list failed: unknown error");
    }
    void failureIsLogged()
    {
        QFETCH(int, ending);
        QFETCH(QString, logged);
        bool ended = false;
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, logged.toUtf8().constData());
        else
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        // The task outlives the handle the caller drops here.
        quillon::engine::runDetachedTask(endAfterATurn(Ending(ending), &ended), QStringLiteral("saving the list"), &lcDetachedTest);
        QVERIFY(!ended);
        QTRY_VERIFY(ended);
        // The log line comes as the task ends, in the same turn.
        QCoreApplication::processEvents();
    }
};

TAVELIN_TEST(TstRunDetached)
#include "tst_run_detached.moc"
