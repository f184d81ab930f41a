// The host channel on Linux: relative cursor moves through the method channel.
#include "await_task.h"
#include "test_main.h"

#include "host_channel.h"

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "shell/app_entry.h"

#include <QCursor>
#include <QTest>

using namespace tavelin::runner;
using quillon::engine::MethodCallError;
using tavelin::test::await;

namespace {

// A cursor whose position cannot be read.
class UnreadableCursor : public CursorControl
{
public:
    // With no position to add an offset to, handleHostCall() has to answer false, which the second
    // test checks.
    std::optional<QPoint> position() override { return std::nullopt; }
    // Counts the call instead of moving anything, so a test can prove that no move was tried.
    void setPosition(const QPoint &) override { ++moves; }
    int moves = 0;
};

} // namespace

class TestHostChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bumpMouse_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QPoint>("offset");
        // An invalid QVariant leaves its key out: map(QVariant(), -8) gives a map with "dy" alone.
        const auto map = [](QVariant dx, QVariant dy) {
            QVariantMap m;
            if (dx.isValid())
                m.insert(QStringLiteral("dx"), dx);
            if (dy.isValid())
                m.insert(QStringLiteral("dy"), dy);
            return QVariant(m);
        };
        QTest::newRow("map") << map(5, -3) << QPoint(5, -3);
        QTest::newRow("list of one") << QVariant(QVariantList{5}) << QPoint(5, 0);
        // Elements past the second are ignored; a list that is too short gives 0 for the rest.
        QTest::newRow("list of three") << QVariant(QVariantList{1, 2, 3}) << QPoint(1, 2);
        QTest::newRow("empty list") << QVariant(QVariantList{}) << QPoint(0, 0);
        QTest::newRow("no arguments") << QVariant() << QPoint(0, 0);
        // A value of another type is not converted, even a whole 2.0. It counts as 0 and the other
        // axis still applies, hence (0, 7).
        QTest::newRow("dx a double") << map(2.0, 7) << QPoint(0, 7);
        QTest::newRow("dy a 64-bit integer") << map(4, qlonglong(9)) << QPoint(4, 0);
        QTest::newRow("dx a text") << map(QStringLiteral("5"), 1) << QPoint(0, 1);
        QTest::newRow("only dy") << map(QVariant(), -8) << QPoint(0, -8);
        QTest::newRow("a number") << QVariant(5) << QPoint(0, 0);
    }
    void bumpMouse()
    {
        QFETCH(QVariant, arguments);
        QFETCH(QPoint, offset);
        // The parsing is checked by itself first, so a wrong offset shows up before the cursor is
        // involved.
        QCOMPARE(bumpOffset(arguments), offset);

        quillon::engine::Engine engine;
        QtCursorControl cursor;
        auto &channel = engine.methodChannel(QLatin1String(tavelin::kHostChannelName));
        openHostChannel(channel, cursor);
        // The rows move by at most 8 pixels, so starting here keeps them clear of the top and left
        // screen edges, where the move would be cut short.
        QCursor::setPos(300, 200);
        const QPoint before = QCursor::pos();
        const QVariant answer = await(channel.invokeMethod(QStringLiteral("bumpMouse"), arguments));
        // Unusable arguments are a move by (0, 0) and still answer true; false is for an
        // unreadable cursor.
        QCOMPARE(answer, QVariant(true));
        QCOMPARE(QCursor::pos(), before + offset);
    }

    void unreadableCursorAnswersFalseWithoutMoving()
    {
        UnreadableCursor cursor;
        const QVariant answer = await(handleHostCall(cursor, QStringLiteral("bumpMouse"), QVariantList{1, 1}));
        QCOMPARE(answer, QVariant(false));
        // The offset was (1, 1), so a move computed from a made-up position would have been
        // counted.
        QCOMPARE(cursor.moves, 0);
    }

    void otherMethodIsNotImplemented()
    {
        quillon::engine::Engine engine;
        QtCursorControl cursor;
        auto &channel = engine.methodChannel(QLatin1String(tavelin::kHostChannelName));
        openHostChannel(channel, cursor);
        // "bumpmouse" differs from the real name in one letter's case, so it shows that names are
        // matched exactly.
        for (const QString &method : {QStringLiteral("bumpmouse"), QStringLiteral("setCursor")}) {
            try {
                await(channel.invokeMethod(method, QVariantList{1, 1}));
                // Reached when the call returned an answer; QFAIL then leaves the test function.
                QFAIL("expected an error");
            } catch (const MethodCallError &error) {
                QCOMPARE(error.code(), QStringLiteral("NotImplemented"));
            }
        }
    }
};

TAVELIN_TEST(TestHostChannel)
#include "tst_host_channel.moc"
