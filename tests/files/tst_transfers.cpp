// Transfers through the real binding and the stand-in core, as the file
// actions will start them, with the session's events fed to a job list:
// copies checked by digest both ways, failures that leave nothing under a
// final name, names from the other side, links in the target, resuming
// the last job, overwrite questions, and a session closed mid-copy.
#include "file_data.h"
#include "file_peer.h"
#include "test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace quillon;
using namespace quillon::files;
using namespace tavelin::test;

namespace {

// A qint64, so sizes built from it, such as 5 * kMiB + 1 = 5242881, keep the type that file sizes
// and job rows use.
constexpr qint64 kMiB = 1024 * 1024;

// Temporary files of transfers below a folder.
QStringList partFiles(const QString &folder)
{
    QStringList out;
    // Hidden and system entries are included, so a leftover cannot be missed because of its
    // attributes. Subfolders are searched too, since a folder job keeps its part files beside the
    // names they will get. Links to folders are not entered.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".tavelin-part")))
            out.append(path);
    }
    return out;
}

// A snapshot of the full paths below a folder, taken before and after a job to show that it left
// nothing behind. It tells names only; a changed file of the same name does not show.
QStringList treeOf(const QString &folder)
{
    QStringList out;
    // Folders are listed as well as files, so even an empty folder made by a failed job shows up.
    // Links are listed but not followed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    // The iterator promises no order, and two snapshots are compared as lists.
    out.sort();
    return out;
}

// The row entry for a job, with just the fields these tests need. Type 0 is a folder and 4 a file,
// the same 4 that the listing entry added in namesFromTheOtherSide uses.
Entry transferEntry(const QString &path, bool folder, qint64 size = 0)
{
    Entry entry;
    entry.path = path;
    entry.entryType = folder ? 0 : 4;
    entry.size = size;
    return entry;
}

} // namespace

// Each test, and each of its data rows, gets a fresh peer through openPeer, starts jobs with send
// and then looks at them from two sides: row() is what the job list made of the session's events,
// coreJob() is what the core itself says. The files on disk are the third witness. init and
// cleanup put the core back to its start around each run.
class TstTransfers : public QObject
{
    Q_OBJECT

private:
    SimControl m_control;
    // Named here but loaded in initTestCase, so that a missing library is reported as a failed
    // test with the loader's reason.
    QLibrary m_core{libraryPath("quillon")};
    // Counts on through the whole run and is not set back by init, so no test is offered the last
    // job of an earlier one.
    int m_nextPeer = 430000100;
    // The folder that holds the peer's files. It outlives the session, so a test can close m_peer
    // and still check or change what the peer has; the next openPeer replaces it.
    std::unique_ptr<QTemporaryDir> m_root;
    // Kept so that a test can open a second session to the same peer, which is how the last job
    // comes to be offered.
    QString m_peerId;
    // The session with its job list and recorded events. Resetting it ends the session; tests do
    // that on purpose to cut a running job.
    std::unique_ptr<FilePeer> m_peer;

    // Belongs to the current m_peer: after a reset and a new FilePeer this is another, new job
    // list, and ids of the old one have no row in it.
    JobController &jobs() { return *m_peer->jobs; }
    // Looks the row up by id again on each call, because the table changes with the events. The id
    // must be in the table; a job that was offered again has a new id.
    const JobProgress &row(qint64 id) { return jobs().jobTable.value().at(jobs().getJob(id)); }
    // Where a path of the peer lies on this disk: C:\Users\demo\f.bin is C/Users/demo/f.bin below
    // the root, and /home/demo/f.bin is home/demo/f.bin.
    QString peerPath(const QString &relative) const { return m_root->filePath(relative); }

    // A peer of its own (the core keeps a peer's last job) and a session to it.
    void openPeer(const QString &platform, QJsonObject files = {})
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_peerId = QString::number(m_nextPeer++);
        // Set last, so the files object a caller passes can add settings such as a rate but cannot
        // move the root.
        files[QStringLiteral("root")] = m_root->path();
        QVERIFY(m_control.setPeers({QJsonObject{{"id", m_peerId}, {"platform", platform}, {"files", files}}}));
        m_peer = std::make_unique<FilePeer>(m_core);
        QVERIFY(m_peer->open(m_peerId));
        // The first read makes the peer's folder.
        QVERIFY(await(m_peer->fetcher->fetchDirectory(QString(), false, false)).path.size() > 0);
    }

    // Starts a transfer as the file actions do: a row, a batch of one, the call.
    qint64 send(const QString &path, const QString &to, bool download, bool folder, qint64 size = 0, bool hidden = false)
    {
        // The row comes first: the events of the job carry its id, and the job list needs a row to
        // put them in.
        const qint64 id = jobs().addTransferJob(transferEntry(path, folder, size), download);
        // Cancelling from an overwrite question goes by batch, see cancelTransferConflictBatch in
        // existingTarget, so even a single job is registered as one.
        jobs().registerTransferConflictBatch({id});
        // Returns once the core has taken the job, not when the copy is finished. Tests rely on
        // this to meet a job half way; for the end they call waitEnded.
        await(m_peer->api().sessionSendFiles(m_peer->sessionId, int32_t(id), path, to, 0, hidden, download, folder));
        return id;
    }

    // True as soon as the row is done or failed, so callers still have to check which. A skipped
    // file counts as done, with "skipped" in err. A paused row does not count, and a wait on one
    // runs into the time limit.
    bool waitEnded(qint64 id, int ms = 60000)
    {
        return m_peer->waitFor(
            [&] {
                const JobState state = row(id).state;
                return state == JobState::done || state == JobState::error;
            },
            ms);
    }

    // The core's own record of a job, found by session and id together. Without a session it takes
    // the current one; after m_peer is reset the caller must pass an id saved before. An unknown
    // job gives an empty object, whose numbers read as 0 and whose state reads as an empty text,
    // so polling loops simply go on.
    QJsonObject coreJob(qint64 id, const QString &sessionId = {})
    {
        const QString session = sessionId.isEmpty() ? m_peer->sessionId : sessionId;
        QJsonObject found;
        for (const auto &job : m_control({{"op", "jobs"}})[QStringLiteral("jobs")].toArray()) {
            if (job[QStringLiteral("session")].toString() == session && job[QStringLiteral("id")].toInteger() == id)
                found = job.toObject();
        }
        return found;
    }

    // Everything the core had sent for this window has arrived.
    void drain()
    {
        // The option's value does not matter, the round trip does: the answer comes back behind
        // the events sent before it. Without this, a check that something did not arrive could
        // pass merely because it was made too early.
        await(m_peer->api().sessionGetPeerOption(m_peer->sessionId, QStringLiteral("x")));
        // Hands out what is still queued in this thread, so that m_peer->events is complete when
        // the caller reads it.
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_core.load(), qPrintable(m_core.errorString())); }
    void init()
    {
        // Also runs before each data row, so a hold or an added entry from one row does not reach
        // the next.
        m_control({{"op", "reset"}});
        m_control.journal(true);
    }
    void cleanup()
    {
        // The session is closed before the core is reset, so it ends while the core still knows
        // it.
        m_peer.reset();
        m_control.journal(false);
        m_control({{"op", "reset"}});
    }

    void folderUpAndDownByDigest()
    {
        openPeer(QStringLiteral("Windows"));
        QTemporaryDir local;
        const QString source = local.filePath(QStringLiteral("Folder"));
        // Sizes chosen for the edges: nothing at all, one byte, and one byte past a whole number
        // of MiB.
        QVERIFY(makeFile(source + QStringLiteral("/zero"), 0));
        QVERIFY(makeFile(source + QStringLiteral("/one"), 1, 2));
        QVERIFY(makeFile(source + QStringLiteral("/sub/big"), 5 * kMiB + 1, 3));
        QVERIFY(QDir(source).mkpath(QStringLiteral("empty")));
        // 0 + 1 + (5 MiB + 1) = 5242882 bytes. The empty folder adds neither bytes nor an entry,
        // hence 3 entries below.
        const qint64 total = 5 * kMiB + 2;

        const qint64 up = send(source, QStringLiteral("C:\\Users\\demo\\Folder"), false, true);
        QVERIFY(waitEnded(up));
        QVERIFY2(row(up).state == JobState::done, qPrintable(row(up).err));
        QCOMPARE(row(up).numEntries, 3);
        QCOMPARE(row(up).totalSize, total);
        const QString onPeer = peerPath(QStringLiteral("C/Users/demo/Folder"));
        for (const char *name : {"zero", "one", "sub/big"})
            QCOMPARE(sha256Of(onPeer + QLatin1Char('/') + QLatin1String(name)), sha256Of(source + QLatin1Char('/') + QLatin1String(name)));

        // Downloads what was just uploaded and compares it with the first source, so the bytes
        // have gone both ways.
        QTemporaryDir back;
        const QString target = back.filePath(QStringLiteral("Folder"));
        const qint64 down = send(QStringLiteral("C:\\Users\\demo\\Folder"), target, true, true);
        QVERIFY(waitEnded(down));
        QVERIFY2(row(down).state == JobState::done, qPrintable(row(down).err));
        QCOMPARE(row(down).numEntries, 3);
        QCOMPARE(row(down).totalSize, total);
        for (const char *name : {"zero", "one", "sub/big"})
            QCOMPARE(sha256Of(target + QLatin1Char('/') + QLatin1String(name)), sha256Of(source + QLatin1Char('/') + QLatin1String(name)));
        // The download's file list came in the peer's style, under the job's id.
        QStringList listed;
        for (const QJsonObject &e : m_peer->named(QStringLiteral("file_dir"))) {
            const FileDirectory listing = FileDirectory::fromJsonText(e.value(QLatin1String("value")).toString());
            // The read made in openPeer answers with a listing too; the id picks out the one that
            // belongs to this job.
            if (listing.id == down) {
                for (const EntryPtr &entry : listing.entries)
                    listed.append(entry->name);
            }
        }
        listed.sort();
        // The separator inside "sub\big" is the Windows peer's, although the local target uses a
        // slash. The empty folder is not in the list.
        QCOMPARE(listed, (QStringList{"one", "sub\\big", "zero"}));
        QVERIFY(partFiles(m_root->path()).isEmpty());
        QVERIFY(partFiles(back.path()).isEmpty());
    }

    void damagedChunkFailsTheFile()
    {
        openPeer(QStringLiteral("Windows"));
        QTemporaryDir local;
        QVERIFY(makeFile(local.filePath(QStringLiteral("f.bin")), 3 * kMiB));
        // Must be ordered before the send, as it applies to the next job that starts.
        m_control({{"op", "corrupt_next_job"}});
        const qint64 id = send(local.filePath(QStringLiteral("f.bin")), QStringLiteral("C:\\Users\\demo\\f.bin"), false, false, 3 * kMiB);
        QVERIFY(waitEnded(id));
        QCOMPARE(row(id).state, JobState::error);
        // The message names the target in the peer's spelling. Together with the two checks below
        // it shows that the damaged bytes reached neither the final name nor a leftover part file.
        QCOMPARE(row(id).err, QStringLiteral("Checksum mismatch: C:\\Users\\demo\\f.bin"));
        QVERIFY(!QFileInfo::exists(peerPath(QStringLiteral("C/Users/demo/f.bin"))));
        QVERIFY(partFiles(m_root->path()).isEmpty());
    }

    void cancelSaysNothingMore()
    {
        openPeer(QStringLiteral("Linux"));
        QVERIFY(makeFile(peerPath(QStringLiteral("home/demo/big.bin")), 8 * kMiB));
        QTemporaryDir local;
        // 40 % of 8 MiB: 33554432 / 10 gives 3355443 in whole numbers. The wait below compares for
        // equality, so it must use this same rounded value.
        const qint64 held = 8 * kMiB * 4 / 10;
        m_control({{"op", "hold_jobs"}, {"after_bytes", held}});
        const qint64 id = send(QStringLiteral("/home/demo/big.bin"), local.filePath(QStringLiteral("big.bin")), true, false, 8 * kMiB);
        // The core stops exactly at the held count, which makes the cancel fall in the middle of
        // the copy on a fast machine too.
        QVERIFY(m_peer->waitFor([&] { return coreJob(id)[QStringLiteral("bytes_written")].toInteger() == held; }));
        QCOMPARE(partFiles(local.path()).size(), 1);
        await(m_peer->api().sessionCancelJob(m_peer->sessionId, int32_t(id)));
        // Taken after the cancel call has returned: events sent up to then are allowed, later ones
        // for this id are not. The drain that follows gives a late event the time to show itself.
        const int events = m_peer->events.size();
        drain();
        for (qsizetype i = events; i < m_peer->events.size(); ++i)
            QVERIFY(m_peer->events[i].value(QLatin1String("id")).toString() != QString::number(id));
        QVERIFY(partFiles(local.path()).isEmpty());
        QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("big.bin"))));
        QCOMPARE(coreJob(id)[QStringLiteral("state")].toString(), QStringLiteral("cancelled"));
    }

    // Each row puts one bad name into a job's file list. With download true the local side has to
    // refuse what the peer lists; with false the names go to a Windows peer, where a colon or a
    // device name is not allowed even though the sender's system may accept it.
    void namesFromTheOtherSide_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("download");
        QTest::newRow("up and out") << QStringLiteral("Linux") << QStringLiteral("../escape") << true;
        QTest::newRow("absolute") << QStringLiteral("Linux") << QStringLiteral("/etc/x") << true;
        QTest::newRow("out in the middle") << QStringLiteral("Linux") << QStringLiteral("a/../../b") << true;
        QTest::newRow("Windows separators") << QStringLiteral("Windows") << QStringLiteral("sub\\..\\..\\x") << true;
        QTest::newRow("a drive") << QStringLiteral("Windows") << QStringLiteral("C:\\x") << true;
        // A drive letter is refused whatever platform the peer says it has; the same name appears
        // above from a Windows peer.
        QTest::newRow("a drive from a posix peer") << QStringLiteral("Linux") << QStringLiteral("C:\\x") << true;
        // Three characters with the NUL in the middle. The error text is compared with the full
        // name, so it must not be cut at the NUL.
        QTest::newRow("NUL") << QStringLiteral("Linux") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << true;
        QTest::newRow("empty part") << QStringLiteral("Linux") << QStringLiteral("a//b") << true;
        QTest::newRow("what Windows refuses") << QStringLiteral("Windows") << QStringLiteral("bad:name.txt") << false;
        QTest::newRow("a device name") << QStringLiteral("Windows") << QStringLiteral("sub/CON.txt") << false;
    }
    void namesFromTheOtherSide()
    {
        QFETCH(QString, platform);
        QFETCH(QString, name);
        QFETCH(bool, download);
        openPeer(platform);
        const bool windows = platform == u"Windows";
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("in"));
        QVERIFY(QDir().mkpath(target));
        const QString peerSource = windows ? QStringLiteral("C:\\Users\\demo\\Src") : QStringLiteral("/home/demo/Src");
        QVERIFY(makeFile(peerPath(windows ? QStringLiteral("C/Users/demo/Src/ok.txt") : QStringLiteral("home/demo/Src/ok.txt")), 10));
        QVERIFY(makeFile(local.filePath(QStringLiteral("Src/ok.txt")), 10));
        // Adds the bad name to the list of the job's files beside the good ok.txt. The reply is
        // checked, since without the added entry the job would have nothing to refuse.
        QVERIFY(!m_control({{"op", "add_entries"}, {"kind", "job_files"},
                            {"entries", QJsonArray{QJsonObject{{"name", name}, {"size", 1}, {"entry_type", 4}, {"modified_time", 0}}}}})
                     .contains(QLatin1String("error")));
        // Taken after the setup and just before the send. Because the trees must be equal
        // afterwards, the valid ok.txt must not have been copied either: one bad name stops the
        // whole job before anything is created, its target folder included.
        const QStringList localBefore = treeOf(local.path());
        const QStringList peerBefore = treeOf(m_root->path());
        const qint64 id = download ? send(peerSource, target + QStringLiteral("/Src"), true, true)
                                   : send(local.filePath(QStringLiteral("Src")), peerSource + (windows ? QStringLiteral("\\Up") : QStringLiteral("/Up")), false, true);
        QVERIFY(waitEnded(id));
        QCOMPARE(row(id).state, JobState::error);
        QCOMPARE(row(id).err, QStringLiteral("Invalid file name: ") + name);
        QCOMPARE(treeOf(local.path()), localBefore);
        QCOMPARE(treeOf(m_root->path()), peerBefore);
    }

    // The link stands once in place of the job's own target folder and once for a folder further
    // down, so checking the top folder alone would not be enough.
    void linkInTheTarget_data()
    {
        QTest::addColumn<QString>("link"); // below the target folder
        QTest::newRow("the job's folder") << QStringLiteral("Documents");
        QTest::newRow("a folder inside") << QStringLiteral("Documents/Projects");
    }
    void linkInTheTarget()
    {
        QFETCH(QString, link);
        openPeer(QStringLiteral("Windows"));
        QTemporaryDir local;
        QTemporaryDir outside;
        // Makes the link's parent: the temporary folder itself in the first row, Documents in the
        // second. The link's own name must stay free for QFile::link.
        QVERIFY(QDir().mkpath(QFileInfo(local.filePath(link)).path()));
        QVERIFY(QFile::link(outside.path(), local.filePath(link)));
        const qint64 id = send(QStringLiteral("C:\\Users\\demo\\Documents"), local.filePath(QStringLiteral("Documents")), true, true);
        QVERIFY(waitEnded(id));
        QCOMPARE(row(id).state, JobState::error);
        QCOMPARE(row(id).err, QStringLiteral("Download directory contains a link: ") + local.filePath(link));
        // The folder the link points to is still empty, so nothing was written through it.
        QVERIFY(treeOf(outside.path()).isEmpty());
    }

    void resumeTheLastJob_data()
    {
        QTest::addColumn<bool>("changedPrefix");
        QTest::newRow("the rest") << false;
        QTest::newRow("a changed source starts again") << true;
    }
    void resumeTheLastJob()
    {
        QFETCH(bool, changedPrefix);
        openPeer(QStringLiteral("Linux"));
        const qint64 size = 64 * kMiB;
        const QString source = peerPath(QStringLiteral("home/demo/big.bin"));
        QVERIFY(makeFile(source, size, 9));
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("big.bin"));
        // 268435456 / 10 = 26843545 bytes, an odd place on purpose to no one: the part file must
        // have just this size after the cut.
        const qint64 held = size * 4 / 10;
        m_control({{"op", "hold_jobs"}, {"after_bytes", held}});
        const qint64 first = send(QStringLiteral("/home/demo/big.bin"), target, true, false, size);
        QVERIFY(m_peer->waitFor([&] { return coreJob(first)[QStringLiteral("bytes_written")].toInteger() == held; }));
        // Destroyed explicitly before the new FilePeer is made. A plain assignment would build the
        // new session while the old one was still open.
        m_peer.reset(); // the session ends at 40 %
        QCOMPARE(partFiles(local.path()).size(), 1);
        QCOMPARE(QFileInfo(partFiles(local.path()).front()).size(), held);
        // Writes 7 bytes at the start without truncating, so the size stays 64 MiB and just the
        // part already copied differs. Resuming by size alone would join old and new bytes; the
        // digest below would catch it.
        if (changedPrefix) {
            QFile file(source);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.write("changed");
        }

        m_peer = std::make_unique<FilePeer>(m_core);
        QVERIFY(m_peer->open(m_peerId));
        QVERIFY(m_peer->waitFor([&] { return !jobs().jobTable.value().isEmpty(); }));
        // A copy of the row, because the table changes once the job is resumed.
        const JobProgress offered = jobs().jobTable.value().front();
        QCOMPARE(offered.state, JobState::paused);
        QCOMPARE(offered.path, QStringLiteral("/home/demo/big.bin"));
        QVERIFY(offered.isRemote);
        // The job list files the offered job in the core by itself. Resume has to wait for that,
        // as it refers to the job by its id there.
        QVERIFY(m_peer->waitFor([&] { return m_control.countOf(QStringLiteral("session_add_job"), m_peer->sessionId) == 1; }));
        jobs().resumeJob(offered.id);
        QVERIFY(waitEnded(offered.id));
        QVERIFY2(row(offered.id).state == JobState::done, qPrintable(row(offered.id).err));
        QCOMPARE(sha256Of(target), sha256Of(source));
        // Shows where the copy began. Unchanged, just the rest is sent: 67108864 - 26843545 =
        // 40265319 bytes. With a changed prefix the full 67108864 are sent again.
        QCOMPARE(coreJob(offered.id)[QStringLiteral("bytes_sent")].toInteger(), changedPrefix ? size : size - held);
        QVERIFY(partFiles(local.path()).isEmpty());
    }

    void cancelledLastJobIsForgotten()
    {
        openPeer(QStringLiteral("Linux"));
        QVERIFY(makeFile(peerPath(QStringLiteral("home/demo/big.bin")), 4 * kMiB));
        QTemporaryDir local;
        m_control({{"op", "hold_jobs"}, {"after_bytes", kMiB}});
        const qint64 first = send(QStringLiteral("/home/demo/big.bin"), local.filePath(QStringLiteral("big.bin")), true, false);
        QVERIFY(m_peer->waitFor([&] { return coreJob(first)[QStringLiteral("bytes_written")].toInteger() == kMiB; }));
        m_peer.reset();
        QCOMPARE(partFiles(local.path()).size(), 1);

        m_peer = std::make_unique<FilePeer>(m_core);
        QVERIFY(m_peer->open(m_peerId));
        QVERIFY(m_peer->waitFor([&] { return !jobs().jobTable.value().isEmpty(); }));
        QVERIFY(m_peer->waitFor([&] { return m_control.countOf(QStringLiteral("session_add_job"), m_peer->sessionId) == 1; }));
        // Cancels through the job list, as a user would, not by a direct call. It removes the part
        // file, which the closed session before had left in place.
        await(jobs().cancelJob(jobs().jobTable.value().front().id));
        QVERIFY(partFiles(local.path()).isEmpty());
        m_peer.reset();

        m_peer = std::make_unique<FilePeer>(m_core);
        QVERIFY(m_peer->open(m_peerId));
        // The check is for an offer that does not come, so all events of the opening must be in
        // first.
        drain();
        QCOMPARE(m_peer->count(QStringLiteral("load_last_job")), 0);
    }

    void overwriteQuestions()
    {
        openPeer(QStringLiteral("Windows"));
        QTemporaryDir local;
        QList<QJsonObject> asked;
        bool answer = false;
        bool remember = false;
        // Answers at once from inside the event. answer and remember are held by reference, so the
        // second half of the test can change them without a new handler. The event's numbers and
        // flags arrive as text and are converted here.
        m_peer->onEvent = [&](const QJsonObject &e) {
            if (e.value(QLatin1String("name")).toString() != u"override_file_confirm")
                return;
            asked.append(e);
            m_peer->api().sessionSetConfirmOverrideFile(m_peer->sessionId, e.value(QLatin1String("id")).toString().toInt(),
                                                       e.value(QLatin1String("file_num")).toString().toInt(), answer, remember,
                                                       e.value(QLatin1String("is_upload")).toString() == u"true");
        };
        // An equal file is asked about as identical; not overwriting keeps it.
        QVERIFY(makeFile(local.filePath(QStringLiteral("same.txt")), 100, 5));
        QVERIFY(makeFile(peerPath(QStringLiteral("C/Users/demo/same.txt")), 100, 5));
        {
            QFile existing(peerPath(QStringLiteral("C/Users/demo/same.txt")));
            QVERIFY(existing.open(QIODevice::ReadWrite));
            // The bytes are equal, so a digest could not tell a kept file from a rewritten one.
            // The old time can: it is still 1000000 after the skip. The block closes the file
            // before the job looks at it.
            QVERIFY(existing.setFileTime(QDateTime::fromSecsSinceEpoch(1000000), QFileDevice::FileModificationTime));
        }
        const qint64 single = send(local.filePath(QStringLiteral("same.txt")), QStringLiteral("C:\\Users\\demo\\same.txt"), false, false, 100);
        QVERIFY(waitEnded(single));
        QCOMPARE(asked.size(), 1);
        // Identical in spite of the different modification time, which the lines above have set
        // far back.
        QCOMPARE(asked[0].value(QLatin1String("is_identical")).toString(), QStringLiteral("true"));
        QCOMPARE(asked[0].value(QLatin1String("read_path")).toString(), QStringLiteral("C:\\Users\\demo\\same.txt"));
        QCOMPARE(asked[0].value(QLatin1String("is_upload")).toString(), QStringLiteral("true"));
        QCOMPARE(row(single).state, JobState::done); // "skipped"
        QCOMPARE(row(single).err, QStringLiteral("skipped"));
        QCOMPARE(QFileInfo(peerPath(QStringLiteral("C/Users/demo/same.txt"))).lastModified().toSecsSinceEpoch(), 1000000);

        // Three conflicts in a folder, the first answer remembered: asked once.
        asked.clear();
        answer = true;
        remember = true;
        for (const char *name : {"a", "b", "c"}) {
            // Source and target differ in size and content, 50 bytes against 40, so each of the
            // three is a real conflict. One question for three files shows that the answer was
            // remembered, and the digests show that it was applied to the other two.
            QVERIFY(makeFile(local.filePath(QStringLiteral("Set/") + QLatin1String(name)), 50, 7));
            QVERIFY(makeFile(peerPath(QStringLiteral("C/Users/demo/Set/") + QLatin1String(name)), 40, 8));
        }
        const qint64 folder = send(local.filePath(QStringLiteral("Set")), QStringLiteral("C:\\Users\\demo\\Set"), false, true);
        QVERIFY(waitEnded(folder));
        QVERIFY2(row(folder).state == JobState::done, qPrintable(row(folder).err));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].value(QLatin1String("is_identical")).toString(), QStringLiteral("false"));
        for (const char *name : {"a", "b", "c"})
            QCOMPARE(sha256Of(peerPath(QStringLiteral("C/Users/demo/Set/") + QLatin1String(name))),
                     sha256Of(local.filePath(QStringLiteral("Set/") + QLatin1String(name))));
        QVERIFY(partFiles(m_root->path()).isEmpty());
    }

    // A file of the same name where a single file goes: identical to the
    // source, different, or empty; answered OK, Skip or Cancel; either way.
    // Only OK replaces it, and then with the source's bytes.
    void existingTarget_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("answer");
        // 2 directions x 3 targets x 3 answers = 18 rows, named like "upload, identical, ok".
        for (const bool download : {false, true}) {
            for (const char *target : {"identical", "different", "empty"}) {
                for (const char *answer : {"ok", "skip", "cancel"}) {
                    const QByteArray name = QByteArray(download ? "download" : "upload") + ", " + target + ", " + answer;
                    QTest::newRow(name.constData()) << download << QString::fromLatin1(target) << QString::fromLatin1(answer);
                }
            }
        }
    }
    void existingTarget()
    {
        QFETCH(bool, download);
        QFETCH(QString, target);
        QFETCH(QString, answer);
        openPeer(QStringLiteral("Linux"));
        QTemporaryDir local;
        // More than one chunk of the copy.
        const qint64 size = 3 * kMiB + 5;
        const QString localFile = local.filePath(QStringLiteral("f.bin"));
        const QString peerFile = peerPath(QStringLiteral("home/demo/f.bin"));
        const QString source = download ? peerFile : localFile;
        const QString destination = download ? localFile : peerFile;
        QVERIFY(makeFile(source, size, 11));
        // The last argument of makeFile decides the content: 11 with the same size gives the
        // source's bytes again, 12 gives others. With size 0 it has no effect.
        QVERIFY(makeFile(destination, target == u"empty" ? 0 : size, target == u"identical" ? 11 : 12));
        const QByteArray sourceDigest = sha256Of(source);
        const QByteArray before = sha256Of(destination);
        QList<QJsonObject> asked;
        // Just records the question. The test answers it later, so the job is known to be waiting
        // when OK, Skip or Cancel comes.
        m_peer->onEvent = [&](const QJsonObject &e) {
            if (e.value(QLatin1String("name")).toString() == u"override_file_confirm")
                asked.append(e);
        };
        const qint64 id = send(download ? QStringLiteral("/home/demo/f.bin") : localFile, download ? localFile : QStringLiteral("/home/demo/f.bin"),
                               download, false, size);
        QVERIFY(m_peer->waitFor([&] { return asked.size() == 1; }));
        QCOMPARE(asked[0].value(QLatin1String("is_identical")).toString(), target == u"identical" ? QStringLiteral("true") : QStringLiteral("false"));
        if (answer == u"cancel") {
            // Works by the batch that send registered. The wait that follows asks the core, not
            // waitEnded, which looks for done or error in the row.
            await(jobs().cancelTransferConflictBatch(id));
            QVERIFY(m_peer->waitFor([&] { return coreJob(id)[QStringLiteral("state")].toString() == u"cancelled"; }));
            QCOMPARE(row(id).err, QStringLiteral("cancel"));
        } else {
            // File number 0, as the job has a single file. The last argument tells the core which
            // side is being written: true for an upload.
            await(m_peer->api().sessionSetConfirmOverrideFile(m_peer->sessionId, int32_t(id), 0, answer == u"ok", false, !download));
            QVERIFY(waitEnded(id));
            QVERIFY2(row(id).state == JobState::done, qPrintable(row(id).err));
            QCOMPARE(row(id).err, answer == u"ok" ? QString() : QStringLiteral("skipped"));
        }
        drain();
        // Counted after the drain, so a second question for the same file would be seen.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(sha256Of(destination), answer == u"ok" ? sourceDigest : before);
        QCOMPARE(sha256Of(source), sourceDigest);
        QVERIFY(partFiles(local.path()).isEmpty());
        QVERIFY(partFiles(m_root->path()).isEmpty());
    }

    // A source that grows or shrinks while it is sent is not the file
    // announced: the job fails and the file in the target stays as it was.
    void sourceChangesWhileSent_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<bool>("grows");
        QTest::newRow("upload, grows") << false << true;
        QTest::newRow("upload, shrinks") << false << false;
        QTest::newRow("download, grows") << true << true;
        QTest::newRow("download, shrinks") << true << false;
    }
    void sourceChangesWhileSent()
    {
        QFETCH(bool, download);
        QFETCH(bool, grows);
        openPeer(QStringLiteral("Linux"));
        QTemporaryDir local;
        const qint64 size = 4 * kMiB;
        const QString localFile = local.filePath(QStringLiteral("f.bin"));
        const QString peerFile = peerPath(QStringLiteral("home/demo/f.bin"));
        const QString source = download ? peerFile : localFile;
        const QString destination = download ? localFile : peerFile;
        QVERIFY(makeFile(source, size, 21));
        // A smaller file already in the target. It raises the overwrite question, answered with
        // yes below, and is what must survive when the job fails.
        QVERIFY(makeFile(destination, 100, 22));
        const QByteArray before = sha256Of(destination);
        m_peer->onEvent = [&](const QJsonObject &e) {
            if (e.value(QLatin1String("name")).toString() == u"override_file_confirm")
                m_peer->api().sessionSetConfirmOverrideFile(m_peer->sessionId, e.value(QLatin1String("id")).toString().toInt(), 0, true, false,
                                                           !download);
        };
        // The hold leaves 1 of 4 MiB copied, so the change to the source surely falls between the
        // start and the end of the copy.
        m_control({{"op", "hold_jobs"}, {"after_bytes", kMiB}});
        const QString to = download ? localFile : QStringLiteral("/home/demo/f.bin");
        const qint64 id = send(download ? QStringLiteral("/home/demo/f.bin") : localFile, to, download, false, size);
        QVERIFY(m_peer->waitFor([&] { return coreJob(id)[QStringLiteral("bytes_written")].toInteger() == kMiB; }));
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Growing adds 1000 bytes at the end, 4195304 in all. Shrinking cuts to 2 MiB, still
            // beyond the 1 MiB already sent. In both rows the bytes copied so far stay valid and
            // the size alone is wrong.
            QVERIFY(grows ? file.seek(size) && file.write(QByteArray(1000, 'x')) == 1000 : file.resize(2 * kMiB));
        }
        // Released after the block has closed the file, so the change is on disk when the copy
        // goes on.
        m_control({{"op", "release_jobs"}});
        QVERIFY(waitEnded(id));
        QCOMPARE(row(id).state, JobState::error);
        QCOMPARE(row(id).err, QStringLiteral("Size mismatch: ") + to);
        // Replacing was allowed, yet the old file is intact: the new bytes must not take the final
        // name before the size has been checked.
        QCOMPARE(sha256Of(destination), before);
        QVERIFY(partFiles(local.path()).isEmpty());
        QVERIFY(partFiles(m_root->path()).isEmpty());
    }

    void linksAtTheSource()
    {
        openPeer(QStringLiteral("Linux"));
        QTemporaryDir local;
        QTemporaryDir outside;
        QVERIFY(makeFile(outside.filePath(QStringLiteral("secret.bin")), 64, 3));
        QVERIFY(makeFile(local.filePath(QStringLiteral("Src/real.bin")), 64, 4));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret.bin")), local.filePath(QStringLiteral("Src/file-link"))));
        // One link to a file and one to a folder, both leading out of Src to the same outside
        // folder.
        QVERIFY(QFile::link(outside.path(), local.filePath(QStringLiteral("Src/folder-link"))));
        // Links met inside a folder are neither followed nor sent.
        const qint64 folder = send(local.filePath(QStringLiteral("Src")), QStringLiteral("/home/demo/Src"), false, true);
        QVERIFY(waitEnded(folder));
        QVERIFY2(row(folder).state == JobState::done, qPrintable(row(folder).err));
        QCOMPARE(row(folder).numEntries, 1);
        // The complete tree is compared, so a link recreated on the peer would fail the test as
        // much as a copied target would.
        QCOMPARE(treeOf(peerPath(QStringLiteral("home/demo/Src"))), QStringList{peerPath(QStringLiteral("home/demo/Src/real.bin"))});
        // A selected link to a file sends that file.
        const qint64 single = send(local.filePath(QStringLiteral("Src/file-link")), QStringLiteral("/home/demo/linked.bin"), false, false);
        QVERIFY(waitEnded(single));
        QCOMPARE(sha256Of(peerPath(QStringLiteral("home/demo/linked.bin"))), sha256Of(outside.filePath(QStringLiteral("secret.bin"))));
        // On the peer, only within its folder.
        QVERIFY(QFile::link(peerPath(QStringLiteral("home/demo/linked.bin")), peerPath(QStringLiteral("home/demo/inside"))));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret.bin")), peerPath(QStringLiteral("home/demo/outside"))));
        const qint64 in = send(QStringLiteral("/home/demo/inside"), local.filePath(QStringLiteral("in.bin")), true, false);
        const qint64 out = send(QStringLiteral("/home/demo/outside"), local.filePath(QStringLiteral("out.bin")), true, false);
        QVERIFY(waitEnded(in) && waitEnded(out));
        QCOMPARE(row(in).state, JobState::done);
        QCOMPARE(row(out).err, QStringLiteral("Access denied: /home/demo/outside"));
        QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("out.bin"))));
    }

    void rateAndLatencyOfThePeer()
    {
        // The rate is in bytes per second and goes to the core with the peer's other settings.
        openPeer(QStringLiteral("Linux"), {{"rate", 8 * kMiB}});
        QVERIFY(makeFile(peerPath(QStringLiteral("home/demo/f.bin")), 4 * kMiB));
        QTemporaryDir local;
        QElapsedTimer timer;
        timer.start();
        const qint64 id = send(QStringLiteral("/home/demo/f.bin"), local.filePath(QStringLiteral("f.bin")), true, false);
        QVERIFY(waitEnded(id));
        // Checked before the time, since a job that failed early would also be a fast one.
        QCOMPARE(row(id).state, JobState::done);
        // 4 MiB at 8 MiB/s: half a second at least.
        QVERIFY2(timer.elapsed() >= 450, qPrintable(QString::number(timer.elapsed())));
    }

    // A peer that keeps dropping: the cut run's row becomes the one to
    // resume, and offered again after another drop it stays one row; the
    // copy of the job that row had in the core goes, its file stays.
    void droppedConnectionCutsTheJob()
    {
        openPeer(QStringLiteral("Linux"));
        QVERIFY(makeFile(peerPath(QStringLiteral("home/demo/f.bin")), 4 * kMiB));
        QTemporaryDir local;
        m_control({{"op", "hold_jobs"}, {"after_bytes", kMiB}});
        const qint64 id = send(QStringLiteral("/home/demo/f.bin"), local.filePath(QStringLiteral("f.bin")), true, false);
        QVERIFY(m_peer->waitFor([&] { return coreJob(id)[QStringLiteral("bytes_written")].toInteger() == kMiB; }));
        m_control({{"op", "drop"}, {"session", m_peer->sessionId}});
        // The row ends by itself with an error, without a cancel. The part file is kept for the
        // resume.
        QVERIFY(waitEnded(id));
        QCOMPARE(row(id).err, QStringLiteral("Connection lost"));
        QCOMPARE(partFiles(local.path()).size(), 1);
        // Connected again, the session is offered the cut transfer, in its row.
        await(m_peer->api().sessionReconnect(m_peer->sessionId, false));
        QVERIFY(m_peer->waitFor([&] { return m_peer->count(QStringLiteral("load_last_job")) == 1; }));
        QVERIFY(m_peer->waitFor([&] { return jobs().jobTable.value().front().state == JobState::paused; }));
        QCOMPARE(jobs().jobTable.value().size(), 1);
        const qint64 first = jobs().jobTable.value().front().id;
        // The cut run's row was taken over under a new id, so from here on id must not be looked
        // up in the table.
        QVERIFY(first != id);
        QVERIFY(jobs().jobTable.value().front().err.isEmpty());
        // Filed in the core, waiting for Resume.
        QVERIFY(m_peer->waitFor([&] { return coreJob(first)[QStringLiteral("state")].toString() == u"paused"; }));

        // Dropped again before Resume: offered again, still one row.
        m_control({{"op", "drop"}, {"session", m_peer->sessionId}});
        await(m_peer->api().sessionReconnect(m_peer->sessionId, false));
        // The row is paused already, so its state cannot show that the second offer has arrived;
        // the counts of events and calls can.
        QVERIFY(m_peer->waitFor([&] { return m_peer->count(QStringLiteral("load_last_job")) == 2; }));
        // The one cancelled is the core's copy under the id in first, replaced by the new offer.
        // The part file must survive this, because the new offer resumes from it.
        QVERIFY(m_peer->waitFor([&] { return m_control.countOf(QStringLiteral("session_cancel_job"), m_peer->sessionId) == 1; }));
        QCOMPARE(jobs().jobTable.value().size(), 1);
        const JobProgress offered = jobs().jobTable.value().front();
        QCOMPARE(offered.state, JobState::paused);
        QVERIFY(offered.id != first);
        QCOMPARE(partFiles(local.path()).size(), 1);
        jobs().resumeJob(offered.id);
        QVERIFY(waitEnded(offered.id));
        QVERIFY2(row(offered.id).state == JobState::done, qPrintable(row(offered.id).err));
        QCOMPARE(sha256Of(local.filePath(QStringLiteral("f.bin"))), sha256Of(peerPath(QStringLiteral("home/demo/f.bin"))));
        // 1 of the 4 MiB was kept through two drops, so 3 MiB are sent.
        QCOMPARE(coreJob(offered.id)[QStringLiteral("bytes_sent")].toInteger(), 3 * kMiB);
    }

    // Two copies of one offer in the core (two windows, or a row from before
    // a reconnection): cancelling one keeps the file the other resumes from.
    void staleOfferCancelledKeepsThePart()
    {
        openPeer(QStringLiteral("Linux"));
        const qint64 size = 8 * kMiB;
        const QString source = peerPath(QStringLiteral("home/demo/big.bin"));
        QVERIFY(makeFile(source, size, 4));
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("big.bin"));
        const qint64 held = 3 * kMiB;
        m_control({{"op", "hold_jobs"}, {"after_bytes", held}});
        const qint64 cut = send(QStringLiteral("/home/demo/big.bin"), target, true, false, size);
        QVERIFY(m_peer->waitFor([&] { return coreJob(cut)[QStringLiteral("bytes_written")].toInteger() == held; }));
        m_peer.reset();
        QCOMPARE(partFiles(local.path()).size(), 1);

        m_peer = std::make_unique<FilePeer>(m_core);
        QVERIFY(m_peer->open(m_peerId));
        QVERIFY(m_peer->waitFor([&] { return m_control.countOf(QStringLiteral("session_add_job"), m_peer->sessionId) == 1; }));
        const qint64 older = jobs().jobTable.value().front().id;
        // Taken from the job list's own counter, so it cannot clash with the id of the offered
        // row.
        const qint64 newer = jobs().jobID().next();
        await(m_peer->api().sessionAddJob(m_peer->sessionId, int32_t(newer), QStringLiteral("/home/demo/big.bin"), target, 0, false, true));
        // Cancelling a lone offer removes its part file, as cancelledLastJobIsForgotten shows.
        // Here another job has the same target, so the file must stay.
        await(m_peer->api().sessionCancelJob(m_peer->sessionId, int32_t(older)));
        QCOMPARE(partFiles(local.path()).size(), 1);
        await(m_peer->api().sessionResumeJob(m_peer->sessionId, int32_t(newer), true));
        // The newer job was added straight to the core and has no row in the job list, so
        // waitEnded cannot be used.
        QVERIFY(m_peer->waitFor([&] { return coreJob(newer)[QStringLiteral("state")].toString() == u"done"; }, 60000));
        QCOMPARE(sha256Of(target), sha256Of(source));
        // 8 - 3 = 5 MiB: the newer job went on from the bytes the cut one had left.
        QCOMPARE(coreJob(newer)[QStringLiteral("bytes_sent")].toInteger(), size - held);
        QVERIFY(partFiles(local.path()).isEmpty());
    }

    void sessionClosedWithThreeJobsRunning()
    {
        openPeer(QStringLiteral("Linux"));
        QTemporaryDir local;
        QList<qint64> ids;
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i);
            QVERIFY(makeFile(local.filePath(name), 4 * kMiB, quint32(i + 20)));
            // Ordered anew before each send, so that each of the three uploads stops at 1 MiB.
            m_control({{"op", "hold_jobs"}, {"after_bytes", kMiB}});
            ids.append(send(local.filePath(name), QStringLiteral("/home/demo/") + name, false, false));
        }
        // All three must be under way before the session is closed, or one might be cut before it
        // had written anything.
        for (const qint64 id : ids)
            QVERIFY(m_peer->waitFor([&] { return coreJob(id)[QStringLiteral("bytes_written")].toInteger() == kMiB; }));
        // The session id goes away with m_peer, but coreJob still needs it to find the jobs.
        const QString session = m_peer->sessionId;
        m_peer.reset();
        // Read without waiting: by the time the session is destroyed the core has already marked
        // its jobs.
        for (const qint64 id : ids)
            QCOMPARE(coreJob(id, session)[QStringLiteral("state")].toString(), QStringLiteral("cut_off"));
        // The last of them is the peer's last job; its file waits beside its name.
        QCOMPARE(partFiles(peerPath(QStringLiteral("home/demo"))).size(), 1);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc file has to be included here too.
TAVELIN_TEST(TstTransfers)
#include "tst_transfers.moc"
