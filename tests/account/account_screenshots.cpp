// The account workspace from fixture values, as the account tab would feed
// it, in the light and the dark theme: five computers with this computer
// online (account-workspace-{light,dark}.png), a binding in its installing
// stage (account-binding.png) and results that could not be refreshed
// (account-stale.png). Run offscreen or under Xvfb.
// Usage: account_screenshots [OUTPUT_FOLDER]
#include "account/desktop_account_workspace.h"
#include "engine/engine.h"
#include "ui/my_theme.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;
using namespace quillon::account;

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

} // namespace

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
    return ok ? 0 : 1;
}
