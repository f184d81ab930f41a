/*
 * Enrols this PC with the account service. Under a lock, bind() stores a record with a marker,
 * asks the service for a group, stores the group id, has the agent downloaded, verified and
 * registered, probes the service, then polls the account's list until the computer is online. The
 * marker ties these steps together: it goes into the group request, the package check and the
 * probe, and is looked up as the agentTag of a listed computer. Status queries read the same
 * record without the lock. Failures travel as exceptions whose type bindingFailureMessage() turns
 * into text.
 */
#include "account/windows_account_binding.h"

#include "account/account_errors.h"
#include "account/account_gateway.h"
#include "account/account_log.h"
#include "account/desktop_agent_package.h"
#include "account/enrollment_files.h"
#include "account/ordered_json.h"
#include "ui/translate.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace quillon::account {

namespace {

// The initialisers stand for result, computer id and service status; these shared answers carry
// neither of the last two.
const WindowsBindingStatus kWaiting{WindowsBindingResult::waiting, std::nullopt, std::nullopt};
const WindowsBindingStatus kOtherAccount{WindowsBindingResult::otherAccount, std::nullopt, std::nullopt};
const WindowsBindingStatus kExistingAgent{WindowsBindingResult::existingAgent, std::nullopt, std::nullopt};

const QRegularExpression &markerPattern()
{
    // \A and \z pin the whole string, where $ would also accept a trailing newline. Markers from
    // newMarker() have to keep matching this, or read() refuses the record that was written with
    // them.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-f0-9]{32}\\z"));
    return pattern;
}

// Being noreturn, it can end a function or a switch case that would otherwise need a return.
[[noreturn]] void failWith(DesktopEnrollmentFailure failure)
{
    throw DesktopEnrollmentError(failure);
}

// The online state comes from the account's list, not from the service; the service status is only
// passed along, and is empty where no probe was made.
WindowsBindingStatus listed(const AccountComputer &computer, std::optional<WindowsServiceStatus> service)
{
    return {computer.online ? WindowsBindingResult::online : WindowsBindingResult::offline, computer.id, std::move(service)};
}

} // namespace

// An exception_ptr can't be inspected directly, so the error is thrown again here and sorted by
// the handlers. Nothing leaves this function except the message.
QString bindingFailureMessage(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const DesktopEnrollmentError &failure) {
        switch (failure.failure) {
        case DesktopEnrollmentFailure::email:
            return shell::uiKey("请先验证Tavelin账号邮箱，再绑定这台电脑。");
        case DesktopEnrollmentFailure::permissions:
            return shell::uiKey("当前账号没有添加电脑的权限。");
        case DesktopEnrollmentFailure::group:
            return shell::uiKey("电脑登记未完成，请刷新后重试。");
        case DesktopEnrollmentFailure::installer:
            return shell::uiKey("远控服务安装失败。请用 Windows 管理员账号重试绑定。");
        case DesktopEnrollmentFailure::cancelled:
            return shell::uiKey("已取消 Windows 授权。准备好后可以重试绑定。");
        case DesktopEnrollmentFailure::blocked:
            return shell::uiKey("Windows 阻止了远控服务安装。请让这台电脑的管理员查看安全记录。");
        case DesktopEnrollmentFailure::service:
            return shell::uiKey("Windows 没有返回远控服务的注册状态（诊断 15）。请刷新本机状态。");
        case DesktopEnrollmentFailure::serviceQuery:
            return shell::uiKey("Windows 暂时无法读取远控服务状态。请刷新本机状态。");
        // Leaves the switch and its handler, and so ends at the general message at the bottom.
        case DesktopEnrollmentFailure::account:
            break;
        }
    } catch (const WindowsServiceRegistrationFailure &failure) {
        if (failure.exitCode == 11)
            return shell::uiKey("远控组件校验失败。请刷新后重新下载组件。");
        if (failure.exitCode == 18)
            return shell::uiKey("无法把远控组件保存到 Windows 程序目录（诊断 18）。");
        if (failure.exitCode == 19)
            return shell::uiKey("Windows 程序目录已有同名文件夹或无法写入（诊断 19）。请联系管理员核对。");
        // Higher codes carry a Windows error number shifted by 10000: 10005 is shown as error 5.
        // Codes up to and including 10000 are shown unshifted as a diagnostic number below.
        if (failure.exitCode > 10000)
            return QStringLiteral("Windows 无法注册远控服务（错误 %1）。").arg(failure.exitCode - 10000);
        return QStringLiteral("Windows 无法注册远控服务（诊断 %1）。").arg(failure.exitCode);
    } catch (...) {
    }
    // Reached with a null pointer, with an account failure and with exceptions of a type not
    // handled above.
    return shell::uiKey("连接服务失败，请检查网络后重试绑定。");
}

// A null host is accepted: computerName() then uses its fallback, the service queries return
// kWindowsServiceFallback, and bind() fails with the installer reason.
WindowsAccountBinding::WindowsAccountBinding(std::shared_ptr<WindowsHost> host, QString folder, QUrl defaultOrigin,
                                             WindowsBindingTimings timings)
    : m_host(std::move(host))
    , m_folder(std::move(folder))
    , m_defaultOrigin(std::move(defaultOrigin))
    , m_timings(timings)
{
}

QString WindowsAccountBinding::defaultFolder()
{
    // Qt derives this path from the application's organisation and name, so changing either makes
    // an existing record unfindable.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString WindowsAccountBinding::recordFile() const
{
    return QDir(m_folder).filePath(QString::fromLatin1(kRecordName));
}

QString WindowsAccountBinding::computerNameFrom(const QString &hostName)
{
    QString name = hostName;
    // Line breaks inside the name are removed, not replaced, and trimming comes after that: "
    // PC-\r\n7 " becomes "PC-7". A name of blanks alone ends up empty and takes the fallback.
    name.remove(u'\r').remove(u'\n');
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("Windows 电脑") : name;
}

QString WindowsAccountBinding::computerName() const
{
    return computerNameFrom(m_host ? m_host->localHostName() : QString());
}

QString WindowsAccountBinding::architecture() const
{
    // A 32-bit process on 64-bit Windows sees X86 as its plain architecture and the real one only
    // in the W6432 value, so that one is asked first. Reversing the order would pick the 32-bit
    // agent there.
    QString value = m_host ? m_host->processorArchitectureW6432() : QString();
    if (value.isEmpty() && m_host)
        value = m_host->processorArchitecture();
    value = value.toUpper();
    if (value == QLatin1String("AMD64"))
        return QStringLiteral("4");
    if (value == QLatin1String("ARM64"))
        return QStringLiteral("43");
    if (value == QLatin1String("X86"))
        return QStringLiteral("3");
    // An empty or unlisted architecture stops the installation before anything is downloaded.
    failWith(DesktopEnrollmentFailure::installer);
}

// No file means never enrolled, and only that gives nullopt. A damaged or unreadable record throws
// instead, because bindLocked() would otherwise take it for a first run and overwrite it with a
// new marker.
std::optional<EnrollmentRecord> WindowsAccountBinding::read() const
{
    QFile file(recordFile());
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw AccountFileError("Cannot read the enrollment record: " + file.errorString().toStdString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        throw AccountFormatError("The enrollment record is not JSON.");
    // For a document that isn't an object this is an empty object; the lookups are then undefined
    // and the check below refuses it.
    const QJsonObject object = document.object();
    const QJsonValue account = object.value(QLatin1String("account"));
    const QJsonValue origin = object.value(QLatin1String("origin"));
    const QJsonValue marker = object.value(QLatin1String("marker"));
    const QJsonValue groupId = object.value(QLatin1String("groupId"));
    // groupId must be present, as a string or as null. A missing key reads as undefined, which is
    // not null, and is refused.
    if (!document.isObject() || !account.isString() || !origin.isString() || !marker.isString()
        || !markerPattern().match(marker.toString()).hasMatch() || !(groupId.isString() || groupId.isNull()))
        failWith(DesktopEnrollmentFailure::group);
    EnrollmentRecord record;
    record.account = account.toString();
    record.origin = origin.toString();
    record.marker = marker.toString();
    // Null is the state between the first write and the service's answer; without a group,
    // registeredComputer() finds nothing.
    if (groupId.isString())
        record.groupId = groupId.toString();
    return record;
}

void WindowsAccountBinding::write(const EnrollmentRecord &record) const
{
    if (!QDir().mkpath(m_folder))
        throw AccountFileError("Cannot create " + m_folder.toStdString());
    // An unset groupId has to be written as null, not left out, for read() to accept the record
    // again.
    const OrderedJson object = {{"account", jsonString(record.account)},
                                {"origin", jsonString(record.origin)},
                                {"marker", jsonString(record.marker)},
                                {"groupId", jsonString(record.groupId)}};
    const QByteArray text = jsonBytes(object) + '\n';
    // The pending file lies beside the record because a rename can replace a file only within one
    // volume.
    replaceFileFlushed(recordFile() + QStringLiteral(".pending"), recordFile(), text);
}

// Matches on both the group and the marker. Two matching entries count as none, since nothing
// tells which of them is this computer.
std::optional<AccountComputer> WindowsAccountBinding::registeredComputer(const QList<AccountComputer> &computers,
                                                                         const EnrollmentRecord &record)
{
    if (!record.groupId)
        return std::nullopt;
    std::optional<AccountComputer> found;
    for (const AccountComputer &computer : computers) {
        if (computer.groupId != *record.groupId || computer.agentTag != record.marker)
            continue;
        if (found)
            return std::nullopt;
        found = computer;
    }
    return found;
}

QString WindowsAccountBinding::newMarker()
{
    // Four 32-bit words are 16 bytes, hence the 32 hex digits markerPattern() asks for. The system
    // generator keeps markers of different computers from coinciding.
    quint32 words[4];
    QRandomGenerator::system()->generate(std::begin(words), std::end(words));
    return DesktopAgentPackage::hex(QByteArrayView(reinterpret_cast<const char *>(words), sizeof words));
}

// Recognises a computer without an enrollment record, by comparing the keys of the installed
// service with the ids in the account's list. Nullopt means no service is installed, which differs
// from an agent that matches no entry.
std::optional<WindowsBindingStatus> WindowsAccountBinding::existingBindingStatus(const WindowsServiceStatus &status,
                                                                                 const QList<AccountComputer> &computers)
{
    if (status.state == WindowsServiceState::notInstalled)
        return std::nullopt;
    if (status.nodeKey && status.groupKey) {
        std::optional<AccountComputer> found;
        int count = 0;
        for (const AccountComputer &computer : computers) {
            // An id has the form node/domain/key and its group mesh/domain/key, with the same
            // domain. For node key N1 and group key G1, "node//N1" matches group "mesh//G1":
            // split() keeps the empty middle part, so there are still three.
            const QStringList parts = computer.id.split(u'/');
            if (parts.size() != 3 || parts[0] != QLatin1String("node") || parts[2] != *status.nodeKey
                || computer.groupId != QStringLiteral("mesh/") + parts[1] + u'/' + *status.groupKey)
                continue;
            ++count;
            found = computer;
        }
        // Comes before the check for an unavailable service, so keys that name exactly one
        // computer are enough even then.
        if (count == 1)
            return listed(*found, status);
    }
    // An unreadable service can't be called somebody else's agent, so this is an error and not the
    // existingAgent answer below.
    if (status.state == WindowsServiceState::unavailable)
        failWith(DesktopEnrollmentFailure::group);
    return kExistingAgent;
}

// The list is taken by value because a coroutine's reference parameter could dangle across a
// co_await; the gateway is a reference and has to outlive the task.
QCoro::Task<std::optional<WindowsBindingStatus>> WindowsAccountBinding::existingBinding(AccountGateway &gateway,
                                                                                        QList<AccountComputer> computers)
{
    if (gateway.originText() != accountOriginText(m_defaultOrigin) || !m_host)
        co_return std::nullopt;
    // No marker or group is given, as there is no record to take them from. The first flag is the
    // start flag of serviceStatus(), kept false for a mere query.
    const WindowsServiceStatus probed = co_await checkWindowsAccountService(
        *m_host, std::nullopt, std::nullopt, gateway.origin(), false, true, std::nullopt, m_timings.probe);
    co_return existingBindingStatus(probed, computers);
}

QCoro::Task<std::optional<WindowsBindingStatus>> WindowsAccountBinding::status(AccountGateway &gateway,
                                                                               QList<AccountComputer> computers)
{
    const std::optional<EnrollmentRecord> record = read();
    if (!record)
        co_return co_await existingBinding(gateway, std::move(computers));
    // The origin is compared first, so the account is not requested when the record belongs to
    // another service.
    if (record->origin == gateway.originText() && record->account == co_await gateway.desktopEnrollmentAccount()) {
        if (const std::optional<AccountComputer> computer = registeredComputer(computers, *record))
            co_return listed(*computer, std::nullopt);
        // Enrolled, but not (or not uniquely) in the list yet.
        co_return kWaiting;
    }
    co_return kOtherAccount;
}

QCoro::Task<bool> WindowsAccountBinding::agentInstalled()
{
    if (!m_host)
        failWith(DesktopEnrollmentFailure::installer);
    const WindowsScriptResult result =
        co_await runWindowsPowerShell(*m_host, WindowsScript::agentPresence, {}, m_timings.agentPresence);
    // The script reports presence as 10 and absence as 0. Any other code is a failure, because
    // reading it as absence would let bindLocked() install over an agent that is there.
    if (result.exitCode == 10)
        co_return true;
    if (result.exitCode == 0)
        co_return false;
    failWith(DesktopEnrollmentFailure::installer);
}

QCoro::Task<WindowsBindingStatus> WindowsAccountBinding::bind(AccountGateway &gateway,
                                                              std::function<void(WindowsBindingStage)> onStage)
{
    if (gateway.originText() != accountOriginText(m_defaultOrigin) || !m_host)
        failWith(DesktopEnrollmentFailure::installer);
    // The lock file lies in this folder, so the folder must exist before the lock is acquired.
    if (!QDir().mkpath(m_folder))
        throw AccountFileError("Cannot create " + m_folder.toStdString());
    // Released when this frame ends, whatever the outcome.
    const std::unique_ptr<EnrollmentLock> lock = EnrollmentLock::acquire(recordFile() + QStringLiteral(".lock"));
    // Awaiting here keeps this frame, and with it the lock, alive until the whole bind is over.
    co_return co_await bindLocked(gateway, std::move(onStage));
}

QCoro::Task<WindowsBindingStatus> WindowsAccountBinding::bindLocked(AccountGateway &gateway,
                                                                    std::function<void(WindowsBindingStage)> onStage)
{
    const QString account = co_await gateway.desktopEnrollmentAccount();
    const QString origin = gateway.originText();
    const std::optional<EnrollmentRecord> record = read();
    // A record of another account or origin is left untouched, not replaced.
    if (record && (record->account != account || record->origin != origin))
        co_return kOtherAccount;

    std::optional<QList<AccountComputer>> current;
    if (record) {
        current = co_await gateway.computers();
        const std::optional<AccountComputer> computer = registeredComputer(*current, *record);
        // Already bound and online: nothing is probed or installed. An offline computer goes on,
        // since its service may need starting or its agent may be gone.
        if (computer && computer->online)
            co_return listed(*computer, std::nullopt);
    }

    // With an agent present every path below returns or throws, so nothing is ever installed over
    // it.
    if (co_await agentInstalled()) {
        if (!record) {
            if (!current)
                current = co_await gateway.computers();
            const std::optional<WindowsBindingStatus> existing = co_await existingBinding(gateway, *current);
            co_return existing.value_or(kExistingAgent);
        }
        // The group id is written before an installation begins, so an agent beside a record
        // without one did not come from that enrollment.
        if (!record->groupId)
            co_return kExistingAgent;
        const WindowsServiceStatus probed = co_await checkWindowsAccountService(
            *m_host, record->marker, record->groupId, gateway.origin(), true, false, std::nullopt, m_timings.probe);
        if (probed.state == WindowsServiceState::unavailable)
            failWith(DesktopEnrollmentFailure::serviceQuery);
        if (probed.state == WindowsServiceState::needsBinding)
            co_return WindowsBindingStatus{WindowsBindingResult::existingAgent, std::nullopt, probed};
        // The list was filled above because there is a record. It predates the probe that asks for
        // a start, so a computer found here is still reported as offline.
        const std::optional<AccountComputer> computer = registeredComputer(*current, *record);
        if (!computer)
            co_return WindowsBindingStatus{WindowsBindingResult::waiting, std::nullopt, probed};
        co_return listed(*computer, probed);
    }

    // A retry reuses the marker. It is stored before the request, so a run that breaks off while
    // the service creates the group doesn't come back under a new identity.
    const QString marker = record ? record->marker : newMarker();
    if (!record)
        write({account, std::nullopt, marker, origin});

    QString groupId;
    std::exception_ptr prepareError;
    // Other exceptions pass straight through and leave the record, with its marker, for the next
    // attempt.
    try {
        groupId = co_await gateway.prepareDesktopEnrollment(marker, computerName());
    } catch (const DesktopEnrollmentError &error) {
        // A refusal of a first group leaves nothing behind; a known group stays recorded.
        if ((error.failure == DesktopEnrollmentFailure::email || error.failure == DesktopEnrollmentFailure::permissions)
            && (!record || !record->groupId))
            QFile::remove(recordFile());
        prepareError = std::current_exception();
    }
    if (prepareError)
        std::rethrow_exception(prepareError);
    const EnrollmentRecord enrolled{account, groupId, marker, origin};
    // Stored before the installation, so that after a failure the next run knows the group and can
    // recognise its own agent.
    write(enrolled);

    // C++ forbids co_await inside a handler, so the time-out is kept and followed up after the
    // catch. Other installation errors end the bind at once.
    std::exception_ptr installError;
    try {
        co_await installAgent(gateway, groupId, marker, onStage);
    } catch (const AccountTimeoutError &) {
        installError = std::current_exception();
    }
    if (installError) {
        // The elevated installation runs on beyond our wait and may have finished.
        bool present = false;
        // If this check fails as well, it is only logged; present stays false and the caller gets
        // the original time-out.
        try {
            present = co_await agentInstalled();
        } catch (const std::exception &error) {
            qCWarning(lcAccount) << "agent presence after the installation's time-out:" << error.what();
        }
        if (!present)
            std::rethrow_exception(installError);
        qCInfo(lcAccount) << "the agent was installed after the installation's time-out";
    }

    // A finished registration is not taken as proof: the service is asked again, with this marker
    // and group, before any polling.
    const WindowsServiceStatus probed = co_await checkWindowsAccountService(
        *m_host, marker, groupId, gateway.origin(), true, false, std::nullopt, m_timings.probe);
    switch (probed.state) {
    case WindowsServiceState::unavailable:
        failWith(DesktopEnrollmentFailure::serviceQuery);
    case WindowsServiceState::notInstalled:
        failWith(DesktopEnrollmentFailure::service);
    case WindowsServiceState::needsBinding:
        co_return WindowsBindingStatus{WindowsBindingResult::existingAgent, std::nullopt, probed};
    case WindowsServiceState::running:
    case WindowsServiceState::starting:
        break;
    default:
        co_return WindowsBindingStatus{WindowsBindingResult::waiting, std::nullopt, probed};
    }

    // The callback may be empty, and calling an empty std::function throws.
    if (onStage)
        onStage(WindowsBindingStage::checkingConnection);
    std::optional<AccountComputer> computer;
    // Pauses lie only between attempts: six attempts make five pauses, 10 seconds at the default
    // interval, plus the time of the requests.
    for (int attempt = 1; attempt <= kPollAttempts; ++attempt) {
        // Looks with the new record, as the one read at the start may be absent or lack the group.
        // Each pass overwrites the last finding, so the final one decides between waiting and
        // offline.
        computer = registeredComputer(co_await gateway.computers(), enrolled);
        if (computer && computer->online)
            co_return listed(*computer, probed);
        if (attempt < kPollAttempts)
            co_await QCoro::sleepFor(m_timings.pollInterval);
    }
    if (!computer)
        co_return WindowsBindingStatus{WindowsBindingResult::waiting, std::nullopt, probed};
    co_return listed(*computer, probed);
}

QCoro::Task<void> WindowsAccountBinding::installAgent(AccountGateway &gateway, QString groupId, QString marker,
                                                      std::function<void(WindowsBindingStage)> onStage)
{
    // Private to this user (mode 0700), and removed after success and failure alike.
    QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("tavelin-pc-XXXXXX")));
    if (!folder.isValid())
        throw AccountFileError("Cannot create a temporary folder: " + folder.errorString().toStdString());
    // Held back so that the folder is removed, and a failed removal logged, before the caller sees
    // the error.
    std::exception_ptr error;
    try {
        const QString target = folder.filePath(QStringLiteral("TavelinDeviceSetup.exe"));
        const QString architectureId = architecture();
        co_await gateway.downloadDesktopAgent(groupId, marker, architectureId, target);
        QFile downloaded(target);
        if (!downloaded.open(QIODevice::ReadOnly))
            throw AccountFileError("Cannot read the downloaded agent: " + downloaded.errorString().toStdString());
        const QByteArray bytes = downloaded.readAll();
        // Windows won't delete a file that is still open without delete sharing, which would
        // defeat the removal of the folder.
        downloaded.close();
        // Checked against the same origin, group, marker and architecture that were requested.
        // Only the parts taken from the verified package are written out and registered, never the
        // download itself.
        const DesktopAgentPackage package =
            DesktopAgentPackage::verify(bytes, gateway.origin(), groupId, marker, architectureId);
        const QString executable = folder.filePath(QStringLiteral("MeshAgent.exe"));
        const QString policy = folder.filePath(QStringLiteral("MeshAgent.msh"));
        writeFileFlushed(executable, package.executable().toByteArray());
        writeFileFlushed(policy, package.policy().toUtf8());
        if (onStage)
            onStage(WindowsBindingStage::installing);
        // Awaited inside the folder's lifetime, because the registration is given paths to files
        // in it.
        co_await registerWindowsAccountService(*m_host, QDir::toNativeSeparators(executable),
                                               QDir::toNativeSeparators(policy), package, m_timings.registration);
    } catch (...) {
        error = std::current_exception();
    }
    if (!folder.remove())
        qCWarning(lcAccount) << "the temporary folder of the agent could not be removed";
    // Rethrown with its type intact; bindLocked() depends on recognising AccountTimeoutError.
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<WindowsServiceStatus> WindowsAccountBinding::serviceStatus(bool start)
{
    std::optional<EnrollmentRecord> record = read();
    // A marker and group from another origin mean nothing to this service, so the probe then runs
    // as if there were no record. The file itself stays.
    if (record && record->origin != accountOriginText(m_defaultOrigin))
        record.reset();
    if (!m_host)
        co_return kWindowsServiceFallback;
    // The explicit optional is needed because a plain QString and nullopt have no common type in a
    // conditional expression.
    co_return co_await checkWindowsAccountService(*m_host, record ? std::optional<QString>(record->marker) : std::nullopt,
                                                  record ? record->groupId : std::nullopt, m_defaultOrigin, start, false,
                                                  std::nullopt, m_timings.probe);
}

// Follows up an earlier probe of a service without a record: the previous status is handed back to
// the check, and the record is not read.
QCoro::Task<WindowsServiceStatus> WindowsAccountBinding::recheckExistingService(WindowsServiceStatus status, bool start)
{
    if (!m_host)
        co_return kWindowsServiceFallback;
    co_return co_await checkWindowsAccountService(*m_host, std::nullopt, std::nullopt, m_defaultOrigin, start, true,
                                                  status, m_timings.probe);
}

} // namespace quillon::account
