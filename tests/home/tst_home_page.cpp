// The home tab over the stand-in core on the manual clock: this device's ID
// and password boards, the layouts of the builds (flags given to the page),
// the help cards and the status bar.
#include "home_fixture.h"
#include "test_main.h"

#include "cm/server_model.h"
#include "home/connection_page.h"
#include "home/desktop_home_page.h"
#include "home/home_controls.h"
#include "home/online_status_widget.h"
#include "shell/desktop_tab_page.h"
#include "shell/state_global.h"
#include "ui/desktop_tab_controller.h"
#include "ui/msg_box.h"
#include "ui/remote_id.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace quillon;
using namespace tavelin::test;
using home::DesktopHomePage;
using home::OnlineStatusWidget;
using std::chrono::milliseconds;

namespace {

const QColor kOrange = QColor::fromRgba(0xFFF5853B);
const QColor kGreen = QColor::fromRgba(0xFF32BEA6);
const QColor kRed = QColor::fromRgba(0xFFE04F5F);

shell::HomePageArgs workspaceArgs(HomeHarness &h, shell::DesktopTabPageBuild build = {})
{
    shell::HomePageArgs args;
    args.workspaceLayout = !build.incomingOnly;
    args.build = build;
    args.window = &h.manager;
    if (!build.incomingOnly)
        args.svcStopped = h.engine.registry().findValue<bool>(QString::fromLatin1(shell::kStopServiceTag));
    return args;
}

shell::DesktopTabPageBuild incomingOnlyBuild()
{
    shell::DesktopTabPageBuild build;
    build.incomingOnly = true;
    return build;
}

} // namespace

class TstHomePage : public QObject
{
    Q_OBJECT

private:
    SimControl control;

    // Time goes by and the core's answers to what it started have arrived.
    static void tick(HomeHarness &h, milliseconds by = milliseconds(0))
    {
        h.clock->advance(by);
        for (int i = 0; i < 4; ++i)
            h.settle();
    }
    static std::unique_ptr<DesktopHomePage> page(HomeHarness &h, const shell::HomePageArgs &args)
    {
        auto made = std::make_unique<DesktopHomePage>(h.engine, h.session(), args);
        made->resize(1000, 720);
        made->show();
        if (!QTest::qWaitForWindowExposed(made.get()))
            qWarning("the home page did not show");
        return made;
    }
    template<typename T = QWidget>
    static T *child(QWidget *root, const char *name)
    {
        return root->findChild<T *>(QLatin1String(name));
    }
    static QString cardTexts(QWidget *root)
    {
        QStringList texts;
        for (QLabel *label : root->findChildren<QLabel *>()) {
            if (label->objectName() == QLatin1String("helpCardTitle") || label->objectName() == QLatin1String("helpCardContent"))
                texts.append(label->text());
        }
        return texts.join(QLatin1Char('|'));
    }
    QStringList journaled(const char *op)
    {
        QStringList out;
        for (const QJsonValue &entry : control.entries()) {
            if (entry[QStringLiteral("op")].toString() == QLatin1String(op))
                out.append(entry[QStringLiteral("op")].toString());
        }
        return out;
    }
    static QList<QSize> sizesSet(HomeHarness &h)
    {
        QList<QSize> sizes;
        for (const auto &call : h.manager.calls()) {
            if (call.method == QLatin1String("setSize"))
                sizes.append(call.argument.toSize());
        }
        return sizes;
    }
    void setOption(HomeHarness &h, const char *key, const QString &value) { await(h.core().mainSetOption(QLatin1String(key), value)); }

private Q_SLOTS:
    void init()
    {
        control({{"op", "reset"}});
        control({{"op", "device"}, {"reset", true}, {"installed", true}, {"connecting_ms", 0}});
        control.journal(false);
        shell::setIncomingOnlyHomeSize(QSize(280, 300));
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            for (const char *key : {"approve-mode", "verification-method", "stop-service"})
                co_await core.mainSetOption(QLatin1String(key), QString());
        });
    }
    void cleanup() { control.journal(false); }

    // The ID board: the placeholder until the first poll, then the ID in
    // groups; copying gives it without spaces, with the toast.
    void idBoard()
    {
        HomeHarness h;
        auto *home = h.page<DesktopHomePage>();
        QVERIFY(home && home->workspaceLayout());
        auto *id = child<QLabel>(home, "deviceId");
        QCOMPARE(id->toolTip(), QStringLiteral("Generating ..."));
        tick(h);
        const QString myId = await(h.core().mainGetMyId());
        QTRY_COMPARE(id->toolTip(), shell::formatID(myId));
        QVERIFY(id->toolTip().contains(QLatin1Char(' ')));
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(child<QToolButton>(home, "copyDeviceId"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), myId);
        QStringList toasts;
        for (QLabel *toast : h.window.findChildren<QLabel *>(QStringLiteral("toast")))
            toasts.append(toast->text());
        QVERIFY2(toasts.contains(myId + QStringLiteral("\nCopied")), qPrintable(toasts.join(QLatin1Char(';'))));
    }

    void accessControls_data()
    {
        QTest::addColumn<QString>("approveMode");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("note"); // empty: the password is offered
        QTest::newRow("password offered") << QString() << QString() << QString();
        QTest::newRow("a click of the local user") << QStringLiteral("click") << QString() << QStringLiteral("Connections need a click on this device");
        QTest::newRow("the permanent password") << QString() << QStringLiteral("use-permanent-password")
                                                << QStringLiteral("Access takes the permanent password");
    }
    void accessControls()
    {
        QFETCH(QString, approveMode);
        QFETCH(QString, method);
        QFETCH(QString, note);
        HomeHarness h;
        setOption(h, "approve-mode", approveMode);
        setOption(h, "verification-method", method);
        auto *home = h.page<DesktopHomePage>();
        tick(h, cm::ServerModel::kStatusPollInterval);
        if (note.isEmpty()) {
            QTRY_VERIFY(child<QLabel>(home, "oneTimePassword"));
            const QString password = await(h.core().mainGetTemporaryPassword());
            QTRY_COMPARE(child<QLabel>(home, "oneTimePassword")->text(), password);
            QVERIFY(child(home, "copyPassword")->isEnabled());
            QVERIFY(child(home, "refreshPassword"));
        } else {
            QTRY_VERIFY(child<QLabel>(home, "accessNote") && child<QLabel>(home, "accessNote")->text() == note);
            QVERIFY(!child(home, "copyPassword"));
            QVERIFY(!child(home, "refreshPassword"));
        }
    }

    // A stopped service offers no password: "—", copy disabled, and refresh
    // still asks the core for a new one.
    void passwordWithoutValue()
    {
        HomeHarness h;
        setOption(h, "stop-service", QStringLiteral("Y"));
        auto *home = h.page<DesktopHomePage>();
        tick(h, cm::ServerModel::kStatusPollInterval);
        QTRY_VERIFY(child<QLabel>(home, "oneTimePassword") && child<QLabel>(home, "oneTimePassword")->text() == QStringLiteral("—"));
        QVERIFY(!child(home, "copyPassword")->isEnabled());
        control.journal(true);
        QTest::mouseClick(child<QToolButton>(home, "refreshPassword"), Qt::LeftButton);
        QTRY_COMPARE(journaled("main_update_temporary_password").size(), 1);
    }

    void outgoingOnlyHasNoDevicePanel()
    {
        HomeHarness h;
        shell::DesktopTabPageBuild build;
        build.outgoingOnly = true;
        auto home = page(h, workspaceArgs(h, build));
        QVERIFY(!home->devicePanel());
        QVERIFY(home->connectionPage());
        QVERIFY(!home->connectionPage()->sidePanel());
    }

    // An incoming-only window is the pane and 11 x 38 more, once per size;
    // the page owns "stop-service" exactly while it lives; other builds
    // leave the tab page's entry alone.
    void incomingOnlyWindowAndFlag()
    {
        HomeHarness h;
        auto &registry = h.engine.registry();
        const QString tag = QString::fromLatin1(shell::kStopServiceTag);
        const auto tabPageFlag = registry.findValue<bool>(tag);
        QVERIFY(tabPageFlag);
        {
            auto workspace = page(h, workspaceArgs(h));
            QCOMPARE(registry.findValue<bool>(tag), tabPageFlag);
        }
        QCOMPARE(registry.findValue<bool>(tag), tabPageFlag);

        registry.remove<engine::Observable<bool>>(tag);
        h.manager.clearCalls();
        // The home tab is the first tab of an incoming-only window.
        h.engine.registry().find<shell::DesktopTabController>()->jumpTo(0);
        auto pane = page(h, workspaceArgs(h, incomingOnlyBuild()));
        QVERIFY(!pane->workspaceLayout());
        QCOMPARE(registry.findValue<bool>(tag), pane->svcStopped());
        QTRY_VERIFY(!sizesSet(h).isEmpty());
        // Once the help cards came (a turn later) their height counts too.
        tick(h);
        tick(h, milliseconds(300));
        tick(h, milliseconds(300));
        const QSize pane1 = shell::incomingOnlyHomeSize();
        QCOMPARE(pane1.width(), 280);
        QVERIFY(pane1.height() > 100);
        QCOMPARE(sizesSet(h).last(), pane1 + QSize(11, 38));
        const qsizetype resized = sizesSet(h).size();
        // The same size again: nothing.
        pane->updateWindowSize();
        tick(h, milliseconds(300));
        QCOMPARE(sizesSet(h).size(), resized);
        // A card that adds height: the window follows.
        control({{"op", "device"}, {"error", "The disk is full"}});
        tick(h, milliseconds(1000));
        QTRY_COMPARE(cardTexts(pane.get()), QStringLiteral("The disk is full"));
        tick(h, milliseconds(300));
        QTRY_COMPARE(sizesSet(h).size(), resized + 1);
        QVERIFY(shell::incomingOnlyHomeSize().height() > pane1.height());
        pane.reset();
        QVERIFY(!registry.findValue<bool>(tag));
    }

    // The core's error shows within a second and goes at the next poll
    // after it cleared.
    void coreErrorCard()
    {
        HomeHarness h;
        auto *home = h.page<DesktopHomePage>();
        tick(h);
        QCOMPARE(cardTexts(home), QString());
        control({{"op", "device"}, {"error", "The disk is full"}});
        tick(h, milliseconds(999));
        QCOMPARE(cardTexts(home), QString());
        tick(h, milliseconds(1));
        QTRY_COMPARE(cardTexts(home), QStringLiteral("The disk is full"));
        control({{"op", "device"}, {"error", ""}});
        tick(h, milliseconds(1000));
        QTRY_COMPARE(cardTexts(home), QString());
    }

    void hiddenHelpCardsKeepQuit()
    {
        HomeHarness h;
        control({{"op", "device"}, {"installed", false}});
        shell::DesktopTabPageBuild build = incomingOnlyBuild();
        auto shown = page(h, workspaceArgs(h, build));
        QTRY_VERIFY(child(shown.get(), "helpCard"));
        QVERIFY(!child(shown.get(), "quitButton"));
        build.hideHelpCards = true;
        auto hidden = page(h, workspaceArgs(h, build));
        QTRY_VERIFY(child(hidden.get(), "hiddenHelpCard"));
        QVERIFY(!child(hidden.get(), "helpCard"));
        // With nothing to install the incoming-only pane offers "Quit".
        control({{"op", "device"}, {"installed", true}});
        auto quit = page(h, workspaceArgs(h, build));
        QTRY_VERIFY(child(quit.get(), "quitButton"));
    }

    // "Install" closes every session window before the installation starts.
    void installClosesTheSessionWindowsFirst()
    {
        control({{"op", "device"}, {"installed", false}});
        HomeHarness h;
        await(shell::QuillonMultiWindowManager::instance(h.engine).newRemoteDesktop(QStringLiteral("100000001")));
        QCOMPARE(h.plugin->subWindowIds().size(), 1);
        control.journal(true);
        auto *home = h.page<DesktopHomePage>();
        QTRY_VERIFY(child(home, "helpCardButton"));
        // When window 1 goes, the installation has not started.
        QStringList seenAtClose;
        h.onWindowGone = [&] { seenAtClose = journaled("main_goto_install") + QStringList{QStringLiteral("closed")}; };
        QTest::mouseClick(child(home, "helpCardButton"), Qt::LeftButton);
        QTRY_COMPARE(journaled("main_goto_install").size(), 1);
        QVERIFY(h.plugin->subWindowIds().isEmpty());
        QCOMPARE(seenAtClose, QStringList{QStringLiteral("closed")});
        h.onWindowGone = nullptr;
    }

    // A new version in an incoming-only build: the card, and its changelog
    // link with the version as one path segment.
    void newVersionCard()
    {
        HomeHarness h;
        control({{"op", "device"}, {"new_version", "1/../x"}});
        QList<QUrl> opened;
        shell::MsgBoxServices services = shell::msgBoxServices(h.engine);
        services.openUrl = [&opened](const QUrl &url) { opened.append(url); };
        shell::setMsgBoxServices(h.engine, services);
        shell::StateGlobal::instance(h.engine).updateUrl.set(QStringLiteral("https://tavelin.org/x.exe"));
        // The workspace layout shows none.
        QCOMPARE(cardTexts(h.page<DesktopHomePage>()), QString());
        auto pane = page(h, workspaceArgs(h, incomingOnlyBuild()));
        QTRY_VERIFY(cardTexts(pane.get()).startsWith(QStringLiteral("Status|")));
        QVERIFY(cardTexts(pane.get()).endsWith(QStringLiteral(" (1/../x).")));
        QTest::mouseClick(child(pane.get(), "helpCardLink"), Qt::LeftButton);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].toString(QUrl::FullyEncoded), QStringLiteral("https://code.tavelin.org/quillon/quillon/releases/tag/1%2F..%2Fx"));
        QCOMPARE(opened[0].host(), QStringLiteral("code.tavelin.org"));
        // The close button keeps to its corner's size: made without a parent, it
        // kept a window's size and took every click meant for the card's button.
        auto *close = child(pane.get(), "helpCardClose");
        QVERIFY2(close->width() <= 48 && close->height() <= 48, qPrintable(QStringLiteral("%1 x %2").arg(close->width()).arg(close->height())));
        // Closed, it stays away until the page is made again.
        QTest::mouseClick(child(pane.get(), "helpCardClose"), Qt::LeftButton);
        QTRY_VERIFY(!cardTexts(pane.get()).startsWith(QStringLiteral("Status")));
        shell::StateGlobal::instance(h.engine).updateUrl.set(QString());
    }

    // "Update" on an installed computer asks the core to verify the download;
    // a build without an update key answers with the update error box.
    void updateErrorBox()
    {
        HomeHarness h;
        control({{"op", "device"}, {"new_version", "1.5.0"}});
        shell::StateGlobal::instance(h.engine).updateUrl.set(QStringLiteral("https://tavelin.org/x.exe"));
        auto pane = page(h, workspaceArgs(h, incomingOnlyBuild()));
        QTRY_VERIFY(cardTexts(pane.get()).startsWith(QStringLiteral("Status|")));
        auto &dialogs = h.session()->dialogManager();
        QVERIFY(dialogs.tags().isEmpty());
        QTest::mouseClick(child(pane.get(), "helpCardButton"), Qt::LeftButton);
        // The verifying dialog first, then the error box in its place.
        auto shown = [&dialogs] {
            QStringList texts;
            if (dialogs.tags().size() == 1) {
                if (QWidget *box = dialogs.dialogWidget(dialogs.tags().first())) {
                    for (QLabel *label : box->findChildren<QLabel *>())
                        texts.append(label->text());
                }
            }
            return texts.join(QLatin1Char('|'));
        };
        QTRY_VERIFY2(shown().contains(QStringLiteral("Downloads cannot be verified in this build")), qPrintable(shown()));
        QVERIFY(!shown().contains(QStringLiteral("error:")));
        dialogs.dismissAll();
        shell::StateGlobal::instance(h.engine).updateUrl.set(QString());
    }

    // The access settings open the settings tab at its security page; a
    // second opening moves the open tab instead of adding one.
    void settingsPages()
    {
        using settings::SettingsTabKey;
        HomeHarness h;
        const QList<SettingsTabKey> keys = shell::DesktopTabPage::tabKeys(h.engine);
        QCOMPARE(keys, (QList<SettingsTabKey>{SettingsTabKey::general, SettingsTabKey::safety, SettingsTabKey::network,
                                                SettingsTabKey::display, SettingsTabKey::account, SettingsTabKey::printer,
                                                SettingsTabKey::about}));
        QVERIFY(!shell::DesktopTabPage::settingsPage(h.engine));
        auto *home = h.page<DesktopHomePage>();
        QTest::mouseClick(child<QToolButton>(home, "accessSettings"), Qt::LeftButton);
        QTRY_COMPARE(shell::DesktopTabPage::settingsPage(h.engine), std::optional(SettingsTabKey::safety));
        auto tabs = h.engine.registry().find<shell::DesktopTabController>();
        const int count = int(tabs->state.value().tabs.size());
        tabs->jumpToByKey(QStringLiteral("Home"));
        shell::DesktopTabPage::switch2page(h.engine, SettingsTabKey::display);
        QCOMPARE(shell::DesktopTabPage::settingsPage(h.engine), std::optional(SettingsTabKey::display));
        QCOMPARE(int(tabs->state.value().tabs.size()), count);
        QCOMPARE(tabs->state.value().selectedTabInfo()->key, QString::fromLatin1(shell::kSettingsTabKey));
    }

    // ---- the status bar ----

    void statusTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("dot");
        QTest::newRow("ready") << int(shell::SvcStatus::ready) << false << QStringLiteral("The device ID is ready") << kGreen;
        QTest::newRow("connecting") << int(shell::SvcStatus::connecting) << false << QStringLiteral("The device ID is connecting") << kOrange;
        QTest::newRow("not ready") << int(shell::SvcStatus::notReady) << false << QStringLiteral("The device ID cannot connect") << kRed;
        QTest::newRow("stopped wins") << int(shell::SvcStatus::ready) << true << QStringLiteral("The device ID service is paused") << kOrange;
    }
    void statusTexts()
    {
        QFETCH(int, status);
        QFETCH(bool, stopped);
        QFETCH(QString, text);
        QFETCH(QColor, dot);
        HomeHarness h;
        // Never shown, it polls all the same.
        OnlineStatusWidget bar(h.engine, false);
        QVERIFY(bar.polling());
        bar.serviceStopped()->set(stopped);
        shell::StateGlobal::instance(h.engine).svcStatus.set(shell::SvcStatus(status));
        QCOMPARE(bar.statusText(), text);
        QCOMPARE(bar.dotColor(), dot);
        QCOMPARE(!bar.startLink()->isHidden(), stopped);
        bar.serviceStopped()->set(false);
    }

    // The core's answers: -1, 0 and 1 from the device, 2 read as not ready.
    void statusFromTheCore()
    {
        HomeHarness h;
        auto *bar = h.page<DesktopHomePage>()->statusBar();
        QVERIFY(bar->polling());
        auto &state = shell::StateGlobal::instance(h.engine);
        control({{"op", "device"}, {"rendezvous", "unreachable"}});
        tick(h, milliseconds(1000));
        QTRY_COMPARE(state.svcStatus.value(), shell::SvcStatus::notReady);
        control({{"op", "device"}, {"rendezvous", "reachable"}});
        tick(h, milliseconds(1000));
        QTRY_COMPARE(state.svcStatus.value(), shell::SvcStatus::ready);
        QCOMPARE(bar->dotColor(), kGreen);
        // Ready on the public server: the set-up link; a private one hides it.
        QVERIFY(bar->setupLinkShown());
        control({{"op", "device"}, {"public_server", false}});
        tick(h, milliseconds(1000));
        QTRY_VERIFY(!bar->setupLinkShown());
        // A count that is not a number keeps the one known.
        control({{"op", "device"}, {"video_conn_count", 3}});
        tick(h, milliseconds(1000));
        QTRY_COMPARE(state.videoConnCount.value(), 3);
        control({{"op", "device"}, {"video_conn_count", "x"}});
        tick(h, milliseconds(1000));
        QCOMPARE(state.videoConnCount.value(), 3);
        // Hidden behind another tab, it goes on: the count stays current.
        bar->hide();
        QVERIFY(bar->polling());
        control({{"op", "device"}, {"video_conn_count", 0}});
        tick(h, milliseconds(1000));
        QTRY_COMPARE(state.videoConnCount.value(), 0);
    }

    // Two quick clicks start one attempt; a service that never starts: 12
    // reads a second apart, the notice, and the link again.
    void serviceThatNeverStarts()
    {
        HomeHarness h;
        control({{"op", "device"}, {"service_start_ms", QJsonValue()}});
        setOption(h, "stop-service", QStringLiteral("Y"));
        auto *bar = h.page<DesktopHomePage>()->statusBar();
        tick(h, milliseconds(1000));
        QTRY_VERIFY(bar->serviceStopped()->value());
        QVERIFY(!bar->startLink()->isHidden());
        QCOMPARE(bar->startLink()->text(), QStringLiteral("Start the device ID service"));
        QTest::mouseClick(bar->startLink(), Qt::LeftButton);
        QTest::mouseClick(bar->startLink(), Qt::LeftButton);
        QVERIFY(bar->startingService());
        QCOMPARE(bar->startLink()->text(), QStringLiteral("Starting…"));
        tick(h); // the start and the first read, then the first wait
        for (int read = 1; read < OnlineStatusWidget::kStartReads; ++read) {
            tick(h, milliseconds(1000));
            QVERIFY(bar->startingService());
        }
        QVERIFY(!h.window.findChild<QLabel *>(QStringLiteral("statusNotice")));
        tick(h, milliseconds(1000));
        QTRY_VERIFY(!bar->startingService());
        auto *notice = h.window.findChild<QLabel *>(QStringLiteral("statusNotice"));
        QVERIFY(notice);
        QCOMPARE(notice->text(), QStringLiteral("The device ID service did not start. Check the Windows permissions and try again."));
        QCOMPARE(bar->startLink()->text(), QStringLiteral("Start the device ID service"));
        QVERIFY(!bar->startLink()->isHidden());
        // Shown for 4 s.
        tick(h, milliseconds(4000));
        QTRY_VERIFY(!h.window.findChild<QLabel *>(QStringLiteral("statusNotice")));
    }

    // A start that takes 3 s: the dot turns green once the service is up
    // and the connecting time is over.
    void serviceThatStartsLate()
    {
        HomeHarness h;
        control({{"op", "device"}, {"service_start_ms", 3000}, {"connecting_ms", 500}});
        setOption(h, "stop-service", QStringLiteral("Y"));
        auto *bar = h.page<DesktopHomePage>()->statusBar();
        tick(h, milliseconds(1000));
        QTRY_VERIFY(bar->serviceStopped()->value());
        QCOMPARE(bar->dotColor(), kOrange);
        QTest::mouseClick(bar->startLink(), Qt::LeftButton);
        // The reads go on a second apart (on the manual clock) while the core takes its real time.
        QVERIFY(QTest::qWaitFor([&] {
            QTest::qWait(300);
            tick(h, milliseconds(1000));
            return !bar->startingService();
        }, 20000));
        QVERIFY(!bar->serviceStopped()->value());
        QVERIFY(!h.window.findChild<QLabel *>(QStringLiteral("statusNotice")));
        QVERIFY(QTest::qWaitFor([&] {
            tick(h, milliseconds(1000));
            return bar->dotColor() == kGreen;
        }, 10000));
        QCOMPARE(bar->statusText(), QStringLiteral("The device ID is ready"));
    }

    void incomingOnlyStatusTexts()
    {
        HomeHarness h;
        OnlineStatusWidget bar(h.engine, true);
        bar.serviceStopped()->set(true);
        QCOMPARE(bar.statusText(), QStringLiteral("Service is not running"));
        QCOMPARE(bar.startLink()->text(), QStringLiteral("Start service"));
        setOption(h, "stop-service", QStringLiteral("Y"));
        QTest::mouseClick(bar.startLink(), Qt::LeftButton);
        QTRY_COMPARE(h.core().mainGetOptionSync(QStringLiteral("stop-service")), QString());
        QVERIFY(!bar.startingService());
    }
};

TAVELIN_TEST(TstHomePage)
#include "tst_home_page.moc"
