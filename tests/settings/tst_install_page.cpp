// The install window over the stand-in core: its options and printer check,
// the folder choice and check on real temporary folders, the recorded
// installation, the window's close, and the printer driver hint.
#include "core_fixture.h"
#include "log_capture.h"
#include "manual_session_clock.h"
#include "platform_fixture.h"
#include "sim_control.h"
#include "test_main.h"

#include "bridge/platform_ffi.h"
#include "engine/fake_window_plugins.h"
#include "engine/folder_picker.h"
#include "session/ffi.h"
#include "settings/install_page.h"
#include "shell/app_start.h"
#include "ui/desktop_tab_controller.h"
#include "ui/overlay_dialog_manager.h"

#include <QCheckBox>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

#include <unistd.h>

using namespace quillon;
using namespace tavelin::test;
using settings::InstallPageBody;

namespace {

// The overlay manager finds the folder dialog by this tag; the tests use it for both the warning
// and the error form.
const QString kDialogTag = QStringLiteral("install-directory");

// The path is worked out from the environment on each call. A file here means an installation was
// recorded, so tests of refused installations check that it is absent.
QString installRecordPath()
{
    return QDir(qEnvironmentVariable("QUILLON_CONFIG_DIR")).filePath(QStringLiteral("install.json"));
}

// The install window as `tavelin --install` starts it, with a manual clock
// and a scripted folder picker.
struct InstallWindow : KeptEngine
{
    // The clock, the picker and the optional reader go into the registry before app.main() runs,
    // so the page finds them when it is built. A null reader is not registered, which leaves the
    // page with its own way of listing folders. The await runs main() to its end, so body() can be
    // used once the constructor returns.
    explicit InstallWindow(std::shared_ptr<settings::InstallDirectoryReader> reader = {})
        : manager(size)
        , app({&window, &engine, &manager, &size, libraryPath("quillon"), std::make_shared<ScriptedFacts>()})
    {
        // The screen has to be known before main() places the window; windowShowsThePage() checks
        // the centring against it.
        size.setScreens(kOneScreen);
        engine.registry().put<session::SessionClock>(clock);
        engine.registry().put<engine::FolderPicker>(picker);
        if (reader)
            engine.registry().put(reader);
        await(app.main({QStringLiteral("--install")}));
        window.resize(800, 600);
        window.show();
    }
    // Hides the window and lets the event loop run for 20 ms while the members still exist, so
    // that queued work does not meet a half-destroyed window.
    ~InstallWindow()
    {
        window.hide();
        QTest::qWait(20);
    }

    InstallPageBody *body() { return window.findChild<InstallPageBody *>(); }
    QuillonImpl &core() { return PlatformFFI::instance(engine).ffiBind(); }
    shell::OverlayDialogManager &dialogs() { return engine.registry().find<session::FFI>()->dialogManager(); }
    // Null while no dialog is shown under the tag, which lets tests poll it with QTRY_VERIFY and
    // check that a dialog has gone.
    QWidget *dialog() { return dialogs().dialogWidget(kDialogTag); }
    // Joins the texts of all labels in the dialog, so a test can look for a sentence without
    // knowing which label holds it. Without a dialog the result is empty.
    QString dialogText()
    {
        QWidget *shown = dialog();
        QStringList texts;
        for (auto *label : shown ? shown->findChildren<QLabel *>() : QList<QLabel *>())
            texts.append(label->text());
        return texts.join(QLatin1Char('|'));
    }
    // Answers false when the dialog or the named button is missing, so the caller's QVERIFY fails
    // instead of a null pointer being used.
    bool pressInDialog(const char *name)
    {
        QWidget *shown = dialog();
        auto *button = shown ? shown->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
        if (!button)
            return false;
        button->click();
        return true;
    }
    // Picks folder through "Change Path"; answers the path the page shows then.
    QString choose(const QString &folder)
    {
        picker->answer = folder;
        // The wait ends when the shown path differs from this one, so folder must lead to a new
        // path; choosing the one already shown would wait the full 10 seconds and warn. The answer
        // need not equal folder: choosing /tmp/x shows /tmp/x/Tavelin. A timeout only warns, and
        // the caller's comparison decides the test.
        const QString before = body()->pathText();
        body()->changePathButton()->click();
        if (!QTest::qWaitFor([&] { return body()->pathText() != before; }, 10000))
            qWarning("the chosen folder did not show");
        return body()->pathText();
    }

    // Members are built in this order and destroyed in reverse. The app takes pointers to the
    // window, size and manager, so it must stay last: it is then built after them and gone before
    // them. The engine comes from the base class and outlives them all.
    QMainWindow window;
    engine::FakeWindowSize size;
    engine::FakeWindowManager manager;
    std::shared_ptr<ManualSessionClock> clock = std::make_shared<ManualSessionClock>();
    std::shared_ptr<engine::FakeFolderPicker> picker = std::make_shared<engine::FakeFolderPicker>();
    shell::WindowApp app;
};

// Asks in a separate process, so the answer can't come from the memory of this one. If the probe
// can't start, times out or exits with an error, the object holds only "failed" with the error
// output; "installed" then reads as false and the test fails.
QJsonObject probeInstalled()
{
    QProcess process;
    process.start(QStringLiteral(TAVELIN_LIBRARY_DIR "/core_probe"), {libraryPath("quillon"), QStringLiteral("--installed")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {{QStringLiteral("failed"), QString::fromUtf8(process.readAllStandardError())}};
    return QJsonDocument::fromJson(process.readAllStandardOutput().trimmed()).object();
}

} // namespace

// A test first sets up the device with setDevice(), then builds an InstallWindow, whose page reads
// the options and starts the printer check. Pressing Install leads through the folder check,
// perhaps a dialog, to the core, and ends in installStepFinished, also when nothing was installed.
// The journal then shows what the core was asked, and the record file what it kept.
class TstInstallPage : public QObject
{
    Q_OBJECT

    SimControl control;

    // The arguments of each installation call in journal order. Each entry is itself an array of
    // the options text and the path.
    QJsonArray installCalls()
    {
        QJsonArray out;
        for (const auto &entry : control.entries()) {
            if (entry[QStringLiteral("op")].toString() == QLatin1String("install_install_me"))
                out.append(entry[QStringLiteral("args")]);
        }
        return out;
    }
    // Each call starts again from the device's defaults, so a field set by an earlier call and not
    // named here is gone. printerHint() relies on this to drop its install_error.
    void setDevice(QJsonObject fields)
    {
        fields[QStringLiteral("op")] = QStringLiteral("device");
        fields[QStringLiteral("reset")] = true;
        fields[QStringLiteral("connecting_ms")] = 0;
        control(fields);
    }

private Q_SLOTS:
    void init()
    {
        // A record left behind would make the next window start as an installed copy, with the
        // recorded folder in its field.
        QFile::remove(installRecordPath());
        control({{"op", "reset"}});
        setDevice({});
        control.journal(true);
    }
    void cleanup()
    {
        // A failed check leaves a test function early. If that happens while a reply is held, the
        // release here keeps the next test from waiting on it.
        control({{"op", "release_reply"}});
        control.journal(false);
        // The executable's tests share one configuration folder.
        QFile::remove(installRecordPath());
    }
    void cleanupTestCase() { setDevice({}); }

    void windowShowsThePage()
    {
        InstallWindow w;
        InstallPageBody *body = w.body();
        QVERIFY(body);
        const QStringList methods = w.manager.methods();
        QVERIFY(methods.contains(QStringLiteral("show")));
        QCOMPARE(w.manager.frame().size(), QSize(800, 600));
        // QRect halves its corners and rounds down: the screen's centre is ((0 + 1919) / 2, (0 +
        // 1039) / 2) = (959, 519). An 800 by 600 frame at (560, 220) has the same one, from (560 +
        // 1359) / 2 and (220 + 819) / 2.
        QCOMPARE(w.manager.frame().center(), QRect(0, 0, 1920, 1040).center());
        QCOMPARE(body->findChild<QLabel *>(QStringLiteral("installTitle"))->text(), QStringLiteral("Installation"));
        auto tabs = w.engine.registry().find<shell::DesktopTabController>();
        QVERIFY(tabs);
        QCOMPARE(tabs->state.value().tabs.size(), 1);
        QCOMPARE(tabs->state.value().tabs.first().key, QStringLiteral("install"));
        // While the page is open the window holds back its close;
        // cancelClosesTheSessionAndTheWindow() checks that this is lifted again.
        QVERIFY(w.manager.isPreventClose());
        // The default folder, and every button usable.
        QVERIFY(body->pathText().endsWith(QStringLiteral("/.local/share/Tavelin")));
        QVERIFY(body->buttonsEnabled() && body->cancelEnabled() && !body->progressShown());
        QVERIFY(body->runWithoutInstallButton());
        QCOMPARE(body->optionBox(2)->text(), QStringLiteral("Install Tavelin Printer"));
    }

    // PRINTER alone decides whether the check runs, and the driver's answer then decides the box.
    // In the first row the driver is installed, yet the box stays off because PRINTER is absent.
    // Options that are not an object give the same result as none: both shortcuts on, printer off,
    // no check.
    void installOptionsAndPrinterCheck_data()
    {
        QTest::addColumn<QJsonValue>("options");
        QTest::addColumn<QJsonValue>("driverInstalled");
        QTest::addColumn<bool>("checks");
        QTest::addColumn<bool>("startMenu");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<bool>("printer");
        const QJsonObject shortcutsOnly{{"STARTMENUSHORTCUTS", "1"}, {"DESKTOPSHORTCUTS", "0"}};
        const QJsonObject withPrinter{{"STARTMENUSHORTCUTS", "0"}, {"PRINTER", "1"}};
        QTest::newRow("no PRINTER: off, no check") << QJsonValue(shortcutsOnly) << QJsonValue(true) << false << true << false << false;
        QTest::newRow("driver installed: ticked") << QJsonValue(withPrinter) << QJsonValue(true) << true << false << true << true;
        QTest::newRow("driver missing: cleared") << QJsonValue(withPrinter) << QJsonValue(false) << true << false << true << false;
        QTest::newRow("not an object: defaults") << QJsonValue(QStringLiteral("[1, 2]")) << QJsonValue(true) << false << true << true << false;
        QTest::newRow("unset: defaults") << QJsonValue() << QJsonValue(true) << false << true << true << false;
    }
    void installOptionsAndPrinterCheck()
    {
        QFETCH(QJsonValue, options);
        QFETCH(QJsonValue, driverInstalled);
        QFETCH(bool, checks);
        QFETCH(bool, startMenu);
        QFETCH(bool, desktop);
        QFETCH(bool, printer);
        QJsonObject device{{"printer_driver", QJsonObject{{"supported", true}, {"installed", driverInstalled}}}};
        // The "unset" row holds a null value and must send no install_options field at all; the
        // text row does send one, which the page then can't use.
        if (!options.isNull())
            device[QStringLiteral("install_options")] = options;
        setDevice(device);
        InstallWindow w;
        InstallPageBody *body = w.body();
        // The check holds the page until the core answers.
        QCOMPARE(body->progressShown(), checks);
        QCOMPARE(body->buttonsEnabled(), !checks);
        // The one pending timer is the check's time limit. It must be back to 0 at the end, or it
        // could still fire after the answer has been taken.
        QCOMPARE(w.clock->pending(), checks ? 1 : 0);
        if (checks) {
            // wait() counts only a signal that arrives while it runs. The event loop has not run
            // since the window was built, so the check's answer is still to come.
            QSignalSpy finished(body, &InstallPageBody::printerCheckFinished);
            QVERIFY(finished.wait(10000));
        }
        QCOMPARE(body->startMenuShortcuts(), startMenu);
        QCOMPARE(body->desktopIcon(), desktop);
        QCOMPARE(body->printer(), printer);
        QCOMPARE(body->optionBox(2)->isChecked(), printer);
        QVERIFY(body->buttonsEnabled() && !body->progressShown());
        QCOMPARE(w.clock->pending(), 0);
    }

    void printerCheckTimesOutAfterFiveSeconds()
    {
        // The driver is reported as installed, so a box that ends up cleared can only come from
        // the time limit and not from the answer.
        setDevice({{"install_options", QJsonObject{{"PRINTER", "1"}}}, {"printer_driver", QJsonObject{{"supported", true}, {"installed", true}}}});
        // The hold has to be in place before the window exists, because the page asks its question
        // while it starts.
        control({{"op", "hold_reply"}, {"operation", "main_get_common"}});
        LogCapture log;
        InstallWindow w;
        InstallPageBody *body = w.body();
        QVERIFY(body->progressShown() && !body->buttonsEnabled());
        QVERIFY(!body->installButton()->isEnabled() && !body->changePathButton()->isEnabled());
        // One millisecond short of the limit the page must still wait; the next step reaches 5000
        // ms and ends the check. The manual clock makes this exact and takes no real time.
        w.clock->advance(std::chrono::milliseconds(4999));
        QVERIFY(body->progressShown());
        w.clock->advance(std::chrono::milliseconds(1));
        QVERIFY(!body->printer() && !body->optionBox(2)->isChecked());
        QVERIFY(body->buttonsEnabled() && !body->progressShown() && body->installButton()->isEnabled());
        QCOMPARE(log.count(QStringLiteral("Failed to check printer installation status: ")), 1);
        // The answer that comes late changes nothing.
        control({{"op", "release_reply"}});
        // Lets the released reply arrive first; otherwise the last check would pass merely because
        // the answer was still on its way.
        waitForCoreReplies(w.engine);
        QVERIFY(!body->printer());
    }

    void printerCheckDelayOfTheCore()
    {
        // No install options are set, so the page makes no check of its own and the test's call is
        // the one that is timed.
        setDevice({{"printer_driver", QJsonObject{{"supported", true}, {"installed", true}, {"check_ms", 300}}}});
        InstallWindow w;
        QElapsedTimer took;
        took.start();
        QCOMPARE(await(w.core().mainGetCommon(QStringLiteral("is-printer-installed"))), QStringLiteral("true"));
        // The device delays this answer by 300 ms; 10 ms of slack allows for coarse timers.
        QVERIFY2(took.elapsed() >= 290, qPrintable(QString::number(took.elapsed())));
        // Other calls are not held behind it.
        took.restart();
        await(w.core().mainGetCommon(QStringLiteral("is-support-printer-driver")));
        QVERIFY(took.elapsed() < 290);
    }

    // Each ticked option adds its word with a space in front, so the full text begins with a space
    // and no option at all gives an empty text.
    void optionsTextHandedToTheCore_data()
    {
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing ticked") << false << QString();
        QTest::newRow("all ticked") << true << QStringLiteral(" startmenu desktopicon printer");
    }
    void optionsTextHandedToTheCore()
    {
        QFETCH(bool, tick);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        InstallWindow w;
        InstallPageBody *body = w.body();
        const QString path = w.choose(folder.path());
        QCOMPARE(path, QDir(folder.path()).filePath(QStringLiteral("Tavelin")));
        // A click toggles, so a box that already has the wanted state is left alone. The defaults
        // differ from box to box, and both rows have to start from them.
        for (int row = 0; row < 3; ++row) {
            if (body->optionBox(row)->isChecked() != tick)
                body->optionBox(row)->click();
        }
        QSignalSpy finished(body, &InstallPageBody::installStepFinished);
        body->installButton()->click();
        QVERIFY(finished.wait(10000));
        const QJsonArray calls = installCalls();
        QCOMPARE(calls.size(), 1);
        // The options text comes first and the path second. The outer parentheses keep the macro
        // from splitting the array at its comma.
        QCOMPARE(calls.first().toArray(), (QJsonArray{expected, path}));
        // Installed: the page says so and offers only "Close".
        QVERIFY(body->installed() && !body->progressShown() && !body->buttonsEnabled() && body->cancelEnabled());
        QVERIFY(!body->optionBox(0)->isEnabled() && !body->installButton()->isEnabled() && !body->changePathButton()->isEnabled());
        QVERIFY(body->resultLabel()->isVisible());
        QCOMPARE(body->resultLabel()->text(), QStringLiteral("The installation is complete."));
        QVERIFY(!body->findChild<QProgressBar *>(QStringLiteral("installProgress"))->isVisible());
        QVERIFY(body->cancelButton()->isEnabled());
        // The same button serves as "Cancel" before the installation and as "Close" after it, and
        // in both cases it closes the window.
        QCOMPARE(body->cancelButton()->text(), QStringLiteral("Close"));
        body->cancelButton()->click();
        QVERIFY(w.manager.isClosed());
    }

    void cancelledPickerChangesNothing()
    {
        InstallWindow w;
        const QString before = w.body()->pathText();
        // No value at all means the user cancelled, which is not the same as an empty folder name.
        w.picker->answer.reset();
        w.body()->changePathButton()->click();
        // Only after the picker has been asked does an unchanged path mean anything. The event
        // round that follows gives the page a chance to act on the cancelled answer.
        QTRY_COMPARE(w.picker->titles.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(w.body()->pathText(), before);
        QCOMPARE(w.picker->initialFolders, QStringList{QString()});
    }

    // The answer column also says whether a dialog is expected: empty means that none may show. A
    // missing folder counts like an empty one, since neither has anything in it that could be
    // overwritten.
    void folderCheck_data()
    {
        QTest::addColumn<QString>("content"); // "missing", "empty", "file"
        QTest::addColumn<QString>("answer"); // the dialog's button, or "" when none shows
        QTest::addColumn<bool>("installs");
        QTest::newRow("missing folder") << QStringLiteral("missing") << QString() << true;
        QTest::newRow("empty folder") << QStringLiteral("empty") << QString() << true;
        QTest::newRow("not empty, Cancel") << QStringLiteral("file") << QStringLiteral("installDirectoryCancel") << false;
        QTest::newRow("not empty, Escape") << QStringLiteral("file") << QStringLiteral("Escape") << false;
        QTest::newRow("not empty, Continue") << QStringLiteral("file") << QStringLiteral("installDirectoryContinue") << true;
    }
    void folderCheck()
    {
        QFETCH(QString, content);
        QFETCH(QString, answer);
        QFETCH(bool, installs);
        QTemporaryDir folder;
        const QString target = QDir(folder.path()).filePath(QStringLiteral("Tavelin"));
        // The check concerns the Tavelin folder below the chosen one. In the "missing" row the
        // temporary folder exists but this one does not.
        if (content != QLatin1String("missing"))
            QVERIFY(QDir().mkpath(target));
        if (content == QLatin1String("file")) {
            QFile file(QDir(target).filePath(QStringLiteral("old.txt")));
            // Opening for writing creates the file; even with no content it makes the folder not
            // empty.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        InstallWindow w;
        InstallPageBody *body = w.body();
        QCOMPARE(w.choose(folder.path()), target);
        // The warning under the field says the same before anything is pressed.
        QTRY_VERIFY(!body->warning()->isPending());
        QCOMPARE(body->warning()->label()->isVisibleTo(body), !answer.isEmpty());
        QSignalSpy finished(body, &InstallPageBody::installStepFinished);
        body->installButton()->click();
        if (!answer.isEmpty()) {
            QTRY_VERIFY(w.dialog());
            // While the question is open the page can't be used, but no progress shows, because
            // the installation has not begun.
            QVERIFY(!body->buttonsEnabled() && !body->progressShown());
            const QString text = w.dialogText();
            QVERIFY2(text.contains(QStringLiteral("Warning")) && text.contains(target), qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("The installation folder is not empty.")));
            // Escape is no button name, so it is sent as a key to a widget inside the dialog. It
            // must end like Cancel.
            if (answer == QLatin1String("Escape"))
                QTest::keyClick(w.dialog()->findChild<QPushButton *>(QStringLiteral("installDirectoryCancel")), Qt::Key_Escape);
            else
                QVERIFY(w.pressInDialog(answer.toLatin1().constData()));
        }
        QVERIFY(finished.wait(10000));
        // A declined warning also finishes the step, so every row waits for the same signal and
        // the journal tells the outcomes apart.
        QCOMPARE(installCalls().size(), installs ? 1 : 0);
        QCOMPARE(body->installed(), installs);
        QVERIFY(!body->progressShown());
        QCOMPARE(body->buttonsEnabled(), !installs);
        QVERIFY(body->cancelEnabled());
        QVERIFY(!w.dialog());
    }

    void installedCopysOwnFolderNeedsNoWarning()
    {
        QTemporaryDir folder;
        const QString target = QDir(folder.path()).filePath(QStringLiteral("Tavelin"));
        QVERIFY(QDir().mkpath(target));
        QFile file(QDir(target).filePath(QStringLiteral("tavelin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The record must exist before the window opens, because the page takes its starting path
        // from it. The folder already holds a file, so without the record it would call for the
        // warning.
        withCoreRecord(target);
        InstallWindow w;
        InstallPageBody *body = w.body();
        // The field starts at the recorded folder, named with a trailing separator.
        QCOMPARE(body->pathText(), target);
        QVERIFY(w.core().mainIsInstalled());
        QVERIFY(!await(settings::needsDirectoryWarning(w.engine, target + QStringLiteral("/"))));
        // Another folder with entries still warns on an installed copy.
        QVERIFY(await(settings::needsDirectoryWarning(w.engine, folder.path())));
        QSignalSpy finished(body, &InstallPageBody::installStepFinished);
        body->installButton()->click();
        QVERIFY(finished.wait(10000));
        QVERIFY(!w.dialog());
        // Counts the page's call alone; the one made by withCoreRecord() has been taken out of the
        // journal.
        QCOMPARE(installCalls().size(), 1);
    }

    void failedListingShowsTheErrorForm()
    {
        // Replacing the reader makes the listing fail the same way for every user and folder. The
        // lambda names its return type because a body that only throws would otherwise be taken as
        // returning void.
        auto reader = std::make_shared<settings::InstallDirectoryReader>();
        reader->read = [](const QString &) -> settings::InstallDirectoryListing {
            throw settings::InstallDirectoryError("Permission denied");
        };
        LogCapture log;
        InstallWindow w(reader);
        InstallPageBody *body = w.body();
        QTRY_VERIFY(!body->warning()->isPending());
        QCOMPARE(body->warning()->label()->text(), QStringLiteral("Error: Permission denied"));
        QSignalSpy finished(body, &InstallPageBody::installStepFinished);
        body->installButton()->click();
        QTRY_VERIFY(w.dialog());
        const QString text = w.dialogText();
        QVERIFY2(text.contains(QStringLiteral("Error")) && text.contains(QStringLiteral("Permission denied")), qPrintable(text));
        // A folder that could not be read can't be confirmed either: the error form offers only
        // OK, and the step ends without a call to the core.
        QVERIFY(!w.dialog()->findChild<QPushButton *>(QStringLiteral("installDirectoryContinue")));
        QVERIFY(w.pressInDialog("installDirectoryOk"));
        QVERIFY(finished.wait(10000));
        // The capture started before the window, so this is one line for the label's inspection
        // and the button's together.
        QCOMPARE(log.count(QStringLiteral("Failed to inspect installation directory: Permission denied")), 1);
        QVERIFY(installCalls().isEmpty());
        QVERIFY(body->buttonsEnabled() && body->installButton()->isEnabled() && !body->progressShown());
    }

    // The first row provokes the refusal with a path that runs through a regular file, such as
    // .../plain/Tavelin. The second has the device supply the sentence, which must reach the
    // dialog unchanged.
    void coreRefusalGivesThePageBack_data()
    {
        QTest::addColumn<QString>("where"); // "below file", "device error"
        QTest::addColumn<QString>("sentence");
        QTest::newRow("below a regular file") << QStringLiteral("below file") << QStringLiteral("is a file");
        QTest::newRow("the device's install_error") << QStringLiteral("device error") << QStringLiteral("Disk quota exceeded here.");
    }
    void coreRefusalGivesThePageBack()
    {
        QFETCH(QString, where);
        QFETCH(QString, sentence);
        QTemporaryDir folder;
        QString chosen = folder.path();
        if (where == QLatin1String("below file")) {
            chosen = QDir(folder.path()).filePath(QStringLiteral("plain"));
            QFile file(chosen);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            setDevice({{"install_error", sentence}});
        }
        InstallWindow w;
        InstallPageBody *body = w.body();
        w.choose(chosen);
        QSignalSpy finished(body, &InstallPageBody::installStepFinished);
        body->installButton()->click();
        // This dialog comes only after the core has been asked and has refused, so it gets more
        // time than the folder warning.
        QTRY_VERIFY_WITH_TIMEOUT(w.dialog(), 10000);
        const QString text = w.dialogText();
        QVERIFY2(text.contains(QStringLiteral("Error")) && text.contains(sentence), qPrintable(text));
        // Unlike behind the folder warning, the page is usable again while the error is still
        // showing, since there is nothing left to decide.
        QVERIFY(body->buttonsEnabled() && body->cancelEnabled() && !body->progressShown());
        QVERIFY(body->cancelButton()->isEnabled() && body->installButton()->isEnabled());
        QVERIFY(w.pressInDialog("installDirectoryOk"));
        QVERIFY(finished.wait(10000));
        QVERIFY(!w.dialog());
        QVERIFY(!QFileInfo::exists(installRecordPath()));
    }

    void coreRefusesRelativeAndUnwritableFolders()
    {
        InstallWindow w;
        // Calls the core directly, so the refusal is the core's own and not one made by the page.
        QVERIFY(failureText([&] { await(w.core().installInstallMe(QString(), QStringLiteral("relative/Tavelin"))); })
                    .contains(QStringLiteral("absolute")));
        // Root may write whatever the permission bits say, so the refusal can be provoked only as
        // another user.
        if (::geteuid() != 0) {
            QTemporaryDir folder;
            QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner));
            const QString refused = failureText([&] {
                await(w.core().installInstallMe(QString(), QDir(folder.path()).filePath(QStringLiteral("a/Tavelin"))));
            });
            // Write permission returns before the result is checked, because a failed check leaves
            // the function and the temporary folder could then not be removed as usual.
            QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QVERIFY2(refused.contains(QStringLiteral("cannot write")), qPrintable(refused));
        }
        QVERIFY(!QFileInfo::exists(installRecordPath()));
    }

    void goodFolderIsRecordedForOtherProcesses()
    {
        QTemporaryDir folder;
        InstallWindow w;
        const QString path = w.choose(folder.path());
        QSignalSpy finished(w.body(), &InstallPageBody::installStepFinished);
        w.body()->installButton()->click();
        QVERIFY(finished.wait(10000));
        QTRY_VERIFY(QFileInfo::exists(installRecordPath()));
        // Only the owner may read or write the record. Mode 0600 leaves no bit of this mask set,
        // while 0640 would leave ReadGroup and fail.
        QCOMPARE(QFileInfo(installRecordPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        const QJsonObject probed = probeInstalled();
        QCOMPARE(probed.value(QLatin1String("installed")).toBool(), true);
        QCOMPARE(probed.value(QLatin1String("path")).toString(), path);
        // Nothing was copied.
        QVERIFY(!QFileInfo::exists(path));
    }

    void runWithoutInstall()
    {
        {
            // With this field true the page has no such button at all; with the defaults set again
            // below, it has one.
            setDevice({{"show_run_without_install", true}});
            InstallWindow w;
            QVERIFY(!w.body()->runWithoutInstallButton());
        }
        setDevice({});
        InstallWindow w;
        QVERIFY(w.body()->runWithoutInstallButton());
        w.body()->runWithoutInstallButton()->click();
        waitForCoreReplies(w.engine);
        bool journaled = false;
        for (const auto &entry : control.entries())
            journaled |= entry[QStringLiteral("op")].toString() == QLatin1String("install_run_without_install");
        QVERIFY(journaled);
        // Running without installing leaves the page open and usable.
        QVERIFY(w.body()->buttonsEnabled());
    }

    void cancelClosesTheSessionAndTheWindow()
    {
        InstallWindow w;
        auto ffi = w.engine.registry().find<session::FFI>();
        QVERIFY(ffi && !ffi->isClosed());
        w.body()->cancelButton()->click();
        // Nothing runs the event loop after the click, so the session, the close hold and the
        // window must all be dealt with inside the click itself.
        QVERIFY(ffi->isClosed());
        QVERIFY(!w.manager.isPreventClose());
        QVERIFY(w.manager.isClosed());
    }

    void systemFolderPicker_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void systemFolderPicker()
    {
        QFETCH(bool, accept);
        QTemporaryDir folder;
        engine::QtFolderPicker picker;
        // The outer optional says whether the picker has answered yet, the inner one whether a
        // folder was chosen. A cancelled dialog gives an outer value with nothing in it.
        std::optional<std::optional<QString>> answer;
        // The coroutine reaches its captures through the lambda object, so the lambda has a name
        // and lives until the test ends. A temporary would be gone by the time the dialog is
        // answered.
        auto pick = [&]() -> QCoro::Task<void> { answer = co_await picker.pickFolder(QStringLiteral("Change Path"), folder.path()); };
        pick();
        QFileDialog *dialog = nullptr;
        // The dialog may not be the active modal widget on every platform, so a visible file
        // dialog among the top-level windows is accepted too. The polling covers the time until it
        // appears.
        QTRY_VERIFY((dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
                    || (dialog = [] {
                           for (QWidget *w : QApplication::topLevelWidgets()) {
                               if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                                   return d;
                           }
                           return static_cast<QFileDialog *>(nullptr);
                       }()));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Change Path"));
        if (accept) {
            dialog->selectFile(folder.path());
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
        QTRY_VERIFY(answer.has_value());
        if (accept)
            QCOMPARE(QFileInfo(answer->value_or(QString())).canonicalFilePath(), QFileInfo(folder.path()).canonicalFilePath());
        else
            QVERIFY(!answer->has_value());
    }

    void printerHint()
    {
        setDevice({{"printer_driver", QJsonObject{{"supported", true}, {"install_error", "The spooler refused the driver."}}}});
        InstallWindow w;
        int rebuilds = 0;
        auto hint = std::make_unique<settings::PrinterNotInstalledTip>(w.engine, [&rebuilds] { ++rebuilds; });
        QCOMPARE(hint->text()->text(), QStringLiteral("The Tavelin printer driver is not installed."));
        QCOMPARE(hint->button()->text(), QStringLiteral("Install Tavelin Printer"));
        QSignalSpy changed(hint.get(), &settings::PrinterNotInstalledTip::errorChanged);
        hint->button()->click();
        QTRY_COMPARE(hint->errorText(), QStringLiteral("The spooler refused the driver."));
        QCOMPARE(hint->text()->text(), hint->errorText());
        QVERIFY(hint->text()->styleSheet().contains(QStringLiteral("red")));
        // Pressing again clears it at once.
        setDevice({{"printer_driver", QJsonObject{{"supported", true}}}});
        hint->button()->click();
        // Checked without running the event loop, so the old error must vanish with the press and
        // not with the core's answer.
        QVERIFY(hint->errorText().isEmpty());
        // The callback runs only after a successful installation: the refused press before has
        // added nothing, so the count is 1.
        QTRY_COMPARE(rebuilds, 1);
        QVERIFY(await(w.core().mainGetCommon(QStringLiteral("is-printer-installed"))) == QLatin1String("true"));
        // A new build replaces the handler; once the hint is gone, an answer does nothing.
        auto second = std::make_unique<settings::PrinterNotInstalledTip>(w.engine, [&rebuilds] { rebuilds += 100; });
        QCOMPARE(PlatformFFI::instance(w.engine).handlerNames(QStringLiteral("install-printer-res")).size(), 1);
        second.reset();
        hint.reset();
        await(w.core().mainSetCommon(QStringLiteral("install-printer"), QString()));
        waitForCoreReplies(w.engine);
        // A call that must not happen can't be polled for, so the test leaves it some time to turn
        // up.
        QTest::qWait(50);
        QCOMPARE(rebuilds, 1);
    }

private:
    // Records an installation at path as an earlier run did.
    void withCoreRecord(const QString &path)
    {
        // Uses an engine of its own, which is gone before the test opens its window, so only the
        // record on disk carries over.
        engine::Engine setup;
        auto platform = PlatformFFI::install(setup, libraryPath("quillon"), std::make_shared<ScriptedFacts>());
        await(platform->init(QStringLiteral("main")));
        await(platform->ffiBind().installInstallMe(QString(), path));
        waitForCoreReplies(setup);
        // The installation above was journalled as well; reading with true empties the journal, so
        // that installCalls() starts from nothing.
        control.entries(true);
    }
};

TAVELIN_TEST(TstInstallPage)
#include "tst_install_page.moc"
