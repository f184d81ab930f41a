// The elevation dialogs and the session's action dialogs (OS password,
// switching sides, restart, custom image quality) over simulated peers
// that block their input, lock their desktop and keep their settings. The
// elevation boxes come through the session's message-box dispatch.
#include "test_main.h"

#include "conn_window.h"

#include "dialogs/connection_dialogs.h"
#include "dialogs/elevation_dialogs.h"
#include "dialogs/password_widget.h"
#include "dialogs/session_action_dialogs.h"
#include "session/dialog_slots.h"
#include "shell/server_config.h"
#include "shell/shared_states.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QSlider>

using namespace quillon;
using namespace tavelin::test;

namespace {

// Each id selects one peer behaviour set up in sessionDialogPeers(). Options such as the OS
// password are kept per id, so cases that depend on them write their own starting values first.
const QString kBlocked = QStringLiteral("100000031");
const QString kDenied = QStringLiteral("100000032");
const QString kLockedDesk = QStringLiteral("100000033");
const QString kRelayed = QStringLiteral("100000034");
const QString kOld = QStringLiteral("100000035");
const QString kOlder = QStringLiteral("100000036");
const QString kDirect = QStringLiteral("100000037");

// The spaces belong to the name: the peer knows the account only with them, so a dialog that
// trimmed the name would fail to log on.
const QString kAdminName = QStringLiteral(" admin ");
const QString kAdminPassword = QStringLiteral("Adm1n-Pa55");
// Has no spaces of its own, so the padded form built in osPassword_data() shows whether the dialog
// trims.
const QString kOsPassword = QStringLiteral("0s-Pa55w0rd");

// kBlocked and kDenied know the same account and differ in whether elevation is refused. kDirect
// sets nothing but its id and is the plain peer for switching sides, restarting and the quality
// dialog.
QJsonArray sessionDialogPeers()
{
    const QJsonObject admin{{"username", kAdminName}, {"password", kAdminPassword}};
    return {
        QJsonObject{{"id", kBlocked}, {"admin_account", admin}, {"uac_ms", 200}},
        QJsonObject{{"id", kDenied}, {"admin_account", admin}, {"elevation_denied", true}},
        QJsonObject{{"id", kLockedDesk}, {"locked", true}, {"os_password", kOsPassword}},
        QJsonObject{{"id", kRelayed}, {"relayed", true}},
        QJsonObject{{"id", kOld}, {"version", "1.2.1"}},
        QJsonObject{{"id", kOlder}, {"version", "1.1.9"}},
        QJsonObject{{"id", kDirect}},
    };
}

// Asks the simulator for the peer's side of a session. The tests read "input_block", which holds
// the report's type and is empty once the block is lifted, and "locked".
QJsonObject desktop(const SimControl &sim, const QString &sessionId)
{
    return sim({{"op", "desktop"}, {"session", sessionId}});
}

// Without a dialog or its label the result is empty, so a comparison fails with a readable
// difference instead of a crash.
QString contentText(CustomAlertDialog *dialog)
{
    auto *label = dialog ? dialog->findChild<QLabel *>(QStringLiteral("dialogContent")) : nullptr;
    return label ? label->text() : QString();
}

// A key pressed while the dialog has the focus.
void press(CustomAlertDialog *dialog, Qt::Key key)
{
    // QVERIFY returns from this function only: a missing dialog is recorded as a failure, but the
    // calling test goes on to its next line.
    QVERIFY(dialog);
    QTest::keyClick(dialog, key);
    // Runs the events the key press queued, so work it posted is under way before the caller's
    // next check.
    QCoreApplication::processEvents();
}

} // namespace

// Each case opens its own window, gets a connected session without dialogs from connected(), and
// then checks both sides: the dialogs and manager tags in the app, and the calls and desktop state
// at the simulated peer. The peers and the dialog slots are set once for the whole class.
class TstSessionDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The peers must be known before the first case connects to one of them.
        QVERIFY(m_sim.setPeers(sessionDialogPeers()));
        m_sim.journal(true);
        // The session's message boxes open these dialogs, as in the program.
        session::setSessionDialogs(dialogs::connectionDialogSlots());
    }
    // The slots and the journal belong to no single window, so they are put back here and not by
    // the cases.
    void cleanupTestCase()
    {
        session::setSessionDialogs({});
        m_sim.journal(false);
    }

    // ---- elevation ----

    // The peer's report through the dispatch: its text, then one line feed
    // for a UAC prompt and an empty line for an elevated window, then the tip.
    void onBlockShowsTextAndTip_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("separator");
        QTest::newRow("on-uac") << QStringLiteral("on-uac") << QStringLiteral("Please wait for confirmation of UAC...") << QStringLiteral("\n");
        QTest::newRow("on-foreground-elevated") << QStringLiteral("on-foreground-elevated") << QStringLiteral("elevated_foreground_window_tip")
                                                << QStringLiteral("\n\n");
    }
    void onBlockShowsTextAndTip()
    {
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(QString, separator);
        ConnWindow w;
        auto ffi = connected(w, kBlocked);
        // Only the simulated peer is told to block. The dialog has to come from its report
        // travelling through the session, which is why it is polled for.
        block(ffi->sessionId, type);
        QTRY_VERIFY(w.dialog(QStringLiteral("onBlockDialog")));
        QCOMPARE(contentText(w.dialog(QStringLiteral("onBlockDialog"))),
                 shell::translate(w.engine, text) + separator + shell::translate(w.engine, QStringLiteral("request_elevation_tip")));
        // The dialog's tag is the session id, a hyphen and the report's type, so the two kinds of
        // report have separate tags.
        QVERIFY(ffi->dialogManager().existing(ffi->sessionId + QLatin1Char('-') + type));
        QCOMPARE(buttonKeys(w.dialog(QStringLiteral("onBlockDialog"))), (QStringList{QStringLiteral("Wait"), QStringLiteral("Request Elevation")}));
        QCOMPARE(desktop(w.sim, ffi->sessionId)[QStringLiteral("input_block")].toString(), type);
        // Escape waits: the block stays and nothing goes to the peer.
        press(w.dialog(QStringLiteral("onBlockDialog")), Qt::Key_Escape);
        QTRY_VERIFY(!w.dialog(QStringLiteral("onBlockDialog")));
        // A zero count means something only once calls already under way have arrived, so the
        // barrier comes first.
        w.barrier();
        QCOMPARE(w.sim.countOf(QStringLiteral("session_elevate_direct"), ffi->sessionId), 0);
    }

    // While the request or the wait dialog is open a new report shows nothing;
    // once it is closed the same report shows again.
    void onBlockQuietWhileElevating_data()
    {
        QTest::addColumn<bool>("waiting");
        QTest::newRow("wait-uac open") << true;
        QTest::newRow("request-elevation open") << false;
    }
    void onBlockQuietWhileElevating()
    {
        QFETCH(bool, waiting);
        ConnWindow w;
        auto ffi = connected(w, kBlocked);
        auto &manager = ffi->dialogManager();
        // Both dialogs are opened directly, with no report before them, so a report dialog seen
        // later can only come from the block() calls below.
        if (waiting)
            dialogs::showWaitUacDialog(ffi->sessionId, manager, QStringLiteral("wait-uac"));
        else
            dialogs::showRequestElevationDialog(ffi->sessionId, manager);
        const QString open = waiting ? QStringLiteral("waitUacDialog") : QStringLiteral("requestElevationDialog");
        QTRY_VERIFY(w.dialog(open));
        block(ffi->sessionId, QStringLiteral("on-uac"));
        w.barrier();
        // Compared as a whole list: the report must neither add a dialog nor replace the one that
        // is open.
        QCOMPARE(manager.tags(), QStringList{ffi->sessionId + (waiting ? QStringLiteral("-wait-uac") : QStringLiteral("-request-elevation"))});
        manager.dismissAll();
        // The same type as before, on a session that is already blocked; the report was held back
        // only while the other dialog stood there and is not remembered as shown.
        block(ffi->sessionId, QStringLiteral("on-uac"));
        QTRY_VERIFY(w.dialog(QStringLiteral("onBlockDialog")));
    }

    // "Request Elevation" (Enter on the report) replaces every dialog of the
    // session with the request; asking the peer's user brings the wait, which
    // goes once the peer's user approved and the block is lifted.
    void requestAsksThePeersUser()
    {
        ConnWindow w;
        auto ffi = connected(w, kBlocked);
        auto &manager = ffi->dialogManager();
        // An unrelated dialog under its own tag. With the report there are two, so the request is
        // seen to remove both and not just the one it came from.
        dialogs::showElevationError(ffi->sessionId, QStringLiteral("elevation-error"), QStringLiteral("Elevation Error"),
                                    QStringLiteral("Failed"), manager);
        block(ffi->sessionId, QStringLiteral("on-foreground-elevated"));
        QTRY_VERIFY(w.dialog(QStringLiteral("onBlockDialog")));
        QCOMPARE(manager.tags().size(), 2);
        press(w.dialog(QStringLiteral("onBlockDialog")), Qt::Key_Return);
        QTRY_VERIFY(w.dialog(QStringLiteral("requestElevationDialog")));
        // The list holds one tag, so the error and the report are both gone by the time the
        // request is up.
        QCOMPARE(manager.tags(), QStringList{ffi->sessionId + QStringLiteral("-request-elevation")});
        auto *ask = w.in<QRadioButton>(QStringLiteral("requestElevationDialog"), QStringLiteral("choiceAsk"));
        QVERIFY(ask && ask->isChecked());
        // The credentials exist from the start and are only hidden while the first choice is
        // selected.
        QVERIFY(!w.in<QWidget>(QStringLiteral("requestElevationDialog"), QStringLiteral("credentials"))->isVisible());

        QVERIFY(w.click(QStringLiteral("requestElevationDialog"), QStringLiteral("OK")));
        QTRY_VERIFY(w.dialog(QStringLiteral("waitUacDialog")));
        QVERIFY(!w.dialog(QStringLiteral("requestElevationDialog")));
        w.barrier();
        // Exactly one plain request and no logon: the selected choice decides which call goes out.
        QCOMPARE(w.sim.countOf(QStringLiteral("session_elevate_direct"), ffi->sessionId), 1);
        QCOMPARE(w.sim.countOf(QStringLiteral("session_elevate_with_logon"), ffi->sessionId), 0);
        // The peer's user approves: the block goes, and with it the wait.
        QTRY_COMPARE(desktop(w.sim, ffi->sessionId)[QStringLiteral("input_block")].toString(), QString());
        QTRY_VERIFY(!w.dialog(QStringLiteral("waitUacDialog")));
        QVERIFY(manager.tags().isEmpty());
    }

    // "logon": a missing name is reported alone, then a missing password;
    // nothing goes out until both are there. Switched back to the first
    // choice, the kept credentials are not sent.
    void logonNeedsBothFields()
    {
        ConnWindow w;
        auto ffi = connected(w, kBlocked);
        dialogs::showRequestElevationDialog(ffi->sessionId, ffi->dialogManager());
        QTRY_VERIFY(w.dialog(QStringLiteral("requestElevationDialog")));
        const QString name = QStringLiteral("requestElevationDialog");
        // The account fields can be typed into only after this choice shows them.
        QTest::mouseClick(w.in<QRadioButton>(name, QStringLiteral("choiceLogon")), Qt::LeftButton);
        auto *credentials = w.in<QWidget>(name, QStringLiteral("credentials"));
        QTRY_VERIFY(credentials->isVisible());
        auto *user = w.in<dialogs::DialogTextField>(name, QStringLiteral("username"));
        auto *password = w.in<dialogs::PasswordWidget>(name, QStringLiteral("password"));
        QVERIFY(user && password);

        // Both fields are empty, yet only the name is reported: the check stops at the first
        // missing one.
        QVERIFY(w.click(name, QStringLiteral("OK")));
        QCOMPARE(user->errorText(), std::optional<QString>(shell::translate(w.engine, QStringLiteral("Empty Username"))));
        QVERIFY(!password->field()->errorText());
        typeInto(user->lineEdit(), kAdminName);
        QVERIFY(w.click(name, QStringLiteral("OK")));
        // The second attempt takes the old message off the name before it reports the password, so
        // one error shows at a time.
        QVERIFY(!user->errorText());
        QCOMPARE(password->field()->errorText(), std::optional<QString>(shell::translate(w.engine, QStringLiteral("Empty Password"))));
        QVERIFY(w.dialog(name));
        // Two clicks on OK have been made by now; neither may have sent anything, by either way of
        // elevating.
        w.barrier();
        QCOMPARE(w.sim.countOf(QStringLiteral("session_elevate_with_logon"), ffi->sessionId), 0);
        QCOMPARE(w.sim.countOf(QStringLiteral("session_elevate_direct"), ffi->sessionId), 0);

        // From here both fields are valid, so if the logon is not sent at the end, it is the
        // choice that prevents it.
        typeInto(password->field()->lineEdit(), kAdminPassword);
        QTest::mouseClick(w.in<QRadioButton>(name, QStringLiteral("choiceAsk")), Qt::LeftButton);
        QTRY_VERIFY(!credentials->isVisible());
        // Back to "logon": the texts were kept while hidden.
        QTest::mouseClick(w.in<QRadioButton>(name, QStringLiteral("choiceLogon")), Qt::LeftButton);
        QCOMPARE(user->lineEdit()->text(), kAdminName);
        QTest::mouseClick(w.in<QRadioButton>(name, QStringLiteral("choiceAsk")), Qt::LeftButton);
        // Credentials are filled in but the first choice is selected, so the counts below must be
        // one plain request and no logon.
        QVERIFY(w.click(name, QStringLiteral("OK")));
        QTRY_VERIFY(w.dialog(QStringLiteral("waitUacDialog")));
        w.barrier();
        QCOMPARE(w.sim.countOf(QStringLiteral("session_elevate_direct"), ffi->sessionId), 1);
        QCOMPARE(w.sim.countOf(QStringLiteral("session_elevate_with_logon"), ffi->sessionId), 0);
    }

    // The account goes out as typed: " admin " is the peer's administrator
    // and lifts the block. A wrong one brings the error with Retry, and Enter
    // there asks again.
    void logonSendsTheAccountAsTyped()
    {
        ConnWindow w;
        auto ffi = connected(w, kBlocked);
        block(ffi->sessionId, QStringLiteral("on-uac"));
        QTRY_VERIFY(w.dialog(QStringLiteral("onBlockDialog")));
        request(w, kAdminName, kAdminPassword);
        QTRY_COMPARE(w.sim.countOf(QStringLiteral("session_elevate_with_logon"), ffi->sessionId), 1);
        // The whole argument list is compared: the session id, then the name with both its spaces,
        // then the password.
        QCOMPARE(w.argsOf(QStringLiteral("session_elevate_with_logon"), ffi->sessionId), (QJsonArray{ffi->sessionId, kAdminName, kAdminPassword}));
        QTRY_COMPARE(desktop(w.sim, ffi->sessionId)[QStringLiteral("input_block")].toString(), QString());
        QTRY_VERIFY(!w.dialog(QStringLiteral("waitUacDialog")));

        // The first logon lifted the block, so the peer has to be blocked again before there is a
        // new report to answer.
        block(ffi->sessionId, QStringLiteral("on-uac"));
        QTRY_VERIFY(w.dialog(QStringLiteral("onBlockDialog")));
        // Without its spaces the name is a different account for the peer, so the right password
        // does not help and the error dialog must come.
        request(w, QStringLiteral("admin"), kAdminPassword);
        QTRY_VERIFY(w.dialog(QStringLiteral("elevationErrorDialog")));
        auto *error = w.dialog(QStringLiteral("elevationErrorDialog"));
        QCOMPARE(buttonKeys(error), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Retry")}));
        QVERIFY(ffi->dialogManager().existing(ffi->sessionId + QStringLiteral("-elevation-error")));
        // A failed logon must leave the peer blocked, otherwise there would be nothing to retry
        // for.
        QCOMPARE(desktop(w.sim, ffi->sessionId)[QStringLiteral("input_block")].toString(), QStringLiteral("on-uac"));
        // Enter stands for Retry here: the request opens again and the error goes, as the two
        // polls below check.
        press(error, Qt::Key_Return);
        QTRY_VERIFY(w.dialog(QStringLiteral("requestElevationDialog")));
        QTRY_VERIFY(!w.dialog(QStringLiteral("elevationErrorDialog")));
    }

    // "No permission": no Retry button, yet Enter still retries; Escape closes.
    void noPermissionOffersOnlyCancel()
    {
        ConnWindow w;
        // This peer accepts the account but refuses the elevation, so the error tells of a missing
        // right and not of a wrong password.
        auto ffi = connected(w, kDenied);
        block(ffi->sessionId, QStringLiteral("on-uac"));
        QTRY_VERIFY(w.dialog(QStringLiteral("onBlockDialog")));
        request(w, kAdminName, kAdminPassword);
        QTRY_VERIFY(w.dialog(QStringLiteral("elevationErrorDialog")));
        QCOMPARE(contentText(w.dialog(QStringLiteral("elevationErrorDialog"))), QStringLiteral("No permission"));
        QCOMPARE(buttonKeys(w.dialog(QStringLiteral("elevationErrorDialog"))), QStringList{QStringLiteral("Cancel")});
        // The button row holds only Cancel, so the key has to reach the retry without a button to
        // press.
        press(w.dialog(QStringLiteral("elevationErrorDialog")), Qt::Key_Return);
        QTRY_VERIFY(w.dialog(QStringLiteral("requestElevationDialog")));
        // Clears the request that Enter opened; otherwise the last check of this case would find
        // it and fail.
        ffi->dialogManager().dismissAll();

        // The same error opened directly, so that Escape is tried on a dialog of its own.
        dialogs::showElevationError(ffi->sessionId, QStringLiteral("elevation-error"), QStringLiteral("Elevation Error"),
                                    QStringLiteral("No permission"), ffi->dialogManager());
        QTRY_VERIFY(w.dialog(QStringLiteral("elevationErrorDialog")));
        press(w.dialog(QStringLiteral("elevationErrorDialog")), Qt::Key_Escape);
        QTRY_VERIFY(!w.dialog(QStringLiteral("elevationErrorDialog")));
        // Closing must not count as a retry.
        QVERIFY(!w.dialog(QStringLiteral("requestElevationDialog")));
    }

    // The wait has no submit and no cancel: only its OK closes it.
    void waitIgnoresEnterAndEscape()
    {
        ConnWindow w;
        auto ffi = connected(w, kBlocked);
        auto &manager = ffi->dialogManager();
        // Opened only to be replaced: the tag list after the next call must hold the wait alone.
        dialogs::showElevationError(ffi->sessionId, QStringLiteral("elevation-error"), QStringLiteral("Elevation Error"),
                                    QStringLiteral("Failed"), manager);
        dialogs::showWaitUacDialog(ffi->sessionId, manager, QStringLiteral("wait-uac"));
        QTRY_VERIFY(w.dialog(QStringLiteral("waitUacDialog")));
        QCOMPARE(manager.tags(), QStringList{ffi->sessionId + QStringLiteral("-wait-uac")});
        QCOMPARE(contentText(w.dialog(QStringLiteral("waitUacDialog"))), shell::translate(w.engine, QStringLiteral("wait_accept_uac_tip")));
        // The dialog is looked up anew for each key, and press() fails if an earlier key has
        // closed it.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            press(w.dialog(QStringLiteral("waitUacDialog")), key);
        // Time for a delayed close to take effect before the dialog is checked again.
        QTest::qWait(50);
        QVERIFY(w.dialog(QStringLiteral("waitUacDialog")));
        QVERIFY(w.click(QStringLiteral("waitUacDialog"), QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog(QStringLiteral("waitUacDialog")));
    }

    // ---- the OS password ----

    void osPassword_data()
    {
        // "typed" is what goes into the field and "stored" what the core must keep. In the Cancel
        // row "stored" and "unlocked" are not read, because the test ends early there.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("autoLogin");
        QTest::addColumn<bool>("typeNow");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("unlocked");
        const QString padded = QStringLiteral(" ") + kOsPassword + QStringLiteral(" ");
        // The spaces on both sides are cut before storing, and the trimmed text is what reaches
        // the peer, so its desktop unlocks.
        QTest::newRow("trimmed, typed now") << padded << true << true << true << kOsPassword << true;
        QTest::newRow("edit icon: stored, not typed") << padded << true << false << true << kOsPassword << false;
        // An empty password is stored, which clears the earlier one, but nothing is typed on the
        // peer although typing was asked for.
        QTest::newRow("empty, no auto login") << QString() << false << true << true << QString() << false;
        // The password is stored without knowing whether it works: the peer stays locked and the
        // wrong text is kept.
        QTest::newRow("wrong one typed") << QStringLiteral("nope") << false << true << true << QStringLiteral("nope") << false;
        QTest::newRow("cancel") << padded << true << true << false << QString() << false;
    }
    void osPassword()
    {
        QFETCH(QString, typed);
        QFETCH(bool, autoLogin);
        QFETCH(bool, typeNow);
        QFETCH(bool, ok);
        QFETCH(QString, stored);
        QFETCH(bool, unlocked);
        ConnWindow w;
        auto ffi = connected(w, kLockedDesk);
        // What an earlier run left is shown when no text is given.
        await(w.core().mainSetPeerOption(kLockedDesk, QStringLiteral("os-password"), QStringLiteral("earlier")));
        // "Y" is the checked state and an empty string the unchecked one, so the box has to open
        // checked in every row.
        await(w.core().mainSetPeerOption(kLockedDesk, QStringLiteral("auto-login"), QStringLiteral("Y")));
        // Entries are switched on ahead of the dialog's calls, because the test compares their
        // arguments and order, not only their number.
        w.sim.entries(true);
        int closedRuns = 0;
        // No text is passed, which makes the dialog look up the stored password. The last argument
        // runs when the dialog closes and counts that.
        dialogs::showSetOSPassword(ffi->sessionId, typeNow, ffi->dialogManager(), std::nullopt, [&closedRuns] { ++closedRuns; });
        QTRY_VERIFY(w.dialog(QStringLiteral("osPasswordDialog")));
        QLineEdit *edit = w.edit(QStringLiteral("osPasswordDialog"), QStringLiteral("osPassword"));
        QCOMPARE(edit->text(), QStringLiteral("earlier"));
        QTRY_VERIFY(edit->hasFocus());
        auto *box = w.in<QCheckBox>(QStringLiteral("osPasswordDialog"), QStringLiteral("autoLogin"));
        QVERIFY(box->isChecked());
        QCOMPARE(box->text(), shell::translate(w.engine, QStringLiteral("Auto Login")));
        edit->selectAll();
        // The old text is deleted by a key of its own: in the row with empty input no other key
        // follows, and "earlier" would stay.
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, typed);
        box->setChecked(autoLogin);
        QVERIFY(w.click(QStringLiteral("osPasswordDialog"), ok ? QStringLiteral("OK") : QStringLiteral("Cancel")));
        QTRY_VERIFY(!w.dialog(QStringLiteral("osPasswordDialog")));
        // Exactly one run for OK and for Cancel alike.
        QCOMPARE(closedRuns, 1);
        w.barrier();
        const QJsonArray sets = w.sim.entriesOf(QStringLiteral("session_peer_option"), ffi->sessionId);
        const QJsonArray typedIn = w.sim.entriesOf(QStringLiteral("session_input_os_password"), ffi->sessionId);
        if (!ok) {
            // Cancel sends no option and types nothing, and the password from before is still in
            // place.
            QCOMPARE(sets.size(), 0);
            QCOMPARE(typedIn.size(), 0);
            QCOMPARE(await(w.core().mainGetPeerOption(kLockedDesk, QStringLiteral("os-password"))), QStringLiteral("earlier"));
            return;
        }
        // Two options go out in a fixed order, the password first and then the auto login.
        QCOMPARE(sets.size(), 2);
        QCOMPARE(sets[0][QStringLiteral("args")].toArray(), (QJsonArray{ffi->sessionId, QStringLiteral("os-password"), stored}));
        QCOMPARE(sets[1][QStringLiteral("args")].toArray(),
                 (QJsonArray{ffi->sessionId, QStringLiteral("auto-login"), autoLogin ? QStringLiteral("Y") : QString()}));
        // The condition before the question mark is taken as a whole: one call if typing was asked
        // for and the stored text is not empty, otherwise none. The edit-icon row and the empty
        // row both give 0.
        QCOMPARE(typedIn.size(), typeNow && !stored.isEmpty() ? 1 : 0);
        if (!typedIn.isEmpty())
            QCOMPARE(typedIn[0][QStringLiteral("args")].toArray()[1].toString(), stored);
        // Read from the core by peer id and not by session, so the value is known to be kept for
        // the peer.
        QCOMPARE(await(w.core().mainGetPeerOption(kLockedDesk, QStringLiteral("os-password"))), stored);
        // Polled, because the peer reacts to the typed password after the dialog has gone.
        QTRY_COMPARE(desktop(w.sim, ffi->sessionId)[QStringLiteral("locked")].toBool(), !unlocked);
        // Sealed at rest, like every password.
        if (!stored.isEmpty()) {
            QFile file(qEnvironmentVariable("QUILLON_CONFIG_DIR") + QStringLiteral("/peers.json"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Looks for the plain bytes anywhere in the file, so the test does not depend on how
            // the file is laid out.
            QVERIFY(!file.readAll().contains(stored.toUtf8()));
        }
    }

    // ---- switching sides and restarting ----

    void switchSides_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void switchSides()
    {
        QFETCH(bool, ok);
        ConnWindow w;
        auto ffi = connected(w, kDirect);
        // The tab closes only once the core has taken the request.
        int callsAtClose = -1;
        shell::MsgBoxServices services;
        // Takes the count at the moment of closing. Read afterwards, it would be 1 even if the tab
        // had closed before the call went out.
        services.closeConnection = [&] {
            ++w.closes;
            callsAtClose = w.sim.countOf(QStringLiteral("session_switch_sides"), ffi->sessionId);
        };
        // Installed before the dialog opens, so that its OK finds this closing function.
        shell::setMsgBoxServices(w.engine, services);
        dialogs::showConfirmSwitchSidesDialog(ffi->sessionId, kDirect, ffi->dialogManager());
        QTRY_VERIFY(w.dialog(QStringLiteral("switchSidesDialog")));
        QCOMPARE(contentText(w.dialog(QStringLiteral("switchSidesDialog"))),
                 shell::translate(w.engine, QStringLiteral("Please confirm if you want to share your desktop?")));
        QVERIFY(w.click(QStringLiteral("switchSidesDialog"), ok ? QStringLiteral("OK") : QStringLiteral("Cancel")));
        if (ok) {
            // Polled first, since the count compared next is set only when the tab closes.
            QTRY_COMPARE(w.closes, 1);
            QCOMPARE(callsAtClose, 1);
            QTRY_COMPARE(w.phase(ffi->sessionId), QStringLiteral("closed"));
        } else {
            QTRY_VERIFY(!w.dialog(QStringLiteral("switchSidesDialog")));
            w.barrier();
            // Cancel must neither ask the peer nor close the tab.
            QCOMPARE(w.sim.countOf(QStringLiteral("session_switch_sides"), ffi->sessionId), 0);
            QCOMPARE(w.closes, 0);
        }
    }

    void restart_data()
    {
        // "how" is a button to click or a key to press; the test presses for "Enter" and "Escape"
        // and clicks for anything else.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("OK") << QStringLiteral("OK") << true;
        QTest::newRow("Enter") << QStringLiteral("Enter") << true;
        QTest::newRow("Cancel") << QStringLiteral("Cancel") << false;
        QTest::newRow("Escape") << QStringLiteral("Escape") << false;
    }
    void restart()
    {
        QFETCH(QString, how);
        QFETCH(bool, restarts);
        ConnWindow w;
        auto ffi = connected(w, kDirect);
        // Only the question is replaced and other keys come back unchanged, so the expected text
        // shows that this one part is translated.
        shell::setKeyTranslator(w.engine, [](const QString &key) {
            return key == QLatin1String("Are you sure you want to restart") ? QStringLiteral("Wirklich neu starten") : key;
        });
        // Shared with the coroutine below, which may still be waiting when a failed check ends the
        // test early; a plain local would be gone by then.
        auto done = std::make_shared<bool>(false);
        // Awaits the dialog's task and then sets the flag. The task and the flag are parameters,
        // not captures: a coroutine keeps its parameters in its own frame, while captures would go
        // with the temporary lambda.
        [](QCoro::Task<void> task, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
            co_await std::move(task);
            *flag = true;
        }(dialogs::showRestartRemoteDevice(ffi->ffiModel->pi, kDirect, ffi->sessionId, ffi->dialogManager()), done);
        QTRY_VERIFY(w.dialog(QStringLiteral("restartDialog")));
        auto *text = w.in<QLabel>(QStringLiteral("restartDialog"), QStringLiteral("restartText"));
        // Both %1 take the peer id, so the second line reads "demo@peer-100000037(100000037) ?".
        // The space before the line break is part of the text.
        QCOMPARE(text->text(), QStringLiteral("Wirklich neu starten \ndemo@peer-%1(%1) ?").arg(kDirect));
        if (how == QLatin1String("Enter"))
            press(w.dialog(QStringLiteral("restartDialog")), Qt::Key_Return);
        else if (how == QLatin1String("Escape"))
            press(w.dialog(QStringLiteral("restartDialog")), Qt::Key_Escape);
        else
            QVERIFY(w.click(QStringLiteral("restartDialog"), how));
        // The task has to finish for every answer, Cancel and Escape included, or its caller would
        // wait for ever.
        QTRY_VERIFY(*done);
        w.barrier();
        QCOMPARE(w.sim.countOf(QStringLiteral("session_restart_remote_device"), ffi->sessionId), restarts ? 1 : 0);
        // The peer announces its restart: the session reconnects to it.
        if (restarts)
            QTRY_VERIFY(w.sim.countOf(QStringLiteral("session_reconnect"), ffi->sessionId) > 0);
        else
            QCOMPARE(w.sim.countOf(QStringLiteral("session_reconnect"), ffi->sessionId), 0);
    }

    // ---- custom image quality ----

    // What the dialog offers by server, connection and peer version; a stored
    // quality the dialog does not offer opens as 50.
    void customQualityOffers_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("publicServer");
        QTest::addColumn<bool>("tabState");
        QTest::addColumn<bool>("fpsShown");
        QTest::addColumn<bool>("moreShown");
        QTest::addColumn<int>("opened");
        // The stored quality is 150 in every row. It is kept only where the extended range is
        // offered ("moreShown"); elsewhere the dialog opens at 50. This row shows neither extra,
        // as the public server is used and the connection is not direct.
        QTest::newRow("public server, relayed") << kRelayed << true << true << false << false << 50;
        QTest::newRow("public server, direct") << kDirect << true << true << true << true << 150;
        // The same peer as in the row above, but no connection kind is registered for it; an
        // unknown kind is treated like a relayed one.
        QTest::newRow("public server, no connection kind") << kDirect << true << false << false << false << 50;
        QTest::newRow("private server, relayed") << kRelayed << false << true << true << true << 150;
        // Here the server allows both extras and the peer's version decides: 1.2.1 gets the frame
        // rate without the extended range, 1.1.9 in the next row neither.
        QTest::newRow("private server, 1.2.1") << kOld << false << true << true << false << 50;
        QTest::newRow("private server, 1.1.9") << kOlder << false << true << false << false << 50;
    }
    void customQualityOffers()
    {
        QFETCH(QString, peer);
        QFETCH(bool, publicServer);
        QFETCH(bool, tabState);
        QFETCH(bool, fpsShown);
        QFETCH(bool, moreShown);
        QFETCH(int, opened);
        ConnWindow w;
        // Set before connecting, and switched by the opposite of the column: a public-server row
        // names no server.
        PrivateServer server(w, !publicServer);
        // Left out in one row on purpose, so the dialog finds no state for the peer. Whoever
        // registers it also removes it at the end.
        if (tabState)
            shell::ConnectionTypeState::init(w.engine.registry(), peer);
        // Both options are stored before the session opens, so the dialog finds them.
        await(w.core().mainSetPeerOption(peer, QStringLiteral("custom_image_quality"), QStringLiteral("150")));
        await(w.core().mainSetPeerOption(peer, QStringLiteral("custom-fps"), QStringLiteral("24")));
        auto ffi = connected(w, peer);
        auto *widget = openCustomQuality(w, ffi, peer);
        QVERIFY(widget);
        // A row that is not offered has no slider at all, so the pointer itself tells whether it
        // is shown.
        QCOMPARE(bool(widget->fpsSlider()), fpsShown);
        QCOMPARE(bool(widget->moreBox()), moreShown);
        QCOMPARE(widget->quality(), double(opened));
        // The stored rate is read in every row, also where its slider is missing.
        QCOMPARE(widget->fps(), 24.0);
        // Escape sends nothing.
        press(w.dialog(QString()), Qt::Key_Escape);
        QTRY_VERIFY(ffi->dialogManager().tags().isEmpty());
        w.barrier();
        // Neither value may go out when the dialog is left by Escape, not even the quality that
        // was corrected to 50.
        QCOMPARE(w.sim.countOf(QStringLiteral("session_set_custom_image_quality"), ffi->sessionId), 0);
        QCOMPARE(w.sim.countOf(QStringLiteral("session_set_custom_fps"), ffi->sessionId), 0);
        if (tabState)
            shell::ConnectionTypeState::remove(w.engine.registry(), peer);
    }

    // Each value goes out once: "Close" untouched sends both as opened; a
    // moved quality sends itself and then the opened frame rate, and a later
    // "Close" adds nothing. Without the frame-rate row no rate goes out.
    void customQualitySendsEachOnce_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("move");
        QTest::newRow("Close untouched") << kDirect << false;
        QTest::newRow("quality moved, then Close") << kDirect << true;
        QTest::newRow("Close untouched, no frame-rate row") << kOlder << false;
    }
    void customQualitySendsEachOnce()
    {
        QFETCH(QString, peer);
        QFETCH(bool, move);
        ConnWindow w;
        // With a private server the peer's version alone decides about the frame-rate row: kDirect
        // has it and kOlder does not.
        PrivateServer server(w, true);
        shell::ConnectionTypeState::init(w.engine.registry(), peer);
        await(w.core().mainSetPeerOption(peer, QStringLiteral("custom_image_quality"), QStringLiteral("70")));
        await(w.core().mainSetPeerOption(peer, QStringLiteral("custom-fps"), QStringLiteral("25")));
        auto ffi = connected(w, peer);
        auto *widget = openCustomQuality(w, ffi, peer);
        QVERIFY(widget);
        // Taken from the dialog and used for the expected lists: with the row 25 must go out,
        // without it nothing.
        const bool fpsRow = widget->fpsSlider() != nullptr;
        // Collects the values sent by one call in the order they were sent; the first argument is
        // the session id, the second the value. A repeated send shows as a longer list.
        auto sent = [&](const QString &op) {
            QList<int> values;
            for (const auto &entry : w.sim.entriesOf(op, ffi->sessionId))
                values << entry[QStringLiteral("args")].toArray()[1].toInt();
            return values;
        };
        int quality = 70;
        if (move) {
            QSlider *slider = widget->qualitySlider();
            // Moves by four slider steps, which need not be four points of quality, so the new
            // value is read from the widget and not worked out.
            slider->setValue(slider->value() + 4);
            quality = int(widget->quality());
            // Makes sure the move had an effect; otherwise the lists below could not tell the
            // moved value from the opened one.
            QVERIFY(quality != 70);
            // The rate follows the quality, so once it has arrived both have been sent and can be
            // compared without polling.
            QTRY_COMPARE_WITH_TIMEOUT(sent(QStringLiteral("session_set_custom_fps")).size(), 1, 5000);
            QCOMPARE(sent(QStringLiteral("session_set_custom_image_quality")), QList<int>{quality});
            QCOMPARE(sent(QStringLiteral("session_set_custom_fps")), QList<int>{25});
        }
        // After a move both values are already out, so this click must leave the two lists as they
        // are; untouched, it is what sends them.
        QVERIFY(w.click(QString(), QStringLiteral("Close")));
        QTRY_VERIFY(ffi->dialogManager().tags().isEmpty());
        QTRY_COMPARE(sent(QStringLiteral("session_set_custom_image_quality")), QList<int>{quality});
        QTRY_COMPARE(sent(QStringLiteral("session_set_custom_fps")), fpsRow ? QList<int>{25} : QList<int>{});
        // Gives a late second send the chance to arrive before the lists are compared again.
        w.barrier();
        w.barrier();
        QCOMPARE(sent(QStringLiteral("session_set_custom_image_quality")), QList<int>{quality});
        QCOMPARE(sent(QStringLiteral("session_set_custom_fps")), fpsRow ? QList<int>{25} : QList<int>{});
        // Kept for the peer: the next dialog opens with it.
        auto again = await(w.core().sessionGetCustomImageQuality(ffi->sessionId));
        // The core returns the quality as a list, here with one entry. With no stored value the
        // empty list makes the comparison fail.
        QCOMPARE(again.value_or(QList<int32_t>{}), QList<int32_t>{quality});
        shell::ConnectionTypeState::remove(w.engine.registry(), peer);
    }

    // ---- logs ----

    // None of the typed passwords reaches a log of the app or the core.
    void typedPasswordsReachNoLog()
    {
        // Declared outside the inner block, so it is still there after the window is destroyed and
        // also takes in what is logged while closing.
        FullLogCapture capture;
        {
            ConnWindow w;
            auto ffi = connected(w, kBlocked);
            block(ffi->sessionId, QStringLiteral("on-uac"));
            QTRY_VERIFY(w.dialog(QStringLiteral("onBlockDialog")));
            // The right account first, then the right name with a wrong password: the way that
            // succeeds and the way that fails may log different things.
            request(w, kAdminName, kAdminPassword);
            QTRY_COMPARE(desktop(w.sim, ffi->sessionId)[QStringLiteral("input_block")].toString(), QString());
            block(ffi->sessionId, QStringLiteral("on-uac"));
            QTRY_VERIFY(w.dialog(QStringLiteral("onBlockDialog")));
            request(w, kAdminName, QStringLiteral("Wr0ng-Adm1n"));
            QTRY_VERIFY(w.dialog(QStringLiteral("elevationErrorDialog")));

            // A second session in the same window, now with the peer whose desktop is locked.
            auto locked = connected(w, kLockedDesk);
            // The wrong password comes first, while the desktop is still locked; the right one
            // unlocks it.
            for (const QString &typed : {QStringLiteral("Wr0ng-0s"), kOsPassword}) {
                dialogs::showSetOSPassword(locked->sessionId, true, locked->dialogManager(), QString(), {});
                QTRY_VERIFY(w.dialog(QStringLiteral("osPasswordDialog")));
                typeInto(w.edit(QStringLiteral("osPasswordDialog"), QStringLiteral("osPassword")), typed);
                QVERIFY(w.click(QStringLiteral("osPasswordDialog"), QStringLiteral("OK")));
                QTRY_VERIFY(!w.dialog(QStringLiteral("osPasswordDialog")));
                w.barrier();
            }
            // Shows that the last password really reached the peer, so there was a secret in use
            // that could have been logged.
            QTRY_VERIFY(!desktop(w.sim, locked->sessionId)[QStringLiteral("locked")].toBool());
        }
        const QString text = capture.text();
        // Proves that the capture took something in; with an empty text the search for the
        // passwords would pass without meaning.
        QVERIFY(text.contains(QStringLiteral("unlocked")));
        // Covers the wrong passwords as well as the right ones, and a failure names the one that
        // was found.
        for (const QString &secret : {kAdminPassword, QStringLiteral("Wr0ng-Adm1n"), QStringLiteral("Wr0ng-0s"), kOsPassword})
            QVERIFY2(!text.contains(secret), qPrintable(secret));
    }

private:
    // The rendezvous server named for the test, or none (the public one); put back when it goes.
    struct PrivateServer
    {
        // Awaited, so the option is in force when the constructor returns and a session opened
        // after it already sees it.
        PrivateServer(ConnWindow &window, bool on) : w(window)
        {
            await(w.core().mainSetOption(QStringLiteral("custom-rendezvous-server"), on ? QStringLiteral("rs.example.test") : QString()));
        }
        // Runs on every way out of a test, also when a failed check returns early, so no named
        // server is left for the next case.
        ~PrivateServer() { await(w.core().mainSetOption(QStringLiteral("custom-rendezvous-server"), QString())); }
        // Used by the destructor too, so the window must be declared before this object and
        // thereby be destroyed after it.
        ConnWindow &w;
    };

    // Opens a session and brings it to the same starting point for every case: connected, first
    // image shown, no dialogs open.
    std::shared_ptr<session::FFI> connected(ConnWindow &w, const QString &peer)
    {
        auto ffi = w.open(peer);
        // A failure here is only logged and the session is returned all the same; the test then
        // fails at its own checks, with this warning to explain it.
        if (!waitConnected(*ffi))
            qWarning("%s did not connect", qPrintable(peer));
        // The first image ends the wait for it and its dialog.
        w.sim.step(ffi->sessionId, 1);
        if (!QTest::qWaitFor([&] { return !ffi->ffiModel->waitingForFirstImage.value(); }))
            qWarning("%s sent no first image", qPrintable(peer));
        w.barrier();
        // Clears what connecting may have left open, because the tests compare the manager's tags
        // as whole lists.
        ffi->dialogManager().dismissAll();
        return ffi;
    }

    // Goes to the simulator and not to the app, so the app learns of the block only from the
    // peer's report. The type is also the one of the message box.
    void block(const QString &sessionId, const QString &type) { m_sim({{"op", "block_input"}, {"session", sessionId}, {"type", type}}); }

    // From the on-block report: "Request Elevation", then an administrator account.
    void request(ConnWindow &w, const QString &user, const QString &password)
    {
        // The report has to be open already, so callers wait for it before they call this.
        QVERIFY(w.click(QStringLiteral("onBlockDialog"), QStringLiteral("Request Elevation")));
        QTRY_VERIFY(w.dialog(QStringLiteral("requestElevationDialog")));
        const QString name = QStringLiteral("requestElevationDialog");
        QTest::mouseClick(w.in<QRadioButton>(name, QStringLiteral("choiceLogon")), Qt::LeftButton);
        typeInto(w.edit(name, QStringLiteral("username")), user);
        typeInto(w.edit(name, QStringLiteral("password")), password);
        // Returns right after the click; whether the peer accepts the account is for the caller to
        // wait for.
        QVERIFY(w.click(name, QStringLiteral("OK")));
    }

    // Opens the dialog and returns its quality widget, or null if none appeared in time, which
    // callers check before they use it.
    shell::CustomImageQualityWidget *openCustomQuality(ConnWindow &w, const std::shared_ptr<session::FFI> &ffi, const QString &peer)
    {
        w.sim.entries(true);
        // This await ends while the dialog is still open, since the widget is looked for only
        // afterwards.
        await(dialogs::customImageQualityDialog(ffi->sessionId, peer, ffi));
        shell::CustomImageQualityWidget *widget = nullptr;
        QTest::qWaitFor([&] {
            // Searched again in each round, as the widget may not exist at first and has to be
            // visible too.
            widget = w.view.findChild<shell::CustomImageQualityWidget *>(QStringLiteral("customImageQuality"));
            return widget && widget->isVisible();
        });
        return widget;
    }

    // Serves the whole class: it sets the peers and raises the blocks, while the cases read calls
    // and states through their own window's control.
    SimControl m_sim;
};

TAVELIN_TEST(TstSessionDialogs)
#include "tst_session_dialogs.moc"
