// Cloud desktop sessions through the local account service's relay: a
// signed-in gateway opens the relay, a simulated computer answers, and the
// bytes are checked at the computer's journal.
#include "desktop_rig.h"
#include "account/account_gateway.h"
#include "account_service.h"
#include "await_task.h"
#include "cloud/account_desktop.h"
#include "cloud/cloud_frames.h"
#include "simulated_account_computer.h"
#include "test_certificate_authority.h"
#include "test_main.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QWebSocket>

using namespace quillon::account;
using namespace quillon::cloud;
using namespace tavelin::test;
using namespace std::chrono_literals;

using namespace tavelin::test::cloud_rig;

// Each slot takes one of two routes. Checks that end, dispose or reconfigure a session build their
// own DesktopRig, while checks that normally leave it connected borrow the shared one from live().
// The shared rig's journal and phase list keep growing from slot to slot, so a test that borrows
// it notes its starting position first and compares just what came after.
class TstAccountDesktop : public QObject
{
    Q_OBJECT

    // One connected 1920 x 1080 session for the checks that leave it running; made again once it has ended.
    std::unique_ptr<DesktopRig> m_live;
    // Hands out the shared session, or a null pointer when a new one could not connect, so callers
    // check the result before using it. The pointer stays owned by m_live and is good until the
    // next call that replaces the rig.
    DesktopRig *live()
    {
        // desktop and socket are QPointers and turn null once their objects are deleted, so a
        // session that an earlier test ended is noticed here whether it changed phase or lost its
        // socket.
        if (!m_live || !m_live->desktop || m_live->desktop->phase() != DesktopPhase::connected || !m_live->socket) {
            // Destroys the old rig first. Assigning the new one directly would build it while the
            // old service and session were still alive.
            m_live.reset();
            m_live = std::make_unique<DesktopRig>(quietComputer());
            // A rig that failed here stays in m_live; the next call puts it through the same test
            // and replaces it if it is not connected.
            if (!m_live->connect())
                return nullptr;
        }
        return m_live.get();
    }

private Q_SLOTS:
    // Qt Test calls this once after the last test function, so the shared session and its service
    // are torn down within the run and not with the test object.
    void cleanupTestCase() { m_live.reset(); }

    // Follows the screen image through its whole life: composed from tiles, replaced by one
    // full-screen tile, kept when the same size is announced again and dropped when the size
    // changes.
    void composesTheComputersScreen()
    {
        DesktopRig rig(quietComputer());
        QVERIFY(rig.open());
        // Connected is reached with the first tile, while others may still be on their way. The
        // settle() that follows waits for the rest, since the computer's ping travels behind them.
        QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->phase(), DesktopPhase::connected, 20000);
        QVERIFY(rig.settle());
        QCOMPARE(rig.desktop->screenSize(), QSize(1920, 1080));
        // The tiles are PNG and therefore lossless, so the composed image can be compared pixel
        // for pixel. The conversion brings it to RGB32 for the comparison.
        QCOMPARE(rig.desktop->screenImage().convertToFormat(QImage::Format_RGB32), rig.computer->desktop());
        // With 256 pixel tiles, 1920 / 256 = 7.5 gives 8 columns and 1080 / 256 = 4.2 gives 5
        // rows.
        QCOMPARE(rig.tiles.size(), 8 * 5);
        // The last tile is cut at the screen's edge: it starts at 7 * 256 = 1792 and 4 * 256 =
        // 1024, which leaves 1920 - 1792 = 128 by 1080 - 1024 = 56 pixels.
        QCOMPARE(rig.tiles.last(), QRect(1792, 1024, 128, 56));
        // The complete list of binary frames from the app so far, in order. Each starts with a 16
        // bit command and its total length in bytes, high byte first: 0005 000a is command 5 in 10
        // bytes, 0008 0005 is command 8 in 5 bytes.
        QCOMPARE(rig.framesSince(0), (QStringList{QStringLiteral("0005000a012804000078"), QStringLiteral("0008000500"),
                                                  QStringLiteral("00060004")}));

        // A full-screen PNG too large for a plain frame arrives in a jumbo frame.
        QImage noise(1920, 1080, QImage::Format_RGB32);
        // Random pixels hardly compress, which keeps the PNG far above the 65535 bytes a 16 bit
        // length can express. The fixed seed gives the same picture on every run.
        QRandomGenerator random(98);
        for (int y = 0; y < noise.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = 0xff000000u | (random.generate() & 0xffffffu);
        }
        const QByteArray jumbo = SimulatedAccountComputer::tileFrame(0, 0, SimulatedAccountComputer::encodeTile(noise, QStringLiteral("png"), 0));
        // A jumbo frame opens with command 0x1b and the length 8 of its own short header, so the
        // tile's real size does not have to fit that 16 bit field.
        QCOMPARE(jumbo.left(4).toHex(), QByteArray("001b0008"));
        rig.computer->send(jumbo);
        QVERIFY(rig.settle());
        QCOMPARE(rig.tiles.last(), QRect(0, 0, 1920, 1080));
        QCOMPARE(rig.phases.last(), DesktopPhase::connected);
        QCOMPARE(rig.desktop->screenImage().convertToFormat(QImage::Format_RGB32), noise);

        // The same size again: no settings, the image kept.
        const qsizetype before = rig.computer->receivedFrames().size();
        rig.computer->send(SimulatedAccountComputer::sizeFrame(1920, 1080));
        QVERIFY(rig.settle());
        QCOMPARE(rig.framesSince(before), QStringList());
        QVERIFY(!rig.desktop->screenImage().isNull());

        // Another size: the settings again and no image until its first tile.
        rig.computer->send(SimulatedAccountComputer::sizeFrame(800, 600));
        QVERIFY(rig.settle());
        QCOMPARE(rig.framesSince(before).size(), 3);
        QVERIFY(rig.desktop->screenImage().isNull());
        // Losing the image does not take the session back to opening; it stays connected while it
        // waits for a tile of the new size.
        QCOMPARE(rig.desktop->phase(), DesktopPhase::connected);
    }

    // The rig records the phase at every changed signal, so the number of connected entries shows
    // how often the session notified. It has to equal the number of tiles: one signal for each,
    // the first included.
    void everyTileNotifiesConnected()
    {
        ComputerDescription d = quietComputer(640, 480);
        d.encoding = QStringLiteral("jpeg");
        d.tile = 64;
        DesktopRig rig(d);
        QVERIFY(rig.open());
        QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->phase(), DesktopPhase::connected, 20000);
        QVERIFY(rig.settle());
        // 640 / 64 = 10 columns and 480 / 64 = 7.5, so 8 rows, make 80 tiles. The last row is 480
        // - 7 * 64 = 32 pixels high, as the last rectangle below shows.
        QCOMPARE(rig.sentTiles(), 10 * 8);
        QCOMPARE(rig.tiles.size(), 10 * 8);
        QCOMPARE(rig.phases.count(DesktopPhase::connected), 10 * 8);
        QCOMPARE(rig.tiles.last(), QRect(576, 448, 64, 32));
    }

    // Covers the whole loop: input goes to the computer, the computer changes its picture, and the
    // changed tiles come back into the session's image.
    void typingAndClickingReachTheScreen()
    {
        DesktopRig rig(quietComputer());
        QVERIFY(rig.open());
        QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->phase(), DesktopPhase::connected, 20000);
        rig.desktop->typeText(QStringLiteral("Hello"));
        rig.desktop->click(812, 433);
        // Typed text and single keys arrive at the computer as different frames but end up in the
        // same typed string, so the text is awaited before the keys are added to it.
        QTRY_COMPARE(rig.computer->state().typed, QStringLiteral("Hello"));
        // Keys type what a US layout types: Shift gives the upper character.
        rig.desktop->key(188);
        rig.desktop->key(32);
        rig.desktop->key(67);
        rig.desktop->key(49, {16});
        rig.desktop->key(222, {16});
        QTRY_COMPARE(rig.computer->state().typed, QStringLiteral("Hello, c!\""));
        // The clicks are looked up by button value; 2 is also the value a left press carries in
        // the pointer frames checked in pointerAndKeys().
        QTRY_COMPARE(rig.computer->state().clicks.value(2), QPoint(812, 433));
        // The computer paints the click in the left button's colour and sends the tiles it changed.
        QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->screenImage().pixel(812, 433), qRgb(0xe5, 0x39, 0x35), 10000);
        // The clicked pixel can be right while other changed tiles are still under way, so the
        // full comparison waits until everything sent before the ping has been handled.
        QVERIFY(rig.settle());
        QCOMPARE(rig.desktop->screenImage().convertToFormat(QImage::Format_RGB32), rig.computer->desktop());
    }

    // The phases column lists what the changed signals should report, in order, starting with the
    // wait for consent.
    void consent_data()
    {
        QTest::addColumn<QString>("consent");
        QTest::addColumn<QList<DesktopPhase>>("phases");
        QTest::newRow("asked, then allowed")
            << "ask" << QList<DesktopPhase>{DesktopPhase::waitingForConsent, DesktopPhase::opening, DesktopPhase::connected};
        QTest::newRow("denied") << "deny" << QList<DesktopPhase>{DesktopPhase::waitingForConsent, DesktopPhase::denied};
    }
    // The computer answers the consent question after 100 ms. The test follows the phases the rig
    // recorded and not the current one, as a short phase could pass between two looks.
    void consent()
    {
        QFETCH(QString, consent);
        QFETCH(QList<DesktopPhase>, phases);
        ComputerDescription d = quietComputer(320, 200);
        d.consent = consent;
        d.consentAfterMs = 100;
        DesktopRig rig(d);
        QVERIFY(rig.open());
        QTRY_VERIFY_WITH_TIMEOUT(rig.phases.size() >= phases.size(), 20000);
        // Just the beginning is compared, because each further tile adds another connected entry.
        // A 320 x 200 screen in 256 pixel tiles has two, so the allowed case ends up with four
        // phases, not three.
        QCOMPARE(rig.phases.mid(0, phases.size()), phases);
        if (consent == QLatin1String("deny")) {
            QTRY_VERIFY(rig.computer->ended());
            QCOMPARE(int(rig.computer->socket()->closeCode()), 1000);
            QCOMPARE(rig.desktop->phase(), DesktopPhase::denied);
            // Here the whole list must match: after a denial the closing socket may not add a
            // disconnected entry behind denied.
            QCOMPARE(rig.phases, phases);
        }
    }

    // Sends texts that a connected session must pass over: broken JSON, JSON of another shape,
    // start texts that come too late, and notices that do not apply to it.
    void controlTexts()
    {
        DesktopRig *live = this->live();
        QVERIFY(live);
        DesktopRig &rig = *live;
        // Taken once the session is connected, so texts exchanged while it was being set up stay
        // out of the comparison.
        const qsizetype from = rig.textsReceived().size();
        const qsizetype phases = rig.phases.size();
        // A consent withdrawn (msgid 0) only matters while consent is asked for: a connected session stays.
        for (const char *text : {R"({"ctrlChannel":498459,"type":"ping"})", "not json", "c", "cr", R"(["ping"])",
                                 R"({"ctrlChannel":"498459","type":"console","msgid":7})",
                                 R"({"ctrlChannel":"498459","type":"console","msgid":0})",
                                 R"({"ctrlChannel":"498459","type":"tlCredits","reason":"other"})"})
            rig.computer->sendText(QString::fromLatin1(text));
        // The ping in settle() is both the barrier behind the texts above and the cause of the
        // single pong expected below. The ping in the list gets no answer: its ctrlChannel is a
        // number, while the one answered carries a string.
        QVERIFY(rig.settle());
        // Only the start signal's answer and the one pong came back.
        QCOMPARE(rig.textsReceived().mid(from), QStringList{kPongText});
        QCOMPARE(rig.desktop->phase(), DesktopPhase::connected);
        QVERIFY(!rig.phases.mid(phases).contains(DesktopPhase::opening));
    }

    // The units column holds the UTF-16 code units that should reach the computer, as four hex
    // digits each.
    void typedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("units");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("outside the basic plane") << QStringLiteral("😀") << QStringList{QStringLiteral("d83d"), QStringLiteral("de00")};
        // Typing stops after 4096 units. The emoji needs two, numbers 4096 and 4097, so a plain
        // cut would send the first half of the pair alone; the text ends at 4095 units instead.
        QTest::newRow("cut before a high surrogate")
            << QString(4095, QLatin1Char('a')) + QStringLiteral("😀") << QStringList(4095, QStringLiteral("0061"));
        QTest::newRow("5000 characters") << QString(5000, QLatin1Char('b')) << QStringList(4096, QStringLiteral("0062"));
    }
    // Each unit becomes two frames of command 0x55, a press with 00 and a release with 01. The
    // capped 5000 character text thus gives 8192 frames, plus one for the pointer move that marks
    // the end.
    void typedText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, units);
        DesktopRig *live = this->live();
        QVERIFY(live);
        DesktopRig &rig = *live;
        const qsizetype from = rig.computer->receivedFrames().size();
        rig.desktop->typeText(text);
        rig.desktop->movePointer(1, 1); // the end of what was typed
        // Frames keep their order on the socket, so once the pointer frame is last, all typed
        // frames before it have arrived. It also gives the empty text something to wait for.
        QTRY_VERIFY_WITH_TIMEOUT(rig.framesSince(from).endsWith(QStringLiteral("0002000a000000010001")), 20000);
        QStringList expected;
        for (const QString &unit : units)
            expected << QStringLiteral("0055000700") + unit << QStringLiteral("0055000701") + unit;
        expected << QStringLiteral("0002000a000000010001");
        QCOMPARE(rig.framesSince(from), expected);
    }

    // Each row names an action and the exact frames it should produce. A row with an empty list
    // says that nothing may be sent.
    void pointerAndKeys_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("frames");
        // Positions are clamped to the 1920 x 1080 screen: -5 becomes 0 and 100000 becomes 1079,
        // which is 0x0437.
        QTest::newRow("move clamped") << "move" << QStringList{QStringLiteral("0002000a00000000" "0437")};
        // One step is 120 units, and a negative amount is sent as the bitwise complement of the
        // positive one: 120 is 0x0078, so -1 gives 0xff87.
        QTest::newRow("scroll -1") << "scroll-1" << QStringList{QStringLiteral("0002000c000000640064ff87")};
        // 400 steps would be 48000, too much for a signed 16 bit field. The amount stops at 32760,
        // or 0x7ff8, which is 273 whole steps; -400 sends its complement 0x8007.
        QTest::newRow("scroll 400") << "scroll400" << QStringList{QStringLiteral("0002000c0000006400647ff8")};
        QTest::newRow("scroll -400") << "scroll-400" << QStringList{QStringLiteral("0002000c000000640064" "8007")};
        QTest::newRow("scroll 0") << "scroll0" << QStringList{};
        // Modifiers are pressed in the order given, 0x11 then 0x10, and released in reverse after
        // the key itself, so they enclose it. The byte before the key code is 00 for down and 01
        // for up.
        QTest::newRow("key with modifiers")
            << "key" << QStringList{QStringLiteral("000100060011"), QStringLiteral("000100060010"), QStringLiteral("000100060041"),
                                    QStringLiteral("000100060141"), QStringLiteral("000100060110"), QStringLiteral("000100060111")};
        // Arrow keys use other action values than letters: 04 for down and 03 for up, here with
        // key 37, or 0x25.
        QTest::newRow("arrow key") << "arrow" << QStringList{QStringLiteral("000100060425"), QStringLiteral("000100060325")};
        // The button byte is 08 for a right press and 10 for its release, both at 10, 20 (0x000a,
        // 0x0014). The left button uses 02 and 04, as in the drag row.
        QTest::newRow("right click") << "right" << QStringList{QStringLiteral("0002000a0008000a0014"), QStringLiteral("0002000a0010000a0014")};
        QTest::newRow("end without a drag") << "endDrag" << QStringList{};
        // endDrag() takes no position, so the release repeats the last one of the drag: 50, 40, or
        // 0x0032 and 0x0028.
        QTest::newRow("drag") << "drag"
                              << QStringList{QStringLiteral("0002000a000200050005"), QStringLiteral("0002000a000000320028"),
                                             QStringLiteral("0002000a000400320028")};
    }
    void pointerAndKeys()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, frames);
        DesktopRig *live = this->live();
        QVERIFY(live);
        DesktopRig &rig = *live;
        const qsizetype from = rig.computer->receivedFrames().size();
        AccountDesktop &desktop = *rig.desktop;
        // The scroll rows carry their amount in the action's name: the text after the six letters
        // is the number, so "scroll-400" scrolls by -400.
        if (action == QLatin1String("move"))
            desktop.movePointer(-5, 100000);
        else if (action.startsWith(QLatin1String("scroll")))
            desktop.scroll(100, 100, action.mid(6).toInt());
        else if (action == QLatin1String("key"))
            desktop.key(65, {17, 16});
        else if (action == QLatin1String("arrow"))
            desktop.key(37);
        else if (action == QLatin1String("right"))
            desktop.click(10, 20, true);
        else if (action == QLatin1String("endDrag"))
            desktop.endDrag();
        else if (action == QLatin1String("drag")) {
            desktop.startDrag(5, 5);
            desktop.moveDrag(50, 40);
            desktop.endDrag();
            desktop.moveDrag(60, 60); // after the end: nothing
        }
        // Some rows expect no frames, and waiting for frames could not prove that. The numbered
        // ping follows the input on the same socket, so whatever the action sent is in the journal
        // once the ping is there.
        QVERIFY(rig.marked());
        QVERIFY2(rig.framesSince(from) == frames, qPrintable(rig.framesSince(from).join(QLatin1Char(' '))));
    }

    // Ending a session in the middle of a drag must not leave the button held down on the
    // computer, so the release has to go out before the socket closes.
    void disconnectDuringDrag()
    {
        DesktopRig rig(quietComputer());
        QVERIFY(rig.open());
        QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->phase(), DesktopPhase::connected, 20000);
        const qsizetype from = rig.computer->receivedFrames().size();
        rig.desktop->startDrag(10, 10);
        rig.desktop->moveDrag(300, 5000);
        rig.desktop->disconnectSession();
        // Checked without waiting: disconnectSession() changes the phase before it returns, while
        // the closing handshake goes on in the background.
        QCOMPARE(rig.desktop->phase(), DesktopPhase::disconnected);
        QTRY_VERIFY(rig.computer->ended());
        QCOMPARE(int(rig.computer->socket()->closeCode()), 1000);
        // The release (04) is the last frame and carries the last drag position, 300 (0x012c) and
        // 5000 clamped to 1079 (0x0437).
        QCOMPARE(rig.framesSince(from).last(), QStringLiteral("0002000a0004012c0437"));
        QCOMPARE(rig.computer->state().drag, QRect(QPoint(10, 10), QPoint(300, 1079)));
        // Input after the end sends nothing.
        rig.desktop->click(1, 1);
        QCOMPARE(rig.desktop->phase(), DesktopPhase::disconnected);
    }

    // While the consent question is open, input is dropped and not saved for later. The answer is
    // set 60 seconds away so that the session stays in this phase for the whole test.
    void inputBeforeConnected()
    {
        ComputerDescription d = quietComputer(320, 200);
        d.consent = QStringLiteral("ask");
        d.consentAfterMs = 60000;
        DesktopRig rig(d);
        QVERIFY(rig.open());
        QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->phase(), DesktopPhase::waitingForConsent, 20000);
        rig.desktop->typeText(QStringLiteral("x"));
        rig.desktop->key(65);
        rig.desktop->keyState(65, true);
        rig.desktop->click(1, 1);
        rig.desktop->startDrag(1, 1);
        rig.desktop->endDrag();
        rig.desktop->scroll(1, 1, 3);
        // The session answers pings even while it waits for consent, so this barrier works here
        // too and makes the empty frame list below meaningful.
        QVERIFY(rig.settle());
        QCOMPARE(rig.computer->receivedFrames(), QStringList());
    }

    // Pairs each way a session can end with the phase it should be left in. The close codes 4409
    // and 4503 have phases of their own, while 4000 counts as a plain disconnect.
    void endings_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<DesktopPhase>("phase");
        QTest::newRow("computer aborts") << "abort" << DesktopPhase::disconnected;
        QTest::newRow("control socket closed") << "control" << DesktopPhase::disconnected;
        QTest::newRow("credit notice, then 4408") << "credit" << DesktopPhase::creditExhausted;
        QTest::newRow("close 4409") << "4409" << DesktopPhase::creditInUse;
        QTest::newRow("close 4503") << "4503" << DesktopPhase::creditUnavailable;
        QTest::newRow("close 4000") << "4000" << DesktopPhase::disconnected;
        QTest::newRow("disposed") << "dispose" << DesktopPhase::disconnected;
    }
    void endings()
    {
        QFETCH(QString, how);
        QFETCH(DesktopPhase, phase);
        ComputerDescription d = quietComputer(320, 200);
        if (how == QLatin1String("credit")) {
            d.creditReason = QStringLiteral("exhausted");
            d.creditAtMs = 50;
        }
        DesktopRig rig(d);
        QVERIFY(rig.open());
        // Looks in the recorded phases because the credit notice is due after 50 ms: by the time
        // the test checks, the current phase may already have moved on from connected.
        QTRY_VERIFY_WITH_TIMEOUT(rig.phases.contains(DesktopPhase::connected), 20000);
        // The numeric rows are told from the named ones by toInt(), which gives 0 for a word. The
        // credit row matches no branch, as the computer's description already starts that ending.
        if (how == QLatin1String("abort"))
            rig.computer->drop();
        else if (how == QLatin1String("control"))
            rig.service.dropControl();
        else if (how.toInt() >= 4000)
            rig.computer->close(how.toInt());
        else if (how == QLatin1String("dispose"))
            rig.desktop->dispose();
        QTRY_VERIFY_WITH_TIMEOUT(rig.computer->ended(), 10000);
        QTRY_COMPARE(rig.desktop->phase(), phase);
        // Both the notice and the close that follows could report the end. It must be announced
        // once, and the close may not replace it with a plain disconnected.
        if (how == QLatin1String("credit")) {
            QCOMPARE(rig.phases.count(DesktopPhase::creditExhausted), 1);
            QCOMPARE(rig.phases.last(), DesktopPhase::creditExhausted);
        }
        if (how == QLatin1String("dispose")) {
            QVERIFY(rig.desktop->screenImage().isNull());
            QCOMPARE(rig.phases.last(), DesktopPhase::connected); // no notice after dispose
            QVERIFY(rig.desktop->disposed());
        }
        QTRY_VERIFY(!rig.socket); // the session let go of its socket
    }

    // The connect limit runs until the session is connected, and waiting for a person at the
    // computer counts toward it. Consent would come after 60 seconds, so the 5 second limit is
    // reached first.
    void connectTimeout()
    {
        AccountTimeouts timeouts = desktopTimeouts();
        timeouts.desktopConnect = 5000ms; // past the relay pairing on a loaded machine
        ComputerDescription d = quietComputer(320, 200);
        d.consent = QStringLiteral("ask");
        d.consentAfterMs = 60000;
        DesktopRig rig(d, timeouts);
        QVERIFY(rig.open());
        QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->phase(), DesktopPhase::disconnected, 10000);
        // The wait for consent does not stop the timer.
        QCOMPARE(rig.phases, (QList<DesktopPhase>{DesktopPhase::waitingForConsent, DesktopPhase::disconnected}));
        QTRY_VERIFY(rig.computer->ended());
    }

    // Two pings are required because one alone would not show that the timer repeats.
    void pingTimer()
    {
        AccountTimeouts timeouts = desktopTimeouts();
        timeouts.desktopPing = 50ms;
        DesktopRig rig(quietComputer(320, 200), timeouts);
        QVERIFY(rig.open());
        QTRY_VERIFY_WITH_TIMEOUT(rig.textsReceived().count(kPingText) >= 2, 10000);
    }

    // A computer that has answered pings and falls silent is noticed; one that never
    // answered cannot be told from an idle one and stays.
    void aComputerThatFallsSilent_data()
    {
        QTest::addColumn<bool>("answersPings");
        QTest::newRow("answers pings, then falls silent") << true;
        QTest::newRow("never answers a ping") << false;
    }
    // Runs the same session with and without answers to its pings. The silence limit may apply
    // just to a computer that has answered before.
    void aComputerThatFallsSilent()
    {
        QFETCH(bool, answersPings);
        AccountTimeouts timeouts = desktopTimeouts();
        timeouts.desktopPing = 100ms;
        timeouts.desktopSilence = 2000ms;
        ComputerDescription d = quietComputer(320, 200);
        d.answersPings = answersPings;
        DesktopRig rig(d, timeouts);
        QVERIFY(rig.open());
        QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->phase(), DesktopPhase::connected, 20000);
        // Past the silence limit with nothing but pings going on: the session stays.
        QTRY_VERIFY_WITH_TIMEOUT(rig.textsReceived().count(kPingText) >= 30, 30000);
        QCOMPARE(rig.desktop->phase(), DesktopPhase::connected);
        rig.computer->stall();
        if (!answersPings) {
            // A stalled computer still journals what it receives, so counting 30 more pings
            // measures another 3 seconds without a fixed sleep.
            const qsizetype pings = rig.textsReceived().count(kPingText);
            QTRY_VERIFY_WITH_TIMEOUT(rig.textsReceived().count(kPingText) >= pings + 30, 30000);
            QCOMPARE(rig.desktop->phase(), DesktopPhase::connected);
            QCOMPARE(rig.desktop->endCause(), DesktopEnd::none);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->phase(), DesktopPhase::disconnected, 15000);
        QCOMPARE(rig.desktop->endCause(), DesktopEnd::silent);
        QCOMPARE(rig.desktop->endReason(), QStringLiteral("The computer stopped answering."));
        QTRY_VERIFY_WITH_TIMEOUT(rig.computer->ended(), 10000);
        QCOMPARE(rig.computer->journal().last().meaning, QStringLiteral("closed 1000"));
    }

    // Texts held behind a tile that waits for its decode count toward the 64 MiB cap.
    void textsCountTowardTheQueueCap()
    {
        DesktopRig rig(quietComputer(1920, 1080));
        QVERIFY(rig.connect());
        // Every worker busy: the next large tile waits for its decode, and what comes after it queues.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int workers = pool->maxThreadCount();
        QSemaphore started;
        QSemaphore release;
        for (int i = 0; i < workers; ++i) {
            pool->start([&started, &release] {
                started.release();
                release.acquire();
            });
        }
        // Waits until each blocking job is really running. A job that was merely queued would
        // leave a worker free to decode the tile, and nothing would pile up.
        started.acquire(workers);
        QImage screen(1920, 1080, QImage::Format_RGB32);
        screen.fill(Qt::darkGreen);
        rig.computer->send(SimulatedAccountComputer::tileFrame(0, 0, SimulatedAccountComputer::encodeTile(screen, QStringLiteral("png"), 70)));
        // 12 Mi characters are 24 MiB as the session holds them: the third passes 64 MiB.
        const QString text(12 * 1024 * 1024, QLatin1Char(' '));
        for (int i = 0; i < 3; ++i)
            rig.computer->sendText(text);
        // The result is kept and checked later, since a failing QVERIFY returns at once. The
        // blocked jobs hold references to the two local semaphores and must be released and
        // finished before this function is left.
        const bool ended = QTest::qWaitFor([&] { return rig.desktop->phase() == DesktopPhase::disconnected; }, 60000);
        release.release(workers);
        pool->waitForDone();
        QVERIFY(ended);
        QCOMPARE(rig.desktop->endCause(), DesktopEnd::tooLarge);
        QCOMPARE(rig.desktop->endReason(), QStringLiteral("The messages waiting to be handled exceed 64 MiB."));
    }

    // A session takes one socket in its life. A second run() has to dispose of the socket it was
    // given, leave the first one in place and emit no change.
    void secondRunClosesTheSocket()
    {
        DesktopRig rig(quietComputer(320, 200));
        QVERIFY(rig.open());
        QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->phase(), DesktopPhase::connected, 20000);
        QPointer<QWebSocket> other = new QWebSocket;
        QSignalSpy changed(rig.desktop.data(), &AccountDesktop::changed);
        await(rig.desktop->run(other));
        QTRY_VERIFY(!other);
        QVERIFY(rig.socket);
        QCOMPARE(changed.count(), 0);
    }

    // An empty reason means that the message is skipped and the session goes on. Otherwise the
    // session ends, and its end reason must begin with the given text.
    void malformedMessages_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: ignored
        for (const char *kind : {"short", "oversize", "size3", "sizeBeyond", "jumboShort", "jumboBeyond", "offScreen",
                                 "unknownCommand", "20MiB"})
            QTest::newRow(kind) << QString::fromLatin1(kind) << QString();
        QTest::newRow("0 x 768") << "zeroScreen" << "Unsupported desktop dimensions.";
        QTest::newRow("8192 x 4096") << "hugeScreen" << "Unsupported desktop dimensions.";
        QTest::newRow("GIF") << "gif" << "The tile is not a PNG or JPEG image.";
        QTest::newRow("SVG") << "svg" << "The tile is not a PNG or JPEG image.";
        // The tile is judged by the size it declares, before it is decoded: 30000 x 30000 pixels
        // at 4 bytes each would need about 3.6 GB.
        QTest::newRow("PNG declaring 30000 x 30000") << "bomb" << "The tile (30000 × 30000) is larger than the screen (1920 × 1080).";
        QTest::newRow("2000 x 100 PNG") << "wideTile" << "The tile (2000 × 100) is larger than the screen (1920 × 1080).";
        QTest::newRow("undecodable PNG") << "garbage" << "The tile image could not be decoded";
    }
    // Rows that end the session can still share it with the others, because live() builds a new
    // one for the next row.
    void malformedMessages()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        DesktopRig *live = this->live();
        QVERIFY(live);
        DesktopRig &rig = *live;
        // Remembers which pixel data the image uses, not what it looks like. data_ptr() is not a
        // const method, hence the cast; it does not detach the image, so reading it makes no copy.
        const QImage::DataPtr before = const_cast<QImage &>(rig.desktop->screenImage()).data_ptr();
        rig.computer->fault(kind);
        if (reason.isEmpty()) {
            QVERIFY(rig.settle());
            QCOMPARE(rig.desktop->phase(), DesktopPhase::connected);
            QVERIFY(rig.desktop->endReason().isEmpty());
            QVERIFY(!rig.computer->ended());
            QCOMPARE(rig.desktop->screenSize(), QSize(1920, 1080));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->phase(), DesktopPhase::disconnected, 20000);
            // Compares the beginning alone, as the reason for an undecodable image may go on after
            // the expected words.
            QVERIFY2(rig.desktop->endReason().startsWith(reason), qPrintable(rig.desktop->endReason()));
            QTRY_VERIFY(rig.computer->ended());
            QCOMPARE(int(rig.computer->socket()->closeCode()), 1000);
            // No new image was made for the refused tile.
            QCOMPARE(const_cast<QImage &>(rig.desktop->screenImage()).data_ptr(), before);
        }
    }

    // A single message over the limit ends the session with a cause of its own, apart from the
    // total of waiting messages checked in textsCountTowardTheQueueCap().
    void overLargeMessageEndsTheSession()
    {
        DesktopRig rig(quietComputer(320, 200));
        QVERIFY(rig.open());
        QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->phase(), DesktopPhase::connected, 20000);
        rig.computer->fault(QStringLiteral("65MiB"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.desktop->phase(), DesktopPhase::disconnected, 60000);
        // Told apart from a lost connection, for the page and the log; the session ends it as any other end.
        QCOMPARE(rig.desktop->endCause(), DesktopEnd::tooLarge);
        QCOMPARE(rig.desktop->endReason(), QStringLiteral("The computer sent a message over 64 MiB."));
        QTRY_VERIFY_WITH_TIMEOUT(rig.computer->ended(), 20000);
        QCOMPARE(rig.computer->journal().last().meaning, QStringLiteral("closed 1000"));
    }

    // Does without the rig: user, computer and desktop all come from a seed file, and the check
    // reads the journal file the service writes. A second seed with an unknown encoding has to be
    // refused with a clear error.
    void seedComputerAnswersWithItsDesktop()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile seed(folder.filePath(QStringLiteral("seed.json")));
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write(R"({"users":[{"name":"demo","password":"demo-pass-1"}],
            "computers":[{"user":"demo","id":"node/tavelin/desk","name":"Desk","online":true,
                          "desktop":{"width":320,"height":200,"fps":0,"encoding":"png"}}]})");
        // Closing flushes the buffered text to disk; loadSeed() opens the file by name and would
        // otherwise find it empty or cut short.
        seed.close();
        AccountService service(TestCertificateAuthority::shared().local());
        QString error;
        QVERIFY2(service.loadSeed(seed.fileName(), &error), qPrintable(error));
        service.agentCas = {TestCertificateAuthority::shared().caCertificate()};
        const QString journal = folder.filePath(QStringLiteral("journal.jsonl"));
        service.setJournal(journal);
        QVERIFY(service.listen());
        AccountGateway gateway(QUrl(service.origin()), {TestCertificateAuthority::shared().caCertificate()}, desktopTimeouts());
        QCOMPARE(await(gateway.login(QStringLiteral("demo"), QStringLiteral("demo-pass-1"))), AccountLogin::signedIn);
        AccountComputer target;
        target.id = kDesktopComputer;
        AccountDesktop desktop(desktopTimeouts());
        desktop.run(await(gateway.connectDesktop(target)));
        QTRY_COMPARE_WITH_TIMEOUT(desktop.phase(), DesktopPhase::connected, 20000);
        QCOMPARE(desktop.screenSize(), QSize(320, 200));
        desktop.typeText(QStringLiteral("h"));
        // Opens the file anew at each call, so the polling below sees lines added since. A journal
        // that cannot be opened yet reads as empty and is simply tried again.
        auto journalText = [&journal] {
            QFile file(journal);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        // This is the release of h (0x0068), the second of its two frames. Waiting for it means
        // the settings frame sent earlier has been received as well.
        QTRY_VERIFY_WITH_TIMEOUT(journalText().contains(QStringLiteral(R"("frame":"00550007010068")")), 10000);
        QVERIFY(journalText().contains(QStringLiteral(R"("received":"settings 5")")));
        QVERIFY(journalText().contains(QStringLiteral(R"("computer":"node/tavelin/desk")")));
        QVERIFY(!journalText().contains(QStringLiteral("rauth")));

        QFile bad(folder.filePath(QStringLiteral("bad.json")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(R"({"users":[{"name":"demo","password":"p"}],
            "computers":[{"user":"demo","id":"node/t/x","desktop":{"encoding":"gif"}}]})");
        bad.close();
        AccountService other(TestCertificateAuthority::shared().local());
        QVERIFY(!other.loadSeed(bad.fileName(), &error));
        QCOMPARE(error, QStringLiteral("a computer with a bad desktop: unknown encoding"));
    }

    void disposedMidDecode_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("deleted") << "delete";
        QTest::newRow("disposed, then deleted") << "dispose";
        QTest::newRow("relay drops, then deleted") << "drop";
    }
    // Takes the session away while a worker may still be decoding its tile and further tiles wait
    // behind it. The decode must be able to finish without the session it was started for.
    void disposedMidDecode()
    {
        QFETCH(QString, how);
        ComputerDescription d = quietComputer(3840, 2160);
        // A tile edge of 3840 covers the full 3840 x 2160 screen, so the picture comes as one
        // large JPEG that takes a while to decode.
        d.tile = 3840;
        d.encoding = QStringLiteral("jpeg");
        DesktopRig rig(d);
        QVERIFY(rig.open());
        // Right after the session has taken the full-screen tile (and started decoding it), more arrive behind it.
        bool acted = false;
        // Qt calls slots in the order they were connected. open() has already handed the socket to
        // the session, so the session sees each message before this lambda does.
        QObject::connect(rig.socket, &QWebSocket::binaryMessageReceived, rig.computer, [&](const QByteArray &data) {
            // Passes over the small frames, and over the copies sent below, which would otherwise
            // set this off again.
            if (acted || data.size() < 65536)
                return;
            acted = true;
            for (int i = 0; i < 3; ++i)
                rig.computer->send(data);
            // Deleting the session here would destroy it while its socket is still delivering this
            // signal. The zero timer puts that off until control is back in the event loop.
            QTimer::singleShot(0, rig.computer, [&rig, how] {
                if (how == QLatin1String("dispose"))
                    rig.desktop->dispose();
                else if (how == QLatin1String("drop"))
                    rig.computer->drop();
                delete rig.desktop.data();
            });
        });
        QTRY_VERIFY_WITH_TIMEOUT(acted && !rig.desktop, 30000);
        // Lets the decode run to its end with the session gone, so a late access to it would show
        // up within this test and not in a later one.
        QThreadPool::globalInstance()->waitForDone();
        QTRY_VERIFY_WITH_TIMEOUT(rig.computer->ended(), 10000);
        QVERIFY(!rig.socket);
    }
};

// The class is declared in a .cpp file, so the code moc generates for its Q_OBJECT has to be
// included below, after the full class definition.
TAVELIN_TEST(TstAccountDesktop)
#include "tst_account_desktop.moc"
