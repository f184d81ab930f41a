// Keys typed over a session's view, from real Qt key events at the focus
// scope to what the stand-in core's simulated peer received (its journal
// and the keys it holds): usages, text, lock modes, the gates of the key
// path, the release of held keys when the view loses the focus, and the
// mobile keys.
#include "keyboard_fixture.h"
#include "test_main.h"

using namespace quillon;
using namespace quillon::input;
using namespace tavelin::test;

namespace {

// init() gives the simulated core a peer under each of these ids. The two Android ones differ only
// in version and keyboard mode, and mobileBack() relies on the step from 1.3.7 to 1.3.8.
const QString kKeysPeer = QStringLiteral("250000001");
const QString kOldMobilePeer = QStringLiteral("250000002");
const QString kMobilePeer = QStringLiteral("250000003");

} // namespace

class TstKeyboardInput : public QObject
{
    Q_OBJECT

private:
    // Shared by all the tests: peers are set up through it, and the journal and the peer's held
    // keys are read back through it.
    SimControl m_sim;

private Q_SLOTS:
    void initTestCase()
    {
        // Installed once, before any session is made: the tests cast a session's inputModel to
        // InputModel and use the result at once.
        session::SessionModelFactories factories;
        factories.inputModel = makeInputModel;
        session::setSessionModelFactories(std::move(factories));
    }

    void init()
    {
        // The reset comes first, so that each data row starts from these three peers and not from
        // what an earlier row left. The journal is switched on only after the setup.
        m_sim({{"op", "reset"}});
        // kKeysPeer supports no keyboard mode, so connecting chooses none for it.
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kKeysPeer}, {"keyboard_modes", QJsonArray()}},
                                          QJsonObject{{"id", kOldMobilePeer}, {"platform", "Android"}, {"version", "1.3.7"}},
                                          QJsonObject{{"id", kMobilePeer}, {"platform", "Android"}, {"version", "1.3.8"}, {"keyboard_mode", "map"}}}));
        m_sim.journal(true);
    }

    // Qt Test calls this after a failed row as well, so a failure doesn't leave the journal
    // running.
    void cleanup() { m_sim.journal(false); }

    void keysReachThePeer_data()
    {
        // A Key is a native code, a Qt key, its text and an auto-repeat flag; a Sent is a HID
        // usage, a text and whether the key went down. The native codes are X11 ones, for instance
        // 38 for the A key.
        QTest::addColumn<QList<Key>>("keys");
        QTest::addColumn<QList<Sent>>("sent");
        // Native 38 becomes usage 0x04. The text travels with the key-down only; every key-up in
        // these rows is expected with an empty one.
        QTest::newRow("letter") << QList<Key>{press(38, Qt::Key_A, "a"), release(38, Qt::Key_A)}
                                << QList<Sent>{{0x04, "a", true}, {0x04, "", false}};
        // Shift is sent as a key of its own, 0xE1, and the letter keeps usage 0x04; only its text
        // changes to the capital.
        QTest::newRow("shifted letter") << QList<Key>{press(50, Qt::Key_Shift), press(38, Qt::Key_A, "A"), release(38, Qt::Key_A), release(50, Qt::Key_Shift)}
                                        << QList<Sent>{{0xE1, "", true}, {0x04, "A", true}, {0x04, "", false}, {0xE1, "", false}};
        // The keypad's Enter has its own usage, 0x58, where the main Enter has 0x28.
        QTest::newRow("keypad enter") << QList<Key>{press(104, Qt::Key_Enter, "\r"), release(104, Qt::Key_Enter)}
                                      << QList<Sent>{{0x58, "\r", true}, {0x58, "", false}};
        // Qt::Key_Alt doesn't tell the sides apart. Native code 108 does, and leads to 0xE6 for
        // the right key instead of 0xE2 for the left one.
        QTest::newRow("right alt") << QList<Key>{press(108, Qt::Key_Alt), release(108, Qt::Key_Alt)}
                                   << QList<Sent>{{0xE6, "", true}, {0xE6, "", false}};
        // Neither the key-down nor the key-up goes out, so the peer can't be left holding one of
        // them.
        QTest::newRow("windows keys") << QList<Key>{press(133, Qt::Key_Super_L), release(133, Qt::Key_Super_L), press(134, Qt::Key_Super_R),
                                                    release(134, Qt::Key_Super_R)}
                                      << QList<Sent>{};
        // Volume up lies on the consumer page. The expected 0xE9 is the usage within its page,
        // without the page number.
        QTest::newRow("consumer page") << QList<Key>{press(123, Qt::Key_VolumeUp), release(123, Qt::Key_VolumeUp)}
                                       << QList<Sent>{{0xE9, "", true}, {0xE9, "", false}};
        // The model composes nothing: the peer gets the dead key and the letter as they came.
        QTest::newRow("dead key") << QList<Key>{press(21, Qt::Key_Dead_Acute), release(21, Qt::Key_Dead_Acute), press(26, Qt::Key_E, "e"),
                                                release(26, Qt::Key_E)}
                                  << QList<Sent>{{0x2E, "", true}, {0x2E, "", false}, {0x08, "e", true}, {0x08, "", false}};
        // X11 reports a held key as pairs of release and press, both marked as repeats. The marked
        // releases are dropped and the marked presses sent on, so six events come out as three
        // downs and one final up.
        QTest::newRow("X11 auto-repeat") << QList<Key>{press(38, Qt::Key_A, "a"), release(38, Qt::Key_A, true), press(38, Qt::Key_A, "a", true),
                                                       release(38, Qt::Key_A, true), press(38, Qt::Key_A, "a", true), release(38, Qt::Key_A)}
                                         << QList<Sent>{{0x04, "a", true}, {0x04, "a", true}, {0x04, "a", true}, {0x04, "", false}};
        // Qt would normally use Tab to move the focus to the next widget. Here it has to reach the
        // peer, and the focus check after the keys covers the other half.
        QTest::newRow("tab") << QList<Key>{press(23, Qt::Key_Tab, "\t"), release(23, Qt::Key_Tab)}
                             << QList<Sent>{{0x2B, "\t", true}, {0x2B, "", false}};
        // With native code 0 there is nothing to look up by position, so the usage 0x14 has to
        // come from Qt::Key_Q.
        QTest::newRow("synthesised, no native code") << QList<Key>{press(0, Qt::Key_Q, "q"), release(0, Qt::Key_Q)}
                                                     << QList<Sent>{{0x14, "q", true}, {0x14, "", false}};
        // Neither the native code nor the Qt key leads to a usage here. Both events are dropped,
        // instead of going out with usage 0.
        QTest::newRow("no usage: not sent") << QList<Key>{press(0, Qt::Key_LaunchMedia), release(0, Qt::Key_LaunchMedia)} << QList<Sent>{};
    }

    void keysReachThePeer()
    {
        QFETCH(QList<Key>, keys);
        QFETCH(QList<Sent>, sent);
        TestWindow window;
        auto ffi = connectKeysPeer(window, kKeysPeer);
        QVERIFY(ffi);
        KeyView view(ffi);
        // Checked before the first key too, or the same check after the keys couldn't show that
        // the focus stayed where it was.
        QCOMPARE(QApplication::focusWidget(), view.scope);
        // Starts the record afresh, so that sentKeys() below sees only what is sent from here on.
        m_sim.entries(true);
        for (const auto &key : keys)
            view.send(key);
        // Compares the whole list: order, texts and the number of events all count, so an extra
        // key-up fails as surely as a missing one.
        QCOMPARE(sentKeys(m_sim, window, ffi->sessionId), sent);
        // No key moves the focus, and the peer holds nothing at the end.
        QCOMPARE(QApplication::focusWidget(), view.scope);
        // Polled, because the peer's state may follow a little after the calls. A key-up lost on
        // the way would leave its usage in this list.
        QTRY_COMPARE(heldByPeer(m_sim, ffi->sessionId), QJsonArray());
    }

    void windowsKeysInEveryKeyboardMode()
    {
        // Each mode gets a window and a session of its own, so nothing carries over from the mode
        // before.
        for (const QString &mode : {QStringLiteral("map"), QStringLiteral("translate"), QStringLiteral("legacy")}) {
            TestWindow window;
            auto ffi = connectKeysPeer(window, kKeysPeer);
            QVERIFY(ffi);
            // The peer offers no mode, so the test sets one in the core itself. The model keeps
            // its own copy, which updateKeyboardMode() refreshes; the comparison after it makes
            // sure the three rounds don't all run in one mode.
            await(window.core().sessionSetKeyboardMode(ffi->sessionId, mode));
            auto model = std::dynamic_pointer_cast<InputModel>(ffi->inputModel);
            await(model->updateKeyboardMode());
            QCOMPARE(model->keyboardMode, mode);
            KeyView view(ffi);
            m_sim.entries(true);
            // The right key comes as Qt::Key_Meta here and as Qt::Key_Super_R in
            // keysReachThePeer(), with the same native code 134. It has to be held back under
            // either name.
            for (const Key &key : {press(133, Qt::Key_Super_L), release(133, Qt::Key_Super_L), press(134, Qt::Key_Meta), release(134, Qt::Key_Meta)})
                view.send(key);
            QCOMPARE(sentKeys(m_sim, window, ffi->sessionId), QList<Sent>{});
        }
    }

    void lockModesRideOnEveryKey()
    {
        TestWindow window;
        // Replaces the source of the lock state, so that the result doesn't hang on the real
        // keyboard's Caps Lock and Num Lock. It is registered before the session is made.
        auto locks = std::make_shared<SettableLockModes>(lock::capsLock | lock::numLock);
        window.engine.registry().put<LockModeSource>(locks, QString(), true);
        auto ffi = connectKeysPeer(window, kKeysPeer);
        QVERIFY(ffi);
        KeyView view(ffi);
        m_sim.entries(true);
        for (const Key &key : {press(50, Qt::Key_Shift), press(38, Qt::Key_A, "A"), release(38, Qt::Key_A), release(50, Qt::Key_Shift)})
            view.send(key);
        // The journal is read directly below, so the calls made so far have to be through first.
        window.barrier();
        const QJsonArray entries = m_sim.entriesOf(QStringLiteral("session_handle_ui_key_event"), ffi->sessionId);
        // Shift and A, each down and up, make four events. The releases have to carry the lock
        // modes as well as the presses.
        QCOMPARE(entries.size(), 4);
        // Argument 3 holds the lock modes as bits. Caps Lock and Num Lock together are 2 | 4 = 6,
        // which must arrive unchanged whatever key is sent.
        for (const auto &entry : entries)
            QCOMPARE(entry[QStringLiteral("args")].toArray()[3].toInt(), 6);
        // Read when sent: a lock switched off meanwhile counts at once.
        locks->set(0);
        // No new session and no focus change come between set(0) and this key, so a state
        // remembered from the earlier keys would still give 6.
        view.send(press(38, Qt::Key_A, "a"));
        window.barrier();
        QCOMPARE(m_sim.entriesOf(QStringLiteral("session_handle_ui_key_event"), ffi->sessionId).last()[QStringLiteral("args")].toArray()[3].toInt(), 0);
    }

    // The window's shortcuts and other controls never see a key the view has.
    void windowShortcutsTakeNoKey()
    {
        TestWindow window;
        auto ffi = connectKeysPeer(window, kKeysPeer);
        QVERIFY(ffi);
        KeyView view(ffi);
        int fired = 0;
        QObject::connect(view.closeAction, &QAction::triggered, [&fired] { ++fired; });
        m_sim.entries(true);
        // keyClick() with a modifier also presses and releases the modifier key itself, so one
        // call makes four events: Ctrl down, W down, W up, Ctrl up.
        QTest::keyClick(view.scope, Qt::Key_W, Qt::ControlModifier);
        // The two ways a key could go astray: as the window's close shortcut, or as a letter typed
        // into the other field.
        QCOMPARE(fired, 0);
        QCOMPARE(view.other->text(), QString());
        // The synthesised key maps through the US layout.
        QCOMPARE(sentKeys(m_sim, window, ffi->sessionId), (QList<Sent>{{0xE0, "", true}, {0x1A, "w", true}, {0x1A, "", false}, {0xE0, "", false}}));
    }

    void gatesSendNothing_data()
    {
        // The text selects the branches in gatesSendNothing(). The last one is also passed on as
        // it is, as the name of the input source.
        QTest::addColumn<QString>("gate");
        QTest::newRow("camera session") << QStringLiteral("camera");
        QTest::newRow("view-only, turned on while Shift is held") << QStringLiteral("view-only");
        QTest::newRow("Input source 1") << QStringLiteral("Input source 1");
    }

    void gatesSendNothing()
    {
        QFETCH(QString, gate);
        TestWindow window;
        session::StartArguments arguments;
        // Whether a session is a camera session is settled when it starts, so this gate goes into
        // the start arguments. The other two are set on the connected session.
        arguments.isViewCamera = gate == QLatin1String("camera");
        auto ffi = connectKeysPeer(window, kKeysPeer, arguments);
        QVERIFY(ffi);
        auto &state = shell::StateGlobal::instance(window.engine);
        // Set before the view exists, so that the view's very first gain of the focus already
        // happens under this source and is reported to the core.
        if (gate == QLatin1String("Input source 1"))
            await(state.setInputSource(ffi->sessionId, gate));
        // A failing check returns from the function early, and the guard puts the input source
        // back then too. It is declared after the window and the session, so it runs while both
        // still exist.
        auto restore = qScopeGuard([&] { await(state.setInputSource(ffi->sessionId, QStringLiteral("Input source 2"))); });
        // Has to come before the view is built: the view has the focus once it is constructed, and
        // the calls made for that gain are counted below.
        m_sim.entries(true);
        KeyView view(ffi);
        // The peer was told Shift is down before the gate closed: it gets
        // its key-up then, and nothing after.
        QList<Sent> before;
        if (gate == QLatin1String("view-only")) {
            view.send(press(50, Qt::Key_Shift));
            // View-only may start only once the peer really holds Shift, or there would be no key
            // for it to release.
            QTRY_COMPARE(heldByPeer(m_sim, ffi->sessionId), QJsonArray{"0xE1"});
            ffi->ffiModel->setViewOnly(kKeysPeer, true);
            QVERIFY(ffi->ffiModel->viewOnly);
            before = {{0xE1, "", true}, {0xE1, "", false}};
        }
        // In the view-only row these come after the gate has closed, with Shift still down as far
        // as the keyboard is concerned.
        for (const Key &key : {press(37, Qt::Key_Control), press(38, Qt::Key_A, "a"), release(38, Qt::Key_A)})
            view.send(key);
        // The user's own release of Shift arrives after the peer already got one from the switch.
        // A second key-up would show as an extra entry.
        if (gate == QLatin1String("view-only"))
            view.send(release(50, Qt::Key_Shift));
        // Losing the focus is the other moment at which keys are released, and it must add nothing
        // here. It also makes the "leave" call that the Input source 1 row expects.
        view.other->setFocus(Qt::OtherFocusReason);
        window.barrier();
        // Empty for the camera and Input source 1 rows; Shift down and up for view-only.
        QCOMPARE(sentKeys(m_sim, window, ffi->sessionId), before);
        QTRY_COMPARE(heldByPeer(m_sim, ffi->sessionId), QJsonArray());
        // Gaining the focus makes the session the core's current one.
        QCOMPARE(m_sim.countOf(QStringLiteral("set_cur_session_id"), ffi->sessionId), 1);
        // Only with "Input source 1" is the core told of the focus changes.
        const QJsonArray enterLeave = m_sim.entriesOf(QStringLiteral("session_enter_or_leave"), ffi->sessionId);
        if (gate == QLatin1String("Input source 1")) {
            // The first call comes from building the view, the second from moving the focus to the
            // other field. Argument 1 is true for entering and false for leaving.
            QCOMPARE(enterLeave.size(), 2);
            QCOMPARE(enterLeave[0][QStringLiteral("args")].toArray()[1].toBool(), true);
            QCOMPARE(enterLeave[1][QStringLiteral("args")].toArray()[1].toBool(), false);
        } else {
            QCOMPARE(enterLeave.size(), 0);
        }
        auto model = std::dynamic_pointer_cast<InputModel>(ffi->inputModel);
        // The model must not remember a key as held when none is down at the peer, or a later
        // focus loss would send a stray key-up.
        QVERIFY(model->toReleaseKeys.isEmpty());
    }

    // Every key the peer was told is down gets its key-up when view-only
    // starts, or when the view loses the focus in view-only; then nothing.
    void viewOnlyReleasesTheKeysThePeerHolds_data()
    {
        QTest::addColumn<bool>("byFocusLoss");
        QTest::newRow("view-only turned on") << false;
        QTest::newRow("focus lost in view-only") << true;
    }
    void viewOnlyReleasesTheKeysThePeerHolds()
    {
        QFETCH(bool, byFocusLoss);
        TestWindow window;
        auto ffi = connectKeysPeer(window, kKeysPeer);
        QVERIFY(ffi);
        KeyView view(ffi);
        auto &model = inputModelOf(ffi);
        for (const Key &key : {press(37, Qt::Key_Control), press(50, Qt::Key_Shift), press(25, Qt::Key_W, "W")})
            view.send(key);
        // The held keys are listed in the order they were pressed. The parentheses keep the commas
        // inside the braces from splitting the macro's arguments.
        QTRY_COMPARE(heldByPeer(m_sim, ffi->sessionId), (QJsonArray{"0xE0", "0xE1", "0x1A"}));
        m_sim.entries(true);
        if (byFocusLoss) {
            // Assigning the field goes round setViewOnly(), so in this row the release has to come
            // from the focus loss.
            ffi->ffiModel->viewOnly = true; // as a peer's own switch sets it
            view.other->setFocus(Qt::OtherFocusReason);
        } else {
            ffi->ffiModel->setViewOnly(kKeysPeer, true);
        }
        // The ordinary key goes up before the modifiers, and Shift before Ctrl although Ctrl was
        // pressed first. The release order is thus not the order of pressing.
        QCOMPARE(sentKeys(m_sim, window, ffi->sessionId), (QList<Sent>{{0x1A, "", false}, {0xE1, "", false}, {0xE0, "", false}}));
        QTRY_COMPARE(heldByPeer(m_sim, ffi->sessionId), QJsonArray());
        QVERIFY(model.toReleaseKeys.isEmpty());
        // The model's own modifier flags are cleared along with the keys, so a later key isn't
        // taken for part of a Ctrl or Shift combination.
        QVERIFY(!model.ctrl && !model.shift);

        // While view-only nothing more goes: not the keys' own releases,
        // not other keys, not a later focus loss.
        m_sim.entries(true);
        // In the focus row the view has lost the focus by now. It needs it back for the keys to
        // arrive and for the second loss to be a real one.
        view.scope->setFocus(Qt::OtherFocusReason);
        for (const Key &key : {release(25, Qt::Key_W), release(50, Qt::Key_Shift), press(38, Qt::Key_A, "a"), release(38, Qt::Key_A),
                               release(37, Qt::Key_Control)})
            view.send(key);
        view.other->setFocus(Qt::OtherFocusReason);
        QCOMPARE(sentKeys(m_sim, window, ffi->sessionId), QList<Sent>{});
        QCOMPARE(heldByPeer(m_sim, ffi->sessionId), QJsonArray());
    }

    void losingTheFocusReleasesHeldKeys()
    {
        TestWindow window;
        auto ffi = connectKeysPeer(window, kKeysPeer);
        QVERIFY(ffi);
        KeyView view(ffi);
        auto model = std::dynamic_pointer_cast<InputModel>(ffi->inputModel);
        // Right Alt pressed and released earlier leaves nothing to release.
        view.send(press(108, Qt::Key_Alt));
        view.send(release(108, Qt::Key_Alt));
        // Nothing releases these three, so they are down both in the model and at the peer when
        // the focus goes.
        for (const Key &key : {press(37, Qt::Key_Control), press(108, Qt::Key_Alt), press(25, Qt::Key_W, "w")})
            view.send(key);
        QVERIFY(model->ctrl && model->alt);
        QTRY_COMPARE(heldByPeer(m_sim, ffi->sessionId), (QJsonArray{"0xE0", "0xE6", "0x1A"}));
        m_sim.entries(true);

        view.other->setFocus(Qt::OtherFocusReason);
        // W goes up first, then Ctrl, then Alt. Alt is released as 0xE6, the side that was
        // pressed: a release of the left key, 0xE2, would leave the right one held at the peer.
        QCOMPARE(sentKeys(m_sim, window, ffi->sessionId), (QList<Sent>{{0x1A, "", false}, {0xE0, "", false}, {0xE6, "", false}}));
        QVERIFY(!model->shift && !model->ctrl && !model->alt && !model->command);
        QTRY_COMPARE(heldByPeer(m_sim, ffi->sessionId), QJsonArray());

        m_sim.entries(true);
        // A second round of gaining and losing the focus sends nothing, because the first loss
        // also emptied the model's list of held keys.
        view.scope->setFocus(Qt::OtherFocusReason);
        view.other->setFocus(Qt::OtherFocusReason);
        QCOMPARE(sentKeys(m_sim, window, ffi->sessionId), QList<Sent>{});
    }

    // Window deactivation and the view's disposal count as losing the focus.
    void deactivationAndDisposalRelease()
    {
        TestWindow window;
        auto ffi = connectKeysPeer(window, kKeysPeer);
        QVERIFY(ffi);
        // Held by pointer so that the view can be destroyed further down while the window and the
        // session live on.
        auto view = std::make_unique<KeyView>(ffi);
        // Never released by the test: the key-up has to come from the window's deactivation.
        view->send(press(38, Qt::Key_A, "a"));
        QMainWindow other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTRY_COMPARE(heldByPeer(m_sim, ffi->sessionId), QJsonArray());

        view->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view->window));
        // The window is active again, but the key below must go to the scope, so it is given the
        // focus explicitly.
        view->scope->setFocus(Qt::OtherFocusReason);
        view->send(press(50, Qt::Key_Shift));
        // Waits until Shift is held, so that the empty list after the reset can only come from the
        // view's disposal.
        QTRY_COMPARE(heldByPeer(m_sim, ffi->sessionId), QJsonArray{"0xE1"});
        view.reset();
        QTRY_COMPARE(heldByPeer(m_sim, ffi->sessionId), QJsonArray());
    }

    void namedKeysAndKeyboardMode()
    {
        TestWindow window;
        auto ffi = connectKeysPeer(window, kKeysPeer);
        QVERIFY(ffi);
        auto model = std::dynamic_pointer_cast<InputModel>(ffi->inputModel);
        // The core has no mode for this peer.
        await(model->updateKeyboardMode());
        // With no mode stored for the peer, the model falls back to "legacy".
        QCOMPARE(model->keyboardMode, QStringLiteral("legacy"));

        // A key given by name goes out through session_input_key, not through the key event call
        // the typed keys use.
        model->inputKey(QStringLiteral("VK_RETURN"));
        window.barrier();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_input_key"), ffi->sessionId), 1);
        // The peer withdraws the keyboard permission. An "error" in the answer would mean the step
        // itself failed, and the check below would then prove nothing.
        QVERIFY(m_sim({{"op", "set_permissions"}, {"session", ffi->sessionId}, {"permissions", QJsonObject{{"keyboard", false}}}}).value("error").isUndefined());
        // The change reaches the client with a delay. A key sent before it arrives would still go
        // out.
        QTRY_VERIFY(!ffi->ffiModel->keyboard());
        model->inputKey(QStringLiteral("VK_RETURN"));
        window.barrier();
        // The journal wasn't cleared in between, so a count still at 1 means the second key was
        // held back.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_input_key"), ffi->sessionId), 1);
    }

    void mobileBack_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("button");
        // The Back action depends on the peer's version: 1.3.7 gets a right click, while 1.3.8
        // gets the "back" button.
        QTest::newRow("1.3.7: right") << kOldMobilePeer << QStringLiteral("right");
        QTest::newRow("1.3.8: back") << kMobilePeer << QStringLiteral("back");
    }

    void mobileBack()
    {
        QFETCH(QString, peer);
        QFETCH(QString, button);
        TestWindow window;
        auto ffi = connectKeysPeer(window, peer);
        QVERIFY(ffi);
        m_sim.entries(true);
        std::dynamic_pointer_cast<InputModel>(ffi->inputModel)->onMobileBack();
        // One tap is two messages, a press and a release.
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_send_mouse"), ffi->sessionId), 2);
        const QJsonArray sent = m_sim.entriesOf(QStringLiteral("session_send_mouse"), ffi->sessionId);
        QStringList types;
        for (const auto &entry : sent) {
            // Argument 1 is the mouse message as JSON text, so it has to be parsed before its
            // fields can be compared.
            const QJsonObject message = QJsonDocument::fromJson(entry[QStringLiteral("args")].toArray()[1].toString().toUtf8()).object();
            QCOMPARE(message.value(QStringLiteral("buttons")).toString(), button);
            types << message.value(QStringLiteral("type")).toString();
        }
        QCOMPARE(types, (QStringList{QStringLiteral("down"), QStringLiteral("up")}));
    }

    // The key is held on a timer: a key typed meanwhile goes out at once.
    void tapHidKeyHoldsWithoutBlocking()
    {
        TestWindow window;
        auto ffi = connectKeysPeer(window, kMobilePeer);
        QVERIFY(ffi);
        auto model = std::dynamic_pointer_cast<InputModel>(ffi->inputModel);
        // init() gave this peer "map" as its stored mode; the model only knows it after asking the
        // core.
        await(model->updateKeyboardMode());
        QCOMPARE(model->keyboardMode, QStringLiteral("map"));
        KeyView view(ffi);
        m_sim.entries(true);
        model->onMobilePower();
        view.send(press(38, Qt::Key_A, "a"));
        window.barrier();
        // 102 is 0x66, the Power key's usage. It is down, the A typed after it is down too, and
        // there is no key-up for it yet.
        QCOMPARE(sentKeys(m_sim, window, ffi->sessionId), (QList<Sent>{{102, "ui_key", true}, {0x04, "a", true}}));
        // The test's own clock moves only when told to, so the limit can be checked to the
        // millisecond: nothing new after 99 ms, the key-up at 100 ms.
        window.clock->advance(std::chrono::milliseconds(99));
        QCOMPARE(sentKeys(m_sim, window, ffi->sessionId).size(), 2);
        window.clock->advance(std::chrono::milliseconds(1));
        QCOMPARE(sentKeys(m_sim, window, ffi->sessionId).last(), (Sent{102, "ui_key", false}));
    }

    void usageTables()
    {
        // Both tables name each native code once, and every usage lies on the keyboard or consumer page.
        for (const auto table : {xkbKeyUsages(), windowsScanCodeUsages()}) {
            // A usage carries its page in the upper 16 bits, 0x07 for the keyboard and 0x0C for
            // the consumer page. A failure prints the native code of the row at fault.
            for (const auto &row : table)
                QVERIFY2((row.usage >> 16) == 0x07 || (row.usage >> 16) == 0x0C, qPrintable(QString::number(row.native)));
        }
        // Windows scan codes: the extended bit tells the keypad Enter, right Control and Num Lock apart.
        QCOMPARE(usageForNativeCode(NativeKeyCodes::windowsScanCodes, 0x1C), hid::keyboard(0x28));
        // The extended bit is 0x100: 0x1C is the main Enter, and 0x11C is the keypad's.
        QCOMPARE(usageForNativeCode(NativeKeyCodes::windowsScanCodes, 0x11C), hid::keyboard(0x58));
        QCOMPARE(usageForNativeCode(NativeKeyCodes::windowsScanCodes, 0x11D), hid::rightControl);
        // For 0x45 the bit decides between two unrelated keys: with it the code is Num Lock
        // (0x53), without it Pause (0x48).
        QCOMPARE(usageForNativeCode(NativeKeyCodes::windowsScanCodes, 0x145), hid::keyboard(0x53));
        QCOMPARE(usageForNativeCode(NativeKeyCodes::windowsScanCodes, 0x45), hid::keyboard(0x48));
        QCOMPARE(usageForNativeCode(NativeKeyCodes::windowsScanCodes, 0x15B), hid::leftMeta);
        QCOMPARE(usageForNativeCode(NativeKeyCodes::windowsScanCodes, 0x130), hid::consumer(0xE9));
        // The same number means different keys in the two code sets: 0x1E is 30, which is A as a
        // Windows scan code and U (0x18) as an xkb code.
        QCOMPARE(usageForNativeCode(NativeKeyCodes::windowsScanCodes, 0x1E), hid::keyboard(0x04));
        QCOMPARE(usageForNativeCode(NativeKeyCodes::xkb, 30), hid::keyboard(0x18));
        // An unknown code gives 0, which no table row can hold, since each has a page in its upper
        // bits.
        QCOMPARE(usageForNativeCode(NativeKeyCodes::windowsScanCodes, 0x7FF), 0u);
    }
};

TAVELIN_TEST(TstKeyboardInput)
#include "tst_keyboard_input.moc"
