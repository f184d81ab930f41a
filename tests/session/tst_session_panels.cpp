// The floating panels over the remote view: remembered positions (read,
// written once a move settles, written on close), keeping a panel inside
// the window and dragging it, the mobile bar's size, the quality monitor.
#include "manual_session_clock.h"
#include "test_main.h"

#include "remote/draggable.h"
#include "session/quality_monitor_model.h"

#include <QTest>

#include <memory>

using namespace quillon;
using namespace quillon::remote;
using namespace tavelin::test;

namespace {

// A local option store that counts its writes.
struct OptionStore
{
    QHash<QString, QString> values;
    QList<QPair<QString, QString>> writes;

    std::unique_ptr<DraggableKeyPosition> position(const QString &key, ManualSessionClock &clock)
    {
        return std::make_unique<DraggableKeyPosition>(
            key, clock, [this](const QString &k) { return values.value(k); },
            [this](const QString &k, const QString &v) {
                values[k] = v;
                writes.append({k, v});
            });
    }
};

const QString kChat = QStringLiteral("draggablePositionChat");

} // namespace

class TstSessionPanels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storedPosition_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QPointF>("position");
        const QPointF invalid = DraggableKeyPosition::invalidMarker();
        QTest::newRow("two numbers") << "20.0,80.0" << QPointF(20, 80);
        QTest::newRow("negative and fractional") << "-3.5,1e2" << QPointF(-3.5, 100);
        QTest::newRow("semicolon: one part") << "20.0;80.0" << invalid;
        QTest::newRow("three parts") << "1,2,3" << invalid;
        QTest::newRow("empty") << "" << invalid;
        QTest::newRow("not a number") << "nan,1" << invalid;
        QTest::newRow("infinite") << "1,inf" << invalid;
        QTest::newRow("words") << "left,top" << invalid;
        QTest::newRow("one empty part") << "20," << invalid;
    }
    void storedPosition()
    {
        QFETCH(QString, stored);
        QFETCH(QPointF, position);
        ManualSessionClock clock;
        OptionStore store;
        store.values[kChat] = stored;
        auto chat = store.position(kChat, clock);
        chat->load();
        QCOMPARE(chat->position(), position);
        QCOMPARE(chat->isInvalid(), position == DraggableKeyPosition::invalidMarker());
    }

    void storedForm_data()
    {
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole numbers") << QPointF(20, 80) << "20.0,80.0";
        QTest::newRow("fractions") << QPointF(0.1, -12.25) << "0.1,-12.25";
        QTest::newRow("a third") << QPointF(1.0 / 3, 0) << "0.3333333333333333,0.0";
    }
    void storedForm()
    {
        QFETCH(QPointF, position);
        QFETCH(QString, text);
        QCOMPARE(DraggableKeyPosition::storedForm(position), text);
        QCOMPARE(DraggableKeyPosition::parse(text), position);
    }

    // Moves within 500 ms of each other are stored once, with the last
    // position; a move still waiting is written when the window closes.
    void storesOnceMovesSettle()
    {
        ManualSessionClock clock;
        OptionStore store;
        auto chat = store.position(kChat, clock);
        chat->load();
        chat->update(QPointF(10, 10));
        clock.advance(std::chrono::milliseconds(200));
        chat->update(QPointF(20, 10));
        clock.advance(std::chrono::milliseconds(200));
        chat->update(QPointF(30, 15.5));
        clock.advance(std::chrono::milliseconds(499));
        QVERIFY(store.writes.isEmpty());
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(store.writes, (QList<QPair<QString, QString>>{{kChat, QStringLiteral("30.0,15.5")}}));

        chat->update(QPointF(40, 50));
        clock.advance(std::chrono::milliseconds(100));
        chat.reset();
        QCOMPARE(store.writes.size(), 2);
        QCOMPARE(store.values[kChat], QStringLiteral("40.0,50.0"));
        clock.advance(std::chrono::milliseconds(1000));
        QCOMPARE(store.writes.size(), 2);
    }

    // At build time a panel is kept inside the window with 28 free at the
    // bottom; a move only when the position changes.
    void tryAdjust_data()
    {
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("to");
        QTest::newRow("sticks out bottom right") << QPointF(900, 700) << QSizeF(1000, 800) << 1.0 << QPointF(750, 422);
        QTest::newRow("inside") << QPointF(100, 100) << QSizeF(1000, 800) << 1.0 << QPointF(100, 100);
        QTest::newRow("window smaller than the panel") << QPointF(50, 50) << QSizeF(200, 300) << 1.0 << QPointF(0, 0);
        QTest::newRow("scaled panel") << QPointF(900, 700) << QSizeF(1000, 800) << 2.0 << QPointF(500, 72);
    }
    void tryAdjust()
    {
        QFETCH(QPointF, from);
        QFETCH(QSizeF, window);
        QFETCH(double, scale);
        QFETCH(QPointF, to);
        ManualSessionClock clock;
        OptionStore store;
        auto chat = store.position(kChat, clock);
        chat->load();
        chat->update(from);
        clock.advance(std::chrono::milliseconds(500));
        const int writes = store.writes.size();
        chat->tryAdjust(window, 250, 350, scale);
        QCOMPARE(chat->position(), to);
        clock.advance(std::chrono::milliseconds(500));
        QCOMPARE(store.writes.size(), writes + (from == to ? 0 : 1));
    }

    // Drags stop at every edge, without the bottom band.
    void drag_data()
    {
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<QPointF>("to");
        QTest::newRow("past the left and top") << QPointF(-500, -500) << QPointF(0, 0);
        QTest::newRow("past the right and bottom") << QPointF(2000, 2000) << QPointF(1000 - 250, 800 - 350);
        QTest::newRow("inside") << QPointF(15, -5) << QPointF(115, 95);
    }
    void drag()
    {
        QFETCH(QPointF, delta);
        QFETCH(QPointF, to);
        QCOMPARE(draggable::dragged(QPointF(100, 100), delta, QSizeF(1000, 800), QSizeF(250, 350)), to);
    }

    void mobileActions()
    {
        QCOMPARE(draggable::mobileActionsScale(0.3), 0.85);
        QCOMPARE(draggable::mobileActionsScale(1), 2.0);
        QCOMPARE(draggable::mobileActionsSize(2), QSizeF(400, 90));
        QCOMPARE(draggable::mobileActionsStart(QSizeF(1000, 800), 2), QPointF(300, 550));
    }

    void qualityMonitorRows_data()
    {
        QTest::addColumn<std::optional<QString>>("fps");
        QTest::addColumn<std::optional<QString>>("delay");
        QTest::addColumn<QString>("fpsRow");
        QTest::addColumn<QString>("delayRow");
        QTest::newRow("no frames") << std::optional<QString>(QStringLiteral("0 0")) << std::optional<QString>(QStringLiteral("35")) << "0 0"
                                   << "0ms";
        QTest::newRow("frames") << std::optional<QString>(QStringLiteral("30")) << std::optional<QString>(QStringLiteral("35")) << "30"
                                << "35ms";
        QTest::newRow("no fps") << std::optional<QString>() << std::optional<QString>(QStringLiteral("35")) << "-" << "0ms";
        QTest::newRow("no delay") << std::optional<QString>(QStringLiteral("30")) << std::optional<QString>() << "30" << "-ms";
    }
    void qualityMonitorRows()
    {
        QFETCH(std::optional<QString>, fps);
        QFETCH(std::optional<QString>, delay);
        QFETCH(QString, fpsRow);
        QFETCH(QString, delayRow);
        session::QualityMonitorData data;
        data.fps = fps;
        data.delay = delay;
        data.targetBitrate = QStringLiteral("2048");
        data.codecFormat = QStringLiteral("VP9");
        const QList<QPair<QString, QString>> rows = remote::qualityMonitorRows(data);
        const QList<QPair<QString, QString>> expected{{"Speed", "-"},         {"FPS", fpsRow}, {"Delay", delayRow}, {"Target Bitrate", "2048kb"},
                                                      {"Codec", "VP9"}, {"Chroma", "-"}};
        QCOMPARE(rows, expected);
        data.targetBitrate.reset();
        QCOMPARE(remote::qualityMonitorRows(data).at(3).second, QStringLiteral("-kb"));
    }
};

TAVELIN_TEST(TstSessionPanels)

#include "tst_session_panels.moc"
