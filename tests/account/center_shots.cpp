// The account center over a user administrator with a monthly allowance,
// signed in to the local account service, in the light and the dark theme
// (account-center-{light,dark}.png), and the password dialog after the
// service refused the current password (account-password-error.png).
#include "account/account_center.h"
#include "account/account_gateway.h"
#include "account_service.h"
#include "await_task.h"
#include "engine/engine.h"
#include "test_certificate_authority.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;
using namespace quillon::account;
using namespace tavelin::test;

// Gives up with false when the service cannot listen, the login fails or the password dialog does
// not open, since the later steps need them. A failed save or a usage report that stays loading
// just clears ok, and the work goes on.
bool shootAccountCenter(const QString &folder)
{
    AccountService service(TestCertificateAuthority::shared().local());
    AccountService::User user;
    user.name = QStringLiteral("林晓 (Lin Xiao)");
    user.password = QStringLiteral("shot-pass-1");
    user.siteadmin = 2;
    service.addUser(user);
    if (!service.listen())
        return false;
    // The user was added without an id, so the id that credits and usage are filed under is read
    // back from the service.
    const QString id = service.users().first().id;
    const QDateTime now = QDateTime::currentDateTime();
    service.credits.insert(id, AccountService::Credits::fromJson(QJsonObject{
                                   {QStringLiteral("freePeriod"), QStringLiteral("month")},
                                   {QStringLiteral("currentTier"), QStringLiteral("high")},
                                   {QStringLiteral("freeSeconds"), 36000},
                                   {QStringLiteral("points"), 40},
                               }));
    // The uses lie 0, 2, 5 and 16 days back so that totals over different spans can differ;
    // together they make 11255 seconds, or 3 hours and 7 full minutes.
    service.usage = {{id, now, 1520}, {id, now.addDays(-2), 3725}, {id, now.addDays(-5), 610}, {id, now.addDays(-16), 5400}};
    AccountGateway gateway(QUrl(service.origin()), {TestCertificateAuthority::shared().caCertificate()});
    if (await(gateway.login(user.name, user.password)) != AccountLogin::signedIn)
        return false;
    // The record holds a plain pointer to the gateway. The gateway is declared first, so it is
    // destroyed after the record and the holder.
    auto session = std::make_shared<AccountCenterSession>();
    session->gateway = &gateway;
    session->username = user.name;
    session->rememberedUntil = now.addDays(29);
    // These three finish at once and change nothing, so the center stays signed in while it is
    // pictured.
    session->signOut = [](bool) -> QCoro::Task<void> { co_return; };
    session->expire = []() -> QCoro::Task<void> { co_return; };
    session->forceSignOut = []() -> QCoro::Task<void> { co_return; };
    auto holder = std::make_shared<AccountCenterHolder>(session);

    bool ok = true;
    const auto save = [&ok](QWidget &window, const QString &path) {
        const bool saved = window.grab().save(path);
        qInfo("%s %s", saved ? "wrote" : "failed to write", qPrintable(path));
        ok &= saved;
    };
    for (const bool dark : {false, true}) {
        engine::Engine engine;
        QWidget window;
        window.resize(900, 820);
        shell::MyTheme::apply(&window, dark ? shell::ThemeMode::dark : shell::ThemeMode::light);
        // The password dialog opens in the window's overlay, which puts it among the window's
        // children, where findChild and the grab reach it.
        shell::setRootOverlay(engine, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *center = new AccountCenter(engine, holder, [] {});
        layout->addWidget(center);
        window.show();
        if (!QTest::qWaitFor([center] { return center->details()->usageState() != AccountDetails::UsageState::loading; }, 20000))
            ok = false;
        QTest::qWait(600); // the credits balance
        save(window, folder + (dark ? QStringLiteral("/account-center-dark.png") : QStringLiteral("/account-center-light.png")));
        if (dark)
            continue;

        center->details()->showPassword();
        PasswordDialog *dialog = nullptr;
        // The condition stores what it finds in dialog, so a timeout leaves it null.
        QTest::qWaitFor([&] { return (dialog = window.findChild<PasswordDialog *>()) != nullptr; }, 5000);
        if (!dialog)
            return false;
        // The new password differs from the current one and matches its confirmation, so the form
        // itself has nothing to refuse and the error comes from the service.
        dialog->currentField()->setText(QStringLiteral("not-the-password"));
        dialog->newField()->setText(QStringLiteral("brand-new-pass"));
        dialog->confirmField()->setText(QStringLiteral("brand-new-pass"));
        dialog->save();
        if (!QTest::qWaitFor([dialog] { return dialog->message().has_value(); }, 20000))
            ok = false;
        QTest::qWait(300);
        save(window, folder + QStringLiteral("/account-password-error.png"));
    }
    return ok;
}
