// The session object over the stand-in core's simulated peers: starting
// (the connection kinds, adding or attaching), the stream's items (events,
// frames, textures), the first-frame duties, the exchange of cached data
// with the window that ran the session before, and the fixed close.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "engine/fake_window_plugins.h"
#include "engine/multi_window.h"
#include "input/input_model.h"
#include "remote/chat_overlay.h"
#include "session/canvas_model.h"
#include "session/cursor_model.h"
#include "session/image_model.h"
#include "session/model_slots.h"
#include "session/texture_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

#include <limits>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;

namespace {

// The bare id gives no displays, so this peer has whatever the simulated core assumes for one.
// Both ids are registered by setPeers before each test, so a test can open either one without
// further set-up.
const QString kPeer = QStringLiteral("300000001");
// setPeers gives this peer displays of width 320, 256 and 200 side by side. The differing sizes
// let a test tell from a width alone which display was touched.
const QString kThreeDisplays = QStringLiteral("300000006");

// Records what the session asks of a terminal.
struct RecordingTerminal : SessionTerminalModel
{
    QList<QJsonObject> responses;
    // A count and not a flag, so that a close which disposed the same terminal twice would show up
    // as 2.
    int disposed = 0;
    void handleTerminalResponse(const QJsonObject &event) override { responses.append(event); }
    void dispose() override { ++disposed; }
    void onReady() override {}
};

// A window on a multi-window plug-in that answers every call with `answer`.
struct AnsweringWindow
{
    // The initialiser list hands size to the manager, and the reply is moved in last. The handler
    // set in the body keeps a pointer to this object, so no call may reach the plug-in's main
    // window once this object is gone.
    AnsweringWindow(engine::MultiWindow &plugin, QVariant reply) : manager(size), answer(std::move(reply))
    {
        plugin.registerMainWindow(engine, manager, size);
        // The method and its argument are taken by value because the handler is a coroutine: they
        // then live in its frame and not in the caller's. The call is recorded before the answer
        // goes out, so a test that sees the answer's effects also finds the call.
        plugin.setMethodHandler(0, [this](QString method, QVariant argument, int64_t) -> QCoro::Task<QVariant> {
            calls.append({method, argument});
            co_return answer;
        });
    }
    engine::Engine engine;
    // Must stay above the manager. Members are initialised in the order of their declaration, and
    // the manager is built from this object.
    engine::FakeWindowSize size;
    engine::FakeWindowManager manager;
    QVariant answer;
    QList<QPair<QString, QVariant>> calls;
};

// A sub-window of the plug-in whose engine the test made.
struct BorrowedWindow : engine::SubWindow
{
    // Takes the engine by reference and does not own it, so the engine must outlive this window.
    // The size is declared above the manager that is built from it, as in AnsweringWindow.
    explicit BorrowedWindow(engine::Engine &e) : m_engine(e), m_manager(m_size) {}
    engine::Engine &engine() override { return m_engine; }
    engine::WindowManager &windowManager() override { return m_manager; }
    engine::WindowSize &windowSize() override { return m_size; }
    engine::Engine &m_engine;
    engine::FakeWindowSize m_size;
    engine::FakeWindowManager m_manager;
};

} // namespace

// Lets the type travel in a QVariant, which is how QTest keeps a data column. It has to stand at
// global scope and before the first addColumn or QFETCH that names the type.
Q_DECLARE_METATYPE(quillon::session::StartArguments)

class TstSessionStream : public QObject
{
    Q_OBJECT

private:
    // One control serves all the test functions, and the core behind it keeps its state between
    // them. That is why init resets the core and cleanup stops the journal.
    SimControl m_sim;

    // A QVERIFY that fails here returns from this helper alone, but it marks the running test as
    // failed. Since init is the caller, QTest then skips the test function itself.
    void setPeers()
    {
        QVERIFY(m_sim.setPeers(QJsonArray{
            QJsonObject{{"id", kPeer}},
            QJsonObject{{"id", kThreeDisplays},
                        {"displays", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}},
                                                QJsonObject{{"x", 320}, {"y", 0}, {"width", 256}, {"height", 160}},
                                                QJsonObject{{"x", 576}, {"y", 0}, {"width", 200}, {"height", 120}}}}},
        }));
    }

    // A connected remote-control session whose first-frame callbacks count.
    std::shared_ptr<FFI> connected(TestWindow &window, int *firstImages, const QString &peer = kPeer)
    {
        // The counting callback is added before the wait, so an image that came while connecting
        // would be counted too. It keeps the caller's pointer, so the int has to outlive the
        // session: callers declare it ahead of the window.
        auto ffi = window.open(peer);
        ffi->imageModel->addCallbackOnFirstImage([firstImages](const QString &) { ++*firstImages; });
        // QVERIFY cannot be used in a function that returns a value. A failed connection is
        // therefore reported as null, and each caller checks the pointer before using it.
        if (!waitConnected(*ffi))
            return nullptr;
        return ffi;
    }

private Q_SLOTS:
    void init()
    {
        // The reset comes first because it would undo the peers set after it. The journal is
        // switched on last, when the peers are in place.
        m_sim({{"op", "reset"}});
        setPeers();
        m_sim.journal(true);
    }
    // QTest runs this after a failed test as well, so a journal left on by an early return does
    // not go on into the next test.
    void cleanup() { m_sim.journal(false); }
    // Other test classes use the core's own demo peers, so the last act here is to bring them back
    // in place of the two set by init.
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // Each row gives the start arguments, the connection kind the session must settle on, and the
    // flags the core must receive. The two can differ: the kind is one choice, while the flags are
    // passed on as they were given.
    void startKinds_data()
    {
        QTest::addColumn<StartArguments>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QJsonArray>("addFlags"); // isFileTransfer .. isTerminal as the add got them
        StartArguments portForwardRdp;
        portForwardRdp.isPortForward = true;
        portForwardRdp.isRdp = true;
        StartArguments rdp;
        rdp.isRdp = true;
        StartArguments camera;
        camera.isViewCamera = true;
        StartArguments files;
        // Both flags are set on purpose. The kind comes out as fileTransfer, yet the core still
        // gets true for the camera as well, so the choice of one kind must not clear the other
        // flag.
        files.isFileTransfer = true;
        files.isViewCamera = true;
        StartArguments terminal;
        terminal.isTerminal = true;
        QTest::newRow("port forward with rdp") << portForwardRdp << int(ConnType::portForward) << QJsonArray{false, false, true, true, false};
        // Rdp without a port forward is no kind of its own: the session stays a default connection
        // and just the fourth flag is true.
        QTest::newRow("rdp alone") << rdp << int(ConnType::defaultConn) << QJsonArray{false, false, false, true, false};
        QTest::newRow("camera") << camera << int(ConnType::viewCamera) << QJsonArray{false, true, false, false, false};
        QTest::newRow("file transfer wins") << files << int(ConnType::fileTransfer) << QJsonArray{true, true, false, false, false};
        QTest::newRow("terminal") << terminal << int(ConnType::terminal) << QJsonArray{false, false, false, false, true};
        QTest::newRow("nothing given") << StartArguments{} << int(ConnType::defaultConn) << QJsonArray{false, false, false, false, false};
    }
    void startKinds()
    {
        QFETCH(StartArguments, arguments);
        QFETCH(int, kind);
        QFETCH(QJsonArray, addFlags);
        TestWindow window;
        auto ffi = window.open(kPeer, arguments);
        QCOMPARE(int(ffi->connType()), kind);
        QCOMPARE(ffi->peerId(), kPeer);
        // The journal is asked for this session's id, so calls made for other sessions do not
        // disturb the count.
        const QJsonArray adds = m_sim.entriesOf(QStringLiteral("session_add_sync"), ffi->sessionId);
        QCOMPARE(adds.size(), 1);
        const QJsonArray args = adds.first()[QStringLiteral("args")].toArray();
        // sessionId, id, five kind flags, switchUuid, forceRelay, password, isSharedPassword, connToken, loginMethod
        QCOMPARE(args.size(), 13);
        QCOMPARE(args[1].toString(), kPeer);
        // Positions 2 to 6 hold file transfer, camera, port forward, rdp and terminal, in that
        // order. The row for a port forward with rdp therefore reads false, false, true, true,
        // false.
        QCOMPARE(QJsonArray({args[2], args[3], args[4], args[5], args[6]}), addFlags);
        QCOMPARE(args[7], QJsonValue(QString()));
        QCOMPARE(args[8], QJsonValue(false));
        QCOMPARE(args[9], QJsonValue(QString()));
        QCOMPARE(args[10], QJsonValue(false));
        // A connection token that was not given travels as null, while the texts left out above
        // travel as empty strings. The two must not be mixed up when the call's arguments are
        // changed.
        QVERIFY(args[11].isNull());
        QCOMPARE(m_sim.countOf(QStringLiteral("session_start"), ffi->sessionId), 1);
    }

    void sessionIdIsRandomUnlessGiven()
    {
        TestWindow window;
        // Neither object is started: the id exists from creation on, before there is any peer or
        // any session in the core.
        auto a = FFI::create(window.engine);
        auto b = FFI::create(window.engine);
        QVERIFY(a->sessionId != b->sessionId);
        QCOMPARE(QUuid::fromString(a->sessionId).version(), QUuid::Random);
        // An id that is given is kept letter for letter. A tab that moves between windows depends
        // on this, because both windows' objects have to name the same session of the core.
        QCOMPARE(FFI::create(window.engine, QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301"))->sessionId,
                 QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
    }

    void attachWithoutDisplaysStartsNothing()
    {
        LogCapture log;
        TestWindow window;
        StartArguments arguments;
        // A tab window id together with a display means joining a session that another window
        // runs. The displays list is left out, which the session must refuse before it asks the
        // core for anything, so it does not matter that window 7 does not exist.
        arguments.tabWindowId = 7;
        arguments.display = 1;
        auto ffi = window.open(kPeer, arguments);
        QVERIFY(log.contains(QStringLiteral("Unreachable, failed to add existed session to ") + kPeer
                             + QStringLiteral(", the displays is null while display is 1")));
        QVERIFY(ffi->peerId().isEmpty());
        // Waits until calls already on their way have reached the journal. Without it the zero
        // counts below could merely mean that the test looked too early.
        window.barrier();
        // These are the two ways to add a session and the two ways to start one, so zero for all
        // four shows that the refused attach left no trace in the core.
        for (const char *op : {"session_add_sync", "session_add_existed_sync", "session_start", "session_start_with_displays"})
            QCOMPARE(m_sim.countOf(QLatin1String(op), ffi->sessionId), 0);
    }

    void attachToAnotherWindowsSession()
    {
        int firstImages = 0;
        TestWindow first(shell::DesktopType::remote, 1);
        auto running = connected(first, &firstImages, kThreeDisplays);
        QVERIFY(running);
        TestWindow second(shell::DesktopType::remote, 2);
        StartArguments arguments;
        // Names the first window, which was made with id 1. With display and displays both given,
        // the second window joins the running session in place of adding its own.
        arguments.tabWindowId = 1;
        arguments.display = 2;
        arguments.displays = QList<int32_t>{2};
        // No session id is passed, so the view gets an id of its own although the peer is the
        // same. The counts below are all taken for that id and leave out the first window's calls.
        auto view = second.open(kThreeDisplays, arguments);
        QCOMPARE(view->peerId(), kThreeDisplays);
        QCOMPARE(view->ffiModel->pi.currentDisplay, 2);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_add_existed_sync"), view->sessionId), 1);
        const QJsonArray starts = m_sim.entriesOf(QStringLiteral("session_start_with_displays"), view->sessionId);
        QCOMPARE(starts.size(), 1);
        // The third argument of the call is the list of displays. It has to be exactly the one
        // asked for, or the core would send the second window frames of displays it does not show.
        QCOMPARE(starts.first()[QStringLiteral("args")].toArray()[2].toArray(), QJsonArray{2});
        QCOMPARE(m_sim.session(view->sessionId)[QStringLiteral("displays")].toArray(), QJsonArray{2});
        QCOMPARE(m_sim.countOf(QStringLiteral("session_add_sync"), view->sessionId), 0);
    }

    // A window that shows display 1 of a connection another window runs
    // ignores the peer's switch to display 2 while the other session lives.
    void joinedWindowKeepsItsDisplay()
    {
        int firstImages = 0;
        TestWindow first(shell::DesktopType::remote, 1);
        auto running = connected(first, &firstImages, kThreeDisplays);
        QVERIFY(running);
        TestWindow second(shell::DesktopType::remote, 2);
        StartArguments arguments;
        arguments.tabWindowId = 1;
        arguments.display = 1;
        arguments.displays = QList<int32_t>{1};
        auto view = second.open(kThreeDisplays, arguments);
        QCOMPARE(view->ffiModel->pi.currentDisplay, 1);
        second.barrier();
        // The peer's displays as the other window's cached data gives them.
        view->ffiModel->pi.displays = running->ffiModel->pi.displays;
        // A copy by value and not a reference: the comparison after the injected switch needs the
        // list as it was before.
        const QList<session::Display> displays = view->ffiModel->pi.displays;
        QCOMPARE(displays.size(), 3);
        // The numbers arrive as text, as in the peer's other events. The width of 800 differs from
        // the 200 that setPeers gave display 2, so a switch that was taken is visible in the list.
        const QJsonObject toSecond{{"name", "switch_display"}, {"display", "2"}, {"x", "0"}, {"y", "0"},
                                   {"width", "800"}, {"height", "600"}, {"cursor_embedded", "0"}};
        QVERIFY(m_sim.inject(view->sessionId, toSecond));
        // The event has been through the stream when this returns, so the unchanged list below
        // means it was ignored and not merely still on its way.
        second.barrier();
        QCOMPARE(view->ffiModel->pi.displays, displays);
        QCOMPARE(view->ffiModel->pi.currentDisplay, 1);

        // Alone on the connection, the window takes it.
        await(running->close());
        // The very same event is sent again. The one thing that changed is that the other session
        // is closed, and now display 2 goes from a width of 200 to 800.
        QVERIFY(m_sim.inject(view->sessionId, toSecond));
        QTRY_COMPARE(view->ffiModel->pi.displays[2].width, 800);
    }

    void attachFailureIsLogged()
    {
        LogCapture log;
        TestWindow window;
        StartArguments arguments;
        arguments.tabWindowId = 3;
        arguments.display = 0;
        // With the list given, the arguments pass the check that
        // attachWithoutDisplaysStartsNothing covers, and it is the core that refuses. The log line
        // therefore ends in the core's own reason, which the test does not pin down.
        arguments.displays = QList<int32_t>{0};
        // Nobody runs a session with this peer.
        auto ffi = window.open(kPeer, arguments);
        QVERIFY(log.contains(QStringLiteral("Unreachable, failed to add existed session to ") + kPeer + QStringLiteral(", ")));
        QVERIFY(ffi->peerId().isEmpty());
        QCOMPARE(m_sim.countOf(QStringLiteral("session_start_with_displays"), ffi->sessionId), 0);
    }

    // A tab that moved here keeps its session id, adds nothing and asks the
    // window it came from for the cached data, once, after the first item;
    // the answer replays the peer state and asks the core for fresh frames.
    void movedTabTakesTheCachedData()
    {
        int firstImages = 0;
        TestWindow old(shell::DesktopType::remote, 3);
        auto running = connected(old, &firstImages);
        QVERIFY(running);
        // Switching the keyboard off marks this session's state. The moved tab can have the mark
        // only from the replayed data, which the check of keyboard() further down relies on.
        running->ffiModel->setPermissions({{QStringLiteral("keyboard"), false}});
        // Taken after the permission changed, so the text carries the change. It is what the old
        // window will give as its answer.
        const QString cached = running->ffiModel->cachedPeerData.toString();

        // Declared outside the inner block so that its engine outlives the plug-in and the
        // borrowed window, which refer to it.
        TestWindow here(shell::DesktopType::remote, 1);
        {
            // The factory wraps the engine that the test window already has. The plug-in's
            // sub-window and the test window are thereby one window, and calls made from that
            // engine go through this plug-in.
            engine::MultiWindow plugin([&here](int64_t, const QString &) { return std::make_unique<BorrowedWindow>(here.engine); });
            AnsweringWindow tabWindow(plugin, cached);
            // The id the plug-in hands out must be the one the engine already carries. Otherwise
            // the plug-in and the session would speak of different windows.
            QCOMPARE(plugin.createWindow(QString()), here.engine.windowId());

            StartArguments arguments;
            // Window 0 is the main window that AnsweringWindow registered. No display is named:
            // together with the known session id below, that makes this a moved tab and not a
            // second view of the session.
            arguments.tabWindowId = 0;
            auto moved = here.open(kPeer, arguments, running->sessionId);
            QCOMPARE(m_sim.countOf(QStringLiteral("session_add_sync"), moved->sessionId), 1); // the first window's
            QCOMPARE(m_sim.countOf(QStringLiteral("session_add_existed_sync"), moved->sessionId), 0);
            // One start from each object. Both use the same session id, so the journal counts them
            // together.
            QCOMPARE(m_sim.countOf(QStringLiteral("session_start"), moved->sessionId), 2);
            // Nothing is asked before an item arrives, and only once.
            QCOMPARE(here.clock->pending(), 0);
            // A message of little effect serves as the first item of the stream. A second follows
            // at once, to show that it does not set off another request.
            QVERIFY(m_sim.inject(moved->sessionId, QJsonObject{{"name", "cancel_msgbox"}, {"tag", "none"}}));
            QVERIFY(m_sim.inject(moved->sessionId, QJsonObject{{"name", "cancel_msgbox"}, {"tag", "none"}}));
            here.barrier();
            // Two items have arrived and yet a single timer waits: the first one claimed the
            // request.
            QCOMPARE(here.clock->pending(), 1);
            here.clock->advance();
            QTRY_COMPARE(tabWindow.calls.size(), 1);
            QCOMPARE(tabWindow.calls.first().first, QStringLiteral("get_cached_session_data"));
            const QJsonObject asked = QJsonDocument::fromJson(tabWindow.calls.first().second.toString().toUtf8()).object();
            // The question names the peer and carries close as true, packed as JSON text in one
            // argument. The window that answers has to be able to read both.
            QCOMPARE(asked, (QJsonObject{{"id", kPeer}, {"close", true}}));

            // This call comes from the replay of the answer, so waiting for it ensures that the
            // checks below see the replayed state.
            QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_request_new_display_init_msgs"), moved->sessionId), 1);
            QVERIFY(!moved->ffiModel->keyboard());
            QVERIFY(moved->ffiModel->pi.isSet->value());
            QCOMPARE(moved->ffiModel->cachedPeerData.peerInfo, running->ffiModel->cachedPeerData.peerInfo);
            QCOMPARE(m_sim.countOf(QStringLiteral("session_refresh"), moved->sessionId), 1);
            // One more item after the replay. If the mark for having asked were not kept, this one
            // would start a second request.
            QVERIFY(m_sim.inject(moved->sessionId, QJsonObject{{"name", "cancel_msgbox"}, {"tag", "none"}}));
            here.barrier();
            // The replayed state may start its own timers (the wait for the
            // first image): none of them asks for the cached data again.
            here.clock->advance(std::chrono::seconds(10));
            here.barrier();
            QCOMPARE(tabWindow.calls.size(), 1);
        }
        // The first window's object gives the session up without closing it.
        await(running->close(false));
        // Both objects share one session in the core. Had the old one closed it, the moved tab
        // would have lost its connection.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), running->sessionId), 0);
    }

    // The same move as in movedTabTakesTheCachedData, but with no multi-window plug-in set up, so
    // the question for the cached data gets no answer. The session must log that and stay usable.
    void movedTabWithoutAnswer()
    {
        LogCapture log;
        int firstImages = 0;
        TestWindow old(shell::DesktopType::remote, 1);
        auto running = connected(old, &firstImages);
        QVERIFY(running);
        TestWindow here(shell::DesktopType::remote, 2);
        StartArguments arguments;
        arguments.tabWindowId = 1;
        // The same session id: the core's session is already there.
        auto moved = here.open(kPeer, arguments, running->sessionId);
        QCOMPARE(moved->peerId(), kPeer);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_add_sync"), moved->sessionId), 1); // the first window's only
        QCOMPARE(m_sim.countOf(QStringLiteral("session_add_existed_sync"), moved->sessionId), 0);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_start"), moved->sessionId), 2);
        // Nothing is asked before an item arrives.
        QCOMPARE(here.clock->pending(), 0);
        QVERIFY(m_sim.inject(moved->sessionId, QJsonObject{{"name", "cancel_msgbox"}, {"tag", "none"}}));
        QVERIFY(m_sim.inject(moved->sessionId, QJsonObject{{"name", "cancel_msgbox"}, {"tag", "none"}}));
        here.barrier();
        QCOMPARE(here.clock->pending(), 1);
        here.clock->advance();
        QTRY_VERIFY(log.contains(QStringLiteral("Unreachable, the cached data is empty.")));
        // Two items came in, but the complaint is logged once, as the question itself is asked
        // once.
        QCOMPARE(log.count(QStringLiteral("Unreachable, the cached data is empty.")), 1);
        // The first window's object gives up the session without closing it.
        await(running->close(false));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), running->sessionId), 0);
    }

    void closeStopsTheStream()
    {
        LogCapture log;
        int firstImages = 0;
        TestWindow window;
        auto ffi = connected(window, &firstImages);
        QVERIFY(ffi);
        window.barrier();
        // Empties the journal, so the counts at the end cover just what follows the close item.
        m_sim.entries(true);
        // The close item is a bare text and not an event object. The frame and the event sent
        // after it must both be left unhandled, though they are already in the stream.
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonValue(QStringLiteral("close"))));
        // The core reports whether it really sent the frame. Without this check, the zero counts
        // below would also hold if no frame had ever been posted.
        QVERIFY(m_sim({{"op", "inject_frame"}, {"session", ffi->sessionId}, {"display", 0}, {"width", 8}, {"height", 8}})[QStringLiteral("posted")].toBool());
        // A name no handler knows leaves a line in the log when it is handled. The missing line is
        // thus the proof that the event was dropped.
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "foo"}}));
        window.barrier();
        QVERIFY(ffi->isClosed());
        QCOMPARE(log.count(QStringLiteral("Exit session event loop")), 1);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_next_rgba"), ffi->sessionId), 0);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_get_rgba_size"), ffi->sessionId), 0);
        QVERIFY(!log.contains(QStringLiteral("Event is not handled in the fixed branch: foo")));
        QCOMPARE(firstImages, 0);
    }

    // The first and third rows are valid JSON, but not objects. They must fail in the same way as
    // broken text, since an event without fields cannot be handled.
    void undecodableEvents_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a list") << QStringLiteral("[1,2]");
        QTest::newRow("not JSON") << QStringLiteral("{name");
        QTest::newRow("a text") << QStringLiteral("\"peer_info\"");
    }
    void undecodableEvents()
    {
        QFETCH(QString, text);
        LogCapture log;
        int firstImages = 0;
        TestWindow window;
        auto ffi = connected(window, &firstImages);
        QVERIFY(ffi);
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonValue(text)));
        // Sent after the bad text to show that the stream goes on: this event must still reach the
        // handlers and leave its line in the log.
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "foo"}}));
        window.barrier();
        const QStringList failures = log.lines().filter(QStringLiteral("json.decode fail1(): "));
        QCOMPARE(failures.size(), 1);
        // The failing line ends with the text as it was received, so a maintainer can see from the
        // log what the peer sent.
        QVERIFY(failures.first().endsWith(QStringLiteral(", ") + text));
        QCOMPARE(log.count(QStringLiteral("Event is not handled in the fixed branch: foo")), 1);
        QVERIFY(!ffi->isClosed());
    }

    // A frame-ready item that yields no frame, or names a display outside
    // 32 bits, is handed back once and starts no first-frame duties.
    void framesWithoutBytes_data()
    {
        QTest::addColumn<qint64>("display");
        QTest::addColumn<int>("sizeAsked");
        QTest::addColumn<QJsonValue>("released");
        // Display 0 is a legal number, so the size is asked for. No frame was injected before the
        // item, so the answer is 0 and there is nothing to read, but the item is still handed
        // back.
        QTest::newRow("size 0") << qint64(0) << 1 << QJsonValue(0);
        // The display goes back to the core as an unsigned 64-bit number, so -1 comes out as the
        // largest one, 2^64 - 1. The size is never asked for, because no display can have that
        // number.
        QTest::newRow("negative") << qint64(-1) << 0 << QJsonValue(double(std::numeric_limits<uint64_t>::max()));
        // 2^32 is 4294967296, one past the largest 32-bit number. Cut down to 32 bits it would
        // become 0, a real display, so it has to be handed back under its full number.
        QTest::newRow("past 32 bits") << (qint64(1) << 32) << 0 << QJsonValue(qint64(1) << 32);
    }
    void framesWithoutBytes()
    {
        QFETCH(qint64, display);
        QFETCH(int, sizeAsked);
        QFETCH(QJsonValue, released);
        int firstImages = 0;
        TestWindow window;
        auto ffi = connected(window, &firstImages);
        QVERIFY(ffi);
        window.barrier();
        m_sim.entries(true);
        // The first number, 1, marks a frame that is ready; the second is its display. The item is
        // posted without any frame behind it.
        QVERIFY(m_sim.injectItem(ffi->sessionId, QJsonArray{1, display}));
        window.barrier();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_get_rgba_size"), ffi->sessionId), sizeAsked);
        const QJsonArray releases = m_sim.entriesOf(QStringLiteral("session_next_rgba"), ffi->sessionId);
        QCOMPARE(releases.size(), 1);
        // Compared as doubles because JSON numbers are. 2^32 is exact in a double, and 2^64 - 1
        // rounds to 2^64 on both sides alike.
        QCOMPARE(releases.first()[QStringLiteral("args")].toArray()[1].toDouble(), released.toDouble());
        QCOMPARE(firstImages, 0);
        QVERIFY(ffi->ffiModel->waitingForFirstImage.value());
    }

    // Frames of three displays, a few hundred of them: each frame item is
    // read and handed back exactly once, the first-frame duties run once.
    void everyFrameIsReleasedOnce()
    {
        int firstImages = 0;
        TestWindow window;
        auto ffi = connected(window, &firstImages, kThreeDisplays);
        QVERIFY(ffi);
        // Without a texture every display's frames come as frame items.
        window.core().sessionRegisterPixelbufferTexture(ffi->sessionId, 0, 0);
        await(window.core().sessionSwitchDisplay(true, ffi->sessionId, {0, 1, 2}));
        window.barrier();
        m_sim.entries(true);
        int sent = 0;
        // Compares the core's own two counters, so it holds when as many frames were handed back
        // as were sent, whichever display they belong to.
        auto allReleased = [this, &ffi] {
            const QJsonObject info = m_sim.session(ffi->sessionId);
            return info[QStringLiteral("frames_released")].toInt() == info[QStringLiteral("frames_sent")].toInt();
        };
        for (int round = 0; round < 120; ++round) {
            sent += m_sim.step(ffi->sessionId);
            // Decoding runs on a worker: wait for the releases, not a fixed round trip.
            QTRY_VERIFY(allReleased());
        }
        // 120 rounds over three displays make up to 360 frames. The lower limit of 300 leaves room
        // for rounds that send fewer, and still makes sure that the exact counts below are taken
        // over a long run.
        QVERIFY(sent >= 300);
        const QJsonObject info = m_sim.session(ffi->sessionId);
        QCOMPARE(info[QStringLiteral("frames_released")].toInt(), info[QStringLiteral("frames_sent")].toInt());
        QCOMPARE(m_sim.countOf(QStringLiteral("session_next_rgba"), ffi->sessionId), sent);
        // One question for the size per frame: a frame that was read twice, or released without
        // being read, would make this count differ from the number sent.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_get_rgba_size"), ffi->sessionId), sent);
        QCOMPARE(firstImages, 1);
        QVERIFY(!ffi->ffiModel->waitingForFirstImage.value());
    }

    // The first frame's duties: the waiting dialog and its timer go, the
    // page's callbacks run, and the display shown before a reconnection is
    // restored, also when a callback fails; the failure is passed on then.
    void firstFrameDuties_data()
    {
        QTest::addColumn<bool>("callbackFails");
        QTest::newRow("callbacks run") << false;
        QTest::newRow("a callback fails") << true;
    }
    void firstFrameDuties()
    {
        QFETCH(bool, callbackFails);
        int firstImages = 0;
        TestWindow window;
        auto ffi = connected(window, &firstImages, kThreeDisplays);
        QVERIFY(ffi);
        // The restore at the end switches to display 2, so the peer's three displays have to be
        // known first.
        QTRY_COMPARE(ffi->ffiModel->pi.displays.size(), 3);
        window.barrier();
        // The counting callback from connected was added earlier and still has to run, which is
        // why one image is expected in both rows.
        if (callbackFails)
            ffi->imageModel->addCallbackOnFirstImage([](const QString &) { throw std::runtime_error("the page is gone"); });
        bool waitingTimerFired = false;
        ffi->ffiModel->waitingDialogShown.set(true);
        // The test puts its own timer in the place of the model's. It can then see that the duties
        // cancel whatever timer is stored there, because a cancelled one never sets the flag.
        ffi->ffiModel->waitingTimer = window.clock->singleShot(std::chrono::seconds(1), [&waitingTimerFired] { waitingTimerFired = true; });
        ffi->ffiModel->waitingForFirstImage.set(true);
        ffi->ffiModel->pendingMonitorRestore = 2;
        m_sim.entries(true);

        bool failed = false;
        try {
            // Runs the duties directly, without a real frame. An exception thrown by a callback
            // comes out of await, after the rest of the duties is done.
            await(ffi->onEvent2UIRgba());
        } catch (const std::runtime_error &) {
            failed = true;
        }
        QCOMPARE(failed, callbackFails);
        QCOMPARE(firstImages, 1);
        QVERIFY(!ffi->ffiModel->waitingDialogShown.value());
        QVERIFY(!ffi->ffiModel->waitingForFirstImage.value());
        // Two seconds is past the timer's one second, so it would have fired by now had it not
        // been cancelled.
        window.clock->advance(std::chrono::seconds(2));
        QVERIFY(!waitingTimerFired);
        QVERIFY(!ffi->ffiModel->pendingMonitorRestore);
        QCOMPARE(ffi->ffiModel->pi.currentDisplay, 2);
        window.barrier();
        const QJsonArray switches = m_sim.entriesOf(QStringLiteral("session_switch_display"), ffi->sessionId);
        QCOMPARE(switches.size(), 1);
        // The last argument is the list of displays to show. Together with the count of one, it
        // shows that the restore asked the core for display 2 and for nothing else.
        QCOMPARE(switches.first()[QStringLiteral("args")].toArray().last(), QJsonValue(QJsonArray{2}));

        // Later frames find both flags cleared: nothing runs again.
        await(ffi->onEvent2UIRgba());
        // In the failing row this also shows that the throwing callback is not called again,
        // because the await above would have thrown.
        QCOMPARE(firstImages, 1);
    }

    void textures_data()
    {
        QTest::addColumn<bool>("gpu");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("pixel buffer") << false << true;
        // A GPU texture is announced but refused: the log says so, the first-frame duties do not
        // run, and the session goes on waiting for its first image.
        QTest::newRow("GPU without GPU rendering") << true << false;
    }
    void textures()
    {
        QFETCH(bool, gpu);
        QFETCH(bool, accepted);
        LogCapture log;
        int firstImages = 0;
        TestWindow window;
        auto ffi = connected(window, &firstImages);
        QVERIFY(ffi);
        // The first number, 2, marks a texture item, followed by the display and by whether the
        // texture is on the GPU.
        QVERIFY(m_sim.injectItem(ffi->sessionId, QJsonArray{2, 0, gpu}));
        window.barrier();
        QVERIFY(log.contains(QStringLiteral("EventToUI_Texture display:0, gpuTexture:") + (gpu ? QStringLiteral("true") : QStringLiteral("false"))));
        QCOMPARE(log.contains(QStringLiteral("the gpuTexture is not supported.")), !accepted);
        // The duties read the view style, scroll style and edge thickness first.
        QTRY_COMPARE(firstImages, accepted ? 1 : 0);
        QCOMPARE(ffi->ffiModel->waitingForFirstImage.value(), !accepted);
        const TextureModel::Control *control = ffi->textureModel->control(0);
        QVERIFY(control);
        // Holds for both rows: the refused texture must not leave the display's control switched
        // over to the GPU kind.
        QVERIFY(!control->isGpuTexture);
    }

    // Made before its page shows, the chat overlay stays hidden while the
    // chat is closed, and then follows the model.
    void chatOverlayFollowsTheModel()
    {
        TestWindow window;
        auto ffi = window.open(kPeer);
        QWidget page;
        // The overlay gets the page as its parent, so the page deletes it. It is made before the
        // page is shown, which is the order this test is about.
        auto *overlay = new remote::ChatOverlay(window.engine, ffi->chatModel, &page);
        page.resize(900, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(!overlay->chatWindow());
        ffi->chatModel->setChatOverlayShown(true);
        QVERIFY(overlay->chatWindow());
        QVERIFY(overlay->chatWindow()->isVisible());
        ffi->chatModel->setChatOverlayShown(false);
        // The window is not merely hidden. The overlay has none while the chat is closed, so
        // callers have to expect null here.
        QVERIFY(!overlay->chatWindow());
    }

    void closeInOrder_data()
    {
        QTest::addColumn<bool>("closeSession");
        QTest::newRow("close") << true;
        QTest::newRow("handed over") << false;
    }
    void closeInOrder()
    {
        QFETCH(bool, closeSession);
        LogCapture log;
        int firstImages = 0;
        TestWindow window;
        auto ffi = connected(window, &firstImages);
        QVERIFY(ffi);
        auto terminal = std::make_shared<RecordingTerminal>();
        // The terminal, the open chat and the first-image callback each give the close something
        // to clear, so that the checks after it mean something.
        ffi->registerTerminalModel(1, terminal);
        ffi->chatModel->setChatOverlayShown(true);
        window.barrier();
        m_sim.entries(true);
        await(ffi->close(closeSession));
        QVERIFY(ffi->isClosed());
        // The id is gone after the close, although the log line further down still names the peer.
        // The close must therefore read the id before it clears it.
        QVERIFY(ffi->peerId().isEmpty());
        QCOMPARE(terminal->disposed, 1);
        QVERIFY(ffi->terminalModels().empty());
        QVERIFY(!ffi->chatModel->isChatOverlayShown());
        QVERIFY(ffi->imageModel->callbacksOnFirstImage.isEmpty());
        QCOMPARE(log.count(QStringLiteral("model ") + kPeer + QStringLiteral(" closed")), 1);
        // No image was shown: no view position is saved.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_set_ui_option"), ffi->sessionId), 0);
        const QJsonArray entries = m_sim.entries();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), ffi->sessionId), closeSession ? 1 : 0);
        if (closeSession)
            QCOMPARE(entries.last()[QStringLiteral("op")].toString(), QStringLiteral("session_close"));
        // A session that was handed over lives on in the core for the window that took it. The
        // object here is closed in both rows.
        QCOMPARE(m_sim.session(ffi->sessionId).isEmpty(), closeSession);
    }

    // A step of the close that fails is logged; every step after it still
    // runs, and the core's session is closed last. (The stand-in is told to
    // fail storing the view's place, the close's first step.)
    void closeGoesOnAfterAFailedStep()
    {
        QJsonObject peer{{"id", kPeer}, {"latency_ms", 0}, {"fps", 0}};
        // The raw operation is used because the failing operations go along with the peers in one
        // object. Each entry maps a core call to the error text it has to fail with.
        m_sim({{"op", "set_peers"},
               {"peers", QJsonObject{{"peers", QJsonArray{peer}},
                                     {"failing_operations", QJsonObject{{"session_set_ui_option", "the canvas cannot be stored"}}}}}});
        int firstImages = 0;
        TestWindow window;
        // With texture rendering off, frames arrive as images, which is what the wait for
        // imageModel->image() below needs.
        await(window.core().mainSetLocalOption(QStringLiteral("use-texture-render"), QStringLiteral("N")));
        // Puts the option back even when a check returns early. The window is declared above it,
        // so it is still alive when the guard runs.
        const auto restore = qScopeGuard([&window] { await(window.core().mainSetLocalOption(QStringLiteral("use-texture-render"), QString())); });
        auto ffi = connected(window, &firstImages);
        QVERIFY(ffi);
        // The comma makes each poll send one frame and then look for the image. An image has to be
        // there, since a session without one saves no view position and the failing call would
        // never be made.
        QVERIFY(QTest::qWaitFor([&] { return m_sim.step(ffi->sessionId, 1), ffi->imageModel->image().has_value(); }, 10000));
        window.barrier();
        // The monitor, the scale and the ctrl key are all set to something other than their reset
        // values. The checks after the close can then tell that the later steps really ran.
        ffi->ffiModel->selectedMonitor = 0;
        ffi->canvasModel->scale = 2;
        auto input = std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel);
        QVERIFY(input);
        input->ctrl = true;
        m_sim.entries(true);
        LogCapture log;
        // If the failed step ended the close, its exception would come out here. It is caught to
        // report the text, not to let it pass.
        try {
            await(ffi->close());
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("the close stopped: ") + QString::fromUtf8(e.what())));
        }
        QVERIFY(log.contains(QStringLiteral("closing the session: setCanvasConfig failed: ")));
        QCOMPARE(log.count(QStringLiteral("model ") + kPeer + QStringLiteral(" closed")), 1);
        QVERIFY(!ffi->imageModel->image());
        // This is where the reset puts the cursor, far outside any view, so it shows that the
        // cursor's own step ran after the failed one.
        QCOMPARE(ffi->cursorModel->x, -10000.0);
        QCOMPARE(ffi->canvasModel->scale, 1.0);
        QVERIFY(!ffi->ffiModel->selectedMonitor);
        QVERIFY(!input->ctrl);
        const QJsonArray entries = m_sim.entries();
        // The failing call was made once and not tried again.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_set_ui_option"), ffi->sessionId), 1);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), ffi->sessionId), 1);
        QCOMPARE(entries.last()[QStringLiteral("op")].toString(), QStringLiteral("session_close"));
        QVERIFY(m_sim.session(ffi->sessionId).isEmpty());
    }

    void terminalResponses_data()
    {
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<int>("reached");
        // The id is accepted as a number and as text. A missing or unreadable one must reach no
        // terminal at all, and must not fall back to some default terminal.
        QTest::newRow("id as number") << QJsonObject{{"name", "terminal_response"}, {"terminal_id", 2}} << 1;
        QTest::newRow("id as text") << QJsonObject{{"name", "terminal_response"}, {"terminal_id", "2"}} << 1;
        QTest::newRow("another terminal") << QJsonObject{{"name", "terminal_response"}, {"terminal_id", 3}} << 0;
        QTest::newRow("no id") << QJsonObject{{"name", "terminal_response"}} << 0;
        QTest::newRow("id not a number") << QJsonObject{{"name", "terminal_response"}, {"terminal_id", "two"}} << 0;
    }
    void terminalResponses()
    {
        QFETCH(QJsonObject, event);
        QFETCH(int, reached);
        LogCapture log;
        TestWindow window;
        // The object is created but never opened. The listener is called by hand, so the test
        // needs no connected peer.
        auto ffi = FFI::create(window.engine);
        auto terminal = std::make_shared<RecordingTerminal>();
        ffi->registerTerminalModel(2, terminal);
        QVERIFY(log.contains(QStringLiteral("[FFI] Registering terminal model for terminal 2")));
        await(ffi->ffiModel->startEventListener(ffi->sessionId, kPeer)(event));
        QCOMPARE(terminal->responses.size(), reached);
        ffi->unregisterTerminalModel(2);
        QVERIFY(log.contains(QStringLiteral("[FFI] Unregistering terminal model for terminal 2")));
        // The same event again, now that nobody is registered: the count stays as it was, even in
        // the rows that reached the terminal before.
        await(ffi->ffiModel->startEventListener(ffi->sessionId, kPeer)(event));
        QCOMPARE(terminal->responses.size(), reached);
    }

    // The connection dialogs log in through the window-wide object, for the
    // session they name.
    void loginAndSecondFactor()
    {
        TestWindow window;
        auto ffi = window.open(kPeer);
        // The session is the third argument here, but the first one in the core's call, as the
        // comparison below shows. Both windowSession calls must keep their values in step with
        // that order.
        window.windowSession->login(QStringLiteral("ada"), QStringLiteral("os-secret"), ffi->sessionId, QStringLiteral("pw"), true);
        window.windowSession->send2FA(ffi->sessionId, QStringLiteral("123456"), false);
        window.barrier();
        const QJsonArray logins = m_sim.entriesOf(QStringLiteral("session_login"), ffi->sessionId);
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins.first()[QStringLiteral("args")].toArray(),
                 (QJsonArray{ffi->sessionId, QStringLiteral("ada"), QStringLiteral("os-secret"), QStringLiteral("pw"), true}));
        const QJsonArray codes = m_sim.entriesOf(QStringLiteral("session_send2fa"), ffi->sessionId);
        QCOMPARE(codes.size(), 1);
        QCOMPARE(codes.first()[QStringLiteral("args")].toArray(), (QJsonArray{ffi->sessionId, QStringLiteral("123456"), false}));
    }
};

TAVELIN_TEST(TstSessionStream)

#include "tst_session_stream.moc"
