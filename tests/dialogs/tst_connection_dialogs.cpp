// The connection dialogs and the end-of-connection note over the stand-in
// core's simulated peers, opened as the session's message boxes open them,
// and the note's audit request against the local directory server.
#include "test_main.h"

#include "conn_window.h"
#include "directory_server.h"
#include "log_capture.h"

#include "dialogs/conn_end_audit_dialog.h"
#include "dialogs/connection_dialogs.h"
#include "shell/options.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/shared_controls.h"
#include "ui/translate.h"

#include <QCheckBox>
#include <QScopeGuard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

using namespace quillon;
using namespace tavelin::test;
using shell::CustomAlertDialog;

namespace {

// Ids of the simulated peers. They differ in what they ask for before connecting, as set up in
// connectionDialogPeers(), so a test chooses the stage it needs by choosing its peer.
const QString kLocked = QStringLiteral("100000002");
const QString kTwoFactor = QStringLiteral("100000003");
const QString kPlain = QStringLiteral("100000001");
const QString kAdmin = QStringLiteral("100000021");
const QString kAdminApproval = QStringLiteral("100000022");
const QString kAdminLocked = QStringLiteral("100000023");
const QString kTrusting = QStringLiteral("100000024");
const QString kSessions = QStringLiteral("100000025");
// Serves both as the list of the kSessions peer and as the list handed to the dialog, so the sid
// the dialog sends is one the peer knows.
const QString kWindowsSessions = QStringLiteral(R"([{"sid":"1","name":"Console: ann"},{"sid":"3","name":"RDP: ben"}])");

QJsonArray connectionDialogPeers()
{
    const QJsonObject admin{{"username", "root"}, {"password", "toor"}};
    // QJsonObject has value semantics: the approval flag goes into this copy and the plain
    // administrator account stays without it.
    QJsonObject approving = admin;
    approving["request_approval"] = true;
    return {
        QJsonObject{{"id", kPlain}},
        QJsonObject{{"id", kLocked}, {"password", "demo123"}},
        QJsonObject{{"id", kTwoFactor}, {"password", "demo123"}, {"two_factor", "123456"}},
        QJsonObject{{"id", kAdmin}, {"os_account", admin}},
        QJsonObject{{"id", kAdminApproval}, {"os_account", approving}},
        QJsonObject{{"id", kAdminLocked}, {"password", "demo123"}, {"os_account", admin}},
        QJsonObject{{"id", kTrusting}, {"two_factor", "654321"}, {"trusted_devices", true}},
        QJsonObject{{"id", kSessions}, {"windows_sessions", QJsonDocument::fromJson(kWindowsSessions.toUtf8()).array()}},
    };
}

// A dialog's answer, filled in when its task ends.
struct Answer
{
    bool done = false;
    bool value = false;
};
// Starts the dialog's task and returns at once, so the test can work the dialog while the task
// waits. The answer is shared with the coroutine and stays valid even when a failed check ends the
// test first.
std::shared_ptr<Answer> watch(QCoro::Task<bool> task)
{
    auto answer = std::make_shared<Answer>();
    // Task and answer are passed as parameters, not captured. Parameters move into the coroutine's
    // frame, while captures would die with this temporary lambda at the first suspension.
    [](QCoro::Task<bool> t, std::shared_ptr<Answer> a) -> QCoro::Task<void> {
        // The value is stored before the flag, so whoever sees done can read value.
        a->value = co_await std::move(t);
        a->done = true;
    }(std::move(task), answer);
    return answer;
}

// The directory server with an audit interface, named as the API server,
// and a signed-in token; the options go back when it goes. Asking for a note
// is switched on only once a session connected: switched on before, the
// session's peer information starts the audit id's query, an HTTP poll that
// the test's window could end half-way (its coroutine then never resumes).
struct AuditServer
{
    explicit AuditServer(ConnWindow &window) : w(window)
    {
        server = std::make_unique<DirectoryServer>();
        // A QVERIFY here would merely leave the constructor, and the test would run on without a
        // server.
        if (!server->start())
            qFatal("the directory server did not start");
        server->route("PUT", QStringLiteral("/api/audit"),
                      [](const DirectoryServer::Request &, const QString &) { return DirectoryServer::Reply::json(QJsonObject{}); }, false);
        // Needs the running server, whose address is known once it has started.
        await(w.core().mainSetOption(QStringLiteral("api-server"), server->url()));
        await(w.core().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-note")));
    }
    // The options are shared by the tests through the core, so they are cleared here, the note
    // option that session() switched on included. Empty strings are written, not the values found
    // before. This body runs before the members go, so a server that a test hasn't reset is still
    // there meanwhile.
    ~AuditServer()
    {
        await(w.core().mainSetOption(QStringLiteral("api-server"), QString()));
        await(w.core().mainSetLocalOption(QStringLiteral("access_token"), QString()));
        await(w.core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
    }
    // A test may have reset the server, and the list is then empty.
    QList<DirectoryServer::Request> puts() const { return server ? server->requestsTo("PUT", QStringLiteral("/api/audit")) : QList<DirectoryServer::Request>(); }

    // A connected session whose connection the audit knows.
    std::shared_ptr<session::FFI> session(const QString &guid = QStringLiteral("g-1"))
    {
        // Returns null when the peer doesn't connect, so callers check the pointer first. An empty
        // guid gives a session without an audit id, which noteGates() uses.
        auto ffi = w.open(kPlain);
        if (!waitConnected(*ffi))
            return nullptr;
        await(w.core().sessionSetAuditGuid(ffi->sessionId, guid));
        w.setNoteOption(true);
        return ffi;
    }

    // Used by the destructor, so the window has to outlive this object: the tests declare the
    // ConnWindow first and the AuditServer after it.
    ConnWindow &w;
    std::unique_ptr<DirectoryServer> server;
};

} // namespace

// Opens the dialogs directly, by the functions the message boxes would call, on sessions with
// simulated peers. A typical test opens a peer, waits for the phase that needs the dialog, works
// the widgets by object name, and then compares the recorded core calls and the peer's new phase.
// QTRY checks poll for what comes by itself; plain checks are used where the effect must already
// be there. w.closes counts the requests to close the connection.
class TstConnectionDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Peers and journal are set once, as the simulator keeps them from test to test.
    void initTestCase()
    {
        QVERIFY(m_sim.setPeers(connectionDialogPeers()));
        m_sim.journal(true);
    }
    void cleanupTestCase() { m_sim.journal(false); }

    // The access password: focused at once, sent trimmed, then "Logging in..."
    // until the peer describes itself and the first frame comes.
    void passwordLogsIn()
    {
        ConnWindow w;
        auto ffi = w.open(kLocked);
        QTRY_COMPARE(w.phase(ffi->sessionId), QStringLiteral("awaiting_password"));
        w.barrier();
        dialogs::enterPasswordDialog(ffi->sessionId, ffi->dialogManager());
        QTRY_VERIFY(w.dialog(QStringLiteral("connectDialog")));
        // The stored remember choice is fetched once for the dialog. The OS login without an
        // access password doesn't fetch it at all, see osLogin().
        QCOMPARE(w.sim.countOf(QStringLiteral("session_get_remember"), ffi->sessionId), 1);
        QVERIFY(!w.in<QWidget>(QStringLiteral("connectDialog"), QStringLiteral("username")));
        QLineEdit *password = w.edit(QStringLiteral("connectDialog"), QStringLiteral("password"));
        QVERIFY(password);
        QTRY_VERIFY(password->hasFocus());
        // The title is searched by its text among the labels and translated with the same engine,
        // so the check doesn't depend on the language.
        bool titled = false;
        for (auto *label : w.dialog(QStringLiteral("connectDialog"))->findChildren<QLabel *>())
            titled = titled || label->text() == shell::translate(w.engine, QStringLiteral("Password Required"));
        QVERIFY(titled);

        // Empty, it sends nothing and stays.
        QVERIFY(w.click(QStringLiteral("connectDialog"), QStringLiteral("OK")));
        QVERIFY(w.dialog(QStringLiteral("connectDialog")));
        // The peer may answer before a poll would see the loading dialog.
        bool loggingIn = false;
        // Samples the overlay at each change of dialogs and keeps a true once seen. It has to be
        // connected before Return is pressed, or the loading dialog could come and go unnoticed.
        QObject::connect(&ffi->dialogManager(), &shell::OverlayDialogManager::dialogsChanged, &w.view,
                         [&] { loggingIn = loggingIn || w.loading(QStringLiteral("Logging in...")); });
        QTest::keyClicks(password, QStringLiteral("  demo123  "));
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_VERIFY(!w.dialog(QStringLiteral("connectDialog")));
        QVERIFY(loggingIn);
        w.barrier();
        // The two empty strings are the places of the OS user name and OS password, which
        // osLogin() fills. The access password follows, without the blanks typed around it.
        QCOMPARE(w.argsOf(QStringLiteral("session_login"), ffi->sessionId),
                 (QJsonArray{ffi->sessionId, QString(), QString(), QStringLiteral("demo123"), false}));
        QVERIFY(waitConnected(*ffi));
        // Being connected isn't enough to end the loading dialog. The simulator delivers a single
        // frame here, which clears waitingForFirstImage and with it "Logging in...".
        QCOMPARE(w.sim.step(ffi->sessionId, 1), 1);
        QTRY_VERIFY(!ffi->ffiModel->waitingForFirstImage.value());
        QTRY_VERIFY(!w.loading(QStringLiteral("Logging in...")));
        QCOMPARE(w.closes, 0);
    }

    // Both ways have to lead back to the password dialog: the button, and Enter pressed on the
    // dialog itself.
    void wrongPasswordAsksAgain_data()
    {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("Retry") << false;
        QTest::newRow("Enter") << true;
    }
    void wrongPasswordAsksAgain()
    {
        QFETCH(bool, byEnter);
        ConnWindow w;
        auto ffi = w.open(kLocked);
        QTRY_COMPARE(w.phase(ffi->sessionId), QStringLiteral("awaiting_password"));
        w.barrier();
        dialogs::enterPasswordDialog(ffi->sessionId, ffi->dialogManager());
        QTRY_VERIFY(w.dialog(QStringLiteral("connectDialog")));
        typeInto(w.edit(QStringLiteral("connectDialog"), QStringLiteral("password")), QStringLiteral("wrong"));
        QVERIFY(w.click(QStringLiteral("connectDialog"), QStringLiteral("OK")));
        w.barrier();
        // The phase was the same before the wrong password was sent, so this check says something
        // only after the barrier above.
        QCOMPARE(w.phase(ffi->sessionId), QStringLiteral("awaiting_password"));
        // The test plays the part of the session's message box here: it passes the type, title and
        // text that the refusal would bring.
        dialogs::wrongPasswordDialog(ffi->sessionId, ffi->dialogManager(), QStringLiteral("re-input-password"), QStringLiteral("Wrong Password"),
                                     QStringLiteral("Wrong Password"));
        QTRY_VERIFY(w.dialog(QStringLiteral("wrongPasswordDialog")));
        // The loading dialog left by the first attempt must be gone, or it would stay beside the
        // question.
        QVERIFY(!w.loading(QStringLiteral("Logging in...")));
        QVERIFY(w.in<QAbstractButton>(QStringLiteral("wrongPasswordDialog"), QStringLiteral("Cancel")));
        if (byEnter)
            QTest::keyClick(w.dialog(QStringLiteral("wrongPasswordDialog")), Qt::Key_Return);
        else
            QVERIFY(w.click(QStringLiteral("wrongPasswordDialog"), QStringLiteral("Retry")));
        QTRY_VERIFY(w.dialog(QStringLiteral("connectDialog")));
        QVERIFY(!w.dialog(QStringLiteral("wrongPasswordDialog")));
        typeInto(w.edit(QStringLiteral("connectDialog"), QStringLiteral("password")), QStringLiteral("demo123"));
        QVERIFY(w.click(QStringLiteral("connectDialog"), QStringLiteral("OK")));
        QVERIFY(waitConnected(*ffi));
        // Neither the refusal nor the retry may ask to close the connection.
        QCOMPARE(w.closes, 0);
    }

    // Cancel and Escape of the password, wrong-password and waiting dialogs close the connection.
    void cancelClosesTheConnection()
    {
        ConnWindow w;
        auto ffi = w.open(kLocked);
        QTRY_COMPARE(w.phase(ffi->sessionId), QStringLiteral("awaiting_password"));
        w.barrier();
        dialogs::enterPasswordDialog(ffi->sessionId, ffi->dialogManager());
        QTRY_VERIFY(w.dialog(QStringLiteral("connectDialog")));
        QTest::keyClick(w.dialog(QStringLiteral("connectDialog")), Qt::Key_Escape);
        // The count runs on through the three dialogs, 1, 2 and 3. The dialog manager stays usable
        // after a close request, so one session serves for the whole test.
        QTRY_COMPARE(w.closes, 1);
        QVERIFY(!w.dialog(QStringLiteral("connectDialog")));
        dialogs::wrongPasswordDialog(ffi->sessionId, ffi->dialogManager(), QStringLiteral("re-input-password"), QStringLiteral("Wrong Password"),
                                     QStringLiteral("Wrong Password"));
        QTRY_VERIFY(w.dialog(QStringLiteral("wrongPasswordDialog")));
        QVERIFY(w.click(QStringLiteral("wrongPasswordDialog"), QStringLiteral("Cancel")));
        QTRY_COMPARE(w.closes, 2);
        dialogs::showWaitAcceptDialog(QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
                                      QStringLiteral("Please wait for the remote side to accept your session request..."), ffi->dialogManager());
        QTRY_VERIFY(w.dialog(QStringLiteral("waitAcceptDialog")));
        // A single button, as the user can do nothing but give up waiting.
        QCOMPARE(w.dialog(QStringLiteral("waitAcceptDialog"))->findChildren<QPushButton *>().size(), 1);
        // No submit: Enter leaves it.
        QTest::keyClick(w.dialog(QStringLiteral("waitAcceptDialog")), Qt::Key_Return);
        // Lets a closing that Enter might have started take effect, so that the next check would
        // notice it.
        QCoreApplication::processEvents();
        QVERIFY(w.dialog(QStringLiteral("waitAcceptDialog")));
        QTest::keyClick(w.dialog(QStringLiteral("waitAcceptDialog")), Qt::Key_Escape);
        QTRY_COMPARE(w.closes, 3);
    }

    // The OS login of administrator terminals, alone, with approval and with the access password.
    void osLogin_data()
    {
        // The variant selects the dialog function: "both" opens the one with the access password,
        // the other two open the plain OS login, with the approval flag set for "approval".
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("variant");
        QTest::newRow("login") << kAdmin << "login";
        QTest::newRow("login with approval") << kAdminApproval << "approval";
        QTest::newRow("login and password") << kAdminLocked << "both";
    }
    void osLogin()
    {
        QFETCH(QString, peer);
        QFETCH(QString, variant);
        ConnWindow w;
        session::StartArguments arguments;
        arguments.isTerminal = true;
        auto ffi = w.open(peer, arguments);
        QTRY_COMPARE(w.phase(ffi->sessionId), QStringLiteral("awaiting_password"));
        w.barrier();
        if (variant == QLatin1String("both"))
            dialogs::enterUserLoginAndPasswordDialog(ffi->sessionId, ffi->dialogManager());
        else
            dialogs::enterUserLoginDialog(ffi->sessionId, ffi->dialogManager(), variant == QLatin1String("approval"));
        const QString d = QStringLiteral("connectDialog");
        QTRY_VERIFY(w.dialog(d));
        QLineEdit *user = w.edit(d, QStringLiteral("username"));
        QLineEdit *osPassword = w.edit(d, QStringLiteral("osPassword"));
        QVERIFY(user && osPassword);
        QLineEdit *password = w.edit(d, QStringLiteral("password"));
        // Compares two truths: the field must be there for "both" and missing for the other
        // variants.
        QCOMPARE(password != nullptr, variant == QLatin1String("both"));
        QCOMPARE(w.sim.countOf(QStringLiteral("session_get_remember"), ffi->sessionId), variant == QLatin1String("both") ? 1 : 0);
        // The remember box belongs to the access password: there is no box exactly when the
        // variant isn't "both".
        QVERIFY(!w.in<QCheckBox>(d, QStringLiteral("remember")) == (variant != QLatin1String("both")));
        // No field takes the focus by itself beside a user name.
        QTest::qWait(PasswordWidgetFocusDelay);
        // Checked after a wait, since a focus request may come with a delay after the dialog is
        // shown.
        QVERIFY(!osPassword->hasFocus());
        if (password)
            QVERIFY(!password->hasFocus());

        // An empty user name is refused until it is edited.
        auto *error = w.in<QLabel>(d, QStringLiteral("usernameError"));
        QVERIFY(error);
        // Three blanks are trimmed to nothing, so they count as an empty user name, and the dialog
        // stays open with the error shown.
        QTest::keyClicks(user, QStringLiteral("   "));
        QVERIFY(w.click(d, QStringLiteral("OK")));
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), shell::translate(w.engine, QStringLiteral("Empty Username")));
        QVERIFY(w.dialog(d));
        // The blanks typed before are still in the field, which now holds "   root ". The login
        // must carry "root", and the first new key already hides the error.
        QTest::keyClicks(user, QStringLiteral("root "));
        QVERIFY(!error->isVisible());
        typeInto(osPassword, QStringLiteral(" toor"));
        if (password)
            typeInto(password, QStringLiteral("demo123 "));
        QVERIFY(w.click(d, QStringLiteral("OK")));
        // No polling: the dialog has to be gone by the time the click returns.
        QVERIFY(!w.dialog(d));
        // With approval the user waits for somebody at the other side, so the waiting dialog with
        // its Cancel takes the place of "Logging in...".
        if (variant == QLatin1String("approval")) {
            auto *wait = w.dialog(QStringLiteral("waitAcceptDialog"));
            QVERIFY(wait);
            QVERIFY(!w.loading(QStringLiteral("Logging in...")));
            const auto buttons = wait->findChildren<QPushButton *>();
            QCOMPARE(buttons.size(), 1);
            QCOMPARE(buttons.first()->objectName(), QStringLiteral("Cancel"));
            bool titled = false;
            for (auto *label : wait->findChildren<QLabel *>())
                titled = titled || label->text() == shell::translate(w.engine, QStringLiteral("Prompt"));
            QVERIFY(titled);
        } else {
            QVERIFY(w.loading(QStringLiteral("Logging in...")));
        }
        w.barrier();
        // The values arrive trimmed at either end. Without an access password field an empty
        // string holds its place, so the order of the arguments is the same for the three
        // variants.
        QCOMPARE(w.argsOf(QStringLiteral("session_login"), ffi->sessionId),
                 (QJsonArray{ffi->sessionId, QStringLiteral("root"), QStringLiteral("toor"), password ? QStringLiteral("demo123") : QString(), false}));
        QTRY_COMPARE(w.phase(ffi->sessionId), QStringLiteral("connected"));
    }

    void twoFactor_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("trust");
        QTest::addColumn<bool>("connects");
        // Five digits leave OK disabled, but Enter in the field still sends them. The peer refuses
        // and asks for the code again.
        QTest::newRow("five digits and Enter") << kTwoFactor << "12345" << false << false;
        QTest::newRow("the code") << kTwoFactor << "123456" << false << true;
        QTest::newRow("trusted device") << kTrusting << "654321" << true << true;
    }
    void twoFactor()
    {
        QFETCH(QString, peer);
        QFETCH(QString, typed);
        QFETCH(bool, trust);
        QFETCH(bool, connects);
        ConnWindow w;
        session::StartArguments arguments;
        // Given at the start, so a peer that wants a password doesn't stop for it and the session
        // goes straight to the second factor.
        arguments.password = QStringLiteral("demo123");
        auto ffi = w.open(peer, arguments);
        QTRY_COMPARE(w.phase(ffi->sessionId), QStringLiteral("awaiting_second_factor"));
        w.barrier();
        dialogs::enter2FaDialog(ffi->sessionId, ffi->dialogManager());
        const QString d = QStringLiteral("twoFactorDialog");
        QTRY_VERIFY(w.dialog(d));
        auto *trustBox = w.in<QCheckBox>(d, QStringLiteral("trust"));
        // The box is offered by the peer set up with trusted_devices and by no other row here.
        QCOMPARE(trustBox != nullptr, trust);
        auto *ok = w.in<QPushButton>(d, QStringLiteral("OK"));
        QVERIFY(ok && !ok->isEnabled());
        QLineEdit *code = w.edit(d, QStringLiteral("code"));
        typeInto(code, typed);
        QCOMPARE(ok->isEnabled(), typed.size() == 6);
        if (trustBox)
            trustBox->setChecked(true);
        if (typed.size() == 6)
            QVERIFY(w.click(d, QStringLiteral("OK")));
        else
            QTest::keyClick(code, Qt::Key_Return);
        // The dialog closes on sending, before the peer has judged the code, so it goes for the
        // refused code as well.
        QTRY_VERIFY(!w.dialog(d));
        QVERIFY(w.loading(QStringLiteral("Logging in...")));
        w.barrier();
        // The third value is the choice of the trust box, false where there is no box.
        QCOMPARE(w.argsOf(QStringLiteral("session_send2fa"), ffi->sessionId), (QJsonArray{ffi->sessionId, typed, trust}));
        // A refused code brings back the phase the session was in before. The barrier and the
        // recorded call above show that the code was really sent by then.
        if (connects)
            QVERIFY(waitConnected(*ffi));
        else
            QTRY_COMPARE(w.phase(ffi->sessionId), QStringLiteral("awaiting_second_factor"));
    }

    // Two sessions: the first is chosen and sent without a change; the
    // desktop then names it.
    void windowsSessionChosen()
    {
        ConnWindow w;
        auto ffi = w.open(kSessions);
        QTRY_COMPARE(w.phase(ffi->sessionId), QStringLiteral("awaiting_session_choice"));
        w.barrier();
        dialogs::showWindowsSessionsDialog(QStringLiteral("Multiple Windows sessions found"), QStringLiteral("Please select the session you want to connect to"),
                                           ffi->dialogManager(), ffi->sessionId, kWindowsSessions);
        const QString d = QStringLiteral("windowsSessionsDialog");
        QTRY_VERIFY(w.dialog(d));
        auto *chooser = w.in<shell::ComboBox>(d, QStringLiteral("windowsSessions"));
        QVERIFY(chooser);
        QCOMPARE(chooser->comboBox()->count(), 2);
        QCOMPARE(chooser->currentValue(), QStringLiteral("Console: ann"));
        // With sessions to choose from there is no way out but Connect. Cancel appears when the
        // list is unusable, see windowsSessionsUnusable().
        QVERIFY(!w.in<QAbstractButton>(d, QStringLiteral("Cancel")));
        QVERIFY(w.click(d, QStringLiteral("Connect")));
        QTRY_VERIFY(!w.dialog(d));
        QVERIFY(waitConnected(*ffi));
        // What goes out is the sid, as a string, while the chooser shows the name.
        QCOMPARE(w.argsOf(QStringLiteral("session_send_selected_session_id"), ffi->sessionId), (QJsonArray{ffi->sessionId, QStringLiteral("1")}));
        // Asks the simulator itself, so this shows that the peer took over the choice and not
        // merely that a call was made.
        const QJsonObject desktop = w.sim({{"op", "desktop"}, {"session", ffi->sessionId}});
        QCOMPARE(desktop[QStringLiteral("windows_session")].toString(), QStringLiteral("Console: ann"));
    }

    // A list that is empty, unreadable or without usable records sends nothing; Cancel closes the connection.
    void windowsSessionsUnusable_data()
    {
        QTest::addColumn<QString>("list");
        QTest::newRow("empty") << "[]";
        QTest::newRow("unreadable") << "[{\"sid\":";
        QTest::newRow("not a list") << "{\"sid\":\"1\",\"name\":\"a\"}";
        // A number as sid, a missing sid and a missing name: a record needs both as strings, so
        // the three are skipped and nothing is left to choose.
        QTest::newRow("records without texts") << R"([{"sid":1,"name":"a"},{"name":"b"},{"sid":"2"}])";
    }
    void windowsSessionsUnusable()
    {
        QFETCH(QString, list);
        ConnWindow w;
        LogCapture log;
        // A peer without sessions of its own will do: the dialog reads the list it is handed.
        auto ffi = w.open(kPlain);
        QVERIFY(waitConnected(*ffi));
        dialogs::showWindowsSessionsDialog(QStringLiteral("t"), QStringLiteral("x"), ffi->dialogManager(), ffi->sessionId, list);
        const QString d = QStringLiteral("windowsSessionsDialog");
        QTRY_VERIFY(w.dialog(d));
        QCOMPARE(w.in<shell::ComboBox>(d, QStringLiteral("windowsSessions"))->comboBox()->count(), 0);
        // click() reports false here: with nothing to choose, Connect can't be pressed.
        QVERIFY(!w.click(d, QStringLiteral("Connect")));
        // An empty list is valid and may pass without a log line. The other rows must leave one,
        // either for the whole text or for a record.
        QVERIFY(log.contains(QStringLiteral("Failed to read the Windows sessions")) || log.contains(QStringLiteral("Skipping Windows session record"))
                || list == QLatin1String("[]"));
        QVERIFY(w.click(d, QStringLiteral("Cancel")));
        QTRY_COMPARE(w.closes, 1);
        // Without the barrier a call still under way could be missed, and the count of zero would
        // prove nothing.
        w.barrier();
        QCOMPARE(w.sim.countOf(QStringLiteral("session_send_selected_session_id"), ffi->sessionId), 0);
    }

    // Each gate alone keeps the note from being asked; nothing is shown.
    void noteGates_data()
    {
        QTest::addColumn<QString>("gate");
        QTest::newRow("option off") << "option";
        QTest::newRow("no audit server") << "server";
        QTest::newRow("no audit id") << "guid";
        QTest::newRow("a note already") << "note";
        QTest::newRow("another window keeps the session") << "shared";
    }
    void noteGates()
    {
        QFETCH(QString, gate);
        ConnWindow w;
        AuditServer audit(w);
        auto ffi = audit.session(gate == QLatin1String("guid") ? QString() : QStringLiteral("g-1"));
        QVERIFY(ffi);
        // Shows that the note would be asked before the gate is closed, so the refusal below is
        // due to that gate alone. The "guid" row is left out because its session starts without an
        // audit id.
        QVERIFY(gate == QLatin1String("guid") || dialogs::allowAskForNoteAtEndOfConnection(ffi, true));
        // Declared outside the branches so that the second window lives to the end of the test. If
        // it closed earlier, nobody else would keep the session.
        std::unique_ptr<TestWindow> other;
        if (gate == QLatin1String("option"))
            w.setNoteOption(false);
        else if (gate == QLatin1String("server"))
            await(w.core().mainSetOption(QStringLiteral("api-server"), QString()));
        else if (gate == QLatin1String("note"))
            await(w.core().sessionSendNote(ffi->sessionId, QStringLiteral("said before")));
        else if (gate == QLatin1String("shared")) {
            other = std::make_unique<TestWindow>(shell::DesktopType::remote, 2);
            session::StartArguments arguments;
            arguments.tabWindowId = 1;
            arguments.display = 0;
            arguments.displays = QList<int32_t>{0};
            other->open(kPlain, arguments);
            other->barrier();
        }
        QVERIFY(!dialogs::allowAskForNoteAtEndOfConnection(ffi, true));
        // A closed gate ends the task without a dialog, and the answer false means that closing
        // wasn't cancelled: the caller goes on and closes.
        auto answer = watch(dialogs::showConnEndAuditDialogCloseCanceled(ffi));
        QTRY_VERIFY(answer->done);
        QVERIFY(!answer->value);
        QVERIFY(!w.dialog(QStringLiteral("connEndAuditDialog")));
        // Only the close question asks whether another window keeps the session.
        QCOMPARE(dialogs::allowAskForNoteAtEndOfConnection(ffi, false), gate == QLatin1String("shared"));
        QVERIFY(!dialogs::allowAskForNoteAtEndOfConnection(nullptr, false));
    }

    void noteSaving_data()
    {
        // In the two cancelled rows the box is unticked too, to show that leaving the dialog
        // throws that change away.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("untick");
        QTest::addColumn<QString>("finish");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("OK sends the note") << "x" << false << "OK" << false;
        QTest::newRow("Enter makes a new line") << "a\nb" << false << "OK" << false;
        QTest::newRow("an empty note stores the checkbox") << "" << true << "OK" << false;
        QTest::newRow("Cancel") << "x" << true << "Cancel" << true;
        QTest::newRow("Escape") << "x" << true << "Escape" << true;
    }
    void noteSaving()
    {
        QFETCH(QString, typed);
        QFETCH(bool, untick);
        QFETCH(QString, finish);
        QFETCH(bool, cancelled);
        ConnWindow w;
        AuditServer audit(w);
        auto ffi = audit.session();
        QVERIFY(ffi);
        LogCapture log;
        auto answer = watch(dialogs::showConnEndAuditDialogCloseCanceled(ffi));
        const QString d = QStringLiteral("connEndAuditDialog");
        QTRY_VERIFY(w.dialog(d));
        QCOMPARE(buttonKeys(w.dialog(d)), (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
        auto *field = w.in<QPlainTextEdit>(d, QStringLiteral("noteField"));
        QVERIFY(field);
        QTRY_VERIFY(field->hasFocus());
        // The field offers room for five lines or more, measured in its own font.
        QVERIFY(field->minimumHeight() >= 5 * field->fontMetrics().lineSpacing());
        const QStringList lines = typed.split(QLatin1Char('\n'));
        // A line break has to arrive as a Return key, so "a\nb" is typed as a, Return, b. An empty
        // text splits into one empty line, and no key is pressed.
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClicks(field, lines[i]);
        }
        QCoreApplication::processEvents();
        // Enter never submits from the note.
        QVERIFY(w.dialog(d));
        QCOMPARE(field->toPlainText(), typed);
        auto *ask = w.in<QCheckBox>(d, QStringLiteral("askAgain"));
        // Ticked at first because session() switched the option on.
        QVERIFY(ask && ask->isChecked());
        if (untick)
            ask->setChecked(false);
        // Sent to the note field, which has the focus, so Escape must get through the text editor
        // to the dialog.
        if (finish == QLatin1String("Escape"))
            QTest::keyClick(field, Qt::Key_Escape);
        else
            QVERIFY(w.click(d, finish));
        QTRY_VERIFY(answer->done);
        QCOMPARE(answer->value, cancelled);
        QVERIFY(!w.dialog(d));
        w.barrier();
        const auto puts = audit.puts();
        // OK with an empty note closes the dialog and stores the checkbox, but there is nothing to
        // send.
        if (cancelled || typed.isEmpty()) {
            QCOMPARE(puts.size(), 0);
        } else {
            QCOMPARE(puts.size(), 1);
            // The token that AuditServer put into the local option.
            QCOMPARE(puts.first().headers.value("authorization"), QByteArray("Bearer tok-note"));
            QCOMPARE(puts.first().headers.value("content-type"), QByteArray("application/json"));
            // Compared as a whole object, so an extra member would fail too. The line break typed
            // in the second row arrives unchanged.
            QCOMPARE(puts.first().json(), (QJsonObject{{"guid", "g-1"}, {"note", typed}}));
            QVERIFY(log.contains(QStringLiteral("Successfully updated audit note for GUID: g-1")));
        }
        // Stored only by a save.
        QCOMPARE(w.noteOption(), cancelled || !untick);
    }

    // A build that fixes the option: no checkbox, and a save leaves the
    // option as the build has it.
    void noteOptionFixed()
    {
        ConnWindow w;
        AuditServer audit(w);
        auto ffi = audit.session();
        QVERIFY(ffi);
        // Fixed only after session() has written the option, which the gates need switched on for
        // the dialog to open.
        m_sim({{"op", "fixed_options"}, {"keys", QJsonArray{QStringLiteral("allow-ask-for-note")}}});
        // The fixed keys stay in the simulator beyond this test, and a failed check returns early.
        // The guard lifts them on either way out.
        const auto unfix = qScopeGuard([this] { m_sim({{"op", "fixed_options"}, {"keys", QJsonArray()}}); });
        auto answer = watch(dialogs::showConnEndAuditDialogCloseCanceled(ffi));
        const QString d = QStringLiteral("connEndAuditDialog");
        QTRY_VERIFY(w.dialog(d));
        QVERIFY(!w.in<QCheckBox>(d, QStringLiteral("askAgain")));
        // The stored value changes behind the dialog: a write would put "Y" back.
        await(w.core().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
        QVERIFY(w.click(d, QStringLiteral("OK")));
        QTRY_VERIFY(answer->done);
        // A save without the checkbox lets the closing go on like another one.
        QCOMPARE(answer->value, false);
        w.barrier();
        QCOMPARE(w.core().mainGetLocalOption(QStringLiteral("allow-ask-for-note")), QString());
    }

    // The 256-character limit holds for pasted text too.
    void notePasteIsCut()
    {
        ConnWindow w;
        AuditServer audit(w);
        auto ffi = audit.session();
        QVERIFY(ffi);
        auto answer = watch(dialogs::showConnEndAuditDialogCloseCanceled(ffi));
        QTRY_VERIFY(w.dialog(QStringLiteral("connEndAuditDialog")));
        auto *field = w.in<QPlainTextEdit>(QStringLiteral("connEndAuditDialog"), QStringLiteral("noteField"));
        QTest::keyClicks(field, QStringLiteral("ab"));
        // 2 + 300 characters make 302, of which the first 256 stay: "ab" and 254 of the z. The cut
        // falls at the end and leaves what was typed before.
        field->insertPlainText(QString(300, QLatin1Char('z')));
        QCOMPARE(field->toPlainText().size(), dialogs::kNoteMaxLength);
        QVERIFY(field->toPlainText().startsWith(QStringLiteral("abzz")));
        QVERIFY(w.click(QStringLiteral("connEndAuditDialog"), QStringLiteral("Cancel")));
        QTRY_VERIFY(answer->done);
    }

    // A server that never answers holds the dialog for 6 s of the window's clock.
    void noteServerSilent()
    {
        ConnWindow w;
        AuditServer audit(w);
        auto ffi = audit.session();
        QVERIFY(ffi);
        DirectoryServer::Fault silent;
        // Faults are matched by method and path. This one takes the PUT, so it can be seen in
        // puts(), but leaves it without an answer.
        silent.method = "PUT";
        silent.path = QStringLiteral("/api/audit");
        silent.noAnswer = true;
        audit.server->addFault(silent);
        LogCapture log;
        auto answer = watch(dialogs::showConnEndAuditDialogCloseCanceled(ffi));
        const QString d = QStringLiteral("connEndAuditDialog");
        QTRY_VERIFY(w.dialog(d));
        QTest::keyClicks(w.in<QPlainTextEdit>(d, QStringLiteral("noteField")), QStringLiteral("late"));
        QVERIFY(w.click(d, QStringLiteral("OK")));
        // The clock must not move before the request is under way, so this waits until the server
        // has it.
        QTRY_COMPARE(audit.puts().size(), 1);
        // While the save is pending the dialog shows progress and locks both buttons, so it can't
        // be sent twice or left half-way by a click.
        QVERIFY(w.in<QProgressBar>(d, QStringLiteral("progress"))->isVisible());
        QVERIFY(!w.in<QPushButton>(d, QStringLiteral("OK"))->isEnabled());
        QVERIFY(!w.in<QPushButton>(d, QStringLiteral("Cancel"))->isEnabled());
        // The window's clock is moved by hand, so no real seconds pass: at 5900 ms the dialog
        // still waits, and 100 ms more reach the limit of 6 s.
        w.clock->advance(std::chrono::milliseconds(5900));
        // An ending that came too early gets its chance to run before the next check.
        QCoreApplication::processEvents();
        QVERIFY(!answer->done);
        w.clock->advance(std::chrono::milliseconds(100));
        QTRY_VERIFY(answer->done);
        // A timeout doesn't count as cancelled: the connection closes even though the note got no
        // answer.
        QVERIFY(!answer->value);
        QVERIFY(log.contains(QStringLiteral("updateAuditNoteByGuid timeout after 6s")));
        // The request ends in the background once the server goes.
        audit.server.reset();
        // How the broken connection is reported depends on how it ends, so either line will do.
        // The limit is in real time, as the request itself doesn't follow the window's clock.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Error updating audit note: ")) || log.contains(QStringLiteral("Failed to update audit note.")), 40000);
    }

    void noteWithoutApiServer()
    {
        // Calls the sending function without a dialog or session. That await() returns shows that
        // the task ends by itself when there is no server to talk to.
        ConnWindow w;
        LogCapture log;
        await(w.core().mainSetOption(QStringLiteral("api-server"), QString()));
        await(dialogs::updateAuditNoteByGuid(w.engine, QStringLiteral("g-2"), QStringLiteral("n")));
        QVERIFY(log.contains(QStringLiteral("API server is empty, cannot update audit note")));
    }

    // The relay hints in message mode: no Cancel; Retry and "Connect via relay" keep the tab and reconnect.
    void noteRelayHints_data()
    {
        // forceRelay is the flag the reconnect has to carry: false for Retry, true for "Connect
        // via relay".
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("forceRelay");
        QTest::newRow("relay-hint Retry") << "relay-hint" << QStringList{"OK", "Retry"} << "Retry" << false;
        QTest::newRow("relay-hint2 relay") << "relay-hint2" << QStringList{"OK", "Retry", "Connect via relay"} << "Connect via relay" << true;
    }
    void noteRelayHints()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, buttons);
        QFETCH(QString, press);
        QFETCH(bool, forceRelay);
        ConnWindow w;
        AuditServer audit(w);
        auto ffi = audit.session();
        QVERIFY(ffi);
        // With a type, title and text the same dialog also stands for the connection's error
        // message, and the type decides on the buttons.
        auto answer = watch(dialogs::showConnEndAuditDialogCloseCanceled(ffi, type, QStringLiteral("Connection Error"), QStringLiteral("Failed")));
        const QString d = QStringLiteral("connEndAuditDialog");
        QTRY_VERIFY(w.dialog(d));
        QCOMPARE(buttonKeys(w.dialog(d)), buttons);
        QTest::keyClicks(w.in<QPlainTextEdit>(d, QStringLiteral("noteField")), QStringLiteral("r"));
        QVERIFY(w.click(d, press));
        QTRY_VERIFY(answer->done);
        // True keeps the tab, here because the session reconnects and not because the user
        // cancelled.
        QVERIFY(answer->value);
        w.barrier();
        // The typed note is sent even though the connection isn't ended for good.
        QCOMPARE(audit.puts().size(), 1);
        QTRY_COMPARE(w.sim.countOf(QStringLiteral("session_reconnect"), ffi->sessionId), 1);
        QCOMPARE(w.argsOf(QStringLiteral("session_reconnect"), ffi->sessionId), (QJsonArray{ffi->sessionId, forceRelay}));
        QVERIFY(waitConnected(*ffi));
    }

    // Asked to leave: the note when it applies, else the close question.
    void clientCloseAsks_data()
    {
        QTest::addColumn<bool>("note");
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("closes");
        QTest::newRow("note, OK") << true << "OK" << 1;
        QTest::newRow("note, Cancel") << true << "Cancel" << 0;
        QTest::newRow("question, OK") << false << "OK" << 1;
        QTest::newRow("question, Cancel") << false << "Cancel" << 0;
    }
    void clientCloseAsks()
    {
        QFETCH(bool, note);
        QFETCH(QString, press);
        QFETCH(int, closes);
        ConnWindow w;
        AuditServer audit(w);
        auto ffi = audit.session();
        QVERIFY(ffi);
        // Closes one of the gates that noteGates() goes through, which leaves the plain question.
        if (!note)
            w.setNoteOption(false);
        dialogs::clientClose(ffi->sessionId, ffi);
        if (note) {
            QTRY_VERIFY(w.dialog(QStringLiteral("connEndAuditDialog")));
            QVERIFY(w.click(QStringLiteral("connEndAuditDialog"), press));
        } else {
            // The message box is found by its tag, joined from the session id, type, title and
            // text. It has to match character for character, so a changed wording of the question
            // must be changed here too.
            const QString tag = QStringList{ffi->sessionId, QStringLiteral("info"), QStringLiteral("Close"),
                                            QStringLiteral("Are you sure to close the connection?"), QString()}
                                    .join(QLatin1Char('-'));
            QTRY_VERIFY(ffi->dialogManager().existing(tag));
            QVERIFY(!w.dialog(QStringLiteral("connEndAuditDialog")));
            auto *button = ffi->dialogManager().dialogWidget(tag)->findChild<QPushButton *>(press);
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
            QTRY_VERIFY(!ffi->dialogManager().existing(tag));
        }
        QTRY_COMPARE(w.closes, closes);
        // Where no close is expected, the comparison above passes at once. The wait gives a late
        // close, or a second one after OK, time to show up.
        QTest::qWait(50);
        QCOMPARE(w.closes, closes);
    }

    // The in-session note starts from the connection's note and hands the new one to the core.
    void inSessionNote()
    {
        ConnWindow w;
        auto ffi = w.open(kPlain);
        QVERIFY(waitConnected(*ffi));
        // Stored through the core before the dialog opens, which has to fetch it as its starting
        // text.
        await(w.core().sessionSendNote(ffi->sessionId, QStringLiteral("first")));
        dialogs::showAuditDialog(ffi);
        const QString d = QStringLiteral("auditNoteDialog");
        QTRY_VERIFY(w.dialog(d));
        auto *field = w.in<QPlainTextEdit>(d, QStringLiteral("noteField"));
        QCOMPARE(field->toPlainText(), QStringLiteral("first"));
        // The new line is meant to follow the old note, so the cursor is first put at the end.
        field->moveCursor(QTextCursor::End);
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, QStringLiteral("second"));
        QVERIFY(w.dialog(d));
        QVERIFY(w.click(d, QStringLiteral("OK")));
        QTRY_VERIFY(!w.dialog(d));
        w.barrier();
        // The whole text replaces the old note, line break included. Nothing is appended on the
        // core's side.
        QCOMPARE(w.core().sessionGetLastAuditNote(ffi->sessionId), QStringLiteral("first\nsecond"));
    }

    // What the user typed (passwords, codes, notes) reaches no log line of the app or the core.
    void typedSecretsStayOutOfLogs()
    {
        // Created before the inner block and read after it, so the lines written while the window
        // and the audit setup are torn down are searched as well.
        FullLogCapture capture;
        {
            ConnWindow w;
            AuditServer audit(w);
            auto ffi = w.open(kTwoFactor);
            QTRY_COMPARE(w.phase(ffi->sessionId), QStringLiteral("awaiting_password"));
            w.barrier();
            dialogs::enterPasswordDialog(ffi->sessionId, ffi->dialogManager());
            QTRY_VERIFY(w.dialog(QStringLiteral("connectDialog")));
            typeInto(w.edit(QStringLiteral("connectDialog"), QStringLiteral("password")), QStringLiteral("Wr0ng-pa55"));
            QVERIFY(w.click(QStringLiteral("connectDialog"), QStringLiteral("OK")));
            w.barrier();
            dialogs::enterPasswordDialog(ffi->sessionId, ffi->dialogManager());
            QTRY_VERIFY(w.dialog(QStringLiteral("connectDialog")));
            typeInto(w.edit(QStringLiteral("connectDialog"), QStringLiteral("password")), QStringLiteral("demo123"));
            QVERIFY(w.click(QStringLiteral("connectDialog"), QStringLiteral("OK")));
            QTRY_COMPARE(w.phase(ffi->sessionId), QStringLiteral("awaiting_second_factor"));
            w.barrier();
            // The first code is refused and the session keeps asking, the second one connects.
            // Refused and accepted input alike must stay out of the log.
            for (const QString &code : {QStringLiteral("864209"), QStringLiteral("123456")}) {
                dialogs::enter2FaDialog(ffi->sessionId, ffi->dialogManager());
                QTRY_VERIFY(w.dialog(QStringLiteral("twoFactorDialog")));
                typeInto(w.edit(QStringLiteral("twoFactorDialog"), QStringLiteral("code")), code);
                QVERIFY(w.click(QStringLiteral("twoFactorDialog"), QStringLiteral("OK")));
                w.barrier();
            }
            QVERIFY(waitConnected(*ffi));
            // Done by hand because audit.session() opens the plain peer, which asks for neither a
            // password nor a code.
            await(w.core().sessionSetAuditGuid(ffi->sessionId, QStringLiteral("g-3")));
            w.setNoteOption(true);
            auto answer = watch(dialogs::showConnEndAuditDialogCloseCanceled(ffi));
            QTRY_VERIFY(w.dialog(QStringLiteral("connEndAuditDialog")));
            QTest::keyClicks(w.in<QPlainTextEdit>(QStringLiteral("connEndAuditDialog"), QStringLiteral("noteField")), QStringLiteral("n0te-Secret-77"));
            QVERIFY(w.click(QStringLiteral("connEndAuditDialog"), QStringLiteral("OK")));
            QTRY_VERIFY(answer->done);
            QTRY_COMPARE(audit.puts().size(), 1);
        }
        const QString text = capture.text();
        // Proves that the capture works, since the search below would also pass on an empty log.
        // The line gives the note's length, 14 characters, in place of its text.
        QVERIFY(text.contains(QStringLiteral("Updating audit note for GUID: g-3, note length: 14")));
        // The entry that was found becomes the failure message, so a failing run names what got
        // into the log.
        for (const char *secret : {"Wr0ng-pa55", "demo123", "864209", "123456", "n0te-Secret-77"})
            QVERIFY2(!text.contains(QLatin1String(secret)), secret);
    }

private:
    // In milliseconds. It has to outlast the delay after which a field would ask for the focus, or
    // the checks in osLogin() would pass too early.
    static constexpr int PasswordWidgetFocusDelay = 120;
    SimControl m_sim;
};

TAVELIN_TEST(TstConnectionDialogs)
#include "tst_connection_dialogs.moc"
