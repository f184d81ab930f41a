// The Windows host seen from Linux: the probe's environment and the reading
// of its report, the probe acted out by the simulated host over a state file
// with a policy file on its stand-in drive, and the rules every script keeps.
#include "account/account_errors.h"
#include "account/run_on_own_thread.h"
#include "account/simulated_windows_host.h"
#include "account/windows_host.h"
#include "account/windows_service.h"
#include "await_task.h"
#include "test_main.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <thread>
#include <type_traits>

using namespace quillon::account;
using namespace tavelin::test;
using namespace std::chrono_literals;

// Lets the enum sit in a QVariant, which is how QTest stores table cells; readStatus_data has a
// column of this type and readStatus fetches it back.
Q_DECLARE_METATYPE(WindowsServiceState)

// No text can reach the runner in place of a script.
static_assert(!std::is_convertible_v<QString, WindowsScript>);
// The first assertion is about the script type alone; this one is about the runner's own
// signature. It would also fail if the second parameter became some other type that a QString
// converts to. Taking the address without a cast needs the runner to stay a single function, since
// an overloaded name would not compile here.
static_assert(!std::is_invocable_v<decltype(&runWindowsPowerShell), WindowsHost &, QString, WindowsScriptEnvironment,
                                   std::chrono::milliseconds>);

namespace {

// 48 bytes whose base64 holds "+" and "/", so the service's alphabet shows "@" and "$".
QByteArray probeGroupBytes()
{
    // FB EF BE splits into four six-bit groups of 62 and FF FF FF into four of 63, so the key
    // starts with "++++////" in standard base64 and "@@@@$$$$" in the service's alphabet.
    QByteArray bytes = QByteArray::fromHex("FBEFBEFFFFFF");
    // Fills up to 48 bytes with a fixed pattern that differs from byte to byte. The length
    // matters: 48 is a multiple of three, so the base64 is exactly 64 characters with no "="
    // padding and the hex is 96 digits, the two lengths the probe script's patterns ask for.
    for (int i = 0; bytes.size() < 48; ++i)
        bytes.append(char(i * 7 + 1));
    return bytes;
}
QString inServiceAlphabet(QByteArray base64)
{
    // The parameter is taken by value because replace() changes the array in place; the caller's
    // bytes stay as they were.
    return QString::fromLatin1(base64.replace('+', '@').replace('/', '$'));
}
QString probeGroupKey()
{
    return inServiceAlphabet(probeGroupBytes().toBase64());
}
QString probeGroupId()
{
    // The key is the last of three parts separated by slashes. windowsProbeEnvironment takes this
    // id and is expected to send only the key, turned into upper-case hex.
    return QStringLiteral("mesh/tavelin-group_1/") + probeGroupKey();
}
QString probeGroupHex()
{
    return QString::fromLatin1(probeGroupBytes().toHex().toUpper());
}
QString probeNodeId() // the agent's own value under HKLM:\SOFTWARE\Open Source, in standard base64
{
    // Each FB FB FB triple encodes to "+/v7" and the last one, FB FB FF, to "+/v/". The stored
    // value therefore needs both replacements before it equals probeNodeKey, so a probe that
    // reported the registry text unchanged would fail the identify rows.
    QByteArray bytes(48, '\xFB');
    bytes[47] = '\xFF';
    return QString::fromLatin1(bytes.toBase64());
}
QString probeNodeKey()
{
    return inServiceAlphabet(probeNodeId().toLatin1());
}
// Sent as TL_ENROLLED_MARKER and written in the policy's Tag line. The probe accepts a tag only
// when the two are equal.
const QString kProbeMarker = QStringLiteral("0123456789abcdef0123456789abcdef");

// One entry of the state file's "services" object. Start uses the Windows registry values: 2 is
// automatic, 3 manual and 4 disabled. onStart tells the simulated host how a start attempt ends;
// the rows use "runs", "startPending", "denied" and "fails". The default path is quoted because
// its folders contain spaces.
QJsonObject agentService(int start, const QString &state, const QString &onStart = QStringLiteral("runs"),
                  const QString &imagePath = QStringLiteral("\"C:\\Program Files\\Tavelin Account Service\\MeshAgent.exe\""))
{
    return QJsonObject{{QStringLiteral("ImagePath"), imagePath},
                       {QStringLiteral("Start"), start},
                       {QStringLiteral("state"), state},
                       {QStringLiteral("onStart"), onStart}};
}
QString agentPolicy(const QString &server = QStringLiteral("wss://h:443/agent.ashx"),
               const QString &tags = QStringLiteral("Tag=") + kProbeMarker)
{
    // The text is uneven on purpose of the check: MeshID is indented, its hex digits are lower
    // case although the environment carries them in upper case, and lines end in CRLF. Every row
    // that accepts this policy so also shows that the probe trims lines and compares them without
    // letter case.
    return QStringLiteral("MeshName=Tavelin\r\n  MeshID=0x%1\r\nMeshServer=%2\r\n%3\r\n").arg(probeGroupHex().toLower(), server, tags);
}

class SimulatedHostState
{
public:
    // The state is the whole host description, not only the services. An empty policyText leaves
    // the policy file out, which the "no policy file" row needs.
    explicit SimulatedHostState(const QJsonObject &state, const QString &policyText = agentPolicy())
    {
        QVERIFY(m_dir.isValid());
        // Most rows need an agent with a node id, so one is added when the state says nothing
        // about software. A row that wants the id missing passes an empty "software" object, which
        // counts as present and is left alone.
        QJsonObject withSoftware = state;
        if (!withSoftware.contains(QStringLiteral("software")))
            withSoftware.insert(QStringLiteral("software"),
                                QJsonObject{{QStringLiteral("Mesh Agent"), QJsonObject{{QStringLiteral("NodeId"), probeNodeId()}}}});
        write(withSoftware);
        if (!policyText.isEmpty()) {
            // Mirrors the program's folder from agentService's default ImagePath under drives/C,
            // with the program's base name and the extension .msh. If either path changes alone,
            // the probe finds no policy and the accepting rows turn into needsBinding.
            const QString folder = m_dir.filePath(QStringLiteral("drives/C/Program Files/Tavelin Account Service"));
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/MeshAgent.msh"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(policyText.toUtf8());
        }
    }
    QString path() const { return m_dir.filePath(QStringLiteral("host.json")); }
    // Replaces the whole file, so the journal of earlier runs goes too; faults() counts on this.
    // The default "software" entry is added by the constructor only, not here.
    void write(const QJsonObject &state) const
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(state).toJson());
    }
    // A missing or unreadable file gives an empty object, so a test then fails on its own
    // comparison instead of on a broken read.
    QJsonObject read() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // Without a "journal" key this is an empty array, which is what a host that has run nothing
    // shows.
    QJsonArray journal() const { return read().value(QStringLiteral("journal")).toArray(); }

private:
    QTemporaryDir m_dir;
};

// Both keys default to null, the form expected whenever the probe runs outside identify mode.
WindowsServiceStatus serviceStatus(WindowsServiceState state, bool automatic = false, std::optional<QString> node = {},
                            std::optional<QString> group = {})
{
    return WindowsServiceStatus{state, automatic, std::move(node), std::move(group)};
}

// Comparing text instead of the struct makes QCOMPARE print both statuses when a row fails.
// automatic appears as 1 or 0, and a null key appears as "null", so it stays distinct from an
// empty key.
QString statusText(const WindowsServiceStatus &s)
{
    return QStringLiteral("%1 automatic=%2 node=%3 group=%4")
        .arg(windowsServiceStateName(s.state))
        .arg(s.automatic)
        .arg(s.nodeKey.value_or(QStringLiteral("null")), s.groupKey.value_or(QStringLiteral("null")));
}

QString windowsHostSourceRoot()
{
    // The source folder is fixed at build time. The script tests read the files from the source
    // tree through it, so that tree must still be there when the test runs.
    return QStringLiteral(TAVELIN_SOURCE_DIR);
}

} // namespace

// QTest runs each private slot as a test, once per row when a slot of the same name ending in
// _data exists. The last three tests only read source text; the earlier ones run code, and those
// that need a host build their own in a fresh folder, so the tests do not depend on their order.
class TstWindowsHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void probeEnvironment_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("start");
        QTest::addColumn<bool>("identify");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QStringList>("expected"); // group, server, server without port, start
        // One character short of a full key. The expected group is empty instead of a cut-off hex
        // value, while the other variables are filled as usual.
        const QString key63 = probeGroupKey().left(63);
        QString withPlus = probeGroupKey();
        // Keeps the length at 64 and changes one character to "+", which belongs to standard
        // base64 but not to the alphabet used in group ids. Only the alphabet check can refuse
        // this key.
        withPlus[10] = u'+';
        QTest::newRow("group with @ and $") << probeGroupId() << "https://h" << false << false << false
                                            << QStringList{probeGroupHex(), "wss://h:443/agent.ashx", "wss://h/agent.ashx", "0"};
        QTest::newRow("63-character key") << ("mesh//" + key63) << "https://h" << false << false << false
                                          << QStringList{"", "wss://h:443/agent.ashx", "wss://h/agent.ashx", "0"};
        QTest::newRow("key with +") << ("mesh//" + withPlus) << "https://h" << false << false << false
                                    << QStringList{"", "wss://h:443/agent.ashx", "wss://h/agent.ashx", "0"};
        QTest::newRow("another prefix") << ("tree/x/" + probeGroupKey()) << "https://h" << false << false << false
                                        << QStringList{"", "wss://h:443/agent.ashx", "wss://h/agent.ashx", "0"};
        // The variant without a port exists only for 443, the default port of wss. On 8443 a
        // server line without a port would mean another server, so the variable must be empty.
        // This row also shows that outside identify mode start passes through as "1".
        QTest::newRow("port 8443") << probeGroupId() << "https://h:8443" << true << false << false
                                   << QStringList{probeGroupHex(), "wss://h:8443/agent.ashx", "", "1"};
        // The status built for this row does have a node key but no group key. Start is asked for,
        // yet "0" is sent: in identify mode a start needs both verified keys, as the next row
        // shows by adding the group key and getting "1".
        QTest::newRow("identify, start, no keys") << "" << "https://h" << true << true << false
                                                  << QStringList{"", "wss://h:443/agent.ashx", "wss://h/agent.ashx", "0"};
        QTest::newRow("identify, start, both keys") << "" << "https://h" << true << true << true
                                                    << QStringList{"", "wss://h:443/agent.ashx", "wss://h/agent.ashx", "1"};
    }
    void probeEnvironment()
    {
        QFETCH(QString, group);
        QFETCH(QString, origin);
        QFETCH(bool, start);
        QFETCH(bool, identify);
        QFETCH(bool, verified);
        QFETCH(QStringList, expected);
        std::optional<WindowsServiceStatus> existing;
        if (identify)
            existing = verified ? serviceStatus(WindowsServiceState::running, true, probeNodeKey(), probeGroupKey())
                                : serviceStatus(WindowsServiceState::running, true, probeNodeKey());
        // An empty group column stands for no group at all, so the identify rows pass nullopt and
        // not an empty id.
        const auto env = windowsProbeEnvironment(kProbeMarker, group.isEmpty() ? std::nullopt : std::optional(group),
                                                 QUrl(origin), start, identify, existing);
        QCOMPARE(env.value("TL_ENROLLED_GROUP"), expected[0]);
        QCOMPARE(env.value("TL_ENROLLED_SERVER"), expected[1]);
        QCOMPARE(env.value("TL_ENROLLED_SERVER_DEFAULT_PORT"), expected[2]);
        QCOMPARE(env.value("TL_ENROLLED_START"), expected[3]);
        QCOMPARE(env.value("TL_ENROLLED_MARKER"), kProbeMarker);
        QCOMPARE(env.value("TL_IDENTIFY_AGENT"), identify ? "1" : "0");
        // The expected node is sent even when the group key is missing; each expected key is
        // passed on by itself.
        QCOMPARE(env.value("TL_EXPECTED_NODE"), identify ? probeNodeKey() : QString());
        QCOMPARE(env.value("TL_EXPECTED_GROUP"), identify && verified ? probeGroupKey() : QString());
        // value() returns empty text for a name that is not there, so the checks above cannot tell
        // a missing variable from an empty one. The count does: all eight names must be present,
        // and nothing beyond them.
        QCOMPARE(env.size(), 8);
    }

    void readStatus_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("failure"); // the error's type, or empty
        QTest::addColumn<WindowsServiceState>("state");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("node"); // "-" for null
        // automatic and node are pasted in as raw JSON, so a row can give them the wrong type,
        // such as "\"true\"" or 5. The leading spaces and the CRLF show that white space round the
        // report does no harm.
        const auto S = [](const char *state, const char *automatic, const char *node = "null") {
            return QStringLiteral("  {\"state\":\"%1\",\"automatic\":%2,\"nodeKey\":%3,\"groupKey\":null}\r\n")
                .arg(QLatin1String(state), QLatin1String(automatic), QLatin1String(node));
        };
        QTest::newRow("running, automatic") << 0 << S("running", "true") << "" << WindowsServiceState::running << true << "-";
        QTest::newRow("needsPermission") << 0 << S("needsPermission", "true") << ""
                                         << WindowsServiceState::needsPermission << true << "-";
        QTest::newRow("with a node key") << 0 << S("stopped", "false", "\"abc\"") << "" << WindowsServiceState::stopped
                                         << false << "abc";
        // State names are matched with letter case. An unknown name gives the whole fallback
        // status: automatic comes back false although the report said true.
        QTest::newRow("Running") << 0 << S("Running", "true") << "" << WindowsServiceState::unavailable << false << "-";
        QTest::newRow("paused") << 0 << S("paused", "true") << "" << WindowsServiceState::unavailable << false << "-";
        QTest::newRow("exit 1") << 1 << S("running", "true") << "" << WindowsServiceState::unavailable << false << "-";
        // The exit code is looked at before the text. Empty output with exit 1 is the fallback
        // status, while the same output with exit 0 in a later row is a format error.
        QTest::newRow("exit 1, no output") << 1 << "" << "" << WindowsServiceState::unavailable << false << "-";
        // Valid JSON that is not an object gives the fallback; only text that is not JSON throws.
        QTest::newRow("an array") << 0 << "[1]" << "" << WindowsServiceState::unavailable << false << "-";
        // Only a JSON true counts as automatic. Here the text "true" is read as false and the
        // state is kept, in contrast to a nodeKey of the wrong type, which throws in the last row.
        QTest::newRow("automatic as text") << 0 << S("running", "\"true\"") << "" << WindowsServiceState::running << false << "-";
        QTest::newRow("not json") << 0 << "not json" << "format" << WindowsServiceState::unavailable << false << "-";
        QTest::newRow("no output") << 0 << "" << "format" << WindowsServiceState::unavailable << false << "-";
        QTest::newRow("nodeKey 5") << 0 << S("running", "true", "5") << "type" << WindowsServiceState::unavailable << false << "-";
    }
    void readStatus()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, failure);
        QFETCH(WindowsServiceState, state);
        QFETCH(bool, automatic);
        QFETCH(QString, node);
        const WindowsScriptResult result{exitCode, output, {}};
        try {
            const WindowsServiceStatus read = readWindowsServiceStatus(result);
            // Reached only when nothing was thrown, so a row that names an error type fails here.
            // The reverse case is covered by the handlers: a row with an empty failure column
            // cannot equal "format" or "type".
            QVERIFY2(failure.isEmpty(), "no failure");
            QCOMPARE(statusText(read), statusText(serviceStatus(state, automatic, node == "-" ? std::nullopt : std::optional(node))));
            // statusText does not cover a later added field, so the fallback rows are also
            // compared with the constant as a whole.
            if (state == WindowsServiceState::unavailable)
                QVERIFY(read == kWindowsServiceFallback);
        } catch (const AccountFormatError &) {
            QCOMPARE(failure, QStringLiteral("format"));
        } catch (const AccountTypeError &) {
            QCOMPARE(failure, QStringLiteral("type"));
        }
    }

    void probe_data()
    {
        // Despite its name this column holds the whole state object. Most rows put a "services"
        // entry in it, and some add "serviceKeys" or "software".
        QTest::addColumn<QJsonObject>("services");
        QTest::addColumn<QString>("policyText"); // empty: no policy file
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("start");
        QTest::addColumn<int>("mode"); // 0 enrolled, 1 identify, 2 identify with other verified keys, 3 identify verified
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("actions");
        const QString path = QStringLiteral("C:\\Program Files\\Tavelin Account Service\\MeshAgent.exe");
        const auto one = [](const QJsonObject &service) { return QJsonObject{{QStringLiteral("Mesh Agent"), service}}; };
        const QJsonObject running = one(agentService(2, "running"));
        const QString none = statusText(serviceStatus(WindowsServiceState::notInstalled));

        QTest::newRow("nothing") << QJsonObject() << agentPolicy() << "https://h" << true << 0 << none << QStringList();
        // The registry key is there but no service answers to it, so the result is unavailable and
        // not notInstalled.
        QTest::newRow("a key without a service")
            << QJsonObject{{"serviceKeys", QJsonArray{"Mesh Agent"}}} << agentPolicy() << "https://h" << true << 0
            << statusText(serviceStatus(WindowsServiceState::unavailable)) << QStringList();
        // With both names present the probe cannot tell which agent is meant. It reports
        // needsBinding and starts neither, although start is asked for.
        QTest::newRow("both names") << QJsonObject{{"services", QJsonObject{{"Mesh Agent", agentService(2, "running")},
                                                                            {"MeshAgent", agentService(2, "running")}}}}
                                    << agentPolicy() << "https://h" << true << 0
                                    << statusText(serviceStatus(WindowsServiceState::needsBinding)) << QStringList();
        QTest::newRow("443, server with port") << QJsonObject{{"services", running}} << agentPolicy() << "https://h" << false
                                               << 0 << statusText(serviceStatus(WindowsServiceState::running, true)) << QStringList();
        QTest::newRow("443, server without port")
            << QJsonObject{{"services", running}} << agentPolicy("WSS://H/agent.ashx") << "https://h" << false << 0
            << statusText(serviceStatus(WindowsServiceState::running, true)) << QStringList();
        QTest::newRow("8443, server with port")
            << QJsonObject{{"services", running}} << agentPolicy("wss://h:8443/agent.ashx") << "https://h:8443" << false << 0
            << statusText(serviceStatus(WindowsServiceState::running, true)) << QStringList();
        // The same line without a port is refused here, because for 8443 the default-port variable
        // is empty and the script skips that comparison.
        QTest::newRow("8443, server without port")
            << QJsonObject{{"services", running}} << agentPolicy("wss://h/agent.ashx") << "https://h:8443" << false << 0
            << statusText(serviceStatus(WindowsServiceState::needsBinding)) << QStringList();
        QTest::newRow("another server") << QJsonObject{{"services", running}} << agentPolicy("wss://other:443/agent.ashx")
                                        << "https://h" << false << 0 << statusText(serviceStatus(WindowsServiceState::needsBinding))
                                        << QStringList();
        // A policy without a tag is accepted, but one with a wrong tag is not. Two tags are
        // refused even when both hold the right marker, as the next row shows.
        QTest::newRow("no tag") << QJsonObject{{"services", running}} << agentPolicy("wss://h:443/agent.ashx", "")
                                << "https://h" << false << 0 << statusText(serviceStatus(WindowsServiceState::running, true))
                                << QStringList();
        QTest::newRow("two tags") << QJsonObject{{"services", running}}
                                  << agentPolicy("wss://h:443/agent.ashx", "Tag=" + kProbeMarker + "\nTag=" + kProbeMarker)
                                  << "https://h" << false << 0 << statusText(serviceStatus(WindowsServiceState::needsBinding))
                                  << QStringList();
        QTest::newRow("another tag") << QJsonObject{{"services", running}} << agentPolicy("wss://h:443/agent.ashx", "Tag=ff")
                                     << "https://h" << false << 0 << statusText(serviceStatus(WindowsServiceState::needsBinding))
                                     << QStringList();
        QTest::newRow("disabled, start") << QJsonObject{{"services", one(agentService(4, "stopped"))}} << agentPolicy() << "https://h"
                                         << true << 0 << statusText(serviceStatus(WindowsServiceState::disabled)) << QStringList();
        // The order of the two actions is part of the check: the start type is changed first, then
        // the service is started. The report shows automatic as true because it reflects the
        // change.
        QTest::newRow("manual, stopped, start")
            << QJsonObject{{"services", one(agentService(3, "stopped"))}} << agentPolicy() << "https://h" << true << 0
            << statusText(serviceStatus(WindowsServiceState::running, true))
            << QStringList{"set Mesh Agent to automatic start", "start Mesh Agent"};
        QTest::newRow("manual, stopped, start pending")
            << QJsonObject{{"services", one(agentService(3, "stopped", "startPending"))}} << agentPolicy() << "https://h" << true << 0
            << statusText(serviceStatus(WindowsServiceState::starting, true))
            << QStringList{"set Mesh Agent to automatic start", "start Mesh Agent"};
        // The same service with no start asked is left exactly as it was: still manual, still
        // stopped, no actions.
        QTest::newRow("manual, stopped, no start")
            << QJsonObject{{"services", one(agentService(3, "stopped"))}} << agentPolicy() << "https://h" << false << 0
            << statusText(serviceStatus(WindowsServiceState::stopped, false)) << QStringList();
        // The service is already automatic, so starting it is the only action. A denial gives
        // needsPermission, while any other failed start, as in the next row, is reported as
        // stopped.
        QTest::newRow("start denied") << QJsonObject{{"services", one(agentService(2, "stopped", "denied"))}} << agentPolicy()
                                      << "https://h" << true << 0
                                      << statusText(serviceStatus(WindowsServiceState::needsPermission, true))
                                      << QStringList{"start Mesh Agent"};
        QTest::newRow("start fails") << QJsonObject{{"services", one(agentService(2, "stopped", "fails"))}} << agentPolicy()
                                     << "https://h" << true << 0 << statusText(serviceStatus(WindowsServiceState::stopped, true))
                                     << QStringList{"start Mesh Agent"};
        // Only a stopped service is started. A paused one is reported as stopped and left
        // untouched.
        QTest::newRow("paused, start") << QJsonObject{{"services", one(agentService(2, "paused"))}} << agentPolicy() << "https://h"
                                       << true << 0 << statusText(serviceStatus(WindowsServiceState::stopped, true)) << QStringList();
        QTest::newRow("identify") << QJsonObject{{"services", running}} << agentPolicy() << "https://h" << true << 1
                                  << statusText(serviceStatus(WindowsServiceState::running, true, probeNodeKey(), probeGroupKey()))
                                  << QStringList();
        QTest::newRow("identify, other keys") << QJsonObject{{"services", running}} << agentPolicy() << "https://h" << false
                                              << 2 << statusText(serviceStatus(WindowsServiceState::needsBinding)) << QStringList();
        // Start is asked for, but mode 1 has no verified keys, so TL_ENROLLED_START is "0" and the
        // service stays manual and stopped. The next row has the same host with both keys
        // verified, and there the start goes through.
        QTest::newRow("identify, start, no verified keys")
            << QJsonObject{{"services", one(agentService(3, "stopped"))}} << agentPolicy() << "https://h" << true << 1
            << statusText(serviceStatus(WindowsServiceState::stopped, false, probeNodeKey(), probeGroupKey())) << QStringList();
        QTest::newRow("identify, start, verified")
            << QJsonObject{{"services", one(agentService(3, "stopped"))}} << agentPolicy() << "https://h" << true << 3
            << statusText(serviceStatus(WindowsServiceState::running, true, probeNodeKey(), probeGroupKey()))
            << QStringList{"set Mesh Agent to automatic start", "start Mesh Agent"};
        QTest::newRow("identify, no node id")
            << QJsonObject{{"services", running}, {"software", QJsonObject()}} << agentPolicy() << "https://h" << false << 1
            << statusText(serviceStatus(WindowsServiceState::needsBinding)) << QStringList();
        // The folder names contain spaces and a later argument ends in ".exe". The program path
        // must end at the first ".exe" followed by a space, not at the first space and not at the
        // last ".exe".
        QTest::newRow("unquoted path with arguments")
            << QJsonObject{{"services", one(agentService(2, "running", "runs", path + " --service -x.exe"))}} << agentPolicy()
            << "https://h" << false << 0 << statusText(serviceStatus(WindowsServiceState::running, true)) << QStringList();
        // The variable has to be expanded before the policy is looked up beside the program, and
        // the extension is accepted in upper case.
        QTest::newRow("path with a variable")
            << QJsonObject{{"services", one(agentService(2, "running", "runs",
                                                  "\"%ProgramFiles%\\Tavelin Account Service\\MeshAgent.EXE\" -run"))}}
            << agentPolicy() << "https://h" << false << 0 << statusText(serviceStatus(WindowsServiceState::running, true)) << QStringList();
        QTest::newRow("no policy file") << QJsonObject{{"services", running}} << "" << "https://h" << false << 0
                                        << statusText(serviceStatus(WindowsServiceState::needsBinding)) << QStringList();
        QTest::newRow("path without .exe")
            << QJsonObject{{"services", one(agentService(2, "running", "runs", "C:\\Agent\\MeshAgent.com"))}} << agentPolicy()
            << "https://h" << false << 0 << statusText(serviceStatus(WindowsServiceState::needsBinding)) << QStringList();
    }
    void probe()
    {
        QFETCH(QJsonObject, services);
        QFETCH(QString, policyText);
        QFETCH(QString, origin);
        QFETCH(bool, start);
        QFETCH(int, mode);
        QFETCH(QString, expected);
        QFETCH(QStringList, actions);
        SimulatedHostState host(services, policyText);
        SimulatedWindowsHost windows(host.path());
        std::optional<WindowsServiceStatus> verified;
        // Works on a copy of the key and turns its first character from "@" into "Z". The node key
        // still matches, so the refusal must come from comparing the group key.
        if (mode == 2)
            verified = serviceStatus(WindowsServiceState::running, true, probeNodeKey(), QString(probeGroupKey()).replace(0, 1, "Z"));
        if (mode == 3)
            verified = serviceStatus(WindowsServiceState::running, true, probeNodeKey(), probeGroupKey());
        const bool identify = mode != 0;
        // Identify mode has no marker and no group to check against; it reports the keys it finds
        // instead. Outside it both are given and the reported keys stay null.
        const auto marker = identify ? std::nullopt : std::optional(kProbeMarker);
        const auto group = identify ? std::nullopt : std::optional(probeGroupId());
        const WindowsServiceStatus read =
            await(checkWindowsAccountService(windows, marker, group, QUrl(origin), start, identify, verified));
        QCOMPARE(statusText(read), expected);

        const QJsonArray journal = host.journal();
        // One check must be one run of one script. A retry or an extra query would show up as a
        // second entry.
        QCOMPARE(journal.size(), 1);
        const QJsonObject entry = journal.first().toObject();
        QCOMPARE(entry.value("script").toString(), QStringLiteral("serviceProbe"));
        QJsonObject environment;
        // Built by the same function the checked call uses, so this compares what reached the
        // script with what was meant to be sent. Whether those values are right is the job of
        // probeEnvironment.
        const auto sent = windowsProbeEnvironment(marker, group, QUrl(origin), start, identify, verified);
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            environment.insert(it.key(), it.value());
        QCOMPARE(entry.value("environment").toObject(), environment);
        QStringList done;
        for (const auto &action : entry.value("actions").toArray())
            done.append(action.toString());
        QCOMPARE(done, actions);
        // The action is recorded by name, but this reads the state file again to see that the
        // start type really went from 3 to 2.
        if (actions.contains("set Mesh Agent to automatic start"))
            QCOMPARE(host.read().value("services")["Mesh Agent"]["Start"].toInt(), 2);
    }

    // The report line itself: keys in order, null keys written as null.
    void probeReportLine()
    {
        SimulatedHostState host(QJsonObject{});
        SimulatedWindowsHost windows(host.path());
        // Goes straight to the runner, below checkWindowsAccountService, since that call returns a
        // parsed status and not the raw text.
        const auto result = await(runWindowsPowerShell(
            windows, WindowsScript::serviceProbe, windowsProbeEnvironment({}, probeGroupId(), QUrl("https://h"), true, false, {}),
            kWindowsProbeTimeout));
        QCOMPARE(result.exitCode, 0);
        // Compared as text because parsing it into a QJsonObject would sort the keys and lose the
        // order being checked.
        QCOMPARE(result.standardOutput.trimmed(),
                 QStringLiteral("{\"state\":\"notInstalled\",\"automatic\":false,\"nodeKey\":null,\"groupKey\":null}"));
    }

    void faults()
    {
        SimulatedHostState host(QJsonObject{{"faults", QJsonObject{{"serviceProbe", QJsonObject{{"exitCode", 1}, {"output", "x"}}}}}});
        SimulatedWindowsHost windows(host.path());
        QVERIFY(await(checkWindowsAccountService(windows, kProbeMarker, probeGroupId(), QUrl("https://h"), false))
                == kWindowsServiceFallback);

        // No exit code is set here. The test expects unreadable output from a run that did not
        // fail to throw, whereas the exit code 1 above led to the fallback status.
        host.write(QJsonObject{{"faults", QJsonObject{{"serviceProbe", QJsonObject{{"output", "garbage"}}}}}});
        QVERIFY_THROWS_EXCEPTION(AccountFormatError,
                                 await(checkWindowsAccountService(windows, kProbeMarker, probeGroupId(), QUrl("https://h"), false)));

        host.write(QJsonObject{{"faults", QJsonObject{{"serviceProbe", QJsonObject{{"neverEnds", true}}}}}});
        QVERIFY_THROWS_EXCEPTION(AccountTimeoutError, await(checkWindowsAccountService(windows, kProbeMarker, probeGroupId(),
                                                                                      QUrl("https://h"), false, false,
                                                                                      {}, 1ms)));
        // The write just before began a new journal, so the single entry is the run that was cut
        // off. A run that times out is still recorded, marked with timedOut.
        QCOMPARE(host.journal().size(), 1);
        QVERIFY(host.journal().first()["timedOut"].toBool());

        // A host whose state cannot be read is a process failure, not a status.
        SimulatedWindowsHost missing(host.path() + ".missing");
        // The path points at no file. Returning the fallback here would hide that the process
        // never ran, so an exception is required.
        QVERIFY_THROWS_EXCEPTION(AccountProcessError, await(checkWindowsAccountService(missing, kProbeMarker, probeGroupId(),
                                                                                      QUrl("https://h"), false)));
    }

    void refusedEnvironment_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        // A name needs the prefix TL_ in exactly this letter case, which keeps variables such as
        // PATH from being replaced.
        QTest::newRow("no prefix") << "PATH" << "x";
        QTest::newRow("lower-case prefix") << "tl_x" << "x";
        // In an environment block the first equals sign ends the name, so "TL_A=B" with value "x"
        // would arrive as TL_A with value "B=x".
        QTest::newRow("equals sign in the name") << "TL_A=B" << "x";
        // The value is "a", a NUL and "b". Environment entries end at a NUL, so everything after
        // it would be lost or read as another entry.
        QTest::newRow("NUL in the value") << "TL_A" << QStringLiteral("a%1b").arg(QChar(u'\0'));
    }
    void refusedEnvironment()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        SimulatedHostState host(QJsonObject{});
        SimulatedWindowsHost windows(host.path());
        // The call is not awaited, so the exception has to come from the call itself. An exception
        // kept inside the returned task would not be seen here.
        QVERIFY_THROWS_EXCEPTION(AccountArgumentError,
                                 runWindowsPowerShell(windows, WindowsScript::serviceProbe, {{name, value}}, 1s));
        // Refused before anything runs: the host has not recorded even a failed attempt.
        QVERIFY(host.journal().isEmpty());
    }

    // The Windows host's runs: a blocking call on a thread of its own whose
    // value or exception comes back on the caller's thread; a caller that
    // stops waiting leaves it to finish with what it owns.
    void blockingCallOnItsOwnThread()
    {
        std::thread::id worker;
        QCOMPARE(await(runOnOwnThread<int>([&worker] {
                     worker = std::this_thread::get_id();
                     return 42;
                 })),
                 42);
        // A default id would mean the function never ran, and this thread's id would mean it
        // blocked the caller.
        QVERIFY(worker != std::thread::id() && worker != std::this_thread::get_id());
        QVERIFY_THROWS_EXCEPTION(AccountTimeoutError, await(runOnOwnThread<int>([]() -> int {
                                     throw AccountTimeoutError("PowerShell did not finish in time.");
                                 })));

        // Holds the worker back until the test has dropped the task. Without the gate the worker
        // might finish first, and the test would show nothing about a caller that stops waiting.
        std::promise<void> gate;
        std::shared_future<void> open = gate.get_future().share();
        auto owned = std::make_shared<QString>(QStringLiteral("script text"));
        // Watches the text without owning it. It has to be taken before the move below, after
        // which the function is the only owner.
        const std::weak_ptr<QString> left = owned;
        {
            // The task goes out of scope at the closing brace without being awaited, while its
            // thread is still waiting at the gate.
            QCoro::Task<int> dropped = runOnOwnThread<int>([open, owned = std::move(owned)] {
                open.wait();
                return int(owned->size());
            });
        }
        // The worker has not passed the gate yet, so the text must still be alive; if dropping the
        // task destroyed the function, the thread would go on with freed data.
        QVERIFY(!left.expired());
        gate.set_value();
        // The worker ends in its own time, so this keeps checking while events are handled. Expiry
        // shows that the finished function released what it owned.
        QTRY_VERIFY(left.expired());
        // Its end reaches the dropped task, which then goes too.
        QCoreApplication::sendPostedEvents();
        // The plain call above leaves deleteLater requests made at this loop level pending. They
        // are delivered only when their event type is named.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void hostFacts()
    {
        // The values of a 32-bit process on 64-bit Windows: the first variable gives the process's
        // architecture and the second the machine's. The two must be passed on separately.
        SimulatedHostState host(QJsonObject{{"host", QJsonObject{{"name", "DESK"},
                                                        {"executable", "C:\\Apps\\tavelin.exe"},
                                                        {"PROCESSOR_ARCHITECTURE", "x86"},
                                                        {"PROCESSOR_ARCHITEW6432", "AMD64"}}}});
        qputenv("TAVELIN_WINDOWS_HOST_FILE", host.path().toLocal8Bit());
        const auto windows = WindowsHost::platform();
        // Unset at once, for two reasons: the second platform() call below must find no host, and
        // later tests must not pick this one up. The object already created keeps working from the
        // path it was given.
        qunsetenv("TAVELIN_WINDOWS_HOST_FILE");
        QVERIFY(windows);
        QVERIFY(!WindowsHost::platform());
        QCOMPARE(windows->localHostName(), QStringLiteral("DESK"));
        QCOMPARE(windows->executablePath(), QStringLiteral("C:\\Apps\\tavelin.exe"));
        QCOMPARE(windows->processorArchitecture(), QStringLiteral("x86"));
        QCOMPARE(windows->processorArchitectureW6432(), QStringLiteral("AMD64"));
        await(windows->openServicesConsole());
        // Opening the console is recorded under "program", where script runs are recorded under
        // "script".
        QCOMPARE(host.journal().last()["program"].toString(), QStringLiteral("services console"));
    }

    // The scripts can only be reviewed here: their inputs are TL_ variables
    // only, nothing builds code from them, they exit only with their codes,
    // and the compiled-in text is the reviewed file.
    void scriptRules_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QList<int>>("exitCodes");
        QTest::addColumn<QString>("passedOn"); // the one exit whose code is not a number here
        QTest::newRow("service probe") << "service_probe.ps1" << QList<int>{0} << QString();
        QTest::newRow("registration") << "register_service.ps1" << QList<int>{13, 14, 16}
                                      << QStringLiteral("$elevated.ExitCode");
        QTest::newRow("installation") << "install_agent.ps1" << QList<int>{} << QStringLiteral("$code");
        QTest::newRow("agent presence") << "agent_presence.ps1" << QList<int>{0, 10} << QString();
        QTest::newRow("launch preference") << "launch_preference.ps1" << QList<int>{0, 1} << QString();
        QTest::newRow("product service start") << "start_desktop_service.ps1" << QList<int>{0} << QString();
    }
    void scriptRules()
    {
        QFETCH(QString, file);
        QFETCH(QList<int>, exitCodes);
        QFETCH(QString, passedOn);
        QFile source(windowsHostSourceRoot() + "/src/account/scripts/" + file);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(source.readAll());
        // Only lines that begin with "#" are dropped. A comment after code stays in and is
        // checked, so a forbidden word is refused there too.
        QString code;
        for (const QString &line : text.split(u'\n')) // comments aside
            code += line.trimmed().startsWith(u'#') ? QString() : line + u'\n';

        // Covers both $env:NAME and ${env:NAME}. PowerShell ignores the case of "env", so the
        // pattern does as well, but the name itself must start with upper-case TL_.
        for (auto it = QRegularExpression(R"(\$\{?env:(\w*))", QRegularExpression::CaseInsensitiveOption).globalMatch(code);
             it.hasNext();) {
            const auto match = it.next();
            QVERIFY2(match.captured(1).startsWith("TL_"), qPrintable(match.captured(0)));
        }
        static const char *const forbidden[] = {
            R"(\bInvoke-Expression\b)", R"(\biex\b)",          R"(\bscriptblock\b)", R"(&\s*[$(])",
            R"((^|[\s;])\.\s+[$(])",    R"(\$args\b)",         R"(\$input\b)",       R"(\bparam\s*\()",
            R"(GetEnvironmentVariable)", R"(\bRead-Host\b)",   R"(\bInvoke-Command\b)", R"(\bAdd-Type\b)",
            R"(\$ExecutionContext\b)",   R"(\bNew-Module\b)",  R"(Env:\\)",
        };
        for (const char *pattern : forbidden) {
            // The multiline option lets "^" match at every line start; without it the dot-sourcing
            // pattern would miss a line that begins with the dot, except for the first.
            const auto match = QRegularExpression(QLatin1String(pattern),
                                                  QRegularExpression::CaseInsensitiveOption
                                                      | QRegularExpression::MultilineOption)
                                   .match(code);
            QVERIFY2(!match.hasMatch(), qPrintable(QStringLiteral("%1: %2").arg(pattern, match.captured(0))));
        }
        for (auto it = QRegularExpression(R"(\bexit\b\s*(\S*))", QRegularExpression::CaseInsensitiveOption).globalMatch(code);
             it.hasNext();) {
            const auto match = it.next();
            bool number = false;
            const int exitCode = match.captured(1).toInt(&number);
            // The word after exit must be a listed number or exactly the passed-on expression. A
            // bare exit fails, because what follows it is neither. So does "exit 0}", since the
            // captured "0}" does not convert to a number.
            QVERIFY2((number && exitCodes.contains(exitCode)) || (!passedOn.isEmpty() && match.captured(1) == passedOn),
                     qPrintable(match.captured(0)));
        }
        QCOMPARE(windowsScriptText(WindowsScript::serviceProbe).isEmpty(), false);
        // From here on each script has its own block, chosen by file name. A script added to the
        // table without one gets only the general checks above, and its compiled-in text is not
        // compared with the file.
        if (file == "register_service.ps1") {
            QCOMPARE(windowsScriptText(WindowsScript::registerService), text);
            QVERIFY(code.contains("-Verb RunAs") && code.contains("'-EncodedCommand', $command"));
        }
        if (file == "install_agent.ps1") {
            // This script has its own accessor, separate from windowsScriptText and its enum.
            QCOMPARE(windowsInstallationScriptText(), text);
            // Its only input is the settings line put before it.
            QVERIFY(!code.contains("env:", Qt::CaseInsensitive));
            QVERIFY(code.contains("$settings.exeHash") && code.contains("$settings.policyHash"));
            // Every exit but the clean-up's own goes through the clean-up.
            QCOMPARE(code.count(QRegularExpression(R"(\bexit\b)", QRegularExpression::CaseInsensitiveOption)), 1);
        }
        if (file == "agent_presence.ps1") {
            QCOMPARE(windowsScriptText(WindowsScript::agentPresence), text);
            QVERIFY(!code.contains("env:", Qt::CaseInsensitive));
            QVERIFY(code.contains("'Mesh Agent'") && code.contains("'MeshAgent'"));
        }
        if (file == "launch_preference.ps1") {
            QCOMPARE(windowsScriptText(WindowsScript::launchPreference), text);
            // The Run value is compared with letter case; the state printed is 1 or 0 only.
            QVERIFY(code.contains("-cne $command"));
            QVERIFY(code.contains("'TavelinDesktop'") && code.contains("'LaunchOnSignIn'"));
            QVERIFY(code.contains("-PropertyType DWord"));
        }
        if (file == "start_desktop_service.ps1") {
            QCOMPARE(windowsScriptText(WindowsScript::startDesktopService), text);
            QVERIFY(code.contains("Start-Service -Name 'Tavelin'"));
            QVERIFY(code.contains("'\" --service'"));
        }
        if (file == "service_probe.ps1") {
            QCOMPARE(windowsScriptText(WindowsScript::serviceProbe), text);
            // The [ordered] part matters: a plain PowerShell hashtable does not keep its key
            // order, and probeReportLine expects state, automatic, nodeKey, groupKey in that
            // order.
            QVERIFY(QRegularExpression(R"(\[ordered\]@\{\s*state\s*=[^;]*;\s*automatic\s*=[^;]*;\s*nodeKey\s*=[^;]*;)"
                                       R"(\s*groupKey\s*=)")
                        .match(code)
                        .hasMatch());
        }
    }

    // The scripts' decisions cannot run here, so each one is pinned to its
    // reviewed line: dropping or changing a check fails this test, and the
    // change then has to be reviewed with it.
    void scriptDecisions_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("times");
        // The script line is read as UTF-8 because the row for the registered service contains
        // Chinese text, which Latin-1 would garble so that it never matched.
        const auto row = [](const char *file, const char *decision, const char *line, int times) {
            QTest::addRow("%s: %s", file, decision) << QString::fromLatin1(file) << QString::fromUtf8(line) << times;
        };
        row("service_probe.ps1", "an agent's key without a service", "if (Test-Path -LiteralPath (Join-Path $servicesRoot $name)) { Send-Report 'unavailable' }", 1);
        row("service_probe.ps1", "two agents, or no group outside identify mode", "if ($found.Count -gt 1 -or ($enrolledGroup -eq '' -and -not $identify)) { Send-Report 'needsBinding' }", 1);
        row("service_probe.ps1", "a quoted program path", "if ($imagePath -match '^\\s*\"([^\"]*\\.exe)\"') {", 1);
        // The lazy match stops at the first ".exe" that is followed by white space or the end. For
        // "C:\A B\x.exe -y.exe" it captures "C:\A B\x.exe".
        row("service_probe.ps1", "an unquoted program path", "} elseif ($imagePath -match '^\\s*([^\"]*?\\.exe)(?=\\s|$)') {", 1);
        row("service_probe.ps1", "the policy beside the program", "if (-not (Test-Path -LiteralPath $policyPath -PathType Leaf)) { Send-Report 'needsBinding' }", 1);
        row("service_probe.ps1", "one server line and one id line", "if ($serverLines.Count -ne 1 -or $idLines.Count -ne 1) { Send-Report 'needsBinding' }", 1);
        row("service_probe.ps1", "the server with its port", "$serverMatches = $serverLine -eq ('MeshServer=' + $enrolledServer)", 1);
        row("service_probe.ps1", "the server without port 443", "if ($enrolledServerDefaultPort -ne '' -and $serverLine -eq ('MeshServer=' + $enrolledServerDefaultPort)) { $serverMatches = $true }", 1);
        row("service_probe.ps1", "another server", "if (-not $serverMatches) { Send-Report 'needsBinding' }", 1);
        row("service_probe.ps1", "the enrolled group", "if ($idLine -ne ('MeshID=0x' + $enrolledGroup)) { Send-Report 'needsBinding' }", 1);
        row("service_probe.ps1", "two tags", "if ($tagLines.Count -gt 1) { Send-Report 'needsBinding' }", 1);
        row("service_probe.ps1", "another tag", "if ($tagLines.Count -eq 1 -and $tagLines[0].Trim() -ne ('Tag=' + $enrolledMarker)) { Send-Report 'needsBinding' }", 1);
        // Compared with letter case, over the whole value: 64 characters, as 48 bytes give. Both
        // alphabets are allowed because the stored id is in standard base64, and "\z" refuses even
        // a trailing line break, which "$" would let through.
        row("service_probe.ps1", "the node id's form", "if ($nodeId -cnotmatch '^[A-Za-z0-9@$+/]{64}\\z') { Send-Report 'needsBinding' }", 1);
        // 96 hex digits are the same 48 bytes. Unlike the node id, this match ignores letter case,
        // so the lower-case digits in agentPolicy are accepted.
        row("service_probe.ps1", "the group id's form", "if ($idLine -notmatch '^MeshID=0x[0-9A-F]{96}\\z') { Send-Report 'needsBinding' }", 1);
        // Keys are base64, where "a" and "A" are different values, hence -cne. An empty expected
        // node turns the whole comparison off, which is how mode 1 can report keys that nobody has
        // verified.
        row("service_probe.ps1", "other verified keys", "if ($expectedNode -ne '' -and ($node -cne $expectedNode -or $group -cne $expectedGroup)) { Send-Report 'needsBinding' }", 1);
        row("service_probe.ps1", "automatic start", "$automatic = $startType -eq 2", 1);
        row("service_probe.ps1", "disabled", "if ($startType -eq 4) { Send-Report 'disabled' }", 1);
        row("service_probe.ps1", "manual start switched to automatic", "if ($startAsked -and $startType -eq 3) {", 1);
        // The line must stand in the script three times. Removing one of them fails the count even
        // though the other two are still found.
        row("service_probe.ps1", "running", "if ($service.Status -eq 'Running') { Send-Report 'running' $automatic }", 3);
        row("service_probe.ps1", "start pending", "if ($service.Status -eq 'StartPending') { Send-Report 'starting' $automatic }", 1);
        row("service_probe.ps1", "no start asked, or not stopped", "if ($service.Status -ne 'Stopped' -or -not $startAsked) { Send-Report 'stopped' $automatic }", 1);
        row("service_probe.ps1", "started, not yet running", "Send-Report 'starting' $automatic", 1);
        row("service_probe.ps1", "a denial by type", "if ($failure -is [UnauthorizedAccessException]) { $denied = $true }", 1);
        row("service_probe.ps1", "a denial by code", "if ($failure -is [ComponentModel.Win32Exception] -and $failure.NativeErrorCode -eq 5) { $denied = $true }", 1);
        row("service_probe.ps1", "denied", "if ($denied) { Send-Report 'needsPermission' $automatic }", 1);
        row("install_agent.ps1", "every error cleans up", "trap { Stop-Install 1 }", 1);
        row("install_agent.ps1", "clean-up only of an unregistered service", "if ($null -ne $script:holder -and -not $script:registered) {", 1);
        // Both copies are needed: an agent could appear while the files are being staged, so the
        // first answer may be out of date by the second.
        row("install_agent.ps1", "an agent before and after staging", "if (Test-AgentPresent) { Stop-Install 17 }", 2);
        row("install_agent.ps1", "no program-files folder", "if ([string]::IsNullOrEmpty($programFiles)) { Stop-Install 18 }", 1);
        row("install_agent.ps1", "a program-files folder that is a link", "if ($null -eq $root -or -not $root.PSIsContainer -or ($root.Attributes -band [IO.FileAttributes]::ReparsePoint)) {", 1);
        row("install_agent.ps1", "the target exists", "if (Test-Path -LiteralPath $target) { Stop-Install 19 }", 1);
        row("install_agent.ps1", "the staged digests", "if ($exeHash -ne [string]$settings.exeHash -or $policyHash -ne [string]$settings.policyHash) { Stop-Install 11 }", 1);
        row("install_agent.ps1", "the service registered", "New-Service -Name 'Mesh Agent' -DisplayName 'Tavelin远控服务' -BinaryPathName $binaryPath -StartupType Automatic | Out-Null", 1);
        // The offset keeps Windows error codes apart from the script's own small exit codes: error
        // 5 becomes 10005 and cannot be taken for an exit such as 11 or 17.
        row("install_agent.ps1", "a registration error's code", "Stop-Install (10000 + $failure.NativeErrorCode)", 1);
        row("install_agent.ps1", "running or start pending", "if ($status -eq 'Running' -or $status -eq 'StartPending') { Stop-Install 0 }", 1);
        row("register_service.ps1", "declined", "if ($failure.NativeErrorCode -eq 1223) { exit 13 }", 1);
        row("register_service.ps1", "blocked", "if ($failure.NativeErrorCode -eq 577 -or $failure.NativeErrorCode -eq 1260) { exit 16 }", 1);
        row("register_service.ps1", "the elevated script's code", "exit $elevated.ExitCode", 1);
        row("agent_presence.ps1", "either name", "if (Get-Service -Name $name -ErrorAction SilentlyContinue) { exit 10 }", 1);
        // Any other type or number, or no value at all, leaves the setting on.
        row("launch_preference.ps1", "only off when a DWORD 0", "if ($value -is [int] -and $value -eq 0) { $wanted = '0' }", 1);
        row("launch_preference.ps1", "the Run value rewritten when it differs", "if (-not $present -or [string]$run.PSObject.Properties[$runName].Value -cne $command) {", 1);
        row("launch_preference.ps1", "the Run value removed while off", "Remove-ItemProperty -LiteralPath $runKey -Name $runName", 1);
        row("start_desktop_service.ps1", "registered for this program", "if (([string]$service.PathName).Trim() -ne $expected) { exit 0 }", 1);
        row("start_desktop_service.ps1", "only a stopped, enabled service", "if ($service.StartMode -eq 'Disabled' -or $service.State -ne 'Stopped') { exit 0 }", 1);
    }
    void scriptDecisions()
    {
        QFETCH(QString, file);
        QFETCH(QString, line);
        QFETCH(int, times);
        QFile source(windowsHostSourceRoot() + "/src/account/scripts/" + file);
        QVERIFY(source.open(QIODevice::ReadOnly));
        int found = 0;
        // The whole line has to match once its indentation and any carriage return are trimmed. A
        // pinned line can move or be indented differently, but one that is commented out or
        // extended no longer counts.
        for (const QString &code : QString::fromUtf8(source.readAll()).split(u'\n'))
            found += code.trimmed() == line ? 1 : 0;
        QCOMPARE(found, times);
    }

    // Every call of the runner in the program names its script.
    void callersNameTheirScript()
    {
        // Only the program's own sources are searched. The tests call the runner directly too, and
        // those calls are left out.
        QDirIterator it(windowsHostSourceRoot() + "/src", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        int calls = 0;
        // Captures the second argument, up to the next comma or closing bracket. A first argument
        // that itself contained a comma would shift the capture and make the check fail.
        static const QRegularExpression call(R"(\brunWindowsPowerShell\s*\(([^,]*),\s*([^,)]*))");
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = call.globalMatch(text); m.hasNext();) {
                const auto match = m.next();
                if (match.captured(2).contains("WindowsScript script")) // the declaration and definition
                    continue;
                // Counts real calls only, after the declaration and definition are skipped. The
                // final check needs at least one, so renaming the runner or moving the folder
                // cannot make this test pass with nothing examined.
                ++calls;
                QVERIFY2(match.captured(2).trimmed().startsWith("WindowsScript::"),
                         qPrintable(it.filePath() + ": " + match.captured(0)));
            }
        }
        QVERIFY(calls > 0);
    }
};

TAVELIN_TEST(TstWindowsHost)
#include "tst_windows_host.moc"
