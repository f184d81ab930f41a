// The account tab against the local account service: start-up with a saved
// login (retries on a recorded clock), the sign-in form's steps, the
// computers list, sign-out and the guards of its actions.
#include "account/account_cookies.h"
#include "account/account_gateway.h"
#include "account/desktop_account_workspace.h"
#include "account/native_account_page.h"
#include "account/platform_account_session_store.h"
#include "account/simulated_windows_host.h"
#include "account/windows_account_binding.h"
#include "account_service.h"
#include "await_task.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "test_main.h"
#include "ui/my_theme.h"
#include "ui/page_stack.h"
#include "ui/translate.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

using namespace quillon;
using namespace quillon::account;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// With codeStep the account gets one valid code, 123456, which formSteps() later types; without it
// the list of codes is left as the service's User type makes it.
AccountService::User pageUser(const QString &name, const QString &password, bool codeStep = false)
{
    AccountService::User u;
    u.name = name;
    u.password = password;
    u.codeStep = codeStep;
    if (codeStep)
        u.codes = {QStringLiteral("123456")};
    return u;
}

// The runner's side of the storage channel, in memory; failures on demand.
struct PageStorage
{
    // The tests seed this map before a page starts and compare it afterwards, so it plays the
    // saved state that survives from one page to the next.
    QVariantMap record;
    // The call is logged in calls before the failure is raised, and record is left as it was, so a
    // failed "save" keeps what was stored before it.
    QString failing; // a method that answers "account_storage"
    QStringList calls;

    void install(engine::MethodChannel &channel)
    {
        // The handler captures this, so the storage must not move once installed. The coroutine
        // contains no co_await, so its reference parameters are not used after a suspension.
        channel.setMethodCallHandler([this](const QString &method, const QVariant &arguments) -> QCoro::Task<QVariant> {
            calls << method;
            if (method == failing)
                throw engine::MethodCallError(QStringLiteral("account_storage"), QStringLiteral("failed"));
            // An empty map is answered as an invalid QVariant, the reply for a machine where
            // nothing was ever saved.
            if (method == QLatin1String("read"))
                co_return record.isEmpty() ? QVariant() : QVariant(record);
            if (method == QLatin1String("save")) {
                // A save replaces the whole map. Keys missing from the new arguments are gone,
                // which is how saving a name alone also drops an older session.
                record = arguments.toMap();
                co_return QVariant();
            }
            // Every method other than "read" and "save" ends up here, in these tests
            // "clearSession". It removes the session and keeps the username, hence the expected
            // record with just the name after a sign-out or a refusal.
            record.remove(QStringLiteral("session"));
            co_return QVariant();
        });
    }
};

// The recorded clock: the page's timer requests are logged and held here until a test calls
// fire(), so delays of seconds cost no waiting. One callback is held at a time, and a later start
// replaces it.
struct PageTimers
{
    QList<std::chrono::milliseconds> delays;
    std::function<void()> pending;
    // Counts calls of the cancel function that startTimer hands out, whether or not a callback was
    // still pending at that moment.
    int cancelled = 0;

    // Moves the callback out and empties pending before running it, because the run may start the
    // next timer. Clearing pending afterwards would throw that new callback away. With nothing
    // pending the call does nothing.
    void fire()
    {
        auto run = std::move(pending);
        pending = nullptr;
        if (run)
            run();
    }
};

// One test's whole world: a local service with two accounts, in-memory storage, the recorded
// clock, and a window that holds the current page. Tests change the rig's members between
// makePage() calls to play a restart under new conditions.
struct PageRig
{
    explicit PageRig(const IssuedCertificate &certificate = TestCertificateAuthority::shared().local())
    {
        service = std::make_unique<AccountService>(certificate);
        // The password begins and ends with a blank on purpose: if the page trimmed it as it trims
        // the name, this sign-in would fail.
        service->addUser(pageUser(QStringLiteral("demo"), QStringLiteral(" demo pass ")));
        service->addUser(pageUser(QStringLiteral("coded"), QStringLiteral("coded-pass"), true));
        QVERIFY2(service->listen(), "the account service could not listen");
        origin = service->origin();
        // The computers belong to demo, so the service has to know that account, and its id,
        // before they are added.
        const QString demoId = service->userNamed(QStringLiteral("demo"))->id;
        const auto add = [&](const char *id, const char *name, int conn) {
            service->addComputer({QString::fromLatin1(id), QString::fromLatin1(name), QStringLiteral("mesh/tavelin/home"),
                                  demoId, conn, {}, false});
        };
        // The names and states make the sort order visible: two online computers whose order
        // depends on upper and lower case, and an offline one whose name would otherwise come
        // between them.
        add("node/tavelin/a", "alpha", 1);
        add("node/tavelin/z", "Zeta", 1);
        add("node/tavelin/o", "Office", 0);
        storage.install(channel);
    }

    // Starts a page as a program start would, on whatever storage, service and trusted list the
    // rig holds now. It does not wait, so callers follow it with loaded(). Calling it again
    // replaces the page but keeps the window, the holder, the clock's log and the storage.
    NativeAccountPage *makePage(std::function<bool(const QUrl &)> launch = {},
                                std::optional<AccountPageBinding> binding = {})
    {
        NativeAccountPageServices services;
        services.binding = std::move(binding);
        const QString at = origin;
        // Origin and trusted authorities are copied into the factory here, so a change to trusted
        // has to come before makePage(), and the factory still works after service has been reset.
        services.makeGateway = [at, cas = trusted] {
            AccountTimeouts t;
            // The limits of 5 s stay below the 30 s of loaded() and idle(), so a step that times
            // out can still end in a notice the test can read.
            t.requestOpen = t.socketOpen = t.socketClose = 5000ms;
            return std::make_unique<AccountGateway>(QUrl(at), cas, t);
        };
        services.storageChannel = &channel;
        // Without a launcher from the test, opened addresses are recorded and reported as opened;
        // a test of the failure passes a function that returns false.
        services.launchUrl = launch ? launch : [this](const QUrl &url) {
            launched << url;
            return true;
        };
        services.startTimer = [this](std::chrono::milliseconds delay, std::function<void()> run) {
            timers.delays << delay;
            timers.pending = std::move(run);
            // The returned function is the page's way to cancel: it drops the callback, so a later
            // fire() does nothing, and it counts the call.
            return std::function<void()>([this] {
                timers.pending = nullptr;
                ++timers.cancelled;
            });
        };
        // The window is built once per rig and later pages go into the same row. Of its 1068
        // pixels the rail takes 168, which leaves 900 for the tab.
        if (!window) {
            // The main window's content as the program lays it out: a rail beside the tab, on the window's navigator.
            auto *content = new QWidget;
            auto *row = new QHBoxLayout(content);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            auto *rail = new QWidget(content);
            rail->setFixedWidth(168);
            row->addWidget(rail);
            window = std::make_unique<ui::PageStack>(content);
            window->resize(1068, 700);
        }
        // The new page is constructed before reset() deletes the old one, so for a moment both
        // share holder and channel. A test that needs the old page gone first resets page itself.
        page.reset(new NativeAccountPage(engine, holder, std::move(services)));
        // Widget 0 of the stack is the content made above. Adding the page to its layout makes the
        // content the page's parent.
        window->widget(0)->layout()->addWidget(page.get());
        return page.get();
    }

    // Waits until the start-up has finished and no action runs. It spins the event loop and
    // reports a timeout as false, so the result has to be checked.
    bool loaded() { return QTest::qWaitFor([this] { return page->loaded() && !page->busy(); }, 30000); }
    // Returns at once when the page is not busy. It therefore proves something only after an
    // action that sets busy before returning; tests where this matters check busy() first.
    bool idle() { return QTest::qWaitFor([this] { return !page->busy(); }, 30000); }

    // Picks the sign-in posts, those to the root path, out of the service's request log. It reads
    // through service, so it must not be called after a test has reset that pointer.
    QList<AccountService::Request> logins() const
    {
        QList<AccountService::Request> list;
        for (const auto &r : service->requests)
            if (r.method == "POST" && r.path == QLatin1String("/"))
                list << r;
        return list;
    }

    // Fills both fields and presses Enter in the password field, so the submit runs through the
    // form as a user's would. It only starts the sign-in; callers wait with idle().
    void signIn(const QString &name, const QString &password)
    {
        page->usernameField()->setText(name);
        page->passwordField()->setText(password);
        QTest::keyClick(page->passwordField(), Qt::Key_Return);
    }

    // Reads the notice from the values handed to the workspace, so it checks what the tab
    // displays. No notice reads as an empty string.
    QString shown() const { return page->workspace()->values().message.value_or(QString()); }

    // Members are destroyed from the bottom up, and that order matters: the page goes first, while
    // the storage, channel, clock and service it uses still exist, and before the window, whose
    // content is its parent and would otherwise delete it a second time.
    engine::Engine engine;
    engine::MethodChannel channel{QStringLiteral("tavelin/account_storage")};
    PageStorage storage;
    PageTimers timers;
    QList<QUrl> launched;
    // Shared by all pages of a rig and longer-lived than each, so a test can see that the end of a
    // page empties it.
    std::shared_ptr<AccountCenterHolder> holder = std::make_shared<AccountCenterHolder>();
    std::unique_ptr<AccountService> service;
    QString origin;
    // The single authority a gateway accepts. Emptied before makePage(), it turns the service's
    // own certificate into one from an unknown authority.
    QList<QSslCertificate> trusted{TestCertificateAuthority::shared().caCertificate()};
    std::unique_ptr<ui::PageStack> window;
    std::unique_ptr<NativeAccountPage> page; // inside window, gone before it
};

// Builds the record a remembered sign-in leaves behind, for an account service at origin. The
// cookie is made up by the test, so a service that is reached refuses it.
QVariantMap pageSavedLogin(const QString &name, const QString &origin, const QString &cookie)
{
    // The expiry lies three days ahead so that the session does not count as outdated on this
    // machine; the outcome then depends on the service or the connection.
    const AccountSession session{origin, cookie, QStringLiteral("sig"), QDateTime::currentDateTimeUtc().addDays(3)};
    return {{QStringLiteral("username"), name},
            {QStringLiteral("session"), PlatformAccountSessionStore::encode(name, session)}};
}

} // namespace

// Each test builds its own rig, so accounts, storage and clock are not shared between tests. The
// portal environment variable is the exception: it belongs to the process, and the tests that set
// it restore it through a scope guard.
class TstNativeAccountPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startWithoutSessionSendsNothing()
    {
        PageRig rig;
        rig.makePage();
        QVERIFY(rig.loaded());
        QVERIFY(rig.page->usernameField()->text().isEmpty());
        QVERIFY(!rig.page->message());
        QVERIFY(!rig.page->usernameField()->isReadOnly());

        // A saved name alone: filled in, nothing sent.
        rig.storage.record = {{QStringLiteral("username"), QStringLiteral("demo")}};
        rig.makePage();
        QVERIFY(rig.loaded());
        QCOMPARE(rig.page->usernameField()->text(), QStringLiteral("demo"));
        // The log belongs to the service, which lives through both starts, so this covers the
        // first page as well as the second.
        QVERIFY(rig.service->requests.isEmpty());
        QVERIFY(!rig.page->message());
    }

    void savedLoginWhileServiceIsDownRetries()
    {
        PageRig rig;
        rig.storage.record = pageSavedLogin(QStringLiteral("demo"), rig.origin, QStringLiteral("abc"));
        // The origin was copied into the rig as a string, so the page still has an address to try,
        // with nothing answering on it.
        rig.service.reset(); // nothing listens any more
        rig.makePage();
        QVERIFY(rig.loaded());
        QCOMPARE(rig.shown(), QStringLiteral("正在等待网络恢复，将自动重试登录。"));
        // The window is not shown in this test, so isVisible() would be false for every widget.
        // isVisibleTo() asks whether the button would show if the page did.
        QVERIFY(rig.page->retryButton()->isVisibleTo(rig.page.get()));
        for (int retry = 0; retry < 3; ++retry) {
            // Checked before each firing, because fire() with nothing pending does nothing and the
            // idle() after it would pass without any retry having run.
            QVERIFY(rig.page->retryPending());
            rig.timers.fire();
            QVERIFY(rig.idle());
        }
        // Four attempts make three delays: the start fails and asks for 2 s, the first retry for 5
        // s, the second for 12 s, and the third gives up without a new timer.
        QCOMPARE(rig.timers.delays, (QList<std::chrono::milliseconds>{2s, 5s, 12s}));
        QCOMPARE(rig.shown(), QStringLiteral("暂时无法恢复登录，请检查网络后重试。"));
        QVERIFY(!rig.timers.pending);
        QVERIFY(rig.page->hasPendingLogin());
        QVERIFY(rig.page->retryButton()->isVisibleTo(rig.page.get()));

        // The button tries once more; no new timer.
        rig.page->retryButton()->click();
        // The notice is the same before and after this attempt, so busy() is the proof that the
        // click really started one.
        QVERIFY(rig.page->busy());
        QVERIFY(rig.idle());
        QCOMPARE(rig.shown(), QStringLiteral("暂时无法恢复登录，请检查网络后重试。"));
        QCOMPARE(rig.timers.delays.size(), 3);
        // An outage says nothing about the login itself, so the saved session must still be there
        // for a later start.
        QCOMPARE(rig.storage.calls.count(QStringLiteral("clearSession")), 0);
    }

    void refusedSavedLoginIsCleared()
    {
        PageRig rig;
        // Here the service is up and does not know the cookie. Unlike an outage this is a definite
        // answer, so the page drops the session, keeps the name and offers no retry.
        rig.storage.record = pageSavedLogin(QStringLiteral("demo"), rig.origin, QStringLiteral("forged"));
        rig.makePage();
        QVERIFY(rig.loaded());
        QCOMPARE(rig.shown(), QStringLiteral("登录已过期，请重新登录。"));
        QVERIFY(!rig.page->signedIn());
        QCOMPARE(rig.page->usernameField()->text(), QStringLiteral("demo"));
        QCOMPARE(rig.storage.record, (QVariantMap{{QStringLiteral("username"), QStringLiteral("demo")}}));
        QVERIFY(!rig.page->retryButton()->isVisibleTo(rig.page.get()));
    }

    void signInSavesAndNextStartRestores()
    {
        PageRig rig;
        rig.makePage();
        QVERIFY(rig.loaded());
        rig.signIn(QStringLiteral("  demo "), QStringLiteral(" demo pass "));
        QVERIFY(rig.idle());
        QVERIFY(rig.page->signedIn());
        QVERIFY(rig.page->passwordField()->text().isEmpty());
        // The name trimmed, the password as typed.
        const QUrlQuery form(QString::fromUtf8(QByteArray(rig.logins().last().body).replace('+', ' ')));
        QCOMPARE(form.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded), QStringLiteral("demo"));
        QCOMPARE(form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded), QStringLiteral(" demo pass "));
        QVERIFY(!rig.page->message());
        QVERIFY(rig.holder->value());
        QCOMPARE(rig.holder->value()->username, QStringLiteral("demo"));
        QVERIFY(rig.holder->value()->rememberedUntil);
        // Online first, then code-unit order.
        QStringList names;
        for (const auto &c : rig.page->computers())
            names << c.name;
        // "Z" is 0x5A and "a" is 0x61, so Zeta stands before alpha; an order that ignored case
        // would swap them. Office is offline and comes last, although "O" is below both.
        QCOMPARE(names, (QStringList{QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("Office")}));
        QVERIFY(rig.storage.record.contains(QStringLiteral("session")));
        QVERIFY(rig.page->workspace()->values().rememberedLoginSummary);

        // Restarted: signed in without a password, the renewed session saved.
        rig.page.reset();
        QVERIFY(!rig.holder->value());
        // The count and the emptied call log separate the second start from the first: a new
        // sign-in post would raise the count, and a "save" found later must come from the restore.
        const int postsBefore = rig.logins().size();
        rig.storage.calls.clear();
        rig.makePage();
        // Being signed in and having the list are two steps, so the wait covers both and does not
        // rely on idle() alone.
        QVERIFY(QTest::qWaitFor([&] { return rig.page->signedIn() && !rig.page->computers().isEmpty(); }, 30000));
        QCOMPARE(rig.logins().size(), postsBefore);
        QVERIFY(rig.holder->value());
        QVERIFY(rig.storage.calls.contains(QStringLiteral("save")));
        QVERIFY(!rig.page->hasPendingLogin());

        // Signing out clears the saved session, keeps the name.
        rig.page->workspace()->runAccountMenuEntry(1);
        QVERIFY(rig.idle());
        QVERIFY(!rig.page->signedIn());
        QVERIFY(!rig.holder->value());
        QCOMPARE(rig.storage.record, (QVariantMap{{QStringLiteral("username"), QStringLiteral("demo")}}));
        QCOMPARE(rig.page->usernameField()->text(), QStringLiteral("demo"));
    }

    void formSteps()
    {
        PageRig rig;
        rig.makePage();
        QVERIFY(rig.loaded());
        // Empty fields are refused on submit only; nothing is sent.
        rig.page->mainButton()->click();
        QCOMPARE(rig.page->fieldError(rig.page->usernameField()), QStringLiteral("请填写此项"));
        QVERIFY(rig.logins().isEmpty());
        // Enter in the name moves on to the password.
        rig.window->show();
        rig.page->usernameField()->setFocus();
        QTest::keyClick(rig.page->usernameField(), Qt::Key_Return);
        QTRY_VERIFY(rig.page->passwordField()->hasFocus());
        rig.window->hide();

        QCOMPARE(rig.page->mainButton()->text(), QStringLiteral("登录"));
        QCOMPARE(rig.page->eyeButton()->toolTip(), QStringLiteral("显示密码"));
        rig.page->eyeButton()->click();
        QCOMPARE(rig.page->eyeButton()->toolTip(), QStringLiteral("隐藏密码"));
        QCOMPARE(rig.page->passwordField()->echoMode(), QLineEdit::Normal);

        rig.signIn(QStringLiteral("demo"), QStringLiteral("wrong"));
        QVERIFY(rig.idle());
        QCOMPARE(rig.shown(), QStringLiteral("登录未通过，请重新输入账号密码。"));
        // The password had been made readable just above. A refused attempt hides it again, so the
        // next one is not typed in the open.
        QCOMPARE(rig.page->passwordField()->echoMode(), QLineEdit::Password);

        rig.signIn(QStringLiteral("coded"), QStringLiteral("coded-pass"));
        QVERIFY(rig.idle());
        QVERIFY(rig.page->verificationRequired());
        QCOMPARE(rig.page->workspace()->signInHeading()->text(), QStringLiteral("双重验证"));
        QCOMPARE(rig.page->mainButton()->text(), QStringLiteral("验证并登录"));
        // The password is dropped as soon as the code step opens, so going back means typing it
        // again, as the test does further down.
        QVERIFY(rig.page->passwordField()->text().isEmpty());
        QVERIFY(!rig.page->message());

        // Not among the account's codes, so the service refuses it. The code step stays open for
        // another try, with its field emptied.
        rig.page->codeField()->setText(QStringLiteral("000000"));
        QTest::keyClick(rig.page->codeField(), Qt::Key_Return);
        QVERIFY(rig.idle());
        QCOMPARE(rig.shown(), QStringLiteral("验证码未通过，请输入新的验证码。"));
        QVERIFY(rig.page->codeField()->text().isEmpty());

        // Going back abandons the code step and takes its notice along, so the form that returns
        // starts clean.
        rig.page->backButton()->click();
        QVERIFY(rig.idle());
        QVERIFY(!rig.page->verificationRequired());
        QVERIFY(!rig.page->message());

        rig.signIn(QStringLiteral("coded"), QStringLiteral("coded-pass"));
        QVERIFY(rig.idle());
        // Blanks around a code, as a paste may bring them, do not spoil it; the account's valid
        // code is 123456 without them.
        rig.page->codeField()->setText(QStringLiteral(" 123456 "));
        rig.page->mainButton()->click();
        QVERIFY(rig.idle());
        QVERIFY(rig.page->signedIn());
        QVERIFY(rig.page->codeField()->text().isEmpty());
    }

    void savingChoices()
    {
        PageRig rig;
        rig.makePage();
        QVERIFY(rig.loaded());
        // Not kept: the name alone, no notice.
        rig.page->rememberBox()->click();
        QVERIFY(!rig.page->rememberLogin());
        rig.signIn(QStringLiteral("demo"), QStringLiteral(" demo pass "));
        QVERIFY(rig.idle());
        QVERIFY(rig.page->signedIn());
        QCOMPARE(rig.storage.record, (QVariantMap{{QStringLiteral("username"), QStringLiteral("demo")}}));
        QVERIFY(!rig.page->message());

        // Kept, but the service gives cookies without an expiry.
        rig.service->noExpiry = true;
        // A new page on the same rig. The storage holds just the name, so it starts signed out,
        // with the remember box checked again.
        rig.makePage();
        QVERIFY(rig.loaded());
        rig.signIn(QStringLiteral("demo"), QStringLiteral(" demo pass "));
        QVERIFY(rig.idle());
        QVERIFY(rig.page->signedIn());
        // Without an expiry there is no session to restore later. The sign-in itself stands, and
        // the notice tells that it will not be remembered.
        QCOMPARE(rig.shown(), QStringLiteral("当前已登录，服务器未提供可恢复的登录会话。"));

        // The runner fails to save.
        rig.service->noExpiry = false;
        // Reading still works, so the page starts normally and meets the failure when it tries to
        // save after signing in.
        rig.storage.failing = QStringLiteral("save");
        rig.makePage();
        QVERIFY(rig.loaded());
        rig.signIn(QStringLiteral("demo"), QStringLiteral(" demo pass "));
        QVERIFY(rig.idle());
        QVERIFY(rig.page->signedIn());
        QCOMPARE(rig.shown(), QStringLiteral("当前已登录，本机未能保存登录状态。"));
    }

    void pendingLoginIsClearedBeforeSignIn()
    {
        PageRig rig;
        rig.storage.record = pageSavedLogin(QStringLiteral("demo"), rig.origin, QStringLiteral("abc"));
        const QString origin = rig.origin;
        rig.service.reset();
        rig.makePage();
        QVERIFY(rig.loaded());
        QVERIFY(rig.page->hasPendingLogin());

        // With a login still pending, the sign-in first clears the old session. If that fails it
        // stops there, which the notice shows: it speaks of the old session although the service
        // is down too.
        rig.storage.failing = QStringLiteral("clearSession");
        rig.signIn(QStringLiteral("demo"), QStringLiteral("x"));
        QVERIFY(rig.idle());
        QCOMPARE(rig.shown(), QStringLiteral("无法清除本机旧会话，请重试。"));
        QVERIFY(!rig.timers.pending); // the sign-in cancelled the retry
        // The password field is emptied even though the attempt ended before the service was
        // contacted.
        QVERIFY(rig.page->passwordField()->text().isEmpty());

        // Cleared, then the step fails to reach the service.
        rig.storage.failing.clear();
        rig.signIn(QStringLiteral("demo"), QStringLiteral("x"));
        QVERIFY(rig.idle());
        QVERIFY(!rig.page->hasPendingLogin());
        // The clearing is not undone when the connection then fails, so the old login is gone
        // although no new one took its place.
        QVERIFY(!rig.storage.record.contains(QStringLiteral("session")));
        QCOMPARE(rig.shown(), QStringLiteral("账号服务连接失败，请检查网络后重试。"));
    }

    void computersExpiryAndStaleList()
    {
        PageRig rig;
        rig.makePage();
        QVERIFY(rig.loaded());
        rig.signIn(QStringLiteral("demo"), QStringLiteral(" demo pass "));
        QVERIFY(rig.idle());
        QCOMPARE(rig.page->computers().size(), 3);

        // Revoked: the login expires, the holder empties, the session is cleared.
        rig.service->revokeSessions(rig.service->userNamed(QStringLiteral("demo"))->id);
        // The revocation reaches the gateway through the event loop. Waiting for the empty cookie
        // jar makes sure that the refresh runs on a login already known to be ended.
        QTRY_VERIFY(rig.page->gateway()->cookieJar().isEmpty());
        rig.page->refreshWorkspace();
        QVERIFY(rig.idle());
        QVERIFY(!rig.page->signedIn());
        QCOMPARE(rig.shown(), QStringLiteral("登录已过期，请重新登录。"));
        QVERIFY(!rig.holder->value());
        QVERIFY(!rig.storage.record.contains(QStringLiteral("session")));
        QVERIFY(rig.page->computers().isEmpty());

        // The service goes away: the list stays, marked stale.
        rig.signIn(QStringLiteral("demo"), QStringLiteral(" demo pass "));
        QVERIFY(rig.idle());
        QVERIFY(rig.page->signedIn());
        rig.service.reset();
        // The gateway notices the lost connection a little later. Refreshing before that would
        // leave open whether the old connection was still in use.
        QVERIFY(QTest::qWaitFor([&] { return !rig.page->gateway()->controlOpen(); }, 10000));
        rig.page->refreshWorkspace();
        QVERIFY(rig.idle());
        // An unreachable service is not a refusal: the page stays signed in and keeps its three
        // computers, unlike after the revocation above.
        QVERIFY(rig.page->signedIn());
        QVERIFY(rig.page->deviceStatusStale());
        QCOMPARE(rig.page->computers().size(), 3);
        QCOMPARE(rig.shown(), QStringLiteral("暂时无法更新设备状态，请检查网络后刷新。"));
        // Stale: connecting does nothing.
        rig.page->openDesktop(rig.page->computers().first());
        QVERIFY(!rig.page->desktopOpen());
    }

    // In the window's default 800 x 600 (the tab 632 x 572 beside the rail) the form keeps the sizes its
    // fields and the binding tile ask for; in a smaller window the page scrolls instead of squeezing them.
    void theSignInFormKeepsItsSizes_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("binding");
        QTest::addColumn<bool>("scrolls");
        // Each height is 28 less than the row's name says, 572 for 600 and 372 for 400. The rail
        // takes 168 of the 800 in width, which leaves the tab 632.
        QTest::newRow("800 x 600") << QSize(800, 572) << false << false;
        QTest::newRow("800 x 600 with a Windows host") << QSize(800, 572) << true << false;
        QTest::newRow("800 x 400") << QSize(800, 372) << false << true;
    }
    void theSignInFormKeepsItsSizes()
    {
        QFETCH(QSize, window);
        QFETCH(bool, binding);
        QFETCH(bool, scrolls);
        PageRig rig;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray oldPortal = qgetenv("TAVELIN_ACCOUNT_PORTAL");
        qputenv("TAVELIN_ACCOUNT_PORTAL", rig.origin.toUtf8());
        // The guard also runs when a failing check returns early, so a failure here does not leave
        // the address of a dead service to later tests.
        const auto restorePortal = qScopeGuard([&] { qputenv("TAVELIN_ACCOUNT_PORTAL", oldPortal); });
        std::optional<AccountPageBinding> pageBinding;
        if (binding) {
            const QString hostFile = dir.filePath(QStringLiteral("host.json"));
            QFile file(hostFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"host": {"name": "DESK-1", "PROCESSOR_ARCHITECTURE": "AMD64"}})");
            // Closing flushes the file; the simulated host is created on its path right after.
            file.close();
            pageBinding = accountPageBinding(std::make_shared<WindowsAccountBinding>(
                std::make_shared<SimulatedWindowsHost>(hostFile), dir.filePath(QStringLiteral("app")), QUrl(rig.origin)));
        }
        // The English texts, longer than the Chinese keys: the two links below the form go one under the other.
        shell::setKeyTranslator(rig.engine, [](const QString &key) {
            static const QHash<QString, QString> english{
                {QStringLiteral("登录Tavelin"), QStringLiteral("Sign in to Tavelin")},
                {QStringLiteral("手机和电脑使用同一个Tavelin账号。"), QStringLiteral("Use the same Tavelin account on your phone and computer.")},
                {QStringLiteral("网页账号管理"), QStringLiteral("Web account management")},
                {QStringLiteral("启动设置"), QStringLiteral("Startup settings")},
                {QStringLiteral("登录后绑定这台电脑"), QStringLiteral("Bind this computer after signing in")},
                {QStringLiteral("首次安装需要在这台电脑上确认。"), QStringLiteral("The first installation must be confirmed on this computer.")},
            };
            return english.value(key, key);
        });
        // Shown at once, as at the program's start, while the saved login is read.
        rig.makePage({}, pageBinding);
        shell::MyTheme::apply(rig.window.get(), shell::ThemeMode::light);
        // Overrides the 1068 x 700 that makePage() gave the window, before it is shown and laid
        // out.
        rig.window->resize(window);
        rig.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        QVERIFY(rig.loaded());
        QCOMPARE(rig.page->offerFirstBinding(), binding);
        // A refused sign-in adds its notice above the form.
        rig.signIn(QStringLiteral("demo"), QStringLiteral("wrong"));
        QVERIFY(rig.idle());
        QVERIFY(rig.page->message());
        // Lets posted layout requests run, since the new notice has just pushed the form down and
        // old sizes would prove nothing.
        QCoreApplication::processEvents();
        QList<QWidget *> keep{rig.page->usernameField(), rig.page->passwordField(), rig.page->mainButton()};
        // The parent of the check box is the tile, which is measured too: the box could keep its
        // height while the tile around it shrinks.
        if (binding)
            keep << rig.page->bindBox() << rig.page->bindBox()->parentWidget();
        for (QWidget *widget : std::as_const(keep)) {
            QTRY_VERIFY2(widget->height() >= widget->sizeHint().height(),
                         qPrintable(QStringLiteral("%1: %2 < %3").arg(widget->objectName()).arg(widget->height()).arg(widget->sizeHint().height())));
        }
        // Nothing of the tile is cut: its check box lies inside it.
        if (binding)
            QVERIFY(rig.page->bindBox()->parentWidget()->rect().contains(rig.page->bindBox()->geometry()));
        auto *scroll = rig.page->findChild<QScrollArea *>(QStringLiteral("workspaceScroll"));
        QVERIFY(scroll);
        // Only the 372 pixel high window has to scroll; for the other rows the height checks above
        // are the test.
        if (scrolls)
            QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        rig.window->hide();
    }

    // A refused certificate is named as such, at sign-in and at the start-up restore alike.
    void aRefusedCertificateIsNamed_data()
    {
        QTest::addColumn<bool>("otherName");
        QTest::newRow("another authority") << false;
        QTest::newRow("another host name") << true;
    }
    void aRefusedCertificateIsNamed()
    {
        QFETCH(bool, otherName);
        const QString refused = QStringLiteral("账号服务的证书未通过验证，连接已停止。网络中的代理或安全软件可能在拦截连接。");
        // The two rows fail for different reasons. One certificate comes from the trusted
        // authority but names another host; the other fits the host, but its authority is removed
        // from the trusted list.
        PageRig rig(otherName ? TestCertificateAuthority::shared().otherName() : TestCertificateAuthority::shared().local());
        if (!otherName)
            rig.trusted.clear();
        rig.makePage();
        QVERIFY(rig.loaded());
        rig.signIn(QStringLiteral("demo"), QStringLiteral(" demo pass "));
        QVERIFY(rig.idle());
        QVERIFY(!rig.page->signedIn());
        QCOMPARE(rig.shown(), refused);
        // The connection stops at the certificate, so no request, and with it no password, reached
        // the service.
        QVERIFY(rig.service->requests.isEmpty());

        rig.storage.record = pageSavedLogin(QStringLiteral("demo"), rig.origin, QStringLiteral("abc"));
        rig.makePage();
        QVERIFY(rig.loaded());
        QCOMPARE(rig.shown(), refused);
        // The service never judged the saved login, so it stays pending instead of being cleared
        // as a refused one would be.
        QVERIFY(rig.page->hasPendingLogin());
        QVERIFY(rig.service->requests.isEmpty());
    }

    void actionsAndTheirGuards()
    {
        PageRig rig;
        rig.makePage();
        QVERIFY(rig.loaded());
        rig.signIn(QStringLiteral("demo"), QStringLiteral(" demo pass "));
        QVERIFY(rig.idle());
        // The list puts online computers first, so its two ends give one of each kind; the check
        // below guards that assumption.
        const AccountComputer online = rig.page->computers().first();
        const AccountComputer offline = rig.page->computers().last();
        QVERIFY(online.online && !offline.online);

        rig.page->openDesktop(offline);
        QVERIFY(!rig.page->desktopOpen());

        // A refresh runs: the account center's sign-out waits its turn, the forced one does not.
        rig.page->refreshWorkspace();
        QVERIFY(rig.page->busy());
        // The computer is online and the page signed in, so it is the running refresh that blocks
        // the desktop here.
        rig.page->openDesktop(online);
        QVERIFY(!rig.page->desktopOpen());
        auto session = rig.holder->value();
        session->signOut(false);
        QVERIFY(rig.page->signedIn());
        QVERIFY(rig.idle());

        // A desktop opens over the whole window, rail and all; a second connect does nothing; closing it refreshes.
        rig.window->show();
        rig.page->openDesktop(online);
        QVERIFY(rig.page->desktopOpen());
        // The depth counts pages above the window's content: 0 with the tab in front, 1 with the
        // desktop over it. A second desktop would make it 2.
        QCOMPARE(rig.window->depth(), 1);
        QTRY_COMPARE(rig.window->top()->geometry(), rig.window->rect());
        QVERIFY(!rig.page->isVisible());
        rig.page->openDesktop(online);
        QCOMPARE(rig.window->depth(), 1);
        // Taken before the desktop closes, so that a higher count afterwards shows the refresh
        // that closing starts.
        const int controlsBefore = rig.service->controlActions.size();
        auto *back = rig.window->top()->findChild<QPushButton *>(QStringLiteral("cloudDesktopBack"));
        QVERIFY(back);
        back->click();
        QTRY_VERIFY(!rig.page->desktopOpen());
        QCOMPARE(rig.window->depth(), 0);
        QVERIFY(rig.page->isVisible());
        QVERIFY(rig.idle());
        rig.window->hide();
        QVERIFY(rig.service->controlActions.size() > controlsBefore);

        // Resume: text typed in the password field only refreshes.
        rig.window->show();
        rig.page->resumed();
        // While signed in, coming back to the program starts a refresh, and busy is set before
        // resumed() returns.
        QVERIFY(rig.page->busy());
        QVERIFY(rig.idle());
        rig.window->hide();

        // The browser fails to open.
        rig.makePage([](const QUrl &) { return false; });
        QVERIFY(rig.loaded());
        rig.page->openAccountManagement();
        QCOMPARE(rig.shown(), QStringLiteral("无法打开浏览器，请访问 account.tavelin.example。"));

        // The forced sign-out runs while busy.
        rig.signIn(QStringLiteral("demo"), QStringLiteral(" demo pass "));
        QVERIFY(rig.idle());
        rig.page->refreshWorkspace();
        QVERIFY(rig.page->busy());
        rig.holder->value()->forceSignOut();
        // Checked with no event loop in between: the forced sign-out takes effect within the call,
        // while the refresh it interrupts still has to wind down, which idle() waits for.
        QVERIFY(!rig.page->signedIn());
        QVERIFY(!rig.holder->value());
        QVERIFY(rig.idle());
    }

    void resumeRetriesPendingLoginWithEmptyFields()
    {
        PageRig rig;
        rig.storage.record = pageSavedLogin(QStringLiteral("demo"), rig.origin, QStringLiteral("abc"));
        rig.service.reset();
        rig.makePage();
        QVERIFY(rig.loaded());
        rig.window->show();
        // Start-up has already failed once and left a retry waiting; this is the count of
        // cancelled timers before resuming.
        const int reads = rig.timers.cancelled;
        rig.page->resumed();
        QVERIFY(rig.page->busy()); // the saved login is tried again
        // Resuming does not wait for the timer. It cancels the pending retry and tries at once, so
        // the same login is not tried twice.
        QCOMPARE(rig.timers.cancelled, reads + 1);
        QVERIFY(rig.idle());
        // One delay came from the failed start and one from the failed attempt on resuming, so the
        // automatic retries go on from there.
        QCOMPARE(rig.timers.delays.size(), 2);

        // With a password typed, nothing is retried (and nothing to refresh while signed out).
        rig.page->passwordField()->setText(QStringLiteral("typed"));
        rig.page->resumed();
        QVERIFY(!rig.page->busy());
        QCOMPARE(rig.timers.delays.size(), 2);
        rig.window->hide();
    }

    void bindFromTheCardThroughTheBinding_data()
    {
        // The first column is written into the simulated host's file as the answer to the
        // elevation prompt; the second is the text the card must show in the end.
        QTest::addColumn<QString>("elevation");
        QTest::addColumn<QString>("card");
        QTest::newRow("accepted") << "accepted" << "已绑定 · 在线";
        // A message of the binding's own table, not the general one.
        QTest::newRow("declined") << "declined" << "已取消 Windows 授权。准备好后可以重试绑定。";
    }

    // The tab over a real binding: the simulated Windows host, and the local
    // service standing in as the portal (the binding applies only there).
    void bindFromTheCardThroughTheBinding()
    {
        QFETCH(QString, elevation);
        QFETCH(QString, card);
        PageRig rig;
        // The agent counts as online with no delay after its installation, so the accepted row
        // does not wait for it.
        rig.service->agentOnlineAfterMs = 0;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("drives/C/Program Files"))));
        const QString hostFile = dir.filePath(QStringLiteral("host.json"));
        {
            QFile file(hostFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("elevation"), elevation},
                                                 {QStringLiteral("host"),
                                                  QJsonObject{{QStringLiteral("name"), QStringLiteral("DESK-1")},
                                                              {QStringLiteral("PROCESSOR_ARCHITECTURE"),
                                                               QStringLiteral("AMD64")}}}})
                           .toJson());
        }
        const QByteArray oldPortal = qgetenv("TAVELIN_ACCOUNT_PORTAL");
        qputenv("TAVELIN_ACCOUNT_PORTAL", rig.origin.toUtf8());
        const auto restorePortal = qScopeGuard([&] { qputenv("TAVELIN_ACCOUNT_PORTAL", oldPortal); });
        WindowsBindingTimings timings;
        // 20 s is less than the 30 s idle() waits, so a binding step that runs out of time ends on
        // the page and not in the test's own timeout. Polling every 20 ms keeps the run short.
        timings.probe = timings.agentPresence = timings.registration = 20s;
        timings.pollInterval = 20ms;
        // Held by the test as well, because the second page below gets the same binding and must
        // find what the first one installed.
        auto binding = std::make_shared<WindowsAccountBinding>(std::make_shared<SimulatedWindowsHost>(hostFile),
                                                               dir.filePath(QStringLiteral("app")), QUrl(rig.origin),
                                                               timings);
        rig.makePage({}, accountPageBinding(binding));
        QVERIFY(rig.loaded());
        QVERIFY(rig.page->offerFirstBinding());
        rig.signIn(QStringLiteral("demo"), QStringLiteral(" demo pass "));
        QVERIFY(rig.idle());
        QVERIFY(rig.page->signedIn());
        QVERIFY(!rig.page->bindingStatus()); // neither enrolled nor running an agent

        rig.page->bindThisComputer();
        QVERIFY(rig.idle());
        // What the card shows: its state, or its notice.
        QStringList shown;
        // State labels are collected whether visible or not, plain labels only if they would show
        // with the page. The window is not shown here, so isVisible() would leave the list empty
        // of them.
        for (const auto *state : rig.page->workspace()->findChildren<detail::StateLabel *>())
            shown << state->label();
        for (const QLabel *label : rig.page->workspace()->findChildren<QLabel *>())
            if (label->isVisibleTo(rig.page.get()))
                shown << label->text();
        // On a failure the message lists everything collected, separated by bars, which tells
        // which text stood on the card instead.
        QVERIFY2(shown.contains(card), qPrintable(shown.join(u'|')));
        if (elevation == QLatin1String("accepted")) {
            QVERIFY(rig.page->bindingStatus());
            QCOMPARE(rig.page->bindingStatus()->result, WindowsBindingResult::online);
            QVERIFY(!rig.page->bindingMessage());
            // The service status may arrive after the binding has finished, so it is waited for
            // separately and not taken for granted after idle().
            QTRY_VERIFY_WITH_TIMEOUT(rig.page->serviceStatus()
                                         && rig.page->serviceStatus()->state == WindowsServiceState::running,
                                     30000);

            // Next start: the check finds the agent running, so the form's
            // choice to bind after signing in no longer stands.
            rig.storage.record = {{QStringLiteral("username"), QStringLiteral("demo")}};
            rig.makePage({}, accountPageBinding(binding));
            QVERIFY(rig.loaded());
            QVERIFY(!rig.page->signedIn());
            QTRY_VERIFY_WITH_TIMEOUT(rig.page->serviceStatus(), 30000);
            QVERIFY(!rig.page->offerFirstBinding());
            // The box is checked by hand to set up the case: a choice to bind that the next check
            // has to withdraw because the agent already runs.
            rig.page->bindBox()->setChecked(true);
            QVERIFY(rig.page->bindAfterSignIn());
            // await() runs the check to its end, so the two lines below see the choice already
            // withdrawn, both in the page's state and in the box.
            QCOMPARE(await(rig.page->checkWindowsService(false)).state, WindowsServiceState::running);
            QVERIFY(!rig.page->bindAfterSignIn());
            QVERIFY(!rig.page->bindBox()->isChecked());
        } else {
            // The page must hold exactly the text the card shows, which proves that the binding's
            // own message was passed on unchanged.
            QCOMPARE(rig.page->bindingMessage(), std::optional<QString>(card));
        }
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it for the test's slots to be found.
TAVELIN_TEST(TstNativeAccountPage)
#include "tst_native_account_page.moc"
