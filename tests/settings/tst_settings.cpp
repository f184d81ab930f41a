// The settings page in the main window over the stand-in core: opening it
// at a tab from anywhere, its side panel in both looks, blocking while this
// computer is controlled, the shared setting rows, and About.
#include "home_fixture.h"
#include "test_main.h"

#include "settings/desktop_about_page.h"
#include "settings/desktop_setting_page.h"
#include "settings/setting_controls.h"
#include "shell/desktop_tab_page.h"
#include "shell/options.h"
#include "shell/state_global.h"
#include "ui/custom_alert_dialog.h"
#include "ui/desktop_controls.h"
#include "ui/msg_box.h"
#include "ui/translate.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

Q_DECLARE_METATYPE(quillon::settings::SettingsTabKey)
Q_DECLARE_METATYPE(quillon::shell::SettingsTabsBuild)

using namespace quillon;
using namespace tavelin::test;
using settings::DesktopSettingPage;
using settings::SettingsTabKey;
using shell::NavItem;

namespace {

DesktopSettingPage *livePage(HomeHarness &h)
{
    return h.window.findChild<DesktopSettingPage *>();
}

std::shared_ptr<shell::DesktopTabController> tabs(HomeHarness &h)
{
    return h.engine.registry().find<shell::DesktopTabController>();
}

// What a second process reads for key from this test's store folder:
// {"option", "local", "user_default", "fixed", ...}. build: a build file.
QJsonObject probeOption(const QString &key, const QString &build = QString())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (build.isEmpty())
        env.remove(QStringLiteral("QUILLON_BUILD_CONFIG"));
    else
        env.insert(QStringLiteral("QUILLON_BUILD_CONFIG"), build);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TAVELIN_LIBRARY_DIR "/core_probe"), {libraryPath("quillon"), key});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {{QStringLiteral("failed"), QString::fromUtf8(process.readAllStandardError())}};
    return QJsonDocument::fromJson(process.readAllStandardOutput().trimmed()).object();
}

QByteArray storeDigest(const char *file)
{
    QFile store(QDir(qEnvironmentVariable("QUILLON_CONFIG_DIR")).filePath(QLatin1String(file)));
    if (!store.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(store.readAll(), QCryptographicHash::Sha256);
}

// Clicks a row to change its option; once the row shows what reads back,
// a second process reads the store, and a new row shows the same. Later
// tabs check each of their rows with it.
bool roundTrip(settings::OptionCheckBox *row, const std::function<settings::OptionCheckBox *()> &rebuild, const char *family,
               bool reverse = false)
{
    const bool before = row->shownValue();
    QSignalSpy changed(row, &settings::OptionCheckBox::changed);
    QTest::mouseClick(row->checkBox(), Qt::LeftButton);
    if (!changed.wait(10000) && changed.isEmpty())
        return false;
    const QString stored = probeOption(row->key()).value(QLatin1String(family)).toString();
    const bool storedOn = shell::option2bool(row->key(), stored);
    std::unique_ptr<settings::OptionCheckBox> again(rebuild());
    if (row->shownValue() == before || again->shownValue() != row->shownValue()) {
        qWarning() << "row" << row->key() << "shows" << row->shownValue() << "after" << before << "; a new row"
                   << again->shownValue();
        return false;
    }
    // The second process read what the row shows (a reversed row shows its negation).
    if (storedOn != (reverse ? !row->shownValue() : row->shownValue())) {
        qWarning() << "the store holds" << stored << "for" << row->key();
        return false;
    }
    return true;
}

bool registered(HomeHarness &h)
{
    return h.engine.registry().findValue<SettingsTabKey>(QString::fromLatin1(shell::kSettingPageTabKeyTag))
        || h.engine.registry().find<shell::SettingsPageController>(QString::fromLatin1(shell::kSettingPageControllerTag));
}

} // namespace

class TstSettings : public QObject
{
    Q_OBJECT

    SimControl control;

private Q_SLOTS:
    void init()
    {
        control({{"op", "reset"}});
        control({{"op", "device"}, {"reset", true}, {"installed", true}, {"connecting_ms", 0}});
        control({{"op", "fixed_options"}, {"keys", QJsonArray()}});
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            for (const char *key : {"access-mode", "allow-remote-config-modification", "enable-lan-discovery", "enable-clipboard"})
                co_await core.mainSetOption(QLatin1String(key), QString());
            co_await core.mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QString());
        });
    }
    void cleanupTestCase() { control({{"op", "device"}, {"reset", true}}); }

    // ---- the frame ----

    void tabKeysOfBuilds_data()
    {
        using K = SettingsTabKey;
        QTest::addColumn<shell::SettingsTabsBuild>("build");
        QTest::addColumn<QList<SettingsTabKey>>("keys");
        const QList<K> all{K::general, K::safety, K::network, K::display, K::account, K::printer, K::about};
        QTest::newRow("normal") << shell::SettingsTabsBuild{} << all;
        shell::SettingsTabsBuild hidden;
        hidden.hideGeneral = hidden.hideSecurity = hidden.hideNetwork = hidden.hidePrinter = true;
        hidden.incomingOnly = hidden.disableAccount = true;
        QTest::newRow("everything hidden") << hidden << QList<K>{K::about};
        shell::SettingsTabsBuild outgoing;
        outgoing.outgoingOnly = true;
        QTest::newRow("outgoing only") << outgoing << QList<K>{K::general, K::network, K::display, K::account, K::printer, K::about};
        shell::SettingsTabsBuild incoming;
        incoming.incomingOnly = true;
        QTest::newRow("incoming only") << incoming << QList<K>{K::general, K::safety, K::network, K::account, K::printer, K::about};
        shell::SettingsTabsBuild disabled;
        disabled.disableSettings = true;
        QTest::newRow("settings disabled") << disabled << QList<K>{K::general, K::display, K::account, K::about};
        shell::SettingsTabsBuild security;
        security.hideSecurity = true;
        QTest::newRow("security hidden") << security << QList<K>{K::general, K::network, K::display, K::account, K::printer, K::about};
    }
    void tabKeysOfBuilds()
    {
        QFETCH(shell::SettingsTabsBuild, build);
        QFETCH(QList<SettingsTabKey>, keys);
        QCOMPARE(shell::settingsTabKeys(build), keys);
    }

    // The window asks the core once; a build with only About opens it from
    // the rail, and a hidden page is never opened.
    void onlyAboutLeft()
    {
        HomeHarness h;
        QCOMPARE(shell::DesktopTabPage::tabKeys(h.engine).size(), 7);
        shell::SettingsTabsBuild hidden;
        hidden.hideGeneral = hidden.hideSecurity = hidden.hideNetwork = hidden.hidePrinter = true;
        hidden.incomingOnly = hidden.disableAccount = true;
        h.engine.registry().put(std::make_shared<QList<SettingsTabKey>>(shell::settingsTabKeys(hidden)),
                                QString::fromLatin1(shell::kSettingsTabKeysTag), true);
        shell::DesktopTabPage::switch2page(h.engine, SettingsTabKey::safety);
        QVERIFY(!livePage(h));
        // The rail's Settings.
        NavItem *settingsEntry = nullptr;
        for (NavItem *item : h.window.findChildren<NavItem *>()) {
            if (item->label() == shell::translate(h.engine, QStringLiteral("设置")))
                settingsEntry = item;
        }
        QVERIFY(settingsEntry);
        QTest::mouseClick(settingsEntry, Qt::LeftButton);
        QTRY_VERIFY(livePage(h));
        QCOMPARE(livePage(h)->selectedTab(), SettingsTabKey::about);
        QCOMPARE(livePage(h)->entries().size(), 1);
        QVERIFY(qobject_cast<settings::DesktopAboutPage *>(livePage(h)->currentPage()));
    }

    void switch2pageMovesTheLivePage()
    {
        HomeHarness h;
        shell::DesktopTabPage::onAddSetting(h.engine);
        QTRY_VERIFY(livePage(h));
        DesktopSettingPage *page = livePage(h);
        QCOMPARE(page->selectedTab(), SettingsTabKey::general);
        QVERIFY(registered(h));
        tabs(h)->jumpToByKey(QString::fromLatin1(shell::kHomeTabKey));
        shell::DesktopTabPage::switch2page(h.engine, SettingsTabKey::safety);
        QCOMPARE(tabs(h)->state.value().selectedTabInfo()->key, QString::fromLatin1(shell::kSettingsTabKey));
        QCOMPARE(livePage(h), page);
        QCOMPARE(page->selectedTab(), SettingsTabKey::safety);
        QCOMPARE(page->currentPage(), page->page(SettingsTabKey::safety));
        QCOMPARE(shell::DesktopTabPage::settingsPage(h.engine), std::optional(SettingsTabKey::safety));
        // The side panel moves it the same way.
        page->entries().last()->click();
        QCOMPARE(page->selectedTab(), SettingsTabKey::about);
        QCOMPARE(page->currentPage(), page->page(SettingsTabKey::about));

        // Closed, it leaves nothing registered; a new opening starts at the key.
        tabs(h)->closeBy(QString::fromLatin1(shell::kSettingsTabKey));
        QTRY_VERIFY(!livePage(h));
        QVERIFY(!registered(h));
        shell::DesktopTabPage::switch2page(h.engine, SettingsTabKey::safety);
        QTRY_VERIFY(livePage(h));
        QCOMPARE(livePage(h)->selectedTab(), SettingsTabKey::safety);
        QVERIFY(livePage(h)->page(SettingsTabKey::safety)->findChild<QAbstractButton *>(QStringLiteral("setPermanentPassword")));
    }

    void sidePanelWidths_data()
    {
        QTest::addColumn<bool>("workspace");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("panel");
        QTest::addColumn<bool>("labels");
        QTest::newRow("classic") << false << 400 << DesktopSettingPage::kClassicPanelWidth << true;
        QTest::newRow("workspace") << true << 800 << DesktopSettingPage::kWorkspacePanelWidth << true;
        QTest::newRow("workspace at 520") << true << 520 << DesktopSettingPage::kWorkspacePanelWidth << true;
        QTest::newRow("workspace at 519") << true << 519 << DesktopSettingPage::kCompactPanelWidth << false;
    }
    void sidePanelWidths()
    {
        QFETCH(bool, workspace);
        QFETCH(int, width);
        QFETCH(int, panel);
        QFETCH(bool, labels);
        HomeHarness h;
        shell::SettingsPageArgs args;
        args.workspace = workspace;
        DesktopSettingPage page(h.engine, args);
        page.resize(800, 600);
        page.show();
        page.resize(width, 600);
        QTRY_COMPARE(page.sidePanel()->width(), panel);
        QCOMPARE(page.isCompact(), !labels);
        for (QAbstractButton *entry : page.entries()) {
            QCOMPARE(entry->text().isEmpty(), !labels);
            QVERIFY(!entry->toolTip().isEmpty());
        }
        // Wider again: the labels come back.
        page.resize(800, 600);
        QTRY_COMPARE(page.sidePanel()->width(),
                     workspace ? DesktopSettingPage::kWorkspacePanelWidth : DesktopSettingPage::kClassicPanelWidth);
        QVERIFY(!page.entries().first()->text().isEmpty());
    }

    // Controlled from afar with a peer that may only view: no local click
    // reaches the page while a video connection is counted.
    void blockedWhileControlled()
    {
        HomeHarness h;
        withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetOption(QStringLiteral("access-mode"), QStringLiteral("view")); });
        shell::DesktopTabPage::onAddSetting(h.engine);
        QTRY_VERIFY(livePage(h));
        DesktopSettingPage *page = livePage(h);
        // The count the home tab keeps from the core's connection status
        // (its poll rests while the settings show).
        auto &count = shell::StateGlobal::instance(h.engine).videoConnCount;
        count.set(1);
        QTRY_VERIFY(page->isDimmed());
        auto *about = page->entries().last();
        QVERIFY(!about->isEnabled());
        QTest::mouseClick(about, Qt::LeftButton);
        QCOMPARE(page->selectedTab(), SettingsTabKey::general);
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("settingsContent"))->isEnabled());

        count.set(0);
        QVERIFY(!page->isDimmed());
        QTest::mouseClick(about, Qt::LeftButton);
        QCOMPARE(page->selectedTab(), SettingsTabKey::about);

        // Counted again, then the peer may change settings: usable at the next poll.
        count.set(1);
        QVERIFY(page->isDimmed());
        withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetOption(QStringLiteral("access-mode"), QStringLiteral("full")); });
        QTRY_VERIFY(!page->isDimmed());
        QVERIFY(!page->isBlockable());
        count.set(0);
    }

    // ---- the setting rows ----

    void reversedRowShowsWhatIsStored()
    {
        HomeHarness h;
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetOption(QStringLiteral("enable-lan-discovery"), QStringLiteral("N"));
        });
        settings::OptionCheckBoxArgs args;
        args.reverse = true;
        QList<bool> updates;
        args.update = [&updates](bool stored) { updates << stored; };
        auto make = [&h, args] { return new settings::OptionCheckBox(h.engine, QStringLiteral("Deny LAN discovery"), QStringLiteral("enable-lan-discovery"), args); };
        std::unique_ptr<settings::OptionCheckBox> row(make());
        row->show();
        QVERIFY(row->shownValue());
        QVERIFY(row->checkBox()->isChecked());
        QVERIFY(roundTrip(row.get(), make, "option", true));
        QVERIFY(!row->shownValue());
        QCOMPARE(updates, QList<bool>{true});
        QCOMPARE(probeOption(QStringLiteral("enable-lan-discovery")).value(QStringLiteral("option")).toString(), QString());
    }

    // A local option, and a setter whose store changes what it was given:
    // the row shows what reads back.
    void rowsShowTheStoredValue()
    {
        HomeHarness h;
        settings::OptionCheckBoxArgs local;
        local.isServer = false;
        auto makeLocal = [&h, local] { return new settings::OptionCheckBox(h.engine, QStringLiteral("Confirm before closing multiple tabs"), QStringLiteral("enable-confirm-closing-tabs"), local); };
        std::unique_ptr<settings::OptionCheckBox> row(makeLocal());
        row->show();
        QVERIFY(row->shownValue());
        QVERIFY(roundTrip(row.get(), makeLocal, "local"));

        // The core keeps "Y" whatever it is asked to store.
        settings::OptionCheckBoxArgs refusing;
        int asked = 0;
        refusing.optSetter = [&h, &asked](QString key, bool) -> QCoro::Task<void> {
            ++asked;
            co_await h.core().mainSetOption(key, QStringLiteral("Y"));
        };
        settings::OptionCheckBox stubborn(h.engine, QStringLiteral("Enable clipboard"), QStringLiteral("enable-clipboard"), refusing);
        stubborn.show();
        QVERIFY(stubborn.shownValue());
        QSignalSpy changed(&stubborn, &settings::OptionCheckBox::changed);
        QTest::mouseClick(&stubborn, Qt::LeftButton, {}, QPoint(stubborn.width() - 4, stubborn.height() / 2));
        QVERIFY(changed.wait(10000));
        QCOMPARE(asked, 1);
        QVERIFY(stubborn.shownValue());
        QVERIFY(stubborn.checkBox()->isChecked());

        // A setter that fails leaves the row and calls nothing.
        settings::OptionCheckBoxArgs failing;
        int updated = 0;
        failing.update = [&updated](bool) { ++updated; };
        failing.optSetter = [](QString, bool) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw std::runtime_error("refused");
        };
        settings::OptionCheckBox broken(h.engine, QStringLiteral("Enable clipboard"), QStringLiteral("enable-clipboard"), failing);
        broken.show();
        QSignalSpy brokenChanged(&broken, &settings::OptionCheckBox::changed);
        QTest::mouseClick(broken.checkBox(), Qt::LeftButton);
        QVERIFY(brokenChanged.wait(10000));
        QVERIFY(broken.shownValue());
        QCOMPARE(updated, 0);
    }

    void readOnlyRows_data()
    {
        QTest::addColumn<bool>("fake");
        QTest::addColumn<bool>("greyLabel");
        QTest::newRow("fake value") << true << true;
        QTest::newRow("fixed by the build") << false << false;
    }
    void readOnlyRows()
    {
        QFETCH(bool, fake);
        QFETCH(bool, greyLabel);
        HomeHarness h;
        const QString key = QStringLiteral("enable-lan-discovery");
        withCore([key](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetOption(key, QStringLiteral("N")); });
        settings::OptionCheckBoxArgs args;
        if (fake)
            args.fakeValue = true;
        else
            control({{"op", "fixed_options"}, {"keys", QJsonArray{key}}});
        settings::OptionCheckBox row(h.engine, QStringLiteral("Enable LAN discovery"), key, args);
        row.resize(400, 40);
        row.show();
        QCOMPARE(row.shownValue(), fake);
        QVERIFY(!row.isUsable());
        QVERIFY(!row.checkBox()->isEnabled());
        QCOMPARE(!row.label()->styleSheet().isEmpty(), greyLabel);
        const QByteArray before = storeDigest("options.json");
        QVERIFY(!before.isEmpty());
        QTest::mouseClick(row.checkBox(), Qt::LeftButton);
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(300, 20));
        h.settle();
        QCOMPARE(storeDigest("options.json"), before);
        QCOMPARE(row.shownValue(), fake);
    }

    // The build file's fixed values: every family reads them and a write keeps them.
    void buildFixesValues()
    {
        const QString build = QStringLiteral(TAVELIN_SOURCE_DIR "/core/builds/custom.json");
        const QJsonObject fixed = probeOption(QStringLiteral("enable-lan-discovery"), build);
        QVERIFY2(!fixed.contains(QStringLiteral("failed")), qPrintable(fixed.value(QStringLiteral("failed")).toString()));
        QCOMPARE(fixed.value(QStringLiteral("fixed")).toBool(), true);
        for (const char *family : {"option", "local", "user_default"})
            QCOMPARE(fixed.value(QLatin1String(family)).toString(), QStringLiteral("N"));
        QCOMPARE(fixed.value(QStringLiteral("custom_client")).toBool(), true);

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLON_BUILD_CONFIG"), build);
        process.setProcessEnvironment(env);
        const QByteArray before = storeDigest("options.json");
        process.start(QStringLiteral(TAVELIN_LIBRARY_DIR "/core_probe"),
                      {libraryPath("quillon"), QStringLiteral("--set"), QStringLiteral("enable-lan-discovery"), QStringLiteral("Y")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(QJsonDocument::fromJson(process.readAllStandardOutput()).object().value(QStringLiteral("option")).toString(), QStringLiteral("N"));
        QVERIFY(process.readAllStandardError().contains("option enable-lan-discovery is fixed by the build"));
        QCOMPARE(storeDigest("options.json"), before);
        // Keys it does not fix keep the list form's meaning.
        QCOMPARE(probeOption(QStringLiteral("enable-clipboard"), build).value(QStringLiteral("fixed")).toBool(true), false);
    }

    void otherRows()
    {
        HomeHarness h;
        QList<QVariant> chosen;
        settings::Radio radio(h.engine, QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("Accept sessions via click"),
                              [&chosen](const QVariant &value) { chosen << value; });
        radio.resize(300, 30);
        radio.show();
        QVERIFY(!radio.radio()->isChecked());
        QTest::mouseClick(&radio, Qt::LeftButton, {}, QPoint(250, 15));
        QTest::mouseClick(radio.radio(), Qt::LeftButton);
        QCOMPARE(chosen, (QList<QVariant>{QStringLiteral("b"), QStringLiteral("b")}));
        // The owner decides: the click alone selects nothing.
        QVERIFY(!radio.radio()->isChecked());
        radio.setGroupValue(QStringLiteral("b"));
        QVERIFY(radio.radio()->isChecked());
        settings::Radio fixedRadio(h.engine, 1, 1, QStringLiteral("Accept sessions via click"), {});
        QVERIFY(!fixedRadio.radio()->isEnabled());

        auto *inner = new QLabel(QStringLiteral("x"));
        settings::SubLabeledWidget labeled(h.engine, QStringLiteral("Port"), inner, true);
        QCOMPARE(labeled.label()->text(), shell::translate(h.engine, QStringLiteral("Port")) + QStringLiteral(": "));
        settings::Card card(h.engine, QStringLiteral("Security"), {new QLabel(QStringLiteral("row"))});
        QCOMPARE(card.maximumWidth(), settings::Card::kMaxWidth);
        settings::InfoTooltipIcon icon(h.engine, QStringLiteral("shortcut-passthrough-tip"));
        QCOMPARE(icon.size(), QSize(16, 16));
        QVERIFY(icon.tipPosition().y() < icon.mapToGlobal(QPoint(0, 0)).y());
    }

    void countDown()
    {
        HomeHarness h;
        int pressed = 0;
        auto *button = new settings::SettingCountDownButton(h.engine, QStringLiteral("Test"), [&pressed] { ++pressed; }, 5, 60000);
        std::unique_ptr<QWidget> holder(new QWidget);
        button->setParent(holder.get());
        holder->show();
        QCOMPARE(button->text(), shell::translate(h.engine, QStringLiteral("Test")));
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(pressed, 1);
        QVERIFY(button->isTimerRunning());
        QStringList labels{button->text()};
        for (int i = 0; i < 5; ++i) {
            QVERIFY(!button->isEnabled());
            button->tick();
            labels << button->text();
        }
        QCOMPARE(labels, (QStringList{QStringLiteral("5 s"), QStringLiteral("4 s"), QStringLiteral("3 s"), QStringLiteral("2 s"),
                                      QStringLiteral("1 s"), QStringLiteral("0 s")}));
        button->tick();
        QVERIFY(button->isEnabled());
        QVERIFY(!button->isTimerRunning());
        QCOMPARE(pressed, 1);
        // Gone while counting: its timer goes with it.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(pressed, 2);
        QPointer<QTimer> timer = button->findChild<QTimer *>();
        QVERIFY(timer && timer->isActive());
        holder.reset();
        QVERIFY(!timer);
    }

    // ---- About ----

    void aboutShowsTheTrimmedVersion_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("blanks around") << QStringLiteral(" 1.2.3 ") << QStringLiteral("1.2.3");
        QTest::newRow("empty") << QString() << QStringLiteral("—");
    }
    void aboutShowsTheTrimmedVersion()
    {
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        HomeHarness h;
        const QString word = shell::translate(h.engine, QStringLiteral("版本")) + QLatin1Char(' ');
        int asked = 0;
        settings::DesktopAboutPage page(h.engine, [&asked, answer]() -> QCoro::Task<QString> {
            ++asked;
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            co_return answer;
        });
        QCOMPARE(page.versionText(), word + QStringLiteral("—"));
        QTRY_COMPARE(page.versionText(), word + shown);
        QCOMPARE(asked, 1);
    }

    void theProgramsOwnVersion()
    {
        HomeHarness h;
        settings::DesktopAboutPage page(h.engine);
        QTRY_COMPARE(page.versionText(), shell::translate(h.engine, QStringLiteral("版本")) + QStringLiteral(" ") + QStringLiteral(TAVELIN_VERSION));
    }

    void noticesOpenTheLicenceOverHttps()
    {
        HomeHarness h;
        QList<QUrl> opened;
        shell::MsgBoxServices services = shell::msgBoxServices(h.engine);
        services.openUrl = [&opened](const QUrl &url) { opened << url; };
        shell::setMsgBoxServices(h.engine, services);
        bool closed = false;
        auto shown = [&]() -> QCoro::Task<void> {
            co_await settings::showDesktopOpenSourceNotices(h.session()->dialogManager());
            closed = true;
        };
        shown();
        auto find = [&h](const char *name) { return h.window.findChild<QAbstractButton *>(QLatin1String(name)); };
        QTRY_VERIFY(find("viewLicence"));
        QCOMPARE(find("viewLicence")->text(), shell::translate(h.engine, QStringLiteral("查看完整许可")));
        QTest::mouseClick(find("viewLicence"), Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl(QString::fromLatin1(settings::kLicenceUrl))});
        QCOMPARE(opened.first().scheme(), QStringLiteral("https"));
        QVERIFY(!closed);
        QVERIFY(find("noticesDone")->isVisible());
        QTest::mouseClick(find("noticesDone"), Qt::LeftButton);
        QTRY_VERIFY(closed);
    }
};

TAVELIN_TEST(TstSettings)
#include "tst_settings.moc"
