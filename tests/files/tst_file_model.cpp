// The session's file model on a file-transfer window over the stand-in
// core: both panes open at their start folders, navigate, keep their sort
// and selection, remember per peer where they were, and read the peer's
// events; the overwrite questions wait in a strict queue.
#include "files_window.h"
#include "test_main.h"

#include "files/base_event_loop.h"
#include "files/file_dialog_event_loop.h"
#include "files/pending_result.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <chrono>

using namespace quillon;
using namespace quillon::files;
using namespace tavelin::test;
using namespace std::chrono_literals;

// Named: a unity build merges the anonymous namespaces of its files.
namespace file_model_test {

// The bool exists only for its initialiser: the lambda runs while the program's globals are set up
// and puts installFileModel into the list returned by setUps(), so no call has to be added
// elsewhere.
const bool s_installed = [] {
    setUps().push_back(installFileModel);
    return true;
}();

// Must match, to the letter, the reason the model logs for a read that was pending across a
// reconnection; reconnection() searches the log for it.
const QString kReadCancelled = QStringLiteral("Remote directory read cancelled because the session changed");

// Returns the JSON as text, not as an object, because a file_dir event carries its listing in a
// string field and tryCompleteTask() takes the same string. The id decides where a listing goes: 0
// is used for plain folder reads, a job's id for the file list of a transfer.
QString listingText(qint64 id, const QString &path, const QJsonArray &entries)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"id", id}, {"path", path}, {"entries", entries}}).toJson(QJsonDocument::Compact));
}

// The modified time is the same for every entry, so entries differ by name and size alone. No path
// is given: the model has to build it from the listing's path and the name.
QJsonObject fileEntry(const QString &name, qint64 size)
{
    return {{"entry_type", 4}, {"modified_time", 1700000000}, {"name", name}, {"size", size}};
}

// True only if the whole content was written; a failed write returns -1 and so never equals the
// size. The file is closed on return, so a listing read afterwards finds it complete.
bool writeFile(const QString &path, const QByteArray &bytes = "x")
{
    // Creates missing parents, so "B/sub/x" yields B and B/sub as well. The result is not checked
    // here because a missing folder makes the open below fail.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An event of the queue whose handler waits for the test to let it go.
class GatedEvent : public BaseEvent<FileDialogType, QJsonObject>
{
public:
    // The base is initialised before the members, so the JSON id is copied from the parameter
    // before the parameter is moved into the field of the same name.
    GatedEvent(QString name, QStringList *log)
        : BaseEvent(FileDialogType::overwrite, QJsonObject{{"id", name}}), name(std::move(name)), log(log)
    {
    }

    // The lambda is a plain function that calls a member coroutine. The coroutine's frame keeps
    // the event's this pointer itself, so it does not depend on the lambda's captures once it has
    // started. The event must outlive the wait, which is why the tests hold their own shared
    // pointers to it.
    Callback findCallback(FileDialogType) override
    {
        return [this](QJsonObject) { return run(); };
    }

    // Suspends between its two log lines until the gate is completed. If the gate was completed
    // before the event started, both lines are written in one go, as event b in queueKeepsOrder()
    // shows.
    QCoro::Task<void> run()
    {
        log->append(name + QStringLiteral(" started"));
        co_await gate->wait();
        log->append(name + QStringLiteral(" ended"));
    }

    const QString name;
    // Not owned. The list belongs to the test function and has to live until the handler has
    // written its last line.
    QStringList *log;
    // One gate per event, so a test can complete them in an order other than that of the queue.
    std::shared_ptr<SharedResult<>> gate = SharedResult<>::make();
};

} // namespace file_model_test

using namespace file_model_test;

class TstFileModel : public QObject
{
    Q_OBJECT

private:
    SimControl m_control;
    std::unique_ptr<QTemporaryDir> m_peerRoot;
    std::unique_ptr<QTemporaryDir> m_local;
    // Counts up across the whole run and is not reset by init(), so no test meets the folders or
    // flags that an earlier one stored under the same peer id.
    int m_nextPeer = 440000100;

    // A peer of its own (the core keeps its options per peer) with its own folder.
    QString addPeer(const QString &platform, const QString &password = {})
    {
        // The first peer is 440000100, the next 440000101, and so on.
        const QString id = QString::number(m_nextPeer++);
        // The user name fixes the home the tests expect: "demo" gives C:\Users\demo on a Windows
        // peer, "u" gives /home/u on the others. The root is the folder on this disk that stands
        // for the peer's file system.
        QJsonObject peer{{"id", id}, {"platform", platform}, {"username", platform == u"Windows" ? "demo" : "u"},
                         {"files", QJsonObject{{"root", m_peerRoot->path()}}}};
        // Left out when empty, so such a peer lets a session in without asking.
        // closeRemembersFolders() sets one to get a session that stays unconnected.
        if (!password.isEmpty())
            peer[QStringLiteral("password")] = password;
        if (!m_control.setPeers({peer}))
            return {};
        return id;
    }
    // Maps a peer path to its place on this disk, without the leading slash: the peer's
    // /home/u/B/b1 is peerPath("home/u/B/b1").
    QString peerPath(const QString &relative) const { return m_peerRoot->filePath(relative); }
    QString localPath(const QString &relative) const { return m_local->filePath(relative); }
    // Counts the journalled reads whose second argument is exactly this path; the comparison adds
    // 1 or 0 per entry. Spellings are told apart, so "/C:" and "C:\" have separate counts. Works
    // only while the journal is on, which init() sees to.
    int remoteReads(const QString &sessionId, const QString &path) const
    {
        int n = 0;
        for (const auto &entry : m_control.entriesOf(QStringLiteral("session_read_remote_dir"), sessionId))
            n += entry[QStringLiteral("args")][1].toString() == path;
        return n;
    }
    // Key and value of each option stored in the session, in journal order, so a comparison with
    // it checks the order of the saves and that nothing else was saved.
    QJsonArray peerOptionsStored(const QString &sessionId) const
    {
        QJsonArray out;
        for (const auto &entry : m_control.entriesOf(QStringLiteral("session_peer_option"), sessionId)) {
            const QJsonArray args = entry[QStringLiteral("args")].toArray();
            out.append(QJsonArray{args[1], args[2]});
        }
        return out;
    }

private Q_SLOTS:
    void init()
    {
        // The reset comes first and the journal is switched on last, so the entries a test counts
        // begin with the test's own calls.
        m_control({{"op", "reset"}});
        // Assigning a new folder deletes the previous test's one with its content. The windows
        // that used it were locals of that test and are gone by now.
        m_peerRoot = std::make_unique<QTemporaryDir>();
        m_local = std::make_unique<QTemporaryDir>();
        QVERIFY(m_peerRoot->isValid() && m_local->isValid());
        m_control.journal(true);
    }

    void cleanup()
    {
        // Runs after a failed test too. Recording stops before the entries are fetched, so nothing
        // is added in between.
        m_control.journal(false);
        m_control.entries(true);
    }

    // A Windows peer: "/C:" reads the drive's root, and above a drive root
    // lies the list of the peer's drives.
    void windowsDrives()
    {
        const QString peer = addPeer(QStringLiteral("Windows"));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        QVERIFY(w.ready());
        // With no folder saved for this peer, the remote pane starts at the home of user "demo".
        QCOMPARE(w.remote().directory.value().path, QStringLiteral("C:\\Users\\demo"));
        QVERIFY(w.remote().options.value().isWindows);
        // The kind of path is a property of each pane: the peer's platform must not leak into the
        // local pane, which stays on this computer's rules.
        QVERIFY(!w.local().options.value().isWindows);

        QVERIFY(await(w.remote().openDirectory(QStringLiteral("/C:"))));
        QCOMPARE(w.remote().directory.value().path, QStringLiteral("C:\\"));
        // The two counts show where the translation happens: "/C:" is turned into "C:\" before the
        // request leaves, so the peer never sees the first form.
        QCOMPARE(remoteReads(w.sessionId(), QStringLiteral("C:\\")), 1);
        QCOMPARE(remoteReads(w.sessionId(), QStringLiteral("/C:")), 0);

        QVERIFY(await(w.remote().goToParentDirectory()));
        const FileDirectory drives = w.remote().directory.value();
        QCOMPARE(drives.path, QStringLiteral("/"));
        QCOMPARE(entryNames(drives), (QStringList{QStringLiteral("C:"), QStringLiteral("D:")}));
        QVERIFY(drives.entries.front()->isDrive());
        // A drive's entry carries the path "/C:", the form openDirectory() accepts above, and not
        // the "C:\" that the pane shows once the drive is open.
        QCOMPARE(drives.entries.front()->path, QStringLiteral("/C:"));
        // The history holds the translated path of the folder that was left, so going back would
        // read "C:\" directly.
        QCOMPARE(w.remote().history.value().last(), QStringLiteral("C:\\"));
        // A drive of the list opens as its root.
        QVERIFY(await(w.remote().openDirectory(drives.entries.back()->path)));
        QCOMPARE(w.remote().directory.value().path, QStringLiteral("D:\\"));
        QVERIFY(entryNames(w.remote().directory.value()).contains(QStringLiteral("Data")));
    }

    // Navigation, on this computer's pane and on the peer's.
    void navigation_data()
    {
        QTest::addColumn<bool>("isLocal");
        QTest::newRow("local") << true;
        QTest::newRow("remote") << false;
    }
    void navigation()
    {
        QFETCH(bool, isLocal);
        const QString peer = addPeer(QStringLiteral("Linux"));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        QVERIFY(w.ready());
        // From here on both rows run the same steps through this reference; only file creation and
        // the holding of reads differ by side.
        FileController &pane = isLocal ? w.local() : w.remote();
        const QString base = isLocal ? m_local->path() : QStringLiteral("/home/u");
        // Creates the file where the pane under test will list it: in the local folder, or beneath
        // the peer's home on disk.
        const auto make = [&](const QString &relative) {
            return writeFile(isLocal ? localPath(relative) : peerPath(QStringLiteral("home/u/") + relative));
        };
        QVERIFY(make(QStringLiteral("A/a1")) && make(QStringLiteral("A/a2")) && make(QStringLiteral("B/b1")));
        QVERIFY(make(QStringLiteral("B/sub/x")) && make(QStringLiteral("B/zeta")) && make(QStringLiteral("B/alpha")));
        const QString a = base + QStringLiteral("/A");
        const QString b = base + QStringLiteral("/B");
        QCOMPARE(pane.directory.value().path, base);

        // A, then B before A's answer: B is shown, and A's caller hears success.
        if (!isLocal)
            m_control({{"op", "hold_reads"}, {"path", a}});
        // follow() lets the open run on without waiting for it, so the second one can begin while
        // the first is under way.
        const auto first = follow(pane.openDirectory(a));
        const auto second = follow(pane.openDirectory(b));
        QTRY_VERIFY(second->done);
        QVERIFY(*second->value);
        QCOMPARE(pane.directory.value().path, b);
        if (!isLocal) {
            // On the remote side A is certain to be unanswered while B is already shown, so
            // releasing it now produces a late answer.
            QVERIFY(!first->done);
            m_control({{"op", "release_reads"}, {"path", a}});
        }
        QTRY_VERIFY(first->done);
        // Being overtaken is not a failure: the caller hears true although its folder is not the
        // one shown.
        QVERIFY(*first->value);
        // Gives A's late listing time to reach the pane, so that the next check would catch it
        // replacing B.
        w.settle();
        QCOMPARE(pane.directory.value().path, b);

        // A, then B, then back: A.
        QVERIFY(await(pane.openDirectory(a)));
        QVERIFY(await(pane.openDirectory(b)));
        QVERIFY(await(pane.goBack()));
        QCOMPARE(pane.directory.value().path, a);

        // Back skips an element equal to the folder shown; "" ends it.
        pane.history.set({QString(), b, a});
        QVERIFY(await(pane.goBack()));
        QCOMPARE(pane.directory.value().path, b);
        QCOMPARE(pane.history.value(), QStringList{QString()});
        // Takes the empty string, finds no folder in it and reports false. The element is used up
        // all the same, and the pane stays on B.
        QVERIFY(!await(pane.goBack()));
        QCOMPARE(pane.directory.value().path, b);
        QVERIFY(pane.history.value().isEmpty());

        // Descending by name holds for the next folder too.
        QVERIFY(await(pane.openDirectory(a)));
        // False means descending. The listing already shown is re-sorted at once, without another
        // read.
        pane.changeSortStyle(SortBy::name, false);
        QCOMPARE(entryNames(pane.directory.value()), (QStringList{QStringLiteral("a2"), QStringLiteral("a1")}));
        QVERIFY(await(pane.openDirectory(b)));
        // Folders stay ahead of files even in descending order: "sub" comes first, then zeta, b1
        // and alpha.
        QCOMPARE(entryNames(pane.directory.value()),
                 (QStringList{QStringLiteral("sub"), QStringLiteral("zeta"), QStringLiteral("b1"), QStringLiteral("alpha")}));

        // Refresh: a selected file is the new listing's entry of that path.
        const EntryPtr zeta = pane.directory.value().entries.at(1);
        pane.selectedItems().add(zeta);
        pane.selectedItems().add(pane.directory.value().entries.at(2));
        // Deleted behind the pane's back, so the refresh finds one selected path still present and
        // one gone. The gone one has to leave the selection.
        QVERIFY(QFile::remove(isLocal ? localPath(QStringLiteral("B/b1")) : peerPath(QStringLiteral("home/u/B/b1"))));
        QVERIFY(await(pane.refresh()));
        const QList<EntryPtr> selected = pane.selectedItems().items.value();
        QCOMPARE(selected.size(), 1);
        // The refresh creates new entry objects. The selection has to move to them by path, since
        // the old pointer no longer belongs to the listing shown.
        QVERIFY(selected.front() != zeta);
        QCOMPARE(selected.front()->path, b + QStringLiteral("/zeta"));
        QVERIFY(pane.directory.value().entries.contains(selected.front()));

        // ".." goes up, recording where it was.
        QVERIFY(await(pane.openDirectory(QStringLiteral(".."))));
        QCOMPARE(pane.directory.value().path, base);
        QCOMPARE(pane.history.value().last(), b);
    }

    // A peer whose home is not known yet: the listing that answers the home
    // request becomes the home, and is shown while nothing was opened. A
    // large one is read off the UI thread and arrives the same way.
    void unknownHome_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one entry") << 1;
        QTest::newRow("an event too large to read at once") << 3000;
    }
    void unknownHome()
    {
        QFETCH(int, count);
        LogCapture log;
        const QString peer = addPeer(QStringLiteral("Linux"));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        // Session events are handled, but the clock does not move, so the timers that start the
        // panes have not fired.
        w.settle();
        // The remote pane starts only after the local one (the clock stands still).
        QCOMPARE(w.remote().openGeneration(), 0);
        // "notes.txt" sorts before every "z-" name, so the first entry is the same for both row
        // sizes.
        QJsonArray entries{fileEntry(QStringLiteral("notes.txt"), 5)};
        for (int i = 1; i < count; ++i)
            entries.append(fileEntry(QStringLiteral("z-%1.txt").arg(i), i));
        const QString value = listingText(0, "/home/u", entries);
        // Makes sure that the rows lie on different sides of 64 KiB. An entry takes about 75
        // characters, so 3000 of them come to well over 200,000, while a single one stays far
        // below 65,536.
        QCOMPARE(value.size() > 64 * 1024, count > 1);
        // The flag is_local travels as the text "false", not as a JSON boolean. Id 0 marks the
        // listing as no job's.
        QVERIFY(m_control.inject(w.sessionId(), QJsonObject{{"name", "file_dir"}, {"value", value}, {"is_local", "false"}}));
        // Waited for, not compared at once, because the large listing is read on another thread.
        QTRY_COMPARE(w.remote().homePath(), QStringLiteral("/home/u"));
        QCOMPARE(w.remote().directory.value().path, QStringLiteral("/home/u"));
        QCOMPARE(w.remote().directory.value().entries.size(), qsizetype(count));
        QCOMPARE(entryNames(w.remote().directory.value()).front(), QStringLiteral("notes.txt"));
        QCOMPARE(w.remote().directory.value().entries.front()->path, QStringLiteral("/home/u/notes.txt"));
        QVERIFY(log.contains(QStringLiteral("init remote home: /home/u")));

        // Home asks the peer anew: its answer to "" is the home again.
        QVERIFY(w.ready());
        QVERIFY(await(w.remote().openDirectory(QStringLiteral("/home"))));
        // The same line was logged when the home first became known; without clearing, the check
        // below would pass on the old one.
        log.clear();
        QVERIFY(await(w.remote().goToHomeDirectory()));
        QCOMPARE(w.remote().directory.value().path, QStringLiteral("/home/u"));
        QCOMPARE(w.remote().homePath(), QStringLiteral("/home/u"));
        QVERIFY(log.contains(QStringLiteral("init remote home: /home/u")));
        // Counted over the whole session, so it also shows that neither the start nor the open of
        // /home asked for the home.
        QCOMPARE(remoteReads(w.sessionId(), QString()), 1);
    }

    // The start folders: one that cannot be read gives way to the next; with
    // none readable, all are tried once more 1 s later.
    void startFolders_data()
    {
        QTest::addColumn<bool>("homeReadable");
        QTest::newRow("the saved folder is gone") << true;
        QTest::newRow("nothing reads at first") << false;
    }
    void startFolders()
    {
        QFETCH(bool, homeReadable);
        LogCapture log;
        const QString peer = addPeer(QStringLiteral("Linux"));
        const QString home = localPath(QStringLiteral("home"));
        const QString saved = localPath(QStringLiteral("gone"));
        // In the other row neither the saved folder nor the home exists, so the first round of
        // start folders ends with nothing open.
        if (homeReadable)
            QVERIFY(QDir().mkpath(home));
        FilesWindow w(home);
        QVERIFY(w.open(peer));
        // Read after the first 100 ms.
        await(w.window.core().sessionPeerOption(w.sessionId(), QStringLiteral("local_dir"), saved));
        w.settle();
        w.advance(100ms);
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to openDirectory %1: ").arg(saved)));
        if (homeReadable) {
            QTRY_COMPARE(w.local().directory.value().path, home);
            return;
        }
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to openDirectory %1: ").arg(home)));
        QVERIFY(w.local().directory.value().path.isEmpty());
        QVERIFY(QDir().mkpath(home));
        const int before = m_control.countOf(QStringLiteral("session_read_local_dir_sync"), w.sessionId());
        // One read for the saved folder and one for the home: the first round is over, and the
        // pane does not go on trying by itself.
        QCOMPARE(before, 2);
        // The clock is moved by hand, so the wait can be checked to the millisecond: at 999 ms
        // there is still no new read, and 1 ms more starts the second round.
        w.advance(999ms);
        QCOMPARE(m_control.countOf(QStringLiteral("session_read_local_dir_sync"), w.sessionId()), before);
        w.advance(1ms);
        QTRY_COMPARE(w.local().directory.value().path, home);
        // The second round begins again with the saved folder instead of going straight to the
        // home, so its failure is logged twice.
        QCOMPARE(log.count(QStringLiteral("Failed to openDirectory %1: ").arg(saved)), 2);
    }

    // Closing saves each pane's folder and hidden flag for the next session
    // with the peer; a session that never connected changes none of them.
    void closeRemembersFolders()
    {
        const QString peer = addPeer(QStringLiteral("Linux"), QStringLiteral("secret-1"));
        QVERIFY(QDir().mkpath(localPath(QStringLiteral("work"))));
        QVERIFY(writeFile(peerPath(QStringLiteral("home/u/Documents/.hidden"))));
        const QString documents = QStringLiteral("/home/u/Documents");
        {
            FilesWindow w(m_local->path());
            QVERIFY(w.open(peer, QStringLiteral("secret-1")));
            QVERIFY(w.ready());
            QVERIFY(await(w.local().openDirectory(localPath(QStringLiteral("work")))));
            QVERIFY(await(w.remote().openDirectory(documents)));
            QVERIFY(!entryNames(w.remote().directory.value()).contains(QStringLiteral(".hidden")));
            QVERIFY(await(w.remote().toggleShowHidden()));
            QVERIFY(entryNames(w.remote().directory.value()).contains(QStringLiteral(".hidden")));
            w.runFor(1500ms);
            await(w.model->close());
            // The list covers the whole session, so these four saves are the only ones: opening
            // folders and toggling hidden files stored nothing before the close. A flag that is
            // off is stored as an empty string, one that is on as "Y".
            QCOMPARE(peerOptionsStored(w.sessionId()),
                     (QJsonArray{QJsonArray{"local_dir", localPath(QStringLiteral("work"))}, QJsonArray{"local_show_hidden", ""},
                                 QJsonArray{"remote_dir", documents}, QJsonArray{"remote_show_hidden", "Y"}}));
            // After the saves, closing also clears the pane's folder and options.
            QVERIFY(w.remote().directory.value().path.isEmpty());
            QCOMPARE(w.remote().options.value(), DirectoryOptions());
        }
        {
            FilesWindow w(m_local->path());
            QVERIFY(w.open(peer, QStringLiteral("secret-1")));
            QVERIFY(w.ready());
            QCOMPARE(w.remote().directory.value().path, documents);
            QVERIFY(w.remote().options.value().showHidden);
            QVERIFY(entryNames(w.remote().directory.value()).contains(QStringLiteral(".hidden")));
            QCOMPARE(w.local().directory.value().path, localPath(QStringLiteral("work")));
            QVERIFY(!w.local().options.value().showHidden);
        }
        {
            // Asked for a password nobody gives: no peer info, no listing.
            FilesWindow w(m_local->path());
            // Started by hand, without the password, so that the session and its model exist
            // though the login is never completed.
            quillon::session::StartArguments arguments;
            arguments.isFileTransfer = true;
            w.ffi = w.window.open(peer, arguments);
            w.model = FileModel::of(*w.ffi);
            // Real time, not the test clock: it gives the core a chance to deliver peer info
            // before the check that none came.
            QTest::qWait(100);
            QVERIFY(!w.ffi->ffiModel->pi.isSet->value());
            await(w.model->close());
            // The panes never opened, so saving their empty paths at the close would have wiped
            // the folders stored by the first session.
            QCOMPARE(peerOptionsStored(w.sessionId()), QJsonArray());
            w.model.reset();
        }
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer, QStringLiteral("secret-1")));
        // Reads the options back from the core in a fourth session, as proof that the unconnected
        // one left the values of the earlier ones in place.
        for (const char *key : {"remote_dir", "remote_show_hidden", "local_dir", "local_show_hidden"}) {
            const QString stored = await(w.window.core().sessionGetPeerOption(w.sessionId(), QLatin1String(key)));
            const QString expected = QLatin1String(key) == u"remote_dir" ? documents
                : QLatin1String(key) == u"remote_show_hidden"            ? QStringLiteral("Y")
                : QLatin1String(key) == u"local_dir"                     ? localPath(QStringLiteral("work"))
                                                                         : QString();
            QCOMPARE(stored, expected);
        }
    }

    // The peer's error for a plain read, with one read pending, fails that read.
    void jobErrorFailsTheRead()
    {
        LogCapture log;
        const QString peer = addPeer(QStringLiteral("Linux"));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        QVERIFY(w.ready());
        w.runFor(1500ms);
        const QString held = QStringLiteral("/home/u/Music");
        // The core keeps its answer back, so the injected error is the only thing that can end the
        // read.
        m_control({{"op", "hold_reads"}, {"path", held}});
        const auto read = follow(w.remote().openDirectory(held));
        // The error must not be sent before the fetcher has registered the read, or there would be
        // nothing for it to fail.
        QTRY_VERIFY(w.model->fileFetcher().hasPendingRemoteRead(held));
        // The error names no path and has id 0, which belongs to no job. It can be matched to the
        // read only because a single one is pending.
        QVERIFY(m_control.inject(w.sessionId(), QJsonObject{{"name", "job_error"}, {"id", "0"}, {"err", "Disk on fire"}}));
        QTRY_VERIFY(read->done);
        QVERIFY(!*read->value);
        QVERIFY(log.contains(QStringLiteral("Failed to openDirectory /home/u/Music: Disk on fire")));
        // A failed open leaves the folder shown before it in place.
        QCOMPARE(w.remote().directory.value().path, QStringLiteral("/home/u"));
        m_control({{"op", "release_reads"}, {"path", held}});
    }

    // A job's end reloads the folder the pane is opening, not the one it
    // still shows: the reload must not overtake the user's navigation.
    void jobEndReloadsTheFolderBeingOpened()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        QVERIFY(w.ready());
        w.runFor(1500ms);
        // Written before the folder is opened, so the held listing has content to be recognised
        // by.
        QVERIFY(writeFile(peerPath(QStringLiteral("home/u/B/b1"))));
        const QString held = QStringLiteral("/home/u/B");
        m_control({{"op", "hold_reads"}, {"path", held}});
        const auto opened = follow(w.remote().openDirectory(held));
        QTRY_VERIFY(w.model->fileFetcher().hasPendingRemoteRead(held));
        // Taken while B is pending and the pane still shows /home/u. A reload of the wrong folder
        // would raise this count.
        const int readsOfHome = remoteReads(w.sessionId(), QStringLiteral("/home/u"));
        // No row has this id: its end reloads both panes.
        QVERIFY(m_control.inject(w.sessionId(), QJsonObject{{"name", "job_done"}, {"id", 77}, {"file_num", 0}}));
        // The job's end has to be handled while B is still held; that is the moment when the
        // folder shown and the folder being opened differ.
        w.settle();
        m_control({{"op", "release_reads"}, {"path", held}});
        QTRY_VERIFY(opened->done);
        QVERIFY(*opened->value);
        w.settle();
        QCOMPARE(w.remote().directory.value().path, held);
        QCOMPARE(entryNames(w.remote().directory.value()), QStringList{QStringLiteral("b1")});
        QCOMPARE(remoteReads(w.sessionId(), QStringLiteral("/home/u")), readsOfHome);
        // With nothing under way, the folder shown is reloaded.
        QVERIFY(writeFile(peerPath(QStringLiteral("home/u/B/b2"))));
        QVERIFY(m_control.inject(w.sessionId(), QJsonObject{{"name", "job_done"}, {"id", 78}, {"file_num", 0}}));
        QTRY_COMPARE(entryNames(w.remote().directory.value()), (QStringList{QStringLiteral("b1"), QStringLiteral("b2")}));
    }

    // A large folder's listing, read and being sorted on a worker, is
    // overtaken by a newer open: the newer folder stays on the pane.
    void openOvertakenWhileSorting()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        QVERIFY(w.ready());
        w.runFor(1500ms);
        const QString big = QStringLiteral("/home/u/Big");
        const QString small = QStringLiteral("/home/u/Small");
        // Both reads are held because the test answers them itself through tryCompleteTask(),
        // which gives it control over the moment each listing arrives.
        m_control({{"op", "hold_reads"}, {"path", big}});
        m_control({{"op", "hold_reads"}, {"path", small}});
        QJsonArray bigEntries;
        // The "<=" makes one entry more than the limit, the smallest listing that is sorted on a
        // worker instead of in place.
        for (int i = 0; i <= kInlineListingLimit; ++i)
            bigEntries.append(fileEntry(QStringLiteral("f%1").arg(i), i));

        // One worker, held: the big listing's sort waits for it.
        QThreadPool &pool = *QThreadPool::globalInstance();
        const int threads = pool.maxThreadCount();
        // The global pool is shared with other code: earlier work has to finish first, or it could
        // hold the one thread left by the next line.
        pool.waitForDone();
        pool.setMaxThreadCount(1);
        QSemaphore gate;
        // A failing check returns from the function early, so the clean-up sits in a guard. The
        // gate is released before the wait, since the blocked worker would otherwise keep
        // waitForDone() from returning. A second release after the one below only raises the
        // semaphore's count. The guard is declared after the gate and so runs while the gate still
        // exists.
        const auto restore = qScopeGuard([&] {
            gate.release();
            pool.waitForDone();
            pool.setMaxThreadCount(threads);
        });
        // Takes up the single worker until the gate is released; work started later has to queue
        // behind it.
        pool.start([&gate] { gate.acquire(); });

        const auto first = follow(w.remote().openDirectory(big));
        QTRY_VERIFY(w.model->fileFetcher().hasPendingRemoteRead(big));
        w.model->fileFetcher().tryCompleteTask(listingText(0, big, bigEntries), QStringLiteral("false"));
        w.settle();
        // The listing has arrived, but its sort is stuck behind the blocker, so the open is caught
        // between reading and showing.
        QVERIFY(!first->done);

        const auto second = follow(w.remote().openDirectory(small));
        QTRY_VERIFY(w.model->fileFetcher().hasPendingRemoteRead(small));
        // One entry lies below the limit and is sorted without the pool, so this open completes
        // although the only worker is blocked.
        w.model->fileFetcher().tryCompleteTask(listingText(0, small, {fileEntry(QStringLiteral("s"), 1)}), QStringLiteral("false"));
        QTRY_VERIFY(second->done);
        QCOMPARE(w.remote().directory.value().path, small);

        // The big sort now runs and finishes after the small folder is on the pane; its result
        // must be dropped, while its caller still hears success.
        gate.release();
        QTRY_VERIFY(first->done);
        QVERIFY(*first->value);
        w.settle();
        QCOMPARE(w.remote().directory.value().path, small);
        QCOMPARE(entryNames(w.remote().directory.value()), QStringList{QStringLiteral("s")});
    }

    // A transfer's own file list from the peer gives its row the totals;
    // sizes whose sum would pass the largest size stop there.
    void jobFileListSetsTotals_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<qint64>("total");
        QTest::newRow("three files") << QList<qint64>{1000, 24, 0} << qint64(1024);
        // The largest qint64 is about 9.22e18, so one value of 9e18 fits but two make 1.8e19 and
        // would wrap. The 5 that follows in the second row checks that the total stays at the
        // limit once it is reached. The third row does the same downwards.
        const qint64 huge = 9'000'000'000'000'000'000;
        QTest::newRow("past the largest size") << QList<qint64>{huge, huge, 5} << std::numeric_limits<qint64>::max();
        QTest::newRow("below the smallest") << QList<qint64>{-huge, -huge} << std::numeric_limits<qint64>::min();
    }
    void jobFileListSetsTotals()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(qint64, total);
        LogCapture log;
        const QString peer = addPeer(QStringLiteral("Linux"));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        Entry source;
        source.path = QStringLiteral("/home/u/Music");
        source.entryType = 0;
        // The job's id goes into the listing below and ties it to this row.
        const qint64 id = w.jobs().addTransferJob(source, true);
        QJsonArray entries;
        // The current length serves as a counter, giving f0.mp3, f1.mp3 and so on.
        for (const qint64 size : sizes)
            entries.append(fileEntry(QStringLiteral("f%1.mp3").arg(entries.size()), size));
        QVERIFY(m_control.inject(w.sessionId(), QJsonObject{{"name", "file_dir"}, {"value", listingText(id, "/home/u/Music", entries)},
                                                            {"is_local", "false"}}));
        // Looks the row up anew on each call, because the table is replaced or changed when the
        // listing arrives and a copy would keep the old totals.
        const auto row = [&] { return w.jobs().jobTable.value().at(w.jobs().getJob(id)); };
        QTRY_COMPARE(row().numEntries, sizes.size());
        QCOMPARE(row().totalSize, total);
        QVERIFY(log.contains(QStringLiteral("update receive details: /home/u/Music")));
        // Not the home: the pane shows nothing of it.
        QVERIFY(w.remote().homePath().isEmpty());
        QVERIFY(w.remote().directory.value().path.isEmpty());
    }

    // Questions pushed within one tick: consumed in their order, each after
    // the one before it has returned.
    void queueKeepsOrder()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        FileDialogEventLoop &loop = w.model->evtLoop();
        // An open session polls its queue by timer; the questions below are picked up by the next
        // tick and not by the push itself.
        QVERIFY(loop.timerArmed());
        QStringList log;
        QList<std::shared_ptr<GatedEvent>> events;
        for (const char *name : {"a", "b", "c"}) {
            events.append(std::make_shared<GatedEvent>(QLatin1String(name), &log));
            loop.pushEvent(events.back());
        }
        // One period of the queue. The handler starts inside this call, so the log can be compared
        // directly, without waiting.
        w.window.clock->advance(100ms);
        QCOMPARE(log, QStringList{QStringLiteral("a started")});
        // The timer is off while a handler waits, so no tick can start a second one. The further
        // second on the clock, ten periods long, confirms it.
        QVERIFY(!loop.timerArmed());
        w.window.clock->advance(1s);
        QCOMPARE(log.size(), 1);
        events[1]->gate->complete(); // b's answer before its question: still after a
        events[0]->gate->complete();
        // Completing a's gate does all of this at once: a ends, b starts, finds its gate already
        // complete and ends too, then c starts and waits. No further tick is needed, since one run
        // works through the whole queue.
        QCOMPARE(log, (QStringList{"a started", "a ended", "b started", "b ended", "c started"}));
        events[2]->gate->complete();
        QCOMPARE(log.size(), 6);
        // The timer comes back only after the last handler has returned and the queue is empty.
        QVERIFY(loop.timerArmed());
        QCOMPARE(loop.pendingEvents(), 0);
    }

    // A question whose model has gone is taken out of the queue and does nothing.
    void questionOfAGoneModel()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        std::weak_ptr<FileModel> gone;
        {
            // A second model on a session of its own. Nothing outside the block holds either of
            // them, so the weak pointer expires at its end.
            auto other = FileModel::of(*quillon::session::FFI::create(w.window.engine));
            gone = other;
        }
        QVERIFY(gone.expired());
        auto question = std::make_shared<FileDialogEvent>(FileDialogType::overwrite, QJsonObject{{"id", "7"}}, gone);
        // Without its model the question offers no handler. The loop has to cope with that and
        // drop the event, or it would block those behind it.
        QVERIFY(!question->findCallback(FileDialogType::overwrite));
        w.model->evtLoop().pushEvent(question);
        w.advance(100ms);
        QCOMPARE(w.model->evtLoop().pendingEvents(), 0);
        QVERIFY(!question->overrideConfirm.has_value());
        // Nothing is sent to the core either: the question is dropped, not answered with a skip.
        QCOMPARE(m_control.countOf(QStringLiteral("session_set_confirm_override_file"), w.sessionId()), 0);
    }

    // What the loop carries from one question to the next.
    void queueCarriesBatchAnswers()
    {
        LogCapture log;
        const QString peer = addPeer(QStringLiteral("Linux"));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        JobController &jobs = w.jobs();
        Entry file;
        file.path = QStringLiteral("/home/u/x");
        const qint64 a = jobs.addTransferJob(file, true);
        const qint64 b = jobs.addTransferJob(file, true);
        const qint64 c = jobs.addTransferJob(file, true);
        // The log lines checked below number these batches: a alone is batch 1, b and c together
        // are batch 2.
        jobs.registerTransferConflictBatch({a});
        jobs.registerTransferConflictBatch({b, c});
        // Remembers "overwrite" for the batch of a, so its later questions need no dialog.
        jobs.rememberTransferConflictBatch(a, true);
        // Numbers and flags are passed as text. The returned pointer lets the test read what the
        // loop wrote into the question after it was consumed.
        const auto question = [&](qint64 id, int fileNum) {
            auto event = std::make_shared<FileDialogEvent>(
                FileDialogType::overwrite,
                QJsonObject{{"id", QString::number(id)}, {"read_path", "/home/u/x"}, {"file_num", QString::number(fileNum)},
                            {"is_upload", "false"}, {"is_identical", "false"}},
                w.model);
            w.model->evtLoop().pushEvent(event);
            return event;
        };
        // Job id and overwrite flag of the answers sent to the core, in the order they were sent.
        const auto answers = [&] {
            QList<QPair<int, bool>> out;
            for (const auto &entry : m_control.entriesOf(QStringLiteral("session_set_confirm_override_file"), w.sessionId()))
                out.append({entry[QStringLiteral("args")][1].toInt(), entry[QStringLiteral("args")][3].toBool()});
            return out;
        };

        // A remembered batch, then another one: the second carries nothing.
        const auto first = question(a, 0);
        // Both are pushed before the tick, so one run handles them one after the other and could
        // pass the first answer on.
        const auto second = question(b, 1);
        w.advance(100ms);
        QCOMPARE(first->overrideConfirm, std::optional<bool>(true));
        QVERIFY(!first->skip);
        // The job of the second question is in another batch, so the true found for the first must
        // not reach it. Carrying it over would overwrite files nobody was asked about.
        QVERIFY(!second->overrideConfirm.has_value());
        QVERIFY(!second->skip);
        QVERIFY(log.contains(QStringLiteral("FileDialogEventLoop: consuming<jobId: %1 batchId: 1 overrideConfirm: true, skip: false>").arg(a)));
        QVERIFY(log.contains(QStringLiteral("FileDialogEventLoop: consuming<jobId: %1 batchId: 2 overrideConfirm: null, skip: false>").arg(b)));
        QTRY_COMPARE(answers().size(), 2);
        // Without a dialog to ask, the unanswered one is skipped.
        QCOMPARE(answers(), (QList<QPair<int, bool>>{{int(a), true}, {int(b), false}}));
        // An empty queue makes the loop forget its batch, so the questions below cannot be
        // answered from what it carried.
        QVERIFY(!w.model->evtLoop().batchId.has_value());

        // A remembered batch whose question comes after the queue emptied:
        // answered from the job controller, overwrite for true, skip for none.
        w.advance(300ms);
        question(a, 2);
        w.advance(100ms);
        QTRY_COMPARE(answers().size(), 3);
        QCOMPARE(answers().last(), (QPair<int, bool>{int(a), true}));
        // No value is also a remembered answer: skip this batch. It is stored through c but holds
        // for b's batch as a whole.
        jobs.rememberTransferConflictBatch(c, std::nullopt);
        const auto skipped = question(c, 3);
        w.advance(100ms);
        QTRY_COMPARE(answers().size(), 4);
        QCOMPARE(answers().last(), (QPair<int, bool>{int(c), false}));
        // The core receives false here just as it did for b. The flag tells the two apart: here a
        // remembered skip, there a question left without an answer.
        QVERIFY(skipped->skip);
        QVERIFY(!skipped->overrideConfirm.has_value());
    }

    // A reconnection while a question waits on its handler arms no second
    // check: nothing else starts until the handler returns.
    void reconnectionStartsNoSecondHandler()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        FileDialogEventLoop &loop = w.model->evtLoop();
        QStringList log;
        auto first = std::make_shared<GatedEvent>(QStringLiteral("first"), &log);
        auto second = std::make_shared<GatedEvent>(QStringLiteral("second"), &log);
        loop.pushEvent(first);
        w.window.clock->advance(100ms);
        QCOMPARE(log, QStringList{QStringLiteral("first started")});
        // Both ways in that a reconnection can take are tried, the loop's own and the model's.
        // Neither may arm the timer while the first handler is waiting.
        await(loop.onReady());
        w.model->onReady();
        QVERIFY(!loop.timerArmed());
        loop.pushEvent(second);
        // Ten periods with a question in the queue: a timer armed by mistake would have started
        // the second handler by now.
        w.window.clock->advance(1s);
        QCOMPARE(log, QStringList{QStringLiteral("first started")});
        // The running batch itself picks up the question pushed in the meantime, so the second
        // starts without a tick.
        first->gate->complete();
        QCOMPARE(log, (QStringList{"first started", "first ended", "second started"}));
        second->gate->complete();
        QVERIFY(loop.timerArmed());
        // Armed once: one tick per period.
        await(loop.onReady());
        QVERIFY(loop.timerArmed());
    }

    // A loop closed while its handler waits arms nothing when the handler returns.
    void closedLoopStaysClosed()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        w.runFor(1500ms);
        FileDialogEventLoop &loop = w.model->evtLoop();
        QStringList log;
        auto event = std::make_shared<GatedEvent>(QStringLiteral("only"), &log);
        loop.pushEvent(event);
        w.window.clock->advance(100ms);
        // Makes sure that the close below meets a handler in the middle of its wait.
        QVERIFY(loop.batchRunning());
        // Returns although the handler is still waiting; it does not wait for the handler's end.
        await(loop.close());
        event->gate->complete();
        // Closing does not abort the handler: it still runs to its end and writes both lines. Only
        // what would follow, arming the timer again, is left out.
        QCOMPARE(log.size(), 2);
        QVERIFY(!loop.batchRunning());
        QVERIFY(!loop.timerArmed());
        // Closing is final: a later ready signal does not start the loop again.
        await(loop.onReady());
        QVERIFY(!loop.timerArmed());
    }

    // Dropped and reconnected: reads pending from before fail, and both
    // panes open again at the folders they showed.
    void reconnection()
    {
        LogCapture log;
        const QString peer = addPeer(QStringLiteral("Linux"));
        QVERIFY(QDir().mkpath(localPath(QStringLiteral("here"))));
        FilesWindow w(m_local->path());
        QVERIFY(w.open(peer));
        QVERIFY(w.ready());
        w.runFor(1500ms);
        QVERIFY(await(w.local().openDirectory(localPath(QStringLiteral("here")))));
        QVERIFY(await(w.remote().openDirectory(QStringLiteral("/home/u/Pictures"))));
        // Held so that this read is certain to be pending when the connection drops. The pane
        // meanwhile still shows Pictures.
        const QString held = QStringLiteral("/home/u/Music");
        m_control({{"op", "hold_reads"}, {"path", held}});
        const auto read = follow(w.remote().openDirectory(held));
        QTRY_VERIFY(w.model->fileFetcher().hasPendingRemoteRead(held));

        m_control({{"op", "drop"}, {"session", w.sessionId()}});
        w.settle();
        // Both counts are taken after the drop has been handled, so later reads can only come from
        // the reconnection.
        const int localReads = m_control.countOf(QStringLiteral("session_read_local_dir_sync"), w.sessionId());
        const int picturesReads = remoteReads(w.sessionId(), QStringLiteral("/home/u/Pictures"));
        await(w.window.core().sessionReconnect(w.sessionId(), false));
        QTRY_VERIFY(read->done);
        QVERIFY(!*read->value);
        QVERIFY(log.contains(QStringLiteral("Failed to openDirectory /home/u/Music: ") + kReadCancelled));
        // The panes start again on timers, so the clock has to be moved until the read shows up.
        // Pictures is read, the folder shown, and not Music, whose open failed.
        QVERIFY(w.runUntil([&] { return remoteReads(w.sessionId(), QStringLiteral("/home/u/Pictures")) > picturesReads; }));
        QVERIFY(m_control.countOf(QStringLiteral("session_read_local_dir_sync"), w.sessionId()) > localReads);
        w.runFor(1500ms);
        QCOMPARE(w.local().directory.value().path, localPath(QStringLiteral("here")));
        QCOMPARE(w.remote().directory.value().path, QStringLiteral("/home/u/Pictures"));
        // The queue of questions polls again after the reconnection.
        QVERIFY(w.model->evtLoop().timerArmed());
        m_control({{"op", "release_reads"}, {"path", held}});
    }
};

TAVELIN_TEST(TstFileModel)
#include "tst_file_model.moc"
