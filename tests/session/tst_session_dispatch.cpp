// The dispatch of session events by name: rows that act only in some
// windows or with some fields, the clipboard's rule, failures that lose one
// event only, and the window's fallback for app-wide events after its page
// has gone.
#include "directory_server.h"
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "directory/ab_model.h"
#include "input/shortcut_model.h"
#include "remote/session_host_page.h"
#include "session/basic_models.h"
#include "session/session_flag_models.h"
#include "ui/desktop_tab_controller.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QGuiApplication>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTest>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;

namespace {

// init() puts this peer into the simulator before each row. switchBack also uses it as a tab key
// and sends it once as the number 310000001, so the digits there must follow any change here.
const QString kDispatchPeer = QStringLiteral("310000001");

// The dispatcher of a session object that was never started.
QCoro::Task<void> dispatchTo(const std::shared_ptr<FFI> &ffi, QJsonObject event)
{
    // The session is held by reference across the wait, so the caller's pointer must live until
    // the task ends. A temporary passed inside await(...) does, because it lasts to the end of
    // that full expression.
    co_await ffi->ffiModel->startEventListener(ffi->sessionId, kDispatchPeer)(std::move(event));
}

// A file model whose job controller answers "job_done" only when opened.
class GatedFileModel : public QObject, public SessionFileModel, private SessionJobController
{
    Q_OBJECT

public:
    // The answer jobDone() gives once the gate opens; jobDoneIsWaited sets it before dispatching.
    bool refresh = false;
    // Raised before jobDone() suspends, so 1 means the event reached the controller, not that it
    // was answered.
    int jobsDone = 0;
    int refreshes = 0;

    void onReady() override {}
    void receiveFileDir(const QJsonObject &) override {}
    void receiveEmptyDirs(const QJsonObject &) override {}
    void handleJobError(const QJsonObject &) override {}
    void postOverrideFileConfirm(const QJsonObject &) override {}
    QCoro::Task<void> refreshAll() override
    {
        // No suspension here: the count is up as soon as the call returns.
        ++refreshes;
        co_return;
    }
    // The controller base is private, so this accessor is the way from outside to the job
    // callbacks; the object serves as its own controller.
    SessionJobController &jobController() override { return *this; }

Q_SIGNALS:
    // The gate. An emission resumes only a jobDone() that is already waiting; one sent earlier is
    // lost and the job would wait for the next.
    void open();

private:
    void tryUpdateJobProgress(const QJsonObject &) override {}
    QCoro::Task<bool> jobDone(const QJsonObject &) override
    {
        ++jobsDone;
        // Suspends until open() is emitted. The object must outlive this wait, which the test
        // ensures by holding its own shared pointer.
        co_await qCoro(this, &GatedFileModel::open);
        co_return refresh;
    }
    void loadLastJob(const QJsonObject &) override {}
    void updateFolderFiles(const QJsonObject &) override {}
};

// Listener and event are taken by value because the caller does not wait for the task: the
// coroutine needs its own copies after the call returns. The flag is a plain pointer and must
// outlive the coroutine.
QCoro::Task<void> dispatchAndMark(EventListener listener, QJsonObject event, bool *done)
{
    co_await listener(std::move(event));
    *done = true;
}

} // namespace

// QTest stores column values by meta type, so the enum needs this before windowBoundRows can use
// it in addColumn and QFETCH.
Q_DECLARE_METATYPE(quillon::shell::DesktopType)

class TstSessionDispatch : public QObject
{
    Q_OBJECT

private:
    // One simulator control for the whole class. What a test changes through it would carry over
    // to the next, hence the reset in init().
    SimControl m_sim;

private Q_SLOTS:
    // Qt Test calls this before every data row, not just once per function. The reset comes first,
    // since the peer list set after it has to survive into the test.
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kDispatchPeer}}}));
    }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // An empty "logged" column means that no unhandled line may appear at all.
    void namesWithoutAction_data()
    {
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QString>("logged");
        QTest::newRow("unknown") << QJsonObject{{"name", "foo"}} << QStringLiteral("Event is not handled in the fixed branch: foo");
        // Without a name the event still takes the unhandled path, and the message ends right
        // after the colon and space.
        QTest::newRow("no name") << QJsonObject{{"text", "foo"}} << QStringLiteral("Event is not handled in the fixed branch: ");
        QTest::newRow("selected_files") << QJsonObject{{"name", "selected_files"}} << QString();
        QTest::newRow("send_emptry_dirs") << QJsonObject{{"name", "send_emptry_dirs"}} << QString();
    }
    void namesWithoutAction()
    {
        QFETCH(QJsonObject, event);
        QFETCH(QString, logged);
        LogCapture log;
        TestWindow window;
        await(dispatchTo(FFI::create(window.engine), event));
        // The filter matches a part of the line, but the comparison with a one-element list below
        // demands the whole text and exactly one such line.
        const QStringList unhandled = log.lines().filter(QStringLiteral("Event is not handled in the fixed branch"));
        if (logged.isEmpty()) {
            QVERIFY(unhandled.isEmpty());
        } else {
            QCOMPARE(unhandled, QStringList{logged});
        }
    }

    void shortcutTriggered_data()
    {
        QTest::addColumn<QJsonValue>("action");
        QTest::addColumn<int>("runs");
        QTest::newRow("action id") << QJsonValue(QStringLiteral("toggle_fullscreen")) << 1;
        // Must not run anything, although a handler named "7" is registered: a number is not
        // turned into an action id. Compare switchBack, where a numeric peer id is accepted.
        QTest::newRow("a number") << QJsonValue(7) << 0;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0;
    }
    void shortcutTriggered()
    {
        QFETCH(QJsonValue, action);
        QFETCH(int, runs);
        TestWindow window;
        auto ffi = FFI::create(window.engine);
        // registerHandler is called on the concrete input model, so the session's pointer is cast
        // down first, and the test stops if another type is behind it.
        auto shortcuts = std::dynamic_pointer_cast<input::ShortcutModel>(ffi->shortcutModel);
        QVERIFY(shortcuts);
        int ran = 0;
        // Both handlers raise the same counter. With only "toggle_fullscreen" registered, the
        // number row would pass even if 7 were converted to "7".
        for (const QString &id : {QStringLiteral("toggle_fullscreen"), QStringLiteral("7")})
            shortcuts->registerHandler(id, [&ran]() -> QCoro::Task<void> {
                ++ran;
                co_return;
            });
        QJsonObject event{{"name", "shortcut_triggered"}};
        // The undefined value only marks the "missing" row; here it leaves the key out of the
        // event altogether.
        if (!action.isUndefined())
            event.insert(QStringLiteral("action"), action);
        await(dispatchTo(ffi, event));
        QCOMPARE(ran, runs);
    }

    // Rows that act only in some windows. The hash goes to the signed-in
    // user's personal book for the peer the event names, and only there.
    void windowBoundRows_data()
    {
        QTest::addColumn<shell::DesktopType>("type");
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<bool>("acts");
        // The hashes the personal book holds afterwards; empty for the other rows.
        QTest::addColumn<QStringList>("hashes");
        // Expected wherever nothing may be sent. The marker peer 789 is left out of these lists
        // because held() skips it.
        const QStringList untouched{QStringLiteral("123=old"), QStringLiteral("456=old")};
        const QJsonObject hash{{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "123"}, {"hash", "h"}};
        QTest::newRow("hash in the main window") << shell::DesktopType::main << hash << true << QStringList{"123=h", "456=old"};
        // The numeric 456 has to find the book entry whose id is the string "456".
        QTest::newRow("hash with the id as a number")
            << shell::DesktopType::main << QJsonObject{{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", 456}, {"hash", "h2"}} << true
            << QStringList{"123=old", "456=h2"};
        // Expects no request at all, not merely unchanged hashes; "acts" is checked against the
        // number of updates the server received.
        QTest::newRow("hash of a peer not in the book")
            << shell::DesktopType::main << QJsonObject{{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "999"}, {"hash", "h"}} << false
            << untouched;
        QTest::newRow("hash without hash") << shell::DesktopType::main << QJsonObject{{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "123"}}
                                           << false << untouched;
        QTest::newRow("hash without id") << shell::DesktopType::main << QJsonObject{{"name", "sync_peer_hash_password_to_personal_ab"}, {"hash", "h"}}
                                         << false << untouched;
        QTest::newRow("hash in a remote window") << shell::DesktopType::remote << hash << false << untouched;
        // The flag travels as the string "true", not as a JSON boolean.
        const QJsonObject record{{"name", "record_status"}, {"start", "true"}};
        QTest::newRow("recording in a remote window") << shell::DesktopType::remote << record << true << QStringList();
        QTest::newRow("recording in a camera window") << shell::DesktopType::viewCamera << record << true << QStringList();
        QTest::newRow("recording in a file-transfer window") << shell::DesktopType::fileTransfer << record << false << QStringList();
        QTest::newRow("recording in a port-forward window") << shell::DesktopType::portForward << record << false << QStringList();
    }
    void windowBoundRows()
    {
        QFETCH(shell::DesktopType, type);
        QFETCH(QJsonObject, event);
        QFETCH(bool, acts);
        QFETCH(QStringList, hashes);
        TestWindow window(type);
        auto ffi = FFI::create(window.engine);
        // An empty list selects the recording rows, which need no directory server: the model's
        // start flag must equal "acts". The hash rows list two entries even when nothing changes,
        // so they never end up here.
        if (hashes.isEmpty()) {
            await(dispatchTo(ffi, event));
            QCOMPARE(ffi->recordingModel->start(), acts);
            return;
        }
        // Signed in to a directory server whose personal book holds two peers.
        DirectoryServer server;
        QVERIFY(server.start());
        server.addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-pass-1")));
        const QString book = server.personalBook(QStringLiteral("ann"));
        // 123 and 456 are the peers under test; 789 exists only to carry the marker change sent
        // after the event.
        for (const QString &id : {QStringLiteral("123"), QStringLiteral("456"), QStringLiteral("789")})
            server.addBookPeer(book, QJsonObject{{"id", id}, {"hash", "old"}});
        QuillonImpl &core = window.core();
        await(core.mainSetOption(QStringLiteral("api-server"), server.url()));
        await(core.mainSetLocalOption(QStringLiteral("enable-http-through-core"), QStringLiteral("N")));
        await(core.mainSetLocalOption(QStringLiteral("access_token"), server.issueToken(QStringLiteral("ann"))));
        // Declared after the window and the server, so it runs while both still exist, and also
        // when a failed check returns early.
        const auto signOut = qScopeGuard([&] {
            await(core.mainSetLocalOption(QStringLiteral("access_token"), QString()));
            await(core.mainSetLocalOption(QStringLiteral("enable-http-through-core"), QString()));
            await(core.mainSetOption(QStringLiteral("api-server"), QString()));
            await(core.mainClearAb());
        });
        directory::AbModel &ab = *window.windowSession->abModel;
        window.windowSession->userModel->userName.set(QStringLiteral("ann"));
        await(ab.pullAb(directory::ForcePullAb::listAndCurrent));
        QTRY_VERIFY(!ab.current().pullBusy);
        // The event goes out only after all three peers are loaded, so a row that does nothing
        // cannot be explained by a book that was still empty.
        QTRY_COMPARE(ab.currentAbPeers().size(), 3);
        // Forgets the requests of signing in and pulling, so the count at the end starts with the
        // event.
        server.clearRequests();
        await(dispatchTo(ffi, event));
        // The row is not waited for. A change of the third peer made after it
        // reaches the server after anything the row sent.
        QVERIFY(await(ab.changePersonalHashPassword(QStringLiteral("789"), QStringLiteral("done"))));
        // Reads the server's book anew on each call, so QTRY_COMPARE can poll it. Peers become
        // "id=hash" strings, sorted so that the server's order does not matter: the first row ends
        // as "123=h", "456=old".
        auto held = [&] {
            QStringList out;
            for (const QJsonObject &peer : server.bookPeers(book)) {
                const QString id = peer.value(QLatin1String("id")).toString();
                if (id != QLatin1String("789"))
                    out << id + QLatin1Char('=') + peer.value(QLatin1String("hash")).toString();
            }
            out.sort();
            return out;
        };
        QTRY_COMPARE(held(), hashes);
        int changes = 0;
        // Hashes alone would not reveal a second update with the same value or one for an unknown
        // peer. Update requests whose body lacks 789 are therefore counted: one for an acting row,
        // none otherwise.
        for (const auto &request : server.requests()) {
            if (request.path.startsWith(QLatin1String("/api/ab/peer/update")) && !request.body.contains("789"))
                ++changes;
        }
        QCOMPARE(changes, acts ? 1 : 0);
        // The pulls that follow a change end before the window goes.
        QTRY_VERIFY(!ab.pullRunning() && !ab.current().pullBusy);
    }

    // "switch_back": the core switches the sides back first, then the tab of
    // the peer the event names closes; the other tabs stay.
    void switchBack_data()
    {
        // A JSON value column, so that one row can send the id as a string and another as a
        // number.
        QTest::addColumn<QJsonValue>("peerId");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("the peer's tab") << QJsonValue(kDispatchPeer) << QStringList{QStringLiteral("310000002")};
        QTest::newRow("the id as a number") << QJsonValue(310000001) << QStringList{QStringLiteral("310000002")};
        // Both tabs stay, yet the core call is still expected once: switching sides does not
        // depend on finding a tab.
        QTest::newRow("no tab of that peer") << QJsonValue(QStringLiteral("310000009")) << QStringList{kDispatchPeer, QStringLiteral("310000002")};
    }
    void switchBack()
    {
        QFETCH(QJsonValue, peerId);
        QFETCH(QStringList, left);
        TestWindow window;
        auto tabs = std::make_shared<shell::DesktopTabController>(shell::DesktopTabType::remoteScreen);
        // The registry of the window's engine is the only link between this controller and the
        // session object, which is created from the same engine below.
        window.engine.registry().put(tabs, QString(), true);
        for (const QString &key : {kDispatchPeer, QStringLiteral("310000002")}) {
            shell::TabInfo tab;
            tab.key = key;
            tab.label = key;
            tabs->add(tab);
        }
        auto ffi = FFI::create(window.engine);
        m_sim.journal(true);
        // m_sim outlives the test, so journalling is switched off even when a check fails halfway.
        const auto stop = qScopeGuard([this] { m_sim.journal(false); });
        bool closedAfterTheSwitch = false;
        // The core journals a call as it is made.
        tabs->onRemoved = [&](int, const QString &) {
            // Looks at the journal at the moment the tab goes. Had the tab closed before the core
            // call, the count would be 0 and the flag would stay false.
            closedAfterTheSwitch = m_sim.countOf(QStringLiteral("session_switch_sides"), ffi->sessionId) == 1;
        };
        await(dispatchTo(ffi, QJsonObject{{"name", "switch_back"}, {"peer_id", peerId}}));
        window.barrier();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_switch_sides"), ffi->sessionId), 1);
        QStringList keys;
        for (const auto &tab : tabs->state.value().tabs)
            keys << tab.key;
        QCOMPARE(keys, left);
        // One tab left means a tab was closed, and it must have closed after the switch. With two
        // left the callback never ran, so the flag is still false.
        QCOMPARE(closedAfterTheSwitch, left.size() == 1);
    }

    // "job_done" is waited: its dispatch step ends once the job controller
    // has answered and the asked refresh is done; a session that went
    // meanwhile gets no refresh.
    void jobDoneIsWaited_data()
    {
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<bool>("sessionGone");
        QTest::newRow("refresh asked") << true << false;
        QTest::newRow("no refresh") << false << false;
        // The controller does ask for a refresh here; the missing session alone must prevent it.
        QTest::newRow("session gone meanwhile") << true << true;
    }
    void jobDoneIsWaited()
    {
        QFETCH(bool, refresh);
        QFETCH(bool, sessionGone);
        // The factories are shared beyond this test, so the saved set is put back on every way
        // out, failed checks included.
        const SessionModelFactories saved = sessionModelFactories();
        const auto restore = qScopeGuard([&saved] { setSessionModelFactories(saved); });
        auto files = std::make_shared<GatedFileModel>();
        files->refresh = refresh;
        SessionModelFactories gated = saved;
        // Hands out the same model whichever session asks. The test's own pointer keeps it alive
        // after the session is dropped, while jobDone() is still suspended inside it.
        gated.fileModel = [files](std::weak_ptr<FFI>) { return files; };
        // Has to come before the window and the session are created, so that they are built with
        // the gated model.
        setSessionModelFactories(gated);

        TestWindow window(shell::DesktopType::fileTransfer);
        auto ffi = FFI::create(window.engine);
        // The listener is kept apart from the session so that the test can let go of ffi while an
        // event is still under way.
        const EventListener listener = ffi->ffiModel->startEventListener(ffi->sessionId, kDispatchPeer);
        bool done = false;
        // Not awaited: the gate opens only further down, so waiting here would never end. The
        // coroutine runs up to its first suspension within this call, which is why jobsDone can be
        // checked right after it.
        dispatchAndMark(listener, QJsonObject{{"name", "job_done"}, {"id", 1}, {"file_num", 0}}, &done);
        QCOMPARE(files->jobsDone, 1);
        // Shows that the dispatch really waits for the controller; a listener that merely started
        // the job would already have set the flag.
        QVERIFY(!done);
        if (sessionGone)
            ffi.reset();
        // Emitted only after jobsDone has shown that the controller is waiting, otherwise the
        // signal would be missed.
        Q_EMIT files->open();
        QTRY_VERIFY(done);
        // The three rows give 1, 0 and 0: a refresh needs both the controller's request and a
        // living session.
        QCOMPARE(files->refreshes, refresh && !sessionGone ? 1 : 0);
    }

    // A bad "id" loses that event only; the next one is dispatched.
    void chatServerModeWithBadId()
    {
        LogCapture log;
        TestWindow window(shell::DesktopType::cm);
        auto ffi = window.windowSession;
        const auto listener = ffi->ffiModel->startEventListener(ffi->sessionId, QString());
        // The client is JSON text inside a string field, not a nested object. Its id 5 is what the
        // chat event names, and its peer_id is what the message key must carry.
        const QString client = QStringLiteral(R"({"id":5,"authorized":true,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,"port_forward":"","name":"ada","avatar":"","peer_id":"400000001","keyboard":true,"clipboard":true,"audio":true,"file":true,"restart":true,"recording":true,"block_input":true,"privacy_mode":false,"disconnected":false,"from_switch":false,"in_voice_call":false,"incoming_voice_call":false})");
        // The client is added first, because the chat event holds only the number 5 and the peer
        // id expected in the key comes from this entry.
        await(listener(QJsonObject{{"name", "add_connection"}, {"client", client}}));
        QCOMPARE(ffi->serverModel->clients().size(), 1);
        // "x" is no number. The await must still return normally, since the following event uses
        // the same listener.
        await(listener(QJsonObject{{"name", "chat_server_mode"}, {"id", "x"}, {"text", "lost"}}));
        await(listener(QJsonObject{{"name", "chat_server_mode"}, {"id", "5"}, {"text", "hello"}}));
        QVERIFY(log.contains(QStringLiteral("chat_server_mode failed: ")));
        const QList<cm::MessageKey> keys = ffi->chatModel->keys();
        // One key with one message, "hello", shows that the bad event left nothing behind, not
        // even an empty conversation.
        QCOMPARE(keys.size(), 1);
        const QList<cm::ChatMessage> messages = ffi->chatModel->messages(keys.first());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().text, QStringLiteral("hello"));
        QCOMPARE(keys.first().peerId, QStringLiteral("400000001"));
    }

    // The peer writes the local clipboard only into a remote-control
    // session that grants it and has not switched it off.
    void clipboard_data()
    {
        // Each refused row changes a single condition of the accepted one, so a failure points to
        // the rule that broke.
        QTest::addColumn<bool>("fileTransfer");
        QTest::addColumn<bool>("withheld");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<bool>("written");
        QTest::newRow("remote control") << false << false << false << true;
        QTest::newRow("permission false") << false << true << false << false;
        QTest::newRow("disable-clipboard on") << false << false << true << false;
        QTest::newRow("file transfer") << true << false << false << false;
    }
    void clipboard()
    {
        QFETCH(bool, fileTransfer);
        QFETCH(bool, withheld);
        QFETCH(bool, disabled);
        QFETCH(bool, written);
        LogCapture log;
        TestWindow window(fileTransfer ? shell::DesktopType::fileTransfer : shell::DesktopType::remote);
        StartArguments arguments;
        arguments.isFileTransfer = fileTransfer;
        auto ffi = window.open(kDispatchPeer, arguments);
        // Permissions and options are changed only once the peer's information has arrived.
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());
        if (withheld) {
            m_sim({{"op", "set_permissions"}, {"session", ffi->sessionId}, {"permissions", QJsonObject{{"clipboard", false}}}});
            // Waits for the key to appear in the map, so the clipboard event cannot overtake the
            // withdrawn permission.
            QTRY_VERIFY(ffi->ffiModel->permissions().contains(QStringLiteral("clipboard")));
        }
        // The call flips the option rather than setting it, so the same call at the end turns it
        // back.
        if (disabled)
            await(window.core().sessionToggleOption(ffi->sessionId, QStringLiteral("disable-clipboard")));
        // A known text makes "not written" visible: a refused event must leave exactly "local"
        // behind.
        QGuiApplication::clipboard()->setText(QStringLiteral("local"));
        QVERIFY(m_sim.inject(ffi->sessionId, QJsonObject{{"name", "clipboard"}, {"content", "from the peer"}}));
        window.barrier();
        QCOMPARE(QGuiApplication::clipboard()->text(), written ? QStringLiteral("from the peer") : QStringLiteral("local"));
        // A refusal has to be logged and an accepted write must not be, so the log is compared in
        // both directions.
        QCOMPARE(log.contains(QStringLiteral("the peer's clipboard was dropped: ")), !written);
        if (disabled)
            await(window.core().sessionToggleOption(ffi->sessionId, QStringLiteral("disable-clipboard")));
    }

    // The fallback stays with the model of a page that has gone: app-wide
    // events still reach that model, rows needing the session object do
    // nothing, nothing dangles.
    void fallbackOfAClosedPage()
    {
        LogCapture log;
        // The number 41 returns in the app type "remote,41" below, which is how the broadcasts are
        // addressed to this window.
        TestWindow window(shell::DesktopType::remote, 41);
        QJsonObject arguments{{"type", 1}, {"id", kDispatchPeer}};
        // Weak pointers, so that the test itself does not keep the session or its textures alive
        // while it waits for them to go.
        std::weak_ptr<FFI> closed;
        std::weak_ptr<TextureModel> textures;
        {
            auto *page = qobject_cast<remote::SessionPage *>(remote::sessionHostPage(window.engine, shell::WindowType::RemoteDesktop, arguments, nullptr));
            closed = page->ffi();
            textures = page->ffi()->textureModel;
            QTRY_VERIFY(page->ffi()->ffiModel->pi.isSet->value());
            // Deleted only after the session has received its peer information, so an established
            // session is being closed.
            delete page;
        }
        // The page's textures close a while after they are unregistered, on the window's clock.
        QTRY_VERIFY((window.clock->advance(std::chrono::milliseconds(100)), textures.expired()));
        QTRY_VERIFY(closed.expired());
        // No session may still be closing when the broadcasts start, or they could meet a session
        // object that is only on its way out.
        QCOMPARE(closingSessions(), 0);
        QGuiApplication::clipboard()->setText(QStringLiteral("local"));
        const QString appType = QStringLiteral("remote,41");
        // These cover rows that need the session and rows that need only its model. The unknown
        // name comes last, so its log line marks that the events before it have had their turn.
        for (const QJsonObject &event : {QJsonObject{{"name", "clipboard"}, {"content", "stale"}},
                                         QJsonObject{{"name", "chat_client_mode"}, {"text", "hi"}},
                                         QJsonObject{{"name", "cursor_position"}, {"x", "1"}, {"y", "2"}},
                                         QJsonObject{{"name", "permission"}, {"keyboard", "false"}},
                                         QJsonObject{{"name", "peer_info"}, {"displays", "[]"}},
                                         QJsonObject{{"name", "job_done"}, {"id", "1"}},
                                         QJsonObject{{"name", "foo"}}})
            m_sim({{"op", "broadcast"}, {"event", event}, {"app_type", appType}});
        QTRY_VERIFY(log.contains(QStringLiteral("Event is not handled in the fixed branch: foo")));
        QVERIFY(log.contains(QStringLiteral("the peer's clipboard was dropped: the session is gone")));
        // The model still handles permissions without its session, while the clipboard event above
        // is dropped because the session is gone.
        QVERIFY(log.contains(QStringLiteral("updatePermission: {keyboard:false}")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("local"));
    }
};

// Both Q_OBJECT classes are defined in this source file, so the generated moc code has to be
// included after them, as done below.
TAVELIN_TEST(TstSessionDispatch)

#include "tst_session_dispatch.moc"
