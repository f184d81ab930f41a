// Pictures of the account pages and the cloud desktop for the docs. Here:
// the account workspace from fixture values, as the account tab would feed
// it, in the light and the dark theme: five computers with this computer
// online (account-workspace-{light,dark}.png), a binding in its installing
// stage (account-binding.png) and results that could not be refreshed
// (account-stale.png); a cloud desktop's touch view with its keyboard bar
// (cloud-touch-viewport.png); and a cloud desktop view over a live session on
// the simulated computer, in English: after typing and a click
// (cloud-desktop-view.png), with the two-row bar (cloud-desktop-narrow.png)
// and with the text dialog (cloud-text-dialog.png). The account center, the
// credits, the start-up settings and the touch layout have a file each.
// Run offscreen or under Xvfb. Usage: account_screenshots [OUTPUT_FOLDER]
#include "../cloud/desktop_rig.h"
#include "account/account_gateway.h"
#include "account/desktop_account_workspace.h"
#include "cloud/account_desktop_keyboard.h"
#include "cloud/account_desktop_viewport.h"
#include "engine/engine.h"
#include "input/gesture_clock.h"
#include "account_service.h"
#include "await_task.h"
#include "bridge/platform_ffi.h"
#include "cloud/account_desktop.h"
#include "cloud/account_pc_session.h"
#include "cloud/pc_text_dialog.h"
#include "engine/engine.h"
#include "simulated_account_computer.h"
#include "test_certificate_authority.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;
using namespace quillon::account;

bool shootAccountCenter(const QString &folder);

namespace {

AccountComputer fixtureComputer(const char *id, const char *name, bool online)
{
    return AccountComputer{QString::fromLatin1(id), QString::fromUtf8(name), online, QStringLiteral("mesh/demo/g"), std::nullopt};
}

DesktopAccountWorkspaceValues fixture()
{
    DesktopAccountWorkspaceValues v;
    v.signedIn = true;
    v.username = QStringLiteral("demo");
    v.rememberedLoginSummary = QStringLiteral("demo 的登录已保存在这台电脑上。");
    v.computers = {fixtureComputer("node/demo/this", "DESK-HOME", true),
                   fixtureComputer("node/demo/a", "Studio workstation", true),
                   fixtureComputer("node/demo/b", "设计部 · 渲染机", true),
                   fixtureComputer("node/demo/c", "Laptop (travel)", false),
                   fixtureComputer("node/demo/d", "Office reception", false),
                   fixtureComputer("node/demo/e", "Build server with a rather long name that needs two lines", false)};
    v.bindingStatus = WindowsBindingStatus{WindowsBindingResult::online, QStringLiteral("node/demo/this"), std::nullopt};
    v.computerName = QStringLiteral("DESK-HOME");
    v.serviceStatus = WindowsServiceStatus{WindowsServiceState::running, true, std::nullopt, std::nullopt};
    return v;
}

bool shoot(engine::Engine &engine, shell::ThemeMode theme, const DesktopAccountWorkspaceValues &values, const QString &path)
{
    QWidget window;
    window.resize(1100, 820);
    shell::MyTheme::apply(&window, theme);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    DesktopAccountWorkspaceActions actions;
    actions.onBindThisComputer = [] {};
    auto *workspace = new DesktopAccountWorkspace(engine, new QLineEdit, actions);
    layout->addWidget(workspace);
    workspace->setValues(values);
    window.show();
    QTest::qWait(300);
    const bool ok = window.grab().save(path);
    qInfo("%s %s", ok ? "wrote" : "failed to write", qPrintable(path));
    return ok;
}

bool saveGrab(QWidget &widget, const QString &path)
{
    const bool ok = widget.grab().save(path);
    qInfo("%s %s", ok ? "wrote" : "failed to write", qPrintable(path));
    return ok;
}

// A made-up remote desktop: a wallpaper, a window with a list, a task bar.
QImage fixtureDesktop()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 1920, 1080);
    sky.setColorAt(0, QColor(0x1f, 0x4e, 0x79));
    sky.setColorAt(1, QColor(0x5b, 0x8d, 0xb8));
    p.fillRect(image.rect(), sky);
    const QRect window(420, 180, 1000, 640);
    p.fillRect(window, QColor(0xf4, 0xf4, 0xf4));
    p.fillRect(window.x(), window.y(), window.width(), 44, QColor(0xe0, 0xe4, 0xea));
    QFont font = p.font();
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(QColor(0x22, 0x22, 0x22));
    p.drawText(window.x() + 20, window.y() + 30, QStringLiteral("Documents"));
    for (int row = 0; row < 12; ++row)
        p.drawText(window.x() + 30, window.y() + 90 + row * 44, QStringLiteral("Report %1.pdf").arg(2026 - row));
    p.fillRect(0, 1032, 1920, 48, QColor(0x20, 0x20, 0x24));
    return image;
}

// The touch layout in trackpad mode at 150 %, with the arrow, the bar and the keyboard bar open.
bool shootTouchViewport(engine::Engine &engine, const QString &path)
{
    static const QImage desktop = fixtureDesktop();
    QWidget window;
    window.resize(960, 720);
    shell::MyTheme::apply(&window, shell::ThemeMode::light);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QList<QWidget *> barActions;
    for (const char *symbol : {"⌨", "✥", "⋯"}) {
        auto *b = new QToolButton;
        b->setText(QString::fromUtf8(symbol));
        b->setAutoRaise(true);
        barActions << b;
    }
    auto *view = new cloud::AccountDesktopViewport(engine, {}, input::GestureClock::system(), barActions);
    view->setRemoteSize(desktop.size());
    view->setImageSource([]() -> const QImage & { return desktop; });
    view->setTrackpad(true);
    layout->addWidget(view, 1);
    cloud::AccountDesktopKeyboardActions keys;
    keys.onCursorPlacing = [] {};
    auto *keyboard = new cloud::AccountDesktopKeyboard(engine, keys);
    layout->addWidget(keyboard);
    window.show();
    QTest::qWait(100);
    view->stepZoom(1.5);
    QTest::qWait(300);
    return saveGrab(window, path);
}

// The view over a session on the simulated computer, as the desktop page builds it.
bool shootCloud(engine::Engine &engine, const QString &folder)
{
    using namespace tavelin::test::cloud_rig;
    using tavelin::test::SimulatedAccountComputer;
    tavelin::test::ComputerDescription description = quietComputer();
    description.name = QStringLiteral("Studio workstation");
    DesktopRig rig(description, AccountTimeouts());
    if (!rig.gateway || !rig.open() || !QTest::qWaitFor([&] { return rig.desktop->phase() == DesktopPhase::connected; }, 20000))
        return false;
    AccountDesktop &desktop = *rig.desktop;
    QPointer<SimulatedAccountComputer> &computer = rig.computer;
    auto translate = [&engine](const QString &key) { return shell::translate(engine, key); };
    QWidget window;
    window.resize(1280, 800);
    shell::MyTheme::apply(&window, shell::ThemeMode::light);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new AccountPcSession(QStringLiteral("Studio workstation"), &desktop, QSize(1920, 1080), nullptr, [] {});
    view->setTranslate(translate);
    layout->addWidget(view);
    window.show();
    desktop.typeText(QStringLiteral("Hello from Tavelin"));
    desktop.click(812, 433);
    QTest::qWaitFor([&] { return computer && computer->state().typed == QLatin1String("Hello from Tavelin"); }, 10000);
    QTest::qWait(1500);
    bool ok = saveGrab(window, folder + QStringLiteral("/cloud-desktop-view.png"));
    window.resize(620, 520);
    QTest::qWait(500);
    ok &= saveGrab(window, folder + QStringLiteral("/cloud-desktop-narrow.png"));
    window.resize(1280, 800);
    QTest::qWait(300);
    // The dialog as the program shows it: the view's question, on the page's dialog manager.
    auto *dialogs = new shell::OverlayDialogManager(engine, view);
    dialogs->setOverlayState(view);
    view->setAskText(pcTextDialogAsk(*dialogs, translate));
    view->sendText();
    QTest::qWait(300);
    if (auto *dialog = view->findChild<PcTextDialog *>())
        dialog->field()->setPlainText(QStringLiteral("Notes for Friday's review: the render queue, then the backups."));
    QTest::qWait(300);
    ok &= saveGrab(window, folder + QStringLiteral("/cloud-text-dialog.png"));
    dialogs->dismissAll();
    delete view;
    return ok;
}

} // namespace

bool shootCreditsPending(engine::Engine &engine, const QString &folder);
bool shootTouchLayout(engine::Engine &engine, const QString &folder);
bool shootStartupSettings(engine::Engine &engine, const QString &folder);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    shell::MyTheme::installAppStyle();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(folder);
    engine::Engine engine;
    bool ok = true;
    ok &= shoot(engine, shell::ThemeMode::light, fixture(), folder + QStringLiteral("/account-workspace-light.png"));
    ok &= shoot(engine, shell::ThemeMode::dark, fixture(), folder + QStringLiteral("/account-workspace-dark.png"));

    DesktopAccountWorkspaceValues binding = fixture();
    binding.bindingStatus.reset();
    binding.computers.removeFirst();
    binding.busy = true;
    binding.bindingStage = WindowsBindingStage::installing;
    binding.serviceStatus = WindowsServiceStatus{WindowsServiceState::notInstalled, false, std::nullopt, std::nullopt};
    ok &= shoot(engine, shell::ThemeMode::light, binding, folder + QStringLiteral("/account-binding.png"));

    DesktopAccountWorkspaceValues stale = fixture();
    stale.deviceStatusStale = true;
    stale.message = QStringLiteral("暂时无法更新设备状态，请检查网络后刷新。");
    ok &= shoot(engine, shell::ThemeMode::light, stale, folder + QStringLiteral("/account-stale.png"));
    ok &= shootTouchViewport(engine, folder + QStringLiteral("/cloud-touch-viewport.png"));
    ok &= shootAccountCenter(folder);
    ok &= shootCreditsPending(engine, folder);
    ok &= shootStartupSettings(engine, folder);

    // The cloud desktop in English, from the core's language table.
    engine::Engine cloudEngine;
    auto platform = PlatformFFI::install(cloudEngine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
    if (platform) {
        tavelin::test::await(platform->init(QStringLiteral("main")));
        shell::useCoreTranslations(cloudEngine);
        ok &= shootCloud(cloudEngine, folder);
        ok &= shootTouchLayout(cloudEngine, folder);
    } else {
        ok = false;
    }
    return ok ? 0 : 1;
}
