// The agent package: its download from the local account service under the
// download's limits, and its verification over packages built here.
#include "account/account_errors.h"
#include "account/account_gateway.h"
#include "account/desktop_agent_package.h"
#include "account/simulated_windows_host.h"
#include "account/windows_service.h"
#include "account_service.h"
#include "await_task.h"
#include "test_certificate_authority.h"
#include "test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <optional>

using namespace quillon::account;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// Sets every limit to a few seconds, so a test that waits for a timeout has to shorten the limit
// it is about. downloadLimits() does this with agentChunk for its stalled row, and the other rows
// then end on their own outcome rather than on a timer.
AccountTimeouts agentTimeouts()
{
    AccountTimeouts t;
    t.requestOpen = t.socketOpen = t.socketClose = 5000ms;
    t.head = t.body = t.firstAnswer = 3000ms;
    t.computers = t.report = t.tagged = t.password = t.relayCookies = 3000ms;
    t.agentOpen = t.agentHead = t.agentChunk = 5000ms;
    return t;
}

// 32 lower-case hex digits. The rows of downloadPreconditions_data() vary it by case, by length
// and by a trailing character, and agentParts() writes the same value into the policy's Tag line.
const QString kAgentMarker = QStringLiteral("0123456789abcdef0123456789abcdef");

// 48 bytes whose base64 holds "+" and "/": the key shows "@" and "$".
QByteArray agentGroupBytes()
{
    // FBEFBE splits into four 6-bit groups of 62, "++++" in base64, and FFFFFF into four of 63,
    // "////". A group key made from these bytes therefore starts "@@@@$$$$". With 48 bytes in
    // total the base64 is exactly 64 characters and has no "=" padding.
    QByteArray bytes = QByteArray::fromHex("FBEFBEFFFFFF");
    // The loop stops on the size and not on i: six bytes are there already, so 42 more follow (3,
    // 14, 25, ...), cut to eight bits once they pass 255.
    for (int i = 0; bytes.size() < 48; ++i)
        bytes.append(char(i * 11 + 3));
    return bytes;
}

// Gives 64 lower-case hex digits, the form in which the digest table and the hashes reported by
// DesktopAgentPackage are compared here.
QString agentSha256(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A signed-in gateway and a device group of its user on the local service.
struct AgentRig
{
    // Runs in a fixed order: the user is added, the service listens, and only then are the group
    // created and the origin handed to the gateway. With signIn false the gateway exists but holds
    // no session, which the "no user id" row relies on. The timeouts are taken here, so a test
    // must adjust them before it builds the rig.
    explicit AgentRig(bool signIn = true, AccountTimeouts timeouts = agentTimeouts())
        : service(TestCertificateAuthority::shared().local())
    {
        AccountService::User user;
        user.name = QStringLiteral("demo");
        user.password = QStringLiteral("demo-pass-1");
        service.addUser(user);
        QVERIFY2(service.listen(), "the account service could not listen");
        // The owner's id is read back from the service's user list, because the local user object
        // was given only a name and a password here.
        groupId = service.addDeviceGroup(service.users().at(0).id, QStringLiteral("Desk"), agentGroupBytes());
        gateway = std::make_unique<AccountGateway>(QUrl(service.origin()),
                                                   QList<QSslCertificate>{TestCertificateAuthority::shared().caCertificate()}, timeouts);
        if (signIn)
            QVERIFY(await(gateway->login(QStringLiteral("demo"), QStringLiteral("demo-pass-1"))) == AccountLogin::signedIn);
        QVERIFY(dir.isValid());
    }
    // Only names the path; nothing creates the file until a download writes it.
    // downloadPreconditions() depends on that when it checks that the file does not exist.
    QString file() const { return dir.filePath(QStringLiteral("TavelinDeviceSetup.exe")); }
    // Filters the service's record down to the package path, so the requests made by signing in do
    // not disturb the counts that the tests compare with 1.
    QList<AccountService::Request> downloads() const
    {
        QList<AccountService::Request> list;
        for (const auto &request : service.requests) {
            if (request.path == QLatin1String("/meshagents"))
                list.append(request);
        }
        return list;
    }
    // A file that is absent or cannot be opened reads as empty bytes, the same as an empty file.
    QByteArray downloaded() const
    {
        QFile in(file());
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    // "ok", "installer", "group", "timeout", "http" or another failure's text.
    QString download(const QString &group, const QString &marker = kAgentMarker, const QString &architecture = QStringLiteral("4"))
    {
        try {
            await(gateway->downloadDesktopAgent(group, marker, architecture, file()));
        } catch (const DesktopEnrollmentError &error) {
            return error.failure == DesktopEnrollmentFailure::installer ? QStringLiteral("installer")
                : error.failure == DesktopEnrollmentFailure::group       ? QStringLiteral("group")
                                                                         : QStringLiteral("other enrollment failure");
        } catch (const AccountTimeoutError &) {
            return QStringLiteral("timeout");
        } catch (const AccountHttpError &) {
            return QStringLiteral("http");
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return QStringLiteral("ok");
    }

    AccountService service;
    std::unique_ptr<AccountGateway> gateway;
    QString groupId;
    QTemporaryDir dir;
};

// A package built here: an executable of its own, policy lines joined with CR LF.
struct AgentPackageParts
{
    QByteArray executable;
    QStringList lines;
    // Every line, the last one included, ends in CR LF: the lines "a=1" and "b=2" give
    // "a=1\r\nb=2\r\n". The text is computed on each call, so it follows edits made to the lines.
    QByteArray policy() const { return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8(); }
};

using AgentEdit = std::function<QByteArray(AgentPackageParts &)>;

// Has the signature of AgentEdit, so it serves as the unmodified "good" row and as the last step
// of most edits. The package is laid out as executable, policy, a four-byte policy length and 16
// closing bytes; the length is worked out anew from the edited policy.
QByteArray agentBuild(AgentPackageParts &parts)
{
    return AccountService::agentPackage(parts.executable, parts.policy());
}

// Maps base64 to the key's alphabet by swapping "+" for "@" and "/" for "$". The prefix
// "mesh/tavelin/" is 13 characters long, which is the count that downloadPreconditions_data() cuts
// off to reach the key.
QString agentGroupId()
{
    return QStringLiteral("mesh/tavelin/") + QString::fromLatin1(agentGroupBytes().toBase64().replace('+', '@').replace('/', '$'));
}

// The parts of a package that passes verification for the given server address. The policy comes
// to 329 bytes with the 8443 address used below, so the built package has 6000 + 329 + 20 = 6349
// bytes.
AgentPackageParts agentParts(const QString &server)
{
    AgentPackageParts parts;
    // The filler brings the executable to 6000 bytes, which puts the start of the policy beyond
    // byte 4096, the earliest start that verification accepts.
    parts.executable = "MZ";
    for (int i = 0; parts.executable.size() < 6000; ++i)
        parts.executable.append(char(i * 31 + 7));
    // Rows of verification_data() address these lines by index: 0 MeshName, 1 MeshType, 2 MeshID,
    // 3 ServerID, 4 MeshServer, 5 Tag. Inserting or reordering a line here would make those rows
    // edit the wrong one.
    parts.lines = QStringList{
        QStringLiteral("MeshName=Desk"),
        QStringLiteral("MeshType=2"),
        QStringLiteral("MeshID=0x") + QString::fromLatin1(agentGroupBytes().toHex().toUpper()),
        QStringLiteral("ServerID=") + QString(96, u'A'),
        QStringLiteral("MeshServer=") + server,
        QStringLiteral("Tag=") + kAgentMarker,
    };
    return parts;
}

// Overwrites the length in a package that is already built and leaves the policy itself alone, so
// the two disagree. The package must hold at least 20 bytes.
void setAgentPolicyLength(QByteArray &package, quint32 length)
{
    const qsizetype at = package.size() - 20;
    // Most significant byte first: 1048577, or 0x00100001, is written as 00 10 00 01.
    for (int i = 0; i < 4; ++i)
        package[at + i] = char((length >> (24 - 8 * i)) & 0xFF);
}

// A simulated Windows host with an empty program-files folder on its drive C,
// and a verified package written as the two temporary files.
struct RegistrationRig
{
    // Writes the host's state, builds and verifies a package, then writes its two halves as files.
    // A test that wants damaged files changes them after construction, so the package object still
    // holds the hashes of the original content.
    explicit RegistrationRig(QJsonObject state = {}, const QString &tempFolder = QStringLiteral("tavelin-pc-1"))
    {
        QVERIFY(dir.isValid());
        programFiles = dir.filePath(QStringLiteral("drives/C/Program Files"));
        QVERIFY(QDir().mkpath(programFiles));
        write(state);
        AgentPackageParts parts = agentParts(QStringLiteral("wss://account.example:8443/agent.ashx"));
        // Kept as a member because the package's executable() is a view into these bytes. They
        // must stay unchanged and outlive the package, which their place before it in the member
        // list ensures: members are destroyed in reverse order.
        bytes = agentBuild(parts);
        package.emplace(DesktopAgentPackage::verify(bytes, QUrl(QStringLiteral("https://account.example:8443/")), agentGroupId(),
                                                    kAgentMarker, QStringLiteral("4"),
                                                    {{QStringLiteral("4"), agentSha256(parts.executable)}}));
        const QString temp = dir.filePath(tempFolder);
        QVERIFY(QDir().mkpath(temp));
        executable = temp + QStringLiteral("/MeshAgent.exe");
        policy = temp + QStringLiteral("/MeshAgent.msh");
        QVERIFY(writeFile(executable, package->executable().toByteArray()));
        QVERIFY(writeFile(policy, package->policy().toUtf8()));
    }
    // Succeeds only if the file opened and the whole content was taken; a short write counts as a
    // failure. An existing file is replaced.
    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    QString path() const { return dir.filePath(QStringLiteral("host.json")); }
    void write(const QJsonObject &state) const { QVERIFY(writeFile(path(), QJsonDocument(state).toJson())); }
    // The simulated host leaves its results in the same file that the test wrote its state to, so
    // this is how a test sees the journal and the services after a call. An unreadable file gives
    // an empty object.
    QJsonObject read() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    // Hidden and system entries are listed as well, so a staging folder left behind shows up even
    // if it carries such an attribute.
    QStringList programFilesEntries() const
    {
        return QDir(programFiles).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    // "ok", "cancelled", "blocked", "failure N", "timeout" or another failure's text.
    QString registerService(std::chrono::milliseconds timeout = kWindowsRegistrationTimeout)
    {
        SimulatedWindowsHost host(path());
        try {
            await(registerWindowsAccountService(host, executable, policy, *package, timeout));
        } catch (const DesktopEnrollmentError &error) {
            return error.failure == DesktopEnrollmentFailure::cancelled ? QStringLiteral("cancelled")
                : error.failure == DesktopEnrollmentFailure::blocked    ? QStringLiteral("blocked")
                                                                        : QStringLiteral("other enrollment failure");
        } catch (const WindowsServiceRegistrationFailure &failure) {
            return QStringLiteral("failure %1").arg(failure.exitCode);
        } catch (const AccountTimeoutError &) {
            return QStringLiteral("timeout");
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return QStringLiteral("ok");
    }

    QTemporaryDir dir;
    QString programFiles;
    QByteArray bytes;
    // Optional because the package comes out of verify(), which can run only once the constructor
    // body has built the bytes.
    std::optional<DesktopAgentPackage> package;
    QString executable;
    QString policy;
};

} // namespace

// Lets the edit functions and the faults travel through QTest's data columns and QFETCH. The macro
// specialises a Qt template and has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(AgentEdit)
Q_DECLARE_METATYPE(AccountService::Fault)

class TstAgentPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The shipped table pins the local service's builds, and the program's constant is that table.
    void shippedDigestsPinTheServiceBuilds()
    {
        // Read from the source tree at run time, so the JSON file, the table compiled into the
        // program and the service's own builds are compared three ways. A change to one without
        // the others fails here.
        QFile file(QStringLiteral(TAVELIN_SOURCE_DIR "/src/account/agent_digests.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject shipped = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(shipped.keys(), QStringList({QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("43")}));
        QCOMPARE(desktopAgentDigests().keys(), shipped.keys());
        for (const QString &architecture : shipped.keys()) {
            const QByteArray agent = AccountService::syntheticAgent(architecture);
            QCOMPARE(agent.size(), 64 * 1024);
            QVERIFY(agent.startsWith("MZ"));
            QCOMPARE(agentSha256(agent), shipped.value(architecture).toString());
            QCOMPARE(desktopAgentDigests().value(architecture), shipped.value(architecture).toString());
        }
        // An architecture outside the table yields no bytes rather than some default build.
        QVERIFY(AccountService::syntheticAgent(QStringLiteral("5")).isEmpty());
    }

    // The service's package arrives whole through the exact request, and verifies against the pinned table.
    void downloadFetchesAndVerifies()
    {
        AgentRig rig;
        QCOMPARE(rig.download(rig.groupId), QStringLiteral("ok"));
        QCOMPARE(rig.downloads().size(), 1);
        const AccountService::Request request = rig.downloads().first();
        // The key is what follows the last "/" of the group id. The check for both special
        // characters makes sure that the escaping compared below is really exercised.
        const QString key = rig.groupId.mid(rig.groupId.lastIndexOf(u'/') + 1);
        QVERIFY(key.contains(u'@') && key.contains(u'$'));
        QByteArray encodedKey = key.toLatin1();
        // "@" becomes %40 and "$" becomes %24, so a key starting "@@$$" has to arrive as
        // "%40%40%24%24". The query is compared as raw text: an unescaped character or a different
        // order of parameters fails.
        encodedKey.replace("@", "%40").replace("$", "%24");
        QCOMPARE(request.query, "id=4&meshid=" + encodedKey + "&installflags=0&tag=" + kAgentMarker.toLatin1());
        QCOMPARE(request.headers.value("x-tavelin-client"), QByteArray("windows-v1"));
        // Both cookies of the session have to go along, while the absence of an Origin header is
        // checked separately.
        QVERIFY(request.headers.value("cookie").contains("xid="));
        QVERIFY(request.headers.value("cookie").contains("xid.sig="));
        QVERIFY(!request.headers.contains("origin"));

        const QByteArray bytes = rig.downloaded();
        const QByteArray agent = AccountService::syntheticAgent(QStringLiteral("4"));
        const QByteArray policy = rig.service.agentPolicy(rig.groupId, kAgentMarker).toUtf8();
        QCOMPARE(bytes, AccountService::agentPackage(agent, policy));
        // No digest table is passed, so the program's own one is used. This is the one download
        // whose content has to pass verification as well.
        const DesktopAgentPackage package =
            DesktopAgentPackage::verify(bytes, QUrl(rig.service.origin()), rig.groupId, kAgentMarker, QStringLiteral("4"));
        QCOMPARE(package.executableHash(), agentSha256(agent));
        QCOMPARE(package.policyHash(), agentSha256(policy));
        QCOMPARE(package.policy(), QString::fromUtf8(policy));
        QCOMPARE(package.executable().data(), bytes.constData()); // a view, not a copy
        QCOMPARE(package.executable().size(), agent.size());

        // The other architecture's pinned digest does not match this build.
        bool refused = false;
        try {
            DesktopAgentPackage::verify(bytes, QUrl(rig.service.origin()), rig.groupId, kAgentMarker, QStringLiteral("3"));
        } catch (const DesktopEnrollmentError &error) {
            refused = error.failure == DesktopEnrollmentFailure::installer;
        }
        QVERIFY(refused);
    }

    void downloadLimits_data()
    {
        QTest::addColumn<AccountService::Fault>("fault");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<qint64>("fileAtMost");
        using Kind = AccountService::Fault::Kind;
        // A fault of kind delay with 0 ms is an ordinary prompt answer, so the rows using it test
        // only the header or length they set afterwards.
        auto fault = [](Kind kind) {
            AccountService::Fault f;
            f.kind = kind;
            f.status = 200;
            f.delayMs = 0;
            return f;
        };
        // The third column caps the size of the file left on disk. A missing file also has size 0,
        // so 0 means that nothing was written, whether or not the file was created.
        const qint64 limit = DesktopAgentPackage::kMaxBytes;

        AccountService::Fault capitals = fault(Kind::delay);
        capitals.contentType = "Application/Octet-Stream; x=y";
        QTest::newRow("mime type in capitals with a parameter") << capitals << "ok" << limit;
        AccountService::Fault json = fault(Kind::delay);
        json.contentType = "application/json";
        QTest::newRow("application/json") << json << "installer" << qint64(0);
        // The body never comes in this row. Ending in "installer" and not in "timeout" shows that
        // the declared length alone, one byte over the limit, is enough for the refusal.
        AccountService::Fault tooLong = fault(Kind::stallAfterHead);
        tooLong.declaredLength = limit + 1;
        QTest::newRow("declared over 32 MiB, refused at the head") << tooLong << "installer" << qint64(0);
        // Without a declared length the head gives no reason to refuse, so the limit has to be
        // enforced while the body is read, with the file growing no further than the limit.
        AccountService::Fault growing = fault(Kind::rawBody);
        growing.bodySize = 40 * 1024 * 1024;
        growing.withLength = false;
        QTest::newRow("unknown length growing to 40 MiB") << growing << "installer" << limit;
        // 4096 is the smallest size accepted, and 4095 in the next row the largest refused as too
        // small. That row may leave all its 4095 bytes on disk, since the total is known only at
        // the end of the body.
        AccountService::Fault exact = fault(Kind::rawBody);
        exact.bodySize = 4096;
        QTest::newRow("exactly 4096 bytes") << exact << "ok" << qint64(4096);
        AccountService::Fault shortBody = fault(Kind::rawBody);
        shortBody.bodySize = 4095;
        QTest::newRow("4095 bytes") << shortBody << "installer" << qint64(4095);
        // The target is the same path, so a redirect that was followed would show as a second
        // entry in downloads().
        AccountService::Fault redirect = fault(Kind::status);
        redirect.status = 302;
        redirect.location = "/meshagents?id=4";
        QTest::newRow("302") << redirect << "installer" << qint64(0);
        AccountService::Fault notFound = fault(Kind::status);
        notFound.status = 404;
        QTest::newRow("404") << notFound << "installer" << qint64(0);
        // Needs the shorter agentChunk that downloadLimits() sets for this kind of fault. The
        // bytes that arrived before the stall may stay in the file.
        AccountService::Fault stall = fault(Kind::stallMidBody);
        QTest::newRow("stall between chunks") << stall << "timeout" << limit;
        AccountService::Fault cut = fault(Kind::cut);
        QTest::newRow("connection cut mid-body") << cut << "http" << limit;
        AccountService::Fault noLength = fault(Kind::delay);
        noLength.withLength = false;
        QTest::newRow("no declared length") << noLength << "ok" << limit;
    }

    // One download per row against a service prepared with that row's fault. The outcome, the
    // number of requests and the size of the file are checked separately, so a right word with a
    // wrong side effect still fails.
    void downloadLimits()
    {
        QFETCH(AccountService::Fault, fault);
        QFETCH(QString, expected);
        QFETCH(qint64, fileAtMost);
        // Changed before the rig is built, because the gateway takes its timeouts at construction.
        // The other rows keep the long limit, so that a slow machine does not turn their outcome
        // into a timeout.
        AccountTimeouts timeouts = agentTimeouts();
        if (fault.kind == AccountService::Fault::Kind::stallMidBody)
            timeouts.agentChunk = 300ms;
        AgentRig rig(true, timeouts);
        // The fault's body needs a 200 from the path itself: the service's package.
        if (fault.kind == AccountService::Fault::Kind::rawBody && fault.contentType.isEmpty())
            fault.contentType = "application/octet-stream";
        // Added after the rig has signed in, and for this path only, so the login is not affected.
        rig.service.addFault(QStringLiteral("/meshagents"), fault);
        QCOMPARE(rig.download(rig.groupId), expected);
        QCOMPARE(rig.downloads().size(), 1); // nothing retried, no redirect followed
        QVERIFY2(QFileInfo(rig.file()).size() <= fileAtMost, qPrintable(QString::number(QFileInfo(rig.file()).size())));
        // The lower bound shows that the transfer ran up to the neighbourhood of the limit and was
        // stopped there, rather than refused early for some other reason.
        if (fault.bodySize == 40 * 1024 * 1024)
            QVERIFY(QFileInfo(rig.file()).size() > limitBelow());
        // A download that ends in "ok" vouches for the status, type and size of the answer, not
        // for its content. The same bytes must still be refused by verify().
        if (expected == QLatin1String("ok") && fault.bodySize == 4096) {
            bool refused = false;
            try {
                DesktopAgentPackage::verify(rig.downloaded(), QUrl(rig.service.origin()), rig.groupId, kAgentMarker,
                                            QStringLiteral("4"));
            } catch (const DesktopEnrollmentError &error) {
                refused = error.failure == DesktopEnrollmentFailure::installer;
            }
            QVERIFY(refused);
        }
    }

    // Nothing is asked of the service when the call cannot be right.
    void downloadPreconditions_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("architecture");
        QTest::addColumn<QString>("expected");
        const QString good = agentGroupId();
        QTest::newRow("no user id") << false << good << kAgentMarker << "4" << "installer";
        // The marker has to match exactly: upper-case digits, 31 digits and a valid marker
        // followed by a line end are all refused. The last of these catches a pattern ending in
        // "$", which also matches just before a final line end.
        QTest::newRow("marker in capitals") << true << good << kAgentMarker.toUpper() << "4" << "installer";
        QTest::newRow("marker of 31 digits") << true << good << kAgentMarker.left(31) << "4" << "installer";
        QTest::newRow("marker with a line end") << true << good << kAgentMarker + u'\n' << "4" << "installer";
        QTest::newRow("architecture 5") << true << good << kAgentMarker << "5" << "installer";
        QTest::newRow("architecture empty") << true << good << kAgentMarker << "" << "installer";
        // Dropping one character leaves a key of 63. The next row puts "&" in its place, so the
        // length is right and only the alphabet is wrong; sent unescaped, that character would
        // begin another query parameter.
        QTest::newRow("group key of 63") << true << good.chopped(1) << kAgentMarker << "4" << "group";
        QTest::newRow("group with a query") << true << good.chopped(1) + u'&' << kAgentMarker << "4" << "group";
        // The key is kept intact and only the prefix differs, so checking the key alone would not
        // be enough to refuse it.
        QTest::newRow("not a group") << true << QStringLiteral("node/tavelin/") + good.mid(13) << kAgentMarker << "4"
                                     << "group";
    }

    void downloadPreconditions()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, group);
        QFETCH(QString, marker);
        QFETCH(QString, architecture);
        QFETCH(QString, expected);
        AgentRig rig(signedIn);
        // Counted after the rig has signed in, so equality below means that the refused call sent
        // nothing at all, to any path. The file must not have been created either.
        const qsizetype before = rig.service.requests.size();
        QCOMPARE(rig.download(group, marker, architecture), expected);
        QCOMPARE(rig.service.requests.size(), before);
        QVERIFY(!QFileInfo::exists(rig.file()));
    }

    // Each row edits a valid set of parts and returns the package to verify. An edit of the parts
    // before agentBuild() gives a consistent package with other content, including a matching
    // digest; an edit of the bytes after it gives a package that contradicts itself. The row's
    // purpose decides which of the two it needs.
    void verification_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<AgentEdit>("edit");
        QTest::addColumn<QString>("expected");
        const QString at8443 = QStringLiteral("https://account.example:8443/");
        const QString server8443 = QStringLiteral("wss://account.example:8443/agent.ashx");
        auto row = [&](const char *name, const QString &origin, AgentEdit edit, const char *expected) {
            QTest::newRow(name) << origin << edit << QString::fromLatin1(expected);
        };
        // Index and text are captured by value because the edit runs later, in verification(),
        // after this function has returned.
        auto line = [](int index, QString text) {
            return AgentEdit([index, text](AgentPackageParts &p) {
                p.lines[index] = text;
                return agentBuild(p);
            });
        };
        row("good", at8443, agentBuild, "ok");
        // 443 is the default port, so the address may carry it or leave it out. With an origin on
        // 8443 the port is required, since an address without one means 443.
        row("443 with the port written", QStringLiteral("https://account.example/"),
            line(4, QStringLiteral("MeshServer=wss://account.example:443/agent.ashx")), "ok");
        row("443 without the port", QStringLiteral("https://account.example/"),
            line(4, QStringLiteral("MeshServer=wss://account.example/agent.ashx")), "ok");
        row("8443 without the port", at8443, line(4, QStringLiteral("MeshServer=wss://account.example/agent.ashx")), "installer");
        row("another host", at8443, line(4, QStringLiteral("MeshServer=wss://other.example:8443/agent.ashx")), "installer");
        // The first added value contains a second "=", so a line is split at its first one only.
        // The second value is empty, which is accepted too.
        row("extra allowed keys are not checked", at8443, [](AgentPackageParts &p) {
            p.lines << QStringLiteral("displayName=任意 = x") << QStringLiteral("image=");
            return agentBuild(p);
        }, "ok");
        row("empty lines are skipped", at8443, [](AgentPackageParts &p) {
            p.lines.insert(2, QString());
            return agentBuild(p);
        }, "ok");
        // Calls agentPackage() directly because policy() would put the CR back. The stored length
        // fits the shorter text, so the line ends are the only thing wrong.
        row("LF-only line ends", at8443, [](AgentPackageParts &p) {
            return AccountService::agentPackage(p.executable, (p.lines.join(u'\n') + u'\n').toUtf8());
        }, "installer");
        row("lower-case key meshid", at8443, line(2, QStringLiteral("meshid=0x") + QString::fromLatin1(agentGroupBytes().toHex().toUpper())),
            "installer");
        // The second Tag repeats the correct value, so it is the repetition itself that is refused
        // and not a conflict between two values.
        row("repeated key", at8443, [](AgentPackageParts &p) {
            p.lines << QStringLiteral("Tag=") + kAgentMarker;
            return agentBuild(p);
        }, "installer");
        row("empty key", at8443, [](AgentPackageParts &p) {
            p.lines << QStringLiteral("=x");
            return agentBuild(p);
        }, "installer");
        row("line without =", at8443, [](AgentPackageParts &p) {
            p.lines << QStringLiteral("MeshName");
            return agentBuild(p);
        }, "installer");
        row("value with a NUL", at8443, line(0, QStringLiteral("MeshName=a") + QChar(u'\0')), "installer");
        row("value with a lone CR", at8443, line(0, QStringLiteral("MeshName=a\rb")), "installer");
        // The mark must be neither dropped while decoding nor ignored: left in place, it makes the
        // first key something other than MeshName.
        row("byte-order mark before the first key", at8443, line(0, QStringLiteral("\uFEFFMeshName=Desk")), "installer");
        // The same 48 bytes in lower-case digits: the value is refused for its spelling, although
        // it would decode to the right group.
        row("lower-case MeshID", at8443, line(2, QStringLiteral("MeshID=0x") + QString::fromLatin1(agentGroupBytes().toHex())),
            "installer");
        // Ninety-six times "A" is well formed, so only the comparison with the requested group can
        // refuse it.
        row("MeshID of another group", at8443, line(2, QStringLiteral("MeshID=0x") + QString(96, u'A')), "installer");
        row("MeshType 1", at8443, line(1, QStringLiteral("MeshType=1")), "installer");
        row("another tag", at8443, line(5, QStringLiteral("Tag=") + QString(32, u'0')), "installer");
        // ServerID takes the form of 96 upper-case digits. These three rows break its length, its
        // case and its presence in turn.
        row("ServerID of 95", at8443, line(3, QStringLiteral("ServerID=") + QString(95, u'A')), "installer");
        row("ServerID in lower case", at8443, line(3, QStringLiteral("ServerID=") + QString(96, u'a')), "installer");
        row("no ServerID", at8443, [](AgentPackageParts &p) {
            p.lines.removeAt(3);
            return agentBuild(p);
        }, "installer");
        row("no MeshServer", at8443, [](AgentPackageParts &p) {
            p.lines.removeAt(4);
            return agentBuild(p);
        }, "installer");
        row("policy length 0", at8443, [](AgentPackageParts &p) {
            QByteArray package = agentBuild(p);
            setAgentPolicyLength(package, 0);
            return package;
        }, "installer");
        // The longer executable keeps the false length inside the package. Of 1132749 bytes, 20
        // are trailer and 1048577 the claimed policy, so the policy would start at 84152, well
        // past 4096. The check on where the policy starts therefore cannot be what refuses it.
        row("policy length over 1 MiB", at8443, [](AgentPackageParts &p) {
            p.executable.append(QByteArray(1100 * 1024, 'e'));
            QByteArray package = agentBuild(p);
            setAgentPolicyLength(package, 1024 * 1024 + 1);
            return package;
        }, "installer");
        // The largest 32-bit value, which would read as -1 if taken as signed. Subtracted from the
        // package size it gives a start far before the first byte, so it has to be rejected before
        // anything is sliced.
        row("policy length past the start", at8443, [](AgentPackageParts &p) {
            QByteArray package = agentBuild(p);
            setAgentPolicyLength(package, 0xFFFFFFFF);
            return package;
        }, "installer");
        // 4000 + 329 + 20 = 4349 bytes, so the check on the total size passes and the policy's
        // start at 4000 is what remains to be refused. The digest is taken from the shortened
        // executable and still matches.
        row("policy starting before byte 4096", at8443, [](AgentPackageParts &p) {
            p.executable.truncate(4000); // the whole package still over 4096 bytes
            return agentBuild(p);
        }, "installer");
        row("wrong trailer", at8443, [](AgentPackageParts &p) {
            QByteArray package = agentBuild(p);
            package[package.size() - 1] = char(package.back() ^ 1);
            return package;
        }, "installer");
        // Changed before the package is built, so the digest table made in verification() matches
        // the altered executable, and only the check of its first two bytes is left to refuse it.
        row("no MZ", at8443, [](AgentPackageParts &p) {
            p.executable[1] = 'X';
            return agentBuild(p);
        }, "installer");
        // Changed after the build: byte 3000 lies within the 6000 of the executable, while the
        // digest comes from the untouched parts. The layout and the policy stay correct, so the
        // digest alone catches it.
        row("one changed executable byte", at8443, [](AgentPackageParts &p) {
            QByteArray package = agentBuild(p);
            package[3000] = char(package[3000] ^ 0x40);
            return package;
        }, "installer");
        row("under 4096 bytes", at8443, [](AgentPackageParts &p) { return agentBuild(p).left(4095); }, "installer");
        // Bytes that are not valid UTF-8 end in AccountFormatError, which verification() reports
        // as "decoding", apart from the "installer" failure of a policy that decodes but breaks a
        // rule.
        row("invalid UTF-8 in the policy", at8443, line(0, QStringLiteral("MeshName=\uFFFF")), "decoding");
        row("surrogate in UTF-8", at8443, line(0, QStringLiteral("MeshName=\uFFFE")), "decoding");
    }

    // Applies the row's edit, verifies the result against a digest table made for it, and reduces
    // the outcome to a word. For an accepted package the hashes, the policy text and the size of
    // the executable are compared as well.
    void verification()
    {
        QFETCH(QString, origin);
        QFETCH(AgentEdit, edit);
        QFETCH(QString, expected);
        AgentPackageParts parts = agentParts(QStringLiteral("wss://account.example:8443/agent.ashx"));
        // The edit changes parts in place besides returning the bytes. It has to run before the
        // policy length and the digest are taken below, both of which describe the edited parts.
        QByteArray package = edit(parts);
        // The two decoding rows put a marker character in; it becomes three bytes no
        // decoder accepts (an overlong "/", a surrogate), so the length stays right.
        package.replace("\xEF\xBF\xBF", "\xE0\x80\xAF");
        package.replace("\xEF\xBF\xBE", "\xED\xA0\x80");
        // The test's own table pins the test's executable.
        const qsizetype policyLength = parts.policy().size();
        const DesktopAgentDigests digests{{QStringLiteral("4"), agentSha256(parts.executable)}};
        QString outcome = QStringLiteral("ok");
        try {
            const DesktopAgentPackage package4 =
                DesktopAgentPackage::verify(package, QUrl(origin), agentGroupId(), kAgentMarker, QStringLiteral("4"), digests);
            QCOMPARE(package4.executableHash(), agentSha256(parts.executable));
            QCOMPARE(package4.policyHash(), agentSha256(parts.policy()));
            QCOMPARE(package4.policy(), QString::fromUtf8(parts.policy()));
            // The executable is what remains without the policy and the 20-byte trailer; for the
            // "good" row that is 6349 - 329 - 20 = 6000.
            QCOMPARE(package4.executable().size(), package.size() - policyLength - 20);
        } catch (const DesktopEnrollmentError &error) {
            outcome = error.failure == DesktopEnrollmentFailure::installer ? QStringLiteral("installer")
                                                                           : QStringLiteral("other enrollment failure");
        } catch (const AccountFormatError &) {
            outcome = QStringLiteral("decoding");
        }
        QCOMPARE(outcome, expected);
    }

    // The program's own table is what a package is checked against by default; an unknown architecture has no digest.
    void verificationUsesThePinnedTable()
    {
        AgentPackageParts parts = agentParts(QStringLiteral("wss://account.example:8443/agent.ashx"));
        // Only the executable is replaced by the service's build for "43"; group, marker and
        // server still fit. The verification can thus succeed without a digest table being passed
        // in.
        parts.executable = AccountService::syntheticAgent(QStringLiteral("43"));
        const QByteArray package = agentBuild(parts);
        const QUrl origin(QStringLiteral("https://account.example:8443/"));
        QCOMPARE(DesktopAgentPackage::verify(package, origin, agentGroupId(), kAgentMarker, QStringLiteral("43")).executableHash(),
                 desktopAgentDigests().value(QStringLiteral("43")));
        // "4" is in the table but with the digest of another build, while "5" and the empty string
        // have no entry. A missing digest has to refuse the package, not skip the comparison.
        for (const char *architecture : {"4", "5", ""}) {
            bool refused = false;
            try {
                DesktopAgentPackage::verify(package, origin, agentGroupId(), kAgentMarker, QString::fromLatin1(architecture));
            } catch (const DesktopEnrollmentError &error) {
                refused = error.failure == DesktopEnrollmentFailure::installer;
            }
            QVERIFY2(refused, architecture);
        }
        // Leading zeros are kept and the letters are lower case, so each byte takes exactly two
        // digits.
        QCOMPARE(DesktopAgentPackage::hex(QByteArray::fromHex("00ff10ab")), QStringLiteral("00ff10ab"));
    }

private:
    // 2 MiB below the limit, or 30 MiB for a limit of 32. The 40 MiB row requires the file to be
    // larger than this and no larger than the limit itself.
    static qint64 limitBelow() { return DesktopAgentPackage::kMaxBytes - 2 * 1024 * 1024; }
};

// The agent's elevated installation: the command that carries it, the
// outcomes of its exit codes, and the installation acted out by the
// simulated host.
class TstAgentRegistration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Follows the command back from the host's journal: one environment value holds base64 of
    // UTF-16 text, whose first line carries the settings as base64 of JSON and whose remainder is
    // the shipped script. The host is told to answer with exit code 0, so this test is about what
    // it was handed.
    void commandCarriesSettingsAndTheShippedScript()
    {
        // Spaces, quotes, "$" and Chinese in the paths: none may reach PowerShell as code.
        RegistrationRig rig(QJsonObject{{QStringLiteral("faults"),
                                         QJsonObject{{QStringLiteral("registerService"), QJsonObject{{QStringLiteral("exitCode"), 0}}}}}},
                            QStringLiteral("临时 'x' \"y\" $env:TL_X $(1) tavelin-pc-1"));
        QCOMPARE(rig.registerService(), QStringLiteral("ok"));
        const QJsonArray journal = rig.read().value(QStringLiteral("journal")).toArray();
        QCOMPARE(journal.size(), 1);
        QCOMPARE(journal.at(0)[QStringLiteral("script")].toString(), QStringLiteral("registerService"));
        const QJsonObject environment = journal.at(0)[QStringLiteral("environment")].toObject();
        // The command is the only variable passed, so no path or hash travels beside it in plain
        // form.
        QCOMPARE(environment.keys(), QStringList{QStringLiteral("TL_DESKTOP_REGISTER_COMMAND")});

        const QString command = environment.value(QStringLiteral("TL_DESKTOP_REGISTER_COMMAND")).toString();
        // One environment value, and one argument of the elevated command line: both end at 32,767 characters.
        QVERIFY2(command.size() < 24000, qPrintable(QString::number(command.size())));
        // Each script character costs two bytes here, or 8/3 characters of base64. Staying below
        // 24000 therefore leaves room for about 9000 characters, shared by the settings line and
        // the script, which a longer install_agent.ps1 would use up.
        const QByteArray utf16 = QByteArray::fromBase64(command.toLatin1());
        QCOMPARE(utf16.size() % 2, 0);
        QString script;
        // Low byte first: 24 00 becomes "$". The casts to quint8 matter where char is signed, as a
        // low byte of 0x80 or more would otherwise be sign-extended and overwrite the high half.
        // The even size checked above keeps i + 1 in range.
        for (qsizetype i = 0; i < utf16.size(); i += 2)
            script.append(QChar(char16_t(quint8(utf16[i]) | (quint8(utf16[i + 1]) << 8))));
        // The first line end separates the settings line from the script. The pattern allows
        // nothing but base64 characters between the single quotes, so no quote or "$" from a path
        // can end the literal or be expanded, and the strict \z also refuses a stray CR.
        const qsizetype lineEnd = script.indexOf(u'\n');
        const QRegularExpressionMatch first =
            QRegularExpression(QStringLiteral("\\A\\$settings = \\[Text\\.Encoding\\]::UTF8\\.GetString\\(\\[Convert\\]::"
                                              "FromBase64String\\('([A-Za-z0-9+/=]+)'\\)\\) \\| ConvertFrom-Json\\z"))
                .match(script.left(lineEnd));
        QVERIFY2(first.hasMatch(), qPrintable(script.left(lineEnd)));
        const QByteArray settings = QByteArray::fromBase64(first.captured(1).toLatin1());
        // The order of the keys is checked in the raw text because QJsonObject does not keep it. A
        // missing key gives index -1 and could pass a "less than" check, but the count and the
        // values compared below would then fail.
        QVERIFY(settings.startsWith("{\"exe\":"));
        QVERIFY(settings.indexOf("\"exeHash\":") < settings.indexOf("\"policy\":"));
        QVERIFY(settings.indexOf("\"policy\":") < settings.indexOf("\"policyHash\":"));
        const QJsonObject values = QJsonDocument::fromJson(settings).object();
        QCOMPARE(values.size(), 4);
        QCOMPARE(values.value(QStringLiteral("exe")).toString(), rig.executable);
        QCOMPARE(values.value(QStringLiteral("policy")).toString(), rig.policy);
        QCOMPARE(values.value(QStringLiteral("exeHash")).toString(), rig.package->executableHash());
        QCOMPARE(values.value(QStringLiteral("policyHash")).toString(), rig.package->policyHash());

        QFile shipped(QStringLiteral(TAVELIN_SOURCE_DIR "/src/account/scripts/install_agent.ps1"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        // All that follows the settings line has to equal the script file to the last character,
        // line ends included.
        QCOMPARE(script.mid(lineEnd + 1), QString::fromUtf8(shipped.readAll()));
    }

    void exitCodes_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected");
        // Three different codes count as success. The rows below give 13 and 16 a meaning of their
        // own, and each of the others has to reach the caller with its number unchanged.
        for (const int code : {0, 17, 20})
            QTest::addRow("%d", code) << code << "ok";
        QTest::newRow("13") << 13 << "cancelled";
        QTest::newRow("16") << 16 << "blocked";
        for (const int code : {1, 11, 14, 15, 18, 19, 10005, 99})
            QTest::addRow("%d", code) << code << QStringLiteral("failure %1").arg(code);
    }
    void exitCodes()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        RegistrationRig rig(QJsonObject{
            {QStringLiteral("faults"),
             QJsonObject{{QStringLiteral("registerService"), QJsonObject{{QStringLiteral("exitCode"), exitCode}}}}}});
        QCOMPARE(rig.registerService(), expected);
    }

    // The host's run does not finish, so the call can end only through the 50 ms passed in place
    // of the default limit.
    void timeOut()
    {
        RegistrationRig rig(QJsonObject{
            {QStringLiteral("faults"),
             QJsonObject{{QStringLiteral("registerService"), QJsonObject{{QStringLiteral("neverEnds"), true}}}}}});
        QCOMPARE(rig.registerService(50ms), QStringLiteral("timeout"));
    }

    // Each row gives the host's starting state, a change made to the files after verification, and
    // what should remain afterwards. An empty "left" means that neither the installed folder nor a
    // staging folder may stay behind.
    void installation_data()
    {
        QTest::addColumn<QJsonObject>("state");
        QTest::addColumn<QString>("change"); // what happens to the files before the call
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("left"); // in the program-files folder afterwards
        QTest::addColumn<QString>("service"); // "Mesh Agent"'s state afterwards, "" for none
        const QStringList installed{QStringLiteral("Tavelin Account Service")};
        // Builds an object with one entry and can be nested: with("registration", with("error",
        // 5)) gives {"registration": {"error": 5}}.
        auto with = [](const char *key, QJsonValue value) { return QJsonObject{{QString::fromLatin1(key), value}}; };
        const QJsonObject presentAgent{{QStringLiteral("ImagePath"), QStringLiteral("C:\\Other\\agent.exe")},
                                       {QStringLiteral("Start"), 2},
                                       {QStringLiteral("state"), QStringLiteral("running")}};

        QTest::newRow("installed and running") << QJsonObject() << "" << "ok" << installed << "running";
        QTest::newRow("start pending") << with("registration", with("onStart", QStringLiteral("startPending"))) << ""
                                       << "ok" << installed << "startPending";
        // A service that was registered but does not run still counts as success. Its files have
        // to stay, because the registered ImagePath points at them.
        QTest::newRow("registered, not started: files stay")
            << with("registration", with("onStart", QStringLiteral("stays"))) << "" << "ok" << installed << "stopped";
        QTest::newRow("elevation declined: no folder") << with("elevation", QStringLiteral("declined")) << "" << "cancelled"
                                                       << QStringList() << "";
        QTest::newRow("blocked 577") << with("elevation", QStringLiteral("blocked577")) << "" << "blocked" << QStringList() << "";
        QTest::newRow("blocked 1260") << with("elevation", QStringLiteral("blocked1260")) << "" << "blocked" << QStringList()
                                      << "";
        QTest::newRow("elevation failed otherwise") << with("elevation", QStringLiteral("failed")) << "" << "failure 14"
                                                    << QStringList() << "";
        // This agent is listed as "MeshAgent", and the next row has only a key named "Mesh Agent";
        // either spelling is enough to stop before anything is copied. The last column is empty
        // here because it looks at "Mesh Agent" alone.
        QTest::newRow("agent present: nothing copied") << with("services", with("MeshAgent", presentAgent)) << "" << "ok"
                                                        << QStringList() << "";
        QTest::newRow("agent's key present: nothing copied")
            << with("serviceKeys", QJsonArray{QStringLiteral("Mesh Agent")}) << "" << "ok" << QStringList() << "";
        // The folder listed afterwards is the one that was there before the call, not a new
        // installation; installation() confirms this by its content.
        QTest::newRow("target present: staging gone") << QJsonObject() << "target" << "failure 19" << installed << "";
        QTest::newRow("executable changed after verification") << QJsonObject() << "executable" << "failure 11"
                                                               << QStringList() << "";
        QTest::newRow("policy changed after verification") << QJsonObject() << "policy" << "failure 11" << QStringList()
                                                           << "";
        QTest::newRow("temporary file gone") << QJsonObject() << "remove" << "failure 18" << QStringList() << "";
        // A registration error is reported as 10000 plus its number, so 5 becomes 10005. An error
        // of 0 has no number to add and ends in 15 instead. Both remove the files that were
        // copied.
        QTest::newRow("registration error 5: files gone") << with("registration", with("error", 5)) << "" << "failure 10005"
                                                          << QStringList() << "";
        QTest::newRow("registration error without a code") << with("registration", with("error", 0)) << "" << "failure 15"
                                                           << QStringList() << "";
        // The error is overruled by the service being there afterwards: the outcome is "ok" and
        // the files stay, unlike in the two rows above.
        QTest::newRow("registration error, yet registered")
            << with("registration", QJsonObject{{QStringLiteral("error"), 1073}, {QStringLiteral("registeredAnyway"), true}})
            << "" << "ok" << installed << "stopped";
        QTest::newRow("program files missing") << QJsonObject() << "no program files" << "failure 18" << QStringList() << "";
        QTest::newRow("program files a reparse point") << QJsonObject() << "linked program files" << "failure 18"
                                                       << QStringList() << "";
    }

    // Builds the rig, applies the row's change to the files, runs the installation and compares
    // the folder, the service entry and the copied files with the row. The change comes after
    // verification, as the rig verifies the package in its constructor.
    void installation()
    {
        QFETCH(QJsonObject, state);
        QFETCH(QString, change);
        QFETCH(QString, expected);
        QFETCH(QStringList, left);
        QFETCH(QString, service);
        RegistrationRig rig(state);
        const QString target = rig.programFiles + QStringLiteral("/Tavelin Account Service");
        if (change == QLatin1String("target")) {
            QVERIFY(QDir().mkpath(target));
            QVERIFY(RegistrationRig::writeFile(target + QStringLiteral("/old.txt"), "earlier"));
        } else if (change == QLatin1String("executable") || change == QLatin1String("policy")) {
            QFile file(change == QLatin1String("executable") ? rig.executable : rig.policy);
            // ReadWrite keeps the existing content, whereas WriteOnly alone would truncate the
            // file. Byte 100 is 0xE5 in the executable and a MeshID digit in the policy, so "!"
            // differs from both and the length stays the same.
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(100);
            file.write("!");
        } else if (change == QLatin1String("remove")) {
            // The policy is the file removed, because the executable has to be there for the check
            // at the end.
            QVERIFY(QFile::remove(rig.policy));
        } else if (change == QLatin1String("no program files")) {
            QVERIFY(QDir(rig.programFiles).removeRecursively());
        } else if (change == QLatin1String("linked program files")) {
            // The link leads to a real, empty folder, so only noticing the link itself can make
            // the call fail. The original folder must go first, since QFile::link() does not
            // replace what already has that name.
            const QString real = rig.dir.filePath(QStringLiteral("drives/C/Elsewhere"));
            QVERIFY(QDir().mkpath(real));
            QVERIFY(QDir(rig.programFiles).removeRecursively());
            QVERIFY(QFile::link(real, rig.programFiles));
        }

        QCOMPARE(rig.registerService(), expected);
        // Matches both "no program files" and "linked program files"; in these rows the folder
        // listed below is missing or only a link.
        if (change.contains(QLatin1String("program files")))
            return; // nothing there to look at
        QCOMPARE(rig.programFilesEntries(), left);
        const QJsonObject after = rig.read();
        // An absent service passes through as empty objects and gives an empty state, which is how
        // the rows with "" in the last column are checked.
        const QJsonObject meshAgent = after.value(QStringLiteral("services")).toObject().value(QStringLiteral("Mesh Agent")).toObject();
        QCOMPARE(meshAgent.value(QStringLiteral("state")).toString(), service);
        // The earlier file has to be the only one in the folder, so the refused installation
        // neither added to it nor cleared it.
        if (change == QLatin1String("target")) {
            QCOMPARE(QDir(target).entryList(QDir::Files), QStringList{QStringLiteral("old.txt")});
        } else if (!service.isEmpty()) {
            // The path contains spaces, so the quotation marks have to be part of the stored
            // value.
            QCOMPARE(meshAgent.value(QStringLiteral("ImagePath")).toString(),
                     QStringLiteral("\"C:\\Program Files\\Tavelin Account Service\\MeshAgent.exe\""));
            QCOMPARE(meshAgent.value(QStringLiteral("DisplayName")).toString(), QStringLiteral("Tavelin远控服务"));
            QCOMPARE(meshAgent.value(QStringLiteral("Start")).toInt(), 2);
            QFile exe(target + QStringLiteral("/MeshAgent.exe"));
            QFile msh(target + QStringLiteral("/MeshAgent.msh"));
            QVERIFY(exe.open(QIODevice::ReadOnly) && msh.open(QIODevice::ReadOnly));
            QCOMPARE(exe.readAll(), rig.package->executable().toByteArray());
            QCOMPARE(QString::fromUtf8(msh.readAll()), rig.package->policy());
            // The staging folder is gone by now, so its name is checked through the journal's last
            // entry. It ends in 32 lower-case hex digits, and the anchored pattern allows nothing
            // after them.
            const QJsonArray actions = after.value(QStringLiteral("journal")).toArray().last()[QStringLiteral("actions")].toArray();
            QVERIFY(QRegularExpression(QStringLiteral("\\Astaged in Tavelin Setup [0-9a-f]{32}\\z"))
                        .match(actions.at(1).toString())
                        .hasMatch());
        }
        // The caller's temporary files are the caller's.
        QVERIFY(QFileInfo::exists(rig.executable));
    }
};

// Both classes use Q_OBJECT inside a .cpp file, so moc's output for them has to be included here,
// after their definitions.
TAVELIN_TEST(TstAgentPackage)
TAVELIN_TEST(TstAgentRegistration)
#include "tst_agent_package.moc"
