// The start-up settings dialog, offscreen, over the simulated Windows host
// with a scripted service check: the switch, the service line and its
// announcement, the hints and buttons by state, and the failures shown.
#include "account/account_gateway.h"
#include "account/native_account_page.h"
#include "account/windows_startup_settings.h"
#include "await_task.h"
#include "startup_host.h"
#include "test_main.h"

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "ui/custom_alert_dialog.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"

#include <QAbstractButton>
#include <QCoroTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quillon;
using namespace quillon::account;
using namespace tavelin::test;
using namespace std::chrono_literals;

// Lets the enum travel through QTest::addColumn and QFETCH, which keep row data by meta-type. The
// macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(WindowsServiceState)

namespace {

// Builds a status from the two fields these tests vary and leaves the two optional ones empty.
WindowsServiceStatus status(WindowsServiceState state, bool automatic = false)
{
    return WindowsServiceStatus{state, automatic, std::nullopt, std::nullopt};
}

// The account tab's check as the test scripts it: each call is noted, and
// it answers once released (at once unless held).
struct ScriptedCheck
{
    // The start argument of each call in order, so one comparison checks both how many checks ran
    // and what each asked for.
    QList<bool> starts;
    // Read when the check is released, not when it is called, so a test can change it while a
    // check is held.
    WindowsServiceStatus answer = status(WindowsServiceState::stopped);
    bool held = false;
    bool fails = false;
    // Counted before the failure is thrown, so a failed check counts as answered too.
    int answered = 0;

    // The returned function points back at this object, so the object must outlive every check
    // still running. The tests declare it before the widgets that use it, which are therefore
    // destroyed first.
    WindowsServiceCheck function()
    {
        return [this](bool start) -> QCoro::Task<WindowsServiceStatus> {
            // Noted before the first suspension, so a test sees the call as soon as the code that
            // made it returns, without running the event loop.
            starts.append(start);
            // Waits in short sleeps rather than blocking, so the event loop goes on and the dialog
            // can be clicked or closed while the check is held.
            while (held)
                co_await QCoro::sleepFor(5ms);
            ++answered;
            if (fails)
                throw std::runtime_error("the check failed");
            co_return answer;
        };
    }
};

// The dialog's content on its own, shown in a plain window.
struct Content
{
    // Declared before the window so that it is destroyed after it; the settings widget, a child of
    // the window, goes while the engine still exists.
    engine::Engine engine;
    QWidget window;
    // Owned by the window through Qt's parent link, so it is not deleted here.
    WindowsStartupSettings *settings = nullptr;

    Content(std::shared_ptr<WindowsDesktopStartup> startup, std::optional<WindowsServiceStatus> service,
            WindowsServiceCheck check)
    {
        settings = new WindowsStartupSettings(engine, std::move(startup), service, std::move(check), &window);
        window.resize(460, 520);
        // Needed for shown(): isVisible() is false for a child as long as its window is hidden.
        window.show();
    }
    // Finds a child by object name and gives null when there is none. The buttons are looked up by
    // their Chinese names, so changing such a name breaks the lookup.
    template<typename T = QWidget>
    T *part(const QString &name) const
    {
        return settings->findChild<T *>(name);
    }
    // The label must exist, since the pointer is used unchecked. Tests on parts that may be absent
    // ask shown() first.
    QString text(const char *name) const { return part<QLabel>(QString::fromLatin1(name))->text(); }
    // False both for a part that does not exist and for one that is hidden, so a test does not
    // depend on which way the dialog leaves it out.
    bool shown(const QString &name) const { return part(name) && part(name)->isVisible(); }
};

} // namespace

// Most tests put the settings widget in a plain window with Content, drive it with real clicks,
// and watch the switch, the labels and the host's registry or journal. Two operations run
// independently in it, the preference read or save and the service check, each with its own busy
// flag, so a test waits on the flag of the one it is about. The last two tests go through the real
// dialog and the account tab.
class TstWindowsStartupSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The automatic flag changes the wording for a running service; a stopped one that is
    // automatic still reads as plainly stopped.
    void labels_data()
    {
        QTest::addColumn<WindowsServiceState>("state");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("label");
        QTest::newRow("notInstalled") << WindowsServiceState::notInstalled << false << "尚未安装";
        QTest::newRow("needsBinding") << WindowsServiceState::needsBinding << false << "等待本机绑定确认";
        QTest::newRow("running, automatic") << WindowsServiceState::running << true << "运行中 · 随 Windows 启动";
        QTest::newRow("running, manual") << WindowsServiceState::running << false << "运行中 · 手动启动";
        QTest::newRow("starting") << WindowsServiceState::starting << false << "正在启动";
        QTest::newRow("stopped") << WindowsServiceState::stopped << true << "已停止";
        QTest::newRow("disabled") << WindowsServiceState::disabled << false << "已在 Windows 中禁用";
        QTest::newRow("needsPermission") << WindowsServiceState::needsPermission << false << "需要管理员确认";
        QTest::newRow("unavailable") << WindowsServiceState::unavailable << false << "暂时无法读取";
    }
    void labels()
    {
        QFETCH(WindowsServiceState, state);
        QFETCH(bool, automatic);
        QFETCH(QString, label);
        QCOMPARE(windowsServiceLabel(status(state, automatic)), label);
    }

    // What shows for each state once the check has answered.
    void byState_data()
    {
        QTest::addColumn<WindowsServiceState>("state");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("hint"); // empty: none shown
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("startButton");
        QTest::addColumn<bool>("consoleButton");
        const QString here = QStringLiteral("可以在这里启动，或打开 Windows 服务管理。");
        // Stopped and needsPermission are the two states that offer a start from the dialog.
        QTest::newRow("stopped") << WindowsServiceState::stopped << false << here << "" << true << true;
        QTest::newRow("needsPermission") << WindowsServiceState::needsPermission << false
                                         << "请在 Windows 服务中用管理员权限启动 Mesh Agent。" << "" << true << true;
        // A disabled service gets the console button without a start button, because its start
        // type has to be changed in Windows first.
        QTest::newRow("disabled") << WindowsServiceState::disabled << false
                                  << "如需恢复远控，请在 Windows 服务中启用 Mesh Agent。" << "" << false << true;
        // The service runs, so there is nothing to start, but the console is still offered for
        // switching it to automatic.
        QTest::newRow("running, manual") << WindowsServiceState::running << false
                                         << "可在 Windows 服务中把 Mesh Agent 的启动类型设为「自动」。" << "" << false << true;
        QTest::newRow("running, automatic") << WindowsServiceState::running << true << "" << "" << false << false;
        QTest::newRow("starting") << WindowsServiceState::starting << false << "" << "" << false << false;
        // The two states that come before a managed service use the note instead of the hint and
        // offer neither button.
        QTest::newRow("notInstalled") << WindowsServiceState::notInstalled << false << ""
                                      << "绑定这台电脑并确认安装后，Windows 会负责启动服务。" << false << false;
        QTest::newRow("needsBinding") << WindowsServiceState::needsBinding << false << ""
                                      << "请先核对本机绑定，再由Tavelin管理这项服务。" << false << false;
        QTest::newRow("unavailable") << WindowsServiceState::unavailable << false << "" << "" << false << false;
    }
    void byState()
    {
        QFETCH(WindowsServiceState, state);
        QFETCH(bool, automatic);
        QFETCH(QString, hint);
        QFETCH(QString, note);
        QFETCH(bool, startButton);
        QFETCH(bool, consoleButton);
        StartupHost host;
        ScriptedCheck check;
        check.answer = status(state, automatic);
        // No status is given at the start, so whatever shows afterwards can come only from the
        // check's answer.
        Content c(std::make_shared<WindowsDesktopStartup>(host.windows), std::nullopt, check.function());
        c.settings->start();
        // Waits for the service check alone; the preference read that start() also begins may
        // still be running.
        QTRY_VERIFY(!c.settings->checking());
        QCOMPARE(c.text("agentServiceLine"), windowsServiceLabel(check.answer));
        // Visibility is compared first and the text just when a hint is expected, since text()
        // needs the label to exist.
        QCOMPARE(c.shown("agentServiceHint"), !hint.isEmpty());
        if (!hint.isEmpty())
            QCOMPARE(c.text("agentServiceHint"), hint);
        QCOMPARE(c.shown("agentServiceNote"), !note.isEmpty());
        if (!note.isEmpty())
            QCOMPARE(c.text("agentServiceNote"), note);
        QCOMPARE(c.shown("启动账号远控"), startButton);
        QCOMPARE(c.shown("打开 Windows 服务"), consoleButton);
        // The refresh button stays in every state, so there is a way on even from a status that
        // could not be read.
        QVERIFY(c.shown("刷新状态"));
        QVERIFY(!c.shown("agentServiceProgress"));
    }

    // Opened while no status is known: the line says so, with no start or
    // console button, until the check answers; each change is announced.
    void noStatusUntilTheCheckAnswers()
    {
        StartupHost host;
        ScriptedCheck check;
        // Holding the check keeps the dialog in its waiting state for as long as the lines below
        // look at it.
        check.held = true;
        Content c(std::make_shared<WindowsDesktopStartup>(host.windows), std::nullopt, check.function());
        QSignalSpy announced(c.settings, &WindowsStartupSettings::serviceLineAnnounced);
        c.settings->start();
        // start() calls the check before it returns, and with false: opening the settings reads
        // the service but does not start it.
        QCOMPARE(check.starts, QList<bool>{false});
        QCOMPARE(c.text("agentServiceLine"), QStringLiteral("正在检查本机服务。"));
        QVERIFY(c.shown("agentServiceProgress"));
        QVERIFY(!c.shown("启动账号远控"));
        QVERIFY(!c.shown("打开 Windows 服务"));
        QVERIFY(!c.shown("agentServiceHint"));
        QVERIFY(!c.part("刷新状态")->isEnabled());
        // The waiting text is shown but not announced; the first announcement is the first real
        // status.
        QVERIFY(announced.isEmpty());
        check.held = false;
        QTRY_COMPARE(c.text("agentServiceLine"), QStringLiteral("已停止"));
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().first().toString(), QStringLiteral("已停止"));
        // The accessible name follows the visible text, so assistive tools read the same status.
        QCOMPARE(c.part("agentServiceLine")->accessibleName(), QStringLiteral("已停止"));
        // The same status again announces nothing.
        QTest::mouseClick(c.part<QPushButton>("刷新状态"), Qt::LeftButton);
        QTRY_VERIFY(!c.settings->checking());
        // The refresh button checks with false as well, so refreshing does not start the service.
        QCOMPARE(check.starts, (QList<bool>{false, false}));
        QCOMPARE(announced.size(), 1);
    }

    // A known status shows at once; start checks with start, one check at a time.
    void startChecksWithStart()
    {
        StartupHost host;
        ScriptedCheck check;
        check.held = true;
        // The status is handed in and start() is not called, so the line must come from the
        // constructor.
        Content c(std::make_shared<WindowsDesktopStartup>(host.windows), status(WindowsServiceState::stopped),
                  check.function());
        QCOMPARE(c.text("agentServiceLine"), QStringLiteral("已停止"));
        QVERIFY(c.shown("启动账号远控"));
        QVERIFY(c.part("启动账号远控")->isEnabled());
        // nullopt asks for a read instead of a save. No check has been made by this point, which
        // is why the list below holds just the one from the click.
        await(c.settings->readOrSaveWindowStartup(std::nullopt));
        QTest::mouseClick(c.part<QPushButton>("启动账号远控"), Qt::LeftButton);
        QCOMPARE(check.starts, QList<bool>{true});
        QVERIFY(c.settings->checking());
        QVERIFY(!c.part("启动账号远控")->isEnabled());
        QVERIFY(!c.part("刷新状态")->isEnabled());
        QVERIFY(c.shown("agentServiceProgress"));
        // Must return at once even though the running check is held; if it queued behind it, this
        // await would not end. The unchanged list shows that no second check was made.
        await(c.settings->checkService(false)); // ignored while one runs
        QCOMPARE(check.starts, QList<bool>{true});
        // Changed before the release, so the check already running answers with the new status.
        check.answer = status(WindowsServiceState::running, true);
        check.held = false;
        QTRY_COMPARE(c.text("agentServiceLine"), QStringLiteral("运行中 · 随 Windows 启动"));
        QVERIFY(!c.shown("启动账号远控"));
        QVERIFY(c.part("刷新状态")->isEnabled());

        // A failed check ends the run too, and keeps the status shown.
        check.fails = true;
        // The failure reaches the caller of checkService as it was thrown.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(c.settings->checkService(false)));
        // The busy flag has to be cleared on failure too; left set, it would cause later checks to
        // be ignored, as the call above was.
        QVERIFY(!c.settings->checking());
        QCOMPARE(c.text("agentServiceLine"), QStringLiteral("运行中 · 随 Windows 启动"));
    }

    // The switch shows the preference read on open, and saves a change.
    void switchReadsAndSaves()
    {
        // The read takes no time and the save 300 ms, long enough for the test to see the switch
        // locked while the save runs.
        StartupHost host(QJsonObject{{"faults", QJsonObject{{"launchPreference", QJsonObject{{"takesMs", QJsonArray{0, 300}}}}}}});
        ScriptedCheck check;
        Content c(std::make_shared<WindowsDesktopStartup>(host.windows), std::nullopt, check.function());
        auto *toggle = c.part<QAbstractButton>("launchOnSignInSwitch");
        QVERIFY(!toggle->isEnabled()); // an operation runs from the start
        QVERIFY(!toggle->isChecked());
        QCOMPARE(c.text("launchOnSignInTitle"), QStringLiteral("随 Windows 启动Tavelin"));
        QCOMPARE(c.text("launchOnSignInLine"), QStringLiteral("登录 Windows 后自动打开Tavelin窗口。"));
        c.settings->start();
        // The switch becoming enabled is the sign that the read has ended, so its position can be
        // trusted from here on.
        QTRY_VERIFY(toggle->isEnabled());
        QVERIFY(toggle->isChecked());
        // The host started with an empty registry: the read answers on and also writes the Run
        // value.
        QCOMPARE(host.registryKey(kRunKey).value("TavelinDesktop").toString(), u'"' + kDesktopExecutable + u'"');

        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!toggle->isEnabled()); // while the slow save runs
        QTRY_VERIFY(toggle->isEnabled());
        QVERIFY(!toggle->isChecked());
        // The widget's own record, the switch above and the registry below must all say off; one
        // of them alone could be stale.
        QCOMPARE(c.settings->preference(), std::optional(false));
        QCOMPARE(host.registryKey(kPreferenceKey).value("LaunchOnSignIn"), QJsonValue(0));
        QVERIFY(!host.registryKey(kRunKey).contains("TavelinDesktop"));
        QVERIFY(!c.shown("重读启动设置"));
        QVERIFY(!c.shown("startupSettingsError"));
    }

    // A failed read: the switch stays off and locked, the error shows in the
    // error colour, and reading again recovers.
    void failedReadOffersAnotherRead()
    {
        StartupHost host(QJsonObject{{"faults", QJsonObject{{"launchPreference", QJsonObject{{"exitCode", 1}}}}}});
        ScriptedCheck check;
        Content c(std::make_shared<WindowsDesktopStartup>(host.windows), status(WindowsServiceState::running, true),
                  check.function());
        // Applied so that the error label has a definite colour to compare with, the dark theme's,
        // instead of the platform's default palette.
        shell::MyTheme::apply(&c.window, shell::ThemeMode::dark);
        c.settings->start();
        QTRY_VERIFY(!c.settings->preferenceBusy());
        auto *toggle = c.part<QAbstractButton>("launchOnSignInSwitch");
        // Locked because no preference is known: a click would save a change to a value the user
        // has never been shown.
        QVERIFY(!toggle->isEnabled());
        QVERIFY(!toggle->isChecked());
        QCOMPARE(c.text("startupSettingsError"), QStringLiteral("Windows 未能保存或读取窗口启动设置，请重试。"));
        QCOMPARE(c.part<QLabel>("startupSettingsError")->palette().color(QPalette::WindowText),
                 shell::MyTheme::darkTheme().error);
        QVERIFY(c.shown("重读启动设置"));

        // Clears the fault, so that the click below repeats the read with a script that works.
        host.set("faults", QJsonObject{});
        QTest::mouseClick(c.part<QPushButton>("重读启动设置"), Qt::LeftButton);
        QTRY_VERIFY(toggle->isEnabled());
        QVERIFY(toggle->isChecked());
        // With the preference known, the button for reading again and the old error must both go.
        QVERIFY(!c.shown("重读启动设置"));
        QVERIFY(!c.shown("startupSettingsError"));
    }

    // A failed save keeps the preference shown before, with the error; no
    // second read is offered since the preference is known.
    void failedSaveKeepsThePreference()
    {
        StartupHost host;
        ScriptedCheck check;
        Content c(std::make_shared<WindowsDesktopStartup>(host.windows), std::nullopt, check.function());
        // Reads first, so that a known preference, on, exists before the save fails.
        await(c.settings->readOrSaveWindowStartup(std::nullopt));
        // An output of "2" is neither on nor off, so the save is reported as failed.
        host.set("faults", QJsonObject{{"launchPreference", QJsonObject{{"output", "2"}}}});
        QTest::mouseClick(c.part<QAbstractButton>("launchOnSignInSwitch"), Qt::LeftButton);
        QTRY_VERIFY(!c.settings->preferenceBusy());
        QCOMPARE(c.settings->preference(), std::optional(true));
        // A click on a checkable button flips it by itself, so the dialog has to set it back to on
        // when the save fails.
        QVERIFY(c.part<QAbstractButton>("launchOnSignInSwitch")->isChecked());
        QVERIFY(c.shown("startupSettingsError"));
        QVERIFY(!c.shown("重读启动设置"));
    }

    void servicesConsole()
    {
        StartupHost host;
        ScriptedCheck check;
        // A disabled service, because that state shows the console button. start() is not called,
        // so the journal holds nothing but the console launch.
        Content c(std::make_shared<WindowsDesktopStartup>(host.windows), status(WindowsServiceState::disabled),
                  check.function());
        QTest::mouseClick(c.part<QPushButton>("打开 Windows 服务"), Qt::LeftButton);
        QTRY_COMPARE(host.journal().size(), 1);
        QCOMPARE(host.journal().first()["program"].toString(), QStringLiteral("services console"));
        QVERIFY(!c.shown("startupSettingsError"));

        host.set("host", QJsonObject{{"executable", kDesktopExecutable}, {"servicesConsoleFails", true}});
        // The same button again, now with a launch that fails. The failure appears in the error
        // line that the preference uses too.
        QTest::mouseClick(c.part<QPushButton>("打开 Windows 服务"), Qt::LeftButton);
        QTRY_VERIFY(c.shown("startupSettingsError"));
        QCOMPARE(c.text("startupSettingsError"), QStringLiteral("无法打开 Windows 服务，请从开始菜单搜索「服务」。"));
    }

    // The dialog itself: its frame, and nothing touched once it is closed
    // while its operations still run.
    void dialogOverTheWindow()
    {
        engine::Engine engine;
        QWidget window;
        shell::setRootOverlay(engine, &window);
        shell::OverlayDialogManager manager(engine);
        window.resize(720, 640);
        window.show();
        StartupHost host(QJsonObject{{"faults", QJsonObject{{"launchPreference", QJsonObject{{"takesMs", 200}}}}}});
        auto startup = std::make_shared<WindowsDesktopStartup>(host.windows);
        ScriptedCheck check;
        // With the check held and the script taking 200 ms, both operations are still running when
        // the dialog is closed.
        check.held = true;
        bool closed = false;
        // Its await ends when the dialog closes, so closed records that moment. The call below is
        // not awaited, as the test itself has to press the button.
        auto open = [&]() -> QCoro::Task<void> {
            co_await showWindowsStartupSettings(manager, startup, std::nullopt, check.function());
            closed = true;
        };
        open();
        // Looked up without waiting: the dialog is built before the opening coroutine first
        // suspends.
        auto *dialog = window.findChild<shell::CustomAlertDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>("startupSettingsTitle")->text(), QStringLiteral("启动设置"));
        auto *settings = dialog->findChild<WindowsStartupSettings *>();
        QVERIFY(settings);
        QCOMPARE(settings->sizeHint().width(), 410);
        // Showing the dialog starts the read and the check by itself; the test does not call
        // start() here.
        QVERIFY(settings->preferenceBusy());
        QCOMPARE(check.starts, QList<bool>{false});
        QTest::mouseClick(dialog->findChild<QPushButton *>("完成"), Qt::LeftButton);
        QTRY_VERIFY(closed);
        // Waited for separately from closed, since the widget may be deleted a little after the
        // dialog reports its end.
        QTRY_VERIFY(!window.findChild<WindowsStartupSettings *>());
        // The read and the check end after the dialog has gone.
        check.held = false;
        // Both operations have to end after the widget is gone, so a continuation that still
        // touched it would show up here. Waiting also keeps the host and the scripted check alive
        // until they are no longer used.
        QTRY_COMPARE(host.journal().size(), 1);
        QTRY_COMPARE(check.answered, 1);
    }

    // The account tab: at start the launch preference and the product
    // service, a failure of the first ignored; its sign-in page's link opens
    // the dialog over the window, whose switch saves to the same host.
    void accountTabStartsTheHostAndOpensTheDialog()
    {
        engine::Engine engine;
        QWidget window;
        shell::setRootOverlay(engine, &window);
        window.resize(900, 700);
        window.show();
        engine::MethodChannel channel{QStringLiteral("tavelin/account_storage")};
        // Answers every storage call with an empty value, so the page starts with nothing stored.
        channel.setMethodCallHandler([](const QString &, const QVariant &) -> QCoro::Task<QVariant> { co_return QVariant(); });
        // The product's service is ready to be started, while the preference script fails; the
        // start must not depend on the preference having worked.
        StartupHost host(QJsonObject{
            {"services", QJsonObject{{"Tavelin", QJsonObject{{"ImagePath", u'"' + kDesktopExecutable + "\" --service"},
                                                             {"Start", 3},
                                                             {"state", "stopped"}}}}},
            {"faults", QJsonObject{{"launchPreference", QJsonObject{{"exitCode", 1}}}}}});
        NativeAccountPageServices services;
        services.makeGateway = [] { return std::make_unique<AccountGateway>(QUrl(QStringLiteral("https://127.0.0.1:9")), QList<QSslCertificate>{}); };
        // Passed as a plain pointer, so the channel has to outlive the page. It is declared
        // earlier and the page is reset before the test ends.
        services.storageChannel = &channel;
        services.makeStartup = [&host] { return std::make_shared<WindowsDesktopStartup>(host.windows); };
        auto page = std::make_unique<NativeAccountPage>(engine, std::make_shared<AccountCenterHolder>(), std::move(services));
        QTRY_VERIFY(page->loaded());
        QTRY_COMPARE(host.service("Tavelin")["state"].toString(), QStringLiteral("running"));
        QStringList scripts;
        for (const QJsonValue &entry : host.journal())
            scripts.append(entry["script"].toString());
        // Sorted because the test fixes which two scripts run at the start, not which comes first.
        scripts.sort();
        QCOMPARE(scripts, (QStringList{"launchPreference", "startDesktopService"}));

        // Cleared before the dialog opens, since the dialog reads the preference again and this
        // time must succeed.
        host.set("faults", QJsonObject{});
        auto *link = page->findChild<QPushButton *>(QStringLiteral("startupSettingsLink"));
        QVERIFY(link);
        // Uses click() because the test never shows the page, so there is no visible button for a
        // simulated mouse press.
        link->click();
        // Searched for under the window, not the page: the dialog is placed in the root overlay
        // that was set above.
        auto *settings = window.findChild<WindowsStartupSettings *>();
        QVERIFY(settings);
        auto *toggle = settings->findChild<QAbstractButton *>(QStringLiteral("launchOnSignInSwitch"));
        QTRY_VERIFY(toggle->isEnabled());
        QVERIFY(toggle->isChecked());
        // No agent service without a binding: its line reads as unreadable.
        QTRY_COMPARE(settings->findChild<QLabel *>(QStringLiteral("agentServiceLine"))->text(), QStringLiteral("暂时无法读取"));
        toggle->click();
        QTRY_COMPARE(host.registryKey(kPreferenceKey).value("LaunchOnSignIn"), QJsonValue(0));
        // Lets the save finish first, so that closing the tab below is tested with the switch at
        // rest.
        QTRY_VERIFY(toggle->isEnabled());
        // The tab owns the dialog: it goes with the tab.
        page.reset();
        QTRY_VERIFY(!window.findChild<WindowsStartupSettings *>());
    }
};

// As in the other start-up test, the moc file follows because the Q_OBJECT class is defined in
// this source file.
TAVELIN_TEST(TstWindowsStartupSettings)
#include "tst_windows_startup_settings.moc"
