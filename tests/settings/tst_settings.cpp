// The settings page in the main window over the stand-in core: opening it
// at a tab from anywhere, its side panel in both looks, blocking while this
// computer is controlled, the shared setting rows, and About.
#include "home_fixture.h"
#include "log_capture.h"
#include "test_main.h"
#include "totp.h"

#include "account/account_center.h"
#include "home/online_status_widget.h"
#include "settings/account_printer_tabs.h"
#include "settings/desktop_about_page.h"
#include "settings/general_tab.h"
#include "settings/install_page.h"
#include "settings/desktop_setting_page.h"
#include "settings/display_tab.h"
#include "settings/network_tab.h"
#include "settings/safety_tab.h"
#include "settings/setting_controls.h"
#include "shell/desktop_tab_page.h"
#include "shell/options.h"
#include "shell/state_global.h"
#include "ui/my_theme.h"
#include "shell/multi_window_manager.h"
#include "ui/custom_alert_dialog.h"
#include "ui/desktop_controls.h"
#include "ui/shared_controls.h"
#include "ui/msg_box.h"
#include "ui/translate.h"
#include "cm/server_model.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/password_widget.h"
#include "input/trackpad_speed.h"
#include "remote/toolbar/toolbar_buttons.h"
#include "directory/user_model.h"
#include "directory_server.h"
#include "engine/folder_picker.h"
#include "input/shortcut_model.h"
#include "session/printer_options.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QHash>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollArea>
#include <QScopeGuard>
#include <QSlider>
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
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>

// QTest::addColumn and QFETCH carry table cells by their meta type, so a type used as a column,
// alone or inside a QList, is declared here. The macro specialises a template of Qt's and has to
// stand outside every namespace, which is why the names are written in full above the using lines.
Q_DECLARE_METATYPE(quillon::settings::SettingsTabKey)
Q_DECLARE_METATYPE(quillon::shell::SettingsTabsBuild)
Q_DECLARE_METATYPE(quillon::forms::LanguageEntry)
Q_DECLARE_METATYPE(quillon::settings::RecordingFolderRow)

using namespace quillon;
using namespace tavelin::test;
using settings::DesktopSettingPage;
using settings::SettingsTabKey;
using shell::NavItem;

namespace {

// Searches the main window's whole widget tree, so it finds the settings page whichever tab is in
// front, and gives null while there is none. A closed page can stay in the tree until it is
// deleted, so tests that close it poll this with QTRY_VERIFY rather than checking once.
DesktopSettingPage *livePage(HomeHarness &h)
{
    return h.window.findChild<DesktopSettingPage *>();
}

// Takes the controller from the harness engine's registry, the same object the window's code works
// on. Callers use the result without a null test, so the main window has to be up before this is
// called.
std::shared_ptr<shell::DesktopTabController> tabs(HomeHarness &h)
{
    return h.engine.registry().find<shell::DesktopTabController>();
}

// What a second process reads for key from this test's store folder:
// {"option", "local", "user_default", "fixed", ...}. build: a build file.
QJsonObject probeOption(const QString &key, const QString &build = QString())
{
    // The probe is a process of its own, so it can report only what reached the store and nothing
    // this process merely holds in memory. It starts from this process's environment, which
    // carries QUILLON_CONFIG_DIR. The build file is either set or removed outright: a test running
    // under a custom build that passes no build therefore sees the store as an ordinary build
    // reads it, which customBuildDisplayRows relies on.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (build.isEmpty())
        env.remove(QStringLiteral("QUILLON_BUILD_CONFIG"));
    else
        env.insert(QStringLiteral("QUILLON_BUILD_CONFIG"), build);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TAVELIN_LIBRARY_DIR "/core_probe"), {libraryPath("quillon"), key});
    // A probe that hangs or exits with an error answers with one key, "failed", holding its error
    // text, so that buildFixesValues can print the cause.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {{QStringLiteral("failed"), QString::fromUtf8(process.readAllStandardError())}};
    return QJsonDocument::fromJson(process.readAllStandardOutput().trimmed()).object();
}

// What a second process reads for several keys at once:
// {key: {"option", "local", "user_default"}}.
QJsonObject probeOptions(const QStringList &keys)
{
    // No environment is set here, so unlike probeOption the probe inherits this process's own,
    // including QUILLON_BUILD_CONFIG when that is set. One start for all keys keeps the round-trip
    // tests from launching a process per option.
    QProcess process;
    process.start(QStringLiteral(TAVELIN_LIBRARY_DIR "/core_probe"), QStringList{libraryPath("quillon"), QStringLiteral("--many")} + keys);
    // The "failed" object has none of the asked keys, so a lookup of one gives an empty object and
    // an empty text. Tests that expect "Y" or "N" then fail at the comparison.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {{QStringLiteral("failed"), QString::fromUtf8(process.readAllStandardError())}};
    return QJsonDocument::fromJson(process.readAllStandardOutput().trimmed()).object();
}

// A fingerprint of one store file, used to show that a click wrote nothing. A file that cannot be
// opened gives an empty array, and two of those compare equal, so readOnlyRows and recordingCard
// first check that the digest taken before the click is not empty.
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
    // The value is taken before the click because the test is about the change: a row that stays
    // as it was fails below even when the store and a new row agree with it.
    const bool before = row->shownValue();
    QSignalSpy changed(row, &settings::OptionCheckBox::changed);
    QTest::mouseClick(row->checkBox(), Qt::LeftButton);
    // wait() reports a signal that arrives after it starts, so one emitted during the click itself
    // would look like a time-out. The spy exists before the click and has counted it, which the
    // isEmpty test picks up.
    if (!changed.wait(10000) && changed.isEmpty())
        return false;
    const QString stored = probeOption(row->key()).value(QLatin1String(family)).toString();
    // The stored text is judged together with its key, since the same text need not mean the same
    // for two options. For enable-lan-discovery the empty text means on:
    // reversedRowShowsWhatIsStored ends with "" in the store and the update callback told true.
    const bool storedOn = shell::option2bool(row->key(), stored);
    // The callback hands over a raw pointer that this function owns from here on. The second row
    // has seen no click, so what it shows comes from reading the option afresh.
    std::unique_ptr<settings::OptionCheckBox> again(rebuild());
    if (row->shownValue() == before || again->shownValue() != row->shownValue()) {
        qWarning() << "row" << row->key() << "shows" << row->shownValue() << "after" << before << "; a new row"
                   << again->shownValue();
        return false;
    }
    // The second process read what the row shows (a reversed row shows its negation).
    if (storedOn != (reverse ? !row->shownValue() : row->shownValue())) {
        // Example for a reversed row: "N" is stored and "Deny LAN discovery" shows ticked. After
        // the click the store holds "", which reads as on, while the row shows off; the negation
        // of off is on, and the two agree.
        qWarning() << "the store holds" << stored << "for" << row->key();
        return false;
    }
    return true;
}

// The page registers two things, the key of the current tab and its controller, under separate
// tags. Either one counts, so a false answer after closing means that neither is left behind.
bool registered(HomeHarness &h)
{
    return h.engine.registry().findValue<SettingsTabKey>(QString::fromLatin1(shell::kSettingPageTabKeyTag))
        || h.engine.registry().find<shell::SettingsPageController>(QString::fromLatin1(shell::kSettingPageControllerTag));
}

// ---- the Security tab ----

using settings::SafetyTab;

// The names of the journaled core calls in the order the journal gives them. The journal runs from
// init() on, so a test that wants to tie a call to one click clears the journal just before that
// click.
QJsonArray journalOps()
{
    QJsonArray ops;
    SimControl control;
    for (const QJsonValue &entry : control({{"op", "journal"}})[QStringLiteral("entries")].toArray())
        ops.append(entry.toObject().value(QStringLiteral("op")));
    return ops;
}

// The dialog on top of the main window, or none.
shell::CustomAlertDialog *openDialog(HomeHarness &h)
{
    // Of several visible dialogs the last in child order wins, and children are kept in the order
    // they were added. Hidden dialogs are passed over, so one that has been dismissed but not yet
    // deleted does not count as open.
    shell::CustomAlertDialog *top = nullptr;
    for (auto *dialog : h.window.findChildren<shell::CustomAlertDialog *>()) {
        if (dialog->isVisible())
            top = dialog;
    }
    return top;
}

// Finds the button by object name in the top dialog and clicks it as a user would. It gives false
// when there is no dialog, no such button or a disabled one; callers put it in QVERIFY so that a
// click that could not happen is a failure rather than a silent pass.
bool pressDialogButton(HomeHarness &h, const char *key)
{
    auto *dialog = openDialog(h);
    auto *button = dialog ? dialog->findChild<QAbstractButton *>(QLatin1String(key)) : nullptr;
    if (!button || !button->isEnabled())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// The Security tab in a window of its own, as the settings page builds it.
struct SafetyView
{
    // The tab has no parent and belongs to this view, while the dialogs it opens appear over the
    // harness's main window, where openDialog looks for them. The tab works on the harness's
    // engine, so the harness is declared before the view and outlives it.
    explicit SafetyView(HomeHarness &h) : tab(std::make_unique<SafetyTab>(h.engine))
    {
        tab->resize(700, 900);
        tab->show();
    }
    // Looks the widget up anew on each call and gives null when the tab has none of that name.
    // Changing some options builds the tab again, so a pointer kept from before such a change must
    // not be used after it.
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return tab->findChild<T *>(name);
    }
    // Option rows carry the object name "option_" plus their key, which lets the tests loop over
    // lists of keys. Null means that the tab has no such row, a result some tests ask for.
    settings::OptionCheckBox *option(const QString &key) const { return find<settings::OptionCheckBox>(QStringLiteral("option_") + key); }
    // The named row has to exist, as it is used without a null test; whether a row is there at all
    // is asked with find(). The names are those of whole rows, such as "twoFactor" or
    // "ipWhitelist", and the tick box is searched inside.
    QCheckBox *box(const QString &row) const { return find<QWidget>(row)->findChild<QCheckBox *>(); }
    QAbstractButton *unlockButton() const { return find<QAbstractButton>(QStringLiteral("unlockSettings")); }
    // Runs act and waits for the tab to be built again.
    bool rebuiltBy(const std::function<void()> &act) const
    {
        // The spy is set up before act runs, so a rebuild that happens inside the click is
        // counted. Testing the count first then returns at once instead of waiting ten seconds for
        // a second rebuild that never comes.
        QSignalSpy rebuilt(tab.get(), &SafetyTab::rebuilt);
        act();
        return !rebuilt.isEmpty() || rebuilt.wait(10000);
    }
    std::unique_ptr<SafetyTab> tab;
};

// The rows governed by the access mode: with "full" they show on, with "view" off, and in both
// cases read-only; otherwise they show their stored values. A key added here must have a row in
// the Security tab that follows the same rule, as several tests loop over the list without a null
// test.
const char *const kPermissionKeys[] = {"enable-keyboard", "enable-remote-printer", "enable-clipboard", "enable-file-transfer",
                                       "enable-audio", "enable-camera", "enable-terminal", "enable-tunnel", "enable-remote-restart",
                                       "enable-record-session", "enable-block-input", "allow-remote-config-modification"};

using tavelin::test::totpNow;

// ---- the Network and Display tabs ----

using settings::DisplayTab;
using settings::NetworkTab;

// The args of each journaled call of op, oldest first.
QList<QJsonArray> journalArgs(const char *op)
{
    // Unlike firstJournalArgs this returns every matching call, so that a test can demand exactly
    // one. An empty list means the core was not called by that name since the journal was last
    // cleared.
    QList<QJsonArray> calls;
    SimControl control;
    for (const QJsonValue &entry : control({{"op", "journal"}})[QStringLiteral("entries")].toArray()) {
        if (entry.toObject().value(QStringLiteral("op")).toString() == QLatin1String(op))
            calls.append(entry.toObject().value(QStringLiteral("args")).toArray());
    }
    return calls;
}

// Runs one test function of this executable again in a process whose core
// reads the build file; true when it passed.
bool passesUnderBuild(const QString &buildFile, const char *function)
{
    // The child gets a store folder of its own, so nothing it writes reaches the options of the
    // running test. The folder is deleted when this function returns, by which time the child has
    // ended or is killed with its QProcess.
    QTemporaryDir config;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The build variable does double duty: the child's core reads the build file from it, and the
    // test function finds it set and runs its real body. Without it the child would take the
    // starting branch again and launch processes without end.
    env.insert(QStringLiteral("QUILLON_BUILD_CONFIG"), buildFile);
    env.insert(QStringLiteral("QUILLON_CONFIG_DIR"), config.path());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("TstSettings::") + QLatin1String(function)});
    if (!process.waitForFinished(120000))
        return false;
    const QByteArray output = process.readAll();
    // Three passes are initTestCase, the function itself and cleanupTestCase. The exit code alone
    // would not do, because a skipped function also ends with 0. The count fits functions without
    // data rows; a table would add one pass for each row.
    if (process.exitCode() == 0 && output.contains("Totals: 3 passed"))
        return true;
    // The child's complete output is shown on failure, unquoted so that its line breaks survive.
    qWarning().noquote() << output;
    return false;
}

// The Network tab in a window of its own. Its last rows depend on whether the server is a public
// one and arrive after the first build, so a test waits with lastRows() before it looks at the TLS
// and UDP switches.
struct NetworkView
{
    explicit NetworkView(HomeHarness &h) : tab(std::make_unique<NetworkTab>(h.engine))
    {
        tab->resize(700, 700);
        tab->show();
    }
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return tab->findChild<T *>(name);
    }
    // The object name belongs to the tile; the switch is found inside it. Null covers both a tile
    // the card does not have and one whose late rows have not been built yet.
    settings::SettingSwitch *toggle(const QString &key) const
    {
        auto *tile = find<QWidget>(QStringLiteral("switch_") + key);
        return tile ? tile->findChild<settings::SettingSwitch *>() : nullptr;
    }
    // Polls with the event loop running, since the last rows come with an answer of the core.
    // False after ten seconds lets the caller's QVERIFY report it.
    bool lastRows() const
    {
        return QTest::qWaitFor([this] { return tab->lastRowsBuilt(); }, 10000);
    }
    // Runs act and waits until the tab is built again, its last rows too.
    bool rebuiltBy(const std::function<void()> &act) const
    {
        // The rebuilt signal alone is too early: a rebuild starts the card anew and its last rows
        // follow later, so both are awaited. Otherwise a lookup of the UDP switch right after a
        // click could find nothing.
        QSignalSpy rebuilt(tab.get(), &NetworkTab::rebuilt);
        act();
        return (!rebuilt.isEmpty() || rebuilt.wait(10000)) && lastRows();
    }
    std::unique_ptr<NetworkTab> tab;
};

// The Display tab in a window of its own, with lookups for its two kinds of choice: radio cards
// named "card_" plus the option key, and tick boxes named "default_" plus the key.
struct DisplayView
{
    explicit DisplayView(HomeHarness &h) : tab(std::make_unique<DisplayTab>(h.engine))
    {
        tab->resize(700, 900);
        tab->show();
    }
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return tab->findChild<T *>(name);
    }
    // A radio is named after its option and value, for example "view_style_adaptive".
    settings::Radio *radio(const QString &key, const QString &value) const
    {
        return find<settings::Radio>(key + QLatin1Char('_') + value);
    }
    // The values of a card's radios, top to bottom, and the one selected.
    QStringList radioValues(const QString &key, QString *selected = nullptr) const
    {
        // The values are read out of the radios' object names. For "codec-preference" the key has
        // 16 characters, so mid(17) of "codec-preference_vp9" leaves "vp9". A missing card gives
        // an empty list.
        QStringList values;
        auto *card = find<QWidget>(QStringLiteral("card_") + key);
        if (!card)
            return values;
        for (auto *radio : card->findChildren<settings::Radio *>()) {
            const QString value = radio->objectName().mid(key.size() + 1);
            values << value;
            // When no radio is checked the caller's text stays as it was. codecChoices uses that:
            // with h264 stored but not offered, its empty text remains and matches the expected
            // empty selection.
            if (selected && radio->radio()->isChecked())
                *selected = value;
        }
        return values;
    }
    // Null when the row is missing, where SafetyView's box() would need it to exist.
    QCheckBox *defaultBox(const QString &key) const
    {
        auto *row = find<QWidget>(QStringLiteral("default_") + key);
        return row ? row->findChild<QCheckBox *>() : nullptr;
    }
    bool rebuiltBy(const std::function<void()> &act) const
    {
        // Same order as in the Security view: spy first, then the act, then the count before any
        // wait, so that a rebuild inside the click is not lost.
        QSignalSpy rebuilt(tab.get(), &DisplayTab::rebuilt);
        act();
        return !rebuilt.isEmpty() || rebuilt.wait(10000);
    }
    std::unique_ptr<DisplayTab> tab;
};

// The session defaults in the order of the Display tab's last card.
const char *const kOtherDefaultKeys[] = {
    "view_only", "show_monitors_toolbar", "collapse_toolbar", "show_remote_cursor", "follow_remote_cursor",
    "follow_remote_window", "zoom-cursor", "show_quality_monitor", "disable_audio", "enable-file-copy-paste",
    "disable_clipboard", "lock_after_session_end", "privacy_mode", "i444", "reverse_mouse_wheel", "swap-left-right-mouse",
    "displays_as_individual_windows", "use_all_my_displays_for_the_remote_session", "terminal-persistent",
    "allow-terminal-clipboard-write"};

// The user defaults behind the Display tab's other cards. init() clears them together with
// kOtherDefaultKeys, so a default tested in one of those cards belongs in this list; otherwise its
// value leaks into the next test.
const char *const kDisplayDefaultKeys[] = {"view_style", "scroll_style", "edge-scroll-edge-thickness", "image_quality",
                                           "custom_image_quality", "custom-fps", "codec-preference", "trackpad-speed"};

// Sets the text in one piece, which a validator judges as a whole. Typing would not do for the
// refused values: "65536" entered key by key is accepted up to "6553". Everything is selected
// first, so an accepted paste replaces the old text and a refused one leaves it intact.
void pasteInto(QLineEdit *field, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    field->setFocus();
    field->selectAll();
    field->paste();
}


// ---- the General, Account and Printer tabs ----

using settings::GeneralTab;

// The General tab in a window of its own, as the settings page builds it.
struct GeneralView
{
    // As with the other views, the tab is parentless, owned here and shown at a fixed size, while
    // its dialogs open over the harness's main window. The harness has to outlive it.
    explicit GeneralView(HomeHarness &h) : tab(std::make_unique<GeneralTab>(h.engine))
    {
        tab->resize(700, 900);
        tab->show();
    }
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return tab->findChild<T *>(name);
    }
    settings::OptionCheckBox *option(const QString &key) const { return find<settings::OptionCheckBox>(QStringLiteral("option_") + key); }
    // Runs act and waits for the tab to be built again.
    bool rebuiltBy(const std::function<void()> &act) const
    {
        QSignalSpy rebuilt(tab.get(), &GeneralTab::rebuilt);
        act();
        return !rebuilt.isEmpty() || rebuilt.wait(10000);
    }
    // Some cards fill in after the tab is built and are announced by cardLoaded with the card's
    // name. The spy starts with this call, so it belongs right after the view is made: an
    // announcement that came earlier is not seen. Announcements of other cards are skipped until
    // the named one comes or ten seconds pass.
    bool loaded(const char *card) const
    {
        QSignalSpy spy(tab.get(), &GeneralTab::cardLoaded);
        return QTest::qWaitFor([&] {
            for (const QList<QVariant> &args : spy) {
                if (args.value(0).toString() == QLatin1String(card))
                    return true;
            }
            return false;
        }, 10000);
    }
    std::unique_ptr<GeneralTab> tab;
};

// A session window beside the main window, as the program's plug-in makes
// it: an engine and an app of its own on the stand-in core.
struct LiveSessionWindow : KeptEngine, qe::SubWindow
{
    // The app gets the addresses of the other members, and the window manager is built on the
    // window size, so the declaration order of the members at the end matters: each must exist
    // before what uses it. The screens are set before the session window starts, since starting it
    // may already place the window.
    LiveSessionWindow(int64_t id, const QString &arguments)
        : m_manager(m_size)
        , m_app({&m_window, &m_engine, &m_manager, &m_size, libraryPath("quillon"), std::make_shared<ScriptedFacts>()},
                HomeHarness::hooks())
    {
        m_size.setScreens(kOneScreen);
        shell::startSessionWindow(m_app, id, arguments);
    }
    // The body goes first and closes its sessions; the core then answers
    // what is still on its way before the engine goes.
    ~LiveSessionWindow() override
    {
        // Clearing the tabs and deleting the central widget takes the pages down while engine,
        // window and managers still exist. takeCentralWidget hands the widget over to the caller,
        // so it is deleted here exactly once.
        if (auto tabs = m_engine.registry().find<shell::DesktopTabController>())
            tabs->clear();
        delete m_window.takeCentralWidget();
        // Objects marked with deleteLater would wait for the event loop. Sending their events now
        // makes them go before the wait below looks at the sessions that are still closing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(session::closingSessions(), 0);
        // The option's value does not matter. Waiting for this round trip gives the answers still
        // under way for this engine time to arrive before the engine itself is destroyed with the
        // base class.
        await(PlatformFFI::instance(m_engine).ffiBind().mainGetOption(QStringLiteral("barrier")));
    }
    qe::Engine &engine() override { return m_engine; }
    qe::WindowManager &windowManager() override { return m_manager; }
    qe::WindowSize &windowSize() override { return m_size; }

    // The window and its pages in the dark theme.
    bool isDark() const
    {
        const QWidget *page = m_window.centralWidget();
        return shell::MyTheme::of(&m_window).dark && page && shell::MyTheme::of(page).dark;
    }
    // Whether a label of the window shows text.
    bool shows(const QString &text) const
    {
        // Compares whole label texts and looks at hidden labels as well. It tells that the text is
        // there, not that it can be seen at this moment.
        const auto labels = m_window.findChildren<QLabel *>();
        return std::any_of(labels.cbegin(), labels.cend(), [&text](const QLabel *label) { return label->text() == text; });
    }

    // A second name for the engine held by the KeptEngine base. Bases are built before members and
    // destroyed after them, so the engine is there for everything below. Members go in reverse
    // order: the app first, then the manager, the size and the window it points to.
    qe::Engine &m_engine = KeptEngine::engine;
    QMainWindow m_window;
    qe::FakeWindowSize m_size;
    qe::FakeWindowManager m_manager;
    shell::WindowApp m_app;
};

// Clicks a row and waits until it shows what was stored.
bool clickRow(settings::OptionCheckBox *row)
{
    // True means that the row has reported back, not that its value changed: a row whose setter
    // fails reports as well and shows its old value. Callers compare shownValue() or the stored
    // text themselves. The spy precedes the click for the same reason as in roundTrip.
    QSignalSpy changed(row, &settings::OptionCheckBox::changed);
    QTest::mouseClick(row->checkBox(), Qt::LeftButton);
    return !changed.isEmpty() || changed.wait(10000);
}

// A label of the dialog on top shows text.
bool dialogShows(HomeHarness &h, const QString &text)
{
    // Matches part of a label, so a message inside a longer text is found. Without an open dialog
    // the answer is false, which lets callers poll it with QTRY_VERIFY while a dialog is still on
    // its way.
    auto *dialog = openDialog(h);
    if (!dialog)
        return false;
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->text().contains(text))
            return true;
    }
    return false;
}

// Reads the option through this process's core. Tests that must know what reached the store on
// disk use probeOption with the "local" family instead.
QString localOption(HomeHarness &h, const char *key)
{
    return h.core().mainGetLocalOption(QLatin1String(key));
}

// The arguments of the first journal entry of op.
QJsonArray firstJournalArgs(const char *op)
{
    // When the call is missing a marker comes back instead of an empty array, so a comparison
    // fails with a readable text and cannot be mistaken for a call without arguments. It also lets
    // QTRY_COMPARE keep polling until the call is journaled.
    SimControl control;
    for (const QJsonValue &entry : control({{"op", "journal"}})[QStringLiteral("entries")].toArray()) {
        if (entry.toObject().value(QStringLiteral("op")).toString() == QLatin1String(op))
            return entry.toObject().value(QStringLiteral("args")).toArray();
    }
    return {{QStringLiteral("not journaled")}};
}

// Types at the cursor and does not clear the field, so tests can build a text in steps:
// relayDelayEditor adds "." and then "5" to what is already there. Key by key, a validator can
// refuse single characters.
void typeText(QWidget *field, const QString &text)
{
    field->setFocus();
    QTest::keyClicks(field, text);
}

} // namespace

class TstSettings : public QObject
{
    Q_OBJECT

    // A main window for the rows of the running test, made by the first row.
    HomeHarness &rowHarness()
    {
        // Made at the first request and not in init(), so tests with a harness of their own pay
        // nothing and a row can set up the device before the first window exists. Later rows get
        // the same window, with any state an earlier row left in its engine; they must not count
        // on a fresh one.
        if (!m_rowHarness) {
            m_rowHarness = std::make_unique<HomeHarness>();
            m_rowHarnessOf = QTest::currentTestFunction();
        }
        return *m_rowHarness;
    }

    // Kept across data rows and dropped by init() as soon as another test function runs.
    std::unique_ptr<HomeHarness> m_rowHarness;
    // The name of the test function whose rows own the shared window. It is a copy of the text, so
    // comparing it later does not depend on the pointer QTest returned.
    QByteArray m_rowHarnessOf;

    SimControl control;

private Q_SLOTS:
    // QTest calls this before every data row as well as before every plain test. The shared window
    // survives between the rows of one function, while the device and the stored options are put
    // back beneath it.
    void init()
    {
        // The rows of one test share a main window; another test starts afresh.
        if (m_rowHarnessOf != QTest::currentTestFunction())
            m_rowHarness.reset();
        control({{"op", "reset"}});
        // A test sees an installed program unless it says otherwise, and that means locked
        // Security and Network tabs. Tests that want usable rows without unlocking set "installed"
        // to false before they build the tab.
        control({{"op", "device"}, {"reset", true}, {"installed", true}, {"connecting_ms", 0}});
        control({{"op", "fixed_options"}, {"keys", QJsonArray()}});
        control({{"op", "buildin_options"}, {"options", QJsonObject()}});
        // The journal is switched on before the clean-up below, so the writes made there are
        // journaled too, among them the call that empties the proxy. Tests that count calls of the
        // same name clear the journal first, as proxyOkStep does.
        control({{"op", "journal"}, {"enable", true}});
        // Each write is a synced store write: only what a test left set is
        // cleared (the sealed secrets always, as reading them opens them).
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            for (const char *key : {"2fa", "bot"})
                co_await core.mainSetOption(QLatin1String(key), QString());
            // Server options that some test changes. A test that writes a key not listed here has
            // to restore it itself, or its value stays for all later tests; "lang" and
            // "video-save-directory" are examples that are restored where they are used.
            for (const char *key : {"access-mode", "allow-remote-config-modification", "enable-lan-discovery", "enable-clipboard",
                                     "enable-keyboard", "approve-mode", "verification-method", "whitelist",
                                     "id-whitelist", "direct-server", "direct-access-port", "allow-auto-disconnect",
                                     "auto-disconnect-timeout", "allow-websocket", "allow-insecure-tls-fallback", "disable-udp",
                                     "privacy-mode-impl-key"}) {
                if (!core.mainGetOptionSync(QLatin1String(key)).isEmpty())
                    co_await core.mainSetOption(QLatin1String(key), QString());
            }
            co_await core.mainSetShareRdp(false);
            core.mainSetUnlockPin(QString());
            // allow-terminal-clipboard-write also stands in kOtherDefaultKeys, but its row stores
            // it among the local options, so the loop over the user defaults further down would
            // not clear it.
            for (const char *key : {"enable-confirm-closing-tabs", "allow-terminal-clipboard-write"}) {
                if (!core.mainGetLocalOption(QLatin1String(key)).isEmpty())
                    co_await core.mainSetLocalOption(QLatin1String(key), QString());
            }
            co_await core.mainSetSocks(QString(), QString(), QString());
            // The two lists have different lengths, which makes them different array types; as
            // spans one loop can go through both.
            for (const auto &keys : {std::span<const char *const>(kOtherDefaultKeys), std::span<const char *const>(kDisplayDefaultKeys)}) {
                for (const char *key : keys) {
                    if (!core.mainGetUserDefaultOption(QLatin1String(key)).isEmpty())
                        co_await core.mainSetUserDefaultOption(QLatin1String(key), QString());
                }
            }
        });
    }
    void cleanup() { control({{"op", "journal"}, {"enable", false}}); }
    void cleanupTestCase()
    {
        // Takes down the last table test's window now. Without this it would live on until the
        // test object goes, since init() drops it only when another function starts.
        m_rowHarness.reset();
        control({{"op", "device"}, {"reset", true}});
        control({{"op", "buildin_options"}, {"options", QJsonObject()}});
    }

    // ---- the frame ----

    void tabKeysOfBuilds_data()
    {
        using K = SettingsTabKey;
        QTest::addColumn<shell::SettingsTabsBuild>("build");
        QTest::addColumn<QList<SettingsTabKey>>("keys");
        // The full list in the order of the side panel. The expected lists below are this one with
        // entries left out, so the tests cover the order as well as the choice.
        const QList<K> all{K::general, K::safety, K::network, K::display, K::account, K::printer, K::about};
        QTest::newRow("normal") << shell::SettingsTabsBuild{} << all;
        shell::SettingsTabsBuild hidden;
        // Each flag takes away its own tab; Display goes with incomingOnly and Account with
        // disableAccount, which leaves About.
        hidden.hideGeneral = hidden.hideSecurity = hidden.hideNetwork = hidden.hidePrinter = true;
        hidden.incomingOnly = hidden.disableAccount = true;
        QTest::newRow("everything hidden") << hidden << QList<K>{K::about};
        shell::SettingsTabsBuild outgoing;
        // An outgoing-only build loses Security and nothing else.
        outgoing.outgoingOnly = true;
        QTest::newRow("outgoing only") << outgoing << QList<K>{K::general, K::network, K::display, K::account, K::printer, K::about};
        shell::SettingsTabsBuild incoming;
        // An incoming-only build loses Display, the tab of the session defaults, and nothing else.
        incoming.incomingOnly = true;
        QTest::newRow("incoming only") << incoming << QList<K>{K::general, K::safety, K::network, K::account, K::printer, K::about};
        shell::SettingsTabsBuild disabled;
        // With the settings disabled General, Display, Account and About remain: Security, Network
        // and Printer go, though none of their own flags is set.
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
        // The function works on the flags alone, so this test needs neither a window nor the core.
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
        // The window takes its tab list from this registry entry. Replacing the entry with the
        // list of a build that has only About changes what the window offers without starting a
        // second process.
        h.engine.registry().put(std::make_shared<QList<SettingsTabKey>>(shell::settingsTabKeys(hidden)),
                                QString::fromLatin1(shell::kSettingsTabKeysTag), true);
        // Asking for a tab the build does not have must open nothing, not even the settings page
        // at some other tab.
        shell::DesktopTabPage::switch2page(h.engine, SettingsTabKey::safety);
        QVERIFY(!livePage(h));
        // The rail's Settings.
        NavItem *settingsEntry = nullptr;
        // The rail entry is recognised by its translated label, whose key is the Chinese text
        // itself.
        for (NavItem *item : h.window.findChildren<NavItem *>()) {
            if (item->label() == shell::translate(h.engine, QStringLiteral("设置")))
                settingsEntry = item;
        }
        QVERIFY(settingsEntry);
        QTest::mouseClick(settingsEntry, Qt::LeftButton);
        QTRY_VERIFY(livePage(h));
        // Opened without a wanted tab, the page starts at the first one that exists, here About,
        // since General is gone from the list.
        QCOMPARE(livePage(h)->selectedTab(), SettingsTabKey::about);
        QCOMPARE(livePage(h)->entries().size(), 1);
        QVERIFY(qobject_cast<settings::DesktopAboutPage *>(livePage(h)->currentPage()));
    }

    void switch2pageMovesTheLivePage()
    {
        HomeHarness h;
        // Opened without a key the page starts at General, the first tab of the full list.
        shell::DesktopTabPage::onAddSetting(h.engine);
        QTRY_VERIFY(livePage(h));
        DesktopSettingPage *page = livePage(h);
        QCOMPARE(page->selectedTab(), SettingsTabKey::general);
        QVERIFY(registered(h));
        // With the home tab in front, switch2page has two things to do: bring the settings tab
        // forward and select the wanted page in it.
        tabs(h)->jumpToByKey(QString::fromLatin1(shell::kHomeTabKey));
        shell::DesktopTabPage::switch2page(h.engine, SettingsTabKey::safety);
        QCOMPARE(tabs(h)->state.value().selectedTabInfo()->key, QString::fromLatin1(shell::kSettingsTabKey));
        // The pointer must be the same: the page that is open is moved, not replaced, which would
        // lose the state of its tabs, such as an unlock.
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
        // The page goes some time after its tab is closed, so its absence is polled. The registry
        // entries are checked once it is gone.
        QTRY_VERIFY(!livePage(h));
        QVERIFY(!registered(h));
        shell::DesktopTabPage::switch2page(h.engine, SettingsTabKey::safety);
        QTRY_VERIFY(livePage(h));
        QCOMPARE(livePage(h)->selectedTab(), SettingsTabKey::safety);
        // A button that belongs to the Security tab shows that the real tab was built behind the
        // key, not just that the key was selected.
        QVERIFY(livePage(h)->page(SettingsTabKey::safety)->findChild<QAbstractButton *>(QStringLiteral("setPermanentPassword")));
    }

    void sidePanelWidths_data()
    {
        QTest::addColumn<bool>("workspace");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("panel");
        QTest::addColumn<bool>("labels");
        QTest::newRow("classic") << false << 400 << DesktopSettingPage::kClassicPanelWidth << true;
        // The workspace rows bracket the limit: at 520 the panel has its full width and labels, at
        // 519 it shrinks to icons. The classic look keeps its labels even at 400.
        QTest::newRow("workspace") << true << 800 << DesktopSettingPage::kWorkspacePanelWidth << true;
        QTest::newRow("workspace at 520") << true << 520 << DesktopSettingPage::kWorkspacePanelWidth << true;
        QTest::newRow("workspace at 519") << true << 519 << DesktopSettingPage::kCompactPanelWidth << false;
    }
    // In the workspace look, with the window's account holder and the
    // account tab's action, the Account tab is the account center.
    void accountTabShowsTheCenter()
    {
        // No table here, but the shared window is enough: the pages are built directly on its
        // engine and do not become part of the window.
        HomeHarness &h = rowHarness();
        auto holder = std::make_shared<shell::AccountSessionHolder>();
        int opened = 0;
        shell::SettingsPageArgs args;
        args.workspace = true;
        args.initialPage = SettingsTabKey::account;
        args.accountSession = holder;
        args.openAccountTab = [&opened] { ++opened; };
        {
            // The page lives in a block of its own so that it is gone before the second one is
            // built from the changed arguments.
            DesktopSettingPage page(h.engine, args);
            auto *center = qobject_cast<account::AccountCenter *>(page.page(SettingsTabKey::account));
            QVERIFY(center);
            // Nobody is signed in, so the center shows its prompt. Its button leads to the action
            // given in the arguments instead of opening a sign-in itself, which the counter shows.
            QVERIFY(center->signInPrompt());
            QTest::mouseClick(center->signInButton(), Qt::LeftButton);
            QCOMPARE(opened, 1);
        }
        // The workspace look and the account holder stay as they were; taking away the action
        // alone brings back the classic tab. The center needs all three.
        args.openAccountTab = nullptr;
        DesktopSettingPage classic(h.engine, args);
        QVERIFY(qobject_cast<settings::ClassicAccountTab *>(classic.page(SettingsTabKey::account)));
    }

    void sidePanelWidths()
    {
        QFETCH(bool, workspace);
        QFETCH(int, width);
        QFETCH(int, panel);
        QFETCH(bool, labels);
        HomeHarness &h = rowHarness();
        shell::SettingsPageArgs args;
        args.workspace = workspace;
        DesktopSettingPage page(h.engine, args);
        // The page is shown wide first and then narrowed, so the test covers a resize of a living
        // page and not just the width it was built with.
        page.resize(800, 600);
        page.show();
        page.resize(width, 600);
        QTRY_COMPARE(page.sidePanel()->width(), panel);
        // Compact mode drops the texts of the entries, yet each keeps its tooltip, the one place
        // where an icon's name can still be read.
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
        // The access mode decides whether the page can be blocked at all. It is stored before the
        // page opens, so the page's first reading finds "view".
        withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetOption(QStringLiteral("access-mode"), QStringLiteral("view")); });
        shell::DesktopTabPage::onAddSetting(h.engine);
        QTRY_VERIFY(livePage(h));
        DesktopSettingPage *page = livePage(h);
        // The count the home tab keeps from the core's connection status
        // (set here between its polls, which wait on the test's clock).
        auto &count = shell::StateGlobal::instance(h.engine).videoConnCount;
        count.set(1);
        // Dimming needs both the count and the access mode. The mode comes from a poll, so the
        // first dimming is awaited; the changes of the count further down are checked at once.
        QTRY_VERIFY(page->isDimmed());
        auto *about = page->entries().last();
        // The side panel is disabled along with the content. A click on About must leave the
        // selection where it was.
        QVERIFY(!about->isEnabled());
        QTest::mouseClick(about, Qt::LeftButton);
        QCOMPARE(page->selectedTab(), SettingsTabKey::general);
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("settingsContent"))->isEnabled());

        count.set(0);
        // No waiting here: the page follows the count itself, and a count of zero releases it at
        // once.
        QVERIFY(!page->isDimmed());
        QTest::mouseClick(about, Qt::LeftButton);
        QCOMPARE(page->selectedTab(), SettingsTabKey::about);

        // Counted again, then the peer may change settings: usable at the next poll.
        count.set(1);
        QVERIFY(page->isDimmed());
        withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetOption(QStringLiteral("access-mode"), QStringLiteral("full")); });
        // The count is still 1. What frees the page is the new access mode, which it learns by
        // polling, hence the wait.
        QTRY_VERIFY(!page->isDimmed());
        QVERIFY(!page->isBlockable());
        // Puts the count back before the harness is taken down.
        count.set(0);
    }

    // The lock follows the core's live count while the settings hide the
    // home tab: a peer that connects now is locked out, one that leaves
    // frees the page again.
    void lockFollowsTheLiveCount()
    {
        HomeHarness h;
        withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetOption(QStringLiteral("access-mode"), QStringLiteral("view")); });
        shell::DesktopTabPage::onAddSetting(h.engine);
        QTRY_VERIFY(livePage(h) && livePage(h)->isVisible());
        DesktopSettingPage *page = livePage(h);
        auto *home = h.window.findChild<home::OnlineStatusWidget *>();
        // The home widget keeps the count and is hidden behind the settings tab. The test makes
        // sure of that first, because the point is that counting goes on while it cannot be seen.
        QVERIFY(home && !home->isVisible());
        // The poll runs on the harness's clock, so time passes only when the test says so. One
        // second makes it due, and the repeated settling gives its call to the core and the answer
        // room to go through.
        auto tick = [&h] {
            h.clock->advance(std::chrono::milliseconds(1000));
            for (int i = 0; i < 4; ++i)
                h.settle();
        };
        control({{"op", "device"}, {"video_conn_count", 1}});
        tick();
        QTRY_VERIFY(page->isDimmed());
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("settingsContent"))->isEnabled());
        control({{"op", "device"}, {"video_conn_count", 0}});
        tick();
        QTRY_VERIFY(!page->isDimmed());
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("settingsContent"))->isEnabled());
    }

    // ---- the setting rows ----

    void reversedRowShowsWhatIsStored()
    {
        HomeHarness h;
        // "N" stored for enable-lan-discovery means that discovery is off, so the row "Deny LAN
        // discovery" has to show ticked.
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetOption(QStringLiteral("enable-lan-discovery"), QStringLiteral("N"));
        });
        settings::OptionCheckBoxArgs args;
        args.reverse = true;
        QList<bool> updates;
        // The callback gets the stored meaning, not the shown one: after the click the row shows
        // off while the callback is told true.
        args.update = [&updates](bool stored) { updates << stored; };
        // The arguments are copied into the maker, so the row that roundTrip builds for comparison
        // has the same callback. That updates holds a single entry at the end also shows that
        // building a row calls nothing.
        auto make = [&h, args] { return new settings::OptionCheckBox(h.engine, QStringLiteral("Deny LAN discovery"), QStringLiteral("enable-lan-discovery"), args); };
        std::unique_ptr<settings::OptionCheckBox> row(make());
        row->show();
        QVERIFY(row->shownValue());
        QVERIFY(row->checkBox()->isChecked());
        QVERIFY(roundTrip(row.get(), make, "option", true));
        QVERIFY(!row->shownValue());
        QCOMPARE(updates, QList<bool>{true});
        // Switching an option back to its default stores the empty text, not "Y".
        QCOMPARE(probeOption(QStringLiteral("enable-lan-discovery")).value(QStringLiteral("option")).toString(), QString());
    }

    // A local option, and a setter whose store changes what it was given:
    // the row shows what reads back.
    void rowsShowTheStoredValue()
    {
        HomeHarness h;
        settings::OptionCheckBoxArgs local;
        // isServer chooses the family of options the row reads and writes; false means the local
        // ones, which is why roundTrip is told to look under "local".
        local.isServer = false;
        auto makeLocal = [&h, local] { return new settings::OptionCheckBox(h.engine, QStringLiteral("Confirm before closing multiple tabs"), QStringLiteral("enable-confirm-closing-tabs"), local); };
        std::unique_ptr<settings::OptionCheckBox> row(makeLocal());
        row->show();
        // Nothing is stored for this key, so the row shows the key's default, which is on.
        QVERIFY(row->shownValue());
        QVERIFY(roundTrip(row.get(), makeLocal, "local"));

        // The core keeps "Y" whatever it is asked to store.
        settings::OptionCheckBoxArgs refusing;
        int asked = 0;
        // A coroutine lambda reaches its captures through the closure object, so the closure kept
        // in the row has to live until the coroutine ends. The key is taken by value because it is
        // used by a coroutine that may run on after the caller has returned.
        refusing.optSetter = [&h, &asked](QString key, bool) -> QCoro::Task<void> {
            ++asked;
            co_await h.core().mainSetOption(key, QStringLiteral("Y"));
        };
        settings::OptionCheckBox stubborn(h.engine, QStringLiteral("Enable clipboard"), QStringLiteral("enable-clipboard"), refusing);
        stubborn.show();
        QVERIFY(stubborn.shownValue());
        QSignalSpy changed(&stubborn, &settings::OptionCheckBox::changed);
        // The click lands four pixels from the right edge, far from the tick box: the whole row
        // takes clicks, and a click must lead to one call of the setter.
        QTest::mouseClick(&stubborn, Qt::LeftButton, {}, QPoint(stubborn.width() - 4, stubborn.height() / 2));
        QVERIFY(changed.wait(10000));
        QCOMPARE(asked, 1);
        // The click asked for off, the store kept "Y", and the row has to show on again. It reads
        // the value back after the setter instead of trusting what was clicked.
        QVERIFY(stubborn.shownValue());
        QVERIFY(stubborn.checkBox()->isChecked());

        // A setter that fails leaves the row and calls nothing.
        settings::OptionCheckBoxArgs failing;
        int updated = 0;
        failing.update = [&updated](bool) { ++updated; };
        failing.optSetter = [](QString, bool) -> QCoro::Task<void> {
            // The pause makes the setter suspend first, so the exception comes out of a running
            // coroutine later on and not out of the call that started it.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw std::runtime_error("refused");
        };
        settings::OptionCheckBox broken(h.engine, QStringLiteral("Enable clipboard"), QStringLiteral("enable-clipboard"), failing);
        broken.show();
        QSignalSpy brokenChanged(&broken, &settings::OptionCheckBox::changed);
        QTest::mouseClick(broken.checkBox(), Qt::LeftButton);
        // The row reports changed after a failure too, so a waiting test or tab is not left
        // hanging. The value is the old one and the update callback is skipped.
        QVERIFY(brokenChanged.wait(10000));
        QVERIFY(broken.shownValue());
        QCOMPARE(updated, 0);
    }

    void readOnlyRows_data()
    {
        // Two ways a row becomes read-only. A fake value replaces the stored one and greys the
        // label; a key fixed by the build shows the stored value and leaves the label's style
        // alone.
        QTest::addColumn<bool>("fake");
        QTest::addColumn<bool>("greyLabel");
        QTest::newRow("fake value") << true << true;
        QTest::newRow("fixed by the build") << false << false;
    }
    void readOnlyRows()
    {
        QFETCH(bool, fake);
        QFETCH(bool, greyLabel);
        HomeHarness &h = rowHarness();
        const QString key = QStringLiteral("enable-lan-discovery");
        // "N" is stored so that the two cases differ: the fake value shows on in spite of it, the
        // fixed key shows off. That is why the shown value is compared with the fake column.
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
        // One click on the box and one on the row to the right of it, since an enabled row reacts
        // to both. After settling, the store file must be the same byte for byte.
        QTest::mouseClick(row.checkBox(), Qt::LeftButton);
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(300, 20));
        h.settle();
        QCOMPARE(storeDigest("options.json"), before);
        QCOMPARE(row.shownValue(), fake);
    }

    // A disabled row made before it sits in a window takes the grey of the
    // window it is shown in: light text faded on a dark page, dark on a light one.
    void disabledLabelsFollowTheWindow_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void disabledLabelsFollowTheWindow()
    {
        QFETCH(bool, dark);
        HomeHarness &h = rowHarness();
        QWidget window;
        shell::MyTheme::apply(&window, dark ? shell::ThemeMode::dark : shell::ThemeMode::light);
        auto *column = new QVBoxLayout(&window);
        settings::OptionCheckBoxArgs args;
        args.enabled = false;
        // The row is made without a parent and joins the themed window through the layout
        // afterwards. It cannot know the window's colours when it is built, so it has to pick them
        // up later.
        auto *row = new settings::OptionCheckBox(h.engine, QStringLiteral("Enable LAN discovery"), QStringLiteral("enable-lan-discovery"), args);
        column->addWidget(row);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QColor text = window.palette().color(QPalette::WindowText);
        const QColor shown = row->label()->palette().color(QPalette::WindowText);
        // rgb() leaves out the alpha value. The disabled text must have the window's own text
        // colour, and its fading is checked separately as an alpha below 0.9.
        QCOMPARE(shown.rgb(), text.rgb());
        QVERIFY(shown.alphaF() < 0.9);
        // On a dark page the text is light, so its lightness is above 128; on a light page it is
        // below.
        QCOMPARE(shown.lightness() > 128, dark);
    }

    // The build file's fixed values: every family reads them and a write keeps them.
    void buildFixesValues()
    {
        const QString build = QStringLiteral(TAVELIN_SOURCE_DIR "/core/builds/custom.json");
        const QJsonObject fixed = probeOption(QStringLiteral("enable-lan-discovery"), build);
        // Checked before the values, with the probe's own error as the message. Otherwise a probe
        // that could not start would show up as a puzzling empty value.
        QVERIFY2(!fixed.contains(QStringLiteral("failed")), qPrintable(fixed.value(QStringLiteral("failed")).toString()));
        QCOMPARE(fixed.value(QStringLiteral("fixed")).toBool(), true);
        for (const char *family : {"option", "local", "user_default"})
            QCOMPARE(fixed.value(QLatin1String(family)).toString(), QStringLiteral("N"));
        QCOMPARE(fixed.value(QStringLiteral("custom_client")).toBool(), true);

        // The write has to come from a process that reads the build file, so the probe is asked to
        // set the option. The answer it gives afterwards, its warning and the unchanged store file
        // together show that the fixed value won.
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
        // The radio stands for "b" while the group's value is "a", so it starts unchecked.
        settings::Radio radio(h.engine, QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("Accept sessions via click"),
                              [&chosen](const QVariant &value) { chosen << value; });
        radio.resize(300, 30);
        radio.show();
        QVERIFY(!radio.radio()->isChecked());
        // The label and the button inside are clicked in turn, and each click reports "b" once.
        QTest::mouseClick(&radio, Qt::LeftButton, {}, QPoint(250, 15));
        QTest::mouseClick(radio.radio(), Qt::LeftButton);
        QCOMPARE(chosen, (QList<QVariant>{QStringLiteral("b"), QStringLiteral("b")}));
        // The owner decides: the click alone selects nothing.
        QVERIFY(!radio.radio()->isChecked());
        // The radio becomes checked when its owner passes the new group value down. This keeps a
        // radio from showing a choice that was refused or not stored.
        radio.setGroupValue(QStringLiteral("b"));
        QVERIFY(radio.radio()->isChecked());
        // Without a callback nobody could take the choice, so the radio is disabled, even though
        // it is the one selected.
        settings::Radio fixedRadio(h.engine, 1, 1, QStringLiteral("Accept sessions via click"), {});
        QVERIFY(!fixedRadio.radio()->isEnabled());

        auto *inner = new QLabel(QStringLiteral("x"));
        settings::SubLabeledWidget labeled(h.engine, QStringLiteral("Port"), inner, true);
        QCOMPARE(labeled.label()->text(), shell::translate(h.engine, QStringLiteral("Port")) + QStringLiteral(": "));
        settings::Card card(h.engine, QStringLiteral("Security"), {new QLabel(QStringLiteral("row"))});
        QCOMPARE(card.maximumWidth(), settings::Card::kMaxWidth);
        settings::InfoTooltipIcon icon(h.engine, QStringLiteral("shortcut-passthrough-tip"));
        QCOMPARE(icon.size(), QSize(16, 16));
        // Screen coordinates grow downwards, so a smaller y means that the tip stands above its
        // icon and does not cover it.
        QVERIFY(icon.tipPosition().y() < icon.mapToGlobal(QPoint(0, 0)).y());
    }

    void countDown()
    {
        HomeHarness h;
        int pressed = 0;
        auto *button = new settings::SettingCountDownButton(h.engine, QStringLiteral("Test"), [&pressed] { ++pressed; }, 5, 60000);
        // The button belongs to a holder on the heap, so that the test can destroy both in the
        // middle of a count.
        std::unique_ptr<QWidget> holder(new QWidget);
        button->setParent(holder.get());
        holder->show();
        QCOMPARE(button->text(), shell::translate(h.engine, QStringLiteral("Test")));
        QTest::mouseClick(button, Qt::LeftButton);
        // The first click starts the count and disables the button, so the second one must not run
        // the action again.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(pressed, 1);
        QVERIFY(button->isTimerRunning());
        QStringList labels{button->text()};
        // The test drives the count through tick() instead of waiting for the timer. Starting from
        // "5 s", five ticks lead to "0 s", and the button is still disabled there.
        for (int i = 0; i < 5; ++i) {
            QVERIFY(!button->isEnabled());
            button->tick();
            labels << button->text();
        }
        QCOMPARE(labels, (QStringList{QStringLiteral("5 s"), QStringLiteral("4 s"), QStringLiteral("3 s"), QStringLiteral("2 s"),
                                      QStringLiteral("1 s"), QStringLiteral("0 s")}));
        // The tick after "0 s" ends the rest: the button is enabled, its timer stopped, and the
        // action has not run again.
        button->tick();
        QVERIFY(button->isEnabled());
        QVERIFY(!button->isTimerRunning());
        QCOMPARE(pressed, 1);
        // Gone while counting: its timer goes with it.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(pressed, 2);
        // A QPointer turns null when its object is deleted, so it can tell that the running timer
        // went with the button. A timer left behind would call into a button that no longer
        // exists.
        QPointer<QTimer> timer = button->findChild<QTimer *>();
        QVERIFY(timer && timer->isActive());
        holder.reset();
        QVERIFY(!timer);
    }

    // ---- the Security tab ----

    void lockedOnlyWhenInstalled_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("portable") << false;
        QTest::newRow("installed") << true;
    }
    void lockedOnlyWhenInstalled()
    {
        QFETCH(bool, installed);
        // Set before the tab is built, because the tab looks at it while building.
        control({{"op", "device"}, {"installed", installed}});
        HomeHarness &h = rowHarness();
        SafetyView v(h);
        QCOMPARE(v.tab->isLocked(), installed);
        // A portable copy has no lock, and so no unlock button either, not just a hidden one.
        QCOMPARE(bool(v.unlockButton()), installed);
        if (installed) {
            QCOMPARE(v.unlockButton()->text(), shell::translate(h.engine, QStringLiteral("Unlock Security Settings")));
            QCOMPARE(v.unlockButton()->height(), 25);
        }
        // Every control is built disabled while locked, enabled when not.
        for (const char *key : kPermissionKeys)
            QCOMPARE(v.option(QLatin1String(key))->isUsable(), !installed);
        // The combo boxes, the radio, the two-factor box and the whitelist box stand for the other
        // kinds of controls, so the lock is checked on more than the option rows.
        for (const char *name : {"accessMode", "approveMode"})
            QCOMPARE(v.find<shell::ComboBox>(QLatin1String(name))->comboBox()->isEnabled(), !installed);
        QCOMPARE(v.find<settings::Radio>(QStringLiteral("method_use-both-passwords"))->radio()->isEnabled(), !installed);
        QCOMPARE(v.box(QStringLiteral("twoFactor"))->isEnabled(), !installed);
        QCOMPARE(v.box(QStringLiteral("ipWhitelist"))->isEnabled(), !installed);
        // A portable copy has no RDP sharing, connection-window or PIN row.
        for (const char *name : {"shareRdp", "option_allow-only-conn-window-open", "unlockPin"})
            QCOMPARE(bool(v.find<QWidget>(QLatin1String(name))), installed);
    }

    // Without a PIN (or with the build's PIN disabled, or a PIN the core
    // cannot read) the system's super-user permission decides, silently.
    void unlockBySuperUser_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("pinDisabled");
        QTest::addColumn<bool>("pinUnreadable");
        QTest::addColumn<bool>("superUser");
        // In all five rows the last column decides the result. With the PIN disabled or unreadable
        // a PIN is stored, yet nobody is asked for it.
        QTest::newRow("allowed") << QString() << false << false << true;
        QTest::newRow("denied") << QString() << false << false << false;
        QTest::newRow("PIN disabled by the build") << QStringLiteral("4711") << true << false << true;
        QTest::newRow("PIN unreadable, denied") << QStringLiteral("4711") << false << true << false;
        QTest::newRow("PIN unreadable, allowed") << QStringLiteral("4711") << false << true << true;
    }
    void unlockBySuperUser()
    {
        QFETCH(QString, pin);
        QFETCH(bool, pinDisabled);
        QFETCH(bool, pinUnreadable);
        QFETCH(bool, superUser);
        control({{"op", "device"}, {"super_user", superUser}});
        if (pinDisabled)
            control({{"op", "buildin_options"}, {"options", QJsonObject{{"disable-unlock-pin", "Y"}}}});
        HomeHarness h;
        // The core answers with an error text, so an empty one means that the PIN was stored. An
        // empty PIN clears it.
        QCOMPARE(h.core().mainSetUnlockPin(pin), QString());
        if (pinUnreadable) {
            // What the core answers when its secret.key is damaged.
            control({{"op", "set_peers"}, {"peers", QJsonObject{{"peers", QJsonArray()},
                {"failing_operations", QJsonObject{{"main_get_unlock_pin", "secret.key is damaged: unlock-pin cannot be opened"}}}}}});
        }
        SafetyView v(h);
        QVERIFY(v.tab->isLocked());
        // Leaves out the calls made while the window and the tab were built, so the check at the
        // end speaks of this unlock alone.
        control({{"op", "journal"}, {"clear", true}});
        if (superUser) {
            // Unlocking builds the tab again without the button and with usable rows, so the rows
            // are looked up afterwards.
            QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.unlockButton(), Qt::LeftButton); }));
            QVERIFY(!v.tab->isLocked());
            QVERIFY(!v.unlockButton());
            QVERIFY(v.option(QStringLiteral("enable-keyboard"))->isUsable());
        } else {
            QTest::mouseClick(v.unlockButton(), Qt::LeftButton);
            // A refusal sends no signal to wait for. The test waits until the core has been asked
            // and then lets the answer settle; otherwise the checks below would pass simply
            // because nothing had happened yet.
            QTRY_VERIFY(journalOps().contains(QStringLiteral("main_check_super_user_permission")));
            h.settle();
            QVERIFY(v.tab->isLocked());
            QVERIFY(!openDialog(h));
            // A refusal is silent: no dialog and no toast, and the tab stays as it was.
            QVERIFY(!h.window.findChild<QWidget *>(QStringLiteral("toast")));
            QVERIFY(!v.option(QStringLiteral("enable-keyboard"))->isUsable());
        }
        QVERIFY(journalOps().contains(QStringLiteral("main_check_super_user_permission")));
        QVERIFY(!openDialog(h));
    }

    // A stored PIN is asked for and the system never; the PIN reaches no log.
    void unlockWithPin()
    {
        // Started before the harness, so it also catches lines logged while the PIN is being set
        // and the window built.
        LogCapture log;
        // The system would grant the permission if asked. That the tab stays locked after a wrong
        // PIN therefore shows that there is no way around the PIN.
        control({{"op", "device"}, {"super_user", true}});
        HomeHarness h;
        const QString pin = QStringLiteral("836149");
        QCOMPARE(h.core().mainSetUnlockPin(pin), QString());
        SafetyView v(h);
        control({{"op", "journal"}, {"clear", true}});
        // Selecting the old text first makes the typing replace it, so the helper works whatever
        // the field holds. It expects an open dialog and returns whether "OK" could be pressed.
        auto typeAndSubmit = [&h](const QString &typed) {
            auto *field = openDialog(h)->findChild<dialogs::DialogTextField *>();
            field->lineEdit()->selectAll();
            QTest::keyClicks(field->lineEdit(), typed);
            return pressDialogButton(h, "OK");
        };

        QTest::mouseClick(v.unlockButton(), Qt::LeftButton);
        QTRY_VERIFY(openDialog(h));
        // Differs from the PIN in the last digit. The dialog must stay open with the error under
        // its field.
        QVERIFY(typeAndSubmit(QStringLiteral("836148")));
        QCOMPARE(openDialog(h)->findChild<dialogs::DialogTextField *>()->errorText(), shell::translate(h.engine, QStringLiteral("Wrong PIN")));
        QVERIFY(v.tab->isLocked());
        // Cancelled: still locked.
        QVERIFY(pressDialogButton(h, "Cancel"));
        QTRY_VERIFY(!openDialog(h));
        h.settle();
        QVERIFY(v.tab->isLocked());

        QTest::mouseClick(v.unlockButton(), Qt::LeftButton);
        QTRY_VERIFY(openDialog(h));
        // Blanks around the PIN are dropped before it is compared. The inner QVERIFY leaves just
        // the lambda when it fails; the missing rebuild then fails the outer one.
        QVERIFY(v.rebuiltBy([&] { QVERIFY(typeAndSubmit(QStringLiteral(" 836149 "))); }));
        QVERIFY(!v.tab->isLocked());
        QTRY_VERIFY(!openDialog(h));
        QVERIFY(!journalOps().contains(QStringLiteral("main_check_super_user_permission")));

        // The PIN row knows only that a PIN is set; its dialog reads it.
        QVERIFY(v.box(QStringLiteral("unlockPin"))->isChecked());
        // The PIN row's dialog reads the PIN itself, so it is opened here once to bring that path
        // under the log check that follows.
        QTest::mouseClick(v.box(QStringLiteral("unlockPin")), Qt::LeftButton);
        QTRY_VERIFY(openDialog(h));
        QVERIFY(pressDialogButton(h, "Cancel"));
        QTRY_VERIFY(!openDialog(h));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(pin), qPrintable(line));
    }

    // The unlock lasts while the page lives; a new page starts locked.
    void unlockLastsWithThePage()
    {
        control({{"op", "device"}, {"super_user", true}});
        HomeHarness h;
        shell::DesktopTabPage::switch2page(h.engine, SettingsTabKey::safety);
        QTRY_VERIFY(livePage(h));
        auto *tab = qobject_cast<SafetyTab *>(livePage(h)->page(SettingsTabKey::safety));
        // The cast shows that the page really holds the Security tab before the test goes on to
        // use it.
        QVERIFY(tab);
        QVERIFY(tab->isLocked());
        auto *button = tab->findChild<QAbstractButton *>(QStringLiteral("unlockSettings"));
        QSignalSpy rebuilt(tab, &SafetyTab::rebuilt);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(rebuilt.wait(10000));
        // Going to another tab and back must show the same widget, still unlocked. The unlock is
        // state of the tab object, which the page keeps while it is open.
        livePage(h)->select(SettingsTabKey::general);
        livePage(h)->select(SettingsTabKey::safety);
        QCOMPARE(livePage(h)->currentPage(), tab);
        QVERIFY(!tab->isLocked());

        // Closing the settings throws the tab away, and the unlock with it; the newly built one
        // asks again.
        tabs(h)->closeBy(QString::fromLatin1(shell::kSettingsTabKey));
        QTRY_VERIFY(!livePage(h));
        shell::DesktopTabPage::switch2page(h.engine, SettingsTabKey::safety);
        QTRY_VERIFY(livePage(h));
        QVERIFY(qobject_cast<SafetyTab *>(livePage(h)->page(SettingsTabKey::safety))->isLocked());
    }

    void permissionsFollowTheAccessMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("shownIndex");
        // The numbers are places in the combo box: custom 0, full 1, view 2. A stored text that is
        // none of these is treated as custom.
        QTest::newRow("full") << QStringLiteral("full") << 1;
        QTest::newRow("view") << QStringLiteral("view") << 2;
        QTest::newRow("custom") << QStringLiteral("custom") << 0;
        QTest::newRow("unknown") << QStringLiteral("everything") << 0;
    }
    void permissionsFollowTheAccessMode()
    {
        QFETCH(QString, mode);
        QFETCH(int, shownIndex);
        control({{"op", "device"}, {"installed", false}});
        HomeHarness &h = rowHarness();
        withCore([mode](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetOption(QStringLiteral("access-mode"), mode);
            // One option is stored off, so that custom can be told from full, where the row would
            // show on regardless.
            co_await core.mainSetOption(QStringLiteral("enable-clipboard"), QStringLiteral("N"));
        });
        SafetyView v(h);
        QCOMPARE(v.find<shell::ComboBox>(QStringLiteral("accessMode"))->comboBox()->currentIndex(), shownIndex);
        for (const char *key : kPermissionKeys) {
            settings::OptionCheckBox *row = v.option(QLatin1String(key));
            // The expectation in custom mode is taken from the option itself, so the test need not
            // repeat the default of every key.
            const bool stored = shell::Options::instance(h.engine).mainGetBoolOptionSync(QLatin1String(key));
            QCOMPARE(row->shownValue(), mode == QLatin1String("full") ? true : mode == QLatin1String("view") ? false : stored);
            QCOMPARE(row->isUsable(), shownIndex == 0);
        }
        if (shownIndex != 0)
            return;
        QVERIFY(!v.option(QStringLiteral("enable-clipboard"))->shownValue());
        // Choosing "Screen Share" stores "view"; the rows turn read-only.
        QVERIFY(v.rebuiltBy([&] {
            QComboBox *box = v.find<shell::ComboBox>(QStringLiteral("accessMode"))->comboBox();
            // setCurrentIndex moves the box but does not emit activated, which Qt keeps for
            // choices made by the user. The test emits it by hand so that the tab acts on the new
            // entry; the other combo box tests do the same.
            box->setCurrentIndex(2);
            Q_EMIT box->activated(2);
        }));
        QCOMPARE(h.core().mainGetOptionSync(QStringLiteral("access-mode")), QStringLiteral("view"));
        QVERIFY(!v.option(QStringLiteral("enable-keyboard"))->isUsable());
        // enable-keyboard showed its default before; under "view" it has to show off and be
        // read-only in the rebuilt tab.
        QVERIFY(!v.option(QStringLiteral("enable-keyboard"))->shownValue());
    }

    void privacyModeRow_data()
    {
        QTest::addColumn<QJsonValue>("impls");
        QTest::addColumn<bool>("shown");
        QTest::newRow("none") << QJsonValue(QStringLiteral("[]")) << false;
        // The null value stands for a device that was told nothing, and the test then skips the
        // control call. Only the text "[]" and the unset value hide the row in these cases; an
        // empty or malformed text leaves it visible.
        QTest::newRow("unset") << QJsonValue() << false;
        QTest::newRow("empty text") << QJsonValue(QString()) << true;
        QTest::newRow("malformed") << QJsonValue(QStringLiteral("x")) << true;
        QTest::newRow("a list") << QJsonValue(QStringLiteral("[[\"privacy_mode_impl_mag\",\"Screen capture\"]]")) << true;
    }
    void privacyModeRow()
    {
        QFETCH(QJsonValue, impls);
        QFETCH(bool, shown);
        if (!impls.isNull())
            control({{"op", "device"}, {"privacy_mode_impls", impls}});
        HomeHarness &h = rowHarness();
        SafetyView v(h);
        QCOMPARE(bool(v.option(QStringLiteral("enable-privacy-mode"))), shown);
    }

    void passwordCard()
    {
        control({{"op", "device"}, {"installed", false}, {"super_user", false}});
        HomeHarness h;
        auto model = h.session()->serverModel;
        withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetOption(QStringLiteral("approve-mode"), QStringLiteral("click")); });
        // The tab draws the password card from the server model, so the model has to read the
        // stored approve mode before the tab is built.
        await(model->updatePasswordModel());
        SafetyView v(h);
        // Counts the radios in the password card, those for the method and those for the length.
        // With approval by click there are none; once passwords count again there are six.
        auto rows = [&v] { return v.find<QWidget>(QStringLiteral("passwordCard"))->findChildren<settings::Radio *>().size(); };
        QCOMPARE(rows(), 0);
        QVERIFY(v.find<shell::ComboBox>(QStringLiteral("approveMode")));
        // The third mode of this (not custom) client is stored as the empty text.
        QComboBox *box = v.find<shell::ComboBox>(QStringLiteral("approveMode"))->comboBox();
        // A wheel over the box while the tab scrolls leaves the choice alone.
        QWheelEvent wheel(QPointF(20, 10), box->mapToGlobal(QPointF(20, 10)), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(box, &wheel);
        // One notch up would move a plain combo box from entry 1 to entry 0. The box has to ignore
        // it, and the stored mode is checked as well after settling.
        QCOMPARE(box->currentIndex(), 1);
        h.settle();
        QCOMPARE(h.core().mainGetOptionSync(QStringLiteral("approve-mode")), QStringLiteral("click"));
        box->setCurrentIndex(2);
        Q_EMIT box->activated(2);
        // The radios appear after the option is written and the model has read it back, so they
        // are polled.
        QTRY_COMPARE(rows(), 6);
        QCOMPARE(h.core().mainGetOptionSync(QStringLiteral("approve-mode")), QString());

        // The permanent method with none set opens the password dialog;
        // cancelled, the method stays.
        const QString before = model->verificationMethod();
        // Makes sure of the starting point: with a permanent password already set the click would
        // not have to open the dialog.
        QCOMPARE(h.core().mainGetCommonSync(QStringLiteral("permanent-password-set")), QStringLiteral("false"));
        auto *permanent = v.find<settings::Radio>(QStringLiteral("method_use-permanent-password"));
        QTest::mouseClick(permanent->radio(), Qt::LeftButton);
        QTRY_VERIFY(openDialog(h));
        QVERIFY(pressDialogButton(h, "Cancel"));
        QTRY_VERIFY(!openDialog(h));
        h.settle();
        QCOMPARE(model->verificationMethod(), before);
        // Neither the model nor the store may have changed, or the program would expect a
        // permanent password that does not exist.
        QCOMPARE(h.core().mainGetOptionSync(QStringLiteral("verification-method")), QString());

        // The one-time method and a length are stored through the model.
        QTest::mouseClick(v.find<settings::Radio>(QStringLiteral("method_use-temporary-password"))->radio(), Qt::LeftButton);
        // The model changes first and the tab follows by rebuilding, so the radio is waited for
        // separately and looked up anew each time.
        QTRY_COMPARE(model->verificationMethod(), QStringLiteral("use-temporary-password"));
        QTRY_VERIFY(v.find<settings::Radio>(QStringLiteral("method_use-temporary-password"))->radio()->isChecked());
        // With the one-time method chosen there is no use for a permanent password, and its button
        // is disabled.
        QVERIFY(!v.find<QAbstractButton>(QStringLiteral("setPermanentPassword"))->isEnabled());
        QTest::mouseClick(v.find<settings::Radio>(QStringLiteral("length_8"))->radio(), Qt::LeftButton);
        QTRY_COMPARE(model->temporaryPasswordLength(), QStringLiteral("8"));
        QTRY_VERIFY(v.find<settings::Radio>(QStringLiteral("length_8"))->radio()->isChecked());
    }

    // Two-factor switched on with a code computed from the key, then off.
    void twoFactorCard()
    {
        control({{"op", "device"}, {"installed", false}});
        HomeHarness h;
        SafetyView v(h);
        // Rows that make sense only with two-factor on. They must be missing before, there after,
        // and missing again at the end.
        const QStringList more{QStringLiteral("telegramBot"), QStringLiteral("option_enable-trusted-devices"), QStringLiteral("trustDuration")};
        for (const QString &name : more)
            QVERIFY(!v.find<QWidget>(name));
        QVERIFY(!v.box(QStringLiteral("twoFactor"))->isChecked());
        QTest::mouseClick(v.box(QStringLiteral("twoFactor")), Qt::LeftButton);
        QTRY_VERIFY(openDialog(h) && openDialog(h)->findChild<QLabel *>(QStringLiteral("key")));
        // The secret is taken from the dialog, as a user would copy it into an authenticator, and
        // the code is computed from it.
        const QString key = openDialog(h)->findChild<QLabel *>(QStringLiteral("key"))->text();
        QLineEdit *code = openDialog(h)->findChild<QWidget *>(QStringLiteral("code"))->findChild<QLineEdit *>();
        // Typing the last digit is enough: the complete code is submitted without a press on "OK".
        QVERIFY(v.rebuiltBy([&] { QTest::keyClicks(code, totpNow(key)); }));
        QTRY_VERIFY(!openDialog(h));
        QVERIFY(v.box(QStringLiteral("twoFactor"))->isChecked());
        for (const QString &name : more)
            QVERIFY2(v.find<QWidget>(name), qPrintable(name));

        // Unticked, then the confirmation cancelled: nothing changes.
        QTest::mouseClick(v.box(QStringLiteral("twoFactor")), Qt::LeftButton);
        QTRY_VERIFY(openDialog(h));
        QVERIFY(pressDialogButton(h, "Cancel"));
        QTRY_VERIFY(!openDialog(h));
        // Asked of the core and of the box, since the box could have been unticked by the click
        // while the core kept the secret.
        QVERIFY(h.core().mainHasValid2FaSync());
        QVERIFY(v.box(QStringLiteral("twoFactor"))->isChecked());
        // Confirmed: "2fa" is cleared and one unticked row is left.
        QTest::mouseClick(v.box(QStringLiteral("twoFactor")), Qt::LeftButton);
        QTRY_VERIFY(openDialog(h));
        // The confirmation removes the secret, and the rebuilt tab has lost the extra rows.
        QVERIFY(v.rebuiltBy([&] { QVERIFY(pressDialogButton(h, "OK")); }));
        QVERIFY(!h.core().mainHasValid2FaSync());
        QCOMPARE(h.core().mainGetOptionSync(QStringLiteral("2fa")), QString());
        QVERIFY(!v.box(QStringLiteral("twoFactor"))->isChecked());
        for (const QString &name : more)
            QVERIFY(!v.find<QWidget>(name));
    }

    void whitelistRows_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("empty") << QString() << false;
        // A lone comma is a list without entries, so the row must show no restriction.
        QTest::newRow("a lone comma") << QStringLiteral(",") << false;
        QTest::newRow("an address") << QStringLiteral("10.0.0.0/8") << true;
    }
    void whitelistRows()
    {
        QFETCH(QString, stored);
        QFETCH(bool, ticked);
        control({{"op", "device"}, {"installed", false}});
        HomeHarness &h = rowHarness();
        // The same text goes into both lists, so one loop can check the address row and the ID
        // row.
        withCore([stored](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetOption(QStringLiteral("whitelist"), stored);
            co_await core.mainSetOption(QStringLiteral("id-whitelist"), stored);
        });
        SafetyView v(h);
        for (const char *name : {"ipWhitelist", "idWhitelist"}) {
            auto *row = v.find<QWidget>(QLatin1String(name));
            QCOMPARE(v.box(QLatin1String(name))->isChecked(), ticked);
            // isVisibleTo asks whether the warning would show if the row did, so the answer does
            // not depend on the window or on scrolling.
            QCOMPARE(row->findChild<QLabel *>(QStringLiteral("whitelistWarning"))->isVisibleTo(row), ticked);
        }
        QCOMPARE(v.find<QWidget>(QStringLiteral("ipWhitelist"))->toolTip(), shell::translate(h.engine, QStringLiteral("whitelist_tip")));
        // A press opens the list's dialog.
        QTest::mouseClick(v.box(QStringLiteral("idWhitelist")), Qt::LeftButton);
        QTRY_VERIFY(openDialog(h));
        QVERIFY(pressDialogButton(h, "Cancel"));
        QTRY_VERIFY(!openDialog(h));
    }

    // A text the pattern refuses never gets into the field nor the core.
    void portAndTimeoutEditors_data()
    {
        QTest::addColumn<QString>("switchKey");
        QTest::addColumn<QString>("valueKey");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("lowest");
        // A port of 0 is no port anybody could reach; 0 minutes is "no time-out".
        QTest::newRow("port") << QStringLiteral("direct-server") << QStringLiteral("direct-access-port")
                              << QStringLiteral("Enter a whole number from 1 to 65535.") << QStringLiteral("1");
        QTest::newRow("time-out") << QStringLiteral("allow-auto-disconnect") << QStringLiteral("auto-disconnect-timeout")
                                  << QStringLiteral("Enter a number of minutes from 0 to 65535.") << QStringLiteral("0");
    }
    void portAndTimeoutEditors()
    {
        QFETCH(QString, switchKey);
        QFETCH(QString, valueKey);
        QFETCH(QString, refused);
        QFETCH(QString, lowest);
        control({{"op", "device"}, {"installed", false}});
        HomeHarness &h = rowHarness();
        // A value is stored while the switch is still off. The editor exists but stays hidden, and
        // it has to show "8080" once the switch brings it up.
        withCore([valueKey](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetOption(valueKey, QStringLiteral("8080")); });
        SafetyView v(h);
        const QString name = QStringLiteral("editor_") + valueKey;
        QVERIFY(!v.find<settings::SettingPortEditor>(name)->isVisibleTo(v.tab.get()));
        QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.option(switchKey)->checkBox(), Qt::LeftButton); }));
        // The click on the switch built the tab again, so the editor is fetched after that.
        auto *editor = v.find<settings::SettingPortEditor>(name);
        QVERIFY(editor->isVisibleTo(v.tab.get()));
        QCOMPARE(editor->field()->text(), QStringLiteral("8080"));
        QVERIFY(!editor->applyButton()->isEnabled());
        QVERIFY(editor->refusedLine()->isHidden());
        QCOMPARE(editor->refusedLine()->text(), refused);

        // One value above the range, one with a leading zero, one negative and one with a letter.
        // 0 is added for the port, whose lowest value is 1.
        QStringList bads{QStringLiteral("65536"), QStringLiteral("0123"), QStringLiteral("-1"), QStringLiteral("12a")};
        if (lowest == QLatin1String("1"))
            bads << QStringLiteral("0");
        for (const QString &bad : std::as_const(bads)) {
            pasteInto(editor->field(), bad);
            QCOMPARE(editor->field()->text(), QStringLiteral("8080"));
            QVERIFY(!editor->refusedLine()->isHidden());
        }
        // A single key at the end would make 80805, which is above 65535. It is refused as a whole
        // paste is, and as the field has not changed, "Apply" stays disabled.
        QTest::keyClick(editor->field(), Qt::Key_End);
        QTest::keyClick(editor->field(), Qt::Key_5);
        QCOMPARE(editor->field()->text(), QStringLiteral("8080"));
        QVERIFY(!editor->applyButton()->isEnabled());

        // Typed key by key, so every beginning of a good value must be allowed as well: 6, 65,
        // 655, 6553, 65535. The empty text comes last; it types nothing after the Backspace and
        // stores the empty option.
        for (const QString &good : {lowest, QStringLiteral("65535"), QString()}) {
            editor->field()->selectAll();
            QTest::keyClick(editor->field(), Qt::Key_Backspace);
            QTest::keyClicks(editor->field(), good);
            QCOMPARE(editor->field()->text(), good);
            QVERIFY(editor->refusedLine()->isHidden());
            QVERIFY(editor->applyButton()->isEnabled());
            QSignalSpy applied(editor, &settings::SettingPortEditor::applied);
            QTest::mouseClick(editor->applyButton(), Qt::LeftButton);
            QVERIFY(applied.wait(10000));
            // After applying, the text equals the stored one again, so there is nothing left to
            // apply.
            QVERIFY(!editor->applyButton()->isEnabled());
            QCOMPARE(probeOption(valueKey).value(QStringLiteral("option")).toString(), good);
        }
    }

    void changeIdFollowsTheStatus()
    {
        // Ten minutes of connecting keep the status at 0 for as long as the test needs it.
        control({{"op", "device"}, {"installed", false}, {"connecting_ms", 600000}});
        HomeHarness h;
        auto model = h.session()->serverModel;
        SafetyView v(h);
        // The poll is called directly, so the test need not move the clock. The button must follow
        // the model's status without the tab being made anew by the test.
        await(model->statusPoll());
        QCOMPARE(model->statusNum(), 0);
        QVERIFY(!v.find<QAbstractButton>(QStringLiteral("changeId"))->isEnabled());
        control({{"op", "device"}, {"connecting_ms", 0}});
        await(model->statusPoll());
        QCOMPARE(model->statusNum(), 1);
        QTRY_VERIFY(v.find<QAbstractButton>(QStringLiteral("changeId"))->isEnabled());

        // The build option is set after the first tab was made, so a second tab is built to look
        // at it.
        control({{"op", "buildin_options"}, {"options", QJsonObject{{"disable-change-id", "Y"}}}});
        SafetyView hidden(h);
        QVERIFY(!hidden.find<QWidget>(QStringLiteral("changeId")));
    }

    // Each option of the tab set through its row is what a second process
    // reads and what a new tab shows.
    void securityRoundTrip()
    {
        control({{"op", "device"}, {"installed", true}, {"super_user", true}});
        HomeHarness h;
        SafetyView v(h);
        // The rows are read-only while locked, so the tab is unlocked through the system
        // permission first.
        QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.unlockButton(), Qt::LeftButton); }));
        QStringList keys;
        for (const char *key : kPermissionKeys)
            keys << QLatin1String(key);
        keys << QStringLiteral("enable-lan-discovery") << QStringLiteral("keep-awake-during-incoming-sessions")
             << QStringLiteral("allow-only-conn-window-open") << QStringLiteral("direct-server") << QStringLiteral("allow-auto-disconnect");
        QHash<QString, bool> shownAfter;
        for (const QString &key : keys) {
            settings::OptionCheckBox *row = v.option(key);
            QVERIFY2(row && row->isUsable(), qPrintable(key));
            const bool before = row->shownValue();
            QSignalSpy changed(row, &settings::OptionCheckBox::changed);
            QTest::mouseClick(row->checkBox(), Qt::LeftButton);
            QVERIFY(changed.wait(10000));
            // Rows with an editor build the tab again.
            h.settle();
            // The row is looked up again because the click may have rebuilt the tab and deleted
            // the one that was clicked.
            const bool shown = v.option(key)->shownValue();
            QVERIFY2(shown != before, qPrintable(key));
            shownAfter.insert(key, shown);
        }
        // One second process reads them all.
        const QJsonObject stored = probeOptions(keys);
        for (const QString &key : keys) {
            // "Deny LAN discovery" is the one reversed row in this list: it shows the opposite of
            // what is stored, so the expectation is negated for it.
            const bool reverse = key == QLatin1String("enable-lan-discovery");
            const QString text = stored.value(key).toObject().value(QStringLiteral("option")).toString();
            QVERIFY2(shell::option2bool(key, text) == (reverse ? !shownAfter.value(key) : shownAfter.value(key)),
                     qPrintable(key + QStringLiteral(": ") + text));
        }
        // Sharing RDP is not one of the option rows. It is a setting of its own, so it is switched
        // and checked apart from the list.
        QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.box(QStringLiteral("shareRdp")), Qt::LeftButton); }));
        QVERIFY(v.box(QStringLiteral("shareRdp"))->isChecked());

        // A new (locked) tab shows what the rows stored.
        SafetyView again(h);
        for (const QString &key : keys)
            QCOMPARE(again.option(key)->shownValue(), v.option(key)->shownValue());
    }

    // Under the custom build the rows it fixes are read-only and show its
    // values; the third approve mode is "password-click". Runs itself in a
    // second process started with the build file.
    void customBuildFixesRows()
    {
        // Without the variable this is the first process, which just starts the second one and
        // judges its result. In the second the variable is set and the real test below runs.
        if (qEnvironmentVariableIsEmpty("QUILLON_BUILD_CONFIG")) {
            QTemporaryDir config;
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QUILLON_BUILD_CONFIG"), QStringLiteral(TAVELIN_SOURCE_DIR "/core/builds/custom.json"));
            env.insert(QStringLiteral("QUILLON_CONFIG_DIR"), config.path());
            process.setProcessEnvironment(env);
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("TstSettings::customBuildFixesRows")});
            QVERIFY(process.waitForFinished(120000));
            const QByteArray output = process.readAll();
            // The run's own failure, not its first kilobyte of log.
            const qsizetype failure = output.indexOf("FAIL!");
            QVERIFY2(process.exitCode() == 0 && output.contains("Totals: 3 passed"),
                     (failure >= 0 ? output.mid(failure, 1500) : output.right(1500)).constData());
            return;
        }
        control({{"op", "device"}, {"installed", false}});
        HomeHarness h;
        SafetyView v(h);
        // The custom build fixes these three to on. The first belongs to a reversed row, which
        // therefore has to take the build's value as it is read through the row.
        for (const char *key : {"enable-lan-discovery", "direct-server", "allow-auto-disconnect"}) {
            QVERIFY2(!v.option(QLatin1String(key))->isUsable(), key);
            QVERIFY2(v.option(QLatin1String(key))->shownValue(), key);
        }
        QVERIFY(v.find<settings::SettingPortEditor>(QStringLiteral("editor_direct-access-port"))->isVisibleTo(v.tab.get()));
        QVERIFY(v.option(QStringLiteral("enable-keyboard"))->isUsable());
        // Unset, it shows the custom default, both; away and back stores it.
        QComboBox *box = v.find<shell::ComboBox>(QStringLiteral("approveMode"))->comboBox();
        // Nothing is stored, and the box shows its third entry, the default of this build.
        QCOMPARE(box->currentIndex(), 2);
        box->setCurrentIndex(0);
        Q_EMIT box->activated(0);
        QTRY_COMPARE(h.core().mainGetOptionSync(QStringLiteral("approve-mode")), QStringLiteral("password"));
        // The tab is rebuilt as the model reads the mode back; until then a
        // rebuilt box can still show the unset default.
        QTRY_COMPARE(v.find<shell::ComboBox>(QStringLiteral("approveMode"))->currentKey(), QStringLiteral("password"));
        // The rebuild has replaced the box, so the earlier pointer is no longer good.
        box = v.find<shell::ComboBox>(QStringLiteral("approveMode"))->comboBox();
        box->setCurrentIndex(2);
        Q_EMIT box->activated(2);
        // In this build the third entry is written out as "password-click"; passwordCard shows the
        // ordinary build storing the empty text for it.
        QTRY_COMPARE(h.core().mainGetOptionSync(QStringLiteral("approve-mode")), QStringLiteral("password-click"));
    }

    // ---- the Network tab ----

    void networkCardRows_data()
    {
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<bool>("publicServer");
        QTest::addColumn<QStringList>("rows");
        const QString ws = QStringLiteral("switch_allow-websocket");
        const QString tls = QStringLiteral("switch_allow-insecure-tls-fallback");
        const QString udp = QStringLiteral("switch_disable-udp");
        // Dividers are named by their place. divider0 and divider1 separate the tiles that are
        // there at once, so they shift when a tile is hidden; divider10 and divider11 belong to
        // the TLS and UDP rows, which are added later and keep their names.
        QTest::newRow("private server")
            << QStringList() << false
            << QStringList{QStringLiteral("serverTile"), QStringLiteral("divider0"), QStringLiteral("proxyTile"), QStringLiteral("divider1"), ws,
                           QStringLiteral("divider10"), tls, QStringLiteral("divider11"), udp};
        // On a public server the TLS and UDP rows are left out together with their dividers.
        QTest::newRow("public server") << QStringList() << true
                                       << QStringList{QStringLiteral("serverTile"), QStringLiteral("divider0"), QStringLiteral("proxyTile"),
                                                      QStringLiteral("divider1"), ws};
        QTest::newRow("server settings hidden")
            << QStringList{QStringLiteral("hide-server-settings")} << false
            << QStringList{QStringLiteral("proxyTile"), QStringLiteral("divider0"), ws, QStringLiteral("divider10"), tls,
                           QStringLiteral("divider11"), udp};
        QTest::newRow("only the server tile") << QStringList{QStringLiteral("hide-proxy-settings"), QStringLiteral("hide-websocket-settings")}
                                              << true << QStringList{QStringLiteral("serverTile")};
        QTest::newRow("only WebSocket")
            << QStringList{QStringLiteral("hide-server-settings"), QStringLiteral("hide-proxy-settings")} << false
            << QStringList{ws, QStringLiteral("divider10"), tls, QStringLiteral("divider11"), udp};
        QTest::newRow("all three hidden")
            << QStringList{QStringLiteral("hide-server-settings"), QStringLiteral("hide-proxy-settings"), QStringLiteral("hide-websocket-settings")}
            << false << QStringList();
    }
    void networkCardRows()
    {
        QFETCH(QStringList, hidden);
        QFETCH(bool, publicServer);
        QFETCH(QStringList, rows);
        // Each hidden part is a built-in option set to "Y". They are in place before the tab is
        // built.
        QJsonObject buildin;
        for (const QString &key : hidden)
            buildin.insert(key, QStringLiteral("Y"));
        control({{"op", "buildin_options"}, {"options", buildin}});
        control({{"op", "device"}, {"installed", false}, {"public_server", publicServer}});
        HomeHarness &h = rowHarness();
        NetworkView v(h);
        if (rows.isEmpty()) {
            // No card at all, not even the rows that wait for the server.
            QVERIFY(v.find(QStringLiteral("noNetworkCard")));
            QVERIFY(!v.find(QStringLiteral("networkCard")));
            // Rows that wait for the server's answer must not turn up later in a tab that has no
            // card, so the test lets pending work finish before it looks.
            h.settle();
            QVERIFY(v.tab->rowNames().isEmpty());
            return;
        }
        QVERIFY(v.lastRows());
        QCOMPARE(v.tab->rowNames(), rows);
    }

    // An outgoing-only build on a private server: the TLS row, no UDP row.
    void outgoingOnlyHasNoUdpRow()
    {
        if (qEnvironmentVariableIsEmpty("QUILLON_BUILD_CONFIG")) {
            // The folder with the build file must last until the child has ended. passesUnderBuild
            // waits for that, so the local variable is enough.
            QTemporaryDir folder;
            QFile build(folder.filePath(QStringLiteral("outgoing.json")));
            QVERIFY(build.open(QIODevice::WriteOnly));
            build.write(R"({"outgoing_only": true})");
            // Closing the file flushes it, so the child reads the complete text.
            build.close();
            QVERIFY(passesUnderBuild(build.fileName(), "outgoingOnlyHasNoUdpRow"));
            return;
        }
        // Here the second process runs. The private server brings the TLS row; the UDP row and its
        // divider are missing because of the outgoing-only build.
        control({{"op", "device"}, {"installed", false}, {"public_server", false}});
        HomeHarness h;
        NetworkView v(h);
        QVERIFY(v.lastRows());
        QCOMPARE(v.tab->rowNames(), (QStringList{QStringLiteral("serverTile"), QStringLiteral("divider0"), QStringLiteral("proxyTile"),
                                                 QStringLiteral("divider1"), QStringLiteral("switch_allow-websocket"),
                                                 QStringLiteral("divider10"), QStringLiteral("switch_allow-insecure-tls-fallback")}));
    }

    // The Network tab's lock is its own: unlocking Security leaves it locked.
    void networkLockIsItsOwn()
    {
        control({{"op", "device"}, {"installed", true}, {"super_user", true}, {"public_server", false}});
        HomeHarness h;
        shell::DesktopTabPage::switch2page(h.engine, SettingsTabKey::safety);
        QTRY_VERIFY(livePage(h));
        auto *safety = qobject_cast<SafetyTab *>(livePage(h)->page(SettingsTabKey::safety));
        // Both tabs are taken from one page, since the question is whether an unlock in one spills
        // over to the other.
        auto *network = qobject_cast<NetworkTab *>(livePage(h)->page(SettingsTabKey::network));
        QVERIFY(safety && network);
        // The unlock button and the switches are looked at only after the late rows are there, so
        // that the UDP row can be found.
        QVERIFY(QTest::qWaitFor([network] { return network->lastRowsBuilt(); }, 10000));
        auto *networkUnlock = network->findChild<QAbstractButton *>(QStringLiteral("unlockSettings"));
        QCOMPARE(networkUnlock->text(), shell::translate(h.engine, QStringLiteral("Unlock Network Settings")));
        // Locked: no tile or switch takes a click.
        for (const char *name : {"serverTile", "proxyTile", "switch_allow-websocket", "switch_disable-udp"})
            QVERIFY2(!network->findChild<QWidget *>(QLatin1String(name))->isEnabled(), name);

        QSignalSpy safetyRebuilt(safety, &SafetyTab::rebuilt);
        QTest::mouseClick(safety->findChild<QAbstractButton *>(QStringLiteral("unlockSettings")), Qt::LeftButton);
        QVERIFY(safetyRebuilt.wait(10000));
        QVERIFY(!safety->isLocked());
        // Gives a wrongly shared unlock the time to show itself before the Network tab is found
        // still locked.
        h.settle();
        QVERIFY(network->isLocked());

        // The Network tab is brought to the front before its button is clicked, as a user would
        // have to do.
        livePage(h)->select(SettingsTabKey::network);
        QSignalSpy networkRebuilt(network, &NetworkTab::rebuilt);
        QTest::mouseClick(networkUnlock, Qt::LeftButton);
        QVERIFY(networkRebuilt.wait(10000));
        QVERIFY(!network->isLocked());
        // Unlocking builds the tab again, so the late rows have to be awaited a second time before
        // the UDP switch is looked up.
        QVERIFY(QTest::qWaitFor([network] { return network->lastRowsBuilt(); }, 10000));
        QVERIFY(!network->findChild<QAbstractButton *>(QStringLiteral("unlockSettings")));
        for (const char *name : {"serverTile", "proxyTile", "switch_allow-websocket", "switch_disable-udp"})
            QVERIFY2(network->findChild<QWidget *>(QLatin1String(name))->isEnabled(), name);

        // A tab of its own starts locked again.
        NetworkView again(h);
        QVERIFY(again.tab->isLocked());
    }

    // A switch shows the stored value right after the tab is built again;
    // a second process reads it, and a new tab shows it.
    void networkSwitchesStore()
    {
        control({{"op", "device"}, {"installed", false}, {"public_server", false}});
        HomeHarness h;
        NetworkView v(h);
        QVERIFY(v.lastRows());
        const QStringList keys{QStringLiteral("allow-websocket"), QStringLiteral("allow-insecure-tls-fallback"), QStringLiteral("disable-udp")};
        for (const QString &key : keys) {
            QVERIFY2(v.toggle(key) && v.toggle(key)->isEnabled() && !v.toggle(key)->isChecked(), qPrintable(key));
            // The switch is looked up at the moment of the click and again after the rebuild,
            // since the click replaces it.
            QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.toggle(key), Qt::LeftButton); }));
            QVERIFY2(v.toggle(key)->isChecked(), qPrintable(key));
        }
        const QJsonObject stored = probeOptions(keys);
        for (const QString &key : keys)
            QCOMPARE(stored.value(key).toObject().value(QStringLiteral("option")).toString(), QStringLiteral("Y"));
        NetworkView again(h);
        QVERIFY(again.lastRows());
        for (const QString &key : keys)
            QVERIFY2(again.toggle(key)->isChecked(), qPrintable(key));
        // Off again: "Disable UDP" is written "N".
        QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.toggle(keys.last()), Qt::LeftButton); }));
        QVERIFY(!v.toggle(keys.last())->isChecked());
        QCOMPARE(probeOption(keys.last()).value(QStringLiteral("option")).toString(), QStringLiteral("N"));

        // The tips join two texts; they open after the pointer rests on the title.
        auto *tile = v.find<settings::NetworkTile>(QStringLiteral("switch_allow-websocket"));
        QCOMPARE(tile->tip(), shell::translate(h.engine, QStringLiteral("websocket_tip")) + QStringLiteral("\n\n")
                                  + shell::translate(h.engine, QStringLiteral("server-oss-not-support-tip")));
        QVERIFY(!tile->isTipPending());
        QEvent enter(QEvent::Enter);
        // The enter event is sent to the title area, not to the tile, because resting on the title
        // is what starts the tip. The tip is then pending, not open yet.
        QCoreApplication::sendEvent(tile->titleArea(), &enter);
        QVERIFY(tile->isTipPending());
        QVERIFY(v.find<settings::NetworkTile>(QStringLiteral("proxyTile"))->tip().isEmpty());

        // A key the build fixes cannot be switched.
        control({{"op", "fixed_options"}, {"keys", QJsonArray{QStringLiteral("allow-websocket"), QStringLiteral("disable-udp")}}});
        NetworkView fixed(h);
        QVERIFY(fixed.lastRows());
        QVERIFY(!fixed.toggle(QStringLiteral("allow-websocket"))->isEnabled());
        QVERIFY(!fixed.toggle(QStringLiteral("disable-udp"))->isEnabled());
        QVERIFY(fixed.toggle(QStringLiteral("allow-insecure-tls-fallback"))->isEnabled());
    }

    void proxyTestAddress_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("tested");
        QTest::newRow("no scheme") << QStringLiteral("h:1080") << QStringLiteral("h:1080");
        QTest::newRow("scheme") << QStringLiteral("socks5://h:1080") << QStringLiteral("h:1080");
        QTest::newRow("two schemes") << QStringLiteral("http://a://b") << QStringLiteral("a");
        QTest::newRow("scheme only") << QStringLiteral("http://") << QString();
    }
    void proxyTestAddress()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, tested);
        QCOMPARE(settings::proxyTestAddress(proxy), tested);
    }

    // The OK step: trimmed texts, the address tested without the scheme, a
    // refused address shown under "Server" with nothing stored. The
    // password reaches no log.
    void proxyOkStep_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("tested");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("stored");
        // No proxy but a user name: it is stored without testing an address, since there is none
        // to test.
        QTest::newRow("no proxy, a user") << QString() << QStringLiteral("u") << QString() << QString() << QString()
                                          << QStringList{QString(), QStringLiteral("u"), QString()};
        QTest::newRow("scheme and port") << QStringLiteral("socks5://h:1080") << QString() << QString() << QStringLiteral("h:1080")
                                         << QString() << QStringList{QStringLiteral("socks5://h:1080"), QString(), QString()};
        // 99999 is above the highest port, 65535. The empty stored list means that nothing may be
        // written.
        QTest::newRow("port out of range") << QStringLiteral("socks5://h:99999") << QStringLiteral("u") << QStringLiteral("pw-secret-5521")
                                           << QStringLiteral("h:99999") << QStringLiteral("Invalid port") << QStringList();
        QTest::newRow("blanks around") << QStringLiteral("  http://p:8080 ") << QStringLiteral(" user ") << QStringLiteral(" pw-secret-6632 ")
                                       << QStringLiteral("p:8080") << QString()
                                       << QStringList{QStringLiteral("http://p:8080"), QStringLiteral("user"), QStringLiteral("pw-secret-6632")};
    }
    void proxyOkStep()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, tested);
        QFETCH(QString, error);
        QFETCH(QStringList, stored);
        LogCapture log;
        HomeHarness h;
        // The call finishes while the dialog is still open, so the test can go on to fill it in.
        await(settings::changeSocks5Proxy(h.session()->dialogManager()));
        QTRY_VERIFY(openDialog(h));
        auto *dialog = openDialog(h);
        auto *proxyField = dialog->findChild<dialogs::DialogTextField *>(QStringLiteral("proxy"));
        auto *userField = dialog->findChild<dialogs::DialogTextField *>(QStringLiteral("username"));
        auto *passwordField = dialog->findChild<dialogs::PasswordWidget *>(QStringLiteral("password"));
        QVERIFY(proxyField && userField && passwordField);
        QVERIFY(proxyField->lineEdit()->text().isEmpty());
        QCOMPARE(passwordField->field()->lineEdit()->echoMode(), QLineEdit::Password);
        // The limit comes from the core: a password longer than it can encrypt must not be entered
        // in the first place.
        QCOMPARE(passwordField->field()->lineEdit()->maxLength(), int(h.core().mainMaxEncryptLen()));
        QTest::keyClicks(proxyField->lineEdit(), proxy);
        QTest::keyClicks(userField->lineEdit(), username);
        QTest::keyClicks(passwordField->field()->lineEdit(), password);
        // init() has emptied the proxy with the same core call, which the journal recorded. It is
        // cleared so that the counts below speak of the "OK" step.
        control({{"op", "journal"}, {"clear", true}});
        QVERIFY(pressDialogButton(h, "OK"));
        if (!error.isEmpty()) {
            QTRY_VERIFY(proxyField->errorText().has_value());
            QCOMPARE(*proxyField->errorText(), shell::translate(h.engine, error));
            // The same dialog must still be there, with the message under its field, so that the
            // user can correct the address.
            QCOMPARE(openDialog(h), dialog);
            QVERIFY(journalArgs("main_set_socks").isEmpty());
            QVERIFY(await(h.core().mainGetSocks()).isEmpty());
        } else {
            QTRY_VERIFY(!openDialog(h));
            const QList<QJsonArray> sets = journalArgs("main_set_socks");
            // Stored in one call, trimmed. The password is left out of this comparison and is
            // checked through mainGetSocks, which returns address, user name and password in that
            // order.
            QCOMPARE(sets.size(), 1);
            QCOMPARE(sets.first().at(0).toString(), stored.at(0));
            QCOMPARE(sets.first().at(1).toString(), stored.at(1));
            QCOMPARE(await(h.core().mainGetSocks()), stored);
            // Opened again, the dialog shows what was stored.
            await(settings::changeSocks5Proxy(h.session()->dialogManager()));
            QTRY_VERIFY(openDialog(h));
            QCOMPARE(openDialog(h)->findChild<dialogs::DialogTextField *>(QStringLiteral("proxy"))->lineEdit()->text(), stored.at(0));
            QCOMPARE(openDialog(h)->findChild<dialogs::DialogTextField *>(QStringLiteral("username"))->lineEdit()->text(), stored.at(1));
            QVERIFY(pressDialogButton(h, "Cancel"));
            QTRY_VERIFY(!openDialog(h));
        }
        const QList<QJsonArray> tests = journalArgs("main_test_if_valid_server");
        // An empty address is not tested. Otherwise there is exactly one test, of the address
        // without its scheme.
        if (tested.isEmpty()) {
            QVERIFY(tests.isEmpty());
        } else {
            QCOMPARE(tests.size(), 1);
            QCOMPARE(tests.first(), (QJsonArray{tested, false}));
        }
        // A blank password is skipped, because every line contains the empty text and the check
        // would fail without reason.
        if (!password.trimmed().isEmpty()) {
            for (const QString &line : log.lines())
                QVERIFY2(!line.contains(password.trimmed()), qPrintable(line));
            // Nor the core's journal.
            QVERIFY(!QJsonDocument(control({{"op", "journal"}})).toJson().contains(password.trimmed().toUtf8()));
        }
    }

    // With "proxy-url" fixed the stored values show disabled and only
    // "Cancel" is offered; Enter stores nothing.
    void proxyFixedByTheBuild()
    {
        // The values are stored before the key is fixed, so that there is something for the
        // disabled fields to show.
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetSocks(QStringLiteral("socks5://a:1"), QStringLiteral("me"), QStringLiteral("pw"));
        });
        control({{"op", "fixed_options"}, {"keys", QJsonArray{QStringLiteral("proxy-url")}}});
        HomeHarness h;
        await(settings::changeSocks5Proxy(h.session()->dialogManager()));
        QTRY_VERIFY(openDialog(h));
        auto *dialog = openDialog(h);
        auto *proxyField = dialog->findChild<dialogs::DialogTextField *>(QStringLiteral("proxy"));
        QCOMPARE(proxyField->lineEdit()->text(), QStringLiteral("socks5://a:1"));
        QVERIFY(!proxyField->isEnabled());
        QVERIFY(!dialog->findChild<QWidget *>(QStringLiteral("username"))->isEnabled());
        QVERIFY(!dialog->findChild<QWidget *>(QStringLiteral("password"))->isEnabled());
        QVERIFY(!dialog->findChild<QAbstractButton *>(QStringLiteral("OK")));
        QVERIFY(dialog->findChild<QAbstractButton *>(QStringLiteral("Cancel")));
        control({{"op", "journal"}, {"clear", true}});
        // Enter usually stands for "OK". There is no such button here, so the key must not reach
        // the store by another way.
        QTest::keyClick(dialog, Qt::Key_Return);
        h.settle();
        QVERIFY(journalArgs("main_set_socks").isEmpty());
        QVERIFY(pressDialogButton(h, "Cancel"));
        QTRY_VERIFY(!openDialog(h));
    }

    // ---- the Display tab ----

    void codecChoices_data()
    {
        QTest::addColumn<QJsonObject>("hardware");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("selected");
        // The four software choices are offered on any device in these rows; hardware adds h264
        // and h265 behind them.
        const QStringList software{QStringLiteral("auto"), QStringLiteral("vp8"), QStringLiteral("vp9"), QStringLiteral("av1")};
        QTest::newRow("software only") << QJsonObject() << QStringLiteral("vp9") << software << QStringLiteral("vp9");
        // A stored codec that the device cannot decode is neither offered nor replaced: no radio
        // is checked.
        QTest::newRow("h265 only, h264 stored") << QJsonObject{{"h265", true}} << QStringLiteral("h264")
                                                << software + QStringList{QStringLiteral("h265")} << QString();
        QTest::newRow("both") << QJsonObject{{"h264", true}, {"h265", true}} << QStringLiteral("h264")
                              << software + QStringList{QStringLiteral("h264"), QStringLiteral("h265")} << QStringLiteral("h264");
        QTest::newRow("nothing stored: the default") << QJsonObject{{"h264", true}} << QString() << software + QStringList{QStringLiteral("h264")}
                                                     << QStringLiteral("auto");
    }
    void codecChoices()
    {
        QFETCH(QJsonObject, hardware);
        QFETCH(QString, stored);
        QFETCH(QStringList, offered);
        QFETCH(QString, selected);
        control({{"op", "device"}, {"hwdecodings", hardware}});
        withCore([stored](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetUserDefaultOption(QStringLiteral("codec-preference"), stored);
        });
        HomeHarness &h = rowHarness();
        DisplayView v(h);
        // Stays empty when no radio is checked, which is what the h264 row expects.
        QString shown;
        QCOMPARE(v.radioValues(QStringLiteral("codec-preference"), &shown), offered);
        QCOMPARE(shown, selected);
    }

    // Nothing stored: each group shows the choice a session takes then,
    // one radio and only one.
    void freshDefaultsAreSelected_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("view style") << QStringLiteral("view_style") << QStringLiteral("adaptive");
        QTest::newRow("scroll style") << QStringLiteral("scroll_style") << QStringLiteral("scrollauto");
        QTest::newRow("image quality") << QStringLiteral("image_quality") << QStringLiteral("balanced");
        QTest::newRow("codec") << QStringLiteral("codec-preference") << QStringLiteral("auto");
    }
    void freshDefaultsAreSelected()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        HomeHarness &h = rowHarness();
        DisplayView v(h);
        // The checked radios are counted across the card, since looking at the expected one alone
        // would miss a second.
        int checked = 0;
        for (auto *radio : v.find<QWidget>(QStringLiteral("card_") + key)->findChildren<settings::Radio *>())
            checked += radio->radio()->isChecked() ? 1 : 0;
        QCOMPARE(checked, 1);
        QVERIFY(v.radio(key, value)->radio()->isChecked());
        // Shown, not stored.
        QCOMPARE(probeOption(key).value(QStringLiteral("user_default")).toString(), QString());
    }

    void privacyModeCard_data()
    {
        QTest::addColumn<QString>("impls");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("selected");
        const QString two = QStringLiteral(R"([["mag", "privacy_mode_impl_mag_tip"], ["vd", "privacy_mode_impl_virtual_display_tip"]])");
        // With a single implementation there is nothing to choose, so the card is left out,
        // without a word in the log.
        QTest::newRow("one implementation") << QStringLiteral(R"([["mag", "privacy_mode_impl_mag_tip"]])") << QString() << QStringList()
                                            << QString();
        QTest::newRow("unreadable") << QStringLiteral("not a list") << QString() << QStringList() << QString();
        QTest::newRow("two, the default") << two << QString() << QStringList{QStringLiteral("mag"), QStringLiteral("vd")}
                                          << QStringLiteral("vd");
        QTest::newRow("two, one stored") << two << QStringLiteral("mag") << QStringList{QStringLiteral("mag"), QStringLiteral("vd")}
                                         << QStringLiteral("mag");
    }
    void privacyModeCard()
    {
        QFETCH(QString, impls);
        QFETCH(QString, stored);
        QFETCH(QStringList, shown);
        QFETCH(QString, selected);
        // The device names "vd" as its default, which is the second entry, so the default cannot
        // be confused with the first of the list.
        control({{"op", "device"}, {"privacy_mode_impls", impls}, {"default_privacy_mode_impl", "vd"}});
        withCore([stored](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetOption(QStringLiteral("privacy-mode-impl-key"), stored);
        });
        LogCapture log;
        HomeHarness &h = rowHarness();
        DisplayView v(h);
        const QString key = QStringLiteral("privacy-mode-impl-key");
        if (shown.isEmpty()) {
            QVERIFY(!v.find(QStringLiteral("card_") + key));
            const QStringList lines = log.lines();
            const bool logged = std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
                return line.contains(QLatin1String("failed to parse supported privacy mode impls, err="));
            });
            // The unreadable list and the list of one both hide the card; the log line is what
            // tells them apart.
            QCOMPARE(logged, impls.startsWith(QLatin1String("not")));
            return;
        }
        QString current;
        QStringList values;
        for (auto *radio : v.find<QWidget>(QStringLiteral("card_") + key)->findChildren<settings::Radio *>()) {
            // The radios are named "privacy_" plus the implementation's key, and the prefix has
            // eight characters: "privacy_mag" gives "mag".
            values << radio->objectName().mid(8);
            if (radio->radio()->isChecked())
                current = values.last();
            // Not locked by the fixed-option test.
            QVERIFY(radio->radio()->isEnabled());
        }
        QCOMPARE(values, shown);
        QCOMPARE(current, selected);
        // Clicks the implementation that is not selected, so that the click is a change in either
        // row.
        const QString other = selected == QLatin1String("vd") ? QStringLiteral("mag") : QStringLiteral("vd");
        QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.find<settings::Radio>(QStringLiteral("privacy_") + other)->radio(), Qt::LeftButton); }));
        QCOMPARE(probeOption(key).value(QStringLiteral("option")).toString(), other);
        QVERIFY(v.find<settings::Radio>(QStringLiteral("privacy_") + other)->radio()->isChecked());
    }

    // The 20 rows in their order; a click stores "Y", or the row's off value.
    void otherDefaultRows_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("family");
        // What an unticked row writes depends on the key: "N" for file copy, the empty text for
        // mute.
        QTest::newRow("file copy unticked") << QStringLiteral("enable-file-copy-paste") << QStringLiteral("Y") << QStringLiteral("N")
                                            << QStringLiteral("user_default");
        QTest::newRow("mute unticked") << QStringLiteral("disable_audio") << QStringLiteral("Y") << QString() << QStringLiteral("user_default");
        QTest::newRow("mute ticked") << QStringLiteral("disable_audio") << QString() << QStringLiteral("Y") << QStringLiteral("user_default");
        // A stored "N" shows as unticked and a click turns it to "Y": nothing but "Y" counts as
        // ticked.
        QTest::newRow("only Y is ticked") << QStringLiteral("i444") << QStringLiteral("N") << QStringLiteral("Y") << QStringLiteral("user_default");
        QTest::newRow("terminal clipboard, local") << QStringLiteral("allow-terminal-clipboard-write") << QStringLiteral("Y")
                                                   << QStringLiteral("N") << QStringLiteral("local");
        QTest::newRow("terminal clipboard ticked") << QStringLiteral("allow-terminal-clipboard-write") << QString() << QStringLiteral("Y")
                                                   << QStringLiteral("local");
    }
    void otherDefaultRows()
    {
        QFETCH(QString, key);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, family);
        withCore([key, before, family](QuillonImpl &core) -> QCoro::Task<void> {
            // The starting value must go to the family the row reads; written to the other one it
            // would have no effect.
            if (family == QLatin1String("local"))
                co_await core.mainSetLocalOption(key, before);
            else
                co_await core.mainSetUserDefaultOption(key, before);
        });
        HomeHarness &h = rowHarness();
        DisplayView v(h);
        QStringList order;
        // Children are found in the order they were added, so the names give the order of the
        // rows. Other widgets of the card are passed over, and mid(8) cuts off "default_".
        for (QWidget *row : v.find<QWidget>(QStringLiteral("card_otherDefaults"))->findChildren<QWidget *>()) {
            if (row->objectName().startsWith(QLatin1String("default_")))
                order << row->objectName().mid(8);
        }
        QStringList expected;
        for (const char *k : kOtherDefaultKeys)
            expected << QLatin1String(k);
        QCOMPARE(order, expected);
        QCOMPARE(v.defaultBox(key)->isChecked(), before == QLatin1String("Y"));
        // The click builds the tab again, so the box is looked up anew for the last check.
        QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.defaultBox(key), Qt::LeftButton); }));
        QCOMPARE(probeOption(key).value(family).toString(), after);
        QCOMPARE(v.defaultBox(key)->isChecked(), after == QLatin1String("Y"));
    }

    // Under the custom build: a fixed radio card and row are read-only,
    // and an unticked row stores "N".
    void customBuildDisplayRows()
    {
        if (qEnvironmentVariableIsEmpty("QUILLON_BUILD_CONFIG")) {
            // Runs this function a second time with the custom build file; there the variable is
            // set and the part below is reached.
            QVERIFY(passesUnderBuild(QStringLiteral(TAVELIN_SOURCE_DIR "/core/builds/custom.json"), "customBuildDisplayRows"));
            return;
        }
        // Mute is stored on, so that the click at the end unticks it.
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetUserDefaultOption(QStringLiteral("disable_audio"), QStringLiteral("Y"));
        });
        HomeHarness h;
        DisplayView v(h);
        QString selected;
        v.radioValues(QStringLiteral("view_style"), &selected);
        QCOMPARE(selected, QStringLiteral("adaptive"));
        // view_style is fixed by the build and its radios are locked; scroll_style is not and
        // stays usable. The lock goes by key, not by card type.
        QVERIFY(!v.radio(QStringLiteral("view_style"), QStringLiteral("original"))->radio()->isEnabled());
        QVERIFY(v.radio(QStringLiteral("scroll_style"), QStringLiteral("scrollbar"))->radio()->isEnabled());
        QVERIFY(v.defaultBox(QStringLiteral("disable_clipboard"))->isChecked());
        QVERIFY(!v.defaultBox(QStringLiteral("disable_clipboard"))->isEnabled());
        // The clicks go to the row and to the radio as a whole, not just to the disabled button
        // inside, as both take clicks over their full width.
        QTest::mouseClick(v.find<QWidget>(QStringLiteral("default_disable_clipboard")), Qt::LeftButton);
        QTest::mouseClick(v.radio(QStringLiteral("view_style"), QStringLiteral("original")), Qt::LeftButton);
        h.settle();
        QCOMPARE(h.core().mainGetUserDefaultOption(QStringLiteral("disable_clipboard")), QStringLiteral("Y"));
        QCOMPARE(h.core().mainGetUserDefaultOption(QStringLiteral("view_style")), QStringLiteral("adaptive"));
        QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.defaultBox(QStringLiteral("disable_audio")), Qt::LeftButton); }));
        // The same click stores the empty text in an ordinary build, as otherDefaultRows shows.
        // The probe runs without the build file, so this is the text that was written.
        QCOMPARE(probeOption(QStringLiteral("disable_audio")).value(QStringLiteral("user_default")).toString(), QStringLiteral("N"));
    }

    void scrollEdgeThickness_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("unset") << QString() << 100;
        // A text that is no number counts as unset and gives 100; a fraction is rounded, so 60.6
        // shows as 61.
        QTest::newRow("not a number") << QStringLiteral("abc") << 100;
        QTest::newRow("a number") << QStringLiteral("45") << 45;
        QTest::newRow("a fraction") << QStringLiteral("60.6") << 61;
    }
    void scrollEdgeThickness()
    {
        QFETCH(QString, stored);
        QFETCH(int, shown);
        withCore([stored](QuillonImpl &core) -> QCoro::Task<void> {
            // Starts with another scroll style, since the thickness control belongs to
            // "scrolledge" and must be missing at first.
            co_await core.mainSetUserDefaultOption(QStringLiteral("scroll_style"), QStringLiteral("scrollbar"));
            co_await core.mainSetUserDefaultOption(QStringLiteral("edge-scroll-edge-thickness"), stored);
        });
        HomeHarness &h = rowHarness();
        DisplayView v(h);
        QVERIFY(!v.find(QStringLiteral("edgeThickness")));
        QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.radio(QStringLiteral("scroll_style"), QStringLiteral("scrolledge"))->radio(), Qt::LeftButton); }));
        QCOMPARE(probeOption(QStringLiteral("scroll_style")).value(QStringLiteral("user_default")).toString(), QStringLiteral("scrolledge"));
        auto *control = v.find<remote::EdgeThicknessControl>(QStringLiteral("edgeThickness"));
        QVERIFY(control && control->isVisible());
        QCOMPARE(control->slider()->value(), shown);
        // Moving the slider stores the value by itself; the write takes a moment, so it is polled.
        control->slider()->setValue(77);
        QTRY_COMPARE(h.core().mainGetUserDefaultOption(QStringLiteral("edge-scroll-edge-thickness")), QStringLiteral("77"));
        QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.radio(QStringLiteral("scroll_style"), QStringLiteral("scrollauto"))->radio(), Qt::LeftButton); }));
        QVERIFY(!v.find(QStringLiteral("edgeThickness")));
    }

    // A speed stored as no number shows 100; a move is stored once, a
    // second after the last change, and the tab is not built again.
    void trackpadSpeedDefault()
    {
        // "x" is no number, so the editor falls back to 100.
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetUserDefaultOption(QStringLiteral("trackpad-speed"), QStringLiteral("x"));
        });
        HomeHarness h;
        DisplayView v(h);
        auto *editor = v.find<input::TrackpadSpeedWidget>(QStringLiteral("trackpadSpeed"));
        QCOMPARE(editor->field()->text(), QStringLiteral("100"));
        QSignalSpy stored(v.tab.get(), &DisplayTab::trackpadSpeedStored);
        QSignalSpy rebuilt(v.tab.get(), &DisplayTab::rebuilt);
        // Two moves in a row: the first must not be stored by itself, so 300 is the one value
        // expected.
        editor->slider()->setValue(250);
        editor->slider()->setValue(300);
        // One millisecond before the delay ends nothing may be stored; the next millisecond brings
        // the single write.
        h.clock->advance(std::chrono::milliseconds(999));
        h.settle();
        QVERIFY(stored.isEmpty());
        h.clock->advance(std::chrono::milliseconds(1));
        QVERIFY(stored.wait(10000));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(probeOption(QStringLiteral("trackpad-speed")).value(QStringLiteral("user_default")).toString(), QStringLiteral("300"));
        // A rebuild would take the slider away from under the user's hand. The same editor must
        // still be there.
        QVERIFY(rebuilt.isEmpty());
        QCOMPARE(v.find<input::TrackpadSpeedWidget>(QStringLiteral("trackpadSpeed")), editor);
    }

    // Each radio card's choice is what a second process reads and what a new
    // tab shows; "Custom" brings the sliders.
    void displayRoundTrip()
    {
        HomeHarness h;
        DisplayView v(h);
        QVERIFY(!v.find(QStringLiteral("customImageQuality")));
        // view_style and image_quality come twice: "adaptive" is the default, so "original" is
        // chosen first to make the second click a change, and "custom" comes last because it has
        // to stay for the check of the sliders.
        const QList<std::pair<QString, QString>> choices{{QStringLiteral("view_style"), QStringLiteral("original")},
                                                         {QStringLiteral("view_style"), QStringLiteral("adaptive")},
                                                         {QStringLiteral("scroll_style"), QStringLiteral("scrollbar")},
                                                         {QStringLiteral("image_quality"), QStringLiteral("low")},
                                                         {QStringLiteral("image_quality"), QStringLiteral("custom")},
                                                         {QStringLiteral("codec-preference"), QStringLiteral("av1")}};
        for (const auto &[key, value] : choices) {
            // The click lands at (200, 10), on the label and not on the round button.
            QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.radio(key, value), Qt::LeftButton, {}, QPoint(200, 10)); }));
            QCOMPARE(probeOption(key).value(QStringLiteral("user_default")).toString(), value);
            QVERIFY(v.radio(key, value)->radio()->isChecked());
        }
        QVERIFY(v.find<QWidget>(QStringLiteral("customImageQuality"))->isVisible());
        QStringList others;
        for (const char *key : kOtherDefaultKeys) {
            const QString k = QLatin1String(key);
            QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.defaultBox(k), Qt::LeftButton); }));
            QVERIFY2(v.defaultBox(k)->isChecked(), key);
            others << k;
        }
        const QJsonObject stored = probeOptions(others);
        for (const QString &k : std::as_const(others)) {
            // allow-terminal-clipboard-write is the one row of this card kept among the local
            // options; the rest are user defaults.
            const QString family = k == QLatin1String("allow-terminal-clipboard-write") ? QStringLiteral("local") : QStringLiteral("user_default");
            QVERIFY2(stored.value(k).toObject().value(family).toString() == QLatin1String("Y"), qPrintable(k));
        }
        DisplayView again(h);
        // Choices that a later one replaced are left out: mid(1) drops "original", and the
        // condition drops "low".
        for (const auto &[key, value] : choices.mid(1)) {
            if (key != QLatin1String("image_quality") || value == QLatin1String("custom"))
                QVERIFY2(again.radio(key, value)->radio()->isChecked(), qPrintable(key));
        }
        for (const char *key : kOtherDefaultKeys)
            QVERIFY2(again.defaultBox(QLatin1String(key))->isChecked(), key);
    }

    // ---- the General tab ----

    void languageChoices_data()
    {
        using forms::LanguageEntry;
        QTest::addColumn<QList<LanguageEntry>>("fromCore");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QList<LanguageEntry>>("choices");
        const LanguageEntry en{QStringLiteral("en"), QStringLiteral("English")};
        const LanguageEntry de{QStringLiteral("de"), QStringLiteral("Deutsch")};
        const LanguageEntry enUs{QStringLiteral("en"), QStringLiteral("English (US)")};
        // The first entry stands for no choice. Its code is empty in a normal build and "default"
        // in a custom client.
        QTest::newRow("normal build") << QList<LanguageEntry>{en, de} << false
                                      << QList<LanguageEntry>{{QString(), QStringLiteral("Default")}, en, de};
        QTest::newRow("custom client") << QList<LanguageEntry>{en} << true
                                       << QList<LanguageEntry>{{QStringLiteral("default"), QStringLiteral("Default")}, en};
        // A later entry with a known code renames the earlier one without moving it: en, de, en
        // gives "English (US)" first and then Deutsch.
        QTest::newRow("a code twice: first place, last name")
            << QList<LanguageEntry>{en, de, enUs} << false << QList<LanguageEntry>{{QString(), QStringLiteral("Default")}, enUs, de};
        QTest::newRow("nothing from the core") << QList<LanguageEntry>{} << false
                                               << QList<LanguageEntry>{{QString(), QStringLiteral("Default")}};
    }
    void languageChoices()
    {
        using forms::LanguageEntry;
        QFETCH(QList<LanguageEntry>, fromCore);
        QFETCH(bool, custom);
        QFETCH(QList<LanguageEntry>, choices);
        QCOMPARE(settings::languageChoices(fromCore, custom, QStringLiteral("Default")), choices);
    }

    // A stored code the core does not list selects the first entry; a
    // choice is stored, then the core is told.
    void languageCard()
    {
        HomeHarness h;
        withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetLocalOption(QStringLiteral("lang"), QStringLiteral("xx")); });
        GeneralView v(h);
        // The list of languages comes from the core, so the box exists once the card has been
        // loaded.
        QVERIFY(v.loaded("language"));
        auto *box = v.find<QComboBox>(QStringLiteral("languageBox"));
        QVERIFY(box);
        QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(box->itemData(0).toString(), QString());
        QCOMPARE(box->itemText(0), shell::translate(h.engine, QStringLiteral("Default")));
        // The first entry is "Default", so a listed language must have a place above 0; findData
        // gives -1 for one that is missing.
        const int german = box->findData(QStringLiteral("de"));
        QVERIFY(german > 0);
        box->setCurrentIndex(german);
        Q_EMIT box->activated(german);
        // The option is stored before the core is told, so once the call is in the journal the
        // stored code can be checked without waiting.
        QTRY_COMPARE(firstJournalArgs("main_change_language"), QJsonArray{QStringLiteral("de")});
        QCOMPARE(localOption(h, "lang"), QStringLiteral("de"));
        QCOMPARE(probeOption(QStringLiteral("lang")).value(QStringLiteral("local")).toString(), QStringLiteral("de"));
        // init() does not clear "lang". Left at "de", it would change the labels in later tests.
        withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetLocalOption(QStringLiteral("lang"), QString()); });
    }

    // A file-transfer window open beside the main window follows the
    // choices made on the General tab: the theme restyles it, the language
    // relabels it, and the settings page's side panel with it.
    void choicesReachASecondWindow()
    {
        HomeHarness h;
        LiveSessionWindow *files = nullptr;
        // The harness calls this when the program wants another window. The caller gets the
        // ownership; the test keeps a plain pointer to look at the window, which lasts as long as
        // the harness holds it.
        h.makeWindow = [&files](int64_t id, const QString &arguments) {
            auto window = std::make_unique<LiveSessionWindow>(id, arguments);
            files = window.get();
            return window;
        };
        // Runs on every way out, also when a QVERIFY returns early. It is declared after the
        // harness and so takes effect before the harness goes.
        auto restore = qScopeGuard([] {
            withCore([](QuillonImpl &core) -> QCoro::Task<void> {
                co_await core.mainSetLocalOption(QStringLiteral("lang"), QString());
                co_await core.mainSetLocalOption(QStringLiteral("theme"), QString());
            });
        });
        await(shell::QuillonMultiWindowManager::instance(h.engine).newFileTransfer(QStringLiteral("100000001")));
        QVERIFY(files);
        // The file transfer's label is built after the window opens, and it tells that the page is
        // there and in English.
        QTRY_VERIFY(files->shows(QStringLiteral("Local Computer")));
        files->m_window.show();

        shell::DesktopTabPage::onAddSetting(h.engine);
        QTRY_VERIFY(livePage(h));
        DesktopSettingPage *page = livePage(h);
        auto *general = qobject_cast<GeneralTab *>(page->page(SettingsTabKey::general));
        QVERIFY(general);
        QAbstractButton *generalEntry = page->entries().first();
        QVERIFY(!shell::MyTheme::of(&h.window).dark);
        QVERIFY(!files->isDark());

        // The theme: both windows turn dark.
        auto *dark = general->findChild<settings::Radio *>(QStringLiteral("theme_dark"));
        QVERIFY(dark);
        // Set up before the click, because the rebuild is needed again further down, when the
        // language box is looked for.
        QSignalSpy rebuilt(general, &GeneralTab::rebuilt);
        QTest::mouseClick(dark->radio(), Qt::LeftButton);
        // The window in which the choice was made changes at once; the store and the second window
        // follow and are polled.
        QVERIFY(shell::MyTheme::of(&h.window).dark);
        QTRY_COMPARE(localOption(h, "theme"), QStringLiteral("dark"));
        QTRY_VERIFY(files->isDark());

        // The language, from the rebuilt tab's box once the core has listed them.
        QVERIFY(!rebuilt.isEmpty() || rebuilt.wait(10000));
        // The old tab content may still wait for its deletion. Sending those events now keeps
        // findChild from returning the old language box.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(general->findChild<QComboBox *>(QStringLiteral("languageBox")));
        auto *box = general->findChild<QComboBox *>(QStringLiteral("languageBox"));
        const int chinese = box->findData(QStringLiteral("zh-cn"));
        QVERIFY(chinese > 0);
        box->setCurrentIndex(chinese);
        Q_EMIT box->activated(chinese);
        QTRY_VERIFY(files->shows(QStringLiteral("本地电脑")));
        QVERIFY(files->shows(QStringLiteral("远程电脑")));
        QTRY_COMPARE(page->findChild<QLabel *>(QStringLiteral("settingsHeader"))->text(), QStringLiteral("设置"));
        // Relabelled in place: the same entries, the selection kept.
        QCOMPARE(page->entries().first(), generalEntry);
        QCOMPARE(generalEntry->text(), QStringLiteral("常规"));
        QCOMPARE(generalEntry->toolTip(), QStringLiteral("常规"));
        QVERIFY(generalEntry->isChecked());
        QCOMPARE(livePage(h), page);
        // The window's own look stayed dark through its rebuild.
        QVERIFY(files->isDark());
    }

    // Every tab of the page relabels when the windows are rebuilt in another
    // language.
    void otherTabsRelabelOnALanguageChange()
    {
        HomeHarness h;
        auto restore = qScopeGuard([] {
            withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetLocalOption(QStringLiteral("lang"), QString()); });
        });
        shell::DesktopTabPage::onAddSetting(h.engine);
        QTRY_VERIFY(livePage(h));
        DesktopSettingPage *page = livePage(h);
        const QList<SettingsTabKey> keys{SettingsTabKey::safety, SettingsTabKey::network, SettingsTabKey::display,
                                         SettingsTabKey::account, SettingsTabKey::printer};
        // The card titles, and every text the tab shows.
        auto texts = [page](SettingsTabKey key, bool titlesOnly) {
            QStringList found;
            if (QWidget *tab = page->page(key)) {
                for (const QLabel *label : tab->findChildren<QLabel *>()) {
                    if (label->isVisibleTo(tab) && (!titlesOnly || label->objectName() == QLatin1String("cardTitle")))
                        found << label->text();
                }
                if (!titlesOnly) {
                    for (const QAbstractButton *button : tab->findChildren<QAbstractButton *>())
                        if (button->isVisibleTo(tab))
                            found << button->text();
                }
            }
            return found;
        };
        QHash<SettingsTabKey, QStringList> titles, shown;
        for (SettingsTabKey key : keys) {
            // Each tab is selected once and its titles awaited, so that the texts to compare with
            // are complete before the language changes.
            page->select(key);
            QTRY_VERIFY(page->page(key));
            QTRY_VERIFY(!texts(key, true).isEmpty());
            titles.insert(key, texts(key, true));
            shown.insert(key, texts(key, false));
        }

        // Stored directly and followed by a reload of all windows, which leaves out the General
        // tab's box; that path is covered by the test before.
        withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetLocalOption(QStringLiteral("lang"), QStringLiteral("zh-cn")); });
        await(shell::QuillonMultiWindowManager::instance(h.engine).reloadAllWindows());
        for (SettingsTabKey key : keys) {
            // The expectation translates the titles collected before. That works because the first
            // texts are English and serve as translation keys.
            QStringList chinese;
            for (const QString &text : titles.value(key))
                chinese << shell::translate(h.engine, text);
            // The account center's keys are its Chinese texts themselves.
            if (qobject_cast<account::AccountCenter *>(page->page(key)))
                chinese = QStringList{QStringLiteral("请先登录")};
            QTRY_COMPARE(texts(key, true), chinese);
            // Beyond the titles at least one of the tab's label or button texts must differ from
            // before.
            QVERIFY2(texts(key, false) != shown.value(key), qPrintable(settingsTabName(key)));
        }
    }

    // The card follows the home page's flag; a build that hides "Stop"
    // shows the card only to start the service. The button rests 1 s after
    // the write.
    void serviceCard()
    {
        HomeHarness h;
        // The home page's flag for a stopped service, shared through the registry. Setting it here
        // stands for a service stopped elsewhere.
        auto stopped = h.engine.registry().findValue<bool>(QString::fromLatin1(shell::kStopServiceTag));
        QVERIFY(stopped);
        QVERIFY(!stopped->value());
        control({{"op", "buildin_options"}, {"options", QJsonObject{{"hide-stop-service", "Y"}}}});
        {
            GeneralView hidden(h);
            QVERIFY(!hidden.find(QStringLiteral("serviceButton")));
            // The card has to appear as soon as the flag changes, without a new tab.
            stopped->set(true);
            auto *start = hidden.find<QPushButton>(QStringLiteral("serviceButton"));
            QVERIFY(start);
            QCOMPARE(start->text(), shell::translate(h.engine, QStringLiteral("Start")));
            stopped->set(false);
            // Gone or merely hidden are both accepted, as neither offers the button to the user.
            QTRY_VERIFY(!hidden.find<QPushButton>(QStringLiteral("serviceButton")) || !hidden.find<QPushButton>(QStringLiteral("serviceButton"))->isVisible());
        }
        control({{"op", "buildin_options"}, {"options", QJsonObject()}});
        GeneralView v(h);
        auto *stop = v.find<QPushButton>(QStringLiteral("serviceButton"));
        QCOMPARE(stop->text(), shell::translate(h.engine, QStringLiteral("Stop")));
        QTest::mouseClick(stop, Qt::LeftButton);
        // The button is looked up on each use, since the card may replace it when the flag
        // changes.
        auto button = [&v] { return v.find<QPushButton>(QStringLiteral("serviceButton")); };
        // Waits until a timer is set for exactly the rest time from now. The rest starts after the
        // write, so the option can be checked right afterwards.
        QTRY_VERIFY(h.clock->dueAt(h.clock->now() + std::chrono::milliseconds(GeneralTab::kServiceRestMs)));
        QCOMPARE(h.core().mainGetOptionSync(QStringLiteral("stop-service")), QStringLiteral("Y"));
        QVERIFY(v.tab->isServiceBusy());
        QVERIFY(!button()->isEnabled());
        // One millisecond before the end the button must still rest; the next one frees it, now
        // with "Start" as its text.
        h.clock->advance(std::chrono::milliseconds(GeneralTab::kServiceRestMs - 1));
        QVERIFY(!button()->isEnabled());
        h.clock->advance(std::chrono::milliseconds(1));
        QTRY_VERIFY(!v.tab->isServiceBusy());
        QTRY_COMPARE(button()->text(), shell::translate(h.engine, QStringLiteral("Start")));
        QVERIFY(button()->isEnabled());
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_VERIFY(h.clock->dueAt(h.clock->now() + std::chrono::milliseconds(GeneralTab::kServiceRestMs)));
        h.clock->advance(std::chrono::milliseconds(GeneralTab::kServiceRestMs));
        QTRY_COMPARE(button()->text(), shell::translate(h.engine, QStringLiteral("Stop")));
    }

    void relayDelayTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enterable");
        QTest::addColumn<bool>("applicable");
        // A text can be enterable without being applicable: "0" and "3." must be allowed on the
        // way to "0.5" and "3.5", but neither is a usable delay by itself.
        QTest::newRow("zero") << QStringLiteral("0") << true << false;
        QTest::newRow("zero point zero") << QStringLiteral("0.0") << true << false;
        QTest::newRow("trailing point") << QStringLiteral("3.") << true << false;
        QTest::newRow("half") << QStringLiteral("0.5") << true << true;
        QTest::newRow("largest") << QStringLiteral("99.9") << true << true;
        // Empty means that the default applies, so it can be applied. It never passes through the
        // check for typed text, which the test accounts for.
        QTest::newRow("empty: the default") << QString() << true << true;
        QTest::newRow("hundred") << QStringLiteral("100") << false << false;
        QTest::newRow("two decimals") << QStringLiteral("1.25") << false << false;
        QTest::newRow("leading zero") << QStringLiteral("05") << false << false;
        QTest::newRow("negative") << QStringLiteral("-1") << false << false;
    }
    void relayDelayTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, enterable);
        QFETCH(bool, applicable);
        QCOMPARE(text.isEmpty() || settings::RelayDelayEditor::isDelayText(text), enterable);
        QCOMPARE(settings::RelayDelayEditor::canApply(text), applicable);
    }

    // Typing a refused text keeps the field and shows the line; "Apply"
    // shows only for an edit and stores the text; WebRTC off hides the row.
    void relayDelayEditor()
    {
        HomeHarness h;
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetLocalOption(QStringLiteral("relay-fallback-delay"), QStringLiteral("2"));
            co_await core.mainSetLocalOption(QStringLiteral("enable-webrtc"), QString());
        });
        GeneralView v(h);
        auto *editor = v.find<settings::RelayDelayEditor>(QStringLiteral("relayFallbackDelay"));
        QVERIFY(editor);
        QLineEdit *field = editor->field();
        QCOMPARE(field->text(), QStringLiteral("2"));
        QCOMPARE(field->width(), settings::RelayDelayEditor::kFieldWidth);
        // The placeholder tells which delay applies while the field is empty.
        QCOMPARE(field->placeholderText(), QStringLiteral("2.5"));
        QVERIFY(editor->applyButton()->isHidden());
        field->clear();
        typeText(field, QStringLiteral("1.25"));
        // "1.2" is taken, and the second decimal is refused while the rest stays. Likewise "100"
        // stops at "10".
        QCOMPARE(field->text(), QStringLiteral("1.2"));
        QVERIFY(editor->refusedLine()->isVisible());
        QCOMPARE(editor->refusedLine()->text(), QStringLiteral("Enter seconds above 0 and below 100, with at most one decimal."));
        field->clear();
        typeText(field, QStringLiteral("100"));
        QCOMPARE(field->text(), QStringLiteral("10"));
        typeText(field, QStringLiteral("."));
        QVERIFY(!editor->refusedLine()->isVisible());
        // "10." is an edit, so "Apply" is visible, but it is not a complete number, so the button
        // is disabled.
        QVERIFY(editor->applyButton()->isVisible());
        QVERIFY(!editor->applyButton()->isEnabled());
        QSignalSpy applied(editor, &settings::RelayDelayEditor::applied);
        // Enter must not get around the disabled button: the line appears and the stored "2"
        // remains.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(editor->refusedLine()->isVisible());
        QCOMPARE(localOption(h, "relay-fallback-delay"), QStringLiteral("2"));
        typeText(field, QStringLiteral("5"));
        QVERIFY(editor->applyButton()->isEnabled());
        QTest::mouseClick(editor->applyButton(), Qt::LeftButton);
        QVERIFY(applied.wait(10000));
        QCOMPARE(localOption(h, "relay-fallback-delay"), QStringLiteral("10.5"));
        QVERIFY(editor->applyButton()->isHidden());
        // The empty entry stores the default.
        field->clear();
        // clear() does not emit textEdited, which Qt keeps for edits by the user, so the signal is
        // sent by hand to have the editor notice the empty text.
        Q_EMIT field->textEdited(QString());
        QVERIFY(editor->applyButton()->isEnabled());
        QTest::mouseClick(editor->applyButton(), Qt::LeftButton);
        QVERIFY(applied.wait(10000));
        QCOMPARE(localOption(h, "relay-fallback-delay"), QString());

        QVERIFY(v.rebuiltBy([&] { QVERIFY(clickRow(v.option(QStringLiteral("enable-webrtc")))); }));
        QCOMPARE(localOption(h, "enable-webrtc"), QStringLiteral("N"));
        // Without WebRTC there is no relay to fall back to after a delay, and the editor goes from
        // the rebuilt tab.
        QTRY_VERIFY(!v.find(QStringLiteral("relayFallbackDelay")));
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetLocalOption(QStringLiteral("enable-webrtc"), QString());
        });
    }

    // Off also turns the minimized toolbar's button off, so on again shows it off.
    void monitorSwitch()
    {
        HomeHarness h;
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            // Both switches start on, so the loss of the second one can be seen.
            co_await core.mainSetLocalOption(QStringLiteral("allow-monitor-switch-main-toolbar"), QStringLiteral("Y"));
            co_await core.mainSetLocalOption(QStringLiteral("allow-monitor-switch-min-toolbar"), QStringLiteral("Y"));
        });
        GeneralView v(h);
        const QString mainKey = QStringLiteral("allow-monitor-switch-main-toolbar");
        const QString minKey = QStringLiteral("allow-monitor-switch-min-toolbar");
        QVERIFY(v.option(minKey)->shownValue());
        QVERIFY(v.rebuiltBy([&] { QVERIFY(clickRow(v.option(mainKey))); }));
        QTRY_VERIFY(!v.option(minKey));
        // The option must be cleared, not just its row hidden, or it would come back on with the
        // first switch.
        QCOMPARE(localOption(h, "allow-monitor-switch-min-toolbar"), QString());
        // A lower window leaves the new row outside the visible part, so the tab has a reason to
        // scroll.
        v.tab->resize(700, 300);
        QVERIFY(v.rebuiltBy([&] { QVERIFY(clickRow(v.option(mainKey))); }));
        QTRY_VERIFY(v.option(minKey));
        QVERIFY(!v.option(minKey)->shownValue());
        // Scrolled into view, centred.
        QTRY_VERIFY(v.tab->findChild<QVariantAnimation *>(QStringLiteral("scrollToMinToolbar")));
        // The animation object goes when it has finished, so its absence means that the scrolling
        // is over and positions can be measured.
        QTRY_VERIFY(!v.tab->findChild<QVariantAnimation *>(QStringLiteral("scrollToMinToolbar")));
        QWidget *row = v.option(minKey);
        // The row's place is mapped into the viewport; it has to lie there in full.
        const QRect shown(row->mapTo(v.tab->scrollArea()->viewport(), QPoint(0, 0)), row->size());
        QVERIFY(v.tab->scrollArea()->viewport()->rect().contains(shown));
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetLocalOption(QStringLiteral("allow-monitor-switch-main-toolbar"), QString());
        });
    }

    void recordingRows_data()
    {
        using Row = settings::RecordingFolderRow;
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("incomingOnly");
        QTest::addColumn<bool>("outgoingOnly");
        QTest::addColumn<QList<Row>>("rows");
        // The flag with each row tells whose folder it is: true for the service's, false for the
        // user's. An installed program has both, unless the build works in one direction only.
        QTest::newRow("installed") << true << false << false
                                   << QList<Row>{{QStringLiteral("Incoming"), true}, {QStringLiteral("Outgoing"), false}};
        QTest::newRow("installed, incoming only") << true << true << false << QList<Row>{{QStringLiteral("Directory"), true}};
        QTest::newRow("installed, outgoing only") << true << false << true << QList<Row>{{QStringLiteral("Directory"), false}};
        QTest::newRow("not installed") << false << false << false << QList<Row>{{QStringLiteral("Directory"), false}};
        // A program that is not installed has no service, so even an incoming-only one shows the
        // user's folder.
        QTest::newRow("not installed, incoming only") << false << true << false << QList<Row>{{QStringLiteral("Directory"), false}};
    }
    void recordingRows()
    {
        QFETCH(bool, installed);
        QFETCH(bool, incomingOnly);
        QFETCH(bool, outgoingOnly);
        QFETCH(QList<settings::RecordingFolderRow>, rows);
        QCOMPARE(settings::recordingFolderRows(installed, incomingOnly, outgoingOnly), rows);
    }

    // The folders the core names; one that exists opens as a file URL; a
    // chosen folder is stored and shown, a cancelled picker changes nothing.
    void recordingCard()
    {
        HomeHarness h;
        QTemporaryDir chosen;
        QList<QUrl> opened;
        // A copy of the services with one of them replaced, so that opening a folder is recorded
        // and starts no program, while the rest works as before.
        shell::MsgBoxServices services = shell::msgBoxServices(h.engine);
        services.openUrl = [&opened](const QUrl &url) { opened << url; };
        shell::setMsgBoxServices(h.engine, services);
        auto picker = std::make_shared<engine::FakeFolderPicker>();
        // Registered before the tab is built and used, so that no real folder dialog appears.
        h.engine.registry().put<engine::FolderPicker>(picker);
        GeneralView v(h);
        QCOMPARE(v.find<QLabel>(QStringLiteral("serviceFolderLabel"))->text(), shell::translate(h.engine, QStringLiteral("Incoming")) + QStringLiteral(":"));
        QCOMPARE(v.find<QLabel>(QStringLiteral("userFolderLabel"))->text(), shell::translate(h.engine, QStringLiteral("Outgoing")) + QStringLiteral(":"));
        QCOMPARE(v.find<QLabel>(QStringLiteral("serviceFolder"))->text(), h.core().mainVideoSaveDirectory(true));
        const QByteArray before = storeDigest("local.json");
        QVERIFY(!before.isEmpty());
        QTest::mouseClick(v.find<QPushButton>(QStringLiteral("changeFolder")), Qt::LeftButton);
        // The picker has no answer yet, which stands for a cancelled dialog. That it was shown is
        // checked, so the unchanged store means something.
        QTRY_COMPARE(picker->titles.size(), 1);
        h.settle();
        QCOMPARE(storeDigest("local.json"), before);
        picker->answer = chosen.path();
        QVERIFY(v.rebuiltBy([&] { QTest::mouseClick(v.find<QPushButton>(QStringLiteral("changeFolder")), Qt::LeftButton); }));
        QCOMPARE(localOption(h, "video-save-directory"), chosen.path());
        auto *folder = v.find<QLabel>(QStringLiteral("userFolder"));
        QCOMPARE(folder->text(), chosen.path());
        // The underline marks a folder that exists and can be opened.
        QVERIFY(folder->font().underline());
        QTest::mouseClick(folder, Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(chosen.path())});
        // A folder that is gone is plain text and opens nothing.
        const QString gone = chosen.path() + QStringLiteral("/gone");
        withCore([gone](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetLocalOption(QStringLiteral("video-save-directory"), gone); });
        // The second tab combines two things: a folder that does not exist and a key fixed by the
        // build, which disables the button for changing it.
        control({{"op", "fixed_options"}, {"keys", QJsonArray{QStringLiteral("video-save-directory")}}});
        GeneralView again(h);
        folder = again.find<QLabel>(QStringLiteral("userFolder"));
        QVERIFY(!folder->font().underline());
        QTest::mouseClick(folder, Qt::LeftButton);
        // Still the one URL from before.
        QCOMPARE(opened.size(), 1);
        QVERIFY(!again.find<QPushButton>(QStringLiteral("changeFolder"))->isEnabled());
        withCore([](QuillonImpl &core) -> QCoro::Task<void> { co_await core.mainSetLocalOption(QStringLiteral("video-save-directory"), QString()); });
    }

    // Notes need a sign-in: a closed sign-in dialog leaves the option off;
    // a sign-in stores it, and the Account tab shows the user at once.
    void noteAsksForSignIn()
    {
        // Declared before the harness, so it is still there when the harness closes its
        // connections.
        DirectoryServer server;
        QVERIFY(server.start());
        server.addUser(DirectoryServer::User::make(QStringLiteral("ann"), QStringLiteral("ann-pass-1"), QStringLiteral("Ann")));
        HomeHarness h;
        withCore([&server](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetOption(QStringLiteral("api-server"), server.url());
            co_await core.mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString());
        });
        // The Account tab is open during the whole test, so it shows whether it follows the
        // sign-in without being built again.
        settings::ClassicAccountTab account(h.engine);
        account.show();
        QCOMPARE(account.button()->text(), shell::translate(h.engine, QStringLiteral("Login")));
        QVERIFY(account.userBox()->isHidden());
        GeneralView v(h);
        auto *note = v.option(QStringLiteral("allow-ask-for-note"));
        QSignalSpy changed(note, &settings::OptionCheckBox::changed);
        // The dialog is looked up anew, since a second one opens after the first is closed.
        auto dialog = [&h] { return h.window.findChild<QWidget *>(QStringLiteral("loginDialog")); };
        QTest::mouseClick(note->checkBox(), Qt::LeftButton);
        QTRY_VERIFY(dialog() && dialog()->isVisible());
        QTRY_VERIFY(dialog()->findChild<dialogs::DialogTextField *>(QStringLiteral("usernameField")));
        QTest::keyClick(dialog()->findChild<dialogs::DialogTextField *>(QStringLiteral("usernameField"))->lineEdit(), Qt::Key_Escape);
        // The row reports back although nothing was stored; it has to return to unticked after the
        // closed dialog.
        QVERIFY(changed.wait(10000));
        QVERIFY(!note->shownValue());
        QCOMPARE(localOption(h, "allow-ask-for-note"), QString());

        QTest::mouseClick(note->checkBox(), Qt::LeftButton);
        QTRY_VERIFY(dialog() && dialog()->isVisible() && dialog()->findChild<dialogs::DialogTextField *>(QStringLiteral("usernameField")));
        QLineEdit *name = dialog()->findChild<dialogs::DialogTextField *>(QStringLiteral("usernameField"))->lineEdit();
        // The field is emptied first, as typing adds to whatever the dialog may have filled in.
        name->clear();
        typeText(name, QStringLiteral("ann"));
        typeText(dialog()->findChild<dialogs::PasswordWidget *>(QStringLiteral("passwordField"))->field()->lineEdit(), QStringLiteral("ann-pass-1"));
        QTest::mouseClick(dialog()->findChild<QPushButton *>(QStringLiteral("loginButton")), Qt::LeftButton);
        // The second report comes after the sign-in at the server, so it gets more time than the
        // usual polling allows.
        QTRY_VERIFY_WITH_TIMEOUT(changed.size() == 2, 20000);
        QVERIFY(note->shownValue());
        QCOMPARE(localOption(h, "allow-ask-for-note"), QStringLiteral("Y"));
        QCOMPARE(account.button()->text(), shell::translate(h.engine, QStringLiteral("Logout")) + QStringLiteral(" (Ann (@ann))"));
        QVERIFY(account.userBox()->isVisibleTo(&account));
        QCOMPARE(account.findChild<QLabel *>(QStringLiteral("userHandle"))->text(), QStringLiteral("@ann"));
        // The server's address and the note option are not among the keys init() clears, so they
        // are put back here.
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetOption(QStringLiteral("api-server"), QString());
            co_await core.mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString());
        });
        await(h.session()->userModel->logOut());
    }

    void accountLabel_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shownName");
        // The label adds the user name when the display name differs from it; an equal or a blank
        // one leaves the user name alone.
        QTest::newRow("display name") << QStringLiteral("Ann") << QStringLiteral("Ann (@ann)") << QStringLiteral("Ann");
        QTest::newRow("the user name again") << QStringLiteral("ann") << QStringLiteral("ann") << QStringLiteral("ann");
        QTest::newRow("blank display name") << QStringLiteral("  ") << QStringLiteral("ann") << QStringLiteral("ann");
    }
    void accountLabel()
    {
        QFETCH(QString, displayName);
        QFETCH(QString, label);
        QFETCH(QString, shownName);
        HomeHarness &h = rowHarness();
        settings::ClassicAccountTab account(h.engine);
        account.resize(600, 400);
        account.show();
        auto users = h.session()->userModel;
        users->displayName.set(displayName);
        users->userName.set(QStringLiteral("ann"));
        QCOMPARE(account.button()->text(), shell::translate(h.engine, QStringLiteral("Logout")) + QStringLiteral(" (") + label + QStringLiteral(")"));
        QCOMPARE(account.findChild<QLabel *>(QStringLiteral("userDisplayName"))->property("fullText").toString(), shownName);
        // An empty user name means signed out, and the tab must return to "Login" by itself.
        users->userName.set(QString());
        users->displayName.set(QString());
        QCOMPARE(account.button()->text(), shell::translate(h.engine, QStringLiteral("Login")));
        QVERIFY(account.userBox()->isHidden());
    }

    // The incoming card: three radios and the box always, the printer list
    // only with printers; the choice locks what does not apply.
    void printerTab()
    {
        HomeHarness h;
        withCore([](QuillonImpl &core) -> QCoro::Task<void> {
            co_await core.mainSetLocalOption(QLatin1String(session::kPrinterJobActionOption), QString());
            co_await core.mainSetLocalOption(QLatin1String(session::kPrinterSelectedNameOption), QString());
        });
        control({{"op", "set_printers"}, {"printers", QJsonArray()}});
        {
            // A tab without printers, in a block of its own so that it is gone before the list
            // changes.
            settings::PrinterTab tab(h.engine);
            QCOMPARE(tab.findChildren<settings::Radio *>().size(), 3);
            QVERIFY(!tab.findChild<QComboBox *>(QStringLiteral("printerBox")));
            QVERIFY(tab.findChild<settings::OptionCheckBox *>(QStringLiteral("option_allow-printer-auto-print"))->isUsable());
        }
        control({{"op", "set_printers"}, {"printers", QJsonArray{"Office", "Lab"}}});
        settings::PrinterTab tab(h.engine);
        tab.resize(600, 600);
        tab.show();
        auto box = [&tab] { return tab.findChild<QComboBox *>(QStringLiteral("printerBox")); };
        auto autoPrint = [&tab] { return tab.findChild<settings::OptionCheckBox *>(QStringLiteral("option_allow-printer-auto-print")); };
        auto radio = [&tab](const char *name) { return tab.findChild<settings::Radio *>(QStringLiteral("printerAction_") + QLatin1String(name)); };
        // The box is there because printers exist, but it is disabled while the default printer is
        // to be used.
        QVERIFY(box() && !box()->isEnabled());
        QVERIFY(radio("default")->radio()->isChecked());
        QSignalSpy rebuilt(&tab, &settings::PrinterTab::rebuilt);
        QTest::mouseClick(radio("dismiss")->radio(), Qt::LeftButton);
        QVERIFY(rebuilt.wait(10000));
        QCOMPARE(localOption(h, session::kPrinterJobActionOption), QStringLiteral("dismiss"));
        // Dismissed jobs are not printed, so printing automatically has nothing to apply to.
        QVERIFY(!autoPrint()->isUsable());
        // Nothing chosen yet: the first printer comes with the choice, which stays.
        QTest::mouseClick(radio("selected")->radio(), Qt::LeftButton);
        QVERIFY(rebuilt.wait(10000));
        QCOMPARE(localOption(h, session::kPrinterJobActionOption), QStringLiteral("selected"));
        QVERIFY(radio("selected")->radio()->isChecked());
        QVERIFY(box()->isEnabled());
        // Choosing "selected" with no name stored takes the first printer, so the choice does not
        // stand there without a target.
        QCOMPARE(box()->currentText(), QStringLiteral("Office"));
        QVERIFY(autoPrint()->isUsable());
        box()->setCurrentIndex(1);
        Q_EMIT box()->activated(1);
        QVERIFY(rebuilt.wait(10000));
        QCOMPARE(localOption(h, session::kPrinterSelectedNameOption), QStringLiteral("Lab"));
        QCOMPARE(box()->currentText(), QStringLiteral("Lab"));
        // The chosen printer is gone: the default printer, the first remaining one named.
        control({{"op", "set_printers"}, {"printers", QJsonArray{"Office"}}});
        // Nothing tells the tab of a removed printer here, so the test rebuilds it. The rebuild
        // finds that "Lab" is gone and writes the corrected choice, which is polled.
        tab.rebuild();
        QTRY_COMPARE(localOption(h, session::kPrinterJobActionOption), QString());
        QTRY_COMPARE(localOption(h, session::kPrinterSelectedNameOption), QStringLiteral("Office"));
        QVERIFY(radio("default")->radio()->isChecked());
        QVERIFY(!box()->isEnabled());
        control({{"op", "set_printers"}, {"printers", QJsonArray()}});
    }

    void printerOutgoingCard_data()
    {
        QTest::addColumn<QJsonObject>("driver");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("key");
        // The driver's system requirement is Windows's: elsewhere no card.
        QTest::newRow("unsupported system") << QJsonObject{{"supported", false}} << true << QStringLiteral("-");
        QTest::newRow("not installed") << QJsonObject{{"supported", true}} << false << QStringLiteral("printer-requires-installed-{%1}-client-tip");
        QTest::newRow("driver missing") << QJsonObject{{"supported", true}, {"installed", false}} << true << QString();
        QTest::newRow("ready") << QJsonObject{{"supported", true}, {"installed", true}} << true << QStringLiteral("printer-{%1}-ready-tip");
    }
    void printerOutgoingCard()
    {
        QFETCH(QJsonObject, driver);
        QFETCH(bool, installed);
        QFETCH(QString, key);
        control({{"op", "device"}, {"installed", installed}, {"printer_driver", driver}});
        HomeHarness &h = rowHarness();
        settings::PrinterTab tab(h.engine);
        auto *line = tab.findChild<QLabel *>(QStringLiteral("printerState"));
        if (key == QLatin1String("-")) {
            QVERIFY(!line && !tab.findChild<settings::PrinterNotInstalledTip *>());
            for (QLabel *label : tab.findChildren<QLabel *>())
                QVERIFY2(!label->text().contains(QStringLiteral("Windows")), qPrintable(label->text()));
            // What remains is the card for incoming jobs.
            QCOMPARE(tab.findChildren<settings::Card *>().size(), 1);
        } else if (key.isEmpty()) {
            QVERIFY(!line);
            QVERIFY(tab.findChild<settings::PrinterNotInstalledTip *>());
        } else {
            QVERIFY(line);
            // The program's name goes into the key before it is translated, since the braces
            // around it belong to the key.
            QCOMPARE(line->text(), shell::translate(h.engine, key.contains(QLatin1String("%1")) ? key.arg(h.core().mainGetAppNameSync()) : key));
        }
    }

    // The card shows only with a stored selection; "OK" clears it, a
    // failure is an "Error" box with the core's text and the card stays.
    void waylandCard()
    {
        control({{"op", "device"}, {"wayland_restore_token", "token-1"}, {"wayland_clear_error", "The portal refused."}});
        HomeHarness h;
        settings::WaylandCard card(h.engine);
        card.show();
        QSignalSpy refreshed(&card, &settings::WaylandCard::refreshed);
        // The card asks the core for the token after it is built, so whether there is one is known
        // with the first refresh.
        QVERIFY(refreshed.wait(10000));
        QVERIFY(card.hasToken());
        QVERIFY(card.clearButton()->styleSheet().contains(QStringLiteral("#bf")));
        QTest::mouseClick(card.clearButton(), Qt::LeftButton);
        QTRY_VERIFY(openDialog(h));
        QVERIFY(dialogShows(h, shell::translate(h.engine, QStringLiteral("Confirmation"))));
        QVERIFY(pressDialogButton(h, "Cancel"));
        QTRY_VERIFY(!openDialog(h));
        // Cancelling must leave the token in place.
        QVERIFY(card.hasToken());
        QTest::mouseClick(card.clearButton(), Qt::LeftButton);
        QTRY_VERIFY(openDialog(h));
        QVERIFY(pressDialogButton(h, "OK"));
        // "OK" closes the question and the failure opens another box, so the test waits for its
        // title and then looks for the core's own text.
        QTRY_VERIFY(dialogShows(h, shell::translate(h.engine, QStringLiteral("Error"))));
        QVERIFY(dialogShows(h, QStringLiteral("The portal refused.")));
        QVERIFY(card.hasToken());
        // Takes the error box away; otherwise openDialog would still find it when the next
        // question is expected.
        h.session()->dialogManager().dismissAll();
        control({{"op", "device"}, {"wayland_clear_error", ""}});
        QTest::mouseClick(card.clearButton(), Qt::LeftButton);
        QTRY_VERIFY(openDialog(h));
        QVERIFY(pressDialogButton(h, "OK"));
        QTRY_VERIFY(!card.hasToken());
        // Without a token the card has no button left, and the core confirms that the token is
        // gone.
        QVERIFY(!card.clearButton());
        QCOMPARE(await(h.core().mainHandleWaylandScreencastRestoreToken(QStringLiteral("wayland-restore-token"), QStringLiteral("get"))),
                 QString());
    }

    // Every option of the General, Printer and shortcut cards goes to the
    // store and comes back in a new tab.
    void generalRoundTrip()
    {
        // The rows for the wallpaper and the hardware codec exist only on a device that supports
        // them.
        control({{"op", "device"}, {"remove_wallpaper", true}, {"hwcodec", true}});
        HomeHarness h;
        GeneralView v(h);
        QVERIFY(v.loaded("wallpaper"));
        // Direct3D and DirectX rows are Windows's alone.
        QVERIFY(!v.option(QStringLiteral("allow-d3d-render")) && !v.option(QStringLiteral("enable-directx-capture")));
        // The keys are split by the family they are stored in, because the probe's answer is read
        // under "local" for these and under "option" for the next list.
        const char *const local[] = {"enable-confirm-closing-tabs", "allow-multi-edge-toolbar-dock", "enable-open-new-connections-in-tabs",
                                     "enable-port-forward-mux", "enable-check-update", "enable-tcp-punch",
                                     "enable-udp-punch", "enable-ipv6-punch", "allow-sync-clipboard-between-sessions",
                                     "keep-awake-during-outgoing-sessions", "allow-monitor-switch-main-toolbar",
                                     "allow-auto-record-outgoing", "use-texture-render", "enable-webrtc"};
        const char *const global[] = {"enable-abr", "allow-remove-wallpaper", "allow-auto-update", "allow-auto-record-incoming",
                                      "enable-hwcodec"};
        // Each row changed once, then one second process reads them all.
        QHash<QString, bool> shown;
        // Changes one row and notes what it shows afterwards. False covers a missing row, a click
        // without an answer and a value that stayed; the key is printed by the caller.
        auto change = [&](const char *key) {
            settings::OptionCheckBox *row = v.option(QLatin1String(key));
            if (!row)
                return false;
            const bool before = row->shownValue();
            // These rows build the tab again: the next row is looked up after that.
            const QStringList rebuilding{QStringLiteral("allow-monitor-switch-main-toolbar"), QStringLiteral("enable-webrtc"),
                                         QStringLiteral("allow-remove-wallpaper")};
            // Set inside the closure, since rebuiltBy reports the rebuild and not whether the
            // click itself worked.
            bool clicked = false;
            if (rebuilding.contains(QLatin1String(key))) {
                if (!v.rebuiltBy([&] { clicked = clickRow(row); }))
                    return false;
                // The wallpaper's row comes back with the core's answer.
                if (!QTest::qWaitFor([&] { return v.option(QLatin1String(key)) != nullptr; }, 10000))
                    return false;
                // The clicked row went with the rebuild; the value has to be read from the new
                // one.
                row = v.option(QLatin1String(key));
            } else {
                clicked = clickRow(row);
            }
            if (!clicked || !row || row->shownValue() == before)
                return false;
            shown.insert(QLatin1String(key), row->shownValue());
            return true;
        };
        QStringList keys;
        for (const char *key : local) {
            QVERIFY2(change(key), key);
            keys << QLatin1String(key);
        }
        for (const char *key : global) {
            QVERIFY2(change(key), key);
            keys << QLatin1String(key);
        }
        QProcess process;
        process.start(QStringLiteral(TAVELIN_LIBRARY_DIR "/core_probe"), QStringList{libraryPath("quillon"), QStringLiteral("--many")} + keys);
        QVERIFY(process.waitForFinished(30000));
        const QJsonObject stored = QJsonDocument::fromJson(process.readAllStandardOutput().trimmed()).object();
        // A new tab, whose rows come from the store and not from the clicks.
        GeneralView fresh(h);
        QVERIFY(fresh.loaded("wallpaper"));
        for (const char *key : local) {
            const QString text = stored.value(QLatin1String(key)).toObject().value(QStringLiteral("local")).toString();
            QVERIFY2(shell::option2bool(QLatin1String(key), text) == shown.value(QLatin1String(key)), key);
            QVERIFY2(fresh.option(QLatin1String(key))->shownValue() == shown.value(QLatin1String(key)), key);
        }
        for (const char *key : global) {
            const QString text = stored.value(QLatin1String(key)).toObject().value(QStringLiteral("option")).toString();
            QVERIFY2(shell::option2bool(QLatin1String(key), text) == shown.value(QLatin1String(key)), key);
            QVERIFY2(fresh.option(QLatin1String(key))->shownValue() == shown.value(QLatin1String(key)), key);
        }
        // The core's own answer about texture rendering has to agree with what was stored.
        QCOMPARE(stored.value(QStringLiteral("use-texture-render")).toObject().value(QStringLiteral("local")).toString(),
                 h.core().mainGetUseTextureRender() ? QStringLiteral("Y") : QStringLiteral("N"));
        // The wallpaper's test, once it is on.
        QTRY_VERIFY(v.find<settings::SettingCountDownButton>(QStringLiteral("testWallpaper")) || !v.option(QStringLiteral("allow-remove-wallpaper"))->shownValue());
        // The button for testing exists while the option is on. If the round trip left it off, one
        // more click turns it on.
        if (!v.find(QStringLiteral("testWallpaper")))
            QVERIFY(v.rebuiltBy([&] { QVERIFY(clickRow(v.option(QStringLiteral("allow-remove-wallpaper")))); }));
        QTRY_VERIFY(v.find<settings::SettingCountDownButton>(QStringLiteral("testWallpaper")));
        QTest::mouseClick(v.find<settings::SettingCountDownButton>(QStringLiteral("testWallpaper")), Qt::LeftButton);
        // The core is asked to show the test for five seconds.
        QTRY_COMPARE(firstJournalArgs("main_test_wallpaper"), QJsonArray{5});

        // The shortcut card over the stored settings.
        const bool enabled = input::ShortcutModel::isEnabled(h.engine);
        QVERIFY(v.rebuiltBy([&] { QVERIFY(clickRow(v.find<settings::OptionCheckBox>(QStringLiteral("shortcutsEnabled")))); }));
        QCOMPARE(input::ShortcutModel::isEnabled(h.engine), !enabled);
        // The row for passing shortcuts through exists only while shortcuts are enabled, so they
        // are switched on again if the click before turned them off.
        if (!input::ShortcutModel::isEnabled(h.engine))
            QVERIFY(v.rebuiltBy([&] { QVERIFY(clickRow(v.find<settings::OptionCheckBox>(QStringLiteral("shortcutsEnabled")))); }));
        QTRY_VERIFY(v.find<settings::OptionCheckBox>(QStringLiteral("shortcutsPassThrough")));
        const bool through = input::ShortcutModel::isPassThrough(h.engine);
        QVERIFY(v.rebuiltBy([&] { QVERIFY(clickRow(v.find<settings::OptionCheckBox>(QStringLiteral("shortcutsPassThrough")))); }));
        QCOMPARE(input::ShortcutModel::isPassThrough(h.engine), !through);
        GeneralView again(h);
        QCOMPARE(again.find<settings::OptionCheckBox>(QStringLiteral("shortcutsPassThrough"))->shownValue(), !through);
        // "Configure shortcuts..." opens the page inside the tab; its back action returns.
        QTRY_VERIFY(v.find<QPushButton>(QStringLiteral("configureShortcuts")));
        QTest::mouseClick(v.find<QPushButton>(QStringLiteral("configureShortcuts")), Qt::LeftButton);
        QVERIFY(v.tab->shortcutsPage() && v.tab->shortcutsPage()->isVisible());
        control({{"op", "device"}, {"remove_wallpaper", false}, {"hwcodec", false}});
    }

    // ---- About ----

    void aboutShowsTheTrimmedVersion_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("blanks around") << QStringLiteral(" 1.2.3 ") << QStringLiteral("1.2.3");
        // An empty answer leaves the dash that also stands there while the version is unknown.
        QTest::newRow("empty") << QString() << QStringLiteral("—");
    }
    void aboutShowsTheTrimmedVersion()
    {
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        HomeHarness &h = rowHarness();
        const QString word = shell::translate(h.engine, QStringLiteral("版本")) + QLatin1Char(' ');
        int asked = 0;
        // The answer is held back for 20 ms, so the test can see the dash before it arrives.
        settings::DesktopAboutPage page(h.engine, [&asked, answer]() -> QCoro::Task<QString> {
            ++asked;
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            co_return answer;
        });
        QCOMPARE(page.versionText(), word + QStringLiteral("—"));
        QTRY_COMPARE(page.versionText(), word + shown);
        // The version is asked for once, however often the text is painted.
        QCOMPARE(asked, 1);
    }

    void theProgramsOwnVersion()
    {
        HomeHarness h;
        // Without a function of its own to ask, the page shows the version the program was built
        // with.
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
        // Started without waiting for it, because it ends when the dialog does. The lambda stays
        // alive to the end of the test, and with it the captures its coroutine uses.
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
        // Opening the licence must leave the notices on the screen; they end with their own
        // button.
        QVERIFY(!closed);
        QVERIFY(find("noticesDone")->isVisible());
        QTest::mouseClick(find("noticesDone"), Qt::LeftButton);
        QTRY_VERIFY(closed);
    }
};

// The class is declared in a .cpp file and has Q_OBJECT, so the code moc generates for it is
// included below the class.
TAVELIN_TEST(TstSettings)
#include "tst_settings.moc"
