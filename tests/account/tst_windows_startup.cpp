// The desktop start-up over the simulated Windows host: the launch
// preference and its Run value, the program-name test, the chain of
// preference operations, and the start of the product's own service.
#include "account/account_errors.h"
#include "account/windows_desktop_startup.h"
#include "await_task.h"
#include "startup_host.h"
#include "test_main.h"

#include <QTest>

using namespace quillon::account;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// The Run value the tests expect: the program's path inside double quotes. The quotes are part of
// the comparison, since a value holding the bare path counts as out of line and is rewritten.
const QString kQuoted = u'"' + kDesktopExecutable + u'"';

// Runs the task to its end and turns its exception into text that QCOMPARE can show. The task's
// own result is dropped. A task that does not throw gives "<no failure>", which matches none of
// the expected messages, so an unexpected success fails the comparison instead of passing unseen.
QString failureOf(QCoro::Task<bool> task)
{
    try {
        await(std::move(task));
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no failure>");
}

// A TL_ variable a journalled run was given.
QString journalVariable(const QJsonValue &entry, const char *name)
{
    // Each missing step yields an empty object or an empty text, so a variable that was not given
    // and one given as empty look the same here.
    return entry.toObject().value(QStringLiteral("environment")).toObject().value(QLatin1String(name)).toString();
}

} // namespace

// Each test seeds a StartupHost with JSON (registry, services, faults), hands its Windows side to
// a WindowsDesktopStartup and awaits an operation. It then reads the registry, the service states
// and the journal back from the same host. The journal matters as much as the result: it shows
// which script ran, with which variables, and whether one ran at all.
class TstWindowsStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the registry before, the request, and the result, stored values and number of
    // writes expected after. A read is not free of writes: it also brings the Run value in line
    // with the preference.
    void preference_data()
    {
        QTest::addColumn<QJsonObject>("registry");
        QTest::addColumn<int>("ask");         // -1 read, 0 off, 1 on
        QTest::addColumn<bool>("result");
        QTest::addColumn<QJsonValue>("stored"); // LaunchOnSignIn afterwards, undefined when absent
        QTest::addColumn<QJsonValue>("run");    // TavelinDesktop afterwards
        QTest::addColumn<int>("writes");        // values the script wrote
        // An undefined argument leaves out the whole key, not just the value. Wherever a Run key
        // is made it also holds a second program's value, so the test can tell removing one value
        // from clearing the key.
        const auto registry = [](const QJsonValue &preference, const QJsonValue &run) {
            QJsonObject keys;
            if (!preference.isUndefined())
                keys.insert(kPreferenceKey, QJsonObject{{"LaunchOnSignIn", preference}});
            if (!run.isUndefined())
                keys.insert(kRunKey, QJsonObject{{"TavelinDesktop", run}, {"Other", "\"C:\\o.exe\""}});
            return keys;
        };
        // Undefined, not null: QJsonObject::value() returns Undefined for a name that is absent,
        // so comparing with this checks that the value is really gone.
        const QJsonValue none(QJsonValue::Undefined);
        // With nothing stored the answer is on, and the one write is the Run value. The preference
        // itself stays absent, so a default is not recorded as if the user had chosen it.
        QTest::newRow("fresh user reads as on") << QJsonObject{} << -1 << true << none << QJsonValue(kQuoted) << 1;
        // A removal counts as a write: one for the preference going from 1 to 0, one for taking
        // the Run value away.
        QTest::newRow("off removes the Run value") << registry(1, kQuoted) << 0 << false << QJsonValue(0) << none << 2;
        QTest::newRow("on again writes both") << registry(0, none) << 1 << true << QJsonValue(1) << QJsonValue(kQuoted) << 2;
        QTest::newRow("in line: nothing written") << registry(1, kQuoted) << -1 << true << QJsonValue(1) << QJsonValue(kQuoted) << 0;
        // The preference already says 0, so removing the Run value is the single write.
        QTest::newRow("off: a stray Run value goes") << registry(0, kQuoted) << -1 << false << QJsonValue(0) << none << 1;
        QTest::newRow("moved program: rewritten") << registry(none, "\"D:\\Old\\tavelin.exe\"") << -1 << true << none
                                                  << QJsonValue(kQuoted) << 1;
        // The same file to Windows, but the stored text is compared exactly, so a difference in
        // case alone leads to a rewrite.
        QTest::newRow("letter case differs: rewritten")
            << registry(none, "\"C:\\program files\\tavelin\\TAVELIN.EXE\"") << -1 << true << none << QJsonValue(kQuoted) << 1;
        QTest::newRow("unquoted: rewritten") << registry(none, kDesktopExecutable) << -1 << true << none << QJsonValue(kQuoted) << 1;
        // Just the number 0 means off. The 7 is read as on and left as it is; the one write is the
        // missing Run value.
        QTest::newRow("any other number is on") << registry(7, none) << -1 << true << QJsonValue(7) << QJsonValue(kQuoted) << 1;
        QTest::newRow("a text 0 is not a DWORD: on") << registry("0", none) << -1 << true << QJsonValue("0") << QJsonValue(kQuoted) << 1;
    }
    void preference()
    {
        QFETCH(QJsonObject, registry);
        QFETCH(int, ask);
        QFETCH(bool, result);
        QFETCH(QJsonValue, stored);
        QFETCH(QJsonValue, run);
        QFETCH(int, writes);
        StartupHost host(QJsonObject{{"registry", registry}});
        const auto startup = std::make_shared<WindowsDesktopStartup>(host.windows);
        // A negative ask takes the read path. Otherwise 1 becomes true and 0 becomes false for the
        // save path.
        const bool on = ask < 0 ? await(startup->loadWindowStartup())
                                : await(startup->queueWindowPreference(ask == 1));
        QCOMPARE(on, result);
        QCOMPARE(host.registryKey(kPreferenceKey).value("LaunchOnSignIn"), stored);
        QCOMPARE(host.registryKey(kRunKey).value("TavelinDesktop"), run);
        // Checked where the row seeded a Run key, since the neighbouring value exists in those
        // rows alone.
        if (registry.contains(kRunKey))
            QCOMPARE(host.registryKey(kRunKey).value("Other"), QJsonValue("\"C:\\o.exe\""));
        // Reading, comparing and writing all happen in one script run, also in the rows with two
        // writes.
        QCOMPARE(host.journal().size(), 1);
        const QJsonObject entry = host.journal().first().toObject();
        QCOMPARE(entry["script"].toString(), QStringLiteral("launchPreference"));
        QCOMPARE(entry["actions"].toArray().size(), writes);
        const QJsonObject env = entry["environment"].toObject();
        QCOMPARE(env["TL_START_PREFS"].toString(), kPreferenceKey);
        QCOMPARE(env["TL_START_RUN"].toString(), kRunKey);
        QCOMPARE(env["TL_START_EXECUTABLE"].toString(), kDesktopExecutable);
        // A read is expected to give an empty text here, a save "0" or "1", so the script can tell
        // the two requests apart.
        QCOMPARE(env["TL_START_ENABLED"].toString(), ask < 0 ? QString() : QString::number(ask));
        // For a save these are exactly the four variables checked above; an extra one passed to
        // the script would fail here.
        QCOMPARE(env.size(), 4);
    }

    // The test is on the whole last part of the path after a backslash, without regard to case. A
    // forward slash does not separate parts, so "C:/x/tavelin.exe" counts as one long name and is
    // refused.
    void executableName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("desktop");
        QTest::newRow("upper case") << "C:\\x\\TAVELIN.EXE" << true;
        QTest::newRow("no folder") << "tavelin.exe" << true;
        QTest::newRow("beta build") << "C:\\x\\tavelin-beta.exe" << false;
        QTest::newRow("folder named like it") << "C:\\tavelin.exe\\other.exe" << false;
        QTest::newRow("forward slashes") << "C:/x/tavelin.exe" << false;
        QTest::newRow("another extension") << "C:\\x\\tavelin.exe.bak" << false;
        QTest::newRow("empty") << "" << false;
    }
    // Checks the name test by itself, then that the operations obey it: under another program name
    // they must leave the host untouched.
    void executableName()
    {
        QFETCH(QString, path);
        QFETCH(bool, desktop);
        QCOMPARE(WindowsDesktopStartup::isDesktopExecutable(path), desktop);
        // The service is stopped, set to manual and registered with the very path under test. For
        // a refused name this leaves the name test as the reason it is not started.
        StartupHost host(QJsonObject{{"services", QJsonObject{{"Tavelin", QJsonObject{{"ImagePath", u'"' + path + "\" --service"},
                                                                                      {"Start", 3},
                                                                                      {"state", "stopped"}}}}}},
                         path);
        const auto startup = std::make_shared<WindowsDesktopStartup>(host.windows);
        if (desktop) {
            QVERIFY(await(startup->loadWindowStartup()));
            // The path goes to the script as the host reports it. For the upper-case row
            // "TAVELIN.EXE" keeps its case, both here and in the Run value below.
            QCOMPARE(journalVariable(host.journal().last(), "TL_START_EXECUTABLE"), path);
            QCOMPARE(host.registryKey(kRunKey).value("TavelinDesktop").toString(), u'"' + path + u'"');
        } else {
            QCOMPARE(failureOf(startup->loadWindowStartup()), QStringLiteral("Expected the Windows desktop application."));
            // Saving is refused with an error just as reading is, even for off, which would only
            // take a value away.
            QVERIFY_THROWS_EXCEPTION(AccountFileError, await(startup->queueWindowPreference(false)));
            // Unlike the two above, this one completes without an error and does nothing.
            await(startup->startInstalledDesktopService());
            // An empty journal shows that the refusal comes before a script is launched, not from
            // inside one.
            QVERIFY(host.journal().isEmpty());
            QCOMPARE(host.service("Tavelin")["state"].toString(), QStringLiteral("stopped"));
        }
    }

    // Without a Windows host the operations fail as under another program.
    void withoutHost()
    {
        const auto startup = std::make_shared<WindowsDesktopStartup>(nullptr);
        QCOMPARE(failureOf(startup->loadWindowStartup()), QStringLiteral("Expected the Windows desktop application."));
        // Ends quietly with no host, while opening the services console below has nothing to
        // launch with and must report that to its caller.
        await(startup->startInstalledDesktopService());
        QVERIFY_THROWS_EXCEPTION(AccountProcessError, await(startup->openWindowsServices()));
    }

    // Each fault replaces part of the script's outcome. A success needs both a good exit code and
    // an output that is a single valid answer.
    void scriptFailures_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("failure"); // empty: the result is on
        const QString unsaved = QStringLiteral("Windows could not save the launch preference.");
        QTest::newRow("output 2") << QJsonObject{{"output", "2"}} << unsaved;
        // The output alone would read as on; the exit code must still turn it into a failure.
        QTest::newRow("exit 1 with 1") << QJsonObject{{"exitCode", 1}, {"output", "1"}} << unsaved;
        QTest::newRow("no output") << QJsonObject{{"output", ""}} << unsaved;
        // The first line would be a valid answer, but a second one makes the output ambiguous, so
        // it is refused as a whole.
        QTest::newRow("two lines") << QJsonObject{{"output", "1\r\n0\r\n"}} << unsaved;
        // Blanks and the line end are trimmed before the output is judged, so " 1 \r\n" reads as
        // "1".
        QTest::newRow("blanks around 1") << QJsonObject{{"output", " 1 \r\n"}} << QString();
    }
    void scriptFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, failure);
        StartupHost host(QJsonObject{{"faults", QJsonObject{{"launchPreference", fault}}}});
        const auto startup = std::make_shared<WindowsDesktopStartup>(host.windows);
        if (failure.isEmpty())
            QVERIFY(await(startup->loadWindowStartup()));
        else
            QCOMPARE(failureOf(startup->loadWindowStartup()), failure);
    }

    // A failed operation, a time-out among them, does not hold up the next.
    void timeoutKeepsTheChain()
    {
        StartupHost host(QJsonObject{{"faults", QJsonObject{{"launchPreference", QJsonObject{{"neverEnds", true}}}}}});
        // The second argument shortens the time limit to 50 ms, so a script that never ends fails
        // soon enough for a test.
        const auto startup = std::make_shared<WindowsDesktopStartup>(host.windows, 50ms);
        bool firstFailed = false;
        bool secondDone = false;
        // Kept as a named local because a coroutine lambda reads its captures from the closure
        // object. A temporary closure would be gone when the coroutine resumes.
        auto first = [&]() -> QCoro::Task<void> {
            try {
                co_await startup->queueWindowPreference(false);
            } catch (const AccountTimeoutError &) {
                firstFailed = true;
            }
        };
        auto second = [&]() -> QCoro::Task<void> {
            try {
                co_await startup->loadWindowStartup();
            } catch (const AccountTimeoutError &) {
            }
            // Reached whether the read succeeds or times out. The point is that the second
            // operation gets its turn and ends, not what it returns.
            secondDone = true;
        };
        // Neither task is awaited here, so the second is asked for while the first still runs and
        // has to wait behind it.
        first();
        second();
        QTRY_VERIFY_WITH_TIMEOUT(secondDone, 20000);
        QVERIFY(firstFailed);
        // Two runs show that the second script was really launched after the first had timed out,
        // rather than failing along with it.
        QCOMPARE(host.journal().size(), 2);
        QCOMPARE(journalVariable(host.journal().at(0), "TL_START_ENABLED"), QStringLiteral("0"));
        // The run that timed out was asked to store 0, but it wrote nothing before it was stopped.
        QVERIFY(host.registryKey(kPreferenceKey).isEmpty());
    }

    // Writes asked together run in the order asked, even when the first run
    // is the slowest, so the last choice is what stays.
    void writesRunInOrder()
    {
        StartupHost host(QJsonObject{{"faults", QJsonObject{{"launchPreference", QJsonObject{{"takesMs", QJsonArray{300, 0, 0}}}}}}});
        const auto startup = std::make_shared<WindowsDesktopStartup>(host.windows);
        QList<bool> results;
        // Each result is appended when its operation ends, so the list records the order of
        // completion, not the order of asking.
        auto ask = [&](bool value) -> QCoro::Task<void> { results.append(co_await startup->queueWindowPreference(value)); };
        // All four are asked before the event loop runs again. Were they to run side by side, the
        // first, at 300 ms, could end after the others and leave its on as the stored choice.
        ask(true);
        ask(false);
        ask(true);
        ask(false);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 4, 20000);
        QCOMPARE(results, (QList<bool>{true, false, true, false}));
        // The journal gives the order in which the scripts ran, which the results alone would not
        // prove.
        QStringList order;
        for (const QJsonValue &entry : host.journal())
            order.append(journalVariable(entry, "TL_START_ENABLED"));
        QCOMPARE(order, (QStringList{"1", "0", "1", "0"}));
        QCOMPARE(host.registryKey(kPreferenceKey).value("LaunchOnSignIn"), QJsonValue(0));
        QVERIFY(!host.registryKey(kRunKey).contains("TavelinDesktop"));
    }

    // The operation keeps its object alive until it has ended.
    void outlivesItsOwner()
    {
        StartupHost host(QJsonObject{{"faults", QJsonObject{{"launchPreference", QJsonObject{{"takesMs", 100}}}}}});
        auto startup = std::make_shared<WindowsDesktopStartup>(host.windows);
        std::optional<bool> result;
        // The owner is taken by value and moved in by the call below, so this parameter is the
        // last reference the test holds.
        auto ask = [&](std::shared_ptr<WindowsDesktopStartup> owner) -> QCoro::Task<void> {
            auto pending = owner->queueWindowPreference(false);
            // Let go while the 100 ms script still runs. If the operation did not hold its own
            // reference, resuming it would use a destroyed object.
            owner.reset();
            result = co_await std::move(pending);
        };
        ask(std::move(startup));
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QCOMPARE(*result, false);
    }

    // The service is started when its command line is this program in quotes followed by
    // --service, it is stopped, and it is not disabled. Each refusing row breaks one of these
    // conditions or the program name.
    void productService_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QJsonValue>("service"); // undefined: not installed
        QTest::addColumn<bool>("started");
        const QString line = u'"' + kDesktopExecutable + QStringLiteral("\" --service");
        const auto service = [](const QString &path, int start, const QString &state) {
            return QJsonValue(QJsonObject{{"ImagePath", path}, {"Start", start}, {"state", state}});
        };
        // The whole line is in upper case, the --service part too, so the command line is compared
        // without regard to case, unlike the Run value.
        QTest::newRow("stopped, manual, other case") << kDesktopExecutable << service(line.toUpper(), 3, "stopped") << true;
        QTest::newRow("stopped, automatic, blanks") << kDesktopExecutable << service("  " + line + " ", 2, "stopped") << true;
        QTest::newRow("another path") << kDesktopExecutable
                                      << service("\"D:\\Old\\tavelin.exe\" --service", 3, "stopped") << false;
        QTest::newRow("without --service") << kDesktopExecutable << service(u'"' + kDesktopExecutable + u'"', 3, "stopped")
                                           << false;
        QTest::newRow("disabled") << kDesktopExecutable << service(line, 4, "stopped") << false;
        QTest::newRow("running") << kDesktopExecutable << service(line, 3, "running") << false;
        QTest::newRow("start pending") << kDesktopExecutable << service(line, 3, "startPending") << false;
        QTest::newRow("not installed") << kDesktopExecutable << QJsonValue(QJsonValue::Undefined) << false;
        // The command line agrees with the running program here; the refusal comes from the
        // program's name.
        QTest::newRow("another program name") << "C:\\x\\tavelin-beta.exe"
                                              << service("\"C:\\x\\tavelin-beta.exe\" --service", 3, "stopped") << false;
    }
    void productService()
    {
        QFETCH(QString, executable);
        QFETCH(QJsonValue, service);
        QFETCH(bool, started);
        // A stopped, manual service that could be started but belongs to another program. It must
        // still be stopped at the end of every row.
        QJsonObject services{{"Mesh Agent", QJsonObject{{"ImagePath", "\"C:\\a\\MeshAgent.exe\""}, {"Start", 3}, {"state", "stopped"}}}};
        if (!service.isUndefined())
            services.insert("Tavelin", service);
        StartupHost host(QJsonObject{{"services", services}}, executable);
        const auto startup = std::make_shared<WindowsDesktopStartup>(host.windows);
        await(startup->startInstalledDesktopService());
        // With started false the state must equal the seeded one: "startPending" stays
        // "startPending", not merely something other than running.
        if (!service.isUndefined())
            QCOMPARE(host.service("Tavelin")["state"].toString(),
                     started ? QStringLiteral("running") : service["state"].toString());
        QCOMPARE(host.service("Mesh Agent")["state"].toString(), QStringLiteral("stopped"));
        const bool desktop = WindowsDesktopStartup::isDesktopExecutable(executable);
        // The script runs even when the service is missing, disabled or registered for another
        // path, so those decisions are made inside it. Just the name test is made before launching
        // it.
        QCOMPARE(host.journal().size(), desktop ? 1 : 0);
        if (desktop) {
            QCOMPARE(host.journal().first()["script"].toString(), QStringLiteral("startDesktopService"));
            QCOMPARE(host.journal().first()["environment"].toObject(),
                     (QJsonObject{{"TL_START_EXECUTABLE", kDesktopExecutable}}));
        }
    }

    // Its outcome is not read: a failing script still completes.
    void productServiceFailureIsNotRead()
    {
        StartupHost host(QJsonObject{{"faults", QJsonObject{{"startDesktopService", QJsonObject{{"exitCode", 1}}}}}});
        const auto startup = std::make_shared<WindowsDesktopStartup>(host.windows);
        await(startup->startInstalledDesktopService());
        // One run: the failing script is not tried again.
        QCOMPARE(host.journal().size(), 1);
    }

    void servicesConsole()
    {
        StartupHost host;
        const auto startup = std::make_shared<WindowsDesktopStartup>(host.windows);
        await(startup->openWindowsServices());
        // The console is journalled as a program, not as a script, since it is launched directly.
        QCOMPARE(host.journal().last()["program"].toString(), QStringLiteral("services console"));
        host.set("host", QJsonObject{{"executable", kDesktopExecutable}, {"servicesConsoleFails", true}});
        QVERIFY_THROWS_EXCEPTION(AccountProcessError, await(startup->openWindowsServices()));
        // Still one entry, from the first launch; the launch that failed adds none.
        QCOMPARE(host.journal().size(), 1);
    }
};

// The moc file is included after this line because the Q_OBJECT class is defined in a source file,
// where its meta-object code has to be compiled in the same unit.
TAVELIN_TEST(TstWindowsStartup)
#include "tst_windows_startup.moc"
