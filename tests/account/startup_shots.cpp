// The start-up settings dialog over the account tab's sign-in page, with a
// stopped agent service and the launch preference read from a simulated
// Windows host: account-startup-settings-{light,dark}.png.
#include "account/desktop_account_workspace.h"
#include "account/simulated_windows_host.h"
#include "account/windows_startup_settings.h"
#include "engine/engine.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;
using namespace quillon::account;

namespace {

bool shootOne(engine::Engine &engine, shell::ThemeMode theme, const QString &path)
{
    QTemporaryDir folder;
    QFile state(folder.filePath(QStringLiteral("host.json")));
    if (!folder.isValid() || !state.open(QIODevice::WriteOnly))
        return false;
    // The state holds nothing but the program's path, so the launch preference is read from a host
    // that has none stored.
    state.write(QJsonDocument(QJsonObject{{QStringLiteral("host"),
                                           QJsonObject{{QStringLiteral("executable"),
                                                        QStringLiteral("C:\\Program Files\\Tavelin\\tavelin.exe")}}}})
                    .toJson());
    // Flushes the JSON to disk; the simulated host is given just the file name and reads the file
    // for itself.
    state.close();
    auto startup = std::make_shared<WindowsDesktopStartup>(std::make_shared<SimulatedWindowsHost>(state.fileName()));

    QWidget window;
    window.resize(1100, 820);
    shell::MyTheme::apply(&window, theme);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new DesktopAccountWorkspace(engine, new QLineEdit, DesktopAccountWorkspaceActions{}));
    // The manager below is given just the engine, so the window has to be the engine's root
    // overlay before the dialog is shown. That also makes the settings a descendant of the window
    // for findChild.
    shell::setRootOverlay(engine, &window);
    shell::OverlayDialogManager manager(engine);
    window.show();
    // Answers in place of a real service query: whatever the flag, the service is reported as
    // stopped.
    const WindowsServiceCheck stopped = [](bool) -> QCoro::Task<WindowsServiceStatus> {
        co_return WindowsServiceStatus{WindowsServiceState::stopped, false, std::nullopt, std::nullopt};
    };
    showWindowsStartupSettings(manager, startup, std::nullopt, stopped);
    auto *settings = window.findChild<WindowsStartupSettings *>();
    // The preference and the service check are tracked separately, so the picture waits for both.
    if (!settings || !QTest::qWaitFor([&] { return !settings->preferenceBusy() && !settings->checking(); }, 10000))
        return false;
    QTest::qWait(300);
    const bool ok = window.grab().save(path);
    qInfo("%s %s", ok ? "wrote" : "failed to write", qPrintable(path));
    manager.dismissAll();
    // The engine outlives this window and serves the next picture, so it must not keep a pointer
    // to it.
    shell::setRootOverlay(engine, nullptr);
    return ok;
}

} // namespace

bool shootStartupSettings(engine::Engine &engine, const QString &folder)
{
    bool ok = shootOne(engine, shell::ThemeMode::light, folder + QStringLiteral("/account-startup-settings-light.png"));
    // Runs even when the light picture failed, because &= does not skip its right side.
    ok &= shootOne(engine, shell::ThemeMode::dark, folder + QStringLiteral("/account-startup-settings-dark.png"));
    return ok;
}
