// The credits panel just after ordering a pack, with the service's own
// answers: the pending order listed, the packs off and the notice at the
// bottom (account-credits-pending.png).
#include "account/account_credits.h"
#include "account/account_gateway.h"
#include "account_service.h"
#include "await_task.h"
#include "engine/engine.h"
#include "test_certificate_authority.h"
#include "ui/desktop_workspace.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;

bool shootCreditsPending(engine::Engine &engine, const QString &folder)
{
    using tavelin::test::AccountService;
    using tavelin::test::TestCertificateAuthority;
    AccountService service(TestCertificateAuthority::shared().local());
    AccountService::User user;
    user.name = QStringLiteral("demo");
    user.password = QStringLiteral("demo-pass-1");
    service.addUser(user);
    AccountService::Credits credits;
    credits.freeSeconds = 1830;
    credits.points = 12.5;
    credits.manualOrders = true;
    credits.purchaseNote = QStringLiteral("转账时请在备注中填写订单号。");
    // A pack is its id, its points and its price in fen: p100 gives 100 points for 990 fen, or
    // 9.90 yuan, the same figures as the paid order below.
    credits.packs = {{QStringLiteral("p100"), 100, 990}, {QStringLiteral("p300"), 300, 2800}, {QStringLiteral("p1000"), 1000, 8800}};
    AccountService::CreditOrder paid;
    paid.id = QStringLiteral("TL0DEMO0001");
    paid.points = 100;
    paid.amountFen = 990;
    paid.status = QStringLiteral("paid");
    credits.orders = {paid};
    // demo is the one user added, so first() is the account that logs in below.
    service.credits.insert(service.users().first().id, credits);
    if (!service.listen())
        return false;
    account::AccountGateway gateway(QUrl(service.origin()), {TestCertificateAuthority::shared().caCertificate()});
    if (tavelin::test::await(gateway.login(user.name, user.password)) != account::AccountLogin::signedIn)
        return false;

    QWidget window;
    window.resize(720, 640);
    shell::MyTheme::apply(&window, shell::ThemeMode::light);
    shell::useDesktopWorkspaceTheme(&window);
    shell::setRootOverlay(engine, &window);
    window.setAutoFillBackground(true);
    // palette is a copy, so the new colour takes effect with setPalette. The canvas colour is
    // looked up for this window, so both theme calls come first.
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, shell::DesktopWorkspaceStyle::workspaceCanvas(&window));
    window.setPalette(palette);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(20, 20, 20, 20);
    auto *panel = new account::AccountCredits(engine, &gateway);
    layout->addWidget(panel);
    layout->addStretch(1);
    window.show();
    // Serves both waits: for the first answers after the panel is shown, and for the order after
    // the click.
    const auto settled = [panel] { return !panel->loading() && !panel->busy(); };
    if (!QTest::qWaitFor(settled, 20000))
        return false;
    // Stays null when no pack is listed. Which pack is found does not matter, as one order is
    // enough for the pending state.
    QPushButton *pack = panel->findChild<QPushButton *>(QStringLiteral("creditPack"));
    if (!pack)
        return false;
    pack->click();
    // qWaitFor tests the condition before it waits, so this relies on the click marking the panel
    // as busy or loading at once.
    if (!QTest::qWaitFor(settled, 20000))
        return false;
    QTest::qWait(200);
    const QString path = folder + QStringLiteral("/account-credits-pending.png");
    const bool ok = window.grab().save(path);
    qInfo("%s %s", ok ? "wrote" : "failed to write", qPrintable(path));
    gateway.dispose();
    return ok;
}
