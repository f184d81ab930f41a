// Relative mouse mode over a session's view: the refusals, the relative
// moves and buttons the simulated peer receives, the exit keys, and the
// system cursor, which the stand-in core keeps, never left confined.
#include "session_fixture.h"
#include "test_main.h"

#include "engine/fake_window_plugins.h"
#include "engine/multi_window.h"
#include "input/input_model.h"
#include "input/relative_mouse_model.h"
#include "input/shortcut_model.h"
#include "remote/session_host_page.h"
#include "remote/session_view.h"
#include "session/canvas_model.h"
#include "shell/state_global.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QTest>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// Ids of the simulated peers that init() registers. Apart from the first, which the mode accepts,
// each peer has some property that makes it refuse.
const QString kRelPeer = QStringLiteral("340000001");
const QString kRelOldPeer = QStringLiteral("340000002");
const QString kRelLinuxPeer = QStringLiteral("340000003");
const QString kRelNoVersionPeer = QStringLiteral("340000004");
const QString kRelNoKeyboardPeer = QStringLiteral("340000005");
const QString kRelOldestPeer = QStringLiteral("340000006");
// The view lies under a 28 px tab bar.
const QPointF kRelViewOffset(0, 28);
// Logical size handed to updateImageWidgetSize(). With the offset above, the view's centre (300,
// 200) lies at (300, 228) in the window.
const QSizeF kRelViewSize(600, 400);

// The view's window as the lock reads it: its logical size and pixel ratio.
struct RelScriptedView : ImplicitView
{
    // The defaults match the 800 x 600 frame that RelPage sets, so border and title bar come out
    // as zero unless a test changes them.
    QSizeF size{800, 600};
    double ratio = 1.0;
    QSizeF windowSize() const override { return size; }
    double devicePixelRatio() const override { return ratio; }
};

// A sub-window of the plug-in whose engine the test made.
struct RelBorrowedWindow : engine::SubWindow
{
    // The window manager is built on the window size, so m_size has to stay declared before
    // m_manager: members are constructed in declaration order.
    explicit RelBorrowedWindow(engine::Engine &e) : m_engine(e), m_manager(m_size) {}
    engine::Engine &engine() override { return m_engine; }
    engine::WindowManager &windowManager() override { return m_manager; }
    engine::WindowSize &windowSize() override { return m_size; }
    engine::Engine &m_engine;
    engine::FakeWindowSize m_size;
    engine::FakeWindowManager m_manager;
};

// A session window with a remote-control page in a top-level host that can
// be activated; its frame comes from the fake window plug-in.
struct RelPage
{
    // Builds the page in dependency order: the plug-in first gives the window its id and frame,
    // then the host widget and the page are made, and the scripted view and overlay come last. The
    // TestWindow is held by reference and must outlive this object, so tests declare it first.
    explicit RelPage(TestWindow &window, const QString &peer, shell::WindowType type = shell::WindowType::RemoteDesktop)
        : window(window)
        , mainManager(mainSize)
        , plugin([&window](int64_t, const QString &) { return std::make_unique<RelBorrowedWindow>(window.engine); })
    {
        plugin.registerMainWindow(mainEngine, mainManager, mainSize);
        // Frames are stored by window id. If the plug-in numbered the window differently from its
        // engine, setFrame() below would describe some other window and the lock's geometry would
        // be wrong.
        if (plugin.createWindow(QString()) != window.engine.windowId())
            qFatal("the session window did not get its id");
        // Screen origin and no room for borders: window coordinates and screen pixels are the same
        // at ratio 1.0.
        plugin.setFrame(window.engine.windowId(), QRect(0, 0, 800, 600));
        host = new QWidget;
        host->resize(800, 600);
        const QJsonObject arguments{{"type", int(type)}, {"id", peer}, {"connToken", "token"}};
        page = qobject_cast<remote::SessionPage *>(remote::sessionHostPage(window.engine, type, arguments, host));
        ffi = page->ffi();
        view = std::make_shared<RelScriptedView>();
        // The test keeps its own pointer to the registered view, so frameFormulas() can change
        // size and ratio after the page exists.
        window.engine.registry().put<ImplicitView>(view, QString(), true);
        // Toasts are then created under the host, which is where toastText() searches for them.
        shell::setRootOverlay(window.engine, host);
    }
    // Deletes the host and waits for the session to finish closing, so that no closing session
    // reaches into the next test. A test may already have deleted the host; the QPointer is null
    // then and the delete does nothing.
    ~RelPage()
    {
        delete host;
        // Closing needs the window's clock to move, and that clock only runs when told to. Each
        // poll therefore advances it by 100 ms before it looks at the count.
        if (!QTest::qWaitFor([this] { return window.clock->advance(100ms), closingSessions() == 0; }, 10000))
            qWarning("the page's session did not close");
        window.barrier();
    }
    // Waits for the peer information and for a cursor position, seen by x leaving -10000, then
    // passes the barrier so that work already under way is done before the test acts.
    bool connected()
    {
        if (!QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value() && ffi->cursorModel->x != -10000; }, 10000))
            return false;
        window.barrier();
        return true;
    }
    // Gives the host real window activation. The lock confines the cursor only over an active
    // window, so tests that expect a clip call this first.
    bool activate()
    {
        host->show();
        host->activateWindow();
        return QTest::qWaitFor([this] { return host->isActiveWindow(); }, 5000);
    }
    input::InputModel &model() { return *std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel); }
    input::RelativeMouseModel &rel() { return model().relativeMouse(); }
    // Every pending step on the window's clock (frames, re-centres) runs.
    void settle(std::chrono::milliseconds by = 0ms)
    {
        // The barrier can bring new work onto the clock, hence the second advance() after it. That
        // one adds no time: tests rely on settle(99ms) followed by settle(1ms) making exactly 100
        // ms.
        window.clock->advance(by);
        window.barrier();
        window.clock->advance();
    }
    // On, with the view's size known; the enable completes.
    bool switchOn()
    {
        // The size has to be known before the request, or the mode is refused with the not-ready
        // tip.
        model().updateImageWidgetSize(kRelViewSize);
        if (!model().setRelativeMouseMode(true))
            return false;
        // An accepted request only starts the enable, which completes on a later step of the
        // clock. The mode's value is therefore read after settling.
        settle();
        return model().relativeMouseMode.value();
    }
    void send(QEvent::Type type, QPointF local, Qt::MouseButton button = Qt::NoButton, Qt::MouseButtons buttons = Qt::NoButton)
    {
        // The window position is also passed as the global one, which places the host at the
        // screen's origin. For example, local (300, 200) becomes (300, 228).
        const QPointF windowPosition = local + kRelViewOffset;
        QMouseEvent event(type, local, windowPosition, windowPosition, button, buttons, Qt::NoModifier,
                          QPointingDevice::primaryPointingDevice());
        // Delivered straight to the view and handled before the call returns, so the real pointer
        // plays no part.
        QCoreApplication::sendEvent(page->view(), &event);
    }
    void move(QPointF local) { send(QEvent::MouseMove, local); }
    void leave()
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(page->view(), &event);
    }
    QString toastText() const
    {
        // The newest toast.
        const auto toasts = host ? host->findChildren<QLabel *>(QStringLiteral("toast")) : QList<QLabel *>();
        // Gives an empty string when there is no toast or the host is gone, which is how the tests
        // state that nothing was shown.
        return toasts.isEmpty() ? QString() : toasts.last()->text();
    }

    TestWindow &window;
    engine::Engine mainEngine;
    engine::FakeWindowSize mainSize;
    engine::FakeWindowManager mainManager;
    engine::MultiWindow plugin;
    // Host and page are QPointers because some tests delete one of them midway; the pointer then
    // turns null instead of dangling.
    QPointer<QWidget> host;
    QPointer<remote::SessionPage> page;
    // Shared ownership keeps the session's models readable after the page is gone, as
    // supersededEnable() needs when it asks for disposed().
    std::shared_ptr<FFI> ffi;
    std::shared_ptr<RelScriptedView> view;
};

// Switching on is announced by a relative move of zero that also carries the flag, so the peer's
// pointer stays where it is. Messages are compared as exact text, so key order and the quoted
// numbers count.
QString relEnableMarker()
{
    return QStringLiteral(R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})");
}

QString relDisableMarker()
{
    return QStringLiteral(R"({"relative_mouse_mode":"0"})");
}

// The expected text of one motion message: relativeMove(10, -10) has "x":"10" and "y":"-10".
QString relativeMove(int x, int y)
{
    return QStringLiteral(R"({"type":"move_relative","x":"%1","y":"%2"})").arg(x).arg(y);
}

} // namespace

class TstSessionRelativeMouse : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    // Collects the mouse messages of one session, oldest first, each being the last argument of
    // its journal entry. The barrier lets pending sends reach the journal. Reading does not empty
    // it; tests call m_sim.entries(true) to start a fresh list.
    QStringList sentMouse(TestWindow &window, const QString &sessionId)
    {
        window.barrier();
        QStringList out;
        for (const auto &entry : m_sim.entriesOf(QStringLiteral("session_send_mouse"), sessionId))
            out.append(entry[QStringLiteral("args")].toArray().last().toString());
        return out;
    }
    // Both queries and scripts the simulated cursor: the extra fields can reset it or make coming
    // calls fail, and the reply holds its state and call counts. The op is set last, so extra
    // cannot replace it.
    QJsonObject systemCursor(const QJsonObject &extra = {})
    {
        QJsonObject request = extra;
        request[QStringLiteral("op")] = QStringLiteral("system_cursor");
        return m_sim(request);
    }
    bool clipped() { return systemCursor()[QStringLiteral("clipped")].toBool(); }
    // On, engaged by a move into the view and re-centred: the cursor is clipped.
    bool lockEngaged(RelPage &page)
    {
        // Order matters: the window must be active and the mode on before the move, because it is
        // a pointer event in the view that engages the lock.
        if (!page.activate() || !page.switchOn())
            return false;
        page.move(QPointF(300, 200));
        page.settle();
        // Checks both sides, the simulated cursor and the model's own flag, so the two cannot
        // disagree unnoticed.
        return clipped() && page.rel().cursorClipApplied();
    }

private Q_SLOTS:
    // Runs before each test function and each data row, so call counts such as clips and positions
    // start from zero.
    void init()
    {
        m_sim({{"op", "reset"}});
        systemCursor({{"reset", true}});
        // Versions 1.4.4 and 1.4.5 on the same platform mark the boundary of support. The Linux
        // peer has the accepted version, so only its platform can cause the refusal.
        QVERIFY(m_sim.setPeers(QJsonArray{
            QJsonObject{{"id", kRelPeer}, {"platform", "Windows"}, {"version", "1.4.5"}},
            QJsonObject{{"id", kRelOldPeer}, {"platform", "Windows"}, {"version", "1.4.4"}},
            QJsonObject{{"id", kRelLinuxPeer}, {"platform", "Linux"}, {"version", "1.4.5"}},
            QJsonObject{{"id", kRelNoVersionPeer}, {"platform", "Windows"}, {"version", ""}},
            QJsonObject{{"id", kRelNoKeyboardPeer}, {"platform", "Windows"}, {"version", "1.4.5"}, {"permissions", QJsonObject{{"keyboard", false}}}},
            QJsonObject{{"id", kRelOldestPeer}, {"platform", "Mac OS"}, {"version", "1.2.0"}},
        }));
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase()
    {
        m_sim({{"op", "reset"}});
        systemCursor({{"reset", true}});
    }

    // Who may switch the mode on, and what a refusal says.
    void refusals_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("sizeKnown");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("tip");
        const QString unsupported = QStringLiteral("rel-mouse-not-supported-peer-tip");
        QTest::newRow("1.4.5 is accepted") << kRelPeer << false << true << true << QString();
        QTest::newRow("1.4.4") << kRelOldPeer << false << true << false << unsupported;
        QTest::newRow("1.2.0 on Mac OS") << kRelOldestPeer << false << true << false << unsupported;
        QTest::newRow("Linux") << kRelLinuxPeer << false << true << false << unsupported;
        QTest::newRow("no version") << kRelNoVersionPeer << false << true << false << unsupported;
        QTest::newRow("view size unknown") << kRelPeer << false << false << false << QStringLiteral("rel-mouse-not-ready-tip");
        QTest::newRow("no keyboard permission") << kRelNoKeyboardPeer << false << true << false << QString();
        QTest::newRow("camera") << kRelPeer << true << true << false << QString();
    }
    void refusals()
    {
        QFETCH(QString, peer);
        QFETCH(bool, camera);
        QFETCH(bool, sizeKnown);
        QFETCH(bool, accepted);
        QFETCH(QString, tip);
        TestWindow window;
        RelPage page(window, peer, camera ? shell::WindowType::ViewCamera : shell::WindowType::RemoteDesktop);
        // Platform and version come with the peer information, so asking earlier would test a peer
        // that is not yet known.
        QVERIFY(QTest::qWaitFor([&] { return page.ffi->ffiModel->pi.isSet->value(); }, 10000));
        window.barrier();
        if (sizeKnown)
            page.model().updateImageWidgetSize(kRelViewSize);
        // Empties the journal, so messages from connecting do not count as answers to the request.
        m_sim.entries(true);
        // The decision is returned at once, while the mode's value only follows after the settle
        // below.
        QCOMPARE(page.model().setRelativeMouseMode(true), accepted);
        page.settle();
        QCOMPARE(page.model().relativeMouseMode.value(), accepted);
        QCOMPARE(page.toastText(), accepted ? shell::translate(window.engine, QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip"))
                                            : tip.isEmpty() ? QString() : shell::translate(window.engine, tip));
        QCOMPARE(sentMouse(window, page.ffi->sessionId), accepted ? QStringList{relEnableMarker()} : QStringList());
        // Holds for the accepted row too: the mode alone does not confine the cursor, as no
        // pointer has entered the view and the window was not activated.
        QVERIFY(!clipped());
    }

    // The toggle counts once within 150 ms; the exit tip shows centred.
    void toggleIsDebounced()
    {
        TestWindow window;
        RelPage page(window, kRelPeer);
        QVERIFY(page.connected());
        page.model().updateImageWidgetSize(kRelViewSize);
        page.model().toggleRelativeMouseMode();
        page.settle(100ms);
        QVERIFY(page.model().relativeMouseMode.value());
        auto *toast = page.host->findChild<QLabel *>(QStringLiteral("toast"));
        QVERIFY(toast);
        QCOMPARE(toast->text(), shell::translate(window.engine, QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip")));
        // Comes 100 ms after the first toggle, so it is ignored and the mode stays on.
        page.model().toggleRelativeMouseMode();
        page.settle();
        QVERIFY(page.model().relativeMouseMode.value());
        // Reaches 150 ms since the first toggle. The next one counts, which also shows that the
        // ignored toggle did not restart the interval: only 50 ms have passed since that one.
        page.settle(50ms);
        page.model().toggleRelativeMouseMode();
        // Read without settling: switching off takes effect at once, unlike switching on.
        QVERIFY(!page.model().relativeMouseMode.value());
        QCOMPARE(sentMouse(window, page.ffi->sessionId), (QStringList{relEnableMarker(), relDisableMarker()}));
    }

    // The shortcut's action toggles the mode once the first frame has come.
    void shortcutActionToggles()
    {
        TestWindow window;
        RelPage page(window, kRelPeer);
        QVERIFY(page.connected());
        auto shortcuts = std::dynamic_pointer_cast<input::ShortcutModel>(page.ffi->shortcutModel);
        QVERIFY(shortcuts);
        // The handler is registered only after the session has progressed, so each poll steps the
        // simulated session by one before it looks for the handler.
        QVERIFY(QTest::qWaitFor([&] { return m_sim.step(page.ffi->sessionId, 1), shortcuts->hasHandler(QStringLiteral("toggle_relative_mouse_mode")); }, 10000));
        page.model().updateImageWidgetSize(kRelViewSize);
        shortcuts->onTriggered(QStringLiteral("toggle_relative_mouse_mode"));
        // 200 ms lets the enable complete and also passes the 150 ms debounce, so the second
        // trigger below is not swallowed.
        page.settle(200ms);
        QVERIFY(page.model().relativeMouseMode.value());
        shortcuts->onTriggered(QStringLiteral("toggle_relative_mouse_mode"));
        page.settle();
        QVERIFY(!page.model().relativeMouseMode.value());
        QCOMPARE(sentMouse(window, page.ffi->sessionId), (QStringList{relEnableMarker(), relDisableMarker()}));
    }

    void accumulator_data()
    {
        QTest::addColumn<QList<QPointF>>("steps");
        QTest::addColumn<QList<QPoint>>("deltas");
        QTest::addColumn<QPointF>("left");
        // The sum runs 0.4, 0.8, 1.2. Only the third step reaches a whole pixel, so 1 is given out
        // and 0.2 stays.
        QTest::newRow("three of 0.4") << QList<QPointF>{{0.4, 0}, {0.4, 0}, {0.4, 0}} << QList<QPoint>{{1, 0}} << QPointF(0.2, 0);
        // Parts are cut toward zero, not rounded down: -0.7 gives nothing while 1.5 gives 1 and
        // keeps 0.5. The second step makes x -1.4, which gives -1 and keeps -0.4.
        QTest::newRow("toward zero") << QList<QPointF>{{-0.7, 1.5}, {-0.7, 0}} << QList<QPoint>{{0, 1}, {-1, 0}} << QPointF(-0.4, 0.5);
        // One delta is limited to 10000 either way, and what exceeds it is not lost: 25000.5
        // leaves 15000.5 and -10001 leaves -1.
        QTest::newRow("clamped, the rest kept") << QList<QPointF>{{25000.5, -10001}} << QList<QPoint>{{10000, -10000}} << QPointF(15000.5, -1);
        // The steps cancel out before a whole pixel is reached, so no delta is given out at all.
        QTest::newRow("back and forth") << QList<QPointF>{{0.9, 0}, {-0.9, 0}} << QList<QPoint>{} << QPointF(0, 0);
    }
    void accumulator()
    {
        QFETCH(QList<QPointF>, steps);
        QFETCH(QList<QPoint>, deltas);
        QFETCH(QPointF, left);
        input::RelativeMouseAccumulator acc;
        QList<QPoint> out;
        for (const QPointF &step : steps) {
            // add() yields a value only if at least one axis has a whole pixel; otherwise the step
            // just stays in the remainder.
            if (const auto d = acc.add(step.x(), step.y()))
                out.append(QPoint(d->x, d->y));
        }
        QCOMPARE(out, deltas);
        // The remainders are sums of fractions such as 0.4 that binary floating point cannot hold
        // exactly, hence the tolerance.
        QVERIFY(std::abs(acc.x() - left.x()) < 1e-9);
        QVERIFY(std::abs(acc.y() - left.y()) < 1e-9);
    }

    // The rows fit a tenth of the shorter side, kept between 20 and 100: 400 gives 40, 100 would
    // give 10 and is raised to 20, 2000 would give 200 and is cut to 100.
    void edgeThreshold_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<int>("band");
        QTest::newRow("600 x 400") << QSizeF(600, 400) << 40;
        QTest::newRow("150 x 100") << QSizeF(150, 100) << 20;
        QTest::newRow("3000 x 2000") << QSizeF(3000, 2000) << 100;
    }
    void edgeThreshold()
    {
        QFETCH(QSizeF, size);
        QFETCH(int, band);
        QCOMPARE(input::RelativeMouseModel::calculateEdgeThreshold(size), band);
    }

    // Motion over the locked view: sub-pixel moves add up and go at most
    // once per 16 ms; the jump back to the centre is never sent; a flushed
    // move that ends in the edge band puts the cursor back; buttons carry
    // no position.
    void motionAndButtons()
    {
        TestWindow window;
        RelPage page(window, kRelPeer);
        QVERIFY(page.connected());
        QVERIFY(lockEngaged(page));
        const QString id = page.ffi->sessionId;
        const QJsonObject cursor = systemCursor();
        QCOMPARE(cursor[QStringLiteral("position")].toArray(), (QJsonArray{300, 228}));
        // Counts how often the cursor was placed so far. Later checks compare against it to tell
        // whether a re-centre took place.
        const int warps = cursor[QStringLiteral("positions")].toInt();
        // The peer's pointer before any motion, the baseline for the totals at the end.
        const QJsonObject before = m_sim({{"op", "desktop"}, {"session", id}});
        QVERIFY(before[QStringLiteral("relative_mouse_mode")].toBool());
        m_sim.entries(true);

        // The first move after the re-centre only re-bases.
        page.move(QPointF(310, 200));
        // Three steps of 0.4 from the new base at 310 add up to 1.2: one whole pixel waits to be
        // sent and 0.2 stays in the accumulator.
        for (const double x : {310.4, 310.8, 311.2})
            page.move(QPointF(x, 200));
        QCOMPARE(page.rel().pendingDelta().x, 1);
        QVERIFY(std::abs(page.rel().accumulator().x() - 0.2) < 1e-6);
        // One millisecond short of the 16 ms interval, so nothing may have gone out yet.
        page.settle(15ms);
        QCOMPARE(sentMouse(window, id), QStringList());
        page.settle(1ms);
        QCOMPARE(sentMouse(window, id), QStringList{relativeMove(1, 0)});

        // Moves within one interval go as one message.
        m_sim.entries(true);
        // From (311.2, 200) this is (5, -3), and the next move adds (5, -7). Together they make
        // the single message (10, -10).
        page.move(QPointF(316.2, 197));
        page.move(QPointF(321.2, 190));
        page.settle(16ms);
        QCOMPARE(sentMouse(window, id), QStringList{relativeMove(10, -10)});
        // At y = 190 the cursor is well outside the 40 px band, so the flush must not place it
        // again.
        QCOMPARE(systemCursor()[QStringLiteral("positions")].toInt(), warps);

        // Into the band (40 px of 600 x 400): put back to the centre, and the jump is not sent.
        m_sim.entries(true);
        // From y = 190 to 30 is -160, and 30 lies inside the band. The full move is still sent
        // before the cursor goes back to the centre.
        page.move(QPointF(321.2, 30));
        page.settle(16ms);
        QCOMPARE(sentMouse(window, id), QStringList{relativeMove(0, -160)});
        QCOMPARE(systemCursor()[QStringLiteral("positions")].toInt(), warps + 1);
        // The event that the jump back causes. Counted as motion it would send about (-21, 170)
        // and undo the user's move on the peer. The journal was not emptied, so the earlier
        // message must still be the only one.
        page.move(QPointF(300, 200));
        page.settle(16ms);
        QCOMPARE(sentMouse(window, id), QStringList{relativeMove(0, -160)});

        m_sim.entries(true);
        // Buttons are not held back for the 16 ms interval: the three messages are there without
        // the clock moving.
        page.send(QEvent::MouseButtonPress, QPointF(300, 200), Qt::LeftButton, Qt::LeftButton);
        page.send(QEvent::MouseButtonRelease, QPointF(300, 200), Qt::LeftButton, Qt::NoButton);
        page.send(QEvent::MouseButtonPress, QPointF(300, 200), Qt::RightButton, Qt::RightButton);
        QCOMPARE(sentMouse(window, id), (QStringList{R"({"type":"down","buttons":"left"})", R"({"type":"up","buttons":"left"})",
                                                     R"({"type":"down","buttons":"right"})"}));
        // Taken while the right button is still down, so the peer must list just that one; the
        // left was released before.
        const QJsonObject desktop = m_sim({{"op", "desktop"}, {"session", id}});
        QCOMPARE(desktop[QStringLiteral("buttons")].toArray(), QJsonArray{"right"});
        page.send(QEvent::MouseButtonRelease, QPointF(300, 200), Qt::RightButton, Qt::NoButton);

        // The peer's pointer moved by the relative moves alone.
        const QJsonObject p0 = before[QStringLiteral("pointer")].toObject();
        const QJsonObject p1 = desktop[QStringLiteral("pointer")].toObject();
        // The sum of the messages sent: x is 1 + 10 + 0 = 11 and y is 0 - 10 - 160 = -170. Any
        // difference would mean that a button or a re-centre also moved the pointer.
        QCOMPARE(p1[QStringLiteral("x")].toInt() - p0[QStringLiteral("x")].toInt(), 11);
        QCOMPARE(p1[QStringLiteral("y")].toInt() - p0[QStringLiteral("y")].toInt(), -170);

        page.model().setRelativeMouseMode(false);
        window.barrier();
        QVERIFY(!m_sim({{"op", "desktop"}, {"session", id}})[QStringLiteral("relative_mouse_mode")].toBool());
        QVERIFY(!clipped());
    }

    // The cursor cannot be put back three times in a row: the mode ends.
    void refusedWarpsEndTheMode()
    {
        TestWindow window;
        RelPage page(window, kRelPeer);
        QVERIFY(page.connected());
        QVERIFY(page.activate());
        QVERIFY(page.switchOn());
        // Set between switching on and the first move, so that the very first re-centre is
        // refused. lockEngaged() would leave no room for this.
        systemCursor({{"fail_position", 3}});
        m_sim.entries(true);
        page.move(QPointF(300, 200));
        page.settle();
        // The clip succeeds although the placement was refused; the two are separate calls to the
        // system.
        QVERIFY(clipped());
        // A refused placement is tried again 100 ms later. Refused attempts count in positions, so
        // it is still 1 here, 2 after one more millisecond, and 3 after another 100 ms, when the
        // mode gives up.
        page.settle(99ms);
        QCOMPARE(systemCursor()[QStringLiteral("positions")].toInt(), 1);
        page.settle(1ms);
        QCOMPARE(systemCursor()[QStringLiteral("positions")].toInt(), 2);
        QVERIFY(page.model().relativeMouseMode.value());
        page.settle(100ms);
        QCOMPARE(systemCursor()[QStringLiteral("positions")].toInt(), 3);
        QVERIFY(!page.model().relativeMouseMode.value());
        QVERIFY(!clipped());
        QCOMPARE(page.toastText(), shell::translate(window.engine, QStringLiteral("rel-mouse-lock-failed-tip")));
        // The enable marker was cleared from the journal along with the rest, so the disable
        // marker must be the only message.
        QCOMPARE(sentMouse(window, page.ffi->sessionId), QStringList{relDisableMarker()});
    }

    // A refused clip leaves the flag down, so the next pointer event tries again.
    void refusedClipIsRetried()
    {
        TestWindow window;
        RelPage page(window, kRelPeer);
        QVERIFY(page.connected());
        QVERIFY(page.activate());
        QVERIFY(page.switchOn());
        systemCursor({{"fail_clip", 1}});
        page.move(QPointF(300, 200));
        page.settle();
        // A refused clip is milder than a refused placement: the mode stays on and only the
        // confinement is missing.
        QVERIFY(!clipped());
        QVERIFY(page.model().relativeMouseMode.value());
        page.move(QPointF(301, 200));
        page.settle();
        QVERIFY(clipped());
    }

    // Ctrl+Alt in either order leaves the mode; the second key-down stays here.
    void ctrlAltExits_data()
    {
        QTest::addColumn<bool>("ctrlFirst");
        QTest::newRow("Ctrl, then Alt") << true;
        QTest::newRow("Alt, then Ctrl") << false;
    }
    void ctrlAltExits()
    {
        QFETCH(bool, ctrlFirst);
        TestWindow window;
        RelPage page(window, kRelPeer);
        QVERIFY(page.connected());
        QVERIFY(page.switchOn());
        const QString id = page.ffi->sessionId;
        m_sim.entries(true);
        // Builds the key event as the interface would deliver it. The usage and the Qt key have to
        // name the same modifier.
        const auto key = [](uint32_t usage, input::KeyKind kind) {
            input::UiKeyEvent e;
            e.usage = usage;
            e.kind = kind;
            e.qtKey = usage == input::hid::leftControl ? Qt::Key_Control : Qt::Key_Alt;
            return e;
        };
        const uint32_t first = ctrlFirst ? input::hid::leftControl : input::hid::leftAlt;
        const uint32_t second = ctrlFirst ? input::hid::leftAlt : input::hid::leftControl;
        page.model().handleKeyEvent(key(first, input::KeyKind::down));
        QVERIFY(page.model().relativeMouseMode.value());
        page.model().handleKeyEvent(key(second, input::KeyKind::down));
        QVERIFY(!page.model().relativeMouseMode.value());
        // The releases are passed on even though the second key's press was kept back. The
        // expected list therefore has an up without a down for that key.
        page.model().handleKeyEvent(key(second, input::KeyKind::up));
        page.model().handleKeyEvent(key(first, input::KeyKind::up));
        window.barrier();
        QStringList keys;
        for (const auto &entry : m_sim.entriesOf(QStringLiteral("session_handle_ui_key_event"), id)) {
            const QJsonArray args = entry[QStringLiteral("args")].toArray();
            // Reduces an entry to the low byte of its key code in hex plus the direction, the same
            // form as the f and s strings below.
            keys.append(QStringLiteral("%1 %2").arg(args.at(2).toInt() & 0xFF, 0, 16).arg(args.last().toBool() ? "down" : "up"));
        }
        const QString f = QString::number(first & 0xFF, 16);
        const QString s = QString::number(second & 0xFF, 16);
        QCOMPARE(keys, (QStringList{f + " down", s + " up", f + " up"}));
        // The marker carries the modifier held then, as every mouse message does.
        const QString held = ctrlFirst ? QStringLiteral("ctrl") : QStringLiteral("alt");
        // Only the first modifier appears in the marker: the second key-down was consumed by
        // leaving the mode.
        QCOMPARE(sentMouse(window, id), QStringList{QStringLiteral(R"({"relative_mouse_mode":"0","%1":"true"})").arg(held)});
    }

    // The peer asks to leave: every modifier goes up before the disable marker.
    void peerAsksToExit()
    {
        TestWindow window;
        RelPage page(window, kRelPeer);
        QVERIFY(page.connected());
        QVERIFY(page.switchOn());
        // Marks Ctrl as held locally, so the check below proves that the model's own state is
        // cleared as well as the peer's.
        page.model().ctrl = true;
        m_sim.entries(true);
        QVERIFY(m_sim.inject(page.ffi->sessionId, QJsonObject{{"name", "exit_relative_mouse_mode"}}));
        // The injected event arrives through the event loop, so the mode is polled instead of read
        // once.
        QTRY_VERIFY(!page.model().relativeMouseMode.value());
        QVERIFY(!page.model().ctrl);
        window.barrier();
        QStringList order;
        // Reads keys and mouse messages from one common list, since separate lists per operation
        // would lose the order between them.
        for (const auto &entry : m_sim.entries()) {
            const QJsonArray args = entry[QStringLiteral("args")].toArray();
            if (!args.contains(QJsonValue(page.ffi->sessionId)))
                continue;
            const QString op = entry[QStringLiteral("op")].toString();
            if (op == QLatin1String("session_input_key")) {
                // The third argument is the pressed state; false means that the key goes up.
                QCOMPARE(args.at(2), QJsonValue(false));
                order.append(args.at(1).toString());
            } else if (op == QLatin1String("session_send_mouse")) {
                order.append(args.last().toString());
            }
        }
        // Both sides of each modifier are released, although only Ctrl was marked as held.
        QCOMPARE(order, (QStringList{"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R", relDisableMarker()}));
    }

    // An enable still waiting for the frame does not outlive a switch-off or the session.
    void supersededEnable_data()
    {
        QTest::addColumn<bool>("closeSession");
        QTest::newRow("switched off") << false;
        QTest::newRow("session closed") << true;
    }
    void supersededEnable()
    {
        QFETCH(bool, closeSession);
        TestWindow window;
        RelPage page(window, kRelPeer);
        QVERIFY(page.connected());
        QVERIFY(page.activate());
        // With the window active and the pointer already in the view, a late enable would have
        // what it needs to confine the cursor, which makes the checks for zero clips and
        // placements meaningful.
        page.move(QPointF(300, 200));
        page.model().updateImageWidgetSize(kRelViewSize);
        const QString id = page.ffi->sessionId;
        m_sim.entries(true);
        // Accepted but not settled, so the enable is still waiting on the clock when the next step
        // cancels it.
        QVERIFY(page.model().setRelativeMouseMode(true));
        if (closeSession) {
            // Closes the session by destroying its window. The model survives through page.ffi, so
            // its disposed state can still be read.
            delete page.host;
            QVERIFY(page.rel().disposed());
        } else {
            QVERIFY(page.model().setRelativeMouseMode(false));
        }
        page.settle(200ms);
        QVERIFY(!page.model().relativeMouseMode.value());
        // Looks only for the enable marker, so other mouse messages do not fail the test.
        QVERIFY(!sentMouse(window, id).contains(relEnableMarker()));
        QCOMPARE(systemCursor()[QStringLiteral("clips")].toInt(), 0);
        QCOMPARE(systemCursor()[QStringLiteral("positions")].toInt(), 0);
    }

    // Whatever takes the lock away leaves the system cursor free.
    void neverLeftLocked_data()
    {
        QTest::addColumn<QString>("how");
        for (const char *how : {"deactivated", "minimized", "pointer left", "tab closed", "window closed", "keyboard withdrawn", "reconnect"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void neverLeftLocked()
    {
        QFETCH(QString, how);
        TestWindow window;
        RelPage page(window, kRelPeer);
        QVERIFY(page.connected());
        QVERIFY(lockEngaged(page));
        // Lives until the end of the test, and is shown only in the case that needs another window
        // to take the activation.
        QWidget other;
        if (how == QLatin1String("deactivated")) {
            other.show();
            other.activateWindow();
            QTRY_VERIFY(!page.host->isActiveWindow());
        } else if (how == QLatin1String("minimized")) {
            page.host->showMinimized();
        } else if (how == QLatin1String("pointer left")) {
            page.leave();
        } else if (how == QLatin1String("tab closed")) {
            // Removes the page alone; the host window stays and is deleted by RelPage's
            // destructor.
            delete page.page;
        } else if (how == QLatin1String("window closed")) {
            page.host->close();
            delete page.host;
        } else if (how == QLatin1String("keyboard withdrawn")) {
            QVERIFY(m_sim.inject(page.ffi->sessionId, QJsonObject{{"name", "permission"}, {"keyboard", "false"}}));
            QTRY_VERIFY(!page.model().relativeMouseMode.value());
            QCOMPARE(page.toastText(), shell::translate(window.engine, QStringLiteral("rel-mouse-permission-lost-tip")));
        } else {
            // Reconnecting ends the mode within the call, hence the direct check without polling.
            page.ffi->ffiModel->reconnect(page.ffi->dialogManager(), page.ffi->sessionId, false);
            QVERIFY(!page.model().relativeMouseMode.value());
        }
        QTRY_VERIFY(!clipped());
        // The cursor being free once is not enough: a retry or re-centre still pending on the
        // clock could confine it again, so time passes and the clip is checked a second time.
        page.settle(200ms);
        QVERIFY(!clipped());
    }

    // Over an inactive window the pointer is not confined again; the first
    // move in the view after reactivation confines it.
    void lockWaitsForActivation()
    {
        TestWindow window;
        RelPage page(window, kRelPeer);
        QVERIFY(page.connected());
        QVERIFY(lockEngaged(page));
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!page.host->isActiveWindow());
        QVERIFY(!clipped());
        const int warps = systemCursor()[QStringLiteral("positions")].toInt();
        page.move(QPointF(310, 210));
        // This point lies in the 40 px edge band, where an engaged lock would put the cursor back.
        // The unchanged count shows that it does not.
        page.move(QPointF(10, 10));
        page.settle(50ms);
        QVERIFY(!clipped());
        QCOMPARE(systemCursor()[QStringLiteral("positions")].toInt(), warps);
        // Losing activation suspends only the confinement, so the user need not switch the mode on
        // again.
        QVERIFY(page.model().relativeMouseMode.value());
        QVERIFY(page.activate());
        page.settle();
        // Activation alone must not catch the cursor, which may be anywhere on the screen at that
        // moment.
        QVERIFY(!clipped());
        page.move(QPointF(300, 200));
        page.settle();
        QVERIFY(clipped());
    }

    // The lock's centre and clip in screen pixels, from the window frame:
    // the side border is half the width the content lacks, the title bar
    // the rest of the height.
    void frameFormulas_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QSizeF>("logical");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QJsonArray>("rect");
        QTest::addColumn<QJsonArray>("centre");
        // The rectangles are left, top, right, bottom in screen pixels. The 28 px tab bar puts the
        // view's top at 28.
        QTest::newRow("frame is the geometry") << QRect(0, 0, 800, 600) << QSizeF(800, 600) << 1.0 << QJsonArray{0, 28, 600, 428}
                                               << QJsonArray{300, 228};
        // Side border (816 - 800) / 2 = 8, title 638 - 600 - 8 = 30. The view starts at x = 100 +
        // 8 = 108 and y = 50 + 30 + 28 = 108, and its centre is 300 and 200 further on.
        QTest::newRow("border 8, title 30") << QRect(100, 50, 816, 638) << QSizeF(800, 600) << 1.0 << QJsonArray{108, 108, 708, 508}
                                            << QJsonArray{408, 308};
        // The content is 1200 x 900 pixels, so the border is 8 and the title 940 - 900 - 8 = 32.
        // The tab bar scales to 42, which gives a top of 50 + 32 + 42 = 124, and the view measures
        // 900 x 600.
        QTest::newRow("ratio 1.5, border 8, title 32") << QRect(100, 50, 1216, 940) << QSizeF(800, 600) << 1.5
                                                       << QJsonArray{108, 124, 1008, 724} << QJsonArray{558, 424};
        // A window left of the screen origin: negative coordinates must pass through unchanged in
        // sign, with the centre at -1200 + 450 = -750.
        QTest::newRow("ratio 1.5, frame is the geometry") << QRect(-1200, 0, 1200, 900) << QSizeF(800, 600) << 1.5
                                                          << QJsonArray{-1200, 42, -300, 642} << QJsonArray{-750, 342};
    }
    void frameFormulas()
    {
        QFETCH(QRect, frame);
        QFETCH(QSizeF, logical);
        QFETCH(double, ratio);
        QFETCH(QJsonArray, rect);
        QFETCH(QJsonArray, centre);
        TestWindow window;
        RelPage page(window, kRelPeer);
        QVERIFY(page.connected());
        // Frame, size and ratio are set before the lock engages, because the clip is worked out at
        // that point and later frame changes alone do not move it.
        page.plugin.setFrame(window.engine.windowId(), frame);
        page.view->size = logical;
        page.view->ratio = ratio;
        QVERIFY(lockEngaged(page));
        const QJsonObject cursor = systemCursor();
        QCOMPARE(cursor[QStringLiteral("rect")].toArray(), rect);
        QCOMPARE(cursor[QStringLiteral("position")].toArray(), centre);
    }

    void bordersOfFrames_data()
    {
        QTest::addColumn<QSizeF>("frame");
        QTest::addColumn<QSizeF>("physical");
        QTest::addColumn<double>("border");
        QTest::addColumn<double>("title");
        QTest::newRow("none") << QSizeF(800, 600) << QSizeF(800, 600) << 0.0 << 0.0;
        // Content larger than its frame would give negative values; both are held at zero.
        QTest::newRow("content larger") << QSizeF(800, 600) << QSizeF(900, 700) << 0.0 << 0.0;
        QTest::newRow("title only") << QSizeF(800, 630) << QSizeF(800, 600) << 0.0 << 30.0;
        // The 8 px left over in height are used up by the border at the bottom, so 608 - 600 - 8
        // leaves no title bar.
        QTest::newRow("border no taller than itself") << QSizeF(816, 608) << QSizeF(800, 600) << 8.0 << 0.0;
        // Halves are kept, not rounded: (1203 - 1200) / 2 = 1.5 and 945 - 900 - 1.5 = 43.5.
        QTest::newRow("ratio 1.5 content") << QSizeF(1203, 945) << QSizeF(1200, 900) << 1.5 << 43.5;
    }
    void bordersOfFrames()
    {
        QFETCH(QSizeF, frame);
        QFETCH(QSizeF, physical);
        QFETCH(double, border);
        QFETCH(double, title);
        const auto [b, t] = input::RelativeMouseModel::borderAndTitle(frame, physical);
        QCOMPARE(b, border);
        QCOMPARE(t, title);
    }

    // A layout change while the mode is on re-centres the lock 100 ms later;
    // closing the session removes the peer's entry from the window's map.
    void layoutRecentresAndCloseForgets()
    {
        TestWindow window;
        RelPage page(window, kRelPeer);
        QVERIFY(page.connected());
        QVERIFY(lockEngaged(page));
        page.plugin.setFrame(window.engine.windowId(), QRect(200, 100, 800, 600));
        QResizeEvent resized(QSize(640, 480), QSize(600, 400));
        // The event is what announces the layout change. Sending it does not resize the widget; it
        // only makes the model schedule a new re-centre.
        QCoreApplication::sendEvent(page.page->view(), &resized);
        page.settle(99ms);
        // At 99 ms the clip is still the one from the old frame, though the frame has already
        // moved.
        QCOMPARE(systemCursor()[QStringLiteral("rect")].toArray(), (QJsonArray{0, 28, 600, 428}));
        page.settle(1ms);
        // The view's left edge follows the frame's new x of 200, as there is no side border.
        QCOMPARE(systemCursor()[QStringLiteral("rect")].toArray().at(0).toInt(), 200);
        auto &map = shell::StateGlobal::instance(window.engine).relativeMouseModeState;
        QCOMPARE(map.value().value(kRelPeer), true);
        // Deleting the host closes the session, and the peer's entry must be gone by the time the
        // delete returns, without the clock moving.
        delete page.host;
        QVERIFY(!map.value().contains(kRelPeer));
        QVERIFY(!clipped());
    }
};

TAVELIN_TEST(TstSessionRelativeMouse)

#include "tst_session_relative_mouse.moc"
