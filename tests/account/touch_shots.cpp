// The cloud desktop page without the desktop layout: the touch layout over a
// simulated computer, with the keyboard bar shown and the tool menu open.
#include "../cloud/desktop_rig.h"
#include "cloud/desktop_page.h"
#include "cloud/desktop_touch_layout.h"
#include "engine/engine.h"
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
    using namespace tavelin::test::cloud_rig;
    tavelin::test::ComputerDescription description = quietComputer();
    description.name = QStringLiteral("Office PC");
    DesktopRig rig(description, AccountTimeouts());
    if (!rig.gateway || tavelin::test::await(rig.gateway->login(QStringLiteral("demo"), QStringLiteral("demo-pass-1"))) != AccountLogin::signedIn)
        return false;
    AccountComputer target;
    target.id = kDesktopComputer;
    target.name = QStringLiteral("Office PC");

    QWidget window;
    window.resize(760, 820);
    shell::MyTheme::apply(&window, shell::ThemeMode::light);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto *page = new DesktopPage(engine, *rig.gateway, target, false, [] {});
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
