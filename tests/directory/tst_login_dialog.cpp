// The sign-in dialogs of a main window over the stand-in core against the
// local directory server: password, e-mail and second-factor codes, the
// providers' list, identity-provider sign-ins run by the core, sign-out.
#include "../session/session_windows.h"
#include "account_window.h"
#include "directory_server.h"
#include "platform_fixture.h"
#include "sim_control.h"
#include "test_main.h"

#include "dialogs/password_widget.h"
#include "dialogs/validation_field.h"
#include "dialogs/login_dialog.h"
#include "dialogs/oidc_auth.h"
#include "directory/user_model.h"
#include "engine/fake_window_plugins.h"
#include "remote/toolbar/toolbar_buttons.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "shell/app_start.h"
#include "ui/custom_alert_dialog.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMainWindow>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>

using namespace quillon;
using namespace quillon::directory;
using namespace tavelin::test;

namespace signin_test {

// Timers that run only when the test says so.
class ManualSignInClock : public SignInClock
{
public:
    // The code that asked for a timer owns it through the pointer start() returns; the clock keeps
    // only a weak one. Letting that pointer go is therefore what stops a timer.
    struct Timer : SignInTimer
    {
        // An empty function marks a spent timer: tick() empties it for a one-shot, and both live()
        // and the clean-up in tick() then count the timer as gone even if its owner still holds
        // it.
        std::function<void()> onTimeout;
        bool repeat = false;
    };

    // The interval is dropped on purpose: a timer never fires by itself, however long the test
    // waits, and every tick() counts as its time having come. A null or released return value
    // means nothing is left to fire.
    std::shared_ptr<SignInTimer> start(std::chrono::milliseconds, bool repeat, std::function<void()> onTimeout) override
    {
        auto timer = std::make_shared<Timer>();
        timer->onTimeout = std::move(onTimeout);
        timer->repeat = repeat;
        m_timers.push_back(timer);
        return timer;
    }
    // Fires every live timer once; one-shot timers go.
    void tick()
    {
        // Works on a copy, because a callback may call start() and grow m_timers, which would
        // break a loop running over it. A timer started during a tick first fires on the next one.
        auto timers = m_timers;
        for (auto &weak : timers) {
            // The locked pointer keeps the timer alive while its callback runs, even when that
            // callback makes the owner drop its own reference.
            if (auto timer = weak.lock()) {
                // The callback is copied out before the one-shot is emptied and run from the copy,
                // so a callback that asks live() already sees its own one-shot timer as spent.
                auto fire = timer->onTimeout;
                if (!timer->repeat)
                    timer->onTimeout = nullptr;
                if (fire)
                    fire();
            }
        }
        // Removes timers their owners released as well as one-shots that have just fired.
        // Repeating timers stay for the next tick as long as they are held.
        std::erase_if(m_timers, [](const std::weak_ptr<Timer> &weak) {
            auto timer = weak.lock();
            return !timer || !timer->onTimeout;
        });
    }
    // Counts held timers that can still fire, without changing the list. Tests compare it with 0
    // to prove that a closed dialog, a destroyed entry or a failed attempt left no polling behind.
    int live() const
    {
        return int(std::count_if(m_timers.begin(), m_timers.end(), [](const std::weak_ptr<Timer> &weak) {
            auto timer = weak.lock();
            return timer && timer->onTimeout;
        }));
    }

private:
    // Weak on purpose: a strong reference here would keep each timer firing after its owner had
    // dropped it, and the checks on live() would then find timers that should have ended.
    std::vector<std::weak_ptr<Timer>> m_timers;
};

// A main window's bridge and session object on the stand-in core, its
// overlay, and the browser and clock of its sign-in dialogs.
struct SignInWindow
{
    // The core is initialised and awaited before the session object is created on the same engine.
    // The overlay is shown and registered as the root, and the browser and clock are set, before a
    // test can open a dialog.
    SignInWindow()
    {
        facts = std::make_shared<ScriptedFacts>();
        platform = PlatformFFI::install(engine, libraryPath("quillon"), facts);
        await(platform->init(QStringLiteral("main")));
        session = session::FFI::create(engine);
        // The manager is handed over as a function that captures this, as the browser function
        // below also does. The object must therefore stay at one address; the fixture holds it
        // through a unique_ptr and does not move it.
        session->userModel->setDialogManager([this] { return &manager; });
        shell::useCoreTranslations(engine);
        overlay.resize(900, 800);
        overlay.show();
        // The tests check hasFocus() and QApplication::focusWidget(), which need an active window.
        // If activation fails this only warns, so the warning explains focus checks that fail
        // later on.
        overlay.activateWindow();
        if (!QTest::qWaitForWindowActive(&overlay))
            qWarning("the overlay did not become active");
        shell::setRootOverlay(engine, &overlay);
        clock = std::make_shared<ManualSignInClock>();
        // Stands in for the browser: it records the address and reports success, so no page opens
        // and a test can check both what was launched and how often.
        setSignInServices(engine, {[this](const QUrl &url) {
                                       launched.append(url.toString());
                                       return true;
                                   },
                                   clock});
    }
    ~SignInWindow()
    {
        // Teardown goes from the dialogs inwards. Dismissing ends the open dialogs, the event turn
        // lets their waiting tasks go on, settle() waits for the core calls made so far, and the
        // directory pulls end before the session they work on is released.
        manager.dismissAll();
        QCoreApplication::processEvents();
        settle();
        waitForDirectoryPulls(*session);
        session.reset();
        // Waits once more for calls queued while the session was being released, then takes the
        // overlay out of the engine before the overlay member itself is destroyed.
        settle();
        shell::setRootOverlay(engine, nullptr);
    }
    QuillonImpl &core() { return platform->ffiBind(); }
    // The core answers in order: one more answer means the calls before it are done.
    void settle() { await(core().mainGetApiServer()); }

    // The declaration order matters: members are destroyed in reverse, so the overlay goes before
    // the manager, and the engine, on which the manager, platform and session are built, goes
    // last.
    engine::Engine engine;
    std::shared_ptr<ScriptedFacts> facts;
    std::shared_ptr<PlatformFFI> platform;
    std::shared_ptr<session::FFI> session;
    shell::OverlayDialogManager manager{engine};
    QWidget overlay;
    std::shared_ptr<ManualSignInClock> clock;
    // Addresses in the order they were opened. The tests compare the whole list or its size, so
    // opening the same page twice shows up as a second element.
    QStringList launched;
};

// A task run to its end in the background; the test looks at it later.
template<typename T>
struct Running
{
    // Set after value, so a test has to see done before it dereferences value. For a sign-in
    // dialog T is itself optional: the outer level says the task has ended, the inner one what the
    // dialog returned.
    bool done = false;
    std::optional<T> value;
};

// Starts the task without waiting for it, so the test can go on to type and click in the dialog
// the task is waiting for. The caller gets the record that the task fills in at its end.
template<typename T>
std::shared_ptr<Running<T>> runInBackground(QCoro::Task<T> task)
{
    auto running = std::make_shared<Running<T>>();
    // The lambda captures nothing and takes the task and the record as parameters. Parameters are
    // moved into the coroutine's frame, while captures would live in the temporary lambda, which
    // is gone after this statement although the coroutine may still be suspended.
    [](QCoro::Task<T> task, std::shared_ptr<Running<T>> running) -> QCoro::Task<void> {
        running->value = co_await std::move(task);
        // Reached only when the task returned a value. If the task ends with an exception, done
        // stays false and the test's wait for it times out.
        running->done = true;
    }(std::move(task), running);
    return running;
}

// Text goes in at the cursor and nothing is cleared first, so a second call adds to what is there:
// "12345" followed by "6" leaves "123456". Tests that need an empty field clear it themselves.
void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

// Gives the message a user would see under the field, and an empty string both when there is no
// label and when the label is hidden. A hidden label that still holds an old text thus counts as
// no error.
QString errorUnder(QWidget *field)
{
    // isVisibleTo() asks whether the label would show if the field did, so the answer depends on
    // the label's own state and not on whether the window is on screen.
    auto *label = field->findChild<QLabel *>(QStringLiteral("error"));
    return label && label->isVisibleTo(field) ? label->text() : QString();
}

// A well-formed picture with no script and no outside reference, so it can serve as the icon that
// the button accepts from the server.
const QString kIconSvg = QStringLiteral(
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='10' height='10' fill='#0a0'/></svg>");

} // namespace signin_test

using namespace signin_test;

// Each test gets a new server and window from init(). Tests that leave a dialog open end by
// dismissing it and waiting for the task's done flag, so that no sign-in is still suspended when
// cleanup() takes the window away.
class TstLoginDialog : public QObject
{
    Q_OBJECT

private:
    // Declared before the window so that it is destroyed after it: the window's teardown still
    // waits for work that may need an answer from the server.
    std::unique_ptr<DirectoryServer> m_server;
    std::unique_ptr<SignInWindow> m_window;

    QuillonImpl &core() { return m_window->core(); }
    std::shared_ptr<UserModel> user() { return m_window->session->userModel; }
    QString local(const char *key) { return core().mainGetLocalOption(QLatin1String(key)); }
    // Waits for the core's answer, so a dialog opened on the next line already starts from the new
    // value. Reading through local() needs no wait.
    void setLocal(const char *key, const QString &value) { await(core().mainSetLocalOption(QLatin1String(key), value)); }

    // Opens the dialog and waits for its providers' list.
    std::shared_ptr<Running<std::optional<bool>>> open()
    {
        // Counts the requests made so far, so that a second open() in the same test waits for its
        // own request. With one earlier request the wait below is for exactly two; a dialog that
        // asked twice would fail it.
        const qsizetype asked = m_server->requestsTo("GET", QStringLiteral("/api/login-options")).size();
        auto result = runInBackground(loginDialog(user()));
        // QTRY_COMPARE returns without a value when it fails, which does not compile in a function
        // that returns one, so it sits in a lambda. After a failure open() still goes on and
        // returns, with the test already marked as failed.
        [&] { QTRY_COMPARE(m_server->requestsTo("GET", QStringLiteral("/api/login-options")).size(), asked + 1); }();
        // Runs the events that are due now. The server having seen the request does not mean the
        // list is in the dialog, so tests that use a provider wait for its entry as well.
        QTest::qWait(0);
        return result;
    }
    // Looks the dialog up anew on each call and gives null when none is open. The helpers for the
    // name, the password and the login button dereference it unchecked, so they may only be called
    // while the dialog is there.
    QWidget *dialog() { return m_window->overlay.findChild<QWidget *>(QStringLiteral("loginDialog")); }
    QLineEdit *usernameEdit() { return dialog()->findChild<dialogs::DialogTextField *>(QStringLiteral("usernameField"))->lineEdit(); }
    dialogs::PasswordWidget *passwordWidget() { return dialog()->findChild<dialogs::PasswordWidget *>(QStringLiteral("passwordField")); }
    QPushButton *loginButton() { return dialog()->findChild<QPushButton *>(QStringLiteral("loginButton")); }
    // Only the name is cleared, because the dialog fills it from the stored user. The password is
    // added to whatever its field already holds, which is nothing in a freshly opened dialog.
    void fill(const QString &name, const QString &password)
    {
        usernameEdit()->clear();
        typeInto(usernameEdit(), name);
        typeInto(passwordWidget()->field()->lineEdit(), password);
    }
    // Null while the list has not arrived and also once the dialog has gone, so it can stand
    // inside a QTRY condition. The name must be spelled as the server sent it, since it is part of
    // the object name.
    WidgetOP *provider(const QString &name)
    {
        return dialog() ? dialog()->findChild<WidgetOP *>(QStringLiteral("provider:") + name) : nullptr;
    }
    QWidget *codeDialog() { return m_window->overlay.findChild<QWidget *>(QStringLiteral("verificationDialog")); }
    // One provider comes with an icon from the server and one without. The third value is the
    // account that an approved sign-in ends up in: approving github signs in ann.
    void setProviders()
    {
        m_server->setProviders({{QStringLiteral("github"), kIconSvg, QStringLiteral("ann")},
                                {QStringLiteral("keycloak"), QString(), QStringLiteral("cleo")}},
                               true);
    }
    // Drives the dialog's polling by hand while real time passes for the network. It gives up
    // after 20 seconds without failing the test, so a test that relies on the condition has to
    // check it afterwards.
    void tickUntil(const std::function<bool()> &condition)
    {
        QElapsedTimer timer;
        timer.start();
        // The condition is looked at before each tick, so one that already holds causes no tick at
        // all, and the last tick is the one that made it true.
        while (!condition() && timer.elapsed() < 20000) {
            m_window->clock->tick();
            QTest::qWait(50);
        }
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<DirectoryServer>();
        QVERIFY(m_server->start());
        // The three accounts stand for the three ways a password sign-in can go: ann gets a token
        // at once, ben is asked for an e-mailed code, and cleo for a second-factor code.
        auto ann = DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-pass-1"), QStringLiteral("Ann Lee"));
        m_server->addUser(ann);
        auto ben = DirectoryServer::User::make(QStringLiteral("ben"), QStringLiteral("ben-pass-2"), QString(),
                                               DirectoryServer::SignInCheck::emailCode);
        // This address comes back in the verification dialog, where emailCode() expects it in a
        // read-only field.
        ben.email = QStringLiteral("ben@example.org");
        m_server->addUser(ben);
        m_server->addUser(DirectoryServer::User::make(QStringLiteral("cleo"), QStringLiteral("cleo-pass-3"), QStringLiteral("Cleo"),
                                                      DirectoryServer::SignInCheck::secondFactor));
        m_window = std::make_unique<SignInWindow>();
        // Each test has its own server, so the core has to be pointed at the new one before a
        // dialog asks for anything.
        await(core().mainSetOption(QStringLiteral("api-server"), m_server->url()));
        setLocal("enable-http-through-core", QStringLiteral("N"));
        // Every test starts signed out: a token or user left in the core's local options would
        // fill in the name, or let the checks for an empty token fail for the wrong reason.
        setLocal("access_token", QString());
        setLocal("user_info", QString());
        // Ends a provider sign-in that may still be under way in the core, so that its result
        // cannot reach the dialog of this test.
        await(core().mainAccountAuthCancel());
    }
    void cleanup()
    {
        // The window goes first, because its destructor waits for the core and for directory pulls
        // while the server is still there to answer them.
        m_window.reset();
        m_server.reset();
    }

    // ---- the password sign-in ----

    void oneDialogForTwoCalls()
    {
        // Stores a user but no token: the state of someone who is signed out and whose name is
        // still known. The dialog takes "ann" from here.
        setLocal("user_info", QStringLiteral(R"({"name":"ann","display_name":"Ann Lee","avatar":"","status":1})"));
        auto first = open();
        // Calls loginDialog() directly, since open() would wait for another request for the list,
        // and a call that joins the open dialog makes none.
        auto second = runInBackground(loginDialog(user()));
        QTest::qWait(20);
        // The manager keeps one tag for each open dialog, so a size of 1 shows that the second
        // call did not stack another dialog on the first.
        QCOMPARE(m_window->manager.tags().size(), 1);
        QCOMPARE(m_server->requestsTo("GET", QStringLiteral("/api/login-options")).size(), 1);
        QCOMPARE(usernameEdit()->text(), QStringLiteral("ann")); // from the stored user
        QVERIFY(usernameEdit()->hasFocus());
        // The close icon belongs to the frame around the dialog's content, so it is searched from
        // the window and not from the content widget.
        auto *close = dialog()->window()->findChild<QWidget *>(QStringLiteral("closeIcon"));
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(first->done && second->done);
        // An empty inner value would turn into true and fail here. The check thus tells an
        // explicit false, given when the user closes the dialog, from the empty result of a dialog
        // dismissed from outside.
        QCOMPARE(first->value->value_or(true), false);
        // Both callers get the outcome of the one dialog, so joining an open sign-in is no
        // different for the caller from having opened it.
        QCOMPARE(second->value->value_or(true), false);
        // Closed, a new call opens a new dialog.
        auto third = open();
        QTRY_COMPARE(m_window->manager.tags().size(), 1);
        m_window->manager.dismissAll();
        QTRY_VERIFY(third->done);
        QCOMPARE(third->value->has_value(), false); // closed from outside
    }

    void missingInputs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("nameError");
        QTest::addColumn<QString>("passwordError");
        // The name is checked first and its message stops the check, so with both fields empty
        // only one message shows.
        QTest::newRow("both empty: only the name") << QString() << QString() << QStringLiteral("Username missed") << QString();
        QTest::newRow("no name") << QString() << QStringLiteral("x") << QStringLiteral("Username missed") << QString();
        QTest::newRow("no password") << QStringLiteral("ann") << QString() << QString() << QStringLiteral("Password missed");
        // A single blank counts as input and is not trimmed away: no message comes from the
        // dialog, the request goes out, and the server is the one to refuse it.
        QTest::newRow("blanks are input") << QStringLiteral(" ") << QStringLiteral(" ") << QString() << QString();
    }
    void missingInputs()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, nameError);
        QFETCH(QString, passwordError);
        auto result = open();
        fill(name, password);
        // Return is pressed in the name field even when the password is what is missing, so this
        // also shows that Enter submits from there.
        QTest::keyClick(usernameEdit(), Qt::Key_Return);
        QTest::qWait(0);
        auto *nameField = dialog()->findChild<dialogs::DialogTextField *>(QStringLiteral("usernameField"));
        QCOMPARE(errorUnder(nameField), nameError);
        QCOMPARE(errorUnder(passwordWidget()), passwordError);
        if (!nameError.isEmpty() || !passwordError.isEmpty()) {
            // A request sent by mistake would need a moment to reach the server. Without this wait
            // the count of 0 could be read before it arrived.
            QTest::qWait(50);
            QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/login")).size(), 0);
            // Typing clears the message.
            typeInto(nameError.isEmpty() ? passwordWidget()->field()->lineEdit() : usernameEdit(), QStringLiteral("a"));
            // One letter in the field with the message is enough; both fields are then expected to
            // show nothing.
            QCOMPARE(errorUnder(nameField), QString());
            QCOMPARE(errorUnder(passwordWidget()), QString());
        } else {
            // Only the row with blanks comes here. The server's refusal shows under the password
            // field, whichever of the two inputs was wrong.
            QTRY_COMPARE(errorUnder(passwordWidget()), QStringLiteral("Wrong username or password"));
        }
        m_window->manager.dismissAll();
        QTRY_VERIFY(result->done);
    }

    // A click on Login keeps the keyboard in the dialog, on the field with
    // the message: typing goes there and Escape closes the dialog, while
    // the page's own button under the mask never takes the focus.
    void keyboardStaysInTheDialogAfterLogin_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        // Says which field should carry the message and end up with the keyboard: true for the
        // name, false for the password.
        QTest::addColumn<bool>("onName");
        QTest::newRow("wrong password") << QStringLiteral("ann") << QStringLiteral("wrong") << false;
        QTest::newRow("no password") << QStringLiteral("ann") << QString() << false;
        QTest::newRow("no name") << QString() << QStringLiteral("x") << true;
    }
    void keyboardStaysInTheDialogAfterLogin()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, onName);
        // A focusable widget in the same overlay, lying under the mask. It gives the focus
        // somewhere wrong to go, and without it the check below would prove nothing.
        QPushButton pageButton(QStringLiteral("Login"), &m_window->overlay);
        pageButton.show();
        auto result = open();
        fill(name, password);
        // The click puts the focus on the login button, which is disabled while a request runs. Qt
        // moves the focus off a widget that gets disabled, and that is the moment when it could
        // leave the dialog.
        QTest::mouseClick(loginButton(), Qt::LeftButton);
        auto *nameField = dialog()->findChild<dialogs::DialogTextField *>(QStringLiteral("usernameField"));
        QWidget *withMessage = onName ? static_cast<QWidget *>(nameField) : passwordWidget();
        QTRY_VERIFY(!errorUnder(withMessage).isEmpty());
        // The button is enabled again once the attempt is over. In the rows with a missing input
        // no request is sent and this holds at once.
        QTRY_VERIFY(loginButton()->isEnabled());
        QLineEdit *edit = onName ? usernameEdit() : passwordWidget()->field()->lineEdit();
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        QVERIFY(!pageButton.hasFocus());
        // The keys go to whatever widget holds the focus and not to a widget picked by the test,
        // so the letter arriving in the expected field proves where real typing would land.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("z"));
        QVERIFY(edit->text().endsWith(QLatin1Char('z')));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(result->done);
        // Escape counts as the user closing the dialog, so the result is an explicit false, as
        // with the close icon.
        QCOMPARE(result->value->value_or(true), false);
    }

    // A control that gives the focus up hands it to the next one of the
    // dialog, round its end, never to the page under the mask.
    void disabledControlKeepsTheFocusInside()
    {
        QPushButton pageButton(QStringLiteral("Login"), &m_window->overlay);
        pageButton.show();
        auto result = open();
        auto *frame = m_window->overlay.findChild<shell::CustomAlertDialog *>();
        QVERIFY(frame);
        loginButton()->setFocus();
        QTRY_VERIFY(loginButton()->hasFocus());
        // Qt looks for the next focus widget inside this call, so the two checks that follow need
        // no waiting.
        loginButton()->setEnabled(false);
        QVERIFY(!pageButton.hasFocus());
        QVERIFY(frame->isAncestorOf(QApplication::focusWidget()));
        loginButton()->setEnabled(true);
        // A focused control that goes.
        auto *passing = new QPushButton(QStringLiteral("passing"), dialog());
        // A child added to a parent that is already visible stays hidden until it is shown, and a
        // hidden widget cannot take the focus.
        passing->show();
        passing->setFocus();
        QTRY_VERIFY(passing->hasFocus());
        // Deleting the focused widget can leave the application without any focus widget for a
        // moment. The check below therefore waits, and tests for null before it asks about the
        // ancestor.
        delete passing;
        QTRY_VERIFY(QApplication::focusWidget() && frame->isAncestorOf(QApplication::focusWidget()));
        QVERIFY(!pageButton.hasFocus());
        // Closing by a key sent to the focused widget shows that the dialog still reacts to the
        // keyboard after both changes of focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(result->done);
    }

    void passwordSignInWithEnterTwice()
    {
        auto result = open();
        fill(QStringLiteral("ann"), QStringLiteral("ann-pass-1"));
        // The first Return starts the request and the second comes while it is under way. The
        // server must see one sign-in only, which the count of POST requests checks further down.
        QTest::keyClick(passwordWidget()->field()->lineEdit(), Qt::Key_Return);
        QTest::keyClick(passwordWidget()->field()->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY(result->done);
        QCOMPARE(result->value->value_or(false), true);
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/login")).size(), 1);
        QVERIFY(m_server->isLive(local("access_token")));
        // The stored text is the same one that oneDialogForTwoCalls() puts in by hand, so what a
        // sign-in writes here is what the next dialog reads the name from.
        QCOMPARE(local("user_info"), QStringLiteral(R"({"name":"ann","display_name":"Ann Lee","avatar":"","status":1})"));
        QCOMPARE(user()->userName.value(), QStringLiteral("ann"));
        // The task may report its result before the overlay has removed the dialog, so the empty
        // list is waited for.
        QTRY_VERIFY(m_window->manager.tags().isEmpty());
    }

    // The name, Tab to the password, Enter: signed in. Tab leaves Enter to
    // the focused control, and a text field hands it back to the dialog.
    void tabThenEnterSignsIn()
    {
        auto result = open();
        usernameEdit()->clear();
        typeInto(usernameEdit(), QStringLiteral("ann"));
        QTest::keyClick(usernameEdit(), Qt::Key_Tab);
        QLineEdit *password = passwordWidget()->field()->lineEdit();
        // The test goes on only when Tab has really moved the focus; typing straight into the
        // password field would hide a broken tab order.
        QTRY_COMPARE(QApplication::focusWidget(), password);
        QTest::keyClicks(password, QStringLiteral("ann-pass-1"));
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_VERIFY(result->done);
        QCOMPARE(result->value->value_or(false), true);
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/login")).size(), 1);
        QVERIFY(m_server->isLive(local("access_token")));
    }

    void serverErrorKeepsTheDialog()
    {
        auto result = open();
        fill(QStringLiteral("ann"), QStringLiteral("wrong"));
        QTest::mouseClick(loginButton(), Qt::LeftButton);
        QTRY_COMPARE(errorUnder(passwordWidget()), QStringLiteral("Wrong username or password"));
        QVERIFY(loginButton()->isEnabled());
        // A refusal leaves the typed password in place and the button enabled, so the user can
        // correct the input and try again in the same dialog.
        QCOMPARE(passwordWidget()->field()->lineEdit()->text(), QStringLiteral("wrong"));
        QVERIFY(!result->done);
        m_window->manager.dismissAll();
        QTRY_VERIFY(result->done);
    }

    // All the replies come with status 200, so only the body decides. A missing type, an unknown
    // type and a token reply without its token share one message; a code type the dialog does not
    // handle has its own.
    void replyKinds_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown type") << QByteArray(R"({"type":"xyz"})") << QStringLiteral("Failed, bad response from server");
        QTest::newRow("no type") << QByteArray(R"({})") << QStringLiteral("Failed, bad response from server");
        QTest::newRow("code by sms") << QByteArray(R"({"type":"email_check","tfa_type":"sms","secret":"s"})")
                                     << QStringLiteral("Failed, bad tfa type from server");
        QTest::newRow("a token reply without a token") << QByteArray(R"({"type":"access_token"})")
                                                       << QStringLiteral("Failed, bad response from server");
    }
    void replyKinds()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        DirectoryServer::Fault fault;
        fault.method = "POST";
        fault.path = QStringLiteral("/api/login");
        fault.status = 200;
        fault.body = reply;
        // The fault answers in place of the server's normal login, so the correct password typed
        // below has no influence and the message can only come from the reply. It must be in place
        // before the login click.
        m_server->addFault(fault);
        auto result = open();
        fill(QStringLiteral("ann"), QStringLiteral("ann-pass-1"));
        QTest::mouseClick(loginButton(), Qt::LeftButton);
        QTRY_COMPARE(errorUnder(passwordWidget()), message);
        QTRY_VERIFY(loginButton()->isEnabled());
        // The row with the sms code looks like a request for a code. It must end in a message,
        // with no verification dialog opened and no token stored.
        QVERIFY(!codeDialog());
        QVERIFY(local("access_token").isEmpty());
        m_window->manager.dismissAll();
        QTRY_VERIFY(result->done);
    }

    // ---- codes ----

    void emailCode()
    {
        auto result = open();
        fill(QStringLiteral("ben"), QStringLiteral("ben-pass-2"));
        QTest::mouseClick(loginButton(), Qt::LeftButton);
        QTRY_VERIFY(codeDialog());
        auto *email = codeDialog()->findChild<dialogs::DialogTextField *>(QStringLiteral("emailField"));
        QVERIFY(email);
        // The address comes from the server's answer to the password and is shown for information
        // only, hence the check that it cannot be edited.
        QCOMPARE(email->lineEdit()->text(), QStringLiteral("ben@example.org"));
        QVERIFY(email->lineEdit()->isReadOnly());
        QVERIFY(!loginButton()->isEnabled()); // waiting for the code
        auto *code = codeDialog()->findChild<dialogs::ValidationField *>(QStringLiteral("codeField"));
        // Typing the code is all that is done here: no Return and no click follow, so the result
        // below shows that a complete code is sent by itself.
        typeInto(code->codeField()->field()->lineEdit(), m_server->lastCode(QStringLiteral("ben")));
        QTRY_VERIFY(result->done);
        QCOMPARE(result->value->value_or(false), true);
        const auto posts = m_server->requestsTo("POST", QStringLiteral("/api/login"));
        // The first request carries the name and password, the second the code. The count also
        // shows that the complete code went out once.
        QCOMPARE(posts.size(), 2);
        QCOMPARE(posts[1].json().value(QLatin1String("type")).toString(), QStringLiteral("email_code"));
        // An e-mailed code is marked by its type, and the field for a second-factor code must be
        // absent from the request altogether, not just empty.
        QVERIFY(!posts[1].json().contains(QLatin1String("tfaCode")));
        QVERIFY(m_server->isLive(local("access_token")));
        QCOMPARE(user()->userName.value(), QStringLiteral("ben"));
    }

    void secondFactorCode()
    {
        auto result = open();
        fill(QStringLiteral("cleo"), QStringLiteral("cleo-pass-3"));
        QTest::keyClick(passwordWidget()->field()->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY(codeDialog());
        // The same dialog serves both kinds of code; without an e-mail involved, the address field
        // is not there at all.
        QVERIFY(!codeDialog()->findChild<QWidget *>(QStringLiteral("emailField")));
        auto *code = codeDialog()->findChild<dialogs::ValidationField *>(QStringLiteral("codeField"));
        // Like the close icon, this button belongs to the frame around the content, so it is
        // searched from the window.
        auto *verify = codeDialog()->window()->findChild<QPushButton *>(QStringLiteral("verifyButton"));
        QLineEdit *edit = code->codeField()->field()->lineEdit();
        const QString sent = m_server->lastCode(QStringLiteral("cleo"));
        // The letter is dropped and the digits around it stay, which leaves "12". Two digits are
        // not a complete code, so the button stays disabled.
        typeInto(edit, QStringLiteral("1a2"));
        QCOMPARE(edit->text(), QStringLiteral("12")); // digits only
        QVERIFY(!verify->isEnabled());
        edit->clear();
        // The code goes in as five digits and then one, so the disabled button can be checked just
        // before the end. For a code of "123456" that is "12345", then "6".
        typeInto(edit, sent.left(5));
        QVERIFY(!verify->isEnabled());
        typeInto(edit, sent.right(1));
        // Return and the click both come after the last digit has already sent the code. Neither
        // may send it again, which the count of two posts confirms: the password and one code.
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::mouseClick(verify, Qt::LeftButton);
        QTRY_VERIFY(result->done);
        QCOMPARE(result->value->value_or(false), true);
        const auto posts = m_server->requestsTo("POST", QStringLiteral("/api/login"));
        QCOMPARE(posts.size(), 2); // the sixth digit sent it, once
        QCOMPARE(posts[1].json().value(QLatin1String("tfaCode")).toString(), sent);
        QVERIFY(m_server->isLive(local("access_token")));
    }

    void wrongCodeKeepsTheDialog()
    {
        auto result = open();
        fill(QStringLiteral("cleo"), QStringLiteral("cleo-pass-3"));
        QTest::mouseClick(loginButton(), Qt::LeftButton);
        QTRY_VERIFY(codeDialog());
        auto *code = codeDialog()->findChild<dialogs::ValidationField *>(QStringLiteral("codeField"));
        const QString sent = m_server->lastCode(QStringLiteral("cleo"));
        // Picks a code that is certain to be wrong. Should the server have chosen "000000" itself,
        // "111111" is used, so the test does not fail by chance.
        const QString wrong = sent == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        typeInto(code->codeField()->field()->lineEdit(), wrong);
        QTRY_COMPARE(code->shownError().value_or(QString()), QStringLiteral("Wrong code"));
        QVERIFY(!result->done);
        // Passing the password step alone stores nothing; a token appears only after the code has
        // been accepted.
        QVERIFY(local("access_token").isEmpty());
        // Cancel goes back to the sign-in dialog, which is usable again.
        QTest::keyClick(code->codeField()->field()->lineEdit(), Qt::Key_Escape);
        // The sign-in dialog stayed open behind this one with its button disabled, so the wait for
        // the enabled button below shows that cancelling hands control back to it.
        QTRY_VERIFY(!codeDialog());
        QTRY_VERIFY(loginButton()->isEnabled());
        m_window->manager.dismissAll();
        QTRY_VERIFY(result->done);
    }

    // ---- the providers' list ----

    void optionsFailures_data()
    {
        // The two rows tell two kinds of failure apart: an error status is shown as text without
        // the network tip, while a good status with a body that is no list shows the tip.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("networkTip");
        QTest::addColumn<QString>("error");
        QTest::newRow("server error: a request exception") << 500 << QByteArray("{}") << false
                                                           << QStringLiteral("RequestException, statusCode: 500, error: Request failed");
        QTest::newRow("not a list") << 200 << QByteArray("{\"a\":1}") << true << QString();
    }
    void optionsFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, networkTip);
        QFETCH(QString, error);
        // The normal list is set up as well, because after the one faulty answer the retry is
        // expected to get it.
        setProviders();
        DirectoryServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/api/login-options");
        fault.status = status;
        fault.body = body;
        // The fault is used up by the first request, so the retry reaches the real answer. It must
        // be added before open(), since the dialog asks for the list as soon as it opens.
        fault.times = 1;
        m_server->addFault(fault);
        // Qt Test fails a test in which an expected message never comes, so this both keeps the
        // log quiet and checks that the failure is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^queryOidcLoginOptions failed: ")));
        auto result = open();
        QTRY_VERIFY(dialog()->findChild<QPushButton *>(QStringLiteral("retryButton")));
        auto *shown = dialog()->findChild<QLabel *>(QStringLiteral("optionsError"));
        QTRY_VERIFY(shown);
        // For the row with an empty expectation the label must still exist, but its wording is
        // left open.
        if (!error.isEmpty())
            QCOMPARE(shown->text(), error);
        QCOMPARE(dialog()->findChild<QLabel *>(QStringLiteral("networkErrorTip")) != nullptr, networkTip);
        QVERIFY(loginButton()->isEnabled()); // the password sign-in stays
        // The retry replaces the error in the open dialog: the entries appear and the retry button
        // goes, without the dialog being opened again.
        QTest::mouseClick(dialog()->findChild<QPushButton *>(QStringLiteral("retryButton")), Qt::LeftButton);
        QTRY_VERIFY(provider(QStringLiteral("github")) && provider(QStringLiteral("keycloak")));
        QTRY_VERIFY(!dialog()->findChild<QPushButton *>(QStringLiteral("retryButton")));
        m_window->manager.dismissAll();
        QTRY_VERIFY(result->done);
    }

    // The list of providers lies on the dialog's own background: no light
    // box under the entries in the dark theme.
    void providersOnTheDialogBackground_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void providersOnTheDialogBackground()
    {
        QFETCH(bool, dark);
        // The theme is applied before the dialog opens, so the dialog is built with the colours
        // under test.
        shell::MyTheme::apply(&m_window->overlay, dark ? shell::ThemeMode::dark : shell::ThemeMode::light);
        setProviders();
        auto result = open();
        QTRY_VERIFY(provider(QStringLiteral("github")) && provider(QStringLiteral("keycloak")));
        auto *list = dialog()->findChild<QScrollArea *>(QStringLiteral("providers"));
        QVERIFY(list);
        WidgetOP *entry = provider(QStringLiteral("github"));
        // Beside the first entry, inside the list's left margin.
        const auto beside = [&] {
            // Three pixels from the list's left edge and half way down the first entry, in the
            // overlay's coordinates because the picture is taken of the overlay. It is computed
            // anew on each call, as the dialog still moves while it grows.
            return QPoint(list->mapTo(&m_window->overlay, QPoint(3, 0)).x(), entry->mapTo(&m_window->overlay, QPoint(0, entry->height() / 2)).y());
        };
        // NB: the list comes with the server's answer and the dialog grows to
        // hold it on layout requests, several turns of the event loop later
        // on a loaded machine: until then that point lies on the mask.
        QTRY_VERIFY(list->isVisible() && entry->isVisible() && list->width() > 20
                    && list->visibleRegion().contains(list->mapFrom(&m_window->overlay, beside()))
                    && entry->visibleRegion().boundingRect() == entry->rect());
        // The picture is taken of the whole overlay, so it shows what the list really paints over
        // the dialog. A check of the palette alone would miss a scroll area that fills its own
        // background.
        const QImage shot = m_window->overlay.grab().toImage();
        const QColor expected = shell::MyTheme::of(&m_window->overlay).dialogBackground;
        // Compares the colours as text, so a failure prints both in a readable form.
        QCOMPARE(shot.pixelColor(beside()).name(), expected.name());
        m_window->manager.dismissAll();
        QTRY_VERIFY(result->done);
        shell::MyTheme::apply(&m_window->overlay, shell::ThemeMode::light);
    }

    // Each provider's label fits its button whole and stands out from the
    // provider's colour laid over the dialog, in both themes.
    void providerButtonsRead_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void providerButtonsRead()
    {
        QFETCH(bool, dark);
        shell::MyTheme::apply(&m_window->overlay, dark ? shell::ThemeMode::dark : shell::ThemeMode::light);
        const QStringList names{QStringLiteral("github"), QStringLiteral("keycloak"), QStringLiteral("gitlab"), QStringLiteral("google"),
                                QStringLiteral("okta"),   QStringLiteral("azure"),    QStringLiteral("facebook"), QStringLiteral("auth0")};
        QList<DirectoryServer::Provider> providers;
        // Without icons from the server each button uses its own looks, and a provider that the
        // client styles in a special way is covered along with the others.
        for (const QString &name : names)
            providers.append({name, QString(), QStringLiteral("ann")});
        m_server->setProviders(providers, true);
        auto result = open();
        QTRY_VERIFY(provider(names.last()) && provider(names.last())->isVisible());
        const QColor dialogColour = shell::MyTheme::of(&m_window->overlay).dialogBackground;
        for (const QString &name : names) {
            auto *button = provider(name)->findChild<ButtonOP *>();
            QVERIFY(button);
            QTRY_VERIFY(button->isVisible());
            // A size hint wider than the button means the label would be cut off. The failure
            // message names the label with both widths.
            QVERIFY2(button->sizeHint().width() <= button->width(),
                     qPrintable(QStringLiteral("%1: %2 wide in %3").arg(button->text()).arg(button->sizeHint().width()).arg(button->width())));
            const QColor colour = shell::str2color(name, 127);
            // Computes the colour the eye sees, with the button colour's own alpha as the weight.
            // An alpha of 127 would give 127/255, about 0.498, so a channel of 0 over a dialog
            // channel of 255 would come out near 128.
            const QColor shown = shell::lerpColor(dialogColour, QColor(colour.rgb()), colour.alphaF());
            const QColor label = button->palette().color(QPalette::ButtonText);
            // The label is compared with the mixed colour and not with the provider's plain one,
            // because the same provider colour comes out differently over the light and the dark
            // dialog.
            QVERIFY2(contrastRatio(label, shown) >= 4.5,
                     qPrintable(QStringLiteral("%1: %2 on %3").arg(name, label.name(), shown.name())));
        }
        m_window->manager.dismissAll();
        QTRY_VERIFY(result->done);
        shell::MyTheme::apply(&m_window->overlay, shell::ThemeMode::light);
    }

    void branding_data()
    {
        // Each row gives a provider's name and the icon sent for it, then the label and picture
        // source expected. The source is "server" when the sent icon is used, and otherwise the
        // path of a bundled one.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("source");
        // Upper case on purpose: the name is matched without regard to case, and both the label
        // and the picture are those of the company behind the service, not the name that was sent.
        QTest::newRow("AZURE") << QStringLiteral("AZURE") << QString() << QStringLiteral("Continue with Microsoft")
                               << QStringLiteral(":/assets/auth-microsoft.svg");
        // A provider with a known label but no picture of its own falls back to the default one.
        QTest::newRow("keycloak") << QStringLiteral("keycloak") << QString() << QStringLiteral("Continue with Keycloak")
                                  << QStringLiteral(":/assets/auth-default.svg");
        QTest::newRow("gitlab") << QStringLiteral("gitlab") << QString() << QStringLiteral("Continue with GitLab")
                                << QStringLiteral(":/assets/auth-gitlab.svg");
        // A usable icon from the server wins even though there is a bundled one for the same
        // provider, as the next row shows.
        QTest::newRow("server icon") << QStringLiteral("github") << kIconSvg << QStringLiteral("Continue with GitHub")
                                     << QStringLiteral("server");
        // The filler alone is 1 << 20, that is 1,048,576 characters, so with the markup round it
        // the icon is slightly over 1 MiB. It is well-formed otherwise, which leaves its size as
        // the reason for the bundled picture.
        QTest::newRow("1 MiB icon") << QStringLiteral("github")
                                    << QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg'><!--%1--></svg>").arg(QString(1 << 20, QLatin1Char('x')))
                                    << QStringLiteral("Continue with GitHub") << QStringLiteral(":/assets/auth-github.svg");
        // Cut off in the middle of a tag. An icon that cannot be parsed must lead to the bundled
        // picture and not to an empty button.
        QTest::newRow("broken icon") << QStringLiteral("google") << QStringLiteral("<svg><rect") << QStringLiteral("Continue with Google")
                                     << QStringLiteral(":/assets/auth-google.svg");
        QTest::newRow("icon with a script") << QStringLiteral("okta")
                                            << QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg'><script>x()</script></svg>")
                                            << QStringLiteral("Continue with Okta") << QStringLiteral(":/assets/auth-okta.svg");
        // The picture inside points to a local file. An icon that refers to anything outside
        // itself is turned down whole, and the bundled one takes its place.
        QTest::newRow("icon with an outside picture")
            << QStringLiteral("okta")
            << QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>"
                              "<image xlink:href='file:///etc/hostname' width='9' height='9'/></svg>")
            << QStringLiteral("Continue with Okta") << QStringLiteral(":/assets/auth-okta.svg");
    }
    void branding()
    {
        QFETCH(QString, name);
        QFETCH(QString, icon);
        QFETCH(QString, label);
        QFETCH(QString, source);
        // An empty column becomes a missing icon and not an empty string, so those rows take the
        // path of a provider for which the server sent none.
        ConfigOP config{name, icon.isEmpty() ? std::nullopt : std::optional<QString>(icon)};
        // A rejected icon must be reported. The warning is expected exactly in the rows where an
        // icon was given but a bundled picture is used, and a missing icon is no reason to warn.
        if (source != QLatin1String("server") && !icon.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^a sign-in provider's icon")));
        ButtonOP button(m_window->engine, config);
        QCOMPARE(button.text(), label);
        QCOMPARE(button.iconSource(), source);
        QVERIFY(!button.icon().isNull());
    }

    // ---- identity-provider sign-ins through the stand-in core ----

    void providerApproved()
    {
        setProviders();
        auto result = open();
        QTRY_VERIFY(provider(QStringLiteral("github")));
        QTest::mouseClick(provider(QStringLiteral("github"))->button(), Qt::LeftButton);
        // Checked right after the click with no wait: the password sign-in has to be blocked from
        // the moment a provider sign-in begins.
        QVERIFY(!loginButton()->isEnabled());
        // The sign-in shows up as pending once the core's begin request has reached the server;
        // before that there is nothing to approve.
        QTRY_COMPARE(m_server->pendingSignIns().size(), 1);
        // The entry learns the address by asking the core for its state, and it asks again only
        // when the clock ticks. The ticks go on until the core has the server's answer to pass on.
        tickUntil([&] { return !provider(QStringLiteral("github"))->authUrl().isEmpty(); });
        const QString url = provider(QStringLiteral("github"))->authUrl();
        QVERIFY(url.startsWith(m_server->url() + QStringLiteral("/oidc/page?code=")));
        QCOMPARE(m_window->launched, QStringList{url}); // opened once
        // Two separate polls carry the approval back: the core asks the server in its own time,
        // and the entry asks the core on the ticks below.
        QVERIFY(m_server->approveSignIn(m_server->pendingSignIns().first()));
        tickUntil([&] { return result->done; });
        QVERIFY(result->done);
        QCOMPARE(result->value->value_or(false), true);
        // Counted again at the end, because each later state may carry the address once more and
        // must not open the page a second time.
        QCOMPARE(m_window->launched.size(), 1);
        // The core stored the token; the app took the user over.
        QVERIFY(m_server->isLive(local("access_token")));
        QCOMPARE(user()->userName.value(), QStringLiteral("ann"));
        const auto begins = m_server->requestsTo("POST", QStringLiteral("/api/auth/provider/begin"));
        QCOMPARE(begins.size(), 1);
        QCOMPARE(begins[0].json().value(QLatin1String("op")).toString(), QStringLiteral("github"));
        // The request carries the core's own identifier, so the value is compared with what the
        // core reports and not with a fixed text.
        QCOMPARE(begins[0].json().value(QLatin1String("uuid")).toString(), await(core().mainGetUuid()));
    }

    void providerDenied()
    {
        setProviders();
        auto result = open();
        QTRY_VERIFY(provider(QStringLiteral("keycloak")));
        QTest::mouseClick(provider(QStringLiteral("keycloak"))->button(), Qt::LeftButton);
        QTRY_COMPARE(m_server->pendingSignIns().size(), 1);
        QVERIFY(m_server->denySignIn(m_server->pendingSignIns().first()));
        tickUntil([&] { return !provider(QStringLiteral("keycloak"))->shownFailure().isEmpty(); });
        QCOMPARE(provider(QStringLiteral("keycloak"))->shownFailure(), QStringLiteral("The identity provider refused the sign-in"));
        // After a refusal both ways in are free again: the password button and the other provider.
        // The dialog itself stays open and has no result yet.
        QVERIFY(loginButton()->isEnabled());
        QVERIFY(provider(QStringLiteral("github"))->button()->isEnabled());
        QVERIFY(local("access_token").isEmpty());
        QVERIFY(!result->done);
        // Another provider's start clears the failure shown.
        QTest::mouseClick(provider(QStringLiteral("github"))->button(), Qt::LeftButton);
        // Read directly after the click, so the old failure has to be cleared as the new attempt
        // starts and not only when its first state arrives.
        QCOMPARE(provider(QStringLiteral("keycloak"))->shownFailure(), QString());
        m_window->manager.dismissAll();
        QTRY_VERIFY(result->done);
    }

    void secondProviderOvertakesTheFirst()
    {
        setProviders();
        // Uses the controller alone, without a dialog, because the test needs two starts that
        // overlap more closely than clicks would, as the buttons take part in blocking each other.
        auto controller = std::make_shared<OidcAuthController>(core());
        // Each start runs until its first wait, so the second begins while the first is still
        // unfinished. The later one wins: the first returns false and the second true.
        auto first = runInBackground(controller->start(QStringLiteral("github")));
        auto second = runInBackground(controller->start(QStringLiteral("keycloak")));
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(*first->value, false);
        QCOMPARE(*second->value, true);
        // The overtaken attempt never gets as far as the server. One begin request is made, and
        // the next check shows that it is the one for keycloak.
        QTRY_COMPARE(m_server->requestsTo("POST", QStringLiteral("/api/auth/provider/begin")).size(), 1);
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/api/auth/provider/begin"))[0].json().value(QLatin1String("op")).toString(),
                 QStringLiteral("keycloak"));
        // Closing also ends the attempt in the core, which then has no result to report. It is
        // final: canStart() turns false and a later start() returns false at once.
        await(controller->close());
        QCOMPARE(await(core().mainAccountAuthResult()), QString());
        QVERIFY(!controller->canStart());
        QCOMPARE(await(controller->start(QStringLiteral("github"))), false);
    }

    void closingStopsTheSignIn()
    {
        setProviders();
        auto result = open();
        QTRY_VERIFY(provider(QStringLiteral("keycloak")));
        QTest::mouseClick(provider(QStringLiteral("keycloak"))->button(), Qt::LeftButton);
        QTRY_COMPARE(m_server->pendingSignIns().size(), 1);
        // Waits until the entry is polling, so that closing really has a running timer to stop.
        // Without it the count of live timers below could be 0 for the wrong reason.
        tickUntil([&] { return provider(QStringLiteral("keycloak"))->polling(); });
        QTest::keyClick(usernameEdit(), Qt::Key_Escape);
        QTRY_VERIFY(result->done);
        QCOMPARE(result->value->value_or(true), false);
        QCOMPARE(await(core().mainAccountAuthResult()), QString()); // cancelled in the core
        QCOMPARE(m_window->clock->live(), 0); // no polling left
        // The core asks the server no more.
        const qsizetype polls = m_server->requestsTo("GET", QStringLiteral("/api/auth/provider/poll")).size();
        // Real time, because the core polls the server by itself and the manual clock has no hold
        // on that. A poll still going on would raise the count during this wait.
        QTest::qWait(1500);
        QCOMPARE(m_server->requestsTo("GET", QStringLiteral("/api/auth/provider/poll")).size(), polls);
        QVERIFY(local("access_token").isEmpty());
    }

    // ---- sign-out ----

    void logOutConfirmation()
    {
        // The token comes straight from the server, which is enough to count as signed in here and
        // spares the test a run through the dialog.
        setLocal("access_token", m_server->issueToken(QStringLiteral("ann")));
        // Kept apart from the store, since signing out empties the option while the check on the
        // server still needs the token's text.
        const QString token = local("access_token");
        logOutConfirmDialog(user());
        auto *tip = m_window->overlay.findChild<QLabel *>(QStringLiteral("logoutTip"));
        QTRY_VERIFY(tip);
        QCOMPARE(tip->text(), QStringLiteral("Are you sure you want to sign out?"));
        QTest::mouseClick(m_window->overlay.findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        QTRY_VERIFY(m_window->manager.tags().isEmpty());
        // Gives a sign-out started by mistake time to take effect before the token is compared.
        QTest::qWait(20);
        QCOMPARE(local("access_token"), token);
        logOutConfirmDialog(user());
        QTRY_VERIFY(m_window->overlay.findChild<QPushButton *>(QStringLiteral("okButton")));
        QTest::mouseClick(m_window->overlay.findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        QTRY_VERIFY(local("access_token").isEmpty());
        // Signing out has two halves: the local token is removed, and the server is told to end
        // it. A copy of the token must be of no use afterwards.
        QTRY_VERIFY(!m_server->isLive(token));
        // The sign-out ends by dismissing its "Waiting" box; the window must outlive it.
        QTRY_VERIFY(m_window->manager.tags().isEmpty());
        QTest::qWait(50);
    }
};

// One provider entry over the scriptable test core: what it does with the
// states the core reports.
class TstProviderEntry : public QObject
{
    Q_OBJECT

private:
    FakeCore m_core;

private Q_SLOTS:
    // Scripts and recorded calls belong to one test. The tests compare exact call counts, so calls
    // left over from the previous test would throw them off.
    void init() { m_core.reset(); }

    void reportedStates_data()
    {
        // Each element of states is the core's answer to one request for the result. The other
        // columns give what the entry should have opened, kept as its address, and shown as its
        // state once all the answers are in.
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QStringList>("launched");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        const QString a = QStringLiteral("https://idp.example.org/sign-in?a=1");
        const QString b = QStringLiteral("https://idp.example.org/sign-in?b=2");
        // While there is no address the entry does not show the core's "requesting" text but the
        // waiting one.
        QTest::newRow("requesting without a URL reads as waiting")
            << QStringList{R"({"state_msg":"Requesting account auth","failed_msg":"","url":null,"url_launched":null,"auth_body":null})"}
            << QStringList{} << QString() << QStringLiteral("Waiting account auth");
        // Three answers with addresses a, b, b: only a is opened and a remains the entry's
        // address, while the text still follows the latest answer and ends as "Still waiting".
        QTest::newRow("the first URL stays, opened once")
            << QStringList{QStringLiteral(R"({"state_msg":"Waiting account auth","url":"%1"})").arg(a),
                           QStringLiteral(R"({"state_msg":"Waiting account auth","url":"%1"})").arg(b),
                           QStringLiteral(R"({"state_msg":"Still waiting","url":"%1"})").arg(b)}
            << QStringList{a} << a << QStringLiteral("Still waiting");
        // When the core says it has opened the page itself, the entry must not open it again, but
        // it keeps the address so that the user can still reach the page.
        QTest::newRow("launched by the core") << QStringList{QStringLiteral(R"({"state_msg":"Waiting account auth","url":"%1","url_launched":true})").arg(a)}
                                              << QStringList{} << a << QStringLiteral("Waiting account auth");
        // Only the launch is refused: the address is still shown to the user. The test expects a
        // warning for this row.
        QTest::newRow("a file URL is only shown")
            << QStringList{QStringLiteral("{\"state_msg\":\"Waiting account auth\",\"url\":\"file:///etc/passwd\"}")} << QStringList{}
            << QStringLiteral("file:///etc/passwd") << QStringLiteral("Waiting account auth");
        // An empty answer, broken JSON, and an object whose fields have the wrong types. None of
        // them may change the entry, so the text it started with stays and polling goes on to the
        // next answer.
        QTest::newRow("nothing to report and not JSON are ignored")
            << QStringList{QString(), QStringLiteral("[1,2"), QStringLiteral(R"({"state_msg":5,"url":7})")} << QStringList{} << QString()
            << QStringLiteral("Waiting account auth");
    }
    void reportedStates()
    {
        QFETCH(QStringList, states);
        QFETCH(QStringList, launched);
        QFETCH(QString, url);
        QFETCH(QString, shown);
        BoundEngine bound(m_core.lookup());
        auto clock = std::make_shared<ManualSignInClock>();
        QStringList opened;
        setSignInServices(bound.engine, {[&opened](const QUrl &link) {
                                             opened.append(link.toString());
                                             return true;
                                         },
                                         clock});
        // A scripted reply is a JSON array whose first element is 0 for success. The cancel is
        // scripted as well because a start first cancels whatever sign-in the core may have
        // running.
        m_core.script("main_account_auth_cancel", "[0, null]");
        m_core.script("main_account_auth", "[0, null]");
        // Queues one reply for each state, in order. The state is itself JSON text, so it travels
        // as a string inside the reply and is parsed a second time by the entry.
        for (const QString &state : states)
            m_core.script("main_account_auth_result", QJsonDocument(QJsonArray{0, state}).toJson(QJsonDocument::Compact));
        if (url.startsWith(QLatin1String("file:")))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to open OIDC authentication URL")));
        auto controller = std::make_shared<OidcAuthController>(bound.binding);
        bool finished = false;
        {
            // Lives in an inner block, so it is destroyed before the clock is checked. The
            // callback is for a completed sign-in and must not run in these rows, as none of the
            // states carries an account.
            WidgetOP entry(bound.engine, bound.binding, {QStringLiteral("okta"), std::nullopt}, controller,
                           [&finished](const QJsonObject &) { finished = true; });
            entry.show();
            QTest::mouseClick(entry.button(), Qt::LeftButton);
            // The first state is asked for by the click itself, each later one by a tick. With
            // three states that makes two ticks and three calls, which the comparison with i + 1
            // follows step by step.
            for (int i = 0; i < states.size(); ++i) {
                if (i > 0)
                    clock->tick();
                QTRY_COMPARE(m_core.callsOf(QStringLiteral("main_account_auth_result")).size(), i + 1);
                // The call is recorded before its answer has been worked in, so this wait lets the
                // entry take the state over before the next tick or the checks.
                QTest::qWait(10);
            }
            QCOMPARE(opened, launched);
            QCOMPARE(entry.authUrl(), url);
            QCOMPARE(entry.status()->stateLabel()->text(), shown);
            // The link for opening the page by hand is offered exactly when there is an address,
            // including one the entry refused to open or one the core opened itself.
            QCOMPARE(entry.status()->fallback()->isVisibleTo(&entry), !url.isEmpty());
            // None of the states ended the attempt, not even the unreadable ones, so the
            // controller still names this provider as the one in progress.
            QCOMPARE(controller->currentOp.value(), QStringLiteral("okta"));
        }
        QVERIFY(!finished);
        QCOMPARE(clock->live(), 0); // the entry's polling went with it
        QCOMPARE(m_core.callsOf(QStringLiteral("main_account_auth")).at(0)["args"].toArray(), (QJsonArray{QStringLiteral("okta"), true}));
    }

    void failureEndsTheAttempt()
    {
        BoundEngine bound(m_core.lookup());
        auto clock = std::make_shared<ManualSignInClock>();
        setSignInServices(bound.engine, {[](const QUrl &) { return true; }, clock});
        m_core.script("main_account_auth_cancel", "[0, null]");
        m_core.script("main_account_auth", "[0, null]");
        // The state holds a failure and an address together. The failure decides: it is shown and
        // the attempt ends, with no need for another poll.
        m_core.script("main_account_auth_result",
                      QJsonDocument(QJsonArray{0, QStringLiteral("{\"state_msg\":\"\",\"failed_msg\":\"Access denied\",\"url\":\"https://a.example/x\"}")})
                          .toJson(QJsonDocument::Compact));
        auto controller = std::make_shared<OidcAuthController>(bound.binding);
        WidgetOP entry(bound.engine, bound.binding, {QStringLiteral("okta"), std::nullopt}, controller, {});
        entry.show();
        QTest::mouseClick(entry.button(), Qt::LeftButton);
        QTRY_COMPARE(entry.shownFailure(), QStringLiteral("Access denied"));
        // An empty operation means that nobody is signing in, and together with the idle clock and
        // the enabled button it shows that the entry can be used for a new attempt.
        QCOMPARE(controller->currentOp.value(), QString());
        QCOMPARE(clock->live(), 0);
        QVERIFY(entry.button()->isEnabled());
    }

    void coreErrorCancels()
    {
        BoundEngine bound(m_core.lookup());
        auto clock = std::make_shared<ManualSignInClock>();
        setSignInServices(bound.engine, {[](const QUrl &) { return true; }, clock});
        // The replies in the order they are needed: the cancel that comes before every start, the
        // start itself, which fails, and the cancel that tidies up after the failure.
        m_core.script("main_account_auth_cancel", "[0, null]");
        // A leading 1 marks an error, followed by its code and its message. This makes the call
        // itself fail, unlike a state that reports a refused sign-in.
        m_core.script("main_account_auth", "[1, \"E_NET\", \"no network\", null]");
        m_core.script("main_account_auth_cancel", "[0, null]");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to start account authentication ")));
        auto controller = std::make_shared<OidcAuthController>(bound.binding);
        WidgetOP entry(bound.engine, bound.binding, {QStringLiteral("okta"), std::nullopt}, controller, {});
        entry.show();
        QTest::mouseClick(entry.button(), Qt::LeftButton);
        QTRY_COMPARE(controller->currentOp.value(), QString());
        // The user sees a general text; the core's own "no network" is not put on the entry.
        QCOMPARE(entry.shownFailure(), QStringLiteral("Failed"));
        QCOMPARE(m_core.callsOf(QStringLiteral("main_account_auth_cancel")).size(), 2);
        // The start never succeeded, so there is nothing to ask about and polling must not begin.
        QCOMPARE(m_core.callsOf(QStringLiteral("main_account_auth_result")).size(), 0);
    }
};

// The main window started through the app's entry on the stand-in core, and
// a session window asking for a sign-in before its note.
class TstSignInThroughApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demoAccountSignsIn()
    {
        DirectoryServer server;
        QString error;
        // The account used below comes from this data, so the test also checks that the file loads
        // and that its password still works.
        QVERIFY(server.loadData(QStringLiteral(TAVELIN_SOURCE_DIR "/tests/support/directory_demo.json"), &error));
        QVERIFY(server.start());
        KeptEngine kept;
        engine::Engine &engine = kept.engine;
        QMainWindow window;
        engine::FakeWindowSize windowSize;
        windowSize.setScreens(kOneScreen);
        engine::FakeWindowManager windowManager(windowSize);
        shell::WindowApp app({&window, &engine, &windowManager, &windowSize, libraryPath("quillon"), {}});
        // The app's own start is awaited before the core and the session object are fetched, since
        // it is what creates them on this engine.
        await(app.main({}));
        window.show();
        QuillonImpl &core = PlatformFFI::instance(engine).ffiBind();
        await(core.mainSetOption(QStringLiteral("api-server"), server.url()));
        await(core.mainSetLocalOption(QStringLiteral("access_token"), QString()));
        // Takes the session object that the app registered itself. A second one made by the test
        // would leave the main window's sign-in state untested.
        auto ffi = engine.registry().find<session::FFI>();
        QVERIFY(ffi);

        auto result = runInBackground(loginDialog(ffi->userModel));
        QTRY_VERIFY(window.findChild<QWidget *>(QStringLiteral("loginDialog")));
        QWidget *dialog = window.findChild<QWidget *>(QStringLiteral("loginDialog"));
        QLineEdit *name = dialog->findChild<dialogs::DialogTextField *>(QStringLiteral("usernameField"))->lineEdit();
        QLineEdit *password = dialog->findChild<dialogs::PasswordWidget *>(QStringLiteral("passwordField"))->field()->lineEdit();
        // The app may have filled in a remembered name, and the typed text would otherwise be
        // added to it.
        name->clear();
        QTest::keyClicks(name, QStringLiteral("ann"));
        QTest::keyClicks(password, QStringLiteral("ann-demo-1"));
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_VERIFY(result->done);
        QCOMPARE(result->value->value_or(false), true);
        QCOMPARE(ffi->userModel->userName.value(), QStringLiteral("ann"));
        // Read through the core, which gives back the plain token. The file check below reads the
        // same value where it is stored, past the core.
        const QString token = core.mainGetLocalOption(QStringLiteral("access_token"));
        QVERIFY(server.isLive(token));
        // Sealed at rest: the store never holds the token's text.
        QFile store(QDir(qEnvironmentVariable("QUILLON_CONFIG_DIR")).filePath(QStringLiteral("local.json")));
        QVERIFY(store.open(QIODevice::ReadOnly));
        QVERIFY(!store.readAll().contains(token.toUtf8()));
        // The store outlives this test, so the account is taken out again before the next one
        // starts.
        await(core.mainSetLocalOption(QStringLiteral("access_token"), QString()));
        await(core.mainSetLocalOption(QStringLiteral("user_info"), QString()));
        // Everything the sign-in and the app's start set going has to end here, because the
        // server, the window and the app are locals and go when the function returns.
        waitForDirectoryPulls(*ffi);
        QTest::qWait(100);
        QTRY_VERIFY(!app.updateCheckRunning());
        waitForRequests(engine);
        waitForCoreReplies(engine);
    }

    // The session toolbar's "Note" while signed out asks for a sign-in
    // first; after one (here with a second-factor code) the main window
    // refreshes its user and the note dialog opens. Closing the sign-in
    // dialog opens nothing and sends nothing.
    void noteWhileSignedOut_data()
    {
        QTest::addColumn<bool>("signIn");
        QTest::newRow("second-factor sign-in") << true;
        QTest::newRow("sign-in closed") << false;
    }
    void noteWhileSignedOut()
    {
        QFETCH(bool, signIn);
        const QString peer = QStringLiteral("360000039");
        DirectoryServer server;
        QVERIFY(server.start());
        server.addUser(DirectoryServer::User::make(QStringLiteral("cleo"), QStringLiteral("cleo-pass-3"), QStringLiteral("Cleo"),
                                                   DirectoryServer::SignInCheck::secondFactor));
        SimControl sim;
        sim({{"op", "reset"}});
        QVERIFY(sim.setPeers(QJsonArray{QJsonObject{{"id", peer}}}));
        // A guard, because a failed check leaves the function early and the simulated peers would
        // otherwise stay for the next test.
        const auto resetPeers = qScopeGuard([&sim] { sim({{"op", "reset"}}); });
        // The main window's calls, kept past the windows' end.
        auto mainCalls = std::make_shared<QList<std::pair<QString, QVariant>>>();
        // Picks the arguments of the refresh calls out of all the calls recorded, in order. An
        // empty list means that no refresh was asked for, which is the expected state until a
        // sign-in is complete.
        auto refreshes = [mainCalls] {
            QVariantList arguments;
            for (const auto &[method, argument] : *mainCalls) {
                if (method == QLatin1String("refresh_current_user"))
                    arguments << argument;
            }
            return arguments;
        };

        Windows app;
        QuillonImpl &core = PlatformFFI::instance(app.mainEngine).ffiBind();
        await(core.mainSetOption(QStringLiteral("api-server"), server.url()));
        await(core.mainSetLocalOption(QStringLiteral("enable-http-through-core"), QStringLiteral("N")));
        await(core.mainSetLocalOption(QStringLiteral("access_token"), QString()));
        await(core.mainSetLocalOption(QStringLiteral("user_info"), QString()));
        // The main window's handler is wrapped and not replaced: each call is noted and passed on,
        // so the main window still does its work and its answer reaches the caller.
        auto inner = app.plugin->methodHandler(0);
        QVERIFY(inner);
        app.plugin->setMethodHandler(0, [mainCalls, inner](QString method, QVariant argument, int64_t from) {
            // Recorded before the forwarding, which moves both values away and leaves nothing to
            // note afterwards.
            mainCalls->append({method, argument});
            return inner(std::move(method), std::move(argument), from);
        });
        const auto mainSession = app.mainEngine.registry().find<session::FFI>();
        QVERIFY(mainSession);
        await(app.manager().newRemoteDesktop(peer));
        QVERIFY(app.ready(1, peer));
        HostWindow &window = *app.windows.at(1);
        window.m_window.resize(1000, 700);
        window.m_window.show();
        const std::shared_ptr<session::FFI> ffi = window.page(peer)->ffi();
        // The pulls and requests a sign-in starts end before the windows go;
        // the account goes with the test.
        const auto settle = qScopeGuard([&] {
            ffi->dialogManager().dismissAll();
            waitForDirectoryPulls(*ffi);
            waitForDirectoryPulls(*mainSession);
            waitForRequests(window.engine());
            waitForRequests(app.mainEngine);
            await(core.mainSetLocalOption(QStringLiteral("access_token"), QString()));
            await(core.mainSetLocalOption(QStringLiteral("user_info"), QString()));
            await(core.mainSetLocalOption(QStringLiteral("enable-http-through-core"), QString()));
            await(core.mainSetOption(QStringLiteral("api-server"), QString()));
        });
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());

        // "Note" from the toolbar's Control Actions menu.
        remote::IconSubmenuButton *controls = nullptr;
        // The assignment is part of the condition, in extra parentheses, so the search is repeated
        // until the widget exists and the pointer found last is kept for the lines below.
        QTRY_VERIFY((controls = window.page(peer)->findChild<remote::IconSubmenuButton *>(QStringLiteral("controlMenu"))));
        controls->openPanel();
        QTRY_VERIFY(controls->panel());
        remote::MenuButton *noteEntry = nullptr;
        // The entry is found by the text of a label inside it, since the button is a container and
        // does not carry the text itself.
        for (auto *entry : controls->panel()->findChildren<remote::MenuButton *>()) {
            for (auto *label : entry->findChildren<QLabel *>())
                if (label->text() == QLatin1String("Note"))
                    noteEntry = entry;
        }
        QVERIFY(noteEntry);
        noteEntry->click();
        QWidget *dialog = nullptr;
        QTRY_VERIFY((dialog = window.m_window.findChild<QWidget *>(QStringLiteral("loginDialog"))));
        // The note must wait for the sign-in; both dialogs at once would mean that it had opened
        // without an account.
        QVERIFY(!window.m_window.findChild<QWidget *>(QStringLiteral("auditNoteDialog")));

        if (!signIn) {
            auto *close = dialog->window()->findChild<QWidget *>(QStringLiteral("closeIcon"));
            QVERIFY(close);
            QTest::mouseClick(close, Qt::LeftButton);
            QTRY_VERIFY(!window.m_window.findChild<QWidget *>(QStringLiteral("loginDialog")));
            // The sign-in's end has run: its pulls, then whatever it started.
            waitForDirectoryPulls(*ffi);
            // The core answers in order, so the reply to this harmless read means that earlier
            // calls are done. Only then do the checks that nothing opened and nothing was sent
            // mean anything.
            await(core.mainGetOption(QStringLiteral("barrier")));
            QCoreApplication::processEvents();
            QVERIFY(!window.m_window.findChild<QWidget *>(QStringLiteral("auditNoteDialog")));
            QCOMPARE(refreshes(), QVariantList());
            QCOMPARE(server.requestsTo("POST", QStringLiteral("/api/login")).size(), 0);
            QCOMPARE(server.requestsTo("POST", QStringLiteral("/api/currentUser")).size(), 0);
            return;
        }

        QLineEdit *name = dialog->findChild<dialogs::DialogTextField *>(QStringLiteral("usernameField"))->lineEdit();
        QLineEdit *password = dialog->findChild<dialogs::PasswordWidget *>(QStringLiteral("passwordField"))->field()->lineEdit();
        name->clear();
        QTest::keyClicks(name, QStringLiteral("cleo"));
        QTest::keyClicks(password, QStringLiteral("cleo-pass-3"));
        QTest::keyClick(password, Qt::Key_Return);
        QWidget *codeDialog = nullptr;
        QTRY_VERIFY((codeDialog = window.m_window.findChild<QWidget *>(QStringLiteral("verificationDialog"))));
        // The password alone has been accepted so far. A refresh now would make the main window
        // read an account that does not exist yet.
        QVERIFY(refreshes().isEmpty());
        auto *code = codeDialog->findChild<dialogs::ValidationField *>(QStringLiteral("codeField"));
        QVERIFY(code);
        QTest::keyClicks(code->codeField()->field()->lineEdit(), server.lastCode(QStringLiteral("cleo")));
        QWidget *note = nullptr;
        QTRY_VERIFY((note = window.m_window.findChild<QWidget *>(QStringLiteral("auditNoteDialog"))));
        QVERIFY(!window.m_window.findChild<QWidget *>(QStringLiteral("loginDialog")));
        QVERIFY(server.isLive(core.mainGetLocalOption(QStringLiteral("access_token"))));
        // Asked before the note opened, with an empty argument.
        QCOMPARE(refreshes().size(), 1);
        // The type is checked on its own, because an invalid QVariant also turns into an empty
        // string and would pass the comparison of the text.
        QCOMPARE(refreshes().first().typeId(), QMetaType::QString);
        QCOMPARE(refreshes().first().toString(), QString());
        // The main window took the account over from the stored token.
        QTRY_COMPARE(mainSession->userModel->userName.value(), QStringLiteral("cleo"));
        // The main window does not wait for its refresh before it answers the call.
        QTRY_VERIFY(!server.requestsTo("POST", QStringLiteral("/api/currentUser")).isEmpty());
    }
};

// The test classes with Q_OBJECT are defined in this source file and not in a header, so the moc
// output has to be included here, after their definitions.
TAVELIN_TEST(TstLoginDialog)
TAVELIN_TEST(TstProviderEntry)
TAVELIN_TEST(TstSignInThroughApp)
#include "tst_login_dialog.moc"
