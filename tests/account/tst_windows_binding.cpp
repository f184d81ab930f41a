// Binding this Windows computer to the account: the bind against the local
// account service and the simulated Windows host, its enrollment record and
// lock, the state it reports, its failure messages and the queued service checks.
#include "account/account_errors.h"
#include "account/account_gateway.h"
#include "account/windows_account_binding.h"
#include "account/windows_service_checks.h"
#include "account/simulated_windows_host.h"
#include "account_service.h"
#include "await_task.h"
#include "test_certificate_authority.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using namespace quillon::account;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// One limit of 8 s stands for every wait named here, long beside the 20 ms polls of a bind, so a
// time-out of the gateway shows in a test only when an answer really stays away.
AccountTimeouts bindTimeouts()
{
    AccountTimeouts t;
    t.requestOpen = t.socketOpen = t.socketClose = 8000ms;
    t.head = t.body = t.firstAnswer = 8000ms;
    t.computers = t.report = t.tagged = t.password = t.relayCookies = 8000ms;
    t.agentOpen = t.agentHead = t.agentChunk = 8000ms;
    return t;
}

// Kept here because several unrelated failures end in the same two texts: the general one for the
// lock, time-outs, format and file errors, the group one for a group or a record that cannot be
// used.
const char *const kBindGeneralMessage = "连接服务失败，请检查网络后重试绑定。";
const char *const kBindGroupMessage = "电脑登记未完成，请刷新后重试。";

// What a bind ended with: a result ("online node/..", "waiting") or the message shown for its failure.
struct BindOutcome
{
    // Empty exactly when the bind threw; then message holds the text for the failure. text()
    // relies on this to choose between the two.
    std::optional<WindowsBindingStatus> status;
    QString message;
    // Filled from the bind's callback as it goes, so the stages reached before a failure stay
    // visible even when status is empty.
    QList<WindowsBindingStage> stages;

    QString text() const
    {
        if (!status)
            return message;
        // Indexed by the numeric value of the result, so the words must stand in the enumerators'
        // order. A value added to the enumeration needs its word at the same place, otherwise the
        // later words shift or the index runs past the array.
        static const char *const names[] = {"waiting", "online", "offline", "otherAccount", "existingAgent"};
        QString out = QString::fromLatin1(names[int(status->result)]);
        // The id follows after one space, which gives "online node/tavelin/NNN..."; a result
        // without a computer stays a single word such as "waiting".
        if (status->computerId)
            out += u' ' + *status->computerId;
        return out;
    }
};

// A signed-in gateway on the local service, a simulated Windows host with an
// empty program-files folder, and a binding whose record lives in the rig's
// folder. The system's temporary folder is the rig's own while it lives.
struct BindRig
{
    explicit BindRig(QJsonObject hostState = {}, WindowsBindingTimings timings = shortTimings())
        : service(TestCertificateAuthority::shared().local())
    {
        QVERIFY(dir.isValid());
        AccountService::User user;
        user.name = QStringLiteral("demo");
        user.password = QStringLiteral("demo-pass-1");
        service.addUser(user);
        QVERIFY2(service.listen(), "the account service could not listen");
        // The origin is read only after listen() has succeeded. Gateway and binding get the same
        // origin, which matters because a record naming another origin is answered with
        // "otherAccount".
        gateway = std::make_unique<AccountGateway>(QUrl(service.origin()),
                                                   QList<QSslCertificate>{TestCertificateAuthority::shared().caCertificate()}, bindTimeouts());
        QVERIFY(await(gateway->login(QStringLiteral("demo"), QStringLiteral("demo-pass-1"))) == AccountLogin::signedIn);

        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("drives/C/Program Files"))));
        QVERIFY(QDir().mkpath(temp()));
        // TMPDIR belongs to the whole process, so the old value is kept for the destructor. It is
        // changed before the binding exists, so that every temporary folder of a bind lands where
        // leftTemporaryFolders() looks.
        m_oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp()));
        // Defaults fill in only a missing "host" key. A test that passes just "services",
        // "elevation" or "faults" still gets DESK-1 on AMD64, while architectureAndName() keeps
        // its own facts, even those without any architecture.
        if (!hostState.contains(QStringLiteral("host")))
            hostState.insert(QStringLiteral("host"), QJsonObject{{QStringLiteral("name"), QStringLiteral("DESK-1")},
                                                                 {QStringLiteral("PROCESSOR_ARCHITECTURE"), QStringLiteral("AMD64")}});
        // The state is on disk before the host object is given its path. From then on the file is
        // shared: the host adds its journal to it and the tests rewrite it between binds.
        writeHost(hostState);
        host = std::make_shared<SimulatedWindowsHost>(hostFile());
        binding = std::make_unique<WindowsAccountBinding>(host, dir.filePath(QStringLiteral("app")), QUrl(service.origin()),
                                                          timings);
    }
    ~BindRig() { qputenv("TMPDIR", m_oldTemp); }

    // The script limits are generous, so they do not expire in ordinary tests, while the polls
    // follow each other quickly so that a computer that never appears costs little time. Tests
    // about time-outs lower one limit to 300 ms themselves.
    static WindowsBindingTimings shortTimings()
    {
        WindowsBindingTimings t;
        t.probe = t.agentPresence = t.registration = 10s;
        t.pollInterval = 20ms;
        return t;
    }

    QString temp() const { return dir.filePath(QStringLiteral("tmp")); }
    QString hostFile() const { return dir.filePath(QStringLiteral("host.json")); }
    // The constructor adds a single user, so index 0 is the signed-in account.
    QString userId() const { return service.users().at(0).id; }
    // Replaces the whole file, the journal included. To change one setting and keep the scripts
    // run so far, start from readHost(), alter that object and write it back.
    void writeHost(const QJsonObject &state) const
    {
        QFile file(hostFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(state).toJson());
    }
    // An unreadable file gives an empty object, which makes scripts() an empty list instead of a
    // failure.
    QJsonObject readHost() const
    {
        QFile file(hostFile());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    // The scripts the host ran, in order.
    QStringList scripts() const
    {
        QStringList list;
        for (const QJsonValue &entry : readHost().value(QStringLiteral("journal")).toArray())
            list.append(entry[QStringLiteral("script")].toString());
        return list;
    }
    // The raw bytes, so that a test can prove a refused record was left untouched. A missing file
    // and an empty one both give an empty array; use QFileInfo::exists() where the difference
    // matters.
    QByteArray record() const
    {
        QFile file(binding->recordFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QJsonObject recordObject() const { return QJsonDocument::fromJson(record()).object(); }
    // Takes any bytes, valid or not. The folder is made first because a record may be written
    // before any bind has run.
    void writeRecord(const QByteArray &text) const
    {
        QVERIFY(QDir().mkpath(QFileInfo(binding->recordFile()).absolutePath()));
        QFile file(binding->recordFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // Produces the same key order and spacing that a bind writes, on which the text replacements
    // in recordsThatCannotBeUsed() depend. Without a group the last field is the bare word null;
    // with one it is quoted, so 'A' repeated becomes "groupId":"mesh/tavelin/AAA...".
    QByteArray recordOf(const QString &account, const QString &marker, const QString &group = {}) const
    {
        return QStringLiteral("{\"account\":\"%1\",\"origin\":\"%2\",\"marker\":\"%3\",\"groupId\":%4}")
            .arg(account, gateway->originText(), marker, group.isEmpty() ? QStringLiteral("null") : u'"' + group + u'"')
            .toUtf8();
    }
    // Control actions sent after the sign-in, in order.
    QStringList actions(const QString &of = {}) const
    {
        QStringList list;
        for (const QString &message : service.controlMessages) {
            const QString action = QJsonDocument::fromJson(message.toUtf8())[QStringLiteral("action")].toString();
            // Pings are dropped so that counts and positions speak only of requests. With a name
            // given, only that action is kept, which makes the size of the result a count of it.
            if (action != QLatin1String("ping") && (of.isEmpty() || action == of))
                list.append(action);
        }
        return list;
    }
    // Each fetch of an agent package shows up here as one request, so the size tells whether a
    // bind went as far as installing and whether a later one fetched the package again.
    QList<AccountService::Request> downloads() const
    {
        QList<AccountService::Request> list;
        for (const auto &request : service.requests) {
            if (request.path == QLatin1String("/meshagents"))
                list.append(request);
        }
        return list;
    }
    // Hidden folders are listed too, so nothing with this prefix can be overlooked. The check
    // works only while TMPDIR points at temp().
    QStringList leftTemporaryFolders() const
    {
        return QDir(temp()).entryList({QStringLiteral("tavelin-pc-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Turns a thrown failure into the message a user would see, so the tests compare one text for
    // success and failure alike. The callback runs inside the bind: the stage is recorded first,
    // then onStage may read the record or alter the service before the bind goes on.
    BindOutcome bind()
    {
        BindOutcome outcome;
        try {
            outcome.status = await(binding->bind(*gateway, [this, &outcome](WindowsBindingStage stage) {
                outcome.stages.append(stage);
                if (onStage)
                    onStage(stage);
            }));
        } catch (...) {
            outcome.message = bindingFailureMessage(std::current_exception());
        }
        return outcome;
    }
    // Uses the same wording as bind(), so both can be compared directly. No status at all becomes
    // "none", which is different from "waiting", where there is a status without a computer.
    QString status(const QList<AccountComputer> &computers = {})
    {
        BindOutcome outcome;
        try {
            const std::optional<WindowsBindingStatus> status = await(binding->status(*gateway, computers));
            if (!status)
                return QStringLiteral("none");
            outcome.status = status;
        } catch (...) {
            outcome.message = bindingFailureMessage(std::current_exception());
        }
        return outcome.text();
    }

    // Declared first and therefore destroyed last: the folder with the record, the lock and the
    // host file is removed only after the binding, the host, the gateway and the service are gone.
    QTemporaryDir dir;
    AccountService service;
    std::unique_ptr<AccountGateway> gateway;
    std::shared_ptr<SimulatedWindowsHost> host;
    std::unique_ptr<WindowsAccountBinding> binding;
    // Set by a test before it calls bind(); left empty, the stages are only recorded.
    std::function<void(WindowsBindingStage)> onStage;

private:
    QByteArray m_oldTemp;
};

// A marker is 32 lower-case hexadecimal digits, so letters from 'a' to 'f' give a valid one and
// 'A' gives one that is well sized yet refused.
QString bindMarker(char c)
{
    return QString(32, QLatin1Char(c));
}

// An empty tag leaves agentTag as constructed instead of storing an empty string in it.
AccountComputer bindComputer(const QString &id, const QString &group, bool online, const QString &tag = {})
{
    AccountComputer c;
    c.id = id;
    c.groupId = group;
    c.online = online;
    if (!tag.isEmpty())
        c.agentTag = tag;
    return c;
}

} // namespace

// Test data columns store their values as QVariant, which needs these types known to the meta-type
// system. The declarations must stay at global scope and ahead of their first use in addColumn()
// or QFETCH.
Q_DECLARE_METATYPE(WindowsServiceStatus)
Q_DECLARE_METATYPE(std::exception_ptr)

class TstWindowsBinding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Watches the control messages from inside the service to catch moments that are over once
    // bind() returns: the record as it stands when "meshes" arrives, and the third poll, at which
    // the test enrols the computer itself.
    void firstBindCreatesTheGroupInstallsAndWaits()
    {
        BindRig rig;
        QByteArray recordAtMeshes;
        int pollsSeen = 0;
        bool polling = false;
        // Limits the count to the polls of the last stage; a "nodes" request made earlier in the
        // bind would otherwise shift the third poll.
        rig.onStage = [&](WindowsBindingStage stage) { polling = stage == WindowsBindingStage::checkingConnection; };
        connect(&rig.service, &AccountService::controlMessageSeen, &rig.service, [&] {
            const QJsonObject message = QJsonDocument::fromJson(rig.service.controlMessages.last().toUtf8()).object();
            const QString action = message.value(QStringLiteral("action")).toString();
            if (action == QLatin1String("meshes"))
                recordAtMeshes = rig.record();
            // The computer comes online at the third poll.
            if (action == QLatin1String("nodes") && polling && ++pollsSeen == 3) {
                // Group and marker are taken from the record at this moment, since the group
                // exists only after the bind created it. The marker is what ties the enrolled
                // computer to this bind.
                const QJsonObject record = rig.recordObject();
                rig.service.enrollComputer(record.value(QStringLiteral("groupId")).toString(),
                                           record.value(QStringLiteral("marker")).toString());
            }
        });

        const BindOutcome outcome = rig.bind();
        QVERIFY2(outcome.status, qPrintable(outcome.message));
        QCOMPARE(rig.service.computers().size(), 1);
        QCOMPARE(outcome.text(), QStringLiteral("online ") + rig.service.computers().at(0).id);
        QVERIFY(outcome.status->service && outcome.status->service->state == WindowsServiceState::running);
        QCOMPARE(outcome.stages, (QList<WindowsBindingStage>{WindowsBindingStage::installing,
                                                             WindowsBindingStage::checkingConnection}));
        // Exactly three also shows that the polling stops with the first answer that lists the
        // computer online.
        QCOMPARE(pollsSeen, 3);

        // The record, before the group was asked for and after.
        const QJsonObject before = QJsonDocument::fromJson(recordAtMeshes).object();
        const QString marker = before.value(QStringLiteral("marker")).toString();
        QVERIFY(QRegularExpression(QStringLiteral("\\A[0-9a-f]{32}\\z")).match(marker).hasMatch());
        // isNull() is false for a missing key, so the record must already carry "groupId" with an
        // explicit null. The marker is thus on disk before the service is asked for anything about
        // groups.
        QVERIFY(before.value(QStringLiteral("groupId")).isNull());
        QCOMPARE(before.value(QStringLiteral("account")).toString(), rig.userId());
        const QByteArray after = rig.record();
        // Checks the bytes instead of the parsed object: key order, no spaces, at most one newline
        // at the end. Putting the earlier marker into the pattern also proves that it was not
        // drawn anew when the group id was added.
        QVERIFY2(QRegularExpression(QStringLiteral("\\A\\{\"account\":\"[^\"]+\",\"origin\":\"https://127\\.0\\.0\\.1:\\d+\","
                                                   "\"marker\":\"%1\",\"groupId\":\"mesh/tavelin/[A-Za-z0-9@$]{64}\"\\}\\n?\\z")
                                        .arg(marker))
                     .match(QString::fromUtf8(after))
                     .hasMatch(),
                 after.constData());
        const QString groupId = rig.recordObject().value(QStringLiteral("groupId")).toString();
        QCOMPARE(rig.service.computers().at(0).groupId, groupId);

        // The device group's requests, their fields in order before the action and the id.
        QCOMPARE(rig.actions().mid(0, 2), (QStringList{QStringLiteral("meshes"), QStringLiteral("createmesh")}));
        // A position in actions() serves as a position in controlMessages. The two agree as long
        // as no ping, which actions() leaves out, came before this request.
        const QString createmesh = rig.service.controlMessages.at(rig.actions().indexOf(QStringLiteral("createmesh")));
        // The marker in the description is what lets a later bind find the group again when its
        // record holds no group id, as groupsThatAreNotThisComputers() shows.
        QVERIFY2(QRegularExpression(QStringLiteral("\\A\\{\"meshtype\":2,\"meshname\":\"DESK-1\",\"desc\":\"Tavelin Windows "
                                                   "enrollment %1\",\"action\":\"createmesh\",\"responseid\":\"\\d+\"\\}\\z")
                                        .arg(marker))
                     .match(createmesh)
                     .hasMatch(),
                 qPrintable(createmesh));

        // The package of this group and marker, then the installation.
        QCOMPARE(rig.downloads().size(), 1);
        // The id follows from the host's architecture, 4 for AMD64, and the tag carries the
        // marker, so the package belongs to this one bind.
        const QUrlQuery query(QString::fromLatin1(rig.downloads().at(0).query));
        QCOMPARE(query.queryItemValue(QStringLiteral("id")), QStringLiteral("4"));
        QCOMPARE(query.queryItemValue(QStringLiteral("tag")), marker);
        // The order matters: the host is asked for an agent before anything is installed, and the
        // probe comes last because it reports the service that the registration has just made.
        QCOMPARE(rig.scripts(), (QStringList{QStringLiteral("agentPresence"), QStringLiteral("registerService"),
                                             QStringLiteral("serviceProbe")}));
        QVERIFY(rig.leftTemporaryFolders().isEmpty());
        // The lock file outlives the bind and stays empty; only the lock on it is given up. The
        // .pending file beside the record must be gone.
        QVERIFY(QFileInfo(rig.binding->recordFile() + QStringLiteral(".lock")).exists());
        QCOMPARE(QFileInfo(rig.binding->recordFile() + QStringLiteral(".lock")).size(), 0);
        QVERIFY(!QFileInfo::exists(rig.binding->recordFile() + QStringLiteral(".pending")));

        // The status agrees with the bind.
        QCOMPARE(rig.status(await(rig.gateway->computers())), outcome.text());
    }

    // The download is read, hashed and written on a worker: with every worker busy the bind waits at that
    // step while the window's loop keeps turning, and goes on once a worker is free.
    void theAgentIsCheckedOffTheWindowsThread()
    {
        BindRig rig;
        QThreadPool *pool = QThreadPool::globalInstance();
        const int workers = pool->maxThreadCount();
        QSemaphore started;
        QSemaphore release;
        // Takes every worker out of use: each task reports that it runs and then blocks. Acquiring
        // all the reports afterwards makes sure the pool is full before the bind starts; otherwise
        // the bind's own work could slip in ahead of a blocker.
        for (int i = 0; i < workers; ++i) {
            pool->start([&started, &release] {
                started.release();
                release.acquire();
            });
        }
        started.acquire(workers);
        QList<WindowsBindingStage> stages;
        bool done = false;
        // The coroutine gets what it uses as arguments, which its frame holds while it is
        // suspended. It swallows a failure and sets done either way, since the test is about when
        // the steps happen, not how the bind ends.
        auto run = [](WindowsAccountBinding &binding, AccountGateway &gateway, QList<WindowsBindingStage> &stages,
                      bool &done) -> QCoro::Task<void> {
            try {
                co_await binding.bind(gateway, [&stages](WindowsBindingStage stage) { stages.append(stage); });
            } catch (...) {
            }
            done = true;
        };
        QCoro::Task<void> bind = run(*rig.binding, *rig.gateway, stages, done);
        // Only stored here and verified after the workers are released. A QVERIFY that failed at
        // this point would return at once and leave the blocked tasks holding references to
        // semaphores that are gone.
        const bool downloaded = QTest::qWaitFor([&] { return !rig.downloads().isEmpty(); }, 20000);
        // Time for the download to arrive and, were it checked here, for the install to start.
        QTest::qWait(1500);
        // A copy taken before the release, because the list goes on growing once a worker is free.
        // Comparing it later keeps a failed check from leaving the workers blocked.
        const QList<WindowsBindingStage> whileBusy = stages;
        release.release(workers);
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QVERIFY(downloaded);
        QCOMPARE(whileBusy, QList<WindowsBindingStage>());
        QVERIFY(!stages.isEmpty());
        QCOMPARE(stages.first(), WindowsBindingStage::installing);
        // The blocking tasks refer to the local semaphores, so they must have finished before this
        // function returns.
        pool->waitForDone();
    }

    // A refusal for the e-mail or the permission removes a record that has no group yet, but keeps
    // one that already names a group. Another answer from the service keeps the record even at the
    // first bind.
    void groupRefusals_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("groupRecorded");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("recordKept");
        QTest::newRow("e-mail, first bind") << "email" << false << "请先验证Tavelin账号邮箱，再绑定这台电脑。" << false;
        QTest::newRow("permission, first bind") << "permissions" << false << "当前账号没有添加电脑的权限。" << false;
        QTest::newRow("e-mail, group recorded") << "email" << true << "请先验证Tavelin账号邮箱，再绑定这台电脑。" << true;
        QTest::newRow("another answer") << "other" << false << kBindGroupMessage << true;
    }
    void groupRefusals()
    {
        QFETCH(QString, refusal);
        QFETCH(bool, groupRecorded);
        QFETCH(QString, message);
        QFETCH(bool, recordKept);
        BindRig rig;
        // A group the service no longer lists: "meshes" finds nothing, so the group is asked for again.
        if (groupRecorded)
            rig.writeRecord(rig.recordOf(rig.userId(), bindMarker('c'),
                                         QStringLiteral("mesh/tavelin/") + QString(64, QLatin1Char('A'))));
        // The account is changed after the rig has signed in, so the sign-in itself succeeds and
        // only the request for a group is refused.
        AccountService::User &user = const_cast<AccountService::User &>(rig.service.users().at(0));
        if (refusal == QLatin1String("email"))
            user.emailVerified = false;
        else if (refusal == QLatin1String("permissions"))
            user.mayAddComputers = false;
        else
            rig.service.createMeshResult = QStringLiteral("Too many groups");
        const BindOutcome outcome = rig.bind();
        QCOMPARE(outcome.text(), message);
        QCOMPARE(QFileInfo::exists(rig.binding->recordFile()), recordKept);
        QVERIFY(rig.downloads().isEmpty());
        // The lock file remains even in the cases where the record beside it was removed.
        QVERIFY(QFileInfo::exists(rig.binding->recordFile() + QStringLiteral(".lock")));
    }

    // Another process holds the lock, and the bind must give up before it sends a control message
    // or runs a script. Once the holder has ended, the same file can be locked again without being
    // deleted.
    void lockHeldElsewhereFailsAtOnce()
    {
        BindRig rig;
        const QString lockFile = rig.binding->recordFile() + QStringLiteral(".lock");
        // No bind has run in this rig yet, so the folder for the lock file may not exist when the
        // holder wants to open it.
        QVERIFY(QDir().mkpath(QFileInfo(lockFile).absolutePath()));
        QProcess holder;
        holder.start(QStringLiteral(HOLD_FILE_LOCK), {lockFile});
        QVERIFY(holder.waitForStarted(30000));
        // Waits until the holder has reported the lock. A bind started earlier could get the lock
        // first and succeed.
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), 30000);
        QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

        const qsizetype messagesBefore = rig.service.controlMessages.size();
        const BindOutcome outcome = rig.bind();
        QCOMPARE(outcome.text(), QString::fromUtf8(kBindGeneralMessage));
        QCOMPARE(rig.service.controlMessages.size(), messagesBefore);
        QVERIFY(rig.scripts().isEmpty());

        // The holder keeps the lock until its input is closed, then it exits; waiting for that
        // exit makes sure the lock is free for the next bind.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
        QVERIFY(QFileInfo::exists(lockFile));
        // Free again: the next bind gets past the lock.
        rig.service.agentOnlineAfterMs = 0;
        QVERIFY(rig.bind().text().startsWith(QStringLiteral("online node/")));
        QVERIFY(QFileInfo::exists(lockFile));
    }

    void twoBindsAtOnceInOneProcess()
    {
        // Each bind opens the lock file anew, so a second bind of this process is refused too.
        BindRig rig;
        rig.service.agentOnlineAfterMs = 0;
        // Given the same app folder, this second binding uses the same record and lock file as the
        // rig's own.
        WindowsAccountBinding other(rig.host, QFileInfo(rig.binding->recordFile()).absolutePath(),
                                    QUrl(rig.service.origin()), BindRig::shortTimings());
        // Started but not awaited: the call runs up to its first suspension, by which time the
        // lock file exists, as the next line checks. Were the lock taken later, the second bind
        // could win it.
        auto first = rig.binding->bind(*rig.gateway, {});
        QVERIFY(QFileInfo::exists(rig.binding->recordFile() + QStringLiteral(".lock")));
        QString second;
        try {
            await(other.bind(*rig.gateway, {}));
        } catch (...) {
            second = bindingFailureMessage(std::current_exception());
        }
        QCOMPARE(second, QString::fromUtf8(kBindGeneralMessage));
        // The refused bind must not disturb the running one, which still ends online with a single
        // download.
        QCOMPARE(await(std::move(first)).result, WindowsBindingResult::online);
        QCOMPARE(rig.downloads().size(), 1);
    }

    // Three kinds of outcome: a well-formed record of another account or origin is a normal
    // result, valid JSON of the wrong shape is a group failure, and text that does not parse gives
    // the general message.
    void recordsThatCannotBeUsed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("another account") << "other account" << "otherAccount";
        QTest::newRow("another origin") << "other origin" << "otherAccount";
        QTest::newRow("upper-case marker") << "upper marker" << kBindGroupMessage;
        QTest::newRow("group id a number") << "numeric group" << kBindGroupMessage;
        QTest::newRow("no group key") << "no group key" << kBindGroupMessage;
        QTest::newRow("an array") << "array" << kBindGroupMessage;
        QTest::newRow("not JSON") << "not json" << kBindGeneralMessage;
    }
    // Bind and status must agree on each record, and neither may repair or replace it. The absence
    // of "meshes" shows that the bind stops at the record, before it asks about any group.
    void recordsThatCannotBeUsed()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        BindRig rig;
        QByteArray text;
        if (kind == QLatin1String("other account"))
            text = rig.recordOf(QStringLiteral("user/tavelin/someone-else"), bindMarker('a'));
        else if (kind == QLatin1String("other origin"))
            text = rig.recordOf(rig.userId(), bindMarker('a')).replace("https://127.0.0.1", "https://127.0.0.2");
        else if (kind == QLatin1String("upper marker"))
            text = rig.recordOf(rig.userId(), bindMarker('A'));
        else if (kind == QLatin1String("numeric group"))
            text = rig.recordOf(rig.userId(), bindMarker('a')).replace("\"groupId\":null", "\"groupId\":5");
        else if (kind == QLatin1String("no group key"))
            text = rig.recordOf(rig.userId(), bindMarker('a')).replace(",\"groupId\":null", "");
        else if (kind == QLatin1String("array"))
            text = "[" + rig.recordOf(rig.userId(), bindMarker('a')) + "]";
        else
            text = "{\"account\": ";
        rig.writeRecord(text);

        QCOMPARE(rig.bind().text(), expected);
        QCOMPARE(rig.status(), expected);
        QCOMPARE(rig.record(), text); // left byte for byte
        QVERIFY(rig.downloads().isEmpty());
        QVERIFY(!rig.actions().contains(QStringLiteral("meshes")));
    }

    // Both cases use up every poll. What differs is the last answer: a computer never listed gives
    // "waiting", one listed but not connected gives "offline" with its id.
    void computerThatNeverComesOnline_data()
    {
        QTest::addColumn<bool>("listedOffline");
        QTest::addColumn<QString>("expected");
        QTest::newRow("never listed") << false << "waiting";
        QTest::newRow("listed offline") << true << "offline";
    }
    void computerThatNeverComesOnline()
    {
        QFETCH(bool, listedOffline);
        QFETCH(QString, expected);
        BindRig rig;
        QString listedId;
        // Stays at -1 if the connection stage is never reached, which the later check for zero or
        // more would reveal.
        qsizetype nodesBefore = -1;
        rig.onStage = [&](WindowsBindingStage stage) {
            if (stage != WindowsBindingStage::checkingConnection)
                return;
            // Taken as the stage begins, so the difference at the end counts only the polls and
            // not a list fetched earlier in the bind.
            nodesBefore = rig.actions(QStringLiteral("nodes")).size();
            if (!listedOffline)
                return;
            const QJsonObject record = rig.recordObject();
            // A computer counts as online once enrolled, so it is switched off right away, before
            // the first poll can see it.
            listedId = rig.service.enrollComputer(record.value(QStringLiteral("groupId")).toString(),
                                                  record.value(QStringLiteral("marker")).toString());
            rig.service.setComputerOnline(listedId, false);
        };
        const BindOutcome outcome = rig.bind();
        QCOMPARE(outcome.text(), listedOffline ? expected + u' ' + listedId : expected);
        QVERIFY(outcome.status->service && outcome.status->service->state == WindowsServiceState::running);
        QVERIFY(nodesBefore >= 0);
        // Holds in both cases: finding the computer offline does not end the polling early, only
        // an online one does.
        QCOMPARE(rig.actions(QStringLiteral("nodes")).size() - nodesBefore, WindowsAccountBinding::kPollAttempts);
    }

    void declinedPromptThenTheSameGroupAgain()
    {
        BindRig rig(QJsonObject{{QStringLiteral("elevation"), QStringLiteral("declined")}});
        QCOMPARE(rig.bind().text(), QStringLiteral("已取消 Windows 授权。准备好后可以重试绑定。"));
        const QJsonObject first = rig.recordObject();
        // The group was created and recorded before Windows asked for consent, so a declined
        // prompt loses nothing; the second bind has a group to return to.
        QVERIFY(first.value(QStringLiteral("groupId")).isString());
        QVERIFY(rig.leftTemporaryFolders().isEmpty());

        // Reads, changes and writes the state so that only the refusal disappears and the rest of
        // the host stays as the first bind left it.
        QJsonObject state = rig.readHost();
        state.remove(QStringLiteral("elevation"));
        rig.writeHost(state);
        rig.service.agentOnlineAfterMs = 0;
        // Cleared so that actions() below covers the second bind alone; the first one did send
        // "createmesh".
        rig.service.controlMessages.clear();
        const BindOutcome second = rig.bind();
        QVERIFY2(second.text().startsWith(QStringLiteral("online node/")), qPrintable(second.text()));
        QCOMPARE(rig.recordObject(), first);
        QVERIFY(rig.actions().contains(QStringLiteral("meshes")));
        QVERIFY(!rig.actions().contains(QStringLiteral("createmesh")));
        // The group is reused, the package is not: the first bind removed its temporary folder, so
        // the second has to download again.
        QCOMPARE(rig.downloads().size(), 2);
    }

    void secondBindAfterWaitingProbesTheInstalledAgent()
    {
        BindRig rig;
        QCOMPARE(rig.bind().text(), QStringLiteral("waiting"));
        QCOMPARE(rig.downloads().size(), 1);
        const QJsonObject record = rig.recordObject();
        const QString id = rig.service.enrollComputer(record.value(QStringLiteral("groupId")).toString(),
                                                      record.value(QStringLiteral("marker")).toString());
        // The agent stopped meanwhile: the probe with start starts it again.
        QJsonObject state = rig.readHost();
        // Qt's JSON objects are values, so each level read here is a copy. The changed agent has
        // to go back into the services and those into the state, or the file would still say
        // running.
        QJsonObject services = state.value(QStringLiteral("services")).toObject();
        QJsonObject agent = services.value(QStringLiteral("Mesh Agent")).toObject();
        agent.insert(QStringLiteral("state"), QStringLiteral("stopped"));
        services.insert(QStringLiteral("Mesh Agent"), agent);
        state.insert(QStringLiteral("services"), services);
        rig.writeHost(state);
        rig.service.setComputerOnline(id, false);

        const BindOutcome second = rig.bind();
        QCOMPARE(second.text(), QStringLiteral("offline ") + id);
        QVERIFY(second.status->service && second.status->service->state == WindowsServiceState::running);
        // No stage is reported because this bind neither installs nor polls; it starts the service
        // it finds and answers from the account's list.
        QVERIFY(second.stages.isEmpty());
        QCOMPARE(rig.downloads().size(), 1);
        const QJsonArray journal = rig.readHost().value(QStringLiteral("journal")).toArray();
        QCOMPARE(journal.last()[QStringLiteral("script")].toString(), QStringLiteral("serviceProbe"));
        QCOMPARE(journal.last()[QStringLiteral("environment")][QStringLiteral("TL_ENROLLED_START")].toString(),
                 QStringLiteral("1"));
        QCOMPARE(journal.last()[QStringLiteral("environment")][QStringLiteral("TL_ENROLLED_MARKER")].toString(),
                 record.value(QStringLiteral("marker")).toString());
        QCOMPARE(rig.status(await(rig.gateway->computers())), QStringLiteral("offline ") + id);

        // Online now: the bind answers from the account's list before any script runs.
        rig.service.setComputerOnline(id, true);
        const qsizetype scripts = rig.scripts().size();
        QCOMPARE(rig.bind().text(), QStringLiteral("online ") + id);
        QCOMPARE(rig.scripts().size(), scripts);
    }

    // An agent is present but there is no record, so the bind must leave it alone: it writes no
    // record, downloads nothing and gives the same answer as the status.
    void agentOfSomeoneElse()
    {
        // Installed by someone else, no record: the identify probe names no computer of this account.
        BindRig rig(QJsonObject{
            {QStringLiteral("services"),
             QJsonObject{{QStringLiteral("Mesh Agent"), QJsonObject{{QStringLiteral("ImagePath"), QStringLiteral("C:\\x\\a.exe")},
                                                                   {QStringLiteral("Start"), 2},
                                                                   {QStringLiteral("state"), QStringLiteral("running")}}}}}});
        QCOMPARE(rig.bind().text(), QStringLiteral("existingAgent"));
        QCOMPARE(rig.status(), QStringLiteral("existingAgent"));
        QVERIFY(!QFileInfo::exists(rig.binding->recordFile()));
        QVERIFY(rig.downloads().isEmpty());
    }

    // The probe's keys select the computer, and its online flag in the list then decides between
    // "online" and "offline". The state of the service matters only at the edges: not installed
    // gives "none" whatever the keys are, and unavailable is a failure only without keys.
    void existingBindingStatus_data()
    {
        QTest::addColumn<WindowsServiceStatus>("probe");
        QTest::addColumn<QString>("expected");
        const QString node = QString(64, QLatin1Char('N'));
        const QString group = QString(63, QLatin1Char('G')) + u'@';
        auto status = [](WindowsServiceState state, std::optional<QString> nodeKey, std::optional<QString> groupKey) {
            WindowsServiceStatus s;
            s.state = state;
            s.nodeKey = std::move(nodeKey);
            s.groupKey = std::move(groupKey);
            return s;
        };
        const QString other = QString(64, QLatin1Char('O'));
        QTest::newRow("one computer, online") << status(WindowsServiceState::running, node, group) << "online node/tavelin/" + node;
        QTest::newRow("one computer, offline")
            << status(WindowsServiceState::stopped, other, group) << "offline node/tavelin/" + other;
        // The key of T's fits more than one entry in the list, and an ambiguous match is treated
        // like no match. N's and O's fit one entry each.
        QTest::newRow("keys name two computers") << status(WindowsServiceState::running, QString(64, QLatin1Char('T')), group)
                                                 << "existingAgent";
        QTest::newRow("keys name none") << status(WindowsServiceState::running, QString(64, QLatin1Char('Z')), group)
                                        << "existingAgent";
        QTest::newRow("group key of another group") << status(WindowsServiceState::running, node, QString(64, QLatin1Char('X')))
                                                    << "existingAgent";
        QTest::newRow("no keys, running") << status(WindowsServiceState::running, std::nullopt, std::nullopt) << "existingAgent";
        QTest::newRow("one key only") << status(WindowsServiceState::needsBinding, node, std::nullopt) << "existingAgent";
        QTest::newRow("unavailable without keys") << status(WindowsServiceState::unavailable, std::nullopt, std::nullopt)
                                                  << kBindGroupMessage;
        QTest::newRow("unavailable with keys of one computer")
            << status(WindowsServiceState::unavailable, node, group) << "online node/tavelin/" + node;
        QTest::newRow("not installed") << status(WindowsServiceState::notInstalled, node, group) << "none";
    }
    void existingBindingStatus()
    {
        QFETCH(WindowsServiceStatus, probe);
        QFETCH(QString, expected);
        const QString group = QStringLiteral("mesh/tavelin/") + QString(63, QLatin1Char('G')) + u'@';
        // The entries differ in one respect at a time: online or not, the same key listed twice,
        // the same keys under another domain, and an id with an extra part, which keeps Z's from
        // ever matching.
        const QList<AccountComputer> computers{
            bindComputer(QStringLiteral("node/tavelin/") + QString(64, QLatin1Char('N')), group, true),
            bindComputer(QStringLiteral("node/tavelin/") + QString(64, QLatin1Char('O')), group, false),
            bindComputer(QStringLiteral("node/tavelin/") + QString(64, QLatin1Char('T')), group, true),
            bindComputer(QStringLiteral("node/other/") + QString(64, QLatin1Char('T')),
                     QStringLiteral("mesh/other/") + QString(63, QLatin1Char('G')) + u'@', true),
            bindComputer(QStringLiteral("node/tavelin/") + QString(64, QLatin1Char('T')), group, false),
            // Four parts: never a candidate.
            bindComputer(QStringLiteral("node/tavelin/x/") + QString(64, QLatin1Char('Z')), group, true),
        };
        QString text;
        try {
            const std::optional<WindowsBindingStatus> status = WindowsAccountBinding::existingBindingStatus(probe, computers);
            text = status ? BindOutcome{status, {}, {}}.text() : QStringLiteral("none");
            // When a computer was found, the status must hand on the probe unchanged, keys
            // included.
            if (status && status->computerId)
                QCOMPARE(status->service, std::optional<WindowsServiceStatus>(probe));
        } catch (...) {
            text = bindingFailureMessage(std::current_exception());
        }
        QCOMPARE(text, expected);
    }

    void architectureAndName_data()
    {
        QTest::addColumn<QJsonObject>("facts");
        QTest::addColumn<QString>("architecture"); // "" when the bind fails before any download
        QTest::addColumn<QString>("meshname");
        // A null argument leaves the key out altogether, which is how a host without any
        // architecture value is described.
        auto facts = [](const char *name, const char *architecture, const char *w6432) {
            QJsonObject host{{QStringLiteral("name"), QString::fromUtf8(name)}};
            if (architecture)
                host.insert(QStringLiteral("PROCESSOR_ARCHITECTURE"), QString::fromLatin1(architecture));
            if (w6432)
                host.insert(QStringLiteral("PROCESSOR_ARCHITEW6432"), QString::fromLatin1(w6432));
            return host;
        };
        // On Windows an x86 process on a 64-bit system sees x86 in the first variable and the real
        // architecture in the second, so the second wins here: x86 with ARM64 gives 43, while x86
        // alone gives 3.
        QTest::newRow("ARM64 beside x86") << facts("Desk", "x86", "ARM64") << "43" << "Desk";
        // The architecture is matched without regard to case, as "amd64" gives the same 4 as
        // "AMD64". The name loses its surrounding white space; a name of nothing but white space,
        // as in the next row, is replaced by a general one.
        QTest::newRow("amd64") << facts(" Lab PC \n", "amd64", nullptr) << "4" << "Lab PC";
        QTest::newRow("x86") << facts("\r\n", "x86", nullptr) << "3" << "Windows 电脑";
        QTest::newRow("IA64") << facts("Desk", "IA64", nullptr) << "" << "Desk";
        QTest::newRow("no value") << facts("Desk", nullptr, nullptr) << "" << "Desk";
    }
    void architectureAndName()
    {
        QFETCH(QJsonObject, facts);
        QFETCH(QString, architecture);
        QFETCH(QString, meshname);
        BindRig rig(QJsonObject{{QStringLiteral("host"), facts}});
        rig.service.agentOnlineAfterMs = 0;
        QCOMPARE(rig.binding->computerName(), meshname);
        const BindOutcome outcome = rig.bind();
        // An architecture without a package fails only after the group was created, so the request
        // for the group is checked in both branches, but it fails before a download or a temporary
        // folder exists.
        if (architecture.isEmpty()) {
            QCOMPARE(outcome.text(), QStringLiteral("远控服务安装失败。请用 Windows 管理员账号重试绑定。"));
            QVERIFY(rig.downloads().isEmpty());
            QVERIFY(rig.leftTemporaryFolders().isEmpty());
        } else {
            QVERIFY2(outcome.text().startsWith(QStringLiteral("online node/")), qPrintable(outcome.text()));
            QCOMPARE(QUrlQuery(QString::fromLatin1(rig.downloads().at(0).query)).queryItemValue(QStringLiteral("id")),
                     architecture);
        }
        const QString createmesh = rig.service.controlMessages.at(rig.actions().indexOf(QStringLiteral("createmesh")));
        QCOMPARE(QJsonDocument::fromJson(createmesh.toUtf8())[QStringLiteral("meshname")].toString(), meshname);
    }

    // The record carries a marker but no group, so the bind has to search the listed groups by
    // description. One exact match is adopted, a group made by another user is passed over for a
    // new one, and every other doubt is a failure.
    void groupsThatAreNotThisComputers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("found, valid") << "valid" << "online";
        QTest::newRow("two matching groups") << "two" << kBindGroupMessage;
        QTest::newRow("a second member") << "second member" << kBindGroupMessage;
        QTest::newRow("not every right") << "rights" << kBindGroupMessage;
        QTest::newRow("another group type") << "mtype" << kBindGroupMessage;
        QTest::newRow("another creator: a new group") << "creator" << "online";
    }
    void groupsThatAreNotThisComputers()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        BindRig rig;
        rig.service.agentOnlineAfterMs = 0;
        const QString marker = bindMarker('d');
        rig.writeRecord(rig.recordOf(rig.userId(), marker));
        const QString description = QStringLiteral("Tavelin Windows enrollment ") + marker;
        const QString id = rig.service.addDeviceGroup(kind == QLatin1String("creator") ? QStringLiteral("user/tavelin/x")
                                                                                        : rig.userId(),
                                                      QStringLiteral("DESK-1"));
        // Refers to an element of the service's list. Adding another group may move the elements,
        // so the "two" case below uses last() anew and does not touch this reference again.
        auto &group = rig.service.deviceGroups().last();
        group.desc = description;
        // The account gets every right on this group, so the creator is the only thing that sets
        // it apart. 4294967295 is 2^32 - 1, all 32 bits set; written as a double, which holds it
        // exactly.
        if (kind == QLatin1String("creator"))
            group.links.insert(rig.userId(), QJsonObject{{QStringLiteral("rights"), 4294967295.0}});
        if (kind == QLatin1String("two")) {
            rig.service.addDeviceGroup(rig.userId(), QStringLiteral("DESK-1"));
            rig.service.deviceGroups().last().desc = description;
        } else if (kind == QLatin1String("second member")) {
            group.links.insert(QStringLiteral("user/tavelin/guest"), QJsonObject{{QStringLiteral("rights"), 1}});
        } else if (kind == QLatin1String("rights")) {
            // One less than the full value: only the lowest bit is missing, and that is already
            // enough to refuse the group.
            group.links.insert(rig.userId(), QJsonObject{{QStringLiteral("rights"), 4294967294.0}});
        } else if (kind == QLatin1String("mtype")) {
            group.mtype = 1;
        }
        const BindOutcome outcome = rig.bind();
        // A success is followed by the computer's id, so only the beginning is compared; the
        // failure messages fit this check too.
        QVERIFY2(outcome.text().startsWith(expected), qPrintable(outcome.text()));
        if (kind == QLatin1String("valid")) {
            QVERIFY(!rig.actions().contains(QStringLiteral("createmesh")));
            QCOMPARE(rig.recordObject().value(QStringLiteral("groupId")).toString(), id);
        } else if (kind == QLatin1String("creator")) {
            QVERIFY(rig.actions().contains(QStringLiteral("createmesh")));
            QVERIFY(rig.recordObject().value(QStringLiteral("groupId")).toString() != id);
        } else {
            // A doubtful group is neither adopted nor replaced: no new one is requested, and the
            // record keeps its null so that a later bind searches again.
            QVERIFY(!rig.actions().contains(QStringLiteral("createmesh")));
            QVERIFY(rig.recordObject().value(QStringLiteral("groupId")).isNull());
            QVERIFY(rig.downloads().isEmpty());
        }
    }

    // Builds the errors directly, so messages can be checked that no simulated bind here produces.
    // An exception_ptr carries the concrete type through the data table, and
    // bindingFailureMessage() chooses the text by that type and its reason or code.
    void failureMessages_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("message");
        auto enrollment = [](DesktopEnrollmentFailure failure) { return std::make_exception_ptr(DesktopEnrollmentError(failure)); };
        auto registration = [](int code) { return std::make_exception_ptr(WindowsServiceRegistrationFailure(code)); };
        QTest::newRow("email") << enrollment(DesktopEnrollmentFailure::email) << "请先验证Tavelin账号邮箱，再绑定这台电脑。";
        QTest::newRow("permissions") << enrollment(DesktopEnrollmentFailure::permissions) << "当前账号没有添加电脑的权限。";
        QTest::newRow("group") << enrollment(DesktopEnrollmentFailure::group) << kBindGroupMessage;
        QTest::newRow("installer") << enrollment(DesktopEnrollmentFailure::installer)
                                   << "远控服务安装失败。请用 Windows 管理员账号重试绑定。";
        QTest::newRow("cancelled") << enrollment(DesktopEnrollmentFailure::cancelled)
                                   << "已取消 Windows 授权。准备好后可以重试绑定。";
        QTest::newRow("blocked") << enrollment(DesktopEnrollmentFailure::blocked)
                                 << "Windows 阻止了远控服务安装。请让这台电脑的管理员查看安全记录。";
        QTest::newRow("11") << registration(11) << "远控组件校验失败。请刷新后重新下载组件。";
        QTest::newRow("18") << registration(18) << "无法把远控组件保存到 Windows 程序目录（诊断 18）。";
        QTest::newRow("19") << registration(19) << "Windows 程序目录已有同名文件夹或无法写入（诊断 19）。请联系管理员核对。";
        // Codes above 10000 carry a Windows error as an offset: 10005 - 10000 = 5 is shown as
        // error 5. Exactly 10000 carries none and is shown as a diagnostic number, just like 14.
        QTest::newRow("10005") << registration(10005) << "Windows 无法注册远控服务（错误 5）。";
        QTest::newRow("10000") << registration(10000) << "Windows 无法注册远控服务（诊断 10000）。";
        QTest::newRow("14") << registration(14) << "Windows 无法注册远控服务（诊断 14）。";
        QTest::newRow("service") << enrollment(DesktopEnrollmentFailure::service)
                                 << "Windows 没有返回远控服务的注册状态（诊断 15）。请刷新本机状态。";
        QTest::newRow("serviceQuery") << enrollment(DesktopEnrollmentFailure::serviceQuery)
                                      << "Windows 暂时无法读取远控服务状态。请刷新本机状态。";
        QTest::newRow("account") << enrollment(DesktopEnrollmentFailure::account) << kBindGeneralMessage;
        QTest::newRow("time-out") << std::make_exception_ptr(AccountTimeoutError("late")) << kBindGeneralMessage;
        QTest::newRow("format") << std::make_exception_ptr(AccountFormatError("bad")) << kBindGeneralMessage;
        QTest::newRow("file") << std::make_exception_ptr(AccountFileError("locked")) << kBindGeneralMessage;
    }
    void failureMessages()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, message);
        QCOMPARE(bindingFailureMessage(error), message);
    }

    // A registration that exceeds its limit is not yet a failure: the bind asks the host again for
    // the agent. If it is there by then, the bind goes on to the connection; if not, the time-out
    // stands, even with a service that would bring the computer online.
    void registrationOutlivesItsTimeOut_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("expected");
        QTest::newRow("finishes late, listed") << "finishesLate" << true << "online";
        QTest::newRow("finishes late, not listed") << "finishesLate" << false << "waiting";
        QTest::newRow("never installs") << "neverEnds" << true << kBindGeneralMessage;
    }
    void registrationOutlivesItsTimeOut()
    {
        QFETCH(QString, fault);
        QFETCH(bool, online);
        QFETCH(QString, expected);
        WindowsBindingTimings timings = BindRig::shortTimings();
        // Short enough for the simulated registration to overrun it; the other limits stay at 10
        // s, so only this step times out.
        timings.registration = 300ms;
        BindRig rig(QJsonObject{{QStringLiteral("faults"),
                                 QJsonObject{{QStringLiteral("registerService"), QJsonObject{{fault, true}}}}}},
                    timings);
        if (online)
            rig.service.agentOnlineAfterMs = 0;
        const BindOutcome outcome = rig.bind();
        QVERIFY2(outcome.text().startsWith(expected), qPrintable(outcome.text()));
        QVERIFY(rig.leftTemporaryFolders().isEmpty());
        // The agent's presence is asked again once, after the time-out.
        QCOMPARE(rig.scripts().count(QStringLiteral("agentPresence")), 2);
    }

    // Every probe is made to hang until its limit of 300 ms, which keeps each check busy long
    // enough for the others to be waiting behind it.
    void serviceChecksRunOneAfterAnother()
    {
        WindowsBindingTimings timings = BindRig::shortTimings();
        timings.probe = 300ms;
        BindRig rig(QJsonObject{{QStringLiteral("faults"),
                                 QJsonObject{{QStringLiteral("serviceProbe"), QJsonObject{{QStringLiteral("neverEnds"), true}}}}}},
                    timings);
        WindowsServiceChecks checks;
        QList<int> journalAtEnd;
        QList<WindowsServiceStatus> results;
        auto run = [&](bool start) -> QCoro::Task<void> {
            const WindowsServiceStatus status = co_await checks.check(rig.binding.get(), {}, start);
            results.append(status);
            // Counts the probes started by the time this check ended. In a queue that gives 1, 2,
            // 3; probes running side by side would already give 3 at the first end. Nothing
            // suspends between the two appends, so the lists always have the same length when the
            // test looks.
            journalAtEnd.append(int(rig.scripts().size()));
        };
        run(true);
        run(false);
        run(true);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 3, 30000);
        // Each probe starts only after the one before has ended (its time-out, here).
        QCOMPARE(journalAtEnd, (QList<int>{1, 2, 3}));
        for (const WindowsServiceStatus &status : results)
            QCOMPARE(status, kWindowsServiceFallback);
        QStringList starts;
        for (const QJsonValue &entry : rig.readHost().value(QStringLiteral("journal")).toArray())
            starts.append(entry[QStringLiteral("environment")][QStringLiteral("TL_ENROLLED_START")].toString());
        // The journal also shows that each check kept its own start flag and that they ran in the
        // order asked: true, false, true.
        QCOMPARE(starts, (QStringList{QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1")}));

        // Without a binding: unavailable, nothing run.
        QCOMPARE(await(checks.check(nullptr, {}, true)), kWindowsServiceFallback);
        QCOMPARE(rig.scripts().size(), 3);
    }

    // Without a record the check falls back on the callback and looks for the agent by the keys it
    // returns; with a record it uses the marker and needs no callback. The host has no services,
    // so both probes answer that nothing is installed, and the journal tells them apart.
    void serviceChecksUseTheIdentifiedAgent()
    {
        BindRig rig;
        WindowsServiceChecks checks;
        WindowsServiceStatus identified;
        identified.state = WindowsServiceState::running;
        identified.nodeKey = QString(64, QLatin1Char('N'));
        identified.groupKey = QString(64, QLatin1Char('G'));
        QCOMPARE(await(checks.check(rig.binding.get(), [&] { return std::optional<WindowsServiceStatus>(identified); }, true))
                     .state,
                 WindowsServiceState::notInstalled);
        rig.writeRecord(rig.recordOf(rig.userId(), bindMarker('e'), QStringLiteral("mesh/tavelin/") + QString(64, QLatin1Char('A'))));
        QCOMPARE(await(checks.check(rig.binding.get(), {}, false)).state, WindowsServiceState::notInstalled);
        const QJsonArray journal = rig.readHost().value(QStringLiteral("journal")).toArray();
        QCOMPARE(journal.size(), 2);
        QCOMPARE(journal.at(0)[QStringLiteral("environment")][QStringLiteral("TL_IDENTIFY_AGENT")].toString(), QStringLiteral("1"));
        QCOMPARE(journal.at(0)[QStringLiteral("environment")][QStringLiteral("TL_EXPECTED_NODE")].toString(), *identified.nodeKey);
        QCOMPARE(journal.at(1)[QStringLiteral("environment")][QStringLiteral("TL_ENROLLED_MARKER")].toString(), bindMarker('e'));
        // A malformed record: the check's fallback, not a failure.
        rig.writeRecord("[]");
        QCOMPARE(await(checks.check(rig.binding.get(), {}, false)), kWindowsServiceFallback);
    }
};

TAVELIN_TEST(TstWindowsBinding)
#include "tst_windows_binding.moc"
