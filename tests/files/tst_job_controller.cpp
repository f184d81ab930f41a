// The job list of a file-transfer session: rows and their states from the
// core's events, job ids, conflict batches, the deletion's wait, the last
// job and the one-way notice, with the session's events of a simulated
// peer and a manual clock.
#include "file_peer.h"
#include "test_main.h"

#include "ui/overlay_dialog_manager.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <chrono>

using namespace quillon;
using namespace quillon::files;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// The name is what follows the last slash, so "/tmp/a" gives "a", and a path without a slash is
// its own name. The default type 4 makes a file; folder jobs pass 0.
Entry jobEntry(const QString &path, qint64 size = 0, qint64 type = 4)
{
    Entry entry;
    entry.path = path;
    entry.name = path.section(QLatin1Char('/'), -1);
    entry.size = size;
    entry.entryType = type;
    return entry;
}

// The fields are taken by value and the name and id are set last, so a caller's fields cannot
// replace them. The id goes in as decimal text; a test that wants it as a number, or as text that
// is no number, builds the object by hand.
QJsonObject jobEvent(const char *name, qint64 id, QJsonObject fields = {})
{
    fields[QStringLiteral("name")] = QLatin1String(name);
    fields[QStringLiteral("id")] = QString::number(id);
    return fields;
}

// The info or value of some events is itself JSON held in a string, so it is parsed a second time
// on arrival. This makes that inner text.
QString infoText(const QJsonObject &info)
{
    return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
}

} // namespace

// Each test works on a new FilePeer made in init() and dropped in cleanup(), while the loaded core
// and the folder m_root last for the whole run. Most events are passed straight to the controller,
// so their order is the test's own; where the core itself must act, the test waits with waitFor or
// looks in the journal of calls.
class TstJobController : public QObject
{
    Q_OBJECT

private:
    SimControl m_control;
    QLibrary m_core{libraryPath("quillon")};
    QTemporaryDir m_root;
    std::unique_ptr<FilePeer> m_peer;
    // A peer of its own per test: the core keeps a peer's last job.
    int m_nextPeer = 420000100;

    JobController &jobs() { return *m_peer->jobs; }
    // Looks the row up anew at each call, so a check after an event sees the table as that event
    // left it. It returns a reference; a test that needs a row as it was takes a copy, as
    // lastJobOffers does.
    const JobProgress &row(qint64 id) { return jobs().jobTable.value().at(jobs().getJob(id)); }
    // Counts within this test's session only, so calls made for a second peer, as in
    // oneWayNotices, do not add to it.
    int callsOf(const char *op) const { return m_control.countOf(QLatin1String(op), m_peer->sessionId); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY2(m_core.load(), qPrintable(m_core.errorString()));
    }

    // The order matters: the simulation is reset before its peers are set, the peers exist before
    // the session opens, and the journal is turned on last, to leave the opening's own calls out
    // of the counts.
    void init()
    {
        m_control({{"op", "reset"}});
        const QString peer = QString::number(m_nextPeer++);
        QVERIFY(m_control.setPeers({QJsonObject{{"id", peer}, {"files", QJsonObject{{"root", m_root.path()}}}},
                                    QJsonObject{{"id", "420000002"}, {"files", QJsonObject{{"root", m_root.path()}, {"one_way", true}}}}}));
        m_peer = std::make_unique<FilePeer>(m_core);
        QVERIFY(m_peer->open(peer));
        m_control.journal(true);
    }

    void cleanup()
    {
        // Off before the peer goes, so that closing the session is not journalled.
        m_control.journal(false);
        m_peer.reset();
    }

    void jobIds()
    {
        // Both kinds of job draw from one counter, so their ids are consecutive. A transfer is in
        // progress as soon as it is added, while a deletion still rests at none.
        const qint64 first = jobs().addTransferJob(jobEntry(QStringLiteral("/a"), 5), false);
        const qint64 second = jobs().addDeleteFileJob(jobEntry(QStringLiteral("/b")), true);
        QVERIFY(first >= 1);
        QCOMPARE(second, first + 1);
        QCOMPARE(row(first).state, JobState::inProgress);
        QCOMPARE(row(second).state, JobState::none);
        QCOMPARE(row(first).totalSize, 5);
        // Without the core's ids: a counter far above them.
        JobID local([]() -> QString { throw std::runtime_error("no binding"); });
        // The shift is done in 64 bits, but 1 << 30 is 1073741824 and still fits the int32_t that
        // an id is cast to when files are sent.
        QCOMPARE(local.next(), qint64(1) << 30);
        QCOMPARE(local.next(), (qint64(1) << 30) + 1);
        JobID words([] { return QStringLiteral("twelve"); });
        // Text that is no number falls back just as the exception does. Each JobID counts for
        // itself, so this one begins at the value that local has already given out.
        QCOMPARE(words.next(), qint64(1) << 30);
        QCOMPARE(JobStateDisplay::display(JobState::inProgress), QStringLiteral("Transfer file"));
        QCOMPARE(JobStateDisplay::display(JobState::paused), QString());
    }

    void progressAndTotals()
    {
        const qint64 id = jobs().addTransferJob(jobEntry(QStringLiteral("/big"), 10, 0), true);
        int notified = 0;
        jobs().jobTable.listen([&](const QList<JobProgress> &) { ++notified; });
        // Numbers arrive as JSON numbers or as decimal text, here both in one event.
        jobs().tryUpdateJobProgress(jobEvent("job_progress", id, {{"file_num", "2"}, {"speed", "1.5"}, {"finished_size", 700}}));
        QCOMPARE(row(id).fileNum, 2);
        QCOMPARE(row(id).speed, 1.5);
        QCOMPARE(row(id).finishedSize, 700);
        QVERIFY(row(id).reported);
        // A field that does not read: what came before it stays.
        jobs().tryUpdateJobProgress(jobEvent("job_progress", id, {{"file_num", 3}, {"speed", "fast"}, {"finished_size", "900"}}));
        // The fields are read in the order file_num, speed, finished_size: 3 is stored, "fast"
        // ends the reading, and the valid 900 after it is not taken over.
        QCOMPARE(row(id).fileNum, 3);
        QCOMPARE(row(id).finishedSize, 700);
        // One notification for each event, also for the second one, which was read only in part.
        QCOMPARE(notified, 2);

        const auto info = [&](const QJsonValue &total) {
            return QJsonObject{{"name", "update_folder_files"}, {"info", infoText({{"id", id}, {"num_entries", 3}, {"total_size", total}})}};
        };
        jobs().updateFolderFiles(info(1024.9));
        // The fraction is cut off, not rounded: 1024.9 gives 1024.
        QCOMPARE(row(id).totalSize, 1024);
        QCOMPARE(row(id).numEntries, 3);
        jobs().updateFolderFiles(info(2048));
        QCOMPARE(row(id).totalSize, 2048);
        jobs().updateFolderFiles(info(QStringLiteral("none")));
        // A total that is no number leaves the last good one in place.
        QCOMPARE(row(id).totalSize, 2048);
    }

    void doneAndErrors()
    {
        const qint64 download = jobs().addTransferJob(jobEntry(QStringLiteral("/d"), 8), true);
        jobs().jobError(jobEvent("job_error", download, {{"err", "No space left on device"}, {"file_num", "1"}}));
        QCOMPARE(row(download).state, JobState::error);
        QVERIFY(await(jobs().jobDone(jobEvent("job_done", download))));
        // The job_done that follows an error does not turn the row into a success, though jobDone
        // still answers true.
        QCOMPARE(row(download).state, JobState::error);

        const qint64 skipped = jobs().addTransferJob(jobEntry(QStringLiteral("/s"), 77), false);
        jobs().registerTransferConflictBatch({skipped});
        jobs().jobError(jobEvent("job_error", skipped, {{"err", "skipped"}}));
        // "skipped" comes as an error but counts as an end: the row is done, its finished size is
        // filled up to the total of 77, and the job leaves its conflict batch.
        QCOMPARE(row(skipped).state, JobState::done);
        QCOMPARE(row(skipped).finishedSize, 77);
        QVERIFY(!jobs().hasTransferConflictJob(skipped));

        const qint64 dir = jobs().addDeleteDirJob(jobEntry(QStringLiteral("/x"), 0, 0), false, 5);
        // With 5 entries the indexes run from 0 to 4, so 3 is not the end and the answer is false.
        // The 1 that follows lies behind the 3 already stored and changes nothing; only 4 finishes
        // the row.
        QVERIFY(!await(jobs().jobDone(jobEvent("job_done", dir, {{"file_num", "3"}}))));
        QVERIFY(await(jobs().jobDone(jobEvent("job_done", dir, {{"file_num", "1"}}))));
        QCOMPARE(row(dir).fileNum, 3);
        QVERIFY(await(jobs().jobDone(jobEvent("job_done", dir, {{"file_num", 4}}))));
        QCOMPARE(row(dir).state, JobState::done);

        // Ids read in their text form; one that is no number is ignored.
        jobs().jobError({{"name", "job_error"}, {"id", "x7"}, {"err", "e"}});
        // An id that no row has is answered true, so whoever awaits the answer is not held up.
        QVERIFY(await(jobs().jobDone({{"name", "job_done"}, {"id", 999999}})));
    }

    void deletionWaitsForItsOwnJob()
    {
        const qint64 transfer = jobs().addTransferJob(jobEntry(QStringLiteral("/t")), false);
        const qint64 deletion = jobs().addDeleteFileJob(jobEntry(QStringLiteral("/del")), false);
        const auto wait = track(jobs().jobResultListener.start(deletion));
        // Only one wait can run at a time. The refused second start leaves the first one
        // untouched, which still gets its answer below.
        QCOMPARE(track(jobs().jobResultListener.start(deletion))->error, QStringLiteral("Already start listen"));
        // A transfer ending meanwhile is no answer to the deletion.
        QVERIFY(await(jobs().jobDone(jobEvent("job_done", transfer))));
        QVERIFY(!wait->done);
        QVERIFY(jobs().jobResultListener.isListening());
        // Here jobDone answers false, unlike for the transfer above: the event goes to the waiting
        // listener, whose value it becomes. The row is set to done all the same.
        QVERIFY(!await(jobs().jobDone(jobEvent("job_done", deletion))));
        QVERIFY(wait->done);
        QCOMPARE(wait->value->value(QLatin1String("id")).toString(), QString::number(deletion));
        QCOMPARE(row(deletion).state, JobState::done);

        const auto timedOut = track(jobs().jobResultListener.start(deletion));
        // The limit is 5 s: at 4999 ms the wait still runs, at 5000 ms it fails. The clock is
        // moved by hand, so no real time passes.
        m_peer->clock.advance(4999ms);
        QVERIFY(!timedOut->done);
        m_peer->clock.advance(1ms);
        QCOMPARE(timedOut->error, QStringLiteral("Time out"));
        QVERIFY(!jobs().jobResultListener.isListening());
    }

    void conflictBatches()
    {
        const qint64 a = jobs().addTransferJob(jobEntry(QStringLiteral("/a")), false);
        const qint64 b = jobs().addTransferJob(jobEntry(QStringLiteral("/b")), false);
        const qint64 c = jobs().addTransferJob(jobEntry(QStringLiteral("/c")), false);
        jobs().registerTransferConflictBatch({a, b});
        jobs().registerTransferConflictBatch({c});
        QCOMPARE(jobs().transferConflictBatchId(a), jobs().transferConflictBatchId(b));
        QVERIFY(jobs().transferConflictBatchId(c) != jobs().transferConflictBatchId(a));
        jobs().rememberTransferConflictBatch(a, true);
        const int batch = *jobs().transferConflictBatchId(a);
        // The answer was given through a but belongs to the batch, so it holds for b too.
        QCOMPARE(jobs().transferConflictRememberOverrideConfirm(batch), std::optional<bool>(true));
        jobs().unregisterTransferConflictJob(a);
        // The remembered answer lasts as long as one job of its batch is registered: b still keeps
        // it, and it goes when b leaves.
        QCOMPARE(jobs().rememberedBatchId(), std::optional<int>(batch));
        jobs().unregisterTransferConflictJob(b);
        QVERIFY(!jobs().rememberedBatchId());

        // Cancelling a batch ends every row of it here and asks the core to stop each.
        const qint64 d = jobs().addTransferJob(jobEntry(QStringLiteral("/d")), true);
        const qint64 e = jobs().addTransferJob(jobEntry(QStringLiteral("/e")), true);
        jobs().registerTransferConflictBatch({d, e});
        // Only d is named, yet e is in the same batch and ends with it.
        await(jobs().cancelTransferConflictBatch(d));
        for (const qint64 id : {d, e}) {
            QCOMPARE(row(id).state, JobState::done);
            QCOMPARE(row(id).err, QStringLiteral("cancel"));
        }
        QCOMPARE(callsOf("session_cancel_job"), 2);
        QVERIFY(!jobs().hasTransferConflictJob(e));
        // What the core says of a cancelled job changes nothing.
        jobs().jobError(jobEvent("job_error", e, {{"err", "Connection lost"}}));
        QCOMPARE(row(e).state, JobState::done);
    }

    void oneWayNotices()
    {
        QWidget overlay;
        overlay.resize(800, 600);
        shell::OverlayDialogManager dialogs(m_peer->bound.engine);
        dialogs.setOverlayState(&overlay);
        m_peer->dialogs = &dialogs;
        int shown = 0;
        bool open = false;
        QObject::connect(&dialogs, &shell::OverlayDialogManager::dialogsChanged, [&] {
            // Counts the changes from no dialog to some, so several signals while one notice is
            // open add only one. The count is compared with the old value of open, which is
            // therefore updated last.
            const bool now = !dialogs.tags().isEmpty();
            shown += now && !open;
            open = now;
        });
        const qint64 a = jobs().addTransferJob(jobEntry(QStringLiteral("/a")), false);
        const auto oneWay = [&](qint64 id) { jobs().jobError(jobEvent("job_error", id, {{"err", "one-way-file-transfer-tip"}})); };
        m_peer->clock.advance(2s);
        oneWay(a);
        QCOMPARE(shown, 0); // none in the first 3 s
        m_peer->clock.advance(1500ms);
        oneWay(a);
        QCOMPARE(shown, 1);
        // A notice left open would hide a further one from the counter, which needs to see the
        // list empty first.
        dialogs.dismissAll();
        m_peer->clock.advance(1s);
        oneWay(a);
        QCOMPARE(shown, 1); // 1 s after the last
        // The peer's own refusal reaches the same notice.
        FilePeer oneWayPeer(m_core);
        oneWayPeer.dialogs = &dialogs;
        QVERIFY(oneWayPeer.open(QStringLiteral("420000002")));
        QTemporaryDir local;
        QFile(local.filePath(QStringLiteral("x"))).open(QIODevice::WriteOnly);
        // This peer has a clock of its own, which must also get past the first 3 s.
        oneWayPeer.clock.advance(4s);
        const qint64 up = oneWayPeer.jobs->addTransferJob(jobEntry(local.filePath(QStringLiteral("x"))), false);
        await(oneWayPeer.api().sessionSendFiles(oneWayPeer.sessionId, int32_t(up), local.filePath(QStringLiteral("x")),
                                                QStringLiteral("C:\\Users\\demo\\x"), 0, false, false, false));
        QVERIFY(oneWayPeer.waitFor([&] { return oneWayPeer.jobs->jobTable.value().front().state == JobState::error; }));
        QCOMPARE(oneWayPeer.jobs->jobTable.value().front().err, QStringLiteral("one-way-file-transfer-tip"));
        QCOMPARE(shown, 2);
        // The key itself has hyphens, so a text without any shows that a translation was found and
        // the key not just handed back.
        QCOMPARE(m_peer->api().translate(QStringLiteral("one-way-file-transfer-tip"), QStringLiteral("en")).contains(u'-'), false);
        dialogs.dismissAll();
        // After the batch was cancelled: no notice.
        const qint64 b = jobs().addTransferJob(jobEntry(QStringLiteral("/b")), false);
        jobs().registerTransferConflictBatch({b});
        await(jobs().cancelTransferConflictBatch(b));
        // Far beyond both time limits, so that the cancelled batch alone can be what holds the
        // notice back.
        m_peer->clock.advance(10s);
        oneWay(b);
        QCOMPARE(shown, 2);
        // The manager is a local of this test, while m_peer lives until cleanup(); the pointer
        // must not outlast it.
        m_peer->dialogs = nullptr;
    }

    void lastJobOffers()
    {
        // Offered to start at once, without an id: a paused row, no resume.
        const QJsonObject noId{{"remote", "C:\\Users\\demo\\setup.zip"}, {"to", "/tmp/x/setup.zip"}, {"show_hidden", false},
                               {"file_num", 0}, {"is_remote", true}, {"auto_start", true}};
        jobs().loadLastJob({{"name", "load_last_job"}, {"value", infoText(noId)}});
        QCOMPARE(jobs().jobTable.value().size(), 1);
        // A copy, since the table changes when the next job is loaded.
        const JobProgress paused = jobs().jobTable.value().front();
        QCOMPARE(paused.state, JobState::paused);
        QCOMPARE(paused.path, QStringLiteral("C:\\Users\\demo\\setup.zip"));
        QVERIFY(paused.isRemote);
        QVERIFY(jobs().hasTransferConflictJob(paused.id));
        // With an id no row has: a row of its own, in progress.
        QJsonObject withId = noId;
        withId[QStringLiteral("id")] = 4242;
        withId[QStringLiteral("is_remote")] = false;
        jobs().loadLastJob({{"name", "load_last_job"}, {"value", infoText(withId)}});
        QCOMPARE(row(4242).state, JobState::inProgress);
        // The path of a row is its source: "remote" for a download, "to" for an upload such as
        // this one.
        QCOMPARE(row(4242).path, QStringLiteral("/tmp/x/setup.zip"));
        QVERIFY(m_peer->waitFor([&] { return callsOf("session_resume_job") == 1; }));
        // Both offers were added to the core, but only the one with an id was resumed at once.
        QCOMPARE(callsOf("session_add_job"), 2);
        const QJsonArray added = m_control.entriesOf(QStringLiteral("session_add_job"), m_peer->sessionId)[1][QStringLiteral("args")].toArray();
        // An upload: the local file is the source.
        QCOMPARE(added[2].toString(), QStringLiteral("/tmp/x/setup.zip"));
        QCOMPARE(added[3].toString(), QStringLiteral("C:\\Users\\demo\\setup.zip"));
        const QJsonArray resumed = m_control.entriesOf(QStringLiteral("session_resume_job"), m_peer->sessionId)[0][QStringLiteral("args")].toArray();
        QCOMPARE(resumed[1].toInt(), 4242);
        // Resume of the paused row.
        jobs().resumeJob(paused.id);
        QCOMPARE(row(paused.id).state, JobState::inProgress);
        QVERIFY(m_peer->waitFor([&] { return callsOf("session_resume_job") == 2; }));
    }
};

TAVELIN_TEST(TstJobController)
#include "tst_job_controller.moc"
