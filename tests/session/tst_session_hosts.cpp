// The pages that host remote-control and camera sessions: each makes its
// tab's session object, files it under the peer id, starts it, installs its
// dispatch as the window's fallback and closes it when it goes; and a tab
// that moves to another window takes its session along through the real
// shell's windows.
#include "log_capture.h"
#include "platform_fixture.h"
#include "session_fixture.h"
#include "session_windows.h"
#include "test_main.h"

#include "engine/fake_window_plugins.h"
#include "engine/multi_window.h"
#include "input/input_model.h"
#include "remote/session_view.h"
#include "session/canvas_model.h"
#include "input/keyboard_shortcuts_page.h"
#include "input/raw_key_focus_scope.h"
#include "input/shortcut_model.h"
#include "session/image_model.h"
#include "shell/state_global.h"
#include "ui/overlay_dialog_manager.h"
#include "remote/session_host_page.h"
#include "shell/app_parts.h"
#include "shell/app_start.h"
#include "shell/multi_window_manager.h"
#include "shell/multi_window_setup.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "shell/window_services.h"
#include "ui/desktop_tab_controller.h"
#include "cm/chat_model.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;
namespace qe = quillon::engine;

namespace {

// Two displays side by side, the second lower down (as the demo peer 100000006's first two).
const QString kTwoDisplays = QStringLiteral("320000002");
// init() gives this peer the password "pw", so a test that connects to it has to hand that over
// with login() once the session has started. movedTabKeepsItsSession() uses it to show that a
// moved tab does not ask for the password a second time.
const QString kLockedHost = QStringLiteral("320000003");
// A mouse event at a window position over a page's view, which lies under
// the tab bar.
void mouseAt(remote::SessionPage *page, QEvent::Type type, QPointF windowPosition, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The local position is the window position less 28 pixels for the tab bar, so a press at
    // (400, 300) in the window arrives at the view as (400, 272). The window position is passed as
    // the global one too. A press names its button in both button and buttons, while a release
    // leaves buttons empty.
    QMouseEvent event(type, windowPosition - QPointF(0, 28), windowPosition, windowPosition, button, buttons, Qt::NoModifier,
                      QPointingDevice::primaryPointingDevice());
    // sendEvent() hands the event straight to the view, without looking up which widget lies under
    // the point. That is what lets a drag go on at x = 1000 although the window is 800 wide: the
    // first page keeps getting the events, as it would while holding the mouse.
    QCoreApplication::sendEvent(page->view(), &event);
}

// Puts the canvas into a known state so that a test can work out the peer's coordinates by hand:
// with the origin at 0, a view position divided by the scale is the position on the display, to
// which the display's own origin is added. At scale 0.5, view x = 410 becomes 820.
void setCanvas(session::CanvasModel &canvas, double scale)
{
    canvas.x = 0;
    canvas.y = 0;
    canvas.scale = scale;
    // The image fits: the pointer does not move the canvas.
    canvas.size = QSizeF(1920 * scale, 1080 * scale);
    canvas.scrollStyle = session::ScrollStyle::scrollauto;
}

// A key as the window system hands it over: xkb key codes of the US layout.
void sendKey(QWidget *to, QEvent::Type type, quint32 native, int qtKey, const QString &text = {})
{
    // The native code goes in as the scan code; virtual key and native modifiers stay 0. The event
    // also reports no modifiers, even for a K sent while Ctrl and Shift are down, so the receiver
    // can learn of the combination only from the order of the presses and releases.
    QKeyEvent event(type, qtKey, Qt::NoModifier, native, 0, 0, text);
    QApplication::sendEvent(to, &event);
}

// Presses Control, Shift and K, then releases them in the reverse order, so no key counts as held
// when the same receiver gets its next event. Both the recording dialog and the session page are
// fed through here, which makes the bound keys and the fired keys identical.
void ctrlShiftK(QWidget *to)
{
    sendKey(to, QEvent::KeyPress, 37, Qt::Key_Control);
    sendKey(to, QEvent::KeyPress, 50, Qt::Key_Shift);
    sendKey(to, QEvent::KeyPress, 45, Qt::Key_K, QStringLiteral("K"));
    sendKey(to, QEvent::KeyRelease, 45, Qt::Key_K);
    sendKey(to, QEvent::KeyRelease, 50, Qt::Key_Shift);
    sendKey(to, QEvent::KeyRelease, 37, Qt::Key_Control);
}

// The session object holds its shortcut model by a more general type, hence the cast; the result
// is null while there is no model of this type. ActionPage polls from early on and checks for null
// first, whereas the tests use the result directly once the page is connected.
std::shared_ptr<input::ShortcutModel> shortcutsOf(const std::shared_ptr<FFI> &ffi)
{
    return std::dynamic_pointer_cast<input::ShortcutModel>(ffi->shortcutModel);
}

// A remote-control page of a test window, its shortcut handlers registered
// (after its first frame) with the window's tab controller, whose tabs are
// the given keys; its dialogs show over an overlay of their own.
struct ActionPage
{
    // Builds the page in the order it depends on: the tab controller is in the registry before the
    // page exists, and the overlay is set before connecting can bring up a dialog. A failure here
    // cannot end the test, so the outcome is left in ready, which a test verifies before it does
    // anything else.
    ActionPage(SimControl &sim, const QString &peer, const QStringList &tabKeys = {})
        : window(shell::DesktopType::remote, 5)
        , tabs(std::make_shared<shell::DesktopTabController>(shell::DesktopTabType::remoteScreen))
    {
        window.engine.registry().put(tabs);
        const QJsonObject arguments{{"type", int(shell::WindowType::RemoteDesktop)}, {"id", peer}};
        page.reset(remote::sessionHostPage(window.engine, shell::WindowType::RemoteDesktop, arguments, nullptr));
        // The cast is unchecked: it relies on sessionHostPage() returning a SessionPage for a
        // remote-control window whose arguments carry an id. The shared pointer is kept apart from
        // the page so that the session can still be examined after the page is gone.
        ffi = static_cast<remote::SessionPage *>(page.get())->ffi();
        overlay.resize(900, 700);
        ffi->dialogManager().setOverlayState(&overlay);
        // Just the tab whose key is the peer id carries the page; the others are bare labels that
        // give the controller something to select. When tabKeys lacks the peer, the page exists
        // without a tab, a case tabActions() makes use of.
        for (const QString &key : tabKeys) {
            shell::TabInfo tab;
            tab.key = key;
            tab.label = key;
            if (key == peer)
                tab.page = page.get();
            tabs->add(tab, false);
        }
        // The handlers come with the first frame, so the poll itself sends one frame per round and
        // then looks for toggle_chat, which stands for the whole set. If connecting fails, or the
        // handler is not there within ten seconds, ready stays false.
        if (waitConnected(*ffi))
            ready = QTest::qWaitFor([&] { return sim.step(ffi->sessionId, 1), shortcutsOf(ffi) && shortcutsOf(ffi)->hasHandler(QStringLiteral("toggle_chat")); }, 10000);
        window.barrier();
    }
    // Takes things down from the outside in: dialogs go while their overlay is alive, and the tabs
    // are cleared before the page, since one of them holds a plain pointer to it. The session
    // object outlives the page through ffi, which allows waiting here until it has closed, before
    // the window and its engine are destroyed.
    ~ActionPage()
    {
        ffi->dialogManager().dismissAll();
        tabs->clear();
        page.reset();
        QTRY_VERIFY(ffi->isClosed());
    }
    // Runs an action as if its keys had been recognised, by calling the shortcut model directly.
    // No binding has to exist and shortcuts need not be enabled, so the tests that use this cover
    // the handlers and not the key matching; shortcutBoundOnThePageFiresInASessionWindow() covers
    // the way from the keys.
    void fire(const QString &action)
    {
        ffi->shortcutModel->onTriggered(action);
        window.barrier();
        window.barrier();
    }

    // Members are destroyed in reverse order, so the window, with the engine the others work on,
    // has to be declared first. It also has to come before tabs for the constructor, which puts
    // tabs into the window's registry.
    TestWindow window;
    std::shared_ptr<shell::DesktopTabController> tabs;
    QWidget overlay;
    // Owned here and not by the tab controller, whose tab merely points to it. Closing the tab
    // therefore does not delete the page, and the destructor can still reset it after close_tab
    // has run.
    std::unique_ptr<QWidget> page;
    std::shared_ptr<FFI> ffi;
    bool ready = false;
};

} // namespace

// Drives real pages against a simulated core. Most checks compare what the core was asked to do,
// read from the simulator's journal, with what the window's own models show afterwards. A test
// that changes a stored option puts it back itself, mostly through a scope guard, so that later
// tests start from the same settings.
class TstSessionHosts : public QObject
{
    Q_OBJECT

private:
    // One connection to the simulator for the whole class. It sets up the peers, sends frames with
    // step(), and answers from the journal: countOf() and entriesOf() take the name of a core call
    // and a session id, so sessions of other windows do not disturb a count.
    SimControl m_sim;

private Q_SLOTS:
    // Runs before each test row. The peers are set after the reset and the journal is switched on
    // last, so the set-up stands before the recorded part. Tests that need a peer of another shape
    // call setPeers() again in their own body.
    void init()
    {
        m_sim({{"op", "reset"}});
        // The second display starts 56 pixels lower than the first. A mapping that forgot the
        // display's vertical origin would give a wrong y in dragCrossesIntoAnotherWindow(), where
        // 56 is part of the expected 600.
        const QJsonArray twoDisplays{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                     QJsonObject{{"x", 1920}, {"y", 56}, {"width", 1280}, {"height", 1024}}};
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kHostPeer}}, QJsonObject{{"id", kTwoDisplays}, {"displays", twoDisplays}},
                                               QJsonObject{{"id", kLockedHost}, {"password", "pw"}}}));
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    void pageRunsItsTabsSession_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("remote control") << int(shell::WindowType::RemoteDesktop) << false;
        QTest::newRow("camera") << int(shell::WindowType::ViewCamera) << false;
        QTest::newRow("remote control handed over") << int(shell::WindowType::RemoteDesktop) << true;
    }
    void pageRunsItsTabsSession()
    {
        QFETCH(int, type);
        QFETCH(bool, handedOver);
        LogCapture log;
        TestWindow window(type == int(shell::WindowType::ViewCamera) ? shell::DesktopType::viewCamera : shell::DesktopType::remote, 5);
        // Written in upper case on purpose: the page is expected to take over the given id in
        // lower case, and the check below compares with toLower(). The journal is then asked with
        // the session object's own id, not with this string.
        const QString sessionId = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
        const QJsonObject arguments{{"type", type}, {"id", kHostPeer}, {"session_id", sessionId}, {"connToken", "token"}};
        // No parent is given, so the test deletes the page itself. The QPointer becomes null if
        // the widget is destroyed in some other way, and deleting it would then do nothing.
        QPointer<QWidget> widget = remote::sessionHostPage(window.engine, shell::WindowType(type), arguments, nullptr);
        auto *page = qobject_cast<remote::SessionPage *>(widget.data());
        QVERIFY(page);
        // The page's peer states exist from its constructor to its disposal.
        const auto display = shell::CurrentDisplayState::find(window.engine.registry(), kHostPeer);
        const std::shared_ptr<FFI> ffi = page->ffi();
        QCOMPARE(ffi->sessionId, sessionId.toLower());
        QCOMPARE(window.engine.registry().find<FFI>(kHostPeer), ffi);
        QCOMPARE(ffi->peerId(), kHostPeer);
        const bool camera = type == int(shell::WindowType::ViewCamera);
        QCOMPARE(ffi->connType(), camera ? ConnType::viewCamera : ConnType::defaultConn);
        const QJsonArray adds = m_sim.entriesOf(QStringLiteral("session_add_sync"), ffi->sessionId);
        QCOMPARE(adds.size(), 1);
        // Both kinds of page are given a connToken, but the core sees it as argument 11 only from
        // the camera page; the remote-control page passes null there. An index that shifts when
        // the call's arguments change would break this check.
        QCOMPARE(adds.first()[QStringLiteral("args")].toArray()[11], camera ? QJsonValue(QStringLiteral("token")) : QJsonValue());
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());

        // The page's session takes the window's app-wide events nobody else takes.
        m_sim({{"op", "broadcast"}, {"event", QJsonObject{{"name", "chat_client_mode"}, {"text", "hi"}}}, {"app_type", "remote,5"}});
        // The broadcast is addressed to "remote,5", the type and number the remote-control rows
        // give their window. The camera row's window is of another type, so no conversation is
        // expected there and none is checked.
        if (!camera)
            QTRY_COMPARE(ffi->chatModel->keys().size(), 1);

        // Asking for the cached data with true is what turns the later disposal into a handover:
        // the same delete then leaves the core's session open. The data also has to be readable by
        // CachedPeerData, since that is how a receiving window would take it.
        if (handedOver) {
            const std::optional<QString> data = remote::cachedSessionData(page, true);
            QVERIFY(data);
            QVERIFY(CachedPeerData::fromString(*data));
        }
        // A weak pointer, so that the test's own hold does not count. While the page lives its
        // textures share the model; a use count of 1 later means that the session object alone
        // still has it.
        const std::weak_ptr<TextureModel> textures = ffi->textureModel;
        delete widget;
        // The page's textures close a while after they are unregistered, on the
        // window's clock; then only the session object holds the model.
        QTRY_VERIFY((window.clock->advance(std::chrono::milliseconds(100)), textures.use_count() == 1));
        QTRY_VERIFY(log.contains(QStringLiteral("model ") + kHostPeer + QStringLiteral(" closed")));
        // The two lookups fail differently: the registry returns null for a session that is gone,
        // while the shared states throw. The test still holds the session object itself, which is
        // why its id can be used for the checks below.
        QVERIFY(!window.engine.registry().find<FFI>(kHostPeer));
        QVERIFY_THROWS_EXCEPTION(shell::SharedStateMissing, shell::CurrentDisplayState::find(window.engine.registry(), kHostPeer));
        QVERIFY_THROWS_EXCEPTION(shell::SharedStateMissing, shell::FingerprintState::find(window.engine.registry(), kHostPeer));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), ffi->sessionId), handedOver ? 0 : 1);
        QCOMPARE(m_sim.session(ffi->sessionId).isEmpty(), !handedOver);
        // After a handover nobody is left to close the session in the core, as no second window
        // took it over here. The test closes it so that it does not stay open behind the next one.
        if (handedOver)
            await(window.core().sessionClose(ffi->sessionId));
    }

    // Kinds these pages do not host keep the shell's placeholder.
    void otherKindsAreNotHosted()
    {
        TestWindow window(shell::DesktopType::fileTransfer);
        // A null result is the refusal, and the three lines reach it in different ways: a kind
        // that is not hosted here, a hosted kind whose arguments have no "id", and cached data
        // asked of no page at all.
        QVERIFY(!remote::sessionHostPage(window.engine, shell::WindowType::FileTransfer, QJsonObject{{"id", kHostPeer}}, nullptr));
        QVERIFY(!remote::sessionHostPage(window.engine, shell::WindowType::RemoteDesktop, QJsonObject{{"type", 1}}, nullptr));
        QVERIFY(!remote::cachedSessionData(nullptr, true));
    }

    // The shell's windows: a tab that moves to a new window keeps its
    // session; the old window answers with the cached data and closes its
    // tab without closing the core's session.
    void movedTabKeepsItsSession_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::newRow("open peer") << kHostPeer;
        QTest::newRow("peer with a password") << kLockedHost;
    }
    void movedTabKeepsItsSession()
    {
        QFETCH(QString, peer);
        Windows app;
        await(app.manager().newRemoteDesktop(peer));
        QVERIFY(app.ready(1, peer));
        remote::SessionPage *first = app.windows.at(1)->page(peer);
        QVERIFY(shell::ConnectionTypeState::find(app.windows.at(1)->engine().registry(), peer));
        const std::shared_ptr<FFI> running = first->ffi();
        const QString sessionId = running->sessionId;
        // The password is sent only after the core has been told to start the session, since
        // before that there is nothing to log in to. This is the single session_login the end of
        // the test expects for this peer.
        if (peer == kLockedHost) {
            QTRY_VERIFY(m_sim.countOf(QStringLiteral("session_start"), sessionId) == 1);
            running->login(QString(), QString(), sessionId, QStringLiteral("pw"), false);
        }
        QTRY_VERIFY(running->ffiModel->pi.isSet->value());
        QVERIFY(waitConnected(*running));

        // The session id travels with the request, so the new window joins the running session and
        // does not make one. The checks below rest on that: same id in both windows, one
        // session_add_sync in all, and no session_close although the first window drops its tab.
        await(app.manager().moveTabToNewWindow(1, peer, sessionId, shell::WindowType::RemoteDesktop));
        QVERIFY(app.ready(2, peer));
        const std::shared_ptr<FFI> moved = app.windows.at(2)->page(peer)->ffi();
        QCOMPARE(moved->sessionId, sessionId);
        QCOMPARE(moved->peerId(), peer);
        // Frames now reach the new window. On the new stream's first item
        // the old window is asked; it answers and closes its tab, leaving
        // the core's session open.
        const int sent = m_sim.step(sessionId, 3);
        // The hand-over is driven by the new stream's first item. If no frame had gone out, the
        // wait below for the old tab to vanish would only time out, so this names the real cause
        // first.
        QVERIFY(sent > 0);
        QTRY_VERIFY(!app.windows.at(1)->page(peer));
        // The tab went, and its connection kind with it; the new window has its own.
        QVERIFY_THROWS_EXCEPTION(shell::SharedStateMissing, shell::ConnectionTypeState::find(app.windows.at(1)->engine().registry(), peer));
        QVERIFY(shell::ConnectionTypeState::find(app.windows.at(2)->engine().registry(), peer));
        // The first window's session object is kept alive by the pointer taken before the move, so
        // it can be seen to have closed and to have given up its peer id, while the core's session
        // of the same id goes on.
        QTRY_VERIFY(running->isClosed() && running->peerId().isEmpty());
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionId), 0);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_add_sync"), sessionId), 1);
        // The replayed peer state, and every frame handed back.
        QTRY_VERIFY(moved->ffiModel->pi.isSet->value());
        QTRY_COMPARE(m_sim.session(sessionId)[QStringLiteral("frames_released")].toInt(),
                     m_sim.session(sessionId)[QStringLiteral("frames_sent")].toInt());
        // Frames sent and released being equal could also mean that the stream had simply ended;
        // this makes sure the peer is still streaming to the new window.
        QVERIFY(m_sim.session(sessionId)[QStringLiteral("stream")].toBool());
        // The new window asks the peer for its state once, and nobody for a password.
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_request_new_display_init_msgs"), sessionId), 1);
        // For the locked peer the one login is the one this test made in the first window. A
        // second would mean that the new window had asked for the password again; the check for
        // open dialogs says the same from the user's side.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_login"), sessionId), peer == kLockedHost ? 1 : 0);
        QVERIFY2(moved->dialogManager().tags().isEmpty(), qPrintable(moved->dialogManager().tags().join(QLatin1Char(' '))));
    }

    // Two windows, each showing one display of the peer: a drag pressed in
    // the first and moved over the second goes on through the second's view.
    void dragCrossesIntoAnotherWindow()
    {
        Windows app;
        await(app.manager().newRemoteDesktop(kTwoDisplays));
        QVERIFY(app.ready(1, kTwoDisplays));
        remote::SessionPage *first = app.windows.at(1)->page(kTwoDisplays);
        QVERIFY(waitConnected(*first->ffi()));
        // Opens display 1 of the peer's two in a window of its own; displays count from 0.
        // Afterwards the first window shows just display 0, which the two rectangles below confirm
        // before any coordinates are worked out from them.
        await(app.manager().openMonitorSession(1, kTwoDisplays, 1, 2, std::nullopt, int(shell::WindowType::RemoteDesktop)));
        QVERIFY(app.ready(2, kTwoDisplays));
        remote::SessionPage *second = app.windows.at(2)->page(kTwoDisplays);
        QTRY_COMPARE(second->ffi()->ffiModel->rect, std::optional<QRect>(QRect(1920, 56, 1280, 1024)));
        QTRY_COMPARE(first->ffi()->ffiModel->rect, std::optional<QRect>(QRect(0, 0, 1920, 1080)));
        QVERIFY(waitConnected(*second->ffi()));
        // The windows stand side by side without a gap, each 800 wide. A window x of 1000 in the
        // first is therefore x = 200 in the second, and the drag can cross from one into the
        // other.
        app.windows.at(1)->m_manager.setFrame(QRect(0, 0, 800, 600));
        app.windows.at(2)->m_manager.setFrame(QRect(800, 0, 800, 600));
        setCanvas(*first->ffi()->canvasModel, 0.5);
        setCanvas(*second->ffi()->canvasModel, 0.5);
        auto &model = *std::dynamic_pointer_cast<input::InputModel>(first->ffi()->inputModel);
        const QString sessionId = first->ffi()->sessionId;
        auto pointer = [&] { return m_sim({{"op", "desktop"}, {"session", sessionId}})[QStringLiteral("pointer")].toObject(); };

        // The pointer is brought to the spot before the press, as with a real mouse. The press
        // itself changes nothing about the windows; the frames of the others are asked for when
        // the pointer first moves with the button held.
        mouseAt(first, QEvent::MouseMove, QPointF(400, 300), Qt::NoButton, Qt::NoButton);
        mouseAt(first, QEvent::MouseButtonPress, QPointF(400, 300), Qt::LeftButton, Qt::LeftButton);
        // The first move of the drag fetches the other windows' coordinates.
        mouseAt(first, QEvent::MouseMove, QPointF(410, 300), Qt::NoButton, Qt::LeftButton);
        // The coordinates arrive later than the move that asked for them, so the test waits. Sent
        // too early, the jump to x = 1000 would be mapped through the first window's canvas and
        // would not reach the second display.
        QTRY_COMPARE(model.currentWindowFrame, std::optional<QRect>(QRect(0, 0, 800, 600)));
        QCOMPARE(model.otherWindowCoords.size(), 1);
        QCOMPARE(model.otherWindowCoords.first().offset, QPointF(800, 0));
        mouseAt(first, QEvent::MouseMove, QPointF(1000, 300), Qt::NoButton, Qt::LeftButton);
        mouseAt(first, QEvent::MouseButtonRelease, QPointF(1000, 300), Qt::LeftButton, Qt::NoButton);
        // (1000 - 800) / 0.5 + 1920, (300 - 28) / 0.5 + 56
        QTRY_COMPARE(pointer(), (QJsonObject{{"x", 2320}, {"y", 600}}));

        // Coordinates that cannot be read: the drag stays in this window,
        // where the point lies beyond the first display.
        shell::AppParts parts = shell::appParts();
        const shell::AppParts kept = parts;
        // The replacement answers with valid JSON that lacks what a window's coordinates need, so
        // the failure lies in reading the contents. The real parts are put back as soon as the
        // warning is logged, before the drag goes on.
        parts.remoteWindowCoords = [](QWidget *) -> std::optional<QString> { return QStringLiteral(R"({"canvas":{}})"); };
        shell::setAppParts(parts);
        LogCapture log;
        mouseAt(first, QEvent::MouseMove, QPointF(400, 300), Qt::NoButton, Qt::NoButton);
        mouseAt(first, QEvent::MouseButtonPress, QPointF(400, 300), Qt::LeftButton, Qt::LeftButton);
        mouseAt(first, QEvent::MouseMove, QPointF(410, 300), Qt::NoButton, Qt::LeftButton);
        QTRY_VERIFY(log.contains(QStringLiteral("remote window coordinates that cannot be read")));
        shell::setAppParts(kept);
        // An unreadable answer leaves the frame of this window unset, although the earlier drag
        // had filled it. Without that, the second drag could go on using the old coordinates and
        // cross over after all.
        QVERIFY(!model.currentWindowFrame);
        mouseAt(first, QEvent::MouseMove, QPointF(1000, 300), Qt::NoButton, Qt::LeftButton);
        mouseAt(first, QEvent::MouseButtonRelease, QPointF(1000, 300), Qt::LeftButton, Qt::NoButton);
        // The option's value is not used; the round trip is there as a wait, because the two
        // checks that follow look once and do not poll.
        await(PlatformFFI::instance(app.windows.at(1)->engine()).ffiBind().mainGetOption(QStringLiteral("barrier")));
        QCOMPARE(m_sim({{"op", "desktop"}, {"session", sessionId}})[QStringLiteral("buttons")].toArray(), QJsonArray());
        // The pointer stays where the last move inside the display put it: 410 / 0.5 = 820 and
        // (300 - 28) / 0.5 = 544. The move to 1000 would give 2000, beyond the display's width of
        // 1920, and is not followed. The release still gets through, as no button is left down.
        QCOMPARE(pointer(), (QJsonObject{{"x", 820}, {"y", 544}}));
    }

    // As a new user would: shortcuts switched on, Ctrl+Shift+K bound to
    // "Toggle fullscreen" on the page over the main window; the same keys
    // in a session window then make that window full screen, no restart.
    void shortcutBoundOnThePageFiresInASessionWindow()
    {
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kHostPeer}}, QJsonObject{{"id", "100000001"}}}));
        Windows app;
        app.mainWindow.show();
        // The stored shortcuts are reset before the feature is switched on, and again at the end
        // of the test, so that a binding left by one run cannot answer for the one this test
        // makes.
        await(app.mainEngine.registry().find<FFI>()->core().mainSetLocalOption(QStringLiteral("keyboard-shortcuts"), QString()));
        await(input::ShortcutModel::setEnabled(app.mainEngine, true));
        QWidget *overlay = shell::rootOverlay(app.mainEngine);
        QVERIFY(overlay);
        // The page gets the main window's root overlay, which is also where its recording dialog
        // opens; that is why the dialog's widgets are looked up in the overlay further down and
        // not in the page.
        auto *page = new input::DesktopKeyboardShortcutsPage(app.mainEngine, app.mainEngine.registry().find<FFI>()->dialogManager(), {}, overlay);
        page->setGeometry(overlay->rect());
        page->show();
        // Widgets are found by object name: "row-" and the action's name for the line, then "edit"
        // and "Save" for the buttons. Renaming one of them in the page breaks this test without
        // any compile error.
        auto *row = page->findChild<QWidget *>(QStringLiteral("row-toggle_fullscreen"));
        QVERIFY(row);
        QTest::mouseClick(row->findChild<QToolButton *>(QStringLiteral("edit")), Qt::LeftButton);
        QTRY_VERIFY(overlay->findChild<input::ShortcutRecordingContent *>());
        auto *recording = overlay->findChild<input::ShortcutRecordingContent *>();
        ctrlShiftK(recording);
        auto *save = overlay->findChild<QPushButton *>(QStringLiteral("Save"));
        // The button has to be enabled before it is clicked, because a click on a disabled button
        // does nothing and the failure would then show up only later, as a missing binding.
        QVERIFY(save && save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_COMPARE(input::ShortcutDisplay::formatFor(app.mainEngine, QStringLiteral("toggle_fullscreen")), std::optional<QString>(QStringLiteral("Ctrl+Shift+K")));

        await(app.manager().newRemoteDesktop(QStringLiteral("100000001")));
        // The window's presence is tested first so that at(1) is not reached before the window has
        // been made; the page is tested separately, since it may come after its window.
        QTRY_VERIFY(app.windows.count(1) && app.windows.at(1)->page(QStringLiteral("100000001")));
        HostWindow *window = app.windows.at(1);
        remote::SessionPage *host = window->page(QStringLiteral("100000001"));
        const std::shared_ptr<FFI> ffi = host->ffi();
        QVERIFY(waitConnected(*ffi));
        // Each round sends one frame and then looks whether the page has taken its first image. A
        // single frame up front would not do if it were sent before the page was ready for it.
        QTRY_VERIFY((m_sim.step(ffi->sessionId, 1), !ffi->ffiModel->waitingForFirstImage.value()));
        QTRY_VERIFY(shortcutsOf(ffi)->hasHandler(QStringLiteral("toggle_fullscreen")));
        QVERIFY(!shell::StateGlobal::instance(window->engine()).fullscreen().value());
        ctrlShiftK(host->keyScope());
        QTRY_VERIFY(shell::StateGlobal::instance(window->engine()).fullscreen().value());
        // Both sides are checked: the state the page's widgets follow, and the window manager that
        // really has to switch the window.
        QVERIFY(window->m_manager.isFullScreen());
        // The fired keys never reached the peer's desktop.
        QCOMPARE(m_sim({{"op", "desktop"}, {"session", ffi->sessionId}})[QStringLiteral("typed")].toString(), QString());
        await(ffi->core().mainSetLocalOption(QStringLiteral("keyboard-shortcuts"), QString()));
    }

    // The display actions on a peer of three displays and on one of one; the
    // displays a switch asks the core for, none when nothing happens.
    void displayActions_data()
    {
        // The current display counts from 0, and -1 means that all are shown. The column "opened"
        // holds the list the core must be asked for, while a null value says that no switch may be
        // sent.
        QTest::addColumn<int>("displays");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonValue>("opened");
        QTest::addColumn<bool>("severalUiSessions");
        // With three displays, next from 2 wraps to 0 and previous from 0 wraps to 2. From the
        // view of all displays, next goes to the first and previous to the last, so -1 behaves as
        // a place before the first and after the last alike.
        QTest::newRow("next from the last") << 3 << 2 << QStringLiteral("switch_display_next") << QJsonValue(QJsonArray{0}) << false;
        QTest::newRow("previous from the first") << 3 << 0 << QStringLiteral("switch_display_prev") << QJsonValue(QJsonArray{2}) << false;
        QTest::newRow("next from all") << 3 << -1 << QStringLiteral("switch_display_next") << QJsonValue(QJsonArray{0}) << true;
        QTest::newRow("previous from all") << 3 << -1 << QStringLiteral("switch_display_prev") << QJsonValue(QJsonArray{2}) << true;
        QTest::newRow("next on one display") << 1 << 0 << QStringLiteral("switch_display_next") << QJsonValue() << false;
        // Showing all displays needs a peer that supports several UI sessions: the same action is
        // sent here with the flag set, and sends nothing in the next row, where it is not.
        QTest::newRow("all") << 3 << 1 << QStringLiteral("switch_display_all") << QJsonValue(QJsonArray{0, 1, 2}) << true;
        QTest::newRow("all without several UI sessions") << 3 << 0 << QStringLiteral("switch_display_all") << QJsonValue() << false;
        QTest::newRow("all when all show") << 3 << -1 << QStringLiteral("switch_display_all") << QJsonValue() << true;
    }
    void displayActions()
    {
        QFETCH(int, displays);
        QFETCH(int, current);
        QFETCH(QString, action);
        QFETCH(QJsonValue, opened);
        QFETCH(bool, severalUiSessions);
        QJsonArray list;
        for (int i = 0; i < displays; ++i)
            list.append(QJsonObject{{"x", 1920 * i}, {"y", 0}, {"width", 1920}, {"height", 1080}});
        const QString peer = QStringLiteral("320000006");
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", peer}, {"displays", list}}}));
        TestWindow window(shell::DesktopType::remote, 5);
        const QJsonObject arguments{{"type", int(shell::WindowType::RemoteDesktop)}, {"id", peer}};
        std::unique_ptr<QWidget> page(remote::sessionHostPage(window.engine, shell::WindowType::RemoteDesktop, arguments, nullptr));
        const std::shared_ptr<FFI> ffi = static_cast<remote::SessionPage *>(page.get())->ffi();
        QVERIFY(waitConnected(*ffi));
        QTRY_VERIFY((m_sim.step(ffi->sessionId, 1), !ffi->ffiModel->waitingForFirstImage.value()));
        QCOMPARE(ffi->ffiModel->pi.displays.size(), displays);
        QTRY_VERIFY(shortcutsOf(ffi)->hasHandler(action));
        // The starting state is written straight into the model, so the core is not told and no
        // switch is recorded for it. Switches from connecting are already in the journal, which is
        // why the checks compare with a count taken just before the action.
        ffi->ffiModel->pi.currentDisplay = current;
        ffi->ffiModel->pi.isSupportMultiUiSession = severalUiSessions;
        window.barrier();
        const int before = m_sim.countOf(QStringLiteral("session_switch_display"), ffi->sessionId);
        ffi->shortcutModel->onTriggered(action);
        window.barrier();
        const QJsonArray switches = m_sim.entriesOf(QStringLiteral("session_switch_display"), ffi->sessionId);
        // QJsonValue() is null, not undefined, but both are taken to mean that no switch is
        // expected. An empty list would not be the same and would fail further down, where the
        // first entry is read.
        if (opened.isUndefined() || opened.isNull()) {
            QCOMPARE(switches.size(), before);
        } else {
            QCOMPARE(switches.size(), before + 1);
            QCOMPARE(switches.last()[QStringLiteral("args")].toArray()[2], opened);
            // The page shows what it asked for: one display, or all of them.
            const QJsonArray asked = opened.toArray();
            // A list with more than one entry stands for all displays, so [0, 1, 2] gives -1,
            // while [2] gives 2.
            const int shown = asked.size() > 1 ? -1 : asked.first().toInt();
            QCOMPARE(ffi->ffiModel->pi.currentDisplay, shown);
            QCOMPARE(shell::CurrentDisplayState::find(window.engine.registry(), peer)->value(), shown);
        }
        // The page goes before the window it was built in, and the test waits for the session to
        // close while the window's engine is still there to serve it.
        page.reset();
        QTRY_VERIFY(ffi->isClosed());
    }

    // The tab actions wrap in both directions; a single tab stays.
    void tabActions_data()
    {
        // "selected" is the index of the tab chosen after the action. The start is the peer's own
        // tab: in a, b, peer that is index 2, and next wraps to 0; in peer, a, b it is 0, and
        // previous wraps to 2.
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("selected");
        const QString next = QStringLiteral("switch_tab_next");
        const QString prev = QStringLiteral("switch_tab_prev");
        QTest::newRow("next from the last") << QStringList{QStringLiteral("a"), QStringLiteral("b"), kHostPeer} << next << 0;
        QTest::newRow("previous from the first") << QStringList{kHostPeer, QStringLiteral("a"), QStringLiteral("b")} << prev << 2;
        QTest::newRow("next in the middle") << QStringList{QStringLiteral("a"), kHostPeer, QStringLiteral("b")} << next << 2;
        QTest::newRow("one tab") << QStringList{kHostPeer} << next << 0;
        QTest::newRow("this peer has no tab") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << next << 1;
    }
    void tabActions()
    {
        QFETCH(QStringList, tabs);
        QFETCH(QString, action);
        QFETCH(int, selected);
        ActionPage page(m_sim, kHostPeer, tabs);
        QVERIFY(page.ready);
        // Without a tab for this peer, tab 1 is selected first. The action must then leave the
        // selection at 1, since there is no tab of its own to count from; starting at 0 would make
        // a wrong step to 1 look right.
        page.tabs->jumpTo(tabs.indexOf(kHostPeer) < 0 ? 1 : tabs.indexOf(kHostPeer));
        page.fire(action);
        QCOMPARE(page.tabs->state.value().selected, selected);
    }

    // close_tab asks for the end-of-connection note when it applies: a
    // cancelled note keeps the tab, without one the tab goes at once.
    void closeTab_data()
    {
        QTest::addColumn<bool>("askForNote");
        QTest::newRow("no note asked") << false;
        QTest::newRow("note cancelled") << true;
    }
    void closeTab()
    {
        QFETCH(bool, askForNote);
        ActionPage page(m_sim, kHostPeer, {QStringLiteral("a"), kHostPeer});
        QVERIFY(page.ready);
        QuillonImpl &core = page.window.core();
        // Declared after the page, so it runs before the page's destructor, while the core it uses
        // still exists. It also runs when a check fails and the test returns early.
        const auto restore = qScopeGuard([&] {
            await(core.mainSetOption(QStringLiteral("api-server"), QString()));
            await(core.mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
        });
        if (askForNote) {
            // The row that expects the note gets a server, the user's consent to be asked, and an
            // audit id for the session. The other row has none of the three and loses its tab
            // without a question.
            await(core.mainSetOption(QStringLiteral("api-server"), QStringLiteral("http://127.0.0.1:9")));
            await(core.mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
            await(core.sessionSetAuditGuid(page.ffi->sessionId, QStringLiteral("g-30")));
        }
        page.fire(QStringLiteral("close_tab"));
        if (askForNote) {
            // In the page's own overlay once its first image came.
            const auto note = [&] {
                auto *found = page.overlay.findChild<QWidget *>(QStringLiteral("connEndAuditDialog"));
                return found ? found : page.page->findChild<QWidget *>(QStringLiteral("connEndAuditDialog"));
            };
            QTRY_VERIFY(note());
            // The tab is still there while the note is open: the closing waits for the answer.
            // After Cancel the count is checked again, behind a barrier, so that a late removal
            // would be noticed.
            QCOMPARE(page.tabs->length(), 2);
            QTest::mouseClick(note()->findChild<QPushButton *>(QStringLiteral("Cancel")), Qt::LeftButton);
            QTRY_VERIFY(!page.ffi->dialogManager().existing(page.ffi->sessionId + QStringLiteral("-conn-end-audit")));
            page.window.barrier();
            QCOMPARE(page.tabs->length(), 2);
        } else {
            // What remains is the tab "a". The page itself is still alive, because ActionPage owns
            // it and the tab only pointed to it.
            QTRY_COMPARE(page.tabs->length(), 1);
            QCOMPARE(page.tabs->indexOf(kHostPeer), -1);
        }
    }

    // Which keyboard mode an action sets: a Wayland peer takes only "map";
    // with "Input source 2" only "map", or "legacy" for a peer without it;
    // a view-only session none.
    void keyboardModeActions_data()
    {
        // An empty "mode" means that the action must not reach the core at all. The peers start in
        // a mode other than the one asked for, except in the legacy row, so a change in the model
        // cannot be mistaken for the starting value.
        QTest::addColumn<QJsonObject>("peer");
        QTest::addColumn<QString>("inputSource");
        QTest::addColumn<bool>("viewOnly");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("mode");
        const QJsonObject windows{{"keyboard_mode", "legacy"}};
        const QJsonObject wayland{{"platform", "Linux"}, {"keyboard_mode", "legacy"}, {"platform_additions", QJsonObject{{"is_wayland", true}}}};
        // This peer lists the modes it supports and leaves out "map". That matters twice: asking
        // it for map does nothing, and with input source 2, legacy becomes the permitted choice in
        // its place.
        const QJsonObject noMap{{"keyboard_mode", "translate"}, {"keyboard_modes", QJsonArray{"legacy", "translate"}}};
        const QString one = QStringLiteral("Input source 1");
        const QString two = QStringLiteral("Input source 2");
        QTest::newRow("translate") << windows << one << false << QStringLiteral("keyboard_mode_translate") << QStringLiteral("translate");
        QTest::newRow("translate on Wayland") << wayland << one << false << QStringLiteral("keyboard_mode_translate") << QString();
        QTest::newRow("map on Wayland") << wayland << one << false << QStringLiteral("keyboard_mode_map") << QStringLiteral("map");
        QTest::newRow("translate with input source 2") << windows << two << false << QStringLiteral("keyboard_mode_translate") << QString();
        QTest::newRow("map with input source 2") << windows << two << false << QStringLiteral("keyboard_mode_map") << QStringLiteral("map");
        QTest::newRow("legacy with input source 2, no map") << noMap << two << false << QStringLiteral("keyboard_mode_legacy") << QStringLiteral("legacy");
        QTest::newRow("unsupported mode") << noMap << one << false << QStringLiteral("keyboard_mode_map") << QString();
        QTest::newRow("view-only") << windows << one << true << QStringLiteral("keyboard_mode_translate") << QString();
    }
    void keyboardModeActions()
    {
        QFETCH(QJsonObject, peer);
        QFETCH(QString, inputSource);
        QFETCH(bool, viewOnly);
        QFETCH(QString, action);
        QFETCH(QString, mode);
        const QString id = QStringLiteral("320000007");
        peer[QStringLiteral("id")] = id;
        QVERIFY(m_sim.setPeers(QJsonArray{peer}));
        ActionPage page(m_sim, id);
        QVERIFY(page.ready);
        auto &state = shell::StateGlobal::instance(page.window.engine);
        const QString kept = state.getInputSource();
        // The input source belongs to the window's global state and not to the page, so the former
        // one is put back. The guard needs the session id and therefore has to run before the page
        // is destroyed.
        const auto restore = qScopeGuard([&] { await(state.setInputSource(page.ffi->sessionId, kept)); });
        await(state.setInputSource(page.ffi->sessionId, inputSource));
        QCOMPARE(state.getInputSource(), inputSource);
        // Set on the model directly, so the session's stored option stays as it was; the action's
        // handler is expected to look at the model.
        page.ffi->ffiModel->viewOnly = viewOnly;
        const int before = m_sim.countOf(QStringLiteral("session_set_keyboard_mode"), page.ffi->sessionId);
        page.fire(action);
        const QJsonArray sets = m_sim.entriesOf(QStringLiteral("session_set_keyboard_mode"), page.ffi->sessionId);
        if (mode.isEmpty()) {
            QCOMPARE(sets.size(), before);
        } else {
            QCOMPARE(sets.size(), before + 1);
            QCOMPARE(sets.last()[QStringLiteral("args")].toArray()[1].toString(), mode);
            // The input model took the new mode.
            QTRY_COMPARE(std::dynamic_pointer_cast<input::InputModel>(page.ffi->inputModel)->keyboardMode, mode);
        }
    }

    // The reverse wheel flips the session's value, else the user default;
    // a view-only session keeps it.
    void reverseWheelAction_data()
    {
        // The action starts from the value in effect: the stored one if there is one, else the
        // user default, else off. With nothing stored and a default of Y, the wheel counts as
        // reversed, and the flip stores N; with neither, it stores Y.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("userDefault");
        QTest::addColumn<bool>("viewOnly");
        QTest::addColumn<QString>("after");
        QTest::newRow("none stored, default Y") << QString() << QStringLiteral("Y") << false << QStringLiteral("N");
        QTest::newRow("none stored, no default") << QString() << QString() << false << QStringLiteral("Y");
        QTest::newRow("Y stored, default N") << QStringLiteral("Y") << QStringLiteral("N") << false << QStringLiteral("N");
        QTest::newRow("N stored, default Y") << QStringLiteral("N") << QStringLiteral("Y") << false << QStringLiteral("Y");
        QTest::newRow("view-only") << QStringLiteral("Y") << QString() << true << QStringLiteral("Y");
    }
    void reverseWheelAction()
    {
        QFETCH(QString, stored);
        QFETCH(QString, userDefault);
        QFETCH(bool, viewOnly);
        QFETCH(QString, after);
        ActionPage page(m_sim, kHostPeer);
        QVERIFY(page.ready);
        QuillonImpl &core = page.window.core();
        const QString option = QStringLiteral("reverse_mouse_wheel");
        const auto restore = qScopeGuard([&] {
            await(core.mainSetUserDefaultOption(option, QString()));
            await(core.sessionSetReverseMouseWheel(page.ffi->sessionId, QString()));
        });
        await(core.mainSetUserDefaultOption(option, userDefault));
        await(core.sessionSetReverseMouseWheel(page.ffi->sessionId, stored));
        page.ffi->ffiModel->viewOnly = viewOnly;
        page.fire(QStringLiteral("toggle_reverse_mouse_wheel"));
        // A missing value and an empty one are treated alike here. In the view-only row the Y
        // stored before must come back untouched.
        QCOMPARE(core.sessionGetReverseMouseWheelSync(page.ffi->sessionId).value_or(QString()), after);
    }

    // The voice call: a request rings, the same keys again hang up.
    void voiceCallAction()
    {
        ActionPage page(m_sim, kHostPeer);
        QVERIFY(page.ready);
        const QString sessionId = page.ffi->sessionId;
        page.fire(QStringLiteral("toggle_voice_call"));
        // The request is in the journal as soon as the action has run, so it is compared once; the
        // call's status follows by way of an event and has to be waited for.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_request_voice_call"), sessionId), 1);
        QTRY_COMPARE(page.ffi->chatModel->voiceCallStatus.value(), cm::VoiceCallStatus::waitingForResponse);
        page.fire(QStringLiteral("toggle_voice_call"));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close_voice_call"), sessionId), 1);
        QTRY_COMPARE(page.ffi->chatModel->voiceCallStatus.value(), cm::VoiceCallStatus::notStarted);
        // Still one request: the second trigger was taken as hanging up, because the call was
        // waiting for an answer, and did not ring the peer again.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_request_voice_call"), sessionId), 1);
    }

    // Plugging out every virtual display: only for a Windows peer whose
    // virtual displays the toolbar manages, not for an Amyuni peer with none
    // nor while privacy mode is on.
    void virtualDisplayAction_data()
    {
        // Two things in the peer's additions decide here: "is_installed" has to be set, and with
        // the Amyuni driver a count of virtual displays has to be given as well. The own driver is
        // asked without any such count.
        QTest::addColumn<QJsonObject>("peer");
        QTest::addColumn<bool>("privacyOn");
        QTest::addColumn<bool>("asked");
        const QJsonObject own{{"platform", "Windows"}, {"platform_additions", QJsonObject{{"is_installed", true}, {"idd_impl", "quillon_idd"}}}};
        const QJsonObject amyuniNone{{"platform", "Windows"}, {"platform_additions", QJsonObject{{"is_installed", true}, {"idd_impl", "amyuni_idd"}}}};
        const QJsonObject amyuniTwo{{"platform", "Windows"},
                                    {"platform_additions", QJsonObject{{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", 2}}}};
        const QJsonObject notInstalled{{"platform", "Windows"}, {"platform_additions", QJsonObject{{"idd_impl", "quillon_idd"}}}};
        QTest::newRow("own driver") << own << false << true;
        QTest::newRow("own driver, privacy mode on") << own << true << false;
        QTest::newRow("Amyuni without virtual displays") << amyuniNone << false << false;
        QTest::newRow("Amyuni with two") << amyuniTwo << false << true;
        QTest::newRow("not installed") << notInstalled << false << false;
    }
    void virtualDisplayAction()
    {
        QFETCH(QJsonObject, peer);
        QFETCH(bool, privacyOn);
        QFETCH(bool, asked);
        const QString id = QStringLiteral("320000008");
        peer[QStringLiteral("id")] = id;
        QVERIFY(m_sim.setPeers(QJsonArray{peer}));
        ActionPage page(m_sim, id);
        QVERIFY(page.ready);
        // The state is set in the window's registry without asking the peer, since the action only
        // has to see that some mode is on.
        if (privacyOn)
            shell::PrivacyModeState::find(page.window.engine.registry(), id)->set(QStringLiteral("privacy_mode_impl_mag"));
        page.fire(QStringLiteral("plug_out_all_virtual_displays"));
        const QJsonArray calls = m_sim.entriesOf(QStringLiteral("session_toggle_virtual_display"), page.ffi->sessionId);
        // The rows without a request are compared with 0 for the whole session, so connecting must
        // not touch the virtual displays either. The request that is expected is a single one,
        // with -1 for the display and false for switching off.
        QCOMPARE(calls.size(), asked ? 1 : 0);
        if (asked)
            QCOMPARE(calls.first()[QStringLiteral("args")].toArray(), (QJsonArray{page.ffi->sessionId, -1, false}));
    }

    // Showing one's own cursor implies view-only; view-only comes back off
    // through its own action, which also works in a view-only session.
    void viewOnlyAndShowMyCursor()
    {
        ActionPage page(m_sim, kHostPeer);
        QVERIFY(page.ready);
        FfiModel &model = *page.ffi->ffiModel;
        QVERIFY(!model.viewOnly && !model.showMyCursor);
        page.fire(QStringLiteral("toggle_show_my_cursor"));
        QTRY_VERIFY(model.showMyCursor);
        QTRY_VERIFY(model.viewOnly);
        // Off again: view-only stays.
        page.fire(QStringLiteral("toggle_show_my_cursor"));
        QTRY_VERIFY(!model.showMyCursor);
        // Nothing is supposed to change here, and a polling check would pass at once. The barrier
        // gives a wrong change time to arrive before the value is read.
        page.window.barrier();
        QVERIFY(model.viewOnly);
        // Sent while the session is view-only, where the other toggles are ignored. If this one
        // were ignored as well, there would be no way back through the keys.
        page.fire(QStringLiteral("toggle_view_only"));
        QTRY_VERIFY(!model.viewOnly);
        QVERIFY(!model.showMyCursor);
        page.fire(QStringLiteral("toggle_view_only"));
        QTRY_VERIFY(model.viewOnly);
        // The model alone is not enough: the option has to be stored in the core too, which is
        // where a later session would read it.
        QCOMPARE(page.window.core().sessionGetToggleOptionSync(page.ffi->sessionId, QStringLiteral("view-only")), true);
        page.fire(QStringLiteral("toggle_view_only"));
        QTRY_VERIFY(!model.viewOnly);
    }

    // The chat action opens this peer's conversation and shows the chat,
    // then hides it.
    void chatAction()
    {
        ActionPage page(m_sim, kHostPeer);
        QVERIFY(page.ready);
        cm::ChatModel &chat = *page.ffi->chatModel;
        QVERIFY(!chat.isChatOverlayShown());
        page.fire(QStringLiteral("toggle_chat"));
        QVERIFY(chat.isChatOverlayShown());
        // The conversation is keyed by the peer id together with the client-mode id, the key under
        // which a controlling side keeps its chat. Opening the overlay has to create it, even
        // though no message was exchanged.
        QCOMPARE(chat.currentKey().peerId, kHostPeer);
        QCOMPARE(chat.currentKey().connId, cm::ChatModel::clientModeID);
        QVERIFY(chat.hasConversation(cm::MessageKey{kHostPeer, cm::ChatModel::clientModeID}));
        page.fire(QStringLiteral("toggle_chat"));
        QVERIFY(!chat.isChatOverlayShown());
    }

    // The privacy actions: which implementation they ask for, the box that
    // asks to switch to the first display, and turning a mode off unchecked.
    void privacyActions_data()
    {
        QTest::addColumn<QJsonObject>("peer");
        QTest::addColumn<int>("display");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("box");
        const QJsonArray threeDisplays{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                       QJsonObject{{"x", 1920}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                       QJsonObject{{"x", 3840}, {"y", 0}, {"width", 1920}, {"height", 1080}}};
        // Each entry pairs an implementation's key with the text shown for it. The key is what the
        // action passes to the peer and what the privacy state holds afterwards.
        const QJsonArray impls{QJsonArray{"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"},
                               QJsonArray{"privacy_mode_impl_virtual_display", "privacy_mode_impl_virtual_display_tip"}};
        const QJsonObject features{{"privacy_mode", true}};
        const QJsonObject older{{"platform", "Windows"}, {"displays", threeDisplays}, {"features", features}};
        const QJsonObject listed{{"platform", "Windows"}, {"version", "1.4.0"}, {"displays", threeDisplays}, {"features", features},
                                 {"platform_additions", QJsonObject{{"supported_privacy_mode_impl", impls}}}};
        QJsonObject newer = listed;
        newer[QStringLiteral("version")] = QStringLiteral("1.4.8");
        QJsonObject withoutMag = listed;
        // The list starts with the pair for mode 2, followed by a bare string and a pair cut
        // short. So mode 2 must be found by its key and not by its position, and the malformed
        // entries must be skipped without stopping the search.
        withoutMag[QStringLiteral("platform_additions")] = QJsonObject{{"supported_privacy_mode_impl", QJsonArray{impls[1], "odd", QJsonArray{"x"}}}};
        QJsonObject unsupported = listed;
        unsupported[QStringLiteral("features")] = QJsonObject{{"privacy_mode", false}};
        QJsonObject refused = listed;
        refused[QStringLiteral("permissions")] = QJsonObject{{"privacy_mode", false}};
        const QString mag = QStringLiteral("privacy_mode_impl_mag");
        const QString virtualDisplay = QStringLiteral("privacy_mode_impl_virtual_display");
        // "asked" is the key expected in the request, "toggle" for the plain option of a peer that
        // lists no implementations, or empty for no request. On display 1 a 1.4.0 peer gets the
        // box and no request, while a 1.4.8 peer is asked directly.
        QTest::newRow("older peer: the toggle") << older << 0 << QStringLiteral("privacy_mode_1") << QStringLiteral("toggle") << false;
        QTest::newRow("mode 1 on display 0") << listed << 0 << QStringLiteral("privacy_mode_1") << mag << false;
        QTest::newRow("mode 2 on display 0") << listed << 0 << QStringLiteral("privacy_mode_2") << virtualDisplay << false;
        QTest::newRow("mode 1 on display 1") << listed << 1 << QStringLiteral("privacy_mode_1") << QString() << true;
        QTest::newRow("mode 2 on display 1") << listed << 1 << QStringLiteral("privacy_mode_2") << QString() << true;
        QTest::newRow("mode 1 on display 1, 1.4.8") << newer << 1 << QStringLiteral("privacy_mode_1") << mag << false;
        QTest::newRow("no pair for mode 1") << withoutMag << 0 << QStringLiteral("privacy_mode_1") << QString() << false;
        QTest::newRow("pair for mode 2 among odd items") << withoutMag << 0 << QStringLiteral("privacy_mode_2") << virtualDisplay << false;
        QTest::newRow("peer without privacy mode") << unsupported << 0 << QStringLiteral("privacy_mode_1") << QString() << false;
        QTest::newRow("not granted") << refused << 0 << QStringLiteral("privacy_mode_1") << QString() << false;
    }
    void privacyActions()
    {
        QFETCH(QJsonObject, peer);
        QFETCH(int, display);
        QFETCH(QString, action);
        QFETCH(QString, asked);
        QFETCH(bool, box);
        const QString id = QStringLiteral("320000009");
        peer[QStringLiteral("id")] = id;
        QVERIFY(m_sim.setPeers(QJsonArray{peer}));
        ActionPage page(m_sim, id);
        QVERIFY(page.ready);
        const QString sessionId = page.ffi->sessionId;
        QuillonImpl &core = page.window.core();
        const auto restore = qScopeGuard([&] {
            await(core.mainSetPeerOption(id, QStringLiteral("privacy-mode"), QString()));
            await(core.mainSetPeerOption(id, QStringLiteral("privacy-mode-impl-key"), QString()));
        });
        // The display is set in the model before the action, because the handler decides from it
        // whether to ask the peer or to show the box.
        page.ffi->ffiModel->pi.currentDisplay = display;
        page.fire(action);
        const QJsonArray toggles = m_sim.entriesOf(QStringLiteral("session_toggle_privacy_mode"), sessionId);
        const QJsonArray options = m_sim.entriesOf(QStringLiteral("session_toggle_option"), sessionId);
        // The dialog manager knows a message box by its parts joined with hyphens. The last part,
        // the link, is empty, so the tag ends in a hyphen; without that empty entry it would match
        // no box and the rows expecting none would pass for nothing.
        const QString boxTag = QStringList{sessionId, QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("info"),
                                           QStringLiteral("Please switch to Display 1 first"), QString()}
                                   .join(QLatin1Char('-'));
        QCOMPARE(page.ffi->dialogManager().existing(boxTag), box);
        auto privacy = shell::PrivacyModeState::find(page.window.engine.registry(), id);
        // Nothing may have been sent by either route, and the state must still be off. The rest of
        // the test switches a mode off again, which makes no sense when none came on, so these
        // rows end here.
        if (asked.isEmpty()) {
            QVERIFY(toggles.isEmpty());
            QVERIFY(options.isEmpty());
            QCOMPARE(privacy->value(), QString());
            return;
        }
        // An older peer gets the general "privacy-mode" option and not a named implementation. Its
        // state nevertheless ends up with the mag key, so the expected value is changed to that
        // for the check below.
        if (asked == QLatin1String("toggle")) {
            QVERIFY(toggles.isEmpty());
            QCOMPARE(options.size(), 1);
            QCOMPARE(options.first()[QStringLiteral("args")].toArray()[1].toString(), QStringLiteral("privacy-mode"));
            asked = QStringLiteral("privacy_mode_impl_mag");
        } else {
            QCOMPARE(toggles.size(), 1);
            QCOMPARE(toggles.first()[QStringLiteral("args")].toArray(), (QJsonArray{sessionId, asked, true}));
        }
        QTRY_COMPARE(privacy->value(), asked);
        // On: from another display the same action turns it off, unchecked.
        page.ffi->ffiModel->pi.currentDisplay = 2;
        page.fire(action);
        // For the rows that get this far box is false, so this says that no box appeared. The
        // action ran with display 2 current, where switching on would have raised the box for a
        // 1.4.0 peer; switching off skips that test.
        QVERIFY(!page.ffi->dialogManager().existing(boxTag) || box);
        QTRY_COMPARE(privacy->value(), QString());
    }

    // With use-all-my-displays on and two local screens, the window goes full
    // screen on the first and the peer's second display opens on the second.
    void useAllMyDisplays()
    {
        const QJsonArray displays{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                  QJsonObject{{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 1024}}};
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kHostPeer}, {"displays", displays}}}));
        // The screens have to be in place before the windows are built. The guard that resets them
        // is declared before app and so runs after app is gone, which keeps the set-up the same
        // for as long as the windows exist.
        s_hostSetup = HostSetup{kTwoScreens, true};
        const auto restore = qScopeGuard([] { s_hostSetup = HostSetup(); });
        Windows app;
        QuillonImpl &core = quillon::PlatformFFI::instance(app.mainEngine).ffiBind();
        const QString option = QStringLiteral("use-all-my-displays-for-the-remote-session");
        // Stored for the peer before its first window opens, since the session looks at it while
        // connecting. The matching guard is declared after app, because clearing the option needs
        // the app's core.
        await(core.mainSetPeerOption(kHostPeer, option, QStringLiteral("Y")));
        const auto unset = qScopeGuard([&] { await(core.mainSetPeerOption(kHostPeer, option, QString())); });

        await(app.manager().newRemoteDesktop(kHostPeer));
        QVERIFY(app.ready(1));
        HostWindow &first = *app.windows.at(1);
        const std::shared_ptr<FFI> running = first.page(kHostPeer)->ffi();
        QTRY_VERIFY(running->ffiModel->pi.isSet->value());
        QTRY_VERIFY(shell::StateGlobal::instance(first.engine()).fullscreen().value());
        QVERIFY(kTwoScreens.first().frame.contains(first.m_manager.frame().topLeft()));
        QCOMPARE(running->ffiModel->pi.currentDisplay, 0);
        QVERIFY(!running->ffiModel->pendingMonitorRestore);

        QVERIFY(app.ready(2));
        // The second window is told what to show through its arguments: the peer's display 1, and
        // the local screen to cover, whose left edge is at 1920. Its session object and the core's
        // session are then checked to hold that display and no other.
        const QJsonObject arguments = QJsonDocument::fromJson(app.windows.at(2)->m_arguments.toUtf8()).object();
        QCOMPARE(arguments.value(QLatin1String("displays")).toArray(), QJsonArray{1});
        QCOMPARE(arguments.value(QLatin1String("screen_rect")).toObject().value(QLatin1String("l")).toDouble(), 1920.0);
        const std::shared_ptr<FFI> second = app.windows.at(2)->page(kHostPeer)->ffi();
        QCOMPARE(second->ffiModel->pi.currentDisplay, 1);
        QCOMPARE(m_sim.session(second->sessionId)[QStringLiteral("displays")].toArray(), QJsonArray{1});
        // One window per further display: none for a third.
        QVERIFY(!app.windows.count(3));
    }

    // A link "close" of the app's scheme closes the session windows, then
    // the window that got it; not before its handler has returned.
    void urlCloseClosesEveryWindow()
    {
        LogCapture log;
        Windows app;
        await(app.manager().newRemoteDesktop(kHostPeer));
        QVERIFY(app.ready(1));
        const std::shared_ptr<FFI> running = app.windows.at(1)->page(kHostPeer)->ffi();
        QTRY_VERIFY(running->ffiModel->pi.isSet->value());
        const std::shared_ptr<FFI> mainSession = app.mainEngine.registry().find<FFI>();
        QVERIFY(mainSession);
        // Calls made while the windows were set up are dropped, so that a "close" found later can
        // only come from the link.
        app.mainManager.clearCalls();

        // The text carries a leading space and a line break, as a link may when it comes from
        // another program, and still has to be taken as "close".
        mainSession->ffiModel->onUrlSchemeReceived(QJsonObject{{"name", "on_url_scheme_received"}, {"url", " close\n"}});
        QVERIFY(log.contains(QStringLiteral("closing all instances")));
        // Checked right after the call and without waiting: the window must still exist, as the
        // handler is running on behalf of the main window and closing may only begin once it has
        // returned. The two waits that follow see the session window go and then the main window
        // being closed.
        QVERIFY(app.plugin->hasWindow(1));
        QVERIFY(!app.mainManager.methods().contains(QStringLiteral("close")));
        QTRY_VERIFY(!app.plugin->hasWindow(1));
        QTRY_VERIFY(app.mainManager.methods().contains(QStringLiteral("close")));

        // Any other text only raises the window.
        app.mainManager.clearCalls();
        mainSession->ffiModel->onUrlSchemeReceived(QJsonObject{{"url", "open"}});
        // Waiting for some call to the main window first gives the negative check below its
        // meaning; right after the handler there would be no calls at all, and the absence of
        // "close" would prove nothing.
        QTRY_VERIFY(!app.mainManager.methods().isEmpty());
        QVERIFY(!app.mainManager.methods().contains(QStringLiteral("close")));
    }
};

TAVELIN_TEST(TstSessionHosts)

#include "tst_session_hosts.moc"
