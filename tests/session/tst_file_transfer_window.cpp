// The file-transfer window between real engines over the stand-in core: its
// tabs and their sessions, the calls of other windows, closing, the job
// list's rows, drops from the desktop and a download resumed after the page
// was closed.
#include "log_capture.h"
#include "session_fixture.h"
#include "session_windows.h"
#include "test_main.h"
#include "../files/file_data.h"

#include "files/file_controller.h"
#include "files/file_manager_view.h"
#include "files/file_model.h"
#include "files/file_transfer_window.h"
#include "files/job_controller.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "shell/keep_awake.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QAbstractScrollArea>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

using namespace quillon;
using namespace tavelin::test;

namespace {

// The two peers that init() registers. Both serve the same folder tree under m_peerRoot, so a file
// put there for one peer is there for the other as well.
const QString kFilePeerA = QStringLiteral("100000001");
const QString kFilePeerB = QStringLiteral("100000002");
constexpr qint64 kMiB = 1024 * 1024;

// Arguments cross between windows as one JSON text, for new windows and for calls alike.
QString fileCallText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Stands in for the platform's display lock and keeps just the last state asked for, so a test can
// see where the requests ended but not how many there were.
struct RecordingKeepAwake : shell::KeepAwake
{
    void setKeepDisplayAwake(bool on) override { awake = on; }
    bool awake = false;
};

// Every file and folder below root with the digest of each file.
QMap<QString, QByteArray> treeDigests(const QString &root)
{
    // Keys are paths relative to root, so trees in two places compare equal when their contents
    // do. The map sorts them, which makes the iterator's order irrelevant. The root itself is not
    // an entry.
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // A folder has no content to hash. The fixed marker still gives it an entry, so an empty
        // folder that got lost on the way shows up as a difference.
        out.insert(relative, QFileInfo(path).isDir() ? QByteArray("folder") : sha256Of(path));
    }
    return out;
}

} // namespace

class TstFileTransferWindow : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;
    // Lives as long as the test object and is not renewed by init(), so a test that puts files
    // into it has to remove them again.
    QTemporaryDir m_peerRoot;

    // Sends the call to the window by its id and blocks until the answer is there. A null result
    // means that the window gave no answer value.
    QVariant call(Windows &app, HostWindow &window, const QString &method, const QVariant &argument = {})
    {
        return await(app.manager().callWindow(int(window.engine().windowId()), method, argument));
    }
    // Null while the window has no controller, when no tab has this id, or when the tab's widget
    // is of another type. openWindow() polls it for that reason.
    files::FileManagerPage *page(HostWindow &window, const QString &id)
    {
        auto controller = window.controller();
        return controller ? qobject_cast<files::FileManagerPage *>(controller->widget(id)) : nullptr;
    }
    files::FileManagerTabPage *tabPage(HostWindow &window)
    {
        return window.m_window.findChild<files::FileManagerTabPage *>();
    }
    // A file-transfer window of the peer, made from window arguments as the main window makes it.
    HostWindow *openWindow(Windows &app, const QString &peer)
    {
        // The windowId in the arguments is a constant; what finds the window afterwards is the id
        // that createWindow() returns.
        const int64_t id = app.plugin->createWindow(fileCallText({{"type", 2}, {"windowId", 2}, {"id", peer}}));
        // The order of the conditions matters: at() may run only once the map has the id. The
        // method handler is waited for too, since call() needs it to reach the window.
        const bool ready = QTest::qWaitFor([&] { return app.windows.count(id) && app.plugin->hasMethodHandler(id) && page(*app.windows.at(id), peer); },
                                           10000);
        // Null after ten seconds without a ready window, so callers check the pointer before they
        // use it.
        return ready ? app.windows.at(id) : nullptr;
    }
    // Both panes show a folder.
    bool panesReady(files::FileManagerPage *p)
    {
        // A pane counts as ready when its directory has a path, even if the folder is empty.
        // Without a model the answer is false at once; otherwise the wait ends after 20 seconds.
        auto model = files::FileModel::of(*p->ffi());
        return model && QTest::qWaitFor([&] {
                   return !model->localController().directory.value().path.isEmpty() && !model->remoteController().directory.value().path.isEmpty();
               },
                                        20000);
    }
    // Counts the sessions the core itself lists for the peer, which would reveal a second session
    // behind a single tab.
    int sessionsOf(const QString &peer)
    {
        int n = 0;
        for (const auto &s : m_sim({{"op", "sessions"}})[QStringLiteral("sessions")].toArray())
            n += s[QStringLiteral("peer")].toString() == peer;
        return n;
    }
    // Where the folder that the peer calls /home/demo lies on this computer's disk.
    QString peerHome() const { return m_peerRoot.filePath(QStringLiteral("home/demo")); }

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        const QJsonObject files{{"root", m_peerRoot.path()}};
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kFilePeerA}, {"platform", "Linux"}, {"files", files}},
                                          QJsonObject{{"id", kFilePeerB}, {"platform", "Linux"}, {"files", files}}}));
        m_sim.journal(true);
    }
    void cleanup()
    {
        m_sim.journal(false);
        // The setup is shared by all windows that are made later. keepAwakeAndDispose() puts its
        // own factory there, which must not reach the next test, even after a failure.
        s_hostSetup = HostSetup();
    }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // Follows one window through its life: opened for A, asked for A again, then for B, sent a
    // call it does not answer, emptied by onDestroy, given a tab again and closed with that tab.
    void callsBetweenWindows()
    {
        Windows app;
        HostWindow *window = openWindow(app, kFilePeerA);
        QVERIFY(window);
        QCOMPARE(window->controller()->tabType(), shell::DesktopTabType::fileTransfer);
        QCOMPARE(window->controller()->length(), 1);
        QTRY_COMPARE(window->m_manager.title(), QStringLiteral("100000001 - File Transfer - Tavelin"));
        // The session of a tab is registered in the window's engine under "ft_" and the peer id;
        // the checks after onDestroy look for the same tags.
        QVERIFY(window->engine().registry().find<session::FFI>(QStringLiteral("ft_") + kFilePeerA));
        // Waits for the peer's information, so the session is up before sessionsOf() is compared
        // below without a wait.
        QTRY_VERIFY(page(*window, kFilePeerA)->ffi()->ffiModel->pi.isSet->value());

        // Started after the window is open; the two lines counted later come from the two
        // new_file_transfer calls that follow.
        LogCapture log;
        // The same peer again: its tab is selected, no second session.
        QVERIFY(call(app, *window, QStringLiteral("new_file_transfer"), fileCallText({{"id", kFilePeerA}})).isNull());
        QCOMPARE(window->controller()->length(), 1);
        QCOMPARE(sessionsOf(kFilePeerA), 1);
        // Either call brings the window forward, and the test does not prescribe which one is
        // made.
        QVERIFY(window->m_manager.methods().contains(QStringLiteral("focus")) || window->m_manager.methods().contains(QStringLiteral("show")));

        // The password and the token have distinctive values so that they can be searched for in
        // the log afterwards.
        QVERIFY(call(app, *window, QStringLiteral("new_file_transfer"),
                     fileCallText({{"id", kFilePeerB}, {"password", "ft-secret"}, {"connToken", "tok-2718"}}))
                    .isNull());
        QCOMPARE(window->controller()->length(), 2);
        QCOMPARE(window->controller()->state.value().selectedTabInfo()->key, kFilePeerB);
        QTRY_COMPARE(sessionsOf(kFilePeerB), 1);
        // One line for the repeated request for A and one for B, so last() is the line that
        // carried the password and the token.
        const QStringList lines = log.lines().filter(QStringLiteral("[FileTransfer] call new_file_transfer with args "));
        QCOMPARE(lines.size(), 2);
        // The key stays readable in the log and just its value is replaced.
        QVERIFY(lines.last().contains(QStringLiteral("\"password\":\"***\"")));
        QVERIFY(lines.last().contains(QStringLiteral("\"connToken\":\"***\"")));
        // The caller is window 0, because call() goes through the main window's manager.
        QVERIFY(lines.last().endsWith(QStringLiteral(" from window 0 to ") + QString::number(window->engine().windowId())));
        // Goes through the whole captured log, not just the two call lines, since the arguments
        // could also be written out by whatever handles them further on.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("ft-secret")) && !line.contains(QStringLiteral("tok-2718")), qPrintable(line));

        // Calls of remote windows get no answer here.
        QVERIFY(call(app, *window, QStringLiteral("get_remote_list")).isNull());
        QVERIFY(log.contains(QStringLiteral("[FileTransfer] call get_remote_list with args ")));

        // onDestroy empties the strip and leaves the window to its caller.
        window->m_manager.clearCalls();
        QVERIFY(call(app, *window, QStringLiteral("onDestroy")).isNull());
        QCOMPARE(window->controller()->length(), 0);
        // The recorded calls were cleared just before onDestroy, so a close found here could come
        // from nothing else.
        QVERIFY(!window->m_manager.methods().contains(QStringLiteral("close")));
        // Runs pending deleteLater() calls now instead of at some later turn of the event loop;
        // the sessions are expected to leave the registry after their pages.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(!window->engine().registry().find<session::FFI>(QStringLiteral("ft_") + kFilePeerA));
        QTRY_VERIFY(!window->engine().registry().find<session::FFI>(QStringLiteral("ft_") + kFilePeerB));

        // A tab again; removing the last one closes the window.
        call(app, *window, QStringLiteral("new_file_transfer"), fileCallText({{"id", kFilePeerA}}));
        // The emptied window still answers calls: a request after onDestroy adds a tab as it did
        // before.
        QCOMPARE(window->controller()->length(), 1);
        window->controller()->closeBy(kFilePeerA);
        // The counterpart to onDestroy: there an empty strip left the window open, here taking the
        // last tab away through the controller closes it.
        QVERIFY(window->m_manager.methods().contains(QStringLiteral("close")));
    }

    // "Transfer file" of the main window's entries: the first request opens
    // the window, the next one for another peer adds its tab there.
    void openedByTheMainWindow()
    {
        Windows app;
        await(app.manager().newFileTransfer(kFilePeerA));
        // The size is checked first because the page lookup dereferences begin(), which is not
        // valid on an empty map.
        QVERIFY(QTest::qWaitFor([&] { return app.windows.size() == 1 && page(*app.windows.begin()->second, kFilePeerA); }, 10000));
        HostWindow &window = *app.windows.begin()->second;
        // The second request can join this window only if its handler is there to receive it.
        QVERIFY(app.plugin->hasMethodHandler(window.engine().windowId()));
        await(app.manager().newFileTransfer(kFilePeerB));
        QTRY_VERIFY(page(window, kFilePeerB));
        // Two peers, two tabs, but still one window: the second request must not have created
        // another.
        QCOMPARE(app.windows.size(), size_t(1));
        QCOMPARE(window.controller()->length(), 2);
        QTRY_VERIFY(page(window, kFilePeerB)->ffi()->ffiModel->pi.isSet->value());
    }

    void closeButton_data()
    {
        QTest::addColumn<QString>("confirmOption");
        QTest::addColumn<bool>("asks");
        QTest::newRow("two tabs, confirmation off") << QStringLiteral("N") << false;
        QTest::newRow("two tabs, confirmation on") << QString() << true;
    }
    void closeButton()
    {
        QFETCH(QString, confirmOption);
        QFETCH(bool, asks);
        Windows app;
        QuillonImpl &core = PlatformFFI::instance(app.mainEngine).ffiBind();
        // Set before the window opens and through the main engine's core, not through the engine
        // of the window under test.
        await(core.mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), confirmOption));
        // A failed QCOMPARE returns from the function early, so the option is put back by a guard
        // and not by a last line that might not be reached.
        const auto restore = qScopeGuard([&core] { await(core.mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QString())); });
        HostWindow *window = openWindow(app, kFilePeerA);
        QVERIFY(window);
        call(app, *window, QStringLiteral("new_file_transfer"), fileCallText({{"id", kFilePeerB}}));
        QCOMPARE(window->controller()->length(), 2);
        auto &dialogs = window->engine().registry().find<session::FFI>()->dialogManager();
        // Dialogs are counted against this number instead of zero, as the sessions may already
        // have some of their own open.
        const int before = int(dialogs.tags().size());
        // The task is kept and not awaited here. When the window asks first, it finishes only
        // after the dialog is gone, so waiting at this point would never get to dismissing it.
        QCoro::Task<bool> closing = tabPage(*window)->handleWindowCloseButton();
        if (asks) {
            QTRY_COMPARE(int(dialogs.tags().size()), before + 1);
            QVERIFY(!closing.isReady());
            // Dismissing the question counts as a refusal: the task yields false and both tabs
            // stay.
            dialogs.dismissAll();
            QCOMPARE(await(std::move(closing)), false);
            QCOMPARE(window->controller()->length(), 2);
            return;
        }
        QCOMPARE(await(std::move(closing)), true);
        // With confirmation off no dialog was added, the task yields true and the strip is already
        // empty when it does.
        QCOMPARE(int(dialogs.tags().size()), before);
        QCOMPARE(window->controller()->length(), 0);
    }

    // One tab whose end-of-connection note the user cancels: by the tab's
    // close and by the window's close button, the window and the tab stay.
    void cancelledNoteKeepsTheTab_data()
    {
        QTest::addColumn<bool>("windowButton");
        QTest::newRow("tab close") << false;
        QTest::newRow("window close button") << true;
    }
    void cancelledNoteKeepsTheTab()
    {
        QFETCH(bool, windowButton);
        Windows app;
        HostWindow *window = openWindow(app, kFilePeerA);
        QVERIFY(window);
        files::FileManagerPage *p = page(*window, kFilePeerA);
        // The peer's information has to be in before the session is prepared for the note.
        QTRY_VERIFY(p->ffi()->ffiModel->pi.isSet->value());
        QuillonImpl &core = PlatformFFI::instance(window->engine()).ffiBind();
        // Sets up the state in which closing asks for a note: an API server, an access token, an
        // audit guid for this session and the option that allows the question.
        await(core.mainSetOption(QStringLiteral("api-server"), QStringLiteral("http://127.0.0.1:9")));
        await(core.mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-note")));
        await(core.sessionSetAuditGuid(p->ffi()->sessionId, QStringLiteral("g-1")));
        await(core.mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
        // Undoes the three options, which would otherwise outlast this row. The guid was given to
        // the session and needs no undoing.
        const auto restore = qScopeGuard([&core] {
            await(core.mainSetOption(QStringLiteral("api-server"), QString()));
            await(core.mainSetLocalOption(QStringLiteral("access_token"), QString()));
            await(core.mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
        });
        window->m_manager.clearCalls();
        // Only the window's close button gives a result that the test awaits. In the tab row this
        // stays empty and the outcome is read from the tab count.
        std::optional<QCoro::Task<bool>> closing;
        if (windowButton)
            closing.emplace(tabPage(*window)->handleWindowCloseButton());
        else
            tabPage(*window)->closeTab(kFilePeerA);
        QWidget *note = nullptr;
        // The assignment sits inside the condition because the dialog appears later: each retry
        // searches the page again, and the pointer is set once the search succeeds.
        QTRY_VERIFY((note = p->findChild<QWidget *>(QStringLiteral("connEndAuditDialog"))));
        QPushButton *cancel = nullptr;
        for (QPushButton *button : note->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Cancel"))
                cancel = button;
        }
        QVERIFY(cancel);
        cancel->click();
        // Cancelling the note has to travel back through the whole chain, so the close button's
        // task reports that the window must not close.
        if (closing)
            QCOMPARE(await(std::move(*closing)), false);
        QTRY_VERIFY(!p->findChild<QWidget *>(QStringLiteral("connEndAuditDialog")));
        QCOMPARE(window->controller()->length(), 1);
        QVERIFY(!window->m_manager.methods().contains(QStringLiteral("close")));
    }

    // One keep-awake key per page; none once the pages went, and their
    // sessions close only after both panes saved their folders.
    void keepAwakeAndDispose()
    {
        // Shared between the test and the window's engine, so the state can still be read after
        // the pages are gone.
        auto platform = std::make_shared<RecordingKeepAwake>();
        // Must be in place before the window is opened, since the window's setup takes the
        // platform object from this factory.
        s_hostSetup.keepAwake = [platform] { return platform; };
        Windows app;
        HostWindow *window = openWindow(app, kFilePeerA);
        QVERIFY(window);
        auto wakelock = window->engine().registry().find<shell::WakelockManager>();
        QVERIFY(wakelock);
        QCOMPARE(wakelock->keyCount(), 1);
        call(app, *window, QStringLiteral("new_file_transfer"), fileCallText({{"id", kFilePeerA}}));
        // The second request for A selected the existing tab, so no second key may be taken for
        // it.
        QCOMPARE(wakelock->keyCount(), 1);
        call(app, *window, QStringLiteral("new_file_transfer"), fileCallText({{"id", kFilePeerB}}));
        QCOMPARE(wakelock->keyCount(), 2);
        QVERIFY(platform->awake);
        files::FileManagerPage *p = page(*window, kFilePeerB);
        // The test expects both folders to be saved on close, so both panes have to show one
        // before the page is closed.
        QVERIFY(panesReady(p));
        // Copied now because the page, and with it the way to the session, is gone after
        // closeBy().
        const QString sessionId = p->ffi()->sessionId;
        window->controller()->closeBy(kFilePeerB);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(!window->engine().registry().find<session::FFI>(QStringLiteral("ft_") + kFilePeerB));
        QCOMPARE(wakelock->keyCount(), 1);
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionId), 1);
        // Closing goes on after the page is deleted. With no session left in closing, the journal
        // holds the complete sequence that is read next.
        QTRY_COMPARE(session::closingSessions(), 0);
        // The folders are saved before the session closes.
        QStringList order;
        // Boils the journal down to the saves and the close of this one session, for example
        // local_dir, remote_dir, session_close.
        for (const auto &entry : m_sim.entries()) {
            const QJsonArray args = entry[QStringLiteral("args")].toArray();
            // The session id is looked for anywhere among the arguments, which leaves out the
            // entries of the other tab's session.
            if (!args.contains(QJsonValue(sessionId)))
                continue;
            const QString op = entry[QStringLiteral("op")].toString();
            // Other peer options may be written on close as well; only the two folder options
            // count for the order.
            if (op == QLatin1String("session_close"))
                order.append(op);
            else if (op == QLatin1String("session_peer_option") && (args.contains(QJsonValue("local_dir")) || args.contains(QJsonValue("remote_dir"))))
                order.append(args.contains(QJsonValue("local_dir")) ? QStringLiteral("local_dir") : QStringLiteral("remote_dir"));
        }
        QVERIFY2(order.contains(QStringLiteral("local_dir")) && order.contains(QStringLiteral("remote_dir")), qPrintable(order.join(',')));
        // The two saves may come in either order, but a save after the close would be the last
        // entry and fail here.
        QCOMPARE(order.last(), QStringLiteral("session_close"));
        QCOMPARE(order.count(QStringLiteral("session_close")), 1);

        // The last page gone: no key, the display may sleep.
        window->controller()->closeBy(kFilePeerA);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(wakelock->keyCount(), 0);
        QVERIFY(!platform->awake);
    }

    // One row for each form a job's line can take. The type and state are passed as integers and
    // turned back into their enums by jobRows().
    void jobRows_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<qint64>("fileNum");
        QTest::addColumn<qint64>("finished");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("entries");
        QTest::addColumn<QString>("err");
        QTest::addColumn<bool>("isRemote");
        QTest::addColumn<QString>("status");
        QTest::addColumn<double>("bar"); // -1: no bar
        QTest::addColumn<QString>("barText");
        QTest::addColumn<bool>("resume");
        // The icon's name followed by its number of quarter turns. A transfer from the peer shows
        // "arrow2", half a turn from the "arrow0" of one to the peer; delete jobs show "delete0".
        QTest::addColumn<QString>("icon");
        const int transfer = int(files::JobType::transfer);
        const int inProgress = int(files::JobState::inProgress);
        const int done = int(files::JobState::done);
        // fileNum counts from zero, so 1 is shown as the second file. 512 of 2048 bytes give 0.25,
        // and the speed of 1024 that jobRows() sets reads as 1.00 KB/s.
        QTest::newRow("second of 3 files, a quarter done")
            << transfer << inProgress << true << qint64(1) << qint64(512) << qint64(2048) << qint64(3) << QString() << false
            << "2/3 files, 512.00 B / 2.00 KB" << 0.25 << "25% 1.00 KB/s" << false << "arrow0";
        // Without a report from the core nothing has begun: the count stays at 0/3 instead of 1/3,
        // and neither the sizes nor the speed are shown.
        QTest::newRow("not reported yet") << transfer << inProgress << false << qint64(0) << qint64(0) << qint64(2048) << qint64(3) << QString()
                                          << true << "0/3 files" << 0.0 << "0%" << false << "arrow2";
        // fileNum and the finished size still say 1 and 512 here, yet a done job shows 3/3 files
        // and the total of 2.00 KB. The last report need not have reached the end.
        QTest::newRow("done") << transfer << done << true << qint64(1) << qint64(512) << qint64(2048) << qint64(3) << QString() << false
                              << "Finished, 3/3 files, 2.00 KB" << -1.0 << "" << false << "arrow0";
        // A cancelled transfer has the state done; the error text "cancel" alone changes the first
        // word of its status.
        QTest::newRow("cancelled") << transfer << done << true << qint64(0) << qint64(0) << qint64(2048) << qint64(3) << "cancel" << false
                                   << "Cancel, 3/3 files, 2.00 KB" << -1.0 << "" << false << "arrow0";
        QTest::newRow("skipped") << transfer << done << true << qint64(0) << qint64(0) << qint64(10) << qint64(1) << "skipped" << true
                                 << "Skipped, 1/1 files, 10.00 B" << -1.0 << "" << false << "arrow2";
        // The status names the failure in general and counts the file it stopped at, 0 becoming
        // 1/3. The actual reason is tested in jobRowReasons().
        QTest::newRow("error") << transfer << int(files::JobState::error) << true << qint64(0) << qint64(0) << qint64(2048) << qint64(3)
                               << "Access denied" << false << "Error, 1/3 files, 2.00 KB" << -1.0 << "" << false << "arrow0";
        // Delete jobs have no bar and, unlike transfers, no comma after "Finished". fileNum 3 is
        // the fourth file, and 4096 bytes read as 4.00 KB.
        QTest::newRow("deleteDir done with 4") << int(files::JobType::deleteDir) << done << true << qint64(3) << qint64(0) << qint64(4096)
                                               << qint64(4) << QString() << true << "Finished 4/4 files, 4.00 KB" << -1.0 << "" << false
                                               << "delete0";
        // Not reported, so fileNum 1 is shown as it is and not raised to 2, and the size is left
        // out.
        QTest::newRow("deleteDir running") << int(files::JobType::deleteDir) << inProgress << false << qint64(1) << qint64(0) << qint64(0)
                                           << qint64(4) << QString() << false << "1/4 files" << -1.0 << "" << false << "delete0";
        // The state is none, not done, yet the error text is enough to make the status a plain
        // "Cancel" without a count or a size.
        QTest::newRow("deleteFile cancelled") << int(files::JobType::deleteFile) << int(files::JobState::none) << false << qint64(0)
                                              << qint64(0) << qint64(0) << qint64(1) << "cancel" << false << "Cancel" << -1.0 << ""
                                              << false << "delete0";
        // The one row that offers Resume. Like other unreported jobs it counts from 0, but its
        // total size is shown.
        QTest::newRow("paused") << transfer << int(files::JobState::paused) << false << qint64(0) << qint64(0) << qint64(64 * kMiB)
                                << qint64(1) << QString() << true << "0/1 files, 64.00 MB" << -1.0 << "" << true << "arrow2";
    }
    void jobRows()
    {
        QFETCH(int, type);
        QFETCH(int, state);
        QFETCH(bool, reported);
        QFETCH(qint64, fileNum);
        QFETCH(qint64, finished);
        QFETCH(qint64, total);
        QFETCH(qint64, entries);
        QFETCH(QString, err);
        QFETCH(bool, isRemote);
        QFETCH(QString, status);
        QFETCH(double, bar);
        QFETCH(QString, barText);
        QFETCH(bool, resume);
        QFETCH(QString, icon);
        // No page is involved: the list stands alone on the job controller of a session, which
        // keeps the rows independent of what the panes load.
        TestWindow window(shell::DesktopType::fileTransfer);
        session::StartArguments start;
        start.isFileTransfer = true;
        auto ffi = window.open(kFilePeerA, start);
        auto model = files::FileModel::of(*ffi);
        QVERIFY(model);
        files::JobController &jobs = model->jobController();
        files::JobListView list(window.engine, jobs);
        QVERIFY(list.showsEmptyCard());
        QCOMPARE(list.rowCount(), 0);

        files::JobProgress job;
        job.type = files::JobType(type);
        job.state = files::JobState(state);
        job.reported = reported;
        job.id = 77;
        job.fileNum = fileNum;
        // Visible in the bar text alone, as 1.00 KB/s in the row with a reported running transfer.
        job.speed = 1024;
        job.finishedSize = finished;
        job.totalSize = total;
        job.numEntries = entries;
        job.isRemote = isRemote;
        job.path = QStringLiteral("/home/demo/a/very/long/folder/name/file.bin");
        job.err = err;
        // Replaces the whole table. The list follows the change directly, which is why the row
        // count is compared without a wait.
        jobs.jobTable.set({job});
        QVERIFY(!list.showsEmptyCard());
        QCOMPARE(list.rowCount(), 1);
        files::JobRow *row = list.row(0);
        QCOMPARE(row->statusText(), status);
        QCOMPARE(row->pathText(), job.path);
        QCOMPARE(row->iconName() + QString::number(row->iconQuarterTurns()), icon);
        // A negative expectation stands for a row without a bar, where there is no fraction or
        // text to compare.
        if (bar < 0) {
            QVERIFY(!row->progressBar());
        } else {
            QVERIFY(row->progressBar());
            QCOMPARE(row->progressBar()->fraction(), bar);
            QCOMPARE(row->progressBar()->text(), barText);
        }
        // The list is never shown on screen, so isVisible() would be false in any case.
        // isVisibleTo() asks whether the button would appear if its row did.
        QCOMPARE(row->resumeButton()->isVisibleTo(row), resume);
        QVERIFY(row->deleteButton()->isVisibleTo(row));
        // A done job's status counts its whole size as finished.
        if (job.state == files::JobState::done)
            QCOMPARE(jobs.jobTable.value().first().totalSize, total);
        // The state changes in the table with the click itself, before any report of the core.
        if (resume) {
            row->resumeButton()->click();
            QCOMPARE(jobs.jobTable.value().first().state, files::JobState::inProgress);
        }

        // Delete: the row goes before the core answers, and the core is asked to cancel.
        row->deleteButton()->click();
        QCOMPARE(jobs.jobTable.value().size(), 0);
        QCOMPARE(list.rowCount(), 0);
        QVERIFY(list.showsEmptyCard());
        // The request to the core is asynchronous and needs a wait, unlike the removal of the row
        // checked above.
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_cancel_job"), ffi->sessionId), 1);
    }

    // A failed job's row says why under its status line, the peer's names
    // in it shown as they are; other rows say nothing more.
    void jobRowReasons_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("shownPath");
        QTest::addColumn<QString>("reason");
        const int transfer = int(files::JobType::transfer);
        const int error = int(files::JobState::error);
        // The right-to-left override turns around the text after it: "invoice", this character and
        // "fdp.exe" would be displayed as "invoiceexe.pdf", hiding that the file is a program.
        const QString rlo(QChar(0x202E));
        QTest::newRow("a name this computer refuses") << transfer << error << "/home/u/what?.txt" << "Invalid file name: what?.txt"
                                                      << "/home/u/what?.txt" << "Invalid file name: what?.txt";
        QTest::newRow("the connection lost") << transfer << error << "/home/u/a.bin" << "Connection lost" << "/home/u/a.bin"
                                             << "Connection lost";
        // The core sends a message key, which the row has to show as its translated sentence.
        QTest::newRow("a one-way peer") << transfer << error << "/home/u/a.bin" << "one-way-file-transfer-tip" << "/home/u/a.bin"
                                        << "The remote side accepts no files: only transfers from it to this computer are allowed.";
        // The same error text as in the next row, but for a folder: the job is in the error state
        // and its row gives "Cancel" as the reason.
        QTest::newRow("a declined file of a folder") << int(files::JobType::deleteDir) << error << "/home/u/Old" << "cancel"
                                                     << "/home/u/Old" << "Cancel";
        // For a single file the status line already reads "Cancel", so repeating it as a reason
        // would say nothing new.
        QTest::newRow("a declined file: its status says it") << int(files::JobType::deleteFile) << error << "/home/u/a.bin" << "cancel"
                                                              << "/home/u/a.bin" << "";
        QTest::newRow("done") << transfer << int(files::JobState::done) << "/home/u/a.bin" << "" << "/home/u/a.bin" << "";
        // "skipped" is kept in the error field although the job is done, so a filled error field
        // alone must not produce a reason.
        QTest::newRow("skipped") << transfer << int(files::JobState::done) << "/home/u/a.bin" << "skipped" << "/home/u/a.bin" << "";
        // The character is written out as [U+202E] both in the path and in the reason, as the
        // peer's file name appears in each of them.
        QTest::newRow("a name that would read backwards")
            << transfer << error << "/home/u/invoice" + rlo + "fdp.exe" << "Invalid file name: invoice" + rlo + "fdp.exe"
            << "/home/u/invoice[U+202E]fdp.exe" << "Invalid file name: invoice[U+202E]fdp.exe";
    }
    void jobRowReasons()
    {
        QFETCH(int, type);
        QFETCH(int, state);
        QFETCH(QString, path);
        QFETCH(QString, err);
        QFETCH(QString, shownPath);
        QFETCH(QString, reason);
        TestWindow window(shell::DesktopType::fileTransfer);
        // Needed for the row whose error is a message key, since its expected text is the
        // translated sentence.
        shell::useCoreTranslations(window.engine);
        session::StartArguments start;
        start.isFileTransfer = true;
        auto ffi = window.open(kFilePeerA, start);
        auto model = files::FileModel::of(*ffi);
        QVERIFY(model);
        files::JobController &jobs = model->jobController();
        files::JobListView list(window.engine, jobs);
        files::JobProgress job;
        job.type = files::JobType(type);
        job.state = files::JobState(state);
        job.reported = true;
        job.id = 78;
        job.numEntries = 1;
        job.path = path;
        job.err = err;
        jobs.jobTable.set({job});
        files::JobRow *row = list.row(0);
        QVERIFY(row);
        QCOMPARE(row->reasonText(), reason);
        QCOMPARE(row->pathText(), shownPath);
        // Every row is as high as the others, a reason or a bar shown or not.
        QCOMPARE(row->height(), files::JobRow(window.engine).height());
    }

    // A list of thousands of jobs has widgets for the rows on screen only;
    // a change of a row out of view touches none of them, and scrolling
    // shows each job in its place.
    void longJobList()
    {
        TestWindow window(shell::DesktopType::fileTransfer);
        session::StartArguments start;
        start.isFileTransfer = true;
        auto ffi = window.open(kFilePeerA, start);
        auto model = files::FileModel::of(*ffi);
        QVERIFY(model);
        files::JobController &jobs = model->jobController();
        QWidget host;
        // The height decides how many rows are in view and so how many row widgets may exist.
        host.resize(350, 600);
        auto *layout = new QVBoxLayout(&host);
        auto *list = new files::JobListView(window.engine, jobs);
        layout->addWidget(list);
        host.show();
        // The viewport has its real size only once the window is exposed, and the number of
        // widgets depends on it.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        for (int i = 0; i < 5000; ++i) {
            files::Entry entry;
            entry.path = QStringLiteral("/home/u/f%1").arg(i);
            jobs.addTransferJob(entry, true);
        }
        QCOMPARE(list->rowCount(), 5000);
        const int widgets = list->findChildren<files::JobRow *>().size();
        // Far below the 5000 jobs, with room for a few rows beyond the visible ones, so the check
        // does not depend on the exact row height.
        QVERIFY2(widgets < 20, qPrintable(QString::number(widgets)));
        QVERIFY(list->row(0));
        // row() gives null for a job that has no widget at the moment, although rowCount()
        // includes it.
        QVERIFY(!list->row(4999));
        QCOMPARE(list->row(0)->pathText(), QStringLiteral("/home/u/f0"));
        // Progress of a row out of view, then of one in view.
        const QString before = list->row(0)->statusText();
        // Feeds a progress report in the form the core sends, with the numbers as strings. The
        // job's id is looked up by its position in the table.
        const auto progress = [&](int index, qint64 finished) {
            jobs.tryUpdateJobProgress(QJsonObject{{"id", QString::number(jobs.jobTable.value().at(index).id)}, {"file_num", "0"},
                                                  {"speed", "10"}, {"finished_size", QString::number(finished)}});
        };
        progress(4999, 7);
        QCOMPARE(list->row(0)->statusText(), before);
        // The report was still taken into the table, so the row shows the right state once it is
        // scrolled into view.
        QCOMPARE(jobs.jobTable.value().at(4999).finishedSize, 7);
        progress(0, 512);
        // The first report turns the waiting row into one with a bar; the speed of 10 is shown as
        // 10.00 B/s.
        QVERIFY(list->row(0)->progressBar());
        QCOMPARE(list->row(0)->progressBar()->text(), QStringLiteral("0% 10.00 B/s"));
        // Scrolled to the end, the last job is shown.
        QScrollBar *bar = list->scrollArea()->verticalScrollBar();
        // The maximum is the height of the content less that of the viewport, so the gaps between
        // the rows must add up to more than the viewport. The range follows the layout later,
        // hence the wait.
        QTRY_VERIFY(bar->maximum() > 5000 * list->row(0)->height());
        bar->setValue(bar->maximum());
        QVERIFY(list->row(4999));
        QCOMPARE(list->row(4999)->pathText(), QStringLiteral("/home/u/f4999"));
        // The end of the scroll range shows the last row in full, with nothing cut off at the
        // bottom.
        QVERIFY(list->row(4999)->geometry().bottom() <= list->scrollArea()->viewport()->height());
        // The first row's widget is no longer assigned to job 0, so the widgets move along with
        // the view instead of piling up.
        QVERIFY(!list->row(0));
        // Its Delete removes that job, not the one the widget showed first.
        const qint64 last = jobs.jobTable.value().constLast().id;
        list->row(4999)->deleteButton()->click();
        QCOMPARE(list->rowCount(), 4999);
        // -1 says that no job has this id any more, which proves that the right job went and not
        // just any one.
        QCOMPARE(jobs.getJob(last), -1);
        // The job before it is now the last, at index 4998, and must be visible without further
        // scrolling.
        QCOMPARE(list->row(4998)->pathText(), QStringLiteral("/home/u/f4998"));
    }

    // A file and a folder with an empty subfolder, from outside the local
    // pane's folder, dropped on the peer's pane, arrive in the peer's folder.
    // The same drop on this computer's pane does nothing.
    void dropUploads()
    {
        // A separate temporary folder, so the dropped paths have nothing in common with the folder
        // shown in the local pane.
        QTemporaryDir outside;
        QVERIFY(makeFile(outside.filePath(QStringLiteral("one.bin")), 300 * 1024, 3));
        QVERIFY(makeFile(outside.filePath(QStringLiteral("tree/a/b.bin")), 5000, 4));
        QVERIFY(makeFile(outside.filePath(QStringLiteral("tree/c.txt")), 10, 5));
        QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("tree/empty"))));
        Windows app;
        HostWindow *window = openWindow(app, kFilePeerA);
        QVERIFY(window);
        files::FileManagerPage *p = page(*window, kFilePeerA);
        QVERIFY(panesReady(p));
        auto model = files::FileModel::of(*p->ffi());
        const QString remoteDir = model->remoteController().directory.value().path;
        // The path as the peer names it; on disk the same folder is peerHome().
        QCOMPARE(remoteDir, QStringLiteral("/home/demo"));
        QVERIFY(!outside.path().startsWith(model->localController().directory.value().path + QLatin1Char('/')));
        // Taken before the drops, so that anything already in the shared peer folder does not
        // disturb the count at the end.
        const QMap<QString, QByteArray> before = treeDigests(peerHome());

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(outside.filePath(QStringLiteral("one.bin"))), QUrl::fromLocalFile(outside.filePath(QStringLiteral("tree")))});
        // Sends the enter event before the drop, as Qt does for a real drag. A drop event starts
        // out ignored, so the result is true only if the target accepted it.
        auto drop = [&data](QWidget *target) {
            const QPoint at = target->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &enter);
            QDropEvent event(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &event);
            return event.isAccepted();
        };
        // Tried first, while the job table is still empty: a job created by this drop would be
        // seen right away.
        QVERIFY(!drop(p->localDropArea()));
        QCOMPARE(model->jobController().jobTable.value().size(), 0);

        QVERIFY(drop(p->remoteDropArea()));
        // One job for each dropped item, not for each file: one.bin makes one job and the folder
        // tree another.
        QTRY_COMPARE(model->jobController().jobTable.value().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(model->jobController().jobTable.value().begin(), model->jobController().jobTable.value().end(),
                                             [](const files::JobProgress &job) { return job.state == files::JobState::done; }),
                                 30000);
        // The jobs have to run from this computer to the peer, so none may be marked as remote.
        for (const files::JobProgress &job : model->jobController().jobTable.value())
            QVERIFY(!job.isRemote);
        // No file's arrival would create this folder, so it is checked by itself and given time to
        // appear.
        QTRY_VERIFY(QFileInfo(peerHome() + QStringLiteral("/tree/empty")).isDir());
        QCOMPARE(sha256Of(peerHome() + QStringLiteral("/one.bin")), sha256Of(outside.filePath(QStringLiteral("one.bin"))));
        // The dropped folder has four entries below it: a, a/b.bin, c.txt and empty. With one.bin
        // and tree itself the peer's folder grows by six.
        QMap<QString, QByteArray> sent = treeDigests(outside.filePath(QStringLiteral("tree")));
        QMap<QString, QByteArray> arrived = treeDigests(peerHome() + QStringLiteral("/tree"));
        QCOMPARE(arrived, sent);
        // Nothing of the drop on this computer's pane.
        QCOMPARE(treeDigests(peerHome()).size(), before.size() + 1 + 1 + sent.size());
        // The peer's folder outlives this test, so the uploaded items are taken out again.
        QDir(peerHome() + QStringLiteral("/tree")).removeRecursively();
        QFile::remove(peerHome() + QStringLiteral("/one.bin"));
    }

    // A page closed during a download, opened again: the cut download's row
    // offers "Resume", which finishes it byte for byte.
    void resumeAfterReopen()
    {
        const qint64 size = 64 * kMiB;
        const QString source = peerHome() + QStringLiteral("/big.bin");
        QVERIFY(makeFile(source, size, 9));
        // Removes the large file even when a check fails early, since later tests list the same
        // folder.
        const auto removeSource = qScopeGuard([source] { QFile::remove(source); });
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("big.bin"));
        Windows app;
        HostWindow *window = openWindow(app, kFilePeerA);
        QVERIFY(window);
        files::FileManagerPage *p = page(*window, kFilePeerA);
        QVERIFY(panesReady(p));
        auto model = files::FileModel::of(*p->ffi());
        QVERIFY(await(model->localController().openDirectory(local.path())));
        // The path of the remote pane can be there before its entries, and the selection below
        // needs the entry of big.bin.
        QTRY_VERIFY(model->remoteController().directory.value().entries.size() > 0);
        files::SelectedItems items(false);
        for (const auto &entry : model->remoteController().directory.value().entries) {
            if (entry->name == QLatin1String("big.bin"))
                items.add(entry);
        }
        QCOMPARE(items.items.value().size(), 1);
        // Has to be set before the download starts. The job then stands still after 16 MiB of 64,
        // so the page is certain to be closed in the middle of it.
        m_sim({{"op", "hold_jobs"}, {"after_bytes", size / 4}});
        model->remoteController().sendFiles(items, model->localController().directoryData());
        QTRY_VERIFY(!model->jobController().jobTable.value().isEmpty());
        const qint64 id = model->jobController().jobTable.value().first().id;
        // The lambda is called within the macro's expression, so every retry asks the core for a
        // new job list.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const auto &job : m_sim({{"op", "jobs"}})[QStringLiteral("jobs")].toArray()) {
                    // An exact match is possible because the held job writes no further than this
                    // limit.
                    if (job[QStringLiteral("id")].toInteger() == id && job[QStringLiteral("bytes_written")].toInteger() == size / 4)
                        return true;
                }
                return false;
            }(),
            30000);
        // Closed while the job runs.
        window->controller()->closeBy(kFilePeerA);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The cut job has to be put away completely before the peer is opened again, or the new
        // session might not find it.
        QTRY_COMPARE(session::closingSessions(), 0);
        // The target's own name must not exist yet, so a partial download cannot be taken for the
        // finished file.
        QVERIFY(!QFileInfo::exists(target));

        HostWindow *again = openWindow(app, kFilePeerA);
        QVERIFY(again);
        files::FileManagerPage *reopened = page(*again, kFilePeerA);
        QVERIFY(reopened);
        // The test asks for no transfer in the new session; the row comes from what the closed
        // session left behind.
        QTRY_COMPARE_WITH_TIMEOUT(reopened->jobList()->rowCount(), 1, 20000);
        files::JobRow *row = reopened->jobList()->row(0);
        QTRY_VERIFY(row->resumeButton()->isVisibleTo(row));
        auto reopenedModel = files::FileModel::of(*reopened->ffi());
        // The core of the new session has to know the job before Resume is pressed, and it may be
        // added only once.
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_add_job"), reopened->ffi()->sessionId), 1);
        row->resumeButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(reopenedModel->jobController().jobTable.value().first().state == files::JobState::done, 60000);
        // Equal digests over the whole file show that the part from before the cut and the part
        // after it were joined at the right place.
        QCOMPARE(sha256Of(target), sha256Of(source));
        QTRY_COMPARE(reopened->jobList()->row(0)->statusText(), QStringLiteral("Finished, 1/1 files, 64.00 MB"));
    }
};

// Registers the class with the test runner. Since the Q_OBJECT class is defined in a .cpp file,
// its moc output has to be included after it.
TAVELIN_TEST(TstFileTransferWindow)
#include "tst_file_transfer_window.moc"
