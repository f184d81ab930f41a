// The session's message boxes over the stand-in core: the dialog each box
// opens, the automatic reconnect and its growing delay, the peer's restart,
// the relay hints, the wait for the first image and the toasts.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// Drives session windows against simulated peers and checks which dialogs, timers and core calls
// follow from a message-box event. init() registers the ids below except for one unknown id used
// in offlineRetry(), and a BoxWindow opens a session to one of them. A test then either waits for
// an event the core sends itself or passes one built by box() straight to the model. UI delays run
// on the window's own clock and move only through advance(), while the core answers in real time,
// so exact clock steps stand beside QTRY waits.
const QString kBoxPeer = QStringLiteral("340000001");
const QString kBoxLocked = QStringLiteral("340000002");
const QString kSlowPeer = QStringLiteral("340000003");
const QString kRelayPeer = QStringLiteral("340000004");
const QString kRelayPeer2 = QStringLiteral("340000005");
const QString kRestartPeer = QStringLiteral("340000006");

// The retry flag travels as the string "true", and without retry the key is left out altogether.
// The link is always empty, which matches the empty last part of the tag that BoxWindow::msgBox()
// builds.
QJsonObject box(const QString &type, const QString &title, const QString &text, bool retry = false)
{
    QJsonObject event{{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""}};
    if (retry)
        event["hasRetry"] = "true";
    return event;
}

// Lists object names, which stay the same in any language, unlike the button texts. The order is
// that of findChildren() over the object tree, and relayHint() compares it exactly. A null dialog
// gives an empty list.
QStringList buttonKeys(QWidget *dialog)
{
    QStringList keys;
    if (dialog) {
        for (auto *button : dialog->findChildren<QPushButton *>())
            keys << button->objectName();
    }
    return keys;
}

// A session window drawing its dialogs, whose closes of the connection are counted.
struct BoxWindow
{
    // The translations, the overlay and the services are set on the engine before open(), so they
    // are in place before the session can raise its first box. The dialog manager comes from the
    // opened session and can only get its overlay afterwards.
    explicit BoxWindow(const QString &peer = kBoxPeer)
    {
        shell::useCoreTranslations(window.engine);
        overlay.resize(900, 700);
        shell::setRootOverlay(window.engine, &overlay);
        shell::MsgBoxServices services;
        // Replaces the real close with a counter, so a test can see that a close was asked for.
        // The lambda keeps this, so a BoxWindow must stay at the address it was built at.
        services.closeConnection = [this] { ++closes; };
        shell::setMsgBoxServices(window.engine, services);
        ffi = window.open(peer);
        ffi->dialogManager().setOverlayState(&overlay);
        overlay.show();
    }
    // Runs before any member is destroyed, so the dialogs go and the events they posted are
    // handled while the overlay, the session and the window still exist.
    ~BoxWindow()
    {
        ffi->dialogManager().dismissAll();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        window.barrier();
    }
    // Waits up to 10 s of real time for the peer's info to be set. It returns a bool for the
    // caller to QVERIFY, because a failing QVERIFY in here would leave only this helper and let
    // the test run on.
    bool connected()
    {
        if (!QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000))
            return false;
        window.barrier();
        return true;
    }
    shell::OverlayDialogManager &dialogs() { return ffi->dialogManager(); }
    // The plain box of that type, title and text.
    QWidget *msgBox(const QString &type, const QString &title, const QString &text)
    {
        // The tag joins session id, type, title, text and link with dashes. With the empty link it
        // ends in a dash, as in "<session id>-info-T-x-". The tests read a null result as no such
        // box being open.
        return dialogs().dialogWidget(QStringList{ffi->sessionId, type, title, text, QString()}.join(QLatin1Char('-')));
    }
    // Skips the core: a "Connection lost" passed in here does not itself break the simulated
    // session, so a test can repeat an error as often as it needs.
    void handle(const QJsonObject &event) { ffi->ffiModel->handleMsgBox(event, ffi->sessionId); }
    bool loading(const QString &key)
    {
        // Looks for the translated text, as that is what the label shows. Only visible labels
        // count, and a child is visible only once its window is, which is one reason the
        // constructor shows the overlay.
        const QString text = shell::translate(window.engine, key);
        for (auto *label : overlay.findChildren<QLabel *>()) {
            if (label->isVisible() && label->text() == text)
                return true;
        }
        return false;
    }
    int count(const QString &op)
    {
        // The barrier comes before the read, so that calls the model has just made are in the
        // count. Tests depend on this when they compare a count right after handle().
        window.barrier();
        return sim.countOf(op, ffi->sessionId);
    }

    // Declared first and therefore destroyed last: the overlay registered with its engine and the
    // session handle below go before it.
    TestWindow window;
    SimControl sim;
    QWidget overlay;
    std::shared_ptr<FFI> ffi;
    int closes = 0;
};

} // namespace

class TstSessionMsgBox : public QObject
{
    Q_OBJECT

private:
    // Controls the same simulated core as the one inside each BoxWindow: the peers set here are
    // those the windows connect to.
    SimControl m_sim;

private Q_SLOTS:
    void init()
    {
        // Runs before every test. The reset comes first, so peers and state left by the previous
        // test cannot leak into the new list.
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{
            QJsonObject{{"id", kBoxPeer}},
            QJsonObject{{"id", kBoxLocked}, {"password", "demo123"}},
            QJsonObject{{"id", kSlowPeer}, {"latency_ms", 400}},
            QJsonObject{{"id", kRelayPeer}, {"relay_hint", "relay-hint"}},
            QJsonObject{{"id", kRelayPeer2}, {"relay_hint", "relay-hint2"}},
            QJsonObject{{"id", kRestartPeer}, {"restart_ms", 300}},
        }));
        // Recording starts before any window opens, so the calls made while connecting can be
        // counted as well.
        m_sim.journal(true);
        m_sim.entries(true);
    }
    void cleanupTestCase()
    {
        m_sim.journal(false);
        m_sim({{"op", "reset"}});
    }

    // The core's own boxes open the connection dialogs.
    void passwordBoxOpensItsDialog()
    {
        // Walks through one refused and one accepted password: connect dialog, "bad",
        // wrong-password dialog, Retry, connect dialog again, "demo123". The core drives each step
        // with its own events, hence the QTRY waits.
        BoxWindow w(kBoxLocked);
        QTRY_VERIFY(w.overlay.findChild<QWidget *>(QStringLiteral("connectDialog")));
        auto *dialog = w.overlay.findChild<QWidget *>(QStringLiteral("connectDialog"));
        // The object named "password" is a wrapper widget, and the line edit to type into is its
        // child.
        auto *edit = dialog->findChild<QWidget *>(QStringLiteral("password"))->findChild<QLineEdit *>();
        QTest::keyClicks(edit, QStringLiteral("bad"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);
        QTRY_VERIFY(w.overlay.findChild<QWidget *>(QStringLiteral("wrongPasswordDialog")));
        QTest::mouseClick(w.overlay.findChild<QWidget *>(QStringLiteral("wrongPasswordDialog"))->findChild<QPushButton *>(QStringLiteral("Retry")),
                          Qt::LeftButton);
        QTRY_VERIFY(w.overlay.findChild<QWidget *>(QStringLiteral("connectDialog")));
        // Looked up again because the earlier pointer belongs to the dialog already answered with
        // OK, which may be gone by now.
        dialog = w.overlay.findChild<QWidget *>(QStringLiteral("connectDialog"));
        QTest::keyClicks(dialog->findChild<QWidget *>(QStringLiteral("password"))->findChild<QLineEdit *>(), QStringLiteral("demo123"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);
        QVERIFY(w.connected());
        QTRY_VERIFY(w.dialogs().existing(w.ffi->sessionId + QStringLiteral("-waiting-for-image")));
    }

    // Three retrying boxes wait 1, 2 and 4 s; a box without retry starts again at 1 s.
    void backOff()
    {
        // The clock stands still through the loop, so each due time is measured from the same
        // moment and none of the countdowns can fire.
        BoxWindow w;
        QVERIFY(w.connected());
        const auto error = box(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Connection lost"), true);
        for (int seconds : {1, 2, 4}) {
            w.handle(error);
            QVERIFY(w.window.clock->dueAt(w.window.clock->now() + std::chrono::seconds(seconds)));
            // Exactly one countdown may be pending, plus the image wait's timer if that is
            // running. If a new box left the old countdown in place, the number would grow with
            // each round.
            QCOMPARE(w.window.clock->pending(), 1 + (w.ffi->ffiModel->waitingTimer && w.ffi->ffiModel->waitingTimer->isActive() ? 1 : 0));
            QWidget *shown = w.msgBox(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Connection lost"));
            QVERIFY(shown);
            auto *reconnect = shown->findChild<QPushButton *>(QStringLiteral("Reconnect"));
            QVERIFY(reconnect);
            QCOMPARE(reconnect->text(), shell::translate(w.window.engine, QStringLiteral("Reconnect")) + QStringLiteral(" (%1s)").arg(seconds));
        }
        // The field holds the next delay, not the current one: it is doubled as each box is
        // handled, so 1, 2 and 4 have been used and 8 is stored.
        QCOMPARE(w.ffi->ffiModel->reconnectDelaySeconds, 8);
        // The same error without the retry flag both resets the delay to 1 and drops the pending
        // countdown.
        w.handle(box(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Connection lost")));
        QCOMPARE(w.ffi->ffiModel->reconnectDelaySeconds, 1);
        QVERIFY(!w.ffi->ffiModel->reconnectTimer);
        w.handle(error);
        QVERIFY(w.window.clock->dueAt(w.window.clock->now() + 1s));
        QCOMPARE(w.count(QStringLiteral("session_reconnect")), 0);
        // Only the newest countdown fires. A leftover from the loop due at the same second would
        // make the count below 2.
        w.window.clock->advance(1s);
        QVERIFY(w.loading(QStringLiteral("Connecting...")));
        QCOMPARE(w.count(QStringLiteral("session_reconnect")), 1);
    }

    // The delay keeps doubling without overflowing.
    void backOffHasNoOverflow()
    {
        BoxWindow w;
        QVERIFY(w.connected());
        // The smallest value whose double no longer fits. With a 32-bit int it is 1073741824,
        // doubled 2147483648, one more than the maximum of 2147483647, so the stored delay must
        // stop at the maximum.
        w.ffi->ffiModel->reconnectDelaySeconds = std::numeric_limits<int>::max() / 2 + 1;
        w.handle(box(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Connection lost"), true));
        QCOMPARE(w.ffi->ffiModel->reconnectDelaySeconds, std::numeric_limits<int>::max());
        w.ffi->ffiModel->reconnectTimer->cancel();
    }

    // Reconnect pressed at 1 s of a 4 s countdown reconnects once: the pending timer goes.
    void reconnectButtonCancelsTheTimer()
    {
        BoxWindow w;
        QVERIFY(w.connected());
        // Set directly, so that a single box starts a 4 s countdown without three boxes before it.
        w.ffi->ffiModel->reconnectDelaySeconds = 4;
        w.handle(box(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Connection lost"), true));
        w.window.clock->advance(1s);
        QWidget *shown = w.msgBox(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Connection lost"));
        QVERIFY(shown);
        QTest::mouseClick(shown->findChild<QPushButton *>(QStringLiteral("Reconnect")), Qt::LeftButton);
        QCOMPARE(w.count(QStringLiteral("session_reconnect")), 1);
        // Brings the clock to 6 s after the box, well past the 4 s at which the countdown was due.
        // A timer that survived the click would have added a second reconnect.
        w.window.clock->advance(5s);
        QCOMPARE(w.count(QStringLiteral("session_reconnect")), 1);
        QVERIFY(w.connected());
    }

    // Offline boxes after a connection are retried for 30 s from the first; before any peer_info none is.
    void offlineRetry()
    {
        // Carries no retry flag: whether this box is retried is decided by the model from its text
        // and the session's past.
        const auto offline = box(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Remote desktop is offline"));
        {
            // This id is not among the peers of init(), so the core itself reports it offline and
            // no peer info ever arrives. The block ends this window before the next one opens.
            BoxWindow never(QStringLiteral("349999999"));
            QTRY_VERIFY(never.msgBox(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Remote desktop is offline")));
            QVERIFY(!never.ffi->ffiModel->reconnectTimer);
            QVERIFY(!never.msgBox(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Remote desktop is offline"))
                         ->findChild<QPushButton *>(QStringLiteral("Reconnect")));
        }
        BoxWindow w;
        QVERIFY(w.connected());
        w.handle(offline);
        QVERIFY(w.ffi->ffiModel->reconnectTimer);
        QVERIFY(w.msgBox(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Remote desktop is offline"))
                    ->findChild<QPushButton *>(QStringLiteral("Reconnect")));
        // Cancelled so that the 29 s step below does not start a reconnect, which would disturb
        // the measured period.
        w.ffi->ffiModel->reconnectTimer->cancel();
        w.window.clock->advance(29s);
        w.handle(offline);
        // isActive() is checked too, because the pointer alone could still be that of the timer
        // cancelled above.
        QVERIFY(w.ffi->ffiModel->reconnectTimer && w.ffi->ffiModel->reconnectTimer->isActive());
        w.ffi->ffiModel->reconnectTimer->cancel();
        // Now exactly 30 s after the first offline box, which is already too late. The box at 29 s
        // did not start the period anew, otherwise this one would still be retried.
        w.window.clock->advance(1s);
        w.handle(offline);
        QVERIFY(!w.ffi->ffiModel->reconnectTimer);
        QVERIFY(!w.msgBox(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Remote desktop is offline"))
                     ->findChild<QPushButton *>(QStringLiteral("Reconnect")));
    }

    // A restart reconnects once and clears the grants; a second notice within 5 s changes nothing.
    void restart()
    {
        // The peer's 400 ms latency keeps the reconnect under way long enough for the second
        // notice to arrive while the first is still being served.
        BoxWindow w(kSlowPeer);
        QVERIFY(w.connected());
        // The grants may come after the peer info. Without this wait, the check that the restart
        // clears them could pass on a map that was never filled.
        QTRY_VERIFY(!w.ffi->ffiModel->permissions().isEmpty());
        w.handle(box(QStringLiteral("restarting"), QStringLiteral("Restarting remote device"), QStringLiteral("remote_restarting_tip")));
        QVERIFY(w.ffi->ffiModel->permissions().isEmpty());
        QCOMPARE(w.count(QStringLiteral("session_reconnect")), 1);
        // The second argument is false for a plain reconnect; relayHint() shows it as true after
        // "Connect via relay".
        QCOMPARE(w.sim.entriesOf(QStringLiteral("session_reconnect"), w.ffi->sessionId).first()[QStringLiteral("args")].toArray(),
                 (QJsonArray{w.ffi->sessionId, false}));
        QVERIFY(w.ffi->ffiModel->restartReconnectTimer && w.ffi->ffiModel->restartReconnectTimer->isActive());
        w.handle(box(QStringLiteral("restarting"), QStringLiteral("Restarting remote device"), QStringLiteral("remote_restarting_tip")));
        QCOMPARE(w.count(QStringLiteral("session_reconnect")), 1);
        // The reconnect's "connection_ready" ends the wait.
        QTRY_VERIFY(!w.ffi->ffiModel->restartReconnectTimer);
        // Passes the 5 s the wait could have lasted, to show that nothing left behind reconnects a
        // second time.
        w.window.clock->advance(5s);
        QCOMPARE(w.count(QStringLiteral("session_reconnect")), 1);
    }

    // With this type the reconnect is called while the event is handled: the clock is never
    // advanced here, so no countdown can be behind it.
    void restartShowReconnectsAtOnce()
    {
        BoxWindow w;
        QVERIFY(w.connected());
        w.handle(box(QStringLiteral("restarting-show"), QStringLiteral("Restarting remote device"), QStringLiteral("remote_restarting_tip")));
        QCOMPARE(w.count(QStringLiteral("session_reconnect")), 1);
        QVERIFY(w.connected());
    }

    // The peer restarting through the core: offline for a moment, then back by itself.
    void peerRestartComesBack()
    {
        BoxWindow w(kRestartPeer);
        QVERIFY(w.connected());
        await(w.window.core().sessionRestartRemoteDevice(w.ffi->sessionId));
        // At least one, not exactly one: how many attempts fall into the peer's 300 ms absence
        // depends on real time.
        QTRY_VERIFY(w.count(QStringLiteral("session_reconnect")) >= 1);
        // Seeing the failed phase first proves that the peer really was away. Otherwise the wait
        // for "connected" below could be met by the old connection.
        QTRY_COMPARE_WITH_TIMEOUT(w.sim.session(w.ffi->sessionId)[QStringLiteral("phase")].toString(), QStringLiteral("failed"), 5000);
        // The retries run on the window's clock, the peer's restart in real
        // time: retry until the peer is back, however long it takes.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     // Runs again at each poll, so the clock gains 5 s every time.
                                     // A retry delay longer than that is simply reached after
                                     // several polls.
                                     w.window.clock->advance(5s);
                                     return w.sim.session(w.ffi->sessionId)[QStringLiteral("phase")].toString() == QStringLiteral("connected");
                                 }()),
                                 20000);
    }

    void waitingForImage()
    {
        BoxWindow w;
        QVERIFY(w.connected());
        const QString tag = w.ffi->sessionId + QStringLiteral("-waiting-for-image");
        QTRY_VERIFY(w.dialogs().existing(tag));
        QVERIFY(w.count(QStringLiteral("session_on_waiting_for_image_dialog_show")) >= 1);
        // The prompt follows the waiting box by a timer on the window's clock, so the core sees no
        // such call until the clock is moved.
        w.window.clock->advance(1500ms);
        QCOMPARE(w.count(QStringLiteral("session_input_os_password")), 1);
        QCOMPARE(w.sim.entriesOf(QStringLiteral("session_input_os_password"), w.ffi->sessionId).first()[QStringLiteral("args")].toArray(),
                 (QJsonArray{w.ffi->sessionId, QString()}));
        // After a renderer switch the wait asks for nothing.
        w.ffi->ffiModel->waitingAfterRenderSwitch = true;
        // The same event and the same 1500 ms as before, so the flag is the only difference and
        // the count must stay at 1.
        w.handle(box(QStringLiteral("success"), QStringLiteral("Successful"), QStringLiteral("Connected, waiting for image...")));
        w.window.clock->advance(1500ms);
        QCOMPARE(w.count(QStringLiteral("session_input_os_password")), 1);
        // The first frame ends the wait; the same box then opens nothing.
        QCOMPARE(w.sim.step(w.ffi->sessionId, 1), 1);
        // The frame reaches the model through the core's events, so both the flag and the dialog
        // need a wait.
        QTRY_VERIFY(!w.ffi->ffiModel->waitingForFirstImage.value());
        QTRY_VERIFY(!w.dialogs().existing(tag));
        w.handle(box(QStringLiteral("success"), QStringLiteral("Successful"), QStringLiteral("Connected, waiting for image...")));
        QVERIFY(!w.dialogs().existing(tag));
    }

    // The elevation boxes are told by their type before the waiting text
    // and the privacy-mode title are looked at.
    void elevationTypesComeFirst_data()
    {
        // Each row gives an elevation type a title or text that another rule would also match. The
        // last column is the object name of the dialog that must win.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("dialog");
        const QString waiting = QStringLiteral("Connected, waiting for image...");
        QTest::newRow("wait-uac with the waiting text") << "wait-uac" << "Successful" << waiting << "waitUacDialog";
        QTest::newRow("elevation-error titled privacy mode") << "elevation-error" << "Privacy mode" << "Failed" << "elevationErrorDialog";
        QTest::newRow("elevation-error with the waiting text") << "elevation-error" << "Error" << waiting << "elevationErrorDialog";
        QTest::newRow("on-uac titled privacy mode") << "on-uac" << "Privacy mode" << "Prompt" << "onBlockDialog";
        QTest::newRow("on-foreground-elevated with the waiting text") << "on-foreground-elevated" << "Prompt" << waiting << "onBlockDialog";
    }
    void elevationTypesComeFirst()
    {
        QFETCH(QString, type);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, dialog);
        BoxWindow w;
        QVERIFY(w.connected());
        const QString waitingTag = w.ffi->sessionId + QStringLiteral("-waiting-for-image");
        // Clears the waiting box opened by the connection, so whatever is open afterwards comes
        // from the row's event.
        w.dialogs().dismissAll();
        // A precondition: while the first image is still awaited, the waiting text would open its
        // box again if it were looked at before the type.
        QVERIFY(w.ffi->ffiModel->waitingForFirstImage.value());
        w.handle(box(type, title, text));
        QCoreApplication::processEvents();
        auto *shown = w.overlay.findChild<QWidget *>(dialog);
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        QVERIFY(!w.dialogs().existing(waitingTag));
        // No privacy-mode box comes later either.
        w.window.clock->advance(3s);
        // 3 s is the delay after which privacyModeBoxComesLate() sees its box, so a wrongly
        // scheduled one would be open by now. The tag count below also rules out any other extra
        // dialog.
        QVERIFY(!w.msgBox(type, title, text));
        QCOMPARE(w.dialogs().tags().size(), 1);
    }

    void relayHint_data()
    {
        // The two types offer the same three buttons, but "Connect via relay" and "Retry" change
        // places.
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("relay-hint") << kRelayPeer << "relay-hint" << QStringList{"Close", "Connect via relay", "Retry"};
        QTest::newRow("relay-hint2") << kRelayPeer2 << "relay-hint2" << QStringList{"Close", "Retry", "Connect via relay"};
    }
    void relayHint()
    {
        QFETCH(QString, peer);
        QFETCH(QString, type);
        QFETCH(QStringList, buttons);
        BoxWindow w(peer);
        // The hint's tag is only the session id and the type. Unlike the tag of a plain box it
        // leaves out title and text, so the later event with another text is found under the same
        // tag.
        const QString tag = w.ffi->sessionId + QLatin1Char('-') + type;
        QTRY_VERIFY(w.dialogs().existing(tag));
        QWidget *hint = w.dialogs().dialogWidget(tag);
        QCOMPARE(buttonKeys(hint), buttons);
        bool tip = false;
        for (auto *label : hint->findChildren<QLabel *>())
            tip = tip || label->text().contains(shell::translate(w.window.engine, QStringLiteral("relay_hint_tip")));
        QVERIFY(tip);
        // The upper limit works out at 550 pixels, whatever the length of the translated text.
        QVERIFY(hint->width() <= 500 + 2 * 24 + 2);
        QTest::mouseClick(hint->findChild<QPushButton *>(QStringLiteral("Connect via relay")), Qt::LeftButton);
        QVERIFY(w.connected());
        // The newest reconnect is the one from the click, and its second argument, true, asks for
        // the relay.
        QCOMPARE(w.sim.entriesOf(QStringLiteral("session_reconnect"), w.ffi->sessionId).last()[QStringLiteral("args")].toArray(),
                 (QJsonArray{w.ffi->sessionId, true}));
        // Escape is Close.
        w.handle(box(type, QStringLiteral("Connection Error"), QStringLiteral("os error 10054")));
        QTRY_VERIFY(w.dialogs().existing(tag));
        hint = w.dialogs().dialogWidget(tag);
        // The tip depends on the text of the event: the core's own box showed it, while this error
        // text must not bring it up.
        for (auto *label : hint->findChildren<QLabel *>())
            QVERIFY(!label->text().contains(shell::translate(w.window.engine, QStringLiteral("relay_hint_tip"))));
        QTest::keyClick(hint, Qt::Key_Escape);
        // Exactly one close in the whole test, so connecting through the relay earlier did not ask
        // for one.
        QTRY_COMPARE(w.closes, 1);
        QTRY_VERIFY(!w.dialogs().existing(tag));
    }

    void privacyModeBoxComesLate()
    {
        BoxWindow w;
        QVERIFY(w.connected());
        w.dialogs().dismissAll();
        w.handle(box(QStringLiteral("custom-nocancel"), QStringLiteral("Privacy mode"), QStringLiteral("Failed")));
        // Checked on both sides of the limit: nothing after 2999 ms, the box after one more, so
        // the delay is exactly 3 s.
        w.window.clock->advance(2999ms);
        QVERIFY(!w.msgBox(QStringLiteral("custom-nocancel"), QStringLiteral("Privacy mode"), QStringLiteral("Failed")));
        w.window.clock->advance(1ms);
        QVERIFY(w.msgBox(QStringLiteral("custom-nocancel"), QStringLiteral("Privacy mode"), QStringLiteral("Failed")));
    }

    // A failed connection whose note applies asks for the note instead of the box, then closes.
    void connectionErrorAsksForTheNote()
    {
        BoxWindow w;
        QVERIFY(w.connected());
        // The audit knows the connection; nothing is typed, so nothing is sent.
        await(w.window.core().mainSetOption(QStringLiteral("api-server"), QStringLiteral("http://127.0.0.1:9")));
        // All three settings must be in place before the error is handled, hence the await on
        // each: the option, the local option and the session's audit id together make the note
        // apply.
        await(w.window.core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
        await(w.window.core().sessionSetAuditGuid(w.ffi->sessionId, QStringLiteral("g-9")));
        w.handle(box(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Connection lost")));
        QTRY_VERIFY(w.overlay.findChild<QWidget *>(QStringLiteral("connEndAuditDialog")));
        QVERIFY(!w.msgBox(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Connection lost")));
        // The close waits for the answer to the note; it is asked for only after OK.
        QCOMPARE(w.closes, 0);
        QTest::mouseClick(w.overlay.findChild<QWidget *>(QStringLiteral("connEndAuditDialog"))->findChild<QPushButton *>(QStringLiteral("OK")),
                          Qt::LeftButton);
        QTRY_COMPARE(w.closes, 1);
        // The options belong to the core and not to this window, so they are put back. Other tests
        // send the same error and expect the plain box.
        await(w.window.core().mainSetOption(QStringLiteral("api-server"), QString()));
        await(w.window.core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
    }

    void cancelMsgBoxDismissesByTag()
    {
        BoxWindow w;
        QVERIFY(w.connected());
        w.handle(box(QStringLiteral("info"), QStringLiteral("T"), QStringLiteral("x")));
        const QString tag = QStringList{w.ffi->sessionId, QStringLiteral("info"), QStringLiteral("T"), QStringLiteral("x"), QString()}.join(QLatin1Char('-'));
        QVERIFY(w.dialogs().existing(tag));
        // The event's tag comes without the session id, which the model puts in front: "info-T-x-"
        // becomes "<session id>-info-T-x-". The last dash stands before the empty link.
        w.ffi->ffiModel->cancelMsgBox(QJsonObject{{"tag", "info-T-x-"}}, w.ffi->sessionId);
        QVERIFY(!w.dialogs().existing(tag));
    }

    void toasts_data()
    {
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("red");
        QTest::addColumn<int>("ms");
        // The UI-text key of the toast's text; empty: no text.
        QTest::addColumn<QString>("key");
        // The rows also fix how the duration is read: 2000 ms when "dur_msec" is missing, and a
        // string such as "700" counts like a number. A toast without text is the loading one.
        QTest::newRow("empty: loading, 2 s") << QJsonObject{{"name", "toast"}} << true << false << 2000 << QString();
        QTest::newRow("error") << QJsonObject{{"name", "toast"}, {"type", "elevation-error"}, {"text", "Failed"}, {"dur_msec", 500}} << false << true
                               << 500 << QStringLiteral("Failed");
        QTest::newRow("info") << QJsonObject{{"name", "toast"}, {"text", "Done"}} << false << false << 2000 << QStringLiteral("Done");
        QTest::newRow("info, a key of a sentence") << QJsonObject{{"name", "toast"}, {"text", "relay_hint_tip"}, {"dur_msec", "700"}} << false << false
                                                   << 700 << QStringLiteral("relay_hint_tip");
    }
    void toasts()
    {
        QFETCH(QJsonObject, event);
        QFETCH(bool, loading);
        QFETCH(bool, red);
        QFETCH(int, ms);
        QFETCH(QString, key);
        BoxWindow w;
        // A first toast is there to be replaced: afterwards exactly one may exist, and it must
        // carry nothing over from this one.
        w.ffi->ffiModel->handleToast(QJsonObject{{"text", "first"}});
        w.ffi->ffiModel->handleToast(event);
        QCoreApplication::processEvents();
        const auto toasts = w.overlay.findChildren<QLabel *>(QStringLiteral("sessionToast"));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first()->property("loading").toBool(), loading);
        QCOMPARE(toasts.first()->property("error").toBool(), red);
        // The text shown is the translated key, never the replaced toast's.
        const QString translated = key.isEmpty() ? QString() : shell::translate(w.window.engine, key);
        QCOMPARE(toasts.first()->text(), translated);
        // Makes sure the key really has a longer translation. If translate() gave the key back,
        // the comparison above would pass without proving anything.
        if (key == QLatin1String("relay_hint_tip"))
            QVERIFY(translated != key && translated.size() > key.size());
        // One millisecond short of the duration, so the 500 ms toast is checked at 499 ms and must
        // be gone at 500.
        w.window.clock->advance(std::chrono::milliseconds(ms - 1));
        // Delivers pending deletions before counting. A toast that had ended too early but was
        // only waiting for deleteLater() would otherwise still be found.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(w.overlay.findChildren<QLabel *>(QStringLiteral("sessionToast")).size(), 1);
        w.window.clock->advance(1ms);
        QTRY_COMPARE(w.overlay.findChildren<QLabel *>(QStringLiteral("sessionToast")).size(), 0);
    }
};

// The class has Q_OBJECT inside a .cpp, so its moc output is included below, after the full class
// definition it needs.
TAVELIN_TEST(TstSessionMsgBox)
#include "tst_session_msgbox.moc"
