// Shortcuts a session fires: the session's handlers behind onTriggered, and
// the input model's own matching while the session is view-only, with the
// rest of a fired key kept from the peer, actions deferred to the key-up
// and modifiers pressed again on the peer after view-only ends.
#include "keyboard_fixture.h"
#include "log_capture.h"
#include "test_main.h"

#include "input/shortcut_model.h"

using namespace quillon;
using namespace quillon::input;
using namespace tavelin::test;

namespace {

// Feeds key events and direct triggers into a session connected to a simulated peer, then compares
// which action handlers ran and which keys were passed on. init() resets the simulator and lists
// the peer again, after which open() stores the bindings, connects, turns view-only on and
// registers handlers that append to Session::ran. With view-only on, the session's input model
// matches the keys a KeyView sends. Tests that turn it off leave matching to the core, which needs
// mainReloadKeyboardShortcuts() before it knows the stored bindings. A handler may run later than
// the key that fired it, so expected runs are awaited with QTRY_COMPARE.
const QString kShortcutPeer = QStringLiteral("300000001");

// The window's configuration: Ctrl+Alt+V, Ctrl+Alt+W, and a binding without modifiers.
const QString kBindings = QStringLiteral(R"({"enabled":true,"bindings":[
    {"action":"toggle_view_only","key":"v","mods":["alt","primary"]},
    {"action":"close_tab","key":"w","mods":["primary","alt"]},
    {"action":"toggle_fullscreen","key":"f","mods":[]}]})");

// Key codes given to press() and release() beside the Qt key. The codes expected in a Sent are
// different ones: kCtrl goes in as 37 and is expected as 0xE0, kDelete goes in as 119 and is
// expected as 0x4C.
constexpr quint32 kCtrl = 37, kAlt = 64, kRightAlt = 108, kV = 55, kW = 25, kF = 41, kDelete = 119;

} // namespace

class TstLocalShortcuts : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    struct Session
    {
        std::shared_ptr<session::FFI> ffi;
        std::shared_ptr<ShortcutModel> shortcuts;
        // Action names in the order their handlers ran. Handlers append through a reference to the
        // Session, so it has to outlive a handler that can still run. A second open() on the same
        // Session does not empty the list.
        QStringList ran;
    };

    // A view-only session whose handlers record what ran; toggle_view_only toggles it.
    void open(TestWindow &window, Session &session)
    {
        await(window.core().mainSetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption), kBindings));
        session.ffi = connectKeysPeer(window, kShortcutPeer);
        QVERIFY(session.ffi);
        // The cast gives null unless the session was built with the shortcut factory that
        // initTestCase() installs.
        session.shortcuts = std::dynamic_pointer_cast<ShortcutModel>(session.ffi->shortcutModel);
        QVERIFY(session.shortcuts);
        session.ffi->ffiModel->viewOnly = true;
        for (const QString &action : {QStringLiteral("toggle_view_only"), QStringLiteral("close_tab"), QStringLiteral("toggle_fullscreen")}) {
            // The session owns the shortcut model that receives this handler, so capturing a
            // strong pointer to the session could make it keep itself alive. The action is
            // captured by value because the loop variable is gone by the time the handler runs.
            session.shortcuts->registerHandler(action, [&session, action, weak = std::weak_ptr(session.ffi)]() -> QCoro::Task<void> {
                session.ran << action;
                if (auto ffi = weak.lock(); ffi && action == QLatin1String("toggle_view_only"))
                    ffi->ffiModel->viewOnly = !ffi->ffiModel->viewOnly;
                co_return;
            });
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to happen before the first connection, since open() and the key tests rely on
        // sessions having these input and shortcut models.
        session::SessionModelFactories factories;
        factories.inputModel = makeInputModel;
        factories.shortcutModel = makeShortcutModel;
        session::setSessionModelFactories(std::move(factories));
    }

    void init()
    {
        // Qt Test calls init() before each data row too, so no row sees the peers or keys of the
        // one before. The peer is listed after the reset, not before it, so that the reset cannot
        // undo it.
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kShortcutPeer}}}));
        m_sim.journal(true);
    }

    void cleanup() { m_sim.journal(false); }

    void triggering()
    {
        TestWindow window;
        Session session;
        open(window, session);
        LogCapture log;
        session.shortcuts->onTriggered(QStringLiteral("switch_sides"));
        QVERIFY(log.contains(QStringLiteral("shortcut_triggered: no handler for switch_sides")));

        // A refresher that clears the model leaves the handler unrun, and unlogged.
        log.clear();
        // close_tab still has its handler from open(), so without the refresher this trigger would
        // be a normal run. The missing log line separates this case from switch_sides above, which
        // never had a handler.
        session.shortcuts->registerRefresher({QStringLiteral("close_tab")}, [&session]() -> QCoro::Task<void> {
            session.shortcuts->clear();
            co_return;
        });
        session.shortcuts->onTriggered(QStringLiteral("close_tab"));
        QVERIFY(session.ran.isEmpty());
        QVERIFY(!log.contains(QStringLiteral("shortcut_triggered")));

        // After close nothing registers, runs or logs.
        open(window, session);
        // The first session's handlers went with clear(), hence the new open(). Closing it must
        // silence both kinds of trigger below: toggle_view_only, which had a handler, and unknown,
        // which would otherwise log like switch_sides.
        await(session.ffi->close());
        session.shortcuts->registerHandler(QStringLiteral("refresh"), [&session]() -> QCoro::Task<void> {
            session.ran << QStringLiteral("refresh");
            co_return;
        });
        QVERIFY(!session.shortcuts->hasHandler(QStringLiteral("refresh")));
        session.shortcuts->onTriggered(QStringLiteral("toggle_view_only"));
        session.shortcuts->onTriggered(QStringLiteral("unknown"));
        QVERIFY(session.ran.isEmpty());
        QVERIFY(!log.contains(QStringLiteral("shortcut_triggered")));
    }

    // The worked sequence: Ctrl+Alt+V ends view-only; Delete with Ctrl and
    // Alt still held presses them again on the peer first.
    void viewOnlyShortcutThenHeldModifiers_data()
    {
        QTest::addColumn<bool>("releaseModifiersFirst");
        QTest::newRow("modifiers still held") << false;
        QTest::newRow("modifiers released") << true;
    }

    // View-only goes off while V is still part of the press that fired, so V's two repeats and its
    // release must stay away from the peer even though keys are now allowed through. A repeat that
    // fired again would also turn view-only back on and add a second entry to ran.
    void viewOnlyShortcutThenHeldModifiers()
    {
        QFETCH(bool, releaseModifiersFirst);
        TestWindow window;
        Session session;
        open(window, session);
        KeyView view(session.ffi);
        m_sim.entries(true);
        for (const Key &key : {press(kCtrl, Qt::Key_Control), press(kAlt, Qt::Key_Alt), press(kV, Qt::Key_V, "v"), press(kV, Qt::Key_V, "v", true),
                               press(kV, Qt::Key_V, "v", true), release(kV, Qt::Key_V)})
            view.send(key);
        QTRY_COMPARE(session.ran, QStringList{QStringLiteral("toggle_view_only")});
        QVERIFY(!session.ffi->ffiModel->viewOnly);
        QCOMPARE(sentKeys(m_sim, window, session.ffi->sessionId), QList<Sent>{});

        if (releaseModifiersFirst) {
            view.send(release(kCtrl, Qt::Key_Control));
            view.send(release(kAlt, Qt::Key_Alt));
        }
        view.send(press(kDelete, Qt::Key_Delete));
        // A Sent reads as code, text, pressed. With the modifiers still held, the peer has not
        // been told of them, so Ctrl (0xE0) and Alt (0xE2) go down ahead of Delete (0x4C). In the
        // other row their releases pass through as they happen and Delete follows alone.
        const QList<Sent> expected = releaseModifiersFirst
                ? QList<Sent>{{0xE0, "", false}, {0xE2, "", false}, {0x4C, "", true}}
                : QList<Sent>{{0xE0, "", true}, {0xE2, "", true}, {0x4C, "", true}};
        QCOMPARE(sentKeys(m_sim, window, session.ffi->sessionId), expected);
        auto &model = inputModelOf(session.ffi);
        // The model's own modifier flags must agree with the keyboard: true while Ctrl and Alt are
        // held, false once they are released.
        QCOMPARE(model.ctrl, !releaseModifiersFirst);
        QCOMPARE(model.alt, !releaseModifiersFirst);
        QCOMPARE(session.ran.size(), 1);
    }

    void deferredActionRunsAtKeyUp()
    {
        TestWindow window;
        Session session;
        open(window, session);
        KeyView view(session.ffi);
        for (const Key &key : {press(kCtrl, Qt::Key_Control), press(kAlt, Qt::Key_Alt), press(kW, Qt::Key_W, "w")})
            view.send(key);
        // Lets queued work run first, so that an action wrongly started at key-down would show up
        // in ran before W is released.
        QCoreApplication::processEvents();
        QCOMPARE(session.ran, QStringList{});
        view.send(release(kW, Qt::Key_W));
        QTRY_COMPARE(session.ran, QStringList{QStringLiteral("close_tab")});
    }

    void neverFire_data()
    {
        QTest::addColumn<QList<Key>>("keys");
        // Each row comes close to a binding. Ctrl with AltGr and V must not pass for Ctrl+Alt+V, F
        // matches the toggle_fullscreen record exactly but that record has no modifiers, and
        // Ctrl+V lacks the Alt its binding asks for.
        QTest::newRow("AltGr held") << QList<Key>{press(kCtrl, Qt::Key_Control), press(kRightAlt, Qt::Key_AltGr), press(kV, Qt::Key_V, "v")};
        QTest::newRow("binding without modifiers") << QList<Key>{press(kF, Qt::Key_F, "f")};
        QTest::newRow("other modifiers") << QList<Key>{press(kCtrl, Qt::Key_Control), press(kV, Qt::Key_V, "v")};
    }

    void neverFire()
    {
        QFETCH(QList<Key>, keys);
        TestWindow window;
        Session session;
        open(window, session);
        KeyView view(session.ffi);
        for (const auto &key : keys)
            view.send(key);
        // An empty ran would satisfy a retrying compare at once, so the wait has to come before
        // the check.
        window.barrier();
        QCOMPARE(session.ran, QStringList{});
    }

    void disabledOrPassThroughFiresNothing()
    {
        for (const QString &option : {QStringLiteral(R"({"enabled":false,"bindings":[{"action":"toggle_view_only","key":"v","mods":["alt","primary"]}]})"),
                                      QStringLiteral(R"({"enabled":true,"pass_through":true,"bindings":[{"action":"toggle_view_only","key":"v","mods":["alt","primary"]}]})")}) {
            TestWindow window;
            Session session;
            open(window, session);
            // Must follow open(), which stores kBindings itself. Both options keep the Ctrl+Alt+V
            // record, so the flag is what stops it. The session is already connected here, so
            // matching has to go by the changed option.
            await(window.core().mainSetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption), option));
            KeyView view(session.ffi);
            for (const Key &key : {press(kCtrl, Qt::Key_Control), press(kAlt, Qt::Key_Alt), press(kV, Qt::Key_V, "v")})
                view.send(key);
            window.barrier();
            QCOMPARE(session.ran, QStringList{});
        }
    }

    // Outside view-only the core matches: the fired key never reaches the peer's desktop.
    void coreMatchesAfterReload()
    {
        TestWindow window;
        Session session;
        open(window, session);
        session.ffi->ffiModel->viewOnly = false;
        KeyView view(session.ffi);
        // Sent twice, before and after the reload. One press and one repeat of W make "ww" in the
        // first round; the second round must add nothing.
        const QList<Key> keys{press(kCtrl, Qt::Key_Control), press(kAlt, Qt::Key_Alt), press(kW, Qt::Key_W, "w"), press(kW, Qt::Key_W, "w", true),
                              release(kW, Qt::Key_W), release(kAlt, Qt::Key_Alt), release(kCtrl, Qt::Key_Control)};
        // Before a reload the core knows no bindings: the key and its repeat are typed.
        for (const auto &key : keys)
            view.send(key);
        // Waiting for the text keeps the first round from overlapping the reload, after which the
        // same keys would fire.
        QTRY_COMPARE(m_sim({{"op", "desktop"}, {"session", session.ffi->sessionId}})[QStringLiteral("typed")].toString(), QStringLiteral("ww"));
        window.core().mainReloadKeyboardShortcuts();
        for (const auto &key : keys)
            view.send(key);
        QTRY_COMPARE(session.ran, QStringList{QStringLiteral("close_tab")});
        window.barrier();
        const QJsonObject desktop = m_sim({{"op", "desktop"}, {"session", session.ffi->sessionId}});
        QCOMPARE(desktop[QStringLiteral("typed")].toString(), QStringLiteral("ww"));
        // No key may be left down on the desktop once the modifiers are released, including the W
        // whose press fired.
        QCOMPARE(desktop[QStringLiteral("keys")].toArray(), QJsonArray());
        // The next press of the key without its modifiers is typed again.
        view.send(press(kW, Qt::Key_W, "w"));
        QTRY_COMPARE(m_sim({{"op", "desktop"}, {"session", session.ffi->sessionId}})[QStringLiteral("typed")].toString(), QStringLiteral("www"));
    }

    // Outside view-only the core fires the shortcut that turns it on: the
    // keys the peer was told are down go up at once, and their own releases
    // later are kept from the peer.
    void viewOnlyShortcutReleasesTheKeysItHeld()
    {
        TestWindow window;
        Session session;
        open(window, session);
        session.ffi->ffiModel->viewOnly = false;
        // Takes the place of the handler from open(); if both ran, view-only would flip twice and
        // ran would hold two entries. This one goes through setViewOnly() instead of assigning the
        // field.
        session.shortcuts->registerHandler(QStringLiteral("toggle_view_only"), [&session, weak = std::weak_ptr(session.ffi)]() -> QCoro::Task<void> {
            session.ran << QStringLiteral("toggle_view_only");
            if (auto ffi = weak.lock())
                ffi->ffiModel->setViewOnly(kShortcutPeer, !ffi->ffiModel->viewOnly);
            co_return;
        });
        window.core().mainReloadKeyboardShortcuts();
        KeyView view(session.ffi);
        m_sim.entries(true);
        for (const Key &key : {press(kCtrl, Qt::Key_Control), press(kAlt, Qt::Key_Alt), press(kV, Qt::Key_V, "v")})
            view.send(key);
        // The releases below must arrive with view-only already on, so the toggle is awaited
        // before they are sent.
        QTRY_COMPARE(session.ran, QStringList{QStringLiteral("toggle_view_only")});
        QVERIFY(session.ffi->ffiModel->viewOnly);
        for (const Key &key : {release(kV, Qt::Key_V), release(kAlt, Qt::Key_Alt), release(kCtrl, Qt::Key_Control)})
            view.send(key);
        // The last three entries are not the user's own releases: those come as V, Alt, Ctrl,
        // while the list has V, Ctrl, Alt. If the user's were passed on as well, there would be
        // more than six entries.
        QCOMPARE(sentKeys(m_sim, window, session.ffi->sessionId),
                 (QList<Sent>{{0xE0, "", true}, {0xE2, "", true}, {0x19, "v", true}, {0x19, "", false}, {0xE0, "", false}, {0xE2, "", false}}));
        QTRY_COMPARE(m_sim({{"op", "desktop"}, {"session", session.ffi->sessionId}})[QStringLiteral("keys")].toArray(), QJsonArray());
        QCOMPARE(session.ran.size(), 1);
    }

    // A shortcut key released in another window must not stay fired.
    void focusLostBetweenDownAndUp()
    {
        TestWindow window;
        Session session;
        open(window, session);
        KeyView view(session.ffi);
        for (const Key &key : {press(kCtrl, Qt::Key_Control), press(kAlt, Qt::Key_Alt), press(kW, Qt::Key_W, "w")})
            view.send(key);
        // Focus leaves the session's view and returns while W is down, so the release that follows
        // belongs to a press the view should have forgotten.
        view.other->setFocus(Qt::OtherFocusReason);
        view.scope->setFocus(Qt::OtherFocusReason);
        // The session is still view-only; the deferred close never runs.
        view.send(release(kW, Qt::Key_W));
        window.barrier();
        QCOMPARE(session.ran, QStringList{});

        // The next press of the key is its own: with the modifiers, it fires again.
        session.ffi->ffiModel->viewOnly = false;
        m_sim.entries(true);
        view.send(press(kW, Qt::Key_W, "w"));
        // Ctrl and Alt were never released here, yet W goes out alone with its text, without the
        // 0xE0 and 0xE2 presses seen in viewOnlyShortcutThenHeldModifiers(). Losing focus has to
        // drop the held modifiers as well as the pending close.
        QCOMPARE(sentKeys(m_sim, window, session.ffi->sessionId), (QList<Sent>{{0x1A, "w", true}}));
    }
};

// The class has Q_OBJECT and lives in a .cpp, so its moc output is included at the end, where the
// class is already defined.
TAVELIN_TEST(TstLocalShortcuts)
#include "tst_local_shortcuts.moc"
