// The cloud desktop page without the desktop layout: the touch layout over a
// simulated computer, with the keyboard bar shown and the tool menu open.
#include "account/account_gateway.h"
#include "account_service.h"
#include "await_task.h"
#include "cloud/desktop_page.h"
#include "cloud/desktop_touch_layout.h"
#include "engine/engine.h"
#include "simulated_account_computer.h"
#include "test_certificate_authority.h"
#include "ui/my_theme.h"

#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace quillon;

bool shootTouchLayout(engine::Engine &engine, const QString &folder)
{
    using namespace quillon::account;
    using namespace quillon::cloud;
    using tavelin::test::AccountService;
    using tavelin::test::ComputerDescription;
    using tavelin::test::SimulatedAccountComputer;
    using tavelin::test::TestCertificateAuthority;
    AccountService service(TestCertificateAuthority::shared().local());
    AccountService::User user;
    user.name = QStringLiteral("demo");
    user.password = QStringLiteral("demo-pass-1");
    service.addUser(user);
    const QString id = QStringLiteral("node/demo/tablet");
    service.addComputer({id, QStringLiteral("Office PC"), QStringLiteral("mesh/demo/g"), service.users().first().id, 5, {}, false});
    service.agentCas = {TestCertificateAuthority::shared().caCertificate()};
    ComputerDescription description;
    description.name = QStringLiteral("Office PC");
    description.fps = 0;
    description.encoding = QStringLiteral("png");
    QPointer<SimulatedAccountComputer> computer;
    service.registerAgent(id, [&](const QUrl &address, const QList<QSslCertificate> &cas) {
        computer = new SimulatedAccountComputer(address, cas, description);
        return computer.data();
    });
    if (!service.listen())
        return false;
    AccountGateway gateway(QUrl(service.origin()), {TestCertificateAuthority::shared().caCertificate()});
    if (tavelin::test::await(gateway.login(user.name, user.password)) != AccountLogin::signedIn)
        return false;
    AccountComputer target;
    target.id = id;
    target.name = QStringLiteral("Office PC");

    QWidget window;
    window.resize(760, 820);
    shell::MyTheme::apply(&window, shell::ThemeMode::light);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto *page = new DesktopPage(engine, gateway, target, false, [] {});
    column->addWidget(page);
    window.show();
    if (!QTest::qWaitFor([&] { return page->body() == DesktopPage::Body::touch; }, 20000))
        return false;
    auto *touch = qobject_cast<DesktopTouchLayout *>(page->touchContent());
    if (!touch)
        return false;
    touch->togglePointerMode();
    touch->toggleKeyboard();
    QTest::qWait(800);

    // The menu is a window of its own: drawn into the grab where it opens, above the tool button.
    QMenu *menu = touch->toolMenu();
    QToolButton *button = touch->toolButton();
    menu->adjustSize();
    menu->popup(button->mapToGlobal(QPoint(button->width() - menu->width(), -menu->height())));
    QTest::qWait(300);
    QPixmap shot = window.grab();
    {
        QPainter painter(&shot);
        painter.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
    }
    menu->hide();
    const QString path = folder + QStringLiteral("/cloud-touch-layout.png");
    const bool ok = shot.save(path);
    qInfo("%s %s", ok ? "wrote" : "failed to write", qPrintable(path));
    delete page;
    return ok;
}
