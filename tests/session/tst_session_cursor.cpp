// The remote cursor: mapping view points to the peer's displays, the
// peer-move timing, pans, the cursor images and their bounded caches, the
// native cursor registrations and the built-in cursors.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "engine/fake_window_plugins.h"
#include "engine/mouse_cursors.h"
#include "remote/remote_page.h"
#include "remote/toolbar/tab_toolbar_state.h"
#include "remote/session_host_page.h"
#include "remote/session_view.h"
#include "session/canvas_model.h"
#include "session/image_model.h"
#include "session/texture_model.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"

#include <QJsonArray>
#include <QTest>

#include <cmath>
#include <limits>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;

namespace {

// The display starts at x 1920 instead of 0, so a mapping that forgot to add the display origin
// gives visibly different numbers. View x 300 with the canvas at 100 and scale 0.5 is 400 in
// canvas terms but 2320 on this peer.
const QString kSecondScreen = QStringLiteral("300000301"); // one display right of the first
const QString kDesk = QStringLiteral("300000302");         // one 1920 x 1080 display at the origin
// The peer list in init() marks this peer's display with cursor_embedded. Its geometry equals that
// of kDesk, so the flag is the only difference between the two.
const QString kEmbedded = QStringLiteral("300000303");     // its frames carry the cursor

// Stands in for the window when the canvas works out its view area, so that tests can choose the
// size without laying out real widgets. The pixel ratio is fixed at 1, which keeps view points and
// pixels the same number.
struct CursorTestView : ImplicitView
{
    QSizeF size;
    QSizeF windowSize() const override { return size; }
    double devicePixelRatio() const override { return 1; }
};

// Returns width * height * 4 bytes in red, green, blue, alpha order, all pixels alike and fully
// opaque. The three defaults differ from each other on purpose of comparison: a swapped channel
// shows up as a different byte order, as nativeKeysAndScaling() checks.
QByteArray opaquePixels(int width, int height, uint8_t r = 10, uint8_t g = 20, uint8_t b = 30)
{
    // Widening to qsizetype before multiplying keeps the byte count out of int arithmetic. The
    // buffer starts uninitialized, which holds only because the loop below writes all four bytes
    // of each pixel.
    QByteArray bytes(qsizetype(width) * height * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < qsizetype(width) * height; ++i) {
        bytes[i * 4] = char(r);
        bytes[i * 4 + 1] = char(g);
        bytes[i * 4 + 2] = char(b);
        bytes[i * 4 + 3] = char(0xff);
    }
    return bytes;
}

// Unpacks one journal entry of a sent mouse event. The message is the last argument of the call
// and is itself JSON text, so it is parsed a second time. Coordinates come out as strings, which
// is why the tests compare with "2320" and not with 2320.
QJsonObject mouseMessage(const QJsonValue &entry)
{
    const QJsonArray args = entry[QStringLiteral("args")].toArray();
    return QJsonDocument::fromJson(args.last().toString().toUtf8()).object();
}

} // namespace

// QTest::addColumn and QFETCH carry values through QVariant, which needs this type registered. The
// macro has to stand at global scope, outside the anonymous namespace, and before
// pointInRemoteRect_data() uses the type.
Q_DECLARE_METATYPE(std::optional<QPointF>)

class TstSessionCursor : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    // Opens a session and waits until the peer's display rectangle is known and the cursor has
    // left -10000, the value it holds while it has no place on the displays. Waiting for only one
    // of them would let a late event overwrite positions a test sets by hand. On timeout it
    // returns null, and the caller has to check that with QVERIFY before using the session.
    std::shared_ptr<FFI> connectedTo(TestWindow &window, const QString &peer)
    {
        auto ffi = window.open(peer);
        // Both conditions are polled for up to ten seconds, because they become true through
        // events that arrive after open() has returned.
        if (!QTest::qWaitFor([&ffi] { return ffi->ffiModel->rect.has_value() && ffi->cursorModel->x != -10000; }, 10000))
            return nullptr;
        window.barrier();
        return ffi;
    }

    // A view of this size inside the window's border and tab bar.
    void viewSize(TestWindow &window, QSizeF size)
    {
        // The border lies on both sides and the tab bar only on top, so a wanted 800 x 600 becomes
        // a window of 800 + 2 * border by 600 + tabBar + 2 * border. mappingAndMoves() relies on
        // this: its visible rectangle comes out at exactly 800 x 600 view points.
        auto view = std::make_shared<CursorTestView>();
        const double border = shell::StateGlobal::instance(window.engine).windowBorderWidth().value();
        const int tabBar = shell::StateGlobal::instance(window.engine).tabBarHeight();
        view->size = QSizeF(size.width() + 2 * border, size.height() + tabBar + 2 * border);
        window.engine.registry().put<ImplicitView>(view, {}, true);
    }

    // Sets the three values of the view transform directly. A view point v maps to (v - offset) /
    // scale on the canvas, so x and y are the place of the canvas origin in view points, and scale
    // must not be zero.
    void setCanvas(FFI &ffi, double x, double y, double scale)
    {
        ffi.canvasModel->x = x;
        ffi.canvasModel->y = y;
        ffi.canvasModel->scale = scale;
    }

    // Asks the simulated core to send a cursor image and returns whether it was posted, not
    // whether it arrived. Callers therefore wait for cursor.id() or currentData() to change before
    // checking the model. The default 8 x 8 size is what the image size checks below expect.
    bool injectCursor(const QString &sessionId, const QString &id, int width = 8, int height = 8)
    {
        return m_sim({{"op", "inject_cursor"}, {"session", sessionId}, {"id", id}, {"width", width}, {"height", height}})
            [QStringLiteral("posted")]
                .toBool();
    }

    // The page's textures close a while after it goes, on the window's clock.
    void closePage(TestWindow &window, std::unique_ptr<QWidget> &page)
    {
        // The weak pointer is taken while the page still exists, because the host is gone after
        // the reset. It watches the texture model without keeping it alive.
        auto *host = qobject_cast<remote::SessionPage *>(page.get());
        const std::weak_ptr<TextureModel> textures = host->ffi()->textureModel;
        page.reset();
        // The clock moves only when the test advances it, so each retry steps it by 100 ms until
        // the delayed close has run. One remaining owner is accepted because some callers still
        // hold the session in a local shared pointer, which in turn owns the texture model.
        QTRY_VERIFY((window.clock->advance(std::chrono::milliseconds(100)), textures.use_count() <= 1));
        window.barrier();
    }

    // Replaces the platform's cursor registration with a recording fake. The registry and the test
    // share one object, so registrations made by the code under test can be read from the returned
    // pointer.
    std::shared_ptr<engine::FakeMouseCursors> fakeCursors(TestWindow &window)
    {
        auto cursors = std::make_shared<engine::FakeMouseCursors>();
        window.engine.registry().put<engine::MouseCursors>(cursors, {}, true);
        return cursors;
    }

private Q_SLOTS:
    void init()
    {
        // The reset comes before setPeers() so that sessions and settings of the previous test do
        // not reach the next one. The journal is switched on last; the tests that count sent
        // messages depend on it.
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{
            QJsonObject{{"id", kSecondScreen},
                        {"displays", QJsonArray{QJsonObject{{"x", 1920}, {"y", 0}, {"width", 1920}, {"height", 1080}}}}},
            QJsonObject{{"id", kDesk}, {"displays", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}}},
            QJsonObject{{"id", kEmbedded},
                        {"displays", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"cursor_embedded", true}}}}},
        }));
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // View points map through the canvas onto the shown displays; moves
    // outside them send nothing.
    void mappingAndMoves()
    {
        TestWindow window;
        viewSize(window, QSizeF(800, 600));
        auto ffi = connectedTo(window, kSecondScreen);
        QVERIFY(ffi);
        CursorModel &cursor = *ffi->cursorModel;
        cursor.updateDisplayOrigin(1920, 0, false);
        setCanvas(*ffi, 100, 50, 0.5);
        // x is (300 - 100) / 0.5 + 1920 = 2320 and y is (250 - 50) / 0.5 + 0 = 400. The canvas
        // offset comes off first, then the scale is undone, then the display origin is added.
        QCOMPARE(cursor._getNewPos(300, 250), QPointF(2320, 400));
        // The same mapping applied to the corners of the 800 x 600 view: left is (0 - 100) / 0.5 +
        // 1920 = 1720, top is (0 - 50) / 0.5 = -100, right is (800 - 100) / 0.5 + 1920 = 3320 and
        // bottom is (600 - 50) / 0.5 = 1100.
        const QRectF visible = cursor.getVisibleRect();
        QCOMPARE(QList<double>({visible.left(), visible.top(), visible.right(), visible.bottom()}),
                 QList<double>({1720, -100, 3320, 1100}));
        // The visible part's right edge is inside; a hair beyond is not.
        QCOMPARE(cursor.getRemotePosInRect(QPointF(800, 250)), std::optional<QPointF>(QPointF(3320, 400)));
        // Half a view point is a whole pixel at scale 0.5: x 800.5 maps to 3321, one beyond the
        // right edge at 3320. A point has to be inside both the visible part and the displays to
        // count.
        QVERIFY(!cursor.isInRemoteRect(QPointF(800.5, 250)));
        // Visible, but left of the displays.
        QVERIFY(!cursor.isInRemoteRect(QPointF(99, 250)));

        m_sim.entries(true);
        // View x 99 maps to 1918, which is visible but two pixels left of the display. The refused
        // move has to leave the position as it was and must not set blocked, or the accepted move
        // after it would be affected.
        const double beforeX = cursor.x;
        QCOMPARE(await(cursor.move(99, 250)), false);
        QCOMPARE(cursor.x, beforeX);
        QVERIFY(!cursor.blocked);
        QCOMPARE(await(cursor.move(300, 250)), true);
        QCOMPARE(cursor.offset(), QPointF(2320, 400));
        const QJsonArray sent = m_sim.entriesOf(QStringLiteral("session_send_mouse"), ffi->sessionId);
        // Two moves were made and one message is expected, which shows that the refused one sent
        // nothing at all.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(mouseMessage(sent.first()), (QJsonObject{{"x", "2320"}, {"y", "400"}}));

        // The view's top-left corner, for another window's snapshot.
        cursor.moveLocal();
        // This is the view point (0, 0) through the canvas. Unlike move(), moveLocal() accepts a
        // place outside the displays, here 200 pixels left of and 100 above the display.
        QCOMPARE(cursor.offset(), QPointF(1720, -100));
    }

    // The first image puts the cursor just inside the displays and the
    // peer's mouse on their corner.
    void displayOrigin()
    {
        TestWindow window;
        auto ffi = connectedTo(window, kSecondScreen);
        QVERIFY(ffi);
        CursorModel &cursor = *ffi->cursorModel;
        m_sim.entries(true);
        cursor.updateDisplayOrigin(1920, 0);
        window.barrier();
        // The cursor is placed one pixel inside the corner on both axes, while the message sent to
        // the peer names the corner itself, 1920 and 0.
        QCOMPARE(cursor.offset(), QPointF(1921, 1));
        const QJsonArray sent = m_sim.entriesOf(QStringLiteral("session_send_mouse"), ffi->sessionId);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(mouseMessage(sent.first()), (QJsonObject{{"x", "1920"}, {"y", "0"}}));

        // With the last argument false only the origin changes. The cursor stays at (1921, 1) even
        // though that no longer matches the new origin, and the message count stays at one.
        cursor.updateDisplayOrigin(100, 200, false);
        window.barrier();
        QCOMPARE(cursor.displayOriginX, 100.0);
        QCOMPARE(cursor.displayOriginY, 200.0);
        QCOMPARE(cursor.offset(), QPointF(1921, 1));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_send_mouse"), ffi->sessionId), 1);

        // Without the keyboard permission the position still changes, nothing is sent.
        m_sim({{"op", "set_permissions"}, {"session", ffi->sessionId}, {"permissions", QJsonObject{{"keyboard", false}}}});
        // The permission change reaches the model as an event, so the test waits for it. Calling
        // updateDisplayOrigin() earlier would still send the mouse message and break the count
        // below.
        QVERIFY(QTest::qWaitFor([&] { return !ffi->ffiModel->keyboard(); }, 5000));
        cursor.updateDisplayOrigin(1920, 0);
        window.barrier();
        QCOMPARE(cursor.offset(), QPointF(1921, 1));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_send_mouse"), ffi->sessionId), 1);

        // The session's close: x goes off the displays, y stays.
        cursor.y = 77;
        cursor.clear();
        QCOMPARE(cursor.x, -10000.0);
        QCOMPARE(cursor.y, 77.0);
    }

    // Whole seconds for the opening window, whole milliseconds for the
    // protection after a peer move; the session clock decides.
    void peerMoveTiming()
    {
        TestWindow window;
        auto ffi = connectedTo(window, kDesk);
        QVERIFY(ffi);
        CursorModel &cursor = *ffi->cursorModel;
        // The peer-moved flag lives in shared state under the peer id, and find() is used on it
        // below, so the states have to be set up first.
        shell::initSharedStates(window.engine.registry(), kDesk);
        // clear() forgets the opening window that started while connecting. The window then starts
        // with the next use, so the times below count from the first peerMove() and not from the
        // connection.
        cursor.clear();
        auto peerMove = [&](const char *x, const char *y) {
            await(cursor.updateCursorPosition(QJsonObject{{"name", "cursor_position"}, {"x", x}, {"y", y}}, kDesk));
        };
        // Inside the first two seconds a peer move holds nothing back.
        peerMove("5", "6");
        // The position is taken over at once, but the user keeps control. Otherwise the peer's
        // first position report after connecting would hold back the user's own mouse.
        QCOMPARE(cursor.offset(), QPointF(5, 6));
        QVERIFY(cursor.gotLocalControl);
        QVERIFY(!cursor.isPeerControlProtected());
        // Elapsed time is cut to whole seconds: 1900 ms counts as 1 and is still inside, 2000 ms
        // counts as 2 and is outside.
        window.clock->advance(std::chrono::milliseconds(1900));
        QVERIFY(cursor.isConnIn2Secs());
        window.clock->advance(std::chrono::milliseconds(100));
        QVERIFY(!cursor.isConnIn2Secs());

        // The flag is lowered by hand so that the check after the next move proves that this move
        // raised it.
        shell::RemoteCursorMovedState::find(window.engine.registry(), kDesk)->set(false);
        peerMove("12.5", "-3");
        // Fractions and negative values pass through unchanged. A position outside the 1920 x 1080
        // display is not clamped when it comes from the peer.
        QCOMPARE(cursor.offset(), QPointF(12.5, -3));
        QVERIFY(!cursor.gotLocalControl);
        QVERIFY(shell::RemoteCursorMovedState::find(window.engine.registry(), kDesk)->value());
        // The protection covers the first 999 ms after the peer's move and ends at exactly 1000.
        // Nothing but the window's clock counts here, so the two checks can sit one millisecond
        // apart without any real waiting.
        window.clock->advance(std::chrono::milliseconds(999));
        QVERIFY(cursor.isPeerControlProtected());
        window.clock->advance(std::chrono::milliseconds(1));
        QVERIFY(!cursor.isPeerControlProtected());

        // After clear the next call opens a new window.
        cursor.clear();
        QVERIFY(cursor.gotLocalControl);
        QVERIFY(cursor.isConnIn2Secs());
        // 1999 ms still counts as one whole second, so the window is open up to its last
        // millisecond. The call to isConnIn2Secs() just before is what started this new window.
        window.clock->advance(std::chrono::milliseconds(1999));
        QVERIFY(cursor.isConnIn2Secs());
    }

    void strictPositionTexts_data()
    {
        QTest::addColumn<QJsonValue>("x");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("whole") << QJsonValue("40") << true;
        QTest::newRow("fraction") << QJsonValue("-40.25") << true;
        // An undefined value stands for an absent key; the test leaves x out of the event in that
        // case.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("number, not text") << QJsonValue(40) << false;
        QTest::newRow("not numeric") << QJsonValue("forty") << false;
        // Qt's own number parsing accepts "inf" and "nan", so those texts need a check for finite
        // values on top of the parse.
        QTest::newRow("infinite") << QJsonValue("inf") << false;
        QTest::newRow("not a number") << QJsonValue("nan") << false;
        QTest::newRow("padded") << QJsonValue(" 40") << false;
        QTest::newRow("empty") << QJsonValue("") << false;
    }
    void strictPositionTexts()
    {
        QFETCH(QJsonValue, x);
        QFETCH(bool, accepted);
        TestWindow window;
        auto ffi = FFI::create(window.engine);
        QJsonObject event{{"name", "cursor_position"}, {"y", "7"}};
        if (!x.isUndefined())
            event.insert(QStringLiteral("x"), x);
        bool threw = false;
        try {
            // await() passes the failure of the update on to the test, which is what makes the
            // catch below work.
            await(ffi->cursorModel->updateCursorPosition(event, kDesk));
        } catch (const std::invalid_argument &) {
            threw = true;
        }
        QCOMPARE(threw, !accepted);
        // y is valid in each row, so it shows whether a bad x stops the whole event. It stays at
        // its starting value of -10000, which means that x is judged before y is stored.
        QCOMPARE(ffi->cursorModel->y, accepted ? 7.0 : -10000.0);
    }

    // The virtual cursor of mouse-mode pans moves alone up to the view's
    // centre, then drags the canvas along; touch-mode pans stay on the displays.
    void pans()
    {
        TestWindow window;
        viewSize(window, QSizeF(800, 600));
        auto ffi = connectedTo(window, kDesk);
        QVERIFY(ffi);
        CursorModel &cursor = *ffi->cursorModel;
        // Nothing shown yet: a mouse-mode pan does nothing.
        cursor.x = 100;
        cursor.y = 300;
        await(cursor.updatePan(QPointF(200, 0), QPointF(), false));
        QCOMPARE(cursor.offset(), QPointF(100, 300));

        // The image gives the canvas its size, without which the pan above had nothing to work on.
        // The origin, canvas and cursor are set again after the barrier because the first image
        // moves them.
        await(ffi->imageModel->update(QImage(1920, 1080, QImage::Format_RGB32)));
        window.barrier();
        cursor.updateDisplayOrigin(0, 0, false);
        setCanvas(*ffi, 0, 0, 1);
        cursor.x = 100;
        cursor.y = 300;
        m_sim.entries(true);
        await(cursor.updatePan(QPointF(200, 0), QPointF(), false));
        // 100 + 200 = 300 stays left of the view's centre at 400, so the canvas does not move.
        QCOMPARE(cursor.offset(), QPointF(300, 300));
        QCOMPARE(ffi->canvasModel->x, 0.0);
        await(cursor.updatePan(QPointF(200, 0), QPointF(), false));
        // A further 200 would put the cursor at 500, past the centre. The canvas then moves by the
        // whole step to -200, so in the view the cursor stays at 500 - 200 = 300 while its place
        // on the display advances.
        QCOMPARE(cursor.offset(), QPointF(500, 300));
        QCOMPARE(ffi->canvasModel->x, -200.0);
        window.barrier();
        const QJsonArray sent = m_sim.entriesOf(QStringLiteral("session_send_mouse"), ffi->sessionId);
        // Both pans tell the peer the new position, including the one that dragged the canvas. The
        // coordinates sent are display positions, not view points.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(mouseMessage(sent.last()), (QJsonObject{{"x", "500"}, {"y", "300"}}));

        // Touch mode: clamped to the displays on the axis that would leave them.
        setCanvas(*ffi, 0, 0, 1);
        cursor.x = 100;
        cursor.y = 300;
        await(cursor.updatePan(QPointF(-300, 50), QPointF(10, 10), true));
        // x would be 100 - 300 = -200 and is held at 0, while y moves freely to 300 + 50 = 350.
        // One axis leaving the display does not stop the other.
        QCOMPARE(cursor.offset(), QPointF(0, 350));
        // Leaving them on both axes moves nothing.
        await(cursor.updatePan(QPointF(-300, -400), QPointF(10, 10), true));
        // From (0, 350) the step leads to (-300, -50), outside on both axes, so it is dropped and
        // not clamped into the corner.
        QCOMPARE(cursor.offset(), QPointF(0, 350));
    }

    void inCurrentWindow()
    {
        TestWindow window;
        auto ffi = FFI::create(window.engine);
        CursorModel &cursor = *ffi->cursorModel;
        // The window rectangle is in physical pixels and the tested points are logical ones. With
        // a ratio of 2 the 1600 x 900 window covers 800 x 450 points, so (800, 450) is still
        // inside on both edges and y 460 is not.
        ffi->canvasModel->devicePixelRatio = 2;
        cursor._windowRect = QRect(0, 0, 1600, 900);
        QVERIFY(cursor._isInCurrentWindow(700, 440));
        QVERIFY(cursor._isInCurrentWindow(800, 450));
        QVERIFY(!cursor._isInCurrentWindow(700, 460));
        QVERIFY(!cursor._isInCurrentWindow(-1, 10));
        // The cross-window list stays empty until other windows answer.
        cursor.trySetRemoteWindowCoords();
        QTest::qWait(20);
        QVERIFY(cursor._remoteWindowCoords.isEmpty());
        // The request also drops the remembered window rectangle, so a later check cannot use one
        // from before the request.
        QVERIFY(!cursor._windowRect);
    }

    // All rows use the rectangle in the test body, which spans x 100 to 300 and y 50 to 250. A row
    // without an output point means that the event is to be dropped.
    void pointInRemoteRect_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QPointF>("in");
        QTest::addColumn<std::optional<QPointF>>("out");
        const std::optional<QPointF> none;
        const QString mouse = QStringLiteral("mouse");
        QTest::newRow("inside") << true << mouse << "Linux" << 0 << "" << QPointF(150, 120) << std::optional(QPointF(150, 120));
        // A mouse that overshoots the edge by a few pixels is pulled onto it: 96 is 4 left and
        // becomes 100. At 94, 6 left, the point is refused, so the tolerance ends between those
        // two distances.
        QTest::newRow("4 left snaps") << true << mouse << "Linux" << 0 << "" << QPointF(96, 120) << std::optional(QPointF(100, 120));
        QTest::newRow("6 left is none") << true << mouse << "Linux" << 0 << "" << QPointF(94, 120) << none;
        // A release with the left button is let through and keeps its raw position of 94. Dropping
        // it would leave the button held down on the peer after a drag that ends outside.
        QTest::newRow("6 left, left release passes") << true << mouse << "Linux" << 1 << "up" << QPointF(94, 120)
                                                     << std::optional(QPointF(94, 120));
        QTest::newRow("Windows takes the right edge") << true << mouse << "Windows" << 0 << "" << QPointF(300, 120)
                                                      << std::optional(QPointF(300, 120));
        // 302 is within the tolerance of the right edge at 300 and is set to 299, the last pixel
        // inside. Only the Windows row above may use 300 itself.
        QTest::newRow("others stop a pixel inside") << true << mouse << "Linux" << 0 << "" << QPointF(302, 120)
                                                    << std::optional(QPointF(299, 120));
        QTest::newRow("touch passes outside") << true << "touch" << "Linux" << 0 << "" << QPointF(150, 500) << std::optional(QPointF(150, 500));
        // With local false the distance does not matter: y 500 is 250 below the rectangle and is
        // still held at 249, because x is inside. The next row is outside on both axes and gives
        // nothing.
        QTest::newRow("pan clamps one axis") << false << mouse << "Linux" << 1 << "" << QPointF(150, 500) << std::optional(QPointF(150, 249));
        QTest::newRow("pan outside both is none") << false << mouse << "Linux" << 1 << "" << QPointF(900, 500) << none;
    }
    void pointInRemoteRect()
    {
        QFETCH(bool, local);
        QFETCH(QString, kind);
        QFETCH(QString, platform);
        QFETCH(int, buttons);
        QFETCH(QString, type);
        QFETCH(QPointF, in);
        QFETCH(std::optional<QPointF>, out);
        const QRect rect(100, 50, 200, 200);
        QCOMPARE(SessionInputModel::getPointInRemoteRect(local, platform, kind, type, rect, buttons, in.x(), in.y()), out);
    }

    // --- images and cache

    // Keys name the model, peer, id and scaled size; a scale registers once.
    void nativeKeysAndScaling()
    {
        TestWindow window;
        auto cursors = fakeCursors(window);
        auto ffi = FFI::create(window.engine);
        auto other = FFI::create(window.engine);
        // Two models may show cursors with the same peer, id and size at the same time. The
        // instance number at the front of the key keeps their registrations apart, so that
        // clearing one cannot remove the other's cursor.
        QVERIFY(ffi->cursorModel->instanceNumber() != other->cursorModel->instanceNumber());
        CursorModel &cursor = *ffi->cursorModel;
        cursor.peerId = QStringLiteral("123");
        cursor.setId(QStringLiteral("7"));
        await(cursor.updateCursorData(QStringLiteral("7"), 4, 6, 32, 32, opaquePixels(32, 32)));
        const QString instance = QString::number(cursor.instanceNumber());
        const std::optional<QString> key = buildCursorOfCache(cursor, cursor.currentData(), 1.5);
        QCOMPARE(key, std::optional<QString>(instance + QStringLiteral("_123_7_480000000_480000000_48_48")));
        QCOMPARE(cursors->registrations().size(), 1);
        const engine::FakeMouseCursors::Call reg = cursors->registrations().first();
        // At scale 1.5 the image grows from 32 to 48 pixels and the hot spot from (4, 6) to (6,
        // 9). Leaving the hot spot unscaled would make clicks land beside the drawn tip.
        QCOMPARE(QList<double>({double(reg.width), double(reg.height), reg.hotx, reg.hoty}), QList<double>({48, 48, 6, 9}));
        QCOMPARE(reg.bgra.size(), 48 * 48 * 4);
        // Blue, green, red, alpha.
        QCOMPARE(reg.bgra.left(4), QByteArray("\x1e\x14\x0a\xff", 4));
        // The repeated request at the same scale answers from the known keys, so the number of
        // registrations stays at one.
        QCOMPARE(buildCursorOfCache(cursor, cursor.currentData(), 1.5), key);
        QCOMPARE(cursors->registrations().size(), 1);
        QCOMPARE(cursor.shownKey(), key);

        // Small cursors grow to 12 pixels, except at scale 1.
        CursorData small;
        small.id = QStringLiteral("s");
        small.width = small.height = small.scaledWidth = small.scaledHeight = 4;
        small.raster = QImage(4, 4, QImage::Format_RGBA8888);
        small.raster->fill(Qt::blue);
        small.data = QByteArray(64, 0);
        // Scale 2 gives 8 x 8, below the minimum of 12, so the scale is raised to 12 / 4 = 3. The
        // pixel data is rebuilt to match, 12 * 12 * 4 = 576 bytes. At scale 1 the image returns to
        // 4 x 4 and 64 bytes, made from the kept raster and not from the enlarged data.
        QVERIFY(small.updateGetKey(2).endsWith(QLatin1String("_12_12")));
        QCOMPARE(small.data->size(), 12 * 12 * 4);
        QCOMPARE(small.scale, 3.0);
        QVERIFY(small.updateGetKey(1).endsWith(QLatin1String("_4_4")));
        QCOMPARE(small.data->size(), 4 * 4 * 4);
    }

    // One log line per run of rejected scales.
    void scaleLimits()
    {
        CursorData wide;
        wide.id = QStringLiteral("w");
        wide.width = wide.scaledWidth = 1024;
        wide.height = wide.scaledHeight = 256;
        wide.raster = QImage(1024, 256, QImage::Format_RGBA8888);
        wide.raster->fill(Qt::red);
        LogCapture log;
        const QString rejected = QStringLiteral("Cursor w: rejected scale");
        // The wider side decides: 1024 at scale 1 exceeds 512, so 512 / 1024 = 0.5 is used for
        // both sides and the shape stays 4 to 1.
        QCOMPARE(wide._checkUpdateScale(1), 0.5);
        QCOMPARE(QList<int>({wide.scaledWidth, wide.scaledHeight}), QList<int>({512, 128}));
        QCOMPARE(log.count(rejected), 1);
        QVERIFY(log.contains(QStringLiteral("Cursor w: rejected scale 1 for 1024x256; using 0.5 (maximum raster side 512).")));
        wide._checkUpdateScale(1);
        QCOMPARE(log.count(rejected), 1);
        // 0.25 gives 256 x 64 and is accepted, which ends the run of rejections and clears the
        // flag. The next rejected scale may then log again.
        QCOMPARE(wide._checkUpdateScale(0.25), 0.25);
        QVERIFY(!wide._scaleRejectionLogged);
        QCOMPARE(log.count(rejected), 1);
        // Zero and not-a-number keep the scale there is.
        QCOMPARE(wide._checkUpdateScale(0), 0.25);
        QCOMPARE(log.count(rejected), 2);
        QCOMPARE(wide._checkUpdateScale(std::numeric_limits<double>::quiet_NaN()), 0.25);
        QCOMPARE(log.count(rejected), 2);
    }

    // Unusable images make the id unavailable before any raster is made;
    // the view then shows the built-in default cursor.
    void unusableImages_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("bytes");
        QTest::newRow("too wide") << 2000 << 10 << 2000 * 10 * 4;
        // A 32 x 32 image needs 32 * 32 * 4 = 4096 bytes, so 100 would make a reader run past the
        // end of the buffer.
        QTest::newRow("bytes short") << 32 << 32 << 100;
        QTest::newRow("no pixels") << 0 << 32 << 0;
    }
    void unusableImages()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, bytes);
        TestWindow window;
        auto ffi = connectedTo(window, kDesk);
        QVERIFY(ffi);
        CursorModel &cursor = *ffi->cursorModel;
        // The peer's first cursor has to be there already. Only then does the empty result further
        // down prove that the bad image displaced it.
        QVERIFY(cursor.currentData());
        QVERIFY(m_sim({{"op", "inject_cursor"}, {"session", ffi->sessionId}, {"id", "bad"}, {"width", width}, {"height", height}, {"bytes", bytes}})
                    [QStringLiteral("posted")]
                        .toBool());
        // The id switches even though its image is refused. Keeping the old id would leave the
        // earlier cursor on show for a shape the peer no longer uses.
        QVERIFY(QTest::qWaitFor([&] { return cursor.id() == QLatin1String("bad"); }, 5000));
        window.barrier();
        QCOMPARE(cursor.unavailableId(), std::optional<QString>(QStringLiteral("bad")));
        QVERIFY(!cursor.currentData());
        QVERIFY(!cursor.currentImage());
        QVERIFY(!cursor.cursorData(QStringLiteral("bad")));
        // A good image for the id lifts the mark.
        QVERIFY(injectCursor(ffi->sessionId, QStringLiteral("bad")));
        QVERIFY(QTest::qWaitFor([&] { return cursor.currentData() != nullptr; }, 5000));
        QVERIFY(!cursor.unavailableId());
        QVERIFY(cursor.currentImage());
    }

    // 64 switched-away ids keep their pixels; the oldest beyond goes and is
    // fetched from the core when it is shown again.
    void pixelsOfSwitchedAwayCursors()
    {
        TestWindow window;
        auto ffi = connectedTo(window, kDesk);
        QVERIFY(ffi);
        CursorModel &cursor = *ffi->cursorModel;
        // This makes 66 ids, the last of them current. The 64 places go to c1 through c64, so c0
        // is the newest one to have lost its pixels. Its entry in the cache remains, which is why
        // cursorData("c0") can still be dereferenced below.
        for (int i = 0; i <= 65; ++i)
            QVERIFY(injectCursor(ffi->sessionId, QStringLiteral("c%1").arg(i)));
        QVERIFY(QTest::qWaitFor([&] { return cursor.id() == QLatin1String("c65"); }, 5000));
        window.barrier();
        QCOMPARE(cursor.keptIds().size(), 64);
        QVERIFY(!cursor.cursorData(QStringLiteral("c0"))->raster);
        QVERIFY(!cursor.cursorData(QStringLiteral("c0"))->data);
        QVERIFY(cursor.cursorData(QStringLiteral("c1"))->data);
        // Only the current image while the peer's cursor is not shown.
        QCOMPARE(cursor.imageIds(), QStringList{QStringLiteral("c65")});

        m_sim.entries(true);
        // Only the id is sent, as for a cursor whose image the client should already have. Since
        // the pixels of c0 are gone, this is the case that forces a fetch.
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "cursor_id"}, {"id", "c0"}}));
        QVERIFY(QTest::qWaitFor([&] { return cursor.id() == QLatin1String("c0"); }, 5000));
        // The second call comes before the first fetch has been answered. The count of one below
        // shows that a pending fetch is not repeated, which matters because image() may be asked
        // for on each repaint.
        cursor.image();
        cursor.image(); // one fetch at a time
        QVERIFY(QTest::qWaitFor([&] { return cursor.cursorData(QStringLiteral("c0"))->data.has_value(); }, 5000));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_get_cursor_shape"), ffi->sessionId), 1);
        QVERIFY(cursor.currentImage());
        QCOMPARE(cursor.currentImage()->size(), QSize(8, 8));
    }

    void overlayImagesWhileTheCursorIsShown()
    {
        TestWindow window;
        auto ffi = connectedTo(window, kDesk);
        QVERIFY(ffi);
        shell::initSharedStates(window.engine.registry(), kDesk);
        // The setting decides how many overlay images are kept: up to 64 while it is on, only the
        // current one while it is off.
        shell::ShowRemoteCursorState::find(window.engine.registry(), kDesk)->set(true);
        CursorModel &cursor = *ffi->cursorModel;
        for (int i = 0; i < 70; ++i)
            QVERIFY(injectCursor(ffi->sessionId, QStringLiteral("o%1").arg(i)));
        QVERIFY(QTest::qWaitFor([&] { return cursor.id() == QLatin1String("o69"); }, 5000));
        // An image for an id that is not current is cached without showing it.
        await(cursor.updateCursorData(QStringLiteral("o3"), 0, 0, 2, 2, opaquePixels(2, 2)));
        QCOMPARE(cursor.id(), QStringLiteral("o69"));
        QCOMPARE(cursor.currentImage()->size(), QSize(8, 8));
        QCOMPARE(cursor.imageIds().size(), 64);
        QCOMPARE(cursor.imageIds().last(), QStringLiteral("o69"));
        QVERIFY(cursor.imageIds().contains(QStringLiteral("o3")));
        shell::ShowRemoteCursorState::find(window.engine.registry(), kDesk)->set(false);
        // Changing the setting does not trim the images by itself in this test; updateCursorId()
        // applies the bound anew and keeps just o69.
        cursor.updateCursorId();
        QCOMPARE(cursor.imageIds(), QStringList{QStringLiteral("o69")});
    }

    // A shape the core no longer keeps: unavailable, logged, and not asked
    // for again until the id changes.
    void forgottenShape()
    {
        TestWindow window;
        auto ffi = connectedTo(window, kDesk);
        QVERIFY(ffi);
        CursorModel &cursor = *ffi->cursorModel;
        QVERIFY(injectCursor(ffi->sessionId, QStringLiteral("f1")));
        QVERIFY(injectCursor(ffi->sessionId, QStringLiteral("g1")));
        QVERIFY(QTest::qWaitFor([&] { return cursor.id() == QLatin1String("g1"); }, 5000));
        m_sim({{"op", "forget_cursor"}, {"session", ffi->sessionId}, {"id", "f1"}});
        m_sim.entries(true);
        LogCapture log;
        // Back to f1, whose overlay image went: the image is fetched.
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "cursor_id"}, {"id", "f1"}}));
        QVERIFY(QTest::qWaitFor([&] { return cursor.id() == QLatin1String("f1"); }, 5000));
        // The entry for f1 is still known at this point, since only its image went. It becomes
        // unavailable only after the core has answered the fetch without a shape.
        QVERIFY(cursor.currentData());
        cursor.image();
        QVERIFY(QTest::qWaitFor([&] { return cursor.unavailableId().has_value(); }, 5000));
        QVERIFY(log.contains(QStringLiteral("Cursor f1 is not kept by the core")));
        QVERIFY(!cursor.currentImage());
        QVERIFY(!cursor.currentData());
        // Both calls would normally start a fetch for a missing image. The unavailable mark holds
        // them back, so the count stays at one and the core is not asked over and over.
        cursor.image();
        cursor.updateCursorId();
        window.barrier();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_get_cursor_shape"), ffi->sessionId), 1);
        // Going to f2 and back lifts the mark, and the request for f1 goes out again as the second
        // fetch.
        cursor.setId(QStringLiteral("f2"));
        cursor.setId(QStringLiteral("f1"));
        cursor.restorePixels(QStringLiteral("f1"));
        window.barrier();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_get_cursor_shape"), ffi->sessionId), 2);
    }

    void clearDuringAFetch()
    {
        TestWindow window;
        auto cursors = fakeCursors(window);
        auto ffi = connectedTo(window, kDesk);
        QVERIFY(ffi);
        CursorModel &cursor = *ffi->cursorModel;
        QVERIFY(injectCursor(ffi->sessionId, QStringLiteral("k1")));
        QVERIFY(QTest::qWaitFor([&] { return cursor.id() == QLatin1String("k1") && cursor.currentData(); }, 5000));
        const std::optional<QString> key = buildCursorOfCache(cursor, cursor.currentData(), 1);
        QVERIFY(key);
        // The generation is read before the fetch starts. An answer that belongs to an older
        // generation can be told apart from a current one once clear() has raised the number.
        const int generation = cursor.generation();
        cursor.restorePixels(QStringLiteral("k1"));
        // clear() runs while the fetch is still open, and the barrier then lets the answer come
        // in. The checks below show that the late pixels do not bring k1 back into the emptied
        // cache.
        cursor.clear();
        window.barrier();
        QCOMPARE(cursor.generation(), generation + 1);
        QVERIFY(!cursor.cursorData(QStringLiteral("k1")));
        QVERIFY(!cursor.currentData());
        QVERIFY(!cursor.shownKey());
        QVERIFY(cursor.registeredKeys().isEmpty());
        // Native cursors are held outside the model, so clear() has to delete each registration
        // itself; k1's key is the only one made here.
        QCOMPARE(cursors->calls.last().op, QStringLiteral("delete"));
        QCOMPARE(cursors->calls.last().name, *key);
        // The fetch is over: the next one goes out.
        m_sim.entries(true);
        // A fetch cut off by clear() must not leave its pending mark behind, or k1 could never be
        // fetched again in this session.
        cursor.restorePixels(QStringLiteral("k1"));
        window.barrier();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_get_cursor_shape"), ffi->sessionId), 1);
    }

    // A registered cursor drops its pixels on switching away; showing it
    // again answers the cursor shown last and fetches them.
    void registeredCursorsReleasePixels()
    {
        TestWindow window;
        auto cursors = fakeCursors(window);
        auto ffi = connectedTo(window, kDesk);
        QVERIFY(ffi);
        CursorModel &cursor = *ffi->cursorModel;
        QVERIFY(injectCursor(ffi->sessionId, QStringLiteral("r1")));
        QVERIFY(QTest::qWaitFor([&] { return cursor.id() == QLatin1String("r1") && cursor.currentData(); }, 5000));
        // This pointer keeps the entry itself reachable after the switch to r2, so the test can
        // see that its pixels were released while the entry lived on.
        const std::shared_ptr<CursorData> r1 = cursor.currentData();
        const std::optional<QString> first = buildCursorOfCache(cursor, r1, 1);
        QVERIFY(injectCursor(ffi->sessionId, QStringLiteral("r2")));
        QVERIFY(QTest::qWaitFor([&] { return cursor.id() == QLatin1String("r2"); }, 5000));
        // The native registration already holds the picture, so the pixels are not needed twice.
        // For the same reason r1 does not take one of the places for switched-away cursors.
        QVERIFY(!r1->data);
        QVERIFY(!cursor.keptIds().contains(QStringLiteral("r1")));
        // The key at scale 1 still works without the pixels.
        QCOMPARE(buildCursorOfCache(cursor, r1, 1), first);
        // Another scale needs them back: the last shown stays meanwhile.
        m_sim.entries(true);
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "cursor_id"}, {"id", "r1"}}));
        QVERIFY(QTest::qWaitFor([&] { return cursor.id() == QLatin1String("r1"); }, 5000));
        // There are no pixels to scale to 2 yet, so the call answers with the key shown last and
        // starts the fetch. The view keeps a valid cursor in the meantime.
        QCOMPARE(buildCursorOfCache(cursor, r1, 2), first);
        QVERIFY(QTest::qWaitFor([&] { return cursor.currentData() && cursor.currentData()->data.has_value(); }, 5000));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_get_cursor_shape"), ffi->sessionId), 1);
        // With the pixels back the same request gives a new key, and the second registration is
        // the one at scale 2.
        QVERIFY(buildCursorOfCache(cursor, cursor.currentData(), 2) != first);
        QCOMPARE(cursors->registrations().size(), 2);
    }

    // The forbidden cursor is never the one remembered as shown; without
    // data the one shown last (or none) stays.
    void builtInCursors()
    {
        TestWindow window;
        auto cursors = fakeCursors(window);
        auto ffi = FFI::create(window.engine);
        CursorModel &cursor = *ffi->cursorModel;
        // With no data and nothing shown before there is no key to fall back on, so the answer is
        // empty.
        QVERIFY(!buildCursorOfCache(cursor, nullptr, 1));
        const PredefinedCursor &forbidden = preForbiddenCursor();
        const PredefinedCursor &standard = preDefaultCursor();
        QVERIFY(forbidden.cache());
        QVERIFY(standard.cache());
        QCOMPARE(QList<double>({double(standard.cache()->width), double(standard.cache()->height), standard.cache()->hotxOrigin,
                                standard.cache()->hotyOrigin}),
                 QList<double>({32, 32, 16, 16}));
        QCOMPARE(QList<double>({double(forbidden.cache()->width), forbidden.cache()->hotxOrigin, forbidden.cache()->hotyOrigin}),
                 QList<double>({32, 0, 0}));
        // The disc's middle is translucent blue; the sign's corner is clear.
        const QColor middle = standard.image()->pixelColor(12, 16);
        QVERIFY(middle.blue() > 200 && middle.red() < 20 && middle.alpha() > 60 && middle.alpha() < 140);
        QCOMPARE(forbidden.image()->pixelColor(31, 0).alpha(), 0);
        QVERIFY(forbidden.image()->pixelColor(9, 1).red() > 200);

        const std::optional<QString> sign = buildCursorOfCache(cursor, forbidden.cache(), 1);
        QVERIFY(sign);
        // The sign got a key and a registration, but it is not remembered. Without this, losing
        // the cursor data later would leave the forbidden sign on show as the last cursor.
        QVERIFY(!cursor.shownKey());
        QVERIFY(!buildCursorOfCache(cursor, nullptr, 1));
        const std::optional<QString> disc = buildCursorOfCache(cursor, standard.cache(), 1);
        QCOMPARE(cursor.shownKey(), disc);
        QCOMPARE(buildCursorOfCache(cursor, forbidden.cache(), 1), sign);
        QCOMPARE(cursor.shownKey(), disc);
        // No data after the sign was shown: the answer is the disc, the last cursor that counts as
        // shown. Asking again for known cursors registered nothing, so two registrations remain.
        QCOMPARE(buildCursorOfCache(cursor, nullptr, 1), disc);
        QCOMPARE(cursors->registrations().size(), 2);
    }

    // The view draws the peer's cursor at its position less the hot spot
    // through the canvas, and shows it as the mouse cursor; the forbidden
    // sign while the peer takes no input.
    void viewShowsTheRemoteCursor()
    {
        TestWindow window;
        auto cursors = fakeCursors(window);
        const QJsonObject arguments{{"type", int(shell::WindowType::RemoteDesktop)}, {"id", kDesk}};
        std::unique_ptr<QWidget> page(remote::sessionHostPage(window.engine, shell::WindowType::RemoteDesktop, arguments, nullptr));
        auto *host = qobject_cast<remote::SessionPage *>(page.get());
        QVERIFY(host);
        const std::shared_ptr<FFI> ffi = host->ffi();
        auto *view = page->findChild<remote::SessionView *>();
        QVERIFY(view);
        QVERIFY(host->ffi()->canvasModel->edgeScrollFallbackState());
        CursorModel &cursor = *ffi->cursorModel;
        QVERIFY(QTest::qWaitFor([&] { return cursor.currentData() != nullptr && cursor.x != -10000; }, 10000));
        window.barrier();
        // Moved by the peer, its cursor is what the user sees: no system cursor.
        const auto moved = shell::RemoteCursorMovedState::find(window.engine.registry(), kDesk);
        // While the flag is set the system cursor is blank. Showing both would put two pointers on
        // the screen, one at the user's mouse and one at the peer's position.
        moved->set(true);
        QCOMPARE(view->cursorChoice(), remote::CursorChoice::none);
        QVERIFY(!view->mouseCursorKey());
        QCOMPARE(view->cursor().shape(), Qt::BlankCursor);
        // The user's move brings the peer's shape back as the system cursor.
        moved->set(false);
        QCOMPARE(view->cursorChoice(), remote::CursorChoice::peer);
        QVERIFY(view->mouseCursorKey());
        QCOMPARE(view->mouseCursorKey(), cursor.shownKey());
        QVERIFY(view->mouseCursorKey()->contains(QStringLiteral("_") + kDesk + QStringLiteral("_") + cursor.id() + QStringLiteral("_")));
        QCOMPARE(cursors->registrations().last().name, *view->mouseCursorKey());

        // Drawn while shown and moved by the peer.
        shell::ShowRemoteCursorState::find(window.engine.registry(), kDesk)->set(true);
        moved->set(true);
        view->resize(400, 300);
        ffi->canvasModel->x = 10;
        ffi->canvasModel->y = 20;
        ffi->canvasModel->scale = 0.5;
        cursor.displayOriginX = 0;
        cursor.displayOriginY = 0;
        cursor.x = 100;
        cursor.y = 60;
        const QImage image = *cursor.currentImage();
        // Zoom off: the image keeps its size, its place follows the view.
        const QRectF expected(10 + (100 - cursor.hotx) * 0.5, 20 + (60 - cursor.hoty) * 0.5, image.width(), image.height());
        QCOMPARE(view->cursorOverlayRect(), expected);
        // Zoomed, it is scaled with the view from the same corner.
        const auto zoom = shell::PeerBoolOption::find(window.engine.registry(), QStringLiteral("zoom-cursor"), kDesk);
        zoom->set(true);
        // Here the canvas offset is first turned into peer pixels, 10 / 0.5 = 20, and the sum is
        // cut to a whole number before scaling. For a whole hot spot this gives the same corner as
        // above, and only the size is halved.
        QCOMPARE(view->cursorOverlayRect(), QRectF(std::trunc(100 - cursor.hotx + 10 / 0.5) * 0.5, std::trunc(60 - cursor.hoty + 20 / 0.5) * 0.5,
                                                   image.width() * 0.5, image.height() * 0.5));
        zoom->set(false);
        const QImage shot = view->grab().toImage();
        // Pixels that differ from the backdrop colour are counted inside the expected rectangle.
        // Cursor images may have clear parts, so one differing pixel is enough, and a point 5
        // pixels beyond the corner must still be plain backdrop.
        int drawn = 0;
        const QRect inside = expected.toAlignedRect().intersected(shot.rect());
        for (int py = inside.top(); py <= inside.bottom(); ++py) {
            for (int px = inside.left(); px <= inside.right(); ++px)
                drawn += shot.pixelColor(px, py) != QColor(0x2b, 0x2b, 0x2b) ? 1 : 0;
        }
        QVERIFY(drawn > 0);
        QCOMPARE(shot.pixelColor(expected.toAlignedRect().right() + 5, expected.toAlignedRect().bottom() + 5), QColor(0x2b, 0x2b, 0x2b));
        moved->set(false);
        QVERIFY(view->cursorOverlayRect().isEmpty());

        const std::optional<QString> shown = cursor.shownKey();
        m_sim({{"op", "set_permissions"}, {"session", ffi->sessionId}, {"permissions", QJsonObject{{"keyboard", false}}}});
        QVERIFY(QTest::qWaitFor([&] { return !ffi->ffiModel->keyboard(); }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return view->mouseCursorKey() != shown; }, 5000));
        // A key names the model, the peer and the cursor id in that order. The built-in sign has
        // no peer, so that part is empty, followed by its id of -2. The remembered key of the
        // peer's cursor is unchanged, ready for when input is allowed again.
        QVERIFY(view->mouseCursorKey()->contains(QStringLiteral("__-2_")));
        QCOMPARE(cursor.shownKey(), shown);
        closePage(window, page);
    }

    // The remote-control tab draws the peer's cursor over the picture only
    // while "Show remote cursor" is on and the peer moved its cursor since
    // the user last moved the mouse.
    void remotePageDrawsTheCursorWhenShownAndMoved_data()
    {
        QTest::addColumn<bool>("show");
        QTest::addColumn<bool>("moved");
        QTest::newRow("off, not moved") << false << false;
        QTest::newRow("off, moved by the peer") << false << true;
        QTest::newRow("on, not moved") << true << false;
        QTest::newRow("on, moved by the peer") << true << true;
    }
    void remotePageDrawsTheCursorWhenShownAndMoved()
    {
        QFETCH(bool, show);
        QFETCH(bool, moved);
        TestWindow window;
        fakeCursors(window);
        // The configuration keeps a plain pointer to the manager, so both are declared before the
        // page and outlive it when the test ends.
        engine::FakeWindowSize size;
        engine::FakeWindowManager manager(size);
        remote::RemotePageConfig config;
        config.arguments = *remote::TabArguments::parse(QJsonObject{{"id", kDesk}});
        config.toolbarState = std::make_shared<remote::ToolbarState>(window.core());
        config.window = &manager;
        std::unique_ptr<QWidget> page(new remote::RemotePage(window.engine, std::move(config)));
        auto *host = qobject_cast<remote::SessionPage *>(page.get());
        const std::shared_ptr<FFI> ffi = host->ffi();
        page->resize(800, 600);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        CursorModel &cursor = *ffi->cursorModel;
        // Each poll asks the simulated peer for one more frame, then checks whether the first
        // image has arrived. The comma operator discards the result of the step, so only the
        // second part decides.
        QVERIFY(QTest::qWaitFor([&] { return m_sim.step(ffi->sessionId, 1), !ffi->ffiModel->waitingForFirstImage.value(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return cursor.currentImage() && cursor.x != -10000; }, 10000));
        window.barrier();
        QCoreApplication::processEvents();
        auto *view = page->findChild<remote::SessionView *>();
        QVERIFY(view && view->isVisible());
        const auto shown = shell::ShowRemoteCursorState::find(window.engine.registry(), kDesk);
        const auto movedByPeer = shell::RemoteCursorMovedState::find(window.engine.registry(), kDesk);
        // The cursor where the picture shows, away from its corners.
        cursor.x = 960;
        cursor.y = 540;
        cursor.notifyListeners();
        // Drawn: where it lies, and the view with it.
        shown->set(true);
        movedByPeer->set(true);
        // The rectangle is recorded while the cursor is surely drawn. Later the overlay rectangle
        // may be empty, and the same area has to be compared in each row.
        const QRect place = view->cursorOverlayRect().toAlignedRect();
        QVERIFY(!place.isEmpty());
        QVERIFY(view->rect().contains(place));
        const QImage withCursor = view->grab().toImage().copy(place);

        shown->set(show);
        movedByPeer->set(moved);
        const bool drawn = show && moved;
        QCOMPARE(view->cursorOverlayRect().isEmpty(), !drawn);
        // Comparing with the reference picture works in both directions: the area must match it
        // when the cursor is to be drawn and differ from it in the other three rows.
        QCOMPARE(view->grab().toImage().copy(place) == withCursor, drawn);
        closePage(window, page);
    }

    void embeddedCursorsAreNotDrawn()
    {
        TestWindow window;
        fakeCursors(window);
        const QJsonObject arguments{{"type", int(shell::WindowType::RemoteDesktop)}, {"id", kEmbedded}};
        std::unique_ptr<QWidget> page(remote::sessionHostPage(window.engine, shell::WindowType::RemoteDesktop, arguments, nullptr));
        auto *host = qobject_cast<remote::SessionPage *>(page.get());
        QVERIFY(host);
        auto *view = page->findChild<remote::SessionView *>();
        CursorModel &cursor = *host->ffi()->cursorModel;
        // Cursor data arrives for this peer as well. Waiting for it makes sure that the empty
        // overlay below follows from the embedded flag and not from a missing image.
        QVERIFY(QTest::qWaitFor([&] { return cursor.currentData() != nullptr && host->ffi()->ffiModel->rect; }, 10000));
        window.barrier();
        QVERIFY(host->ffi()->canvasModel->cursorEmbedded());
        QVERIFY(view->cursorOverlayRect().isEmpty());
        // The peer's frames show its cursor: no system cursor over them.
        QCOMPARE(view->cursorChoice(), remote::CursorChoice::none);
        QVERIFY(!view->mouseCursorKey());
        closePage(window, page);
    }

    // At most 128 native cursors per model: the least recently shown goes
    // first, never the one shown.
    void registrationsAreBounded()
    {
        TestWindow window;
        auto cursors = fakeCursors(window);
        auto ffi = FFI::create(window.engine);
        CursorModel &cursor = *ffi->cursorModel;
        cursor.setId(QStringLiteral("b"));
        await(cursor.updateCursorData(QStringLiteral("b"), 0, 0, 16, 16, opaquePixels(16, 16)));
        const std::shared_ptr<CursorData> data = cursor.currentData();
        const std::optional<QString> first = buildCursorOfCache(cursor, data, 1);
        // A scale of 1.01 is enough for a key of its own, so one image can supply as many
        // registrations as the test needs.
        const std::optional<QString> second = buildCursorOfCache(cursor, data, 1.01);
        // The first is shown again, so the second is the oldest shown.
        buildCursorOfCache(cursor, data, 1);
        // The loop adds 127 scales, 1.02 to 2.28. With 1 and 1.01 that makes 129 keys for 128
        // places, so exactly one has to go, and it is the one at 1.01.
        for (int i = 2; i <= 128; ++i)
            buildCursorOfCache(cursor, data, 1 + i / 100.0);
        QCOMPARE(cursor.registeredKeys().size(), CursorModel::kRegisteredKeysLimit);
        QVERIFY(!cursor.registeredKeys().contains(*second));
        QVERIFY(cursor.registeredKeys().contains(*first));
        QVERIFY(!cursors->isRegistered(*second));
        QCOMPARE(cursors->count(), CursorModel::kRegisteredKeysLimit);
        // Its next use registers again.
        QCOMPARE(buildCursorOfCache(cursor, data, 1.01), second);
        QVERIFY(cursors->isRegistered(*second));
        QCOMPARE(cursors->count(), CursorModel::kRegisteredKeysLimit);
        QVERIFY(cursors->isRegistered(*cursor.shownKey()));
    }
};

// The test class is defined in this source file and not in a header, so the generated moc code has
// to be included at the end, after the class is complete.
TAVELIN_TEST(TstSessionCursor)

#include "tst_session_cursor.moc"
