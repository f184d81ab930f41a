// The account center against the local account service: it follows the
// account tab's published session, shows rights and usage, lists managed
// users and changes the own password (with the forced sign-out after it).
#include "time_zone_scope.h"
#include "account/account_center.h"
#include "account/account_credits.h"
#include "account/account_gateway.h"
#include "account/native_account_page.h"
#include "account_service.h"
#include "await_task.h"
#include "bridge/platform_ffi.h"
#include "core_fixture.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "test_main.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTimeZone>
#include <QUrlQuery>

#include <ctime>

using namespace quillon;
using namespace quillon::account;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

AccountService::User centerUser(const char *name, const char *password, qint64 siteadmin)
{
    AccountService::User user;
    user.name = QString::fromLatin1(name);
    user.password = QString::fromLatin1(password);
    user.siteadmin = siteadmin;
    return user;
}

AccountService::Fault centerFault(AccountService::Fault::Kind kind, QByteArray body = {})
{
    AccountService::Fault fault;
    fault.kind = kind;
    fault.body = std::move(body);
    return fault;
}

// The service, a signed-in page of the account tab publishing into the
// holder, and the window whose root overlay holds the dialogs.
struct CenterRig
{
    // Leaves the rig signed out: the page is made by the first signIn and the center by
    // makeCenter, so a test can choose which of them is there first.
    explicit CenterRig(AccountTimeouts timeouts = {})
    {
        service = std::make_unique<AccountService>(TestCertificateAuthority::shared().local());
        // siteadmin decides the rights: with 2 mgr may see the users, with 1024 plain may not
        // change its password, and with 0 Zoe may not list users. root has -1, which sets every
        // bit, the one of 1024 included, yet it may still change its password.
        service->addUser(centerUser("mgr", "mgr-pass-1", 2));
        service->addUser(centerUser("plain", "plain-pass-1", 1024));
        service->addUser(centerUser("root", "root-pass-1", -1));
        service->addUser(centerUser("Zoe", "zoe-pass-1", 0));
        service->addUser(centerUser("adam", "adam-pass-1", 0));
        QVERIFY2(service->listen(), "the account service could not listen");
        // These three limits are 5 seconds whatever the test passes; its other limits, such as the
        // password limit in passwordAnswers, are kept for the gateways made later.
        timeouts.requestOpen = timeouts.socketOpen = timeouts.socketClose = 5000ms;
        m_timeouts = timeouts;
        // Plays the stored login in memory: save replaces the map, read returns it, and any other
        // method drops the session entry but leaves the rest.
        channel.setMethodCallHandler([this](const QString &method, const QVariant &arguments) -> QCoro::Task<QVariant> {
            if (method == QLatin1String("save"))
                stored = arguments.toMap();
            else if (method != QLatin1String("read"))
                stored.remove(QStringLiteral("session"));
            co_return method == QLatin1String("read") && !stored.isEmpty() ? QVariant(stored) : QVariant();
        });
        window.resize(900, 760);
        shell::setRootOverlay(engine, &window);
    }

    // Makes a new gateway that has not logged in, so a test can hold one beside the page's own.
    std::unique_ptr<AccountGateway> makeGateway() const
    {
        return std::make_unique<AccountGateway>(QUrl(service->origin()),
                                                QList<QSslCertificate>{TestCertificateAuthority::shared().caCertificate()}, m_timeouts);
    }

    // Replaces the page and waits until it has loaded and is idle. On a timeout it returns null,
    // though page is still set.
    NativeAccountPage *makePage()
    {
        NativeAccountPageServices services;
        services.makeGateway = [this] { return makeGateway(); };
        services.storageChannel = &channel;
        services.launchUrl = [](const QUrl &) { return true; };
        // No timer started here ever fires, and cancelling one does nothing, so the page's timed
        // work cannot disturb a test.
        services.startTimer = [](std::chrono::milliseconds, std::function<void()>) { return std::function<void()>([] {}); };
        page.reset(new NativeAccountPage(engine, holder, std::move(services)));
        return QTest::qWaitFor([this] { return page->loaded() && !page->busy(); }, 30000) ? page.get() : nullptr;
    }

    // Signs in on the account tab; true once the account is published.
    bool signIn(const QString &name, const QString &password)
    {
        // The first call makes the page; later calls sign in again on the same one, as after a
        // password change.
        if (!page && !makePage())
            return false;
        page->usernameField()->setText(name);
        page->passwordField()->setText(password);
        QTest::keyClick(page->passwordField(), Qt::Key_Return);
        // The holder is filled when the login succeeds, so a refused login ends in false after 30
        // seconds.
        return QTest::qWaitFor([this] { return !page->busy() && holder->value(); }, 30000);
    }

    // The window owns the center, and there is no layout, so the size is copied by hand.
    // passwordNotice is handed over here and has to be set before this call, while launchWorks is
    // read at each launch and may change later.
    AccountCenter *makeCenter()
    {
        AccountCenterServices services;
        services.launchUrl = [this](const QUrl &url) {
            launched << url;
            return launchWorks;
        };
        services.passwordNotice = passwordNotice;
        center = new AccountCenter(engine, holder, [this] { ++openedAccountTab; }, std::move(services), &window);
        center->resize(window.size());
        window.show();
        return center;
    }

    // Settled means loaded or failed; a test that cares checks which. The center must have been
    // made, but its details may still be on their way.
    bool usageSettled() const
    {
        return QTest::qWaitFor([this] { return center->details() && center->details()->usageState() != AccountDetails::UsageState::loading; },
                               30000);
    }

    int requestsTo(const char *path) const
    {
        int n = 0;
        for (const auto &request : service->requests)
            n += request.path == QLatin1String(path) ? 1 : 0;
        return n;
    }

    // Members are destroyed from the bottom up: the window with the center first, then the page,
    // then the holder and the service they use, and the engine last. Keep this order when adding
    // one.
    engine::Engine engine;
    engine::MethodChannel channel{QStringLiteral("tavelin/account_storage")};
    QVariantMap stored;
    std::unique_ptr<AccountService> service;
    std::shared_ptr<AccountCenterHolder> holder = std::make_shared<AccountCenterHolder>();
    std::unique_ptr<NativeAccountPage> page;
    QWidget window;
    AccountCenter *center = nullptr;
    QList<QUrl> launched;
    bool launchWorks = true;
    int openedAccountTab = 0;
    std::chrono::milliseconds passwordNotice = 3000ms;

private:
    AccountTimeouts m_timeouts;
};

QStringList visibleTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        // isVisibleTo asks whether the label would show if root did, so the result does not depend
        // on root itself being on screen.
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

} // namespace

// Every test builds its own rig or engine, so none depends on the order they run in. Core
// translations are installed only in rememberedTextInEnglish; elsewhere the keys stand for
// themselves, which is why Chinese texts are expected.
class TstAccountCenter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Makes the center before the login, so it has to follow the holder from none to signed in and
    // back.
    void followsTheAccountTab()
    {
        CenterRig rig;
        rig.makeCenter();
        QVERIFY(!rig.center->details());
        QVERIFY(rig.center->signInPrompt());
        const QStringList prompt = visibleTexts(rig.center->signInPrompt());
        QVERIFY(prompt.contains(QStringLiteral("请先登录")));
        QVERIFY(prompt.contains(QStringLiteral("在「我的电脑」登录后，此处会同步显示同一个账号。")));
        QTest::mouseClick(rig.center->signInButton(), Qt::LeftButton);
        QCOMPARE(rig.openedAccountTab, 1);

        QVERIFY(rig.signIn(QStringLiteral("mgr"), QStringLiteral("mgr-pass-1")));
        QTRY_VERIFY(rig.center->details());
        QVERIFY(!rig.center->signInPrompt());
        QVERIFY(rig.usageSettled());

        // The center's sign-out asks first; "取消" keeps the account.
        QPointer<AccountDetails> details = rig.center->details();
        QTest::mouseClick(details->signOutButton(), Qt::LeftButton);
        QPushButton *cancel = nullptr;
        // The dialog may take a moment to open, so the search is repeated until a visible button
        // with this text turns up. The lambda's result is stored in cancel for the click.
        QTRY_VERIFY((cancel = [&] {
            for (QPushButton *b : rig.window.findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("取消") && b->isVisible())
                    return b;
            return static_cast<QPushButton *>(nullptr);
        }()));
        QVERIFY(visibleTexts(&rig.window).contains(QStringLiteral("退出后，此设备会清除已保存的登录会话。")));
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Gives a sign-out started by mistake time to show; the account still held and the count
        // of 0 logout requests prove there was none.
        QTest::qWait(50);
        QVERIFY(rig.holder->value());
        QCOMPARE(rig.requestsTo("/logout"), 0);

        QTest::mouseClick(details->signOutButton(), Qt::LeftButton);
        QPushButton *leave = nullptr;
        // Looks for visible buttons because those of the cancelled dialog may still exist, hidden,
        // until they are deleted.
        QTRY_VERIFY((leave = [&] {
            for (QPushButton *b : rig.window.findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("退出") && b->isVisible())
                    return b;
            return static_cast<QPushButton *>(nullptr);
        }()));
        QTest::mouseClick(leave, Qt::LeftButton);
        QTRY_VERIFY(!rig.holder->value());
        // The holder can empty before the service has seen the logout, so the request is awaited
        // on its own.
        QTRY_COMPARE(rig.requestsTo("/logout"), 1);
        QVERIFY(rig.center->signInPrompt());
        QVERIFY(!rig.center->details());
    }

    void rightsOfTheIdentity_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("users");
        QTest::newRow("user administrator") << "mgr" << "用户管理员 · 已登录" << true << true;
        QTest::newRow("may not change the password") << "plain" << "已登录" << false << false;
        QTest::newRow("every right") << "root" << "用户管理员 · 已登录" << true << true;
    }

    void rightsOfTheIdentity()
    {
        QFETCH(QString, name);
        QFETCH(QString, state);
        QFETCH(bool, password);
        QFETCH(bool, users);
        CenterRig rig;
        rig.makeCenter();
        QVERIFY(rig.signIn(name, name + QStringLiteral("-pass-1")));
        QVERIFY(rig.usageSettled());
        AccountDetails *details = rig.center->details();
        QCOMPARE(static_cast<QLabel *>(details->nameLabel())->toolTip(), name);
        QCOMPARE(details->stateLabel()->text(), state);
        QCOMPARE(details->passwordButton()->isVisibleTo(details), password);
        QCOMPARE(details->usersButton()->isVisibleTo(details), users);
        QVERIFY(details->signOutButton()->isVisibleTo(details));
    }

    // Publishes a session record by hand, without the account tab, to see what the center shows
    // when the gateway has no identity to read a name or rights from.
    void beforeTheIdentityAndTheSavedLogin()
    {
        tavelin::test::TimeZoneScope zone("Asia/Shanghai");
        CenterRig rig;
        auto gateway = rig.makeGateway(); // never signed in: no identity
        auto session = std::make_shared<AccountCenterSession>();
        session->gateway = gateway.get();
        session->username = QStringLiteral("typed-name");
        // 1:07 UTC is 9:07 in Shanghai, eight hours ahead, so the expected text proves the
        // conversion to local time.
        session->rememberedUntil = QDateTime(QDate(2027, 3, 5), QTime(1, 7), Qt::UTC);
        rig.holder->set(session);
        rig.makeCenter();
        AccountDetails *details = rig.center->details();
        QVERIFY(details);
        QCOMPARE(details->nameLabel()->toolTip(), QStringLiteral("typed-name"));
        QCOMPARE(details->stateLabel()->text(), QStringLiteral("已登录"));
        QCOMPARE(details->rememberedLabel()->text(), QStringLiteral("本机保持登录至 3月5日 9:07"));
        QVERIFY(!details->passwordButton()->isVisibleTo(details));
        QVERIFY(!details->usersButton()->isVisibleTo(details));
        QVERIFY(rig.usageSettled());
        QVERIFY(!details->passwordButton()->isVisibleTo(details));

        // A changed copy of the record with the same gateway updates the details in place, so the
        // pointer stays good for the last check.
        session = std::make_shared<AccountCenterSession>(*session);
        session->rememberedUntil.reset();
        rig.holder->set(session);
        QCOMPARE(rig.center->details(), details);
        QVERIFY(!details->rememberedLabel()->isVisibleTo(details));
    }

    // The date follows the language of the texts around it.
    void rememberedTextInEnglish()
    {
        tavelin::test::TimeZoneScope zone("Asia/Shanghai");
        engine::Engine engine;
        auto ffi = PlatformFFI::install(engine, tavelin::test::libraryPath("quillon"));
        // The core has to be up before its language table can answer; a key it cannot answer
        // stands for itself.
        tavelin::test::await(ffi->init(QStringLiteral("main")));
        shell::useCoreTranslations(engine);
        const QDateTime until(QDate(2027, 3, 5), QTime(1, 7), Qt::UTC);
        QCOMPARE(AccountDetails::rememberedText(engine, until), QStringLiteral("Signed in on this computer until 3/5 9:07"));
    }

    // The rows cover the steps at 60 and 3600 seconds. From an hour on the seconds are dropped:
    // 3725 is 3600 + 2 * 60 + 5 and reads 1 小时 2 分.
    void durationTexts_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("45") << 45 << "45 秒";
        QTest::newRow("59") << 59 << "59 秒";
        QTest::newRow("60") << 60 << "1 分 0 秒";
        QTest::newRow("150") << 150 << "2 分 30 秒";
        QTest::newRow("3600") << 3600 << "1 小时 0 分";
        QTest::newRow("3725") << 3725 << "1 小时 2 分";
        QTest::newRow("0") << 0 << "0 秒";
    }

    void durationTexts()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        engine::Engine engine;
        QCOMPARE(AccountDetails::duration(engine, std::chrono::seconds(seconds)), text);
    }

    void usageFromTheServiceKeyedByGateway()
    {
        CenterRig rig;
        const QDateTime now = QDateTime::currentDateTime();
        const QString mgr = rig.service->userNamed(QStringLiteral("mgr"))->id;
        rig.service->usage = {{mgr, now, 150}, {mgr, now.addDays(-3), 3600}, {mgr, now.addDays(-20), 60},
                              {rig.service->userNamed(QStringLiteral("Zoe"))->id, now, 999}};
        rig.makeCenter();
        QVERIFY(rig.signIn(QStringLiteral("mgr"), QStringLiteral("mgr-pass-1")));
        QVERIFY(rig.usageSettled());
        AccountDetails *details = rig.center->details();
        QVERIFY(qobject_cast<AccountCredits *>(details->creditsPanel()));
        QCOMPARE(details->usageState(), AccountDetails::UsageState::loaded);
        QStringList totals;
        for (QLabel *value : details->totals())
            totals << value->text();
        // Today has 150 seconds. The next span adds the 3600 of three days ago: 3750 seconds, or 1
        // 小时 2 分 with the last 30 dropped. The longest adds the 60 of twenty days ago: 3810
        // seconds, or 1 小时 3 分. The last figure counts the three uses; Zoe's 999 seconds stay out.
        QCOMPARE(totals, (QStringList{QStringLiteral("2 分 30 秒"), QStringLiteral("1 小时 2 分"), QStringLiteral("1 小时 3 分"),
                                      QStringLiteral("3 次")}));
        QVERIFY(!details->usageFailure()->isVisibleTo(details));
        // One report feeds all four figures, so a higher count means a needless request.
        QCOMPARE(rig.service->controlActions.count(QStringLiteral("report")), 1);

        // A new record of the same gateway keeps the details and their figures.
        auto again = std::make_shared<AccountCenterSession>(*rig.holder->value());
        again->username = QStringLiteral("renamed");
        rig.holder->set(again);
        QCOMPARE(rig.center->details(), details);
        QCOMPARE(details->usageState(), AccountDetails::UsageState::loaded);
        QCOMPARE(rig.service->controlActions.count(QStringLiteral("report")), 1);

        // The refresh asks again and shows its progress meanwhile.
        rig.service->usage.append({mgr, now, 60});
        QTest::mouseClick(details->refreshButton(), Qt::LeftButton);
        // Checked without a wait, so the refresh has to switch to loading in the click itself.
        QCOMPARE(details->usageState(), AccountDetails::UsageState::loading);
        QVERIFY(rig.usageSettled());
        // 150 + 60 = 210 seconds today, now in four uses.
        QCOMPARE(details->totals().at(0)->text(), QStringLiteral("3 分 30 秒"));
        QCOMPARE(details->totals().at(3)->text(), QStringLiteral("4 次"));

        // Another gateway starts afresh.
        auto other = rig.makeGateway();
        auto foreign = std::make_shared<AccountCenterSession>(*again);
        foreign->gateway = other.get();
        rig.holder->set(foreign);
        // The details belong to a gateway, not to a user: the name is unchanged, yet new details
        // are made.
        QVERIFY(rig.center->details() != details);
        // other is destroyed before the rig, so the holder must first let go of the record that
        // points to it.
        rig.holder->set(nullptr);
    }

    void expiredLoginOnUsage()
    {
        CenterRig rig;
        rig.makeCenter();
        QVERIFY(rig.signIn(QStringLiteral("mgr"), QStringLiteral("mgr-pass-1")));
        QVERIFY(rig.usageSettled());
        rig.service->revokeSessions(rig.service->userNamed(QStringLiteral("mgr"))->id);
        // The emptied cookie jar shows that the gateway has noticed the revoked login; refreshing
        // earlier would race with that.
        QTRY_VERIFY(rig.page->gateway()->cookieJar().isEmpty());

        // A record whose expiry keeps the page: the failure text shows.
        int expired = 0;
        auto kept = std::make_shared<AccountCenterSession>(*rig.holder->value());
        // Counts the call and leaves the holder alone, so the details survive and their failed
        // state can be looked at.
        kept->expire = [&expired]() -> QCoro::Task<void> {
            ++expired;
            co_return;
        };
        rig.holder->set(kept);
        AccountDetails *details = rig.center->details();
        details->refreshUsage();
        QVERIFY(rig.usageSettled());
        QCOMPARE(expired, 1);
        QCOMPARE(details->usageState(), AccountDetails::UsageState::failed);
        QVERIFY(details->usageFailure()->isVisibleTo(details));
        QCOMPARE(details->usageFailure()->text(), QStringLiteral("暂时无法读取统计，可以刷新重试。"));

        // The tab's own expiry: the holder becomes none and the center asks to sign in.
        auto tabs = std::make_shared<AccountCenterSession>(*kept);
        QPointer<NativeAccountPage> page = rig.page.get();
        tabs->expire = [page]() -> QCoro::Task<void> {
            if (page)
                co_await page->expireAccount();
        };
        rig.holder->set(tabs);
        rig.center->details()->refreshUsage();
        // usageSettled cannot be used here: the details it looks at go away with the account.
        QTRY_VERIFY(!rig.holder->value());
        QVERIFY(rig.center->signInPrompt());
        QVERIFY(!rig.page->signedIn());
    }

    void userDirectory()
    {
        CenterRig rig;
        rig.makeCenter();
        QVERIFY(rig.signIn(QStringLiteral("mgr"), QStringLiteral("mgr-pass-1")));
        QVERIFY(rig.usageSettled());
        QTest::mouseClick(rig.center->details()->usersButton(), Qt::LeftButton);
        UserDirectory *directory = nullptr;
        QTRY_VERIFY((directory = rig.window.findChild<UserDirectory *>()));
        QTRY_COMPARE(directory->listState(), UserDirectory::ListState::loaded);
        // The order ignores case: by character code the capital in Zoe would put it before adam.
        QCOMPARE(directory->shownRows(), (QStringList{QStringLiteral("adam"), QStringLiteral("mgr"), QStringLiteral("plain"),
                                                      QStringLiteral("root"), QStringLiteral("Zoe")}));
        QCOMPARE(directory->findChildren<QLabel *>(QStringLiteral("userRowBadge")).size(), 2); // mgr and root
        for (QLabel *badge : directory->findChildren<QLabel *>(QStringLiteral("userRowBadge")))
            QCOMPARE(badge->text(), QStringLiteral("用户管理员"));

        // The web console opens at the portal, not at the gateway's origin.
        auto *admin = rig.window.findChild<QPushButton *>(QStringLiteral("openAdmin"));
        QVERIFY(admin);
        QTest::mouseClick(admin, Qt::LeftButton);
        QCOMPARE(rig.launched.size(), 1);
        QUrl expected = accountPortal();
        expected.setQuery(QStringLiteral("viewmode=4"));
        QCOMPARE(rig.launched.at(0), expected);
        QVERIFY(!directory->message());
        rig.launchWorks = false;
        QTest::mouseClick(admin, Qt::LeftButton);
        QCOMPARE(directory->message(), QStringLiteral("无法打开网页管理员控制台，请稍后重试。"));
        QVERIFY(visibleTexts(directory).contains(QStringLiteral("无法打开网页管理员控制台，请稍后重试。")));
    }

    void userDirectoryTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("text");
        // An empty list and an absent one read differently: the first means there are no users,
        // the second gets the same text as a missing right. For Zoe no reply is prepared, so the
        // refusal comes from the service itself.
        QTest::newRow("empty") << "mgr" << QByteArray(R"({"action":"users","tag":"$tag","users":[]})") << "没有可查看的用户。";
        QTest::newRow("no right") << "Zoe" << QByteArray() << "用户清单暂不可用，请检查账号权限。";
        QTest::newRow("no list") << "mgr" << QByteArray(R"({"action":"users","tag":"$tag"})") << "用户清单暂不可用，请检查账号权限。";
    }

    void userDirectoryTexts()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, reply);
        QFETCH(QString, text);
        CenterRig rig;
        auto gateway = rig.makeGateway();
        // The user is Zoe but the password is zoe-pass-1, hence the lower case.
        QCOMPARE(await(gateway->login(name, name.toLower() + QStringLiteral("-pass-1"))), AccountLogin::signedIn);
        if (!reply.isEmpty())
            rig.service->addFault(QStringLiteral("users"), centerFault(AccountService::Fault::Kind::reply, reply));
        // The directory asks for the users as soon as it is made, so the fault has to be in place
        // before this line.
        UserDirectory directory(rig.engine, gateway.get(), {});
        QTRY_VERIFY(directory.listState() != UserDirectory::ListState::loading);
        QCOMPARE(directory.shownRows(), QStringList{text});
    }

    void passwordForm_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<int>("field"); // 0 current, 1 new, 2 confirmation
        QTest::addColumn<QString>("error");
        // The same overlong text goes into both new fields, so the confirmation matches and the
        // length is what gets refused; the error belongs to the new password field.
        const QString longer(257, QLatin1Char('x'));
        QTest::newRow("same as the current") << "mgr-pass-1" << "mgr-pass-1" << "mgr-pass-1" << 1 << "新密码必须与当前密码不同";
        QTest::newRow("confirmation differs") << "mgr-pass-1" << "fresh-pass-2" << "fresh-pass-3" << 2 << "两次输入的新密码不一致";
        QTest::newRow("257 characters") << "mgr-pass-1" << longer << longer << 1 << "请填写有效密码";
        QTest::newRow("no current") << "" << "fresh-pass-2" << "fresh-pass-2" << 0 << "请填写有效密码";
    }

    void passwordForm()
    {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, confirm);
        QFETCH(int, field);
        QFETCH(QString, error);
        CenterRig rig;
        auto gateway = rig.makeGateway();
        QCOMPARE(await(gateway->login(QStringLiteral("mgr"), QStringLiteral("mgr-pass-1"))), AccountLogin::signedIn);
        int closed = 0;
        PasswordDialog dialog(rig.engine, gateway.get(), [&closed](bool) { ++closed; });
        dialog.currentField()->setText(current);
        dialog.newField()->setText(next);
        dialog.confirmField()->setText(confirm);
        // Nothing is checked before the submit.
        QVERIFY(dialog.fieldError(dialog.newField()).isEmpty());
        await(dialog.save());
        // Turns the row's field number into the field that should carry the error: 2 is the
        // confirmation.
        QLineEdit *fields[] = {dialog.currentField(), dialog.newField(), dialog.confirmField()};
        QCOMPARE(dialog.fieldError(fields[field]), error);
        QVERIFY(!dialog.busy());
        QCOMPARE(closed, 0);
        // The form's own checks stop the save before a request goes out, so the service has seen
        // no such action.
        QVERIFY(!rig.service->controlActions.contains(QStringLiteral("changepassword")));
    }

    void passwordAnswers_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("fault"); // 0 none, 1 silence, 2 revoked login
        QTest::addColumn<QString>("message");
        // The first four rows are answered by the service, so short and password1 must get past
        // the form's own checks.
        QTest::newRow("21 incorrect") << "fresh-pass-2" << "wrong-pass" << 0 << "当前密码不正确。";
        QTest::newRow("17 used before") << "older-pass-0" << "mgr-pass-1" << 0 << "新密码近期已使用过，请换一个。";
        QTest::newRow("18 too common") << "password1" << "mgr-pass-1" << 0 << "新密码过于常见，请换一个。";
        QTest::newRow("19 refused") << "short" << "mgr-pass-1" << 0 << "服务器未接受新密码，请检查密码要求。";
        QTest::newRow("silence") << "fresh-pass-2" << "mgr-pass-1" << 1 << "未收到服务器确认，请先核对密码是否已生效。";
        QTest::newRow("expired login") << "fresh-pass-2" << "mgr-pass-1" << 2 << "登录已失效，请重新登录后修改密码。";
    }

    void passwordAnswers()
    {
        QFETCH(QString, next);
        QFETCH(QString, current);
        QFETCH(int, fault);
        QFETCH(QString, message);
        AccountTimeouts timeouts;
        // Shortens the wait in the silence row, where the dialog's message comes when this limit
        // runs out.
        timeouts.password = 1500ms;
        CenterRig rig(timeouts);
        const QString id = rig.service->userNamed(QStringLiteral("mgr"))->id;
        rig.service->previousPasswords[id] = {QStringLiteral("older-pass-0")};
        auto gateway = rig.makeGateway();
        QCOMPARE(await(gateway->login(QStringLiteral("mgr"), QStringLiteral("mgr-pass-1"))), AccountLogin::signedIn);
        QVERIFY(gateway->identity());
        if (fault == 1)
            rig.service->addFault(QStringLiteral("changepassword"), centerFault(AccountService::Fault::Kind::noAnswer));
        if (fault == 2) {
            rig.service->revokeSessions(id);
            // Waits until the gateway has dropped the login, so that save starts from a login
            // known to be lost.
            QTRY_VERIFY(gateway->cookieJar().isEmpty());
        }
        int closed = 0;
        PasswordDialog dialog(rig.engine, gateway.get(), [&closed](bool) { ++closed; });
        dialog.currentField()->setText(current);
        dialog.newField()->setText(next);
        dialog.confirmField()->setText(next);
        // The task runs up to its first suspension right away, so the busy state can be checked
        // before the task is awaited.
        auto saving = dialog.save();
        // With the login already lost the save may end without going busy, so the checks are left
        // out for that row.
        if (fault != 2) {
            // Busy: the fields and buttons rest, the button says so, cancelling does nothing.
            QVERIFY(dialog.busy());
            QCOMPARE(dialog.saveButton()->text(), QStringLiteral("正在提交…"));
            QVERIFY(!dialog.saveButton()->isEnabled() && !dialog.cancelButton()->isEnabled());
            QVERIFY(!dialog.currentField()->isEnabled());
            dialog.cancel();
            QCOMPARE(closed, 0);
        }
        await(std::move(saving));
        QCOMPARE(dialog.message(), message);
        QCOMPARE(closed, 0);
        // Still open and editable.
        QVERIFY(!dialog.busy());
        QVERIFY(dialog.currentField()->isEnabled() && dialog.saveButton()->isEnabled());
        QCOMPARE(dialog.saveButton()->text(), QStringLiteral("确认修改"));
        QCOMPARE(dialog.newField()->text(), next);
        // Holds for all rows, silence included: the fault there keeps the service from carrying
        // out the change as well as from answering.
        QCOMPARE(rig.service->userNamed(QStringLiteral("mgr"))->password, QStringLiteral("mgr-pass-1"));
    }

    // Takes the dialog through its outcomes: a click beside it keeps it open, Escape cancels it,
    // and a successful change shows a notice, empties the holder and logs out once.
    void passwordChangeSignsOut()
    {
        CenterRig rig;
        rig.makeCenter();
        QVERIFY(rig.signIn(QStringLiteral("mgr"), QStringLiteral("mgr-pass-1")));
        QVERIFY(rig.usageSettled());
        QTest::mouseClick(rig.center->details()->passwordButton(), Qt::LeftButton);
        QPointer<PasswordDialog> dialog;
        QTRY_VERIFY((dialog = rig.window.findChild<PasswordDialog *>()));

        // Neither a click beside it nor Escape (when idle, Escape cancels) ... a click first.
        QWidget *mask = dialog;
        // Climbs to the layer directly under the window, so the click at (3, 3) lands in its
        // corner, beside the dialog.
        while (mask->parentWidget() && mask->parentWidget() != &rig.window)
            mask = mask->parentWidget();
        QTest::mouseClick(mask, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::qWait(50);
        QVERIFY(dialog && dialog->isVisible());
        dialog->currentField()->setText(QStringLiteral("typed"));
        QPointer<QLineEdit> typed = dialog->currentField();
        dialog->currentField()->setFocus();
        QTest::keyClick(dialog->currentField(), Qt::Key_Escape);
        // Closing either deletes the field or clears it; the typed secret may not stay in it.
        QTRY_VERIFY(!typed || typed->text().isEmpty());
        QTRY_VERIFY(!rig.window.findChild<PasswordDialog *>() || !rig.window.findChild<PasswordDialog *>()->isVisible());
        QVERIFY(rig.holder->value());

        QTest::mouseClick(rig.center->details()->passwordButton(), Qt::LeftButton);
        // Takes the visible dialog, as the first one may still be among the children and findChild
        // could return it.
        QTRY_VERIFY((dialog = [&] {
            for (PasswordDialog *d : rig.window.findChildren<PasswordDialog *>())
                if (d->isVisible())
                    return d;
            return static_cast<PasswordDialog *>(nullptr);
        }()));
        dialog->currentField()->setText(QStringLiteral("mgr-pass-1"));
        // The spaces at both ends are part of the password: the stored one is compared with them
        // below, so trimming would show.
        dialog->newField()->setText(QStringLiteral(" new pass 2 "));
        dialog->confirmField()->setText(QStringLiteral(" new pass 2 "));
        QPointer<QLineEdit> secret = dialog->newField();
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        // Escape while the change runs leaves the dialog.
        if (dialog && dialog->busy()) {
            // The change can be over before this point, so Escape is tried only while it still
            // runs.
            QTest::keyClick(dialog->newField(), Qt::Key_Escape);
            QVERIFY(dialog && dialog->isVisible());
        }
        QLabel *toast = nullptr;
        QTRY_VERIFY((toast = rig.window.findChild<QLabel *>(QStringLiteral("toast"))));
        QCOMPARE(toast->text(), QStringLiteral("密码已修改，请使用新密码登录。"));
        QTRY_VERIFY(!rig.holder->value());
        QVERIFY(!secret || secret->text().isEmpty());
        QCOMPARE(rig.service->userNamed(QStringLiteral("mgr"))->password, QStringLiteral(" new pass 2 "));
        QTRY_COMPARE(rig.requestsTo("/logout"), 1);
        QVERIFY(!rig.page->signedIn());
        QVERIFY(rig.center->signInPrompt());
        // The notice goes by itself after passwordNotice, 3 seconds in this rig, well within the
        // 10 allowed here.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window.findChild<QLabel *>(QStringLiteral("toast")), 10000);

        // The new password signs in.
        QVERIFY(rig.signIn(QStringLiteral("mgr"), QStringLiteral(" new pass 2 ")));
        // Signing in again replaces the prompt with details, so the forced sign-out must leave the
        // page and the center usable.
        QTRY_VERIFY(rig.center->details());
    }
};

TAVELIN_TEST(TstAccountCenter)
#include "tst_account_center.moc"
