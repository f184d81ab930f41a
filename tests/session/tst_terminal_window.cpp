// The terminal window between real engines over the stand-in core, whose
// terminals are real shells in pseudo-terminals: tabs sharing one session
// per peer, the window calls, the shortcuts, closing with and without
// kept terminals, and their restore in a new window.
#include "log_capture.h"
#include "session_fixture.h"
#include "session_windows.h"
#include "test_main.h"

#include "session/ffi.h"
#include "session/ffi_model.h"
#include "shell/connect.h"
#include "shell/multi_window_manager.h"
#include "terminal/port_forward_page.h"
#include "terminal/terminal_connection.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_mouse.h"
#include "terminal/terminal_view.h"
#include "terminal/terminal_window.h"
#include "ui/clipboard_access.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace quillon;
using namespace quillon::terminal;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// Compact JSON text is the form in which createWindow and the window calls of these tests take
// their arguments.
QString termCallText(const QJsonObject &object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// The rows are joined with newlines so that one contains() searches the whole screen. A text that
// wraps at the right edge has a newline in its middle and is not found, so the texts waited for
// are kept short.
QString termScreen(const QuillonTerminal &t)
{
    QStringList rows;
    for (int r = 0; r < t.rows(); ++r)
        rows << t.screenText(r);
    return rows.join(QLatin1Char('\n'));
}

} // namespace

// The window tests make their own Windows, open terminal windows in it and check two sides: what
// the tabs, notices and dialogs show, and what reached the core, read back through m_sim. The
// data-only tests call the static parsers and the padding formula without any window.
class TstTerminalWindow : public QObject
{
    Q_OBJECT

private:
    // One control channel to the core serves all the tests, so what one test leaves set in the
    // core would reach the next; init() and cleanup() put it back.
    SimControl m_sim;

    // The number is padded with zeros to four digits, so peer(7) is "530000007" and peer(30) is
    // "530000030". The ids stay equally long and hold no underscore, which the tab keys use as
    // separator.
    static QString peer(int n) { return QStringLiteral("53000%1").arg(n, 4, 10, QLatin1Char('0')); }

    // Returns null when the window has not come up within 10 s. The arguments are taken by value
    // because the window type is added to them, replacing one the caller may have given.
    HostWindow *openWindow(Windows &app, QJsonObject arguments)
    {
        arguments.insert(QStringLiteral("type"), 5);
        const int64_t id = app.plugin->createWindow(termCallText(arguments));
        // The entry in the map alone is not enough: the tests go on to call methods of the window
        // by its id, so its method handler must be there too.
        if (!QTest::qWaitFor([&] { return app.windows.count(id) && app.plugin->hasMethodHandler(id); }, 10000))
            return nullptr;
        HostWindow *window = app.windows.at(id);
        // The window gets a fixed size, so the terminal has a known room for its rows. It has to
        // be shown because the checks on labels and buttons use isVisible(), which is false for
        // the child of a hidden window.
        window->m_window.resize(800, 500);
        window->m_window.show();
        return window;
    }
    // The first tab of the peer in whichever window the manager made for
    // it, the window shown as openWindow shows its own.
    TerminalPage *firstPageOf(Windows &app, const QString &peerId)
    {
        TerminalPage *found = nullptr;
        HostWindow *host = nullptr;
        // The caller does not know the window's id here, so every poll goes through all the
        // windows made so far.
        const bool made = QTest::qWaitFor([&] {
            for (auto &[id, window] : app.windows) {
                // A window whose controller is not there yet is passed over and looked at again on
                // the next poll. The assignment in the condition leaves found null for a window
                // without the peer's first tab.
                if (window->controller() && (found = page(*window, peerId + QStringLiteral("_1")))) {
                    host = window;
                    return true;
                }
            }
            return false;
        }, 10000);
        if (!made)
            return nullptr;
        host->m_window.resize(800, 500);
        host->m_window.show();
        return found;
    }
    TerminalTabPage *tabPage(HostWindow &window) { return window.m_window.findChild<TerminalTabPage *>(); }
    // The key is the peer's id, an underscore and the terminal's id, as in "530000001_2". A
    // missing controller, an unknown key or a widget of another type all give null, so callers can
    // poll with it.
    TerminalPage *page(HostWindow &window, const QString &key)
    {
        auto controller = window.controller();
        return controller ? qobject_cast<TerminalPage *>(controller->widget(key)) : nullptr;
    }
    // The keys come in tab order, so last() is the rightmost tab. Unlike page(), this needs the
    // window's controller to exist.
    QStringList keys(HostWindow &window)
    {
        QStringList out;
        for (const auto &tab : window.controller()->state.value().tabs)
            out << tab.key;
        return out;
    }
    // The call goes through the main window's manager by window id, as a call from another window
    // does, not straight to the tab page. It waits for the answer, so it does not suit a method
    // that needs the manual clock moved meanwhile.
    QVariant call(Windows &app, HostWindow &window, const QString &method, const QVariant &argument = {})
    {
        return await(app.manager().callWindow(int(window.engine().windowId()), method, argument));
    }
    // A null page counts as not opened, so a tab that was not made fails the check instead of
    // crashing the test.
    bool opened(TerminalPage *p) { return p && QTest::qWaitFor([&] { return p->model()->opened(); }, 10000); }
    // The echo of a typed command is on the screen too. A text that should prove that a command
    // ran must therefore not appear in the command itself, as with $((6*7)) and 42.
    bool shows(TerminalPage *p, const QString &text)
    {
        return p && QTest::qWaitFor([&] { return termScreen(p->model()->terminal()).contains(text); }, 10000);
    }
    // The command goes in as one paste and Enter follows as a key of its own, which is what makes
    // the shell run it.
    void type(TerminalPage *p, const QString &command)
    {
        p->model()->terminal().paste(command);
        p->model()->terminal().keyInput(TerminalKey::enter);
    }
    // The request names neither peer nor session, so the tests that compare the size of this list
    // count on no terminals being left from an earlier test.
    QJsonArray terminals() { return m_sim({{"op", "terminals"}})[QStringLiteral("terminals")].toArray(); }
    int count(const QString &op, const QString &sessionId)
    {
        return m_sim.countOf(op, sessionId);
    }
    // The text is translated by the window's own engine, so the comparison does not depend on the
    // language. findChildren also returns hidden labels, hence the check for visibility.
    bool loadingShown(HostWindow &window)
    {
        const QString text = shell::translate(window.engine(), QStringLiteral("Connecting..."));
        for (auto *label : window.m_window.findChildren<QLabel *>()) {
            if (label->isVisible() && label->text() == text)
                return true;
        }
        return false;
    }
    // The core offers only a toggle, so the present value is read first and the toggle is sent
    // only when it differs. Asking for true when it is already true would otherwise turn the
    // option off.
    void setPersistent(const std::shared_ptr<session::FFI> &ffi, bool on)
    {
        QuillonImpl &core = ffi->core();
        if (core.sessionGetToggleOptionSync(ffi->sessionId, QStringLiteral("terminal-persistent")) != on)
            await(core.sessionToggleOption(ffi->sessionId, QStringLiteral("terminal-persistent")));
    }

    // The close button with several tabs asks "Disconnect all devices?"; OK closes.
    bool closeByButton(HostWindow &window)
    {
        // The task ends only once the question is answered, so it is kept here and awaited after
        // the click on OK; awaiting it at once would wait for a click that cannot come.
        auto task = tabPage(window)->handleWindowCloseButton();
        QPushButton *ok = nullptr;
        // The check box named confirmClosingTabs tells that the right dialog is up, since another
        // dialog may have a button named OK as well. The result of the wait is not needed: ok
        // stays null when the time runs out.
        QTest::qWaitFor([&] {
            if (!window.m_window.findChild<QCheckBox *>(QStringLiteral("confirmClosingTabs")))
                return false;
            for (auto *button : window.m_window.findChildren<QPushButton *>(QStringLiteral("OK"))) {
                if (button->isVisible())
                    ok = button;
            }
            return ok != nullptr;
        }, 10000);
        if (!ok)
            return false;
        ok->click();
        const bool closed = await(std::move(task));
        // Widgets given up with deleteLater() are destroyed here and now, so the checks that
        // follow do not find the old pages still holding their terminals.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return closed;
    }

    // A window with two opened tabs of the peer and persistence as given.
    struct TwoTabs
    {
        HostWindow *window = nullptr;
        TerminalTabPage *tabs = nullptr;
        // A copy of the id, not a reference into the session: the tests look up the core's entries
        // with it after the tabs and their session have gone.
        QString sessionId;
    };
    // Fills out step by step and returns false at the first step that fails; out is then only
    // partly set and must not be used.
    bool openTwoTabs(Windows &app, const QString &id, bool persistent, TwoTabs &out)
    {
        out.window = openWindow(app, {{"id", id}});
        if (!out.window)
            return false;
        out.tabs = tabPage(*out.window);
        TerminalPage *first = page(*out.window, id + QStringLiteral("_1"));
        if (!opened(first))
            return false;
        // The first tab has id 1, so the tab added here gets id 2, which is the key looked up
        // next.
        out.tabs->addNewTerminalForCurrentPeer();
        if (!opened(page(*out.window, id + QStringLiteral("_2"))))
            return false;
        // Both tabs use the same session, so setting the option through the first one holds for
        // the second too.
        setPersistent(first->ffi(), persistent);
        out.sessionId = first->ffi()->sessionId;
        return true;
    }

    // The clipboard consent notice of remote programs' writes.
    struct ClipboardTab
    {
        HostWindow *window = nullptr;
        TerminalTabPage *tabs = nullptr;
        TerminalPage *page = nullptr;
        // Takes the place of the system clipboard: it lists the texts written to it and turns
        // writes down while refusal holds a reason. The tab page is given its address, so it must
        // live longer than the window.
        quillon::ui::RecordingClipboard clipboard;
    };
    // The key is built on the first call and lives until the program ends, so handing out a
    // reference is fine.
    static const QString &clipOption()
    {
        static const QString key = QStringLiteral("allow-terminal-clipboard-write");
        return key;
    }
    // The option is a local one, set without naming a peer, so it holds for all tabs. The tests
    // that change it therefore set it back at their end.
    void setClipOption(const std::shared_ptr<session::FFI> &ffi, const QString &value)
    {
        await(ffi->core().mainSetLocalOption(clipOption(), value));
    }
    QString clipOptionOf(TerminalPage *p) { return p->ffi()->core().mainGetLocalOption(clipOption()); }
    bool openClipboardTab(Windows &app, ClipboardTab &tab, const QString &id, const QString &option)
    {
        tab.window = openWindow(app, {{"id", id}});
        if (!tab.window)
            return false;
        tab.tabs = tabPage(*tab.window);
        tab.page = page(*tab.window, id + QStringLiteral("_1"));
        // The prompt must be on the screen first, so that the command typed later meets a shell
        // that is ready to read it.
        if (!opened(tab.page) || !shows(tab.page, QStringLiteral("ann@box")))
            return false;
        // The recording clipboard is put in before the option is set and before a program runs, so
        // no write of a test can reach the system clipboard.
        tab.tabs->setClipboard(&tab.clipboard);
        setClipOption(tab.page->ffi(), option);
        return true;
    }
    // A program in the tab's shell asks to put text on the clipboard.
    void osc52(TerminalPage *p, const QString &text, const QString &marker)
    {
        // For the text "first" and the marker "a" the shell sends the clipboard sequence with
        // "Zmlyc3Q=", the base64 of "first", then prints "a-42". The typed line itself holds only
        // "a-$((6*7))", so "a-42" on the screen proves that the command ran and that the terminal
        // has already read the sequence printed before it.
        type(p, QStringLiteral("printf '\\e]52;c;%s\\a' \"$(printf %s '%1' | base64)\"; echo %2-$((6*7))").arg(text, marker));
        QVERIFY(shows(p, marker + QStringLiteral("-42")));
    }
    // Without a notice there is no button, so null is a normal answer while a test waits for the
    // notice to come.
    QPushButton *noticeButton(TerminalTabPage *tabs, bool positive)
    {
        QWidget *notice = tabs->clipboardNoticeWidget();
        return notice ? notice->findChild<QPushButton *>(positive ? QStringLiteral("noticePositive") : QStringLiteral("noticeNegative")) : nullptr;
    }
    // Both buttons must also be enabled. This lets the same check be used after a click that
    // failed, where the notice stays and becomes usable again.
    bool noticeAsks(TerminalTabPage *tabs, const QString &negative, const QString &positive)
    {
        return QTest::qWaitFor([&] {
            QPushButton *no = noticeButton(tabs, false);
            QPushButton *yes = noticeButton(tabs, true);
            return no && yes && no->isVisible() && no->text() == negative && yes->text() == positive && no->isEnabled() && yes->isEnabled();
        }, 10000);
    }

private Q_SLOTS:
    // The reset comes first, as the peers and the recording switched on below have to outlast it.
    // The recording is what countOf() and entriesOf() read from later.
    void init()
    {
        m_sim({{"op", "reset"}});
        QJsonArray peers;
        // User and host are the same for these twenty peers, so their shells show "ann@box" in the
        // prompt and the tests can wait for it whichever peer they use.
        for (int i = 1; i <= 20; ++i)
            peers.append(QJsonObject{{"id", peer(i)}, {"platform", "Linux"}, {"username", "ann"}, {"hostname", "box"}});
        // Far slower than a loaded sanitizer build opens a window: Cancel always meets it still connecting.
        peers.append(QJsonObject{{"id", peer(30)}, {"latency_ms", 60000}});
        // The only peer here with a password: connecting to it without one brings up the dialog
        // that connectingAndPassword() fills in.
        peers.append(QJsonObject{{"id", peer(31)}, {"password", "demo123"}, {"platform", "Linux"}});
        QVERIFY(m_sim.setPeers(peers));
        m_sim.journal(true);
        m_sim.entries(true);
    }
    // A failing QVERIFY leaves its test at once, so a test cannot be relied on to undo its own
    // settings. Fixed options or a manual clock left behind would otherwise change the tests that
    // follow; with such a clock their waits would stand still.
    void cleanup()
    {
        m_sim({{"op", "fixed_options"}, {"keys", QJsonArray()}});
        m_sim.journal(false);
        s_hostSetup = HostSetup();
    }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // Two tabs of a peer share one session; the second opens at once; both
    // closed, the session ends and leaves the registry.
    void tabsShareOneSession()
    {
        Windows app;
        const QString id = peer(1);
        HostWindow *window = openWindow(app, {{"id", id}});
        QVERIFY(window);
        TerminalPage *first = page(*window, id + QStringLiteral("_1"));
        QVERIFY(opened(first));
        // The box of the first tab goes away some turns after the terminal has opened, so this
        // waits. For the second tab below a plain check is used, because there the box must not be
        // up at all.
        QTRY_VERIFY(!loadingShown(*window));
        // No terminalId is given, so the window picks the next free one, 2.
        call(app, *window, QStringLiteral("new_terminal"), termCallText({{"id", id}}));
        TerminalPage *second = page(*window, id + QStringLiteral("_2"));
        QVERIFY(second);
        // Both pages hold the same session object, not two sessions that happen to be equal.
        QCOMPARE(second->ffi(), first->ffi());
        QVERIFY(opened(second));
        QVERIFY(!loadingShown(*window));
        auto &manager = TerminalConnectionManager::of(window->engine());
        QCOMPARE(manager.getTerminalCount(id), 2);
        // The manager counts two terminals while the core counts one session of the peer: this is
        // what sharing means on both sides.
        QCOMPARE(PlatformFFI::instance(window->engine()).ffiBind().peerGetSessionsCount(id, int(ConnType::terminal)), 1);
        QCOMPARE(window->controller()->state.value().tabs.at(1).label, id + QStringLiteral(" #2"));

        const QString sessionId = first->ffi()->sessionId;
        TerminalTabPage *tabs = tabPage(*window);
        await(tabs->closeTab(id + QStringLiteral("_2")));
        // The terminal count is read only after the closed page has really been destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(manager.getTerminalCount(id), 1);
        QVERIFY(manager.hasConnection(id));
        await(tabs->closeTab(id + QStringLiteral("_1")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // With the last tab gone neither the manager nor the engine's registry may keep the
        // session. If one did, a new tab for the peer would find a session that has ended.
        QVERIFY(!manager.hasConnection(id));
        QVERIFY(!window->engine().registry().find<session::FFI>(QStringLiteral("terminal_") + id));
        QTRY_COMPARE(count(QStringLiteral("session_close"), sessionId), 1);
        QVERIFY(window->m_manager.methods().contains(QStringLiteral("close")));
    }

    // Closing one of two tabs closes its terminal on the peer, with or without
    // persistence; the peer's last tab closes its terminal only without it.
    void closingOneOfTwoTabs_data()
    {
        QTest::addColumn<bool>("persistent");
        QTest::newRow("persistence off") << false;
        QTest::newRow("persistence on") << true;
    }
    void closingOneOfTwoTabs()
    {
        QFETCH(bool, persistent);
        Windows app;
        // Each row has a peer of its own, so the persistence set for one cannot affect the other.
        const QString id = peer(persistent ? 12 : 11);
        TwoTabs two;
        QVERIFY(openTwoTabs(app, id, persistent, two));
        TerminalTabPage *tabs = two.tabs;
        const QString sessionId = two.sessionId;
        // The second argument in the entry is the terminal's id. Each comparison adds 1 when it
        // matches and 0 when not, so closed(2) counts only the closes of terminal 2.
        const auto closed = [&](int terminal) {
            int n = 0;
            for (const auto &e : m_sim.entriesOf(QStringLiteral("session_close_terminal"), sessionId))
                n += e.toObject()[QStringLiteral("args")].toArray().at(1).toInt() == terminal;
            return n;
        };
        await(tabs->closeTab(id + QStringLiteral("_2")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // At this point the peer still has another tab open, so terminal 2 is closed even when
        // persistence is on.
        QTRY_COMPARE(closed(2), 1);
        await(tabs->closeTab(id + QStringLiteral("_1")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The end of the session is waited for before the terminals are counted, so a count of 0
        // for terminal 1 does not just mean that its close had not come yet.
        QTRY_COMPARE(count(QStringLiteral("session_close"), sessionId), 1);
        QCOMPARE(closed(1), persistent ? 0 : 1);
        // Still 1: ending the session does not close terminal 2 a second time.
        QCOMPARE(closed(2), 1);
    }

    // Cancel while connecting closes the window; a peer with a password asks for it in this window.
    void connectingAndPassword()
    {
        Windows app;
        HostWindow *slow = openWindow(app, {{"id", peer(30)}});
        QVERIFY(slow);
        QTRY_VERIFY(loadingShown(*slow));
        // The core's own "connecting" box comes at about the same time as the page's: before it, it lies
        // under the page's box; after it, it takes its place (it dismisses every dialog first), and its
        // Cancel only dismisses it. Once it has come, what is on top no longer changes.
        TerminalPage *connecting = page(*slow, peer(30) + QStringLiteral("_1"));
        QVERIFY(connecting);
        shell::OverlayDialogManager &dialogs = connecting->ffi()->dialogManager();
        // The box is known by a part of its tag, as the rest of the tag is not fixed here.
        const auto coreBoxCame = [&] {
            const QStringList tags = dialogs.tags();
            return std::any_of(tags.cbegin(), tags.cend(), [](const QString &tag) { return tag.contains(QLatin1String("-connecting-")); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(coreBoxCame(), 30000);
        // Only visible buttons count. Two of them mean that the page's box still lies over the
        // core's; one means that the core's box has replaced it.
        QList<QPushButton *> cancels;
        for (auto *button : slow->m_window.findChildren<QPushButton *>(QStringLiteral("Cancel"))) {
            if (button->isVisible())
                cancels << button;
        }
        if (cancels.size() == 2) {
            // The page's box, the last one made, is on top: its Cancel closes the window.
            cancels.last()->click();
        } else {
            // The core's box alone: Cancel dismisses it and the connection goes on; the window is then
            // closed as the page's box would have closed it.
            QCOMPARE(cancels.size(), 1);
            cancels.first()->click();
            // Dismissing the core's box must leave the tab and the window as they are, which the
            // two checks below confirm before the window is closed another way.
            QTRY_VERIFY(!coreBoxCame());
            QCOMPARE(slow->controller()->length(), 1);
            QVERIFY(!slow->m_manager.methods().contains(QStringLiteral("close")));
            shell::QuillonMultiWindowManager::instance(slow->engine()).closeConnection();
        }
        // The close takes several turns of the event loop: over 5 s with eight sanitizer tests at once.
        QTRY_VERIFY_WITH_TIMEOUT(slow->m_manager.methods().contains(QStringLiteral("close")), 30000);
        QCOMPARE(slow->controller()->length(), 0);

        HostWindow *locked = openWindow(app, {{"id", peer(31)}});
        QVERIFY(locked);
        QTRY_VERIFY(locked->m_window.findChild<QWidget *>(QStringLiteral("connectDialog")));
        auto *dialog = locked->m_window.findChild<QWidget *>(QStringLiteral("connectDialog"));
        // The object named password is a widget around the input, so the keys are sent to the line
        // edit inside it.
        QTest::keyClicks(dialog->findChild<QWidget *>(QStringLiteral("password"))->findChild<QLineEdit *>(), QStringLiteral("demo123"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);
        QVERIFY(opened(page(*locked, peer(31) + QStringLiteral("_1"))));
        QTRY_VERIFY(!loadingShown(*locked));
    }

    // A right click copies a selection and clears it, else pastes the clipboard.
    void rightClick()
    {
        Windows app;
        const QString id = peer(2);
        HostWindow *window = openWindow(app, {{"id", id}});
        TerminalPage *p = page(*window, id + QStringLiteral("_1"));
        QVERIFY(opened(p));
        QuillonTerminal &t = p->model()->terminal();
        QTRY_VERIFY(termScreen(t).contains(QStringLiteral("ann@box")));
        QClipboard *clipboard = QGuiApplication::clipboard();
        const QString sessionId = p->ffi()->sessionId;
        // The texts sent to the terminal in this session, in the order in which they were
        // recorded; the third argument of an entry is the text.
        auto inputs = [&] {
            QStringList out;
            for (const auto &e : m_sim.entriesOf(QStringLiteral("session_send_terminal_input"), sessionId))
                out << e[QStringLiteral("args")].toArray().at(2).toString();
            return out;
        };

        // Nothing selected, nothing on the clipboard: nothing is sent.
        clipboard->clear();
        QTRY_VERIFY(clipboard->text().isEmpty());
        const qsizetype before = inputs().size();
        p->secondaryButton();
        QCOMPARE(inputs().size(), before);

        // Under cat the paste goes as typed; a program that asked for bracketed paste gets the markers.
        clipboard->setText(QStringLiteral("ls"));
        // The shell may have asked for bracketed paste while it was editing its line. The test
        // waits until that is off and cat is reading, so the paste is sent without markers.
        type(p, QStringLiteral("cat"));
        QTRY_VERIFY(!t.bracketedPaste());
        p->secondaryButton();
        QTRY_VERIFY(inputs().contains(QStringLiteral("ls")));
        // Ctrl+D ends cat only at the start of a line. The pasted "ls" left the line unfinished,
        // so Enter has to come first.
        t.keyInput(TerminalKey::enter);
        t.sendInput(QStringLiteral("\x04"));
        // The escape sequence turns bracketed paste on by hand, and the cat after it keeps the
        // shell from returning to its prompt and changing the mode again.
        type(p, QStringLiteral("printf '\\033[?2004h'; cat"));
        QTRY_VERIFY2(t.bracketedPaste(), qPrintable(termScreen(t)));
        p->secondaryButton();
        // The inputs are joined before comparing, as the markers and the text may have been sent
        // in separate pieces. On failure they are shown percent-encoded, so that the escape
        // characters can be read.
        QTRY_VERIFY2(inputs().join(QString()).endsWith(QStringLiteral("\x1b[200~ls\x1b[201~")), qPrintable(inputs().join(QLatin1Char('|')).toUtf8().toPercentEncoding()));
        // Ctrl+C ends cat, whatever is still on its line.
        t.sendInput(QStringLiteral("\x03"));

        // A selection goes to the clipboard and is cleared.
        TerminalView *view = p->view();
        TerminalController *controller = &view->controller();
        // One pixel inside the padding is within the first cell at the top left. From there the
        // selection reaches three cell widths to the right on the same row.
        const QPointF start(view->padding().left() + 1, view->padding().top() + 1);
        view->selectTo(view->anchorAt(start), start + QPointF(view->cellSize().width() * 3, 0));
        // The selected text is read before the click, because the click clears the selection.
        const QString selected = controller->selectedText(t);
        QVERIFY(!selected.isEmpty());
        const qsizetype sent = inputs().size();
        p->secondaryButton();
        QCOMPARE(clipboard->text(), selected);
        QVERIFY(!controller->hasSelection());
        // No new input: with a selection the click only copies and does not paste as well.
        QCOMPARE(inputs().size(), sent);
    }

    // The left-over height is split between top and bottom. With 100 and cells of 17, five rows
    // take 85 and the rest of 15 gives 7.5 on each side; with 85 the rest is 0. Where no whole row
    // can be worked out (no cell height, NaN, zero or negative values, or a cell taller than the
    // page), the padding is 2.
    void padding_data()
    {
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("cell");
        QTest::addColumn<double>("vertical");
        QTest::newRow("rows fill the height") << 100.0 << 17.0 << 7.5;
        QTest::newRow("no rest") << 85.0 << 17.0 << 0.0;
        QTest::newRow("no cell height yet") << 100.0 << -1.0 << 2.0;
        QTest::newRow("NaN height") << double(NAN) << 17.0 << 2.0;
        QTest::newRow("zero height") << 0.0 << 17.0 << 2.0;
        QTest::newRow("taller cell than height") << 10.0 << 17.0 << 2.0;
        QTest::newRow("NaN cell") << 100.0 << double(NAN) << 2.0;
        QTest::newRow("negative cell") << 100.0 << -17.0 << 2.0;
    }
    void padding()
    {
        QFETCH(double, height);
        QFETCH(double, cell);
        QFETCH(double, vertical);
        // In the table -1 stands for a cell height that is not known yet and is passed on as no
        // value. The row with -17 passes a real negative number instead, so both ways are tested.
        const QMarginsF padding = TerminalPage::calculatePadding(height, cell == -1.0 ? std::nullopt : std::optional<double>(cell));
        QCOMPARE(padding.left(), 5.0);
        QCOMPARE(padding.right(), 5.0);
        QCOMPARE(padding.top(), vertical);
        QCOMPARE(padding.bottom(), vertical);
    }

    // The terminal and port-forwarding windows read a tab's connection alike;
    // a field of the wrong type counts as missing.
    void peerConnectArguments_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<std::optional<QString>>("password");
        QTest::addColumn<std::optional<QString>>("token");
        // One column covers all the switches: the relay, the shared password, the administrator
        // and the RDP flag are expected to be true together or false together, and the login
        // method is expected to be "os" or missing along with them.
        QTest::addColumn<bool>("flags");
        QTest::newRow("all given") << QJsonObject{{"id", "123"}, {"password", "pw"}, {"loginMethod", "os"}, {"isSharedPassword", true},
                                                  {"forceRelay", true}, {"connToken", "tok"}, {"isTerminalAdmin", true}, {"isRDP", true}}
                                   << std::optional<QString>(QStringLiteral("pw")) << std::optional<QString>(QStringLiteral("tok")) << true;
        QTest::newRow("only the id") << QJsonObject{{"id", "123"}} << std::optional<QString>() << std::optional<QString>() << false;
        // A number, a text or a bool of the wrong kind is not converted: 5 does not become a
        // password, and "yes", 1 and "true" do not turn a flag on.
        QTest::newRow("wrong types") << QJsonObject{{"id", "123"}, {"password", 5}, {"connToken", false}, {"forceRelay", "yes"},
                                                   {"isTerminalAdmin", 1}, {"isRDP", "true"}}
                                     << std::optional<QString>() << std::optional<QString>() << false;
        QTest::newRow("empty password") << QJsonObject{{"id", "123"}, {"password", ""}} << std::optional<QString>(QString())
                                        << std::optional<QString>() << false;
    }
    void peerConnectArguments()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(std::optional<QString>, password);
        QFETCH(std::optional<QString>, token);
        QFETCH(bool, flags);
        const TerminalConnectionArguments terminal = TerminalConnectionArguments::parse(arguments);
        const PortForwardArguments forward = PortForwardArguments::parse(arguments);
        // Both argument types derive from PeerConnectArguments, so the same checks run on each
        // through a pointer to the base. The fields that only one of them has are checked after
        // the loop.
        for (const PeerConnectArguments *read : {static_cast<const PeerConnectArguments *>(&terminal), static_cast<const PeerConnectArguments *>(&forward)}) {
            QCOMPARE(read->id, QStringLiteral("123"));
            QCOMPARE(read->password, password);
            QCOMPARE(read->connToken, token);
            QCOMPARE(read->forceRelay, flags);
            QCOMPARE(read->isSharedPassword, flags);
            QCOMPARE(read->loginMethod, flags ? QStringLiteral("os") : QString());
            const session::StartArguments start = read->startArguments();
            QCOMPARE(start.password, password.value_or(QString()));
            QCOMPARE(start.connToken, token);
            QCOMPARE(start.forceRelay, flags);
            QCOMPARE(start.isSharedPassword, flags);
            QCOMPARE(start.loginMethod, read->loginMethod);
            // The shared part does not say what kind of session it is for, so neither flag may be
            // set at this point.
            QVERIFY(!start.isTerminal && !start.isPortForward);
        }
        QCOMPARE(terminal.isTerminalAdmin, flags);
        QCOMPARE(forward.isRDP, flags);
    }

    void parseTabKey_data()
    {
        // The key is split at its last underscore, so "a_b_3" gives the peer "a_b" and the id 3.
        // In "_3" that underscore comes first and leaves no peer. Rows that must fail have no
        // peer, and the test tells by this which outcome to expect.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << "123_2" << "123" << 2 << QString();
        QTest::newRow("underscore in the peer") << "a_b_3" << "a_b" << 3 << QString();
        QTest::newRow("no underscore") << "123" << QString() << 0 << "[TerminalTabPage] Invalid tabKey format: 123";
        QTest::newRow("underscore first") << "_3" << QString() << 0 << "[TerminalTabPage] Invalid tabKey format: _3";
        QTest::newRow("not a number") << "123_x" << QString() << 0 << "[TerminalTabPage] Invalid terminalId in tabKey: 123_x";
    }
    void parseTabKey()
    {
        QFETCH(QString, key);
        QFETCH(QString, peer);
        QFETCH(int, id);
        QFETCH(QString, logged);
        // The capture has to exist before the key is parsed, or the message about a bad key would
        // be missed.
        LogCapture log;
        const auto parsed = TerminalTabPage::parseTabKey(key);
        QCOMPARE(parsed.has_value(), !peer.isEmpty());
        if (parsed) {
            QCOMPARE(parsed->first, peer);
            QCOMPARE(parsed->second, id);
        } else {
            QVERIFY2(log.lines().join(QLatin1Char('\n')).contains(logged), qPrintable(log.lines().join(QLatin1Char('\n'))));
        }
    }

    // The ids tabs get: past the start argument, restores only into a window
    // showing the peer, bad ids skipped, at most 32 restored tabs per window.
    void terminalIds()
    {
        // The clock is set before the windows are made, so that they start with it. Restored tabs
        // are spaced in time, and here time moves only when the test advances it.
        s_hostSetup.clock = std::make_shared<ManualSessionClock>();
        Windows app;
        const QString id = peer(3);
        HostWindow *window = openWindow(app, {{"id", id}, {"terminalId", 1}});
        QVERIFY(window);
        TerminalTabPage *tabs = tabPage(*window);
        tabs->addNewTerminalForCurrentPeer();
        QCOMPARE(keys(*window), (QStringList{id + "_1", id + "_2"}));
        // Tab 2 is closed to leave a gap in the ids, so that the steps below can show that the gap
        // is not filled again.
        window->controller()->closeBy(id + QStringLiteral("_2"));

        // Tab 1 is there already, so of the two ids only 3 is added.
        call(app, *window, QStringLiteral("restore_terminal_sessions"), termCallText({{"peer_id", id}, {"persistent_sessions", QJsonArray{3, 1}}}));
        QCOMPARE(keys(*window), (QStringList{id + "_1", id + "_3"}));
        // The new tab gets 4: ids go on past the highest one and the free 2 is not reused.
        tabs->addNewTerminalForCurrentPeer();
        QCOMPARE(keys(*window).last(), id + QStringLiteral("_4"));

        // None of these can be a terminal id: ids start at 1 and must be whole numbers given as
        // numbers, so 1.5 and the text "7" are out. 2147483647 is the largest int, which would
        // leave no next id to give. The window keeps its tabs 1, 3 and 4.
        call(app, *window, QStringLiteral("restore_terminal_sessions"),
             termCallText({{"peer_id", id}, {"persistent_sessions", QJsonArray{0, -2, 2147483647, 1.5, "7"}}}));
        QCOMPARE(keys(*window).size(), 3);

        // Another peer, or a malformed request, adds nothing.
        LogCapture log;
        call(app, *window, QStringLiteral("restore_terminal_sessions"), termCallText({{"peer_id", peer(4)}, {"persistent_sessions", QJsonArray{5}}}));
        call(app, *window, QStringLiteral("restore_terminal_sessions"), QStringLiteral("[1,2"));
        QCOMPARE(keys(*window).size(), 3);
        QVERIFY(log.lines().join('\n').contains(QStringLiteral("[TerminalTabPage] Skip restore: no seed tab for peer ") + peer(4)));
        QVERIFY(log.lines().join('\n').contains(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ")));

        // A hundred ids fill the window's 32 restored tabs (one is there
        // already), 300 ms apart; a peer announcing another hundred adds none.
        const auto restoreMany = [&](int first) {
            QJsonArray many;
            for (int i = first; i < first + 100; ++i)
                many.append(i);
            // This does not use call(), which would wait for the answer at once. The answer comes
            // only after the clock has been moved, so the task is started here, the time is
            // advanced, and only then is it awaited.
            auto task = app.manager().callWindow(int(window->engine().windowId()), QStringLiteral("restore_terminal_sessions"),
                                                 termCallText({{"peer_id", id}, {"persistent_sessions", many}}));
            // Forty steps of 300 ms make 12 s, more than the 31 tabs still to come need. The
            // events are run after every step, so that a tab due now is made and the next wait
            // begins before the clock moves on.
            for (int i = 0; i < 40; ++i) {
                s_hostSetup.clock->advance(300ms);
                QCoreApplication::processEvents();
            }
            await(std::move(task));
        };
        restoreMany(100);
        // Three tabs were there, and tab 3 among them already counts as restored. That leaves 31
        // of the 32 places, so the ids 100 to 130 are added: 3 + 32 - 1 = 34 tabs, the last one
        // 130 and the next id 131.
        QCOMPARE(keys(*window).size(), 3 + TerminalTabPage::kMaxRestoredTabs - 1);
        QCOMPARE(keys(*window).last(), id + QStringLiteral("_130"));
        QCOMPARE(tabs->nextTerminalId(), 131);
        restoreMany(300);
        QCOMPARE(keys(*window).size(), 3 + TerminalTabPage::kMaxRestoredTabs - 1);
        // A restored tab closed makes room for one.
        window->controller()->closeBy(id + QStringLiteral("_130"));
        // One place is free again, so of the ids 500 to 599 only the first gets a tab and the
        // total is 34 once more.
        restoreMany(500);
        QCOMPARE(keys(*window).last(), id + QStringLiteral("_500"));
        QCOMPARE(keys(*window).size(), 3 + TerminalTabPage::kMaxRestoredTabs - 1);

        // "active_session" matches the whole part before the last "_".
        call(app, *window, QStringLiteral("new_terminal"), termCallText({{"id", "a_b"}, {"terminalId", 3}}));
        QCOMPARE(window->controller()->state.value().selectedTabInfo()->key, QStringLiteral("a_b_3"));
        QCOMPARE(call(app, *window, QStringLiteral("active_session"), QStringLiteral("a_b")), QVariant(true));
        // "a" is only the beginning of the selected tab's peer "a_b", so it does not match.
        QCOMPARE(call(app, *window, QStringLiteral("active_session"), QStringLiteral("a")), QVariant(false));
        window->controller()->clear();
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        // Every row starts with three tabs; startIndex and selectedAfter count from 0. The last
        // column says whether the key goes on to the terminal or is used up by the window.
        QTest::addColumn<int>("startIndex");
        QTest::addColumn<int>("tabsAfter");
        QTest::addColumn<int>("selectedAfter");
        QTest::addColumn<bool>("toTerminal");
        const int ctrl = Qt::ControlModifier;
        const int shift = Qt::ShiftModifier;
        const int alt = Qt::AltModifier;
        QTest::newRow("Ctrl+Shift+T adds") << int(Qt::Key_T) << (ctrl | shift) << 0 << 4 << 3 << false;
        // Closing the middle one of three tabs leaves two, with the first one selected.
        QTest::newRow("Ctrl+Shift+W closes") << int(Qt::Key_W) << (ctrl | shift) << 1 << 2 << 0 << false;
        QTest::newRow("Alt+Left") << int(Qt::Key_Left) << alt << 2 << 3 << 1 << false;
        // At either end the selection stays where it is and does not wrap round, yet the key is
        // still used up and does not reach the terminal.
        QTest::newRow("Alt+Left on the first") << int(Qt::Key_Left) << alt << 0 << 3 << 0 << false;
        QTest::newRow("Alt+Right") << int(Qt::Key_Right) << alt << 0 << 3 << 1 << false;
        // Alt+Right works with Ctrl held as well; on the last tab the selection stays at 2.
        QTest::newRow("Alt+Right on the last") << int(Qt::Key_Right) << (alt | ctrl) << 2 << 3 << 2 << false;
        QTest::newRow("Ctrl+1") << int(Qt::Key_1) << ctrl << 2 << 3 << 0 << false;
        QTest::newRow("Ctrl+3") << int(Qt::Key_3) << ctrl << 0 << 3 << 2 << false;
        // There is no ninth tab to go to, so the key is left to the program in the terminal.
        QTest::newRow("Ctrl+9 without a ninth tab") << int(Qt::Key_9) << ctrl << 0 << 3 << 0 << true;
        // Digits of the keypad carry a modifier of their own and are not taken as tab numbers, so
        // the selection stays at 0 and the terminal gets the key.
        QTest::newRow("Ctrl+keypad 3") << int(Qt::Key_3) << (ctrl | int(Qt::KeypadModifier)) << 0 << 3 << 0 << true;
        QTest::newRow("plain T") << int(Qt::Key_T) << 0 << 0 << 3 << 0 << true;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(int, startIndex);
        QFETCH(int, tabsAfter);
        QFETCH(int, selectedAfter);
        QFETCH(bool, toTerminal);
        Windows app;
        const QString id = peer(5);
        HostWindow *window = openWindow(app, {{"id", id}});
        TerminalTabPage *tabs = tabPage(*window);
        tabs->addNewTerminalForCurrentPeer();
        tabs->addNewTerminalForCurrentPeer();
        auto controller = window->controller();
        QCOMPARE(controller->length(), 3);
        for (int i = 1; i <= 3; ++i)
            QVERIFY(opened(page(*window, id + QStringLiteral("_%1").arg(i))));
        controller->jumpTo(startIndex);
        TerminalPage *p = page(*window, keys(*window).at(startIndex));
        // The three tabs share this session, so input to whichever tab is selected would show up
        // under the same id.
        const QString sessionId = p->ffi()->sessionId;
        window->m_manager.clearCalls();
        const qsizetype inputsBefore = m_sim.entriesOf(QStringLiteral("session_send_terminal_input"), sessionId).size();
        // The key goes to the terminal view, where it would arrive when typed, so a shortcut works
        // only if it is caught before the terminal handles the key.
        QTest::keyClick(p->view(), Qt::Key(key), Qt::KeyboardModifiers(mods));
        QTRY_COMPARE(controller->length(), tabsAfter);
        QCOMPARE(controller->state.value().selected, selectedAfter);
        const qsizetype inputsAfter = m_sim.entriesOf(QStringLiteral("session_send_terminal_input"), sessionId).size();
        // A key for the terminal takes a moment to show up at the core, so that case waits. A
        // shortcut must have added no input by the time the tab count is right.
        if (toTerminal)
            QTRY_VERIFY(m_sim.entriesOf(QStringLiteral("session_send_terminal_input"), sessionId).size() > inputsBefore);
        else
            QCOMPARE(inputsAfter, inputsBefore);
        // An auto-repeat passes on to the terminal.
        QVERIFY(!tabs->handleKey(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, true));
        // One tab left: Ctrl+Shift+W goes on to the terminal.
        if (key == Qt::Key_W) {
            // Ctrl+Shift+W has already closed one of the three tabs; closing another leaves the
            // single tab that this case needs.
            controller->closeBy(keys(*window).last());
            QVERIFY(!tabs->handleKey(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, false));
        }
    }

    // Closing the window: kept terminals stay on the peer, the others are closed.
    void closingTheWindow_data()
    {
        QTest::addColumn<bool>("persistent");
        QTest::newRow("kept") << true;
        QTest::newRow("not kept") << false;
    }
    void closingTheWindow()
    {
        QFETCH(bool, persistent);
        Windows app;
        const QString id = peer(persistent ? 6 : 7);
        TwoTabs two;
        QVERIFY(openTwoTabs(app, id, persistent, two));
        const QString sessionId = two.sessionId;
        QVERIFY(closeByButton(*two.window));
        // The session ends in both cases. What differs is whether the two terminals were closed
        // first, which the next line counts.
        QTRY_COMPARE(count(QStringLiteral("session_close"), sessionId), 1);
        QCOMPARE(count(QStringLiteral("session_close_terminal"), sessionId), persistent ? 0 : 2);
        if (persistent) {
            // A terminal that stays behind names its peer under "kept", so this shows that both
            // are held for this very peer.
            QTRY_VERIFY(terminals().size() == 2 && terminals().at(0)[QStringLiteral("kept")].toString() == id
                        && terminals().at(1)[QStringLiteral("kept")].toString() == id);
        } else {
            QTRY_VERIFY(terminals().isEmpty());
        }
    }

    // With the core's answers held back the window still closes: each
    // terminal's close gives up after 3 s.
    void heldClosesGiveUp()
    {
        // With the manual clock the 3 s pass only when the test says so, and the window cannot
        // close early by real time.
        s_hostSetup.clock = std::make_shared<ManualSessionClock>();
        Windows app;
        const QString id = peer(8);
        HostWindow *window = openWindow(app, {{"id", id}});
        TerminalPage *first = page(*window, id + QStringLiteral("_1"));
        QVERIFY(opened(first));
        const QString sessionId = first->ffi()->sessionId;
        // The core still receives and records the close, only its answer is kept back.
        m_sim({{"op", "hold_reply"}, {"operation", "session_close_terminal"}});
        window->m_manager.clearCalls();
        // The controller's close handler is called directly, without the title bar's button and
        // the question it may ask.
        first->ffi()->engine().registry().find<shell::DesktopTabController>()->onCloseWindow();
        // The close must have been sent before the clock is moved. If the time were advanced
        // earlier, the wait of 3 s might not have begun and the window would stay open.
        QTRY_COMPARE(count(QStringLiteral("session_close_terminal"), sessionId), 1);
        QVERIFY(!window->m_manager.methods().contains(QStringLiteral("close")));
        s_hostSetup.clock->advance(3s);
        QTRY_VERIFY(window->m_manager.methods().contains(QStringLiteral("close")));
        // The answer held back is let go at the end, so nothing is left pending in the core when
        // the window is torn down.
        m_sim({{"op", "release_reply"}});
    }

    // Kept terminals come back: the first tab reattaches with its output,
    // the second is restored, both the same shells.
    void keptTerminalsComeBack()
    {
        Windows app;
        const QString id = peer(9);
        QStringList pids;
        {
            // The first window and its pages are used only inside this block; after the close
            // their pointers must not be used any more.
            HostWindow *window = openWindow(app, {{"id", id}});
            TerminalTabPage *tabs = tabPage(*window);
            tabs->addNewTerminalForCurrentPeer();
            for (int i = 1; i <= 2; ++i) {
                TerminalPage *p = page(*window, id + QStringLiteral("_%1").arg(i));
                QVERIFY(opened(p));
                type(p, QStringLiteral("echo pid=$$"));
                QVERIFY(shows(p, QStringLiteral("pid=")));
            }
            // The process ids are taken from the core rather than from the screen, in the order in
            // which the core lists the terminals; the checks below rely on this being the order of
            // the tabs.
            for (const auto &t : terminals())
                pids << QString::number(t[QStringLiteral("pid")].toInt());
            setPersistent(page(*window, id + QStringLiteral("_1"))->ffi(), true);
            QVERIFY(closeByButton(*window));
            // Both shells must still run after the window has closed, and be marked as kept for
            // the peer, before a new window can find them.
            QTRY_COMPARE(terminals().size(), 2);
            QTRY_VERIFY(terminals().at(0)[QStringLiteral("kept")].toString() == id);
        }
        HostWindow *again = openWindow(app, {{"id", id}});
        TerminalPage *first = page(*again, id + QStringLiteral("_1"));
        QVERIFY(opened(first));
        // This command was typed in the first window only, so finding its output here shows that
        // the old screen has come back.
        QVERIFY(shows(first, QStringLiteral("pid=") + pids.at(0)));
        // The test does not ask for the second tab: the window makes it by itself from the
        // terminals that the peer has kept.
        QTRY_VERIFY(page(*again, id + QStringLiteral("_2")));
        TerminalPage *second = page(*again, id + QStringLiteral("_2"));
        QVERIFY(opened(second));
        // Old output could be shown again without its shell. A fresh command that prints the same
        // process id proves that the very same shells are answering.
        for (TerminalPage *p : {first, second})
            type(p, QStringLiteral("echo again=$$"));
        QVERIFY(shows(first, QStringLiteral("again=") + pids.at(0)));
        QVERIFY(shows(second, QStringLiteral("again=") + pids.at(1)));
        QCOMPARE(second->ffi(), first->ffi());
    }

    // Two writes while the notice asks: "Enable" writes the newer text,
    // stores "Y" and closes the notice; later writes need no notice.
    void clipboardConsentEnable()
    {
        ClipboardTab tab; // outlives the window, which writes to its clipboard
        Windows app;
        QVERIFY(openClipboardTab(app, tab, peer(12), QString()));
        osc52(tab.page, QStringLiteral("first"), QStringLiteral("a"));
        QVERIFY(noticeAsks(tab.tabs, QStringLiteral("Decline"), QStringLiteral("Enable")));
        QWidget *notice = tab.tabs->clipboardNoticeWidget();
        QCOMPARE(notice->findChild<QLabel *>(QStringLiteral("noticeText"))->text(),
                 QStringLiteral("A program in this terminal wants to copy text to your clipboard."));
        // At the top of the page, over the terminal.
        const int below = notice->mapTo(&tab.window->m_window, QPoint()).y() - tab.page->mapTo(&tab.window->m_window, QPoint()).y();
        QVERIFY2(below >= 0 && below <= 16, qPrintable(QString::number(below)));
        QVERIFY(notice->isVisible());
        osc52(tab.page, QStringLiteral("second"), QStringLiteral("b"));
        // The second write uses the notice already up instead of opening another, and nothing is
        // written until the user has chosen.
        QCOMPARE(tab.tabs->clipboardNoticeWidget(), notice);
        QVERIFY(tab.clipboard.writes.isEmpty());
        noticeButton(tab.tabs, true)->click();
        // Only "second" arrives: the newer text has replaced "first", which is not written at all.
        QTRY_COMPARE(tab.clipboard.writes, QStringList{QStringLiteral("second")});
        QTRY_COMPARE(clipOptionOf(tab.page), QStringLiteral("Y"));
        QTRY_VERIFY(!tab.tabs->clipboardNoticeWidget());
        QVERIFY(!tab.tabs->clipboardNotice().visible());
        osc52(tab.page, QStringLiteral("third"), QStringLiteral("c"));
        QTRY_COMPARE(tab.clipboard.writes.size(), 2);
        QCOMPARE(tab.clipboard.writes.last(), QStringLiteral("third"));
        // The stored "Y" now answers for the user, so the third write went straight through
        // without a notice.
        QVERIFY(!tab.tabs->clipboardNoticeWidget());
        setClipOption(tab.page->ffi(), QString());
    }

    // "Decline" stores "N": later writes are refused without a notice. A
    // refused save keeps the notice, its buttons enabled again.
    void clipboardConsentDecline()
    {
        ClipboardTab tab; // outlives the window, which writes to its clipboard
        Windows app;
        QVERIFY(openClipboardTab(app, tab, peer(13), QString()));
        QJsonArray peers;
        peers.append(QJsonObject{{"id", peer(13)}, {"platform", "Linux"}, {"username", "ann"}, {"hostname", "box"}});
        // The entry names an operation and its argument, so only the saving of this one option
        // fails, with the given text as its error.
        const QJsonObject failing{{"main_set_local_option:allow-terminal-clipboard-write", "the settings are locked"}};
        m_sim({{"op", "set_peers"}, {"peers", QJsonObject{{"peers", peers}, {"failing_operations", failing}}}});
        osc52(tab.page, QStringLiteral("one"), QStringLiteral("a"));
        QVERIFY(noticeAsks(tab.tabs, QStringLiteral("Decline"), QStringLiteral("Enable")));
        {
            LogCapture log;
            noticeButton(tab.tabs, false)->click();
            // The log shows that the save has been tried and refused. Only then does it mean
            // something that the notice is still up with both buttons enabled.
            QTRY_VERIFY(!log.lines().filter(QStringLiteral("[TerminalTabPage] Failed to save terminal clipboard permission: ")).isEmpty());
            QVERIFY(log.lines().filter(QStringLiteral("[TerminalTabPage] Failed to save")).first().contains(QStringLiteral("the settings are locked")));
            QVERIFY(noticeAsks(tab.tabs, QStringLiteral("Decline"), QStringLiteral("Enable")));
        }
        // The same peer is set again without the failing operation, so the second click on the
        // button can save.
        m_sim({{"op", "set_peers"}, {"peers", QJsonObject{{"peers", peers}}}});
        noticeButton(tab.tabs, false)->click();
        QTRY_VERIFY(!tab.tabs->clipboardNoticeWidget());
        QCOMPARE(clipOptionOf(tab.page), QStringLiteral("N"));
        LogCapture log;
        osc52(tab.page, QStringLiteral("two"), QStringLiteral("b"));
        // With "N" stored the write is turned down when it arrives; the log line is the only
        // trace, so the checks for no notice and no write come after it.
        QTRY_VERIFY(log.lines().join('\n').contains(QStringLiteral("[QuillonTerminal] Rejected unauthorized OSC 52 write")));
        QVERIFY(!tab.tabs->clipboardNoticeWidget());
        QVERIFY(tab.clipboard.writes.isEmpty());
        setClipOption(tab.page->ffi(), QString());
    }

    // With "Y" a refused write asks for a click; the click writes once the
    // clipboard works, and the option stays.
    void clipboardWriteNeedsAClick()
    {
        ClipboardTab tab; // outlives the window, which writes to its clipboard
        Windows app;
        QVERIFY(openClipboardTab(app, tab, peer(14), QStringLiteral("Y")));
        tab.clipboard.refusal = QStringLiteral("owner gone");
        osc52(tab.page, QStringLiteral("x1"), QStringLiteral("a"));
        // The wording differs from the consent notice: the user has allowed writes already, and
        // what is missing is only a click to go with this one.
        QVERIFY(noticeAsks(tab.tabs, QStringLiteral("Dismiss"), QStringLiteral("Copy to clipboard")));
        noticeButton(tab.tabs, true)->click();
        // The clipboard still refuses, so the first click achieves nothing and the notice must
        // stay to allow another try.
        QVERIFY(noticeAsks(tab.tabs, QStringLiteral("Dismiss"), QStringLiteral("Copy to clipboard")));
        tab.clipboard.refusal.clear();
        noticeButton(tab.tabs, true)->click();
        QTRY_VERIFY(!tab.tabs->clipboardNoticeWidget());
        // The text appears once: the refused tries were not recorded as writes.
        QCOMPARE(tab.clipboard.writes, QStringList{QStringLiteral("x1")});
        QCOMPARE(clipOptionOf(tab.page), QStringLiteral("Y"));

        // "Dismiss" writes nothing; a peer that withdraws the clipboard refuses every write.
        tab.clipboard.refusal = QStringLiteral("owner gone");
        osc52(tab.page, QStringLiteral("x2"), QStringLiteral("b"));
        QVERIFY(noticeAsks(tab.tabs, QStringLiteral("Dismiss"), QStringLiteral("Copy to clipboard")));
        noticeButton(tab.tabs, false)->click();
        QTRY_VERIFY(!tab.tabs->clipboardNoticeWidget());
        tab.clipboard.refusal.clear();
        m_sim({{"op", "set_permissions"}, {"session", tab.page->ffi()->sessionId}, {"permissions", QJsonObject{{"clipboard", false}}}});
        // The withdrawal takes a moment to reach the client, so the test waits for it; a write
        // sent sooner could still be allowed. The default of true means that a permission not
        // listed counts as granted.
        QTRY_VERIFY(!tab.page->ffi()->ffiModel->permissions().value(QStringLiteral("clipboard"), true));
        osc52(tab.page, QStringLiteral("x3"), QStringLiteral("c"));
        // Still only "x1": "x2" was dismissed and "x3" was refused.
        QCOMPARE(tab.clipboard.writes, QStringList{QStringLiteral("x1")});
        QVERIFY(!tab.tabs->clipboardNoticeWidget());
        setClipOption(tab.page->ffi(), QString());
    }

    // The notice closes with its tab and on the tab menu's "New tab"; a
    // click after its terminal has gone writes nothing.
    void clipboardNoticeCloses()
    {
        ClipboardTab tab; // outlives the window, which writes to its clipboard
        Windows app;
        const QString id = peer(15);
        QVERIFY(openClipboardTab(app, tab, id, QString()));
        tab.tabs->addNewTerminalForCurrentPeer();
        TerminalPage *second = page(*tab.window, id + QStringLiteral("_2"));
        QVERIFY(opened(second) && shows(second, QStringLiteral("ann@box")));
        osc52(second, QStringLiteral("s"), QStringLiteral("a"));
        QVERIFY(noticeAsks(tab.tabs, QStringLiteral("Decline"), QStringLiteral("Enable")));
        // The tab whose program asked is closed, and its notice goes with it although the first
        // tab is still open.
        tab.window->controller()->closeBy(id + QStringLiteral("_2"));
        QTRY_VERIFY(!tab.tabs->clipboardNoticeWidget());
        QVERIFY(!tab.tabs->clipboardNotice().visible());

        osc52(tab.page, QStringLiteral("m"), QStringLiteral("b"));
        QVERIFY(noticeAsks(tab.tabs, QStringLiteral("Decline"), QStringLiteral("Enable")));
        // The menu belongs to the test through the unique_ptr; the empty function is what the menu
        // calls to close itself.
        std::unique_ptr<QWidget> menu(tab.tabs->buildTabMenu(id + QStringLiteral("_1"), [] {}));
        // findChild returns the first button of this name, which is the entry "New tab".
        auto *newTab = menu->findChild<QAbstractButton *>(QStringLiteral("menuEntryButton"));
        QVERIFY(newTab);
        newTab->click();
        QTRY_VERIFY(!tab.tabs->clipboardNoticeWidget());
        QVERIFY(!tab.tabs->clipboardNotice().visible());
        // Tab 2 was closed above, so the tab from the menu brings the count from 1 back to 2.
        QTRY_COMPARE(tab.window->controller()->length(), 2);

        osc52(tab.page, QStringLiteral("g"), QStringLiteral("c"));
        QVERIFY(noticeAsks(tab.tabs, QStringLiteral("Decline"), QStringLiteral("Enable")));
        // Taking the model out of the session makes the terminal look gone while its tab and
        // notice are still there, the moment that this case is about.
        tab.page->ffi()->unregisterTerminalModel(1);
        noticeButton(tab.tabs, true)->click();
        // The click on "Enable" changes nothing: the notice stays usable, no text is written and
        // no answer is stored.
        QVERIFY(noticeAsks(tab.tabs, QStringLiteral("Decline"), QStringLiteral("Enable")));
        QVERIFY(tab.clipboard.writes.isEmpty());
        QCOMPARE(clipOptionOf(tab.page), QString());
        // The model is registered again, so that closing the window finds the session as it was.
        tab.page->ffi()->registerTerminalModel(1, tab.page->model());
    }

    // An option the build fixes cannot be decided here: while it is
    // undecided, a tab made then has no notice to ask with, and a write
    // from an older tab finds no notice either.
    void clipboardFixedOption()
    {
        ClipboardTab tab; // outlives the window, which writes to its clipboard
        Windows app;
        const QString id = peer(16);
        QVERIFY(openClipboardTab(app, tab, id, QString()));
        // The first tab was made while the option could still be decided, the second one comes
        // after it has been fixed. The two log lines below differ because of this order.
        m_sim({{"op", "fixed_options"}, {"keys", QJsonArray{clipOption()}}});
        tab.tabs->addNewTerminalForCurrentPeer();
        TerminalPage *second = page(*tab.window, id + QStringLiteral("_2"));
        QVERIFY(opened(second) && shows(second, QStringLiteral("ann@box")));
        LogCapture log;
        osc52(second, QStringLiteral("f"), QStringLiteral("a"));
        // The new tab has no way to ask and refuses the write outright.
        QTRY_VERIFY(log.lines().join('\n').contains(QStringLiteral("[QuillonTerminal] Rejected unauthorized OSC 52 write")));
        osc52(tab.page, QStringLiteral("g"), QStringLiteral("b"));
        // The older tab could ask when it was made, so its write is held back as waiting for
        // consent, but no notice comes up for it now.
        QTRY_VERIFY(log.lines().join('\n').contains(QStringLiteral("[QuillonTerminal] Blocked OSC 52 write pending consent")));
        m_sim({{"op", "fixed_options"}, {"keys", QJsonArray()}});
        QVERIFY(!tab.tabs->clipboardNoticeWidget());
        QVERIFY(!tab.tabs->clipboardNotice().visible());
        QVERIFY(tab.clipboard.writes.isEmpty());
    }

    // The tab menu's switch reads and flips the peer's "terminal-persistent".
    void menuSwitch()
    {
        Windows app;
        const QString id = peer(10);
        HostWindow *window = openWindow(app, {{"id", id}});
        TerminalPage *p = page(*window, id + QStringLiteral("_1"));
        QVERIFY(opened(p));
        TerminalTabPage *tabs = tabPage(*window);
        // For a key without a tab there is no menu, and null is returned.
        QVERIFY(!tabs->buildTabMenu(QStringLiteral("nokey"), [] {}));
        bool closed = false;
        std::unique_ptr<QWidget> menu(tabs->buildTabMenu(id + QStringLiteral("_1"), [&] { closed = true; }));
        QVERIFY(menu);
        auto *box = menu->findChild<QCheckBox *>();
        QVERIFY(box);
        QTRY_VERIFY(!box->isChecked());
        box->click();
        // The click must reach the session's option in the core, not just change the look of the
        // box.
        QTRY_VERIFY(p->ffi()->core().sessionGetToggleOptionSync(p->ffi()->sessionId, QStringLiteral("terminal-persistent")));
        // A second menu is built from scratch, so its check mark shows what the option now says
        // and not what the first box remembers.
        std::unique_ptr<QWidget> reopened(tabs->buildTabMenu(id + QStringLiteral("_1"), [] {}));
        QTRY_VERIFY(reopened->findChild<QCheckBox *>()->isChecked());
        // The option is turned off again, so the terminal is not kept when the window closes.
        setPersistent(p->ffi(), false);
    }

    // A terminal that ends removes its tab, the last one the window; a
    // title sequence changes neither title nor label; a call logs no secret.
    // An administrator terminal asked for by the switch or by a card: its
    // window adds the administrator's session, however late; a plain
    // terminal opened next in the same process is the user's.
    void administratorTerminal_data()
    {
        QTest::addColumn<bool>("bySwitch");
        QTest::newRow("switch") << true;
        QTest::newRow("card") << false;
    }
    void administratorTerminal()
    {
        QFETCH(bool, bySwitch);
        Windows app;
        const QString admin = peer(bySwitch ? 12 : 13);
        const QString plain = peer(bySwitch ? 14 : 15);
        if (bySwitch) {
            // The switch goes through the handling of the command line, the card through a connect
            // request; from here on both rows must behave the same.
            QVERIFY(await(shell::defaultStartupHooks().handleCommandLine(app.mainEngine, {QStringLiteral("--terminal-admin"), admin})));
        } else {
            await(shell::connect(app.mainEngine, nullptr, admin, shell::ConnectRequest{.isTerminal = true, .isTerminalAdmin = true}));
        }
        // The manager makes this window by itself, so it is found by its peer and not by an id
        // from openWindow().
        TerminalPage *first = firstPageOf(app, admin);
        QVERIFY(opened(first));
        // The prompt comes from the shell on the peer, so it shows whose session the terminal
        // really got and not only what was asked for.
        QVERIFY2(shows(first, QStringLiteral("Administrator@box:~#")), qPrintable(termScreen(first->model()->terminal())));
        QuillonImpl &core = PlatformFFI::instance(app.mainEngine).ffiBind();
        // The request for an administrator must not stay behind in the environment of the process,
        // or the plain terminal opened next could take it up.
        QCOMPARE(core.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QString());

        await(shell::connect(app.mainEngine, nullptr, plain, shell::ConnectRequest{.isTerminal = true}));
        TerminalPage *second = firstPageOf(app, plain);
        QVERIFY(opened(second));
        QVERIFY(shows(second, QStringLiteral("ann@box:~$")));
        // The user's prompt alone would not rule out an administrator's line above it, so the
        // whole screen is searched.
        QVERIFY(!termScreen(second->model()->terminal()).contains(QStringLiteral("Administrator")));
    }

    void endsAndSequences()
    {
        Windows app;
        const QString id = peer(11);
        HostWindow *window = openWindow(app, {{"id", id}});
        TerminalTabPage *tabs = tabPage(*window);
        tabs->addNewTerminalForCurrentPeer();
        TerminalPage *first = page(*window, id + QStringLiteral("_1"));
        TerminalPage *second = page(*window, id + QStringLiteral("_2"));
        QVERIFY(opened(first));
        QVERIFY(opened(second));
        const QString title = window->m_manager.title();
        // The sequence would set a terminal's title. The sum is written so that "42done" appears
        // only in the output, after the sequence; once it shows, the title has had its chance to
        // change.
        type(second, QStringLiteral("printf '\\e]2;pwned\\a'; echo $((40+2))done"));
        QVERIFY(shows(second, QStringLiteral("42done")));
        QCOMPARE(window->m_manager.title(), title);
        QVERIFY(!window->controller()->state.value().tabs.at(1).label.contains(QStringLiteral("pwned")));

        LogCapture log;
        call(app, *window, QStringLiteral("new_terminal"),
             termCallText({{"id", id}, {"terminalId", 9}, {"password", "sekrit-pw"}, {"connToken", "sekrit-token"}}));
        const QString lines = log.lines().join('\n');
        // The call itself must be logged, otherwise the missing secrets would prove nothing. Both
        // test values begin with "sekrit", so one search covers them.
        QVERIFY(lines.contains(QStringLiteral("[Remote Terminal] call new_terminal with args ")));
        QVERIFY(!lines.contains(QStringLiteral("sekrit")));
        // The tab made for the log check is closed, so the counts of 1 and 0 below are about the
        // two tabs with typed exits.
        window->controller()->closeBy(id + QStringLiteral("_9"));

        type(second, QStringLiteral("exit"));
        QTRY_COMPARE(window->controller()->length(), 1);
        // The calls recorded so far are dropped, so a "close" seen at the end can only come from
        // the last terminal ending.
        window->m_manager.clearCalls();
        type(first, QStringLiteral("exit"));
        QTRY_COMPARE(window->controller()->length(), 0);
        QTRY_VERIFY(window->m_manager.methods().contains(QStringLiteral("close")));
    }
};

// The class with Q_OBJECT is defined in this source file itself, so the code that moc generates
// for it has to be included below the class.
TAVELIN_TEST(TstTerminalWindow)
#include "tst_terminal_window.moc"
