// The panes' actions on a file-transfer window over the stand-in core:
// sending both ways with the empty folders inside, names and folders from
// the peer that would leave the destination, deleting and renaming through
// the real dialogs, and the overwrite questions. Files are real, in
// temporary folders; copies are compared by digest.
#include "file_data.h"
#include "files_window.h"
#include "test_main.h"

#include "files/download_paths.h"
#include "files/job_controller.h"

#include "dialogs/dialog_text_field.h"
#include "ui/overlay_dialog_manager.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace quillon;
using namespace quillon::files;
using namespace tavelin::test;
using namespace std::chrono_literals;

// Named: a unity build merges the anonymous namespaces of its files.
namespace file_actions_test {

// The initialiser runs with the program's other globals, which puts installFileModel in the list
// before the tests start. The bool exists to give the lambda something to initialise.
const bool s_installed = [] {
    setUps().push_back(installFileModel);
    return true;
}();

using tavelin::test::makeFile;
using tavelin::test::sha256Of;

// Every file below folder by its relative path, with its digest; folders
// as "name/" with an empty digest.
QMap<QString, QByteArray> treeOf(const QString &folder)
{
    // A QMap is sorted by key, so two trees compare equal whatever order the disk lists them in.
    // For the upload in sendBothWays() the keys are "a.txt", "big/", "big/b1.bin", "big/b2.bin",
    // "big/emptyA/" and "emptyB/".
    QMap<QString, QByteArray> out;
    // Hidden entries count too. Links to folders are not descended into, as FollowSymlinks is not
    // given.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        // The trailing slash keeps a folder apart from a file of the same name and makes an empty
        // folder show up in the comparison, which a list of files alone would miss.
        if (it.fileInfo().isDir())
            out.insert(relative + u'/', {});
        else
            out.insert(relative, sha256Of(path));
    }
    return out;
}

// Returns null when no entry has exactly this name, so a test can poll it for an entry to appear
// or to vanish.
EntryPtr entryNamed(const FileDirectory &listing, const QString &name)
{
    for (const EntryPtr &entry : listing.entries) {
        if (entry->name == name)
            return entry;
    }
    return nullptr;
}

} // namespace file_actions_test

namespace fa = file_actions_test;

// A test lays out its files, adds a peer, opens a window, selects entries and starts an action.
// Actions that ask something are started with follow() rather than await(), because they end only
// after the test has answered the dialog. Time in the window is a manual clock: runUntil(),
// runFor() and advance() move it, while plain QTest waits do not.
class TstFileActions : public QObject
{
    Q_OBJECT

private:
    SimControl m_control;
    std::unique_ptr<QTemporaryDir> m_peerRoot;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<QWidget> m_overlay;
    // Not reset by init(), so a later test does not reuse an id: the first peer is 440000300, the
    // next 440000301.
    int m_nextPeer = 440000300;

    // Replaces the peer list with one peer and returns its id, or an empty string when the list
    // was not accepted. The user names decide the home folders that the tests spell out: "demo"
    // for C/Users/demo on Windows, "u" for home/u elsewhere.
    QString addPeer(const QString &platform, const QString &version = QStringLiteral("1.4.0"))
    {
        const QString id = QString::number(m_nextPeer++);
        const QJsonObject peer{{"id", id},
                               {"platform", platform},
                               {"version", version},
                               {"username", platform == u"Windows" ? "demo" : "u"},
                               {"files", QJsonObject{{"root", m_peerRoot->path()}}}};
        return m_control.setPeers({peer}) ? id : QString();
    }
    // Where a peer's file lies on this disk. What a Linux peer calls /home/u/In is home/u/In below
    // the root, and a Windows peer's C:\Users\demo\Up is C/Users/demo/Up.
    QString peerPath(const QString &relative) const { return m_peerRoot->filePath(relative); }
    QString localPath(const QString &relative) const { return m_local->filePath(relative); }

    // A window on the peer with both panes shown and the dialogs drawn in an overlay.
    std::unique_ptr<FilesWindow> openWindow(const QString &peer)
    {
        // m_local serves as this computer's home folder, so the tests can select names from it in
        // the local pane without opening a folder first.
        auto w = std::make_unique<FilesWindow>(m_local->path());
        if (!w->open(peer) || !w->ready())
            return nullptr;
        // ready() tells no more than that both panes have a path. Another 1500 ms, in 30 steps of
        // 50, let what the panes' start left waiting on the clock run out here and not in the
        // middle of a test.
        w->runFor(1500ms);
        // The manager gets a plain pointer. The returned window is a local of the test and so is
        // destroyed before cleanup() frees the overlay.
        w->ffi->dialogManager().setOverlayState(m_overlay.get());
        return w;
    }

    static QWidget *dialog(FilesWindow &w)
    {
        // The last tag is taken as the dialog on top; null when none is open.
        const QStringList tags = w.ffi->dialogManager().tags();
        return tags.isEmpty() ? nullptr : w.ffi->dialogManager().dialogWidget(tags.last());
    }
    // The open dialog once it holds a child of that name.
    static QWidget *waitDialogWith(FilesWindow &w, const QString &child)
    {
        QWidget *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                // found is worked out anew at each poll, so a dialog that closed meanwhile is not
                // returned. The child's name tells the wanted dialog from others that may be on
                // top, such as "Waiting". The wait runs in real time and leaves the manual clock
                // alone, which is why some callers wrap it in runUntil(). Null after 10 s.
                QWidget *d = dialog(w);
                found = d && d->findChild<QWidget *>(child) ? d : nullptr;
                return found != nullptr;
            },
            10000);
        return found;
    }
    static QPushButton *button(QWidget *dialog, const QString &text)
    {
        for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
    // On its square: the row is wider than its text.
    static void tickBox(QCheckBox *box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }
    static QString titleOf(QWidget *dialog)
    {
        // A dialog without this label gives an empty title, so the endsWith() checks on it fail
        // and do not crash.
        auto *title = dialog->findChild<QLabel *>(QStringLiteral("fileDialogTitle"));
        return title ? title->text() : QString();
    }

    // Returns a copy, which does not follow later changes: call it again after each step. The id
    // must be in the table, as at() does not accept an index out of range.
    static JobProgress row(FilesWindow &w, qint64 id) { return w.jobs().jobTable.value().at(w.jobs().getJob(id)); }
    static QList<qint64> rowIds(FilesWindow &w)
    {
        // In table order, so front() is the job when a test has started just one.
        QList<qint64> out;
        for (const JobProgress &job : w.jobs().jobTable.value())
            out.append(job.id);
        return out;
    }
    static bool allEnded(FilesWindow &w)
    {
        const QList<JobProgress> rows = w.jobs().jobTable.value();
        // An empty table counts as not ended. all_of is true for an empty list, and a wait begun
        // before the first row was added would otherwise stop at once. Cancelled and skipped jobs
        // are covered by done, as overwrite() shows.
        return !rows.isEmpty() && std::all_of(rows.begin(), rows.end(), [](const JobProgress &job) {
                   return job.state == JobState::done || job.state == JobState::error;
               });
    }
    void select(FileController &pane, const QStringList &names)
    {
        // Starts from an empty selection, so that exactly the given names end up in it. They are
        // looked up in the listing the pane shows now, hence the refresh() or openDirectory()
        // before most calls.
        pane.selectedItems().clear();
        for (const QString &name : names) {
            const EntryPtr entry = fa::entryNamed(pane.directory.value(), name);
            // Leaves this helper alone: the failure is recorded, but the calling test goes on.
            QVERIFY2(entry, qPrintable(name));
            pane.selectedItems().add(entry);
        }
    }

private Q_SLOTS:
    void init()
    {
        // QTest calls init() before each test function and again for each data row, so rows share
        // neither folders nor the simulated core's state.
        m_control({{"op", "reset"}});
        m_peerRoot = std::make_unique<QTemporaryDir>();
        m_local = std::make_unique<QTemporaryDir>();
        QVERIFY(m_peerRoot->isValid() && m_local->isValid());
        m_overlay = std::make_unique<QWidget>();
        m_overlay->resize(900, 700);
        m_overlay->show();
        // Switched on before a window opens, because the tests check the calls the window makes to
        // the core by counting them in this journal.
        m_control.journal(true);
    }

    void cleanup()
    {
        // QTest runs cleanup() after a failed test too, so the next one does not inherit a running
        // journal. The temporary folders stay until init() replaces them.
        m_control.journal(false);
        m_control.entries(true);
        m_overlay.reset();
    }

    void validName_data()
    {
        // "a." and "c:d" appear under both rule sets: refused for Windows, accepted for posix. The
        // slash, "..", the empty name and NUL are tried with the posix rules, the looser of the
        // two, and are refused even there.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain, Windows") << "report.txt" << true << true;
        QTest::newRow("trailing dot") << "a." << true << false;
        QTest::newRow("trailing blank") << "b " << true << false;
        QTest::newRow("colon") << "c:d" << true << false;
        QTest::newRow("backslash") << "e\\f" << true << false;
        QTest::newRow("colon, posix") << "c:d" << false << true;
        QTest::newRow("trailing dot, posix") << "a." << false << true;
        QTest::newRow("slash, posix") << "a/b" << false << false;
        QTest::newRow("dot dot") << ".." << false << false;
        QTest::newRow("empty") << "" << false << false;
        // The NUL is joined in as a QChar. Inside a plain literal it would end the conversion to
        // QString, and the row would test the valid name "x".
        QTest::newRow("NUL") << QStringLiteral("x") + QChar(0) + QStringLiteral("y") << false << false;
    }
    void validName()
    {
        QFETCH(QString, name);
        QFETCH(bool, windows);
        QFETCH(bool, valid);
        QCOMPARE(DownloadPaths::validName(name, windows), valid);
    }

    void mapDirectory_data()
    {
        // The part of sourceDir below sourceRoot is carried over to targetRoot with the target's
        // separator. In the nested Windows row that part is a\b, which gives /home/me/Set/a/b.
        QTest::addColumn<QString>("sourceRoot");
        QTest::addColumn<QString>("sourceDir");
        QTest::addColumn<bool>("sourceWindows");
        QTest::addColumn<QString>("targetRoot");
        QTest::addColumn<bool>("targetWindows");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("the root itself") << "C:\\Users\\demo\\Set" << "C:\\Users\\demo\\Set" << true << "/home/me/Set" << false << "/home/me/Set";
        QTest::newRow("nested, Windows to posix") << "C:\\Users\\demo\\Set" << "C:\\Users\\demo\\Set\\a\\b" << true << "/home/me/Set" << false
                                                  << "/home/me/Set/a/b";
        QTest::newRow("nested, posix to Windows") << "/home/u/Set" << "/home/u/Set/a/b" << false << "D:\\in\\Set" << true << "D:\\in\\Set\\a\\b";
        // Resolved, Set\x\..\..\y is C:\Users\demo\y, a sibling of Set and so outside the root.
        QTest::newRow("climbs out") << "C:\\Users\\demo\\Set" << "C:\\Users\\demo\\Set\\x\\..\\..\\y" << true << "/home/me/Set" << false << "";
        // This path would resolve to /home/u/Set/b, inside the root, and is refused all the same:
        // a ".." part is enough, wherever it leads.
        QTest::newRow("dot dot within") << "/home/u/Set" << "/home/u/Set/a/../b" << false << "/home/me/Set" << false << "";
        QTest::newRow("NUL") << "/home/u/Set" << QStringLiteral("/home/u/Set/a") + QChar(0) << false << "/home/me/Set" << false << "";
        QTest::newRow("outside the root") << "/home/u/Set" << "/home/u/Other/a" << false << "/home/me/Set" << false << "";
        // "/home/u/Settings" begins with the characters of "/home/u/Set". A plain prefix test
        // would let it through, so the match has to end at a separator.
        QTest::newRow("a sibling with the root's name") << "/home/u/Set" << "/home/u/Settings" << false << "/home/me/Set" << false << "";
        // The target system decides about names. The same source folder is refused here for
        // D:\in\Set and mapped in the next row for /home/me/Set.
        QTest::newRow("colon for Windows") << "/home/u/Set" << "/home/u/Set/c:d" << false << "D:\\in\\Set" << true << "";
        QTest::newRow("colon for posix") << "/home/u/Set" << "/home/u/Set/c:d" << false << "/home/me/Set" << false << "/home/me/Set/c:d";
    }
    void mapDirectory()
    {
        QFETCH(QString, sourceRoot);
        QFETCH(QString, sourceDir);
        QFETCH(bool, sourceWindows);
        QFETCH(QString, targetRoot);
        QFETCH(bool, targetWindows);
        QFETCH(QString, expected);
        try {
            const QString mapped = DownloadPaths::mapDirectory(sourceRoot, sourceDir, targetRoot, targetWindows, sourceWindows);
            // Reached when no exception came. A row that expects a refusal fails here and prints
            // the path it got.
            QVERIFY2(!expected.isEmpty(), qPrintable(mapped));
            QCOMPARE(mapped, expected);
        } catch (const DownloadPathError &error) {
            QVERIFY2(expected.isEmpty(), qPrintable(error.text()));
            // The message has to quote the source directory as it was given, with its ".." parts
            // or NUL left in.
            QCOMPARE(error.text(), QStringLiteral("Invalid download directory: ") + sourceDir);
        }
    }

    // A link anywhere on the way is refused; so is a path outside the root.
    void ensureNoLinks()
    {
        QTemporaryDir outside;
        const QString root = localPath(QStringLiteral("in"));
        // The folder "in" is the root, with real/deeper as ordinary folders and real/link leading
        // out of it.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/real/deeper")));
        QVERIFY(QFile::link(outside.path(), root + QStringLiteral("/real/link")));
        // Turns the outcome into a string that can be compared: the error's text, or an empty
        // string when the path was accepted.
        const auto failure = [](const QString &root, const QString &path) -> QString {
            try {
                await(DownloadPaths::ensureNoLinks(root, path));
            } catch (const DownloadPathError &error) {
                return error.text();
            }
            return {};
        };
        // The last two folders do not exist yet, and that is no reason to refuse: a download has
        // to be able to create them.
        QCOMPARE(failure(root, root + QStringLiteral("/real/deeper/new/newer")), QString());
        // The message names the link itself, .../real/link, and not the longer path that was asked
        // for.
        QCOMPARE(failure(root, root + QStringLiteral("/real/link/x")),
                 QStringLiteral("Download directory contains a link: ") + root + QStringLiteral("/real/link"));
        // The link is refused as the last part of the path as well, not just on the way to
        // something below it.
        QCOMPARE(failure(root, root + QStringLiteral("/real/link")),
                 QStringLiteral("Download directory contains a link: ") + root + QStringLiteral("/real/link"));
        QCOMPARE(failure(root, localPath(QStringLiteral("elsewhere/x"))),
                 QStringLiteral("Invalid download directory: ") + localPath(QStringLiteral("elsewhere/x")));
        // The two ".." parts lead from in/real to the folder above "in", so the path ends up at x
        // beside the root. The message repeats it unresolved.
        QCOMPARE(failure(root, root + QStringLiteral("/real/../../x")), QStringLiteral("Invalid download directory: ") + root + QStringLiteral("/real/../../x"));
    }

    // Up to a Windows peer and back down, with every file's digest and the
    // empty folders; from a peer older than 1.3.3 no empty folder comes down.
    void sendBothWays_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("emptyDirsDown");
        // This row sits on the boundary itself: a version check that left 1.3.3 out would fail it.
        QTest::newRow("1.3.3") << "1.3.3" << true;
        QTest::newRow("1.1.9") << "1.1.9" << false;
    }
    void sendBothWays()
    {
        QFETCH(QString, version);
        QFETCH(bool, emptyDirsDown);
        const QString peer = addPeer(QStringLiteral("Windows"), version);
        // Each file has its own seed, so contents that got swapped show up in the digests. The
        // sizes cover a file smaller than a block of makeFile, one of 12 blocks of 256 KiB and 17
        // bytes, and one of exactly 8 blocks.
        QVERIFY(fa::makeFile(localPath(QStringLiteral("Up/a.txt")), 300, 1));
        QVERIFY(fa::makeFile(localPath(QStringLiteral("Up/big/b1.bin")), 3 * 1024 * 1024 + 17, 2));
        QVERIFY(fa::makeFile(localPath(QStringLiteral("Up/big/b2.bin")), 2 * 1024 * 1024, 3));
        QVERIFY(QDir().mkpath(localPath(QStringLiteral("Up/big/emptyA"))));
        QVERIFY(QDir().mkpath(localPath(QStringLiteral("Up/emptyB"))));
        QVERIFY(fa::makeFile(peerPath(QStringLiteral("C/Users/demo/Down/x.bin")), 1024 * 1024 + 5, 4));
        QVERIFY(fa::makeFile(peerPath(QStringLiteral("C/Users/demo/Down/sub/y.bin")), 700, 5));
        QVERIFY(QDir().mkpath(peerPath(QStringLiteral("C/Users/demo/Down/e1"))));
        QVERIFY(QDir().mkpath(peerPath(QStringLiteral("C/Users/demo/Down/sub/e2"))));
        auto w = openWindow(peer);
        QVERIFY(w);
        QVERIFY(await(w->remote().refresh()));
        QVERIFY(await(w->local().refresh()));

        select(w->local(), {QStringLiteral("Up")});
        const auto upload = follow(w->local().sendFiles(w->local().selectedItems(), w->remote().directoryData()));
        // Cleared while the upload may still be running. The files must arrive nevertheless, so
        // the upload has to have taken its items from the selection by now.
        w->local().selectedItems().clear();
        const QString up = peerPath(QStringLiteral("C/Users/demo/Up"));
        // Ended rows are not taken as proof that the empty folders exist, so both folders are
        // waited for by name.
        QVERIFY(w->runUntil([&] { return allEnded(*w) && QFileInfo(up + QStringLiteral("/big/emptyA")).isDir() && QFileInfo(up + QStringLiteral("/emptyB")).isDir(); }));
        QVERIFY(upload->done);
        QCOMPARE(row(*w, rowIds(*w).front()).state, JobState::done);
        // Equal maps mean the same files, digests and folders, with nothing missing and nothing
        // extra.
        QCOMPARE(fa::treeOf(up), fa::treeOf(localPath(QStringLiteral("Up"))));
        const QJsonArray sent = m_control.entriesOf(QStringLiteral("session_send_files"), w->sessionId());
        QCOMPARE(sent.size(), 1);
        // The destination goes to the core in the peer's own notation, with a drive letter and
        // backslashes, although on this disk it is C/Users/demo/Up.
        QCOMPARE(sent[0][QStringLiteral("args")][3].toString(), QStringLiteral("C:\\Users\\demo\\Up"));

        select(w->remote(), {QStringLiteral("Down")});
        const auto download = follow(w->remote().sendFiles(w->remote().selectedItems(), w->local().directoryData()));
        QVERIFY(w->runUntil([&] { return download->done && allEnded(*w); }));
        // Ten more steps of the clock, so that a folder made late would be there. Without them the
        // checks below that e1 and e2 are absent for the older peer would prove little.
        w->runFor(500ms);
        const QString down = localPath(QStringLiteral("Down"));
        QCOMPARE(fa::sha256Of(down + QStringLiteral("/x.bin")), fa::sha256Of(peerPath(QStringLiteral("C/Users/demo/Down/x.bin"))));
        QCOMPARE(fa::sha256Of(down + QStringLiteral("/sub/y.bin")), fa::sha256Of(peerPath(QStringLiteral("C/Users/demo/Down/sub/y.bin"))));
        QCOMPARE(QFileInfo(down + QStringLiteral("/e1")).isDir(), emptyDirsDown);
        QCOMPARE(QFileInfo(down + QStringLiteral("/sub/e2")).isDir(), emptyDirsDown);
        // For the older peer the trees differ by e1/ and sub/e2/, so the whole comparison holds
        // for the newer one alone.
        if (emptyDirsDown)
            QCOMPARE(fa::treeOf(down), fa::treeOf(peerPath(QStringLiteral("C/Users/demo/Down"))));
        // The older peer is not even asked for its empty folders: the count is 0, not a failed
        // call.
        QCOMPARE(m_control.countOf(QStringLiteral("session_read_remote_empty_dirs_recursive_sync"), w->sessionId()), emptyDirsDown ? 1 : 0);
    }

    // Send pressed while the other pane shows no folder: nothing starts.
    void sendWithoutDestination()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        QVERIFY(fa::makeFile(localPath(QStringLiteral("f.txt"))));
        auto w = openWindow(peer);
        QVERIFY(w);
        QVERIFY(await(w->local().refresh()));
        select(w->local(), {QStringLiteral("f.txt")});
        // A default DirectoryData is what this test passes for a pane without a folder. The call
        // is awaited, so it also has to end by itself.
        await(w->local().sendFiles(w->local().selectedItems(), DirectoryData{}));
        // Lets calls already made be answered before the journal is read; the zero below would
        // mean less right after the return.
        w->settle();
        QCOMPARE(m_control.countOf(QStringLiteral("session_send_files"), w->sessionId()), 0);
        QVERIFY(w->jobs().jobTable.value().isEmpty());
    }

    // Names in a peer's listing that no file here may have fail their rows;
    // the others are sent as one batch.
    void invalidDownloadNames()
    {
        LogCapture log;
        const QString peer = addPeer(QStringLiteral("Linux"));
        QVERIFY(fa::makeFile(peerPath(QStringLiteral("home/u/In/good.txt")), 100, 9));
        auto w = openWindow(peer);
        QVERIFY(w);
        const QString nul = QStringLiteral("n") + QChar(0) + QStringLiteral("ul");
        QJsonArray injected;
        // These names cannot be given to real files on this disk, so they are added to the peer's
        // listing as entries without a file behind them.
        for (const QString &name : {QStringLiteral(".."), QStringLiteral("a/b"), nul})
            injected.append(QJsonObject{{"entry_type", 4}, {"modified_time", 1700000000}, {"name", name}, {"size", 1}});
        m_control({{"op", "add_entries"}, {"kind", "listing"}, {"entries", injected}});
        QVERIFY(await(w->remote().openDirectory(QStringLiteral("/home/u/In"))));
        // The one real file and the three injected entries. A lower count would mean the bad names
        // were dropped from the listing and never got as far as the send.
        QCOMPARE(w->remote().directory.value().entries.size(), 4);
        w->remote().selectedItems().selectAll(w->remote().directory.value().entries);
        await(w->remote().sendFiles(w->remote().selectedItems(), w->local().directoryData()));
        QVERIFY(w->runUntil([&] { return allEnded(*w); }));
        QStringList errors;
        for (const JobProgress &job : w->jobs().jobTable.value()) {
            if (job.state == JobState::error)
                errors.append(job.err);
        }
        // Sorted so that the order of the rows does not matter. By first character "." comes
        // before "a" and "a" before "n", which is the order of the expected list.
        errors.sort();
        // The extra parentheses keep the commas of the list from splitting the macro's arguments.
        QCOMPARE(errors, (QStringList{QStringLiteral("Invalid file name: .."), QStringLiteral("Invalid file name: a/b"),
                                      QStringLiteral("Invalid file name: ") + nul}));
        const QJsonArray sent = m_control.entriesOf(QStringLiteral("session_send_files"), w->sessionId());
        // One call for four selected entries: the three bad names did not reach the core.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0][QStringLiteral("args")][3].toString(), localPath(QStringLiteral("good.txt")));
        QCOMPARE(fa::sha256Of(localPath(QStringLiteral("good.txt"))), fa::sha256Of(peerPath(QStringLiteral("home/u/In/good.txt"))));
        // Both values go to a single arg() call, which replaces %1 and %2 in one pass. With two
        // chained calls, a "%2" in the first path would be replaced as well.
        QVERIFY(log.contains(QStringLiteral("path: /home/u/In/good.txt, toPath: %1, to: %2").arg(m_local->path(), localPath(QStringLiteral("good.txt")))));
    }

    // Empty folders of a download that would leave the destination cancel
    // the job: a link on the way, or a folder that climbs out.
    void hostileEmptyFolders_data()
    {
        QTest::addColumn<bool>("viaLink");
        QTest::newRow("a link on the way") << true;
        QTest::newRow("a folder that climbs out") << false;
    }
    void hostileEmptyFolders()
    {
        QFETCH(bool, viaLink);
        const QString peer = addPeer(QStringLiteral("Windows"));
        QTemporaryDir outside;
        QVERIFY(fa::makeFile(peerPath(QStringLiteral("C/Users/demo/Set/f.txt"))));
        QVERIFY(QDir().mkpath(peerPath(QStringLiteral("C/Users/demo/Set/empty"))));
        const QString target = localPath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(target));
        // With the link, dest/Set already leads to the outside folder, and making Set/empty there
        // would write into it. In the other row the peer reports the empty folder Set\x\..\..\y,
        // which joined to the destination would be dest/y, beside Set.
        if (viaLink)
            QVERIFY(QFile::link(outside.path(), target + QStringLiteral("/Set")));
        else
            m_control({{"op", "add_entries"},
                       {"kind", "empty_dirs"},
                       {"entries", QJsonArray{QJsonObject{{"id", 0}, {"path", "C:\\Users\\demo\\Set\\x\\..\\..\\y"}, {"entries", QJsonArray()}}}}});
        auto w = openWindow(peer);
        QVERIFY(w);
        QVERIFY(await(w->local().openDirectory(target)));
        QVERIFY(await(w->remote().refresh()));
        select(w->remote(), {QStringLiteral("Set")});
        const auto send = follow(w->remote().sendFiles(w->remote().selectedItems(), w->local().directoryData()));
        // Waits for the send itself, since the check of the empty folders and the cancelling are
        // part of it.
        QVERIFY(w->runUntil([&] { return send->done; }));
        const qint64 id = rowIds(*w).front();
        const QJsonArray cancels = m_control.entriesOf(QStringLiteral("session_cancel_job"), w->sessionId());
        QCOMPARE(cancels.size(), 1);
        // The cancelled job has to be the one whose row carries the error, not merely some job.
        QCOMPARE(cancels[0][QStringLiteral("args")][1].toInteger(), id);
        const QString expected = viaLink ? QStringLiteral("Download directory contains a link: ") + target + QStringLiteral("/Set")
                                         : QStringLiteral("Invalid download directory: C:\\Users\\demo\\Set\\x\\..\\..\\y");
        QCOMPARE(row(*w, id).state, JobState::error);
        QCOMPARE(row(*w, id).err, expected);
        // Gives a folder or file that was still under way 20 clock steps to appear before the
        // checks that nothing did.
        w->runFor(1s);
        QVERIFY(QDir(outside.path()).isEmpty());
        // dest/y is where the climbing path leads from dest/Set; this one is a level further up,
        // in case the path were joined to dest instead.
        QVERIFY(!QFileInfo::exists(localPath(QStringLiteral("y"))));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/y")));
        QCOMPARE(m_control.countOf(QStringLiteral("session_create_dir"), w->sessionId()), 0);
    }

    // Three files with "Do this for all conflicts" ticked and OK: one
    // dialog, three removals, then the empty folders, and the folder is gone.
    void removeFolderRemembered()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        for (const char *name : {"f1", "f2", "sub/f3"})
            QVERIFY(fa::makeFile(peerPath(QStringLiteral("home/u/Old/") + QLatin1String(name))));
        QVERIFY(QDir().mkpath(peerPath(QStringLiteral("home/u/Old/sub/empty"))));
        auto w = openWindow(peer);
        QVERIFY(w);
        QVERIFY(await(w->remote().refresh()));
        select(w->remote(), {QStringLiteral("Old")});
        const auto removal = follow(w->remote().removeAction(w->remote().selectedItems()));
        QWidget *d = waitDialogWith(*w, QStringLiteral("rememberBox"));
        QVERIFY(d);
        // The three are counted across levels: f1, f2 and sub/f3. The empty folder sub/empty is
        // not among them.
        QCOMPARE(titleOf(d), QStringLiteral("Not an empty directory (1/3)"));
        QVERIFY(d->findChild<QLabel *>(QStringLiteral("irreversible")));
        auto *box = d->findChild<QCheckBox *>(QStringLiteral("rememberBox"));
        tickBox(box);
        // The tick reaches the pane at once, before the dialog is confirmed.
        QVERIFY(w->remote().removeRemember);
        // Return stands for OK.
        QTest::keyClick(d, Qt::Key_Return);
        QVERIFY(w->runUntil([&] { return removal->done; }));
        QCOMPARE(m_control.countOf(QStringLiteral("session_remove_file"), w->sessionId()), 3);
        // One call clears what is left after the files: sub/empty, sub and Old itself.
        QCOMPARE(m_control.countOf(QStringLiteral("session_remove_all_empty_dirs"), w->sessionId()), 1);
        QVERIFY(!QFileInfo::exists(peerPath(QStringLiteral("home/u/Old"))));
        QCOMPARE(row(*w, rowIds(*w).front()).state, JobState::done);
        // The listing follows the disk with some delay, since the pane has to reload first.
        QVERIFY(w->runUntil([&] { return !fa::entryNamed(w->remote().directory.value(), QStringLiteral("Old")); }));
    }

    // Declining the first file: its row says "cancel" at once, and the
    // other two are still asked for and removed.
    void removeFolderDeclineFirst()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        // This removal is on the local side. The peer is needed just to have a window.
        QVERIFY(fa::makeFile(localPath(QStringLiteral("Old/f1"))));
        QVERIFY(fa::makeFile(localPath(QStringLiteral("Old/f2"))));
        QVERIFY(fa::makeFile(localPath(QStringLiteral("Old/f3"))));
        auto w = openWindow(peer);
        QVERIFY(w);
        QVERIFY(await(w->local().refresh()));
        select(w->local(), {QStringLiteral("Old")});
        const auto removal = follow(w->local().removeAction(w->local().selectedItems()));
        QWidget *first = waitDialogWith(*w, QStringLiteral("rememberBox"));
        QVERIFY(first);
        // Read before Escape, as the label goes with its dialog. It tells which file was asked
        // about first, so the test need not assume an order of listing.
        const QString firstContent = first->findChild<QLabel *>(QStringLiteral("removeContent"))->text();
        QTest::keyClick(first, Qt::Key_Escape);
        const qint64 id = rowIds(*w).front();
        // Checked while the other two questions are still open: the row must not wait for the end
        // of the whole removal.
        QTRY_COMPARE(row(*w, id).err, QStringLiteral("cancel"));
        for (int i = 2; i <= 3; ++i) {
            QWidget *next = nullptr;
            // The dialog found may still be the previous one, which has the same box. The title,
            // "(2/3)" and then "(3/3)", tells that the next question is up.
            QTRY_VERIFY((next = waitDialogWith(*w, QStringLiteral("rememberBox"))) && titleOf(next).endsWith(QStringLiteral("(%1/3)").arg(i)));
            QTest::mouseClick(button(next, QStringLiteral("OK")), Qt::LeftButton);
        }
        QVERIFY(w->runUntil([&] { return removal->done; }));
        QStringList left = QDir(localPath(QStringLiteral("Old"))).entryList(QDir::Files);
        QCOMPARE(left.size(), 1);
        // The file still on disk has to be the one the declined question named.
        QVERIFY(firstContent.endsWith(localPath(QStringLiteral("Old/")) + left.front()));
        QCOMPARE(m_control.countOf(QStringLiteral("session_remove_file"), w->sessionId()), 2);
    }

    // A local folder that holds a link to an outside folder: the link goes,
    // the outside folder keeps its files.
    void removeFolderWithLink()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        QTemporaryDir outside;
        QVERIFY(fa::makeFile(outside.filePath(QStringLiteral("keep.txt"))));
        QVERIFY(fa::makeFile(localPath(QStringLiteral("Old/f1"))));
        QVERIFY(QFile::link(outside.path(), localPath(QStringLiteral("Old/link"))));
        auto w = openWindow(peer);
        QVERIFY(w);
        QVERIFY(await(w->local().refresh()));
        select(w->local(), {QStringLiteral("Old")});
        const auto removal = follow(w->local().removeAction(w->local().selectedItems()));
        QWidget *d = waitDialogWith(*w, QStringLiteral("rememberBox"));
        QVERIFY(d);
        // With the box ticked, the test does not depend on whether the link counts as a second
        // item to ask about.
        tickBox(d->findChild<QCheckBox *>(QStringLiteral("rememberBox")));
        QTest::mouseClick(button(d, QStringLiteral("OK")), Qt::LeftButton);
        QVERIFY(w->runUntil([&] { return removal->done; }));
        QVERIFY(!QFileInfo::exists(localPath(QStringLiteral("Old"))));
        // Following the link while deleting would have removed this file.
        QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("keep.txt"))));
    }

    // A removal the core never answers: "Time out" after 5 s, then the
    // next file is asked.
    void removalTimesOut()
    {
        LogCapture log;
        const QString peer = addPeer(QStringLiteral("Linux"));
        QVERIFY(fa::makeFile(peerPath(QStringLiteral("home/u/Old/f1"))));
        QVERIFY(fa::makeFile(peerPath(QStringLiteral("home/u/Old/f2"))));
        auto w = openWindow(peer);
        QVERIFY(w);
        QVERIFY(await(w->remote().refresh()));
        select(w->remote(), {QStringLiteral("Old")});
        const auto removal = follow(w->remote().removeAction(w->remote().selectedItems()));
        QWidget *d = waitDialogWith(*w, QStringLiteral("rememberBox"));
        QVERIFY(d);
        const qint64 id = rowIds(*w).front();
        // The hold has to be in place before Return starts the removal, or the answer could come
        // first. The job's row exists while the question is open, which is where the id comes
        // from.
        m_control({{"op", "hold_acts"}, {"id", id}, {"count", 1}});
        QTest::keyClick(d, Qt::Key_Return);
        // The call has to be out, and settled, before the clock moves. The timeout then counts
        // from a known moment, and 4900 ms and 100 ms add up to exactly its 5 s.
        QTRY_COMPARE(m_control.countOf(QStringLiteral("session_remove_file"), w->sessionId()), 1);
        w->settle();
        w->advance(4900ms);
        QVERIFY(!log.contains(QStringLiteral("remove error: Time out")));
        QWidget *now = dialog(*w);
        // Either no dialog or still not the second question: the removal must not go on before the
        // time is up.
        QVERIFY(!now || !titleOf(now).endsWith(QStringLiteral("(2/2)")));
        w->advance(100ms);
        QTRY_VERIFY(log.contains(QStringLiteral("remove error: Time out")));
        QWidget *next = nullptr;
        QTRY_VERIFY((next = waitDialogWith(*w, QStringLiteral("rememberBox"))) && titleOf(next).endsWith(QStringLiteral("(2/2)")));
        // Declining the second file lets the removal end without another held or answered call.
        QTest::keyClick(next, Qt::Key_Escape);
        QVERIFY(w->runUntil([&] { return removal->done; }));
        m_control({{"op", "release_acts"}, {"id", id}});
    }

    // The folder's files cannot be listed: an error box, no row, nothing removed.
    void removalListingFails()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        QVERIFY(fa::makeFile(peerPath(QStringLiteral("home/u/Old/f1"))));
        auto w = openWindow(peer);
        QVERIFY(w);
        QVERIFY(await(w->remote().refresh()));
        // Set after the refresh, so the pane still lists Old and it can be selected; it is reading
        // the folder's contents for the removal that fails.
        m_control({{"op", "fail_read"}, {"path", "/home/u/Old"}, {"error", "Permission denied"}});
        select(w->remote(), {QStringLiteral("Old")});
        const auto removal = follow(w->remote().removeAction(w->remote().selectedItems()));
        QVERIFY(w->runUntil([&] { return removal->done; }));
        QWidget *box = dialog(*w);
        QVERIFY(box);
        QStringList texts;
        // The box's labels are joined into one text, so the check does not depend on which of them
        // holds the message, and a failure prints them together.
        for (const QLabel *label : box->findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY2(texts.join(u'|').contains(QStringLiteral("Permission denied")), qPrintable(texts.join(u'|')));
        QCOMPARE(w->ffi->dialogManager().tags().size(), 1); // "Waiting" is gone
        QVERIFY(w->jobs().jobTable.value().isEmpty());
        QCOMPARE(m_control.countOf(QStringLiteral("session_remove_file"), w->sessionId()), 0);
        QVERIFY(QFileInfo::exists(peerPath(QStringLiteral("home/u/Old/f1"))));
    }

    // Deleting a folder takes it and what lay in it out of Back; a sibling
    // whose name starts the same stays.
    void removedFolderLeavesHistory()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        QVERIFY(QDir().mkpath(peerPath(QStringLiteral("home/u/a/x"))));
        QVERIFY(QDir().mkpath(peerPath(QStringLiteral("home/u/abc"))));
        auto w = openWindow(peer);
        QVERIFY(w);
        // Set directly rather than by browsing. Removing /home/u/a has to take out that path and
        // /home/u/a/x, while /home/u/abc merely starts with the same characters and stays.
        w->remote().history.set({QStringLiteral("/home/u/abc"), QStringLiteral("/home/u/a"), QStringLiteral("/home/u/a/x")});
        const qint64 id = w->jobs().jobID().next();
        await(w->remote().sendRemoveEmptyDir(QStringLiteral("/home/u/a"), id));
        QCOMPARE(w->remote().history.value(), QStringList{QStringLiteral("/home/u/abc")});
        // The history is checked first, right after the call returned; the folder on the peer may
        // go later.
        QVERIFY(w->runUntil([&] { return !QFileInfo::exists(peerPath(QStringLiteral("home/u/a"))); }));
        // The core's answer reloads the panes first.
        w->runFor(1s);
        QVERIFY(await(w->remote().goBack()));
        QCOMPARE(w->remote().directory.value().path, QStringLiteral("/home/u/abc"));
    }

    // A peer's file whose name holds a right-to-left override: the delete
    // and overwrite questions show the control as its code, so the name
    // cannot pass for another type, and never read it as markup.
    void reorderingNamesInQuestions_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("delete") << false;
        QTest::newRow("overwrite") << true;
    }
    void reorderingNamesInQuestions()
    {
        QFETCH(bool, overwrite);
        // U+202E makes the text after it read from right to left, so "fdp.exe" would be drawn as
        // "exe.pdf" and the program would look like a document. The "<b>" in front checks that the
        // name is not taken as markup.
        const QString name = QStringLiteral("<b>invoice_2024") + QChar(0x202E) + QStringLiteral("fdp.exe");
        const QString shown = QStringLiteral("/home/u/<b>invoice_2024[U+202E]fdp.exe");
        const QString peer = addPeer(QStringLiteral("Linux"));
        QVERIFY(fa::makeFile(peerPath(QStringLiteral("home/u/") + name), 10));
        auto w = openWindow(peer);
        QVERIFY(w);
        QVERIFY(await(w->remote().refresh()));
        QWidget *d = nullptr;
        QLabel *label = nullptr;
        if (overwrite) {
            Entry entry;
            entry.path = QStringLiteral("/home/u/") + name;
            // No transfer runs here: the row and the batch are made by hand, and the question is
            // injected for that id. Without the open batch it would be dropped, as
            // staleOverwriteQuestion() shows.
            const qint64 id = w->jobs().addTransferJob(entry, false);
            w->jobs().registerTransferConflictBatch({id});
            QVERIFY(m_control.inject(w->sessionId(), QJsonObject{{"name", "override_file_confirm"}, {"id", QString::number(id)},
                                                                 {"read_path", entry.path}, {"file_num", "0"}, {"is_upload", "true"},
                                                                 {"is_identical", "false"}}));
            QVERIFY(w->runUntil([&] { return (d = waitDialogWith(*w, QStringLiteral("overwritePath"))) != nullptr; }));
            label = d->findChild<QLabel *>(QStringLiteral("overwritePath"));
        } else {
            select(w->remote(), {name});
            follow(w->remote().removeAction(w->remote().selectedItems()));
            QVERIFY(w->runUntil([&] { return (d = waitDialogWith(*w, QStringLiteral("removeContent"))) != nullptr; }));
            label = d->findChild<QLabel *>(QStringLiteral("removeContent"));
        }
        QVERIFY(label);
        QCOMPARE(label->text(), shown);
        // QLabel's default, Qt::AutoText, can take text with tags for rich text, and the "<b>"
        // would vanish from the question.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // Escape declines either question, so the file has to be there still.
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(w->runUntil([&] { return !dialog(*w); }));
        QVERIFY(QFileInfo::exists(peerPath(QStringLiteral("home/u/") + name)));
    }

    // Two conflicts of one batch: "Skip" with the box ticked skips the
    // second without a dialog; "Cancel" ends every job of the batch.
    void overwrite_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("skip all") << false;
        QTest::newRow("cancel") << true;
    }
    void overwrite()
    {
        QFETCH(bool, cancel);
        const QString peer = addPeer(QStringLiteral("Linux"));
        for (const char *name : {"a.bin", "b.bin"}) {
            // The copies differ in size and seed, so the question must not call them identical;
            // the check for identicalTip below relies on that.
            QVERIFY(fa::makeFile(localPath(QLatin1String(name)), 2000, 1));
            QVERIFY(fa::makeFile(peerPath(QStringLiteral("home/u/") + QLatin1String(name)), 1000, 2));
        }
        const QByteArray before = fa::sha256Of(peerPath(QStringLiteral("home/u/b.bin")));
        auto w = openWindow(peer);
        QVERIFY(w);
        QVERIFY(await(w->local().refresh()));
        select(w->local(), {QStringLiteral("a.bin"), QStringLiteral("b.bin")});
        await(w->local().sendFiles(w->local().selectedItems(), w->remote().directoryData()));
        int dialogs = 0;
        // Adds 1 for each change of the dialogs after which an overwrite question is on top. A
        // second question would raise the count to 2 even if it closed again before the test
        // looked.
        QObject::connect(&w->ffi->dialogManager(), &shell::OverlayDialogManager::dialogsChanged, &w->ffi->dialogManager(),
                         [&] { dialogs += dialog(*w) && dialog(*w)->findChild<QWidget *>(QStringLiteral("overwritePath")); });
        QWidget *d = nullptr;
        QVERIFY(w->runUntil([&] { return (d = waitDialogWith(*w, QStringLiteral("overwritePath"))) != nullptr; }));
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("identicalTip")));
        if (cancel) {
            QTest::keyClick(d, Qt::Key_Escape);
        } else {
            tickBox(d->findChild<QCheckBox *>(QStringLiteral("rememberBox")));
            QTest::mouseClick(button(d, QStringLiteral("Skip")), Qt::LeftButton);
        }
        QVERIFY(w->runUntil([&] { return allEnded(*w); }));
        // Time for a second question to appear, if there were one, before the count is checked.
        w->runFor(500ms);
        QCOMPARE(dialogs, 1);
        for (const JobProgress &job : w->jobs().jobTable.value()) {
            // Both ways end in the state done, not error; the text in err is what tells them
            // apart.
            QCOMPARE(job.state, JobState::done);
            QCOMPARE(job.err, cancel ? QStringLiteral("cancel") : QStringLiteral("skipped"));
        }
        QCOMPARE(fa::sha256Of(peerPath(QStringLiteral("home/u/b.bin"))), before);
        // The remembered answer still goes to the core for each file: one call for the question
        // that was answered and one for the conflict without a dialog.
        if (!cancel)
            QCOMPARE(m_control.countOf(QStringLiteral("session_set_confirm_override_file"), w->sessionId()), 2);
    }

    // A question for a job of no open batch is dropped with a log line.
    void staleOverwriteQuestion()
    {
        LogCapture log;
        const QString peer = addPeer(QStringLiteral("Linux"));
        auto w = openWindow(peer);
        QVERIFY(w);
        // No transfer was started in this window, so 77 belongs to no batch.
        QVERIFY(m_control.inject(w->sessionId(), QJsonObject{{"name", "override_file_confirm"}, {"id", "77"}, {"read_path", "/home/u/x"},
                                                             {"file_num", "0"}, {"is_upload", "false"}, {"is_identical", "true"}}));
        QTRY_VERIFY(log.contains(QStringLiteral("Ignore stale override confirm event: ")));
        // The dropped question must also leave the queue, not just be logged.
        QCOMPARE(w->model->evtLoop().pendingEvents(), 0);
    }

    // The rename dialog's checks, and the core's refusal of a name taken
    // after the listing.
    void rename()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        QVERIFY(fa::makeFile(peerPath(QStringLiteral("home/u/R/file.txt")), 10, 1));
        QVERIFY(fa::makeFile(peerPath(QStringLiteral("home/u/R/other.txt")), 10, 2));
        QVERIFY(QDir().mkpath(peerPath(QStringLiteral("home/u/R/folder"))));
        auto w = openWindow(peer);
        QVERIFY(w);
        QVERIFY(await(w->remote().openDirectory(QStringLiteral("/home/u/R"))));
        // Runs the rename dialog once and returns the error its field showed, or an empty string
        // when it closed without one. Mishaps on the way come back as phrases such as "no dialog",
        // so the QCOMPARE that fails prints what went wrong.
        const auto ask = [&](const QString &name, const QString &typed) -> QString {
            const EntryPtr found = fa::entryNamed(w->remote().directory.value(), name);
            if (!found)
                return QStringLiteral("no entry ") + name + QStringLiteral(" in ") + entryNames(w->remote().directory.value()).join(u',');
            // A copy, since a reload may replace the listing while the dialog is open.
            const Entry entry = *found;
            const auto task = follow(w->remote().renameAction(entry, false));
            QWidget *d = waitDialogWith(*w, QStringLiteral("renameField"));
            if (!d)
                return QStringLiteral("no dialog");
            auto *field = d->findChild<quillon::dialogs::DialogTextField *>(QStringLiteral("renameField"));
            // The field starts with text in it; selecting that makes the typed name replace it.
            field->lineEdit()->selectAll();
            QTest::keyClicks(field->lineEdit(), typed);
            // Typing an empty string sends no keys, so the selected text has to be deleted
            // explicitly.
            if (typed.isEmpty())
                QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
            // Return may close the dialog and delete the field. The QPointer turns null then, and
            // a plain pointer would dangle in the wait below.
            const QPointer<quillon::dialogs::DialogTextField> alive(field);
            QTest::keyClick(field->lineEdit(), Qt::Key_Return);
            // Three ways to end: the task has finished, the field is gone, or the field shows an
            // error and the dialog stays open.
            if (!QTest::qWaitFor([&] { return task->done || !alive || alive->errorText().has_value(); }, 5000))
                return QStringLiteral("no answer");
            if (task->done || !alive)
                return QString();
            const QString error = field->errorText().value_or(QString());
            if (!task->done) {
                // An edit clears the error.
                QTest::keyClick(field->lineEdit(), Qt::Key_End);
                QTest::keyClicks(field->lineEdit(), QStringLiteral("z"));
                if (field->errorText().has_value())
                    return QStringLiteral("error kept");
                QTest::keyClick(d, Qt::Key_Escape);
            }
            return QTest::qWaitFor([&] { return task->done; }, 5000) ? error : QStringLiteral("not closed");
        };
        // An unchanged name and an empty one both close the dialog without an error, and the count
        // below shows that neither sends a rename.
        QCOMPARE(ask(QStringLiteral("file.txt"), QStringLiteral("file.txt")), QString());
        QCOMPARE(ask(QStringLiteral("file.txt"), QString()), QString());
        QCOMPARE(ask(QStringLiteral("file.txt"), QStringLiteral("other.txt")), QStringLiteral("Already exists"));
        QCOMPARE(ask(QStringLiteral("file.txt"), QStringLiteral("a/b")), QStringLiteral("Invalid file name"));
        // The same bad name as in the line before; the message depends on whether the entry is a
        // file or a folder.
        QCOMPARE(ask(QStringLiteral("folder"), QStringLiteral("a/b")), QStringLiteral("Invalid folder name"));
        QCOMPARE(ask(QStringLiteral("folder"), QStringLiteral("..")), QStringLiteral("Invalid folder name"));
        // None of the six attempts so far has reached the core: the dialog settled them itself.
        QCOMPARE(m_control.countOf(QStringLiteral("session_rename_file"), w->sessionId()), 0);

        // A name taken on the peer after the listing: the core refuses.
        QVERIFY(fa::makeFile(peerPath(QStringLiteral("home/u/R/late.txt")), 10, 3));
        // The pane is not refreshed after late.txt is made, so its listing lacks the name and the
        // dialog's check for "Already exists" lets it pass.
        const QByteArray late = fa::sha256Of(peerPath(QStringLiteral("home/u/R/late.txt")));
        QCOMPARE(ask(QStringLiteral("file.txt"), QStringLiteral("late.txt")), QString());
        QTRY_COMPARE(m_control.countOf(QStringLiteral("session_rename_file"), w->sessionId()), 1);
        w->runFor(500ms);
        // The unchanged digest shows that file.txt was not moved over it.
        QCOMPARE(fa::sha256Of(peerPath(QStringLiteral("home/u/R/late.txt"))), late);
        QVERIFY(QFileInfo::exists(peerPath(QStringLiteral("home/u/R/file.txt"))));

        // A good name: renamed, and the panes reload.
        QCOMPARE(ask(QStringLiteral("file.txt"), QStringLiteral("renamed.txt")), QString());
        // The name appears once the pane has reloaded; file.txt is checked on disk afterwards.
        QVERIFY(w->runUntil([&] { return fa::entryNamed(w->remote().directory.value(), QStringLiteral("renamed.txt")) != nullptr; }));
        QVERIFY(!QFileInfo::exists(peerPath(QStringLiteral("home/u/R/file.txt"))));
    }

    // Making folders on either side: the missing ones on the way, an
    // existing one taken as made, and never through a link.
    void createDir()
    {
        const QString peer = addPeer(QStringLiteral("Linux"));
        QTemporaryDir outside;
        QVERIFY(QFile::link(outside.path(), localPath(QStringLiteral("link"))));
        auto w = openWindow(peer);
        QVERIFY(w);
        // n1 is missing as well, so both levels have to be made by this one call.
        await(w->remote().createDir(QStringLiteral("/home/u/n1/n2")));
        await(w->local().createDir(localPath(QStringLiteral("m1/m2"))));
        await(w->local().createDir(localPath(QStringLiteral("m1"))));
        // The link leads outside m_local. The call has to return like the others, and the empty
        // outside folder below shows that nothing was made through it.
        await(w->local().createDir(localPath(QStringLiteral("link/inside"))));
        QVERIFY(w->runUntil([&] { return QFileInfo(peerPath(QStringLiteral("home/u/n1/n2"))).isDir(); }));
        QVERIFY(QFileInfo(localPath(QStringLiteral("m1/m2"))).isDir());
        QVERIFY(QDir(outside.path()).isEmpty());
        // The core's answer for an id without a row reloads both panes.
        QVERIFY(w->runUntil([&] {
            return fa::entryNamed(w->remote().directory.value(), QStringLiteral("n1")) && fa::entryNamed(w->local().directory.value(), QStringLiteral("m1"));
        }));
        // Making folders by hand adds no job rows.
        QVERIFY(w->jobs().jobTable.value().isEmpty());
    }
};

// The .moc include has to follow the class: a Q_OBJECT class defined in a .cpp file needs moc's
// code compiled in the same unit, where its definition can be seen.
TAVELIN_TEST(TstFileActions)
#include "tst_file_actions.moc"
