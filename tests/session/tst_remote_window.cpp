// A remote-control window between real engines over the stand-in core: its
// tabs from the window arguments and from "new_remote_desktop", its answers
// to the other windows' calls, the close button's question and the loop
// that closes a window whose last tab went.
#include "log_capture.h"
#include "session_fixture.h"
#include "session_windows.h"
#include "test_main.h"

#include "input/shortcut_model.h"
#include "remote/connection_tab_entry.h"
#include "remote/connection_tab_page.h"
#include "remote/draggable.h"
#include "remote/toolbar/tab_toolbar_state.h"
#include "shell/state_global.h"
#include "session/ffi.h"
#include "shell/shared_states.h"
#include "ui/desktop_tab.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

using namespace quillon;
using namespace tavelin::test;
namespace qe = quillon::engine;

namespace {

// init() hands these three ids to the core before each test, so a test may open a tab for them
// without further setup. tabMenu() replaces that list with its own, which leaves out the third.
const QString kWindowPeerA = QStringLiteral("340000001");
const QString kWindowPeerB = QStringLiteral("340000002");
const QString kWindowPeerC = QStringLiteral("340000003");

// The window arguments and the argument maps of calls between windows travel as JSON text, so
// tests write an object and convert it here.
QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Null when the window holds no tab page. findChild searches all descendants, so the page need not
// be a direct child of the window.
remote::ConnectionTabPage *tabPageOf(HostWindow &window)
{
    return window.m_window.findChild<remote::ConnectionTabPage *>();
}

// Counts exact matches only. The cast from Qt's size type to int keeps both sides of a QCOMPARE
// with a plain number the same type.
int countOf(const QStringList &methods, const QString &method)
{
    return static_cast<int>(methods.count(method));
}

} // namespace

// Each test builds its own Windows, opens a remote window through the manager or the plug-in, and
// then looks at it from two sides: the answers to calls and the objects inside the window's
// engine. Sessions, frames and peer information arrive asynchronously, so checks that depend on
// them use the QTRY macros, while the effects of an awaited call are mostly compared at once. The
// simulated core and s_hostSetup outlive a single test; init() and cleanup() put them back around
// each data row.
class TstRemoteWindow : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the class, so what one leaves in the core would be seen by the next
    // if init() did not reset it.
    SimControl m_sim;

    // Sends the call from the main window's side, which the receiver logs as window 0, and waits
    // for the answer. A method that answers nothing gives a null QVariant.
    QVariant call(Windows &app, int window, const QString &method, const QVariant &argument = {})
    {
        return await(app.manager().callWindow(window, method, argument));
    }
    // Reads the count from the window's own registry, as each window has an engine of its own.
    int remoteCount(HostWindow &window) { return shell::RemoteCountState::find(window.engine().registry())->value(); }
    // A window made by the plug-in from these arguments; its handler is in.
    HostWindow *openWindow(Windows &app, QJsonObject arguments)
    {
        // The object was taken by value, so adding the type leaves the caller's data row as it
        // was. A "type" already in it would be overwritten.
        arguments.insert(QStringLiteral("type"), 1);
        const int64_t id = app.plugin->createWindow(jsonText(arguments));
        // Both conditions matter: the window can be in the map before its engine has set the
        // handler that answers calls. After ten seconds the result is null, so callers verify it
        // before use.
        if (!QTest::qWaitFor([&] { return app.windows.count(id) && app.plugin->hasMethodHandler(id); }, 10000))
            return nullptr;
        return app.windows.at(id);
    }

private Q_SLOTS:
    // Qt Test runs this before each data row, not only once per test function. The reset comes
    // first, since the peers and the journal belong to the state it clears.
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kWindowPeerA}}, QJsonObject{{"id", kWindowPeerB}}, QJsonObject{{"id", kWindowPeerC}}}));
        m_sim.journal(true);
    }
    // Runs after a failed test too. Without the fresh HostSetup, the hand-driven clock of
    // loopCloseWindow() would be given to the windows of later tests, where nobody advances it.
    void cleanup()
    {
        m_sim.journal(false);
        s_hostSetup = HostSetup();
    }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // An empty "tabs" stands for a window that opens without a tab. In the last row the peer id is
    // good, yet the malformed session id alone keeps the tab from being made.
    void windowArguments_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("tabs");
        QTest::newRow("a peer") << QJsonObject{{"id", kWindowPeerA}} << kWindowPeerA;
        QTest::newRow("no id") << QJsonObject{} << QString();
        QTest::newRow("session id no UUID") << QJsonObject{{"id", kWindowPeerA}, {"session_id", "not-a-uuid"}} << QString();
    }
    void windowArguments()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, tabs);
        Windows app;
        HostWindow *window = openWindow(app, arguments);
        QVERIFY(window);
        const int64_t id = window->engine().windowId();
        QVERIFY(tabPageOf(*window));
        QCOMPARE(window->controller()->length(), tabs.isEmpty() ? 0 : 1);
        // One in all three rows, with or without a tab: at this point the count does not follow
        // the number of tabs.
        QCOMPARE(remoteCount(*window), 1);
        QCOMPARE(call(app, int(id), QStringLiteral("get_remote_list")).toString(), tabs);
        if (tabs.isEmpty())
            return;
        // After its first frame the window is named after the tab.
        const QString sessionId = window->page(tabs)->ffi()->sessionId;
        // The step is repeated until it reports progress, because the session may not have started
        // when the window is ready. The title is only compared after that frame.
        QTRY_VERIFY(m_sim.step(sessionId, 1) > 0);
        QTRY_VERIFY2(window->m_manager.title().startsWith(kWindowPeerA + QStringLiteral(" - Remote Desktop")), qPrintable(window->m_manager.title()));
    }

    // A new remote window has its panels' stored positions read before its
    // first page asks for them.
    void panelPositionsReadAtStart()
    {
        Windows app;
        QuillonImpl &core = PlatformFFI::instance(app.mainEngine).ffiBind();
        // The options are written through the main engine and read by the new window's engine, so
        // both must be stored before the window opens.
        await(core.setLocalUiOption(QStringLiteral("draggablePositionChat"), QStringLiteral("20.0,80.0")));
        // A semicolon in place of the comma makes the text unreadable as a position, and the panel
        // must come out invalid rather than at some default point. The iOS panel has no option set
        // here and is expected to be invalid too.
        await(core.setLocalUiOption(QStringLiteral("draggablePositionMobile"), QStringLiteral("20.0;80.0")));
        // Runs on an early return from a failed check as well. It is declared after the Windows
        // object and so runs before that is destroyed, while the core it refers to still exists.
        auto restore = qScopeGuard([&] {
            await(core.setLocalUiOption(QStringLiteral("draggablePositionChat"), QString()));
            await(core.setLocalUiOption(QStringLiteral("draggablePositionMobile"), QString()));
        });
        HostWindow *window = openWindow(app, QJsonObject{});
        QVERIFY(window);
        auto positions = window->engine().registry().find<remote::DraggablePositions>();
        QVERIFY(positions);
        QCOMPARE(positions->chat.position(), QPointF(20, 80));
        QVERIFY(positions->mobile.isInvalid());
        QVERIFY(positions->iOS.isInvalid());
    }

    // One long sequence on a single window, where each step builds on the tabs left by the one
    // before: A is opened, B is added, and B is finally handed over, leaving A.
    void callsBetweenWindows()
    {
        Windows app;
        await(app.manager().newRemoteDesktop(kWindowPeerA));
        QVERIFY(app.ready(1, kWindowPeerA));
        HostWindow &window = *app.windows.at(1);
        QCOMPARE(call(app, 1, QStringLiteral("get_remote_list")).toString(), kWindowPeerA);

        LogCapture log;
        // Upper case on purpose: the window is expected to keep the id in lower case, so the
        // checks and core queries below use toLower().
        const QString sessionB = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // Starts the record from which the later wait for two "focus" calls is counted.
        window.m_manager.clearCalls();
        const QVariant added = call(app, 1, QStringLiteral("new_remote_desktop"),
                                    jsonText({{"id", kWindowPeerB}, {"session_id", sessionB}, {"password", "secret-pw"}, {"switch_uuid", "sw-id"}}));
        QVERIFY(added.isNull());
        QVERIFY(window.page(kWindowPeerB));
        QCOMPARE(window.page(kWindowPeerB)->ffi()->sessionId, sessionB.toLower());
        QCOMPARE(remoteCount(window), 2);
        // Picks out the log entry of this one call. It must appear once, name the calling window
        // and show the password masked.
        const QStringList calls = log.lines().filter(QStringLiteral("[Remote Page] call new_remote_desktop with args "));
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls.first().endsWith(QStringLiteral(" from window 0")));
        QVERIFY(calls.first().contains(QStringLiteral("\"password\":\"***\"")));
        // Looks through all captured lines, not only the call's own entry, since the two values
        // could also be printed by another step of opening the tab. The offending line is shown on
        // failure.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("secret-pw")) && !line.contains(QStringLiteral("sw-id")), qPrintable(line));

        // No second tab for a peer that has one, nor for a session id that is no UUID.
        call(app, 1, QStringLiteral("new_remote_desktop"), jsonText({{"id", kWindowPeerA}}));
        // Peer C has no tab yet, so only the session id "42" can be the reason that none appears.
        call(app, 1, QStringLiteral("new_remote_desktop"), jsonText({{"id", kWindowPeerC}, {"session_id", "42"}}));
        QCOMPARE(call(app, 1, QStringLiteral("get_remote_list")).toString(), kWindowPeerA + QLatin1Char(',') + kWindowPeerB);
        const QString sessionA = window.page(kWindowPeerA)->ffi()->sessionId;
        // Id and session are joined by a comma and the pairs by a semicolon, in the order the tabs
        // were opened: "A,sessionA;B,sessionB".
        QCOMPARE(call(app, 1, QStringLiteral("get_session_id_list")).toString(),
                 kWindowPeerA + QLatin1Char(',') + sessionA + QLatin1Char(';') + kWindowPeerB + QLatin1Char(',') + sessionB.toLower());

        // Another display of the peer: not found, the window stays where it is.
        // The two opening calls each raise the window 100 ms later: let that
        // pass first.
        QTRY_COMPARE(countOf(window.m_manager.methods(), QStringLiteral("focus")), 2);
        // Cleared only after the delayed raises have come in. A late one would otherwise be taken
        // for an effect of the two calls that must not raise the window.
        window.m_manager.clearCalls();
        QCOMPARE(call(app, 1, QStringLiteral("active_display_session"), jsonText({{"id", kWindowPeerA}, {"display", 3}})), QVariant(false));
        QCOMPARE(call(app, 1, QStringLiteral("active_session"), kWindowPeerC), QVariant(false));
        QVERIFY(!window.m_manager.methods().contains(QStringLiteral("focus")));
        // The answer comes at once but the raise follows later, hence the waiting check for
        // "focus".
        QCOMPARE(call(app, 1, QStringLiteral("active_session"), kWindowPeerA), QVariant(true));
        QTRY_VERIFY(window.m_manager.methods().contains(QStringLiteral("focus")));

        // Unknown methods answer none and only recount.
        shell::RemoteCountState::find(window.engine().registry())->set(7);
        QVERIFY(call(app, 1, QStringLiteral("no_such_method"), QStringLiteral("x")).isNull());
        QCOMPARE(remoteCount(window), 2);
        QVERIFY(call(app, 1, QStringLiteral("disable_grab_keyboard")).isNull());

        // The cached data of a tab; handed over ("close" true) the tab goes
        // and the core's session stays open for the window that asked.
        QTRY_VERIFY(window.page(kWindowPeerB)->ffi()->ffiModel->pi.isSet->value());
        const QString kept = call(app, 1, QStringLiteral("get_cached_session_data"), jsonText({{"id", kWindowPeerB}, {"close", false}})).toString();
        const QJsonObject data = QJsonDocument::fromJson(kept.toUtf8()).object();
        // QJsonObject returns its keys sorted, so this list is in alphabetical order and has to
        // stay so when a key is added.
        QCOMPARE(data.keys(), (QStringList{"direct", "lastCursorId", "peerInfo", "permissions", "secure", "streamType", "updatePrivacyMode"}));
        QCOMPARE(window.controller()->length(), 2);
        // No tab exists for peer C: the answer is null and the failure is logged, even though
        // "close" is true.
        QVERIFY(call(app, 1, QStringLiteral("get_cached_session_data"), jsonText({{"id", kWindowPeerC}, {"close", true}})).isNull());
        QVERIFY(log.contains(QStringLiteral("Failed to get cached session data: ")));
        // Held weakly, so the test itself does not keep the session object alive while it waits
        // for it to go.
        const std::weak_ptr<session::FFI> handed = window.page(kWindowPeerB)->ffi();
        const QString handedOver = call(app, 1, QStringLiteral("get_cached_session_data"), jsonText({{"id", kWindowPeerB}, {"close", true}})).toString();
        QVERIFY(session::CachedPeerData::fromString(handedOver));
        QCOMPARE(call(app, 1, QStringLiteral("get_remote_list")).toString(), kWindowPeerA);
        QCOMPARE(remoteCount(window), 1);
        QTRY_VERIFY(handed.expired() || handed.lock()->isClosed());
        // Waiting for pending closes to finish gives the zero below its meaning: no close reached
        // the core, rather than none so far.
        QTRY_COMPARE(session::closingSessions(), 0);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionB.toLower()), 0);
        QVERIFY(!m_sim.session(sessionB.toLower()).isEmpty());
        // The tab gave the session up without closing it, and no other window took it over here,
        // so the test closes it itself.
        await(PlatformFFI::instance(window.engine()).ffiBind().sessionClose(sessionB.toLower()));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionA), 0);
    }

    // The second and third rows use the same option and differ only in the number of tabs: the
    // question is asked for three tabs but not for one.
    void closeButton_data()
    {
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QString>("confirmOption");
        QTest::addColumn<bool>("asks");
        QTest::newRow("three tabs, confirmation off") << 3 << QStringLiteral("N") << false;
        QTest::newRow("three tabs, confirmation on") << 3 << QString() << true;
        QTest::newRow("one tab") << 1 << QString() << false;
    }
    void closeButton()
    {
        QFETCH(int, tabs);
        QFETCH(QString, confirmOption);
        QFETCH(bool, asks);
        Windows app;
        QuillonImpl &core = PlatformFFI::instance(app.mainEngine).ffiBind();
        await(core.mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), confirmOption));
        // The option is kept in the core and affects other windows, so it is put back on all ways
        // out, including the early return of the asking case.
        const auto restore = qScopeGuard([&core] { await(core.mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QString())); });
        await(app.manager().newRemoteDesktop(kWindowPeerA));
        QVERIFY(app.ready(1, kWindowPeerA));
        HostWindow &window = *app.windows.at(1);
        // The first tab is already open, so tabs - 1 peers are added: three tabs take B and C, one
        // tab takes none.
        for (const QString &peer : QStringList{kWindowPeerB, kWindowPeerC}.mid(0, tabs - 1))
            call(app, 1, QStringLiteral("new_remote_desktop"), jsonText({{"id", peer}}));
        QCOMPARE(window.controller()->length(), tabs);
        remote::ConnectionTabPage *page = tabPageOf(window);
        QVERIFY(page);
        auto &dialogs = window.engine().registry().find<session::FFI>()->dialogManager();
        // Dialogs are compared against this number, so one already open for another reason, such
        // as a connection message, does not disturb the check.
        const int before = int(dialogs.tags().size());
        // Started but not awaited: when the question is asked, the task stays suspended until the
        // dialog is answered, and awaiting it here would block the test before it could dismiss
        // the dialog.
        QCoro::Task<bool> closing = page->handleWindowCloseButton();
        if (asks) {
            QTRY_COMPARE(int(dialogs.tags().size()), before + 1);
            QVERIFY(window.m_window.findChildren<QWidget *>().size() > 0);
            QVERIFY(!closing.isReady());
            // Cancelled: the window and its tabs stay.
            dialogs.dismissAll();
            // A dismissed dialog counts as a refusal, so the task ends with false.
            QCOMPARE(await(std::move(closing)), false);
            QCOMPARE(window.controller()->length(), tabs);
            return;
        }
        // Without a question the task ends with true and has already removed the tabs.
        QCOMPARE(await(std::move(closing)), true);
        QCOMPARE(int(dialogs.tags().size()), before);
        QCOMPARE(window.controller()->length(), 0);
        // Cleared at once: the peers' connection kinds stay for a later tab.
        QVERIFY(shell::ConnectionTypeState::find(window.engine().registry(), kWindowPeerA));
    }

    // The first line of the expected text is built from "direct" and "secure", with the stream
    // type in brackets. The type "Relay" is shown as TCP, and an empty type drops the brackets
    // altogether.
    void connectionTooltip_data()
    {
        QTest::addColumn<QString>("secure");
        QTest::addColumn<QString>("direct");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<QString>("expected");
        // Forty hexadecimal digits and an X, 41 characters in all, one more than fits on a line of
        // the tooltip.
        const QString fortyOne = QStringLiteral("0123456789abcdef0123456789abcdef01234567X");
        QTest::newRow("relayed over TCP") << "secure" << "_relay" << "Relay" << "ab:cd"
                                          << "Relayed and encrypted connection (TCP)\nFingerprint:\nab:cd";
        QTest::newRow("direct, no stream type, no fingerprint") << "insecure" << "" << "" << ""
                                                                 << "Direct and unencrypted connection\nFingerprint:\nN/A";
        // The limit itself: exactly forty characters get no line break. The next row has 41 and is
        // split into 40 and the lone X.
        QTest::newRow("forty characters on one line") << "secure" << "" << "UDP" << fortyOne.left(40)
                                                      << "Direct and encrypted connection (UDP)\nFingerprint:\n" + fortyOne.left(40);
        QTest::newRow("forty-one characters, all shown") << "insecure" << "_relay" << "" << fortyOne
                                                         << "Relayed and unencrypted connection\nFingerprint:\n" + fortyOne.left(40) + "\nX";
    }
    void connectionTooltip()
    {
        QFETCH(QString, secure);
        QFETCH(QString, direct);
        QFETCH(QString, stream);
        QFETCH(QString, fingerprint);
        QFETCH(QString, expected);
        TestWindow window;
        shell::ConnectionType type;
        type.secure.set(secure);
        type.direct.set(direct);
        type.streamType.set(stream);
        QCOMPARE(remote::connectionTooltip(window.engine, type, fingerprint), expected);
        QVERIFY(QFile::exists(remote::connectionIconPath(secure, direct)) || !QIcon(remote::connectionIconPath(secure, direct)).isNull());
    }

    // The strip entry shows the connection icon once the connection is
    // known; the hint shows while relative mouse mode holds the selected tab.
    void stripEntryAndHint()
    {
        Windows app;
        await(app.manager().newRemoteDesktop(kWindowPeerA));
        QVERIFY(app.ready(1, kWindowPeerA));
        HostWindow &window = *app.windows.at(1);
        auto *entry = window.m_window.findChild<remote::ConnectionTabEntry *>();
        QVERIFY(entry);
        // The icon stays hidden until the connection's kind is valid, so this is waited for before
        // the icon is looked at.
        QTRY_VERIFY(shell::ConnectionTypeState::find(window.engine().registry(), kWindowPeerA)->isValid());
        QTRY_VERIFY(!entry->connectionIcon()->isHidden());
        QVERIFY(!entry->connectionIcon()->pixmap().isNull());
        QVERIFY(entry->connectionIcon()->toolTip().contains(QStringLiteral("Fingerprint:\n")));

        auto *hint = window.m_window.findChild<remote::RelativeMouseModeHint *>();
        QVERIFY(hint);
        QVERIFY(!hint->shown());
        auto &state = shell::StateGlobal::instance(window.engine());
        // Peer B has no tab here. Its mode alone must not show the hint, which follows the
        // selected tab, A.
        state.relativeMouseModeState.update([](QHash<QString, bool> &map) { map.insert(kWindowPeerB, true); });
        QVERIFY(!hint->shown());
        state.relativeMouseModeState.update([](QHash<QString, bool> &map) { map.insert(kWindowPeerA, true); });
        QVERIFY(hint->shown());
        // The tab's removal forgets its peer's mode.
        call(app, 1, QStringLiteral("new_remote_desktop"), jsonText({{"id", kWindowPeerB}}));
        // Still true from above. Once A is closed B becomes the selected tab, and the hint would
        // stay up for B's mode.
        state.relativeMouseModeState.update([](QHash<QString, bool> &map) { map.insert(kWindowPeerB, false); });
        window.controller()->closeBy(kWindowPeerA);
        QVERIFY(!state.relativeMouseModeState.value().contains(kWindowPeerA));
        QVERIFY(!hint->shown());
    }

    // The rows are listed in menu order. "Move tab to new window" needs a second tab to stay
    // behind, and view only takes away the two "Insert" rows.
    void tabMenu_data()
    {
        QTest::addColumn<int>("tabs");
        QTest::addColumn<bool>("viewOnly");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("one tab") << 1 << false
                                 << QStringList{"Hide Toolbar", "Restart remote device", "Insert Lock", "Insert Ctrl + Alt + Del",
                                                "Copy Fingerprint", "Close"};
        QTest::newRow("two tabs, view only") << 2 << true
                                             << QStringList{"Hide Toolbar", "Move tab to new window", "Restart remote device",
                                                            "Copy Fingerprint", "Close"};
    }
    void tabMenu()
    {
        QFETCH(int, tabs);
        QFETCH(bool, viewOnly);
        QFETCH(QStringList, rows);
        // Replaces the peers from init() so that A reports a platform. This has to happen before
        // the tab is opened and the peer's information is sent.
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kWindowPeerA}, {"platform", "Linux"}}, QJsonObject{{"id", kWindowPeerB}}}));
        Windows app;
        await(app.manager().newRemoteDesktop(kWindowPeerA));
        QVERIFY(app.ready(1, kWindowPeerA));
        HostWindow &window = *app.windows.at(1);
        if (tabs > 1)
            call(app, 1, QStringLiteral("new_remote_desktop"), jsonText({{"id", kWindowPeerB}}));
        // Makes A the selected tab whichever one the second opening left in front.
        window.controller()->jumpToByKey(kWindowPeerA);
        remote::ConnectionTabPage *page = tabPageOf(window);
        const std::shared_ptr<session::FFI> ffi = window.page(kWindowPeerA)->ffi();
        // Peer information and a valid connection kind are both required: without either one
        // buildTabMenu() returns null, as shown further down.
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());
        const auto type = shell::ConnectionTypeState::find(window.engine().registry(), kWindowPeerA);
        QTRY_VERIFY(type->isValid());
        ffi->ffiModel->viewOnly = viewOnly;
        // Collects the label texts in the order in which the children were added, which is
        // compared with the expected rows one by one.
        auto texts = [](QWidget *menu) {
            QStringList list;
            for (QLabel *label : menu->findChildren<QLabel *>())
                list.append(label->text());
            return list;
        };
        // The menu is owned by the caller here, so the unique_ptr deletes it, and each reset()
        // below destroys the old menu before the test goes on.
        std::unique_ptr<QWidget> menu(page->buildTabMenu(kWindowPeerA, [] {}));
        QVERIFY(menu);
        QCOMPARE(texts(menu.get()), rows);
        QCOMPARE(menu->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size() >= rows.size(), true);

        // "Hide Toolbar" flips the tab's own flag; the next menu says so.
        bool closed = false;
        menu.reset(page->buildTabMenu(kWindowPeerA, [&closed] { closed = true; }));
        // The label only carries the text; its parent is the row widget that takes the click.
        auto *hide = menu->findChildren<QLabel *>().first()->parentWidget();
        QTest::mouseClick(hide, Qt::LeftButton);
        QTRY_VERIFY(closed);
        QVERIFY(page->toolbarState(kWindowPeerA)->hide.value());
        menu.reset(page->buildTabMenu(kWindowPeerA, [] {}));
        QCOMPARE(texts(menu.get()).first(), QStringLiteral("Show Toolbar"));
        menu.reset();
        // The session's shortcut action flips the very same flag.
        QTRY_VERIFY(m_sim.step(ffi->sessionId, 1) > 0);
        auto shortcuts = std::dynamic_pointer_cast<input::ShortcutModel>(ffi->shortcutModel);
        // The action's handler is registered by the running session some time after opening, so
        // triggering it earlier would flip nothing.
        QTRY_VERIFY(shortcuts->hasHandler(QStringLiteral("toggle_toolbar")));
        shortcuts->onTriggered(QStringLiteral("toggle_toolbar"));
        QTRY_VERIFY(!page->toolbarState(kWindowPeerA)->hide.value());
        menu.reset(page->buildTabMenu(kWindowPeerA, [] {}));
        QCOMPARE(texts(menu.get()).first(), QStringLiteral("Hide Toolbar"));
        menu.reset();

        // No menu while the connection is unknown, nor before the peer's information.
        type->secure.set(QStringLiteral("InvalidValueStr"));
        QVERIFY(!page->buildTabMenu(kWindowPeerA, [] {}));
        type->secure.set(QStringLiteral("secure"));
        ffi->ffiModel->pi.isSet->set(false);
        QVERIFY(!page->buildTabMenu(kWindowPeerA, [] {}));
        // Set back because the strip's menu below depends on it.
        ffi->ffiModel->pi.isSet->set(true);

        // Only a mouse opens it from the strip.
        shell::TabItem *item = nullptr;
        for (shell::TabItem *candidate : window.m_window.findChildren<shell::TabItem *>())
            if (candidate->key() == kWindowPeerA)
                item = candidate;
        QVERIFY(item);
        // Counts visible menus only, since a closed one may remain a child of the window for a
        // while.
        auto popups = [&window] {
            int n = 0;
            for (QWidget *w : window.m_window.findChildren<QWidget *>(QStringLiteral("remoteTabMenu")))
                n += w->isVisible() ? 1 : 0;
            return n;
        };
        // A finger on a touch screen. The event made from it has the same button and position as
        // the mouse event after it, so the device and the event's source make the difference.
        QPointingDevice touch(QStringLiteral("touch"), 1, QInputDevice::DeviceType::TouchScreen, QPointingDevice::PointerType::Finger,
                              QInputDevice::Capability::Position, 1, 0);
        QMouseEvent touched(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), item->mapToGlobal(QPointF(5, 5)), Qt::RightButton, Qt::RightButton,
                            Qt::NoModifier, Qt::MouseEventSynthesizedBySystem, &touch);
        QCoreApplication::sendEvent(item, &touched);
        QCOMPARE(popups(), 0);
        QMouseEvent pressed(QEvent::MouseButtonPress, QPointF(5, 5), item->mapToGlobal(QPointF(5, 5)), Qt::RightButton, Qt::RightButton,
                            Qt::NoModifier, QPointingDevice::primaryPointingDevice());
        QCoreApplication::sendEvent(item, &pressed);
        QTRY_COMPARE(popups(), 1);
        for (QWidget *w : window.m_window.findChildren<QWidget *>(QStringLiteral("remoteTabMenu")))
            w->window()->close();
    }

    // The tab's right-click menu is a window of its own: it draws in the
    // menu colours of its session window's theme, its rows readable on them.
    void tabMenuInTheWindowsTheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void tabMenuInTheWindowsTheme()
    {
        QFETCH(bool, dark);
        Windows app;
        await(app.manager().newRemoteDesktop(kWindowPeerA));
        QVERIFY(app.ready(1, kWindowPeerA));
        HostWindow &window = *app.windows.at(1);
        // The theme is set on this window before its menu is opened, so the menu has to take it
        // from there.
        shell::MyTheme::apply(&window.m_window, dark ? shell::ThemeMode::dark : shell::ThemeMode::light);
        const shell::ThemeData &theme = dark ? shell::MyTheme::darkTheme() : shell::MyTheme::lightTheme();
        const std::shared_ptr<session::FFI> ffi = window.page(kWindowPeerA)->ffi();
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());
        QTRY_VERIFY(shell::ConnectionTypeState::find(window.engine().registry(), kWindowPeerA)->isValid());
        shell::TabItem *item = nullptr;
        for (shell::TabItem *candidate : window.m_window.findChildren<shell::TabItem *>())
            if (candidate->key() == kWindowPeerA)
                item = candidate;
        QVERIFY(item);
        QMouseEvent pressed(QEvent::MouseButtonPress, QPointF(5, 5), item->mapToGlobal(QPointF(5, 5)), Qt::RightButton, Qt::RightButton,
                            Qt::NoModifier, QPointingDevice::primaryPointingDevice());
        QCoreApplication::sendEvent(item, &pressed);
        QWidget *menu = nullptr;
        // The lookup is inside the condition because the macro evaluates it repeatedly, and the
        // menu does not exist until some time after the press.
        QTRY_VERIFY((menu = window.m_window.findChild<QWidget *>(QStringLiteral("remoteTabMenu"))) && menu->isVisible());
        const auto closeMenu = qScopeGuard([menu] { menu->window()->close(); });
        // Waits for the layout to give the menu a real size, as a picture taken earlier would have
        // no rows to examine.
        QTRY_VERIFY(menu->width() > 40 && menu->height() > 40);
        const QImage shot = menu->grab().toImage();
        // Above the first row, inside the panel's border.
        QCOMPARE(shot.pixelColor(menu->width() / 2, 2).name(), theme.menuBackground.name());
        // The first row's text stands out from the panel.
        QLabel *first = menu->findChildren<QLabel *>().value(0);
        QVERIFY(first);
        // The label's rectangle is moved into the menu's coordinates, because the picture covers
        // the menu.
        const QRect row(first->mapTo(menu, QPoint(0, 0)), first->size());
        // The largest difference in lightness, on a scale of 0 to 255, between the panel and a
        // pixel of the label. Text of lightness 30 on a panel of 250 gives 220. The absolute value
        // makes the test work for light text on dark as well.
        int contrast = 0;
        for (int x = row.left(); x <= row.right(); ++x) {
            for (int y = row.top(); y <= row.bottom(); ++y)
                contrast = qMax(contrast, qAbs(shot.pixelColor(x, y).lightness() - theme.menuBackground.lightness()));
        }
        QVERIFY2(contrast > 100, qPrintable(QString::number(contrast)));
    }

    // The last tab removed on its own: the window asks to be closed every
    // 100 ms, at most 20 times, until it is hidden or has a tab again.
    void loopCloseWindow_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("window never hides") << QString();
        QTest::newRow("window hides") << QStringLiteral("hidden");
        QTest::newRow("a new tab") << QStringLiteral("tab");
    }
    void loopCloseWindow()
    {
        QFETCH(QString, stop);
        auto clock = std::make_shared<ManualSessionClock>();
        // Must be in place before Windows is built, so that the engines made there run on this
        // clock and time moves only when advance() is called.
        s_hostSetup.clock = clock;
        Windows app;
        await(app.manager().newRemoteDesktop(kWindowPeerA));
        QVERIFY(app.ready(1, kWindowPeerA));
        HostWindow &window = *app.windows.at(1);
        // The recording fake hears the close requests and does nothing more.
        QObject::disconnect(&window.m_manager, nullptr, nullptr, nullptr);
        // The loop ends once the window is hidden, so it has to start out visible.
        window.m_manager.show();
        window.m_manager.clearCalls();
        window.controller()->closeBy(kWindowPeerA);
        // The first request comes at once with the tab's removal, before any time has passed.
        QCOMPARE(countOf(window.m_manager.methods(), QStringLiteral("close")), 1);
        QCOMPARE(remoteCount(window), 0);
        // Closing a single tab drops the peer's connection kind, unlike the clearing of all tabs
        // in closeButton(), which keeps it.
        QVERIFY_THROWS_EXCEPTION(shell::SharedStateMissing, shell::ConnectionTypeState::find(window.engine().registry(), kWindowPeerA));
        // Both sides of the interval: nothing new after 99 ms, the second request at exactly 100
        // ms.
        clock->advance(std::chrono::milliseconds(99));
        QCOMPARE(countOf(window.m_manager.methods(), QStringLiteral("close")), 1);
        clock->advance(std::chrono::milliseconds(1));
        QCOMPARE(countOf(window.m_manager.methods(), QStringLiteral("close")), 2);
        if (stop == QLatin1String("hidden"))
            window.m_manager.hide();
        else if (stop == QLatin1String("tab"))
            call(app, 1, QStringLiteral("new_remote_desktop"), jsonText({{"id", kWindowPeerB}}));
        // Another 2.5 seconds, longer than the loop can last. Undisturbed, it adds 18 requests to
        // the two already made and the last seven steps add none; hidden or given a new tab, it
        // stays at two.
        for (int i = 0; i < 25; ++i)
            clock->advance(std::chrono::milliseconds(100));
        QCOMPARE(countOf(window.m_manager.methods(), QStringLiteral("close")), stop.isEmpty() ? 20 : 2);
        if (stop == QLatin1String("tab"))
            window.controller()->clear();
        // Objects released with deleteLater() are destroyed now, so that the sessions they hold
        // begin to close.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Closing sessions also wait on the manual clock, so it is advanced here while qWait()
        // lets real events through. At most 20 rounds, or ten simulated seconds, keep a stuck
        // session from hanging the test.
        for (int i = 0; i < 20 && session::closingSessions() > 0; ++i) {
            clock->advance(std::chrono::milliseconds(500));
            QTest::qWait(20);
        }
    }
};

TAVELIN_TEST(TstRemoteWindow)
#include "tst_remote_window.moc"
