// The connection manager's file log: the core's records, how a transfer
// report changes its entry, the speed samples on the window's clock, and
// removals of folders with the unread count they leave.
#include "log_capture.h"
#include "platform_fixture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "cm/chat_model.h"
#include "cm/cm_file_model.h"
#include "cm/file_transfer_log_page.h"
#include "cm/server_model.h"
#include "session/ffi_model.h"
#include "ui/desktop_tab_controller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace quillon;
using namespace std::chrono_literals;
using tavelin::test::await;
using tavelin::test::LogCapture;
using tavelin::test::SimControl;
using tavelin::test::TestWindow;

namespace {

// Turns a record into the compact JSON text that the events carry in place of a nested object. A
// list is written as a list; every other kind goes through toObject, so a bare number or string
// would come out as an empty object.
QString fileLogJson(const QJsonValue &value)
{
    // The list form is needed because one "transfer" event can report several jobs together, as
    // sampling does.
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// A connection-manager window with two listed connections, 5 and 6.
struct FileLogHarness
{
    // Lists both connections by handing add_connection events straight to the server model, so
    // these tests need neither a visitor nor a wait. Both are authorized file-transfer clients
    // that are still connected.
    FileLogHarness()
        : window(shell::DesktopType::cm)
    {
        // The id ends the peer ID, so connection 5 gets 600000005 and connection 6 gets 600000006.
        // Connection 6 lets a test check that what happens on 5 leaves its neighbour alone.
        for (int64_t id : {5, 6}) {
            const QJsonObject client{{"id", qint64(id)}, {"authorized", true}, {"is_file_transfer", true}, {"is_view_camera", false},
                                     {"port_forward", ""}, {"name", "Fay"}, {"peer_id", QStringLiteral("60000000%1").arg(id)},
                                     {"keyboard", true}, {"clipboard", true}, {"audio", true}, {"file", true}, {"restart", true},
                                     {"recording", true}, {"block_input", true}, {"disconnected", false}, {"from_switch", false},
                                     {"in_voice_call", false}, {"incoming_voice_call", false}};
            server().addConnection({{"name", "add_connection"}, {"client", fileLogJson(client)}});
        }
    }

    cm::ServerModel &server() { return *window.windowSession->serverModel; }
    cm::CmFileModel &files() { return *window.windowSession->cmFileModel; }
    // The reference outlives the shared pointer that files().log returns, so it stays good only
    // while the model itself keeps the list. Take it again after an event, since the event may
    // change the entries.
    const QList<cm::CmFileLog> &log(int64_t id = 5) { return files().log(id)->entries(); }
    int unread(int64_t id = 5) { return server().findClient(id)->unreadChatMessageCount->value(); }
    // Sends one event the way the core does: the key names the kind of record and the value is the
    // record as text, not as an object. The call returns once the model has dealt with it, so
    // tests compare right after.
    void event(const char *key, const QJsonValue &record) { files().onFileTransferLog({{"name", "cm_file_transfer_log"}, {QLatin1String(key), fileLogJson(record)}}); }
    // Sends one job's report. The record is taken by value, so adding to it leaves the caller's
    // untouched.
    void transfer(QJsonObject record)
    {
        // Connection 5 is filled in only when the record names none, so a test can still aim a
        // report at another connection.
        if (!record.contains(QStringLiteral("connId")))
            record.insert(QStringLiteral("connId"), 5);
        event("transfer", record);
    }

    TestWindow window;
};

} // namespace

// Covers how records are read and which kind of record an event is taken for. The first two tests
// call fromJson directly; the last goes through the model, where a failed record must not reach
// the caller as an exception.
class TstCmFileRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The id is the lenient field: a number or a numeric text is taken, and the other kinds listed
    // here give 0 instead of failing the record.
    void jobId_data()
    {
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("a number") << QJsonValue(5) << qint64(5);
        QTest::newRow("a numeric text") << QJsonValue("5") << qint64(5);
        QTest::newRow("another text") << QJsonValue("x") << qint64(0);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << qint64(0);
        QTest::newRow("a list") << QJsonValue(QJsonArray{5}) << qint64(0);
    }
    void jobId()
    {
        QFETCH(QJsonValue, id);
        QFETCH(qint64, expected);
        // The other fields are absent here, which also shows that a record with nothing but an id
        // can be read.
        QCOMPARE(cm::TransferJobSerdeData::fromJson({{"id", id}}).id, expected);
    }

    // A wrong type fails the record; absent keys and null take the defaults.
    void wrongTypes()
    {
        // The same text "5" that is accepted as an id is refused as a size, so the leniency must
        // not spread to the other fields.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, cm::TransferJobSerdeData::fromJson({{"totalSize", "5"}}));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, cm::FileActionLog::fromJson({{"dir", "true"}}));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, cm::FileRenamenLog::fromJson({{"newName", 3}}));
        // path is null and dir is absent: both must end at their defaults, an empty text and
        // false, while connId is still read from the same record.
        const cm::FileActionLog action = cm::FileActionLog::fromJson({{"path", QJsonValue::Null}, {"connId", 4}});
        QCOMPARE(action.connId, int64_t(4));
        QVERIFY(action.path.isEmpty());
        QVERIFY(!action.dir);
    }

    // The first key of the four decides; a bad record is logged, the log stays.
    void dispatch()
    {
        FileLogHarness h;
        // Two kinds in one event leave one entry, the removal. If the kinds were handled
        // independently, the rename would add a second one.
        h.files().onFileTransferLog({{"remove", fileLogJson(QJsonObject{{"connId", 5}, {"path", "a"}})},
                                     {"rename", fileLogJson(QJsonObject{{"connId", 5}, {"path", "b"}, {"newName", "c"}})}});
        QCOMPARE(h.log().size(), qsizetype(1));
        QCOMPARE(h.log().first().action, cm::CmFileAction::remove);
        // Starts capturing only after the good event, so the messages checked below come from the
        // records that follow.
        LogCapture log;
        // The text in totalSize makes reading the record throw. The model has to catch that and
        // log it under its method's name, as this call is not guarded.
        h.transfer({{"id", 1}, {"totalSize", "5"}});
        QVERIFY(log.contains(QStringLiteral("onFileTransferLog:")));
        // Connection 99 is not listed, so there is no log to put the entry in. That is a logged
        // message and not a crash, and the log of connection 5 keeps its single entry.
        h.event("create_dir", QJsonObject{{"connId", 99}, {"path", "x"}});
        QVERIFY(log.contains(QStringLiteral("jobTable should not be null")));
        QCOMPARE(h.log().size(), qsizetype(1));
        // A good record after two bad ones still lands. A rename has no progress to follow, so its
        // entry is done from the start, and its name joins the old and the new one.
        h.event("rename", QJsonObject{{"connId", 5}, {"path", "b"}, {"newName", "c"}});
        QCOMPARE(h.log().last().name, QStringLiteral("b -> c"));
        QCOMPARE(h.log().last().state, cm::JobState::done);
    }
};

// Covers what transfer reports do to an entry: the state and text they lead to, and the speed,
// which depends on the time between events.
class TstCmFileJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives only the fields that decide the outcome. The order of precedence shows in the
    // rows: done beats an error text, and the text "skipped" is not treated as an error.
    void dealOneJob_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<qint64>("finished");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("display");
        // 12 of 10 bytes is cut to the total of 10, and reaching the total finishes the job
        // although the report carries no done flag.
        QTest::newRow("finished above the total") << QJsonObject{{"totalSize", 10}, {"finishedSize", 12}} << qint64(10)
                                                  << int(cm::JobState::done) << "Finished";
        // A job still running has no state text to show, so display falls back to a text for the
        // kind of work.
        QTest::newRow("half") << QJsonObject{{"totalSize", 10}, {"finishedSize", 5}} << qint64(5) << int(cm::JobState::inProgress)
                              << "Transfer file";
        // Cancelling ends the job but keeps the 5 bytes it had reached. The state is done, as for
        // a finished job, and only the display text tells the two apart.
        QTest::newRow("cancelled") << QJsonObject{{"totalSize", 10}, {"finishedSize", 5}, {"cancel", true}} << qint64(5)
                                   << int(cm::JobState::done) << "Skipped";
        // The word "skipped" arrives in the error field, yet the job ends as done and not as an
        // error.
        QTest::newRow("skipped") << QJsonObject{{"totalSize", 10}, {"error", "skipped"}} << qint64(0) << int(cm::JobState::done)
                                 << "Skipped";
        QTest::newRow("an error") << QJsonObject{{"totalSize", 10}, {"finishedSize", 5}, {"error", "disk full"}} << qint64(5)
                                  << int(cm::JobState::error) << "Error";
        // done wins over the error text. The finished size stays at the reported 0: it is not
        // raised to the total because the job is done.
        QTest::newRow("done with an error") << QJsonObject{{"totalSize", 10}, {"done", true}, {"error", "disk full"}} << qint64(0)
                                            << int(cm::JobState::done) << "Finished";
    }
    void dealOneJob()
    {
        QFETCH(QJsonObject, record);
        QFETCH(qint64, finished);
        QFETCH(int, state);
        QFETCH(QString, display);
        FileLogHarness h;
        // The fields every row shares are added here, so that each reported job has an id to be
        // found by and a source to take its name from.
        record.insert(QStringLiteral("id"), 3);
        record.insert(QStringLiteral("dataSource"), QStringLiteral("C:/a.txt"));
        h.transfer(record);
        QCOMPARE(h.log().size(), qsizetype(1));
        // This reference points into the list, which is fine only because no further event is sent
        // below.
        const cm::CmFileLog &entry = h.log().first();
        QCOMPARE(entry.finishedSize, finished);
        QCOMPARE(int(entry.state), state);
        QCOMPARE(entry.display(), display);
        // The record names no direction, and that reads as localToRemote, which the page labels
        // "Receive".
        QCOMPARE(entry.action, cm::CmFileAction::localToRemote);
        QCOMPARE(entry.name, QStringLiteral("C:/a.txt"));
        // A new job counts as one unread item whatever state it starts in, including the rows
        // where it is already over.
        QCOMPARE(h.unread(), 1);
    }

    // Speeds change once a second of the window's clock, for all jobs of an
    // event together; between samples they hold.
    void sampling()
    {
        FileLogHarness h;
        // Sends a list even for a single job, so that all reports take the same way in.
        // transferred is set equal to finishedSize; the checks on speed follow the first and the
        // last check follows the second.
        auto report = [&](std::initializer_list<std::pair<int, int>> jobs) {
            QJsonArray list;
            for (const auto &[id, transferred] : jobs)
                list.append(QJsonObject{{"connId", 5}, {"id", id}, {"totalSize", 100000}, {"finishedSize", transferred}, {"transferred", transferred}});
            h.event("transfer", list);
        };
        // The first report starts the stopwatch; a second later the next one samples.
        report({{1, 200}});
        // Nothing can be measured yet: 200 bytes have moved, but no time has passed since a known
        // start.
        QCOMPARE(h.log().at(0).speed, 0.0);
        h.window.clock->advance(1s);
        report({{1, 1000}});
        // The speed is 1000 and not 800: the first report's 200 bytes were not kept as a starting
        // point, so this sample counts from 0 over one second.
        QCOMPARE(h.log().at(0).speed, 1000.0);
        h.window.clock->advance(500ms);
        report({{1, 1500}});
        // Half a second after the last sample the speed holds at 1000, although 500 more bytes
        // were reported.
        QCOMPARE(h.log().at(0).speed, 1000.0);
        h.window.clock->advance(500ms);
        // One second after the last sample: job 1 went from 1000 to 3000, which gives 2000. The
        // 1500 reported in between was no sample and must not become the base. Jobs 2 and 3 are
        // new and count from 0, giving 400 and 700.
        report({{1, 3000}, {2, 400}, {3, 700}});
        QCOMPARE(h.log().size(), qsizetype(3));
        QCOMPARE(h.log().at(0).speed, 2000.0);
        QCOMPARE(h.log().at(1).speed, 400.0);
        QCOMPARE(h.log().at(2).speed, 700.0);
        // One millisecond short of a second, so no job is sampled. The sizes are not held back
        // like the speeds: finishedSize follows at once.
        h.window.clock->advance(999ms);
        report({{1, 9000}, {2, 9000}});
        QCOMPARE(h.log().at(0).speed, 2000.0);
        QCOMPARE(h.log().at(1).speed, 400.0);
        QCOMPARE(h.log().at(0).finishedSize, int64_t(9000));
    }
};

// Covers removals, where one event can take entries out of the log as well as add one, and the
// unread count has to follow both.
class TstCmFileRemoval : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A folder's removal replaces the removals inside it, whatever the
    // separator, and keeps a sibling whose name extends the folder's.
    void folder_data()
    {
        // The unread count depends on whether the user is already looking at this log, so the same
        // removals run both ways.
        QTest::addColumn<bool>("showingLog");
        QTest::newRow("the log elsewhere") << false;
        QTest::newRow("the side page on this log") << true;
    }
    void folder()
    {
        QFETCH(bool, showingLog);
        FileLogHarness h;
        // Both steps are needed for the log to count as seen: connection 5 becomes the current
        // one, and its side page is open.
        if (showingLog) {
            h.server().jumpTo(5);
            await(h.window.windowSession->chatModel->toggleCMFilePage());
            QVERIFY(h.window.windowSession->chatModel->isShowCMSidePage());
            // With the page open the removals below add nothing, so the count is set to 3 by hand.
            // Both rows then reach the folder's removal with the same count.
            h.server().findClient(5)->unreadChatMessageCount->set(3);
        }
        // "d/a" and "d\b" lie inside "d", one by each separator. "d2/x" only starts with the same
        // letter, so a plain prefix comparison would wrongly take it too.
        for (const char *path : {"d/a", "d\\b", "d2/x"})
            h.event("remove", QJsonObject{{"connId", 5}, {"id", 1}, {"path", path}});
        QCOMPARE(h.unread(), 3);
        // dir marks the path as a folder. The two entries inside it go, and the folder's own entry
        // is appended after the surviving "d2/x".
        h.event("remove", QJsonObject{{"connId", 5}, {"id", 2}, {"path", "d"}, {"dir", true}});
        QStringList names;
        for (const cm::CmFileLog &entry : h.log())
            names.append(entry.name);
        QCOMPARE(names, (QStringList{"d2/x", "d"}));
        // Unseen, the count goes from 3 down by the two dropped entries and up by the new one,
        // which gives 2. On the open page it stays at 3, untouched by either change.
        QCOMPARE(h.unread(), showingLog ? 3 : 2);
        // The other connection's count is its own.
        QCOMPARE(h.unread(6), 0);
    }
};

// The stand-in's visitors act on a real folder of their own.
class TstCmVisitorFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { m_sim({{"op", "reset"}}); }
    void cleanup() { m_sim({{"op", "reset"}}); }

    // 3 MB at 1 MB/s: the speed a second apart on a clock that moves with
    // the visitor's reports, then the end, and the file on the disk.
    void upload()
    {
        // Declared before the window, so the folder is still there while the window and its
        // session are taken down.
        QTemporaryDir root;
        TestWindow window(shell::DesktopType::cm);
        auto ffi = window.windowSession;
        // The listener has to be in place before the visitor arrives, as the arrival reaches the
        // models as an event.
        ffi->ffiModel->updateEventListener(ffi->sessionId, QString());
        const int64_t id = arriveWithFiles(root.path());
        QTRY_VERIFY(ffi->serverModel->findClient(id));
        std::shared_ptr<cm::CmFileLogList> log = ffi->cmFileModel->log(id);
        QVERIFY(log);
        // Collects what the card would show for a running job at each change of the log. 200 ms at
        // 1,000,000 bytes a second is 200,000 bytes a report, so five reports make up one sample's
        // second.
        QStringList speeds;
        // Each report is 200 ms of the visitor's time.
        const int listener = log->revision.listen([&](int) {
            for (const cm::CmFileLog &entry : log->entries()) {
                if (entry.state == cm::JobState::inProgress)
                    speeds.append(cm::CmFileLogCard::of(window.engine, entry).speed);
            }
            // Moving the clock here, once for each change, ties the measured speed to the reports
            // and not to how fast the machine runs.
            window.clock->advance(200ms);
        });
        m_sim({{"op", "visitor_do"}, {"conn_id", qint64(id)}, {"do", "upload"}, {"name", "in/big.bin"}, {"size", 3000000}, {"rate", 1000000}});
        // The 20 seconds are real time, spent while the listener drives the window's clock on its
        // own.
        QTRY_VERIFY_WITH_TIMEOUT(!log->entries().isEmpty() && log->entries().first().state == cm::JobState::done, 20000);
        // The listener refers to this function's locals, so it has to be taken off before they go.
        log->revision.unlisten(listener);
        // 1,000,000 / 1024 is 976.56. The list is searched and not compared as a whole, since the
        // reports before the first sample carry no speed yet.
        QVERIFY2(speeds.contains(QStringLiteral("Speed 976.56 KB/s")), qPrintable(speeds.join(QLatin1String(", "))));
        const cm::CmFileLog &entry = log->entries().first();
        QCOMPARE(entry.action, cm::CmFileAction::localToRemote);
        QCOMPARE(cm::CmFileLogCard::of(window.engine, entry).state, QStringLiteral("Finished"));
        QCOMPARE(QFileInfo(root.filePath(QStringLiteral("in/big.bin"))).size(), qint64(3000000));
        // Lets the replies still under way arrive while the window that asked for them exists.
        tavelin::test::waitForCoreReplies(window.engine);
    }

    // Each kind of transfer against the disk: what the log ends with, and
    // each file's bytes compared by digest with what should be there.
    void transfers_data()
    {
        QTest::addColumn<QJsonObject>("step");
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("display");
        QTest::addColumn<qint64>("finished");
        // Each file's expected content after the step: 'k' the file written
        // before the step, unchanged; 'v' the visitor's bytes of that length.
        QTest::addColumn<QStringList>("files");
        // The directions are seen from the visitor: a download takes a file from this side, the
        // visitor's remote, to its own, so it is remoteToLocal. An upload is the reverse.
        const int send = int(cm::CmFileAction::remoteToLocal);
        const int receive = int(cm::CmFileAction::localToRemote);
        QTest::newRow("download") << QJsonObject{{"do", "download"}, {"path", "out/a.bin"}, {"rate", 5000000}} << send
                                  << QStringList{"out/a.bin"} << "Finished" << qint64(kKeptSize) << QStringList{"out/a.bin=k"};
        QTest::newRow("upload") << QJsonObject{{"do", "upload"}, {"name", "in/b.bin"}, {"size", 250000}, {"rate", 5000000}} << receive
                                << QStringList{"in/b.bin"} << "Finished" << qint64(250000) << QStringList{"in/b.bin=v250000"};
        // A folder is logged as one entry per file, in order, and the finished size is each file's
        // own 1000 bytes, not the folder's 3000.
        QTest::newRow("folder upload") << QJsonObject{{"do", "upload_folder"}, {"name", "up"}, {"files", 3}, {"size", 1000}} << receive
                                       << QStringList{"up/file1", "up/file2", "up/file3"} << "Finished" << qint64(1000)
                                       << QStringList{"up/file1=v1000", "up/file2=v1000", "up/file3=v1000"};
        // 200,000 bytes a report: the third would pass the cancel.
        QTest::newRow("cancel") << QJsonObject{{"do", "upload"}, {"name", "c.bin"}, {"size", 1000000}, {"rate", 1000000}, {"cancel_at", 500000}}
                                << receive << QStringList{"c.bin"} << "Skipped" << qint64(400000) << QStringList{"c.bin=v400000"};
        // 100,000 bytes a second is 20,000 a report, so the second report would pass the error at
        // 30,000 and the entry stops at 20,000. The file being read stays as it was.
        QTest::newRow("error") << QJsonObject{{"do", "download"}, {"path", "out/a.bin"}, {"rate", 100000}, {"error_at", 30000}} << send
                               << QStringList{"out/a.bin"} << "Error" << qint64(20000) << QStringList{"out/a.bin=k"};
        // The name is that of the file already on the disk. Skipping must leave all its bytes
        // alone, not truncate it or write the 10 new ones.
        QTest::newRow("skipped upload over a file") << QJsonObject{{"do", "upload"}, {"name", "out/a.bin"}, {"size", 10}, {"skip", true}}
                                                    << receive << QStringList{"out/a.bin"} << "Skipped" << qint64(0)
                                                    << QStringList{"out/a.bin=k"};
        // Both files are logged as skipped, and the folder itself must not appear on the disk
        // either.
        QTest::newRow("skipped folder") << QJsonObject{{"do", "upload_folder"}, {"name", "none"}, {"files", 2}, {"skip", true}} << receive
                                        << QStringList{"none/file1", "none/file2"} << "Skipped" << qint64(0) << QStringList{"none=absent"};
    }
    void transfers()
    {
        QFETCH(QJsonObject, step);
        QFETCH(int, action);
        QFETCH(QStringList, names);
        QFETCH(QString, display);
        QFETCH(qint64, finished);
        QFETCH(QStringList, files);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("out")));
        // A pattern in which misplaced blocks change the digest. The first term alone repeats
        // every 256 bytes; the second breaks that, so byte 0 is 0 while byte 256 is 1.
        QByteArray kept(kKeptSize, Qt::Uninitialized);
        for (int i = 0; i < kept.size(); ++i)
            kept[i] = char(i * 7 + i / 251);
        {
            // The enclosing block closes the file before the visitor is told to read it, so no
            // bytes are left in a buffer.
            QFile file(root.filePath(QStringLiteral("out/a.bin")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(kept), qint64(kept.size()));
        }
        TestWindow window(shell::DesktopType::cm);
        auto ffi = window.windowSession;
        ffi->ffiModel->updateEventListener(ffi->sessionId, QString());
        const int64_t id = arriveWithFiles(root.path());
        QTRY_VERIFY(ffi->serverModel->findClient(id));
        std::shared_ptr<cm::CmFileLogList> log = ffi->cmFileModel->log(id);
        QVERIFY(log);
        // The rows cannot name the connection, because its id exists only once the visitor has
        // arrived.
        step.insert(QStringLiteral("op"), QStringLiteral("visitor_do"));
        step.insert(QStringLiteral("conn_id"), qint64(id));
        m_sim(step);
        // The count comes first because none_of is true for an empty list. Without it the wait
        // would end before the first report, or after a folder's first file.
        const auto ended = [&] {
            if (log->entries().size() != names.size())
                return false;
            return std::none_of(log->entries().begin(), log->entries().end(),
                                [](const cm::CmFileLog &entry) { return entry.state == cm::JobState::inProgress; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 20000);
        QStringList logged;
        for (const cm::CmFileLog &entry : log->entries()) {
            logged.append(entry.name);
            QCOMPARE(int(entry.action), action);
            QCOMPARE(cm::CmFileLogCard::of(window.engine, entry).state, display);
            QCOMPARE(entry.finishedSize, finished);
        }
        QCOMPARE(logged, names);
        // Comparing digests keeps a failure's message to 64 hex digits instead of up to 250,000
        // bytes of content.
        const auto digest = [](const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); };
        // Each expectation is "path=content", split at the first equals sign. "in/b.bin=v250000"
        // means 250,000 times the letter v in in/b.bin.
        for (const QString &expectation : files) {
            const QString path = expectation.section(QLatin1Char('='), 0, 0);
            const QString content = expectation.section(QLatin1Char('='), 1);
            if (content == QLatin1String("absent")) {
                QVERIFY2(!QFileInfo::exists(root.filePath(path)), qPrintable(path));
                continue;
            }
            QFile file(root.filePath(path));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            const QByteArray expected = content == QLatin1String("k") ? kept : QByteArray(content.mid(1).toInt(), 'v');
            QCOMPARE(digest(file.readAll()), digest(expected));
        }
        tavelin::test::waitForCoreReplies(window.engine);
    }

    // A folder goes from the disk; a path out of the folder, or through a
    // link that leaves it, is refused and nothing around it changes.
    void removalAndEscapes()
    {
        // The visitor is given only "root". The file "x" and the folder "outside" lie next to it,
        // where a path that escapes would show its effect.
        QTemporaryDir top;
        QDir(top.path()).mkpath(QStringLiteral("root/d/sub"));
        QDir(top.path()).mkpath(QStringLiteral("outside"));
        // A failed QVERIFY in here returns from the lambda only; the test goes on but is still
        // marked as failed.
        const auto write = [](const QString &path) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep");
        };
        write(top.filePath(QStringLiteral("root/d/sub/a")));
        write(top.filePath(QStringLiteral("x")));
        write(top.filePath(QStringLiteral("outside/y")));
        // The link lies inside the root, so "link/y" looks like an inner path until the link is
        // followed.
        QVERIFY(QFile::link(top.filePath(QStringLiteral("outside")), top.filePath(QStringLiteral("root/link"))));
        TestWindow window(shell::DesktopType::cm);
        auto ffi = window.windowSession;
        ffi->ffiModel->updateEventListener(ffi->sessionId, QString());
        const int64_t id = arriveWithFiles(top.filePath(QStringLiteral("root")));
        QTRY_VERIFY(ffi->serverModel->findClient(id));
        auto act = [&](QJsonObject step) {
            step.insert(QStringLiteral("op"), QStringLiteral("visitor_do"));
            step.insert(QStringLiteral("conn_id"), qint64(id));
            m_sim(step);
        };
        // Four ways out, all refused: removing by "..", removing through the link, creating
        // through the link, and renaming an inner folder to an outer place.
        act({{"do", "remove"}, {"path", "../x"}});
        act({{"do", "remove"}, {"path", "link/y"}});
        act({{"do", "upload"}, {"name", "link/new"}, {"size", 10}});
        act({{"do", "rename"}, {"path", "d"}, {"new_name", "../moved"}});
        // The one permitted step goes last, so that waiting for its entry also covers the four
        // before it when they are handled in order.
        act({{"do", "remove"}, {"path", "d"}, {"dir", true}});
        // Exactly one entry: a refused request leaves no trace in the log that could be taken for
        // work done.
        QTRY_COMPARE(ffi->cmFileModel->log(id)->entries().size(), qsizetype(1));
        QCOMPARE(ffi->cmFileModel->log(id)->entries().first().name, QStringLiteral("d"));
        QVERIFY(!QFileInfo::exists(top.filePath(QStringLiteral("root/d"))));
        QVERIFY(QFileInfo::exists(top.filePath(QStringLiteral("x"))));
        QVERIFY(QFileInfo::exists(top.filePath(QStringLiteral("outside/y"))));
        QVERIFY(!QFileInfo::exists(top.filePath(QStringLiteral("outside/new"))));
        QVERIFY(!QFileInfo::exists(top.filePath(QStringLiteral("moved"))));
        // Beyond the named paths, the whole folder is compared, which also catches a file created
        // there under another name.
        QCOMPARE(QDir(top.filePath(QStringLiteral("outside"))).entryList(QDir::Files), QStringList{"y"});
        tavelin::test::waitForCoreReplies(window.engine);
    }

private:
    static constexpr int kKeptSize = 100000;

    int64_t arriveWithFiles(const QString &root)
    {
        const QJsonObject visitor{{"peer_id", "600000001"}, {"kind", "file"}, {"authorized", true}, {"files", QJsonObject{{"root", root}}}};
        return m_sim({{"op", "visitor_arrive"}, {"visitor", visitor}})[QStringLiteral("conn_id")].toInteger();
    }

    SimControl m_sim;
};

// The page over the current log, offscreen.
class TstCmFileLogPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void page()
    {
        FileLogHarness h;
        // Built before any connection is current, so the first state the page has to cope with is
        // having no log at all.
        cm::FileTransferLogPage page(h.window.engine, h.window.windowSession->cmFileModel);
        page.resize(400, 490);
        QVERIFY(page.showsEmptyCard());
        auto *empty = page.findChild<QLabel *>(QStringLiteral("fileLogEmptyText"));
        QVERIFY(empty);
        QCOMPARE(empty->text(), QStringLiteral("No transfers in progress"));
        // Choosing a connection whose log has no entries still shows the empty card: the card
        // depends on the entries, not on whether a log is selected.
        h.files().updateCurrentClientId(5);
        QTRY_COMPARE(h.files().currentLog.value(), h.files().log(5));
        QVERIFY(page.showsEmptyCard());
        h.transfer({{"id", 1}, {"dataSource", "a.bin"}, {"totalSize", 2000000}, {"finishedSize", 1000000}});
        QVERIFY(!page.showsEmptyCard());
        QCOMPARE(page.list()->model()->rowCount(), 1);
        // 2,000,000 / 1,048,576 is 1.91 MB, and half of it has arrived. The speed is zero because
        // a first report takes no sample, and the state text stays empty while the job runs.
        const cm::CmFileLogCard card = cm::CmFileLogCard::of(h.window.engine, h.log().first());
        QCOMPARE(card.actionLabel, QStringLiteral("Receive"));
        QCOMPARE(card.total, QStringLiteral("Total 1.91 MB"));
        QCOMPARE(card.speed, QStringLiteral("Speed 0.00 B/s"));
        QCOMPARE(card.percent, QStringLiteral("50%"));
        QVERIFY(card.state.isEmpty());
        h.event("remove", QJsonObject{{"connId", 5}, {"id", 2}, {"path", "b"}});
        QCOMPARE(page.list()->model()->rowCount(), 2);
        // A removal has no size, no state text and no progress. Progress says so with a negative
        // value, since 0 would mean a transfer at its start.
        const cm::CmFileLogCard removal = cm::CmFileLogCard::of(h.window.engine, h.log().last());
        QCOMPARE(removal.actionLabel, QStringLiteral("Delete"));
        QVERIFY(removal.total.isEmpty() && removal.state.isEmpty() && removal.progress < 0);
        page.show();
        QVERIFY(!page.grab().isNull());
    }
};

TAVELIN_TEST(TstCmFileRecords)
TAVELIN_TEST(TstCmFileJobs)
TAVELIN_TEST(TstCmFileRemoval)
TAVELIN_TEST(TstCmVisitorFiles)
TAVELIN_TEST(TstCmFileLogPage)

#include "tst_cm_file_model.moc"
