// A session's side features over the stand-in core: the connection figures,
// recording, the audit id asked from a local server, the peer's print jobs
// and the screenshot dialog.
#include "local_http_server.h"
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "session/printer_job_dialog.h"
#include "session/printer_options.h"
#include "session/screenshot_dialog.h"
#include "session/session_flag_models.h"
#include "shell/options.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;

namespace {

// Both halves of a test use this id: init() gives the core a peer with it, and SideWindow opens
// its session to it. They have to match, and the audit tests also expect it as the "id" of the
// query.
const QString kSidePeer = QStringLiteral("330000001");

// The displays differ only in x, so offsets of 0, 1920 and 3840 give three screens side by side
// without overlap.
quillon::session::Display sideDisplay(int x)
{
    quillon::session::Display display;
    display.x = x;
    display.width = 1920;
    display.height = 1080;
    return display;
}

// The save-file dialog as a test answers it.
class ScriptedSaveFileDialog : public SaveFileDialog
{
public:
    // An empty optional stands for the user cancelling, and it is the starting value, so a test
    // that wants a file saved has to set a path before it clicks.
    std::optional<QString> answer;
    QString title;
    QString fileName;
    QStringList extensions;
    // Counting the calls lets a test tell "not asked yet" from "asked and cancelled", which look
    // the same in the answer.
    int asked = 0;

    // There is no co_await in here, so the coroutine finishes within the call: the arguments are
    // recorded and the answer is read at that moment. Setting the answer after the dialog was
    // asked for has no effect on that request.
    QCoro::Task<std::optional<QString>> saveFile(QString t, QString name, QStringList allowed) override
    {
        ++asked;
        title = t;
        fileName = name;
        extensions = allowed;
        co_return answer;
    }
};

// A session window with an overlay for its dialogs and a connected session.
struct SideWindow
{
    // The overlay and the scripted save dialog are put in place before open() creates the session,
    // so the session cannot meet the engine without them. The peer must already be known to the
    // core, which is why each init() calls setPeers() first.
    explicit SideWindow(SimControl &sim, StartArguments arguments = {}, shell::DesktopType type = shell::DesktopType::remote)
        : window(type), m_sim(sim)
    {
        overlay.resize(1000, 800);
        shell::setRootOverlay(window.engine, &overlay);
        saveDialog = std::make_shared<ScriptedSaveFileDialog>();
        // It is registered under the base type, the one the session's code looks up. The shared
        // pointer is kept as well, so a test can script the answer and read what was asked.
        window.engine.registry().put<SaveFileDialog>(saveDialog);
        ffi = window.open(kSidePeer, std::move(arguments));
        ffi->dialogManager().setOverlayState(&overlay);
    }
    // The order matters: the open dialogs are dismissed first, which lets the coroutines waiting
    // on them go on, then the event loop runs so that they finish, and only then do the members go
    // away.
    ~SideWindow()
    {
        if (ffi)
            ffi->dialogManager().dismissAll();
        // The dialogs' callers resume now, while the session they hold lives.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        window.barrier();
        // Members are destroyed in reverse order, so the overlay goes before the window and its
        // engine. The engine must drop its pointer first or it would hold a dangling one.
        shell::setRootOverlay(window.engine, nullptr);
    }

    // Runs the event loop for up to 10 seconds until the peer's information has arrived. It
    // returns a bool instead of verifying by itself, because a QVERIFY in a helper would leave
    // only the helper; the test has to wrap the call in its own QVERIFY to stop.
    bool connected()
    {
        if (!QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000))
            return false;
        window.barrier();
        // The wait for the first image is not what these tests look at.
        dialogs().dismissByTag(ffi->sessionId + QStringLiteral("-waiting-for-image"));
        return true;
    }
    shell::OverlayDialogManager &dialogs() { return ffi->dialogManager(); }
    QWidget *dialog(const QString &tag) { return dialogs().dialogWidget(tag); }
    // Finds a dialog whose tag the test does not know. It is null with no dialog and also with two
    // or more, so waiting on it means waiting for exactly one. This relies on connected() having
    // dismissed the box that waits for the first image.
    QWidget *onlyDialog() { return dialogs().tags().size() == 1 ? dialogs().dialogWidget(dialogs().tags().first()) : nullptr; }
    // Waits for the write to finish, so a local() or a session's read that follows sees the new
    // value.
    void setLocal(const QString &key, const QString &value) { await(window.core().mainSetLocalOption(key, value)); }
    QString local(const QString &key) { return window.core().mainGetLocalOption(key); }

    // Declared before the overlay and the session so that it is destroyed after them: both use its
    // engine.
    TestWindow window;
    SimControl &m_sim;
    QWidget overlay;
    std::shared_ptr<ScriptedSaveFileDialog> saveDialog;
    std::shared_ptr<FFI> ffi;
};

// Looks the button up by its object name. A failed check here returns from this helper only: the
// test is marked as failed but goes on with its next line.
void click(QWidget *root, const QString &name)
{
    QVERIFY2(root, "no dialog");
    auto *button = root->findChild<QAbstractButton *>(name);
    QVERIFY2(button, qPrintable(name));
    // A bare radio button or box is hit on its indicator only.
    if (button->text().isEmpty())
        button->click();
    else
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

} // namespace

// Two of the tests feed the model by hand on a session that was never opened, so their
// notification counts are exact. The last one connects and lets the core do the reporting.
class TstSessionQuality : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        // A failed check in init() makes the test library skip the test function itself, so no
        // test runs without its peer.
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kSidePeer}}}));
    }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // The column "current" is the display being shown, with -1 for all of them, and "fps" is JSON
    // text that maps a display's index to its rate. The value "before" in the last column means
    // that the earlier figure stays.
    void frameRates_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("fps");
        QTest::addColumn<QString>("expected");
        // With displays 0, 1 and 2 all shown and only 0 and 1 reported, each display still gets
        // its place in the text: 30, 25 and 0 for the missing one.
        QTest::newRow("all shown, one missing") << -1 << QStringLiteral("{\"0\": 30, \"1\": 25}") << QStringLiteral("30 25 0");
        QTest::newRow("display 1 shown") << 1 << QStringLiteral("{\"0\": 30, \"1\": 25}") << QStringLiteral("25");
        // The map holds display 0 but display 2 is shown. The previous text stays, unlike with all
        // displays shown, where a missing one counts as 0.
        QTest::newRow("shown display not reported") << 2 << QStringLiteral("{\"0\": 30}") << QStringLiteral("before");
        // An empty map is not turned into "0 0 0": with nothing reported at all the previous text
        // stays.
        QTest::newRow("all shown, nothing reported") << -1 << QStringLiteral("{}") << QStringLiteral("before");
    }
    void frameRates()
    {
        QFETCH(int, current);
        QFETCH(QString, fps);
        QFETCH(QString, expected);
        TestWindow window;
        auto ffi = FFI::create(window.engine);
        // The model needs the number of displays to fill in the missing ones, so the third display
        // here is what yields the trailing 0 in "30 25 0".
        ffi->ffiModel->pi.displays = {sideDisplay(0), sideDisplay(1920), sideDisplay(3840)};
        ffi->ffiModel->pi.currentDisplay = current;
        QualityMonitorModel &model = *ffi->qualityMonitorModel;
        // Seed a previous value the update may keep.
        ffi->ffiModel->pi.currentDisplay = 0;
        // The seed names display 0 only, so display 0 has to be the current one while it is
        // applied; with display 2 current it would not be taken. A word is used as the rate so
        // that it cannot be mistaken for a figure from the rows.
        model.updateQualityStatus({{"fps", "{\"0\": \"before\"}"}});
        ffi->ffiModel->pi.currentDisplay = current;
        QCOMPARE(model.data().fps, std::optional<QString>(QStringLiteral("before")));
        int notified = 0;
        // Added after the seed, so that the seed's own notification is not counted.
        model.addListener([&notified] { ++notified; });
        model.updateQualityStatus({{"fps", fps}});
        QCOMPARE(model.data().fps, std::optional<QString>(expected));
        // Listeners are told once in each row, also in the two where the text stays as it was.
        QCOMPARE(notified, 1);
    }

    // Empty texts keep the previous figure; a field of the wrong kind ends
    // the update there, keeps what came before it and tells nobody.
    void figuresKeptOrStopped()
    {
        int notified = 0; // outlives the window, whose close still notifies
        TestWindow window;
        auto ffi = FFI::create(window.engine);
        QualityMonitorModel &model = *ffi->qualityMonitorModel;
        model.addListener([&notified] { ++notified; });
        model.updateQualityStatus({{"speed", "10 kB/s"}, {"delay", "40"}, {"codec_format", "VP9"}});
        QCOMPARE(notified, 1);
        // The empty speed is passed over without ending the update: chroma is still taken and the
        // listeners are told, which makes the count 2.
        model.updateQualityStatus({{"speed", ""}, {"chroma", "4:4:4"}});
        QCOMPARE(model.data().speed, std::optional<QString>(QStringLiteral("10 kB/s")));
        QCOMPARE(model.data().chroma, std::optional<QString>(QStringLiteral("4:4:4")));
        QCOMPARE(notified, 2);

        // The delay is a number where text is expected. What counts is the order in which the
        // model reads the fields: speed comes before delay and is already stored, codec_format
        // comes after it and is never reached, so the codec stays VP9.
        model.updateQualityStatus({{"speed", "20 kB/s"}, {"delay", 12}, {"codec_format", "AV1"}});
        QCOMPARE(model.data().speed, std::optional<QString>(QStringLiteral("20 kB/s")));
        QCOMPARE(model.data().delay, std::optional<QString>(QStringLiteral("40")));
        QCOMPARE(model.data().codecFormat, std::optional<QString>(QStringLiteral("VP9")));
        model.updateQualityStatus({{"fps", "not json"}});
        // Neither the update that broke off at the delay nor the one with unreadable fps text told
        // the listeners, so the count is still 2 after both.
        QCOMPARE(notified, 2);
        QVERIFY(!model.data().targetBitrate);
    }

    // The core reports the figures of a connected session every second;
    // the toggle decides whether they are shown.
    void reportedAndShown()
    {
        SideWindow side(m_sim);
        QVERIFY(side.connected());
        QualityMonitorModel &model = *side.ffi->qualityMonitorModel;
        // The first report can take a second or so to come, so the figures are polled for instead
        // of being read right after connecting.
        QTRY_VERIFY_WITH_TIMEOUT(model.data().codecFormat.has_value(), 5000);
        QCOMPARE(model.data().delay, std::optional<QString>(QStringLiteral("0")));
        QCOMPARE(model.data().fps, std::optional<QString>(QStringLiteral("0")));

        int notified = 0;
        model.addListener([&notified] { ++notified; });
        model.checkShowQualityMonitor(side.ffi->sessionId);
        QVERIFY(!model.show());
        await(side.window.core().sessionToggleOption(side.ffi->sessionId, QStringLiteral("show-quality-monitor")));
        // Taken after the toggle and right before the check, because the core's regular reports
        // notify the same listener. No event is handled between this line and the comparison, so
        // the difference of 1 belongs to the check alone.
        const int before = notified;
        model.checkShowQualityMonitor(side.ffi->sessionId);
        QVERIFY(model.show());
        QCOMPARE(notified, before + 1);
        // The call flips the option, so a second one puts it back to off and leaves nothing
        // switched on behind the test.
        await(side.window.core().sessionToggleOption(side.ffi->sessionId, QStringLiteral("show-quality-monitor")));
    }
};

class TstSessionRecording : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kSidePeer}}}));
    }
    // The journal is switched off here as well, since a failed comparison leaves toggle() before
    // its own last call does so.
    void cleanupTestCase()
    {
        m_sim.journal(false);
        m_sim({{"op", "reset"}});
    }

    // On: fresh frames first, then the request; off: the request alone.
    // The flag follows the core's report, not the request.
    void toggle()
    {
        SideWindow side(m_sim);
        QVERIFY(side.connected());
        const QString id = side.ffi->sessionId;
        // Switched on only after the connection stands, so that refreshes made while connecting do
        // not get into the list compared below.
        m_sim.journal(true);
        RecordingModel &model = *side.ffi->recordingModel;
        await(model.toggle());
        QStringList ops;
        // The second half of the test expects no session_refresh at all, so it depends on the
        // entries read here being gone from the journal afterwards.
        for (const auto &entry : m_sim.entries(true)) {
            const QString op = entry[QStringLiteral("op")].toString();
            if (op == QLatin1String("session_refresh") || op == QLatin1String("session_record_screen"))
                ops << op + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(entry[QStringLiteral("args")].toArray()).toJson(QJsonDocument::Compact));
        }
        // One comparison checks the calls, their arguments and their order. Each entry is the name
        // followed by its compact JSON arguments, and other journalled calls were filtered out, so
        // unrelated traffic cannot break it.
        QCOMPARE(ops, (QStringList{QStringLiteral("session_refresh [\"%1\",0]").arg(id),
                                   QStringLiteral("session_record_screen [\"%1\",true]").arg(id)}));
        QTRY_VERIFY(model.start());
        QVERIFY(side.window.core().sessionGetIsRecording(id));

        // Made only once the model and the core both say that recording is on, since this toggle
        // is expected to ask for false.
        await(model.toggle());
        QCOMPARE(m_sim.countOf(QStringLiteral("session_refresh"), id), 0);
        QCOMPARE(m_sim.entriesOf(QStringLiteral("session_record_screen"), id).first()[QStringLiteral("args")].toArray(),
                 (QJsonArray{id, false}));
        QTRY_VERIFY(!model.start());
        m_sim.journal(false);

        // Without a connection nobody reports, so nothing changes.
        auto idle = FFI::create(side.window.engine);
        // This session was created but never opened, so the request goes out and no
        // "record_status" comes back. The barrier gives a late report its chance before the flag
        // is checked.
        await(idle->recordingModel->toggle());
        side.window.barrier();
        QVERIFY(!idle->recordingModel->start());
    }

    // The same event is given to each kind of window. Windows that show the peer's screen or
    // camera take it over, while the main and the file transfer window ignore it.
    void statusOnlyInScreenWindows_data()
    {
        QTest::addColumn<shell::DesktopType>("type");
        QTest::addColumn<bool>("follows");
        QTest::newRow("remote") << shell::DesktopType::remote << true;
        QTest::newRow("camera") << shell::DesktopType::viewCamera << true;
        QTest::newRow("main") << shell::DesktopType::main << false;
        QTest::newRow("file transfer") << shell::DesktopType::fileTransfer << false;
    }
    void statusOnlyInScreenWindows()
    {
        QFETCH(shell::DesktopType, type);
        QFETCH(bool, follows);
        TestWindow window(type);
        auto ffi = FFI::create(window.engine);
        // startEventListener() returns the handler for the session's events, and calling it
        // directly delivers one event without a connection. The value of "start" is the text
        // "true", not a boolean.
        await(ffi->ffiModel->startEventListener(ffi->sessionId, kSidePeer)({{"name", "record_status"}, {"start", "true"}}));
        QCoreApplication::processEvents();
        QCOMPARE(ffi->recordingModel->start(), follows);
    }
};

// Two kinds of time are at work here. The requests to the local server take real time and are
// waited for, while the pauses between attempts run on the window's clock, which moves only when a
// test advances it.
class TstSessionAudit : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    // Before the session window opens: the query starts with the first "peer_info".
    static void configure(const QString &apiServer, bool askForNote)
    {
        // A short-lived window serves just to reach the core. The options stay in the core when it
        // closes, so the session window opened next finds them.
        TestWindow window;
        await(window.core().mainSetOption(QStringLiteral("api-server"), apiServer));
        await(window.core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), askForNote ? QStringLiteral("Y") : QStringLiteral("N")));
        // The token comes back in the request's header as "Bearer tok-1".
        await(window.core().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-1")));
    }

    // Requests that reached the server by now.
    static int settle(TestWindow &window, const LocalHttpServer &server, int expected)
    {
        // Waiting for one more than expected shows that none came.
        (void)QTest::qWaitFor([&] { return server.requests().size() >= expected; }, 2000);
        // The wait's own result is dropped because the count returned here says more: the caller
        // sees too few as well as too many. Asking for a request that never comes costs the full
        // two real seconds.
        window.barrier();
        return static_cast<int>(server.requests().size());
    }

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kSidePeer}}}));
    }
    // Runs after a failed test too. Each server lives only as long as its test, so the address and
    // the note option must not be left for the next session to use.
    void cleanup()
    {
        configure(QString(), false);
    }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    void notFoundStopsAtOnce()
    {
        LocalHttpServer server([](const RecordedRequest &) { return CannedResponse(404); });
        // Created before the session so that the lines of the very first attempt are captured.
        LogCapture log;
        configure(server.url(QString()), true);
        SideWindow side(m_sim);
        QVERIFY(side.connected());
        QCOMPARE(settle(side.window, server, 1), 1);
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to query audit GUID. Status: 404, Body: ")));
        // The pauses between attempts add up to 1 + 1 + 2 + 2 + 3 = 9 seconds, so after 20 a
        // planned retry would be overdue. The count then waits for a second request and still
        // finds one.
        side.window.clock->advance(std::chrono::seconds(20));
        QCOMPARE(settle(side.window, server, 2), 1);

        const RecordedRequest &request = server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        const QUrl url(QString::fromUtf8(request.path));
        QCOMPARE(url.path(), QStringLiteral("/api/audit/conn/active"));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(QStringLiteral("id")), kSidePeer);
        // The session_id in the query is the id the core keeps for the connection, not the
        // session's own sessionId.
        QCOMPARE(query.queryItemValue(QStringLiteral("session_id")), side.window.core().sessionGetConnSessionId(side.ffi->sessionId));
        // A plain remote session is kind 0; connectionKinds() covers 1 to 4.
        QCOMPARE(query.queryItemValue(QStringLiteral("conn_type")), QStringLiteral("0"));
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    }

    // A server without an id yet is asked six times, 1, 1, 2, 2 and 3
    // seconds apart on the session's clock.
    void nullAskedSixTimes()
    {
        LocalHttpServer server([](const RecordedRequest &) { return CannedResponse(200, "null"); });
        LogCapture log;
        configure(server.url(QString()), true);
        SideWindow side(m_sim);
        QVERIFY(side.connected());
        QCOMPARE(settle(side.window, server, 1), 1);
        int expected = 1;
        // The first attempt needs no pause, so five pauses make six requests.
        for (int pause : {1, 1, 2, 2, 3}) {
            // The pause starts once the answer is read.
            const auto due = side.window.clock->now() + std::chrono::seconds(pause);
            // Waits until a timer is set for exactly that time. The answer is read in real time,
            // so advancing earlier could move the clock before the timer exists, and the timer
            // would then be due later than this loop reckons.
            QTRY_VERIFY(side.window.clock->dueAt(due));
            // One millisecond short of the pause: for 3 seconds that is 2999 ms with no new
            // request, and the last millisecond brings it. Together the two steps fix the length
            // of the pause exactly.
            side.window.clock->advance(std::chrono::milliseconds(pause * 1000 - 1));
            QCOMPARE(settle(side.window, server, expected + 1), expected);
            side.window.clock->advance(std::chrono::milliseconds(1));
            ++expected;
            QCOMPARE(settle(side.window, server, expected), expected);
        }
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to retrieve audit GUID after 6 attempts")));
        QCOMPARE(log.count(QStringLiteral("Querying audit GUID, attempt ")), 6);
        QVERIFY(log.contains(QStringLiteral("Querying audit GUID, attempt 6/6")));
        side.window.clock->advance(std::chrono::seconds(20));
        // Waiting for a seventh request shows that the sixth attempt was the last.
        QCOMPARE(settle(side.window, server, 7), 6);
    }

    void guidStoredThenCached()
    {
        LocalHttpServer server([](const RecordedRequest &) { return CannedResponse(200, "\"g-1\""); });
        LogCapture log;
        configure(server.url(QString()), true);
        SideWindow side(m_sim);
        QVERIFY(side.connected());
        // The server's body is a JSON string with its quotes, while the stored id is the bare text
        // g-1.
        QTRY_COMPARE(side.window.core().sessionGetAuditGuid(side.ffi->sessionId), QStringLiteral("g-1"));
        // The line follows the store's answer.
        QTRY_VERIFY(log.contains(QStringLiteral("Successfully retrieved audit GUID")));
        // The id is already stored, so this query is answered from the core. The server's count
        // stays at 1, and no wait is needed for that because the query has finished when await()
        // returns.
        await(side.ffi->ffiModel->queryAuditGuid(kSidePeer));
        QVERIFY(log.contains(QStringLiteral("Get cached audit GUID")));
        QCOMPARE(server.requests().size(), 1);
    }

    void replacedConnectionStops()
    {
        // The first connection has no id yet; the one that replaces it gets one.
        QString first;
        // The handler takes the session_id of the first request as the old connection and answers
        // null to it, and an id to another one. It holds a reference to "first", which is
        // therefore declared before the server and outlives it.
        LocalHttpServer server([&first](const RecordedRequest &request) {
            const QString connection = QUrlQuery(QUrl(QString::fromUtf8(request.path))).queryItemValue(QStringLiteral("session_id"));
            if (first.isEmpty())
                first = connection;
            return connection == first ? CannedResponse(200, "null") : CannedResponse(200, "\"g-2\"");
        });
        LogCapture log;
        configure(server.url(QString()), true);
        SideWindow side(m_sim);
        QVERIFY(side.connected());
        QCOMPARE(settle(side.window, server, 1), 1);
        const auto due = side.window.clock->now() + std::chrono::seconds(1);
        // The old query must be in its one-second pause when the connection is replaced; otherwise
        // it would not be the one woken further down.
        QTRY_VERIFY(side.window.clock->dueAt(due));
        const QString before = side.window.core().sessionGetConnSessionId(side.ffi->sessionId);
        await(side.window.core().sessionReconnect(side.ffi->sessionId, false));
        QTRY_VERIFY(side.window.core().sessionGetConnSessionId(side.ffi->sessionId) != before);
        // The new connection gets its id at the first attempt, so this succeeds without the clock
        // moving.
        QTRY_COMPARE(side.window.core().sessionGetAuditGuid(side.ffi->sessionId), QStringLiteral("g-2"));
        // Wakes the old query. It finds a different connection id and stops without sending, so
        // the total stays at two requests, one for each connection.
        side.window.clock->advance(std::chrono::seconds(1));
        QTRY_VERIFY(log.contains(QStringLiteral("connSessionId changed, stopping audit GUID query")));
        QCOMPARE(settle(side.window, server, 3), 2);
    }

    void noteNotAskedSendsNothing()
    {
        LocalHttpServer server([](const RecordedRequest &) { return CannedResponse(200, "\"g-1\""); });
        configure(server.url(QString()), false);
        SideWindow side(m_sim);
        QVERIFY(side.connected());
        // The query is also called directly, which shows that the option is heeded in the query
        // itself and not just where a connection starts it.
        await(side.ffi->ffiModel->queryAuditGuid(kSidePeer));
        side.window.clock->advance(std::chrono::seconds(20));
        QCOMPARE(settle(side.window, server, 1), 0);
        QVERIFY(side.window.core().sessionGetAuditGuid(side.ffi->sessionId).isEmpty());
    }

    // The number only picks which start argument the test sets, and the text is what the server
    // must receive as conn_type.
    void connectionKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("connType");
        QTest::newRow("file transfer") << 1 << QStringLiteral("1");
        QTest::newRow("port forward") << 2 << QStringLiteral("2");
        QTest::newRow("camera") << 3 << QStringLiteral("3");
        QTest::newRow("terminal") << 4 << QStringLiteral("4");
    }
    void connectionKinds()
    {
        QFETCH(int, kind);
        QFETCH(QString, connType);
        // A 404 ends the query after one request, so no retry is left over when the row is done.
        LocalHttpServer server([](const RecordedRequest &) { return CannedResponse(404); });
        LogCapture log;
        StartArguments arguments;
        arguments.isFileTransfer = kind == 1;
        arguments.isPortForward = kind == 2;
        arguments.isViewCamera = kind == 3;
        arguments.isTerminal = kind == 4;
        configure(server.url(QString()), true);
        SideWindow side(m_sim, arguments);
        QVERIFY(side.connected());
        QCOMPARE(settle(side.window, server, 1), 1);
        QCOMPARE(QUrlQuery(QUrl(QString::fromUtf8(server.requests().first().path))).queryItemValue(QStringLiteral("conn_type")), connType);
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to query audit GUID. Status: 404")));
    }

    void peerIdEncoded()
    {
        LocalHttpServer server([](const RecordedRequest &) { return CannedResponse(404); });
        SideWindow side(m_sim);
        QVERIFY(side.connected());
        // Done after connecting, unlike in the other tests, so that the query started by the
        // connection does not reach this server and the one request counted is the call below.
        configure(server.url(QString()), true);
        await(side.ffi->ffiModel->queryAuditGuid(QStringLiteral("a&b=c d")));
        QCOMPARE(settle(side.window, server, 1), 1);
        const QByteArray path = server.requests().first().path;
        // The raw path is checked because parsing it would decode the id again. Without the
        // encoding, the & in "a&b=c d" would end the id after "a" and start a parameter of its
        // own.
        QVERIFY2(path.contains("id=a%26b%3Dc%20d&session_id="), path.constData());
    }
};

// A job takes one path through these tests: the core issues it, the session opens a dialog for it,
// the answer goes back as session_printer_response, and the core's job list shows what became of
// it.
class TstSessionPrinter : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    // Returns the job's id and the path of its spooled file. The dialog opens later through the
    // event loop, so the tests wait for it.
    QJsonObject job(const QString &sessionId) { return m_sim({{"op", "printer_request"}, {"session", sessionId}}); }
    // An unknown id gives an empty object, whose state reads as empty text, so a comparison with
    // "spooled" or "printed" fails plainly.
    QJsonObject jobState(int id)
    {
        for (const auto &entry : m_sim({{"op", "print_jobs"}})[QStringLiteral("jobs")].toArray()) {
            if (entry[QStringLiteral("id")].toInt() == id)
                return entry.toObject();
        }
        return {};
    }
    void setPrinters(const QStringList &names) { m_sim({{"op", "set_printers"}, {"printers", QJsonArray::fromStringList(names)}}); }
    // What an earlier answer stored can decide how the next job is handled, so the four options
    // are emptied before a job is issued.
    static void clearOptions(SideWindow &side)
    {
        for (const char *key : {kPrinterJobActionOption, kPrinterSelectedNameOption, kPrinterDialogSaveOption, kPrinterAutoPrintOption})
            side.setLocal(QLatin1String(key), QString());
    }

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kSidePeer}}}));
        // The middle printer is the one the dialog must leave out. Office Laser comes first, which
        // makes it the replacement when a stored printer is gone.
        setPrinters({QStringLiteral("Office Laser"), QStringLiteral("Tavelin Printer"), QStringLiteral("Label Printer")});
    }
    void cleanupTestCase()
    {
        m_sim.journal(false);
        m_sim({{"op", "reset"}});
    }

    // The heights agree with 30 pixels a row held between 90 and 240: five rows give 150, a single
    // row's 30 is raised to 90, and ten rows' 300 is cut to 240.
    void listHeight_data()
    {
        QTest::addColumn<int>("printers");
        QTest::addColumn<int>("height");
        QTest::newRow("none") << 0 << 90;
        QTest::newRow("one") << 1 << 90;
        QTest::newRow("five") << 5 << 150;
        QTest::newRow("ten") << 10 << 240;
    }
    void listHeight()
    {
        QFETCH(int, printers);
        QFETCH(int, height);
        // The list starts with the printer that is left out, so the core always has one more than
        // the dialog shows, and the row "none" still has one installed.
        QStringList names{QStringLiteral("Tavelin Printer")};
        for (int i = 0; i < printers; ++i)
            names << QStringLiteral("Printer %1").arg(i);
        setPrinters(names);
        SideWindow side(m_sim);
        clearOptions(side);
        QVERIFY(side.connected());
        QVERIFY(!job(side.ffi->sessionId).contains(QStringLiteral("error")));
        QTRY_VERIFY(side.onlyDialog());
        auto *list = side.onlyDialog()->findChild<PrinterJobList *>();
        QVERIFY(list);
        QCOMPARE(list->height(), height);
        QCOMPARE(list->width(), 500);
        QCOMPARE(list->names().size(), printers);
        QVERIFY(!list->names().contains(QStringLiteral("Tavelin Printer")));
    }

    // OK with the default printer sends an empty printer name for the job
    // and its own spooled file; the core prints exactly that job.
    void okWithDefaultPrinter()
    {
        SideWindow side(m_sim);
        clearOptions(side);
        // A marker that differs from what OK would store with the default printer, so the check at
        // the end can tell that nothing was written.
        side.setLocal(QLatin1String(kPrinterJobActionOption), QStringLiteral("dismiss"));
        QVERIFY(side.connected());
        m_sim.journal(true);
        const QJsonObject issued = job(side.ffi->sessionId);
        QTRY_VERIFY(side.onlyDialog());
        QWidget *dialog = side.onlyDialog();
        QVERIFY(dialog->findChild<QRadioButton *>(QStringLiteral("printerUseDefault"))->isChecked());
        // The printers are not fully highlighted while the default printer is chosen, as their
        // rows do not take clicks then.
        QVERIFY(!dialog->findChild<PrinterJobList *>()->fullHighlight());
        click(dialog, QStringLiteral("OK"));
        side.window.barrier();
        const QJsonArray responses = m_sim.entriesOf(QStringLiteral("session_printer_response"), side.ffi->sessionId);
        QCOMPARE(responses.size(), 1);
        QCOMPARE(responses.first()[QStringLiteral("args")].toArray(),
                 (QJsonArray{side.ffi->sessionId, issued[QStringLiteral("id")], issued[QStringLiteral("path")], QString()}));
        QCOMPARE(jobState(issued[QStringLiteral("id")].toInt())[QStringLiteral("state")].toString(), QStringLiteral("printed"));
        QVERIFY(side.dialogs().tags().isEmpty());
        // Neither box ticked: nothing stored.
        QCOMPARE(side.local(QLatin1String(kPrinterJobActionOption)), QStringLiteral("dismiss"));
        m_sim.journal(false);
    }

    // Choosing a printer, with the choice saved: the response names it and
    // the choice is stored; the save box is stored the moment it changes.
    void selectedPrinterSaved()
    {
        SideWindow side(m_sim);
        clearOptions(side);
        QVERIFY(side.connected());
        m_sim.journal(true);
        const QJsonObject issued = job(side.ffi->sessionId);
        QTRY_VERIFY(side.onlyDialog());
        QWidget *dialog = side.onlyDialog();
        auto *list = dialog->findChild<PrinterJobList *>();
        QCOMPARE(list->names(), (QStringList{QStringLiteral("Office Laser"), QStringLiteral("Label Printer")}));
        // Rows do not react until choosing a printer is on.
        QTest::mouseClick(list->widget(), Qt::LeftButton, {}, list->rowRect(1).center());
        QVERIFY(list->selected().isEmpty());
        click(dialog, QStringLiteral("printerUseSelected"));
        QTest::mouseClick(list->widget(), Qt::LeftButton, {}, list->rowRect(1).center());
        // Row 1 counts the rows shown, so it is Label Printer although that one is third in the
        // core's list.
        QCOMPARE(list->selected(), QStringLiteral("Label Printer"));
        QVERIFY(list->fullHighlight());
        click(dialog, QStringLiteral("printerSaveSettings"));
        side.window.barrier();
        // Checked before OK is clicked, which proves that ticking the box stores it by itself.
        QVERIFY(shell::Options::instance(side.window.engine).mainGetLocalBoolOptionSync(QLatin1String(kPrinterDialogSaveOption)));
        click(dialog, QStringLiteral("OK"));
        side.window.barrier();
        const QJsonArray responses = m_sim.entriesOf(QStringLiteral("session_printer_response"), side.ffi->sessionId);
        QCOMPARE(responses.size(), 1);
        QCOMPARE(responses.first()[QStringLiteral("args")].toArray().at(3).toString(), QStringLiteral("Label Printer"));
        QCOMPARE(side.local(QLatin1String(kPrinterJobActionOption)), QStringLiteral("selected"));
        QCOMPARE(side.local(QLatin1String(kPrinterSelectedNameOption)), QStringLiteral("Label Printer"));
        // Saving the choice does not switch on printing without a dialog, since that has a box of
        // its own that was not ticked.
        QVERIFY(!shell::Options::instance(side.window.engine).mainGetLocalBoolOptionSync(QLatin1String(kPrinterAutoPrintOption)));
        m_sim.journal(false);
    }

    // Leaving the dialog with the box ticked stores "dismiss" for later jobs. The job at hand gets
    // no response at all and stays spooled.
    void cancelDontShowAgain()
    {
        SideWindow side(m_sim);
        clearOptions(side);
        QVERIFY(side.connected());
        m_sim.journal(true);
        const QJsonObject issued = job(side.ffi->sessionId);
        QTRY_VERIFY(side.onlyDialog());
        // The text beside a box toggles it as the box does.
        auto *text = side.onlyDialog()->findChild<QLabel *>(QStringLiteral("printerDontShowAgainText"));
        QVERIFY(text);
        QTest::mouseClick(text, Qt::LeftButton);
        QVERIFY(side.onlyDialog()->findChild<QCheckBox *>(QStringLiteral("printerDontShowAgain"))->isChecked());
        // Escape counts as Cancel here, unlike in the screenshot dialog.
        QTest::keyClick(side.onlyDialog(), Qt::Key_Escape);
        QTRY_VERIFY(side.dialogs().tags().isEmpty());
        QTRY_COMPARE(side.local(QLatin1String(kPrinterJobActionOption)), QStringLiteral("dismiss"));
        side.window.barrier();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_printer_response"), side.ffi->sessionId), 0);
        QCOMPARE(jobState(issued[QStringLiteral("id")].toInt())[QStringLiteral("state")].toString(), QStringLiteral("spooled"));
        m_sim.journal(false);
    }

    // A stored printer that is gone: the first printer and the default
    // printer's action, stored before the dialog opens.
    void vanishedPrinterRepaired()
    {
        SideWindow side(m_sim);
        clearOptions(side);
        side.setLocal(QLatin1String(kPrinterJobActionOption), QStringLiteral("selected"));
        side.setLocal(QLatin1String(kPrinterSelectedNameOption), QStringLiteral("Gone"));
        // Loading also repairs. Since "Gone" is not among the printers, the action falls back to
        // empty text, which means the default printer, and the name to the first printer offered.
        const PrinterOptions options = PrinterOptions::load(side.window.engine, side.window.core());
        QCOMPARE(options.action, QString());
        QCOMPARE(options.printerName, QStringLiteral("Office Laser"));
        // The repaired values are written without the caller waiting for them, so they are read
        // back only after the barrier.
        side.window.barrier();
        QCOMPARE(side.local(QLatin1String(kPrinterJobActionOption)), QString());
        QCOMPARE(side.local(QLatin1String(kPrinterSelectedNameOption)), QStringLiteral("Office Laser"));

        // An action that is not known is read as the default printer's, even though the stored
        // printer exists by now.
        side.setLocal(QLatin1String(kPrinterJobActionOption), QStringLiteral("print-it"));
        QCOMPARE(PrinterOptions::load(side.window.engine, side.window.core()).action, QString());
    }

    // The core answers only a job it issued to the session, with that
    // job's own file.
    void coreRefusesOtherFiles()
    {
        SideWindow side(m_sim);
        clearOptions(side);
        QVERIFY(side.connected());
        auto other = side.window.open(kSidePeer);
        const QJsonObject issued = job(side.ffi->sessionId);
        const int id = issued[QStringLiteral("id")].toInt();
        const QString path = issued[QStringLiteral("path")].toString();
        // The job's file does exist, so the refusals below cannot come from a missing file.
        QVERIFY(QFile::exists(path));
        // Each of the three calls gets one thing wrong: the file, then the session, then the job's
        // id. The job must still be spooled after all of them.
        await(side.window.core().sessionPrinterResponse(side.ffi->sessionId, id, QStringLiteral("/etc/passwd"), QString()));
        await(side.window.core().sessionPrinterResponse(other->sessionId, id, path, QString()));
        await(side.window.core().sessionPrinterResponse(side.ffi->sessionId, id + 1000, path, QString()));
        QCOMPARE(jobState(id)[QStringLiteral("state")].toString(), QStringLiteral("spooled"));
        // The same job with its own session, id and file goes through, so the refused calls have
        // not used it up.
        await(side.window.core().sessionPrinterResponse(side.ffi->sessionId, id, path, QStringLiteral("Office Laser")));
        QCOMPARE(jobState(id)[QStringLiteral("state")].toString(), QStringLiteral("printed"));
        QCOMPARE(jobState(id)[QStringLiteral("printer")].toString(), QStringLiteral("Office Laser"));
        // The job was answered past its dialog, which is closed here by hand.
        side.dialogs().dismissAll();
    }
};

class TstSessionScreenshot : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;
    // Saved files go here, and the directory is removed together with the test object.
    QTemporaryDir m_dir;

    // A screenshot of display 0 after one frame; the dialog is open.
    static bool takeScreenshot(SimControl &sim, SideWindow &side)
    {
        // The core must have produced a frame before a screenshot can be asked for. A false return
        // lets the caller's QVERIFY stop the test.
        if (sim.step(side.ffi->sessionId) != 1)
            return false;
        await(side.window.core().sessionTakeScreenshot(side.ffi->sessionId, 0));
        return QTest::qWaitFor([&] { return side.dialog(QLatin1String(kScreenshotDialogTag)) != nullptr; }, 5000);
    }
    // Joins the actions sent to the core, so one comparison checks both what was sent and that it
    // was sent once: "1" is a single copy, while a second answer would read as "1|2".
    QString handled(const QString &sessionId)
    {
        QStringList actions;
        for (const auto &entry : m_sim.entriesOf(QStringLiteral("session_handle_screenshot"), sessionId))
            actions << entry[QStringLiteral("args")].toArray().at(1).toString();
        return actions.join(QLatin1Char('|'));
    }

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        // The display's size is given here so that the saved picture can be checked against it.
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kSidePeer}, {"displays", QJsonArray{QJsonObject{{"width", 320}, {"height", 200}}}}}}));
    }
    void cleanupTestCase()
    {
        m_sim.journal(false);
        m_sim({{"op", "reset"}});
    }

    void proposedName()
    {
        TestWindow window;
        QCOMPARE(screenshotFileName(window.engine), QStringLiteral("screenshot_1704067200.png"));
        // The clock then stands at 1704067202.5 seconds and the name carries 1704067202, so the
        // fraction is cut off and not rounded.
        window.clock->advance(std::chrono::milliseconds(2500));
        QCOMPARE(screenshotFileName(window.engine), QStringLiteral("screenshot_1704067202.png"));
    }

    // Saved: a PNG file whose pixels are the frame; the dialog opens on the
    // next turn of the event loop with the proposed name.
    void savedAsPng()
    {
        SideWindow side(m_sim);
        QVERIFY(side.connected());
        // Sets a pending timer by hand, to check that the arriving screenshot clears it. The
        // callback is empty because the timer is not meant to run out.
        side.ffi->ffiModel->screenshotTimer = side.window.clock->singleShot(std::chrono::seconds(30), [] {});
        QVERIFY(takeScreenshot(m_sim, side));
        QVERIFY(!side.ffi->ffiModel->screenshotTimer);
        const QString path = m_dir.filePath(QStringLiteral("shot.png"));
        side.saveDialog->answer = path;
        m_sim.journal(true);
        click(side.dialog(QLatin1String(kScreenshotDialogTag)), QStringLiteral("Save as"));
        QCOMPARE(side.saveDialog->asked, 0);
        // The screenshot dialog closes with the click, before the save dialog is asked for.
        QVERIFY(side.dialogs().tags().isEmpty());
        QTRY_COMPARE(side.saveDialog->asked, 1);
        QCOMPARE(side.saveDialog->fileName, QStringLiteral("screenshot_1704067200.png"));
        QCOMPARE(side.saveDialog->extensions, QStringList{QStringLiteral("png")});
        QCOMPARE(side.saveDialog->title, QStringLiteral("Save as..."));
        QTRY_VERIFY(QFile::exists(path));
        side.window.barrier();
        // Action 0 carries the path after a colon, and it was sent exactly once.
        QCOMPARE(handled(side.ffi->sessionId), QStringLiteral("0:") + path);
        // The pixels themselves are compared with the frame in the core's tests.
        QCOMPARE(QImage(path, "PNG").size(), QSize(320, 200));
        // A failed save would have opened an error box, so an empty list confirms that it worked.
        QVERIFY(side.dialogs().tags().isEmpty());
        m_sim.journal(false);
    }

    // The last column is the action the core must receive. Cancelling the save dialog sends 2,
    // just as Cancel does, so the core gets an answer either way.
    void otherActions_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("cancelSave");
        QTest::addColumn<QString>("action");
        QTest::newRow("copy") << QStringLiteral("Copy to clipboard") << false << QStringLiteral("1");
        QTest::newRow("cancel") << QStringLiteral("Cancel") << false << QStringLiteral("2");
        QTest::newRow("save cancelled") << QStringLiteral("Save as") << true << QStringLiteral("2");
    }
    void otherActions()
    {
        QFETCH(QString, button);
        QFETCH(bool, cancelSave);
        QFETCH(QString, action);
        SideWindow side(m_sim);
        QVERIFY(side.connected());
        QVERIFY(takeScreenshot(m_sim, side));
        QWidget *dialog = side.dialog(QLatin1String(kScreenshotDialogTag));
        // Neither Enter nor Escape acts.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::keyClick(dialog, Qt::Key_Return);
        // The same widget is still there, so the keys neither closed the dialog nor replaced it
        // with a new one.
        QCOMPARE(side.dialog(QLatin1String(kScreenshotDialogTag)), dialog);
        m_sim.journal(true);
        side.saveDialog->answer.reset();
        click(dialog, button);
        if (cancelSave)
            QTRY_COMPARE(side.saveDialog->asked, 1);
        QTRY_COMPARE(handled(side.ffi->sessionId), action);
        QVERIFY(side.dialogs().tags().isEmpty());
        m_sim.journal(false);
    }

    void unwritablePathShowsError()
    {
        SideWindow side(m_sim);
        QVERIFY(side.connected());
        QVERIFY(takeScreenshot(m_sim, side));
        // The folders do not exist and are not created for the user, so writing the file fails.
        side.saveDialog->answer = m_dir.filePath(QStringLiteral("missing/folder/shot.png"));
        click(side.dialog(QLatin1String(kScreenshotDialogTag)), QStringLiteral("Save as"));
        // The screenshot dialog is already closed, so the one dialog left is the error box.
        QTRY_COMPARE(side.dialogs().tags().size(), 1);
        const QString tag = side.dialogs().tags().first();
        // A box's tag is built from the session id, its type, its title and its text. Only the
        // start is compared, since the text goes on with details such as the path.
        QVERIFY2(tag.startsWith(side.ffi->sessionId + QStringLiteral("-custom-nook-nocancel-hasclose-error-Take screenshot-Failed to save")),
                 qPrintable(tag));
        QVERIFY(tag.contains(QStringLiteral("missing/folder/shot.png")));
    }

    // A failure the core reports is shown in a box that leaves the
    // connection open; a report with no request pending is shown as well.
    void reportedMessage()
    {
        SideWindow side(m_sim);
        QVERIFY(side.connected());
        // The event is injected although no screenshot was asked for, so the message must not
        // depend on a pending request.
        QVERIFY(m_sim.inject(side.ffi->sessionId, QJsonObject{{"name", "screenshot"}, {"msg", "Failed to take screenshot"}}));
        // The tag ends in a dash because its last part is empty. The type carries "hasclose" but
        // not "error", unlike the box for a failed save.
        const QString tag = side.ffi->sessionId + QStringLiteral("-custom-nook-nocancel-hasclose-Take screenshot-Failed to take screenshot-");
        QTRY_VERIFY(side.dialog(tag));
        QVERIFY(side.dialog(tag)->findChild<QPushButton *>(QStringLiteral("Close")));
        QVERIFY(!side.ffi->isClosed());
    }
};

// The classes carry Q_OBJECT in a .cpp file, so the moc output has to be included at the end of
// it; without that their meta-object code would be missing when linking.
TAVELIN_TEST(TstSessionQuality)
TAVELIN_TEST(TstSessionRecording)
TAVELIN_TEST(TstSessionAudit)
TAVELIN_TEST(TstSessionPrinter)
TAVELIN_TEST(TstSessionScreenshot)

#include "tst_session_side_features.moc"
